// The states the Vulkan back end builds for its pipelines and render passes, checked without a
// device: shader stand-ins carry made-up module handles.

#include "vaelo/vulkan_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vaelo/vulkan_shader.h"
#include "vulkan_test_support.h"

namespace {
// Names that other sources of this program also define.
namespace vulkan_pipeline_state {

using namespace Vaelo;

// The result is only ever compared, never passed to Vulkan or dereferenced, so any distinct
// integer will do. The cast needs Handle to be a pointer type, as non-dispatchable Vulkan handles
// are on 64-bit targets.
template <typename Handle> Handle fakeHandle(std::uintptr_t value) {
    return reinterpret_cast<Handle>(value);
}

// Sets just the two fields that the stage checks compare; the rest of VulkanShader keeps what its
// default constructor gives it. Each test gives its shaders different module values, so a stage
// that picked up the wrong shader shows up.
struct StandInShader : VulkanShader {
    StandInShader(std::uintptr_t module, const char* name) {
        shaderModule = fakeHandle<VkShaderModule>(module);
        entryPointName = name;
    }
};

// Second builder argument for the tests that leave sample locations off. FixedFunctionSettings
// expects nothing chained to the multisample state in that case, so no position is placed on this
// empty range.
constexpr float NoSampleLocations[2] = {0.0f, 0.0f};

// Common starting point: one colour target, opaque blending, no culling. It is returned by value,
// so a test, or one round of a loop, can change its own copy. The description stores the shader
// pointers as they are, so the shaders must outlive every builder made from it.
RenderGraphicsPipelineDesc graphicsDesc(const RenderShader* vertex, const RenderShader* pixel) {
    RenderGraphicsPipelineDesc desc;
    desc.vertexShader = vertex;
    desc.pixelShader = pixel;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.depthFunction = RenderComparisonFunction::LESS;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetBlend[0] = Vaelo::testing::opaqueBlend();
    desc.logicOp = RenderLogicOperation::NOOP;
    return desc;
}

TEST(VulkanPipelineState, SpecializationConstantsAreOneWordEach) {
    // The ids are neither sorted nor consecutive, so an entry that used its array index as the
    // constant id would fail.
    const RenderSpecConstant constants[] = {{7, 42}, {3, 1}};
    VkSpecializationInfo info = {};
    // The caller owns both arrays and the info only points at them, as the pointer comparisons
    // below show. They have to live as long as the info is in use.
    VkSpecializationMapEntry entries[2] = {};
    std::uint32_t data[2] = {};
    fillSpecializationInfo(constants, 2, info, entries, data);
    EXPECT_EQ(info.mapEntryCount, 2u);
    EXPECT_EQ(info.pMapEntries, entries);
    // Two constants of 4 bytes each make 8 bytes.
    EXPECT_EQ(info.dataSize, 8u);
    EXPECT_EQ(info.pData, data);
    EXPECT_EQ(entries[0].constantID, 7u);
    EXPECT_EQ(entries[0].offset, 0u);
    EXPECT_EQ(entries[0].size, 4u);
    EXPECT_EQ(entries[1].constantID, 3u);
    // Entry 1 starts at 1 * 4 = 4 bytes, which is where data[1] lies.
    EXPECT_EQ(entries[1].offset, 4u);
    EXPECT_EQ(entries[1].size, 4u);
    EXPECT_EQ(data[0], 42u);
    EXPECT_EQ(data[1], 1u);
}

TEST(VulkanPipelineState, StagesInPipelineOrderWithSharedConstants) {
    const StandInShader vertex(0x10, "VSMain");
    const StandInShader geometry(0x20, "GSMain");
    const StandInShader pixel(0x30, "PSMain");

    RenderGraphicsPipelineDesc desc = graphicsDesc(&vertex, &pixel);
    {
        const VulkanGraphicsPipelineBuilder builder(desc, NoSampleLocations);
        // An assertion rather than an expectation, because the lines below index the stage array
        // and a smaller count would make them read past its end.
        ASSERT_EQ(builder.createInfo.stageCount, 2u);
        const VkPipelineShaderStageCreateInfo* stages = builder.createInfo.pStages;
        EXPECT_EQ(stages[0].stage, VK_SHADER_STAGE_VERTEX_BIT);
        EXPECT_EQ(stages[0].module, vertex.shaderModule);
        EXPECT_STREQ(stages[0].pName, "VSMain");
        EXPECT_EQ(stages[1].stage, VK_SHADER_STAGE_FRAGMENT_BIT);
        EXPECT_EQ(stages[1].module, pixel.shaderModule);
        EXPECT_STREQ(stages[1].pName, "PSMain");
        // Without constants no stage is specialised.
        EXPECT_EQ(stages[0].pSpecializationInfo, nullptr);
        EXPECT_EQ(stages[1].pSpecializationInfo, nullptr);
    }

    const RenderSpecConstant constants[] = {{5, 9}};
    // The same description is built a second time, now with a geometry shader and one constant.
    // The geometry stage has to land between the other two, which moves the fragment stage from
    // index 1 to index 2.
    desc.geometryShader = &geometry;
    desc.specConstants = constants;
    desc.specConstantsCount = 1;
    const VulkanGraphicsPipelineBuilder builder(desc, NoSampleLocations);
    ASSERT_EQ(builder.createInfo.stageCount, 3u);
    const VkPipelineShaderStageCreateInfo* stages = builder.createInfo.pStages;
    const VkShaderStageFlagBits order[] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
                                           VK_SHADER_STAGE_FRAGMENT_BIT};
    const VkShaderModule modules[] = {vertex.shaderModule, geometry.shaderModule, pixel.shaderModule};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stages[i].stage, order[i]) << i;
        EXPECT_EQ(stages[i].module, modules[i]) << i;
        // This compares addresses: all three stages share the one structure inside the builder
        // instead of holding copies. The create info is therefore usable only while its builder is
        // alive.
        ASSERT_EQ(stages[i].pSpecializationInfo, &builder.specInfo) << i;
    }
    ASSERT_EQ(builder.specInfo.mapEntryCount, 1u);
    EXPECT_EQ(builder.specInfo.pMapEntries[0].constantID, 5u);
    // The data pointer is untyped; constants are stored as 32-bit words, so word 0 is the value of
    // the only constant.
    EXPECT_EQ(static_cast<const std::uint32_t*>(builder.specInfo.pData)[0], 9u);
}

TEST(VulkanPipelineState, FixedFunctionSettings) {
    const StandInShader vertex(0x10, "VSMain");
    const StandInShader pixel(0x30, "PSMain");
    RenderGraphicsPipelineDesc desc = graphicsDesc(&vertex, &pixel);
    // These settings differ from the ones graphicsDesc chooses, for example a strip instead of a
    // list and GREATER_EQUAL instead of LESS, so a state that ignored the description would not
    // pass.
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
    desc.cullMode = RenderCullMode::BACK;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = RenderComparisonFunction::GREATER_EQUAL;
    desc.alphaToCoverageEnabled = true;
    desc.logicOpEnabled = true;
    desc.logicOp = RenderLogicOperation::XOR;
    // Colour and alpha use different factors and operations, so swapping the two halves would be
    // noticed. The mask 0x7 is red, green and blue (1 + 2 + 4) without alpha.
    desc.renderTargetBlend[0] = {true,
                                 RenderBlend::SRC_ALPHA,
                                 RenderBlend::INV_SRC_ALPHA,
                                 RenderBlendOperation::ADD,
                                 RenderBlend::ONE,
                                 RenderBlend::INV_SRC1_ALPHA,
                                 RenderBlendOperation::MAXIMUM,
                                 0x7};
    // The slot numbers 0 and 3 leave a gap: the second array entry must become binding 3, not
    // binding 1.
    const RenderInputSlot slots[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {3, 8, RenderInputSlotClassification::PER_INSTANCE_DATA}};
    // The third element sits at array index 2 but has location 4, slot 3 and offset 4, so none of
    // these can be taken from its position in the array.
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
                                           {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 0, 8},
                                           {"COLOR", 2, 4, RenderFormat::R8G8B8A8_UNORM, 3, 4}};
    desc.inputSlots = slots;
    desc.inputSlotsCount = 2;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;

    for (const bool depthClip : {true, false}) {
        desc.depthClipEnabled = depthClip;
        const VulkanGraphicsPipelineBuilder builder(desc, NoSampleLocations);
        // In Vulkan, turning depth clamping on turns clipping against the near and far planes off,
        // so the flag is the inverse of the description's: clip true gives clamp VK_FALSE.
        EXPECT_EQ(builder.rasterizationState.depthClampEnable, depthClip ? VK_FALSE : VK_TRUE);
    }

    // The description still has depth clipping off here, left by the last round of the loop above.
    const VulkanGraphicsPipelineBuilder builder(desc, NoSampleLocations);
    const VkGraphicsPipelineCreateInfo& info = builder.createInfo;
    ASSERT_EQ(info.pVertexInputState->vertexBindingDescriptionCount, 2u);
    const VkVertexInputBindingDescription* bindings = info.pVertexInputState->pVertexBindingDescriptions;
    EXPECT_EQ(bindings[1].binding, 3u);
    EXPECT_EQ(bindings[1].stride, 8u);
    EXPECT_EQ(bindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
    EXPECT_EQ(bindings[1].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
    ASSERT_EQ(info.pVertexInputState->vertexAttributeDescriptionCount, 3u);
    const VkVertexInputAttributeDescription& color = info.pVertexInputState->pVertexAttributeDescriptions[2];
    EXPECT_EQ(color.location, 4u);
    EXPECT_EQ(color.binding, 3u);
    EXPECT_EQ(color.format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(color.offset, 4u);

    EXPECT_EQ(info.pInputAssemblyState->topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    EXPECT_EQ(info.pInputAssemblyState->primitiveRestartEnable, VK_FALSE);
    // The enumerator is converted to the flags type of the field, so both sides of the comparison
    // have the same type.
    EXPECT_EQ(info.pRasterizationState->cullMode, VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
    EXPECT_EQ(info.pRasterizationState->frontFace, VK_FRONT_FACE_CLOCKWISE);
    EXPECT_EQ(info.pRasterizationState->polygonMode, VK_POLYGON_MODE_FILL);
    // Vulkan accepts a width other than 1.0 only when the wide lines feature is enabled.
    EXPECT_EQ(info.pRasterizationState->lineWidth, 1.0f);
    EXPECT_EQ(info.pMultisampleState->rasterizationSamples, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(info.pMultisampleState->alphaToCoverageEnable, VK_TRUE);
    EXPECT_EQ(info.pMultisampleState->pNext, nullptr);
    EXPECT_EQ(info.pDepthStencilState->depthTestEnable, VK_TRUE);
    EXPECT_EQ(info.pDepthStencilState->depthWriteEnable, VK_TRUE);
    EXPECT_EQ(info.pDepthStencilState->depthCompareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
    EXPECT_EQ(info.pDepthStencilState->stencilTestEnable, VK_FALSE);
    EXPECT_EQ(info.pDepthStencilState->maxDepthBounds, 1.0f);

    const VkPipelineColorBlendStateCreateInfo& blend = *info.pColorBlendState;
    EXPECT_EQ(blend.logicOpEnable, VK_TRUE);
    EXPECT_EQ(blend.logicOp, VK_LOGIC_OP_XOR);
    ASSERT_EQ(blend.attachmentCount, 1u);
    EXPECT_EQ(blend.pAttachments[0].blendEnable, VK_TRUE);
    EXPECT_EQ(blend.pAttachments[0].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(blend.pAttachments[0].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(blend.pAttachments[0].colorBlendOp, VK_BLEND_OP_ADD);
    EXPECT_EQ(blend.pAttachments[0].srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(blend.pAttachments[0].dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    EXPECT_EQ(blend.pAttachments[0].alphaBlendOp, VK_BLEND_OP_MAX);
    EXPECT_EQ(blend.pAttachments[0].colorWriteMask, 0x7u);

    // Viewport and scissor are dynamic, so the pipeline carries their counts but no rectangles,
    // and the two pointers below stay null. Whoever draws with such a pipeline must set both in
    // the command buffer first.
    ASSERT_EQ(info.pDynamicState->dynamicStateCount, 2u);
    EXPECT_EQ(info.pDynamicState->pDynamicStates[0], VK_DYNAMIC_STATE_VIEWPORT);
    EXPECT_EQ(info.pDynamicState->pDynamicStates[1], VK_DYNAMIC_STATE_SCISSOR);
    EXPECT_EQ(info.pViewportState->pViewports, nullptr);
    EXPECT_EQ(info.pViewportState->pScissors, nullptr);
    EXPECT_EQ(info.pTessellationState, nullptr);
    // The description names no layout, and the render pass is built separately, from the formats
    // the builder has translated, as the next test does.
    EXPECT_EQ(info.layout, VK_NULL_HANDLE);
    EXPECT_EQ(info.renderPass, VK_NULL_HANDLE);
}

// Render targets decide the viewport, scissor and blend counts and the render pass; a pipeline
// without any still has one viewport and one scissor.
TEST(VulkanPipelineState, RenderTargetsAndTheirRenderPass) {
    const StandInShader vertex(0x10, "VSMain");
    const StandInShader pixel(0x30, "PSMain");
    // The last two fields are expected results: viewports is the target count but at least 1, and
    // attachments is the target count plus one when there is a depth format.
    struct TargetCase {
        std::uint32_t renderTargetCount;
        RenderFormat depthFormat;
        std::uint32_t viewports;
        std::uint32_t attachments;
    };
    // Two targets with depth give 3 attachments and 2 viewports; no target with depth gives 1
    // attachment and still 1 viewport.
    for (const TargetCase& targets : {
             TargetCase{2, RenderFormat::D32_FLOAT, 2, 3},
             TargetCase{2, RenderFormat::UNKNOWN, 2, 2},
             TargetCase{1, RenderFormat::D16_UNORM, 1, 2},
             TargetCase{0, RenderFormat::D32_FLOAT, 1, 1},
         }) {
        SCOPED_TRACE(::testing::Message() << targets.renderTargetCount << " targets");
        RenderGraphicsPipelineDesc desc = graphicsDesc(&vertex, &pixel);
        desc.renderTargetCount = targets.renderTargetCount;
        // The second target is filled in even when the count is 1 or 0, so the counts checked
        // below must come from renderTargetCount and not from which entries are set.
        desc.renderTargetFormat[1] = RenderFormat::R16G16B16A16_FLOAT;
        desc.renderTargetBlend[1] = desc.renderTargetBlend[0];
        // A mask unlike the first target's shows that each target keeps its own blend state.
        desc.renderTargetBlend[1].renderTargetWriteMask = 0x3;
        desc.depthTargetFormat = targets.depthFormat;
        desc.multisampling.sampleCount = 4;
        const VulkanGraphicsPipelineBuilder builder(desc, NoSampleLocations);
        EXPECT_EQ(builder.viewportState.viewportCount, targets.viewports);
        EXPECT_EQ(builder.viewportState.scissorCount, targets.viewports);
        ASSERT_EQ(builder.colorBlendState.attachmentCount, targets.renderTargetCount);
        if (targets.renderTargetCount == 2) {
            EXPECT_EQ(builder.colorBlendState.pAttachments[1].colorWriteMask, 0x3u);
        }
        EXPECT_EQ(builder.multisampleState.rasterizationSamples, VK_SAMPLE_COUNT_4_BIT);

        // The pass is made from the builder's own formats and sample count, so pipeline and pass
        // agree on them. A plain Vulkan pipeline must have the sample count of the attachments it
        // draws to.
        const VulkanRenderPassBuilder pass(builder.renderTargetFormats, builder.renderTargetCount,
                                           builder.depthTargetFormat, builder.sampleCount);
        ASSERT_EQ(pass.createInfo.attachmentCount, targets.attachments);
        ASSERT_EQ(pass.createInfo.subpassCount, 1u);
        const VkAttachmentDescription* attachments = pass.createInfo.pAttachments;
        const VkSubpassDescription& subpass = pass.createInfo.pSubpasses[0];
        EXPECT_EQ(subpass.pipelineBindPoint, VK_PIPELINE_BIND_POINT_GRAPHICS);
        ASSERT_EQ(subpass.colorAttachmentCount, targets.renderTargetCount);
        const VkFormat colorFormats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
        for (std::uint32_t i = 0; i < targets.renderTargetCount; ++i) {
            EXPECT_EQ(attachments[i].format, colorFormats[i]);
            EXPECT_EQ(attachments[i].samples, VK_SAMPLE_COUNT_4_BIT);
            // Loading and storing keep what was drawn before the pass. Together with equal initial
            // and final layouts below, this means the pass makes no layout change of its own: the
            // image must already be in the attachment layout when the pass begins.
            EXPECT_EQ(attachments[i].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
            EXPECT_EQ(attachments[i].storeOp, VK_ATTACHMENT_STORE_OP_STORE);
            EXPECT_EQ(attachments[i].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
            EXPECT_EQ(attachments[i].initialLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
            EXPECT_EQ(attachments[i].finalLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
            EXPECT_EQ(subpass.pColorAttachments[i].attachment, i);
            EXPECT_EQ(subpass.pColorAttachments[i].layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        }
        if (targets.renderTargetCount == 0) {
            EXPECT_EQ(subpass.pColorAttachments, nullptr);
        }
        // Without a depth format the last attachment is a colour one, so the depth checks below
        // would look at the wrong entry and are skipped.
        if (targets.depthFormat == RenderFormat::UNKNOWN) {
            EXPECT_EQ(subpass.pDepthStencilAttachment, nullptr);
            continue;
        }
        // The depth attachment comes after the colour attachments.
        const VkAttachmentDescription& depth = attachments[targets.attachments - 1];
        EXPECT_EQ(depth.format,
                  targets.depthFormat == RenderFormat::D32_FLOAT ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_D16_UNORM);
        // Stencil contents are kept here, while the colour attachments, which have none, use
        // DONT_CARE.
        EXPECT_EQ(depth.stencilLoadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
        EXPECT_EQ(depth.stencilStoreOp, VK_ATTACHMENT_STORE_OP_STORE);
        EXPECT_EQ(depth.initialLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        EXPECT_EQ(depth.finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        ASSERT_NE(subpass.pDepthStencilAttachment, nullptr);
        // With two colour targets the depth attachment is number 3 - 1 = 2; with none it is number
        // 0.
        EXPECT_EQ(subpass.pDepthStencilAttachment->attachment, targets.attachments - 1);
        EXPECT_EQ(subpass.pDepthStencilAttachment->layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    }
}

// Stored positions are sixteenths of a pixel from -8 to 7, spread over the device's range.
TEST(VulkanPipelineState, SampleLocationsOnTheDeviceRange) {
    struct LocationCase {
        RenderMultisamplingLocation stored;
        float x;
        float y;
    };
    // On the range 0 to 0.9375 the sixteen positions lie 0.9375 / 15 = 1/16 apart: -8 gives 0, 0
    // gives 8/16 = 0.5 and 7 gives 15/16 = 0.9375. The first and last cases mirror x and y, so
    // mixing up the axes would fail.
    for (const LocationCase& location : {
             LocationCase{{-8, 7}, 0.0f, 0.9375f},
             LocationCase{{0, 0}, 0.5f, 0.5f},
             LocationCase{{7, -8}, 0.9375f, 0.0f},
         }) {
        const VkSampleLocationEXT placed = vulkanSampleLocation(location.stored, 0.0f, 0.9375f);
        // The conversion to int makes the message show a number even if the stored type is as
        // small as a character.
        EXPECT_FLOAT_EQ(placed.x, location.x) << int(location.stored.x);
        EXPECT_FLOAT_EQ(placed.y, location.y) << int(location.stored.y);
    }

    const StandInShader vertex(0x10, "VSMain");
    const StandInShader pixel(0x30, "PSMain");
    RenderGraphicsPipelineDesc desc = graphicsDesc(&vertex, &pixel);
    desc.multisampling.sampleCount = 4;
    // This flag is what makes the builder chain its sample locations structure to the multisample
    // state; a sample count of 4 alone does not.
    desc.multisampling.sampleLocationsEnabled = true;
    desc.multisampling.sampleLocations[0] = {-8, 7};
    desc.multisampling.sampleLocations[1] = {0, 0};
    desc.multisampling.sampleLocations[4] = {7, 7}; // past the sample count: unused
    const float range[2] = {0.0f, 0.9375f};
    const VulkanGraphicsPipelineBuilder builder(desc, range);
    // The chained structure is a member of the builder, so like the other pointers it is valid
    // only as long as the builder is.
    ASSERT_EQ(builder.multisampleState.pNext, &builder.sampleLocationsState);
    EXPECT_EQ(builder.sampleLocationsState.sampleLocationsEnable, VK_TRUE);
    const VkSampleLocationsInfoEXT& info = builder.sampleLocationsState.sampleLocationsInfo;
    EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT);
    EXPECT_EQ(info.sampleLocationsPerPixel, VK_SAMPLE_COUNT_4_BIT);
    EXPECT_EQ(info.sampleLocationGridSize.width, 1u);
    EXPECT_EQ(info.sampleLocationGridSize.height, 1u);
    // Vulkan wants samples per pixel times grid width times grid height, here 4 * 1 * 1 = 4
    // locations.
    ASSERT_EQ(info.sampleLocationsCount, 4u);
    EXPECT_FLOAT_EQ(info.pSampleLocations[0].x, 0.0f);
    EXPECT_FLOAT_EQ(info.pSampleLocations[0].y, 0.9375f);
    EXPECT_FLOAT_EQ(info.pSampleLocations[1].x, 0.5f);
    // Location 3 was never set, so it keeps the default position 0, which is placed at 0.5.
    // Picking up entry 4 by mistake would give 0.9375.
    EXPECT_FLOAT_EQ(info.pSampleLocations[3].y, 0.5f);
}

} // namespace vulkan_pipeline_state
} // namespace
