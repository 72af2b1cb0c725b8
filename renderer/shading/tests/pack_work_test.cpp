// The one work meter of a texture-pack load: what it allows and charges, and hostile packs of a
// few kilobytes whose work it bounds (preloads that decode whole and then fail, large images of
// one colour, matching spread over several packs), with what the player is told. The allowances
// are lowered so that each case stops after a few megabytes; the bounds are read from the meter.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cartoon_art.h"
#include "platform/read_only_file.h"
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

// Each account pays from what its own bytes buy, then from the floor all the accounts of a load
// share; a charge refused is not charged at all, and an input's bytes count once.
TEST(PackWorkMeter, AccountsPayFromTheirOwnBytesThenFromTheSharedFloor) {
    PackWorkMeter meter({.floor = 1000, .perStoredByte = 10});
    std::string reason;
    PackWorkAccount& file = meter.account(1, 50);
    EXPECT_TRUE(file.charge(400, reason));
    EXPECT_EQ(meter.floorLeft(), 1000u);
    // 100 of its own, 200 of the floor.
    EXPECT_TRUE(file.charge(300, reason));
    EXPECT_EQ(file.ownSpent(), 500u);
    EXPECT_EQ(meter.floorLeft(), 800u);
    // Asked again, the account is the one made: its bytes count once.
    EXPECT_EQ(&meter.account(1, 999), &file);
    EXPECT_EQ(file.storedBytes(), 50u);

    // Past what its bytes and the floor have left: nothing is charged, not even of its own.
    PackWorkAccount& other = meter.account(2, 10);
    EXPECT_EQ(other.left(), 900u);
    EXPECT_FALSE(other.charge(901, reason));
    EXPECT_EQ(reason, "it would take more work than its size allows (901 units asked; its 10 stored bytes buy 100, "
                      "100 of them left, and the packs' shared floor has 800 left)");
    EXPECT_EQ(other.ownSpent(), 0u);
    EXPECT_EQ(meter.floorLeft(), 800u);
    EXPECT_EQ(meter.spent(), 700u);
    // A pack's listing adds the names it reads to its database's bytes.
    other.addStoredBytes(100);
    EXPECT_TRUE(other.charge(901, reason));
    EXPECT_EQ(meter.floorLeft(), 800u);

    // Nothing overflows, however large the counts.
    PackWorkAccount& huge = meter.account(3, UINT64_MAX);
    EXPECT_EQ(huge.ownAllowance(), UINT64_MAX);
    EXPECT_TRUE(huge.charge(UINT64_MAX - 1, reason));
    huge.addStoredBytes(UINT64_MAX);
    EXPECT_EQ(huge.storedBytes(), UINT64_MAX);

    // A file made resident once is made again at no charge under the same name; the callers ask.
    EXPECT_FALSE(file.loadedAs(7));
    meter.fileLoaded(1, 7);
    EXPECT_TRUE(file.loadedAs(7));
    EXPECT_FALSE(file.loadedAs(8));

    meter.reset({.floor = 5, .perStoredByte = 0});
    EXPECT_EQ(meter.spent(), 0u);
    EXPECT_EQ(meter.findAccount(1), nullptr);
    PackWorkAccount& again = meter.account(1, 50);
    EXPECT_FALSE(again.loadedAs(7));
    EXPECT_FALSE(again.charge(6, reason));
    EXPECT_TRUE(again.charge(5, reason));
}

// Accounts charged from several threads at once never pass what their bytes and the floor allow,
// and spend all of it.
TEST(PackWorkMeter, ConcurrentChargesSpendExactlyTheAllowance) {
    PackWorkMeter meter({.floor = 30000, .perStoredByte = 1});
    std::vector<PackWorkAccount*> accounts = {&meter.account(1, 10000), &meter.account(2, 20000)};
    std::atomic<std::uint64_t> charged = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            std::string reason;
            for (int i = 0; i < 20000; i++) {
                if (accounts[(t + i) % 2]->charge(1 + i % 3, reason)) {
                    charged += 1 + i % 3;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(meter.spent(), charged.load());
    EXPECT_EQ(accounts[0]->ownSpent(), 10000u);
    EXPECT_EQ(accounts[1]->ownSpent(), 20000u);
    // Within three units of all of it: a charge of three may not fit the last two.
    EXPECT_LE(meter.floorLeft(), 2u);
    EXPECT_EQ(charged.load(), 60000u - meter.floorLeft());
}

// A charge being refused holds nothing of its account meanwhile: beside charges that cannot fit,
// every charge that fits is taken, and no reason contradicts itself (what it says is left always
// falls short of what it says was asked).
TEST(PackWorkMeter, ARefusedChargeHoldsNothingOfItsAccount) {
    PackWorkMeter meter({.floor = 100, .perStoredByte = 1});
    PackWorkAccount& account = meter.account(1, 20000);
    std::atomic<bool> done = false;
    std::atomic<int> refusedSmall = 0;
    std::vector<std::string> contradictions;
    std::thread large([&] {
        std::string reason;
        while (!done) {
            // Never fits: more than all its own bytes and the floor.
            if (account.charge(20000 + 101, reason)) {
                contradictions.push_back("charged: " + reason);
                continue;
            }
            unsigned long long asked = 0, stored = 0, buys = 0, left = 0, floorLeft = 0;
            if (std::sscanf(reason.c_str(),
                            "it would take more work than its size allows (%llu units asked; its %llu stored bytes "
                            "buy %llu, %llu of them left, and the packs' shared floor has %llu left)",
                            &asked, &stored, &buys, &left, &floorLeft) != 5 ||
                left + floorLeft >= asked) {
                contradictions.push_back(reason);
            }
        }
    });
    std::thread small([&] {
        std::string reason;
        // Its own bytes and the floor pay for 20,100 charges of one unit, all of them.
        for (int i = 0; i < 20100; i++) {
            if (!account.charge(1, reason)) {
                refusedSmall++;
            }
        }
        done = true;
    });
    small.join();
    large.join();
    EXPECT_EQ(refusedSmall.load(), 0);
    EXPECT_THAT(contradictions, ::testing::IsEmpty());
    EXPECT_EQ(account.ownSpent(), 20000u);
    EXPECT_EQ(meter.floorLeft(), 0u);
    EXPECT_EQ(meter.spent(), 20100u);
}

// The floor goes to whichever account asks first; a charge it then refuses names the other pack
// that drew the most of it, unless the charge would not have fitted the floor anyway or its own
// pack spent it.
TEST(PackWorkMeter, AChargeTheFloorRefusesNamesThePackThatSpentIt) {
    PackWorkMeter meter({.floor = 1000, .perStoredByte = 0});
    std::string reason;
    std::uint32_t spentBy = 7;
    ASSERT_TRUE(meter.account(1, 10, 0).charge(300, reason, &spentBy));
    EXPECT_EQ(spentBy, NoPack);
    ASSERT_TRUE(meter.account(2, 10, 1).charge(500, reason));
    ASSERT_TRUE(meter.account(3, 10, 2).charge(100, reason));
    EXPECT_EQ(meter.floorDrawnBy(1), 500u);
    PackWorkAccount& sky = meter.account(4, 10, 2);
    // 100 left: 400 would have fitted without the others, pack 1 drew the most.
    EXPECT_FALSE(sky.charge(400, reason, &spentBy));
    EXPECT_EQ(spentBy, 1u);
    // More than the floor could give it whoever drew: its own size answers for it.
    EXPECT_FALSE(sky.charge(950, reason, &spentBy));
    EXPECT_EQ(spentBy, NoPack);
    // Pack 1's own draws are its own.
    EXPECT_FALSE(meter.account(5, 10, 1).charge(400, reason, &spentBy));
    EXPECT_EQ(spentBy, 0u);
    EXPECT_FALSE(meter.account(6, 10, 1).charge(600, reason, &spentBy));
    EXPECT_EQ(spentBy, NoPack);
    EXPECT_EQ(meter.floorLeft(), 100u);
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

// A grey PNG of `side` x `side` that decodes whole and then fails: the filter of its last row is
// unknown.
Bytes failingPNG(std::uint32_t side) {
    Bytes rows;
    for (std::uint32_t y = 0; y < side; y++) {
        rows.push_back(y + 1 == side ? 7 : 0);
        rows.insert(rows.end(), side, 0x40);
    }
    return greyPNG(side, side, rows);
}

class PackWorkLoads : public ::testing::Test {
protected:
    // Returns once the upload thread has taken what the stream workers made for the load's
    // preloads.
    static void takePreloads(TextureCache& cache) { cache.waitUntilSettled(); }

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
    struct Case {
        const char* what;
        Bytes image;
        const char* decodeFailure;
        bool decodes;
    };
    const Case cases[] = {
        {"failing", failingPNG(side), "was not preloaded: PNG data: ", false},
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
        EXPECT_TRUE(loadAndShow(cache, {pack, ""}));
        const std::string errors = ::testing::internal::GetCapturedStderr();

        const std::size_t refused = occurrences(errors, "was not preloaded: it would take more work than its size");
        const std::size_t failed = c.decodeFailure != nullptr ? occurrences(errors, c.decodeFailure) : 0;
        EXPECT_GE(refused, 30u);
        EXPECT_EQ(occurrences(errors, "\n"), refused + failed);
        {
            std::lock_guard lock(cache.textureMapMutex);
            const std::uint64_t made = cache.packs->permanentTextures.textures();
            EXPECT_EQ(made > 0, c.decodes);
            EXPECT_GE(made + failed, 3u);
            EXPECT_EQ(failed + made + refused, static_cast<std::size_t>(count));
        }
        EXPECT_LE(cache.packs->work.spent(), 7u << 20);
        EXPECT_LT(cache.packs->work.floorLeft(), 2u << 20);
        // The player is told how many of the pack's textures were left out, and why.
        const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].path, pack);
        EXPECT_EQ(refusals[0].kind, LeftOutTexturesKind);
        EXPECT_EQ(refusals[0].reason, describeLeftOutTextures(count, refused, failed));
    }
}

// What the packs of a load draw past their own bytes comes from one floor: a pack that fits it
// alone is refused beside another, before any of its matching is done, and is told as not loaded.
TEST_F(PackWorkLoads, PacksShareOneFloorAndARefusedPackDoesNoMatching) {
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
    ASSERT_TRUE(loadAndShow(*alone.cache, {second, ""}));
    const std::uint64_t oneSpent = alone.cache->packs->work.spent();
    ASSERT_TRUE(alone.cache->hasReplacement(0x2000));

    MockCache both;
    TextureCache& cache = *both.cache;
    cache.packWorkAllowance = {.floor = oneSpent + oneSpent / 2, .perStoredByte = 0};
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, {{first, ""}, {second, ""}}));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, HasSubstr("[WARN] Texture pack " + first.string() +
                                  ": \"vaelo.json\" was not loaded: it would take more work than its size allows"));
    EXPECT_TRUE(cache.hasReplacement(0x2000));
    EXPECT_FALSE(cache.hasReplacement(0x1000));
    // The refused pack's matching, the larger part of a pack's work here, was never done.
    ReplacementDatabase filters;
    filters.operationFilters.assign(30, {"*x*y*z*", ReplacementOperation::Stream});
    const std::uint64_t matching = 150 * filters.filterWork().of(stem.size() + 8);
    EXPECT_LT(cache.packs->work.spent(), oneSpent + (oneSpent - matching));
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
    EXPECT_FALSE(loadAndShow(cache, {{good, ""}, {broken, ""}, {missing, ""}, {after, ""}}));
    ::testing::internal::GetCapturedStderr();
    const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
    ASSERT_EQ(refusals.size(), 3u);
    EXPECT_EQ(refusals[0].path, broken);
    EXPECT_THAT(refusals[0].reason, HasSubstr("its \"vaelo.json\" was not loaded: "));
    EXPECT_EQ(refusals[1].path, missing);
    EXPECT_EQ(refusals[1].reason,
              "it could not be opened as a texture pack: check that it can be read, or get the pack again");
    EXPECT_EQ(refusals[2].path, after);
    EXPECT_EQ(refusals[2].reason,
              "it was not opened, as \"missing.vlz\" before it could not be: disable that pack to use this one");
    EXPECT_TRUE(cache.hasReplacement(0x51));

    // A load that takes every pack, and a clear, leave nothing to tell.
    ASSERT_TRUE(loadAndShow(cache, {{good, ""}}));
    EXPECT_TRUE(cache.packRefusals().empty());
    ASSERT_FALSE(loadAndShow(cache, {{missing, ""}}));
    cache.clearReplacements();
    EXPECT_TRUE(cache.packRefusals().empty());
}

// A real pack, of images that are real data (photographs with their noise, block-compressed
// textures, cartoon art), with preloads, streams, low-mip textures and filters, loads whole on what its
// files' own bytes allow, without the floor.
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
                    rgba.push_back(static_cast<std::uint8_t>(c == 3 ? 255 : (x + y * c) / 2 + (random() & 15)));
                }
            }
        }
        // Cartoon art in place of every third photograph: shapes drawn small, upscaled smoothly.
        pack.add("art/photo" + std::to_string(i) + ".png",
                 i % 3 == 2 ? testing::optimisedPNG(testing::cartoonTexture(testing::CartoonArtStyle::world(8), i))
                            : texture_fixtures::encodePNG(rgba, side, side));
        // Left to the filters, which preload the art.
        entries.push_back({"art/photo" + std::to_string(i), 0x100u + i});

        Bytes dds = texture_fixtures::makeDDS({.width = 256, .height = 256, .dxgiFormat = 71});
        for (std::size_t b = 148; b < dds.size(); b++) {
            dds[b] = static_cast<std::uint8_t>(random());
        }
        pack.add("blocks/bc" + std::to_string(i) + ".dds", dds);
        entries.push_back({"blocks/bc" + std::to_string(i), 0x200u + i, operation});
        if (operation == ReplacementOperation::Stream) {
            // Small levels of real images, as real data as theirs.
            appendLowMipEntry(lowMips, "blocks/bc" + std::to_string(i) + ".dds", 16, 16, 3,
                              [&random] { return static_cast<std::uint8_t>(random()); });
        }
    }
    pack.add(std::string(replacementLowMipCacheFilename), lowMips);
    pack.database(5, entries, {{"art/*", ReplacementOperation::Preload}, {"*_lod?.*", ReplacementOperation::Stream}});
    const fs::path archive = pack.writeArchive(scratch / "real.vlz");

    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    cache.packWorkAllowance.floor = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, {archive, ""}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(cache.packRefusals().empty());
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& map = cache.textureMap.replacementMap;
    EXPECT_EQ(map.layers.at(0).size(), entries.size());
    // Every image of the "art" folder and the preloaded block textures are resident, and every
    // streamed one has its low-mip texture.
    EXPECT_EQ(cache.packs->permanentTextures.textures(), 12u + 6u + 6u);
}

// A pack's files pay for their own work: what lies beside them, in another pack or unread in their
// own, buys them nothing. Images of one colour cost far more than their bytes buy; with no floor
// to draw on they are left out, and the player is told how many, whatever the pack sits beside.
TEST_F(PackWorkLoads, FilesGainNothingFromBytesBesideThem) {
    std::mt19937 random(7);
    Bytes noise(std::size_t(8) << 20);
    for (std::uint8_t& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    Bytes photo;
    for (int i = 0; i < 64 * 64 * 4; i++) {
        photo.push_back(static_cast<std::uint8_t>(i % 4 == 3 ? 255 : random()));
    }
    const auto smallPack = [&](bool padded) {
        Pack pack;
        std::vector<PackEntry> entries;
        for (std::uint64_t i = 0; i < 4; i++) {
            pack.add("flat" + std::to_string(i) + ".png", texture_fixtures::zeroPNG(512, 512, 8, 6));
            entries.push_back({"flat" + std::to_string(i), 0x100 + i, ReplacementOperation::Preload});
        }
        pack.add("photo.png", texture_fixtures::encodePNG(photo, 64, 64));
        entries.push_back({"photo", 0x200, ReplacementOperation::Preload});
        if (padded) {
            // Megabytes nothing names: read by no work, they pay for none.
            pack.add("padding.bin", noise);
        }
        return pack.database(5, entries);
    };
    const fs::path small = smallPack(false).writeArchive(scratch / "small.vlz");
    const fs::path padded = smallPack(true).writeArchive(scratch / "padded.vlz");
    const fs::path large = Pack()
                               .add("padding.bin", noise)
                               .add("big.png", texture_fixtures::encodePNG(photo, 64, 64))
                               .database(5, {{"big", 0x300, ReplacementOperation::Preload}})
                               .writeFolder(scratch / "large");
    ASSERT_GT(fs::file_size(padded), noise.size());

    const std::string leftOut = "4 of 5 textures were left out: they would take more work than the pack's size allows; "
                                "ask the pack's author for a fixed one";
    const struct {
        const char* name;
        std::vector<ReplacementSource> sources;
        fs::path told;
    } cases[] = {
        {"alone", {{small, ""}}, small},
        {"after a large pack", {{large, ""}, {small, ""}}, small},
        {"before a large pack", {{small, ""}, {large, ""}}, small},
        {"padded", {{padded, ""}}, padded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockCache mock(2);
        TextureCache& cache = *mock.cache;
        cache.packWorkAllowance.floor = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(loadAndShow(cache, c.sources));
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(occurrences(errors, "was not preloaded: it would take more work than its size allows"), 4u);
        const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].path, c.told);
        EXPECT_EQ(refusals[0].reason, leftOut);
        EXPECT_EQ(refusals[0].kind, LeftOutTexturesKind);
        // Images of real data pay for themselves, in either pack.
        std::lock_guard lock(cache.textureMapMutex);
        EXPECT_EQ(cache.packs->permanentTextures.textures(), c.sources.size());
    }
}

// What a pack left out is told in a line of its own, among the packs a load took nothing of, in
// source order; as the game's draws leave more out, the line grows and the change count moves.
TEST_F(PackWorkLoads, LeftOutTexturesAreToldPerPackInSourceOrder) {
    const fs::path broken = Pack().add("vaelo.json", textBytes("{\"textures\": [")).writeArchive(scratch / "b.vlz");
    std::vector<PackEntry> entries = {{"flat", 0x61, ReplacementOperation::Preload},
                                      {"bad", 0x62, ReplacementOperation::Preload},
                                      {"later", 0x63, ReplacementOperation::Stream},
                                      {"good", 0x64, ReplacementOperation::Stream}};
    std::mt19937 random(9);
    Bytes photo;
    for (int i = 0; i < 16 * 16 * 4; i++) {
        photo.push_back(static_cast<std::uint8_t>(random()));
    }
    const fs::path mixed = Pack()
                               .add("flat.png", texture_fixtures::zeroPNG(512, 512, 8, 6))
                               .add("bad.png", textBytes("not an image"))
                               .add("later.png", texture_fixtures::zeroPNG(600, 600, 8, 6))
                               .add("good.png", texture_fixtures::encodePNG(photo, 16, 16))
                               .database(5, entries)
                               .writeFolder(scratch / "mixed");
    const fs::path good = Pack().database(5, {{"a", 0x51}}).add("a.png", smallPNG(1)).writeFolder(scratch / "good");
    MockCache mock(1);
    TextureCache& cache = *mock.cache;
    cache.packWorkAllowance.floor = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, {{broken, ""}, {mixed, ""}, {good, ""}}));
    std::vector<TexturePackRefusal> refusals = cache.packRefusals();
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[0].path, broken);
    EXPECT_THAT(refusals[0].reason, HasSubstr("its \"vaelo.json\" was not loaded: "));
    EXPECT_EQ(refusals[0].kind, "its \"vaelo.json\" was not loaded");
    EXPECT_EQ(refusals[1].path, mixed);
    EXPECT_EQ(refusals[1].reason, "2 of 4 textures were left out: 1 would take more work than the pack's size "
                                  "allows, 1 could not be read or used as images; ask the pack's author for a fixed "
                                  "one");
    const std::uint64_t changes = cache.packRefusalChanges();

    // Drawn, the streamed image of one colour is left out too; the one that pays for itself is not.
    const std::array<std::uint8_t, 64> tmem = {};
    for (std::uint64_t hash : {0x63, 0x64}) {
        cache.queueUpload(hash, 1, tmem.data(), 64, 8, 8, 0, {}, false);
    }
    cache.waitUntilSettled();
    ::testing::internal::GetCapturedStderr();
    refusals = cache.packRefusals();
    ASSERT_EQ(refusals.size(), 2u);
    {
        std::lock_guard lock(cache.textureMapMutex);
        EXPECT_NE(cache.textureMap.replacementMap.findLoadedTexture(1, "good.png"), nullptr);
    }
    EXPECT_EQ(refusals[1].reason, "3 of 4 textures were left out: 2 would take more work than the pack's size "
                                  "allows, 1 could not be read or used as images; ask the pack's author for a fixed "
                                  "one");
    EXPECT_GT(cache.packRefusalChanges(), changes);
    EXPECT_EQ(describeLeftOutTextures(1200, 1, 0),
              "1 of 1,200 textures was left out: it would take more work than the pack's size allows; ask the "
              "pack's author for a fixed one");
    EXPECT_EQ(describeLeftOutTextures(1234567, 0, 151),
              "151 of 1,234,567 textures were left out: they could not be read or used as images; get the pack "
              "again, or ask its author for a fixed one");

    cache.clearReplacements();
    EXPECT_TRUE(cache.packRefusals().empty());
}

// Packs of cartoon art as real packs for this game hold it (shapes drawn at the console's sizes,
// upscaled with a smooth filter, on transparency for the HUD) load every texture on what their own
// bytes buy, with no floor to draw on. Art upscaled with nearest-neighbour packs ten times tighter:
// it lives on the floor, and without one it is left out and told.
TEST_F(PackWorkLoads, RealArtLoadsWholeOnItsOwnBytes) {
    using testing::CartoonArtStyle;
    const struct {
        const char* name;
        CartoonArtStyle style;
        std::size_t textures;
        bool onItsOwnBytes;
    } kinds[] = {
        {"smooth 8x", CartoonArtStyle::world(8), 16, true},
        {"smooth 16x", CartoonArtStyle::world(16), 4, true},
        {"HUD 8x", CartoonArtStyle::hud(8), 16, true},
        {"nearest 8x", CartoonArtStyle::world(8, testing::CartoonUpscale::Nearest), 8, false},
    };
    std::uint32_t seed = 1;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const testing::CartoonPack art =
            testing::makeCartoonPack(kind.style, kind.textures, seed++, ReplacementOperation::Preload);
        const fs::path archive = scratch / (std::string("art") + std::to_string(seed) + ".vlz");
        art.writeArchive(archive);
        for (const std::uint64_t floor : {std::uint64_t(0), PackWorkAllowance().floor}) {
            MockCache mock(2);
            TextureCache& cache = *mock.cache;
            cache.packWorkAllowance.floor = floor;
            ::testing::internal::CaptureStderr();
            EXPECT_TRUE(loadAndShow(cache, {archive, ""}));
            const std::string errors = ::testing::internal::GetCapturedStderr();
            const bool whole = kind.onItsOwnBytes || floor != 0;
            EXPECT_EQ(errors.empty(), whole) << errors;
            const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
            if (whole) {
                EXPECT_TRUE(refusals.empty());
            } else {
                ASSERT_EQ(refusals.size(), 1u);
                EXPECT_EQ(refusals[0].reason, describeLeftOutTextures(kind.textures, kind.textures, 0));
            }
            std::lock_guard lock(cache.textureMapMutex);
            EXPECT_EQ(cache.packs->permanentTextures.textures(), whole ? kind.textures : 0u);
        }
    }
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
    ASSERT_TRUE(loadAndShow(cache, {pack, ""}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_EQ(cache.packs->permanentTextures.textures(), 1u);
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
    EXPECT_TRUE(loadAndShow(cache, {pack, ""}));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("\"vaelo-low-mip-cache.bin\" was not loaded: its textures cannot be made: it would take more "
                          "work than its size allows (" +
                          std::to_string(101 * PackWork::textureObjects) + " units asked"));
    // The pack's full textures would still load; the player is told their small ones will not.
    const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].path, pack);
    EXPECT_EQ(refusals[0].reason, "its \"vaelo-low-mip-cache.bin\" was not loaded: it would take more work than "
                                  "the pack's size allows: ask the pack's author for a fixed one");
    EXPECT_EQ(refusals[0].kind, "its \"vaelo-low-mip-cache.bin\" was not loaded");
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_TRUE(cache.textureMap.replacementMap.lowMipTextures.empty());
}

// A file of a folder pack is one file whatever its names: a PNG hard-linked under many names, named
// by the entries' paths or found by their hashes, is charged, read and decoded once, and when it
// fails it is remembered and told once; an image of one colour under many names is held once.
TEST_F(PackWorkLoads, AFileOfManyNamesIsOneFile) {
    constexpr int names = 60;
    const struct {
        const char* what;
        Bytes image;
        bool byHash;
        bool fails;
    } cases[] = {
        {"failing, by path", failingPNG(256), false, true},
        {"failing, by hash", failingPNG(256), true, true},
        {"one colour, by path", texture_fixtures::zeroPNG(256, 256, 8, 6), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto load = [&](int count, std::uint64_t& spent) {
            const fs::path folder = scratch / (std::string(c.byHash ? "hash" : "path") + std::to_string(count));
            fs::remove_all(folder);
            std::vector<PackEntry> entries;
            for (int i = 0; i < count; i++) {
                const std::uint64_t hash = 0x1000 + i;
                entries.push_back({c.byHash ? "" : "n" + std::to_string(i), hash, ReplacementOperation::Preload});
            }
            const auto name = [&](int i) {
                char hex[17];
                std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(0x1000 + i));
                return (c.byHash ? std::string(hex) : "n" + std::to_string(i)) + ".png";
            };
            Pack().add(name(0), c.image).database(5, entries).writeFolder(folder);
            for (int i = 1; i < count; i++) {
                fs::create_hard_link(folder / name(0), folder / name(i));
            }
            MockCache mock(2);
            TextureCache& cache = *mock.cache;
            ::testing::internal::CaptureStderr();
            EXPECT_TRUE(loadAndShow(cache, {folder, ""}));
            takePreloads(cache);
            const std::string errors = ::testing::internal::GetCapturedStderr();
            spent = cache.packs->work.spent();
            EXPECT_EQ(occurrences(errors, "\n"), c.fails ? 1u : 0u) << errors;
            for (int i = 0; i < count; i++) {
                EXPECT_TRUE(cache.hasReplacement(0x1000 + i));
            }
            const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
            if (c.fails) {
                ASSERT_EQ(refusals.size(), 1u);
                EXPECT_EQ(refusals[0].reason, describeLeftOutTextures(1, 0, 1));
            } else {
                EXPECT_TRUE(refusals.empty());
            }
            std::lock_guard lock(cache.textureMapMutex);
            const ReplacementMap& map = cache.textureMap.replacementMap;
            EXPECT_EQ(cache.packs->permanentTextures.textures(), c.fails ? 0u : 1u);
            EXPECT_EQ(map.loadedTextures.size(), c.fails ? 0u : 1u);
        };
        std::uint64_t one = 0;
        std::uint64_t many = 0;
        load(1, one);
        load(names, many);
        // Decoding the image is most of what one name costs; the other names add their entries'
        // lookups and records alone.
        EXPECT_LT(many - one, one / 4);
    }
}

// A file that several packs of a load name is one file for the whole load: hard-linked into two pack
// folders under names of their own, or one archive under two names, it is charged, read and decoded
// once, and held as one texture; when it fails it is told once, against the pack that named it
// first (the later one, whose files are read first). Each pack's textures are still its own.
TEST_F(PackWorkLoads, AFileInSeveralPacksIsOneFile) {
    const struct {
        const char* what;
        Bytes image;
        bool archives;
        bool fails;
    } cases[] = {
        {"failing, in two folders", failingPNG(256), false, true},
        {"one colour, in two folders", texture_fixtures::zeroPNG(256, 256, 8, 6), false, false},
        {"one colour, one archive under two names", texture_fixtures::zeroPNG(256, 256, 8, 6), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(scratch / "packs");
        fs::create_directories(scratch / "packs");
        std::vector<ReplacementSource> sources;
        std::error_code error;
        if (c.archives) {
            sources = {{preloadPack("packs/one.vlz", c.image, 2), ""}, {scratch / "packs/two.vlz", ""}};
            fs::create_hard_link(sources[0].path, sources[1].path, error);
        } else {
            for (int p = 0; p < 2; p++) {
                const std::string name = p == 0 ? "first" : "second";
                sources.push_back({Pack()
                                       .add(name + ".png", p == 0 ? c.image : Bytes{})
                                       .database(5, {{name, 0x300u + p, ReplacementOperation::Preload}})
                                       .writeFolder(scratch / "packs" / name),
                                   ""});
            }
            fs::remove(sources[1].path / "second.png");
            fs::create_hard_link(sources[0].path / "first.png", sources[1].path / "second.png", error);
        }
        if (error) {
            GTEST_SKIP() << "no hard links here: " << error.message();
        }
        const auto load = [&](const std::vector<ReplacementSource>& packs, std::uint64_t& spent) {
            MockCache mock(2);
            TextureCache& cache = *mock.cache;
            ::testing::internal::CaptureStderr();
            EXPECT_TRUE(loadAndShow(cache, packs));
            takePreloads(cache);
            const std::string errors = ::testing::internal::GetCapturedStderr();
            spent = cache.packs->work.spent();
            EXPECT_EQ(occurrences(errors, "\n"), c.fails ? 1u : 0u) << errors;
            for (std::uint64_t hash : {0x300u, 0x301u, 0x100u, 0x101u}) {
                const bool named = c.archives ? hash < 0x300u : hash >= 0x300u && hash - 0x300u < packs.size();
                EXPECT_EQ(cache.hasReplacement(hash), named) << hash;
            }
            const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
            if (c.fails) {
                ASSERT_EQ(refusals.size(), 1u);
                EXPECT_EQ(refusals[0].path, packs.back().path);
                EXPECT_EQ(refusals[0].reason, describeLeftOutTextures(1, 0, 1));
            } else {
                EXPECT_TRUE(refusals.empty());
            }
            std::lock_guard lock(cache.textureMapMutex);
            const std::size_t textures = c.fails ? 0 : c.archives ? 2 : 1;
            EXPECT_EQ(cache.textureMap.replacementMap.loadedTextures.size(), textures);
            EXPECT_EQ(cache.packs->permanentTextures.textures(), textures);
        };
        std::uint64_t one = 0;
        std::uint64_t both = 0;
        load({sources[0]}, one);
        load(sources, both);
        // The second pack adds its database and its entries' lookups and records, not the file.
        EXPECT_LT(both - one, one / 4);
    }
}

// A pack's file pays for its work with what it stores on disk: a preload that reads as 4 MiB but is
// a hole there, in a pack folder or as an archive's member, stores a few kilobytes and is left out;
// the same image written whole loads.
TEST_F(PackWorkLoads, AFileFundsOnlyWhatItStoresOnDisk) {
    Bytes image = texture_fixtures::makeDDS({.width = 1024, .height = 1024, .dxgiFormat = 28});
    std::fill(image.begin() + 148, image.end(), 0);
    const Bytes database = textBytes(databaseText(5, {{"zeros", 0x400, ReplacementOperation::Preload}}));
    const Bytes archive = zip_archive::testing::write_zip({zip_archive::testing::stored_entry("zeros.dds", image),
                                                           zip_archive::testing::stored_entry("vaelo.json", database)});
    for (const bool archived : {false, true}) {
        for (const bool holes : {true, false}) {
            SCOPED_TRACE(std::string(archived ? "archive" : "folder") + (holes ? " with holes" : " written whole"));
            fs::remove_all(scratch / "pack");
            fs::remove_all(scratch / "pack.vlz");
            const fs::path pack = archived ? scratch / "pack.vlz" : scratch / "pack";
            const auto write = holes ? testing::writeFileWithHoles : testing::writeFile;
            if (archived) {
                write(pack, archive);
            } else {
                write(pack / "zeros.dds", image);
                testing::writeFile(pack / "vaelo.json", database);
            }
            platform::FileOpenResult opened;
            const fs::path written = archived ? pack : pack / "zeros.dds";
            if (holes && platform::ReadOnlyFile::open(written, opened).stored_bytes() >= fs::file_size(written)) {
                GTEST_SKIP() << "this file system stores the holes of a file";
            }
            MockCache mock(1);
            TextureCache& cache = *mock.cache;
            // The floor pays for no 4 MiB texture.
            cache.packWorkAllowance = {.floor = 1u << 20};
            ::testing::internal::CaptureStderr();
            EXPECT_TRUE(loadAndShow(cache, {pack, ""}));
            takePreloads(cache);
            const std::string errors = ::testing::internal::GetCapturedStderr();
            const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
            if (holes) {
                EXPECT_EQ(occurrences(errors, "was not preloaded: it would take more work than its size allows"), 1u)
                    << errors;
                ASSERT_EQ(refusals.size(), 1u);
                EXPECT_EQ(refusals[0].reason, describeLeftOutTextures(1, 1, 0));
            } else {
                EXPECT_EQ(errors, "");
                EXPECT_TRUE(refusals.empty());
            }
            std::lock_guard lock(cache.textureMapMutex);
            EXPECT_EQ(cache.packs->permanentTextures.textures(), holes ? 0u : 1u);
        }
    }
}

// An entry whose path holds empty or "." components is looked up as the plain path it stands for,
// and one through a link as the path the link leads to: deep in a folder pack, many such entries
// cost one file. (Folders deeper than the listing goes, and whose whole path Windows still takes,
// are the benchmark's.)
TEST_F(PackWorkLoads, EntriesWithEmptyOrDotStepsOrThroughLinksCostTheirFileOnce) {
    constexpr int levels = 40;
    std::string deep;
    for (int level = 0; level < levels; level++) {
        deep += "d/";
    }
    const auto odd = [&](int i) {
        std::string path;
        for (int level = 0; level < levels; level++) {
            path += (level + i) % 7 == 0 ? "d/./" : (level + i) % 5 == 0 ? "d//" : "d/";
        }
        return (i % 2 == 0 ? "./" : "") + path + "sky";
    };
    // "top" leads to the first folder, "mid" from the top one to the twentieth.
    const auto linked = [&](int i) {
        return i % 2 == 0 ? "top/" + deep.substr(2) + "sky" : "mid/" + deep.substr(40) + "sky";
    };
    const struct {
        const char* what;
        std::function<std::string(int)> path;
        bool links;
    } cases[] = {
        {"empty or dot steps", odd, false},
        {"through links", linked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PackEntry> entries;
        for (int i = 0; i < 40; i++) {
            entries.push_back({c.path(i), 0x2000u + i, ReplacementOperation::Preload});
        }
        const fs::path folder = Pack()
                                    .add(deep + "sky.png", texture_fixtures::zeroPNG(128, 128, 8, 6))
                                    .database(5, entries)
                                    .writeFolder(scratch / c.what);
        if (c.links && !(platform::testing::make_symbolic_link("d", folder / "top", true) &&
                         platform::testing::make_symbolic_link(deep.substr(0, 40), folder / "mid", true))) {
            GTEST_SKIP() << platform::testing::kNoSymbolicLinks;
        }
        MockCache mock(2);
        TextureCache& cache = *mock.cache;
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(loadAndShow(cache, {folder, ""}));
        takePreloads(cache);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(cache.packRefusals().empty());
        std::lock_guard lock(cache.textureMapMutex);
        const ReplacementMap& map = cache.textureMap.replacementMap;
        ASSERT_EQ(map.layers.at(0).size(), entries.size());
        for (const auto& [hash, record] : map.layers[0]) {
            EXPECT_EQ(record.relativePath, deep + "sky.png");
        }
        EXPECT_EQ(map.loadedTextures.size(), 1u);
        EXPECT_EQ(cache.packs->permanentTextures.textures(), 1u);
    }
}

// The floor all packs share goes to whichever file asks first. A small pack of failing preloads
// that spends it leaves a real pack's image of one colour without it when the game draws it: that
// is told against the pack that spent it, and the real pack, whose own files are fine, is not
// named.
TEST_F(PackWorkLoads, AFloorSpentByOnePackIsToldAgainstIt) {
    const fs::path spender = preloadPack("spender.vlz", failingPNG(256), 2);
    const fs::path real = Pack()
                              .add("sky.png", texture_fixtures::zeroPNG(256, 256, 8, 6))
                              .add("a.png", smallPNG(1))
                              .database(5, {{"sky", 0x71, ReplacementOperation::Stream}, {"a", 0x72}})
                              .writeFolder(scratch / "real");
    const std::array<std::uint8_t, 64> tmem = {};
    const auto drawSky = [&](TextureCache& cache) {
        cache.queueUpload(0x71, 1, tmem.data(), 64, 8, 8, 0, {}, false);
        cache.waitUntilSettled();
    };
    // What each draws on the floor alone.
    const std::uint64_t floor = PackWorkAllowance().floor;
    std::uint64_t spenderDraws = 0;
    std::uint64_t skyDraws = 0;
    {
        MockCache mock(2);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(loadAndShow(*mock.cache, {spender, ""}));
        ::testing::internal::GetCapturedStderr();
        spenderDraws = floor - mock.cache->packs->work.floorLeft();
    }
    {
        MockCache mock(2);
        ASSERT_TRUE(loadAndShow(*mock.cache, {real, ""}));
        drawSky(*mock.cache);
        skyDraws = floor - mock.cache->packs->work.floorLeft();
        EXPECT_TRUE(mock.cache->packRefusals().empty());
    }
    ASSERT_GT(spenderDraws, skyDraws);

    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    cache.packWorkAllowance.floor = spenderDraws + skyDraws / 2;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(loadAndShow(cache, {{real, ""}, {spender, ""}}));
    drawSky(cache);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, HasSubstr("\"sky.png\" was not streamed: it would take more work than its size allows"));
    EXPECT_THAT(errors, HasSubstr("the floor was spent, most of it by " + spender.string() + "\n"));
    const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[0].path, spender);
    EXPECT_EQ(refusals[0].reason, describeLeftOutTextures(2, 0, 2));
    EXPECT_EQ(refusals[1].path, spender);
    EXPECT_EQ(refusals[1].kind, SharedAllowanceSpentKind);
    EXPECT_EQ(refusals[1].reason, "its textures used up the allowance that packs share, so 1 texture of other packs "
                                  "was left out: disabling this pack brings it back");
    EXPECT_EQ(describeSharedAllowanceSpent(1200), "its textures used up the allowance that packs share, so 1,200 "
                                                  "textures of other packs were left out: disabling this pack brings "
                                                  "them back");
}

// What the player reads of a pack's database or low-mip cache that was not taken in says what to do
// in words, one reason for each kind of trouble: the counts and the parser's own words go to the
// log alone. A database refused for its counts is one refusal over loads whose counts differ.
TEST_F(PackWorkLoads, WhatThePlayerReadsHoldsNoCountsOrParserWords) {
    Bytes lowMips;
    for (int i = 0; i < 10; i++) {
        appendLowMipEntry(lowMips, "t" + std::to_string(i) + ".dds", 1, 1, 1, 0x40);
    }
    Bytes damagedMips = lowMips;
    damagedMips[0] ^= 0xFF;
    std::vector<PackEntry> many;
    for (std::uint64_t i = 0; i < 50; i++) {
        many.push_back({"f" + std::to_string(i), 0x100 + i});
    }
    const struct {
        const char* what;
        Pack pack;
        PackWorkAllowance allowance;
        std::string told;
        std::string logged;
    } cases[] = {
        {"database does not parse",
         Pack().add("vaelo.json", textBytes("{\"textures\": [")),
         {},
         "its \"vaelo.json\" was not loaded: the file is damaged: get the pack again, or ask its author for a fixed "
         "one",
         "JSON parsing error: [json.exception.parse_error"},
        {"database followed by NUL bytes",
         Pack().add("vaelo.json",
                    [&] {
                        Bytes text = textBytes(databaseText(5, many));
                        text.resize(text.size() + (64 << 10), 0);
                        return text;
                    }()),
         {},
         "its \"vaelo.json\" was not loaded: the file is damaged: get the pack again, or ask its author for a fixed "
         "one",
         "a NUL byte, which JSON text never holds"},
        {"database too costly",
         Pack().database(5, many),
         {.floor = 0, .perStoredByte = 1},
         "its \"vaelo.json\" was not loaded: it would take more work than the pack's size allows: ask the pack's "
         "author for a fixed one",
         " units asked; its "},
        {"database of a newer version",
         Pack().database(6, many),
         {},
         "its \"vaelo.json\" was not loaded: the pack is made for a newer version of this program: update the "
         "program to use it",
         ""},
        {"low-mip cache damaged",
         Pack().add(std::string(replacementLowMipCacheFilename), damagedMips),
         {},
         "its \"vaelo-low-mip-cache.bin\" was not loaded: the file is damaged: get the pack again, or ask its author "
         "for a fixed one",
         "\"vaelo-low-mip-cache.bin\" was not loaded: "},
        {"low-mip cache too costly",
         Pack().add(std::string(replacementLowMipCacheFilename), lowMips),
         {.floor = 0, .perStoredByte = 1},
         "its \"vaelo-low-mip-cache.bin\" was not loaded: it would take more work than the pack's size allows: ask "
         "the pack's author for a fixed one",
         " units asked; its "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path pack = c.pack.writeArchive(scratch / "pack.vlz");
        MockCache mock;
        TextureCache& cache = *mock.cache;
        std::string toldBefore;
        for (std::uint64_t floor : {c.allowance.floor, c.allowance.floor + 4096}) {
            cache.packWorkAllowance = {.floor = floor, .perStoredByte = c.allowance.perStoredByte};
            ::testing::internal::CaptureStderr();
            EXPECT_TRUE(loadAndShow(cache, {pack, ""}));
            EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.logged));
            const std::vector<TexturePackRefusal> refusals = cache.packRefusals();
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_EQ(refusals[0].reason, c.told);
            EXPECT_EQ(refusals[0].kind, c.told.substr(0, c.told.find(": ")));
            EXPECT_FALSE(std::any_of(c.told.begin(), c.told.end(), [](char ch) { return ch >= '0' && ch <= '9'; }));
            // The second load's counts differ in the log; what the player reads does not.
            if (!toldBefore.empty()) {
                EXPECT_EQ(refusals[0].reason, toldBefore);
            }
            toldBefore = refusals[0].reason;
        }
    }
}

// A stream worker keeps neither a large file's bytes nor a large staging buffer for the next
// request: not after a large texture, nor after a tiny image followed by megabytes of zeros.
TEST_F(PackWorkLoads, AWorkerKeepsNoLargeBufferAfterItsRequest) {
    Bytes trailed = texture_fixtures::zeroPNG(1, 1, 8, 6);
    trailed.resize(trailed.size() + (std::size_t(8) << 20), 0);
    const struct {
        const char* name;
        Bytes image;
        bool keepsStaging;
    } cases[] = {
        {"large texture", texture_fixtures::zeroPNG(1100, 1000, 8, 6), false},
        {"small image, large file", trailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pack = preloadPack("large.vlz", c.image, 1);
        MockCache mock(1);
        TextureCache& cache = *mock.cache;
        ASSERT_TRUE(loadAndShow(cache, {pack, ""}));
        {
            std::lock_guard lock(cache.textureMapMutex);
            ASSERT_EQ(cache.packs->permanentTextures.textures(), 1u);
        }
        ASSERT_EQ(cache.streamWorkers.size(), 1u);
        const StreamWorker& worker = *cache.streamWorkers.front();
        EXPECT_EQ(worker.uploadBuffer != nullptr, c.keepsStaging);
        EXPECT_LE(worker.fileBytes.capacity(), StreamWorker::KeptBufferBytes);
    }
}

} // namespace
} // namespace Vaelo
