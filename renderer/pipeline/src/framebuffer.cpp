/*
 * Moves a framebuffer's pixels between console RDRAM and the GPU, in both directions. On the way
 * in, rows are clipped to RDRAM, read in console byte order into rdramScratch and compared by
 * storage, which fills a FramebufferChange. On the way out, recordWriteToRDRAM records the
 * conversion and readbackToRDRAM later stores its result. Both directions use the one scratch
 * buffer, so they must not run at the same time on one framebuffer.
 */
#include "vaelo/framebuffer.h"

#include <algorithm>

#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/game_addresses.h"
#include "vaelo/rdram_range.h"
#include "vaelo/rdram_snapshot.h"
#include "vaelo/renderer_environment.h"
#include "vaelo/shader_library.h"

namespace Vaelo {

// The environment settings override the per-game list, and rdramAll wins if both are set.
bool Framebuffer::texturesFromRDRAM() const {
    const RendererEnvironment& environment = RendererEnvironment::get();
    if (environment.rdramAll) {
        return true;
    }
    if (environment.gpuCopyAll) {
        return false;
    }
    return !GameAddresses::isGPUCopyFramebuffer(addressStart, width);
}

void Framebuffer::addDitherCounts(const std::array<std::uint32_t, 4>& counts) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
        ditherCounts[i] += counts[i];
    }
}

// max_element returns the first of equal maxima, so a tie goes to the lowest pattern: counts {3,
// 7, 7, 1} give 1. With no counts yet the result is 0.
std::uint32_t Framebuffer::dominantDitherPattern() const {
    return static_cast<std::uint32_t>(std::max_element(ditherCounts.begin(), ditherCounts.end()) -
                                      ditherCounts.begin());
}

// Shifting by siz and then halving gives the bytes of a row, including half-byte pixels at siz 0:
// a width of 320 gives 160 bytes at siz 0 and 640 at siz 2.
std::uint32_t Framebuffer::rowsInRDRAM(std::uint32_t rowEnd) const {
    // In 64 bits: a width from a display list may make a row longer than 32 bits can count.
    const std::uint64_t rowBytes = (std::uint64_t{width} << siz) >> 1;
    return rowsWithinRDRAM(addressStart, rowBytes, rowEnd);
}

// words must point to the start of a console word, with firstByte as the offset of the first pixel
// within it. The scratch buffer only grows, so its size may exceed n and must not be taken for the
// image size. The result is what storage reports as changed, 0 for nothing.
std::uint32_t Framebuffer::uploadConsoleRows(RenderWorker* worker, FramebufferChange* change, const std::uint8_t* words,
                                             std::uint32_t firstByte, std::uint32_t rows, std::uint32_t fmt, bool force,
                                             const ShaderLibrary* shaderLibrary) {
    const std::uint32_t n = imageByteCount(width, rows, siz);
    if (rdramScratch.size() < n) {
        rdramScratch.resize(n);
    }
    readConsoleBytes(rdramScratch.data(), words, firstByte, n);
    return storage.uploadChanges(worker, change, width, rows, siz, fmt, rdramScratch.data(), force, shaderLibrary);
}

std::uint32_t Framebuffer::uploadRDRAM(RenderWorker* worker, FramebufferChange* change, const std::uint8_t* rdram,
                                       std::uint32_t height, std::uint32_t fmt, bool force,
                                       const ShaderLibrary* shaderLibrary) {
    // rdram points at addressStart, which may lie inside a word, while the reader needs the word's
    // start. For an address ending in 2, the pointer moves back 2 bytes and reading begins at byte
    // 2.
    const std::uint32_t firstByte = addressStart & 3;
    return uploadConsoleRows(worker, change, rdram - firstByte, firstByte, rowsInRDRAM(height), fmt, force,
                             shaderLibrary);
}

// Returns null both when the pool has no image for this size and when nothing changed, so a
// non-null result holds something to draw. The upload is forced, unlike in uploadRDRAM, where the
// caller decides.
FramebufferChange* Framebuffer::uploadImage(RenderWorker* worker, FramebufferChangePool& pool, std::uint32_t type,
                                            std::uint32_t fmt, const std::uint8_t* words, std::uint32_t firstByte,
                                            std::uint32_t rows, const ShaderLibrary* shaderLibrary) {
    FramebufferChange* change = pool.acquire(worker, type == DepthContent, width, rows, shaderLibrary->usesHDR);
    if (change == nullptr) {
        return nullptr;
    }
    const std::uint32_t changed = uploadConsoleRows(worker, change, words, firstByte, rows, fmt, true, shaderLibrary);
    return changed != 0 ? change : nullptr;
}

FramebufferChange* Framebuffer::uploadRDRAMImage(RenderWorker* worker, FramebufferChangePool& pool, std::uint32_t type,
                                                 std::uint32_t fmt, const std::uint8_t* rdram, std::uint32_t height,
                                                 const ShaderLibrary* shaderLibrary) {
    const std::uint32_t rows = rowsInRDRAM(height);
    // Leaves before the pool is asked, so an image wholly outside RDRAM takes no entry.
    if (rows == 0) {
        return nullptr;
    }
    const std::uint32_t firstByte = addressStart & 3;
    return uploadImage(worker, pool, type, fmt, rdram - firstByte, firstByte, rows, shaderLibrary);
}

FramebufferChange* Framebuffer::uploadSnapshot(RenderWorker* worker, const RDRAMSnapshotBuffer& snapshots,
                                               FramebufferChangePool& pool, std::uint32_t type, std::uint32_t fmt,
                                               std::uint32_t snapshotIndex, std::uint32_t rowStart,
                                               std::uint32_t rowCount, const ShaderLibrary* shaderLibrary) {
    const std::uint64_t rowBytes = (std::uint64_t{width} << siz) >> 1;
    // Products are checked by division: a display list's width and rows could overflow them.
    if (rowBytes != 0 && rowStart > ConsoleRDRAMSize / rowBytes) {
        return nullptr;
    }
    const std::uint64_t address = addressStart + rowBytes * rowStart;
    if (address >= ConsoleRDRAMSize) {
        return nullptr;
    }
    const RDRAMSnapshot* snapshot = snapshots.find(snapshotIndex, static_cast<std::uint32_t>(address));
    // The capture was bounded by RDRAM, so rows it lacks lie past RDRAM or were never captured.
    if (snapshot == nullptr || (rowCount != 0 && rowBytes > snapshot->size / rowCount)) {
        return nullptr;
    }
    // The alignment comes from the snapshot's own address, because its data begins there and not
    // at addressStart.
    const std::uint32_t firstByte = snapshot->address & 3;
    return uploadImage(worker, pool, type, fmt, snapshots.data(*snapshot) - firstByte, firstByte, rowCount,
                       shaderLibrary);
}

void Framebuffer::recordWriteToRDRAM(RenderWorker* worker, RenderTarget* renderTarget, std::uint32_t writeWidth,
                                     std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t fmt,
                                     std::uint32_t ditherRandomSeed, const ShaderLibrary* shaderLibrary) {
    // Rows that could not be stored in RDRAM are not converted either; the read-back slot is
    // taken all the same, so read-backs keep their recording order.
    const std::uint64_t rowBytes = (std::uint64_t{writeWidth} << siz) >> 1;
    // Clipping uses writeWidth, the width of the rows being stored, which may differ from the
    // framebuffer's. If the clipped end falls before rowStart, the max below turns the range into
    // an empty one.
    rowEnd = rowsWithinRDRAM(addressStart, rowBytes, rowEnd);
    storage.recordWrite(worker, renderTarget, writeWidth, rowStart, std::max(rowStart, rowEnd), siz, fmt,
                        dominantDitherPattern(), ditherRandomSeed, shaderLibrary);
}

// Pass the same width and rows as to recordWriteToRDRAM: both clip in the same way, so the range
// read here matches the one recorded.
void Framebuffer::readbackToRDRAM(std::uint8_t* rdram, std::uint32_t writeWidth, std::uint32_t rowStart,
                                  std::uint32_t rowEnd) {
    const std::uint64_t rowBytes = (std::uint64_t{writeWidth} << siz) >> 1;
    // Without the max, an end clipped below rowStart would make the unsigned difference below wrap
    // to a huge size.
    rowEnd = std::max(rowStart, rowsWithinRDRAM(addressStart, rowBytes, rowEnd));
    const std::uint32_t rangeBytes = imageByteCount(writeWidth, rowEnd - rowStart, siz);
    if (rdramScratch.size() < rangeBytes) {
        rdramScratch.resize(rangeBytes);
    }
    const std::uint32_t length = storage.readback(rowStart, rowEnd, writeWidth, siz, rdramScratch.data());
    if (length == 0) {
        return;
    }
    // Console offset of the first byte from the word that holds addressStart.
    const std::uint32_t firstByte = addressStart & 3;
    // Split into a whole word and a byte within it. With firstByte 2 and 640 bytes of rows before
    // rowStart, the offset is 642: writing starts in the word at 640, at byte 2.
    const std::uint32_t offset = firstByte + imageByteCount(writeWidth, rowStart, siz);
    writeConsoleBytes(rdram - firstByte + (offset & ~3u), offset & 3, rdramScratch.data(), length);
}

} // namespace Vaelo
