/*
 * Turns renderer descriptor set descriptions into Vulkan set layouts, pipeline layouts and sets
 * that each own a pool. The ranges of a description are flattened into one run of descriptor
 * indices; the layout builder records where each index lands, and the setters use those tables to
 * aim their writes. The last range may be boundless, and since layout creation, counting and
 * allocation must agree on that, they ask the same predicate. Failed creations are printed and
 * leave null handles, which later steps and the destructors test. The arrays handed to Vulkan
 * partly live in per-thread scratch lists, so a builder must be used before the same thread makes
 * another.
 */
#include "vaelo/vulkan_descriptor_set.h"

#include <algorithm>
#include <span>

#include "platform/thread_exit.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_resources.h"
#include "vaelo/vulkan_sampler.h"
#include "vaelo/vulkan_struct.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

// What building layouts, pipeline layouts and sets needs per call. Vulkan copies what these
// hold during the create call, so each is emptied at the start of a use and keeps its
// capacity for the thread's next one.
struct DescriptorScratch {
    std::vector<VkSampler> immutableSamplers;
    std::vector<VkDescriptorBindingFlags> bindingFlags;
    std::vector<VkDescriptorSetLayout> setLayouts;
    VulkanDescriptorTypeCounts typeCounts;
    std::vector<VkDescriptorPoolSize> poolSizes;
};

// Each thread gets its own object, so threads building layouts at the same time do not disturb
// each other. Within a thread the lists are shared by everything below, and a nested use of the
// same list would empty it under its first user.
DescriptorScratch& descriptorScratch() {
    return platform::thread_object<DescriptorScratch>();
}

// A null array counts as no ranges, whatever the count says, so callers can loop over the result
// or test it for emptiness without a null check of their own.
std::span<const RenderDescriptorRange> rangesOf(const RenderDescriptorSetDesc& desc) {
    if (desc.descriptorRanges == nullptr) {
        return {};
    }
    return {desc.descriptorRanges, desc.descriptorRangesCount};
}

} // namespace

// Also demands at least one range, which is what lets callers take back() of the ranges once this
// has returned true. Without descriptor indexing the request is ignored and the last range is
// treated like any other, at its full count.
bool vulkanLastRangeIsBoundless(const RenderDescriptorSetDesc& desc, bool descriptorIndexing) {
    return descriptorIndexing && desc.lastRangeIsBoundless && !rangesOf(desc).empty();
}

// Fills in only the binding, array element and type of the write. With ranges of 2 and 3
// descriptors at bindings 0 and 5, the bases are 0, 0, 2, 2, 2 and the positions 0, 0, 1, 1, 1, so
// index 3 becomes binding 5, element 3 - 2 = 1. An index past the end returns false and leaves the
// write as it was.
bool VulkanDescriptorBindingTables::locate(std::uint32_t index, VkWriteDescriptorSet& write) const {
    if (index >= descriptorCount()) {
        return false;
    }
    // The table holds positions in setBindings, not binding numbers; the two differ as soon as a
    // description skips a number.
    const VkDescriptorSetLayoutBinding& binding = setBindings[descriptorBindingIndices[index]];
    write.dstBinding = binding.binding;
    write.dstArrayElement = index - descriptorIndexBases[index];
    write.descriptorType = binding.descriptorType;
    return true;
}

// createInfo points into this object's tables and flags structure and into the thread's scratch
// lists. The builder therefore has to stay where it is until the create call has returned, and its
// tables may be moved out only after that.
VulkanDescriptorSetLayoutBuilder::VulkanDescriptorSetLayoutBuilder(const RenderDescriptorSetDesc& desc,
                                                                   bool descriptorIndexing)
    : bindingFlagsInfo(vulkanStruct<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
          VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO)),
      createInfo(vulkanStruct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO)) {
    const std::span<const RenderDescriptorRange> ranges = rangesOf(desc);

    // Every immutable sampler first, so that the bindings' pointers into the list stay put.
    std::vector<VkSampler>& samplers = descriptorScratch().immutableSamplers;
    samplers.clear();
    for (const RenderDescriptorRange& range : ranges) {
        if (range.immutableSampler == nullptr) {
            continue;
        }
        for (std::uint32_t i = 0; i < range.count; ++i) {
            const auto* sampler = static_cast<const VulkanSampler*>(range.immutableSampler[i]);
            // A null sampler still takes up an entry, because samplerPosition below advances by
            // the full count of the range and would otherwise point later ranges at the wrong
            // samplers.
            samplers.push_back(sampler != nullptr ? sampler->sampler : VK_NULL_HANDLE);
        }
    }

    std::size_t samplerPosition = 0;
    tables.setBindings.reserve(ranges.size());
    for (const RenderDescriptorRange& range : ranges) {
        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = range.binding;
        binding.descriptorType = toVkDescriptorType(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr) {
            // Each range points at its own stretch of the shared list: after a range with 2
            // immutable samplers, the next such range starts at entry 2. Ranges without immutable
            // samplers do not move the position.
            binding.pImmutableSamplers = samplers.data() + samplerPosition;
            samplerPosition += range.count;
        }
        // Base and position are both read before the tables grow, so they name the first index of
        // this range and the slot its binding is about to take. After one range of 4 descriptors,
        // a range of 3 appends base 4 and position 1 three times. A range of no descriptors still
        // adds a binding but takes no index.
        const std::uint32_t base = tables.descriptorCount();
        const auto position = static_cast<std::uint32_t>(tables.setBindings.size());
        tables.descriptorIndexBases.insert(tables.descriptorIndexBases.end(), range.count, base);
        tables.descriptorBindingIndices.insert(tables.descriptorBindingIndices.end(), range.count, position);
        tables.setBindings.push_back(binding);
    }

    createInfo.bindingCount = static_cast<std::uint32_t>(tables.setBindings.size());
    // Taken only after the loop, when the vector no longer grows and its storage stays put.
    createInfo.pBindings = tables.setBindings.empty() ? nullptr : tables.setBindings.data();

    // The boundless binding keeps the range's count: the upper bound of its variable size.
    if (vulkanLastRangeIsBoundless(desc, descriptorIndexing)) {
        std::vector<VkDescriptorBindingFlags>& flags = descriptorScratch().bindingFlags;
        // Vulkan expects one flags entry per binding once the structure is chained, so the
        // ordinary bindings get an explicit zero.
        flags.assign(ranges.size(), 0);
        // Vulkan allows a variable count only on the binding with the highest number, so the last
        // range must also carry the highest binding number of its set. Partially bound lets slots
        // that shaders do not access stay unwritten.
        flags.back() = VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
        bindingFlagsInfo.bindingCount = static_cast<std::uint32_t>(flags.size());
        bindingFlagsInfo.pBindingFlags = flags.data();
        createInfo.pNext = &bindingFlagsInfo;
    }
}

// Replaces counts with the number of descriptors per Vulkan type, adding up ranges that share a
// type, and returns the size to allocate for the boundless range, or 0 if there is none. The set
// constructor sizes its pool with the first and its allocation with the second, so both have to
// come from the same call.
std::uint32_t countVulkanDescriptors(const RenderDescriptorSetDesc& desc, bool descriptorIndexing,
                                     VulkanDescriptorTypeCounts& counts) {
    counts.clear();
    std::span<const RenderDescriptorRange> ranges = rangesOf(desc);
    const bool boundless = vulkanLastRangeIsBoundless(desc, descriptorIndexing);
    if (boundless) {
        // The last range is left out here and added below at its variable size; counting its full
        // bound would reserve pool room that the set does not use.
        ranges = ranges.first(ranges.size() - 1);
    }
    for (const RenderDescriptorRange& range : ranges) {
        counts[toVkDescriptorType(range.type)] += range.count;
    }
    if (!boundless) {
        return 0;
    }
    // Within the layout's bound, so the variable-count allocation cannot be refused.
    const RenderDescriptorRange& last = rangesOf(desc).back();
    // With a bound of 1000, a requested size of 0 becomes 1, 64 stays 64 and 5000 becomes 1000.
    // The upper limit is applied last, so a bound of 0 gives 0.
    const std::uint32_t variableCount = std::min(std::max(desc.boundlessRangeSize, 1u), last.count);
    counts[toVkDescriptorType(last.type)] += variableCount;
    return variableCount;
}

// Makes a pool with room for exactly one set of the given counts. The caller owns the pool and has
// to destroy it; on failure the error has been printed and the result is null.
VkDescriptorPool vulkanCreateDescriptorPool(VulkanDevice* device, const VulkanDescriptorTypeCounts& typeCounts) {
    std::vector<VkDescriptorPoolSize>& poolSizes = descriptorScratch().poolSizes;
    poolSizes.clear();
    for (const auto& [type, count] : typeCounts) {
        // Vulkan refuses empty pool sizes; a range of no descriptors needs no room.
        if (count != 0) {
            poolSizes.push_back({type, count});
        }
    }
    // Sets are never freed one by one: the pool goes with its set.
    VkDescriptorPoolCreateInfo info =
        vulkanStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    info.maxSets = 1;
    info.poolSizeCount = static_cast<std::uint32_t>(poolSizes.size());
    info.pPoolSizes = poolSizes.empty() ? nullptr : poolSizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult result = vkCreateDescriptorPool(device->device, &info, nullptr, &pool);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateDescriptorPool", result);
        return VK_NULL_HANDLE;
    }
    return pool;
}

// Boundlessness follows the device's capability here just as in the set constructor, so a set and
// its layout cannot disagree about it.
VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc)
    : device(device) {
    VulkanDescriptorSetLayoutBuilder builder(desc, device->capabilities.descriptorIndexing);
    const VkResult result =
        vkCreateDescriptorSetLayout(device->device, &builder.createInfo, nullptr, &descriptorSetLayout);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateDescriptorSetLayout", result);
        // The destructor and the users of this layout tell a failed creation by the null handle,
        // so it is set explicitly instead of trusting what the failed call left behind.
        descriptorSetLayout = VK_NULL_HANDLE;
    }
    // Kept because the setters need them long after the builder is gone. The move has to follow
    // the create call, which reads the bindings through createInfo.
    tables = std::move(builder.tables);
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (descriptorSetLayout != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->device, descriptorSetLayout, nullptr);
    }
}

// The position of a description in the array becomes its set number in shaders. The set layouts
// are kept alongside the pipeline layout, in the same order.
VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc)
    : device(device) {
    if (desc.pushConstantRanges != nullptr) {
        for (const RenderPushConstantRange& range : std::span(desc.pushConstantRanges, desc.pushConstantRangesCount)) {
            pushConstantRanges.push_back({toVkShaderStageFlags(range.stageFlags), range.offset, range.size});
        }
    }
    // Building a VulkanDescriptorSetLayout in the loop below uses the same scratch object, but
    // only its sampler and flag lists, so the handles gathered here survive.
    std::vector<VkDescriptorSetLayout>& handles = descriptorScratch().setLayouts;
    handles.clear();
    bool everySetLayout = true;
    if (desc.descriptorSetDescs != nullptr) {
        for (const RenderDescriptorSetDesc& setDesc :
             std::span(desc.descriptorSetDescs, desc.descriptorSetDescsCount)) {
            descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, setDesc));
            handles.push_back(descriptorSetLayouts.back()->descriptorSetLayout);
            // The loop goes on after a refusal, so each description still gets its entry and each
            // refused layout its own message.
            everySetLayout = everySetLayout && handles.back() != VK_NULL_HANDLE;
        }
    }
    // A set layout Vulkan refused has been reported; a layout over its null handle would be
    // refused as well.
    if (!everySetLayout) {
        return;
    }
    VkPipelineLayoutCreateInfo info =
        vulkanStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = static_cast<std::uint32_t>(handles.size());
    info.pSetLayouts = handles.empty() ? nullptr : handles.data();
    info.pushConstantRangeCount = static_cast<std::uint32_t>(pushConstantRanges.size());
    info.pPushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
    const VkResult result = vkCreatePipelineLayout(device->device, &info, nullptr, &pipelineLayout);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreatePipelineLayout", result);
        pipelineLayout = VK_NULL_HANDLE;
    }
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (pipelineLayout != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->device, pipelineLayout, nullptr);
    }
}

// Counts the descriptors, builds the layout and the pool, then allocates the single set. An early
// return leaves no set allocated; a pool that was made is still released by the destructor.
VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc) : device(device) {
    const bool descriptorIndexing = device->capabilities.descriptorIndexing;
    // Stays valid while the layout is built in between, since that step touches other scratch
    // lists and leaves the counts alone.
    VulkanDescriptorTypeCounts& typeCounts = descriptorScratch().typeCounts;
    const std::uint32_t variableCount = countVulkanDescriptors(desc, descriptorIndexing, typeCounts);
    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    descriptorPool = vulkanCreateDescriptorPool(device, typeCounts);
    if (descriptorPool == VK_NULL_HANDLE || setLayout->descriptorSetLayout == VK_NULL_HANDLE) {
        return;
    }

    VkDescriptorSetAllocateInfo info =
        vulkanStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = descriptorPool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &setLayout->descriptorSetLayout;
    VkDescriptorSetVariableDescriptorCountAllocateInfo variableInfo =
        vulkanStruct<VkDescriptorSetVariableDescriptorCountAllocateInfo>(
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO);
    const bool boundless = vulkanLastRangeIsBoundless(desc, descriptorIndexing);
    if (boundless) {
        variableInfo.descriptorSetCount = 1;
        // One count for each set allocated, here a single one. The pointer refers to a local,
        // which is enough because Vulkan reads it during the allocate call.
        variableInfo.pDescriptorCounts = &variableCount;
        info.pNext = &variableInfo;
    }
    const VkResult result = vkAllocateDescriptorSets(device->device, &info, &descriptorSet);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkAllocateDescriptorSets", result);
        descriptorSet = VK_NULL_HANDLE;
        return;
    }
    // The boundless range holds only the descriptors allocated for it.
    descriptorCount = setLayout->tables.descriptorCount();
    // The tables count the boundless range at its full bound. With 4 fixed descriptors, a bound of
    // 1000 and 64 allocated, 1004 - 1000 + 64 = 68, so setDescriptor drops indices from 68 up
    // although the tables could locate them.
    if (boundless) {
        descriptorCount = descriptorCount - rangesOf(desc).back().count + variableCount;
    }
}

VulkanDescriptorSet::~VulkanDescriptorSet() {
    // Destroying the pool frees the set allocated from it, so descriptorSet needs no call of its
    // own.
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device->device, descriptorPool, nullptr);
    }
}

// Every setter ends here. Vulkan reads only the pointer that suits the binding's descriptor type,
// so the others may be null or filled without effect. The pointers need to last only for this
// call. A write to a set that was not allocated, or to an index past its end, is dropped silently.
void VulkanDescriptorSet::setDescriptor(std::uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                                        const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView,
                                        const void* next) {
    if (descriptorSet == VK_NULL_HANDLE || descriptorIndex >= descriptorCount) {
        return;
    }
    VkWriteDescriptorSet write = vulkanStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.pNext = next;
    write.dstSet = descriptorSet;
    // The result needs no test: descriptorCount is never larger than the number of indices in the
    // tables, and the index was checked against it above.
    setLayout->tables.locate(descriptorIndex, write);
    write.descriptorCount = 1;
    write.pImageInfo = imageInfo;
    write.pBufferInfo = bufferInfo;
    write.pTexelBufferView = texelBufferView;
    // Takes effect at once. The layouts set no update-after-bind flag, so the caller must not
    // write to a set that submitted work is still using.
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

// A formatted view takes precedence over a structured one. A null buffer, a null handle or an
// offset past the end returns early and leaves the slot with what it held before.
void VulkanDescriptorSet::setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                                    const RenderBufferStructuredView* structuredView,
                                    const RenderBufferFormattedView* formattedView) {
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    if (vulkanBuffer == nullptr || vulkanBuffer->buffer == VK_NULL_HANDLE) {
        return;
    }
    VkDescriptorBufferInfo bufferInfo = {vulkanBuffer->buffer, 0, 0};
    const VkBufferView* texelBufferView = nullptr;
    if (formattedView != nullptr) {
        const auto* view = static_cast<const VulkanBufferFormattedView*>(formattedView);
        if (view->bufferView == VK_NULL_HANDLE) {
            return;
        }
        texelBufferView = &view->bufferView;
    } else if (structuredView != nullptr) {
        // The cast makes the product 64 bits wide: a stride of 16 and a first element of
        // 300,000,000 give 4,800,000,000, more than 32 bits can hold.
        bufferInfo.offset = std::uint64_t(structuredView->structureByteStride) * structuredView->firstElement;
    }
    // The whole buffer is what lies past the offset: a range over the end would be refused.
    const std::uint64_t wholeSize = vulkanBuffer->desc.size;
    if (bufferInfo.offset >= wholeSize) {
        return;
    }
    // A size of 0 means the rest of the buffer: 1024 bytes with an offset of 256 give a range of
    // 768. Any other size is passed on as given, so the caller has to keep offset plus size within
    // the buffer.
    bufferInfo.range = bufferSize != 0 ? bufferSize : wholeSize - bufferInfo.offset;
    setDescriptor(descriptorIndex, &bufferInfo, nullptr, texelBufferView, nullptr);
}

// The view, if given, replaces the texture's own image view, but the texture itself must still be
// non-null. The layout has to be the one the image is in when shaders read it.
void VulkanDescriptorSet::setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout layout, const RenderTextureView* view) {
    if (texture == nullptr) {
        return;
    }
    const VkImageView imageView = view != nullptr ? static_cast<const VulkanTextureView*>(view)->imageView
                                                  : static_cast<const VulkanTexture*>(texture)->imageView;
    if (imageView == VK_NULL_HANDLE) {
        return;
    }
    const VkDescriptorImageInfo imageInfo = {VK_NULL_HANDLE, imageView, toVkImageLayout(layout)};
    setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

void VulkanDescriptorSet::setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) {
    const auto* vulkanSampler = static_cast<const VulkanSampler*>(sampler);
    if (vulkanSampler == nullptr || vulkanSampler->sampler == VK_NULL_HANDLE) {
        return;
    }
    // For a sampler descriptor Vulkan looks only at the sampler field, so the view and layout are
    // mere fillers.
    const VkDescriptorImageInfo imageInfo = {vulkanSampler->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(std::uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    const auto* structure = static_cast<const VulkanAccelerationStructure*>(accelerationStructure);
    if (structure == nullptr || structure->accelerationStructure == VK_NULL_HANDLE) {
        return;
    }
    VkWriteDescriptorSetAccelerationStructureKHR structureInfo =
        vulkanStruct<VkWriteDescriptorSetAccelerationStructureKHR>(
            VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
    // Acceleration structures have no pointer in the write itself and travel in its pNext chain.
    // This count must equal the write's descriptorCount, which setDescriptor fixes at 1.
    structureInfo.accelerationStructureCount = 1;
    structureInfo.pAccelerationStructures = &structure->accelerationStructure;
    setDescriptor(descriptorIndex, nullptr, nullptr, nullptr, &structureInfo);
}

} // namespace Vaelo
