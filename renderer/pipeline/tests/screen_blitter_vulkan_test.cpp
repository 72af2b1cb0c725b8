// The screen blitter on Vulkan: the VI's picture lands where `computeViewportScale` puts it in a
// target of another size, with every filter, and the VI's gamma bit brightens it. One test, so
// that the device is made once.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "vaelo/render_worker.h"
#include "vaelo/screen_blitter.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vi_registers.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/viewport_scale.h"

namespace Vaelo {
namespace {

using testing::VulkanTest;
using testing::VulkanTestDevice;

constexpr std::uint32_t SourceWidth = 320;
constexpr std::uint32_t SourceHeight = 240;
// The target is wider in shape than the source, so the picture leaves a bar on each side where the
// clear colour must survive.
constexpr std::uint32_t TargetWidth = 100;
constexpr std::uint32_t TargetHeight = 50;

// Describes both textures, and again the target when it is read back, so creation and readback
// agree on size and format.
RenderTextureDesc colorTarget(std::uint32_t width, std::uint32_t height, RenderFormat format) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.format = format;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    return desc;
}

// The description only points at the local array, which therefore has to live until
// `createFramebuffer` returns. The caller keeps the texture alive for as long as the framebuffer
// is used.
std::unique_ptr<RenderFramebuffer> framebufferOf(RenderDevice* device, const RenderTexture* texture) {
    const RenderTexture* attachments[] = {texture};
    RenderFramebufferDesc desc;
    desc.colorAttachments = attachments;
    desc.colorAttachmentsCount = 1;
    return device->createFramebuffer(desc);
}

// A 320 x 240 16-bit picture, with or without the gamma bit.
VI pictureVI(bool gamma) {
    return testing::picture320x240(0x100000, 2 | (gamma ? VI::gammaEnableBit : 0));
}

// Keeps one device, one source, one target and one blitter for all blits of a test, so each blit
// has to set up both textures again.
class ScreenBlitterOnVulkan : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<VulkanTestDevice>();
        // A failure here leaves the remaining members null. GoogleTest then skips the test body
        // but still calls `TearDown`, where resetting a null pointer does nothing.
        ASSERT_TRUE(*vulkan);
        worker = std::make_unique<RenderWorker>(device(), "Present Graphics", RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(vulkan->renderInterface.get(), device());
        source = device()->createTexture(colorTarget(SourceWidth, SourceHeight, RenderFormat::R8G8B8A8_UNORM));
        sourceFramebuffer = framebufferOf(device(), source.get());
        target = device()->createTexture(colorTarget(TargetWidth, TargetHeight, RenderFormat::B8G8R8A8_UNORM));
        targetFramebuffer = framebufferOf(device(), target.get());
    }

    // Releases in reverse order of use: framebuffers before their textures, and the device after
    // everything made from it.
    void TearDown() override {
        blitter.reset();
        targetFramebuffer.reset();
        target.reset();
        sourceFramebuffer.reset();
        source.reset();
        library.reset();
        worker.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    RenderDevice* device() { return vulkan->device.get(); }

    // Fills the source with `grey`, clears the target to red and blits; returns the target.
    testing::TexturePixels blit(float grey, std::uint32_t filtering, bool gamma) {
        {
            // The block ends the execution before the readback: its destructor submits the list
            // and waits, so the target is finished when it is read.
            RenderWorkerExecution execution(worker.get());
            RenderCommandList* list = worker->commandList.get();
            RenderTextureBarrier toWrite[] = {{source.get(), RenderTextureLayout::COLOR_WRITE},
                                              {target.get(), RenderTextureLayout::COLOR_WRITE}};
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 2);
            list->setFramebuffer(sourceFramebuffer.get());
            list->clearColor(0, RenderColor{grey, grey, grey, 1.0f}, nullptr, 0);
            // The blitter samples the source, so it has to leave the write layout after its clear.
            // The target stays in COLOR_WRITE for the draw.
            RenderTextureBarrier toRead[] = {{source.get(), RenderTextureLayout::SHADER_READ}};
            list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toRead, 1);
            list->setFramebuffer(targetFramebuffer.get());
            // Red marks what the blit leaves alone, as a grey picture can never produce it.
            list->clearColor(0, RenderColor{1.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
            PresentContext context;
            context.device = device();
            context.commandList = list;
            context.texture = source.get();
            context.shaderLibrary = library.get();
            context.textureWidth = SourceWidth;
            context.textureHeight = SourceHeight;
            context.filtering = filtering;
            context.vi = pictureVI(gamma);
            context.width = TargetWidth;
            context.height = TargetHeight;
            // The context names no framebuffer, so the picture goes to the one bound last, which
            // is the target.
            blitter->render(context);
        }
        return testing::readTexture(*device(), *worker->commandQueue, *target,
                                    colorTarget(TargetWidth, TargetHeight, RenderFormat::B8G8R8A8_UNORM));
    }

    std::unique_ptr<VulkanTestDevice> vulkan;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderTexture> source;
    std::unique_ptr<RenderFramebuffer> sourceFramebuffer;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> targetFramebuffer;
    std::unique_ptr<ScreenBlitter> blitter = std::make_unique<ScreenBlitter>();
};

TEST_F(ScreenBlitterOnVulkan, EachFilterDrawsThePictureAtThePredictedViewportWithTheVIGamma) {
    RenderViewport viewport;
    RenderRect scissor;
    float2 scaledSize;
    computeViewportScale(nullptr, pictureVI(false), {1.0f, 1.0f}, 1, viewport, scissor, scaledSize, TargetWidth,
                         TargetHeight);
    // A 4:3 picture in a 2:1 target: full height, centred.
    ASSERT_NEAR(viewport.x, 50.0f - 50.0f * 640.0f / 480.0f / 2.0f, 1e-3f);
    // The viewport starts at about 16.67 and is about 66.67 wide, so `left` is 17 and `right` is
    // 83. The checks use columns 15 and 84, which lie wholly outside, and 18, which lies wholly
    // inside. The partly covered edge columns 16 and 83 are not checked, as their colour may
    // depend on the filter.
    const std::uint32_t left = static_cast<std::uint32_t>(std::ceil(viewport.x));
    const std::uint32_t right = static_cast<std::uint32_t>(viewport.x + viewport.width);

    // B8G8R8A8 reads as 0xAARRGGBB.
    constexpr std::uint32_t red = 0xFFFF0000;
    for (const std::uint32_t filtering : {0u, 1u, 2u}) {
        const testing::TexturePixels pixels = blit(0.25f, filtering, false);
        ASSERT_EQ(pixels.width, TargetWidth);
        // Rows 1, 25 and 48 lie near the top, in the middle and near the bottom, which shows that
        // the picture fills the full height.
        for (const std::uint32_t y : {1u, TargetHeight / 2, TargetHeight - 2}) {
            EXPECT_EQ(pixels.word(left - 2, y), red) << "filter " << filtering << ": left of the picture";
            EXPECT_EQ(pixels.word(right + 1, y), red) << "filter " << filtering << ": right of the picture";
            const std::uint32_t inside = pixels.word(TargetWidth / 2, y);
            // A grey of 0.25 is 63.75 in eight bits, stored as 64; the tolerance of 2 leaves room
            // for rounding in the filters.
            EXPECT_NEAR(static_cast<int>(inside & 0xFF), 64, 2) << "filter " << filtering << " row " << y;
            EXPECT_EQ(inside & 0xFF, (inside >> 8) & 0xFF) << "grey stays grey";
        }
        EXPECT_NE(pixels.word(left + 1, TargetHeight / 2), red) << "filter " << filtering;
    }

    // The VI's gamma bit raises the picture to 1 / 2.2.
    const testing::TexturePixels corrected = blit(0.25f, 1, true);
    // 64 / 255 is about 0.251, and raised to 0.4545 it is about 0.533, or 136 in eight bits. That
    // is far from the uncorrected 64, so the tolerance cannot hide a missing correction.
    const int expected = static_cast<int>(std::lround(std::pow(64.0 / 255.0, 0.45454544) * 255.0));
    EXPECT_NEAR(static_cast<int>(corrected.word(TargetWidth / 2, TargetHeight / 2) & 0xFF), expected, 2);
    // Comes after the last blit, so that messages from all four blits and their readbacks count.
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
