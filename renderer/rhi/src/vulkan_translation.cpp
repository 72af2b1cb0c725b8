/*
 * Translates the renderer's enumerations and flag sets into their Vulkan counterparts. Single
 * values go through value() and lookUp() into a constant table whose positions are the interface's
 * numbers; flag sets go through translateBits(), which combines the matching entries of a table of
 * pairs. Image tiling is a plain cast and index types use a switch. There is no shared mutable
 * state, so calls may come in any order and from any thread. Reordering an interface enumeration
 * without its table compiles but silently changes the translation.
 */
#include "vaelo/vulkan_translation.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Vaelo {

namespace {

// What Vulkan calls an invalid enumerant of any type.
template <typename T> constexpr T MaxEnum = static_cast<T>(0x7FFFFFFF);

// Tables are indexed by the interface value; entries for values the interface leaves
// unassigned (0 in most enumerations) hold the value for anything outside the table.
template <typename T, std::size_t N> T lookUp(const std::array<T, N>& table, std::uint32_t value, T outside) {
    // The value is unsigned, so this one comparison covers every index that would miss the table.
    return value < N ? table[value] : outside;
}

// For types whose small numbers are all real choices: Vulkan's 0 often means something, such as
// VK_FILTER_NEAREST, so an unknown value must not turn into 0.
template <typename T, std::size_t N> T lookUp(const std::array<T, N>& table, std::uint32_t value) {
    return lookUp(table, value, MaxEnum<T>);
}

// Position must equal the RenderFormat number. Vulkan has no typeless formats, so such an entry
// takes a concrete format of the same layout: values 1 and 2 both give
// VK_FORMAT_R32G32B32A32_SFLOAT. Too many entries fail to compile, but a missing one shifts those
// after it and leaves the last as VK_FORMAT_UNDEFINED.
constexpr std::array<VkFormat, RenderFormatCount> FormatTable = {
    VK_FORMAT_UNDEFINED,
    VK_FORMAT_R32G32B32A32_SFLOAT, // R32G32B32A32_TYPELESS
    VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_R32G32B32A32_SINT,
    VK_FORMAT_R32G32B32_SFLOAT, // R32G32B32_TYPELESS
    VK_FORMAT_R32G32B32_SFLOAT,
    VK_FORMAT_R32G32B32_UINT,
    VK_FORMAT_R32G32B32_SINT,
    VK_FORMAT_R16G16B16A16_SFLOAT, // R16G16B16A16_TYPELESS
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R16G16B16A16_UNORM,
    VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R16G16B16A16_SNORM,
    VK_FORMAT_R16G16B16A16_SINT,
    VK_FORMAT_R32G32_SFLOAT, // R32G32_TYPELESS
    VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32_UINT,
    VK_FORMAT_R32G32_SINT,
    VK_FORMAT_R8G8B8A8_UNORM, // R8G8B8A8_TYPELESS
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8B8A8_UINT,
    VK_FORMAT_R8G8B8A8_SNORM,
    VK_FORMAT_R8G8B8A8_SINT,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_R16G16_SFLOAT, // R16G16_TYPELESS
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16_UNORM,
    VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R16G16_SNORM,
    VK_FORMAT_R16G16_SINT,
    VK_FORMAT_R32_SFLOAT, // R32_TYPELESS
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_R32_UINT,
    VK_FORMAT_R32_SINT,
    VK_FORMAT_R8G8_UNORM, // R8G8_TYPELESS
    VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_R8G8_UINT,
    VK_FORMAT_R8G8_SNORM,
    VK_FORMAT_R8G8_SINT,
    VK_FORMAT_R16_SFLOAT, // R16_TYPELESS
    VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_D16_UNORM,
    VK_FORMAT_R16_UNORM,
    VK_FORMAT_R16_UINT,
    VK_FORMAT_R16_SNORM,
    VK_FORMAT_R16_SINT,
    VK_FORMAT_R8_UNORM, // R8_TYPELESS
    VK_FORMAT_R8_UNORM,
    VK_FORMAT_R8_UINT,
    VK_FORMAT_R8_SNORM,
    VK_FORMAT_R8_SINT,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK, // BC1_TYPELESS
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
    VK_FORMAT_BC2_UNORM_BLOCK, // BC2_TYPELESS
    VK_FORMAT_BC2_UNORM_BLOCK,
    VK_FORMAT_BC2_SRGB_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK, // BC3_TYPELESS
    VK_FORMAT_BC3_UNORM_BLOCK,
    VK_FORMAT_BC3_SRGB_BLOCK,
    VK_FORMAT_BC4_UNORM_BLOCK, // BC4_TYPELESS
    VK_FORMAT_BC4_UNORM_BLOCK,
    VK_FORMAT_BC4_SNORM_BLOCK,
    VK_FORMAT_BC5_UNORM_BLOCK, // BC5_TYPELESS
    VK_FORMAT_BC5_UNORM_BLOCK,
    VK_FORMAT_BC5_SNORM_BLOCK,
    VK_FORMAT_BC6H_UFLOAT_BLOCK, // BC6H_TYPELESS
    VK_FORMAT_BC6H_UFLOAT_BLOCK,
    VK_FORMAT_BC6H_SFLOAT_BLOCK,
    VK_FORMAT_BC7_UNORM_BLOCK, // BC7_TYPELESS
    VK_FORMAT_BC7_UNORM_BLOCK,
    VK_FORMAT_BC7_SRGB_BLOCK,
};

// Values 7 to 10 share one Vulkan type, so the interface type can't be recovered from the result.
constexpr std::array<VkDescriptorType, 12> DescriptorTypeTable = {
    MaxEnum<VkDescriptorType>,
    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
    VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
    VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
    VK_DESCRIPTOR_TYPE_SAMPLER,
    // Structured and byte-address buffers, read-only or not, are all storage buffers.
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR,
};

// Vulkan has no separate resolve layouts, so values 6 and 8 give the same source layout and 7 and
// 9 the same destination layout. Entry 0 is a real layout here, used when the old contents may be
// discarded.
constexpr std::array<VkImageLayout, 11> ImageLayoutTable = {
    VK_IMAGE_LAYOUT_UNDEFINED,
    VK_IMAGE_LAYOUT_GENERAL,
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, // copy source
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, // copy destination
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, // resolve source
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, // resolve destination
    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
};

constexpr std::array<VkFilter, 3> FilterTable = {MaxEnum<VkFilter>, VK_FILTER_NEAREST, VK_FILTER_LINEAR};

constexpr std::array<VkSamplerMipmapMode, 3> MipmapModeTable = {
    MaxEnum<VkSamplerMipmapMode>, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_MIPMAP_MODE_LINEAR};

// The last mode, mirror clamp to edge, is optional in Vulkan and needs device support.
constexpr std::array<VkSamplerAddressMode, 6> AddressModeTable = {
    MaxEnum<VkSamplerAddressMode>,           VK_SAMPLER_ADDRESS_MODE_REPEAT,
    VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
    VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE,
};

// Vulkan counts from 0 where the interface counts from 1, so a cast would be off by one: value 2
// means less, while Vulkan's 2 is equal.
constexpr std::array<VkCompareOp, 9> CompareOpTable = {
    MaxEnum<VkCompareOp>,        VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_LESS,      VK_COMPARE_OP_EQUAL,
    VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL,
    VK_COMPARE_OP_ALWAYS,
};

// Only the floating-point border colours can be reached; Vulkan's integer variants have no
// interface value.
constexpr std::array<VkBorderColor, 4> BorderColorTable = {
    MaxEnum<VkBorderColor>,
    VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
    VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK,
    VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE,
};

constexpr std::array<VkImageType, 4> ImageTypeTable = {MaxEnum<VkImageType>, VK_IMAGE_TYPE_1D, VK_IMAGE_TYPE_2D,
                                                       VK_IMAGE_TYPE_3D};

// Vulkan's cube and array view types have no entry, so this table yields plain views only.
constexpr std::array<VkImageViewType, 4> ImageViewTypeTable = {MaxEnum<VkImageViewType>, VK_IMAGE_VIEW_TYPE_1D,
                                                               VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_3D};

// Here 0 is a valid choice that leaves the channel as it is, so the table has no invalid entry.
constexpr std::array<VkComponentSwizzle, 7> SwizzleTable = {
    VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_R,
    VK_COMPONENT_SWIZZLE_G,        VK_COMPONENT_SWIZZLE_B,    VK_COMPONENT_SWIZZLE_A,
};

constexpr std::array<VkAccelerationStructureTypeKHR, 3> AccelerationStructureTypeTable = {
    MaxEnum<VkAccelerationStructureTypeKHR>,
    VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
    VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
};

constexpr std::array<VkVertexInputRate, 3> VertexInputRateTable = {
    MaxEnum<VkVertexInputRate>, VK_VERTEX_INPUT_RATE_VERTEX, VK_VERTEX_INPUT_RATE_INSTANCE};

// Vulkan's line strip has no interface value, which is why points and lines differ from Vulkan's
// numbers by one while the triangle entries match them.
constexpr std::array<VkPrimitiveTopology, 6> PrimitiveTopologyTable = {
    MaxEnum<VkPrimitiveTopology>,        VK_PRIMITIVE_TOPOLOGY_POINT_LIST,     VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
};

// The elements are flag masks, not an enumeration, so the invalid entry is spelled out. It must
// differ from VK_CULL_MODE_NONE, which is 0.
constexpr std::array<VkCullModeFlags, 4> CullModeTable = {VK_CULL_MODE_FLAG_BITS_MAX_ENUM, VK_CULL_MODE_NONE,
                                                          VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT};

// The interface's blend values follow the Direct3D 12 order without its gaps.
constexpr std::array<VkBlendFactor, 18> BlendFactorTable = {
    MaxEnum<VkBlendFactor>,
    VK_BLEND_FACTOR_ZERO,
    VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
    VK_BLEND_FACTOR_CONSTANT_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    VK_BLEND_FACTOR_SRC1_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
    VK_BLEND_FACTOR_SRC1_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
};

constexpr std::array<VkBlendOp, 6> BlendOpTable = {
    MaxEnum<VkBlendOp>,           VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT,
    VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_OP_MIN, VK_BLEND_OP_MAX,
};

// The order differs from Vulkan's altogether: value 2 is set, which Vulkan numbers 15, so neither
// a cast nor a fixed offset would work.
constexpr std::array<VkLogicOp, 17> LogicOpTable = {
    MaxEnum<VkLogicOp>,        VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,
    VK_LOGIC_OP_COPY_INVERTED, VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,
    VK_LOGIC_OP_NAND,          VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,
    VK_LOGIC_OP_EQUIVALENT,    VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,
    VK_LOGIC_OP_OR_INVERTED,
};

// An unassigned type gives 0, meaning no stage, instead of an invalid enumerant.
constexpr std::array<VkShaderStageFlagBits, 7> ShaderStageTable = {
    VkShaderStageFlagBits(0),         VK_SHADER_STAGE_RAYGEN_BIT_KHR,
    VK_SHADER_STAGE_MISS_BIT_KHR,     VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR,
    VK_SHADER_STAGE_ANY_HIT_BIT_KHR,  VK_SHADER_STAGE_INTERSECTION_BIT_KHR,
    VK_SHADER_STAGE_CALLABLE_BIT_KHR,
};

// Pairs one interface flag with the Vulkan flags it stands for; the two sides need not use the
// same bit positions.
template <typename Flags> struct FlagBit {
    std::uint32_t bit;
    Flags value;
};

// Ors together the value of each entry whose bit is set. Bits without an entry are dropped
// silently, and two entries may share a value without harm.
template <typename Flags, std::size_t N>
Flags translateBits(const std::array<FlagBit<Flags>, N>& table, std::uint32_t bits) {
    Flags result = 0;
    for (const FlagBit<Flags>& entry : table) {
        if ((bits & entry.bit) != 0) {
            result |= entry.value;
        }
    }
    return result;
}

// The doubled braces are needed because std::array wraps a plain array whose elements are braced
// themselves. As an example, VERTEX with PIXEL gives 0x1 | 0x10 = 0x11.
constexpr std::array<FlagBit<VkShaderStageFlags>, 9> ShaderStageFlagTable = {{
    {RenderShaderStageFlag::VERTEX, VK_SHADER_STAGE_VERTEX_BIT},
    {RenderShaderStageFlag::GEOMETRY, VK_SHADER_STAGE_GEOMETRY_BIT},
    {RenderShaderStageFlag::PIXEL, VK_SHADER_STAGE_FRAGMENT_BIT},
    {RenderShaderStageFlag::COMPUTE, VK_SHADER_STAGE_COMPUTE_BIT},
    {RenderShaderStageFlag::RAY_GENERATION, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
    {RenderShaderStageFlag::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
    {RenderShaderStageFlag::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
    {RenderShaderStageFlag::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
    {RenderShaderStageFlag::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
}};

// Ray-tracing buffers are read through device addresses.
constexpr RenderBufferFlags DeviceAddressFlags =
    RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
    RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::SHADER_BINDING_TABLE;

// STORAGE and UNORDERED_ACCESS both become storage buffer usage; they differ in that only the
// latter also requests a device address in toVkBufferUsage().
constexpr std::array<FlagBit<VkBufferUsageFlags>, 9> BufferUsageTable = {{
    {RenderBufferFlag::VERTEX, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
    {RenderBufferFlag::INDEX, VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
    {RenderBufferFlag::STORAGE, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    {RenderBufferFlag::CONSTANT, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
    {RenderBufferFlag::FORMATTED, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
    {RenderBufferFlag::ACCELERATION_STRUCTURE, VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR},
    {RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT,
     VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR},
    {RenderBufferFlag::UNORDERED_ACCESS, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    {RenderBufferFlag::SHADER_BINDING_TABLE, VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR},
}};

// Indexed by heap type: 1 allows copies both ways, 2 only copies out of the buffer and 3 only
// copies into it.
constexpr std::array<VkBufferUsageFlags, 4> TransferUsageTable = {
    0,
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
    VK_BUFFER_USAGE_TRANSFER_DST_BIT,
};

constexpr std::array<FlagBit<VkImageUsageFlags>, 3> ImageUsageTable = {{
    {RenderTextureFlag::RENDER_TARGET, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
    {RenderTextureFlag::DEPTH_TARGET, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
    {RenderTextureFlag::STORAGE, VK_IMAGE_USAGE_STORAGE_BIT},
}};

// Scoped enumerations don't convert to integers by themselves, so each lookup passes its argument
// through here.
std::uint32_t value(auto enumerant) {
    return static_cast<std::uint32_t>(enumerant);
}

} // namespace

// Unknown formats become VK_FORMAT_UNDEFINED, which the swap chain's format search can simply fail
// to find.
VkFormat toVkFormat(RenderFormat format) {
    return lookUp(FormatTable, value(format), VK_FORMAT_UNDEFINED);
}

VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type) {
    return lookUp(DescriptorTypeTable, value(type));
}

VkImageLayout toVkImageLayout(RenderTextureLayout layout) {
    return lookUp(ImageLayoutTable, value(layout), VK_IMAGE_LAYOUT_UNDEFINED);
}

VkFilter toVkFilter(RenderFilter filter) {
    return lookUp(FilterTable, value(filter));
}

VkSamplerMipmapMode toVkSamplerMipmapMode(RenderMipmapMode mode) {
    return lookUp(MipmapModeTable, value(mode));
}

VkSamplerAddressMode toVkSamplerAddressMode(RenderTextureAddressMode mode) {
    return lookUp(AddressModeTable, value(mode));
}

VkCompareOp toVkCompareOp(RenderComparisonFunction function) {
    return lookUp(CompareOpTable, value(function));
}

VkBorderColor toVkBorderColor(RenderBorderColor color) {
    return lookUp(BorderColorTable, value(color));
}

VkImageType toVkImageType(RenderTextureDimension dimension) {
    return lookUp(ImageTypeTable, value(dimension));
}

VkImageViewType toVkImageViewType(RenderTextureDimension dimension) {
    return lookUp(ImageViewTypeTable, value(dimension));
}

// No table and no range check: this relies on the interface numbering optimal and linear as Vulkan
// does, 0 and 1, and passes other numbers through unchanged.
VkImageTiling toVkImageTiling(RenderTextureArrangement arrangement) {
    return static_cast<VkImageTiling>(arrangement);
}

VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle) {
    return lookUp(SwizzleTable, value(swizzle), VK_COMPONENT_SWIZZLE_IDENTITY);
}

VkAccelerationStructureTypeKHR toVkAccelerationStructureType(RenderAccelerationStructureType type) {
    return lookUp(AccelerationStructureTypeTable, value(type));
}

VkVertexInputRate toVkVertexInputRate(RenderInputSlotClassification classification) {
    return lookUp(VertexInputRateTable, value(classification));
}

VkPrimitiveTopology toVkPrimitiveTopology(RenderPrimitiveTopology topology) {
    return lookUp(PrimitiveTopologyTable, value(topology));
}

// A value outside the table gives 0x7FFFFFFF, the same as the table's own invalid entry.
VkCullModeFlags toVkCullMode(RenderCullMode mode) {
    return lookUp(CullModeTable, value(mode));
}

VkBlendFactor toVkBlendFactor(RenderBlend blend) {
    return lookUp(BlendFactorTable, value(blend));
}

VkBlendOp toVkBlendOp(RenderBlendOperation operation) {
    return lookUp(BlendOpTable, value(operation));
}

VkLogicOp toVkLogicOp(RenderLogicOperation operation) {
    return lookUp(LogicOpTable, value(operation));
}

VkShaderStageFlagBits toVkShaderStage(RenderRaytracingShaderType type) {
    return lookUp(ShaderStageTable, value(type), VkShaderStageFlagBits(0));
}

VkShaderStageFlags toVkShaderStageFlags(RenderShaderStageFlags flags) {
    return translateBits(ShaderStageFlagTable, flags);
}

// Starts from the one-to-one flags and adds usages that depend on combinations. FORMATTED with
// STORAGE gives 0x4 | 0x20 from the table and 0x8 from the first test, 0x2C in all. Copy usage is
// not included; it comes from toVkBufferTransferUsage().
VkBufferUsageFlags toVkBufferUsage(RenderBufferFlags flags) {
    VkBufferUsageFlags usage = translateBits(BufferUsageTable, flags);
    // A formatted buffer that shaders also write is a storage texel buffer as well.
    if ((flags & RenderBufferFlag::FORMATTED) != 0 && (flags & RenderBufferFlag::STORAGE) != 0) {
        usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    // One flag of the group is enough. Vulkan allows a buffer's address to be queried only if it
    // was created with this usage.
    if ((flags & DeviceAddressFlags) != 0) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    return usage;
}

VkBufferUsageFlags toVkBufferTransferUsage(RenderHeapType heapType) {
    // The cast gives the fallback the table's element type; a bare 0 would be deduced as int and
    // match neither overload.
    return lookUp(TransferUsageTable, value(heapType), VkBufferUsageFlags(0));
}

// Copying and sampling are allowed for each texture whatever its flags. No flags give 0x1 | 0x2 |
// 0x4 = 0x7, and RENDER_TARGET adds 0x10 to make 0x17.
VkImageUsageFlags toVkImageUsage(RenderTextureFlags flags) {
    return VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
           translateBits(ImageUsageTable, flags);
}

// Only unsigned 32, 16 and 8 bit formats can hold indices; others give an invalid enumerant. The 8
// bit type comes from an extension, so the device has to support it.
VkIndexType toVkIndexType(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32_UINT:
        return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT:
        return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R8_UINT:
        return VK_INDEX_TYPE_UINT8_EXT;
    default:
        return VK_INDEX_TYPE_MAX_ENUM;
    }
}

} // namespace Vaelo
