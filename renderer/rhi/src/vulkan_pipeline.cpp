/*
 * Turns backend-neutral pipeline descriptions into Vulkan compute and graphics pipelines, plus the
 * render pass a graphics pipeline is created against. Builder objects hold the fixed-size Vulkan
 * structs as members and keep the variable-length lists in per-thread scratch storage, so a create
 * info is a web of pointers into both. Those pointers hold only while the builder stays where it
 * is and no other build on the same thread refills the same lists, which is why each build is
 * followed straight away by its create call. Creation failures are reported and leave a null
 * handle, and the pipeline destructors test for null before they release anything.
 */
#include "vaelo/vulkan_pipeline.h"

#include <algorithm>
#include <span>

#include "described_array.h"
#include "platform/thread_exit.h"
#include "vaelo/vulkan_descriptor_set.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_shader.h"
#include "vaelo/vulkan_struct.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

// What building compute and graphics pipelines and render passes needs per call. Vulkan copies
// what these hold during the create call, so each is emptied at the start of a use and keeps
// its capacity for the thread's next one.
struct PipelineScratch {
    // Runs parallel to specData: entry i describes the four bytes of value i.
    std::vector<VkSpecializationMapEntry> specEntries;
    std::vector<std::uint32_t> specData;
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    std::vector<VkSampleLocationEXT> sampleLocations;
    std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
    std::vector<VkDynamicState> dynamicStates;
    std::vector<VkFormat> renderTargetFormats;
    // The render pass's own, apart from the pipeline's: a graphics pipeline's lists are still
    // in use while its render pass is made.
    std::vector<VkAttachmentDescription> attachments;
    // Colour targets only; the depth reference is a member of the render pass builder.
    std::vector<VkAttachmentReference> colorReferences;
};

// Hands out a reference to the calling thread's one object, so separate calls within a build reach
// the same lists, and a nested build that uses the same list overwrites it.
PipelineScratch& pipelineScratch() {
    return platform::thread_object<PipelineScratch>();
}

// The specialisation info of a pipeline's constants in the thread's scratch lists; null
// without constants, which is what a stage then points to.
const VkSpecializationInfo* specializationOf(const RenderSpecConstant* constants, std::uint32_t count,
                                             VkSpecializationInfo& specInfo) {
    // specInfo is left untouched here; callers must use the returned pointer rather than the
    // address of what they passed in.
    if (constants == nullptr || count == 0) {
        return nullptr;
    }
    PipelineScratch& lists = pipelineScratch();
    // Both lists get their final size before their addresses are taken, because a later resize
    // could move the storage specInfo points to. The result therefore holds until the next
    // specialisation on this thread.
    lists.specEntries.resize(count);
    lists.specData.resize(count);
    fillSpecializationInfo(constants, count, specInfo, lists.specEntries.data(), lists.specData.data());
    return &specInfo;
}

// The cast is unchecked, so the shader must have been created by this backend. A null pointer
// stays null.
const VulkanShader* vulkanShaderOf(const RenderShader* shader) {
    return static_cast<const VulkanShader*>(shader);
}

// Tests for null before the cast result is dereferenced, then requires a live module. The pipeline
// constructors use it to stop before shaderStage reads the shader.
bool shaderUsable(const RenderShader* shader) {
    return shader != nullptr && vulkanShaderOf(shader)->shaderModule != VK_NULL_HANDLE;
}

// Folds a null layout object and a layout whose handle is null into one result, so callers need a
// single test.
VkPipelineLayout layoutHandleOf(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const VulkanPipelineLayout*>(layout)->pipelineLayout : VK_NULL_HANDLE;
}

// The shader must not be null. The returned struct borrows the shader's entry point string and the
// specialisation info, so both have to stay alive and unchanged until the pipeline is created.
VkPipelineShaderStageCreateInfo shaderStage(VkShaderStageFlagBits stage, const RenderShader* shader,
                                            const VkSpecializationInfo* specInfo) {
    const VulkanShader* vulkanShader = vulkanShaderOf(shader);
    VkPipelineShaderStageCreateInfo info =
        vulkanStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage = stage;
    info.module = vulkanShader->shaderModule;
    info.pName = vulkanShader->entryPointName.c_str();
    info.pSpecializationInfo = specInfo;
    return info;
}

} // namespace

// Packs the constants as consecutive 32-bit values and maps each one by its index field, not by
// its place in the array. Both output arrays need room for specConstantsCount elements and must
// outlive specInfo's use, since it only points at them. Three constants give offsets 0, 4 and 8
// and a data size of 12.
void fillSpecializationInfo(const RenderSpecConstant* specConstants, std::uint32_t specConstantsCount,
                            VkSpecializationInfo& specInfo, VkSpecializationMapEntry* specEntries,
                            std::uint32_t* specData) {
    for (std::uint32_t i = 0; i < specConstantsCount; ++i) {
        specEntries[i] = {specConstants[i].index, i * std::uint32_t(sizeof(std::uint32_t)), sizeof(std::uint32_t)};
        specData[i] = specConstants[i].value;
    }
    specInfo.mapEntryCount = specConstantsCount;
    specInfo.pMapEntries = specEntries;
    specInfo.dataSize = specConstantsCount * sizeof(std::uint32_t);
    specInfo.pData = specData;
}

// Maps grid steps from -8 to 7 linearly onto the range from minimum to maximum; the 16 steps have
// 15 gaps between them, hence the divisor. With a range of 0 to 0.9375 the scale is 0.0625, so -8
// gives 0, 0 gives 0.5 and 7 gives 0.9375.
VkSampleLocationEXT vulkanSampleLocation(RenderMultisamplingLocation location, float minimum, float maximum) {
    const float scale = (maximum - minimum) / 15.0f;
    return {(location.x + 8) * scale + minimum, (location.y + 8) * scale + minimum};
}

// Describes a render pass with one subpass: colour attachments first, in the order given, then
// depth if there is one. createInfo points at this object's subpass and at the thread's lists, so
// it must be used before the builder is moved or another one is built on this thread.
VulkanRenderPassBuilder::VulkanRenderPassBuilder(const VkFormat* colorFormats, std::uint32_t colorCount,
                                                 VkFormat depthFormat, std::uint32_t sampleCount)
    : createInfo(vulkanStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO)) {
    const auto samples = static_cast<VkSampleCountFlagBits>(sampleCount);
    std::vector<VkAttachmentDescription>& attachments = pipelineScratch().attachments;
    std::vector<VkAttachmentReference>& colorReferences = pipelineScratch().colorReferences;
    attachments.clear();
    colorReferences.clear();
    for (const VkFormat format : describedArray(colorFormats, colorCount)) {
        VkAttachmentDescription attachment = {};
        attachment.format = format;
        attachment.samples = samples;
        // Contents are loaded and stored, and the layout is the same at both ends, so the pass
        // neither clears a target nor changes its layout. Images must already be in the attachment
        // layout when it begins.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // The reference is added before its attachment, so the current size is the index the
        // attachment is about to take: 0 for the first, 1 for the second.
        colorReferences.push_back(
            {static_cast<std::uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(attachment);
    }

    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<std::uint32_t>(colorReferences.size());
    // Taken after the loop because push_back may have moved the storage. Only the attachment list
    // grows after this point, and its pointer is read at the end.
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    // An undefined format means no depth target, and then no attachment is added for it.
    if (depthFormat != VK_FORMAT_UNDEFINED) {
        VkAttachmentDescription attachment = {};
        attachment.format = depthFormat;
        attachment.samples = samples;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Unlike the colour targets, stencil contents are kept too, since a depth format may carry
        // a stencil part.
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // Depth comes after the colours, so with two colour targets its index is 2. The reference
        // lives in a member because the subpass keeps a pointer to it past this block.
        depthReference = {static_cast<std::uint32_t>(attachments.size()),
                          VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        attachments.push_back(attachment);
        subpass.pDepthStencilAttachment = &depthReference;
    }

    createInfo.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    createInfo.pAttachments = attachments.empty() ? nullptr : attachments.data();
    createInfo.subpassCount = 1;
    createInfo.pSubpasses = &subpass;
}

// Returns a render pass the caller owns and must destroy, or null after reporting the failure. The
// builder is a local that lives through the create call, which is as long as its pointers are
// needed.
VkRenderPass vulkanCreateRenderPass(VulkanDevice* device, const VkFormat* colorFormats, std::uint32_t colorCount,
                                    VkFormat depthFormat, std::uint32_t sampleCount) {
    const VulkanRenderPassBuilder builder(colorFormats, colorCount, depthFormat, sampleCount);
    VkRenderPass renderPass = VK_NULL_HANDLE;
    const VkResult result = vkCreateRenderPass(device->device, &builder.createInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateRenderPass", result);
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

// Fills in all the fixed state from the description, but leaves the layout and render pass of
// createInfo for the caller to set. It also publishes the translated formats and sample count, so
// that the render pass can be made from the same values. The shaders given must already have been
// checked as usable, and the object must not be copied or moved before the create call, since
// createInfo points at its members.
VulkanGraphicsPipelineBuilder::VulkanGraphicsPipelineBuilder(const RenderGraphicsPipelineDesc& desc,
                                                             const float (&sampleLocationRange)[2])
    : vertexInputState(vulkanStruct<VkPipelineVertexInputStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO)),
      inputAssemblyState(vulkanStruct<VkPipelineInputAssemblyStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO)),
      viewportState(
          vulkanStruct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO)),
      rasterizationState(vulkanStruct<VkPipelineRasterizationStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO)),
      sampleLocationsState(vulkanStruct<VkPipelineSampleLocationsStateCreateInfoEXT>(
          VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT)),
      multisampleState(
          vulkanStruct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO)),
      depthStencilState(vulkanStruct<VkPipelineDepthStencilStateCreateInfo>(
          VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO)),
      colorBlendState(
          vulkanStruct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO)),
      dynamicState(
          vulkanStruct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO)),
      createInfo(vulkanStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO)) {
    PipelineScratch& lists = pipelineScratch();
    // The viewport count, the blend states and the formats are all derived from this capped
    // number, so they agree with each other and reading the per-target arrays stops at the limit.
    const std::uint32_t targetCount = std::min(desc.renderTargetCount, RenderGraphicsPipelineDesc::MaxRenderTargets);
    const std::uint32_t samples = desc.multisampling.sampleCount;

    // One specialisation for every stage.
    const VkSpecializationInfo* specialization =
        specializationOf(desc.specConstants, desc.specConstantsCount, specInfo);
    std::vector<VkPipelineShaderStageCreateInfo>& stages = lists.stages;
    stages.clear();
    // A null shader just means the stage is absent, so a depth-only pipeline can have a vertex
    // stage alone.
    if (desc.vertexShader != nullptr) {
        stages.push_back(shaderStage(VK_SHADER_STAGE_VERTEX_BIT, desc.vertexShader, specialization));
    }
    if (desc.geometryShader != nullptr) {
        stages.push_back(shaderStage(VK_SHADER_STAGE_GEOMETRY_BIT, desc.geometryShader, specialization));
    }
    if (desc.pixelShader != nullptr) {
        stages.push_back(shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, desc.pixelShader, specialization));
    }

    // Semantic names mean nothing here: shaders read their inputs by location.
    std::vector<VkVertexInputBindingDescription>& bindings = lists.bindings;
    bindings.clear();
    for (const RenderInputSlot& slot : describedArray(desc.inputSlots, desc.inputSlotsCount)) {
        // Attributes refer to a binding by this slot index, so slots need not be listed in order
        // or without gaps.
        bindings.push_back({slot.index, slot.stride, toVkVertexInputRate(slot.classification)});
    }
    std::vector<VkVertexInputAttributeDescription>& attributes = lists.attributes;
    attributes.clear();
    for (const RenderInputElement& element : describedArray(desc.inputElements, desc.inputElementsCount)) {
        attributes.push_back(
            {element.location, element.slotIndex, toVkFormat(element.format), element.alignedByteOffset});
    }
    vertexInputState.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
    vertexInputState.pVertexBindingDescriptions = bindings.empty() ? nullptr : bindings.data();
    vertexInputState.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    vertexInputState.pVertexAttributeDescriptions = attributes.empty() ? nullptr : attributes.data();

    inputAssemblyState.topology = toVkPrimitiveTopology(desc.primitiveTopology);
    inputAssemblyState.primitiveRestartEnable = VK_FALSE;

    // Both are dynamic: only their number is fixed here.
    viewportState.viewportCount = std::max(targetCount, 1u);
    viewportState.scissorCount = viewportState.viewportCount;

    // Inverted because core Vulkan has one switch for both: turning clamping on turns depth
    // clipping off.
    rasterizationState.depthClampEnable = !desc.depthClipEnabled;
    rasterizationState.rasterizerDiscardEnable = VK_FALSE;
    rasterizationState.polygonMode = VK_POLYGON_MODE_FILL;
    rasterizationState.cullMode = toVkCullMode(desc.cullMode);
    rasterizationState.frontFace = VK_FRONT_FACE_CLOCKWISE;
    rasterizationState.depthBiasEnable = VK_FALSE;
    // Line width is not among the dynamic states, so it must be given here; any value other than
    // 1.0 needs a device feature.
    rasterizationState.lineWidth = 1.0f;

    multisampleState.rasterizationSamples = static_cast<VkSampleCountFlagBits>(samples);
    multisampleState.sampleShadingEnable = VK_FALSE;
    multisampleState.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    multisampleState.alphaToOneEnable = VK_FALSE;
    // The sample location struct joins the pNext chain only in this case; otherwise the
    // multisample state does not refer to it and the implementation's own positions apply.
    if (desc.multisampling.sampleLocationsEnabled) {
        std::vector<VkSampleLocationEXT>& locations = lists.sampleLocations;
        locations.clear();
        // Bounds the reads from the description's location array, whatever the sample count is.
        const std::uint32_t locationCount = std::min(samples, RenderMultisampling::MaxLocations);
        for (std::uint32_t i = 0; i < locationCount; ++i) {
            locations.push_back(vulkanSampleLocation(desc.multisampling.sampleLocations[i], sampleLocationRange[0],
                                                     sampleLocationRange[1]));
        }
        VkSampleLocationsInfoEXT& info = sampleLocationsState.sampleLocationsInfo;
        // This struct is nested inside another but has its own type tag, which must be set
        // separately from the outer one.
        info = vulkanStruct<VkSampleLocationsInfoEXT>(VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT);
        info.sampleLocationsPerPixel = static_cast<VkSampleCountFlagBits>(samples);
        // A grid of one pixel means that the same pattern repeats for each pixel.
        info.sampleLocationGridSize = {1, 1};
        info.sampleLocationsCount = static_cast<std::uint32_t>(locations.size());
        info.pSampleLocations = locations.data();
        sampleLocationsState.sampleLocationsEnable = VK_TRUE;
        multisampleState.pNext = &sampleLocationsState;
    }

    depthStencilState.depthTestEnable = desc.depthEnabled;
    depthStencilState.depthWriteEnable = desc.depthWriteEnabled;
    depthStencilState.depthCompareOp = toVkCompareOp(desc.depthFunction);
    // With the bounds test off, the 0 to 1 limits set below have no effect.
    depthStencilState.depthBoundsTestEnable = VK_FALSE;
    depthStencilState.stencilTestEnable = VK_FALSE;
    depthStencilState.minDepthBounds = 0.0f;
    depthStencilState.maxDepthBounds = 1.0f;

    std::vector<VkPipelineColorBlendAttachmentState>& blendAttachments = lists.blendAttachments;
    blendAttachments.clear();
    // One state per colour target, in target order. Vulkan needs this count to match the subpass's
    // colour attachments, which holds because the render pass is built from formats of the same
    // targetCount.
    for (const RenderBlendDesc& blend : std::span(desc.renderTargetBlend, targetCount)) {
        VkPipelineColorBlendAttachmentState attachment = {};
        attachment.blendEnable = blend.blendEnabled;
        attachment.srcColorBlendFactor = toVkBlendFactor(blend.srcBlend);
        attachment.dstColorBlendFactor = toVkBlendFactor(blend.dstBlend);
        attachment.colorBlendOp = toVkBlendOp(blend.blendOp);
        attachment.srcAlphaBlendFactor = toVkBlendFactor(blend.srcBlendAlpha);
        attachment.dstAlphaBlendFactor = toVkBlendFactor(blend.dstBlendAlpha);
        attachment.alphaBlendOp = toVkBlendOp(blend.blendOpAlpha);
        attachment.colorWriteMask = blend.renderTargetWriteMask;
        blendAttachments.push_back(attachment);
    }
    // While the logic operation is enabled, Vulkan ignores the blend settings above for the colour
    // targets.
    colorBlendState.logicOpEnable = desc.logicOpEnabled;
    colorBlendState.logicOp = toVkLogicOp(desc.logicOp);
    colorBlendState.attachmentCount = static_cast<std::uint32_t>(blendAttachments.size());
    colorBlendState.pAttachments = blendAttachments.empty() ? nullptr : blendAttachments.data();

    // Command buffers must set both viewport and scissor before drawing with this pipeline, for as
    // many as viewportCount says.
    lists.dynamicStates.assign({VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR});
    dynamicState.dynamicStateCount = static_cast<std::uint32_t>(lists.dynamicStates.size());
    dynamicState.pDynamicStates = lists.dynamicStates.data();

    std::vector<VkFormat>& formats = lists.renderTargetFormats;
    formats.clear();
    for (const RenderFormat format : std::span(desc.renderTargetFormat, targetCount)) {
        formats.push_back(toVkFormat(format));
    }
    // Points into the thread's scratch list, so it has to be read before another graphics pipeline
    // is built on this thread. Making the render pass does not touch this list.
    renderTargetFormats = formats.empty() ? nullptr : formats.data();
    renderTargetCount = targetCount;
    depthTargetFormat = toVkFormat(desc.depthTargetFormat);
    sampleCount = samples;

    createInfo.stageCount = static_cast<std::uint32_t>(stages.size());
    createInfo.pStages = stages.empty() ? nullptr : stages.data();
    createInfo.pVertexInputState = &vertexInputState;
    createInfo.pInputAssemblyState = &inputAssemblyState;
    createInfo.pViewportState = &viewportState;
    createInfo.pRasterizationState = &rasterizationState;
    createInfo.pMultisampleState = &multisampleState;
    createInfo.pDepthStencilState = &depthStencilState;
    createInfo.pColorBlendState = &colorBlendState;
    createInfo.pDynamicState = &dynamicState;
    // The render pass built above has a single subpass, so 0 is the only valid index.
    createInfo.subpass = 0;
    // No parent pipeline: -1 stands for no index, where 0 would name an entry of the create call's
    // array.
    createInfo.basePipelineIndex = -1;
}

// Ignores the name and gives the same zero program for any of them.
RenderPipelineProgram VulkanPipeline::getProgram(const std::string&) const {
    return {0};
}

// Needs a usable shader and a layout; lacking either, it returns without calling Vulkan. A caller
// learns of failure from the handle, since the constructor returns nothing.
VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(device, VulkanPipelineType::COMPUTE) {
    const VkPipelineLayout layout = layoutHandleOf(desc.pipelineLayout);
    if (!shaderUsable(desc.computeShader) || layout == VK_NULL_HANDLE) {
        return;
    }
    // Declared in this scope because the stage keeps a pointer to it, which the create call below
    // follows.
    VkSpecializationInfo specInfo = {};
    VkComputePipelineCreateInfo info =
        vulkanStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = shaderStage(VK_SHADER_STAGE_COMPUTE_BIT, desc.computeShader,
                             specializationOf(desc.specConstants, desc.specConstantsCount, specInfo));
    info.layout = layout;
    info.basePipelineIndex = -1;
    const VkResult result = vkCreateComputePipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateComputePipelines", result);
        // Makes sure that the destructor finds null after a failure and skips the destroy call.
        pipeline = VK_NULL_HANDLE;
    }
}

// The device must still exist here, and the GPU must have finished all work that uses the
// pipeline.
VulkanComputePipeline::~VulkanComputePipeline() {
    if (pipeline != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->device, pipeline, nullptr);
    }
}

// Checks the inputs, builds the state, creates the render pass and then the pipeline against it.
// Each step needs the one before, and a failure at any of them ends construction early.
VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(device, VulkanPipelineType::GRAPHICS) {
    const VkPipelineLayout layout = layoutHandleOf(desc.pipelineLayout);
    // Null stages pass, as the builder skips them. A shader object without a module stops the
    // build, because leaving its stage out would silently give a different pipeline.
    for (const RenderShader* shader : {desc.vertexShader, desc.geometryShader, desc.pixelShader}) {
        if (shader != nullptr && !shaderUsable(shader)) {
            return;
        }
    }
    if (layout == VK_NULL_HANDLE) {
        return;
    }
    const VkPhysicalDeviceSampleLocationsPropertiesEXT& locations = device->sampleLocationProperties;
    // The builder has to outlive both create calls: the first reads its format list, the second
    // its createInfo. The coordinate range comes from the device, as sample positions must lie
    // within what it supports.
    VulkanGraphicsPipelineBuilder builder(desc, locations.sampleLocationCoordinateRange);
    // The render pass has its own scratch lists, so making it here leaves the pipeline state
    // already gathered intact.
    renderPass = vulkanCreateRenderPass(device, builder.renderTargetFormats, builder.renderTargetCount,
                                        builder.depthTargetFormat, builder.sampleCount);
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }
    // These are the two handles the builder does not set, and Vulkan needs both for this create
    // call.
    builder.createInfo.layout = layout;
    builder.createInfo.renderPass = renderPass;
    const VkResult result =
        vkCreateGraphicsPipelines(device->device, VK_NULL_HANDLE, 1, &builder.createInfo, nullptr, &pipeline);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateGraphicsPipelines", result);
        // The render pass is kept even so; it belongs to this object and the destructor releases
        // it.
        pipeline = VK_NULL_HANDLE;
    }
}

// The handles are tested separately because a failed pipeline creation leaves a render pass with
// no pipeline. As with compute, the GPU must be done with both.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (pipeline != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->device, pipeline, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->device, renderPass, nullptr);
    }
}

} // namespace Vaelo
