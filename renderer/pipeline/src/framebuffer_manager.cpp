/*
 * Keeps one framebuffer record per RDRAM start address and notices when the CPU has changed the
 * bytes under one. hashUsedFramebuffers stores a hash per record, detectRDRAMChanges compares it
 * with the current bytes, and uploadRDRAMChanges turns the records found into queued change draws
 * or into addresses to drop. A separate list tracks TMEM ranges loaded from framebuffer memory:
 * computeTileCopy maps a load to a pixel rectangle, and findTMEMCopy tells a texture lookup which
 * copy target holds it. Hashing has to precede resetFrameStatistics, which zeroes the maxHeight
 * that marks a record as used.
 */
#include "vaelo/framebuffer_manager.h"

#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "vaelo/descriptor_sets.h"
#include "vaelo/rdram_snapshot.h"
#include "vaelo/shader_library.h"

namespace Vaelo {

namespace {

// The walk over TMEM entries adds one element at a time; a list at its largest size cannot
// take another.
void checkListRoom(const std::list<TMEMFramebufferLoad>& list) {
    if (list.size() >= list.max_size()) {
        throw std::length_error("list too long");
    }
}

// Can be 0 for a very narrow framebuffer with small pixels, so a caller that divides by it has to
// check first.
std::uint32_t bytesPerRow(const Framebuffer& framebuffer) {
    return framebuffer.pixelsToBytes(framebuffer.width);
}

} // namespace

FramebufferManager::FramebufferManager(std::uint32_t rdramSize) : rdramSize(rdramSize) {}

// Members go in reverse order: the change pool and the reinterpretation sets before the
// textures they may name; copy targets drop their framebuffers before their textures.
FramebufferManager::~FramebufferManager() = default;

// While width and siz stay the same, the height only grows until resetFrameStatistics: calls with
// 200, 240 and 100 rows leave 240. A new width or siz starts over from the height given.
Framebuffer& FramebufferManager::updateFramebuffer(std::uint32_t address, std::uint8_t siz, std::uint32_t width,
                                                   std::uint32_t height) {
    // The subscript inserts a null slot for a new address. It is filled at once because the loops
    // over this map dereference the records without a null check.
    std::unique_ptr<Framebuffer>& slot = framebuffers[address];
    if (slot == nullptr) {
        slot = std::make_unique<Framebuffer>();
    }
    Framebuffer& framebuffer = *slot;
    // Both comparisons need the old values, so they come before the assignments further down.
    framebuffer.widthChanged = width != framebuffer.width;
    framebuffer.sizChanged = siz != framebuffer.siz;
    if (!framebuffer.widthChanged && !framebuffer.sizChanged) {
        height = std::max(height, framebuffer.maxHeight);
        framebuffer.maxHeight = height;
    } else {
        framebuffer.maxHeight = height;
        framebuffer.loadedRows = 0;
    }
    framebuffer.height = height;
    framebuffer.siz = siz;
    framebuffer.width = width;
    framebuffer.addressStart = address;
    // A display list may name a size whose end lies past 4 GiB; the end saturates so that the
    // record still overlaps everything above its start.
    const std::uint64_t end = std::uint64_t{address} + std::uint64_t{framebuffer.pixelsToBytes(width)} * height;
    framebuffer.addressEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu));
    return framebuffer;
}

// Matches only the exact start address; one in the middle of a framebuffer finds nothing. The
// record stays owned by the map, and the pointer ends with eraseFramebuffers.
Framebuffer* FramebufferManager::findFramebuffer(std::uint32_t address) {
    const auto found = framebuffers.find(address);
    return found != framebuffers.end() ? found->second.get() : nullptr;
}

// Returns null when nothing overlaps. Among records with equal write counters, the one visited
// last wins.
Framebuffer* FramebufferManager::findMostRecentOverlapping(std::uint32_t start, std::uint32_t end) {
    Framebuffer* newest = nullptr;
    for (auto& [address, framebuffer] : framebuffers) {
        if (framebuffer->overlaps(start, end) &&
            (newest == nullptr || framebuffer->writeCounter >= newest->writeCounter)) {
            newest = framebuffer.get();
        }
    }
    return newest;
}

// Leaves out the given framebuffer by identity, not by address. The flag is only set here, so a
// record that no longer overlaps keeps it.
void FramebufferManager::markOverlapping(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end) {
    for (auto& [address, other] : framebuffers) {
        if (other.get() != &framebuffer && other->overlaps(start, end)) {
            other->overlapped = true;
        }
    }
}

std::uint64_t FramebufferManager::nextWriteCounter() {
    return ++writeCounter;
}

// Destroys the records, so pointers from findFramebuffer or detectRDRAMChanges to them must not be
// used afterwards. An address without a record is ignored. The list filled by uploadRDRAMChanges
// has the form expected here.
void FramebufferManager::eraseFramebuffers(std::span<const std::uint32_t> addresses) {
    for (std::uint32_t address : addresses) {
        framebuffers.erase(address);
    }
}

// A maxHeight of 0 makes hashUsedFramebuffers pass over the record until updateFramebuffer sees it
// again, and lets that call lower the height.
void FramebufferManager::resetFrameStatistics() {
    for (auto& [address, framebuffer] : framebuffers) {
        framebuffer->maxHeight = 0;
        framebuffer->ditherCounts = {};
    }
}

// Advancing the counter frees the copy targets handed out so far, since acquireCopyTarget treats
// only those stamped with the current frame as taken.
void FramebufferManager::nextFrame() {
    changePool.releaseAll();
    frameCounter++;
}

// The sum is taken in 64 bits so that it cannot wrap. A span may end exactly at rdramSize: with
// 0x800000 bytes, address 0x7FFF00 and size 0x100 pass, while size 0x101 prints the warning. The
// text in use completes the words "not ...".
bool FramebufferManager::spanInRDRAM(std::uint32_t address, std::uint64_t size, const char* use) const {
    if (std::uint64_t{address} + size <= rdramSize) {
        return true;
    }
    std::fprintf(stderr,
                 "[WARN] Framebuffer at 0x%08" PRIX32 " not %s: its %" PRIu64 " bytes end past RDRAM (0x%" PRIX32
                 " bytes)\n",
                 address, use, size, rdramSize);
    return false;
}

// RDRAM keeps words in host order, so the console bytes of the span lie in the whole words that
// hold it; those words are hashed. A change next to the span in a shared word counts as a
// change, which only costs an upload that finds no changed pixel.
std::uint64_t FramebufferManager::hashSpan(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size) const {
    const std::uint32_t first = address & ~3u;
    // Address 0x1002 with size 5 hashes 0x1000 up to 0x1008. The inner limit stops at the end of
    // RDRAM, and the outer one gives a length of 0 instead of a negative one when the start lies
    // beyond it.
    const std::uint64_t end = std::max<std::uint64_t>(
        first, std::min<std::uint64_t>((std::uint64_t{address} + size + 3) & ~std::uint64_t{3}, rdramSize));
    return XXH3_64bits(rdram + first, static_cast<std::size_t>(end - first));
}

void FramebufferManager::snapshotFramebuffers(RDRAMSnapshotBuffer& snapshot, const std::uint8_t* rdram,
                                              std::uint32_t index) {
    for (auto& [address, framebuffer] : framebuffers) {
        if (spanInRDRAM(address, framebuffer->rdramByteSize, "captured")) {
            snapshot.append(index, address, rdram + address, framebuffer->rdramByteSize);
        }
    }
}

// With store false the old hash stays, so the same change is reported again by the next call; with
// store true it is reported once. The pointers returned are borrowed from the map.
void FramebufferManager::detectRDRAMChanges(const std::uint8_t* rdram, std::vector<Framebuffer*>& changed, bool store) {
    changed.clear();
    for (auto& [address, framebuffer] : framebuffers) {
        if (!spanInRDRAM(address, framebuffer->rdramByteSize, "checked for CPU changes")) {
            continue;
        }
        const std::uint64_t hash = hashSpan(rdram, address, framebuffer->rdramByteSize);
        if (hash != framebuffer->rdramHash) {
            changed.push_back(framebuffer.get());
            if (store) {
                framebuffer->rdramHash = hash;
            }
        }
    }
}

// Clears operations but appends to dropped. A record ends up in one of the two lists, or in
// neither when its span leaves RDRAM or it has no pixels.
void FramebufferManager::uploadRDRAMChanges(RenderWorker* worker, std::span<Framebuffer* const> records,
                                            FramebufferChangePool& pool, const std::uint8_t* rdram, bool drop,
                                            std::vector<FramebufferOperation>& operations,
                                            std::vector<std::uint32_t>& dropped, const ShaderLibrary* shaderLibrary) {
    operations.clear();
    for (Framebuffer* framebuffer : records) {
        // The upload reads height full rows, which need not equal rdramByteSize, so this span is
        // checked on its own.
        const std::uint64_t spanBytes = std::uint64_t{bytesPerRow(*framebuffer)} * framebuffer->height;
        if (!spanInRDRAM(framebuffer->addressStart, spanBytes, "uploaded")) {
            continue;
        }
        FramebufferChange* change = pool.acquire(worker, framebuffer->lastFormat == Framebuffer::DepthFormat,
                                                 framebuffer->width, framebuffer->height, shaderLibrary->usesHDR);
        // An empty framebuffer has no pixels to change.
        if (change == nullptr) {
            continue;
        }
        const std::uint32_t pixels =
            framebuffer->uploadRDRAM(worker, change, rdram + framebuffer->addressStart, framebuffer->height,
                                     framebuffer->lastFormat, false, shaderLibrary);
        // The count adds up over calls. It is summed in 64 bits and capped, because a wrapped
        // negative value would turn into a huge one in the unsigned comparison below.
        const std::int64_t pending = std::int64_t{framebuffer->cpuChangedBytes} + framebuffer->pixelsToBytes(pixels);
        framebuffer->cpuChangedBytes =
            static_cast<std::int32_t>(std::min<std::int64_t>(pending, std::numeric_limits<std::int32_t>::max()));
        // A record is given up once a quarter of its bytes came from the CPU: for 320 by 240
        // pixels of 16 bits, 153600 bytes, that is 38400 bytes or 19200 pixels.
        if (drop && static_cast<std::uint32_t>(framebuffer->cpuChangedBytes) >= framebuffer->rdramByteSize / 4) {
            dropped.push_back(framebuffer->addressStart);
            continue;
        }
        FramebufferOperation operation;
        operation.type = FramebufferOperation::ChangeDraw;
        operation.changeDraw.address = framebuffer->addressStart;
        // Only the id is queued. executeOperations looks it up again, so it needs the same pool
        // with this change not yet released.
        operation.changeDraw.changeId = change->id;
        operations.push_back(operation);
    }
}

// Sets the baseline for detectRDRAMChanges, for records that updateFramebuffer has touched since
// the last resetFrameStatistics.
void FramebufferManager::hashUsedFramebuffers(const std::uint8_t* rdram) {
    for (auto& [address, framebuffer] : framebuffers) {
        if (framebuffer->maxHeight != 0 && framebuffer->rdramByteSize != 0 &&
            spanInRDRAM(address, framebuffer->rdramByteSize, "hashed")) {
            framebuffer->rdramHash = hashSpan(rdram, address, framebuffer->rdramByteSize);
        }
    }
}

// Turns the byte range from start up to, but not including, end into a pixel rectangle; a
// lineWidth or rows of 0 means it is derived from the range. With rows of 640 bytes, a load from
// offset 6400 to 7680 gives top 10 and bottom 12 over the full width. When the result is false,
// tileCopy is untouched.
bool FramebufferManager::computeTileCopy(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end,
                                         std::uint32_t lineWidth, std::uint32_t rows,
                                         FramebufferTileCopy& tileCopy) const {
    const std::uint32_t rowBytes = bytesPerRow(framebuffer);
    const std::uint32_t pixelBytes = framebuffer.pixelsToBytes(1);
    // A 4-bit framebuffer has no whole byte per pixel, and a 4-bit or 8-bit one of width 1 none
    // per row: no load maps onto its pixels (and the steps below would divide by zero).
    if (rowBytes == 0 || pixelBytes == 0) {
        return false;
    }
    // A load that starts before the framebuffer is moved forward by whole rows.
    std::uint64_t s = start;
    if (s < framebuffer.addressStart) {
        // Rounded up, so the start lands inside the framebuffer at the same column: 100 bytes
        // before it with rows of 640 moves one row, to offset 540.
        const std::uint64_t rowsBefore = (framebuffer.addressStart - s + rowBytes - 1) / rowBytes;
        s += rowsBefore * rowBytes;
    }
    if (s >= framebuffer.addressEnd || s >= end) {
        return false;
    }
    const std::uint32_t offset = static_cast<std::uint32_t>(s - framebuffer.addressStart);
    if (offset % pixelBytes != 0) {
        return false;
    }
    const std::uint32_t last = std::min(framebuffer.addressEnd, end) - framebuffer.addressStart;
    // A partly covered last row counts: 1500 bytes in rows of 640 give 3.
    const std::uint32_t fullRows = last / rowBytes + (last % rowBytes != 0 ? 1 : 0);
    const std::uint32_t top = offset / rowBytes;
    const std::uint32_t inRow = offset % rowBytes;
    const std::uint32_t left = inRow / pixelBytes;
    std::uint64_t right =
        lineWidth != 0 ? std::uint64_t{left} + lineWidth : inRow / pixelBytes + (rowBytes - inRow) / pixelBytes;
    std::uint64_t bottom;
    if (rows != 0) {
        bottom = std::uint64_t{top} + rows;
    } else {
        const std::uint64_t length = end - s;
        // Less than a row counts as one row, while a remainder after whole rows is left out: 1500
        // bytes in rows of 640 give 2.
        const std::uint64_t n = length < rowBytes ? 1 : length / rowBytes;
        // A load of several rows must start at a row start.
        if (inRow != 0 && n > 1) {
            return false;
        }
        bottom = top + n;
    }
    right = std::min<std::uint64_t>(right, framebuffer.width);
    bottom = std::min<std::uint64_t>({bottom, framebuffer.height, fullRows});
    if (top >= bottom || left >= right) {
        return false;
    }
    tileCopy.address = framebuffer.addressStart;
    tileCopy.siz = framebuffer.siz;
    tileCopy.format = framebuffer.lastFormat;
    tileCopy.left = left;
    tileCopy.top = top;
    tileCopy.right = static_cast<std::uint32_t>(right);
    tileCopy.bottom = static_cast<std::uint32_t>(bottom);
    // Keeps the width asked for even where right was cut at the framebuffer's edge, because
    // findTMEMCopy compares it with the line width of the texture.
    tileCopy.lineWidth = lineWidth != 0 ? lineWidth : tileCopy.right - left;
    tileCopy.ditherPattern = framebuffer.dominantDitherPattern();
    return true;
}

// Sets just the address of the tile copy; the caller can complete the entries through added. Those
// pointers hold until the entry is erased, since a std::list does not move its elements. Address
// 32 with count 64 gives 32 to 96 and, for the upper half, 288 to 352.
void FramebufferManager::insertTMEMCopies(std::uint32_t address, std::uint32_t tmemAddress, std::uint32_t count,
                                          std::uint32_t mask, bool alsoUpperHalf, bool overlaps,
                                          std::vector<TMEMFramebufferLoad*>* added) {
    if (added != nullptr) {
        added->clear();
    }
    const std::uint32_t halves = alsoUpperHalf ? 2 : 1;
    for (std::uint32_t half = 0; half < halves; ++half) {
        checkListRoom(tmemLoads);
        const std::uint32_t base = 256 * half;
        const std::uint32_t start = tmemAddress & mask;
        TMEMFramebufferLoad& load = tmemLoads.emplace_back();
        load.tmemStart = start + base;
        load.tmemEnd = start + count + base;
        load.tileCopy.address = address;
        load.overlapsFramebuffer = overlaps;
        if (added != nullptr) {
            added->push_back(&load);
        }
    }
}

// Expects a mask of the form 2^n - 1. With mask 511, start 500 and count 20, the recursive call
// clears 500 to 512 and the loop then clears 0 to 8.
void FramebufferManager::discardTMEMRange(std::uint32_t tmemStart, std::uint32_t count, std::uint32_t mask) {
    const std::uint64_t limit = std::uint64_t{mask} + 1;
    std::uint32_t a = tmemStart & mask;
    std::uint64_t e = std::uint64_t{a} + count;
    if (e > limit) {
        // The part past the end of TMEM wraps to word 0.
        discardTMEMRange(a, static_cast<std::uint32_t>(limit - a), mask);
        // Capped at the old start, so a count longer than TMEM does not cover the same words
        // twice.
        e = std::min<std::uint64_t>(count - (limit - a), a);
        a = 0;
    }
    for (auto entry = tmemLoads.begin(); entry != tmemLoads.end();) {
        if (!(entry->tmemStart < e && entry->tmemEnd > a)) {
            ++entry;
            continue;
        }
        const std::uint32_t end = static_cast<std::uint32_t>(e);
        if (entry->tmemStart >= a && entry->tmemEnd <= e) {
            entry = tmemLoads.erase(entry);
            continue;
        }
        // A partly overwritten entry no longer holds the whole rectangle, so its copy goes.
        // overlapsFramebuffer stays, which lets findTMEMCopy still report that a framebuffer was
        // there.
        entry->tileCopy = FramebufferTileCopy();
        // For an entry of 10 to 50, discarding 0 to 20 leaves 20 to 50, discarding 30 to 60 leaves
        // 10 to 30, and discarding 20 to 30 leaves 10 to 20 and 30 to 50.
        if (entry->tmemStart >= a) {
            entry->tmemStart = end;
        } else if (entry->tmemEnd <= e) {
            entry->tmemEnd = a;
        } else {
            // The range lies inside the entry: the part after it becomes an entry of its own.
            checkListRoom(tmemLoads);
            TMEMFramebufferLoad rest = *entry;
            rest.tmemStart = end;
            entry->tmemEnd = a;
            tmemLoads.insert(std::next(entry), rest);
        }
        if (entry->tmemStart >= entry->tmemEnd) {
            entry = tmemLoads.erase(entry);
        } else {
            ++entry;
        }
    }
}

// The first entry that contains the address and has a non-empty copy decides: it either fills the
// match or ends the search without a copy, and later entries are not tried. framebufferSeen can be
// set in both cases.
TMEMCopyMatch FramebufferManager::findTMEMCopy(std::uint32_t tmemAddress, std::uint32_t lineWidth, std::uint8_t siz,
                                               std::uint8_t format) const {
    TMEMCopyMatch match;
    // An RGBA32 texture keeps red and green in the lower half of TMEM, blue and alpha at the
    // same address in the upper half; both halves must come from the same copy.
    const bool rgba32 = format == 0 && siz == 3;
    if (rgba32) {
        tmemAddress &= 255;
    }
    for (const TMEMFramebufferLoad& entry : tmemLoads) {
        if (tmemAddress < entry.tmemStart || tmemAddress >= entry.tmemEnd) {
            continue;
        }
        if (entry.overlapsFramebuffer) {
            match.framebufferSeen = true;
        }
        const FramebufferTileCopy& copy = entry.tileCopy;
        if (copy.isEmpty()) {
            continue;
        }
        const std::uint32_t sourceSiz = copy.siz;
        const std::uint32_t sourceFormat = copy.format;
        std::uint32_t width = copy.right - copy.left;
        std::uint32_t copyLineWidth = copy.lineWidth;
        bool reinterpret;
        if (siz == 2 && sourceSiz == 2) {
            // 16-bit colour and depth words read back as each other unchanged.
            const bool same =
                sourceFormat == format || (sourceFormat == 0 && format == 5) || (sourceFormat == 5 && format == 0);
            reinterpret = !same;
        } else {
            // An 8-bit source is reinterpreted even when the formats agree.
            reinterpret = sourceSiz == 1 || sourceFormat != format;
        }
        // Different pixel sizes fit only when a line has the same number of bytes. A 16-bit copy
        // 32 wide can be read as 8-bit texels 64 wide, which doubles width; a 16-bit one 64 wide
        // can be read as 32-bit texels 32 wide, which halves it.
        if (lineWidth != copyLineWidth || siz != sourceSiz) {
            if (copyLineWidth < lineWidth && siz < sourceSiz) {
                const std::uint32_t shift = sourceSiz - siz;
                if (lineWidth != (copyLineWidth << shift)) {
                    return match;
                }
                width <<= shift;
            } else if (siz > sourceSiz && lineWidth < copyLineWidth) {
                const std::uint32_t shift = siz - sourceSiz;
                if (copyLineWidth != (lineWidth << shift)) {
                    return match;
                }
                width >>= shift;
                copyLineWidth >>= shift;
            } else {
                return match;
            }
            reinterpret = true;
        }
        if (rgba32) {
            // The partner has to cover exactly the same words 256 higher, so a half that was
            // partly overwritten rules the copy out.
            const bool partner = std::any_of(tmemLoads.begin(), tmemLoads.end(), [&](const TMEMFramebufferLoad& other) {
                return other.copyTargetId == entry.copyTargetId && other.tmemStart == entry.tmemStart + 256 &&
                       other.tmemEnd == entry.tmemEnd + 256;
            });
            if (!partner) {
                return match;
            }
        }
        match.copyTargetId = entry.copyTargetId;
        match.width = width;
        match.height = copy.bottom - copy.top;
        match.lineWidth = copyLineWidth;
        match.siz = static_cast<std::uint8_t>(sourceSiz);
        match.format = static_cast<std::uint8_t>(sourceFormat);
        match.needsReinterpretation = reinterpret;
        return match;
    }
    return match;
}

// The address is stored beside the tile copy as well, because prepareCopy and executeOperations
// find the framebuffer through that field.
FramebufferOperation FramebufferManager::makeCopyOperation(std::uint64_t id, const FramebufferTileCopy& tileCopy) {
    FramebufferOperation operation;
    operation.type = FramebufferOperation::RegionCopy;
    operation.regionCopy.address = tileCopy.address;
    operation.regionCopy.copyTargetId = id;
    operation.regionCopy.tileCopy = tileCopy;
    return operation;
}

FramebufferOperation FramebufferManager::makeReinterpretOperation(const FramebufferReinterpretation& reinterpretation) {
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Reinterpretation;
    operation.reinterpretation = reinterpretation;
    return operation;
}

} // namespace Vaelo
