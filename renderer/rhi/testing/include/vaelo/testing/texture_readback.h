#pragma once

// Reading what the GPU drew, for the renderer's GPU tests: a texture level goes through a
// readback buffer into plain pixels, by copyTextureRegion into a footprint, on any device.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "vaelo/render_device.h"

namespace Vaelo::testing {

struct TexturePixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Bytes of one texel.
    std::uint32_t texelSize = 0;
    // Rows are tightly packed.
    std::vector<std::uint8_t> bytes;

    // The texel's bytes read as one word, for formats of four bytes (R8G8B8A8_UNORM reads
    // as 0xAABBGGRR).
    std::uint32_t word(std::uint32_t x, std::uint32_t y) const {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + (std::size_t{y} * width + x) * texelSize, sizeof(value));
        return value;
    }
    float depth(std::uint32_t x, std::uint32_t y) const {
        float value = 0.0f;
        std::memcpy(&value, bytes.data() + (std::size_t{y} * width + x) * texelSize, sizeof(value));
        return value;
    }
};

// `size` bytes that differ from their neighbours and from row to row, starting at `seed`.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// A buffer of the given size, heap type and flags.
std::unique_ptr<RenderBuffer> createTestBuffer(RenderDevice& device, std::uint64_t size, RenderHeapType heapType,
                                               RenderBufferFlags flags = RenderBufferFlag::NONE);

// An upload buffer holding `bytes` (left unfilled when it cannot be mapped).
std::unique_ptr<RenderBuffer> createUploadBuffer(RenderDevice& device, const void* bytes, std::uint64_t size,
                                                 RenderBufferFlags flags = RenderBufferFlag::NONE);

// Records a list of `queue` with `record`, executes it and waits for it.
void executeAndWait(RenderDevice& device, RenderCommandQueue& queue,
                    const std::function<void(RenderCommandList& list)>& record);

// Level `mipLevel` of a texture of the given description, whatever layout it is in: the copy
// runs on `queue` and is waited for. The texture is left as a copy source. Empty pixels when
// the readback buffer cannot be mapped.
TexturePixels readTexture(RenderDevice& device, RenderCommandQueue& queue, RenderTexture& texture,
                          const RenderTextureDesc& desc, std::uint32_t mipLevel = 0);

// The bytes of a buffer, copied into a readback buffer on `queue` and waited for.
std::vector<std::uint8_t> readBuffer(RenderDevice& device, RenderCommandQueue& queue, RenderBuffer& buffer,
                                     std::uint64_t size);

} // namespace Vaelo::testing
