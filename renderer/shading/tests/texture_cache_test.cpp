// The texture cache on the recording mock device: construction and teardown with its threads,
// the lock count's deferred deletion, the bounds of its queries, clearing, writing and pruning
// the pack database, and many threads at once with the upload thread (a thread sanitizer suite).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "texture_cache_fixture.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

using namespace texture_cache_fixtures;

using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(TextureCacheLifetime, ConstructsAndDestroysAtOnce) {
    for (std::uint32_t workers : {0u, 1u, 3u}) {
        MockCache mock(workers);
        EXPECT_EQ(mock.cache->streamWorkers.size(), workers);
        // Without descriptor indexing the texture array is the fixed one.
        EXPECT_EQ(mock.cache->textureMap.slotLimit(), TextureArrayLengthFixed);
    }
}

// The pack of DestroysWithStreamRequestsQueued: a read waits until every request is queued and
// then until the cache's queue of stream requests is empty. With every worker held in a read
// nobody takes a request, so only the cache's end, which drops them, can empty it.
class QueueEmptiedFileSystem final : public MemoryFileSystem {
public:
    struct Reads {
        std::mutex mutex;
        std::condition_variable started;
        int waiting = 0;
        int done = 0;
        bool allQueued = false;
        TextureCache* cache = nullptr;
        // Only a cache that served its queue instead of dropping it lets reads wait this long.
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    };
    QueueEmptiedFileSystem(std::map<std::string, std::vector<std::uint8_t>> files, Reads& reads)
        : MemoryFileSystem(std::move(files)), reads_(reads) {}
    uint64_t getSize(const std::string& path) const override {
        {
            std::lock_guard lock(reads_.mutex);
            reads_.waiting++;
        }
        reads_.started.notify_all();
        while (!(allQueued() && queueEmpty()) && std::chrono::steady_clock::now() < reads_.deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            std::lock_guard lock(reads_.mutex);
            reads_.waiting--;
            reads_.done++;
        }
        return MemoryFileSystem::getSize(path);
    }
    // Asked after the size, which alone waits: one wait a read.
    uint64_t getStoredSize(const std::string& path) const override { return MemoryFileSystem::getSize(path); }

private:
    bool allQueued() const {
        std::lock_guard lock(reads_.mutex);
        return reads_.allQueued;
    }
    bool queueEmpty() const {
        std::lock_guard lock(reads_.cache->streamMutex);
        return reads_.cache->streamQueue.empty();
    }
    Reads& reads_;
};

// The cache goes while requests wait for its stream workers: the requests the workers hold are
// finished, the queued ones dropped unread.
TEST(TextureCacheLifetime, DestroysWithStreamRequestsQueued) {
    MockCache mock(2);
    QueueEmptiedFileSystem::Reads reads;
    reads.cache = mock.cache.get();
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (int i = 0; i < 8; i++) {
        files["t" + std::to_string(i) + ".png"] = smallPNG(static_cast<std::uint8_t>(i));
    }
    mock.addPack(std::make_unique<QueueEmptiedFileSystem>(std::move(files), reads), "packs/mock.vlz");
    for (int round = 0; round < 5; round++) {
        for (int i = 0; i < 8; i++) {
            mock.cache->requestStream({0, "t" + std::to_string(i) + ".png", false});
        }
    }
    {
        std::unique_lock lock(reads.mutex);
        reads.allQueued = true;
        reads.started.wait(lock, [&] { return reads.waiting == 2; });
    }
    mock.cache.reset();
    EXPECT_EQ(reads.done, 2) << "of 40 requests, two held by the workers when the cache went";
}

TEST(TextureCacheLock, DeletesEvictedTexturesOnlyWhenTheLastHolderLeaves) {
    MockCache mock;
    TextureCache& cache = *mock.cache;
    {
        std::lock_guard lock(cache.textureMapMutex);
        cache.textureMap.add(1, 0, tmemTexture());
        cache.textureMap.add(2, 0, tmemTexture());
    }
    std::vector<std::uint64_t> hashes;
    cache.incrementLock();
    cache.incrementLock();
    ASSERT_TRUE(cache.evictUnused(8, hashes));
    EXPECT_EQ(hashes.size(), 2u);
    cache.decrementLock();
    EXPECT_EQ(cache.textureMap.deletionList.size(), 2u);
    cache.decrementLock();
    EXPECT_TRUE(cache.textureMap.deletionList.empty());

    // Evicted while nobody holds a lock: kept until the next decrement to 0.
    {
        std::lock_guard lock(cache.textureMapMutex);
        cache.textureMap.add(3, 10, tmemTexture());
    }
    ASSERT_TRUE(cache.evictUnused(18, hashes));
    EXPECT_EQ(cache.textureMap.deletionList.size(), 1u);
    cache.incrementLock();
    cache.decrementLock();
    EXPECT_TRUE(cache.textureMap.deletionList.empty());

    ::testing::internal::CaptureStderr();
    cache.decrementLock();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[WARN] "));
    EXPECT_EQ(cache.textureMap.deletionList.holders(), 0);
    cache.incrementLock();
    EXPECT_EQ(cache.textureMap.deletionList.holders(), 1);
    cache.decrementLock();
}

// The lock count's last let-go is a frame's (the workload thread's, once its command list ran): it
// hands what it frees to the cache's release thread and returns while a destructor of it still
// runs there. The cache's end waits for what the release thread was handed.
TEST(TextureCacheThreads, AFrameLettingGoOfTheLockRunsNoDestructor) {
    auto mock = std::make_unique<MockCache>();
    TextureCache& cache = *mock->cache;
    DestructorGate evicted;
    cache.incrementLock();
    cache.textureMap.deletionList.release(evicted.object());
    std::thread::id frameThread;
    std::thread frame([&] {
        frameThread = std::this_thread::get_id();
        cache.decrementLock();
        TextureMapSnapshot snapshot;
        cache.incrementLock();
        cache.snapshotTextureMap(snapshot);
        cache.decrementLock();
    });
    frame.join();
    EXPECT_NE(evicted.waitUntilEntered(), frameThread);
    EXPECT_FALSE(evicted.destroyed());
    evicted.open();
    EXPECT_TRUE(evicted.waitUntilDestroyed());

    DestructorGate atTheEnd;
    cache.incrementLock();
    cache.textureMap.deletionList.release(atTheEnd.object());
    cache.decrementLock();
    std::atomic<bool> ended = false;
    std::thread end([&] {
        mock.reset();
        ended = true;
    });
    atTheEnd.waitUntilEntered();
    EXPECT_FALSE(ended.load());
    atTheEnd.open();
    end.join();
    EXPECT_TRUE(atTheEnd.waitUntilDestroyed());
}

TEST(TextureCacheQueries, BoundsAndEmptyStates) {
    MockCache mock;
    TextureCache& cache = *mock.cache;
    EXPECT_EQ(cache.getTexture(0), nullptr);
    EXPECT_EQ(cache.getTexture(0xFFFFFFFF), nullptr);
    EXPECT_EQ(cache.averageStreamLoadTime(), 0u);
    cache.waitForGPUUploads();
    std::uint32_t index = 7;
    EXPECT_FALSE(cache.useTextureIndex(42, 0, index));
    EXPECT_EQ(index, 0u);

    cache.setMemoryBudget(0x20000000);
    std::uint64_t used = 1, cached = 1, limit = 0;
    cache.getMemoryStats(used, cached, limit);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
    EXPECT_EQ(limit, 0x20000000u);
}

TEST(TextureCacheQueries, QueueUploadKeepsAtMostOneTMEM) {
    MockCache mock;
    mock.stopUploadThread();
    TextureCache& cache = *mock.cache;
    const std::vector<std::uint8_t> tmem(5000, 0x5A);
    const std::array<std::uint8_t, 22> tile = {1, 2, 3};
    struct Case {
        const std::uint8_t* bytes;
        std::int32_t size;
        std::size_t kept;
    };
    const Case cases[] = {
        {tmem.data(), 4096, 4096}, {tmem.data(), 5000, 4096}, {tmem.data(), 16, 16},
        {tmem.data(), 0, 0},       {tmem.data(), -1, 0},      {nullptr, 4096, 0},
    };
    for (const Case& c : cases) {
        cache.queueUpload(9, 3, c.bytes, c.size, 32, 16, 1, tile, true);
    }
    std::lock_guard lock(cache.uploadMutex);
    ASSERT_EQ(cache.uploadQueue.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(cache.uploadQueue[i].bytes.size(), cases[i].kept) << i;
    }
    const TextureUpload& upload = cache.uploadQueue[0];
    EXPECT_EQ(upload.hash, 9u);
    EXPECT_EQ(upload.creationFrame, 3u);
    EXPECT_EQ(upload.width, 32u);
    EXPECT_EQ(upload.height, 16u);
    EXPECT_EQ(upload.tlut, 1u);
    EXPECT_EQ(upload.loadTile, tile);
    EXPECT_TRUE(upload.rehashable);
    cache.uploadQueue.clear();
}

TEST(TextureCacheReplacements, ClearingHandsEverythingToTheDeletionList) {
    MockCache mock;
    // The queued stream result must still be queued when the clear comes.
    mock.stopUploadThread();
    TextureCache& cache = *mock.cache;
    mock.addPack({});
    {
        std::lock_guard lock(cache.textureMapMutex);
        TextureMap& map = cache.textureMap;
        map.add(1, 0, tmemTexture());
        auto replacement = std::make_unique<Texture>();
        replacement->width = 32;
        replacement->height = 32;
        replacement->residentBytes = 4096;
        Texture* resident =
            map.replacementMap.addLoadedTexture(std::move(replacement), 0, "a.png", true, map.deletionList);
        map.replace(1, resident, true, true);
    }
    {
        std::lock_guard lock(cache.uploadMutex);
        cache.streamResults.push_back({tmemTexture(), 0, "b.png", false, cache.packs});
    }
    cache.incrementLock();
    cache.clearReplacements();
    {
        std::lock_guard lock(cache.textureMapMutex);
        const TextureMap& map = cache.textureMap;
        EXPECT_EQ(map.replacements[0], nullptr);
        EXPECT_EQ(map.deletionList.size(), 1u);
        EXPECT_TRUE(cache.packs->fileSystems.empty());
        EXPECT_TRUE(map.replacementMap.requestedPaths.empty());
        EXPECT_TRUE(map.replacementMap.sources.empty());
        EXPECT_EQ(map.replacementMap.usedBytes, 0u);
        EXPECT_EQ(map.replacementMap.cachedBytes, 0u);
    }
    {
        std::lock_guard lock(cache.uploadMutex);
        EXPECT_TRUE(cache.streamResults.empty());
    }
    cache.decrementLock();
    EXPECT_TRUE(cache.textureMap.deletionList.empty());
}

// A stream buffer whose every write fails.
class FailingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ReplacementDatabaseWriting, ReportsStreamAndJSONFailures) {
    ReplacementMap map;
    map.database.addReplacement({"textures/stone", {"00000000000000ab", ""}});

    std::ostringstream good;
    EXPECT_TRUE(map.writeDatabase(good));
    EXPECT_EQ(good.str(), writeReplacementDatabase(map.database) + "\n");

    FailingBuffer buffer;
    std::ostream failing(&buffer);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(map.writeDatabase(failing));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    map.database.addReplacement({"bad\xff", {"00000000000000cd", ""}});
    std::ostringstream unwritten;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(map.writeDatabase(unwritten));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::StartsWith("JSON writing error: "));
}

TEST(ReplacementDatabaseWriting, RemovesEntriesThatNoFileServes) {
    ReplacementMap map;
    ReplacementDatabase& database = map.database;
    database.addReplacement({"with/path", {"0000000000000001", ""}});
    database.addReplacement({"", {"0000000000000002", ""}});
    database.addReplacement({"", {"0000000000000003", ""}});
    database.addReplacement({"", {"0000000000000004", ""}});
    map.layers.resize(1);
    map.layers[0][2] = {0, 2, "0000000000000002.png"};
    map.layers[0][4] = {0, 4, ""};
    map.removeUnusedEntries();
    ASSERT_EQ(database.textures.size(), 2u);
    EXPECT_EQ(database.textures[0].path, "with/path");
    EXPECT_EQ(database.textures[1].hashes.vaelo, "0000000000000002");
    EXPECT_EQ(database.getReplacement(2).hashes.vaelo, "0000000000000002");
    EXPECT_EQ(database.getReplacement(3).hashes.vaelo, "");

    // Without layers only entries with a path stay.
    ReplacementMap unloaded;
    unloaded.database = database;
    unloaded.removeUnusedEntries();
    EXPECT_EQ(unloaded.database.textures.size(), 1u);
}

// Every thread that meets the cache at once: two producers queue TMEM loads with stream matches,
// the upload thread turns them into batches while the stream workers deliver the files, a
// workload stand-in uses and snapshots under a lock count, the full sync evicts, the debug key
// toggles replacements without the mutex, and a pack reload swaps the layer state through the
// gate (a thread sanitizer suite).
TEST(TextureCacheThreads, UploadsMatchesStreamsEvictionAndPackReloadsAtOnce) {
    MockCache mock(2, true);
    TextureCache& cache = *mock.cache;
    constexpr int Files = 6;
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (int i = 0; i < Files; i++) {
        files["f" + std::to_string(i) + ".png"] = smallPNG(static_cast<std::uint8_t>(i * 40));
    }
    mock.addPack(files);
    cache.setMemoryBudget(200);

    std::atomic<bool> done = false;
    std::atomic<std::uint64_t> frame = 1;
    const std::vector<std::uint8_t> tmem(64, 3);
    auto producer = [&](std::uint64_t first) {
        for (std::uint64_t round = 0; round < 150; round++) {
            const std::uint64_t hash = first + round % 40;
            cache.queueUpload(hash, frame, tmem.data(), 64, 8, 8, 0, {}, round % 2 == 0);
            ResolvedReplacement match;
            match.hash = hash;
            match.relativePath = "f" + std::to_string(hash % Files) + ".png";
            match.resolvedOperation = ReplacementOperation::Stream;
            {
                std::lock_guard lock(cache.uploadMutex);
                cache.matchQueue.push_back(match);
            }
            cache.uploadCondition.notify_all();
        }
        cache.waitForGPUUploads();
    };
    std::thread workload([&] {
        TextureMapSnapshot snapshot;
        while (!done) {
            cache.incrementLock();
            cache.snapshotTextureMap(snapshot);
            for (std::uint64_t hash = 1; hash <= 80; hash++) {
                TextureUse use;
                if (cache.useTexture(hash, frame, use)) {
                    (void)cache.getTexture(use.index);
                }
            }
            cache.decrementLock();
        }
    });
    std::thread fullSync([&] {
        std::vector<std::uint64_t> hashes;
        while (!done) {
            cache.incrementLock();
            cache.evictUnused(frame.fetch_add(3), hashes);
            std::uint64_t used, cached, limit;
            cache.getMemoryStats(used, cached, limit);
            cache.decrementLock();
            (void)cache.averageStreamLoadTime();
        }
    });
    std::thread debugKey([&] {
        while (!done) {
            cache.textureMap.replacementsEnabled = !cache.textureMap.replacementsEnabled;
            std::this_thread::yield();
        }
    });
    std::thread reload([&] {
        for (int round = 0; round < 5 && !done; round++) {
            cache.clearReplacements();
            mock.addPack(files);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread first(producer, 1);
    std::thread second(producer, 41);
    first.join();
    second.join();
    reload.join();
    done = true;
    for (std::thread* thread : {&workload, &fullSync, &debugKey}) {
        thread->join();
    }
    cache.waitForGPUUploads();
    std::lock_guard lock(cache.uploadMutex);
    EXPECT_TRUE(cache.uploadQueue.empty());
}

} // namespace
} // namespace Vaelo
