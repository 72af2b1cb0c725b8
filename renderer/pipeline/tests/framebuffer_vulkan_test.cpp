// Framebuffer transfers on Vulkan: RDRAM images up into change images, render-target rows back
// into RDRAM, compared with the C++ reference of the conversion shaders. RDRAM is exactly the
// console's 8 MiB, so a transfer past its end is an overrun the address sanitizer reports.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../../shading/tests/builtin_shader_reference.h"
#include "vaelo/framebuffer.h"
#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/rdram_range.h"
#include "vaelo/rdram_snapshot.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo {
namespace {

using testing::TexturePixels;

// Runs framebuffer transfers on a real Vulkan device and compares each transferred pixel with a
// C++ reference. RDRAM is filled with repeatable random bytes, and expected values are read from
// it byte by byte through the XOR 3 mapping, apart from the word-wise code under test. GPU work is
// recorded within a RenderWorkerExecution scope; images and read-backs are looked at after that
// scope has closed. Tests cover uploads, counting of changed pixels, write-backs with the bytes
// around them, and uploads from snapshots.
std::uint8_t& consoleByte(std::vector<std::uint8_t>& rdram, std::uint32_t address) {
    return rdram[address ^ 3];
}

// The console's pixel of `bytes` bytes at `address`, big-endian.
std::uint32_t consolePixel(std::vector<std::uint8_t>& rdram, std::uint32_t address, std::uint32_t bytes) {
    // The byte at the lowest console address ends up as the most significant one: 0x12 followed by
    // 0x34 gives 0x1234. At most four bytes fit into the result.
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) {
        value = (value << 8) | consoleByte(rdram, address + i);
    }
    return value;
}

// Uses the reference's own conversion, so that expected texels are rounded the way the reference
// does it.
std::uint32_t unorm8(float value) {
    return reference::floatToUint8(value);
}

// Gives each test its own device, worker, shader library, pool and RDRAM contents. The worker and
// the library need the device, which therefore is created first and released last.
class FramebufferOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        worker =
            std::make_unique<RenderWorker>(vulkan->device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(vulkan->renderInterface.get(), vulkan->device.get());
        // The fixed seed gives the same RDRAM contents in each run, so a failing pixel can be
        // reproduced.
        std::mt19937 random(47);
        for (std::uint8_t& byte : rdram) {
            byte = static_cast<std::uint8_t>(random());
        }
    }

    void TearDown() override {
        // Resources go before the device they were created on. The members themselves would be
        // destroyed only after TearDown, so the explicit resets are what puts their release ahead
        // of the base class's TearDown.
        pool.reset();
        library.reset();
        worker.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    // The size must be that of the image, which can be larger than the framebuffer because the
    // pool rounds sizes up. Callers therefore pass the width and height of the change and index
    // the result with its own width.
    TexturePixels read(RenderTexture* texture, std::uint32_t width, std::uint32_t height, RenderFormat format) {
        RenderTextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        return testing::readTexture(*vulkan->device, *worker->commandQueue, *texture, desc);
    }

    // RGBA8 texels into a colour render target through an upload buffer.
    void fillTarget(RenderTarget& target, const std::vector<std::uint32_t>& texels) {
        // Rows in the upload buffer start at multiples of 256 bytes. A width of 37 texels takes
        // 148 bytes and is padded to 256; one of 80 takes 320 and is padded to 512.
        const std::uint32_t rowPitch = (target.width * 4 + 255) / 256 * 256;
        std::unique_ptr<RenderBuffer> staging = vulkan->device->createBuffer(
            {std::uint64_t{rowPitch} * target.height, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
        auto* mapped = static_cast<std::uint8_t*>(staging->map());
        ASSERT_NE(mapped, nullptr);
        // The texels are packed without gaps while the buffer's rows are padded, so they are
        // copied row by row.
        for (std::uint32_t y = 0; y < target.height; ++y) {
            std::memcpy(mapped + std::size_t{y} * rowPitch, texels.data() + std::size_t{y} * target.width,
                        target.width * 4);
        }
        staging->unmap();
        // Declared after the staging buffer and so destroyed before it: the buffer still exists
        // when the recorded copy is carried out.
        RenderWorkerExecution execution(worker.get());
        const RenderTextureBarrier toCopy{target.texture.get(), RenderTextureLayout::COPY_DEST};
        // The texture has to be in the copy destination layout before the copy is recorded.
        worker->commandList->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        // The buffer's row length is given in texels, not bytes: a pitch of 256 bytes is passed as
        // 64.
        worker->commandList->copyTextureRegion(RenderTextureCopyLocation::Subresource(target.texture.get()),
                                               RenderTextureCopyLocation::PlacedFootprint(staging.get(), target.format,
                                                                                          target.width, target.height,
                                                                                          1, rowPitch / 4),
                                               0, 0, 0, nullptr);
    }

    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<FramebufferChangePool> pool = std::make_unique<FramebufferChangePool>();
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(ConsoleRDRAMSize);
};

// The end address counts all rows, even those past the end of RDRAM in some cases below. Cutting
// them off is left to the transfers under test.
void place(Framebuffer& framebuffer, std::uint32_t address, std::uint8_t siz, std::uint32_t width,
           std::uint32_t height) {
    framebuffer.addressStart = address;
    framebuffer.siz = siz;
    framebuffer.width = width;
    framebuffer.height = framebuffer.maxHeight = height;
    framebuffer.addressEnd = address + framebuffer.pixelsToBytes(width) * height;
}

TEST_F(FramebufferOnVulkan, UploadedImagesMatchTheReferenceConversion) {
    const struct {
        std::uint32_t address;
        std::uint8_t siz;
        std::uint32_t fmt, width, height;
    } cases[] = {
        {0x200000, 2, 0, 37, 5},                       // 16-bit RGBA, odd width: the last word is half a pixel pair
        {0x200002, 2, 0, 19, 3},                       // starting inside a word
        {0x300000, 3, 0, 21, 4},                       // 32-bit RGBA
        {0x400002, 2, Framebuffer::DepthFormat, 9, 9}, // depth words
        {ConsoleRDRAMSize - 2 * 13 * 4, 2, 0, 13, 6},  // only the four rows below the end of RDRAM
    };
    for (const auto& c : cases) {
        // A new record has no earlier image to compare with, so the upload must mark each of its
        // pixels as changed.
        Framebuffer framebuffer;
        place(framebuffer, c.address, c.siz, c.width, c.height);
        const std::uint32_t type = c.fmt == Framebuffer::DepthFormat ? 2 : 1;
        // The images of the previous case have been read by now, so their entries can be used
        // again.
        pool->releaseAll();
        FramebufferChange* change = nullptr;
        {
            RenderWorkerExecution execution(worker.get());
            change = framebuffer.uploadRDRAMImage(worker.get(), *pool, type, c.fmt, rdram.data() + c.address, c.height,
                                                  library.get());
        }
        ASSERT_NE(change, nullptr);
        // In the last case 2 x 13 x 4 = 104 bytes remain and a row takes 26, so four of the six
        // rows are checked.
        const std::uint32_t rows = rowsWithinRDRAM(c.address, framebuffer.pixelsToBytes(c.width), c.height);
        const bool depth = type == 2;
        const TexturePixels values = read(change->valueImage.get(), change->width, change->height,
                                          depth ? RenderFormat::R32_FLOAT : RenderFormat::R8G8B8A8_UNORM);
        const TexturePixels changed =
            read(change->booleanImage.get(), change->width, change->height, RenderFormat::R8_UINT);
        const std::uint32_t bytes = framebuffer.pixelsToBytes(1);
        for (std::uint32_t y = 0; y < rows; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                // Rows follow each other without padding. With 37 pixels of two bytes, row 1
                // starts at byte 74, in the middle of a word.
                const std::uint32_t pixel = consolePixel(rdram, c.address + (y * c.width + x) * bytes, bytes);
                ASSERT_EQ(changed.bytes[y * changed.width + x], 1u) << x << "," << y;
                if (depth) {
                    // Depth is compared for exact equality, without a tolerance: the shader must
                    // produce the same float as the reference.
                    ASSERT_EQ(values.depth(x, y), reference::depth16ToFloat(pixel)) << x << "," << y;
                } else {
                    const reference::Color color = reference::pixelToColor(pixel, c.siz, c.fmt);
                    // In an RGBA8 texel read as a word, red is the lowest byte and alpha the
                    // highest.
                    const std::uint32_t expected =
                        unorm8(color.r) | (unorm8(color.g) << 8) | (unorm8(color.b) << 16) | (unorm8(color.a) << 24);
                    ASSERT_EQ(values.word(x, y), expected) << std::hex << c.address << " " << std::dec << x << "," << y;
                }
            }
        }
    }
}

TEST_F(FramebufferOnVulkan, UnforcedUploadCountsExactlyThePixelsTheCPUChanged) {
    Framebuffer framebuffer;
    place(framebuffer, 0x180000, 2, 45, 11);
    FramebufferChange* change = pool->acquire(worker.get(), false, 45, 11, false);
    const std::uint8_t* source = rdram.data() + framebuffer.addressStart;
    // Each call records and finishes in a scope of its own, so the flag image can be read after it
    // returns.
    const auto upload = [&](bool force) {
        RenderWorkerExecution execution(worker.get());
        return framebuffer.uploadRDRAM(worker.get(), change, source, 11, 0, force, library.get());
    };
    // The forced upload stores the first image, which the unforced one then compares with. As
    // nothing changed in between, that one counts 0.
    EXPECT_EQ(upload(true), 45u * 11u);
    EXPECT_EQ(upload(false), 0u);

    // Three pixels change, one of them only in its low byte.
    const std::uint32_t mutated[][2] = {{0, 0}, {44, 10}, {13, 6}};
    for (const auto& p : mutated) {
        // The added 1 selects the second byte of a big-endian pixel, its low one: for pixel (13,
        // 6) that is byte (6 x 45 + 13) x 2 + 1 = 567. An XOR with a nonzero value is sure to
        // change it.
        consoleByte(rdram, framebuffer.addressStart + (p[1] * 45 + p[0]) * 2 + 1) ^= 0x5A;
    }
    EXPECT_EQ(upload(false), 3u);
    const TexturePixels changed =
        read(change->booleanImage.get(), change->width, change->height, RenderFormat::R8_UINT);
    // The flags are summed over the whole framebuffer. A sum of 3 together with a 1 at each of the
    // three known places leaves no room for a flag elsewhere.
    std::uint32_t marked = 0;
    for (std::uint32_t y = 0; y < 11; ++y) {
        for (std::uint32_t x = 0; x < 45; ++x) {
            marked += changed.bytes[y * changed.width + x];
        }
    }
    EXPECT_EQ(marked, 3u);
    for (const auto& p : mutated) {
        EXPECT_EQ(changed.bytes[p[1] * changed.width + p[0]], 1u);
    }

    // Taller than the latest image: the copy form, every pixel changed.
    framebuffer.height = 12;
    RenderWorkerExecution execution(worker.get());
    // Twelve rows of 90 bytes are 1080 bytes, more than the 990 of the latest image, so the count
    // is all 45 x 12 = 540 pixels.
    EXPECT_EQ(framebuffer.uploadRDRAM(worker.get(), change, source, 12, 0, false, library.get()), 45u * 12u);
}

TEST_F(FramebufferOnVulkan, WriteBackStoresConsolePixelsAndNothingElse) {
    // The end row is exclusive, so 3 to 7 means four rows. Addresses, widths and pixel sizes are
    // chosen so that written ranges begin or end inside a word, where neighbouring bytes must
    // survive.
    const struct {
        std::uint32_t address;
        std::uint8_t siz;
        std::uint32_t fmt, width, rowStart, rowEnd;
    } cases[] = {
        {0x300000, 2, 0, 37, 3, 7},                    // odd width; row 3 starts inside a word
        {0x300002, 2, 0, 5, 0, 2},                     // the framebuffer starts inside a word
        {0x310000, 3, 0, 21, 1, 4},                    // 32-bit
        {0x320000, 2, 0, 1, 0, 1},                     // two bytes
        {0x330001, 1, 4, 3, 0, 1},                     // three bytes of 8-bit intensity
        {0x340002, 1, 4, 1, 0, 1},                     // one byte
        {ConsoleRDRAMSize - 2 * 8 * 2, 2, 0, 8, 1, 6}, // rows past the end of RDRAM are skipped
    };
    std::mt19937 random(7);
    std::uint32_t seed = 0;
    for (const auto& c : cases) {
        Framebuffer framebuffer;
        place(framebuffer, c.address, c.siz, c.width, c.rowEnd);
        framebuffer.addDitherCounts({0, 0, 0, 1}); // no dithering
        RenderTarget target(c.address, RenderTarget::ColorType, RenderMultisampling{}, false);
        target.setupColor(worker.get(), c.width, c.rowEnd);
        // Sized by the target's own width and height, which need not equal the requested ones.
        // Lookups below therefore step by target.width, while console addresses step by the width
        // of the framebuffer.
        std::vector<std::uint32_t> texels(std::size_t{target.width} * target.height);
        for (std::uint32_t& texel : texels) {
            texel = random();
        }
        fillTarget(target, texels);

        // A copy of all of RDRAM, taken before the write-back, to tell later which bytes were
        // touched.
        const std::vector<std::uint8_t> before = rdram;
        {
            RenderWorkerExecution execution(worker.get());
            framebuffer.recordWriteToRDRAM(worker.get(), &target, c.width, c.rowStart, c.rowEnd, c.fmt, ++seed,
                                           library.get());
        }
        // Takes place after the scope has closed, since the rows reach RDRAM only here, from the
        // buffer that the GPU has filled.
        framebuffer.readbackToRDRAM(rdram.data() + c.address, c.width, c.rowStart, c.rowEnd);

        const std::uint32_t bytes = framebuffer.pixelsToBytes(1);
        const std::uint32_t rows = rowsWithinRDRAM(c.address, framebuffer.pixelsToBytes(c.width), c.rowEnd);
        // In the first case row 3 starts 3 x 74 = 222 bytes in, at 0x3000DE, two bytes into its
        // word.
        const std::uint32_t begin = c.address + c.rowStart * c.width * bytes;
        // Uses the rows that fit rather than the end row. In the last case 32 bytes remain, which
        // is two rows of 16, so row 1 is the only one expected to be written.
        const std::uint32_t end = c.address + rows * c.width * bytes;
        for (std::uint32_t y = c.rowStart; y < rows; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::uint32_t texel = texels[std::size_t{y} * target.width + x];
                const reference::Color color = {float(texel & 0xFF) / 255.0f, float((texel >> 8) & 0xFF) / 255.0f,
                                                float((texel >> 16) & 0xFF) / 255.0f, float(texel >> 24) / 255.0f};
                const std::uint32_t expected = reference::colorToPixel(color, c.siz, c.fmt, (x & 1) != 0, 0, false);
                ASSERT_EQ(consolePixel(rdram, c.address + (y * c.width + x) * bytes, bytes), expected)
                    << std::hex << c.address << std::dec << " " << x << "," << y;
            }
        }
        // Every host byte outside the console range keeps its value, the other bytes of the
        // first and last words included.
        for (std::uint32_t host = (begin & ~3u) - 8; host < ((end + 3) & ~3u) + 8 && host < ConsoleRDRAMSize; ++host) {
            // XOR 3 is its own inverse, so it also turns a host address into a console address.
            // With a range starting at 0x3000DE, host bytes 0x3000DC and 0x3000DD are console
            // bytes 0x3000DF and 0x3000DE and may change, while the other two of that word must
            // not.
            const std::uint32_t console = host ^ 3;
            if (console < begin || console >= end) {
                ASSERT_EQ(rdram[host], before[host]) << std::hex << c.address << " host byte " << host;
            }
        }
        // The loop looked at a window from 8 bytes before the first word; this covers all of RDRAM
        // below that window.
        ASSERT_EQ(std::memcmp(rdram.data(), before.data(), (begin & ~3u) - 8), 0);
    }
}

TEST_F(FramebufferOnVulkan, SnapshotRowsUploadAsCaptured) {
    Framebuffer framebuffer;
    place(framebuffer, 0x250002, 2, 13, 9);
    RDRAMSnapshotBuffer snapshots;
    const std::uint32_t rowStart = 4;
    // Row 4 starts 4 x 26 = 104 bytes in, at 0x25006A, so the capture begins in the middle of a
    // word.
    const std::uint32_t address = framebuffer.addressStart + framebuffer.pixelsToBytes(13) * rowStart;
    // Captured for pair 3 and requested below for pair 4, so the upload has to fall back on the
    // newest earlier capture. Five rows of 26 bytes are 130 bytes.
    snapshots.append(3, address, rdram.data() + address, framebuffer.pixelsToBytes(13) * 5);
    // Expected values come from this copy, because the live rows are overwritten next.
    const std::vector<std::uint8_t> captured = rdram;
    // The game rewrites RDRAM after the capture; the upload still sees the captured rows.
    std::memset(rdram.data() + 0x250000, 0, 0x1000);
    FramebufferChange* change = nullptr;
    {
        RenderWorkerExecution execution(worker.get());
        change = framebuffer.uploadSnapshot(worker.get(), snapshots, *pool, 1, 0, 4, rowStart, 5, library.get());
    }
    ASSERT_NE(change, nullptr);
    const TexturePixels values =
        read(change->valueImage.get(), change->width, change->height, RenderFormat::R8G8B8A8_UNORM);
    // A second copy that isn't const, since consolePixel takes its memory by non-const reference.
    std::vector<std::uint8_t> source = captured;
    // Row 0 of the image is row 4 of the framebuffer: the upload holds just the requested rows,
    // starting at the top.
    for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 13; ++x) {
            const reference::Color color =
                reference::pixelToColor(consolePixel(source, address + (y * 13 + x) * 2, 2), 2, 0);
            const std::uint32_t expected =
                unorm8(color.r) | (unorm8(color.g) << 8) | (unorm8(color.b) << 16) | (unorm8(color.a) << 24);
            ASSERT_EQ(values.word(x, y), expected) << x << "," << y;
        }
    }
}

} // namespace
} // namespace Vaelo
