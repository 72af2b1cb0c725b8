// Uploads per second through the texture cache's upload thread on the test machine's Vulkan
// device, in batches of 1, 16 and 256 16 x 16 loads of a whole TMEM each, decoded or raw. A batch
// shares one copy submission, one direct submission and one fence wait, so the cost per texture
// at 256 should be at most a fifth of that at 1; what stays per texture with decoding is the
// decode dispatch itself. No validation layer, so that the figures are the driver's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "vaelo/render_device.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

struct UploadBench {
    UploadBench() {
        renderInterface = createVulkanInterface();
        if (renderInterface == nullptr) {
            return;
        }
        device = renderInterface->createDevice();
        if (device == nullptr) {
            return;
        }
        library.setupCommonShaders(renderInterface.get(), device.get());
        direct = std::make_unique<RenderWorker>(device.get(), "Bench Direct", RenderCommandListType::DIRECT);
        copy = std::make_unique<RenderWorker>(device.get(), "Bench Copy", RenderCommandListType::COPY);
        cache = std::make_unique<TextureCache>(direct.get(), copy.get(), 0, &library);
    }
    // Members go in reverse order: the cache and its workers before the library, all of them
    // before the device.

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    ShaderLibrary library{false, false};
    std::unique_ptr<RenderWorker> direct;
    std::unique_ptr<RenderWorker> copy;
    std::unique_ptr<TextureCache> cache;
};

UploadBench& bench() {
    static UploadBench instance;
    return instance;
}

void BM_TextureUploads(benchmark::State& state) {
    UploadBench& setup = bench();
    if (setup.cache == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    TextureCache& cache = *setup.cache;
    const auto batch = static_cast<std::uint64_t>(state.range(0));
    // Without decoding only the TMEM textures are made and copied.
    const bool rehashable = state.range(1) != 0;
    std::vector<std::uint8_t> tmem(TextureUploadMaxBytes);
    for (std::size_t i = 0; i < tmem.size(); i++) {
        tmem[i] = static_cast<std::uint8_t>(i * 37);
    }
    std::array<std::uint8_t, 22> tile = {0, 2, 4, 0};
    std::uint64_t hash = 1;
    std::vector<std::uint64_t> evicted;
    for (auto _ : state) {
        {
            // Queued whole, so that the thread takes them as one batch.
            std::lock_guard gate(cache.batchGate);
            for (std::uint64_t i = 0; i < batch; i++) {
                cache.queueUpload(hash++, 0, tmem.data(), static_cast<std::int32_t>(tmem.size()), 16, 16, 0, tile,
                                  rehashable);
            }
        }
        cache.waitForGPUUploads();
        state.PauseTiming();
        cache.incrementLock();
        cache.evictUnused(1000, evicted);
        evicted.clear();
        cache.decrementLock();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_TextureUploads)
    ->ArgsProduct({{1, 16, 256}, {1, 0}})
    ->ArgNames({"batch", "decode"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Vaelo

BENCHMARK_MAIN();
