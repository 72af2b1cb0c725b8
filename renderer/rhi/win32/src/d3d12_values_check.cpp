// Compile-time checks of the numbers the portable Direct3D 12 logic writes out against the
// Windows headers: a header update that moves a value stops the Windows build here.

#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "render_format_table.h"
#include "vaelo/d3d12_com.h"
#include "vaelo/d3d12_values.h"

namespace Vaelo {

namespace {

using namespace D3D12Value;

// Looks the format up by its enum value, so it also proves that the table is in enum order: a row
// out of place shows the wrong name or number. Being evaluated at compile time, an index past the
// table's end is a build error too.
constexpr bool hasDXGIFormat(RenderFormat format, std::string_view name, DXGI_FORMAT dxgiFormat) {
    const RenderFormatInfo& info = RenderFormatTable[static_cast<std::size_t>(format)];
    // The names are compared as string_view because comparing two character pointers would compare
    // addresses, not text.
    return info.dxgiFormat == static_cast<std::uint32_t>(dxgiFormat) && std::string_view(info.name) == name;
}

// Each code, its name in the table and its DXGI number.
#define VAELO_CHECK_FORMAT(name)                                                                                       \
    static_assert(hasDXGIFormat(RenderFormat::name, #name, DXGI_FORMAT_##name), "RenderFormat::" #name);

// This line expands to a check of RenderFormat::UNKNOWN against the text "UNKNOWN" and
// DXGI_FORMAT_UNKNOWN. One token supplies all three, so they cannot drift apart within a line.
VAELO_CHECK_FORMAT(UNKNOWN)
VAELO_CHECK_FORMAT(R32G32B32A32_TYPELESS)
VAELO_CHECK_FORMAT(R32G32B32A32_FLOAT)
VAELO_CHECK_FORMAT(R32G32B32A32_UINT)
VAELO_CHECK_FORMAT(R32G32B32A32_SINT)
VAELO_CHECK_FORMAT(R32G32B32_TYPELESS)
VAELO_CHECK_FORMAT(R32G32B32_FLOAT)
VAELO_CHECK_FORMAT(R32G32B32_UINT)
VAELO_CHECK_FORMAT(R32G32B32_SINT)
VAELO_CHECK_FORMAT(R16G16B16A16_TYPELESS)
VAELO_CHECK_FORMAT(R16G16B16A16_FLOAT)
VAELO_CHECK_FORMAT(R16G16B16A16_UNORM)
VAELO_CHECK_FORMAT(R16G16B16A16_UINT)
VAELO_CHECK_FORMAT(R16G16B16A16_SNORM)
VAELO_CHECK_FORMAT(R16G16B16A16_SINT)
VAELO_CHECK_FORMAT(R32G32_TYPELESS)
VAELO_CHECK_FORMAT(R32G32_FLOAT)
VAELO_CHECK_FORMAT(R32G32_UINT)
VAELO_CHECK_FORMAT(R32G32_SINT)
VAELO_CHECK_FORMAT(R8G8B8A8_TYPELESS)
VAELO_CHECK_FORMAT(R8G8B8A8_UNORM)
VAELO_CHECK_FORMAT(R8G8B8A8_UINT)
VAELO_CHECK_FORMAT(R8G8B8A8_SNORM)
VAELO_CHECK_FORMAT(R8G8B8A8_SINT)
VAELO_CHECK_FORMAT(B8G8R8A8_UNORM)
VAELO_CHECK_FORMAT(R16G16_TYPELESS)
VAELO_CHECK_FORMAT(R16G16_FLOAT)
VAELO_CHECK_FORMAT(R16G16_UNORM)
VAELO_CHECK_FORMAT(R16G16_UINT)
VAELO_CHECK_FORMAT(R16G16_SNORM)
VAELO_CHECK_FORMAT(R16G16_SINT)
VAELO_CHECK_FORMAT(R32_TYPELESS)
VAELO_CHECK_FORMAT(D32_FLOAT)
VAELO_CHECK_FORMAT(R32_FLOAT)
VAELO_CHECK_FORMAT(R32_UINT)
VAELO_CHECK_FORMAT(R32_SINT)
VAELO_CHECK_FORMAT(R8G8_TYPELESS)
VAELO_CHECK_FORMAT(R8G8_UNORM)
VAELO_CHECK_FORMAT(R8G8_UINT)
VAELO_CHECK_FORMAT(R8G8_SNORM)
VAELO_CHECK_FORMAT(R8G8_SINT)
VAELO_CHECK_FORMAT(R16_TYPELESS)
VAELO_CHECK_FORMAT(R16_FLOAT)
VAELO_CHECK_FORMAT(D16_UNORM)
VAELO_CHECK_FORMAT(R16_UNORM)
VAELO_CHECK_FORMAT(R16_UINT)
VAELO_CHECK_FORMAT(R16_SNORM)
VAELO_CHECK_FORMAT(R16_SINT)
VAELO_CHECK_FORMAT(R8_TYPELESS)
VAELO_CHECK_FORMAT(R8_UNORM)
VAELO_CHECK_FORMAT(R8_UINT)
VAELO_CHECK_FORMAT(R8_SNORM)
VAELO_CHECK_FORMAT(R8_SINT)
VAELO_CHECK_FORMAT(BC1_TYPELESS)
VAELO_CHECK_FORMAT(BC1_UNORM)
VAELO_CHECK_FORMAT(BC1_UNORM_SRGB)
VAELO_CHECK_FORMAT(BC2_TYPELESS)
VAELO_CHECK_FORMAT(BC2_UNORM)
VAELO_CHECK_FORMAT(BC2_UNORM_SRGB)
VAELO_CHECK_FORMAT(BC3_TYPELESS)
VAELO_CHECK_FORMAT(BC3_UNORM)
VAELO_CHECK_FORMAT(BC3_UNORM_SRGB)
VAELO_CHECK_FORMAT(BC4_TYPELESS)
VAELO_CHECK_FORMAT(BC4_UNORM)
VAELO_CHECK_FORMAT(BC4_SNORM)
VAELO_CHECK_FORMAT(BC5_TYPELESS)
VAELO_CHECK_FORMAT(BC5_UNORM)
VAELO_CHECK_FORMAT(BC5_SNORM)
VAELO_CHECK_FORMAT(BC6H_TYPELESS)
VAELO_CHECK_FORMAT(BC6H_UF16)
VAELO_CHECK_FORMAT(BC6H_SF16)
VAELO_CHECK_FORMAT(BC7_TYPELESS)
VAELO_CHECK_FORMAT(BC7_UNORM)
VAELO_CHECK_FORMAT(BC7_UNORM_SRGB)

#undef VAELO_CHECK_FORMAT

constexpr RenderFormat checkedFormats[] = {
    RenderFormat::UNKNOWN,
    RenderFormat::R32G32B32A32_TYPELESS,
    RenderFormat::R32G32B32A32_FLOAT,
    RenderFormat::R32G32B32A32_UINT,
    RenderFormat::R32G32B32A32_SINT,
    RenderFormat::R32G32B32_TYPELESS,
    RenderFormat::R32G32B32_FLOAT,
    RenderFormat::R32G32B32_UINT,
    RenderFormat::R32G32B32_SINT,
    RenderFormat::R16G16B16A16_TYPELESS,
    RenderFormat::R16G16B16A16_FLOAT,
    RenderFormat::R16G16B16A16_UNORM,
    RenderFormat::R16G16B16A16_UINT,
    RenderFormat::R16G16B16A16_SNORM,
    RenderFormat::R16G16B16A16_SINT,
    RenderFormat::R32G32_TYPELESS,
    RenderFormat::R32G32_FLOAT,
    RenderFormat::R32G32_UINT,
    RenderFormat::R32G32_SINT,
    RenderFormat::R8G8B8A8_TYPELESS,
    RenderFormat::R8G8B8A8_UNORM,
    RenderFormat::R8G8B8A8_UINT,
    RenderFormat::R8G8B8A8_SNORM,
    RenderFormat::R8G8B8A8_SINT,
    RenderFormat::B8G8R8A8_UNORM,
    RenderFormat::R16G16_TYPELESS,
    RenderFormat::R16G16_FLOAT,
    RenderFormat::R16G16_UNORM,
    RenderFormat::R16G16_UINT,
    RenderFormat::R16G16_SNORM,
    RenderFormat::R16G16_SINT,
    RenderFormat::R32_TYPELESS,
    RenderFormat::D32_FLOAT,
    RenderFormat::R32_FLOAT,
    RenderFormat::R32_UINT,
    RenderFormat::R32_SINT,
    RenderFormat::R8G8_TYPELESS,
    RenderFormat::R8G8_UNORM,
    RenderFormat::R8G8_UINT,
    RenderFormat::R8G8_SNORM,
    RenderFormat::R8G8_SINT,
    RenderFormat::R16_TYPELESS,
    RenderFormat::R16_FLOAT,
    RenderFormat::D16_UNORM,
    RenderFormat::R16_UNORM,
    RenderFormat::R16_UINT,
    RenderFormat::R16_SNORM,
    RenderFormat::R16_SINT,
    RenderFormat::R8_TYPELESS,
    RenderFormat::R8_UNORM,
    RenderFormat::R8_UINT,
    RenderFormat::R8_SNORM,
    RenderFormat::R8_SINT,
    RenderFormat::BC1_TYPELESS,
    RenderFormat::BC1_UNORM,
    RenderFormat::BC1_UNORM_SRGB,
    RenderFormat::BC2_TYPELESS,
    RenderFormat::BC2_UNORM,
    RenderFormat::BC2_UNORM_SRGB,
    RenderFormat::BC3_TYPELESS,
    RenderFormat::BC3_UNORM,
    RenderFormat::BC3_UNORM_SRGB,
    RenderFormat::BC4_TYPELESS,
    RenderFormat::BC4_UNORM,
    RenderFormat::BC4_SNORM,
    RenderFormat::BC5_TYPELESS,
    RenderFormat::BC5_UNORM,
    RenderFormat::BC5_SNORM,
    RenderFormat::BC6H_TYPELESS,
    RenderFormat::BC6H_UF16,
    RenderFormat::BC6H_SF16,
    RenderFormat::BC7_TYPELESS,
    RenderFormat::BC7_UNORM,
    RenderFormat::BC7_UNORM_SRGB,
};
// Compares lengths only, so the array has to mirror the macro list above. A new format code makes
// this fail until it is added to the array; add its VAELO_CHECK_FORMAT line at the same time.
static_assert(std::size(checkedFormats) == RenderFormatCount, "every format code is checked");

// From here on each line pairs a constant of the portable code with its header counterpart. The
// portable numbers reach the API through static_cast, which accepts a wrong value silently, so a
// mismatch has to be caught at compile time.
static_assert(ErrorInvalidArgument == E_INVALIDARG);
// Adapter flags are separate bits of one field, to be tested with a mask rather than compared as a
// whole.
static_assert(AdapterFlagRemote == DXGI_ADAPTER_FLAG_REMOTE);
static_assert(AdapterFlagSoftware == DXGI_ADAPTER_FLAG_SOFTWARE);
// Tiers are ordered numbers, 10 for 1.0 and 11 for 1.1, so support can be tested with a
// greater-or-equal comparison.
static_assert(RaytracingTier1_0 == D3D12_RAYTRACING_TIER_1_0);
static_assert(RaytracingTier1_1 == D3D12_RAYTRACING_TIER_1_1);

// Heap types count from 1, so a zeroed field names none of them. The buffer and pool constructors
// cast numbers straight to this enum.
static_assert(HeapTypeDefault == D3D12_HEAP_TYPE_DEFAULT);
static_assert(HeapTypeUpload == D3D12_HEAP_TYPE_UPLOAD);
static_assert(HeapTypeReadback == D3D12_HEAP_TYPE_READBACK);
static_assert(HeapFlagNone == D3D12_HEAP_FLAG_NONE);
static_assert(HeapFlagAllowOnlyBuffers == D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS);
// Allowing buffers only is the same as denying both kinds of texture: 0x40 | 0x80 = 0xC0. The int
// conversions keep the | on plain integers.
static_assert(HeapFlagAllowOnlyBuffers ==
              (int{D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES} | int{D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES}));

// Resource states are bits that can be combined, except that common is 0, the absence of them all.
// A test for common therefore needs equality, not a mask.
static_assert(ResourceStateCommon == D3D12_RESOURCE_STATE_COMMON);
static_assert(ResourceStateCopyDest == D3D12_RESOURCE_STATE_COPY_DEST);
// Generic read is a union of several read states, not a bit of its own. Direct3D requires it as
// the starting state of upload-heap resources, and copy destination as that of readback ones.
static_assert(ResourceStateGenericRead == D3D12_RESOURCE_STATE_GENERIC_READ);
static_assert(ResourceStateRaytracingAccelerationStructure == D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);

// These number the kind of resource, not the kind of view: a 2D texture is 3 here but 4 as a
// shader resource view, so the constants of the two groups are not interchangeable.
static_assert(ResourceDimensionUnknown == D3D12_RESOURCE_DIMENSION_UNKNOWN);
static_assert(ResourceDimensionBuffer == D3D12_RESOURCE_DIMENSION_BUFFER);
static_assert(ResourceDimensionTexture1D == D3D12_RESOURCE_DIMENSION_TEXTURE1D);
static_assert(ResourceDimensionTexture2D == D3D12_RESOURCE_DIMENSION_TEXTURE2D);
static_assert(ResourceDimensionTexture3D == D3D12_RESOURCE_DIMENSION_TEXTURE3D);
// Buffers must be created with the row-major layout; the unknown layout leaves the arrangement of
// a texture's texels to the driver.
static_assert(TextureLayoutUnknown == D3D12_TEXTURE_LAYOUT_UNKNOWN);
static_assert(TextureLayoutRowMajor == D3D12_TEXTURE_LAYOUT_ROW_MAJOR);

// Each flag is one bit, and a resource can carry several. A view of a given kind needs the
// matching flag to have been set when the resource was created.
static_assert(ResourceFlagNone == D3D12_RESOURCE_FLAG_NONE);
static_assert(ResourceFlagAllowRenderTarget == D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
static_assert(ResourceFlagAllowDepthStencil == D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
static_assert(ResourceFlagAllowUnorderedAccess == D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);

// The gaps in this numbering are the array forms: 2D is 4, a 2D array 5, multisampled 2D 6 and its
// array 7, which puts 3D at 8.
static_assert(SrvDimensionUnknown == D3D12_SRV_DIMENSION_UNKNOWN);
static_assert(SrvDimensionTexture1D == D3D12_SRV_DIMENSION_TEXTURE1D);
static_assert(SrvDimensionTexture2D == D3D12_SRV_DIMENSION_TEXTURE2D);
static_assert(SrvDimensionTexture2DMS == D3D12_SRV_DIMENSION_TEXTURE2DMS);
static_assert(SrvDimensionTexture3D == D3D12_SRV_DIMENSION_TEXTURE3D);

// Shares its numbers with the shader resource views for the dimensions listed, but is a separate
// enum in the headers and so is checked separately.
static_assert(UavDimensionUnknown == D3D12_UAV_DIMENSION_UNKNOWN);
static_assert(UavDimensionTexture1D == D3D12_UAV_DIMENSION_TEXTURE1D);
static_assert(UavDimensionTexture2D == D3D12_UAV_DIMENSION_TEXTURE2D);
static_assert(UavDimensionTexture3D == D3D12_UAV_DIMENSION_TEXTURE3D);

// createRenderTargetView casts a plain number to this enum and then compares it with the 3D value
// to decide whether the depth-slice fields need filling, so a wrong 3D number would also skip that
// step.
static_assert(RtvDimensionUnknown == D3D12_RTV_DIMENSION_UNKNOWN);
static_assert(RtvDimensionTexture1D == D3D12_RTV_DIMENSION_TEXTURE1D);
static_assert(RtvDimensionTexture2D == D3D12_RTV_DIMENSION_TEXTURE2D);
static_assert(RtvDimensionTexture2DMS == D3D12_RTV_DIMENSION_TEXTURE2DMS);
static_assert(RtvDimensionTexture3D == D3D12_RTV_DIMENSION_TEXTURE3D);

// Depth views have no buffer form, so their numbers run one lower than those of the other views:
// 2D is 3 here against 4 for a render target. Reusing a render-target dimension for a depth view
// would select the array form.
static_assert(DsvDimensionUnknown == D3D12_DSV_DIMENSION_UNKNOWN);
static_assert(DsvDimensionTexture1D == D3D12_DSV_DIMENSION_TEXTURE1D);
static_assert(DsvDimensionTexture2D == D3D12_DSV_DIMENSION_TEXTURE2D);
static_assert(DsvDimensionTexture2DMS == D3D12_DSV_DIMENSION_TEXTURE2DMS);
static_assert(DsvFlagNone == D3D12_DSV_FLAG_NONE);
// Marks a depth view as one that will not write depth, which allows the texture to be in the
// depth-read state while bound. Stencil has a flag of its own, which is not among these constants.
static_assert(DsvFlagReadOnlyDepth == D3D12_DSV_FLAG_READ_ONLY_DEPTH);

// One constant serves both shader resource and unordered access views of raw buffers, so it has to
// equal both header values.
static_assert(BufferViewFlagRaw == D3D12_BUFFER_SRV_FLAG_RAW && BufferViewFlagRaw == D3D12_BUFFER_UAV_FLAG_RAW);

// A component mapping packs one selector for each of four output channels. Selectors 0 to 3 read a
// component from memory, counting up from this one, while 4 and 5 force the values 0 and 1.
static_assert(ComponentMappingFromMemory0 == D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_0);
static_assert(ComponentMappingForceValue0 == D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0);
static_assert(ComponentMappingForceValue1 == D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1);
// Each selector takes 3 bits, so channel n sits at bit 3 * n. The identity mapping is 0 | 1 << 3 |
// 2 << 6 | 3 << 9 = 0x688 before the marker bit is added.
static_assert(ComponentMappingShift == D3D12_SHADER_COMPONENT_MAPPING_SHIFT);
// Sits at bit 12, just above the four selectors. Without it, a zeroed mapping would look like a
// valid one that reads component 0 into every channel.
static_assert(ComponentMappingAlwaysSetBit == D3D12_SHADER_COMPONENT_MAPPING_ALWAYS_SET_BIT_AVOIDING_ZEROMEM_MISTAKES);

// The portable code can build a filter by combining bits: 0x1 makes mip filtering linear, 0x4
// magnification and 0x10 minification. A clear bit means point filtering.
static_assert(FilterMipLinear == D3D12_FILTER_MIN_MAG_POINT_MIP_LINEAR);
static_assert(FilterMagLinear == D3D12_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT);
static_assert(FilterMinLinear == D3D12_FILTER_MIN_LINEAR_MAG_MIP_POINT);
// The combinations are checked as well as the single bits, since the API lists each one as a
// separate enumerator: 0x10 | 0x4 | 0x1 = 0x15.
static_assert((FilterMinLinear | FilterMagLinear | FilterMipLinear) == D3D12_FILTER_MIN_MAG_MIP_LINEAR);
// The mixed case shows that the bits are independent: leaving out magnification gives 0x10 | 0x1 =
// 0x11.
static_assert((FilterMinLinear | FilterMipLinear) == D3D12_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR);
// Anisotropic is 0x55, the three linear bits plus one more, so it stands for a whole filter and
// not for a bit to test alone.
static_assert(FilterAnisotropic == D3D12_FILTER_ANISOTROPIC);
// Comparison is a bit added on top of any filter: 0x80 | 0x55 = 0xD5 here, and 0x80 | 0x15 = 0x95
// for the linear filter below.
static_assert((FilterComparison | FilterAnisotropic) == D3D12_FILTER_COMPARISON_ANISOTROPIC);
static_assert((FilterComparison | FilterMinLinear | FilterMagLinear | FilterMipLinear) ==
              D3D12_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR);

// The interface's address modes and comparison functions carry the API's numbers.
static_assert(AddressModeWrap == D3D12_TEXTURE_ADDRESS_MODE_WRAP);
// Numbering starts at 1 with wrap, so these are 2 to 5 and a zeroed address mode is not a valid
// one. Reordering the interface enum would break the direct cast, and these lines stop it.
static_assert(static_cast<int>(RenderTextureAddressMode::MIRROR) == D3D12_TEXTURE_ADDRESS_MODE_MIRROR);
static_assert(static_cast<int>(RenderTextureAddressMode::CLAMP) == D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
static_assert(static_cast<int>(RenderTextureAddressMode::BORDER) == D3D12_TEXTURE_ADDRESS_MODE_BORDER);
static_assert(static_cast<int>(RenderTextureAddressMode::MIRROR_ONCE) == D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
static_assert(ComparisonNever == D3D12_COMPARISON_FUNC_NEVER);
// The order runs from never at 1 to always at 8, with less at 2. Less-equal is 4 and not a
// combination of the bits of less and equal, so these values can be cast but not combined with |.
static_assert(static_cast<int>(RenderComparisonFunction::LESS) == D3D12_COMPARISON_FUNC_LESS);
static_assert(static_cast<int>(RenderComparisonFunction::EQUAL) == D3D12_COMPARISON_FUNC_EQUAL);
static_assert(static_cast<int>(RenderComparisonFunction::LESS_EQUAL) == D3D12_COMPARISON_FUNC_LESS_EQUAL);
static_assert(static_cast<int>(RenderComparisonFunction::GREATER) == D3D12_COMPARISON_FUNC_GREATER);
static_assert(static_cast<int>(RenderComparisonFunction::NOT_EQUAL) == D3D12_COMPARISON_FUNC_NOT_EQUAL);
static_assert(static_cast<int>(RenderComparisonFunction::GREATER_EQUAL) == D3D12_COMPARISON_FUNC_GREATER_EQUAL);
static_assert(static_cast<int>(RenderComparisonFunction::ALWAYS) == D3D12_COMPARISON_FUNC_ALWAYS);

// Constant buffer views must start at a multiple of this, 256 bytes, and their sizes must be
// multiples of it too: 100 bytes of constants take up 256.
static_assert(ConstantBufferAlignment == D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT);

// One state covers vertex and constant buffers, while index buffers have a state of their own.
static_assert(ResourceStateVertexAndConstantBuffer == D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
static_assert(ResourceStateIndexBuffer == D3D12_RESOURCE_STATE_INDEX_BUFFER);
static_assert(ResourceStateRenderTarget == D3D12_RESOURCE_STATE_RENDER_TARGET);
static_assert(ResourceStateUnorderedAccess == D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
// Depth write is exclusive and cannot be combined with other states. Depth read is a read state
// and can be, for example with shader resource states when a read-only depth texture is also
// sampled.
static_assert(ResourceStateDepthWrite == D3D12_RESOURCE_STATE_DEPTH_WRITE);
static_assert(ResourceStateDepthRead == D3D12_RESOURCE_STATE_DEPTH_READ);
static_assert(ResourceStateNonPixelShaderResource == D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
static_assert(ResourceStatePixelShaderResource == D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
// Shader access is split between the pixel stage and the others, and a resource read by both needs
// both bits: 0x80 | 0x40 = 0xC0.
static_assert((ResourceStatePixelShaderResource | ResourceStateNonPixelShaderResource) ==
              D3D12_RESOURCE_STATE_ALL_SHADER_RESOURCE);
static_assert(ResourceStateCopySource == D3D12_RESOURCE_STATE_COPY_SOURCE);
static_assert(ResourceStateResolveDest == D3D12_RESOURCE_STATE_RESOLVE_DEST);
static_assert(ResourceStateResolveSource == D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
// Present and common are the same number, 0. That is why attachSwapChainBuffer can record a buffer
// in the present layout with the common state, and why moving between these two needs no barrier.
static_assert(ResourceStateCommon == D3D12_RESOURCE_STATE_PRESENT);

// The values are 0, 2 and 3; the bundle type, 1, lies between them and has no constant here.
static_assert(CommandListTypeDirect == D3D12_COMMAND_LIST_TYPE_DIRECT);
static_assert(CommandListTypeCompute == D3D12_COMMAND_LIST_TYPE_COMPUTE);
static_assert(CommandListTypeCopy == D3D12_COMMAND_LIST_TYPE_COPY);

static_assert(RootParameterDescriptorTable == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
static_assert(RootParameter32BitConstants == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
// Range types follow the order SRV, UAV, CBV, sampler. Samplers live in a descriptor heap of their
// own, so a table cannot mix them with the other three.
static_assert(DescriptorRangeShaderResource == D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
static_assert(DescriptorRangeUnorderedAccess == D3D12_DESCRIPTOR_RANGE_TYPE_UAV);
static_assert(DescriptorRangeConstantBuffer == D3D12_DESCRIPTOR_RANGE_TYPE_CBV);
static_assert(DescriptorRangeSampler == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
// The API reads a descriptor count of all ones as an unbounded range, so this value must never
// come out of ordinary counting.
static_assert(DescriptorCountUnbounded == UINT_MAX);
// Visibility is a choice of one stage or all, not a mask. Hull and domain sit between vertex at 1
// and geometry at 4, and joining vertex and geometry with | would give 5, which is pixel.
static_assert(ShaderVisibilityAll == D3D12_SHADER_VISIBILITY_ALL);
static_assert(ShaderVisibilityVertex == D3D12_SHADER_VISIBILITY_VERTEX);
static_assert(ShaderVisibilityGeometry == D3D12_SHADER_VISIBILITY_GEOMETRY);
static_assert(ShaderVisibilityPixel == D3D12_SHADER_VISIBILITY_PIXEL);
// Static samplers can use just these fixed border colours, as they take an enumerator where an
// ordinary sampler takes four floats.
static_assert(StaticBorderTransparentBlack == D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK);
static_assert(StaticBorderOpaqueBlack == D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK);
static_assert(StaticBorderOpaqueWhite == D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
// These are bits of the root signature flags. A local root signature supplies arguments from
// shader table records in raytracing, and so has no use for the input layout bit.
static_assert(RootSignatureAllowInputLayout == D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
static_assert(RootSignatureLocal == D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);

// The interface's blend factors up to saturated source alpha, its blend operations, cull
// modes and logic operations (one below) carry the API's numbers.
static_assert(BlendZero == D3D12_BLEND_ZERO);
// Blend factors start at zero = 1, which makes ONE equal to 2. The factor's name and its number
// differ, so a literal 1 must not be used for it.
static_assert(static_cast<int>(RenderBlend::ONE) == D3D12_BLEND_ONE);
static_assert(static_cast<int>(RenderBlend::SRC_COLOR) == D3D12_BLEND_SRC_COLOR);
static_assert(static_cast<int>(RenderBlend::INV_SRC_COLOR) == D3D12_BLEND_INV_SRC_COLOR);
static_assert(static_cast<int>(RenderBlend::SRC_ALPHA) == D3D12_BLEND_SRC_ALPHA);
static_assert(static_cast<int>(RenderBlend::INV_SRC_ALPHA) == D3D12_BLEND_INV_SRC_ALPHA);
static_assert(static_cast<int>(RenderBlend::DEST_ALPHA) == D3D12_BLEND_DEST_ALPHA);
static_assert(static_cast<int>(RenderBlend::INV_DEST_ALPHA) == D3D12_BLEND_INV_DEST_ALPHA);
static_assert(static_cast<int>(RenderBlend::DEST_COLOR) == D3D12_BLEND_DEST_COLOR);
static_assert(static_cast<int>(RenderBlend::INV_DEST_COLOR) == D3D12_BLEND_INV_DEST_COLOR);
// Checked for both the portable constant and the interface enumerator, because this value marks
// where the shared numbering ends.
static_assert(BlendSrcAlphaSat == D3D12_BLEND_SRC_ALPHA_SAT);
static_assert(static_cast<int>(RenderBlend::SRC_ALPHA_SAT) == D3D12_BLEND_SRC_ALPHA_SAT);
// The API jumps from 11 for saturated source alpha to 14 here, so later interface factors cannot
// rely on a plain cast and need a mapping.
static_assert(BlendFactor == D3D12_BLEND_BLEND_FACTOR);
static_assert(BlendInvFactor == D3D12_BLEND_INV_BLEND_FACTOR);
static_assert(BlendSrc1Color == D3D12_BLEND_SRC1_COLOR);
// The dual-source factors must be four consecutive numbers, 16 to 19, so that they can be reached
// by adding to the first. This and the next line check the two that have no constant of their own.
static_assert(BlendSrc1Color + 1 == D3D12_BLEND_INV_SRC1_COLOR);
static_assert(BlendSrc1Color + 2 == D3D12_BLEND_SRC1_ALPHA);
static_assert(BlendInvSrc1Alpha == D3D12_BLEND_INV_SRC1_ALPHA);
static_assert(BlendOpAdd == D3D12_BLEND_OP_ADD);
// Add is 1, so these four are 2 to 5.
static_assert(static_cast<int>(RenderBlendOperation::SUBTRACT) == D3D12_BLEND_OP_SUBTRACT);
static_assert(static_cast<int>(RenderBlendOperation::REV_SUBTRACT) == D3D12_BLEND_OP_REV_SUBTRACT);
static_assert(static_cast<int>(RenderBlendOperation::MINIMUM) == D3D12_BLEND_OP_MIN);
static_assert(static_cast<int>(RenderBlendOperation::MAXIMUM) == D3D12_BLEND_OP_MAX);
static_assert(LogicOpClear == D3D12_LOGIC_OP_CLEAR);
// The API counts logic operations from clear = 0, while the interface is one higher: SET is 2
// there and 1 here. Code that converts must subtract 1, and a cast alone would select the next
// operation.
static_assert(static_cast<int>(RenderLogicOperation::SET) - 1 == D3D12_LOGIC_OP_SET);
static_assert(static_cast<int>(RenderLogicOperation::COPY) - 1 == D3D12_LOGIC_OP_COPY);
static_assert(static_cast<int>(RenderLogicOperation::COPY_INVERTED) - 1 == D3D12_LOGIC_OP_COPY_INVERTED);
static_assert(static_cast<int>(RenderLogicOperation::NOOP) - 1 == D3D12_LOGIC_OP_NOOP);
static_assert(static_cast<int>(RenderLogicOperation::INVERT) - 1 == D3D12_LOGIC_OP_INVERT);
static_assert(static_cast<int>(RenderLogicOperation::AND) - 1 == D3D12_LOGIC_OP_AND);
static_assert(static_cast<int>(RenderLogicOperation::NAND) - 1 == D3D12_LOGIC_OP_NAND);
static_assert(static_cast<int>(RenderLogicOperation::OR) - 1 == D3D12_LOGIC_OP_OR);
static_assert(static_cast<int>(RenderLogicOperation::NOR) - 1 == D3D12_LOGIC_OP_NOR);
static_assert(static_cast<int>(RenderLogicOperation::XOR) - 1 == D3D12_LOGIC_OP_XOR);
static_assert(static_cast<int>(RenderLogicOperation::EQUIV) - 1 == D3D12_LOGIC_OP_EQUIV);
static_assert(static_cast<int>(RenderLogicOperation::AND_REVERSE) - 1 == D3D12_LOGIC_OP_AND_REVERSE);
static_assert(static_cast<int>(RenderLogicOperation::AND_INVERTED) - 1 == D3D12_LOGIC_OP_AND_INVERTED);
static_assert(static_cast<int>(RenderLogicOperation::OR_REVERSE) - 1 == D3D12_LOGIC_OP_OR_REVERSE);
static_assert(static_cast<int>(RenderLogicOperation::OR_INVERTED) - 1 == D3D12_LOGIC_OP_OR_INVERTED);
// Cull modes start at 1 for none, so a zeroed rasterizer description does not mean that culling is
// off.
static_assert(CullModeNone == D3D12_CULL_MODE_NONE);
static_assert(static_cast<int>(RenderCullMode::NONE) == D3D12_CULL_MODE_NONE);
static_assert(static_cast<int>(RenderCullMode::FRONT) == D3D12_CULL_MODE_FRONT);
static_assert(static_cast<int>(RenderCullMode::BACK) == D3D12_CULL_MODE_BACK);
static_assert(CullModeBack == D3D12_CULL_MODE_BACK);
static_assert(DepthWriteMaskZero == D3D12_DEPTH_WRITE_MASK_ZERO);
static_assert(DepthWriteMaskAll == D3D12_DEPTH_WRITE_MASK_ALL);
// These are the exact topologies set on a command list. The gap at 3 is the line strip, so
// triangle list is 4 and triangle strip 5.
static_assert(TopologyUndefined == D3D_PRIMITIVE_TOPOLOGY_UNDEFINED);
static_assert(TopologyPointList == D3D_PRIMITIVE_TOPOLOGY_POINTLIST);
static_assert(TopologyLineList == D3D_PRIMITIVE_TOPOLOGY_LINELIST);
static_assert(TopologyTriangleList == D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
static_assert(TopologyTriangleStrip == D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
// Pipeline states take this coarser class instead. Triangle lists and strips, 4 and 5 above, both
// belong to type 3, so the numbers cannot be passed from one enum to the other.
static_assert(TopologyTypeUndefined == D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED);
static_assert(TopologyTypePoint == D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT);
static_assert(TopologyTypeLine == D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
static_assert(TopologyTypeTriangle == D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
// Decides whether a vertex input element advances with each vertex or with instances. The API
// expects a step rate of 0 for per-vertex elements.
static_assert(InputPerVertexData == D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA);
static_assert(InputPerInstanceData == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA);

static_assert(GeometryTypeTriangles == D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES);
static_assert(GeometryFlagOpaque == D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE);
// Keeps the any-hit shader from running more than once for the same primitive along a ray, which
// matters when that shader accumulates a result. The opaque flag skips any-hit shaders altogether.
static_assert(GeometryFlagNoDuplicateAnyHitInvocation == D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION);
// Top level holds instances and bottom level holds geometry, so the type decides which of the two
// record layouts checked below the build reads.
static_assert(AccelerationStructureTopLevel == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL);
static_assert(AccelerationStructureBottomLevel == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL);
// The two preferences are separate bits, but the API does not allow both in one build.
static_assert(BuildFlagPreferFastTrace == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE);
static_assert(BuildFlagPreferFastBuild == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD);
static_assert(StateObjectFlagNone == D3D12_STATE_OBJECT_FLAG_NONE);
// Has to be set when a state object is created if shaders are to be added to it later.
static_assert(StateObjectFlagAllowAdditions == D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS);
// A shader record starts with this identifier of 32 bytes, followed by any local root arguments.
static_assert(ShaderIdentifierSize == D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
static_assert(ShaderTableAlignment == D3D12_RAYTRACING_SHADER_TABLE_BYTE_ALIGNMENT);
// Tables start at multiples of 64 and records at multiples of 32, so the start of a table is also
// a valid place for its first record.
static_assert(ShaderTableAlignment % D3D12_RAYTRACING_SHADER_RECORD_BYTE_ALIGNMENT == 0);
// Acceleration structures must be placed at multiples of 256 bytes, so a buffer holding several
// needs each offset rounded up.
static_assert(AccelerationStructureAlignment == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BYTE_ALIGNMENT);

// Geometry and instance records are written byte by byte where the API reads its structures.
using GeometryDesc = D3D12_RAYTRACING_GEOMETRY_DESC;
// Records lie back to back in an array, so the size is also the step between them. A wrong size
// would misplace every record after the first.
static_assert(sizeof(GeometryDesc) == GeometryDescSize);
static_assert(offsetof(GeometryDesc, Type) == GeometryDescTypeOffset);
static_assert(offsetof(GeometryDesc, Flags) == GeometryDescFlagsOffset);
// Triangles is a union member placed after Type and Flags, so these offsets count from the start
// of the whole record: the transform address comes at 8, after two 4-byte fields.
static_assert(offsetof(GeometryDesc, Triangles.Transform3x4) == GeometryDescTransformOffset);
static_assert(offsetof(GeometryDesc, Triangles.IndexFormat) == GeometryDescIndexFormatOffset);
static_assert(offsetof(GeometryDesc, Triangles.VertexFormat) == GeometryDescVertexFormatOffset);
static_assert(offsetof(GeometryDesc, Triangles.IndexCount) == GeometryDescIndexCountOffset);
static_assert(offsetof(GeometryDesc, Triangles.VertexCount) == GeometryDescVertexCountOffset);
static_assert(offsetof(GeometryDesc, Triangles.IndexBuffer) == GeometryDescIndexBufferOffset);
// The vertex buffer is a nested pair of address and stride, so its two parts are checked one by
// one: the address at 40 and the stride at 48, which ends the record at 56 bytes.
static_assert(offsetof(GeometryDesc, Triangles.VertexBuffer.StartAddress) == GeometryDescVertexBufferOffset);
static_assert(offsetof(GeometryDesc, Triangles.VertexBuffer.StrideInBytes) == GeometryDescVertexStrideOffset);
using InstanceDesc = D3D12_RAYTRACING_INSTANCE_DESC;
// An instance takes 64 bytes: 48 of transform, two packed 4-byte words and an 8-byte address.
static_assert(sizeof(InstanceDesc) == InstanceDescSize);
// The transform is three rows of four floats, 3 * 4 * 4 = 48 bytes. The missing fourth row is
// implied.
static_assert(offsetof(InstanceDesc, Transform) == InstanceDescTransformOffset);
static_assert(offsetof(InstanceDesc, AccelerationStructure) == InstanceDescAccelerationStructureOffset);
// The two 24-and-8-bit fields share the words between transform and address.
static_assert(InstanceDescIdAndMaskOffset == sizeof(InstanceDesc::Transform));
// Bit-fields have no address, so offsetof cannot be applied to them. Their words are pinned from
// both sides instead: 48 for the first, 52 for the second, and 56 for the address that follows.
static_assert(InstanceDescContributionAndFlagsOffset == InstanceDescIdAndMaskOffset + 4);
static_assert(InstanceDescAccelerationStructureOffset == InstanceDescContributionAndFlagsOffset + 4);

// Each 24-bit field fills the low bits of its word under its 8-bit neighbour.
constexpr std::uint32_t instanceWord(std::uint32_t offset) {
    // Zeroing the rest is required: the bit_cast reads the whole record, and an uninitialised
    // member would not be allowed in a constant expression.
    InstanceDesc desc = {};
    // Each field gets a different bit pattern that fills its width, so swapped, shifted or
    // truncated fields would change the resulting word.
    desc.InstanceID = 0x123456;
    desc.InstanceMask = 0xAB;
    desc.InstanceContributionToHitGroupIndex = 0x654321;
    desc.Flags = 0xCD;
    // Views the 64 bytes as 16 words, and the byte offset 48 picks word 48 / 4 = 12. bit_cast
    // compiles only if both sizes agree, and it reads the fields as laid out in memory.
    return std::bit_cast<std::array<std::uint32_t, InstanceDescSize / 4>>(desc)[offset / 4];
}
// The mask is in the top byte and the ID below it: 0xAB << 24 | 0x123456. Code writing this word
// by hand must keep the ID within 24 bits, or it would spill into the mask.
static_assert(instanceWord(InstanceDescIdAndMaskOffset) == 0xAB123456u);
// Same packing for the second word, with the flags above the hit group contribution: 0xCD << 24 |
// 0x654321.
static_assert(instanceWord(InstanceDescContributionAndFlagsOffset) == 0xCD654321u);

} // namespace

} // namespace Vaelo
