// Descriptor set layouts, sets and pipeline layouts: the layout builder and pool sizing
// without a device, then real sets on the test machine's device under the validation layer,
// with Vulkan's descriptor calls watched through the loader's entry points.

#include "vaelo/vulkan_descriptor_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_resources.h"
#include "vaelo/vulkan_sampler.h"
#include "vulkan_test_support.h"

namespace {
// Names that other sources of this program also define.
namespace vulkan_descriptor_set {

using namespace Vaelo;
using Vaelo::testing::EntryPointSwap;
using Vaelo::testing::textureDesc;
using Vaelo::testing::VulkanTestDevice;

// The description holds only a pointer into `ranges`, so the vector must outlive every use of the
// result. Passing a temporary vector would leave the pointer dangling as soon as the full
// expression ends.
RenderDescriptorSetDesc setDesc(const std::vector<RenderDescriptorRange>& ranges, bool lastRangeIsBoundless = false,
                                std::uint32_t boundlessRangeSize = 0) {
    return {ranges.data(), static_cast<std::uint32_t>(ranges.size()), lastRangeIsBoundless, boundlessRangeSize};
}

// The fields of a descriptor write that the binding tables fill in for one flat index.
struct Location {
    std::uint32_t binding;
    std::uint32_t element;
    VkDescriptorType type;
};

// Turns the tables' lookup into a value to compare: a flat index within the set gives its binding,
// array element and type, and one past the end gives nullopt.
std::optional<Location> locate(const VulkanDescriptorBindingTables& tables, std::uint32_t index) {
    VkWriteDescriptorSet write = {};
    if (!tables.locate(index, write)) {
        return std::nullopt;
    }
    return Location{write.dstBinding, write.dstArrayElement, write.descriptorType};
}

// The renderer's texture array: one constant buffer, then up to 8192 textures.
const std::vector<RenderDescriptorRange> TextureArrayRanges = {
    {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
    {RenderDescriptorRangeType::TEXTURE, 8192, 1, nullptr},
};

TEST(VulkanDescriptorLayout, BoundlessRangeIsVariableOnlyWithDescriptorIndexing) {
    // The boundless size is 0, yet the layouts below still count 8192 textures. A layout takes its
    // bound from the range, and the size matters only when a set is counted or allocated.
    const RenderDescriptorSetDesc desc = setDesc(TextureArrayRanges, true, 0);
    {
        VulkanDescriptorSetLayoutBuilder builder(desc, true);
        const VkDescriptorSetLayoutCreateInfo& info = builder.createInfo;
        ASSERT_EQ(info.bindingCount, 2u);
        EXPECT_EQ(info.pBindings[1].binding, 1u);
        EXPECT_EQ(info.pBindings[1].descriptorType, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
        EXPECT_EQ(info.pBindings[1].descriptorCount, 8192u);
        EXPECT_EQ(info.pBindings[1].stageFlags, VK_SHADER_STAGE_ALL);
        // The create info points into the builder itself, at the flags structure and the bindings,
        // so it can be used only while the builder lives.
        ASSERT_EQ(info.pNext, &builder.bindingFlagsInfo);
        ASSERT_EQ(builder.bindingFlagsInfo.bindingCount, 2u);
        // Vulkan allows a variable count only on a set's last binding, so the constant buffer
        // carries no flags. It still needs an entry, because the flags array runs parallel to the
        // bindings.
        EXPECT_EQ(builder.bindingFlagsInfo.pBindingFlags[0], 0u);
        EXPECT_EQ(builder.bindingFlagsInfo.pBindingFlags[1],
                  VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT);
        // Flat indices 1 to 8192 are the array's elements.
        EXPECT_EQ(builder.tables.descriptorCount(), 8193u);
        for (std::uint32_t index : {1u, 2u, 8192u}) {
            const std::optional<Location> location = locate(builder.tables, index);
            ASSERT_TRUE(location) << index;
            EXPECT_EQ(location->binding, 1u);
            // The constant buffer takes flat index 0, so the array starts at 1: index 8192 is
            // element 8191, the last one.
            EXPECT_EQ(location->element, index - 1);
        }
        // 1 + 8192 descriptors make 8192 the highest valid index, and 8193 the first that must be
        // refused.
        EXPECT_FALSE(locate(builder.tables, 8193));
    }

    // Without descriptor indexing the same description is a plain array of 8192.
    VulkanDescriptorSetLayoutBuilder plain(desc, false);
    // The flags structure belongs to descriptor indexing, so without that feature nothing may be
    // chained to the layout.
    EXPECT_EQ(plain.createInfo.pNext, nullptr);
    EXPECT_EQ(plain.createInfo.pBindings[1].descriptorCount, 8192u);
    EXPECT_EQ(plain.tables.descriptorCount(), 8193u);

    // A description marked boundless without ranges has nothing to make variable.
    const RenderDescriptorSetDesc empty = {nullptr, 0, true, 16};
    // With a count of 0 there is no last range to look at, so the boundless mark must not lead the
    // builder to read one from the null pointer.
    VulkanDescriptorSetLayoutBuilder none(empty, true);
    EXPECT_EQ(none.createInfo.pNext, nullptr);
    EXPECT_EQ(none.createInfo.bindingCount, 0u);
    EXPECT_EQ(none.createInfo.pBindings, nullptr);
    VulkanDescriptorTypeCounts counts;
    // The counting function has to agree with the builder here: no variable count, no pool sizes,
    // although a boundless size of 16 was asked for.
    EXPECT_EQ(countVulkanDescriptors(empty, true, counts), 0u);
    EXPECT_TRUE(counts.empty());
}

// Checks the two results of countVulkanDescriptors: the return value is the variable count to
// allocate with, 0 when there is none, and the map holds how many descriptors of each type the
// pool must have.
TEST(VulkanDescriptorLayout, SetSizesCountEachTypeOnce) {
    // Shared by all the cases below, so each call has to replace what the one before it left.
    VulkanDescriptorTypeCounts counts;
    // One boundless size with the counts it should give; `sampledImages` is what the pool must
    // hold for the texture range.
    struct SizeCase {
        std::uint32_t boundlessRangeSize;
        bool descriptorIndexing;
        std::uint32_t variableCount;
        std::uint32_t sampledImages;
    };
    // Size 0 still gets one descriptor; a size above the range's count gets the count, the
    // layout's bound; without descriptor indexing the set holds the whole range.
    for (const SizeCase& sizeCase : {SizeCase{0, true, 1, 1}, SizeCase{300, true, 300, 300},
                                     SizeCase{10000, true, 8192, 8192}, SizeCase{300, false, 0, 8192}}) {
        const RenderDescriptorSetDesc desc = setDesc(TextureArrayRanges, true, sizeCase.boundlessRangeSize);
        // The whole map is compared below, so this stale entry would fail the test if the function
        // only added to what it was given.
        counts[VK_DESCRIPTOR_TYPE_STORAGE_IMAGE] = 5; // emptied first
        // With indexing, 300 gives a variable count of 300 and 10000 is cut to 8192. Without it,
        // 300 gives 0, meaning no variable count, while the pool still needs all 8192 images.
        EXPECT_EQ(countVulkanDescriptors(desc, sizeCase.descriptorIndexing, counts), sizeCase.variableCount);
        EXPECT_EQ(counts, (VulkanDescriptorTypeCounts{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                                      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, sizeCase.sampledImages}}))
            << sizeCase.boundlessRangeSize;
    }

    // Structured and byte-address buffers are both storage buffers: one pool size.
    const std::vector<RenderDescriptorRange> buffers = {
        {RenderDescriptorRangeType::STRUCTURED_BUFFER, 2, 0, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 4, 1, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 3, 2, nullptr},
    };
    // The storage buffers are 2 + 3 = 5, added up although a sampler range lies between them. The
    // result is 0 even with descriptor indexing, because the last range is not marked boundless.
    EXPECT_EQ(countVulkanDescriptors(setDesc(buffers), true, counts), 0u);
    EXPECT_EQ(counts,
              (VulkanDescriptorTypeCounts{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 5}, {VK_DESCRIPTOR_TYPE_SAMPLER, 4}}));
}

TEST(VulkanDescriptorLayout, FlatIndicesAndImmutableSamplers) {
    VulkanSampler samplers[3];
    for (int i = 0; i < 3; ++i) {
        // Made-up handles, 0x100 to 0x102, distinct so that a mix-up shows. The builder works
        // without a device, so they serve only as values to compare.
        samplers[i].sampler = reinterpret_cast<VkSampler>(std::uintptr_t(0x100 + i));
    }
    // The ranges keep pointers to these arrays of sampler pointers, so the arrays have to stay
    // alive while the builder reads them.
    const RenderSampler* const firstSamplers[] = {&samplers[0]};
    const RenderSampler* const secondSamplers[] = {&samplers[1], &samplers[2]};
    // The binding numbers 4, 0, 7, 9 are neither sorted nor contiguous, because flat indices
    // follow the order of the ranges. With counts 1, 2, 3, 2 the ranges start at flat indices 0,
    // 1, 3 and 6.
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType::SAMPLER, 1, 4, firstSamplers},
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 2, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 3, 7, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 2, 9, secondSamplers},
    };
    VulkanDescriptorSetLayoutBuilder builder(setDesc(ranges), false);
    const VkDescriptorSetLayoutBinding* bindings = builder.createInfo.pBindings;
    ASSERT_EQ(builder.createInfo.bindingCount, 4u);
    // The first range's handle is read after all four ranges have been added, so its pointer must
    // still hold once the last range's samplers are stored too.
    EXPECT_EQ(bindings[0].pImmutableSamplers[0], samplers[0].sampler);
    EXPECT_EQ(bindings[1].pImmutableSamplers, nullptr);
    EXPECT_EQ(bindings[2].pImmutableSamplers, nullptr);
    // Each sampler range must point at its own handles: the last one starts at the second sampler,
    // not back at the first.
    EXPECT_EQ(bindings[3].pImmutableSamplers[0], samplers[1].sampler);
    EXPECT_EQ(bindings[3].pImmutableSamplers[1], samplers[2].sampler);

    struct IndexCase {
        std::uint32_t index;
        Location location;
    };
    // Each element is the index minus its range's start: 2 - 1 = 1 at binding 0, 4 - 3 = 1 at
    // binding 7, and 7 - 6 = 1 at binding 9.
    for (const IndexCase& indexCase : {
             IndexCase{0, {4, 0, VK_DESCRIPTOR_TYPE_SAMPLER}},
             IndexCase{2, {0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER}},
             // Ranges of 2 and 3: index 3 is the second range's element 1.
             IndexCase{4, {7, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE}},
             IndexCase{7, {9, 1, VK_DESCRIPTOR_TYPE_SAMPLER}},
         }) {
        const std::optional<Location> location = locate(builder.tables, indexCase.index);
        ASSERT_TRUE(location) << indexCase.index;
        EXPECT_EQ(location->binding, indexCase.location.binding) << indexCase.index;
        EXPECT_EQ(location->element, indexCase.location.element) << indexCase.index;
        EXPECT_EQ(location->type, indexCase.location.type) << indexCase.index;
    }
    // The counts add up to 1 + 2 + 3 + 2 = 8, so 7 is the last index.
    EXPECT_FALSE(locate(builder.tables, 8));

    const std::vector<RenderDescriptorRange> twoAndThree = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 2, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 3, 1, nullptr},
    };
    // The smallest case where confusing a range's number with its start would show: the second
    // range starts at 2, so index 3 is its element 1.
    VulkanDescriptorSetLayoutBuilder small(setDesc(twoAndThree), false);
    const std::optional<Location> third = locate(small.tables, 3);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->binding, 1u);
    EXPECT_EQ(third->element, 1u);
}

// Every descriptor write handed to Vulkan, passed on to the driver.
struct RecordedWrite {
    std::uint32_t binding = 0;
    std::uint32_t element = 0;
    // A value that is no real descriptor type, so an entry that was not filled in cannot pass for
    // a valid one.
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
    // Copied by value, because the structures a write points to belong to the caller and need not
    // outlive the call. An empty optional means that the write had no such pointer.
    std::optional<VkDescriptorBufferInfo> bufferInfo;
    std::optional<VkDescriptorImageInfo> imageInfo;
    VkBufferView texelBufferView = VK_NULL_HANDLE;
};

// Vulkan's entry points are plain functions without a user pointer, so the recorders can share
// their results with the tests only through globals. The driver pointers start out null and the
// recorders call through them, so a swap to a recorder must also be given the matching pointer to
// fill.
std::vector<RecordedWrite> recordedWrites;
PFN_vkUpdateDescriptorSets driverUpdate = nullptr;
std::vector<VkDescriptorPoolSize> recordedPoolSizes;
PFN_vkCreateDescriptorPool driverCreatePool = nullptr;
// Only compared with null: the chain belongs to the caller of the allocation and must not be
// followed afterwards.
const void* recordedAllocateChain = nullptr;
PFN_vkAllocateDescriptorSets driverAllocate = nullptr;

// Takes down the writes in call order, then forwards everything. Copies are passed on but not
// recorded, and of each write only the first info is kept, which covers a write of one descriptor.
VKAPI_ATTR void VKAPI_CALL recordUpdate(VkDevice device, std::uint32_t writeCount, const VkWriteDescriptorSet* writes,
                                        std::uint32_t copyCount, const VkCopyDescriptorSet* copies) {
    for (std::uint32_t i = 0; i < writeCount; ++i) {
        RecordedWrite& recorded = recordedWrites.emplace_back();
        recorded.binding = writes[i].dstBinding;
        recorded.element = writes[i].dstArrayElement;
        recorded.type = writes[i].descriptorType;
        // Vulkan reads only the pointer that fits the descriptor type. This recorder goes by which
        // pointers are non-null instead, so it relies on the others being null.
        if (writes[i].pBufferInfo != nullptr) {
            recorded.bufferInfo = *writes[i].pBufferInfo;
        }
        if (writes[i].pImageInfo != nullptr) {
            recorded.imageInfo = *writes[i].pImageInfo;
        }
        if (writes[i].pTexelBufferView != nullptr) {
            recorded.texelBufferView = *writes[i].pTexelBufferView;
        }
    }
    // The real call must still happen, so that the set is truly updated and the validation layer
    // sees the same writes.
    driverUpdate(device, writeCount, writes, copyCount, copies);
}

VKAPI_ATTR VkResult VKAPI_CALL recordCreatePool(VkDevice device, const VkDescriptorPoolCreateInfo* info,
                                                const VkAllocationCallbacks* allocator, VkDescriptorPool* pool) {
    // Replaces the earlier sizes rather than adding to them, so after several pools only the last
    // one's sizes remain.
    recordedPoolSizes.assign(info->pPoolSizes, info->pPoolSizes + info->poolSizeCount);
    return driverCreatePool(device, info, allocator, pool);
}

VKAPI_ATTR VkResult VKAPI_CALL recordAllocate(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                              VkDescriptorSet* sets) {
    // A variable descriptor count would be handed over in this chain, so null shows that none was
    // asked for.
    recordedAllocateChain = info->pNext;
    return driverAllocate(device, info, sets);
}

// Fails without touching the output handle or calling the driver, so a null pool seen afterwards
// has to come from the set's own state.
VKAPI_ATTR VkResult VKAPI_CALL refuseCreatePool(VkDevice, const VkDescriptorPoolCreateInfo*,
                                                const VkAllocationCallbacks*, VkDescriptorPool*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// The counterpart for allocation: the pool exists by then, and only the set is refused.
VKAPI_ATTR VkResult VKAPI_CALL refuseAllocate(VkDevice, const VkDescriptorSetAllocateInfo*, VkDescriptorSet*) {
    return VK_ERROR_OUT_OF_POOL_MEMORY;
}

class VulkanDescriptorSetTest : public Vaelo::testing::VulkanTest {
protected:
    // The recordings are globals that outlive a test, so each test starts by dropping what an
    // earlier one left.
    void SetUp() override {
        VulkanTest::SetUp();
        recordedWrites.clear();
        recordedPoolSizes.clear();
        recordedAllocateChain = nullptr;
    }
};

TEST_F(VulkanDescriptorSetTest, WritesLandWhereTheFlatIndexSays) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;

    // Flat indices: constants 0 and 1, structured buffers 2 to 4, the texture 5 and the formatted
    // buffer 6. The empty range adds none.
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 2, 0, nullptr},
        {RenderDescriptorRangeType::STRUCTURED_BUFFER, 3, 1, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 1, 2, nullptr},
        {RenderDescriptorRangeType::FORMATTED_BUFFER, 1, 3, nullptr},
        // Holds nothing and takes no room in the pool, which refuses empty sizes.
        {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 0, 4, nullptr},
    };
    std::unique_ptr<RenderDescriptorSet> set;
    {
        // The swap is confined to this block, so only the pool of this set is recorded.
        EntryPointSwap createPool(vkCreateDescriptorPool, &recordCreatePool, &driverCreatePool);
        set = device.createDescriptorSet(setDesc(ranges));
    }
    const auto& vulkanSet = static_cast<const VulkanDescriptorSet&>(*set);
    ASSERT_NE(vulkanSet.descriptorSet, VK_NULL_HANDLE);
    // 2 + 3 + 1 + 1 + 0 descriptors.
    EXPECT_EQ(vulkanSet.descriptorCount, 7u);
    std::vector<std::pair<VkDescriptorType, std::uint32_t>> poolSizes;
    for (const VkDescriptorPoolSize& size : recordedPoolSizes) {
        poolSizes.emplace_back(size.type, size.descriptorCount);
    }
    // The order of pool sizes means nothing to Vulkan, so they are sorted before comparing. Pairs
    // sort by the type's enum value, which is the order of the expected list.
    std::sort(poolSizes.begin(), poolSizes.end());
    EXPECT_EQ(poolSizes, (std::vector<std::pair<VkDescriptorType, std::uint32_t>>{
                             {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                             {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1},
                             {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
                             {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3},
                         }));

    std::unique_ptr<RenderBuffer> constants =
        device.createBuffer({256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});
    std::unique_ptr<RenderBuffer> structured =
        device.createBuffer({1024, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, false});
    std::unique_ptr<RenderBuffer> formatted =
        device.createBuffer({1024, RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED, false});
    std::unique_ptr<RenderBufferFormattedView> formattedView =
        formatted->createBufferFormattedView(RenderFormat::R32_FLOAT);
    std::unique_ptr<RenderTexture> texture = device.createTexture(
        textureDesc(RenderTextureDimension::TEXTURE_2D, 16, 16, 1, 2, RenderFormat::R8G8B8A8_UNORM));
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    viewDesc.mipLevels = 1;
    // Selects the second mip level, so this view differs from the one the texture has of itself
    // and the test can tell which of them was written.
    viewDesc.mipSlice = 1;
    std::unique_ptr<RenderTextureView> view = texture->createTextureView(viewDesc);

    {
        EntryPointSwap update(vkUpdateDescriptorSets, &recordUpdate, &driverUpdate);
        set->setBuffer(1, constants.get(), 0, nullptr, nullptr);
        const RenderBufferStructuredView elements = {16, 4};
        set->setBuffer(3, structured.get(), 0, &elements, nullptr);
        // The third argument is a size, not an offset: 128 gives a range of 128 bytes, while the 0
        // in the calls above means all that is left of the buffer after the view's first element.
        set->setBuffer(4, structured.get(), 128, nullptr, nullptr);
        set->setTexture(5, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        // Writes the same descriptor again, now through an explicit view and in another layout.
        // Both writes are recorded, as entries 3 and 4.
        set->setTexture(5, texture.get(), RenderTextureLayout::GENERAL, view.get());
        set->setBuffer(6, formatted.get(), 0, nullptr, formattedView.get());
        // Nothing to write: no resource, or an index past the set.
        set->setBuffer(0, nullptr, 0, nullptr, nullptr);
        set->setTexture(5, nullptr, RenderTextureLayout::SHADER_READ, nullptr);
        set->setSampler(0, nullptr);
        set->setAccelerationStructure(0, nullptr);
        // The set holds 7 descriptors, so 7 is the first index past it; 1000 below is far outside.
        set->setBuffer(7, constants.get(), 0, nullptr, nullptr);
        set->setTexture(1000, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    }
    // Six of the twelve calls write, one descriptor each, so the entries below stand in the order
    // of those calls.
    ASSERT_EQ(recordedWrites.size(), 6u);
    const RecordedWrite& constantWrite = recordedWrites[0];
    EXPECT_EQ(constantWrite.binding, 0u);
    EXPECT_EQ(constantWrite.element, 1u);
    EXPECT_EQ(constantWrite.type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    ASSERT_TRUE(constantWrite.bufferInfo);
    EXPECT_EQ(constantWrite.bufferInfo->buffer, static_cast<VulkanBuffer&>(*constants).buffer);
    EXPECT_EQ(constantWrite.bufferInfo->offset, 0u);
    EXPECT_EQ(constantWrite.bufferInfo->range, 256u);
    // Stride 16 from element 4: the whole buffer past byte 64.
    const RecordedWrite& elementsWrite = recordedWrites[1];
    EXPECT_EQ(elementsWrite.binding, 1u);
    EXPECT_EQ(elementsWrite.element, 1u);
    EXPECT_EQ(elementsWrite.type, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(elementsWrite.bufferInfo->offset, 64u);
    EXPECT_EQ(elementsWrite.bufferInfo->range, 1024u - 64u);
    // Flat index 4 less the structured range's start of 2 is element 2.
    EXPECT_EQ(recordedWrites[2].element, 2u);
    EXPECT_EQ(recordedWrites[2].bufferInfo->range, 128u);
    // A texture without a view is seen through its own, in the layout given.
    const RecordedWrite& textureWrite = recordedWrites[3];
    EXPECT_EQ(textureWrite.binding, 2u);
    EXPECT_EQ(textureWrite.type, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    ASSERT_TRUE(textureWrite.imageInfo);
    EXPECT_EQ(textureWrite.imageInfo->imageView, static_cast<VulkanTexture&>(*texture).imageView);
    EXPECT_EQ(textureWrite.imageInfo->imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // A sampled image carries no sampler of its own, so the field stays null.
    EXPECT_EQ(textureWrite.imageInfo->sampler, VK_NULL_HANDLE);
    EXPECT_EQ(recordedWrites[4].imageInfo->imageView, static_cast<VulkanTextureView&>(*view).imageView);
    EXPECT_EQ(recordedWrites[4].imageInfo->imageLayout, VK_IMAGE_LAYOUT_GENERAL);
    const RecordedWrite& texelWrite = recordedWrites[5];
    EXPECT_EQ(texelWrite.binding, 3u);
    EXPECT_EQ(texelWrite.type, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER);
    EXPECT_EQ(texelWrite.texelBufferView, static_cast<VulkanBufferFormattedView&>(*formattedView).bufferView);

    // Locals are destroyed in reverse order, which would leave the set until after the resources
    // its descriptors name. Resetting by hand releases it first, then each view before the
    // resource it looks into.
    set.reset();
    view.reset();
    texture.reset();
    formattedView.reset();
}

// On a device without descriptor indexing the boundless range is the whole range, in the
// set and in a pipeline layout of the same description, which Vulkan then binds together.
TEST_F(VulkanDescriptorSetTest, BoundlessRangeFallsBackToItsCountAndLayoutsMatch) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    // The expected counts depend on this: with descriptor indexing the set would be sized for 8
    // textures instead of 32.
    ASSERT_FALSE(vulkan.device->getCapabilities().descriptorIndexing);
    RenderDevice& device = *vulkan.device;

    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 32, 1, nullptr},
    };
    // The size of 8 is well below the range's 32, so the checks show which of the two was used.
    const RenderDescriptorSetDesc boundless = setDesc(ranges, true, 8);
    std::unique_ptr<RenderDescriptorSet> set;
    {
        EntryPointSwap createPool(vkCreateDescriptorPool, &recordCreatePool, &driverCreatePool);
        EntryPointSwap allocate(vkAllocateDescriptorSets, &recordAllocate, &driverAllocate);
        set = device.createDescriptorSet(boundless);
    }
    const auto& vulkanSet = static_cast<const VulkanDescriptorSet&>(*set);
    ASSERT_NE(vulkanSet.descriptorSet, VK_NULL_HANDLE);
    // One constant buffer and the full 32 textures.
    EXPECT_EQ(vulkanSet.descriptorCount, 33u);
    EXPECT_EQ(recordedAllocateChain, nullptr);
    for (const VkDescriptorPoolSize& size : recordedPoolSizes) {
        EXPECT_EQ(size.descriptorCount, size.type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE ? 32u : 1u);
    }

    // The third and fourth values are offset and size: bytes 0 to 15 for the graphics stages and
    // 16 to 23 for compute.
    const RenderPushConstantRange pushConstants[] = {
        {0, 0, 0, 16, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL},
        {0, 0, 16, 8, RenderShaderStageFlag::COMPUTE},
    };
    const std::vector<RenderDescriptorRange> storage = {
        {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 2, 0}};
    // The first entry is the very description the set was made from. Vulkan lets a set be bound
    // with a pipeline layout only if the two set layouts are defined identically.
    const RenderDescriptorSetDesc setDescs[] = {boundless, setDesc(storage)};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = pushConstants;
    layoutDesc.pushConstantRangesCount = 2;
    layoutDesc.descriptorSetDescs = setDescs;
    layoutDesc.descriptorSetDescsCount = 2;
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(layoutDesc);
    const auto& vulkanLayout = static_cast<const VulkanPipelineLayout&>(*layout);
    ASSERT_NE(vulkanLayout.pipelineLayout, VK_NULL_HANDLE);
    ASSERT_EQ(vulkanLayout.pushConstantRanges.size(), 2u);
    // The pixel stage is Vulkan's fragment stage, and a range for two stages must keep both bits.
    EXPECT_EQ(vulkanLayout.pushConstantRanges[0].stageFlags, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
    EXPECT_EQ(vulkanLayout.pushConstantRanges[0].size, 16u);
    EXPECT_EQ(vulkanLayout.pushConstantRanges[1].stageFlags, VK_SHADER_STAGE_COMPUTE_BIT);
    EXPECT_EQ(vulkanLayout.pushConstantRanges[1].offset, 16u);
    ASSERT_EQ(vulkanLayout.descriptorSetLayouts.size(), 2u);
    // 32 rather than 8, the same as in the set above; a different count here would make the two
    // layouts incompatible.
    EXPECT_EQ(vulkanLayout.descriptorSetLayouts[0]->tables.setBindings[1].descriptorCount, 32u);
    // An empty layout is a layout too.
    EXPECT_NE(static_cast<VulkanPipelineLayout&>(*device.createPipelineLayout({})).pipelineLayout, VK_NULL_HANDLE);

    // The last texture of the range takes a write; the next index is past the set.
    std::unique_ptr<RenderTexture> texture =
        device.createTexture(textureDesc(RenderTextureDimension::TEXTURE_2D, 4, 4, 1, 1, RenderFormat::R8G8B8A8_UNORM));
    {
        EntryPointSwap update(vkUpdateDescriptorSets, &recordUpdate, &driverUpdate);
        set->setTexture(32, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set->setTexture(33, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    }
    ASSERT_EQ(recordedWrites.size(), 1u);
    EXPECT_EQ(recordedWrites[0].binding, 1u);
    // Flat index 32 less the one constant buffer before the array.
    EXPECT_EQ(recordedWrites[0].element, 31u);
}

// A set whose pool or allocation fails still comes back as an object, and its setters must then do
// nothing. Each half of the test refuses one of the two steps.
TEST_F(VulkanDescriptorSetTest, FailedSetsTakeNoWrites) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;
    const std::vector<RenderDescriptorRange> ranges = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 2, 0, nullptr}};
    std::unique_ptr<RenderBuffer> constants =
        device.createBuffer({256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});

    std::unique_ptr<RenderDescriptorSet> noPool;
    std::unique_ptr<RenderDescriptorSet> noSet;
    ::testing::internal::CaptureStderr();
    {
        // No driver pointer is passed, as the refusing function does not call through.
        EntryPointSwap createPool(vkCreateDescriptorPool, &refuseCreatePool);
        noPool = device.createDescriptorSet(setDesc(ranges));
    }
    {
        // Pool creation is the driver's own again here, so this set gets as far as its allocation
        // before it fails.
        EntryPointSwap allocate(vkAllocateDescriptorSets, &refuseAllocate);
        noSet = device.createDescriptorSet(setDesc(ranges));
    }
    // The codes are negative VkResult values shown as unsigned 32-bit hex: -1 becomes 0xFFFFFFFF
    // and -1000069000 becomes 0xC4642878. The exact match also rules out any further output, such
    // as a second error from the set without a pool.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vkCreateDescriptorPool failed with error code 0xFFFFFFFF.\n"
              "vkAllocateDescriptorSets failed with error code 0xC4642878.\n");
    EXPECT_EQ(static_cast<VulkanDescriptorSet&>(*noPool).descriptorPool, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanDescriptorSet&>(*noPool).descriptorSet, VK_NULL_HANDLE);
    // The pool was created before the allocation failed, and the set keeps its handle.
    EXPECT_NE(static_cast<VulkanDescriptorSet&>(*noSet).descriptorPool, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanDescriptorSet&>(*noSet).descriptorSet, VK_NULL_HANDLE);
    {
        EntryPointSwap update(vkUpdateDescriptorSets, &recordUpdate, &driverUpdate);
        // Indices 0 and 1 both lie within the range of two and the buffer is valid, so the null
        // set handle is the only reason left for a write to be dropped.
        noPool->setBuffer(0, constants.get(), 0, nullptr, nullptr);
        noSet->setBuffer(1, constants.get(), 0, nullptr, nullptr);
    }
    EXPECT_TRUE(recordedWrites.empty());
}

} // namespace vulkan_descriptor_set
} // namespace
