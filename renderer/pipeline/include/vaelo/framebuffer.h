#pragma once

// One emulated framebuffer: a colour or depth image that the game draws into at an RDRAM address,
// with what the renderer knows of it (geometry, what its render target holds, which part was
// drawn, whether the CPU changed its RDRAM bytes) and the GPU copies of its RDRAM image.
//
// RDRAM pointers handed to the transfers point at RDRAM base + `addressStart`, where the base is
// word aligned, as the runtime maps it; every transfer addresses the console's bytes through the
// word order (console byte A at host byte A XOR 3), so a framebuffer may start anywhere in a
// word, and never reads or writes past the console's 8 MiB of RDRAM.
//
// No lock: a record belongs to one framebuffer manager and is used on that manager's thread.

#include <array>
#include <cstdint>
#include <vector>

#include "vaelo/fixed_rect.h"
#include "vaelo/framebuffer_storage.h"

namespace Vaelo {

class FramebufferChangePool;
class RDRAMSnapshotBuffer;
struct FramebufferChange;
struct RenderTarget;
struct RenderWorker;
struct ShaderLibrary;

struct Framebuffer {
    static constexpr std::uint32_t NoContent = 0;
    static constexpr std::uint32_t ColorContent = 1;
    static constexpr std::uint32_t DepthContent = 2;
    // The format code the shaders take for a depth image.
    static constexpr std::uint8_t DepthFormat = 5;

    Framebuffer() = default;
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    // Bytes of `count` pixels: half a byte each at 4 bits (rounded down), 1, 2 or 4 otherwise.
    std::uint32_t pixelsToBytes(std::uint32_t count) const { return (count << siz) >> 1; }
    // Ranges that only touch do not overlap.
    bool overlaps(std::uint32_t start, std::uint32_t end) const { return addressStart < end && start < addressEnd; }
    void discardContents() {
        contentType = NoContent;
        modifiedRect.setNull();
    }
    // Whether the render target holds contents of the other kind (colour or depth) than `type`.
    bool holdsOtherContent(std::uint32_t type) const { return contentType != NoContent && contentType != type; }
    void clearChangeFlags() {
        widthChanged = false;
        sizChanged = false;
    }
    void addDitherCounts(const std::array<std::uint32_t, 4>& counts);
    // The dither setting drawn most often; the lowest on a tie, 0 when nothing was counted.
    std::uint32_t dominantDitherPattern() const;
    // Whether texture loads from this framebuffer read its bytes in RDRAM (true) or may take a
    // GPU copy of its render target (false). Only the game's own full-screen framebuffers are
    // copied on the GPU; QX_RDRAM_ALL and QX_GPU_COPY_ALL force either choice for every one.
    bool texturesFromRDRAM() const;

    // Uploads `height` rows from RDRAM and expands the pixels the CPU changed since the latest
    // known image (all of them when forced) into `change`; returns their count.
    std::uint32_t uploadRDRAM(RenderWorker* worker, FramebufferChange* change, const std::uint8_t* rdram,
                              std::uint32_t height, std::uint32_t fmt, bool force, const ShaderLibrary* shaderLibrary);
    // A pool entry of this width and `height` rows holding the whole RDRAM image, every pixel
    // marked changed; null when no row lies within RDRAM. Type 2 asks for a depth entry.
    FramebufferChange* uploadRDRAMImage(RenderWorker* worker, FramebufferChangePool& pool, std::uint32_t type,
                                        std::uint32_t fmt, const std::uint8_t* rdram, std::uint32_t height,
                                        const ShaderLibrary* shaderLibrary);
    // Like uploadRDRAMImage, from the newest capture of row `rowStart`'s address made at or before
    // framebuffer pair `snapshotIndex`; null when there is none or it holds fewer bytes than the
    // rows asked for.
    FramebufferChange* uploadSnapshot(RenderWorker* worker, const RDRAMSnapshotBuffer& snapshots,
                                      FramebufferChangePool& pool, std::uint32_t type, std::uint32_t fmt,
                                      std::uint32_t snapshotIndex, std::uint32_t rowStart, std::uint32_t rowCount,
                                      const ShaderLibrary* shaderLibrary);
    // Records the write-back of the render target's rows [rowStart, rowEnd) at `width` pixels,
    // dithered with the dominant pattern; `readbackToRDRAM` stores it once the worker ran.
    void recordWriteToRDRAM(RenderWorker* worker, RenderTarget* renderTarget, std::uint32_t width,
                            std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t fmt,
                            std::uint32_t ditherRandomSeed, const ShaderLibrary* shaderLibrary);
    // Stores the next recorded write-back into RDRAM, words in host order.
    void readbackToRDRAM(std::uint8_t* rdram, std::uint32_t width, std::uint32_t rowStart, std::uint32_t rowEnd);

    std::uint32_t addressStart = 0;
    // Exclusive: addressStart + pixelsToBytes(width) x height.
    std::uint32_t addressEnd = 0;
    // RDP pixel size: 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit.
    std::uint8_t siz = 0;
    std::uint32_t width = 0;
    // The largest height asked for since the width or the pixel size last changed.
    std::uint32_t height = 0;
    std::uint32_t maxHeight = 0;
    // Rows from the top whose RDRAM contents the render target already holds.
    std::uint32_t loadedRows = 0;
    FramebufferStorage storage;
    // Console-order copy of the rows being uploaded or written back; only grows.
    std::vector<std::uint8_t> rdramScratch;
    // Drawn since the GPU contents were last discarded; null when nothing was.
    FixedRect modifiedRect;
    // RDP image format of the last pair that used it as colour image; 5 when last used as depth.
    std::uint8_t lastFormat = 0;
    // What its render target holds: NoContent, ColorContent or DepthContent.
    std::uint32_t contentType = NoContent;
    // The manager's write counter at the last pair that used it; the greatest is the newest.
    std::uint64_t writeCounter = 0;
    // Bytes the CPU was found to have changed and no pair has drawn over since; never below 0.
    std::int32_t cpuChangedBytes = 0;
    // The largest byte size a pair rendered into it: the RDRAM length that is hashed.
    std::uint32_t rdramByteSize = 0;
    // XXH3-64 of those bytes at the last check; 0 until then.
    std::uint64_t rdramHash = 0;
    // Draw counts per RDP colour-dither setting.
    std::array<std::uint32_t, 4> ditherCounts = {};
    bool widthChanged = false;
    bool sizChanged = false;
    // Set by the manager when a newer write overlapped this framebuffer's bytes.
    bool overlapped = false;
    // Set on the framebuffer the present side shows, cleared on the other candidates.
    bool presented = false;
    bool usedAsDepth = false;

private:
    // The upload of `rows` rows whose console bytes start at byte `firstByte` of the word at
    // `words`.
    std::uint32_t uploadConsoleRows(RenderWorker* worker, FramebufferChange* change, const std::uint8_t* words,
                                    std::uint32_t firstByte, std::uint32_t rows, std::uint32_t fmt, bool force,
                                    const ShaderLibrary* shaderLibrary);
    FramebufferChange* uploadImage(RenderWorker* worker, FramebufferChangePool& pool, std::uint32_t type,
                                   std::uint32_t fmt, const std::uint8_t* words, std::uint32_t firstByte,
                                   std::uint32_t rows, const ShaderLibrary* shaderLibrary);
    // Rows of this framebuffer from row 0 to `rowEnd` that end within RDRAM.
    std::uint32_t rowsInRDRAM(std::uint32_t rowEnd) const;
};

} // namespace Vaelo
