#include "vaelo/deferred_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vaelo/release_thread.h"

namespace {

using Vaelo::DeferredRelease;
using Vaelo::ReleaseThread;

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

// A gate a destructor waits at until the test opens it; a generous bound turns a destructor run
// where it must not be into a failure rather than a hang.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool waitOpen() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Logs its name and the thread that destroyed it, after waiting at `gate` when given.
struct Blocking {
    struct Record {
        std::mutex mutex;
        std::vector<std::string> names;
        std::vector<std::thread::id> threads;
    };
    Blocking(std::string name, Record& record, Gate* gate = nullptr)
        : name(std::move(name)), record(record), gate(gate) {}
    ~Blocking() {
        const bool opened = gate == nullptr || gate->waitOpen();
        std::lock_guard lock(record.mutex);
        record.names.push_back(opened ? name : name + " (gate never opened)");
        record.threads.push_back(std::this_thread::get_id());
    }
    std::string name;
    Record& record;
    Gate* gate;
};

// With a release thread, the let-go that reaches 0 returns while what it freed is still being
// destroyed on that thread, in release order; objects released during a hold still wait for it,
// and the release thread's end destroys what it was handed.
TEST(DeferredReleaseThreads, ALetGoReachingZeroLeavesTheDestructorsToTheReleaseThread) {
    Blocking::Record record;
    Gate gate;
    {
        ReleaseThread thread("Test Release");
        DeferredRelease release;
        release.destroyOn(&thread);
        release.hold();
        release.release(std::make_unique<Blocking>("texture", record, &gate));
        release.release(std::make_unique<Blocking>("its memory", record));
        thread.waitUntilDone();
        {
            std::lock_guard lock(record.mutex);
            EXPECT_TRUE(record.names.empty());
        }
        // Returns with the first destructor still held at the gate.
        EXPECT_TRUE(release.letGo());
        EXPECT_TRUE(release.empty());
        gate.open();
        thread.waitUntilDone();
        {
            std::lock_guard lock(record.mutex);
            EXPECT_EQ(record.names, (std::vector<std::string>{"texture", "its memory"}));
            for (const std::thread::id id : record.threads) {
                EXPECT_NE(id, std::this_thread::get_id());
            }
        }

        // Handed back to the thread letting go.
        release.destroyOn(nullptr);
        release.hold();
        release.release(std::make_unique<Blocking>("inline", record));
        EXPECT_TRUE(release.letGo());
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(record.names.back(), "inline");
        EXPECT_EQ(record.threads.back(), std::this_thread::get_id());
    }

    // Whatever was handed over is destroyed by the time the thread's end returns.
    Gate late;
    {
        ReleaseThread thread("Test Release");
        thread.discard(std::make_unique<Blocking>("handed over", record, &late));
        late.open();
    }
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.names.back(), "handed over");
}

} // namespace
