// The texture cache on the recording mock device: construction and teardown with its threads,
// the lock count's deferred deletion, the bounds of its queries, clearing, writing and pruning
// the pack database, and many threads at once (a thread sanitizer suite).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <sstream>
#include <streambuf>
#include <thread>

#include "texture_file_fixtures.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Files held in memory; enough of a file system for the stream workers.
class MemoryFileSystem : public FileSystem {
public:
    explicit MemoryFileSystem(std::map<std::string, std::vector<std::uint8_t>> files) : files_(std::move(files)) {}
    std::shared_ptr<FileSystemIteratorImplementation> begin() override { return nullptr; }
    std::shared_ptr<FileSystemIteratorImplementation> end() override { return nullptr; }
    bool load(const std::string& path, uint8_t* destination, uint64_t size) const override {
        auto it = files_.find(path);
        if (it == files_.end() || it->second.size() != size) {
            return false;
        }
        std::memcpy(destination, it->second.data(), size);
        return true;
    }
    uint64_t getSize(const std::string& path) const override {
        auto it = files_.find(path);
        return it == files_.end() ? 0 : it->second.size();
    }
    bool exists(const std::string& path) const override { return files_.count(path) != 0; }
    std::string makeCanonical(const std::string& path) const override { return exists(path) ? path : ""; }

private:
    std::map<std::string, std::vector<std::uint8_t>> files_;
};

std::vector<std::uint8_t> smallPNG(std::uint8_t shade) {
    return texture_fixtures::encodePNG(std::vector<std::uint8_t>(4 * 4 * 4, shade), 4, 4);
}

std::unique_ptr<Texture> tmemTexture(std::uint32_t size = 8) {
    auto texture = std::make_unique<Texture>();
    texture->width = size;
    texture->height = size;
    return texture;
}

struct MockCache {
    explicit MockCache(std::uint32_t streamWorkers = 1)
        : cache(std::make_unique<TextureCache>(&direct, &copy, streamWorkers, nullptr)) {}
    ~MockCache() {
        cache.reset();
        EXPECT_THAT(device.breaches(), IsEmpty());
    }

    // One pack, already opened, as the pack loading leaves it.
    void addPack(std::map<std::string, std::vector<std::uint8_t>> files, std::string name = "packs/mock.vlz") {
        std::lock_guard lock(cache->textureMapMutex);
        ReplacementMap& map = cache->textureMap.replacementMap;
        map.fileSystems.push_back(std::make_unique<MemoryFileSystem>(std::move(files)));
        map.sources.push_back({name, ""});
        map.requestedPaths.emplace_back();
        map.pendingMatches.emplace_back();
    }

    testing::MockRenderDevice device;
    RenderWorker direct{&device, "Texture Direct", RenderCommandListType::DIRECT};
    RenderWorker copy{&device, "Texture Copy", RenderCommandListType::COPY};
    std::unique_ptr<TextureCache> cache;
};

TEST(TextureCacheLifetime, ConstructsAndDestroysAtOnce) {
    for (std::uint32_t workers : {0u, 1u, 3u}) {
        MockCache mock(workers);
        EXPECT_EQ(mock.cache->streamWorkers.size(), workers);
        // Without descriptor indexing the texture array is the fixed one.
        EXPECT_EQ(mock.cache->textureMap.slotLimit(), TextureArrayLengthFixed);
    }
}

TEST(TextureCacheLifetime, DestroysWithStreamRequestsQueued) {
    MockCache mock(2);
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (int i = 0; i < 8; i++) {
        files["t" + std::to_string(i) + ".png"] = smallPNG(static_cast<std::uint8_t>(i));
    }
    mock.addPack(files);
    for (int round = 0; round < 5; round++) {
        for (int i = 0; i < 8; i++) {
            mock.cache->requestStream({0, "t" + std::to_string(i) + ".png", false});
        }
    }
    mock.cache.reset();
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
    EXPECT_EQ(cache.lockCount, 0);
    cache.incrementLock();
    EXPECT_EQ(cache.lockCount, 1);
    cache.decrementLock();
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
    // Nothing turns the queue into textures here: empty it so that no one waits on it.
    cache.uploadQueue.clear();
}

TEST(TextureCacheReplacements, ClearingHandsEverythingToTheDeletionList) {
    MockCache mock;
    TextureCache& cache = *mock.cache;
    mock.addPack({});
    {
        std::lock_guard lock(cache.textureMapMutex);
        TextureMap& map = cache.textureMap;
        map.add(1, 0, tmemTexture());
        auto replacement = std::make_unique<Texture>();
        replacement->width = 32;
        replacement->height = 32;
        replacement->byteSize = 4096;
        Texture* resident =
            map.replacementMap.addLoadedTexture(std::move(replacement), 0, "a.png", true, map.deletionList);
        map.replace(1, resident, true, true);
    }
    {
        std::lock_guard lock(cache.uploadMutex);
        cache.streamResults.push_back({tmemTexture(), 0, "b.png", false});
    }
    cache.incrementLock();
    cache.clearReplacements();
    {
        std::lock_guard lock(cache.textureMapMutex);
        const TextureMap& map = cache.textureMap;
        EXPECT_EQ(map.replacements[0], nullptr);
        EXPECT_EQ(map.deletionList.size(), 1u);
        EXPECT_TRUE(map.replacementMap.fileSystems.empty());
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

// Every thread that meets the cache at once: stream workers deliver decoded files, an upload
// stand-in installs them and adds TMEM textures, a workload stand-in uses and snapshots under a
// lock count, the full sync evicts, and the debug key toggles replacements without the mutex.
TEST(TextureCacheThreads, UseEvictSnapshotAndToggleWhileStreamWorkersDeliver) {
    MockCache mock(2);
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
    std::thread upload([&] {
        std::uint64_t hash = 1;
        while (!done) {
            std::vector<StreamResult> results;
            {
                std::unique_lock lock(cache.uploadMutex);
                cache.uploadCondition.wait_for(lock, std::chrono::milliseconds(1));
                results.swap(cache.streamResults);
            }
            std::lock_guard lock(cache.textureMapMutex);
            TextureMap& map = cache.textureMap;
            for (StreamResult& result : results) {
                Texture* resident = map.replacementMap.addLoadedTexture(std::move(result.texture), result.layer,
                                                                        result.path, true, map.deletionList);
                map.add(hash, frame, tmemTexture());
                map.replace(hash, resident, true, true);
                map.replacementMap.requestedPaths[0].erase(result.path);
                hash = hash % 40 + 1;
            }
            map.replacementMap.trimToBudget(map.deletionList);
        }
    });
    std::thread workload([&] {
        TextureMapSnapshot snapshot;
        while (!done) {
            cache.incrementLock();
            cache.snapshotTextureMap(snapshot);
            for (std::uint64_t hash = 1; hash <= 40; hash++) {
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

    for (int round = 0; round < 30; round++) {
        for (int i = 0; i < Files; i++) {
            cache.requestStream({0, "f" + std::to_string(i) + ".png", false});
        }
        cache.waitForStreamWorkers(round % 2 == 0);
    }
    done = true;
    for (std::thread* thread : {&upload, &workload, &fullSync, &debugKey}) {
        thread->join();
    }
    std::lock_guard lock(cache.streamStatsMutex);
    EXPECT_GT(cache.streamLoadCount, 0u);
}

} // namespace
} // namespace Vaelo
