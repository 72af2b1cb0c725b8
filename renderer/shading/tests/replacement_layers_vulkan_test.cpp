// A texture pack replacing TMEM textures on the test machine's Vulkan device under the
// validation layer, from the pack load to the texture a draw would bind: a stalled file decoded
// on the spot, a preloaded one ready when the load returns, a streamed one shown by its low-mip
// texture until the stream worker delivers it, and a budget of 0 dropping what no slot draws.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "builtin_shader_fixture.h"
#include "replacement_pack_fixtures.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

using namespace pack_fixtures;
namespace fs = std::filesystem;

// A pack's file system whose reads of one file wait until the test lets them through, so that
// a stream worker can be held with that request in hand.
class GatedFileSystem : public FileSystem {
public:
    GatedFileSystem(std::unique_ptr<FileSystem> inner, std::string gatedPath)
        : inner_(std::move(inner)), gatedPath_(std::move(gatedPath)) {}
    std::shared_ptr<FileSystemIteratorImplementation> begin() override { return inner_->begin(); }
    std::shared_ptr<FileSystemIteratorImplementation> end() override { return inner_->end(); }
    bool load(const std::string& path, uint8_t* destination, uint64_t size) const override {
        if (path == gatedPath_) {
            std::unique_lock lock(mutex_);
            condition_.wait(lock, [this] { return open_; });
        }
        return inner_->load(path, destination, size);
    }
    uint64_t getSize(const std::string& path) const override { return inner_->getSize(path); }
    bool exists(const std::string& path) const override { return inner_->exists(path); }
    std::string makeCanonical(const std::string& path) const override { return inner_->makeCanonical(path); }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        condition_.notify_all();
    }

private:
    std::unique_ptr<FileSystem> inner_;
    std::string gatedPath_;
    mutable std::mutex mutex_;
    mutable std::condition_variable condition_;
    bool open_ = false;
};

Bytes gradientPixels(std::uint32_t width, std::uint32_t height) {
    Bytes pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = static_cast<std::uint8_t>(i * 7);
    }
    return pixels;
}

class ReplacementLayersOnVulkan : public testing::VulkanTest {};

TEST_F(ReplacementLayersOnVulkan, APackReplacesUploadedTexturesAsItsOperationsSay) {
    testing::ScratchFolder scratch;
    constexpr std::uint64_t Stalled = 0x5A11ED, Streamed = 0x57EA3, Preloaded = 0x94E1;
    Bytes lowMips;
    appendLowMipEntry(lowMips, "streamed.png", 4, 4, 1, 50);
    const Bytes gradient = gradientPixels(16, 16);
    const fs::path folder = Pack()
                                .database(5, {{"stalled", Stalled, ReplacementOperation::Stall},
                                              {"streamed", Streamed, ReplacementOperation::Stream},
                                              {"preloaded", Preloaded, ReplacementOperation::Preload}})
                                .add("stalled.png", texture_fixtures::encodePNG(gradient, 16, 16))
                                .add("streamed.png", solidPNG(32, 32, 200))
                                .add("preloaded.png", solidPNG(8, 8, 77))
                                .add("vaelo-low-mip-cache.bin", lowMips)
                                .writeFolder(scratch / "pack");

    testing::VulkanTestDevice test;
    ASSERT_TRUE(test);
    RenderWorker direct(test.device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    RenderWorker copy(test.device.get(), "Texture Copy", RenderCommandListType::COPY);
    auto readQueue = test.device->createCommandQueue(RenderCommandListType::DIRECT);
    auto cache = std::make_unique<TextureCache>(&direct, &copy, 1, nullptr);
    cache->setMemoryBudget(0);

    ASSERT_TRUE(cache->loadReplacementDirectory({folder, ""}));
    auto streamReads = [&cache] {
        std::lock_guard lock(cache->streamStatsMutex);
        return cache->streamLoadCount;
    };
    // The preload was read before the load returned.
    EXPECT_EQ(streamReads(), 1u);

    // From here a stream worker asked for the streamed file waits with it until the gate opens.
    GatedFileSystem* gate = nullptr;
    {
        std::lock_guard batchGate(cache->batchGate);
        std::lock_guard lock(cache->textureMapMutex);
        std::unique_ptr<FileSystem>& fileSystem = cache->textureMap.replacementMap.fileSystems.at(0);
        auto gated = std::make_unique<GatedFileSystem>(std::move(fileSystem), "streamed.png");
        gate = gated.get();
        fileSystem = std::move(gated);
    }
    struct OpenAtExit {
        GatedFileSystem* gate;
        ~OpenAtExit() {
            if (gate != nullptr) {
                gate->open();
            }
        }
    } openAtExit{gate};

    std::uint64_t nextHash = 1;
    const std::vector<std::uint8_t> tmem(16, 1);
    auto upload = [&](std::uint64_t hash) {
        cache->queueUpload(hash, 1, tmem.data(), static_cast<std::int32_t>(tmem.size()), 8, 8, 0, {}, false);
    };
    // Whatever the stream workers delivered before it is applied by the time it is uploaded.
    auto sync = [&] {
        upload(0x1000 + nextHash++);
        cache->waitForGPUUploads();
    };
    auto expectReplacement = [&](const char* what, std::uint64_t hash, std::uint32_t width, std::uint32_t height,
                                 const Bytes& pixels) {
        SCOPED_TRACE(what);
        TextureUse use;
        ASSERT_TRUE(cache->useTexture(hash, 1, use));
        ASSERT_TRUE(use.hasReplacement);
        EXPECT_EQ(use.scale, (std::array<float, 2>{width / 8.0f, height / 8.0f}));
        EXPECT_EQ(use.size, (std::array<float, 3>{float(width), float(height), 1.0f}));
        Texture* replacement = nullptr;
        {
            std::lock_guard lock(cache->textureMapMutex);
            replacement = cache->textureMap.replacements.at(use.index);
        }
        ASSERT_NE(replacement, nullptr);
        EXPECT_EQ(testing::readTexture(*test.device, *readQueue, *replacement->texture,
                                       testing::textureDesc2D(width, height, RenderFormat::R8G8B8A8_UNORM))
                      .bytes,
                  pixels);
    };

    upload(Stalled);
    upload(Streamed);
    upload(Preloaded);
    cache->waitForGPUUploads();
    expectReplacement("stalled: decoded in the batch", Stalled, 16, 16, gradient);
    expectReplacement("preloaded: resident from the load", Preloaded, 8, 8, Bytes(8 * 8 * 4, 77));
    expectReplacement("streamed: the low-mip texture meanwhile", Streamed, 4, 4, Bytes(4 * 4 * 4, 50));
    EXPECT_EQ(streamReads(), 1u);

    gate->open();
    // The gate goes with the packs from the next load on.
    openAtExit.gate = nullptr;
    cache->waitForStreamWorkers(false);
    sync();
    expectReplacement("streamed: the delivered file", Streamed, 32, 32, Bytes(32 * 32 * 4, 200));
    EXPECT_EQ(streamReads(), 2u);

    // Once no slot draws them, the streamed and stalled files go (a budget of 0); the preload
    // and the low-mip texture stay until the packs are cleared.
    std::vector<std::uint64_t> evicted;
    ASSERT_TRUE(cache->evictUnused(1000, evicted));
    sync();
    {
        std::lock_guard lock(cache->textureMapMutex);
        const ReplacementMap& map = cache->textureMap.replacementMap;
        EXPECT_EQ(map.findLoadedTexture(0, "streamed.png"), nullptr);
        EXPECT_EQ(map.findLoadedTexture(0, "stalled.png"), nullptr);
        EXPECT_NE(map.findLoadedTexture(0, "preloaded.png"), nullptr);
        EXPECT_FALSE(map.requestedPaths.at(0).contains("streamed.png"));
        EXPECT_EQ(map.lowMipTextures.size(), 1u);
    }

    // Reloading and clearing with a stream request possibly in flight.
    upload(Streamed);
    cache->waitForGPUUploads();
    EXPECT_TRUE(cache->loadReplacementDirectory({folder, ""}));
    sync();
    cache->clearReplacements();
    sync();
    TextureUse use;
    ASSERT_TRUE(cache->useTexture(Streamed, 1, use));
    EXPECT_FALSE(use.hasReplacement);
    cache.reset();
}

} // namespace
} // namespace Vaelo
