#pragma once

// Descriptor sets and pipeline layouts of the Vulkan back end. The renderer addresses a set's
// descriptors by flat index: index 0 is the first descriptor of the first range and the
// ranges follow one another in the order of the description. Each range becomes one Vulkan
// binding, an array of the range's count; every set owns its own layout and a descriptor pool
// sized for exactly that one set.
//
// A boundless last range is a variable-size array only on a device with descriptor indexing.
// Elsewhere it is a plain binding of the range's count, in the set's layout and in every
// pipeline layout built from the same description alike, so that the two stay compatible.
//
// Building layouts, pipeline layouts and sets uses scratch lists of the calling thread, so
// threads build them at once without a lock. A set's writes go straight to Vulkan: a set is
// not written while a command buffer that uses it is pending.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <volk.h>

#include "vaelo/render_device.h"

namespace Vaelo {

struct VulkanDevice;

// Descriptors per Vulkan type, what a pool is sized by.
using VulkanDescriptorTypeCounts = std::unordered_map<VkDescriptorType, std::uint32_t>;

// Whether the description's last range becomes a variable-size array: only with descriptor
// indexing, and only when there is a last range.
bool vulkanLastRangeIsBoundless(const RenderDescriptorSetDesc& desc, bool descriptorIndexing);

// The bindings of a set layout and the tables that map flat indices onto them.
struct VulkanDescriptorBindingTables {
    // One per range, in range order.
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    // One per descriptor: the flat index of the first descriptor of its range.
    std::vector<std::uint32_t> descriptorIndexBases;
    // One per descriptor: the position of its range's binding in setBindings.
    std::vector<std::uint32_t> descriptorBindingIndices;

    std::uint32_t descriptorCount() const { return static_cast<std::uint32_t>(descriptorIndexBases.size()); }
    // Fills the binding, array element and descriptor type of the descriptor at `index`;
    // false, leaving the write alone, past the last descriptor.
    bool locate(std::uint32_t index, VkWriteDescriptorSet& write) const;
};

// A set layout's create info from a description, without a device. The create info points
// into this object and into the calling thread's scratch lists (the immutable samplers and
// the binding flags): it stays valid until the thread builds its next layout.
class VulkanDescriptorSetLayoutBuilder {
public:
    VulkanDescriptorSetLayoutBuilder(const RenderDescriptorSetDesc& desc, bool descriptorIndexing);
    VulkanDescriptorSetLayoutBuilder(const VulkanDescriptorSetLayoutBuilder&) = delete;
    VulkanDescriptorSetLayoutBuilder& operator=(const VulkanDescriptorSetLayoutBuilder&) = delete;

    VulkanDescriptorBindingTables tables;
    VkDescriptorSetLayoutBindingFlagsCreateInfo bindingFlagsInfo;
    VkDescriptorSetLayoutCreateInfo createInfo;
};

// What one set of the description holds: its descriptors per type, into `counts` (emptied
// first), and the descriptors its boundless last range gets, the variable count (0 without
// one). A boundless size of 0 gives the range one descriptor and a size above the range's
// count gives it that count, its layout's upper bound.
std::uint32_t countVulkanDescriptors(const RenderDescriptorSetDesc& desc, bool descriptorIndexing,
                                     VulkanDescriptorTypeCounts& counts);

// A pool for one set with the given descriptors per type; the caller owns it. Null after a
// message when Vulkan refuses.
VkDescriptorPool vulkanCreateDescriptorPool(VulkanDevice* device, const VulkanDescriptorTypeCounts& typeCounts);

class VulkanDescriptorSetLayout {
public:
    VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
    VulkanDescriptorBindingTables tables;
    VulkanDevice* device = nullptr;

    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();
    VulkanDescriptorSetLayout(const VulkanDescriptorSetLayout&) = delete;
    VulkanDescriptorSetLayout& operator=(const VulkanDescriptorSetLayout&) = delete;
};

struct VulkanPipelineLayout : RenderPipelineLayout {
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    std::vector<VkPushConstantRange> pushConstantRanges;
    // One per set description, in order.
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;

    // The push-constant ranges' binding and set numbers mean nothing on Vulkan, nor do the
    // local-layout and input-layout flags.
    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;
    VulkanPipelineLayout(const VulkanPipelineLayout&) = delete;
    VulkanPipelineLayout& operator=(const VulkanPipelineLayout&) = delete;
};

struct VulkanDescriptorSet : RenderDescriptorSet {
    // Null until allocation succeeds; writes into a null set are dropped.
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    // Holds this set only; destroying it frees the set.
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    // Flat indices at or past this are not in the set (a boundless range's allocated size
    // counts) and their writes are dropped.
    std::uint32_t descriptorCount = 0;

    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;
    VulkanDescriptorSet(const VulkanDescriptorSet&) = delete;
    VulkanDescriptorSet& operator=(const VulkanDescriptorSet&) = delete;

    // Each write updates the set at once. A null resource, or one whose creation failed,
    // writes nothing.
    void setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                   const RenderBufferStructuredView* structuredView,
                   const RenderBufferFormattedView* formattedView) override;
    void setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout layout,
                    const RenderTextureView* view) override;
    void setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(std::uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

private:
    void setDescriptor(std::uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                       const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView, const void* next);
};

} // namespace Vaelo
