// A texture pack replacing TMEM textures on the test machine's Vulkan device under the
// validation layer, from the pack load to the texture a draw would bind: a stalled file decoded
// on the spot, a preloaded one ready when the load returns, a streamed one shown by its low-mip
// texture until the stream worker delivers it, and a full budget dropping what no slot draws; and a
// pack of varied images loading whole under the budget, each counted at what the device holds.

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

// A texture cache on the test device under the least budget the application sets, with a queue
// to read its textures back.
struct CacheOnVulkan {
    explicit CacheOnVulkan(std::uint32_t streamWorkers) {
        if (!test) {
            return;
        }
        direct = std::make_unique<RenderWorker>(test.device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = std::make_unique<RenderWorker>(test.device.get(), "Texture Copy", RenderCommandListType::COPY);
        readQueue = test.device->createCommandQueue(RenderCommandListType::DIRECT);
        cache = std::make_unique<TextureCache>(direct.get(), copy.get(), streamWorkers, nullptr);
        cache->setMemoryBudget(std::uint64_t(512) << 20);
    }
    ~CacheOnVulkan() { cache.reset(); }

    testing::VulkanTestDevice test;
    std::unique_ptr<RenderWorker> direct;
    std::unique_ptr<RenderWorker> copy;
    std::unique_ptr<RenderCommandQueue> readQueue;
    std::unique_ptr<TextureCache> cache;
};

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

    CacheOnVulkan setup(1);
    ASSERT_NE(setup.cache, nullptr);
    testing::VulkanTestDevice& test = setup.test;
    std::unique_ptr<RenderCommandQueue>& readQueue = setup.readQueue;
    std::unique_ptr<TextureCache>& cache = setup.cache;

    ASSERT_TRUE(loadAndShow(*cache, {folder, ""}));
    // From here the budget holds the low-mip texture and the preload, and nothing more.
    const std::uint64_t permanent = cache->packs->permanentTextures.bytes();
    EXPECT_GT(permanent, 2 * TextureObjectBytes);
    cache->setMemoryBudget(permanent);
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
        std::unique_ptr<FileSystem>& fileSystem = cache->packs->fileSystems.at(0);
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
    cache->waitUntilSettled();
    expectReplacement("streamed: the delivered file", Streamed, 32, 32, Bytes(32 * 32 * 4, 200));
    EXPECT_EQ(streamReads(), 2u);

    // Once no slot draws them, the streamed and stalled files go (the budget is full); the
    // preload and the low-mip texture stay until the packs are cleared.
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
    EXPECT_TRUE(loadAndShow(*cache, {folder, ""}));
    sync();
    cache->clearReplacements();
    sync();
    TextureUse use;
    ASSERT_TRUE(cache->useTexture(Streamed, 1, use));
    EXPECT_FALSE(use.hasReplacement);
    cache.reset();
}

// An archive of PNG images of four kinds and DDS files of three formats, preloaded, streamed (one
// with a low-mip texture) and stalled, loads whole under the least budget the application sets;
// each resident texture counts at the memory the device reports for it and its objects.
TEST_F(ReplacementLayersOnVulkan, AVariedPackLoadsWholeUnderTheBudget) {
    testing::ScratchFolder scratch;
    const auto preload = ReplacementOperation::Preload;
    const auto stream = ReplacementOperation::Stream;
    const auto stall = ReplacementOperation::Stall;
    const Bytes gradient = gradientPixels(16, 16);
    const Bytes rgbaDDS = texture_fixtures::makeDDS({.width = 8, .height = 8, .dxgiFormat = 28});
    Bytes lowMips;
    appendLowMipEntry(lowMips, "bc1.dds", 4, 4, 1, 9);
    const struct {
        const char* name;
        std::uint64_t hash;
        ReplacementOperation operation;
        Bytes bytes;
        std::uint32_t width, height; // of the texture
    } files[] = {
        {"gradient.png", 0xA1, preload, texture_fixtures::encodePNG(gradient, 16, 16), 16, 16},
        {"bilevel.png", 0xA2, preload, texture_fixtures::zeroPNG(8, 8, 1, 0), 8, 8},
        {"palette.png", 0xA3, stream, texture_fixtures::zeroPNG(16, 12, 4, 3, true), 16, 12},
        {"grey16.png", 0xA4, stall, texture_fixtures::zeroPNG(6, 6, 16, 4), 6, 6},
        {"bc3.dds", 0xA5, preload,
         texture_fixtures::makeDDS({.width = 10, .height = 6, .mipCount = 2, .fourCC = "DXT5"}), 12, 8},
        {"bc1.dds", 0xA6, stream,
         texture_fixtures::makeDDS({.width = 16, .height = 16, .mipCount = 3, .fourCC = "DXT1"}), 16, 16},
        {"rgba.dds", 0xA7, stall, rgbaDDS, 8, 8},
    };
    Pack pack;
    std::vector<PackEntry> entries;
    for (const auto& file : files) {
        entries.push_back({fs::path(file.name).stem().string(), file.hash, file.operation});
        pack.add(file.name, file.bytes);
    }
    const fs::path archive =
        pack.database(5, entries).add("vaelo-low-mip-cache.bin", lowMips).writeArchive(scratch / "varied.vlz");

    CacheOnVulkan setup(2);
    ASSERT_NE(setup.cache, nullptr);
    testing::VulkanTestDevice& test = setup.test;
    std::unique_ptr<RenderCommandQueue>& readQueue = setup.readQueue;
    std::unique_ptr<TextureCache>& cache = setup.cache;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(loadAndShow(*cache, {archive, ""}));
    const std::uint64_t permanentTextures = cache->packs->permanentTextures.textures();
    const std::vector<std::uint8_t> tmem(16, 1);
    for (const auto& file : files) {
        cache->queueUpload(file.hash, 1, tmem.data(), static_cast<std::int32_t>(tmem.size()), 8, 8, 0, {}, false);
    }
    cache->waitUntilSettled();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Three preloads and the low-mip texture.
    EXPECT_EQ(permanentTextures, 4u);

    std::uint64_t counted = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        TextureUse use;
        ASSERT_TRUE(cache->useTexture(file.hash, 1, use));
        ASSERT_TRUE(use.hasReplacement);
        EXPECT_EQ(use.size[0], float(file.width));
        EXPECT_EQ(use.size[1], float(file.height));
        Texture* replacement = nullptr;
        {
            std::lock_guard lock(cache->textureMapMutex);
            replacement = cache->textureMap.replacements.at(use.index);
        }
        ASSERT_NE(replacement, nullptr);
        RenderTextureDesc desc = testing::textureDesc2D(replacement->width, replacement->height, replacement->format);
        desc.mipLevels = static_cast<std::uint16_t>(replacement->mipmaps);
        const std::uint64_t deviceBytes = test.device->getTextureAllocationSize(desc);
        // The device tells what the texture takes, its texels at the least.
        EXPECT_GT(deviceBytes, 0u);
        if (replacement->format == RenderFormat::R8G8B8A8_UNORM) {
            EXPECT_GE(deviceBytes, std::uint64_t{file.width} * file.height * 4);
        }
        EXPECT_EQ(replacement->residentBytes, deviceBytes + TextureObjectBytes);
        counted += replacement->residentBytes;
    }
    std::uint64_t used = 0, cached = 0, limit = 0;
    cache->getMemoryStats(used, cached, limit);
    // Every texture is drawn, and the low-mip texture stays besides.
    EXPECT_EQ(used, cached);
    EXPECT_GT(cached, counted);
    EXPECT_LE(cached, limit);

    auto pixels = [&](std::uint64_t hash, RenderFormat format, std::uint32_t width, std::uint32_t height) {
        TextureUse use;
        EXPECT_TRUE(cache->useTexture(hash, 1, use));
        std::lock_guard lock(cache->textureMapMutex);
        return testing::readTexture(*test.device, *readQueue, *cache->textureMap.replacements.at(use.index)->texture,
                                    testing::textureDesc2D(width, height, format))
            .bytes;
    };
    EXPECT_EQ(pixels(0xA1, RenderFormat::R8G8B8A8_UNORM, 16, 16), gradient);
    EXPECT_EQ(pixels(0xA7, RenderFormat::R8G8B8A8_UNORM, 8, 8), Bytes(rgbaDDS.begin() + 148, rgbaDDS.end()));
    Bytes opaqueBlack(8 * 8 * 4, 0);
    for (std::size_t i = 3; i < opaqueBlack.size(); i += 4) {
        opaqueBlack[i] = 255;
    }
    EXPECT_EQ(pixels(0xA2, RenderFormat::R8G8B8A8_UNORM, 8, 8), opaqueBlack);
    cache.reset();
}

} // namespace
} // namespace Vaelo
