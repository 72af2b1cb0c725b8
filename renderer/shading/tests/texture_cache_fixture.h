#pragma once

// What the texture cache's mock-device tests share: files held in memory, small replacement
// images, bare TMEM textures, and a cache on the recording mock device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "texture_file_fixtures.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/texture_cache.h"

namespace Vaelo::texture_cache_fixtures {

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
    uint64_t loadHead(const std::string& path, uint8_t* destination, uint64_t size) const override {
        auto it = files_.find(path);
        if (it == files_.end()) {
            return 0;
        }
        const uint64_t head = std::min<uint64_t>(size, it->second.size());
        std::memcpy(destination, it->second.data(), head);
        return head;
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

// Objects whose destructor waits at a gate the test opens, telling on which thread it ran: what
// must not run a destructor is shown to return while one is held. A generous bound turns a
// destructor run where it must not be into a failure rather than a hang.
class DestructorGate {
public:
    struct Object {
        explicit Object(DestructorGate& gate) : gate(gate) {}
        ~Object() { gate.pass(); }
        DestructorGate& gate;
    };
    class HeldFileSystem final : public MemoryFileSystem {
    public:
        HeldFileSystem(std::map<std::string, std::vector<std::uint8_t>> files, DestructorGate& gate)
            : MemoryFileSystem(std::move(files)), gate_(gate) {}
        ~HeldFileSystem() override { gate_.pass(); }

    private:
        DestructorGate& gate_;
    };

    std::unique_ptr<Object> object() { return std::make_unique<Object>(*this); }
    std::unique_ptr<FileSystem> fileSystem(std::map<std::string, std::vector<std::uint8_t>> files) {
        return std::make_unique<HeldFileSystem>(std::move(files), *this);
    }

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // The thread whose destructor reached the gate, once one has.
    std::thread::id waitUntilEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
        return enteredOn_;
    }
    // Whether the destructor passed the gate once it was opened (not only after the bound).
    bool waitUntilDestroyed() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return destroyed_; });
        return passedOpen_;
    }
    bool destroyed() {
        std::lock_guard lock(mutex_);
        return destroyed_;
    }

private:
    void pass() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        enteredOn_ = std::this_thread::get_id();
        changed_.notify_all();
        passedOpen_ = changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
        destroyed_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool entered_ = false;
    bool passedOpen_ = false;
    bool destroyed_ = false;
    std::thread::id enteredOn_;
};

// Holds the cache's next upload in pieces after its first piece until released, and counts the
// pieces between.
class UploadPieceHold {
public:
    explicit UploadPieceHold(TextureCache& cache) {
        cache.uploadPieceCheckpoint = [this] {
            std::unique_lock lock(mutex_);
            if (++between_ == 1) {
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            }
        };
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return between_ >= 1; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    int between() {
        std::lock_guard lock(mutex_);
        return between_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int between_ = 0;
    bool released_ = false;
};

// How often `part` stands in `text` (lines of a captured log, say).
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

inline std::vector<std::uint8_t> smallPNG(std::uint8_t shade) {
    return texture_fixtures::encodePNG(std::vector<std::uint8_t>(4 * 4 * 4, shade), 4, 4);
}

inline std::unique_ptr<Texture> tmemTexture(std::uint32_t size = 8) {
    auto texture = std::make_unique<Texture>();
    texture->width = size;
    texture->height = size;
    return texture;
}

// For tests that look at the cache's queues themselves: no batch takes them any more.
inline void stopUploadThread(TextureCache& cache) {
    {
        std::lock_guard lock(cache.uploadMutex);
        cache.uploadThreadRunning = false;
    }
    cache.uploadCondition.notify_all();
    cache.uploadThread.join();
}

// A texture cache on the recording mock device. With `decode` its shader library holds a
// texture-decode pipeline, so rehashable uploads are decoded.
struct MockCache {
    explicit MockCache(std::uint32_t streamWorkers = 1, bool decode = false) {
        if (decode) {
            library = std::make_unique<ShaderLibrary>(false, false);
            library->textureDecode.pipelineLayout = device.createPipelineLayout(RenderPipelineLayoutDesc{});
            RenderComputePipelineDesc desc;
            desc.pipelineLayout = library->textureDecode.pipelineLayout.get();
            library->textureDecode.pipeline = device.createComputePipeline(desc);
        }
        cache = std::make_unique<TextureCache>(&direct, &copy, streamWorkers, library.get());
        // The least the application gives it.
        cache->setMemoryBudget(std::uint64_t(512) << 20);
    }
    ~MockCache() {
        cache.reset();
        library.reset();
        EXPECT_THAT(device.breaches(), ::testing::IsEmpty());
    }

    void stopUploadThread() { texture_cache_fixtures::stopUploadThread(*cache); }

    // One pack, already opened, as the pack loading leaves it.
    void addPack(std::map<std::string, std::vector<std::uint8_t>> files, std::string name = "packs/mock.vlz") {
        addPack(std::make_unique<MemoryFileSystem>(std::move(files)), std::move(name));
    }
    void addPack(std::unique_ptr<FileSystem> fileSystem, std::string name) {
        std::lock_guard gate(cache->batchGate);
        std::lock_guard lock(cache->textureMapMutex);
        ReplacementMap& map = cache->textureMap.replacementMap;
        PackSet& packs = *cache->packs;
        packs.fileSystems.push_back(std::move(fileSystem));
        packs.sources.push_back({name, ""});
        map.sources.push_back({name, ""});
        map.requestedPaths.emplace_back();
        map.pendingMatches.emplace_back();
        packs.permanentTextures.reset(map.memoryLimit, cache->permanentTextureLimit);
    }

    testing::MockRenderDevice device;
    RenderWorker direct{&device, "Texture Direct", RenderCommandListType::DIRECT};
    RenderWorker copy{&device, "Texture Copy", RenderCommandListType::COPY};
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<TextureCache> cache;
};

} // namespace Vaelo::texture_cache_fixtures
