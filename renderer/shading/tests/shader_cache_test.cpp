// The shader cache's bookkeeping with an injected builder that the test can hold: one build per
// description, first in first out, discards that stay requested until reset, lookups before and
// after publication, failed builds that publish nothing, thread counts and shutdown.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vaelo/shader_cache.h"

namespace {

using namespace Vaelo;

ShaderDescription describe(std::uint32_t n) {
    ShaderDescription description;
    description.ccL = n;
    description.flags = 8;
    return description;
}

// A builder whose builds wait at a gate while it is closed, and that remembers what it built in
// order. Builds of descriptions listed in `failing` return null; of those in `throwing` throw.
class HeldBuilder {
public:
    ShaderCache::Builder builder() {
        return [this](const ShaderDescription& description) -> std::unique_ptr<RasterShader> {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            built_.push_back(description.ccL);
            changed_.notify_all();
            for (const std::uint32_t n : failing) {
                if (description.ccL == n) {
                    return nullptr;
                }
            }
            for (const std::uint32_t n : throwing) {
                if (description.ccL == n) {
                    throw std::runtime_error("Shader compilation error: line 1: bad");
                }
            }
            return std::make_unique<RasterShader>(description);
        };
    }
    void setOpen(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    void waitStarted(std::uint32_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    void waitBuilt(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return built_.size() >= count; });
    }
    std::vector<std::uint32_t> built() {
        std::lock_guard lock(mutex_);
        return built_;
    }

    std::vector<std::uint32_t> failing;
    std::vector<std::uint32_t> throwing;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    std::uint32_t started_ = 0;
    std::vector<std::uint32_t> built_;
};

// Publication follows the build's return by a lock; wait for it without a deadline of our own
// (a hang is the test runner's timeout to report).
void waitPublished(ShaderCache& cache, const ShaderDescription& description) {
    while (cache.getSpecializedShader(description) == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ShaderCache, BuildsEachDescriptionOnceInSubmissionOrder) {
    HeldBuilder held;
    ShaderCache cache(1, 1, held.builder());
    held.setOpen(false);
    for (std::uint32_t n = 0; n < 5; ++n) {
        cache.submit(describe(n));
        cache.submit(describe(n));
    }
    // Queued or building: nothing to draw with yet.
    held.waitStarted(1);
    EXPECT_EQ(cache.getSpecializedShader(describe(0)), nullptr);
    EXPECT_EQ(cache.getSpecializedShader(describe(4)), nullptr);
    EXPECT_EQ(cache.specializedShaderCount(), 0u);
    held.setOpen(true);
    for (std::uint32_t n = 0; n < 5; ++n) {
        waitPublished(cache, describe(n));
    }
    // A second full sync with the same descriptions queues nothing.
    for (std::uint32_t n = 0; n < 5; ++n) {
        cache.submit(describe(n));
    }
    cache.discardAndWait();
    EXPECT_EQ(held.built(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(cache.specializedShaderCount(), 5u);
    RasterShader* shader = cache.getSpecializedShader(describe(3));
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->description, describe(3));
    EXPECT_EQ(cache.getSpecializedShader(describe(9)), nullptr);
    EXPECT_EQ(cache.getUbershader(), nullptr);
}

TEST(ShaderCache, DiscardedDescriptionsStayRequestedUntilReset) {
    HeldBuilder held;
    ShaderCache cache(1, 1, held.builder());
    held.setOpen(false);
    cache.submit(describe(0));
    held.waitStarted(1);
    cache.submit(describe(1));
    cache.submit(describe(2));
    // The thread is busy with 0, so discardAndWait must wait for it while 1 and 2 are dropped.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held.setOpen(true);
    });
    cache.discardAndWait();
    opener.join();
    EXPECT_EQ(held.built(), std::vector<std::uint32_t>{0});
    EXPECT_NE(cache.getSpecializedShader(describe(0)), nullptr);
    cache.submit(describe(1));
    cache.submit(describe(2));
    cache.discardAndWait();
    EXPECT_EQ(held.built(), std::vector<std::uint32_t>{0});
    EXPECT_EQ(cache.getSpecializedShader(describe(1)), nullptr);

    cache.reset();
    EXPECT_EQ(cache.specializedShaderCount(), 0u);
    EXPECT_EQ(cache.getSpecializedShader(describe(0)), nullptr);
    cache.submit(describe(1));
    cache.submit(describe(0));
    waitPublished(cache, describe(1));
    waitPublished(cache, describe(0));
    EXPECT_EQ(cache.specializedShaderCount(), 2u);
    EXPECT_EQ(held.built(), (std::vector<std::uint32_t>{0, 1, 0}));
}

// A build that returns nothing or throws publishes nothing, says so in one line naming the
// description's hash, and is not tried again until reset; the threads keep serving.
TEST(ShaderCache, FailedBuildsPublishNothingAndStayRequested) {
    HeldBuilder held;
    held.failing = {1};
    held.throwing = {2};
    ShaderCache cache(2, 1, held.builder());
    ::testing::internal::CaptureStderr();
    for (std::uint32_t n = 0; n < 4; ++n) {
        cache.submit(describe(n));
    }
    held.waitBuilt(4);
    waitPublished(cache, describe(0));
    waitPublished(cache, describe(3));
    cache.discardAndWait();
    for (std::uint32_t n = 0; n < 4; ++n) {
        cache.submit(describe(n));
    }
    cache.discardAndWait();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cache.getSpecializedShader(describe(1)), nullptr);
    EXPECT_EQ(cache.getSpecializedShader(describe(2)), nullptr);
    EXPECT_EQ(cache.specializedShaderCount(), 2u);
    EXPECT_EQ(held.built().size(), 4u);
    char hash1[32];
    char hash2[32];
    std::snprintf(hash1, sizeof(hash1), "%016llX", static_cast<unsigned long long>(describe(1).hash()));
    std::snprintf(hash2, sizeof(hash2), "%016llX", static_cast<unsigned long long>(describe(2).hash()));
    const std::string expected1 = "Failed to build the specialized shader of description " + std::string(hash1) + ".\n";
    const std::string expected2 = "Failed to build the specialized shader of description " + std::string(hash2) +
                                  ": Shader compilation error: line 1: bad\n";
    EXPECT_TRUE(errors == expected1 + expected2 || errors == expected2 + expected1) << errors;

    cache.reset();
    held.failing.clear();
    cache.submit(describe(1));
    waitPublished(cache, describe(1));
}

TEST(ShaderCache, ThreadCountsFollowTheHardwareThreads) {
    struct Row {
        std::uint32_t hardware, compile, uber;
    };
    for (const Row row : {Row{1, 1, 1}, Row{2, 1, 1}, Row{3, 1, 1}, Row{4, 2, 2}, Row{16, 8, 14}}) {
        EXPECT_EQ(ShaderCache::compileThreadCountFor(row.hardware), row.compile) << row.hardware;
        EXPECT_EQ(ShaderCache::ubershaderThreadCountFor(row.hardware), row.uber) << row.hardware;
    }
}

// Every thread of a cache destroyed at once is joined, even one that had not yet run.
TEST(ShaderCache, DestructionRightAfterConstructionReturns) {
    for (int i = 0; i < 10; ++i) {
        ShaderCache cache(4, 1, [](const ShaderDescription& d) { return std::make_unique<RasterShader>(d); });
    }
    // With work queued and a build under way.
    HeldBuilder held;
    held.setOpen(false);
    {
        ShaderCache cache(4, 1, held.builder());
        for (std::uint32_t n = 0; n < 20; ++n) {
            cache.submit(describe(n));
        }
        held.waitStarted(1);
        held.setOpen(true);
    }
    EXPECT_LE(held.built().size(), 20u);
}

// Many threads compiling while lookups and submissions race them (run under TSan).
TEST(ShaderCache, ConcurrentSubmitsAndLookups) {
    std::atomic<int> builds = 0;
    ShaderCache cache(4, 1, [&](const ShaderDescription& d) {
        ++builds;
        return std::make_unique<RasterShader>(d);
    });
    std::thread reader([&] {
        for (int round = 0; round < 2000; ++round) {
            RasterShader* shader = cache.getSpecializedShader(describe(round % 64));
            if (shader != nullptr) {
                EXPECT_EQ(shader->description.ccL, std::uint32_t(round % 64));
            }
            (void)cache.specializedShaderCount();
        }
    });
    for (std::uint32_t n = 0; n < 256; ++n) {
        cache.submit(describe(n % 64));
    }
    for (std::uint32_t n = 0; n < 64; ++n) {
        waitPublished(cache, describe(n));
    }
    reader.join();
    cache.discardAndWait();
    EXPECT_EQ(builds.load(), 64);
    EXPECT_EQ(cache.specializedShaderCount(), 64u);
}

} // namespace
