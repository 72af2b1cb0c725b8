// The texture cache's upload thread on the test machine's Vulkan device under the validation
// layers: TMEM loads queued from two threads at once reach the texture map with their bytes on
// the GPU, and rehashable ones decoded as the CPU TMEM decoder decodes them.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <thread>

#include "builtin_shader_fixture.h"
#include "builtin_shader_reference.h"
#include "shaders/TextureDecodeCS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/shader_records.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/texture_cache.h"

namespace Vaelo::testing {
namespace {

// Queues random TMEM loads from two threads into a TextureCache on a real Vulkan device and
// compares the textures read back with results computed on the CPU. randomUploads makes
// reproducible loads from a seed, loadTileOf packs a tile into the bytes that queueUpload takes,
// and expectUploaded finds the slot by hash and checks it. Each round joins its producers, waits
// for the uploads, checks them and then evicts them all, which frees the slots for the next round.
class TextureUploadOnVulkan : public VulkanTest {};

struct QueuedUpload {
    std::uint64_t hash = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Passed to queueUpload; tile.tlut holds the same value for the reference decoder, and the two
    // must agree.
    std::uint32_t tlut = 0;
    reference::TMEMTile tile;
    std::vector<std::uint8_t> bytes;
    bool rehashable = false;
};

std::vector<QueuedUpload> randomUploads(std::uint64_t firstHash, std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    // Gives 0 to below - 1, hence the 1 + where zero is not wanted.
    const auto pick = [&](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
    // Formats the decoder knows: RGBA 16 and 32, CI 4 and 8, IA 4 to 16, I 4 and 8.
    static constexpr std::array<std::array<std::uint32_t, 2>, 9> Formats = {
        {{0, 2}, {0, 3}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 1}}};
    static constexpr std::array<std::uint32_t, 3> Tluts = {0, 0x8000, 0xC000};
    std::vector<QueuedUpload> uploads(count);
    for (std::size_t i = 0; i < count; i++) {
        QueuedUpload& upload = uploads[i];
        upload.hash = firstHash + i;
        upload.width = 1 + pick(24);
        upload.height = 1 + pick(12);
        upload.rehashable = pick(3) != 0;
        const auto& format = Formats[pick(Formats.size())];
        upload.tile.fmt = format[0];
        upload.tile.siz = format[1];
        // Strides of 8 to 64 and addresses of 0 to 2040 bytes, all multiples of 8, because
        // loadTileOf divides them by 8 and would lose a remainder.
        upload.tile.stride = 8 * (1 + pick(8));
        upload.tile.address = 8 * pick(0x100);
        upload.tile.palette = pick(16);
        // Format 2 gets one of the two nonzero values, since 1 + pick(2) skips entry 0; the other
        // formats get 0.
        upload.tlut = upload.tile.fmt == 2 ? Tluts[1 + pick(2)] : 0;
        upload.tile.tlut = upload.tlut;
        // Rehashable loads carry all of TMEM; raw ones any length, or none.
        upload.bytes = randomBytes(upload.rehashable ? TextureUploadMaxBytes : pick(200), seed * 1000 + i);
    }
    return uploads;
}

std::array<std::uint8_t, 22> loadTileOf(const reference::TMEMTile& tile) {
    std::array<std::uint8_t, 22> bytes = {};
    bytes[0] = static_cast<std::uint8_t>(tile.fmt);
    bytes[1] = static_cast<std::uint8_t>(tile.siz);
    // The tile counts bytes and the load tile 8-byte units: a stride of 64 becomes 8 and an
    // address of 2040 becomes 255.
    const auto line = static_cast<std::uint16_t>(tile.stride / 8);
    const auto tmem = static_cast<std::uint16_t>(tile.address / 8);
    std::memcpy(&bytes[2], &line, 2);
    std::memcpy(&bytes[4], &tmem, 2);
    bytes[6] = static_cast<std::uint8_t>(tile.palette);
    return bytes;
}

// The upload's slot holds its TMEM bytes and, when rehashable, their decode.
void expectUploaded(BuiltinShaderGpu& gpu, TextureCache& cache, const QueuedUpload& upload) {
    SCOPED_TRACE(::testing::Message() << "hash " << upload.hash << " fmt " << upload.tile.fmt << " siz "
                                      << upload.tile.siz << " " << upload.width << "x" << upload.height);
    std::uint32_t index = 0;
    // A failed ASSERT leaves only this function, so the caller has to check HasFailure itself.
    ASSERT_TRUE(cache.useTextureIndex(upload.hash, 1, index));
    Texture* texture = cache.getTexture(index);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->tmem, nullptr);
    // An upload without bytes still has a TMEM texture one texel wide. It is read back, but there
    // is nothing to compare its content with.
    const auto tmemWidth = static_cast<std::uint32_t>(std::max<std::size_t>(upload.bytes.size(), 1));
    const TexturePixels tmem = gpu.read(*texture->tmem, textureDesc1D(tmemWidth, RenderFormat::R8_UINT));
    if (!upload.bytes.empty()) {
        EXPECT_EQ(tmem.bytes, upload.bytes);
    }
    if (!upload.rehashable) {
        EXPECT_EQ(texture->texture, nullptr);
        return;
    }
    ASSERT_NE(texture->texture, nullptr);
    const TexturePixels pixels =
        gpu.read(*texture->texture,
                 textureDesc2D(upload.width, upload.height, RenderFormat::R8G8B8A8_UNORM, StorageTextureFlags));
    // The reference decoder reads from an array the size of all TMEM, so the bytes are copied into
    // one.
    std::array<std::uint8_t, 4096> whole = {};
    std::copy(upload.bytes.begin(), upload.bytes.end(), whole.begin());
    for (std::uint32_t y = 0; y < upload.height; y++) {
        for (std::uint32_t x = 0; x < upload.width; x++) {
            // The tolerance is one step of an 8-bit channel plus a little for float rounding.
            expectColor(texelAt(pixels, RenderFormat::R8G8B8A8_UNORM, x, y),
                        reference::decodeTMEM(whole, upload.tile, x, y), 1.0f / 255.0f + 1e-4f, "decode", x, y);
        }
    }
}

TEST_F(TextureUploadOnVulkan, UploadsFromTwoThreadsReadBackAsTheirBytesAndTheirDecode) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    ShaderLibrary& library = gpu.library();
    TextureDecodeDescriptorSet layoutSet(&gpu.device());
    // The decode layout and pipeline are put into the library before the cache is built on it.
    library.textureDecode.pipelineLayout = gpu.createLayout({&layoutSet}, sizeof(TextureDecodeCB));
    library.textureDecode.pipeline =
        gpu.createComputePipeline(*library.textureDecode.pipelineLayout, VAELO_COMPUTE_SHADER(TextureDecodeCS));
    RenderWorker direct(&gpu.device(), "Texture Direct", RenderCommandListType::DIRECT);
    RenderWorker copy(&gpu.device(), "Texture Copy", RenderCommandListType::COPY);
    auto cache = std::make_unique<TextureCache>(&direct, &copy, 0, &library);

    // Rounds that fit the texture array together (32 slots without descriptor indexing); the
    // full sync between two rounds evicts them all.
    const std::uint32_t perThread = std::min<std::uint32_t>(cache->textureMap.slotLimit() / 2, 32);
    // Rounds up to at least 200 uploads in all. With 32 slots perThread is 16, a round has 32
    // uploads and (200 + 31) / 32 gives 7 rounds.
    const std::uint32_t rounds = (200 + 2 * perThread - 1) / (2 * perThread);
    for (std::uint32_t round = 0; round < rounds; round++) {
        // The hashes of the two threads start 500 apart and a thread queues at most 32, so no hash
        // occurs twice. The odd and even seeds keep the contents different as well.
        const std::vector<QueuedUpload> first = randomUploads(1 + round * 1000, perThread, 2 * round + 1);
        const std::vector<QueuedUpload> second = randomUploads(501 + round * 1000, perThread, 2 * round + 2);
        auto produce = [&cache](const std::vector<QueuedUpload>& uploads) {
            for (const QueuedUpload& upload : uploads) {
                cache->queueUpload(upload.hash, 1, upload.bytes.data(), static_cast<std::int32_t>(upload.bytes.size()),
                                   upload.width, upload.height, upload.tlut, loadTileOf(upload.tile),
                                   upload.rehashable);
            }
        };
        // std::thread copies its arguments, so the vectors go in by reference; they outlive both
        // threads, which are joined below.
        std::thread one(produce, std::cref(first));
        std::thread two(produce, std::cref(second));
        one.join();
        two.join();
        // Called after both joins, so the wait covers everything the two threads queued.
        cache->waitForGPUUploads();
        for (const std::vector<QueuedUpload>* uploads : {&first, &second}) {
            for (const QueuedUpload& upload : *uploads) {
                expectUploaded(gpu, *cache, upload);
                // Stops at the first bad upload instead of repeating the failure for the rest.
                if (HasFailure()) {
                    return;
                }
            }
        }
        std::vector<std::uint64_t> evicted;
        cache->evictUnused(1000, evicted);
        // Each hash of the round must come back, which also shows that none shared a slot or was
        // lost.
        EXPECT_EQ(evicted.size(), 2u * perThread);
    }
    // The cache goes first, while the workers, the library and the device it was given still
    // exist.
    cache.reset();
}

} // namespace
} // namespace Vaelo::testing
