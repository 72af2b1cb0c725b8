// Render-target operations on Vulkan: every test records on a worker, executes, reads the
// textures back and fails when the validation layer reported anything.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo {
namespace {

using testing::TexturePixels;
using testing::VulkanTest;
using testing::VulkanTestDevice;

// Texels are compared as 32-bit words with red in the lowest byte and alpha in the highest, so
// this is opaque black, the colour that clearColor leaves.
constexpr std::uint32_t Black = 0xFF000000;
constexpr std::uint32_t White = 0xFFFFFFFF;

RenderMultisampling sampleCount(std::uint32_t count) {
    RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// Each channel must lie in 0 to 255. Nothing is masked, so a larger value would spill into the
// next channel.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// Owns the device and what is built on it for one test. A test calls makeLibrary first, fills
// change sets with makeChanges, records its work inside run and reads the result back afterwards.
// The order matters because makeChanges submits jobs of its own and a read-back needs finished
// work.
class RenderTargetOnVulkan : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<VulkanTestDevice>();
        // A fatal failure here keeps the test body from running, so no test meets a missing
        // device. TearDown still runs, and resetting empty pointers does nothing.
        ASSERT_TRUE(*vulkan);
        worker =
            std::make_unique<RenderWorker>(vulkan->device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    }

    void TearDown() override {
        // The reverse of the order of use: pool, library and worker hold objects of the device, so
        // the device has to go last.
        pool.reset();
        library.reset();
        worker.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    RenderDevice* device() { return vulkan->device.get(); }

    // 8-bit colour targets, so that texels read back as bytes.
    void makeLibrary(const RenderMultisampling& multisampling, bool usesHardwareResolve) {
        // The first argument keeps HDR off, which has to match the false passed to the targets and
        // the format used in readColor.
        library = std::make_unique<ShaderLibrary>(false, usesHardwareResolve);
        library->setupCommonShaders(vulkan->renderInterface.get(), device());
        // The sample count has to be that of the multisampled targets the test draws to, since a
        // pipeline only works with targets of its own sample count.
        library->setupMultisamplingShaders(vulkan->renderInterface.get(), device(), multisampling);
    }

    // One job on the worker, executed and waited for.
    void run(const std::function<void()>& record) {
        // The job is submitted when this object goes out of scope, after record has returned.
        // Whatever the lambda captures by reference must live until run returns.
        RenderWorkerExecution execution(worker.get());
        record();
    }

    TexturePixels read(RenderTexture* texture, std::uint32_t width, std::uint32_t height, RenderFormat format) {
        // The read-back takes the size and format of level 0 from the description.
        RenderTextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        return testing::readTexture(*device(), *worker->commandQueue, *texture, desc);
    }
    TexturePixels readColor(RenderTexture* texture, std::uint32_t width, std::uint32_t height) {
        return read(texture, width, height, RenderTarget::colorBufferFormat(false));
    }

    // A change set of a (width x height) RDRAM framebuffer: `value` gives each pixel's colour,
    // `changed` whether it is drawn.
    FramebufferChange* makeChanges(std::uint32_t width, std::uint32_t height,
                                   const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& value,
                                   const std::function<bool(std::uint32_t, std::uint32_t)>& changed) {
        // Made on first use, so tests without change sets do not need a pool.
        if (pool == nullptr) {
            pool = std::make_unique<FramebufferChangePool>();
        }
        FramebufferChange* changes = pool->acquire(worker.get(), false, width, height, false);
        // The acquired images can be larger than asked for, so rows are indexed with the width of
        // the set and not with the argument. Texels outside the requested area keep a mask of 0
        // and are not drawn.
        std::vector<std::uint32_t> values(std::size_t{changes->width} * changes->height, 0);
        std::vector<std::uint8_t> mask(values.size(), 0);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                values[y * changes->width + x] = value(x, y);
                mask[y * changes->width + x] = changed(x, y) ? 1 : 0;
            }
        }
        // Each fill is a job of its own through run, so makeChanges must be called before the test
        // opens its own job and not inside it.
        fill(*changes->valueImage, RenderFormat::R8G8B8A8_UNORM, changes->width, changes->height, values.data(), 4);
        fill(*changes->booleanImage, RenderFormat::R8_UINT, changes->width, changes->height, mask.data(), 1);
        return changes;
    }

    std::unique_ptr<VulkanTestDevice> vulkan;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<FramebufferChangePool> pool;

private:
    // Texels into level 0 of a texture through an upload buffer.
    void fill(RenderTexture& texture, RenderFormat format, std::uint32_t width, std::uint32_t height,
              const void* texels, std::uint32_t texelSize) {
        const std::uint32_t rowBytes = width * texelSize;
        // Rows in the upload buffer start at multiples of 256 bytes. A row of 12 colour texels has
        // 48 bytes and takes 256. The pitch handed to the copy is in texels, 256 / 4 = 64 here,
        // and it divides evenly for the texel sizes 4 and 1.
        const std::uint32_t rowPitch = (rowBytes + 255) / 256 * 256;
        std::unique_ptr<RenderBuffer> staging =
            device()->createBuffer({std::uint64_t{rowPitch} * height, RenderHeapType::UPLOAD, 0, false});
        auto* mapped = static_cast<std::uint8_t*>(staging->map());
        ASSERT_NE(mapped, nullptr);
        // The source rows are tightly packed and those in the buffer are not, so each row is
        // copied separately.
        for (std::uint32_t y = 0; y < height; ++y) {
            std::memcpy(mapped + std::size_t{y} * rowPitch, static_cast<const std::uint8_t*>(texels) + y * rowBytes,
                        rowBytes);
        }
        staging->unmap();
        // The staging buffer is released when fill returns. That is in order because run has
        // waited for the copy by then.
        run([&] {
            // The image is left in the copy layout. The barrier that drawChanges records moves it
            // on to shader reading.
            const RenderTextureBarrier toCopy{&texture, RenderTextureLayout::COPY_DEST};
            worker->commandList->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            worker->commandList->copyTextureRegion(RenderTextureCopyLocation::Subresource(&texture),
                                                   RenderTextureCopyLocation::PlacedFootprint(
                                                       staging.get(), format, width, height, 1, rowPitch / texelSize),
                                                   0, 0, 0, nullptr);
        });
    }
};

TEST_F(RenderTargetOnVulkan, ClearsAndCopiesBetweenDepthAndColour) {
    makeLibrary(sampleCount(1), false);
    RenderTarget color(0x100000, RenderTarget::ColorType, sampleCount(1), false);
    RenderTarget depth(0x200000, RenderTarget::DepthType, sampleCount(1), false);
    color.setupColor(worker.get(), 16, 8);
    depth.setupDepth(worker.get(), 16, 8);
    run([&] {
        color.clearColor(worker.get());
        depth.clearDepth(worker.get());
        // Covers x from 4 to 11 and y from 2 to 5. The rest must keep the black of the clear,
        // which shows that the copy stays inside its rectangle.
        color.copyFromTarget(worker.get(), &depth, 4, 2, 8, 4, library.get());
    });
    // Depth 1.0 is the console's depth word 0xFFFC, read as a 5-5-5-1 pixel.
    const std::uint32_t farDepth = rgba(255, 255, 247, 0);
    const TexturePixels pixels = readColor(color.texture.get(), 16, 8);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x < 12 && y >= 2 && y < 6;
            // In 0xFFFC red and green have all five bits set, while blue has 30 of 31, which is 30
            // x 255 / 31 = 247 as a byte. The last bit is 0, and so is alpha.
            ASSERT_EQ(pixels.word(x, y), inside ? farDepth : Black) << x << "," << y;
        }
    }

    // Opaque black is the 5-5-5-1 word 1, whose depth is 0.
    run([&] {
        // The colour target still holds the rectangle copied from depth, so it is cleared again to
        // have one known value everywhere.
        color.clearColor(worker.get());
        depth.copyFromTarget(worker.get(), &color, 0, 0, 8, 8, library.get());
    });
    const TexturePixels depths = read(depth.texture.get(), 16, 8, RenderFormat::D32_FLOAT);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Only the left 8 columns were copied. The right half still has the 1.0 from the clear
            // in the first job.
            ASSERT_EQ(depths.depth(x, y), x < 8 ? 0.0f : 1.0f) << x << "," << y;
        }
    }
}

TEST_F(RenderTargetOnVulkan, ChangesDrawOnlyMaskedPixelsAtTheSmallerScaleCentred) {
    makeLibrary(sampleCount(1), false);
    // The colour depends on both x and y, so a shifted, mirrored or stretched image cannot match.
    // The largest values, 7 x 30 = 210 and 3 x 60 = 180, still fit a byte.
    const auto value = [](std::uint32_t x, std::uint32_t y) { return rgba(x * 30, y * 60, 200, 255); };
    const auto changed = [](std::uint32_t x, std::uint32_t y) { return (x + 2 * y) % 3 == 0; };
    // The origins follow from the scales. With {2, 1}, x is (2 - 1) x 8 / 2 = 4. With {1, 2} and
    // row offset 1, y is (2 - 1) x 4 / 2 + 1 x 2 = 4.
    const struct {
        float scaleX, scaleY;
        std::uint32_t rowOffset;
        std::uint32_t width, height;
        std::uint32_t originX, originY;
    } cases[] = {
        // Wider than tall: drawn at the vertical scale, centred horizontally.
        {2.0f, 1.0f, 0, 16, 4, 4, 0},
        // Taller than wide: drawn at the horizontal scale, centred vertically below the offset.
        {1.0f, 2.0f, 1, 8, 12, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scaleX);
        RenderTarget target(0x100000, RenderTarget::ColorType, sampleCount(1), false);
        target.setupColor(worker.get(), c.width, c.height);
        target.resolutionScale = {c.scaleX, c.scaleY, 0.0f, 0.0f};
        FramebufferChange* changes = makeChanges(8, 4, value, changed);
        run([&] {
            target.clearColor(worker.get());
            target.drawChanges(worker.get(), changes, 8, 4, c.rowOffset, library.get());
        });
        const TexturePixels pixels = readColor(target.texture.get(), c.width, c.height);
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const bool inside = x >= c.originX && x < c.originX + 8 && y >= c.originY && y < c.originY + 4;
                // Left of or above the origin these unsigned differences wrap around. They are
                // used only where inside holds, because the test below stops early.
                const std::uint32_t sx = x - c.originX;
                const std::uint32_t sy = y - c.originY;
                const std::uint32_t expected = inside && changed(sx, sy) ? value(sx, sy) : Black;
                ASSERT_EQ(pixels.word(x, y), expected) << x << "," << y;
            }
        }
        // The pixels have been read back by now, so the set can go back to the pool before the
        // next case acquires one.
        pool->releaseAll();
    }
}

// Resolves the same picture in two ways and also straight into a single-sampled target. Each
// change covers whole pixels, so the four samples of a pixel are equal and their average is exact.
// That allows the words to be compared without a tolerance.
TEST_F(RenderTargetOnVulkan, MultisampledTargetResolvesTheSameByHardwareAndByDraw) {
    makeLibrary(sampleCount(4), true);
    const auto value = [](std::uint32_t x, std::uint32_t y) { return rgba(x * 20, 255 - y * 40, 90, 255); };
    const auto changed = [](std::uint32_t x, std::uint32_t y) { return (x * y) % 4 != 1; };
    FramebufferChange* changes = makeChanges(12, 6, value, changed);
    RenderTarget byHardware(0x100000, RenderTarget::ColorType, sampleCount(4), false);
    RenderTarget byDraw(0x200000, RenderTarget::ColorType, sampleCount(4), false);
    RenderTarget single(0x300000, RenderTarget::ColorType, sampleCount(1), false);
    for (RenderTarget* target : {&byHardware, &byDraw}) {
        target->setupColor(worker.get(), 12, 6);
        ASSERT_TRUE(target->hasResolvedTexture());
    }
    // Narrower but taller than the 12x6 sources, so only the shared 10x6 area is written. The
    // comparison below therefore stops at x = 10 and never looks at rows 6 and 7.
    single.setupColor(worker.get(), 10, 8);
    run([&] {
        for (RenderTarget* target : {&byHardware, &byDraw}) {
            target->clearColor(worker.get());
            target->drawChanges(worker.get(), changes, 12, 6, 0, library.get());
        }
        byHardware.resolve(worker.get(), library.get());
        single.resolveFromTarget(worker.get(), &byHardware, library.get());
        // The choice is made while recording, so switching it here affects only the resolve that
        // follows. The two above are already recorded as hardware resolves.
        library->usesHardwareResolve = false;
        byDraw.resolve(worker.get(), library.get());
    });
    EXPECT_FALSE(byHardware.resolveNeeded);
    EXPECT_FALSE(byDraw.resolveNeeded);

    const TexturePixels hardware = readColor(byHardware.resolvedTexture.get(), 12, 6);
    const TexturePixels drawn = readColor(byDraw.resolvedTexture.get(), 12, 6);
    const TexturePixels copied = readColor(single.texture.get(), 10, 8);
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 12; ++x) {
            const std::uint32_t expected = changed(x, y) ? value(x, y) : Black;
            ASSERT_EQ(hardware.word(x, y), expected) << x << "," << y;
            ASSERT_EQ(drawn.word(x, y), expected) << x << "," << y;
            if (x < 10) {
                ASSERT_EQ(copied.word(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST_F(RenderTargetOnVulkan, DownsampleAveragesBoxesOfTheCheckerboard) {
    makeLibrary(sampleCount(1), false);
    const auto white = [](std::uint32_t, std::uint32_t) { return White; };
    // Only every other texel is drawn in white. The black ones come from the clear.
    const auto checker = [](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 == 0; };
    const struct {
        std::uint32_t width, height, factor;
        std::uint32_t outWidth, outHeight;
        // White texels of the box over the texels it covers, edges repeated.
        float mean;
    } cases[] = {
        {8, 8, 2, 4, 4, 0.5f},
        // One group of 3 x 3 over 4 x 2: rows 0, 1, 1 of columns 0 to 2 hold 2 + 1 + 1 white.
        {4, 2, 3, 1, 1, 4.0f / 9.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        RenderTarget target(0x100000, RenderTarget::ColorType, sampleCount(1), false);
        target.setupColor(worker.get(), c.width, c.height);
        // Has to be set before downsample, which sizes its texture from it.
        target.downsampleMultiplier = c.factor;
        FramebufferChange* changes = makeChanges(c.width, c.height, white, checker);
        run([&] {
            target.clearColor(worker.get());
            target.drawChanges(worker.get(), changes, c.width, c.height, 0, library.get());
            // Can go into the same job as the draw, and it works on the target directly because a
            // single-sampled target needs no resolve.
            target.downsample(worker.get(), library.get());
        });
        ASSERT_NE(target.downsampledTexture, nullptr);
        const TexturePixels pixels = readColor(target.downsampledTexture.get(), c.outWidth, c.outHeight);
        // A mean of 0.5 gives 127.5, rounded to 128, and 4 / 9 gives 113.3, rounded to 113. The
        // tolerance of 1 below accepts a GPU that rounds the other way.
        const int expected = static_cast<int>(std::lround(c.mean * 255.0f));
        for (std::uint32_t y = 0; y < c.outHeight; ++y) {
            for (std::uint32_t x = 0; x < c.outWidth; ++x) {
                const std::uint32_t word = pixels.word(x, y);
                for (int channel = 0; channel < 3; ++channel) {
                    EXPECT_NEAR(static_cast<int>((word >> (8 * channel)) & 0xFF), expected, 1) << x << "," << y;
                }
                // Black and white are both opaque, so averaging must leave alpha at exactly 255.
                EXPECT_EQ(word >> 24, 255u);
            }
        }
        pool->releaseAll();
    }
}

} // namespace
} // namespace Vaelo
