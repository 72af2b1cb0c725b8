// Render to RDRAM: with the switch on, the full sync renders the frame's framebuffer pairs
// itself, on the display-list thread through the "Framebuffer Graphics" worker, and writes the
// colour and depth images back into RDRAM, so that the game (which reads back what the RDP drew,
// through CPU-side texture loads or its own code) and the next frame's RDRAM sync see them.
//
// Pairs whose results later pairs read through RDRAM are rendered and written back before those
// pairs are recorded; every other pair is rendered in the last pass, so a frame without
// framebuffer effects costs one pass.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/thread_exit.h"
#include "vaelo/buffer_uploader.h"
#include "vaelo/framebuffer_renderer.h"
#include "vaelo/rdram_range.h"
#include "vaelo/rdram_write_back.h"
#include "vaelo/render_framebuffer_cache.h"
#include "vaelo/render_worker.h"
#include "vaelo/renderer_environment.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/shader_library.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {

// One pair's framebuffers and targets as the render to RDRAM found them.
struct RDRAMPairTargets {
    // Stays false for a pair with an empty drawn rectangle or the depth-only flag. The other
    // fields are then unset and the draw and write-back loops skip the pair, though its
    // framebuffer operations still run.
    bool resolved = false;
    Framebuffer* color = nullptr;
    // Null when the pair neither compares nor updates depth; the depth target is then the dummy
    // one.
    Framebuffer* depth = nullptr;
    RenderTarget* colorTarget = nullptr;
    // The pair's depth target, or the State's dummy depth target.
    RenderTarget* depthTarget = nullptr;
    RenderFramebufferKey framebufferKey;
    // Rows [rowStart, rowEnd) of the colour image are written back at writeWidth pixels; the
    // depth image at depthWriteWidth (0: it has none).
    std::uint32_t rowStart = 0;
    std::uint32_t rowEnd = 0;
    // The pair's colour width, except for a write of at most one row, where it ends at the right
    // edge of the drawn columns.
    std::uint32_t writeWidth = 0;
    std::uint32_t depthWriteWidth = 0;
    // Decided while the pair is recorded and read again after the GPU has finished, so that the
    // depth image is merged into RDRAM just when its readback was recorded.
    bool depthWritten = false;
};

// What one full sync's render to RDRAM carries from pass to pass.
struct RDRAMRenderPass {
    // The caller's timing callback; it may be empty, so it is tested before each call.
    std::function<void(const char*)> mark;
    std::vector<RDRAMPairTargets> pairs;
    // The first pair not rendered yet.
    std::uint32_t firstPair = 0;
    // Uploaders whose copies the passes record. The first two join in the first pass, the tile
    // uploader when tiles are first submitted.
    std::vector<BufferUploader*> uploaders;
    bool uploadersFilled = false;
    // How many GPU tiles earlier passes have submitted; a pass uploads tiles again when the
    // workload has more than this.
    std::uint32_t tilesGiven = 0;
    // Targets with new textures, for which cached framebuffers are out of date. fitDepthTargets
    // removes those framebuffers and empties the set.
    std::unordered_set<RenderTarget*> recreatedTargets;
    // (colour target, depth or dummy target) of every pair: a depth target is drawn with each
    // colour target it is paired with, so it grows to the largest of them.
    std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs;
};

namespace {

bool profiling() {
    return RendererEnvironment::get().profile;
}

// Scratch of the merge, kept by the display-list thread between write-backs.
std::vector<std::uint8_t>& mergeScratch() {
    struct MergeScratch;
    return platform::thread_object<std::vector<std::uint8_t>, MergeScratch>();
}

// The copy through memcpy allows any alignment. There is no bounds check, so the caller must know
// that all four bytes lie inside RDRAM.
std::uint32_t readWord(const std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t word;
    std::memcpy(&word, rdram + address, 4);
    return word;
}

// Under QX_PROF: the distribution of an 8-bit image's bytes, for the first 30 such write-backs.
void reportEightBitImage(const std::uint8_t* rdram, const Framebuffer& framebuffer, std::uint32_t rowBytes,
                         std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t start, std::uint32_t end) {
    static std::mutex mutex;
    static std::uint32_t reports = 0;
    std::lock_guard lock(mutex);
    if (reports >= 30) {
        return;
    }
    reports++;
    std::uint32_t counts[4] = {};
    std::uint32_t minimum = 255;
    std::uint32_t maximum = 0;
    for (std::uint32_t address = start; address < end; address++) {
        // RDRAM is held as 32-bit words in host order, so the console's byte address is flipped
        // within its word: byte 0x101 is read at 0x102.
        const std::uint32_t value = rdram[address ^ 3];
        // The top two bits pick one of four ranges of 64 values: 200 >> 6 is 3, the range 192-255.
        counts[value >> 6]++;
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
    }
    std::string middle;
    const std::uint32_t middleRow = (rowStart + rowEnd) / 2;
    const std::uint32_t rowAddress = framebuffer.addressStart + middleRow * rowBytes;
    char hex[4];
    // At most 64 bytes are printed, and fewer when the row or the written range ends sooner.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(rowBytes, 64) && rowAddress + i < end; i++) {
        std::snprintf(hex, sizeof(hex), "%02X", rdram[(rowAddress + i) ^ 3]);
        middle += hex;
    }
    std::fprintf(stderr,
                 "[prof] 8-bit image 0x%06X rows %u-%u: bytes 0-63:%u 64-127:%u 128-191:%u 192-255:%u (min %u max "
                 "%u); middle row %s\n",
                 framebuffer.addressStart, rowStart, rowEnd, counts[0], counts[1], counts[2], counts[3], minimum,
                 maximum, middle.c_str());
}

// Under QX_PROF: each distinct image write once, up to 2000 of them.
void reportRDRAMWrite(const char* kind, const Framebuffer& framebuffer, const FramebufferPair& pair,
                      std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t writeWidth) {
    static std::mutex mutex;
    static std::unordered_set<std::uint64_t> reported;
    const bool depth = std::strcmp(kind, "depth") == 0;
    // The address fills the high half, and the width and rows are mixed in below it. The top bit
    // keeps a depth write apart from a colour write of the same rows.
    const std::uint64_t key = (std::uint64_t{framebuffer.addressStart} << 32) ^ (std::uint64_t{writeWidth} << 8) ^
                              rowStart ^ (std::uint64_t{rowEnd} << 20) ^ (depth ? (1ull << 63) : 0);
    std::lock_guard lock(mutex);
    // The size is tested first, so once 2000 writes are known nothing more is inserted and the set
    // stops growing.
    if (reported.size() >= 2000 || !reported.insert(key).second) {
        return;
    }
    const std::uint32_t rowBytes = framebuffer.pixelsToBytes(writeWidth);
    std::fprintf(stderr,
                 "[prof] Vaelo writes %s image to RDRAM 0x%06X-0x%06X (fb 0x%06X, fb width %u, write width %u, rows "
                 "%u-%u, siz %u, ci width %u, ci fmt %u)\n",
                 kind, framebuffer.addressStart + rowStart * rowBytes, framebuffer.addressStart + rowEnd * rowBytes,
                 framebuffer.addressStart, framebuffer.width, writeWidth, rowStart, rowEnd, framebuffer.siz,
                 pair.colorWidth, pair.colorFormat);
}

// Under QX_PROF: what a colour write-back over 0x238000 found there, the first 400 times.
void probeWriteBack(const std::uint8_t* rdram, const Framebuffer& framebuffer, const FramebufferPair& pair,
                    std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t writeWidth) {
    static std::mutex mutex;
    static std::uint32_t reports = 0;
    const std::uint32_t rowBytes = framebuffer.pixelsToBytes(writeWidth);
    // Computed in 64 bits, so a large row number cannot wrap the address around.
    const std::uint64_t start = framebuffer.addressStart + std::uint64_t{rowStart} * rowBytes;
    const std::uint64_t end = framebuffer.addressStart + std::uint64_t{rowEnd} * rowBytes;
    // The three words printed below must lie inside the write. One that starts after 0x238000 or
    // ends at or before 0x23800C is skipped and does not count towards the 400.
    if (start > 0x238000 || end <= 0x23800C) {
        return;
    }
    std::lock_guard lock(mutex);
    if (reports >= 400) {
        return;
    }
    reports++;
    std::fprintf(stderr,
                 "[prof] Vaelo write-back #%u over 0x238000 (fb 0x%06X rows %u-%u): RAM before %08X %08X %08X, draw "
                 "rect L%d T%d R%d B%d\n",
                 reports, framebuffer.addressStart, rowStart, rowEnd, readWord(rdram, 0x238000),
                 readWord(rdram, 0x238004), readWord(rdram, 0x238008), pair.drawnRect.ulx, pair.drawnRect.uly,
                 pair.drawnRect.lrx, pair.drawnRect.lry);
}

// Grows `target` to (width, height); a target whose textures were made again joins `recreated`.
bool resizeTarget(RenderWorker* worker, RenderTarget* target, std::uint32_t width, std::uint32_t height,
                  std::unordered_set<RenderTarget*>& recreated) {
    if (target->resize(worker, width, height)) {
        // The caller also gets true, which lets it reset the framebuffer's loaded rows: new
        // textures do not hold the old image.
        recreated.insert(target);
        return true;
    }
    return false;
}

// The framebuffer's RDRAM rows [firstRow, its height) are captured into the workload under pair
// `pairIndex` and drawn into `target`; afterwards the target holds every row.
void loadRemainingRows(State& state, Workload& workload, Framebuffer& framebuffer, RenderTarget* target,
                       std::uint32_t type, std::uint8_t format, std::uint32_t pairIndex) {
    if (framebuffer.loadedRows >= framebuffer.height) {
        return;
    }
    RenderWorker* worker = state.setupInfo.framebufferWorker;
    const std::uint32_t rowBytes = framebuffer.pixelsToBytes(framebuffer.width);
    // Rows before this one are already in the target. A framebuffer that grew from 120 to 240 rows
    // loads rows 120 to 239 and keeps what was drawn above them.
    const std::uint32_t firstRow = framebuffer.loadedRows;
    const RDRAMRowRange range = clipRowsToRDRAM(framebuffer.addressStart, rowBytes, firstRow, framebuffer.height);
    if (range.end > range.start && range.end <= state.rdramSize) {
        // The bytes are copied out of RDRAM now, while commands are being recorded, not when the
        // GPU runs. Whatever an earlier pair must contribute to them has to be written back before
        // this point, which is why passes are split.
        workload.rdramSnapshot.append(pairIndex, range.start, state.rdram + range.start, range.end - range.start);
        FramebufferChange* change =
            framebuffer.uploadSnapshot(worker, workload.rdramSnapshot, state.framebufferChangePool, type, format,
                                       pairIndex, firstRow, range.rowEnd - firstRow, state.setupInfo.shaderLibrary);
        if (change != nullptr) {
            target->drawChanges(worker, change, framebuffer.width, range.rowEnd - firstRow, firstRow,
                                state.setupInfo.shaderLibrary);
        }
    }
    // Set even if the range was clipped or nothing was uploaded, so later pairs do not try the
    // same rows again.
    framebuffer.loadedRows = framebuffer.height;
}

} // namespace

// Remembers the bytes as they are at the time of the call. mergeWriteBack later compares RDRAM
// with this copy to tell which words the CPU has changed since, so it must be taken before
// rendering begins.
void State::snapshotRDRAM(std::uint32_t address, std::uint32_t size) {
    // The sum is made in 64 bits: an address near the top of the 32-bit range would otherwise wrap
    // and pass the size test.
    if (!acceptSnapshot(rdramSnapshots, address, size) || std::uint64_t{address} + size > rdramSize) {
        return;
    }
    RDRAMCopy& snapshot = rdramSnapshots.emplace_back();
    snapshot.address = address;
    snapshot.bytes.assign(rdram + address, rdram + address + size);
}

// Writes the rows read back from the GPU into RDRAM and returns how many words were left alone
// because the CPU had changed them. The result is also 0 when the range is empty or when no
// snapshot covers it. The GPU must have finished the readback recorded for the same width and
// rows.
std::uint32_t State::mergeWriteBack(Framebuffer* framebuffer, std::uint32_t writeWidth, std::uint32_t rowStart,
                                    std::uint32_t rowEnd) {
    const std::uint32_t rowBytes = framebuffer->pixelsToBytes(writeWidth);
    // Rows past the console's 8 MiB are never written: that memory belongs to the runtime.
    const RDRAMRowRange range = clipRowsToRDRAM(framebuffer->addressStart, rowBytes, rowStart, rowEnd);
    if (range.start >= range.end || range.end > rdramSize) {
        return 0;
    }
    const std::uint32_t start = range.start;
    const std::uint32_t end = range.end;
    // The merge compares whole words, so both ends must be word-aligned. Three 16-bit pixels at
    // 0x100000 end at 0x100006, which is not, and such a range takes the direct path below.
    RDRAMCopy* snapshot =
        (start & 3) == 0 && (end & 3) == 0 ? findCoveringSnapshot(rdramSnapshots, start, end) : nullptr;
    if (snapshot == nullptr) {
        // With nothing to compare against, the rows replace whatever RDRAM holds, CPU changes
        // included. The framebuffer's base address is passed because the row range is given
        // separately.
        framebuffer->readbackToRDRAM(rdram + framebuffer->addressStart, writeWidth, rowStart, range.rowEnd);
        return 0;
    }

    // The rows go into a buffer laid out like RDRAM from the framebuffer's word onward; only
    // [start, end) is written, and it is whole words.
    const std::uint32_t base = framebuffer->addressStart & ~3u;
    std::vector<std::uint8_t>& scratch = mergeScratch();
    // The buffer grows to the largest write-back and is not shrunk, which spares an allocation for
    // each image.
    if (scratch.size() < end - base) {
        scratch.resize(end - base);
    }
    // The offset keeps each byte at the same place within its word as in RDRAM. For a framebuffer
    // at 0x200002 with 6-byte rows, the base is 0x200000 and the offset 2; row 1 starts at
    // 0x200008, so the merge below reads from scratch byte 8.
    framebuffer->readbackToRDRAM(scratch.data() + (framebuffer->addressStart - base), writeWidth, rowStart,
                                 range.rowEnd);
    const std::uint32_t kept = mergeWordsIntoRDRAM(rdram, *snapshot, scratch.data() + (start - base), start, end);

    if (profiling()) {
        if (framebuffer->siz == 1) {
            reportEightBitImage(rdram, *framebuffer, rowBytes, rowStart, range.rowEnd, start, end);
        }
        if (kept > 0) {
            std::fprintf(stderr,
                         "[prof] Vaelo write-back to 0x%06X-0x%06X kept %u words the CPU changed during rendering\n",
                         start, end, kept);
        }
    }
    return kept;
}

// Writes the memory as it lies on the host, without reordering bytes, and replaces an existing
// file. The length is capped at the console's RDRAM size, and a path that cannot be opened is
// silently ignored.
void State::dumpRDRAM(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return;
    }
    file.write(reinterpret_cast<const char*>(rdram), std::min(rdramSize, ConsoleRDRAMSize));
}

// Works in two stages. First every pair gets its framebuffers and targets, sized before anything
// is recorded, since growing a target replaces its textures. Then the pairs are walked in order:
// each one's textures are uploaded, and the pending pairs are rendered whenever the next one needs
// their result in RDRAM. The worker's command list is open from beginPass until renderPairsToRDRAM
// closes it, so the two must alternate.
void State::renderFramebuffersToRDRAM(const std::function<void(const char*)>& mark) {
    Workload& workload = currentWorkload();
    RenderWorker* worker = setupInfo.framebufferWorker;
    RDRAMRenderPass pass;
    pass.mark = mark;
    // One entry for each pair, skipped ones included, so the same index serves here and in the
    // workload.
    pass.pairs.resize(workload.pairCount);

    // Every pair's targets at the console's resolution, big enough for the pair.
    for (std::uint32_t k = 0; k < workload.pairCount; k++) {
        const FramebufferPair& pair = workload.pairs[k];
        RDRAMPairTargets& targets = pass.pairs[k];
        if (pair.drawnRect.isEmpty() || (pair.flags & FramebufferPair::depthOnlyFlag) != 0) {
            continue;
        }
        const std::uint32_t rows = static_cast<std::uint32_t>(std::max(pair.drawnRect.bottom(1), 0));
        targets.resolved = true;
        targets.rowEnd = rows;
        // Negative edges become 0 before the unsigned conversion, and the start is held to the row
        // count, so the range cannot be reversed.
        targets.rowStart = std::min(rows, static_cast<std::uint32_t>(std::max(pair.drawnRect.top(0), 0)));
        // A single row is often a strip the game writes on purpose: only its drawn columns count.
        targets.writeWidth = pair.colorWidth;
        if (rows <= 1) {
            // With a colour width of 320 and a drawn right edge of 64, 64 pixels are written and
            // the other 256 in RDRAM stay as the game left them.
            targets.writeWidth = std::min<std::uint32_t>(std::max(pair.drawnRect.right(1), 0), pair.colorWidth);
        }
        targets.color = &framebufferManager.updateFramebuffer(pair.colorAddress, pair.colorSize, pair.colorWidth, rows);
        targets.color->storage.tidy();
        targets.framebufferKey.colorTargetKey = {targets.color->addressStart, targets.color->width, targets.color->siz,
                                                 RenderTarget::ColorType};
        targets.colorTarget = renderTargetManager.get(targets.framebufferKey.colorTargetKey);
        const std::uint32_t width = targets.color->width;
        const std::uint32_t height = targets.color->height;
        if (resizeTarget(worker, targets.colorTarget, width, height, pass.recreatedTargets)) {
            // The new textures lack the rows loaded earlier; zero makes the recording clear the
            // target and load them from RDRAM again.
            targets.color->loadedRows = 0;
        }

        if (pair.usesDepthCompare || pair.usesDepthUpdate) {
            // The RDP's depth image has no width of its own and is addressed with the colour
            // image's width, at 16 bits a pixel.
            targets.depth = &framebufferManager.updateFramebuffer(pair.depthAddress, 2, pair.colorWidth, rows);
            targets.depth->storage.tidy();
            targets.depth->usedAsDepth = true;
            targets.framebufferKey.depthTargetKey = {targets.depth->addressStart, targets.depth->width, 2,
                                                     RenderTarget::DepthType};
            targets.depthTarget = renderTargetManager.get(targets.framebufferKey.depthTargetKey);
            if (resizeTarget(worker, targets.depthTarget, width, height, pass.recreatedTargets)) {
                targets.depth->loadedRows = 0;
            }
            // A pair that tests depth without writing it keeps a depth write width of 0, which
            // suppresses its depth write-back.
            if (!pair.depthWrittenRect.isNull()) {
                targets.depthWriteWidth = pair.colorWidth;
                if (rows <= 1) {
                    targets.depthWriteWidth =
                        std::min<std::uint32_t>(std::max(pair.depthWrittenRect.right(1), 0), pair.colorWidth);
                }
            }
        } else {
            // Pairs without depth share one dummy, made on first need and later grown to fit. No
            // framebuffer stands behind it, so it is neither loaded from nor written to RDRAM.
            if (dummyRenderTarget == nullptr) {
                dummyRenderTarget =
                    std::make_unique<RenderTarget>(0, RenderTarget::DepthType, renderTargetManager.getMultisampling(),
                                                   renderTargetManager.getUsesHDR());
                dummyRenderTarget->setupDepth(worker, width, height);
                pass.recreatedTargets.insert(dummyRenderTarget.get());
            } else {
                resizeTarget(worker, dummyRenderTarget.get(), width, height, pass.recreatedTargets);
            }
            targets.depthTarget = dummyRenderTarget.get();
        }
        pass.targetPairs.emplace_back(targets.colorTarget, targets.depthTarget);
    }
    fitDepthTargets(pass);

    TextureCache* textureCache = setupInfo.textureCache;
    if (textureCache != nullptr) {
        // Held across all passes and given back after the last one; an early return between the
        // two calls would leave the lock count raised.
        textureCache->incrementLock();
    }
    const auto beginPass = [&] {
        // Changes are recycled here, which is possible because renderPairsToRDRAM waits for the
        // GPU before it returns, so no submitted commands still use them.
        framebufferChangePool.releaseAll();
        worker->commandList->begin();
        framebufferManager.resetReinterpretSets();
        framebufferRenderer->resetForWorkload(worker, false, workload.ditherNoiseStrength,
                                              renderTargetManager.getMultisampling());
    };
    beginPass();
    // Both cursors run on through the whole workload. uploadTextures is therefore called for every
    // pair in order, even one that draws nothing, or later pairs would start at the wrong loads
    // and tiles.
    std::uint32_t loadCursor = workload.firstLoadIndex;
    std::uint32_t tileCursor = workload.firstTileIndex;
    for (std::uint32_t k = 0; k < workload.pairCount; k++) {
        // A pair that reads earlier pairs back from RDRAM needs them written first: without GPU
        // copies every later pair does.
        FramebufferPair& pair = workload.pairs[k];
        if (!copyWithGPU()) {
            pair.needsRDRAM = k > 0;
        }
        // If pair 3 of five needs RDRAM, pairs 0 to 2 are rendered and written back here, and
        // pairs 3 and 4 go into the last pass. When the pair is itself the first pending one,
        // there is nothing to flush.
        if (pair.needsRDRAM && k > pass.firstPair) {
            renderPairsToRDRAM(pass, k);
            beginPass();
        }
        // Comes after the flush, so that this pair's texture loads find the earlier pairs' images
        // in RDRAM.
        uploadTextures(&workload, &pair, &loadCursor, &tileCursor);
    }
    renderPairsToRDRAM(pass, workload.pairCount);
    if (textureCache != nullptr) {
        textureCache->decrementLock();
    }
    // The dither noise of the next rendered workload takes a new seed.
    framebufferRenderer->advanceFrame();
}

// A depth target shared by colour targets of 320x240 and 320x480 ends up at 320x480. Resizing
// comes first because it can add to the recreated set; then the cached framebuffers of every
// target in the set, colour ones too, are dropped, to be built again on the next request.
void State::fitDepthTargets(RDRAMRenderPass& pass) {
    for (const auto& [color, depth] : pass.targetPairs) {
        resizeTarget(setupInfo.framebufferWorker, depth, color->width, color->height, pass.recreatedTargets);
    }
    for (RenderTarget* target : pass.recreatedTargets) {
        framebufferCache->removeTarget(target);
    }
    pass.recreatedTargets.clear();
}

// Renders the pairs from pass.firstPair up to, but not including, pairEnd. It prepares targets,
// textures and buffers, records the draws with a readback after each pair, runs the command list
// and waits, then merges the images into RDRAM. The caller must have begun the command list. On
// return the GPU is idle for these pairs and firstPair has moved to pairEnd.
void State::renderPairsToRDRAM(RDRAMRenderPass& pass, std::uint32_t pairEnd) {
    Workload& workload = currentWorkload();
    RenderWorker* worker = setupInfo.framebufferWorker;
    const ShaderLibrary* library = setupInfo.shaderLibrary;
    TextureCache* textureCache = setupInfo.textureCache;
    const auto mark = [&](const char* step) {
        if (pass.mark) {
            pass.mark(step);
        }
    };
    const float4 nativeScale = {1.0f, 1.0f, 0.0f, 0.0f};
    const std::uint32_t first = pass.firstPair;

    // Preparing an operation can recreate targets. All of them are prepared, and the depth targets
    // fitted again, before the next loop takes framebuffers from the cache; otherwise a
    // framebuffer could refer to replaced textures.
    for (std::uint32_t j = first; j < pairEnd; j++) {
        FramebufferPair& pair = workload.pairs[j];
        for (std::vector<FramebufferOperation>& operations : pair.fbOperations) {
            framebufferManager.prepareOperations(worker, operations, nativeScale, renderTargetManager,
                                                 pass.recreatedTargets);
        }
    }
    fitDepthTargets(pass);

    for (std::uint32_t j = first; j < pairEnd; j++) {
        const RDRAMPairTargets& targets = pass.pairs[j];
        if (!targets.resolved) {
            continue;
        }
        FramebufferPairInput input;
        input.worker = worker;
        input.targets = &framebufferCache->get(targets.framebufferKey, targets.colorTarget, targets.depthTarget);
        input.workload = &workload;
        input.pairIndex = j;
        input.nativeWidth = targets.color->width;
        input.targetWidth = targets.colorTarget->width;
        input.targetHeight = targets.colorTarget->height;
        input.shaderCache = setupInfo.shaderCache;
        // Without a configuration the input keeps its default noise settings.
        if (setupInfo.emulatorConfig != nullptr) {
            input.postBlendNoise = setupInfo.emulatorConfig->ditherPostBlendNoise;
            input.postBlendNoiseNegative = setupInfo.emulatorConfig->ditherPostBlendNoiseNegative;
        }
        framebufferRenderer->prepareFramebufferPair(input);
    }

    mark("before texture uploads");
    if (textureCache != nullptr) {
        // The texture slots are filled from the cache just below, so its pending GPU uploads have
        // to be complete first.
        textureCache->waitForGPUUploads();
    }
    mark("texture upload wait");
    framebufferRenderer->updateTextureSlots(textureCache);

    std::vector<GPUTile>& gpuTiles = workload.drawData.gpuTiles;
    const auto tileCount = static_cast<std::uint32_t>(gpuTiles.size());
    // Tiles accumulate as pairs are uploaded. If an earlier pass submitted 40 and there are now
    // 55, the array is resolved and submitted again with all 55; with no new tiles the buffer is
    // left as it is.
    if (tileCount > pass.tilesGiven && setupInfo.bufferUploaders[2] != nullptr) {
        framebufferRenderer->resolveTextureTiles(workload.drawData.tileRequests, tileCount, gpuTiles,
                                                 &framebufferManager, textureCache, workload.frameNumber);
        BufferUpload tiles;
        tiles.data = gpuTiles.data();
        tiles.endIndex = tileCount;
        tiles.stride = sizeof(GPUTile);
        tiles.bufferFlags = RenderBufferFlag::STORAGE;
        tiles.bufferPair = &workload.gpuBuffers[GPUTilesBuffer];
        setupInfo.bufferUploaders[2]->submit(worker, {tiles});
        pass.tilesGiven = tileCount;
        // The uploader stays in the list between passes, so it must not be added a second time.
        if (std::find(pass.uploaders.begin(), pass.uploaders.end(), setupInfo.bufferUploaders[2]) ==
            pass.uploaders.end()) {
            pass.uploaders.push_back(setupInfo.bufferUploaders[2]);
        }
    }
    // Stays null after the first pass, so vertex processing is not repeated and later passes read
    // the results already in the output buffers.
    RSPProcessor* processor = nullptr;
    if (!pass.uploadersFilled) {
        pass.uploadersFilled = true;
        for (BufferUploader* uploader : {setupInfo.bufferUploaders[0], setupInfo.bufferUploaders[1]}) {
            if (uploader != nullptr) {
                pass.uploaders.push_back(uploader);
            }
        }
        // The first pass also runs the workload's vertex processing, which every pass's draws read.
        workload.resetProcessOffsets();
        rspProcessor->prepare({worker, &workload.drawData, &workload.gpuBuffers, &workload.rspOutputs, 0.0f, 1.0f});
        processor = rspProcessor.get();
    }
    framebufferRenderer->uploadAndBind(worker, workload.gpuBuffers, workload.rspOutputs);
    framebufferRenderer->recordUploadsAndCompute(worker, pass.uploaders, processor, nullptr, workload.rspOutputs);

    // Each pass starts the framebuffer renderer again, which numbers its pairs from 0.
    std::uint32_t pairNumber = 0;
    for (std::uint32_t j = first; j < pairEnd; j++) {
        FramebufferPair& pair = workload.pairs[j];
        // These operations, and the ones after the draws, run for unresolved pairs as well,
        // because a pair that draws nothing can still carry framebuffer work.
        for (std::size_t list : FramebufferPair::listsBeforeDraws) {
            framebufferManager.executeOperations(worker, framebufferChangePool, &workload.rdramSnapshot, library,
                                                 textureCache, pair.fbOperations[list], renderTargetManager, j,
                                                 workload.frameNumber);
        }
        RDRAMPairTargets& targets = pass.pairs[j];
        if (targets.resolved) {
            Framebuffer& color = *targets.color;
            bool copied = false;
            // The target's starting image comes from one of three places: RDRAM in full if the
            // colour image was changed, the depth target at the same address if the framebuffer
            // last held depth, or else what it already contains plus any rows not loaded yet.
            if (pair.colorChanged != 0) {
                color.discardContents();
            } else if (color.holdsOtherContent(Framebuffer::ColorContent)) {
                RenderTarget* source =
                    renderTargetManager.get({color.addressStart, color.width, color.siz, RenderTarget::DepthType});
                // An empty source has nothing to copy; the usual clear and RDRAM load then decide
                // the contents.
                if (!source->isEmpty()) {
                    targets.colorTarget->copyFromTarget(worker, source, pair.drawnRect, library);
                    color.discardContents();
                    copied = true;
                }
            }
            if ((!copied && color.loadedRows == 0) || pair.colorChanged != 0) {
                // Must precede the load, which draws over the cleared target; resetting the row
                // count makes that load start at row 0.
                targets.colorTarget->clearColor(worker);
                color.loadedRows = 0;
            }
            loadRemainingRows(*this, workload, color, targets.colorTarget, RenderTarget::ColorType, pair.colorFormat,
                              j);

            // Tells whether the depth target received contents by other means than the pair's
            // draws, by a copy or from RDRAM. Such contents count as written even if the pair
            // itself does not update depth.
            bool depthDrawn = false;
            if (targets.depth != nullptr) {
                Framebuffer& depth = *targets.depth;
                if (pair.depthChanged == 0 && depth.holdsOtherContent(Framebuffer::DepthContent)) {
                    RenderTarget* source =
                        renderTargetManager.get({depth.addressStart, depth.width, depth.siz, RenderTarget::ColorType});
                    if (!source->isEmpty()) {
                        targets.depthTarget->copyFromTarget(
                            worker, source, 0, 0, depth.width,
                            static_cast<std::uint32_t>(std::max(pair.depthWrittenRect.bottom(1), 0)), library);
                        depth.discardContents();
                        depthDrawn = true;
                    }
                }
                if ((!depthDrawn && depth.loadedRows == 0) || pair.depthChanged != 0) {
                    targets.depthTarget->clearDepth(worker);
                    depth.loadedRows = 0;
                }
                // Tested before the load below, which sets the loaded rows to the full height and
                // would hide that rows were missing.
                if (depth.loadedRows < depth.height) {
                    depthDrawn = true;
                }
                loadRemainingRows(*this, workload, depth, targets.depthTarget, RenderTarget::DepthType,
                                  Framebuffer::DepthFormat, j);
            }

            // Counts resolved pairs alone, in the order they were prepared above: if pairs 3 and 5
            // draw and pair 4 does not, they are numbers 0 and 1.
            framebufferRenderer->recordFramebufferPair(worker, pairNumber++);
            // Colour and depth of one pair share a stamp, as they were written by the same draws.
            const std::uint64_t stamp = framebufferManager.nextWriteCounter();
            color.modifiedRect.merge(pair.drawnRect);
            color.contentType = Framebuffer::ColorContent;
            color.writeCounter = stamp;
            // Needs a depth image, contents to write and a non-zero width; a pair that updates
            // depth but has a null written rectangle fails the last test.
            targets.depthWritten =
                targets.depth != nullptr && (depthDrawn || pair.usesDepthUpdate) && targets.depthWriteWidth != 0;
            if (targets.depthWritten) {
                targets.depth->modifiedRect.merge(pair.depthWrittenRect);
                targets.depth->contentType = Framebuffer::DepthContent;
                targets.depth->writeCounter = stamp;
            }
            // Recorded right behind the pair's draws, so the readback captures the image before a
            // later pair in this pass draws over it. Each readback takes its own number from the
            // running count.
            color.recordWriteToRDRAM(worker, targets.colorTarget, targets.writeWidth, targets.rowStart, targets.rowEnd,
                                     pair.colorFormat, readbackCount++, library);
            if (targets.depthWritten) {
                targets.depth->recordWriteToRDRAM(worker, targets.depthTarget, targets.depthWriteWidth,
                                                  targets.rowStart, targets.rowEnd, Framebuffer::DepthFormat,
                                                  readbackCount++, library);
            }
        }
        framebufferManager.executeOperations(worker, framebufferChangePool, &workload.rdramSnapshot, library,
                                             textureCache, pair.fbOperations[FramebufferPair::operationsAfterDraws],
                                             renderTargetManager, j, workload.frameNumber);
    }

    worker->commandList->end();
    mark("before gpu draw");
    // The uploaders fill the buffers the recorded commands read, so submission has to wait for
    // them.
    framebufferRenderer->waitForUploads();
    worker->execute();
    // The readback buffers hold the images once the GPU is done; the loop below reads them on the
    // CPU.
    worker->wait();
    mark("gpu draw wait");

    for (std::uint32_t j = first; j < pairEnd; j++) {
        const RDRAMPairTargets& targets = pass.pairs[j];
        if (!targets.resolved) {
            continue;
        }
        const FramebufferPair& pair = workload.pairs[j];
        if (profiling()) {
            reportRDRAMWrite("color", *targets.color, pair, targets.rowStart, targets.rowEnd, targets.writeWidth);
            if (targets.depthWritten) {
                reportRDRAMWrite("depth", *targets.depth, pair, targets.rowStart, targets.rowEnd,
                                 targets.depthWriteWidth);
            }
            // Must run before the merge, since it prints what RDRAM held until then.
            probeWriteBack(rdram, *targets.color, pair, targets.rowStart, targets.rowEnd, targets.writeWidth);
        }
        mergeWriteBack(targets.color, targets.writeWidth, targets.rowStart, targets.rowEnd);
        // Mirrors the condition under which the depth readback was recorded; without one there
        // would be nothing to merge.
        if (targets.depthWritten) {
            mergeWriteBack(targets.depth, targets.depthWriteWidth, targets.rowStart, targets.rowEnd);
        }
    }
    // Moved on after the write-back, so the next pass starts with the first pair whose image is
    // not yet in RDRAM.
    pass.firstPair = pairEnd;
    mark("write-back");
}

} // namespace Vaelo
