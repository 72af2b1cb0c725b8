/*
 * Drives a texture map on the CPU with fake textures, checking which slot a hash gets, what a
 * lookup reports and when memory is given up. A texture is added under a hash, lookups stamp it
 * with a frame number, and eviction compares those stamps with the frame it is given, so the tests
 * control time by the numbers they pass. Removed textures go to a deletion list instead of being
 * destroyed on the spot. The later tests follow replacements through the same map, where
 * installing or evicting one moves its reference and the used and cached byte counters that
 * trimming relies on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vaelo/texture_map.h"

namespace Vaelo {
namespace {

// `residentBytes` is what the replacement budget counts.
std::unique_ptr<Texture> fakeTexture(std::uint32_t width, std::uint32_t height, std::uint32_t mipmaps = 1,
                                     std::uint64_t residentBytes = 0) {
    // No GPU resource is created, so the result suits only code that reads the dimensions, the mip
    // count or the byte count.
    auto texture = std::make_unique<Texture>();
    texture->width = width;
    texture->height = height;
    texture->mipmaps = mipmaps;
    texture->residentBytes = residentBytes;
    return texture;
}

// Runs one eviction and returns the hashes in the order reported, also checking that the boolean
// result agrees with whether anything was reported.
std::vector<std::uint64_t> evicted(TextureMap& map, std::uint64_t frame) {
    std::vector<std::uint64_t> hashes;
    const bool any = map.evict(frame, hashes);
    EXPECT_EQ(any, !hashes.empty());
    return hashes;
}

TEST(TextureMapEviction, KeepsEachTextureUntilItsIdleThreshold) {
    struct Case {
        const char* name;
        std::uint64_t created;
        // 0: never used after the upload.
        std::uint64_t lastUse;
        // The first frame whose eviction removes the texture; one frame earlier it must still be
        // there.
        std::uint64_t evictedAt;
    };
    // The idle time allowed equals the span from creation to last use, held between 8 and 128
    // frames. A span of 300 gives 128, so 300 + 128 = 428; a span of 20 gives 20 + 20 = 40; a span
    // of 2 is raised to 8, so 52 + 8 = 60.
    const Case cases[] = {
        {"never used lives 8 frames", 100, 0, 108},
        {"long use keeps 128 idle frames", 0, 300, 428},
        {"life of 20 keeps 20 idle frames", 0, 20, 40},
        {"short life still keeps 8", 50, 52, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureMap map;
        map.add(0xAB, c.created, fakeTexture(8, 8));
        TextureUse use;
        if (c.lastUse != 0) {
            ASSERT_TRUE(map.use(0xAB, c.lastUse, use));
        }
        EXPECT_TRUE(evicted(map, c.evictedAt - 1).empty());
        ASSERT_NE(map.get(0), nullptr);
        EXPECT_EQ(evicted(map, c.evictedAt), std::vector<std::uint64_t>{0xAB});
        EXPECT_EQ(map.get(0), nullptr);
        // The hash has to be gone from the lookup as well as from the slot, and the texture itself
        // is handed to the deletion list.
        EXPECT_FALSE(map.use(0xAB, c.evictedAt, use));
        EXPECT_EQ(map.deletionList.size(), 1u);
    }
}

TEST(TextureMapEviction, EvictsIdleTexturesBehindOnesUsedThisFrame) {
    TextureMap map;
    map.add(1, 0, fakeTexture(8, 8));
    map.add(2, 0, fakeTexture(8, 8));
    map.add(3, 0, fakeTexture(8, 8));
    TextureUse use;
    // Hash 2 was in use for 5 frames, which the minimum raises to 8, so it could go from frame 13
    // on. By frame 50 it is long idle, while the other two have just been used.
    ASSERT_TRUE(map.use(2, 5, use));
    ASSERT_TRUE(map.use(1, 50, use));
    ASSERT_TRUE(map.use(3, 50, use));
    EXPECT_EQ(evicted(map, 50), std::vector<std::uint64_t>{2});
    // In use for 50 frames: kept 50 idle frames.
    EXPECT_TRUE(evicted(map, 99).empty());
    EXPECT_EQ(evicted(map, 100), (std::vector<std::uint64_t>{1, 3}));
}

TEST(TextureMapSlots, ReusesTheLastFreedSlotWithAHigherVersion) {
    TextureMap map;
    map.add(1, 0, fakeTexture(8, 8));
    map.add(2, 0, fakeTexture(8, 8));
    map.add(3, 4, fakeTexture(8, 8));
    // Slot 1 belongs to hash 2, the only one not used at frame 8 and therefore the one evicted.
    const std::uint32_t versionBefore = map.versions[1];
    const std::uint32_t counterBefore = map.changeCounter;
    TextureUse use;
    ASSERT_TRUE(map.use(1, 8, use));
    ASSERT_TRUE(map.use(3, 8, use));
    EXPECT_EQ(evicted(map, 8), std::vector<std::uint64_t>{2});
    // Freeing a slot leaves its version alone; the version rises when a new texture moves in,
    // which tells a reader holding the old number that the content changed.
    EXPECT_EQ(map.versions[1], versionBefore);
    EXPECT_EQ(map.freeIndices, std::vector<std::uint32_t>{1});

    map.add(4, 9, fakeTexture(16, 4));
    ASSERT_TRUE(map.use(4, 9, use));
    EXPECT_EQ(use.index, 1u);
    EXPECT_GT(map.versions[1], versionBefore);
    // The eviction and the add together advance the counter by exactly one.
    EXPECT_EQ(map.changeCounter, counterBefore + 1);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_TRUE(map.freeIndices.empty());
    // Three slots exist, 0 to 2, so index 3 is past the end and yields null.
    EXPECT_EQ(map.get(3), nullptr);
}

TEST(TextureMapSlots, FullMapEvictsTheLeastRecentlyUsedAndReportsIt) {
    TextureMap map(2);
    map.add(1, 0, fakeTexture(8, 8));
    map.add(2, 0, fakeTexture(8, 8));
    TextureUse use;
    ASSERT_TRUE(map.use(1, 1, use));
    // With both slots taken, the add itself makes room. Hash 1 was used at frame 1 and hash 2
    // never, so hash 2 loses slot 1 to the new texture without any call to evict.
    map.add(3, 1, fakeTexture(8, 8));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_FALSE(map.use(2, 1, use));
    ASSERT_TRUE(map.use(3, 1, use));
    EXPECT_EQ(use.index, 1u);
    EXPECT_EQ(map.deletionList.size(), 1u);
    // Reported once, by the next eviction, so that the texture manager forgets the hash.
    EXPECT_EQ(evicted(map, 1), std::vector<std::uint64_t>{2});
    EXPECT_TRUE(evicted(map, 1).empty());
}

TEST(TextureMapSlots, EvictingAnOldSlotOfAReaddedHashKeepsTheNewSlot) {
    TextureMap map;
    map.add(7, 0, fakeTexture(8, 8));
    // Adding the same hash again takes a second slot, and lookups then lead to the newer one. The
    // first texture stays in slot 0 with nothing to refresh it.
    map.add(7, 6, fakeTexture(4, 4));
    TextureUse use;
    ASSERT_TRUE(map.use(7, 10, use));
    EXPECT_EQ(use.index, 1u);
    // The hash is reported for the old slot even though it can still be looked up. Erasing the
    // lookup entry here without checking which slot it names would lose the live texture; the 4 x
    // 4 size below shows that it survives.
    EXPECT_EQ(evicted(map, 10), std::vector<std::uint64_t>{7});
    ASSERT_TRUE(map.use(7, 10, use));
    EXPECT_EQ(use.index, 1u);
    EXPECT_EQ(use.size, (std::array<float, 3>{4.0f, 4.0f, 1.0f}));
}

TEST(TextureMapUse, ReportsTheReplacementOnlyWhileEnabled) {
    TextureMap map;
    map.add(5, 0, fakeTexture(32, 16));
    TextureUse use;
    ASSERT_TRUE(map.use(5, 0, use));
    EXPECT_FALSE(use.hasReplacement);
    // The third element is the mip count, 1 here and 3 once the replacement is installed.
    EXPECT_EQ(use.size, (std::array<float, 3>{32.0f, 16.0f, 1.0f}));
    EXPECT_EQ(use.scale, (std::array<float, 2>{1.0f, 1.0f}));

    auto replacement = fakeTexture(128, 32, 3);
    const std::uint32_t version = map.versions[0];
    // The map stores a plain pointer and the test keeps ownership, so the replacement must outlive
    // its use in the map. The reported scale is replacement size over original size: 128 / 32 = 4
    // and 32 / 16 = 2.
    map.replace(5, replacement.get(), true, false);
    EXPECT_EQ(map.versions[0], version + 1);
    ASSERT_TRUE(map.use(5, 1, use));
    EXPECT_TRUE(use.hasReplacement);
    EXPECT_TRUE(use.hasMipmaps);
    EXPECT_TRUE(use.shiftHalf);
    EXPECT_EQ(use.scale, (std::array<float, 2>{4.0f, 2.0f}));
    EXPECT_EQ(use.size, (std::array<float, 3>{128.0f, 32.0f, 3.0f}));

    // Switching replacements off hides them from lookups without removing them, so the slot's
    // version does not move.
    map.replacementsEnabled = false;
    ASSERT_TRUE(map.use(5, 2, use));
    EXPECT_FALSE(use.hasReplacement);
    EXPECT_FALSE(use.hasMipmaps);
    EXPECT_FALSE(use.shiftHalf);
    EXPECT_EQ(use.scale, (std::array<float, 2>{1.0f, 1.0f}));
    EXPECT_EQ(use.size, (std::array<float, 3>{32.0f, 16.0f, 1.0f}));

    // The same replacement again changes only its shift.
    map.replace(5, replacement.get(), false, false);
    EXPECT_EQ(map.versions[0], version + 1);
    EXPECT_FALSE(map.shiftHalf[0]);

    // A miss reports index 0, which is also the slot of hash 5, so only the returned boolean tells
    // the two apart.
    EXPECT_FALSE(map.use(99, 2, use));
    EXPECT_EQ(use.index, 0u);
    // Replacing an unknown hash is ignored and must not touch slot 0.
    map.replace(99, replacement.get(), false, false);
    EXPECT_EQ(map.versions[0], version + 1);
}

TEST(TextureMapUse, ClearingReplacementsBumpsTheirSlotsOnly) {
    TextureMap map;
    map.add(1, 0, fakeTexture(8, 8));
    map.add(2, 0, fakeTexture(8, 8));
    auto replacement = fakeTexture(16, 16);
    map.replace(2, replacement.get(), true, false);
    // Copied after the replacement is installed, so that the differences below come from the clear
    // alone.
    const std::vector<std::uint32_t> versions = map.versions;
    const std::uint32_t counter = map.changeCounter;
    map.clearReplacements();
    EXPECT_EQ(map.versions[0], versions[0]);
    EXPECT_EQ(map.versions[1], versions[1] + 1);
    EXPECT_EQ(map.replacements[1], nullptr);
    EXPECT_EQ(map.changeCounter, counter + 1);
}

TEST(TextureMapUse, SnapshotCopiesTheSlotTables) {
    TextureMap map;
    map.add(1, 0, fakeTexture(8, 8));
    map.add(2, 0, fakeTexture(8, 8));
    auto replacement = fakeTexture(16, 16);
    map.replace(1, replacement.get(), false, false);
    std::vector<std::uint64_t> hashes;
    // Neither texture was ever used, so both go at frame 8 and free slots 0 and 1 in that order.
    // The next add takes slot 1, the last freed, which leaves slot 0 in the free list.
    map.evict(8, hashes);
    map.add(3, 8, fakeTexture(8, 8));
    map.replacementsEnabled = false;

    TextureMapSnapshot snapshot;
    map.snapshot(snapshot);
    EXPECT_EQ(snapshot.slotCount, 2u);
    EXPECT_EQ(snapshot.versions, map.versions);
    EXPECT_EQ(snapshot.textures[1], map.get(1));
    EXPECT_EQ(snapshot.replacements, map.replacements);
    EXPECT_EQ(snapshot.freeIndices, std::vector<std::uint32_t>{0});
    EXPECT_EQ(snapshot.changeCounter, map.changeCounter);
    EXPECT_FALSE(snapshot.replacementsEnabled);
}

// Residency through the texture map: installing, replacing and evicting counted replacements
// moves their references and the byte counters.
class ReplacementResidency : public ::testing::Test {
protected:
    // Returns the texture resident under the path in layer 0, which need not be the one just made
    // when the path is already loaded. With `counted` false the byte counters stay as they are.
    Texture* load(const std::string& path, std::uint64_t bytes, bool counted = true) {
        return map.replacementMap.addLoadedTexture(fakeTexture(64, 64, 1, bytes), 0, path, counted, map.deletionList);
    }
    // Used bytes belong to replacements that are currently referenced; cached bytes also include
    // the loaded ones nobody references.
    void expectBytes(std::uint64_t used, std::uint64_t cached) {
        EXPECT_EQ(map.replacementMap.usedBytes, used);
        EXPECT_EQ(map.replacementMap.cachedBytes, cached);
    }
    // Trimming drops only unreferenced counted textures, so the cached bytes can stay above the
    // limit.
    void trim(std::uint64_t limit) {
        map.replacementMap.memoryLimit = limit;
        map.replacementMap.trimToBudget(map.deletionList);
    }

    TextureMap map;
};

TEST_F(ReplacementResidency, ReleasedThenReacquiredBeforeATrimStays) {
    map.add(1, 0, fakeTexture(8, 8));
    Texture* a = load("a.png", 100);
    expectBytes(0, 100);
    map.replace(1, a, false, true);
    expectBytes(100, 100);
    auto other = fakeTexture(8, 8);
    map.replace(1, other.get(), false, false);
    expectBytes(0, 100);
    // Taking the texture back must also withdraw it from the candidates for trimming. If the
    // earlier release left it listed there, the trim to zero would delete a texture the slot still
    // points to.
    map.replace(1, a, false, true);
    expectBytes(100, 100);
    trim(0);
    EXPECT_EQ(map.replacementMap.findLoadedTexture(0, "a.png"), a);
    expectBytes(100, 100);
    EXPECT_TRUE(map.deletionList.empty());
}

TEST_F(ReplacementResidency, LimitZeroDropsEveryUnusedCountedTexture) {
    map.add(1, 0, fakeTexture(8, 8));
    Texture* used = load("used.dds", 10);
    load("idle1.dds", 20);
    load("idle2.dds", 40);
    Texture* preloaded = load("preloaded.dds", 1000, false);
    // An uncounted load leaves the counters alone, so the test adds its 1000 bytes by hand. Used
    // becomes 1000 + 10 = 1010 and cached 1000 + 10 + 20 + 40 = 1070; the trim takes away the idle
    // 20 and 40.
    map.replacementMap.usedBytes += preloaded->residentBytes;
    map.replacementMap.cachedBytes += preloaded->residentBytes;
    map.replace(1, used, false, true);
    expectBytes(1010, 1070);
    trim(0);
    expectBytes(1010, 1010);
    EXPECT_EQ(map.deletionList.size(), 2u);
    EXPECT_EQ(map.replacementMap.findLoadedTexture(0, "idle1.dds"), nullptr);
    EXPECT_EQ(map.replacementMap.findLoadedTexture(0, "preloaded.dds"), preloaded);
    EXPECT_EQ(map.replacementMap.findLoadedTexture(0, "used.dds"), used);
}

TEST_F(ReplacementResidency, DropsTheLeastRecentlyReleasedFirst) {
    map.add(1, 0, fakeTexture(8, 8));
    map.add(2, 0, fakeTexture(8, 8));
    // B is loaded before A but released after it, so dropping by load order would pick the wrong
    // texture.
    Texture* b = load("b.png", 100);
    Texture* a = load("a.png", 100);
    map.replace(1, a, false, true);
    map.replace(2, b, false, true);
    expectBytes(200, 200);
    // A released before B: through eviction of its slot, then B through a replacement change.
    TextureUse use;
    // This keeps hash 2 alive at frame 9, while hash 1, idle since frame 0, passes its 8 frames
    // and releases A.
    map.use(2, 9, use);
    std::vector<std::uint64_t> hashes;
    map.evict(9, hashes);
    ASSERT_EQ(hashes, std::vector<std::uint64_t>{1});
    expectBytes(100, 200);
    auto other = fakeTexture(8, 8);
    map.replace(2, other.get(), false, false);
    expectBytes(0, 200);
    // The list already holds the texture evicted with hash 1, so the trim is measured from here.
    const std::size_t before = map.deletionList.size();
    // Dropping A brings 200 cached bytes down to 100, which is within 150, so the trim stops
    // before B.
    trim(150);
    expectBytes(0, 100);
    ASSERT_EQ(map.deletionList.size(), before + 1);
    EXPECT_TRUE(map.deletionList.contains(a));
    EXPECT_EQ(map.replacementMap.findLoadedTexture(0, "b.png"), b);
}

TEST_F(ReplacementResidency, TrimmedPathLeavesTheRequestedSet) {
    map.replacementMap.requestedPaths.resize(2);
    // The sets are indexed by layer. Only the trimmed path may leave its set; "y.dds", requested
    // but not loaded, has to stay.
    map.replacementMap.requestedPaths[1] = {"x.dds", "y.dds"};
    map.replacementMap.addLoadedTexture(fakeTexture(4, 4, 1, 8), 1, "x.dds", true, map.deletionList);
    trim(0);
    EXPECT_EQ(map.replacementMap.requestedPaths[1], std::unordered_set<std::string>{"y.dds"});
    EXPECT_EQ(map.replacementMap.findLoadedTexture(1, "x.dds"), nullptr);
    expectBytes(0, 0);
}

TEST_F(ReplacementResidency, DuplicateAddKeepsTheResidentTexture) {
    Texture* first = load("a.png", 100);
    // The second copy goes to the deletion list and the caller gets the first, so existing
    // pointers stay valid and the bytes are counted once.
    Texture* second = load("a.png", 100);
    EXPECT_EQ(second, first);
    EXPECT_EQ(map.replacementMap.findLoadedTexture(0, "a.png"), first);
    expectBytes(0, 100);
    ASSERT_EQ(map.deletionList.size(), 1u);
    EXPECT_FALSE(map.deletionList.contains(first));
    // Two layers do not share a key.
    EXPECT_NE(map.replacementMap.addLoadedTexture(fakeTexture(4, 4, 1, 1), 1, "a.png", true, map.deletionList), first);
}

TEST_F(ReplacementResidency, UncountedTexturesIgnoreAcquireAndRelease) {
    Texture* preloaded = load("p.png", 100, false);
    map.replacementMap.acquire(preloaded);
    map.replacementMap.release(preloaded);
    // One release more than there were acquires: the counters are unsigned and would wrap if an
    // uncounted texture were subtracted.
    map.replacementMap.release(preloaded);
    expectBytes(0, 0);
    auto lowMip = fakeTexture(4, 4, 1, 16);
    // This texture was never added to the replacement map, and releasing it has to be ignored too.
    map.replacementMap.release(lowMip.get());
    expectBytes(0, 0);
    trim(0);
    EXPECT_EQ(map.replacementMap.findLoadedTexture(0, "p.png"), preloaded);
}

TEST_F(ReplacementResidency, ClearHandsEveryResidentTextureOver) {
    load("a.png", 100);
    load("b.png", 50, false);
    map.replacementMap.lowMipTextures["a.png"].texture = fakeTexture(2, 2, 1, 4);
    map.replacementMap.pendingMatches.resize(1);
    map.replacementMap.directoryMode = true;
    map.replacementMap.memoryLimit = 77;
    map.replacementMap.clear(map.deletionList);
    // Two loaded textures, counted or not, and the low-mip one are handed over.
    EXPECT_EQ(map.deletionList.size(), 3u);
    EXPECT_TRUE(map.replacementMap.loadedTextures.empty());
    EXPECT_TRUE(map.replacementMap.lowMipTextures.empty());
    EXPECT_TRUE(map.replacementMap.pendingMatches.empty());
    EXPECT_FALSE(map.replacementMap.directoryMode);
    // The memory limit is a setting rather than loaded state, so it survives the clear.
    EXPECT_EQ(map.replacementMap.memoryLimit, 77u);
    expectBytes(0, 0);
}

} // namespace
} // namespace Vaelo
