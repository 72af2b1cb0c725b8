// What the Vulkan command list hands Vulkan, counted on the loader's command entry points
// where a picture cannot show it: when render passes begin and end, and the barriers derived
// from each texture's record. Also the framebuffers' render passes, and the pure translations.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/vulkan_command_list.h"
#include "vaelo/vulkan_framebuffer.h"
#include "vaelo/vulkan_resources.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_gpu_fixture.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::EntryPointSwap;
using Vaelo::testing::targetDesc;
using Vaelo::testing::VulkanGpu;

// Puts counting wrappers in place of the loader's global function pointers, records real command
// lists and compares the calls noted with those expected. A test first creates its resources and
// then a CountingWrappers, which clears the global record and swaps the wrappers in; from then on
// each wrapped command is noted and passed to the saved driver function. Expectations inside a
// recording lambda see the counts as they grow, and those after gpu.run see the finished list.
// There is one record for all wrappers, so two CountingWrappers must not be alive together. The
// translation and framebuffer tests use no wrappers and look at returned values and stored fields.
class VulkanCommandRecordingTest : public Vaelo::testing::VulkanTest {};

// What the wrapped entry points saw; the wrappers pass every call on to the driver.
struct Recorded {
    int beginRenderPass = 0;
    int endRenderPass = 0;
    // One vkCmdPipelineBarrier call. The image barriers are copied, because the caller's array
    // need not outlive the call.
    struct Barrier {
        VkPipelineStageFlags srcStages;
        VkPipelineStageFlags dstStages;
        std::vector<VkImageMemoryBarrier> images;
        std::uint32_t bufferCount;
    };
    std::vector<Barrier> barriers;
    std::vector<std::uint32_t> viewportCounts;
    std::vector<std::uint32_t> scissorCounts;

    // The driver's own functions, which the wrappers call through. They are filled in when the
    // entry points are swapped and have to be set before a wrapped command is recorded.
    PFN_vkCmdBeginRenderPass driverBegin = nullptr;
    PFN_vkCmdEndRenderPass driverEnd = nullptr;
    PFN_vkCmdPipelineBarrier driverBarrier = nullptr;
    PFN_vkCmdSetViewport driverViewport = nullptr;
    PFN_vkCmdSetScissor driverScissor = nullptr;
};
// A global because the wrappers have to be lambdas without captures: only those convert to the
// plain function pointers that Vulkan's entry points are.
Recorded recorded;

// Starts each recording from nothing, before the wrappers below save the driver's entry
// points into it.
struct FreshRecord {
    FreshRecord() { recorded = {}; }
};

// A base class is constructed before the members, so the record is cleared first and the swaps
// then store the driver's functions in it. The other way round the clearing would wipe them, and
// the first wrapped command would call a null pointer.
struct CountingWrappers : FreshRecord {
    EntryPointSwap<PFN_vkCmdBeginRenderPass> begin{
        vkCmdBeginRenderPass,
        [](VkCommandBuffer buffer, const VkRenderPassBeginInfo* info, VkSubpassContents contents) {
            ++recorded.beginRenderPass;
            recorded.driverBegin(buffer, info, contents);
        },
        &recorded.driverBegin};
    EntryPointSwap<PFN_vkCmdEndRenderPass> end{vkCmdEndRenderPass,
                                               [](VkCommandBuffer buffer) {
                                                   ++recorded.endRenderPass;
                                                   recorded.driverEnd(buffer);
                                               },
                                               &recorded.driverEnd};
    EntryPointSwap<PFN_vkCmdPipelineBarrier> barrier{
        vkCmdPipelineBarrier,
        [](VkCommandBuffer buffer, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags flags,
           std::uint32_t memoryCount, const VkMemoryBarrier* memory, std::uint32_t bufferCount,
           const VkBufferMemoryBarrier* buffers, std::uint32_t imageCount, const VkImageMemoryBarrier* images) {
            // With an image count of 0 the range is empty, and so is the vector, even if the
            // pointer is null.
            recorded.barriers.push_back(
                {src, dst, std::vector<VkImageMemoryBarrier>(images, images + imageCount), bufferCount});
            recorded.driverBarrier(buffer, src, dst, flags, memoryCount, memory, bufferCount, buffers, imageCount,
                                   images);
        },
        &recorded.driverBarrier};
    EntryPointSwap<PFN_vkCmdSetViewport> viewport{
        vkCmdSetViewport,
        [](VkCommandBuffer buffer, std::uint32_t first, std::uint32_t count, const VkViewport* viewports) {
            // Only the number handed over in this call is kept, which is what the test compares.
            recorded.viewportCounts.push_back(count);
            recorded.driverViewport(buffer, first, count, viewports);
        },
        &recorded.driverViewport};
    EntryPointSwap<PFN_vkCmdSetScissor> scissor{
        vkCmdSetScissor,
        [](VkCommandBuffer buffer, std::uint32_t first, std::uint32_t count, const VkRect2D* scissors) {
            recorded.scissorCounts.push_back(count);
            recorded.driverScissor(buffer, first, count, scissors);
        },
        &recorded.driverScissor};
};

TEST(VulkanCommandTranslation, PipelineStagesAndIndexTypes) {
    // The expected masks are written out by hand, so that the test does not lean on the function
    // it checks.
    constexpr VkPipelineStageFlags Graphics =
        VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
        VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    // The host stage belongs to COPY, so that a barrier after a copy into a readback buffer also
    // covers the host's reading of it.
    constexpr VkPipelineStageFlags Copy = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    constexpr VkPipelineStageFlags Raytracing =
        VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    // The second argument lets the ray tracing stages in, and of the stages tested here only
    // COMPUTE gains them: GRAPHICS and COPY are asked with true as well and stay as they are.
    EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::NONE, true), 0u);
    EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::GRAPHICS, true), Graphics);
    EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::COMPUTE, false),
              VkPipelineStageFlags{VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT});
    EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::COMPUTE, true), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | Raytracing);
    EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::COPY, true), Copy);
    // Stages can be combined, and the result is the union of their masks.
    EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COPY, false), Graphics | Copy);

    EXPECT_EQ(toVkIndexType(RenderFormat::R32_UINT), VK_INDEX_TYPE_UINT32);
    EXPECT_EQ(toVkIndexType(RenderFormat::R16_UINT), VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(toVkIndexType(RenderFormat::R8_UINT), VK_INDEX_TYPE_UINT8_EXT);
    // A format that is no index format gives VK_INDEX_TYPE_MAX_ENUM, which is not a type that
    // Vulkan could be given.
    EXPECT_EQ(toVkIndexType(RenderFormat::R32_FLOAT), VK_INDEX_TYPE_MAX_ENUM);
}

TEST_F(VulkanCommandRecordingTest, RenderPassesOpenLazilyAndCloseForCopies) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    const RenderTextureDesc desc = targetDesc(RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> texture = gpu.device().createTexture(desc);
    const RenderTexture* attachments[] = {texture.get()};
    std::unique_ptr<RenderFramebuffer> framebuffer = gpu.device().createFramebuffer({attachments, 1, nullptr, false});
    std::unique_ptr<RenderBuffer> source = gpu.buffer(256, RenderHeapType::UPLOAD);
    std::unique_ptr<RenderBuffer> destination = gpu.buffer(256, RenderHeapType::DEFAULT);
    std::unique_ptr<RenderPipelineLayout> layout = gpu.device().createPipelineLayout({});
    std::unique_ptr<RenderShader> vertex =
        gpu.shader(TestFullScreenVSBlobSPIRV, TestFullScreenVSBlobSPIRVSize, "VSMain");
    std::unique_ptr<RenderShader> pixel =
        gpu.shader(TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain");
    std::unique_ptr<RenderPipeline> pipeline =
        gpu.device().createGraphicsPipeline(Vaelo::testing::constantColorDesc(layout.get(), vertex.get(), pixel.get()));

    // Created after the resources and the pipeline, so that nothing recorded while making those
    // enters the counts.
    CountingWrappers wrappers;
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toTarget = {texture.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list.setFramebuffer(framebuffer.get());
        Vaelo::testing::setWholeTarget(list);
        list.setPipeline(pipeline.get());
        list.setGraphicsPipelineLayout(layout.get());
        // Binding records no pass.
        EXPECT_EQ(recorded.beginRenderPass, 0);
        // The first draw opens the pass for the framebuffer bound above, and the second goes into
        // the same pass, so the count stays at 1.
        list.drawInstanced(3, 1, 0, 0);
        list.drawInstanced(3, 1, 0, 0);
        EXPECT_EQ(recorded.beginRenderPass, 1);
        EXPECT_EQ(recorded.endRenderPass, 0);
        // Empty barriers keep the pass open.
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);
        EXPECT_EQ(recorded.endRenderPass, 0);
        // A copy may not run inside it.
        list.copyBufferRegion({destination.get(), 0}, {source.get(), 0}, 256);
        EXPECT_EQ(recorded.endRenderPass, 1);
        // The copy has closed the pass, so this draw opens a second one. The clear that follows
        // goes into that pass instead of opening a third.
        list.drawInstanced(3, 1, 0, 0);
        list.clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f});
        EXPECT_EQ(recorded.beginRenderPass, 2);
        // One viewport below two, all of them from two on.
        const RenderViewport viewports[3] = {{0, 0, 64, 64, 0, 1}, {0, 0, 32, 32, 0, 1}, {0, 0, 16, 16, 0, 1}};
        const RenderRect scissors[3] = {{0, 0, 64, 64}, {0, 0, 32, 32}, {0, 0, 16, 16}};
        list.setViewports(viewports, 1);
        list.setScissors(scissors, 1);
        list.setViewports(viewports, 3);
        list.setScissors(scissors, 3);
    });
    EXPECT_EQ(recorded.beginRenderPass, 2);
    // The copy ended the first pass. The second was left open for the clear and has to be ended
    // before the list is finished, since Vulkan does not allow a command buffer to end inside a
    // render pass.
    EXPECT_EQ(recorded.endRenderPass, 2);
    // The first 1 comes from setWholeTarget before the draws, the other two entries from the calls
    // at the end of the recording.
    EXPECT_EQ(recorded.viewportCounts, (std::vector<std::uint32_t>{1, 1, 3}));
    EXPECT_EQ(recorded.scissorCounts, (std::vector<std::uint32_t>{1, 1, 3}));
}

TEST_F(VulkanCommandRecordingTest, BarriersFollowEachTexturesRecord) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    // The three mip levels are there to show that a barrier covers all of them.
    const RenderTextureDesc desc =
        Vaelo::testing::textureDesc(RenderTextureDimension::TEXTURE_2D, 16, 16, 1, 3, RenderFormat::R8G8B8A8_UNORM,
                                    RenderTextureFlag::RENDER_TARGET);
    std::unique_ptr<RenderTexture> texture = gpu.device().createTexture(desc);
    const RenderTextureDesc depthDesc = targetDesc(RenderFormat::D32_FLOAT, 1, RenderTextureFlag::DEPTH_TARGET);
    std::unique_ptr<RenderTexture> depth = gpu.device().createTexture(depthDesc);

    CountingWrappers wrappers;
    gpu.run([&](RenderCommandList& list) {
        // Used twice: with both entries for the first barrier, and with a count of 1, the colour
        // texture alone, for the second.
        const RenderTextureBarrier toTarget[] = {{texture.get(), RenderTextureLayout::COLOR_WRITE},
                                                 {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTarget, 2);
        // The colour texture is in COLOR_WRITE already. The request must still reach Vulkan,
        // because writes before and after it need an order even when the layout stays the same.
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTarget, 1);
        const RenderTextureBarrier toCopy = {texture.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    });
    // One call for each of the three calls to barriers: the two textures of the first share a
    // single vkCmdPipelineBarrier.
    ASSERT_EQ(recorded.barriers.size(), 3u);

    // First barriers: from nothing, waiting on nothing.
    const Recorded::Barrier& first = recorded.barriers[0];
    EXPECT_EQ(first.srcStages, VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT});
    // The bottom of the pipe is added to the stages asked for, as the top is on the source side.
    // RenderBarrierStage::NONE translates to 0, and a plain Vulkan 1.1 barrier may not have an
    // empty stage mask.
    EXPECT_EQ(first.dstStages,
              toVkPipelineStages(RenderBarrierStage::GRAPHICS, false) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    ASSERT_EQ(first.images.size(), 2u);
    // VK_IMAGE_LAYOUT_UNDEFINED lets the driver drop what the image held, which fits only a
    // texture that has no contents yet.
    EXPECT_EQ(first.images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(first.images[0].newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(first.images[0].subresourceRange.aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
    // The texture keeps one layout for the whole image, so each barrier has to move all its mip
    // levels together.
    EXPECT_EQ(first.images[0].subresourceRange.levelCount, 3u);
    EXPECT_EQ(first.images[1].newLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    // D32_FLOAT has no stencil part, so the aspect is depth alone although the layout is the one
    // for depth and stencil.
    EXPECT_EQ(first.images[1].subresourceRange.aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});

    // Colour write to colour write still orders the writes, after the graphics stages.
    const Recorded::Barrier& again = recorded.barriers[1];
    ASSERT_EQ(again.images.size(), 1u);
    EXPECT_EQ(again.images[0].oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(again.images[0].newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // The caller names only the stages that follow. The ones to wait for come from the texture's
    // record, where the first barrier left the graphics stages.
    EXPECT_EQ(again.srcStages,
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | toVkPipelineStages(RenderBarrierStage::GRAPHICS, false));

    const Recorded::Barrier& toCopy = recorded.barriers[2];
    ASSERT_EQ(toCopy.images.size(), 1u);
    EXPECT_EQ(toCopy.images[0].oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(toCopy.images[0].newLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(toCopy.dstStages,
              toVkPipelineStages(RenderBarrierStage::COPY, false) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    const auto& vulkanTexture = static_cast<const VulkanTexture&>(*texture);
    // The record belongs to the texture and not to the list, so the next barrier on it, in this
    // list or a later one, starts from COPY_SOURCE and the copy stages.
    EXPECT_EQ(vulkanTexture.textureLayout, RenderTextureLayout::COPY_SOURCE);
    EXPECT_EQ(vulkanTexture.barrierStages, RenderBarrierStages{RenderBarrierStage::COPY});
}

TEST_F(VulkanCommandRecordingTest, FramebufferAttachments) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    VulkanDevice& device = gpu.device();
    const RenderTextureDesc colorDesc = targetDesc(RenderFormat::R8G8B8A8_UNORM);
    RenderTextureDesc secondDesc = targetDesc(RenderFormat::R16G16B16A16_FLOAT);
    secondDesc.width = 32;
    RenderTextureDesc depthDesc = targetDesc(RenderFormat::D32_FLOAT, 1, RenderTextureFlag::DEPTH_TARGET);
    // Larger than the 64 x 64 colour texture both ways, so the framebuffer's size tells which
    // attachment it was taken from.
    depthDesc.width = 80;
    depthDesc.height = 72;
    std::unique_ptr<RenderTexture> first = device.createTexture(colorDesc);
    std::unique_ptr<RenderTexture> second = device.createTexture(secondDesc);
    std::unique_ptr<RenderTexture> depth = device.createTexture(depthDesc);
    const RenderTexture* colors[] = {first.get(), second.get()};
    // The last value makes the depth attachment read-only, which is why the read-only layout is
    // expected below.
    const RenderFramebufferDesc desc = {colors, 2, depth.get(), true};

    for (const bool noneOps : {false, true}) {
        SCOPED_TRACE(noneOps);
        // Built from the description and the flag without a device, so both settings can be
        // checked whatever the test machine supports.
        const VulkanFramebufferPass pass(desc, noneOps);
        // The colour attachments come first, in the order given, and depth comes last; so depth is
        // found at index 2.
        ASSERT_EQ(pass.attachments.size(), 3u);
        EXPECT_EQ(pass.attachments[0].format, VK_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ(pass.attachments[1].format, VK_FORMAT_R16G16B16A16_SFLOAT);
        for (int i = 0; i < 2; ++i) {
            // Passes are closed for copies and opened again for later draws, so each one has to
            // load what the one before it stored. Clearing or discarding here would lose the
            // earlier draws.
            EXPECT_EQ(pass.attachments[i].loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
            EXPECT_EQ(pass.attachments[i].storeOp, VK_ATTACHMENT_STORE_OP_STORE);
            EXPECT_EQ(pass.attachments[i].initialLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
            EXPECT_EQ(pass.colorReferences[i].attachment, std::uint32_t(i));
        }
        const VkAttachmentDescription& depthAttachment = pass.attachments[2];
        EXPECT_EQ(depthAttachment.format, VK_FORMAT_D32_SFLOAT);
        EXPECT_EQ(depthAttachment.initialLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        EXPECT_EQ(depthAttachment.finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        EXPECT_EQ(depthAttachment.loadOp, noneOps ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD);
        // Storing counts as a write to the attachment even when its layout is read-only; the NONE
        // operation leaves the memory alone.
        EXPECT_EQ(depthAttachment.storeOp, noneOps ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE);
        // The stencil operation follows the depth one, even for a format without stencil.
        EXPECT_EQ(depthAttachment.stencilLoadOp, depthAttachment.loadOp);
        EXPECT_EQ(pass.depthReference.attachment, 2u);
        EXPECT_EQ(pass.depthReference.layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    }

    // On the device: the size of the first colour texture, or of the depth texture alone.
    // (Vulkan takes attachments at least as large as the framebuffer.)
    const RenderTexture* firstOnly[] = {first.get()};
    // The second colour texture is left out here because its width of 32 would be too small beside
    // the first one's 64.
    std::unique_ptr<RenderFramebuffer> withColor = device.createFramebuffer({firstOnly, 1, depth.get(), false});
    // Without colour textures the array is null and its count 0, and the size has to come from the
    // depth texture.
    std::unique_ptr<RenderFramebuffer> depthOnly = device.createFramebuffer({nullptr, 0, depth.get(), true});
    const auto& colorFramebuffer = static_cast<const VulkanFramebuffer&>(*withColor);
    EXPECT_NE(colorFramebuffer.framebuffer, VK_NULL_HANDLE);
    EXPECT_EQ(withColor->getWidth(), 64u);
    EXPECT_EQ(withColor->getHeight(), 64u);
    EXPECT_TRUE(colorFramebuffer.contains(static_cast<const VulkanTexture*>(first.get())));
    EXPECT_TRUE(colorFramebuffer.contains(static_cast<const VulkanTexture*>(depth.get())));
    // A live texture of the same device that is not among the attachments, so contains has to tell
    // textures apart.
    EXPECT_FALSE(colorFramebuffer.contains(static_cast<const VulkanTexture*>(second.get())));
    EXPECT_NE(static_cast<const VulkanFramebuffer&>(*depthOnly).framebuffer, VK_NULL_HANDLE);
    EXPECT_EQ(depthOnly->getWidth(), 80u);
    EXPECT_EQ(depthOnly->getHeight(), 72u);
}

} // namespace
