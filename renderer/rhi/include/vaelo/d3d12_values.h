#pragma once

// The Direct3D 12 and DXGI numbers the back end's portable logic produces: resource states and
// flags, heap types and flags, view dimensions, filters and error codes. They are written out
// here so that the logic builds and is tested where the Windows headers do not exist; the
// Windows build checks every one against its header at compile time.

#include <cstdint>

namespace Vaelo::D3D12Value {

// HRESULT
inline constexpr std::int32_t ErrorInvalidArgument = static_cast<std::int32_t>(0x80070057); // E_INVALIDARG

// DXGI_ADAPTER_FLAG
inline constexpr std::uint32_t AdapterFlagRemote = 0x1;
inline constexpr std::uint32_t AdapterFlagSoftware = 0x2;

// D3D12_RAYTRACING_TIER
inline constexpr std::uint32_t RaytracingTier1_0 = 10;
inline constexpr std::uint32_t RaytracingTier1_1 = 11;

// D3D12_HEAP_TYPE
inline constexpr std::uint32_t HeapTypeDefault = 1;
inline constexpr std::uint32_t HeapTypeUpload = 2;
inline constexpr std::uint32_t HeapTypeReadback = 3;

// D3D12_HEAP_FLAGS
inline constexpr std::uint32_t HeapFlagNone = 0;
// DENY_RT_DS_TEXTURES | DENY_NON_RT_DS_TEXTURES
inline constexpr std::uint32_t HeapFlagAllowOnlyBuffers = 0xC0;

// D3D12_RESOURCE_STATES
inline constexpr std::uint32_t ResourceStateCommon = 0;
inline constexpr std::uint32_t ResourceStateVertexAndConstantBuffer = 0x1;
inline constexpr std::uint32_t ResourceStateIndexBuffer = 0x2;
inline constexpr std::uint32_t ResourceStateRenderTarget = 0x4;
inline constexpr std::uint32_t ResourceStateUnorderedAccess = 0x8;
inline constexpr std::uint32_t ResourceStateDepthWrite = 0x10;
inline constexpr std::uint32_t ResourceStateDepthRead = 0x20;
inline constexpr std::uint32_t ResourceStateNonPixelShaderResource = 0x40;
inline constexpr std::uint32_t ResourceStatePixelShaderResource = 0x80;
inline constexpr std::uint32_t ResourceStateCopyDest = 0x400;
inline constexpr std::uint32_t ResourceStateCopySource = 0x800;
inline constexpr std::uint32_t ResourceStateResolveDest = 0x1000;
inline constexpr std::uint32_t ResourceStateResolveSource = 0x2000;
inline constexpr std::uint32_t ResourceStateGenericRead = 0xAC3;
inline constexpr std::uint32_t ResourceStateRaytracingAccelerationStructure = 0x400000;

// D3D12_RESOURCE_DIMENSION
inline constexpr std::uint32_t ResourceDimensionUnknown = 0;
inline constexpr std::uint32_t ResourceDimensionBuffer = 1;
inline constexpr std::uint32_t ResourceDimensionTexture1D = 2;
inline constexpr std::uint32_t ResourceDimensionTexture2D = 3;
inline constexpr std::uint32_t ResourceDimensionTexture3D = 4;

// D3D12_TEXTURE_LAYOUT
inline constexpr std::uint32_t TextureLayoutUnknown = 0;
inline constexpr std::uint32_t TextureLayoutRowMajor = 1;

// D3D12_RESOURCE_FLAGS
inline constexpr std::uint32_t ResourceFlagNone = 0;
inline constexpr std::uint32_t ResourceFlagAllowRenderTarget = 0x1;
inline constexpr std::uint32_t ResourceFlagAllowDepthStencil = 0x2;
inline constexpr std::uint32_t ResourceFlagAllowUnorderedAccess = 0x4;

// D3D12_SRV_DIMENSION
inline constexpr std::uint32_t SrvDimensionUnknown = 0;
inline constexpr std::uint32_t SrvDimensionTexture1D = 2;
inline constexpr std::uint32_t SrvDimensionTexture2D = 4;
inline constexpr std::uint32_t SrvDimensionTexture2DMS = 6;
inline constexpr std::uint32_t SrvDimensionTexture3D = 8;

// D3D12_UAV_DIMENSION
inline constexpr std::uint32_t UavDimensionUnknown = 0;
inline constexpr std::uint32_t UavDimensionTexture1D = 2;
inline constexpr std::uint32_t UavDimensionTexture2D = 4;
inline constexpr std::uint32_t UavDimensionTexture3D = 8;

// D3D12_RTV_DIMENSION
inline constexpr std::uint32_t RtvDimensionUnknown = 0;
inline constexpr std::uint32_t RtvDimensionTexture1D = 2;
inline constexpr std::uint32_t RtvDimensionTexture2D = 4;
inline constexpr std::uint32_t RtvDimensionTexture2DMS = 6;
inline constexpr std::uint32_t RtvDimensionTexture3D = 8;

// D3D12_DSV_DIMENSION
inline constexpr std::uint32_t DsvDimensionUnknown = 0;
inline constexpr std::uint32_t DsvDimensionTexture1D = 1;
inline constexpr std::uint32_t DsvDimensionTexture2D = 3;
inline constexpr std::uint32_t DsvDimensionTexture2DMS = 5;

// D3D12_DSV_FLAGS
inline constexpr std::uint32_t DsvFlagNone = 0;
inline constexpr std::uint32_t DsvFlagReadOnlyDepth = 0x1;

// D3D12_BUFFER_SRV_FLAGS and D3D12_BUFFER_UAV_FLAGS
inline constexpr std::uint32_t BufferViewFlagRaw = 0x1;

// D3D12_SHADER_COMPONENT_MAPPING: three bits per output component, plus a bit that is always
// set so that a zeroed mapping is never mistaken for a valid one.
inline constexpr std::uint32_t ComponentMappingFromMemory0 = 0;
inline constexpr std::uint32_t ComponentMappingForceValue0 = 4;
inline constexpr std::uint32_t ComponentMappingForceValue1 = 5;
inline constexpr std::uint32_t ComponentMappingShift = 3;
inline constexpr std::uint32_t ComponentMappingAlwaysSetBit = 1u << (ComponentMappingShift * 4);

// D3D12_FILTER
inline constexpr std::uint32_t FilterMipLinear = 0x1;
inline constexpr std::uint32_t FilterMagLinear = 0x4;
inline constexpr std::uint32_t FilterMinLinear = 0x10;
inline constexpr std::uint32_t FilterAnisotropic = 0x55;
inline constexpr std::uint32_t FilterComparison = 0x80;

// D3D12_TEXTURE_ADDRESS_MODE
inline constexpr std::uint32_t AddressModeWrap = 1;

// D3D12_COMPARISON_FUNC
inline constexpr std::uint32_t ComparisonNever = 1;

// D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT: a constant-buffer view's size is a multiple.
inline constexpr std::uint64_t ConstantBufferAlignment = 256;

// D3D12_COMMAND_LIST_TYPE
inline constexpr std::uint32_t CommandListTypeDirect = 0;
inline constexpr std::uint32_t CommandListTypeCompute = 2;
inline constexpr std::uint32_t CommandListTypeCopy = 3;

// D3D12_ROOT_PARAMETER_TYPE
inline constexpr std::uint32_t RootParameterDescriptorTable = 0;
inline constexpr std::uint32_t RootParameter32BitConstants = 1;

// D3D12_DESCRIPTOR_RANGE_TYPE
inline constexpr std::uint32_t DescriptorRangeShaderResource = 0;
inline constexpr std::uint32_t DescriptorRangeUnorderedAccess = 1;
inline constexpr std::uint32_t DescriptorRangeConstantBuffer = 2;
inline constexpr std::uint32_t DescriptorRangeSampler = 3;
// A table range without an upper bound (UINT_MAX).
inline constexpr std::uint32_t DescriptorCountUnbounded = 0xFFFFFFFF;

// D3D12_SHADER_VISIBILITY
inline constexpr std::uint32_t ShaderVisibilityAll = 0;
inline constexpr std::uint32_t ShaderVisibilityVertex = 1;
inline constexpr std::uint32_t ShaderVisibilityGeometry = 4;
inline constexpr std::uint32_t ShaderVisibilityPixel = 5;

// D3D12_STATIC_BORDER_COLOR
inline constexpr std::uint32_t StaticBorderTransparentBlack = 0;
inline constexpr std::uint32_t StaticBorderOpaqueBlack = 1;
inline constexpr std::uint32_t StaticBorderOpaqueWhite = 2;

// D3D12_ROOT_SIGNATURE_FLAGS
inline constexpr std::uint32_t RootSignatureAllowInputLayout = 0x1;
inline constexpr std::uint32_t RootSignatureLocal = 0x80;

// D3D12_BLEND: the interface's factors up to saturated source alpha carry the API's numbers;
// the blend-factor and second-source factors sit two further on.
inline constexpr std::uint32_t BlendZero = 1;
inline constexpr std::uint32_t BlendSrcAlphaSat = 11;
inline constexpr std::uint32_t BlendFactor = 14;
inline constexpr std::uint32_t BlendInvFactor = 15;
inline constexpr std::uint32_t BlendSrc1Color = 16;
inline constexpr std::uint32_t BlendInvSrc1Alpha = 19;

// D3D12_BLEND_OP: the interface's operations carry the API's numbers.
inline constexpr std::uint32_t BlendOpAdd = 1;

// D3D12_LOGIC_OP: clear is 0 and every other operation one below the interface's code.
inline constexpr std::uint32_t LogicOpClear = 0;

// D3D12_CULL_MODE: none, front and back carry the interface's numbers.
inline constexpr std::uint32_t CullModeNone = 1;
inline constexpr std::uint32_t CullModeBack = 3;

// D3D12_DEPTH_WRITE_MASK
inline constexpr std::uint32_t DepthWriteMaskZero = 0;
inline constexpr std::uint32_t DepthWriteMaskAll = 1;

// D3D_PRIMITIVE_TOPOLOGY
inline constexpr std::uint32_t TopologyUndefined = 0;
inline constexpr std::uint32_t TopologyPointList = 1;
inline constexpr std::uint32_t TopologyLineList = 2;
inline constexpr std::uint32_t TopologyTriangleList = 4;
inline constexpr std::uint32_t TopologyTriangleStrip = 5;

// D3D12_PRIMITIVE_TOPOLOGY_TYPE
inline constexpr std::uint32_t TopologyTypeUndefined = 0;
inline constexpr std::uint32_t TopologyTypePoint = 1;
inline constexpr std::uint32_t TopologyTypeLine = 2;
inline constexpr std::uint32_t TopologyTypeTriangle = 3;

// D3D12_INPUT_CLASSIFICATION
inline constexpr std::uint32_t InputPerVertexData = 0;
inline constexpr std::uint32_t InputPerInstanceData = 1;

// D3D12_RAYTRACING_GEOMETRY_TYPE and D3D12_RAYTRACING_GEOMETRY_FLAGS
inline constexpr std::uint32_t GeometryTypeTriangles = 0;
inline constexpr std::uint32_t GeometryFlagOpaque = 0x1;
inline constexpr std::uint32_t GeometryFlagNoDuplicateAnyHitInvocation = 0x2;

// D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE and _BUILD_FLAGS
inline constexpr std::uint32_t AccelerationStructureTopLevel = 0;
inline constexpr std::uint32_t AccelerationStructureBottomLevel = 1;
inline constexpr std::uint32_t BuildFlagPreferFastTrace = 0x4;
inline constexpr std::uint32_t BuildFlagPreferFastBuild = 0x8;

// D3D12_STATE_OBJECT_FLAGS
inline constexpr std::uint32_t StateObjectFlagNone = 0;
inline constexpr std::uint32_t StateObjectFlagAllowAdditions = 0x4;

// Sizes and alignments of ray-tracing records, in bytes.
inline constexpr std::uint32_t GeometryDescSize = 56;
inline constexpr std::uint32_t InstanceDescSize = 64;
// Where the fields of a D3D12_RAYTRACING_GEOMETRY_DESC of triangles lie.
inline constexpr std::uint32_t GeometryDescTypeOffset = 0;
inline constexpr std::uint32_t GeometryDescFlagsOffset = 4;
inline constexpr std::uint32_t GeometryDescTransformOffset = 8;
inline constexpr std::uint32_t GeometryDescIndexFormatOffset = 16;
inline constexpr std::uint32_t GeometryDescVertexFormatOffset = 20;
inline constexpr std::uint32_t GeometryDescIndexCountOffset = 24;
inline constexpr std::uint32_t GeometryDescVertexCountOffset = 28;
inline constexpr std::uint32_t GeometryDescIndexBufferOffset = 32;
inline constexpr std::uint32_t GeometryDescVertexBufferOffset = 40;
inline constexpr std::uint32_t GeometryDescVertexStrideOffset = 48;
// Where the fields of a D3D12_RAYTRACING_INSTANCE_DESC lie: the 3 x 4 transform, then the
// instance id in 24 bits under the 8-bit mask, the hit-group contribution in 24 bits under
// the 8-bit flags, and the bottom-level structure's address.
inline constexpr std::uint32_t InstanceDescTransformOffset = 0;
inline constexpr std::uint32_t InstanceDescIdAndMaskOffset = 48;
inline constexpr std::uint32_t InstanceDescContributionAndFlagsOffset = 52;
inline constexpr std::uint32_t InstanceDescAccelerationStructureOffset = 56;
inline constexpr std::uint32_t ShaderIdentifierSize = 32;
inline constexpr std::uint32_t ShaderTableAlignment = 64;
inline constexpr std::uint64_t AccelerationStructureAlignment = 256;

} // namespace Vaelo::D3D12Value
