// Replacement image files uploaded on the test machine's Vulkan device under the validation
// layer: what the GPU holds after the recorded copies must be the file's texels or blocks.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <squish.h>

#include "texture_file_fixtures.h"
#include "vaelo/low_mip_cache.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/texture_cache.h"
#include "vaelo/texture_upload_pieces.h"

namespace Vaelo {
namespace {

using testing::VulkanTestDevice;
using namespace texture_fixtures;

class TextureFilesOnVulkan : public testing::VulkanTest {};

// The low eight bits of each generator call become one byte, so the content depends on the seed
// and on the draws made before. Tests seed the generator with a constant, which gives the same
// images on every run, while successive calls within a test give different ones.
std::vector<std::uint8_t> randomBytes(std::size_t count, std::mt19937& random) {
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// A file's upload on one list, or staged and submitted in pieces of `pieceBytes` on a copy worker of
// the device (bands of a few rows).
std::unique_ptr<Texture> upload(VulkanTestDevice& test, RenderCommandQueue& queue,
                                const std::vector<std::uint8_t>& file, std::unique_ptr<RenderBuffer>& uploadBuffer,
                                std::uint64_t pieceBytes) {
    std::unique_ptr<Texture> texture;
    // Zero selects the single-list path. In both paths the staging buffer ends up with the caller,
    // because the recorded copies read from it and it has to stay alive until they have run.
    if (pieceBytes == 0) {
        testing::executeAndWait(*test.device, queue, [&](RenderCommandList& list) {
            texture = TextureCache::loadTextureFromBytes(*test.device, list, file, uploadBuffer);
        });
        return texture;
    }
    // This path submits through its own worker, so `queue` is used only by the single-list path
    // above.
    RenderWorker worker(test.device.get(), "Pieces", RenderCommandListType::COPY);
    std::vector<TextureCopy> copies;
    texture = TextureCache::stageTextureFromBytes(*test.device, file, uploadBuffer, copies);
    // The cut made here is only counted; the submit below gets the uncut list and the same piece
    // size. Without this check, a piece size larger than the image would pass while merely
    // repeating the whole upload. It also fails when staging produced no copies, since 0 is not
    // greater than 0.
    EXPECT_GT(cutTextureCopies(copies, pieceBytes).size(), copies.size()) << "the upload is cut";
    // The checks are EXPECT rather than ASSERT because a fatal assertion returns without a value,
    // which a function returning a pointer cannot do.
    EXPECT_TRUE(submitTextureCopies(worker, copies, pieceBytes));
    return texture;
}

TEST_F(TextureFilesOnVulkan, PNGPixelsReadBackExactly) {
    VulkanTestDevice test;
    ASSERT_TRUE(test);
    auto queue = test.device->createCommandQueue(RenderCommandListType::DIRECT);
    std::mt19937 random(3);
    const std::uint32_t width = 37;
    const std::uint32_t height = 23;
    // A row is 37 * 4 = 148 bytes, less than the 256-byte spacing of the staged rows, so an upload
    // that mixed up the two spacings would shift every row after the first.
    const std::vector<std::uint8_t> pixels = randomBytes(width * height * 4, random);
    // On one list, and in pieces of four rows (the last of three).
    for (const std::uint64_t pieceBytes : {0u, 1024u}) {
        SCOPED_TRACE(pieceBytes);
        std::unique_ptr<RenderBuffer> uploadBuffer;
        const std::unique_ptr<Texture> texture =
            upload(test, *queue, encodePNG(pixels, width, height), uploadBuffer, pieceBytes);
        ASSERT_NE(texture, nullptr);
        // The description is written out from the known image instead of being taken from the
        // loaded texture, so the readback does not depend on what the loader reports.
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.format = RenderFormat::R8G8B8A8_UNORM;
        const testing::TexturePixels read = testing::readTexture(*test.device, *queue, *texture->texture, desc);
        EXPECT_EQ(read.bytes, pixels);
    }
}

// Block-compressed files made by libsquish, of a size that is no multiple of the block and with
// full mip chains: every mip level read back holds the file's blocks.
TEST_F(TextureFilesOnVulkan, BlockCompressedMipsHoldTheFilesBlocks) {
    VulkanTestDevice test;
    ASSERT_TRUE(test);
    auto queue = test.device->createCommandQueue(RenderCommandListType::DIRECT);
    // `flags` selects the libsquish encoder and `blockBytes` is the size of one encoded 4 x 4
    // block. The two must agree, since the row pitch and the comparison below are computed from
    // `blockBytes`.
    struct Case {
        const char* fourCC;
        int flags;
        std::uint32_t blockBytes;
    };
    const Case cases[] = {
        {"DXT1", squish::kDxt1, 8}, {"DXT3", squish::kDxt3, 16}, {"DXT5", squish::kDxt5, 16},
        {"ATI1", squish::kBc4, 8},  {"ATI2", squish::kBc5, 16},
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        // The levels are 13 x 9, 6 x 4, 3 x 2 and 1 x 1 texels, which take 4 x 3, 2 x 1, 1 x 1 and
        // 1 x 1 blocks. This covers partly filled edge blocks as well as levels smaller than a
        // block.
        const std::uint32_t width = 13;
        const std::uint32_t height = 9;
        const std::uint32_t mipCount = fullMipCount(width, height);
        std::vector<std::uint8_t> file =
            makeDDS({.width = width, .height = height, .mipCount = mipCount, .fourCC = c.fourCC, .dataBytes = 0});
        const std::size_t header = file.size();
        // Offsets count from the start of the file, header included, and each is taken just before
        // its level is appended.
        std::vector<std::size_t> mipStarts;
        for (std::uint32_t i = 0; i < mipCount; ++i) {
            // The clamp keeps the shorter side at one texel when it runs out before the longer
            // one. Here both sides reach 1 on the same level: 13 >> 3 = 1 and 9 >> 3 = 1.
            const int w = static_cast<int>(std::max(1u, width >> i));
            const int h = static_cast<int>(std::max(1u, height >> i));
            const std::vector<std::uint8_t> pixels = randomBytes(static_cast<std::size_t>(w) * h * 4, random);
            // The storage size is rounded up to whole blocks: 13 x 9 texels need 12 blocks, 96
            // bytes for DXT1 and 192 for DXT5. Compression loses detail, but the test compares
            // encoded blocks and never decoded pixels, so the loss does not matter.
            std::vector<std::uint8_t> blocks(static_cast<std::size_t>(squish::GetStorageRequirements(w, h, c.flags)));
            squish::CompressImage(pixels.data(), w, h, blocks.data(), c.flags);
            mipStarts.push_back(file.size());
            file.insert(file.end(), blocks.begin(), blocks.end());
        }
        ASSERT_GT(file.size(), header);
        // On one list, and in pieces of two block rows, which cut the first level.
        for (const std::uint64_t pieceBytes : {0u, 512u}) {
            SCOPED_TRACE(pieceBytes);
            std::unique_ptr<RenderBuffer> uploadBuffer;
            const std::unique_ptr<Texture> texture = upload(test, *queue, file, uploadBuffer, pieceBytes);
            ASSERT_NE(texture, nullptr) << c.fourCC;

            // Each level goes into a readback buffer as blocks, rows 256 bytes apart.
            for (std::uint32_t i = 0; i < mipCount; ++i) {
                // The copy uses the texture's extent and the comparison further down the file's,
                // so the texture may be larger than the image. Were it rounded up to 16 x 12,
                // level 1 would be 6 texels high and have two block rows, while the file has one.
                const std::uint32_t levelWidth = std::max(1u, texture->width >> i);
                const std::uint32_t levelHeight = std::max(1u, texture->height >> i);
                const std::uint32_t rowPitch = 256;
                const std::uint32_t blockRows = (levelHeight + 3) / 4;
                RenderBufferDesc bufferDesc;
                bufferDesc.size = std::uint64_t{rowPitch} * blockRows;
                bufferDesc.heapType = RenderHeapType::READBACK;
                auto readback = test.device->createBuffer(bufferDesc);
                testing::executeAndWait(*test.device, *queue, [&](RenderCommandList& list) {
                    // Each level is copied on a list of its own, and each list puts the texture
                    // into the copy source layout before reading from it.
                    const RenderTextureBarrier barrier = {texture->texture.get(), RenderTextureLayout::COPY_SOURCE};
                    list.barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
                    // The footprint's row width is given in texels, not bytes: 256 / 8 * 4 = 128
                    // for 8-byte blocks and 256 / 16 * 4 = 64 for 16-byte ones.
                    list.copyTextureRegion(
                        RenderTextureCopyLocation::PlacedFootprint(readback.get(), texture->format, levelWidth,
                                                                   levelHeight, 1, rowPitch / c.blockBytes * 4),
                        RenderTextureCopyLocation::Subresource(texture->texture.get(), i), 0, 0, 0, nullptr);
                });
                const auto* read = static_cast<const std::uint8_t*>(readback->map());
                ASSERT_NE(read, nullptr);
                const std::uint32_t fileBlocksAcross = (std::max(1u, width >> i) + 3) / 4;
                const std::uint32_t fileBlocksDown = (std::max(1u, height >> i) + 3) / 4;
                for (std::uint32_t row = 0; row < fileBlocksDown; ++row) {
                    const std::size_t rowBytes = std::size_t{fileBlocksAcross} * c.blockBytes;
                    // Rows are 256 bytes apart in the readback but packed in the file. For DXT1
                    // level 0, block row 2 is at byte 512 of the readback and at 2 * 32 = 64 past
                    // the level's start in the file.
                    EXPECT_EQ(0, std::memcmp(read + std::size_t{row} * rowPitch,
                                             file.data() + mipStarts[i] + row * rowBytes, rowBytes))
                        << c.fourCC << " mip " << i << " block row " << row;
                }
                readback->unmap();
            }
        }
    }
}

// A low-mip cache entry of RGBA8 mips whose pitches are no multiple of 256: each level reads
// back as the file's rows.
TEST_F(TextureFilesOnVulkan, LowMipCacheLevelsReadBackAsTheFilesRows) {
    VulkanTestDevice test;
    ASSERT_TRUE(test);
    auto queue = test.device->createCommandQueue(RenderCommandListType::DIRECT);
    std::mt19937 random(7);
    const std::uint32_t width = 5;
    const std::uint32_t height = 3;
    // The levels are 5 x 3 and 2 x 1 texels, whose rows need 20 and 8 bytes; each pitch adds four
    // bytes of padding that the upload has to step over.
    const std::uint32_t pitches[] = {24, 12};
    const std::string path = "textures/x.png";
    std::vector<std::uint8_t> file;
    // Eleven 32-bit values, written lowest byte first, make 44 bytes, and the 14 characters of the
    // path follow. The level sizes, 24 * 3 = 72 and 12 * 1 = 12, come before the pitches.
    for (std::uint32_t value : {LowMipCacheMagic, 0u, width, height, 28u, 2u, static_cast<std::uint32_t>(path.size()),
                                pitches[0] * 3, pitches[1] * 1, pitches[0], pitches[1]}) {
        for (int i = 0; i < 4; ++i) {
            file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    file.insert(file.end(), path.begin(), path.end());
    std::size_t mipStarts[2] = {};
    for (std::uint32_t i = 0; i < 2; ++i) {
        // Each level starts on a 512-byte boundary, with zeros filling the gap: 58 bytes grow to
        // 512 for level 0, which ends at 584, so level 1 starts at 1024.
        file.resize(alignUp(file.size(), 512));
        mipStarts[i] = file.size();
        const std::vector<std::uint8_t> data = randomBytes(pitches[i] * (i == 0 ? 3 : 1), random);
        file.insert(file.end(), data.begin(), data.end());
    }
    LowMipTextureMap map;
    PermanentTextureBudget budget(std::uint64_t(1) << 30, 1);
    std::uint64_t total = 0;
    // Within this test the name hides the `upload` helper above. The buffer is declared outside
    // the lambda so that it outlives the recorded copies.
    std::unique_ptr<RenderBuffer> upload;
    bool loaded = false;
    testing::executeAndWait(*test.device, *queue, [&](RenderCommandList& list) {
        // The result is carried out of the lambda and asserted afterwards, as a fatal assertion
        // inside would leave only the lambda and not the test.
        loaded = loadLowMipCache(*test.device, list, file.data(), file.size(), upload, map, budget, total);
    });
    ASSERT_TRUE(loaded);
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 2;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const testing::TexturePixels read =
            testing::readTexture(*test.device, *queue, *map.at(path).texture->texture, desc, i);
        ASSERT_EQ(read.height, i == 0 ? 3u : 1u);
        for (std::uint32_t row = 0; row < read.height; ++row) {
            // The readback is packed while the file's rows are a pitch apart, so 20 of 24 bytes
            // are compared on level 0 and 8 of 12 on level 1. The padding is left out.
            EXPECT_EQ(0, std::memcmp(read.bytes.data() + row * read.width * 4,
                                     file.data() + mipStarts[i] + row * pitches[i], read.width * 4))
                << "mip " << i << " row " << row;
        }
    }
}

} // namespace
} // namespace Vaelo
