// The framebuffer manager on Vulkan: RDRAM written in the console's order reaches render targets
// and copy targets with the right colours, and CPU changes are counted pixel by pixel. Every
// test reads the textures back and fails when the validation layer reported anything.

#include <gtest/gtest.h>

#include <memory>
#include <unordered_set>
#include <vector>

#include "vaelo/framebuffer_manager.h"
#include "vaelo/rdram_snapshot.h"
#include "vaelo/render_target_manager.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/rdram_image.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo {
namespace {

using testing::RDRAMImage;
using testing::TexturePixels;

// Writes a known gradient into an RDRAM image, sends it through the framebuffer manager on a real
// device, and compares the textures read back with colours computed on the CPU. One path goes from
// change detection through an upload to a change draw into a render target; the other goes from a
// snapshot through a region copy to a reinterpretation of that copy. The fixture holds the device,
// worker, shaders and manager that the tests share. Commands are recorded in a scoped execution
// that closes before any readback.
constexpr std::uint32_t Address = 0x200000;

// A 5-5-5-1 gradient whose channels differ per pixel, so a pixel read from the wrong place or
// with its bytes swapped shows.
std::uint16_t gradient(std::uint32_t x, std::uint32_t y) {
    // Red is in bits 11 to 15, green in 6 to 10, blue in 1 to 5 and alpha in bit 0. Pixel (3, 2)
    // has 3, 2 and 3 + 4 = 7, so 0x188F. Alpha is set everywhere, so no gradient pixel equals the
    // 0x0000 written later as a change.
    return static_cast<std::uint16_t>(((x & 31) << 11) | ((y & 31) << 6) | (((x + 2 * y) & 31) << 1) | 1);
}

// The 8-bit colour the RDP's 5-bit channels widen to, as R8G8B8A8 reads back (0xAABBGGRR).
std::uint32_t expand(std::uint16_t pixel) {
    // Repeats the top bits at the bottom so that 31 becomes 255 and not 248. With it the pixel
    // 0x188F reads back as 0xFF391018.
    const auto widen = [](std::uint32_t c) { return (c << 3) | (c >> 2); };
    return widen((pixel >> 11) & 31) | (widen((pixel >> 6) & 31) << 8) | (widen((pixel >> 1) & 31) << 16) |
           ((pixel & 1) != 0 ? 0xFF000000u : 0u);
}

class FramebufferManagerOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        worker =
            std::make_unique<RenderWorker>(vulkan->device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        // 8-bit colour, so texels read back as bytes.
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(vulkan->renderInterface.get(), vulkan->device.get());
        library->setupMultisamplingShaders(vulkan->renderInterface.get(), vulkan->device.get(), RenderMultisampling{});
        rdram = std::make_unique<RDRAMImage>();
    }

    // The order matters: what was created on the device goes before the worker, and the device
    // goes last. The messages are checked after that, so anything the validation layer reports
    // while objects are destroyed fails the test too. Left to the fixture's destructor, the
    // members would go after the check.
    void TearDown() override {
        manager.reset();
        renderTargets.reset();
        pool.reset();
        library.reset();
        worker.reset();
        vulkan.reset();
        expectNoValidationMessages();
        VulkanTest::TearDown();
    }

    // The size has to be that of the texture itself, which for a copy target can be larger than
    // the region copied.
    TexturePixels read(RenderTexture* texture, std::uint32_t width, std::uint32_t height) {
        RenderTextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = RenderTarget::colorBufferFormat(false);
        return testing::readTexture(*vulkan->device, *worker->commandQueue, *texture, desc);
    }

    // A 16-bit colour framebuffer holding the gradient, drawn by pairs over `bytes`.
    Framebuffer& gradientFramebuffer(std::uint32_t width, std::uint32_t height) {
        rdram->writeRect16(Address, width, 0, 0, width, height, gradient);
        Framebuffer& framebuffer = manager->updateFramebuffer(Address, 2, width, height);
        framebuffer.lastFormat = 0;
        // The span that detection hashes is set apart from the record's width and height; 32 x 16
        // pixels give 1024 bytes.
        framebuffer.rdramByteSize = width * 2 * height;
        return framebuffer;
    }

    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RDRAMImage> rdram;
    std::unique_ptr<FramebufferChangePool> pool = std::make_unique<FramebufferChangePool>();
    std::unique_ptr<RenderTargetManager> renderTargets = std::make_unique<RenderTargetManager>();
    std::unique_ptr<FramebufferManager> manager = std::make_unique<FramebufferManager>(RDRAMImage::Size);
};

TEST_F(FramebufferManagerOnVulkan, CPUGradientReachesTheRenderTargetThroughAChangeDraw) {
    constexpr std::uint32_t Width = 32, Height = 16;
    Framebuffer& framebuffer = gradientFramebuffer(Width, Height);
    framebuffer.contentType = Framebuffer::ColorContent;
    RenderTarget* target = renderTargets->get({Address, Width, 2, RenderTarget::ColorType});
    std::vector<FramebufferOperation> operations;
    std::vector<std::uint32_t> dropped;
    {
        RenderWorkerExecution execution(worker.get());
        target->resize(worker.get(), Width, Height);
        // Gives the target a known content first, so a pixel that the change draw misses differs
        // from the gradient.
        target->clearColor(worker.get());
        std::vector<Framebuffer*> changed;
        manager->detectRDRAMChanges(rdram->data(), changed, true);
        ASSERT_EQ(changed.size(), 1u);
        // The `false` keeps the framebuffer although all of its 1024 bytes changed. With `true`,
        // as in the next test, a quarter is enough to drop it.
        manager->uploadRDRAMChanges(worker.get(), changed, *pool, rdram->data(), false, operations, dropped,
                                    library.get());
        ASSERT_EQ(operations.size(), 1u);
        EXPECT_EQ(operations[0].type, FramebufferOperation::ChangeDraw);
        manager->executeOperations(worker.get(), *pool, nullptr, library.get(), nullptr, operations, *renderTargets, 0,
                                   1);
    }
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(framebuffer.cpuChangedBytes, static_cast<std::int32_t>(Width * Height * 2))
        << "a first upload changes every pixel";
    const TexturePixels pixels = read(target->texture.get(), Width, Height);
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            ASSERT_EQ(pixels.word(x, y), expand(gradient(x, y))) << x << "," << y;
        }
    }
}

TEST_F(FramebufferManagerOnVulkan, CPUChangesCountPixelsAndAQuarterDropsTheFramebuffer) {
    constexpr std::uint32_t Width = 32, Height = 16;
    Framebuffer& framebuffer = gradientFramebuffer(Width, Height);
    std::vector<Framebuffer*> changed;
    std::vector<FramebufferOperation> operations;
    std::vector<std::uint32_t> dropped;
    const auto upload = [&] {
        RenderWorkerExecution execution(worker.get());
        manager->detectRDRAMChanges(rdram->data(), changed, true);
        manager->uploadRDRAMChanges(worker.get(), changed, *pool, rdram->data(), true, operations, dropped,
                                    library.get());
    };
    {
        // Uploads the untouched gradient once as the base for later comparisons. It counts as
        // wholly changed, so dropping is turned off here and the count is cleared afterwards.
        RenderWorkerExecution execution(worker.get());
        manager->detectRDRAMChanges(rdram->data(), changed, true);
        manager->uploadRDRAMChanges(worker.get(), changed, *pool, rdram->data(), false, operations, dropped,
                                    library.get());
    }
    framebuffer.cpuChangedBytes = 0;
    pool->releaseAll();

    // 127 pixels: 254 bytes, below a quarter of the 1024.
    rdram->writeRect16(Address, Width, 0, 0, Width, 3, [](std::uint32_t, std::uint32_t) { return 0x0000; });
    // With the three whole rows above this makes 3 * 32 + 31 = 127 pixels.
    rdram->writeRect16(Address, Width, 0, 3, 31, 1, [](std::uint32_t, std::uint32_t) { return 0x0000; });
    upload();
    EXPECT_EQ(framebuffer.cpuChangedBytes, 254);
    EXPECT_TRUE(dropped.empty());
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].changeDraw.address, Address);
    EXPECT_NE(pool->find(operations[0].changeDraw.changeId), nullptr);

    // One more pixel: exactly a quarter.
    rdram->writeHalf(Address + 2 * (3 * Width + 31), 0x0000);
    // The count carries over between uploads: 254 bytes from before plus 2 for this pixel make
    // 256. The limit is inclusive, so 256 of 1024 drops the framebuffer, and its address is listed
    // in place of a change draw.
    upload();
    EXPECT_EQ(framebuffer.cpuChangedBytes, 256);
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(dropped, std::vector<std::uint32_t>{Address});
}

TEST_F(FramebufferManagerOnVulkan, RegionCopyAndReinterpretationWithoutAPalette) {
    constexpr std::uint32_t Width = 64, Height = 32;
    gradientFramebuffer(Width, Height);
    RDRAMSnapshotBuffer snapshot;
    // No change draw runs in this test, so the snapshot is where the copy's pixels come from.
    manager->snapshotFramebuffers(snapshot, rdram->data(), 0);

    const std::uint64_t copyId = manager->acquireCopyTarget(32, 16);
    const std::uint64_t reinterpretedId = manager->acquireCopyTarget(32, 16);
    const FramebufferTileCopy region{Address, 2, 0, 8, 8, 40, 24, 32, 0};
    FramebufferReinterpretation reinterpretation;
    // Reads the target that the copy fills, so the copy has to come first in the list.
    reinterpretation.sourceId = copyId;
    reinterpretation.sourceSiz = 2;
    reinterpretation.destinationId = reinterpretedId;
    reinterpretation.destinationSiz = 1;
    reinterpretation.destinationFormat = 4;
    std::vector<FramebufferOperation> operations = {FramebufferManager::makeCopyOperation(copyId, region),
                                                    FramebufferManager::makeReinterpretOperation(reinterpretation)};
    {
        RenderWorkerExecution execution(worker.get());
        manager->processOperations(worker.get(), *pool, &snapshot, library.get(), nullptr, operations, *renderTargets,
                                   {1.0f, 1.0f, 0.0f, 0.0f}, 0, 1);
    }
    const FramebufferCopyTarget* copy = manager->findCopyTarget(copyId);
    ASSERT_NE(copy->texture, nullptr);
    // Reads the whole texture, but the loops compare just the 32 x 16 texels that the region
    // covers.
    const TexturePixels copied = read(copy->texture.get(), copy->textureWidth, copy->textureHeight);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            ASSERT_EQ(copied.word(x, y), expand(gradient(8 + x, 8 + y))) << x << "," << y;
        }
    }

    // 8-bit intensity over 16-bit colour without a palette: twice as many texels, each column
    // pair reading one source pixel.
    const FramebufferCopyTarget* reinterpreted = manager->findCopyTarget(reinterpretedId);
    ASSERT_NE(reinterpreted->texture, nullptr);
    // Acquired with a width of 32, then widened: 32 pixels of two bytes hold 64 texels of one
    // byte.
    EXPECT_EQ(reinterpreted->width, 64u);
    EXPECT_NE(manager->emptyPaletteTexture, nullptr);
    const TexturePixels wide =
        read(reinterpreted->texture.get(), reinterpreted->textureWidth, reinterpreted->textureHeight);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(wide.word(x, y), expand(gradient(8 + x / 2, 8 + y))) << x << "," << y;
        }
    }
}

} // namespace
} // namespace Vaelo
