// The one work meter of a texture-pack load: what it allows and charges, and hostile packs of a
// few kilobytes whose work it bounds (preloads that decode whole and then fail, large images of
// one colour, matching spread over several packs), with what the player is told. The allowances
// are lowered so that each case stops after a few megabytes; the bounds are read from the meter.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/system.h"
#include "replacement_pack_fixtures.h"
#include "texture_cache_fixture.h"
#include "vaelo/pack_work_meter.h"
#include "vaelo/texture_cache.h"
#include "zip_archive/testing/zip_writer.h"

namespace Vaelo {
namespace {

using namespace texture_cache_fixtures;
using namespace pack_fixtures;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(PackWorkMeter, ChargesWithinAnAllowanceThatGrowsWithTheStoredBytes) {
    PackWorkMeter meter({.floor = 1000, .perStoredByte = 10});
    std::string reason;
    EXPECT_TRUE(meter.charge(600, reason));
    // Past what is left: nothing is charged, and the reason says how much was left.
    EXPECT_FALSE(meter.charge(401, reason));
    EXPECT_THAT(reason, HasSubstr("401 units asked, 400 left of the 1000 that 0 stored bytes allow"));
    EXPECT_EQ(meter.spent(), 600u);
    meter.addStoredBytes(10);
    EXPECT_EQ(meter.allowance(), 1100u);
    EXPECT_TRUE(meter.charge(500, reason));

    // A file is charged until it has been made resident once; after that it costs nothing.
    EXPECT_FALSE(meter.chargeFile(7, 1, reason));
    meter.fileLoaded(7);
    EXPECT_TRUE(meter.chargeFile(7, 1'000'000, reason));
    EXPECT_EQ(meter.spent(), 1100u);

    // Nothing overflows, however large the counts.
    meter.addStoredBytes(UINT64_MAX);
    EXPECT_EQ(meter.allowance(), UINT64_MAX);
    EXPECT_TRUE(meter.charge(UINT64_MAX - 1100, reason));
    EXPECT_FALSE(meter.charge(1, reason));

    meter.reset({.floor = 5, .perStoredByte = 0});
    EXPECT_EQ(meter.spent(), 0u);
    EXPECT_EQ(meter.allowance(), 5u);
    EXPECT_FALSE(meter.chargeFile(7, 6, reason));
}

// A PNG of `width` x `height` grey pixels whose rows are deflated from `rows` (each with its
// filter byte).
Bytes greyPNG(std::uint32_t width, std::uint32_t height, const Bytes& rows) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    texture_fixtures::putBigEndian32(header, width);
    texture_fixtures::putBigEndian32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    texture_fixtures::putPNGChunk(png, "IHDR", header);
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes compressed(size);
    EXPECT_EQ(compress(compressed.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
    compressed.resize(size);
    texture_fixtures::putPNGChunk(png, "IDAT", compressed);
    texture_fixtures::putPNGChunk(png, "IEND", {});
    return png;
}

class PackWorkLoads : public ::testing::Test {
protected:
    // A pack archive of `count` preloaded copies of `image`, and its database.
    fs::path preloadPack(const std::string& name, const Bytes& image, int count) {
        std::vector<PackEntry> entries;
        std::vector<zip_archive::testing::WriterEntry> members;
        for (int i = 0; i < count; i++) {
            entries.push_back({"p" + std::to_string(i), 0x100u + i, ReplacementOperation::Preload});
            members.push_back(zip_archive::testing::deflated_entry("p" + std::to_string(i) + ".png", image));
        }
        members.push_back(zip_archive::testing::deflated_entry("vaelo.json", textBytes(databaseText(5, entries))));
        const fs::path pack = scratch / name;
        testing::writeFile(pack, zip_archive::testing::write_zip(members));
        return pack;
    }

    testing::ScratchFolder scratch;
};

// Preloads are charged their reading and decoding from their header before either is done, and a
// failing one keeps its charge: a pack of images that decode whole and then fail (the filter of
// their last row is unknown), or of large images of one colour, stops at the allowance. What
// passes it is told once each, and the meter never passes it.
TEST_F(PackWorkLoads, PreloadsStopAtTheAllowanceWhetherTheyDecodeOrFail) {
    const std::uint32_t side = 256;
    Bytes failing;
    for (std::uint32_t y = 0; y < side; y++) {
        failing.push_back(y + 1 == side ? 7 : 0);
        failing.insert(failing.end(), side, 0x40);
    }
    struct Case {
        const char* what;
        Bytes image;
        const char* decodeFailure;
        bool decodes;
    };
    const Case cases[] = {
        {"failing", greyPNG(side, side, failing), "was not preloaded: PNG data: ", false},
        {"one colour", texture_fixtures::zeroPNG(side, side, 8, 6), nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int count = 40;
        const fs::path pack = preloadPack("preloads.vlz", c.image, count);
        MockCache mock(2);
        TextureCache& cache = *mock.cache;
        // About five of these images: each takes some 1.4 MB of work.
        cache.packWorkAllowance = {.floor = 7u << 20, .perStoredByte = 0};
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(cache.loadReplacementDirectory({pack, ""}));
        const std::string errors = ::testing::internal::GetCapturedStderr();

        const std::size_t refused =
            occurrences(errors, "was not preloaded: it would take more work than the texture packs' size");
        const std::size_t failed = c.decodeFailure != nullptr ? occurrences(errors, c.decodeFailure) : 0;
        EXPECT_GE(refused, 30u);
        EXPECT_EQ(occurrences(errors, "\n"), refused + failed);
        std::lock_guard lock(cache.textureMapMutex);
        const std::uint64_t made = cache.textureMap.replacementMap.permanentTextures.textures();
        EXPECT_EQ(made > 0, c.decodes);
        EXPECT_GE(made + failed, 3u);
        EXPECT_EQ(failed + made + refused, static_cast<std::size_t>(count));
        EXPECT_LE(cache.packWork.spent(), cache.packWork.allowance());
        EXPECT_GT(cache.packWork.spent(), cache.packWork.allowance() - (2u << 20));
    }
}

// The packs of a load share one meter: a pack that fits alone is refused beside another, before
// any of its matching is done, and the pack before it is told as not loaded.
TEST_F(PackWorkLoads, PacksShareOneMeterAndARefusedPackDoesNoMatching) {
    // 150 files of 200-byte paths, each matched against 30 + 30 filters.
    const std::string stem(196, 'f');
    const auto matchingPack = [&](const std::string& name, std::uint64_t firstHash) {
        std::vector<PackEntry> entries;
        Pack pack;
        for (std::uint64_t i = 0; i < 150; i++) {
            entries.push_back({stem + std::to_string(1000 + i), firstHash + i});
            pack.add(stem + std::to_string(1000 + i) + ".png", smallPNG(1));
        }
        std::vector<ReplacementOperationFilter> filters(30, {"*x*y*z*", ReplacementOperation::Stream});
        return pack.database(5, entries, filters).writeArchive(scratch / name);
    };
    const fs::path first = matchingPack("first.vlz", 0x1000);
    const fs::path second = matchingPack("second.vlz", 0x2000);

    MockCache alone;
    ASSERT_TRUE(alone.cache->loadReplacementDirectory({second, ""}));
    const std::uint64_t oneSpent = alone.cache->packWork.spent();
    ASSERT_TRUE(alone.cache->hasReplacement(0x2000));

    MockCache both;
    TextureCache& cache = *both.cache;
    cache.packWorkAllowance = {.floor = oneSpent + oneSpent / 2, .perStoredByte = 0};
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(cache.loadReplacementDirectories({{first, ""}, {second, ""}}));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, HasSubstr("[WARN] Texture pack " + first.string() +
                                  ": \"vaelo.json\" was not loaded: it would take more work than the texture packs' "
                                  "size allows"));
    EXPECT_TRUE(cache.hasReplacement(0x2000));
    EXPECT_FALSE(cache.hasReplacement(0x1000));
    // The refused pack's matching, the larger part of a pack's work here, was never done.
    ReplacementDatabase filters;
    filters.operationFilters.assign(30, {"*x*y*z*", ReplacementOperation::Stream});
    const std::uint64_t matching = 150 * filters.filterWork().of(stem.size() + 8);
    EXPECT_LT(cache.packWork.spent(), oneSpent + (oneSpent - matching));
    const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].path, first);
    EXPECT_THAT(refusals[0].reason, HasSubstr("its \"vaelo.json\" was not loaded: it would take more work"));
}

// What a load leaves out is told per source, in source order: a pack whose database does not
// parse, one that could not be opened, and the one after it that was therefore not opened.
TEST_F(PackWorkLoads, TheSourcesALoadTookNothingOfAreToldInOrder) {
    const fs::path good = Pack().database(5, {{"a", 0x51}}).add("a.png", smallPNG(1)).writeFolder(scratch / "good");
    const fs::path broken = Pack().add("vaelo.json", textBytes("{\"textures\": [")).writeArchive(scratch / "b.vlz");
    const fs::path missing = scratch / "missing.vlz";
    const fs::path after = Pack().database(5, {{"c", 0x52}}).add("c.png", smallPNG(1)).writeFolder(scratch / "after");
    MockCache mock;
    TextureCache& cache = *mock.cache;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.loadReplacementDirectories({{good, ""}, {broken, ""}, {missing, ""}, {after, ""}}));
    ::testing::internal::GetCapturedStderr();
    const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
    ASSERT_EQ(refusals.size(), 3u);
    EXPECT_EQ(refusals[0].path, broken);
    EXPECT_THAT(refusals[0].reason, HasSubstr("its \"vaelo.json\" was not loaded: "));
    EXPECT_EQ(refusals[1].path, missing);
    EXPECT_EQ(refusals[1].reason, "it could not be opened as a texture pack");
    EXPECT_EQ(refusals[2].path, after);
    EXPECT_EQ(refusals[2].reason, "it was not opened, as a pack before it could not be");
    EXPECT_TRUE(cache.hasReplacement(0x51));

    // A load that takes every pack, and a clear, leave nothing to tell.
    ASSERT_TRUE(cache.loadReplacementDirectories({{good, ""}}));
    EXPECT_TRUE(cache.packRefusals().empty());
    ASSERT_FALSE(cache.loadReplacementDirectories({{missing, ""}}));
    cache.clearReplacements();
    EXPECT_TRUE(cache.packRefusals().empty());
}

// A real pack, of images that are real data (photographs with their noise, block-compressed
// textures, smooth art), with preloads, streams, low-mip textures and filters, loads whole on what
// its own bytes allow, without the floor, well inside it.
TEST_F(PackWorkLoads, ARealPackLoadsWholeOnWhatItsBytesAllow) {
    std::mt19937 random(3);
    Pack pack;
    std::vector<PackEntry> entries;
    Bytes lowMips;
    for (std::uint32_t i = 0; i < 12; i++) {
        const auto operation = i % 2 == 0 ? ReplacementOperation::Preload : ReplacementOperation::Stream;
        const std::uint32_t side = 64u << (i % 3);
        Bytes rgba;
        for (std::uint32_t y = 0; y < side; y++) {
            for (std::uint32_t x = 0; x < side; x++) {
                for (std::uint32_t c = 0; c < 4; c++) {
                    // Smooth art for every third image, photographs for the others.
                    const std::uint32_t noise = i % 3 == 2 ? 0 : random() & 15;
                    rgba.push_back(static_cast<std::uint8_t>(c == 3 ? 255 : (x + y * c) / 2 + noise));
                }
            }
        }
        pack.add("art/photo" + std::to_string(i) + ".png", texture_fixtures::encodePNG(rgba, side, side));
        // Left to the filters, which preload the art.
        entries.push_back({"art/photo" + std::to_string(i), 0x100u + i});

        Bytes dds = texture_fixtures::makeDDS({.width = 256, .height = 256, .dxgiFormat = 71});
        for (std::size_t b = 148; b < dds.size(); b++) {
            dds[b] = static_cast<std::uint8_t>(random());
        }
        pack.add("blocks/bc" + std::to_string(i) + ".dds", dds);
        entries.push_back({"blocks/bc" + std::to_string(i), 0x200u + i, operation});
        if (operation == ReplacementOperation::Stream) {
            appendLowMipEntry(lowMips, "blocks/bc" + std::to_string(i) + ".dds", 16, 16, 1, 0x40);
        }
    }
    pack.add(std::string(replacementLowMipCacheFilename), lowMips);
    pack.database(5, entries, {{"art/*", ReplacementOperation::Preload}, {"*_lod?.*", ReplacementOperation::Stream}});
    const fs::path archive = pack.writeArchive(scratch / "real.vlz");

    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    cache.packWorkAllowance.floor = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(cache.loadReplacementDirectory({archive, ""}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& map = cache.textureMap.replacementMap;
    EXPECT_EQ(map.layers.at(0).size(), entries.size());
    // Every image of the "art" folder and the preloaded block textures are resident, and every
    // streamed one has its low-mip texture.
    EXPECT_EQ(map.permanentTextures.textures(), 12u + 6u + 6u);
    EXPECT_LT(cache.packWork.spent(), cache.packWork.allowance() / 2);
}

// A large image of mostly one colour packs far tighter than a hundred to one; it loads as any
// other file while the packs' allowance covers its work.
TEST_F(PackWorkLoads, AMostlyFlatImageThatPacksTightlyLoads) {
    const Bytes header = texture_fixtures::makeDDS({.width = 2048, .height = 4096, .dxgiFormat = 28, .dataBytes = 0});
    zip_archive::testing::WriterEntry flat =
        zip_archive::testing::zstd_entry_of_zeros("flat.dds", header, std::uint64_t(2048) * 4096 * 4);
    ASSERT_GT(flat.uncompressed_size, 100 * flat.compressed_size);
    const fs::path pack = scratch / "flat.vlz";
    testing::writeFile(
        pack,
        zip_archive::testing::write_zip(
            {flat, zip_archive::testing::stored_entry(
                       "vaelo.json", textBytes(databaseText(5, {{"flat", 0x77, ReplacementOperation::Preload}})))}));
    MockCache mock(1);
    TextureCache& cache = *mock.cache;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(cache.loadReplacementDirectory({pack, ""}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_EQ(cache.textureMap.replacementMap.permanentTextures.textures(), 1u);
}

// A low-mip cache of many tiny entries is refused as soon as it is read past the textures the
// meter could pay for, not once every entry has been parsed.
TEST_F(PackWorkLoads, ALowMipCacheIsRefusedAtTheFirstEntryPastTheMeter) {
    Bytes lowMips;
    for (int i = 0; i < 2000; i++) {
        appendLowMipEntry(lowMips, "t" + std::to_string(i) + ".dds", 1, 1, 1, 0x40);
    }
    const fs::path pack =
        Pack().add(std::string(replacementLowMipCacheFilename), lowMips).writeFolder(scratch / "mips");
    MockCache mock;
    TextureCache& cache = *mock.cache;
    // Its reading, and a hundred textures' objects.
    cache.packWorkAllowance = {
        .floor = PackWork::fileRead(lowMips.size()) + 100 * PackWork::textureObjects + 1000,
        .perStoredByte = 0,
    };
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(cache.loadReplacementDirectory({pack, ""}));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("\"vaelo-low-mip-cache.bin\" was not loaded: its textures cannot be made: it would take more "
                          "work than the texture packs' size allows (" +
                          std::to_string(101 * PackWork::textureObjects) + " units asked"));
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_TRUE(cache.textureMap.replacementMap.lowMipTextures.empty());
}

// A stream worker that made a large texture keeps neither its file's bytes nor its staging
// buffer for the next request.
TEST_F(PackWorkLoads, AWorkerKeepsNoLargeBufferAfterItsRequest) {
    const fs::path pack = preloadPack("large.vlz", texture_fixtures::zeroPNG(1100, 1000, 8, 6), 1);
    MockCache mock(1);
    TextureCache& cache = *mock.cache;
    ASSERT_TRUE(cache.loadReplacementDirectory({pack, ""}));
    {
        std::lock_guard lock(cache.textureMapMutex);
        ASSERT_EQ(cache.textureMap.replacementMap.permanentTextures.textures(), 1u);
    }
    ASSERT_EQ(cache.streamWorkers.size(), 1u);
    EXPECT_EQ(cache.streamWorkers.front()->uploadBuffer, nullptr);
}

} // namespace
} // namespace Vaelo
