// A load's uploads in pieces: how copies are cut into bands of rows, and how a worker submits the
// bands, each piece waited for before the next, on the recording mock device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "texture_file_fixtures.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/texture_cache.h"
#include "vaelo/texture_upload_pieces.h"

namespace Vaelo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Band {
    std::uint64_t offset;
    std::uint32_t y;
    std::uint32_t height;
    bool operator==(const Band&) const = default;
};

void PrintTo(const Band& band, std::ostream* out) {
    *out << "{+" << band.offset << " y=" << band.y << " h=" << band.height << "}";
}

TextureCopy copyOf(RenderFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t rowWidth,
                   std::uint64_t offset, RenderTexture* texture = nullptr, const RenderBuffer* buffer = nullptr) {
    return {texture, 0, RenderTextureCopyLocation::PlacedFootprint(buffer, format, width, height, 1, rowWidth, offset),
            0};
}

// Bands of whole rows, each starting on a 512-byte boundary of the staging buffer, no longer than
// the piece unless the fewest rows that keep that boundary are longer; copies within a piece stay
// whole.
TEST(TextureUploadPieces, CopiesAreCutIntoAlignedBandsOfRows) {
    struct Case {
        const char* name;
        TextureCopy copy;
        std::uint64_t pieceBytes;
        std::vector<Band> bands;
    };
    const Case cases[] = {
        // A 37 x 23 RGBA8 image: rows 256 bytes apart, four a piece, the last band three rows.
        {"RGBA8 rows",
         copyOf(RenderFormat::R8G8B8A8_UNORM, 37, 23, 64, 0),
         1024,
         {{0, 0, 4}, {1024, 4, 4}, {2048, 8, 4}, {3072, 12, 4}, {4096, 16, 4}, {5120, 20, 3}}},
        // Two rows at the least: one row of 256 bytes would leave the next band off the boundary.
        {"a piece shorter than two rows",
         copyOf(RenderFormat::R8G8B8A8_UNORM, 37, 5, 64, 512),
         100,
         {{512, 0, 2}, {1024, 2, 2}, {1536, 4, 1}}},
        // BC1 mip of 16 x 12 texels: three block rows of 256 bytes, two a band; the last band's
        // height is what is left of the level.
        {"block rows", copyOf(RenderFormat::BC1_UNORM, 16, 12, 128, 512), 512, {{512, 0, 8}, {1024, 8, 4}}},
        // A low-mip level's rows 24 bytes apart: 64 of them keep the boundary.
        {"rows of an odd pitch",
         copyOf(RenderFormat::R8G8B8A8_UNORM, 6, 150, 6, 0),
         1000,
         {{0, 0, 64}, {1536, 64, 64}, {3072, 128, 22}}},
        {"within a piece", copyOf(RenderFormat::R8G8B8A8_UNORM, 37, 23, 64, 0), 23 * 256, {{0, 0, 23}}},
    };
    for (const Case& c : cases) {
        std::vector<Band> bands;
        for (const TextureCopy& band : cutTextureCopies(std::span(&c.copy, 1), c.pieceBytes)) {
            bands.push_back({band.source.offset, band.y, band.source.height});
            EXPECT_EQ(band.source.width, c.copy.source.width) << c.name;
            EXPECT_EQ(band.source.rowWidth, c.copy.source.rowWidth) << c.name;
        }
        EXPECT_EQ(bands, c.bands) << c.name;
    }
}

// A file's upload on a copy worker in pieces of a few rows: each piece is one submission, waited
// for before the next is recorded; what runs between pieces can stop the rest.
TEST(TextureUploadPieces, EachPieceIsSubmittedAndWaitedForBeforeTheNext) {
    for (const bool stopAfterFirst : {false, true}) {
        SCOPED_TRACE(stopAfterFirst ? "stopped after the first piece" : "whole");
        testing::MockRenderDevice device;
        RenderWorker worker(&device, "Pieces", RenderCommandListType::COPY);
        const std::vector<std::uint8_t> pixels(37 * 23 * 4, 9);
        std::unique_ptr<RenderBuffer> upload;
        std::vector<TextureCopy> copies;
        std::unique_ptr<Texture> texture =
            TextureCache::stageTextureFromBytes(device, texture_fixtures::encodePNG(pixels, 37, 23), upload, copies);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(copies.size(), 1u);
        device.log().calls.clear();
        int between = 0;
        const bool whole = submitTextureCopies(worker, copies, 2048, [&] {
            between++;
            return !stopAfterFirst;
        });
        EXPECT_EQ(whole, !stopAfterFirst);
        std::vector<std::string> steps;
        for (const std::string& call : device.log().calls) {
            if (call.find("copyTextureRegion") != std::string::npos) {
                steps.push_back(call.substr(call.find(" at ")));
            } else if (call.find("executeCommandLists") != std::string::npos) {
                steps.push_back("execute");
            } else if (call.find("waitForCommandFence") != std::string::npos) {
                steps.push_back("wait");
            }
        }
        if (stopAfterFirst) {
            EXPECT_EQ(between, 1);
            EXPECT_THAT(steps, ElementsAre(" at 0,0,0 buffer#1+0(R8G8B8A8_UNORM 37x8x1 row=64)", "execute", "wait"));
        } else {
            EXPECT_EQ(between, 2);
            EXPECT_THAT(steps,
                        ElementsAre(" at 0,0,0 buffer#1+0(R8G8B8A8_UNORM 37x8x1 row=64)", "execute", "wait",
                                    " at 0,8,0 buffer#1+2048(R8G8B8A8_UNORM 37x8x1 row=64)", "execute", "wait",
                                    " at 0,16,0 buffer#1+4096(R8G8B8A8_UNORM 37x7x1 row=64)", "execute", "wait"));
        }
        // Every piece moves the texture to the copy destination before its copies.
        EXPECT_THAT(device.log().calls, ::testing::Contains(HasSubstr("barriers stages=0x4 texture#1:COPY_DEST")));
    }
}

// Small copies share a piece up to its size; an empty list submits nothing.
TEST(TextureUploadPieces, SmallCopiesShareAPiece) {
    testing::MockRenderDevice device;
    RenderWorker worker(&device, "Pieces", RenderCommandListType::COPY);
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 4096;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    const std::unique_ptr<RenderBuffer> buffer = device.createBuffer(bufferDesc);
    std::vector<std::unique_ptr<RenderTexture>> textures;
    for (const std::uint32_t height : {4u, 4u, 2u}) {
        textures.push_back(device.createTexture(replacementTextureDesc(4, height, 1, RenderFormat::R8G8B8A8_UNORM)));
    }
    // 1,024, 1,024 and 512 bytes.
    const std::vector<TextureCopy> copies = {
        copyOf(RenderFormat::R8G8B8A8_UNORM, 4, 4, 64, 0, textures[0].get(), buffer.get()),
        copyOf(RenderFormat::R8G8B8A8_UNORM, 4, 4, 64, 1024, textures[1].get(), buffer.get()),
        copyOf(RenderFormat::R8G8B8A8_UNORM, 4, 2, 64, 2048, textures[2].get(), buffer.get()),
    };
    device.log().calls.clear();
    EXPECT_TRUE(submitTextureCopies(worker, {}, 2048));
    EXPECT_TRUE(device.log().calls.empty());
    EXPECT_TRUE(submitTextureCopies(worker, copies, 2048));
    std::size_t copiesBefore = 0;
    std::vector<std::size_t> copiesPerPiece;
    for (const std::string& call : device.log().calls) {
        if (call.find("copyTextureRegion") != std::string::npos) {
            copiesBefore++;
        } else if (call.find("executeCommandLists") != std::string::npos) {
            copiesPerPiece.push_back(copiesBefore);
            copiesBefore = 0;
        }
    }
    EXPECT_THAT(copiesPerPiece, ElementsAre(2u, 1u));
}

} // namespace
} // namespace Vaelo
