/*
 * Exercises the slot map as a handle table: each insert gives a 32-bit handle, and find, erase and
 * for_each must agree on which handles are current. A handle keeps the slot index in its low 20
 * bits and the version in the ten above; the top two bits are free for tags. Erased slots wait in
 * a queue, and later inserts take from it under a rule the tests pin by exact handle values.
 * Changing the page size, the queue threshold or the bit layout therefore changes the constants
 * expected here.
 */
#include "plixoui/slot_map.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace {

using plixoui::SlotMap;

// Counts its own destructions, so a test sees every value die exactly once.
struct Tracked {
    explicit Tracked(int v, int* deaths) : value(v), destroyed(deaths) {}
    // Moving takes over the counter and leaves null behind, so the temporary passed to insert is
    // not counted when it dies; otherwise one value would count as several deaths.
    Tracked(Tracked&& other) noexcept : value(other.value), destroyed(std::exchange(other.destroyed, nullptr)) {}
    ~Tracked() {
        if (destroyed) {
            ++*destroyed;
        }
    }
    int value;
    int* destroyed;
};

TEST(SlotMap, HandsOutVersionedHandlesAndReusesSlotsOnlyAfterMoreThan64Erasures) {
    SlotMap<int> map;
    std::vector<std::uint32_t> handles;
    for (int i = 0; i < 65; ++i) {
        handles.push_back(map.insert(i));
    }
    EXPECT_EQ(handles[0], 0x00100000u);
    EXPECT_EQ(handles[1], 0x00100001u);
    // Erasing indices 0 to 63 queues 64 slots, which is not yet more than 64, so the next insert
    // must open index 65 (0x41).
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(map.erase(handles[i]));
    }
    // 64 queued: still a fresh slot.
    EXPECT_EQ(map.insert(65), 0x00100041u);
    ASSERT_TRUE(map.erase(handles[64]));
    // 65 queued: the oldest comes back one version on.
    const std::uint32_t reused = map.insert(100);
    EXPECT_EQ(reused, 0x00200000u);
    EXPECT_EQ(*map.find(reused), 100);
    // Live are index 65 and the reused slot 0; the highest index stays 65 because reuse opens no
    // new slot.
    EXPECT_EQ(map.live_count(), 2u);
    EXPECT_EQ(map.highest_index(), 65u);
}

TEST(SlotMap, StaleZeroVersionAndUnknownHandlesNeverValidateAndTagBitsAreIgnored) {
    SlotMap<int> map;
    EXPECT_EQ(map.find(0x00100000), nullptr) << "empty map";
    const std::uint32_t first = map.insert(7);
    const std::uint32_t second = map.insert(8);

    EXPECT_EQ(map.find(first & plixoui::kSlotIndexMask), nullptr) << "version 0";
    EXPECT_FALSE(map.erase(first & plixoui::kSlotIndexMask));
    EXPECT_EQ(map.find(0x00100002), nullptr) << "index above the highest";
    EXPECT_EQ(map.find(0x00200000), nullptr) << "wrong version";

    for (std::uint32_t tag : {0x40000000u, 0x80000000u, 0xC0000000u}) {
        ASSERT_NE(map.find(first | tag), nullptr) << std::hex << tag;
        EXPECT_EQ(*map.find(first | tag), 7);
    }
    EXPECT_TRUE(map.erase(second | 0xC0000000u));

    ASSERT_TRUE(map.erase(first));
    EXPECT_EQ(map.find(first), nullptr);
    EXPECT_FALSE(map.erase(first)) << "second erase of one handle";
    EXPECT_EQ(map.live_count(), 0u);
}

TEST(SlotMap, TheNextPageOpensAtThe4097thValueAndValuesNeverMove) {
    SlotMap<int> map;
    std::vector<std::pair<std::uint32_t, int*>> placed;
    for (int i = 0; i < 4096; ++i) {
        const std::uint32_t handle = map.insert(i);
        placed.emplace_back(handle, map.find(handle));
    }
    const std::uint32_t next = map.insert(4096);
    EXPECT_EQ(next, 0x00101000u);
    for (const auto& [handle, address] : placed) {
        ASSERT_EQ(map.find(handle), address);
    }

    // Live iteration: ascending indices with their current handles.
    map.erase(placed[1].first);
    std::vector<std::uint32_t> visited;
    map.for_each([&](std::uint32_t handle, int& value) {
        visited.push_back(handle);
        EXPECT_EQ(*map.find(handle), value);
    });
    // Of 4097 values one was erased, so 4096 visits remain and index 2 follows index 0.
    ASSERT_EQ(visited.size(), 4096u);
    EXPECT_EQ(visited[0], 0x00100000u);
    EXPECT_EQ(visited[1], 0x00100002u);
    EXPECT_EQ(visited.back(), 0x00101000u);
}

TEST(SlotMap, EveryValueDiesOnceAndClearStartsAgainAtTheFirstHandle) {
    int deaths = 0;
    {
        SlotMap<Tracked> map;
        const std::uint32_t a = map.insert(Tracked(1, &deaths));
        map.insert(Tracked(2, &deaths));
        map.erase(a);
        EXPECT_EQ(deaths, 1);
        map.clear();
        // The value erased earlier is not destroyed again, so clear adds one death.
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(map.live_count(), 0u);
        EXPECT_EQ(map.highest_index(), 0u);
        EXPECT_EQ(map.insert(Tracked(3, &deaths)), 0x00100000u);
    }
    EXPECT_EQ(deaths, 3) << "destroying the map clears it";
}

TEST(SlotMap, ASlotWhoseVersionWouldNotFitTenBitsIsRetired) {
    // Two slots per page keeps the map small; the reuse rule is the same.
    SlotMap<int, 1> map;
    std::deque<std::uint32_t> live;
    for (int i = 0; i < 66; ++i) {
        live.push_back(map.insert(i));
    }
    bool slot0_reached_last_version = false;
    bool slot0_after_retirement = false;
    // With 66 live and 64 waiting, 130 slots take turns, so a slot's version rises once every 130
    // steps. Slot 0 loses version 1023 at step 1022 * 130 = 132860, and the remaining 7139 steps
    // would show it coming back.
    for (int step = 0; step < 140000; ++step) {
        const std::uint32_t oldest = live.front();
        live.pop_front();
        const bool retiring = oldest == 0x3FF00000u;
        ASSERT_TRUE(map.erase(oldest));
        const std::uint32_t handle = map.insert(step);
        ASSERT_NE(map.find(handle), nullptr) << std::hex << handle << ": every handle handed out validates";
        // Version 0 never validates, so a version that wrapped round from 1023 would hand out a
        // dead handle.
        ASSERT_NE((handle >> 20) & 0x3FF, 0u);
        slot0_reached_last_version = slot0_reached_last_version || retiring;
        slot0_after_retirement = slot0_after_retirement ||
                                 (slot0_reached_last_version && !retiring && (handle & plixoui::kSlotIndexMask) == 0);
        live.push_back(handle);
    }
    EXPECT_TRUE(slot0_reached_last_version);
    EXPECT_FALSE(slot0_after_retirement) << "slot 0 was handed out after its version 1023 was erased";
}

TEST(SlotMapDeathTest, AFullMapReusesWhatIsQueuedThenEndsTheProgramInsteadOfWrapping) {
    using SmallMap = SlotMap<int, 1>;
    SmallMap map;
    for (std::uint32_t i = 0; i < SmallMap::kCapacity; ++i) {
        map.insert(static_cast<int>(i));
    }
    EXPECT_EQ(map.highest_index(), SmallMap::kCapacity - 1);
    ASSERT_TRUE(map.erase(0x00100005));
    // One queued slot is far below the usual threshold, but all 512 have been opened, so slot 5
    // returns at version 2.
    EXPECT_EQ(map.insert(-1), 0x00200005u) << "a queued slot serves once no fresh one is left";
    EXPECT_EXIT(map.insert(-2), ::testing::ExitedWithCode(1),
                "UI slot map is full: all 512 slots are in use or retired\nExiting with exit status '1'");
}

} // namespace
