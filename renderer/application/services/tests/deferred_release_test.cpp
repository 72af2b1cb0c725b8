#include "vaelo/deferred_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vaelo::DeferredRelease;

// Writes its name into a shared log when destroyed.
struct Logged {
    Logged(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    ~Logged() { log.push_back(name); }
    std::string name;
    std::vector<std::string>& log;
};

TEST(DeferredRelease, ObjectsWaitForTheLastHolderAndGoInReleaseOrder) {
    std::vector<std::string> destroyed;
    DeferredRelease release;
    release.hold();
    release.hold();
    release.release(std::make_unique<Logged>("set", destroyed));
    release.release(std::make_unique<Logged>("texture", destroyed));
    release.release(std::unique_ptr<Logged>());
    EXPECT_EQ(release.size(), 2u);
    EXPECT_TRUE(release.letGo());
    EXPECT_TRUE(destroyed.empty());
    EXPECT_TRUE(release.letGo());
    EXPECT_EQ(destroyed, (std::vector<std::string>{"set", "texture"}));
    EXPECT_TRUE(release.empty());

    // Released while nobody holds it: work that recorded it earlier is not counted, so it waits
    // for the next holder's work as well.
    release.release(std::make_unique<Logged>("evicted", destroyed));
    EXPECT_EQ(release.size(), 1u);
    {
        const DeferredRelease::Hold hold(release);
        EXPECT_EQ(release.holders(), 1);
    }
    EXPECT_EQ(destroyed.back(), "evicted");

    // A let-go without its hold changes nothing.
    release.release(std::make_unique<Logged>("kept", destroyed));
    EXPECT_FALSE(release.letGo());
    EXPECT_EQ(release.holders(), 0);
    EXPECT_EQ(release.size(), 1u);
    release.destroyWaiting();
    EXPECT_EQ(destroyed.back(), "kept");

    // What still waits when the owner goes goes with it.
    {
        DeferredRelease owned;
        owned.hold();
        auto object = std::make_unique<Logged>("last", destroyed);
        const void* address = object.get();
        owned.release(std::move(object));
        EXPECT_TRUE(owned.contains(address));
    }
    EXPECT_EQ(destroyed.back(), "last");
}

// Holders that record and wait on other threads while others release: nothing released during a
// hold is destroyed before that hold ends, and nothing is left at the end.
TEST(DeferredReleaseThreads, NothingReleasedDuringAHoldGoesBeforeItEnds) {
    struct Watched {
        explicit Watched(std::atomic<int>& live) : live(live) { live.fetch_add(1); }
        ~Watched() {
            alive.store(false);
            live.fetch_sub(1);
        }
        std::atomic<bool> alive{true};
        std::atomic<int>& live;
    };
    std::atomic<int> live{0};
    std::atomic<int> violations{0};
    DeferredRelease release;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; round++) {
                release.hold();
                // Released under this hold: it must outlive the hold.
                auto object = std::make_unique<Watched>(live);
                Watched* watched = object.get();
                release.release(std::move(object));
                std::this_thread::yield();
                if (!watched->alive.load()) {
                    violations.fetch_add(1);
                }
                release.letGo();
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 400; round++) {
            release.release(std::make_unique<Watched>(live));
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(release.holders(), 0);
    release.destroyWaiting();
    EXPECT_EQ(live.load(), 0);
}

} // namespace
