// A load's large upload on the test machine's Vulkan device, whose queues all share one hardware
// queue as lavapipe's do: a stream worker uploads a preload in pieces, and a frame's upload on the
// same queue passes between them instead of waiting for the whole image.

#include <gtest/gtest.h>

#include "replacement_pack_fixtures.h"
#include "texture_cache_fixture.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

using namespace pack_fixtures;
using texture_cache_fixtures::UploadPieceHold;

class TextureUploadPiecesOnVulkan : public testing::VulkanTest {};

// A preload of 512 x 512 RGBA8 texels (1 MiB) in pieces of 64 KiB: while the stream worker holds
// between its first piece and the second, a frame's TMEM upload is made and waited for; then the
// rest goes in fifteen more pieces, and the texture holds the file's texels.
TEST_F(TextureUploadPiecesOnVulkan, AFramesUploadPassesALargePreloadBetweenItsPieces) {
    testing::VulkanTestDevice test;
    ASSERT_TRUE(test);
    testing::ScratchFolder scratch;
    constexpr std::uint64_t Hash = 0x61;
    const std::filesystem::path pack = Pack()
                                           .database(5, {{"large", Hash, ReplacementOperation::Preload}})
                                           .add("large.png", solidPNG(512, 512, 7))
                                           .writeArchive(scratch / "large.vlz");
    {
        RenderWorker direct(test.device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        RenderWorker copy(test.device.get(), "Texture Copy", RenderCommandListType::COPY);
        TextureCache cache(&direct, &copy, 1, nullptr);
        cache.setMemoryBudget(std::uint64_t(512) << 20);
        cache.uploadPieceBytes = std::uint64_t(64) << 10;
        UploadPieceHold hold(cache);
        cache.loadReplacementDirectories({{pack, ""}});
        hold.waitUntilHeld();

        const std::uint8_t tmem[16] = {};
        cache.queueUpload(0x1000, 1, tmem, sizeof(tmem), 4, 4, 0, {}, false);
        cache.waitForGPUUploads();
        TextureUse use;
        EXPECT_TRUE(cache.useTexture(0x1000, 1, use));
        EXPECT_EQ(hold.between(), 1);

        hold.release();
        ASSERT_TRUE(cache.waitForReplacementLoad());
        EXPECT_EQ(hold.between(), 15);
        // The preload becomes resident with the next batch.
        cache.queueUpload(Hash, 1, tmem, sizeof(tmem), 4, 4, 0, {}, false);
        cache.waitForGPUUploads();
        Texture* resident = nullptr;
        {
            std::lock_guard lock(cache.textureMapMutex);
            resident = cache.textureMap.replacementMap.findLoadedTexture(0, "large.png");
        }
        ASSERT_NE(resident, nullptr);
        auto queue = test.device->createCommandQueue(RenderCommandListType::DIRECT);
        const testing::TexturePixels read =
            testing::readTexture(*test.device, *queue, *resident->texture,
                                 replacementTextureDesc(512, 512, 1, RenderFormat::R8G8B8A8_UNORM));
        EXPECT_EQ(read.bytes, std::vector<std::uint8_t>(std::size_t{512} * 512 * 4, 7));
    }
}

} // namespace
} // namespace Vaelo
