// The Vulkan values of the interface's enumerations and flags, and the create infos and memory
// requests that resources are made with; no device needed.

#include "vaelo/vulkan_translation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>

#include "vaelo/vulkan_resources.h"
#include "vulkan_test_support.h"

namespace {

using namespace Vaelo;

// The value Vulkan's headers give each enumeration's _MAX_ENUM member, so this one constant can
// stand for "no counterpart" in the tables of different Vulkan types.
constexpr std::uint32_t MaxEnum = 0x7FFFFFFF;

// Every case of one translation: interface value -> Vulkan value.
template <typename In, typename Out>
void expectTranslation(const char* name, Out (*translate)(In),
                       std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> cases) {
    // Inputs are raw numbers so that a table can hold values the interface has no name for, and
    // both sides are compared as 32-bit integers so that one helper serves enumerations and flag
    // types alike. EXPECT keeps going after a mismatch; the name and input in the message tell
    // which row failed.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(translate(static_cast<In>(input))), expected)
            << name << "(" << input << ")";
    }
}

// Works in three passes: named formats against their Vulkan constants, typeless codes against a
// sibling's translation, then the remaining codes against each other for duplicates.
TEST(VulkanTranslation, FormatsFollowTheirFamilies) {
    // Edges: nothing outside the table, the two-channel 32-bit integers that Vulkan has.
    EXPECT_EQ(toVkFormat(RenderFormat::UNKNOWN), VK_FORMAT_UNDEFINED);
    // The first code past the last format, since the loop at the end of this test stops just below
    // it.
    EXPECT_EQ(toVkFormat(static_cast<RenderFormat>(RenderFormatCount)), VK_FORMAT_UNDEFINED);
    // The largest 32-bit code: a bounds check that refused just the count itself would read far
    // outside its table here.
    EXPECT_EQ(toVkFormat(static_cast<RenderFormat>(0xFFFFFFFF)), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(toVkFormat(RenderFormat::R32G32_UINT), VK_FORMAT_R32G32_UINT);
    EXPECT_EQ(toVkFormat(RenderFormat::R32G32_SINT), VK_FORMAT_R32G32_SINT);
    EXPECT_EQ(toVkFormat(RenderFormat::B8G8R8A8_UNORM), VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(toVkFormat(RenderFormat::D32_FLOAT), VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(toVkFormat(RenderFormat::D16_UNORM), VK_FORMAT_D16_UNORM);
    // Vulkan has BC1 both with and without alpha; the RGBA one is expected, so that the format's
    // one-bit alpha survives.
    EXPECT_EQ(toVkFormat(RenderFormat::BC1_UNORM), VK_FORMAT_BC1_RGBA_UNORM_BLOCK);
    // The signed half-float variant; Vulkan's unsigned BC6H is a separate format and would misread
    // the same blocks.
    EXPECT_EQ(toVkFormat(RenderFormat::BC6H_SF16), VK_FORMAT_BC6H_SFLOAT_BLOCK);
    EXPECT_EQ(toVkFormat(RenderFormat::BC7_UNORM_SRGB), VK_FORMAT_BC7_SRGB_BLOCK);

    // A typeless code is its family's float or UNORM member, the code after it; R32's is past
    // the depth format between them.
    const std::set<std::uint32_t> typeless = {1, 5, 9, 15, 19, 25, 31, 36, 41, 48, 53, 56, 59, 62, 65, 68, 71};
    for (std::uint32_t code : typeless) {
        // Code 19 is compared with 20, but 31 with 33, because 32 is the depth format.
        const std::uint32_t sibling = code == 31 ? 33 : code + 1;
        EXPECT_EQ(toVkFormat(static_cast<RenderFormat>(code)), toVkFormat(static_cast<RenderFormat>(sibling)))
            << renderFormatName(static_cast<RenderFormat>(code));
    }
    // The loop above compares the function with itself, so two siblings wrong in the same way
    // would pass it. These two checks tie typeless codes to actual Vulkan constants.
    EXPECT_EQ(toVkFormat(RenderFormat::R8G8B8A8_TYPELESS), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(toVkFormat(RenderFormat::R32_TYPELESS), VK_FORMAT_R32_SFLOAT);

    // Every other code has a Vulkan format of its own: no entry is a slip of its neighbour.
    std::set<VkFormat> seen;
    for (std::uint32_t code = 1; code < RenderFormatCount; ++code) {
        // Typeless codes are left out because they share their sibling's format, and the duplicate
        // check below would reject them.
        if (typeless.count(code) == 0) {
            const VkFormat format = toVkFormat(static_cast<RenderFormat>(code));
            // Needed beside the duplicate check: the first undefined result would enter the set as
            // a new value and pass there.
            EXPECT_NE(format, VK_FORMAT_UNDEFINED) << code;
            // insert reports false when the format is already in the set, so the failure names the
            // later of the two codes that share it.
            EXPECT_TRUE(seen.insert(format).second) << renderFormatName(static_cast<RenderFormat>(code));
        }
    }
}

// Interface values are written as numbers, so renumbering an enumeration fails here even if its
// names still match. Apart from tiling, each table also tries a value just past the last one with
// a counterpart. What that gives differs: MaxEnum in many tables, but an undefined layout, an
// identity swizzle or no shader stage in others.
TEST(VulkanTranslation, EnumerationTables) {
    // Inputs 7 to 10 meet in one type because Vulkan does not tell read-only from writable storage
    // buffers by descriptor type.
    expectTranslation("toVkDescriptorType", toVkDescriptorType,
                      {{0, MaxEnum},
                       {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
                       {2, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
                       {3, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
                       {4, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
                       {5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
                       {6, VK_DESCRIPTOR_TYPE_SAMPLER},
                       {7, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                       {8, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                       {9, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                       {10, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                       {11, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
                       {12, MaxEnum}});
    // Inputs 6 and 8 share the transfer source layout, 7 and 9 the transfer destination one, so
    // the translation cannot be reversed. A value outside the table gives the undefined layout,
    // not MaxEnum.
    expectTranslation("toVkImageLayout", toVkImageLayout,
                      {{0, VK_IMAGE_LAYOUT_UNDEFINED},
                       {1, VK_IMAGE_LAYOUT_GENERAL},
                       {2, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                       {3, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
                       {4, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
                       {5, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
                       {6, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
                       {7, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
                       {8, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
                       {9, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
                       {10, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
                       {11, VK_IMAGE_LAYOUT_UNDEFINED}});
    // Vulkan's own nearest filter is 0. Here 0 must give MaxEnum instead, so an unset field is not
    // taken for a real choice.
    expectTranslation("toVkFilter", toVkFilter,
                      {{0, MaxEnum}, {1, VK_FILTER_NEAREST}, {2, VK_FILTER_LINEAR}, {3, MaxEnum}});
    expectTranslation(
        "toVkSamplerMipmapMode", toVkSamplerMipmapMode,
        {{0, MaxEnum}, {1, VK_SAMPLER_MIPMAP_MODE_NEAREST}, {2, VK_SAMPLER_MIPMAP_MODE_LINEAR}, {3, MaxEnum}});
    expectTranslation("toVkSamplerAddressMode", toVkSamplerAddressMode,
                      {{0, MaxEnum},
                       {1, VK_SAMPLER_ADDRESS_MODE_REPEAT},
                       {2, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT},
                       {3, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
                       {4, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER},
                       {5, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE},
                       {6, MaxEnum}});
    // Each value is one above Vulkan's. Passed on untranslated, 2 (less) would be read by Vulkan
    // as equal.
    expectTranslation("toVkCompareOp", toVkCompareOp,
                      {{0, MaxEnum},
                       {1, VK_COMPARE_OP_NEVER},
                       {2, VK_COMPARE_OP_LESS},
                       {3, VK_COMPARE_OP_EQUAL},
                       {4, VK_COMPARE_OP_LESS_OR_EQUAL},
                       {5, VK_COMPARE_OP_GREATER},
                       {6, VK_COMPARE_OP_NOT_EQUAL},
                       {7, VK_COMPARE_OP_GREATER_OR_EQUAL},
                       {8, VK_COMPARE_OP_ALWAYS},
                       {9, MaxEnum}});
    // Not a plain shift: Vulkan interleaves float and integer colours, so 1, 2 and 3 become 0, 2
    // and 4. Integer border colours cannot be reached from here.
    expectTranslation("toVkBorderColor", toVkBorderColor,
                      {{0, MaxEnum},
                       {1, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
                       {2, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK},
                       {3, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
                       {4, MaxEnum}});
    expectTranslation(
        "toVkImageType", toVkImageType,
        {{0, MaxEnum}, {1, VK_IMAGE_TYPE_1D}, {2, VK_IMAGE_TYPE_2D}, {3, VK_IMAGE_TYPE_3D}, {4, MaxEnum}});
    // Subtracting one would turn the invalid 4 into 3, which is Vulkan's cube view; MaxEnum shows
    // that the range is checked.
    expectTranslation("toVkImageViewType", toVkImageViewType,
                      {{0, MaxEnum},
                       {1, VK_IMAGE_VIEW_TYPE_1D},
                       {2, VK_IMAGE_VIEW_TYPE_2D},
                       {3, VK_IMAGE_VIEW_TYPE_3D},
                       {4, MaxEnum}});
    expectTranslation("toVkImageTiling", toVkImageTiling, {{0, VK_IMAGE_TILING_OPTIMAL}, {1, VK_IMAGE_TILING_LINEAR}});
    // The numbers agree with Vulkan's up to 6. Anything beyond falls back to identity, which
    // leaves the channel as it is.
    expectTranslation("toVkComponentSwizzle", toVkComponentSwizzle,
                      {{0, VK_COMPONENT_SWIZZLE_IDENTITY},
                       {1, VK_COMPONENT_SWIZZLE_ZERO},
                       {2, VK_COMPONENT_SWIZZLE_ONE},
                       {3, VK_COMPONENT_SWIZZLE_R},
                       {4, VK_COMPONENT_SWIZZLE_G},
                       {5, VK_COMPONENT_SWIZZLE_B},
                       {6, VK_COMPONENT_SWIZZLE_A},
                       {7, VK_COMPONENT_SWIZZLE_IDENTITY},
                       {255, VK_COMPONENT_SWIZZLE_IDENTITY}});
    // 3 less one would be Vulkan's generic acceleration structure type, so the upper bound matters
    // here too.
    expectTranslation("toVkAccelerationStructureType", toVkAccelerationStructureType,
                      {{0, MaxEnum},
                       {1, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR},
                       {2, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR},
                       {3, MaxEnum}});
    expectTranslation(
        "toVkVertexInputRate", toVkVertexInputRate,
        {{0, MaxEnum}, {1, VK_VERTEX_INPUT_RATE_VERTEX}, {2, VK_VERTEX_INPUT_RATE_INSTANCE}, {3, MaxEnum}});
    // The interface has no line strip, which is 2 in Vulkan. Points and line lists are therefore
    // shifted by one (2 becomes 1), while the triangle topologies 3 to 5 keep their numbers.
    expectTranslation("toVkPrimitiveTopology", toVkPrimitiveTopology,
                      {{0, MaxEnum},
                       {1, VK_PRIMITIVE_TOPOLOGY_POINT_LIST},
                       {2, VK_PRIMITIVE_TOPOLOGY_LINE_LIST},
                       {3, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
                       {4, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP},
                       {5, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN},
                       {6, MaxEnum}});
    // Vulkan's cull modes are bits, and its 3 means front and back together. The interface's 3
    // means back alone, which is 2 in Vulkan.
    expectTranslation(
        "toVkCullMode", toVkCullMode,
        {{0, MaxEnum}, {1, VK_CULL_MODE_NONE}, {2, VK_CULL_MODE_FRONT_BIT}, {3, VK_CULL_MODE_BACK_BIT}, {4, MaxEnum}});
    // The order differs from Vulkan's, so no offset would do: 5 becomes 6, but 9 becomes 4. Inputs
    // 14 to 17 read a second colour output of the pixel shader, which a device must support as
    // dual-source blending.
    expectTranslation("toVkBlendFactor", toVkBlendFactor,
                      {{0, MaxEnum},
                       {1, VK_BLEND_FACTOR_ZERO},
                       {2, VK_BLEND_FACTOR_ONE},
                       {3, VK_BLEND_FACTOR_SRC_COLOR},
                       {4, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
                       {5, VK_BLEND_FACTOR_SRC_ALPHA},
                       {6, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
                       {7, VK_BLEND_FACTOR_DST_ALPHA},
                       {8, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
                       {9, VK_BLEND_FACTOR_DST_COLOR},
                       {10, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR},
                       {11, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE},
                       {12, VK_BLEND_FACTOR_CONSTANT_COLOR},
                       {13, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR},
                       {14, VK_BLEND_FACTOR_SRC1_COLOR},
                       {15, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR},
                       {16, VK_BLEND_FACTOR_SRC1_ALPHA},
                       {17, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
                       {18, MaxEnum}});
    // The two subtractions are easily swapped: 2 is source minus destination, 3 is destination
    // minus source.
    expectTranslation("toVkBlendOp", toVkBlendOp,
                      {{0, MaxEnum},
                       {1, VK_BLEND_OP_ADD},
                       {2, VK_BLEND_OP_SUBTRACT},
                       {3, VK_BLEND_OP_REVERSE_SUBTRACT},
                       {4, VK_BLEND_OP_MIN},
                       {5, VK_BLEND_OP_MAX},
                       {6, MaxEnum}});
    // Just 3 (copy) and 5 (no-op) have the same number in Vulkan; 2 (set), for example, becomes
    // 15.
    expectTranslation("toVkLogicOp", toVkLogicOp,
                      {{0, MaxEnum},
                       {1, VK_LOGIC_OP_CLEAR},
                       {2, VK_LOGIC_OP_SET},
                       {3, VK_LOGIC_OP_COPY},
                       {4, VK_LOGIC_OP_COPY_INVERTED},
                       {5, VK_LOGIC_OP_NO_OP},
                       {6, VK_LOGIC_OP_INVERT},
                       {7, VK_LOGIC_OP_AND},
                       {8, VK_LOGIC_OP_NAND},
                       {9, VK_LOGIC_OP_OR},
                       {10, VK_LOGIC_OP_NOR},
                       {11, VK_LOGIC_OP_XOR},
                       {12, VK_LOGIC_OP_EQUIVALENT},
                       {13, VK_LOGIC_OP_AND_REVERSE},
                       {14, VK_LOGIC_OP_AND_INVERTED},
                       {15, VK_LOGIC_OP_OR_REVERSE},
                       {16, VK_LOGIC_OP_OR_INVERTED},
                       {17, MaxEnum}});
    // Gives a single ray tracing stage. The result is a bit, so an unknown input gives 0, no
    // stage, where MaxEnum would read as nearly all bits set.
    expectTranslation("toVkShaderStage", toVkShaderStage,
                      {{0, 0},
                       {1, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
                       {2, VK_SHADER_STAGE_MISS_BIT_KHR},
                       {3, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
                       {4, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
                       {5, VK_SHADER_STAGE_INTERSECTION_BIT_KHR},
                       {6, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
                       {7, 0}});
}

// Flag translations build their result bit by bit, and bits without a counterpart add nothing. The
// checks compare whole masks, so an extra usage fails as surely as a missing one.
TEST(VulkanTranslation, FlagSets) {
    EXPECT_EQ(toVkShaderStageFlags(RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL),
              VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
    // All ten low bits are set but nine stages come back, since 0x100 contributes none.
    EXPECT_EQ(toVkShaderStageFlags(0x3FF), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT |
                                               VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT |
                                               VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR |
                                               VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR |
                                               VK_SHADER_STAGE_CALLABLE_BIT_KHR);
    // 0x100 and the bits above the table have no stage.
    EXPECT_EQ(toVkShaderStageFlags(0x100 | 0xFFFFFC00), 0u);

    struct UsageCase {
        RenderBufferFlags flags;
        VkBufferUsageFlags usage;
    };
    // FORMATTED alone gives the uniform texel usage; 0x14, which is 0x10 and 0x04 together, adds
    // the two storage usages. The rows for 0x80, 0x20, 0x40 and 0x100 also ask for a device
    // address: Vulkan refers to acceleration structure build inputs and shader binding tables by
    // address. 0x200 has no usage and gives 0.
    const UsageCase usageCases[] = {
        {0, 0},
        {RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX | RenderBufferFlag::CONSTANT,
         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
        {RenderBufferFlag::FORMATTED, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
        // A formatted storage buffer is a texel buffer both ways, and a storage buffer.
        {0x14, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
        {0x80, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {0x20, VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {0x40, VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
                   VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {0x100, VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {0x200, 0},
    };
    for (const UsageCase& usageCase : usageCases) {
        EXPECT_EQ(toVkBufferUsage(usageCase.flags), usageCase.usage) << std::hex << usageCase.flags;
    }

    // The heap decides which way copies may go: upload buffers are copied from, readback buffers
    // are copied to, and default ones both. An unknown heap, or a value outside the enumeration,
    // allows neither.
    EXPECT_EQ(toVkBufferTransferUsage(RenderHeapType::UNKNOWN), 0u);
    EXPECT_EQ(toVkBufferTransferUsage(RenderHeapType::DEFAULT),
              VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    EXPECT_EQ(toVkBufferTransferUsage(RenderHeapType::UPLOAD), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    EXPECT_EQ(toVkBufferTransferUsage(RenderHeapType::READBACK), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    EXPECT_EQ(toVkBufferTransferUsage(static_cast<RenderHeapType>(4)), 0u);

    // The usages an image gets even with no flags, so it can be copied and sampled without asking
    // for it.
    constexpr VkImageUsageFlags always =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    EXPECT_EQ(toVkImageUsage(0), always);
    EXPECT_EQ(toVkImageUsage(RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE),
              always | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    // UNORDERED_ACCESS adds nothing beside a depth target; in the check above it is STORAGE that
    // brings the storage usage.
    EXPECT_EQ(toVkImageUsage(RenderTextureFlag::DEPTH_TARGET | RenderTextureFlag::UNORDERED_ACCESS),
              always | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
}

TEST(VulkanTranslation, ResourceCreateInfosAndMemoryRequests) {
    struct BufferCase {
        RenderHeapType heapType;
        bool committed;
        VkBufferUsageFlags transfer;
        VulkanMemoryIntent intent;
    };
    // The last two rows repeat upload and readback with committed set: the usage and the intent
    // must stay the same, and just the dedicated flag changes.
    const BufferCase bufferCases[] = {
        {RenderHeapType::UNKNOWN, false, 0, VulkanMemoryIntent::Any},
        {RenderHeapType::DEFAULT, false, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
         VulkanMemoryIntent::Default},
        {RenderHeapType::UPLOAD, false, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, VulkanMemoryIntent::Upload},
        {RenderHeapType::READBACK, false, VK_BUFFER_USAGE_TRANSFER_DST_BIT, VulkanMemoryIntent::Readback},
        {RenderHeapType::UPLOAD, true, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, VulkanMemoryIntent::Upload},
        {RenderHeapType::READBACK, true, VK_BUFFER_USAGE_TRANSFER_DST_BIT, VulkanMemoryIntent::Readback},
    };
    // A made-up address that is compared but never read. The request functions may do no more than
    // pass the pointer on; following it would crash the test.
    auto* const pool = reinterpret_cast<VulkanMemoryPool*>(0x1000);
    for (const BufferCase& bufferCase : bufferCases) {
        const RenderBufferDesc desc = {256, bufferCase.heapType, RenderBufferFlag::CONSTANT, bufferCase.committed};
        const VkBufferCreateInfo info = vulkanBufferCreateInfo(desc);
        EXPECT_EQ(info.size, 256u);
        // The usage joins two sources, the buffer's flags and its heap: an upload buffer here ends
        // with uniform buffer and transfer source.
        EXPECT_EQ(info.usage, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | bufferCase.transfer);
        EXPECT_EQ(info.sharingMode, VK_SHARING_MODE_EXCLUSIVE);
        EXPECT_EQ(info.flags, 0u);
        const VulkanAllocationRequest request = vulkanBufferAllocationRequest(desc, nullptr);
        EXPECT_EQ(request.intent, bufferCase.intent);
        EXPECT_EQ(request.dedicated, bufferCase.committed);
        EXPECT_EQ(request.pool, nullptr);
        EXPECT_EQ(vulkanBufferAllocationRequest(desc, pool).pool, pool);
    }

    // Textures prefer device-local memory whatever they are; committed ones get their own.
    RenderTextureDesc texture =
        Vaelo::testing::textureDesc(RenderTextureDimension::TEXTURE_2D, 64, 32, 1, 3, RenderFormat::R16G16B16A16_UNORM);
    // A row-major texture must come out with linear tiling below, yet its memory intent stays
    // Default.
    texture.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
    // The loop leaves committed set to true, so the create infos below are made from a committed
    // texture.
    for (bool committed : {false, true}) {
        texture.committed = committed;
        const VulkanAllocationRequest request = vulkanTextureAllocationRequest(texture, pool);
        EXPECT_EQ(request.intent, VulkanMemoryIntent::Default);
        EXPECT_EQ(request.dedicated, committed);
        EXPECT_EQ(request.pool, pool);
    }
    VkImageCreateInfo image = vulkanImageCreateInfo(texture);
    EXPECT_EQ(image.flags, 0u);
    EXPECT_EQ(image.imageType, VK_IMAGE_TYPE_2D);
    EXPECT_EQ(image.format, VK_FORMAT_R16G16B16A16_UNORM);
    EXPECT_EQ(image.extent.width, 64u);
    EXPECT_EQ(image.extent.height, 32u);
    EXPECT_EQ(image.extent.depth, 1u);
    EXPECT_EQ(image.mipLevels, 3u);
    EXPECT_EQ(image.arrayLayers, 1u);
    EXPECT_EQ(image.samples, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(image.tiling, VK_IMAGE_TILING_LINEAR);
    // Vulkan allows an image to start as undefined or preinitialized and no other way, so its
    // first use has to be preceded by a transition.
    EXPECT_EQ(image.initialLayout, VK_IMAGE_LAYOUT_UNDEFINED);

    // Only a depth target with programmable sample positions is made for them.
    texture.multisampling = makeRenderMultisampling(4, true);
    // Stops the test if the locations are off: the render target check below would then get 0
    // flags for the wrong reason and prove nothing.
    ASSERT_TRUE(texture.multisampling.sampleLocationsEnabled);
    texture.flags = RenderTextureFlag::DEPTH_TARGET;
    image = vulkanImageCreateInfo(texture);
    EXPECT_EQ(image.flags, VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT);
    EXPECT_EQ(image.samples, VK_SAMPLE_COUNT_4_BIT);
    // Sample locations stay enabled here, so the missing flag is due to the texture not being a
    // depth target.
    texture.flags = RenderTextureFlag::RENDER_TARGET;
    EXPECT_EQ(vulkanImageCreateInfo(texture).flags, 0u);
    texture.flags = RenderTextureFlag::DEPTH_TARGET;
    // The other half of the condition: a depth target again, still with 4 samples, but without
    // programmable positions.
    texture.multisampling.sampleLocationsEnabled = false;
    EXPECT_EQ(vulkanImageCreateInfo(texture).flags, 0u);
}

} // namespace
