// TMEM loads: recorded when the command runs, replayed byte-exactly when the State prepares a
// draw call; and the checks of a load against the framebuffers it may read.

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "vaelo/framebuffer.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/print_to_string.h"
#include "vaelo/rdp.h"
#include "vaelo/renderer_environment.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"
#include "vaelo/tmem_loads.h"
#include "vaelo/user_configuration.h"
#include "vaelo/workload.h"

namespace Vaelo {

// tmemOf passes the RDP's array to the tmem functions as a span of TMEMSize bytes, so both sides
// must agree on the size.
static_assert(RDP::tmemBytes == TMEMSize && RDP::tmemWordCount == TMEMWordCount);

namespace {

// Without a user configuration the developer warnings stay off.
bool developerMode(const State& state) {
    return state.setupInfo.userConfig != nullptr && state.setupInfo.userConfig->developerMode;
}

RDRAMReader rdramReader(const State& state) {
    return {state.rdram, state.rdramSize};
}

// A replayed load copies only when everything it reads lies inside RDRAM; otherwise TMEM keeps
// its contents and the user is told once per display list.
bool readableLoad(State& state, const tmem::LoadSpan& span) {
    // Only the low 24 bits address RDRAM: 0x80100000 becomes 0x100000. The length comes from the
    // unmasked addresses, whose difference the mask would spoil if they crossed a 16 MB boundary.
    const std::uint32_t start = span.start & 0xFFFFFF;
    const std::uint32_t length = span.readEnd - span.start;
    // A load of no bytes counts as readable and gives no warning.
    if (length == 0 || state.fromRDRAM(start, length) != nullptr) {
        return true;
    }
    state.warnOutsideRDRAM("TMEM load", start, length);
    return false;
}

std::span<std::uint8_t, TMEMSize> tmemOf(RDP& rdp) {
    return std::span<std::uint8_t, TMEMSize>(rdp.TMEM, TMEMSize);
}

// Load warnings name the load by its index in the workload's load list.
template <typename... Args> void warn(State& state, const char* format, Args... args) {
    Workload& workload = state.currentWorkload();
    // The size of the list before the load is added is the index the load will get. Warnings must
    // therefore be made before record is called.
    const auto index = static_cast<std::uint32_t>(workload.drawData.loadOperations.size());
    WorkloadWarning warning;
    warning.kind = 0;
    printToString(warning.message, format, index, args...);
    warning.index = index;
    workload.tileWarnings.push_back(std::move(warning));
}

// A tile or block load whose tile's texel size differs from the image's.
void warnOfSizeMismatch(State& state, const char* operation, const TextureImage& image, std::uint8_t tileIndex,
                        const TileDescriptor& tile) {
    if (developerMode(state) && tile.siz != image.siz) {
        warn(state,
             "Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor #%u with siz %u. Pixel "
             "size mismatch might not work correctly.",
             operation, unsigned{image.siz}, unsigned{tileIndex}, unsigned{tile.siz});
    }
}

// Keeps the tile and the image as they are now, because later commands may change both before the
// load is replayed. Marking the texture state dirty makes the next draw take notice of the new
// load.
void record(State& state, LoadOperation::Type type, const TileDescriptor& tile, const TextureImage& image,
            std::uint8_t tileIndex, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    LoadOperation operation;
    operation.type = type;
    operation.tile = tile;
    operation.texture = image;
    operation.operationTile = tileIndex;
    operation.uls = uls;
    operation.ult = ult;
    operation.lrs = lrs;
    operation.lrt = lrt;
    state.currentWorkload().drawData.loadOperations.push_back(operation);
    state.markAttributeDirty(State::TextureBit);
}

// The RDRAM span a background region of `tile` with these corners covers: [start, start + size).
struct Region {
    std::uint32_t start;
    std::int64_t size;
};

// Runs from the first texel's word to the end of the last row's last word. For 32 by 32 texels of
// 16 bits, corners 0 and 124, rows of 64 bytes: 31 rows are 1984 bytes, words is 31 >> 2 = 7, and
// 1984 + 56 + 8 = 2048.
Region loadRegion(const TileDescriptor& tile, const TextureImage& image, std::uint16_t uls, std::uint16_t ult,
                  std::uint16_t lrs, std::uint16_t lrt) {
    // The corners go into a copy so that tileStart can use them without changing the RDP's own
    // tile.
    TileDescriptor corners = tile;
    corners.uls = uls;
    corners.ult = ult;
    const std::int64_t rows = std::int64_t{lrt >> 2} - std::int64_t{ult >> 2};
    // A 64-bit word holds 16 >> siz texels, hence the shift by 4 - siz. The result is the distance
    // to the last word, which is why the size below adds 8.
    const std::int64_t words = (std::int64_t{lrs >> 2} - std::int64_t{uls >> 2}) >> (4 - tile.siz);
    return {tmem::tileStart(corners, image), std::int64_t{tmem::rowBytes(image)} * rows + words * 8 + 8};
}

// Under QX_PROF: how often each framebuffer is read as a texture.
void countFramebufferUse(const Framebuffer& framebuffer) {
    static std::mutex mutex;
    // The map is never deleted, so no destructor runs at exit while another thread may still be
    // counting.
    static auto* counts = new std::map<std::uint64_t, std::uint32_t>();
    static std::uint64_t uses = 0;
    std::lock_guard lock(mutex);
    (*counts)[std::uint64_t{framebuffer.width} | std::uint64_t{framebuffer.addressStart} << 16] += 1;
    // The full table is printed on every 2000th use, which keeps the log readable.
    if (++uses % 2000 != 0) {
        return;
    }
    std::string line = "[prof] framebuffer-as-texture uses so far:";
    for (const auto& [key, count] : *counts) {
        char entry[64];
        std::snprintf(entry, sizeof(entry), " 0x%06X(w%u)=%u", static_cast<unsigned>(key >> 16),
                      static_cast<unsigned>(key & 0xFFFF), count);
        line += entry;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

void RDP::loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    TileDescriptor& t = tiles[tile & 7];
    // The size is stored before the corners are tested, so a load that is refused below still
    // resizes the tile.
    t.setSize(uls, ult, lrs, lrt);
    if (lrs < uls) {
        return;
    }
    warnOfSizeMismatch(*state, "loadTile", textureImage, tile, t);
    // With `true` no bytes are copied: the call only settles what the load means for framebuffers.
    // The copy into TMEM comes when the recorded load is replayed. The overlap check inside can
    // flush, so it goes before the new load joins the list.
    applyLoadTile(t, textureImage, true);
    record(*state, LoadOperation::Type::Tile, t, textureImage, tile, uls, ult, lrs, lrt);
}

void RDP::loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt) {
    TileDescriptor& t = tiles[tile & 7];
    // dxt takes the place of the bottom corner, both in the tile and in the recorded load. Code
    // that reads it back has to know the load was a block.
    t.setSize(uls, ult, lrs, dxt);
    // A block holds at most 2048 texels.
    if (lrs < uls || lrs >= 2048) {
        return;
    }
    warnOfSizeMismatch(*state, "loadBlock", textureImage, tile, t);
    applyLoadBlock(t, textureImage, true);
    record(*state, LoadOperation::Type::Block, t, textureImage, tile, uls, ult, lrs, dxt);
}

void RDP::loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    TileDescriptor& t = tiles[tile & 7];
    t.setSize(uls, ult, lrs, lrt);
    // Inverted corners give no entries (taken as unsigned counts they would run for billions).
    if (lrs < uls || lrt < ult) {
        return;
    }
    if (developerMode(*state)) {
        // Sizes are codes: 0 is 4 bits per texel, 1 is 8, 2 is 16 and 3 is 32. Both checks only
        // warn; the load still goes ahead.
        if (textureImage.siz != 2) {
            warn(*state,
                 "Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs that "
                 "don't use 16-bit formats might not work correctly.",
                 unsigned{textureImage.siz});
        }
        if (t.siz != 0) {
            warn(*state,
                 "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. Loading "
                 "TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                 unsigned{tile}, unsigned{t.siz});
        }
    }
    applyLoadTLUT(t, textureImage, true);
    record(*state, LoadOperation::Type::TLUT, t, textureImage, tile, uls, ult, lrs, lrt);
}

// Works in two modes. With `gpu` false it replays the load and copies bytes from RDRAM into TMEM.
// With `gpu` true it leaves TMEM alone and updates the framebuffer tracking for the range the load
// will fill.
void RDP::applyLoadTile(const TileDescriptor& tile, const TextureImage& image, bool gpu) {
    const tmem::LoadSpan span = tmem::tileSpan(tile, image);
    if (!gpu) {
        if (readableLoad(*state, span)) {
            tmem::copyLoadTile(tmemOf(*this), rdramReader(*state), tile, image);
        }
        return;
    }
    const bool rgba32 = tmem::isRGBA32(tile);
    const std::uint32_t mask = tmem::wordMask(tile);
    // Comes first so that drawing still held in the current pair is submitted before
    // trackFramebufferLoad looks for a framebuffer to read from.
    checkLoadOverlap(span.start, span.end);
    // Whatever was tracked in this TMEM range is about to be overwritten. This has to precede the
    // tracking below, or it would discard the new entry too.
    state->framebufferManager.discardTMEMRange(tile.tmem, span.tmemWords, mask);
    // Turns the line length from 64-bit words into texels: 8 words at siz 2 are 8 << 2 = 32.
    // RGBA32 texels are split between the two halves of TMEM, so a line counts only half their
    // bits and needs one more shift: 8 << (5 - 3) = 32.
    const std::uint32_t lineTexels = std::uint32_t{tile.line} << ((rgba32 ? 1 : 0) + 4 - tile.siz);
    trackFramebufferLoad(tile.tmem, span.tmemWords, mask, span.start, span.end, lineTexels, span.rows, rgba32, true);
}

void RDP::applyLoadBlock(const TileDescriptor& tile, const TextureImage& image, bool gpu) {
    const tmem::LoadSpan span = tmem::blockSpan(tile, image);
    if (!gpu) {
        if (readableLoad(*state, span)) {
            tmem::copyLoadBlock(tmemOf(*this), rdramReader(*state), tile, image);
        }
        return;
    }
    const std::uint32_t mask = tmem::wordMask(tile);
    checkLoadOverlap(span.start, span.end);
    state->framebufferManager.discardTMEMRange(tile.tmem, span.tmemWords, mask);
    // A block is one run of words without rows of its own, so the line length and row count are
    // given as 0.
    trackFramebufferLoad(tile.tmem, span.tmemWords, mask, span.start, span.end, 0, 0, tmem::isRGBA32(tile), true);
}

void RDP::applyLoadTLUT(const TileDescriptor& tile, const TextureImage& image, bool gpu) {
    const tmem::LoadSpan span = tmem::tlutSpan(tile, image);
    if (!gpu) {
        if (readableLoad(*state, span)) {
            tmem::copyLoadTLUT(tmemOf(*this), rdramReader(*state), tile, image);
        }
        return;
    }
    // No rows means no palette entries, so neither the overlap check nor the tracking has anything
    // to do.
    if (span.rows == 0) {
        return;
    }
    const std::uint32_t mask = tmem::wordMask(tile);
    checkLoadOverlap(span.start, span.end);
    state->framebufferManager.discardTMEMRange(tile.tmem, span.tmemWords, mask);
    // The last argument rules out a tile copy: a palette loaded from a framebuffer is tracked but
    // not turned into an image of its own.
    trackFramebufferLoad(tile.tmem, span.tmemWords, mask, span.start, span.end, 0, 0, tmem::isRGBA32(tile), false);
}

// Detects a load that reads what the current pair is drawing and submits that pair first. The
// colour image is tested before the depth image, so an overlap with both is handled as colour.
void RDP::checkLoadOverlap(std::uint32_t start, std::uint32_t end) {
    const FramebufferPair& pair = state->currentFramebufferPair();
    // A pair that has drawn nothing cannot hold anything the load needs.
    if (pair.drawnRect.isEmpty()) {
        return;
    }
    // Size 0 is half a byte per pixel, so the width is shifted first and halved after: 320 at size
    // 2 gives 1280 / 2 = 640 bytes.
    const std::int64_t rowBytes = (std::int64_t{pair.colorWidth} << pair.colorSize) / 2;
    const std::int64_t colorStart = pair.colorAddress + pair.drawnRect.top(0) * rowBytes;
    const std::int64_t colorEnd = pair.colorAddress + pair.drawnRect.bottom(1) * rowBytes;
    // Both ranges exclude their end, so a load that starts exactly where the drawn rows stop does
    // not overlap.
    if (colorStart < end && start < colorEnd) {
        colorImageChanged = 1;
    } else {
        // The depth image is 16 bits per pixel at the colour image's width.
        if (!(pair.usesDepthCompare || pair.usesDepthUpdate) || pair.depthWrittenRect.isEmpty()) {
            return;
        }
        const std::int64_t depthRow = std::int64_t{pair.colorWidth} * 2;
        const std::int64_t top = pair.depthWrittenRect.top(0);
        const std::int64_t first = pair.depthAddress + top * depthRow;
        // Only the rows in which depth was written count, not the whole depth image.
        if (!(first < end && start < first + (pair.depthWrittenRect.bottom(1) - top) * depthRow)) {
            return;
        }
        depthImageChanged = 1;
    }
    // The load samples what this pair draws: the pair must reach its framebuffer first. The
    // change flag stays set, so the next draw starts a new pair.
    state->flush();
    // Passes 1 when the colour flag is set and 2 when only the depth flag is.
    state->submitFramebufferPair(2 - colorImageChanged);
}

// Links a TMEM range to the framebuffer whose memory it was loaded from. If the loaded area can be
// expressed as a tile of that framebuffer, the new entries also share a copy target, and the copy
// that fills it is queued.
void RDP::trackFramebufferLoad(std::uint32_t tmem, std::uint32_t tmemWords, std::uint32_t tmemMask, std::uint32_t start,
                               std::uint32_t end, std::uint32_t lineTexels, std::uint32_t rows, bool rgba32,
                               bool tryTileCopy) {
    FramebufferManager& manager = state->framebufferManager;
    Framebuffer* framebuffer = manager.findMostRecentOverlapping(start, end);
    // Without a matching framebuffer, or with GPU copies off, the replayed copy from RDRAM is all
    // the load needs.
    if (framebuffer == nullptr || !state->copyWithGPU()) {
        return;
    }
    const bool fromRDRAM = framebuffer->texturesFromRDRAM();
    if (RendererEnvironment::get().profile) {
        countFramebufferUse(*framebuffer);
    }
    FramebufferTileCopy tileCopy;
    const bool copied =
        tryTileCopy && !fromRDRAM && manager.computeTileCopy(*framebuffer, start, end, lineTexels, rows, tileCopy);
    // Computed in 64 bits so that a framebuffer near the top of the address range does not wrap to
    // a low end.
    const std::uint64_t framebufferEnd =
        std::uint64_t{framebuffer->addressStart} +
        std::uint64_t{framebuffer->pixelsToBytes(framebuffer->width)} * framebuffer->height;
    const bool overlap = framebuffer->addressStart < end && framebufferEnd > start;
    // TMEM has 512 words of 64 bits, so a longer load cannot fill more than that. The new entries
    // are collected only when there is a tile copy to attach to them.
    manager.insertTMEMCopies(framebuffer->addressStart, tmem, std::min(tmemWords, 512u), tmemMask, rgba32, overlap,
                             copied ? &tmemCopyOutput : nullptr);
    if (!copied) {
        return;
    }
    // One target, sized to the copied area, serves all entries of this load; the queued operation
    // must carry the same id to fill it.
    const std::uint64_t id = manager.acquireCopyTarget(tileCopy.right - tileCopy.left, tileCopy.bottom - tileCopy.top);
    for (TMEMFramebufferLoad* load : tmemCopyOutput) {
        load->tileCopy = tileCopy;
        load->copyTargetId = id;
    }
    state->pendingFramebufferOperations.push_back(FramebufferManager::makeCopyOperation(id, tileCopy));
}

// Asks whether such a load could be taken from a framebuffer, without recording it or tracking
// TMEM. It is not free of side effects: checkLoadOverlap may flush and submit the current pair.
bool RDP::canCopyLoadFromFramebuffer(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                     std::uint16_t lrt) {
    if (lrs < uls || !state->copyWithGPU()) {
        return false;
    }
    const TileDescriptor& t = tiles[tile & 7];
    const Region region = loadRegion(t, textureImage, uls, ult, lrs, lrt);
    const auto end = static_cast<std::uint32_t>(region.start + region.size);
    // Must run before the search, as trackFramebufferLoad expects for a real load, so that pending
    // drawing is submitted by then.
    checkLoadOverlap(region.start, end);
    FramebufferManager& manager = state->framebufferManager;
    const Framebuffer* framebuffer = manager.findMostRecentOverlapping(region.start, end);
    if (framebuffer == nullptr || framebuffer->texturesFromRDRAM()) {
        return false;
    }
    // The same conversion from words to texels as in applyLoadTile.
    const std::uint32_t lineTexels = std::uint32_t{t.line} << ((tmem::isRGBA32(t) ? 5 : 4) - t.siz);
    FramebufferTileCopy tileCopy;
    // Rows include both ends, so 0 and 124 give 31 - 0 + 1 = 32. Only the yes or no matters here;
    // the computed copy is dropped.
    return manager.computeTileCopy(*framebuffer, region.start, end, lineTexels,
                                   static_cast<std::uint32_t>((lrt >> 2) - (ult >> 2) + 1), tileCopy);
}

// Hashes the bytes a load would read together with four format values, and returns true only if
// the texture cache has a replacement for the result. *hash is left untouched when the corners are
// inverted or the region is refused, but it is written when there is just no replacement.
bool RDP::hashLoadRegion(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                         std::uint8_t a, std::uint8_t b, std::uint16_t c, std::uint16_t d, std::uint64_t* hash) {
    if (lrs < uls) {
        return false;
    }
    const Region region = loadRegion(tiles[tile & 7], textureImage, uls, ult, lrs, lrt);
    // The region is hashed exactly as RDRAM stores it, so it must lie inside RDRAM as a whole.
    const std::uint32_t start = region.start & 0xFFFFFF;
    // Inverted rows can make the size negative, which has to be caught before the cast turns it
    // into a huge length.
    if (region.size < 0 || !rdramReader(*state).contains(start, static_cast<std::uint64_t>(region.size))) {
        return false;
    }
    // The hasher state is freed by hand below, so a return added in between would leak it.
    XXH3_state_t* hasher = XXH3_createState();
    XXH3_64bits_reset(hasher);
    XXH3_64bits_update(hasher, state->rdram + start, static_cast<std::size_t>(region.size));
    // The 16-bit values are stored low byte first, 0x1234 as 0x34 and 0x12, so the hash does not
    // depend on the host's byte order or on struct padding.
    const std::uint8_t format[6] = {a,
                                    b,
                                    static_cast<std::uint8_t>(c & 0xFF),
                                    static_cast<std::uint8_t>(c >> 8),
                                    static_cast<std::uint8_t>(d & 0xFF),
                                    static_cast<std::uint8_t>(d >> 8)};
    XXH3_64bits_update(hasher, format, sizeof(format));
    *hash = XXH3_64bits_digest(hasher);
    XXH3_freeState(hasher);
    TextureCache* cache = state->setupInfo.textureCache;
    // Without a texture cache the hash is still computed, but the answer is false.
    return cache != nullptr && cache->hasReplacement(*hash);
}

} // namespace Vaelo
