// A long run of texture-pack toggles while a frame thread asks the cache what the game's frames
// ask, and what memory it holds as it goes. 1,000 toggles in turn: a folder alone is loaded and its
// database edited (an entry's shift and operation, the defaults), the folder and an archive are
// loaded together (without waiting: the next toggle stops that load when it is still on its way),
// the archive alone is loaded, and the packs are cleared. Both packs hold preloads, streamed files
// with low-mip textures and files loaded when drawn; the archive streams files of its own for the
// folder's preloaded hashes too, and the budget keeps only part of the streamed files resident. The frame thread, every
// 2 ms, looks up the textures of eight hashes of the packs and of one hash of its own, uploads those it does not find
// and waits for them (as the full sync does), snapshots the texture map under the lock count and evicts what the game
// stopped drawing.
//
// Every 100 toggles (and before the first) the run waits for the load handed over, lets the frames
// go on for a moment and waits for the cache's release thread, then tells on stderr the process's
// resident memory (VmRSS), malloc's bytes in use (mallinfo2: allocated and mapped), and on the mock
// device the calls its log holds and what they take: the heap less the log is what the cache and
// the rest of the process hold. The counters give the figures at toggles 100 and 1,000 and the growth between. On the
// mock device the log is kept (as in the tests), or turned off; on Vulkan (lavapipe) the driver's
// memory counts too. Build with CMAKE_BUILD_TYPE=Release; one benchmark at a time:
//
//     build/release/renderer/shading/vaelo_pack_toggle_bench --benchmark_filter=BM_PackToggles/mock_log_off

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/cartoon_art.h"
#include "../tests/replacement_pack_writers.h"
#include "bench_files.h"
#include "vaelo/render_device.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using bench::procStatusKiB;
using bench::writeFile;

constexpr int Toggles = 1000;
constexpr int ReportEvery = 100;
// Of each pack: preloads, streamed files (with low-mip textures) and files loaded when drawn.
constexpr std::uint64_t TexturesPerKind = 8;
constexpr std::uint64_t FolderHashes = 0x50000;
constexpr std::uint64_t ArchiveHashes = 0x60000;
// Room for the preloads and low-mip textures of both packs and for part of the streamed files.
constexpr std::uint64_t Budget = std::uint64_t(640) << 10;

std::uint64_t heapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A 64 x 64 RGBA PNG of noise.
Bytes noisePNG(std::uint32_t seed) {
    constexpr std::uint32_t Side = 64;
    std::mt19937 random(seed);
    Bytes rows;
    for (std::uint32_t y = 0; y < Side; y++) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < Side * 4; x++) {
            rows.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes compressed(size);
    compress(compressed.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
    compressed.resize(size);
    return testing::pngFile(Side, Side, 8, 6, compressed);
}

struct TogglePack {
    ReplacementSource source;
    std::vector<std::uint64_t> hashes;
};

// The pack's files by name, its database and low-mip cache among them; `alsoHeld` are hashes of
// another pack's that this one streams files of its own for.
std::vector<std::pair<std::string, Bytes>> packFiles(const std::string& prefix, std::uint64_t firstHash,
                                                     std::vector<std::uint64_t>& hashes,
                                                     const std::vector<std::uint64_t>& alsoHeld = {}) {
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<pack_fixtures::PackEntry> entries;
    Bytes lowMips;
    const auto add = [&](const std::string& name, std::uint64_t hash, ReplacementOperation operation) {
        files.emplace_back(name + ".png", noisePNG(static_cast<std::uint32_t>(hash + firstHash)));
        entries.push_back({name, hash, operation});
        if (operation == ReplacementOperation::Stream) {
            pack_fixtures::appendLowMipEntry(lowMips, name + ".png", 8, 8, 1, 0x40);
        }
    };
    const ReplacementOperation kinds[] = {ReplacementOperation::Preload, ReplacementOperation::Stream,
                                          ReplacementOperation::Stall};
    std::uint64_t hash = firstHash;
    for (const ReplacementOperation kind : kinds) {
        for (std::uint64_t i = 0; i < TexturesPerKind; i++, hash++) {
            add(prefix + std::to_string(hash), hash, kind);
            hashes.push_back(hash);
        }
    }
    for (const std::uint64_t held : alsoHeld) {
        add(prefix + "_also" + std::to_string(held), held, ReplacementOperation::Stream);
    }
    files.emplace_back("vaelo.json", pack_fixtures::textBytes(
                                         pack_fixtures::databaseText(ReplacementConfiguration().hashVersion, entries)));
    files.emplace_back("vaelo-low-mip-cache.bin", lowMips);
    return files;
}

struct Packs {
    Packs() {
        fs::create_directories(scratch);
        const fs::path folderPath = scratch / "folder";
        fs::create_directories(folderPath);
        folder.source = {folderPath, ""};
        for (const auto& [name, bytes] : packFiles("folder", FolderHashes, folder.hashes)) {
            writeFile(folderPath / name, bytes);
        }
        // The archive holds the folder's preloads too, as streamed files: a later pack wins over an
        // earlier one.
        archive.source = {scratch / "archive.vlz", ""};
        const std::vector<std::uint64_t> folderPreloads(folder.hashes.begin(), folder.hashes.begin() + TexturesPerKind);
        std::vector<zip_archive::testing::LibzipFile> members;
        for (auto& [name, bytes] : packFiles("archive", ArchiveHashes, archive.hashes, folderPreloads)) {
            members.push_back({name, std::move(bytes), 8});
        }
        zip_archive::testing::write_with_libzip(archive.source.path, members);
    }
    ~Packs() { fs::remove_all(scratch); }

    fs::path scratch = fs::path(fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()) /
                       ("vaelo_pack_toggle_bench_" + std::to_string(getpid()));
    TogglePack folder;
    TogglePack archive;
};

const Packs& packs() {
    static const Packs made;
    return made;
}

// What the game's frames ask, every 2 ms, until stopped.
class Frames {
public:
    Frames(TextureCache& cache, std::vector<std::uint64_t> hashes)
        : cache_(cache), hashes_(std::move(hashes)), thread_([this] { run(); }) {}
    ~Frames() {
        running_ = false;
        thread_.join();
    }

private:
    void run() {
        using Clock = std::chrono::steady_clock;
        const std::vector<std::uint8_t> tmem(128, 5);
        std::vector<std::uint64_t> evicted;
        TextureMapSnapshot snapshot;
        Clock::time_point next = Clock::now();
        for (std::uint64_t frame = 1; running_; frame++) {
            next += std::chrono::milliseconds(2);
            std::this_thread::sleep_until(next);
            bool queued = false;
            const auto draw = [&](std::uint64_t hash) {
                TextureUse use;
                if (!cache_.useTexture(hash, frame, use)) {
                    cache_.queueUpload(hash, frame, tmem.data(), static_cast<std::int32_t>(tmem.size()), 8, 8, 0, {},
                                       false);
                    queued = true;
                }
            };
            for (std::uint64_t i = 0; i < 8; i++) {
                draw(hashes_[(frame * 8 + i) % hashes_.size()]);
            }
            draw(0xF00D0000 + frame);
            if (queued) {
                cache_.waitForGPUUploads();
            }
            cache_.incrementLock();
            cache_.snapshotTextureMap(snapshot);
            cache_.evictUnused(frame, evicted);
            cache_.decrementLock();
            next = std::max(next, Clock::now());
        }
    }

    TextureCache& cache_;
    std::vector<std::uint64_t> hashes_;
    std::atomic<bool> running_ = true;
    std::thread thread_;
};

// One toggle of the run; `n` counts from 1.
void toggle(TextureCache& cache, int n) {
    const Packs& made = packs();
    switch (n % 4) {
    case 1: {
        cache.loadReplacementDirectories({made.folder.source});
        cache.waitForReplacementLoad();
        const bool odd = (n / 4) % 2 != 0;
        const std::vector<std::uint64_t>& hashes = made.folder.hashes;
        cache.setReplacementShift(hashes[n % hashes.size()], odd ? ReplacementShift::Half : ReplacementShift::None);
        cache.setReplacementOperation(hashes[(n + 3) % hashes.size()],
                                      odd ? ReplacementOperation::Stream : ReplacementOperation::Preload);
        cache.setReplacementDefaultOperation(odd ? ReplacementOperation::Stall : ReplacementOperation::Auto);
        cache.setReplacementDefaultShift(odd ? ReplacementShift::Half : ReplacementShift::Auto);
        break;
    }
    case 2:
        // Stopped by the next toggle, unless it is shown first.
        cache.loadReplacementDirectories({made.folder.source, made.archive.source});
        return;
    case 3:
        cache.loadReplacementDirectories({made.archive.source});
        cache.waitForReplacementLoad();
        break;
    default:
        cache.clearReplacements();
        break;
    }
    // A few frames draw with what the toggle left.
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
}

struct Figures {
    std::uint64_t rssKiB = 0;
    std::uint64_t heapBytes = 0;
    std::uint64_t logCalls = 0;
    std::uint64_t logBytes = 0;
};

// The devices to run on: the mock device with its log kept or off, and Vulkan.
enum class Run { MockLogKept, MockLogOff, Vulkan };

void BM_PackToggles(benchmark::State& state, Run run) {
    const Packs& made = packs();
    std::unique_ptr<testing::MockRenderDevice> mock;
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> vulkan;
    RenderDevice* device = nullptr;
    if (run == Run::Vulkan) {
        renderInterface = createVulkanInterface();
        vulkan = renderInterface != nullptr ? renderInterface->createDevice() : nullptr;
        device = vulkan.get();
    } else {
        mock = std::make_unique<testing::MockRenderDevice>();
        mock->log().keep(run == Run::MockLogKept);
        device = mock.get();
    }
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::vector<std::uint64_t> hashes = made.folder.hashes;
    hashes.insert(hashes.end(), made.archive.hashes.begin(), made.archive.hashes.end());
    std::vector<Figures> figures;
    for (auto _ : state) {
        RenderWorker direct(device, "Bench Direct", RenderCommandListType::DIRECT);
        RenderWorker copy(device, "Bench Copy", RenderCommandListType::COPY);
        TextureCache cache(&direct, &copy, 2, nullptr);
        cache.setMemoryBudget(Budget);
        Frames frames(cache, hashes);
        const auto measure = [&](int n) {
            cache.waitForReplacementLoad();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            cache.releaseThread->waitUntilDone();
            Figures now{procStatusKiB("VmRSS:"), heapBytesInUse()};
            if (mock != nullptr) {
                now.logCalls = mock->log().size();
                now.logBytes = mock->log().heapBytes();
            }
            std::fprintf(stderr,
                         "toggle %4d: resident %7.1f MiB, heap in use %8.3f MiB, call log %9llu calls %7.1f MiB, "
                         "heap less the log %8.3f MiB\n",
                         n, static_cast<double>(now.rssKiB) / 1024, static_cast<double>(now.heapBytes) / 1048576.0,
                         static_cast<unsigned long long>(now.logCalls), static_cast<double>(now.logBytes) / 1048576.0,
                         static_cast<double>(now.heapBytes - std::min(now.heapBytes, now.logBytes)) / 1048576.0);
            figures.push_back(now);
        };
        measure(0);
        for (int n = 1; n <= Toggles; n++) {
            toggle(cache, n);
            if (n % ReportEvery == 0) {
                measure(n);
            }
        }
        cache.clearReplacements();
    }
    if (figures.size() < 2) {
        return;
    }
    const Figures& settled = figures[1];
    const Figures& last = figures.back();
    const auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
    const auto cacheHeap = [](const Figures& at) { return at.heapBytes - std::min(at.heapBytes, at.logBytes); };
    state.counters["rss_mib_100"] = mib(settled.rssKiB * 1024);
    state.counters["rss_mib_1000"] = mib(last.rssKiB * 1024);
    state.counters["heap_mib_100"] = mib(settled.heapBytes);
    state.counters["heap_mib_1000"] = mib(last.heapBytes);
    state.counters["log_mib_1000"] = mib(last.logBytes);
    state.counters["heap_less_log_grown_kib"] =
        (static_cast<double>(cacheHeap(last)) - static_cast<double>(cacheHeap(settled))) / 1024.0;
}

BENCHMARK_CAPTURE(BM_PackToggles, mock_log_kept, Run::MockLogKept)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PackToggles, mock_log_off, Run::MockLogOff)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PackToggles, vulkan, Run::Vulkan)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace Vaelo

BENCHMARK_MAIN();
