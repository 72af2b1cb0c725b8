#pragma once

// The vocabulary of the render hardware interface: the enumerations and plain records that
// the renderer hands to a back end. A value means the same on every graphics API; each back
// end translates it. Records are filled by the caller and read during the call; none owns
// what it points to. 0 in an enumeration means unknown or none.

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
struct HWND__;
#else
struct SDL_Window;
#endif

namespace Vaelo {

struct RenderAccelerationStructure;
struct RenderBuffer;
struct RenderDescriptorSet;
struct RenderPipeline;
struct RenderPipelineLayout;
struct RenderSampler;
struct RenderShader;
struct RenderTexture;

// The window a swap chain presents to: a window handle on Windows, the SDL window elsewhere.
#if defined(_WIN32)
using RenderWindow = HWND__*;
#else
using RenderWindow = SDL_Window*;
#endif

// Enumerations

enum class RenderShaderFormat : std::uint32_t {
    UNKNOWN = 0,
    DXIL = 1,
    SPIRV = 2,
};

enum class RenderCommandListType : std::uint32_t {
    // Direct3D 12 makes no queue or list for it; Vulkan treats it as direct.
    UNKNOWN = 0,
    // Graphics, compute and copy.
    DIRECT = 1,
    COMPUTE = 2,
    COPY = 3,
};

enum class RenderHeapType : std::uint32_t {
    UNKNOWN = 0,
    // GPU-local memory.
    DEFAULT = 1,
    // The CPU writes, the GPU reads.
    UPLOAD = 2,
    // The GPU writes, the CPU reads.
    READBACK = 3,
};

enum class RenderTextureDimension : std::uint32_t {
    UNKNOWN = 0,
    TEXTURE_1D = 1,
    TEXTURE_2D = 2,
    TEXTURE_3D = 3,
};

enum class RenderTextureArrangement : std::uint32_t {
    // Whatever layout the driver chooses.
    UNKNOWN = 0,
    ROW_MAJOR = 1,
};

enum class RenderTextureLayout : std::uint32_t {
    UNKNOWN = 0,
    GENERAL = 1,
    SHADER_READ = 2,
    COLOR_WRITE = 3,
    DEPTH_WRITE = 4,
    DEPTH_READ = 5,
    COPY_SOURCE = 6,
    COPY_DEST = 7,
    RESOLVE_SOURCE = 8,
    RESOLVE_DEST = 9,
    PRESENT = 10,
};

enum class RenderBufferAccess : std::uint32_t {
    UNKNOWN = 0,
    READ = 1,
    WRITE = 2,
};

using RenderBarrierStages = std::uint32_t;
namespace RenderBarrierStage {
enum : RenderBarrierStages {
    NONE = 0x0,
    GRAPHICS = 0x1,
    COMPUTE = 0x2,
    COPY = 0x4,
};
} // namespace RenderBarrierStage

enum class RenderDescriptorRangeType : std::uint32_t {
    UNKNOWN = 0,
    CONSTANT_BUFFER = 1,
    FORMATTED_BUFFER = 2,
    READ_WRITE_FORMATTED_BUFFER = 3,
    TEXTURE = 4,
    READ_WRITE_TEXTURE = 5,
    SAMPLER = 6,
    STRUCTURED_BUFFER = 7,
    READ_WRITE_STRUCTURED_BUFFER = 8,
    BYTE_ADDRESS_BUFFER = 9,
    READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
    ACCELERATION_STRUCTURE = 11,
};

using RenderShaderStageFlags = std::uint32_t;
namespace RenderShaderStageFlag {
enum : RenderShaderStageFlags {
    NONE = 0x0,
    VERTEX = 0x1,
    GEOMETRY = 0x2,
    PIXEL = 0x4,
    COMPUTE = 0x8,
    RAY_GENERATION = 0x10,
    ANY_HIT = 0x20,
    CLOSEST_HIT = 0x40,
    MISS = 0x80,
    CALLABLE = 0x200,
};
} // namespace RenderShaderStageFlag

enum class RenderShaderVisibility : std::uint32_t {
    UNKNOWN = 0,
    ALL = 1,
    VERTEX = 2,
    GEOMETRY = 3,
    PIXEL = 4,
};

enum class RenderFilter : std::uint32_t {
    UNKNOWN = 0,
    NEAREST = 1,
    LINEAR = 2,
};

enum class RenderMipmapMode : std::uint32_t {
    UNKNOWN = 0,
    NEAREST = 1,
    LINEAR = 2,
};

enum class RenderTextureAddressMode : std::uint32_t {
    UNKNOWN = 0,
    WRAP = 1,
    MIRROR = 2,
    CLAMP = 3,
    BORDER = 4,
    MIRROR_ONCE = 5,
};

enum class RenderComparisonFunction : std::uint32_t {
    UNKNOWN = 0,
    NEVER = 1,
    LESS = 2,
    EQUAL = 3,
    LESS_EQUAL = 4,
    GREATER = 5,
    NOT_EQUAL = 6,
    GREATER_EQUAL = 7,
    ALWAYS = 8,
};

enum class RenderBorderColor : std::uint32_t {
    UNKNOWN = 0,
    TRANSPARENT_BLACK = 1,
    OPAQUE_BLACK = 2,
    OPAQUE_WHITE = 3,
};

enum class RenderSwizzle : std::uint8_t {
    IDENTITY = 0,
    ZERO = 1,
    ONE = 2,
    R = 3,
    G = 4,
    B = 5,
    A = 6,
};

enum class RenderPrimitiveTopology : std::uint32_t {
    UNKNOWN = 0,
    POINT_LIST = 1,
    LINE_LIST = 2,
    TRIANGLE_LIST = 3,
    TRIANGLE_STRIP = 4,
    TRIANGLE_FAN = 5,
};

enum class RenderCullMode : std::uint32_t {
    UNKNOWN = 0,
    NONE = 1,
    FRONT = 2,
    BACK = 3,
};

enum class RenderBlend : std::uint32_t {
    UNKNOWN = 0,
    ZERO = 1,
    ONE = 2,
    SRC_COLOR = 3,
    INV_SRC_COLOR = 4,
    SRC_ALPHA = 5,
    INV_SRC_ALPHA = 6,
    DEST_ALPHA = 7,
    INV_DEST_ALPHA = 8,
    DEST_COLOR = 9,
    INV_DEST_COLOR = 10,
    SRC_ALPHA_SAT = 11,
    BLEND_FACTOR = 12,
    INV_BLEND_FACTOR = 13,
    // The second output of a pixel shader (dual-source blending).
    SRC1_COLOR = 14,
    INV_SRC1_COLOR = 15,
    SRC1_ALPHA = 16,
    INV_SRC1_ALPHA = 17,
};

enum class RenderBlendOperation : std::uint32_t {
    UNKNOWN = 0,
    ADD = 1,
    SUBTRACT = 2,
    REV_SUBTRACT = 3,
    MINIMUM = 4,
    MAXIMUM = 5,
};

enum class RenderLogicOperation : std::uint32_t {
    UNKNOWN = 0,
    CLEAR = 1,
    SET = 2,
    COPY = 3,
    COPY_INVERTED = 4,
    NOOP = 5,
    INVERT = 6,
    AND = 7,
    NAND = 8,
    OR = 9,
    NOR = 10,
    XOR = 11,
    EQUIV = 12,
    AND_REVERSE = 13,
    AND_INVERTED = 14,
    OR_REVERSE = 15,
    OR_INVERTED = 16,
};

enum class RenderInputSlotClassification : std::uint32_t {
    UNKNOWN = 0,
    PER_VERTEX_DATA = 1,
    PER_INSTANCE_DATA = 2,
};

enum class RenderTextureCopyType : std::uint32_t {
    UNKNOWN = 0,
    // A subresource of a texture.
    SUBRESOURCE = 1,
    // A placed footprint in a buffer.
    PLACED_FOOTPRINT = 2,
};

enum class RenderAccelerationStructureType : std::uint32_t {
    UNKNOWN = 0,
    TOP_LEVEL = 1,
    BOTTOM_LEVEL = 2,
};

enum class RenderRaytracingShaderType : std::uint32_t {
    UNKNOWN = 0,
    RAY_GENERATION = 1,
    MISS = 2,
    CLOSEST_HIT = 3,
    ANY_HIT = 4,
    INTERSECTION = 5,
    CALLABLE = 6,
};

// A set of sample counts: the bit whose value is n stands for n samples.
using RenderSampleCounts = std::uint32_t;

enum RenderSampleCount : RenderSampleCounts {
    COUNT_1 = 0x1,
    COUNT_2 = 0x2,
    COUNT_4 = 0x4,
    COUNT_8 = 0x8,
    COUNT_16 = 0x10,
    COUNT_32 = 0x20,
    COUNT_64 = 0x40,
};

using RenderBufferFlags = std::uint32_t;
namespace RenderBufferFlag {
enum : RenderBufferFlags {
    NONE = 0x0,
    VERTEX = 0x1,
    INDEX = 0x2,
    STORAGE = 0x4,
    CONSTANT = 0x8,
    // A typed buffer; with STORAGE also a Vulkan storage texel buffer.
    FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20,
    ACCELERATION_STRUCTURE_INPUT = 0x40,
    UNORDERED_ACCESS = 0x80,
    SHADER_BINDING_TABLE = 0x100,
    // Direct3D 12 only: written buffers go to the unordered-access state, and a barrier
    // that keeps a state still orders the writes.
    UNORDERED_ACCESS_BARRIERS = 0x200,
};
} // namespace RenderBufferFlag

using RenderTextureFlags = std::uint32_t;
namespace RenderTextureFlag {
enum : RenderTextureFlags {
    NONE = 0x0,
    RENDER_TARGET = 0x1,
    DEPTH_TARGET = 0x2,
    // A Vulkan storage image.
    STORAGE = 0x4,
    // A Direct3D 12 unordered-access resource; its general layout is the unordered-access state.
    UNORDERED_ACCESS = 0x8,
};
} // namespace RenderTextureFlag

// Texel and target formats: an ordered subset of the DXGI formats, each named after the one
// Direct3D 12 uses for it. 53 to 73 are block-compressed (4 x 4 texel blocks). There is no
// sRGB variant of the 8-bit formats.
enum class RenderFormat : std::uint32_t {
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS = 1,
    R32G32B32A32_FLOAT = 2,
    R32G32B32A32_UINT = 3,
    R32G32B32A32_SINT = 4,
    R32G32B32_TYPELESS = 5,
    R32G32B32_FLOAT = 6,
    R32G32B32_UINT = 7,
    R32G32B32_SINT = 8,
    R16G16B16A16_TYPELESS = 9,
    R16G16B16A16_FLOAT = 10,
    R16G16B16A16_UNORM = 11,
    R16G16B16A16_UINT = 12,
    R16G16B16A16_SNORM = 13,
    R16G16B16A16_SINT = 14,
    R32G32_TYPELESS = 15,
    R32G32_FLOAT = 16,
    R32G32_UINT = 17,
    R32G32_SINT = 18,
    R8G8B8A8_TYPELESS = 19,
    R8G8B8A8_UNORM = 20,
    R8G8B8A8_UINT = 21,
    R8G8B8A8_SNORM = 22,
    R8G8B8A8_SINT = 23,
    B8G8R8A8_UNORM = 24,
    R16G16_TYPELESS = 25,
    R16G16_FLOAT = 26,
    R16G16_UNORM = 27,
    R16G16_UINT = 28,
    R16G16_SNORM = 29,
    R16G16_SINT = 30,
    R32_TYPELESS = 31,
    D32_FLOAT = 32,
    R32_FLOAT = 33,
    R32_UINT = 34,
    R32_SINT = 35,
    R8G8_TYPELESS = 36,
    R8G8_UNORM = 37,
    R8G8_UINT = 38,
    R8G8_SNORM = 39,
    R8G8_SINT = 40,
    R16_TYPELESS = 41,
    R16_FLOAT = 42,
    D16_UNORM = 43,
    R16_UNORM = 44,
    R16_UINT = 45,
    R16_SNORM = 46,
    R16_SINT = 47,
    R8_TYPELESS = 48,
    R8_UNORM = 49,
    R8_UINT = 50,
    R8_SNORM = 51,
    R8_SINT = 52,
    BC1_TYPELESS = 53,
    BC1_UNORM = 54,
    BC1_UNORM_SRGB = 55,
    BC2_TYPELESS = 56,
    BC2_UNORM = 57,
    BC2_UNORM_SRGB = 58,
    BC3_TYPELESS = 59,
    BC3_UNORM = 60,
    BC3_UNORM_SRGB = 61,
    BC4_TYPELESS = 62,
    BC4_UNORM = 63,
    BC4_SNORM = 64,
    BC5_TYPELESS = 65,
    BC5_UNORM = 66,
    BC5_SNORM = 67,
    BC6H_TYPELESS = 68,
    BC6H_UF16 = 69,
    BC6H_SF16 = 70,
    BC7_TYPELESS = 71,
    BC7_UNORM = 72,
    BC7_UNORM_SRGB = 73,
};

// Codes 0 to RenderFormatCount - 1 are formats; every other code reads as UNKNOWN.
inline constexpr std::uint32_t RenderFormatCount = 74;

// The DXGI_FORMAT number of a format; 0 (DXGI's unknown) for codes outside the table.
std::uint32_t renderFormatToDXGI(RenderFormat format);
// The format's name without the DXGI prefix ("R8G8B8A8_UNORM"); "UNKNOWN" outside the table.
const char* renderFormatName(RenderFormat format);
// Bytes of one texel, or of one 4 x 4 block for the block-compressed formats. The typeless
// BC5, BC6H and BC7 codes count 1, as does every code outside 1 to 73.
std::uint32_t RenderFormatSize(RenderFormat format);

// Records

struct RenderInterfaceCapabilities {
    // Which blob of each shader pair the renderer hands to createShader.
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

struct RenderDeviceCapabilities {
    bool raytracing = false;
    // Ray-tracing pipelines can be extended after creation.
    bool raytracingStateUpdate = false;
    // Programmable sample positions.
    bool sampleLocations = false;
    bool descriptorIndexing = false;
    // A separate sampler applies to a texture picked from an array by a run-time index. Where it
    // does not, shaders read such textures texel by texel instead of through the sampler.
    bool dynamicallyIndexedSampling = true;
    bool scalarBlockLayout = false;
    bool presentWait = false;
    bool displayTiming = false;
    // Texels per side.
    std::uint64_t maxTextureSize = 0;
    // More than 512 MiB of dedicated video memory.
    bool preferHDR = false;
};

struct RenderDeviceDescription {
    // UTF-8.
    std::string name = "Unknown";
    // PCI vendor id.
    std::uint32_t vendorId = 0;
    // Packed as the platform reports it.
    std::uint64_t driverVersion = 0;
    // Bytes.
    std::uint64_t dedicatedVideoMemory = 0;
};

// A sample position in sixteenths of a pixel from the pixel centre.
struct RenderMultisamplingLocation {
    std::int8_t x = 0;
    std::int8_t y = 0;
};

struct RenderMultisampling {
    static constexpr std::uint32_t MaxLocations = 16;

    std::uint32_t sampleCount = 1;
    // Only the first sampleCount are used.
    RenderMultisamplingLocation sampleLocations[MaxLocations];
    bool sampleLocationsEnabled = false;
};

// The console's fixed sample positions for 2, 4 and 8 samples, where the device can place
// samples; one sample without that support whatever the count asked.
RenderMultisampling makeRenderMultisampling(std::uint32_t sampleCount, bool sampleLocationsSupported);

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

// `color` for a colour format, `depth` and `stencil` for a depth format.
struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderColor color;
    float depth = 0.0f;
    std::uint8_t stencil = 0;
};

struct RenderBufferReference {
    // May be null.
    const RenderBuffer* ref = nullptr;
    // Bytes.
    std::uint64_t offset = 0;
};

// Bytes, for map and unmap.
struct RenderRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

struct RenderBox {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t front = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t back = 0;
};

struct RenderRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 0.0f;
};

struct RenderBufferDesc {
    // Bytes.
    std::uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    // A dedicated allocation of its own instead of a place in shared memory blocks.
    bool committed = false;
};

struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Of a three-dimensional texture; 1 otherwise.
    std::uint16_t depth = 0;
    std::uint16_t mipLevels = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    // Read at creation only; may be null.
    const RenderClearValue* optimizedClearValue = nullptr;
    RenderTextureFlags flags = RenderTextureFlag::NONE;
    bool committed = false;
};

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    // Mip levels seen.
    std::uint32_t mipLevels = 0;
    // First mip level seen; Direct3D 12 honours it for read-write views only and starts
    // shader-read views at level 0.
    std::uint32_t mipSlice = 0;
    RenderComponentMapping componentMapping;
};

struct RenderBufferStructuredView {
    std::uint32_t structureByteStride = 0;
    std::uint32_t firstElement = 0;
};

struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::UNKNOWN;
    RenderFilter magFilter = RenderFilter::UNKNOWN;
    RenderMipmapMode mipmapMode = RenderMipmapMode::UNKNOWN;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::UNKNOWN;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::UNKNOWN;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::UNKNOWN;
    float mipLODBias = 0.0f;
    std::uint32_t maxAnisotropy = 0;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::UNKNOWN;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    float minLOD = 0.0f;
    float maxLOD = 0.0f;
    // Used when the sampler is immutable in a pipeline layout.
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::UNKNOWN;
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    std::uint32_t count = 0;
    // First register or binding number.
    std::uint32_t binding = 0;
    // One sampler per descriptor, or null. A range with immutable samplers has type SAMPLER
    // and its samplers go into the pipeline layout instead of into the set.
    const RenderSampler* const* immutableSampler = nullptr;
};

struct RenderDescriptorSetDesc {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    std::uint32_t descriptorRangesCount = 0;
    // The layout declares the last range unbounded; a set made from this description holds
    // boundlessRangeSize descriptors in it.
    bool lastRangeIsBoundless = false;
    std::uint32_t boundlessRangeSize = 0;
};

struct RenderPushConstantRange {
    std::uint32_t binding = 0;
    std::uint32_t set = 0;
    std::uint32_t offset = 0;
    // Bytes.
    std::uint32_t size = 0;
    RenderShaderStageFlags stageFlags = RenderShaderStageFlag::NONE;
};

struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    std::uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    std::uint32_t descriptorSetDescsCount = 0;
    // A ray-tracing local layout.
    bool isLocal = false;
    // Graphics pipelines with vertex input.
    bool allowInputLayout = false;
};

struct RenderSpecConstant {
    // The SPIR-V specialisation constant id.
    std::uint32_t index = 0;
    std::uint32_t value = 0;
};

struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    // Vulkan specialisation constants.
    const RenderSpecConstant* specConstants = nullptr;
    std::uint32_t specConstantsCount = 0;
};

struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::UNKNOWN;
    RenderBlend dstBlend = RenderBlend::UNKNOWN;
    RenderBlendOperation blendOp = RenderBlendOperation::UNKNOWN;
    RenderBlend srcBlendAlpha = RenderBlend::UNKNOWN;
    RenderBlend dstBlendAlpha = RenderBlend::UNKNOWN;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::UNKNOWN;
    // Bit 0 red to bit 3 alpha.
    std::uint8_t renderTargetWriteMask = 0;
};

struct RenderInputSlot {
    std::uint32_t index = 0;
    // Bytes.
    std::uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::UNKNOWN;
};

struct RenderInputElement {
    const char* semanticName = nullptr;
    std::uint32_t semanticIndex = 0;
    // The shader input location, used by Vulkan.
    std::uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t slotIndex = 0;
    std::uint32_t alignedByteOffset = 0;
};

struct RenderGraphicsPipelineDesc {
    static constexpr std::uint32_t MaxRenderTargets = 8;

    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    // May be null.
    const RenderShader* geometryShader = nullptr;
    // May be null.
    const RenderShader* pixelShader = nullptr;
    RenderComparisonFunction depthFunction = RenderComparisonFunction::UNKNOWN;
    RenderMultisampling multisampling;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::UNKNOWN;
    RenderCullMode cullMode = RenderCullMode::UNKNOWN;
    RenderFormat renderTargetFormat[MaxRenderTargets] = {};
    RenderBlendDesc renderTargetBlend[MaxRenderTargets];
    std::uint32_t renderTargetCount = 0;
    RenderLogicOperation logicOp = RenderLogicOperation::UNKNOWN;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    const RenderInputSlot* inputSlots = nullptr;
    std::uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    std::uint32_t inputElementsCount = 0;
    // Vulkan specialisation constants.
    const RenderSpecConstant* specConstants = nullptr;
    std::uint32_t specConstantsCount = 0;
    bool depthClipEnabled = false;
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool logicOpEnabled = false;
    bool alphaToCoverageEnabled = false;
};

struct RenderFramebufferDesc {
    const RenderTexture* const* colorAttachments = nullptr;
    std::uint32_t colorAttachmentsCount = 0;
    // May be null.
    const RenderTexture* depthAttachment = nullptr;
    bool depthAttachmentReadOnly = false;
};

struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    std::uint32_t minBlockCount = 0;
    std::uint32_t maxBlockCount = 0;
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false;
};

struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    RenderBufferAccess access = RenderBufferAccess::UNKNOWN;
};

struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct RenderVertexBufferView {
    RenderBufferReference buffer;
    // Bytes.
    std::uint32_t size = 0;
};

struct RenderIndexBufferView {
    RenderBufferReference buffer;
    // Bytes.
    std::uint32_t size = 0;
    // R32_UINT, R16_UINT, or R8_UINT where the device supports 8-bit indices.
    RenderFormat format = RenderFormat::UNKNOWN;
};

// Which of the two groups of fields after `type` counts depends on the type: the
// subresource index for SUBRESOURCE, the placed footprint (format to offset) for
// PLACED_FOOTPRINT.
struct RenderTextureCopyLocation {
    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    std::uint32_t subresourceIndex = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    // Texels per row as laid out in the buffer.
    std::uint32_t rowWidth = 0;
    // Bytes into the buffer.
    std::uint64_t offset = 0;

    static RenderTextureCopyLocation Subresource(const RenderTexture* texture, std::uint32_t subresourceIndex = 0) {
        RenderTextureCopyLocation location;
        location.texture = texture;
        location.type = RenderTextureCopyType::SUBRESOURCE;
        location.subresourceIndex = subresourceIndex;
        return location;
    }

    static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer* buffer, RenderFormat format,
                                                     std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                                     std::uint32_t rowWidth, std::uint64_t offset = 0) {
        RenderTextureCopyLocation location;
        location.buffer = buffer;
        location.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        location.format = format;
        location.width = width;
        location.height = height;
        location.depth = depth;
        location.rowWidth = rowWidth;
        location.offset = offset;
        return location;
    }
};

struct RenderPipelineProgram {
    // What a ray-tracing pipeline answers for a name it was not built with.
    static constexpr std::uint32_t NotFound = 0xFFFFFFFF;

    std::uint32_t programIndex = 0;
};

struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    // Where the structure lives.
    RenderBufferReference buffer;
    // Bytes.
    std::uint64_t size = 0;
};

struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    std::uint32_t indexCount = 0;
    std::uint32_t vertexCount = 0;
    // Bytes.
    std::uint32_t vertexStride = 0;
    bool isOpaque = false;
};

// Filled by RenderDevice::setBottomLevelASBuildInfo.
struct RenderBottomLevelASBuildInfo {
    std::uint32_t meshCount = 0;
    // Triangles of all meshes; filled and used by the Vulkan back end only.
    std::uint32_t primitiveCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    std::uint64_t scratchSize = 0;
    std::uint64_t accelerationStructureSize = 0;
    // The API's own geometry descriptions.
    std::vector<std::uint8_t> buildData;
};

struct RenderTopLevelASInstance {
    // The bottom-level structure.
    RenderBufferReference bottomLevelAS;
    // 24 bits used.
    std::uint32_t instanceID = 0;
    // 8 bits.
    std::uint32_t instanceMask = 0;
    // 24 bits.
    std::uint32_t instanceContributionToHitGroupIndex = 0;
    // 8 bits: the API's instance flags.
    std::uint32_t flags = 0;
    // Row-major 3 x 4.
    float transform[3][4] = {};
};

// Filled by RenderDevice::setTopLevelASBuildInfo.
struct RenderTopLevelASBuildInfo {
    // The API's instance records, for the caller to upload.
    std::vector<std::uint8_t> instancesBufferData;
    std::uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    std::uint64_t scratchSize = 0;
    std::uint64_t accelerationStructureSize = 0;
};

struct RenderRaytracingPipelineLibrarySymbol {
    // The function's name inside the library.
    const char* importName = nullptr;
    RenderRaytracingShaderType shaderType = RenderRaytracingShaderType::UNKNOWN;
    // The name the program is found under; null for the import name.
    const char* exportName = nullptr;
    // Vulkan only.
    const RenderSpecConstant* specConstants = nullptr;
    std::uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    // The shader holding the library.
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    std::uint32_t symbolsCount = 0;
};

struct RenderRaytracingPipelineHitGroup {
    const char* hitGroupName = nullptr;
    // The last three may be null.
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    std::uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    std::uint32_t hitGroupsCount = 0;
    // The local layout of the programs.
    const RenderPipelineLayout* pipelineLayout = nullptr;
    // Bytes.
    std::uint32_t maxPayloadSize = 0;
    std::uint32_t maxAttributeSize = 0;
    std::uint32_t maxRecursionDepth = 0;
    bool stateUpdateEnabled = false;
};

struct RenderShaderBindingGroup {
    const std::uint32_t* programIndices = nullptr;
    std::uint32_t programCount = 0;
};

struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

struct RenderShaderBindingGroupInfo {
    // Bytes.
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t stride = 0;
    std::uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

// Filled by RenderDevice::setShaderBindingTableInfo.
struct RenderShaderBindingTableInfo {
    // For the caller to upload.
    std::vector<std::uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

} // namespace Vaelo
