#pragma once

// Compute, graphics and ray-tracing pipelines of the Vulkan back end, and the render passes
// graphics pipelines are made for. Every fixed-function setting of a pipeline is decided by the
// builders below, which need no device: the pipelines hand what they build to Vulkan, and the
// tests read it.
//
// Building uses scratch lists of the calling thread, which keep their capacity: threads create
// pipelines at once without a lock, and a thread allocates nothing for the lists after its
// first pipeline. A builder's create info points into those lists and stays valid until the
// thread builds its next one of the same kind. No pipeline cache is used.
//
// A pipeline holds no reference to its shaders or layout: they may go once it exists. A
// pipeline given a shader or layout whose creation failed is not made (the failure was
// reported when it happened).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <volk.h>

#include "vaelo/render_device.h"

namespace Vaelo {

struct VulkanDevice;

// One 32-bit word per constant, in order: constant i becomes map entry {its index, 4 x i, 4}
// and data word i. `specEntries` and `specData` hold room for `specConstantsCount` each.
void fillSpecializationInfo(const RenderSpecConstant* specConstants, std::uint32_t specConstantsCount,
                            VkSpecializationInfo& specInfo, VkSpecializationMapEntry* specEntries,
                            std::uint32_t* specData);

// A sample position stored in sixteenths of a pixel around the centre (-8 to 7), placed on
// the device's sample-location coordinate range [minimum, maximum].
VkSampleLocationEXT vulkanSampleLocation(RenderMultisamplingLocation location, float minimum, float maximum);

// The render pass of one subpass over the colour attachments, in order, and the depth
// attachment after them when its format is not VK_FORMAT_UNDEFINED. Attachments are loaded
// and stored, and stay in their attachment layout before and after the pass.
class VulkanRenderPassBuilder {
public:
    VulkanRenderPassBuilder(const VkFormat* colorFormats, std::uint32_t colorCount, VkFormat depthFormat,
                            std::uint32_t sampleCount);
    VulkanRenderPassBuilder(const VulkanRenderPassBuilder&) = delete;
    VulkanRenderPassBuilder& operator=(const VulkanRenderPassBuilder&) = delete;

    VkAttachmentReference depthReference = {};
    VkSubpassDescription subpass = {};
    VkRenderPassCreateInfo createInfo;
};

// A new render pass the caller owns, or null after a message when Vulkan refuses.
VkRenderPass vulkanCreateRenderPass(VulkanDevice* device, const VkFormat* colorFormats, std::uint32_t colorCount,
                                    VkFormat depthFormat, std::uint32_t sampleCount);

// Every state of a graphics pipeline from a description. `sampleLocationRange` is the device's
// sample-location coordinate range, read only when the description places its samples. The
// create info leaves the layout and the render pass to the caller; the render pass is made
// from renderTargetFormats and depthTargetFormat.
//
// A pipeline without render targets (depth only) still gets one viewport and one scissor:
// Vulkan accepts no fewer.
class VulkanGraphicsPipelineBuilder {
public:
    VulkanGraphicsPipelineBuilder(const RenderGraphicsPipelineDesc& desc, const float (&sampleLocationRange)[2]);
    VulkanGraphicsPipelineBuilder(const VulkanGraphicsPipelineBuilder&) = delete;
    VulkanGraphicsPipelineBuilder& operator=(const VulkanGraphicsPipelineBuilder&) = delete;

    VkSpecializationInfo specInfo = {};
    VkPipelineVertexInputStateCreateInfo vertexInputState;
    VkPipelineInputAssemblyStateCreateInfo inputAssemblyState;
    VkPipelineViewportStateCreateInfo viewportState;
    VkPipelineRasterizationStateCreateInfo rasterizationState;
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState;
    VkPipelineMultisampleStateCreateInfo multisampleState;
    VkPipelineDepthStencilStateCreateInfo depthStencilState;
    VkPipelineColorBlendStateCreateInfo colorBlendState;
    VkPipelineDynamicStateCreateInfo dynamicState;
    VkGraphicsPipelineCreateInfo createInfo;
    // One per render target.
    const VkFormat* renderTargetFormats = nullptr;
    std::uint32_t renderTargetCount = 0;
    VkFormat depthTargetFormat = VK_FORMAT_UNDEFINED;
    std::uint32_t sampleCount = 1;
};

// A ray-tracing pipeline's stages, shader groups and program names from a description.
// Ray-generation and miss symbols get a general group each; every symbol becomes a stage, in
// library and symbol order; hit groups follow the general groups, in order. A symbol is found
// under its export name, or its import name without one. A hit-group member that no symbol
// exports is reported and left unused. The create info leaves the layout to the caller.
class VulkanRaytracingPipelineBuilder {
public:
    explicit VulkanRaytracingPipelineBuilder(const RenderRaytracingPipelineDesc& desc);
    VulkanRaytracingPipelineBuilder(const VulkanRaytracingPipelineBuilder&) = delete;
    VulkanRaytracingPipelineBuilder& operator=(const VulkanRaytracingPipelineBuilder&) = delete;

    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    // Export and hit-group names to group indices: the programs of the pipeline.
    std::unordered_map<std::string, std::uint32_t> nameProgramMap;
    VkRayTracingPipelineCreateInfoKHR createInfo;

private:
    // Sized before any stage points into them.
    std::vector<VkSpecializationMapEntry> specEntries_;
    std::vector<std::uint32_t> specData_;
    std::vector<VkSpecializationInfo> specInfos_;
};

// The kind of a pipeline, by which command lists bind it.
enum class VulkanPipelineType : std::uint32_t {
    UNKNOWN = 0,
    COMPUTE = 1,
    GRAPHICS = 2,
    RAYTRACING = 3,
};

struct VulkanPipeline : RenderPipeline {
    VulkanDevice* device = nullptr;
    VulkanPipelineType type = VulkanPipelineType::UNKNOWN;

    VulkanPipeline(VulkanDevice* device, VulkanPipelineType type) : device(device), type(type) {}
    // 0: compute and graphics pipelines have one program.
    RenderPipelineProgram getProgram(const std::string& name) const override;
};

struct VulkanComputePipeline : VulkanPipeline {
    // Null when the pipeline could not be made.
    VkPipeline pipeline = VK_NULL_HANDLE;

    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
    ~VulkanComputePipeline() override;
    VulkanComputePipeline(const VulkanComputePipeline&) = delete;
    VulkanComputePipeline& operator=(const VulkanComputePipeline&) = delete;
};

struct VulkanGraphicsPipeline : VulkanPipeline {
    // Null when the pipeline could not be made.
    VkPipeline pipeline = VK_NULL_HANDLE;
    // Made for the pipeline alone, compatible with the framebuffers' passes of the same
    // formats and sample count; null when Vulkan refused it, and then there is no pipeline.
    VkRenderPass renderPass = VK_NULL_HANDLE;

    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;
    VulkanGraphicsPipeline(const VulkanGraphicsPipeline&) = delete;
    VulkanGraphicsPipeline& operator=(const VulkanGraphicsPipeline&) = delete;
};

// Made only on a device with ray tracing; elsewhere it stays null after a message, though it
// still knows its programs' names.
struct VulkanRaytracingPipeline : VulkanPipeline {
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::unordered_map<std::string, std::uint32_t> nameProgramMap;
    // The number of shader groups, once the pipeline exists.
    std::uint32_t groupCount = 0;
    // The set layouts of its pipeline layout.
    std::uint32_t descriptorSetCount = 0;

    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);
    ~VulkanRaytracingPipeline() override;
    VulkanRaytracingPipeline(const VulkanRaytracingPipeline&) = delete;
    VulkanRaytracingPipeline& operator=(const VulkanRaytracingPipeline&) = delete;

    // The shader group of an export or hit group; RenderPipelineProgram::NotFound for a name
    // the pipeline was not built with.
    RenderPipelineProgram getProgram(const std::string& name) const override;
};

} // namespace Vaelo
