// The texture cache's stream workers on the test machine's Vulkan device under the validation
// layer, reading replacement files from real pack folders and archives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "texture_cache_fixture.h"
#include "texture_file_fixtures.h"
#include "vaelo/file_system_directory.h"
#include "vaelo/file_system_zip.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/texture_cache.h"
#include "zip_archive/testing/libzip_writer.h"

namespace Vaelo {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Sets every byte to `shade`, alpha included, so decoded texels can be compared with one repeated
// value. The width is widened first so that the product is formed in the larger type.
std::vector<std::uint8_t> solidPNG(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
    return texture_fixtures::encodePNG(std::vector<std::uint8_t>(std::size_t{width} * height * 4, shade),
                                       static_cast<int>(width), static_cast<int>(height));
}

// `SetUp` writes the packs, `start` builds the device, the workers and the cache over them, and a
// test then queues requests, waits for the workers and takes the results.
class ReplacementStreamOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        testing::VulkanTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep tests running at the same time out of each other's
        // files, and removing the folder first clears what an earlier run may have left.
        scratch = fs::path(::testing::TempDir()) /
                  ("vaelo_stream_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(scratch);
        fs::create_directories(scratch / "folder" / "sub");
        write(scratch / "folder" / "a.png", solidPNG(4, 4, 10));
        write(scratch / "folder" / "sub" / "b.png", solidPNG(8, 2, 20));
        write(scratch / "folder" / "c.png", solidPNG(2, 2, 30));
        // Plain text under an image's name, so the failure has to come from the contents.
        write(scratch / "folder" / "bad.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
        zip_archive::testing::write_with_libzip(scratch / "pack.vlz", {{"d.png", solidPNG(16, 16, 40)}});
    }
    void TearDown() override {
        // The cache goes first because it was given raw pointers to both render workers. These in
        // turn were created on the device, which `test` owns, so the device goes last. The files
        // are removed once nothing can read them.
        cache.reset();
        copy.reset();
        direct.reset();
        test.reset();
        fs::remove_all(scratch);
        testing::VulkanTest::TearDown();
    }

    static void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Returns false when there is no usable device or the archive cannot be opened, so each test
    // asserts on it before queueing.
    bool start(std::uint32_t streamWorkers) {
        test = std::make_unique<testing::VulkanTestDevice>();
        if (!*test) {
            return false;
        }
        direct = std::make_unique<RenderWorker>(test->device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = std::make_unique<RenderWorker>(test->device.get(), "Texture Copy", RenderCommandListType::COPY);
        cache = std::make_unique<TextureCache>(direct.get(), copy.get(), streamWorkers, nullptr);
        // The results are checked here as the stream workers leave them.
        texture_cache_fixtures::stopUploadThread(*cache);
        // The two packs as the pack loading leaves them: a folder, then an archive.
        std::lock_guard lock(cache->textureMapMutex);
        ReplacementMap& map = cache->textureMap.replacementMap;
        // The position in these lists is the layer a request names: 0 is the folder and 1 the
        // archive. `fileSystems` must be filled in the same order.
        map.sources = {{scratch / "folder", ""}, {scratch / "pack.vlz", ""}};
        PackSet& packs = *cache->packs;
        packs.sources = map.sources;
        packs.fileSystems.push_back(std::make_unique<FileSystemDirectory>(scratch / "folder"));
        packs.fileSystems.push_back(FileSystemZip::create(scratch / "pack.vlz", ""));
        // 512 shifted left by 20 bits is 536,870,912 bytes, or 512 MiB. It is set before the
        // permanent textures are reset, since that call reads it.
        map.memoryLimit = std::uint64_t(512) << 20;
        packs.permanentTextures.reset(map.memoryLimit, cache->permanentTextureLimit);
        return packs.fileSystems.back() != nullptr;
    }

    // Queued at once, so the order they are served in is the workers' alone; each reads the packs
    // shown.
    void queueTogether(const std::vector<StreamRequest>& requests) {
        {
            // Held over all the pushes, so that no worker takes the first request before the last
            // one is queued.
            std::lock_guard lock(cache->streamMutex);
            for (StreamRequest request : requests) {
                // Each request shares ownership of the pack set, so the loop works on a copy that
                // it can complete and then move into the queue.
                request.packs = cache->packs;
                cache->streamQueue.push_back(std::move(request));
            }
        }
        // Notified after the lock is released, so that a woken worker does not run straight into a
        // held mutex.
        cache->streamCondition.notify_all();
    }

    std::vector<StreamResult> takeResults() {
        std::lock_guard lock(cache->uploadMutex);
        // Moving the vector out leaves the cache's own empty, so a second call returns only what
        // was delivered in between.
        return std::move(cache->streamResults);
    }

    std::uint64_t loadCount() {
        std::lock_guard lock(cache->streamStatsMutex);
        return cache->streamLoadCount;
    }

    fs::path scratch;
    std::unique_ptr<testing::VulkanTestDevice> test;
    std::unique_ptr<RenderWorker> direct;
    std::unique_ptr<RenderWorker> copy;
    std::unique_ptr<TextureCache> cache;
};

// One worker makes the order predictable. The requests are pushed as a.png, d.png, sub/b.png and
// come back in reverse, because the newest is served first. The preload flag must travel with its
// own request.
TEST_F(ReplacementStreamOnVulkan, ServesNewestFirstFromFoldersAndArchives) {
    ASSERT_TRUE(start(1));
    queueTogether({{0, "a.png", false}, {1, "d.png", true}, {0, "sub/b.png", false}});
    // With false, the wait lets the queued requests be served instead of dropping them.
    cache->waitForStreamWorkers(false);
    std::vector<StreamResult> results = takeResults();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].path, "sub/b.png");
    EXPECT_EQ(results[1].path, "d.png");
    EXPECT_EQ(results[1].layer, 1u);
    EXPECT_TRUE(results[1].preload);
    EXPECT_EQ(results[2].path, "a.png");
    EXPECT_FALSE(results[2].preload);
    EXPECT_EQ(results[0].texture->width, 8u);
    EXPECT_EQ(results[0].texture->height, 2u);
    EXPECT_EQ(loadCount(), 3u);

    // The archive's texels arrived on the GPU.
    auto queue = test->device->createCommandQueue(RenderCommandListType::DIRECT);
    // Has to describe the texture as it was uploaded, 16 by 16 with one level, for the readback to
    // copy it whole.
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 16;
    desc.height = 16;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    const testing::TexturePixels pixels =
        testing::readTexture(*test->device, *queue, *results[1].texture->texture, desc);
    // 16 × 16 texels of four bytes are 1,024 bytes, each with the shade 40 that the archive's
    // image was made with.
    EXPECT_EQ(pixels.bytes, std::vector<std::uint8_t>(16 * 16 * 4, 40));
}

TEST_F(ReplacementStreamOnVulkan, BadAndMissingFilesGiveNoResultAndOneLineEach) {
    ASSERT_TRUE(start(2));
    ::testing::internal::CaptureStderr();
    // Stderr is captured before this point, because the workers may write as soon as they are
    // notified.
    queueTogether({{0, "bad.png", false}, {0, "gone.png", false}, {0, "c.png", false}});
    cache->waitForStreamWorkers(false);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    std::vector<StreamResult> results = takeResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].path, "c.png");
    const std::string pack = (scratch / "folder").string();
    EXPECT_THAT(errors, HasSubstr(pack + ": \"bad.png\" was not streamed: not a DDS or PNG file\n"));
    EXPECT_THAT(errors, HasSubstr(pack + ": \"gone.png\" was not streamed: the file is missing or empty\n"));
    // Two workers can report in either order, so the lines are matched separately, and the count
    // shows that the good file added none.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2);
    // Failed reads are timed too.
    EXPECT_EQ(loadCount(), 3u);
}

// How many of the 40 requests are served before the discard depends on timing, so the test
// compares the results with the load count instead of expecting a fixed number.
TEST_F(ReplacementStreamOnVulkan, DiscardDropsTheQueueAndWaitsForRequestsInFlight) {
    ASSERT_TRUE(start(2));
    std::vector<StreamRequest> requests;
    for (int i = 0; i < 40; i++) {
        requests.push_back({static_cast<std::uint32_t>(i % 2), i % 2 == 0 ? "a.png" : "d.png", false});
    }
    queueTogether(requests);
    // With true, requests still in the queue are dropped, and the call returns once those already
    // taken are finished.
    cache->waitForStreamWorkers(true);
    {
        std::lock_guard lock(cache->streamMutex);
        EXPECT_TRUE(cache->streamQueue.empty());
        EXPECT_LT(cache->streamBusyCount, 1);
    }
    // Every request a worker had taken has delivered; nothing comes after the return.
    const std::size_t delivered = takeResults().size();
    EXPECT_EQ(delivered, loadCount());
    EXPECT_LE(delivered, 40u);
    EXPECT_TRUE(takeResults().empty());
    // Taken again to show that no load finished after the wait returned.
    EXPECT_EQ(loadCount(), delivered);
}

} // namespace
} // namespace Vaelo
