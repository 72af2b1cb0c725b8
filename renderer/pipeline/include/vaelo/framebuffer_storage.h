#pragma once

// The GPU side of one emulated framebuffer's RDRAM image: copies of the image as the CPU left it,
// the GPU compare that finds the pixels the CPU changed since the last copy, and the conversion of
// render-target rows back into the console's pixel formats with their read-back buffers.
//
// The GPU buffers here hold the image in the console's byte order. `changes` is a short history
// within a frame: the entry at `changeCount` - 1 is always the latest known RDRAM image, against
// which the next upload is compared; `tidy` carries it into the next frame as entry 0.
//
// No lock: a storage belongs to one framebuffer record and is used only on the thread that owns
// that record's framebuffer manager.

#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/render_device.h"

namespace Vaelo {

class FramebufferChangeCountSet;
class FramebufferChangeInputSet;
class FramebufferWriteOutputSet;
struct FramebufferChange;
struct RenderTarget;
struct RenderWorker;
struct ShaderLibrary;

// Bytes of `rows` rows of `width` pixels of pixel size `siz` (32-bit arithmetic, as the RDP).
constexpr std::uint32_t imageByteCount(std::uint32_t width, std::uint32_t rows, std::uint32_t siz) {
    return ((width << siz) >> 1) * rows;
}

// The texel format through which the change and write shaders see an image of pixel size `siz`.
constexpr RenderFormat sizToBufferFormat(std::uint32_t siz) {
    switch (siz) {
    case 0:
    case 1:
        return RenderFormat::R8_UINT;
    case 2:
        return RenderFormat::R16_UINT;
    case 3:
        return RenderFormat::R32_UINT;
    default:
        return RenderFormat::UNKNOWN;
    }
}

struct FramebufferStorage {
    // One GPU copy of the framebuffer's RDRAM image.
    struct Change {
        std::unique_ptr<RenderBuffer> gpuBuffer;
        // Same capacity as gpuBuffer.
        std::unique_ptr<RenderBuffer> uploadBuffer;
        // Views of gpuBuffer: as the new image of an upload, as the previous image of the next
        // upload's compare, as the output of a write-back.
        std::unique_ptr<RenderBufferFormattedView> uploadView;
        std::unique_ptr<RenderBufferFormattedView> previousView;
        std::unique_ptr<RenderBufferFormattedView> writeView;
        std::unique_ptr<FramebufferChangeInputSet> inputSet;
        // Bytes of both buffers.
        std::uint32_t capacity = 0;
        // The pixel size each view was made for.
        std::uint8_t uploadViewSiz = 0;
        std::uint8_t previousViewSiz = 0;
        std::uint8_t writeViewSiz = 0;
        // Bytes from the start of the image that the last upload or write-back left in gpuBuffer;
        // a compare against this entry is sound only over that many bytes.
        std::uint32_t imageBytes = 0;
    };

    // The read-back of one write-back.
    struct Readback {
        std::unique_ptr<FramebufferWriteOutputSet> outputSet;
        std::unique_ptr<RenderBuffer> buffer;
        std::uint32_t capacity = 0;
    };

    FramebufferStorage();
    ~FramebufferStorage();
    FramebufferStorage(const FramebufferStorage&) = delete;
    FramebufferStorage& operator=(const FramebufferStorage&) = delete;

    // Starts a frame: the latest RDRAM image becomes entry 0 and the read-backs are free again.
    void tidy();
    // Uploads `bytes` (the big-endian image of `height` rows) into a new history entry and
    // expands it into `change`'s images. Forced, or without an earlier image to compare with,
    // every pixel is converted and width x height returned; otherwise only the pixels that differ
    // from the latest image are, and their count is read back at once, which executes and waits
    // for the worker.
    std::uint32_t uploadChanges(RenderWorker* worker, FramebufferChange* change, std::uint32_t width,
                                std::uint32_t height, std::uint32_t siz, std::uint32_t fmt, const std::uint8_t* bytes,
                                bool force, const ShaderLibrary* shaderLibrary);
    // Records the conversion of the render target's rows [rowStart, rowEnd) into console pixels
    // and their copy into a read-back buffer; `readback` takes them out after the worker ran.
    void recordWrite(RenderWorker* worker, RenderTarget* renderTarget, std::uint32_t width, std::uint32_t rowStart,
                     std::uint32_t rowEnd, std::uint32_t siz, std::uint32_t fmt, std::uint32_t ditherPattern,
                     std::uint32_t ditherRandomSeed, const ShaderLibrary* shaderLibrary);
    // Copies the big-endian bytes of the next recorded write-back into `destination`, in the
    // order the write-backs were recorded; returns the bytes copied, which are fewer than asked
    // only when the range reaches past what was recorded.
    std::uint32_t readback(std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t width, std::uint32_t siz,
                           std::uint8_t* destination);
    // A new gpuBuffer of `size` bytes; the upload buffer, views and input set go with the old one.
    void resizeChange(RenderWorker* worker, Change& change, std::uint32_t size);

    std::unique_ptr<RenderBuffer> countBuffer;
    std::unique_ptr<RenderBuffer> countReadback;
    std::unique_ptr<FramebufferChangeCountSet> countSet;
    std::vector<Change> changes;
    std::vector<Readback> readbacks;
    std::uint32_t changeCount = 0;
    std::uint32_t readbackCount = 0;
    std::uint32_t readbackRead = 0;
};

} // namespace Vaelo
