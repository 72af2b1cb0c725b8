/*
 * Records small copies and clears on a device, reads the results back and compares them with bytes
 * or colours worked out on the CPU. Each case sets the access or layout of its resources with
 * barriers before it uses them. Results are examined as soon as gpu.run or gpu.read returns, so
 * the kit has to have waited for the device by then. The helpers at the top build 64 x 64 targets
 * and compare texels as 32-bit words.
 */
#pragma once

// Cases every back end of the interface passes alike, run by each back end's device tests on its
// own device. `Gpu` is the back end's test kit (VulkanGpu, D3D12Gpu): a device with a direct
// queue, run(record), buffer(size, heapType), upload(bytes, size) and read(...).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vaelo/render_device.h"
#include "vaelo/testing/texture_readback.h"
#include "vulkan_test_support.h"

namespace Vaelo::testing {

// A 64 x 64 target of the given format and sample count.
inline RenderTextureDesc targetDesc(RenderFormat format, std::uint32_t sampleCount = 1,
                                    RenderTextureFlags flags = RenderTextureFlag::RENDER_TARGET) {
    // The two ones after the size are the depth and the number of mip levels.
    return textureDesc(RenderTextureDimension::TEXTURE_2D, 64, 64, 1, 1, format, flags, sampleCount);
}

// Viewport and scissor over a whole 64 x 64 target.
inline void setWholeTarget(RenderCommandList& list) {
    // The 64s repeat the size in targetDesc and have to change with it. The last two values are
    // the depth range, 0 to 1.
    const RenderViewport viewport = {0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f};
    const RenderRect scissor = {0, 0, 64, 64};
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
}

// How many of the `count` four-byte words at `bytes` are not `expected`.
inline std::uint32_t wordsOtherThan(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t expected) {
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        // memcpy, since bytes need not be aligned for a 32-bit read; the word comes out in the
        // byte order of the host. The index is widened first so that the offset cannot wrap at 32
        // bits. The caller must supply count * 4 bytes.
        std::memcpy(&word, bytes + std::size_t{i} * 4, 4);
        wrong += word != expected ? 1 : 0;
    }
    return wrong;
}

// Counts the texels that are not `expected`, and says where the first one is.
inline ::testing::AssertionResult allTexels(const TexturePixels& pixels, std::uint32_t expected) {
    // An empty result has to fail here, because the loops would either find no mismatch or read
    // texels that are not there.
    if (pixels.bytes.empty()) {
        return ::testing::AssertionFailure() << "nothing read back";
    }
    std::uint32_t wrong = 0;
    std::uint32_t firstX = 0;
    std::uint32_t firstY = 0;
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
            // The increment sits behind the &&, so it counts mismatches only, and it yields 0 just
            // once, at the first of them in row order. Bad texels at (5, 0) and (2, 1) give a
            // count of 2 and the position (5, 0).
            if (pixels.word(x, y) != expected && wrong++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    if (wrong == 0) {
        return ::testing::AssertionSuccess();
    }
    // std::hex holds from where it is inserted, so both texel values print in hexadecimal while
    // the count and the position stay decimal.
    return ::testing::AssertionFailure() << wrong << " texels differ, the first at (" << firstX << ", " << firstY
                                         << "): " << std::hex << pixels.word(firstX, firstY) << " for " << expected;
}

// A 64 x 64 R8G8B8A8_UNORM colour target and its framebuffer.
struct ColorTarget {
    // The order of these members matters: texture is created from desc, so desc must be
    // initialized first, and framebuffer is destroyed before the texture it refers to.
    RenderTextureDesc desc;
    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderFramebuffer> framebuffer;

    explicit ColorTarget(RenderDevice& device, std::uint32_t sampleCount = 1)
        : desc(targetDesc(RenderFormat::R8G8B8A8_UNORM, sampleCount)), texture(device.createTexture(desc)) {
        // Built in the body because the array needs the finished texture pointer. The array is a
        // local and is valid only for the call below.
        const RenderTexture* attachments[] = {texture.get()};
        framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
    }

    // Call inside a recording, before clearing or drawing. The barrier is repeated on each bind
    // because a read-back in between may have left the texture in another layout.
    void bind(RenderCommandList& list) {
        const RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list.setFramebuffer(framebuffer.get());
        setWholeTarget(list);
    }
};

// Upload to default to readback, byte for byte; whole-buffer copies between a 4 KiB and a
// 64 KiB buffer, both ways, copy the smaller size.
template <typename Gpu> void expectBufferCopies(Gpu& gpu) {
    const std::vector<std::uint8_t> bytes = pattern(1000, 3);
    std::unique_ptr<RenderBuffer> upload = gpu.upload(bytes.data(), bytes.size());
    // The CPU cannot map DEFAULT memory, so the content is checked through gpu.read and not
    // through map().
    std::unique_ptr<RenderBuffer> onGpu = gpu.buffer(1000, RenderHeapType::DEFAULT);
    gpu.run([&](RenderCommandList& list) {
        const RenderBufferBarrier barriers[] = {{upload.get(), RenderBufferAccess::READ},
                                                {onGpu.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list.copyBufferRegion({onGpu.get(), 0}, {upload.get(), 0}, bytes.size());
    });
    EXPECT_EQ(gpu.read(*onGpu, bytes.size()), bytes);

    constexpr std::uint64_t Small = 4 * 1024;
    constexpr std::uint64_t Large = 64 * 1024;
    const std::vector<std::uint8_t> largeBytes = pattern(Large, 11);
    const std::vector<std::uint8_t> smallBytes = pattern(Small, 200);
    std::unique_ptr<RenderBuffer> large = gpu.upload(largeBytes.data(), Large);
    std::unique_ptr<RenderBuffer> small = gpu.upload(smallBytes.data(), Small);
    std::unique_ptr<RenderBuffer> smallCopy = gpu.buffer(Small, RenderHeapType::DEFAULT);
    std::unique_ptr<RenderBuffer> largeCopy = gpu.buffer(Large, RenderHeapType::DEFAULT);
    gpu.run([&](RenderCommandList& list) {
        const RenderBufferBarrier barriers[] = {{large.get(), RenderBufferAccess::READ},
                                                {small.get(), RenderBufferAccess::READ},
                                                {smallCopy.get(), RenderBufferAccess::WRITE},
                                                {largeCopy.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 4, nullptr, 0);
        list.copyBuffer(largeCopy.get(), large.get());
        list.copyBuffer(smallCopy.get(), large.get());
        list.copyBuffer(largeCopy.get(), small.get());
    });
    // copyBuffer takes no size. From 64 KiB into 4 KiB it stops at the end of the destination,
    // which leaves the first 4096 bytes of large.
    EXPECT_EQ(gpu.read(*smallCopy, Small), std::vector<std::uint8_t>(largeBytes.begin(), largeBytes.begin() + Small));
    // From 4 KiB into 64 KiB only the first 4096 bytes change; the other 61440 must still be those
    // of large.
    std::vector<std::uint8_t> expectedLarge = largeBytes;
    std::copy(smallBytes.begin(), smallBytes.end(), expectedLarge.begin());
    EXPECT_EQ(gpu.read(*largeCopy, Large), expectedLarge);
}

// 512 bytes written through a buffer of `uploadPool`, copied whole into one of `readbackPool`
// and read there.
template <typename Gpu> void expectPooledBufferCopy(Gpu& gpu, RenderPool& uploadPool, RenderPool& readbackPool) {
    // One descriptor serves both creations, with only heapType changed in between. Both buffers
    // are locals, so the pools need to outlive no more than this call.
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 512;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    std::unique_ptr<RenderBuffer> upload = uploadPool.createBuffer(bufferDesc);
    bufferDesc.heapType = RenderHeapType::READBACK;
    std::unique_ptr<RenderBuffer> readback = readbackPool.createBuffer(bufferDesc);
    const std::vector<std::uint8_t> bytes = pattern(512, 13);
    void* written = upload->map();
    // A fatal assertion returns from this function only; a caller that must stop too has to check
    // for the failure itself.
    ASSERT_NE(written, nullptr);
    std::memcpy(written, bytes.data(), bytes.size());
    upload->unmap();
    gpu.run([&](RenderCommandList& list) {
        const RenderBufferBarrier barriers[] = {{upload.get(), RenderBufferAccess::READ},
                                                {readback.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list.copyBuffer(readback.get(), upload.get());
        // The copy declared this buffer for WRITE. Its next use is a read, through the map() after
        // the run, so it goes to READ first.
        const RenderBufferBarrier toRead = {readback.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });
    // Mapped after the run, when the copy has to be complete.
    const auto* read = static_cast<const std::uint8_t*>(readback->map());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(read, read + bytes.size()), bytes);
    readback->unmap();
}

// Four levels of a 64 x 32 texture filled from footprints, copied whole into another texture and
// read back level by level. Footprint rows are 64 texels (256 bytes, the row step Direct3D 12
// copies take) at every level.
template <typename Gpu> void expectMipLevelCopies(Gpu& gpu) {
    // Gives levels of 64 x 32, 32 x 16, 16 x 8 and 8 x 4 texels.
    const RenderTextureDesc mipDesc =
        textureDesc(RenderTextureDimension::TEXTURE_2D, 64, 32, 1, 4, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> source = gpu.device().createTexture(mipDesc);
    std::unique_ptr<RenderTexture> copy = gpu.device().createTexture(mipDesc);
    constexpr std::uint32_t RowTexels = 64;
    // The texels of each level without row padding, kept for the comparison after the run.
    std::vector<std::vector<std::uint8_t>> levels;
    // Held outside the lambda, because the copies read these buffers when the list executes, not
    // when it is recorded.
    std::vector<std::unique_ptr<RenderBuffer>> uploads;
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toDest[] = {{source.get(), RenderTextureLayout::COPY_DEST},
                                               {copy.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toDest, 2);
        for (std::uint32_t level = 0; level < 4; ++level) {
            const std::uint32_t width = 64 >> level;
            const std::uint32_t height = 32 >> level;
            // Whole 256-byte rows, padding included: level 3 has 4 rows, 1024 bytes, and uses the
            // first 32 of each. The largest second argument is 3 * 50 = 150, so the cast loses
            // nothing.
            const std::vector<std::uint8_t> rows =
                pattern(std::size_t{RowTexels} * height * 4, static_cast<std::uint8_t>(level * 50));
            std::vector<std::uint8_t> texels;
            for (std::uint32_t y = 0; y < height; ++y) {
                // Keeps the used part of each row. At level 1, 32 texels wide, row 2 gives bytes
                // 512 up to 640, and the 128 bytes after them are padding.
                texels.insert(texels.end(), rows.begin() + y * RowTexels * 4,
                              rows.begin() + (y * RowTexels + width) * 4);
            }
            levels.push_back(texels);
            uploads.push_back(gpu.upload(rows.data(), rows.size()));
            // The row length is given in texels, 64, not in bytes, and stays the same where the
            // level itself is only 8 wide.
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(source.get(), level),
                                   RenderTextureCopyLocation::PlacedFootprint(
                                       uploads.back().get(), RenderFormat::R8G8B8A8_UNORM, width, height, 1, RowTexels),
                                   0, 0, 0, nullptr);
        }
        // source has been written as COPY_DEST and must become COPY_SOURCE before it is read. copy
        // is still in COPY_DEST from the first barrier.
        const RenderTextureBarrier toSource = {source.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        list.copyTexture(copy.get(), source.get());
    });
    for (std::uint32_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        // The pixels come back without row padding, which is why they are compared with the packed
        // levels and not with the uploaded rows.
        const TexturePixels pixels = gpu.read(*copy, mipDesc, level);
        EXPECT_EQ(pixels.width, 64u >> level);
        EXPECT_EQ(pixels.height, 32u >> level);
        EXPECT_EQ(pixels.bytes, levels[level]);
    }
}

// Colour cleared whole and in rectangles; depth cleared to a value, and not by a clear with the
// flag off.
template <typename Gpu> void expectClearsWholeAndInRectangles(Gpu& gpu) {
    ColorTarget target(gpu.device());
    gpu.run([&](RenderCommandList& list) {
        target.bind(list);
        list.clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f});
    });
    // Opaque red is FF 00 00 FF in memory. Read as a little-endian word that is 0xFF0000FF, with
    // alpha in the top byte and red in the lowest.
    EXPECT_TRUE(allTexels(gpu.read(*target.texture, target.desc), 0xFF0000FF));

    // Left, top, right, bottom, with right and bottom excluded: {10, 20, 30, 24} covers x 10 to 29
    // and y 20 to 23, which is 80 texels. The other two touch the edges of the target.
    const RenderRect rects[] = {{0, 0, 8, 8}, {10, 20, 30, 24}, {60, 0, 64, 64}};
    gpu.run([&](RenderCommandList& list) {
        target.bind(list);
        // Replaces the red of the first run, so whatever the rectangles leave alone must read as
        // black.
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        list.clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f}, rects, 3);
    });
    const TexturePixels pixels = gpu.read(*target.texture, target.desc);
    // allTexels checks for an empty result by itself; this loop calls word() directly and needs
    // the check here.
    ASSERT_FALSE(pixels.bytes.empty());
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            bool inside = false;
            for (const RenderRect& rect : rects) {
                inside = inside || (std::int32_t(x) >= rect.left && std::int32_t(x) < rect.right &&
                                    std::int32_t(y) >= rect.top && std::int32_t(y) < rect.bottom);
            }
            // Opaque blue is 00 00 FF FF in memory, so the word is 0xFFFF0000, and opaque black is
            // 0xFF000000. The assertion stops at the first wrong texel, where a nonfatal one could
            // report 4096.
            ASSERT_EQ(pixels.word(x, y), inside ? 0xFFFF0000u : 0xFF000000u) << x << ", " << y;
        }
    }

    const RenderTextureDesc depthDesc = targetDesc(RenderFormat::D32_FLOAT, 1, RenderTextureFlag::DEPTH_TARGET);
    std::unique_ptr<RenderTexture> depth = gpu.device().createTexture(depthDesc);
    // Depth alone is a valid framebuffer: the colour array is null and its count 0.
    std::unique_ptr<RenderFramebuffer> depthOnly = gpu.device().createFramebuffer({nullptr, 0, depth.get(), false});
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier barrier = {depth.get(), RenderTextureLayout::DEPTH_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list.setFramebuffer(depthOnly.get());
        list.clearDepth(true, 0.25f);
        // Must leave the depth as it is; a back end that ignored the flag would end up with 0.75.
        list.clearDepth(false, 0.75f);
    });
    const TexturePixels depthPixels = gpu.read(*depth, depthDesc);
    ASSERT_FALSE(depthPixels.bytes.empty());
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // 0.25 is a power of two and exact in a 32-bit float, so no tolerance is needed.
            ASSERT_EQ(depthPixels.depth(x, y), 0.25f) << x << ", " << y;
        }
    }
}

} // namespace Vaelo::testing
