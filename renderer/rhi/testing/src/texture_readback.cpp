/*
 * Copies textures and buffers from the GPU into plain bytes a test can compare, and makes the
 * buffers for that. Both readers follow one path: make a read-back buffer, record barriers and a
 * copy through executeAndWait, then map the buffer and copy its bytes out. As executeAndWait
 * blocks on a fence, the copy is complete before the map. A failed map gives an empty result.
 */
#include "vaelo/testing/texture_readback.h"

#include <algorithm>

namespace Vaelo::testing {

namespace {

// Direct3D 12 wants footprint rows on 256-byte steps; every back end takes them.
constexpr std::uint32_t RowAlignment = 256;

std::unique_ptr<RenderBuffer> readbackBuffer(RenderDevice& device, std::uint64_t size) {
    return createTestBuffer(device, size, RenderHeapType::READBACK);
}

} // namespace

std::unique_ptr<RenderBuffer> createTestBuffer(RenderDevice& device, std::uint64_t size, RenderHeapType heapType,
                                               RenderBufferFlags flags) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heapType;
    desc.flags = flags;
    return device.createBuffer(desc);
}

std::unique_ptr<RenderBuffer> createUploadBuffer(RenderDevice& device, const void* bytes, std::uint64_t size,
                                                 RenderBufferFlags flags) {
    std::unique_ptr<RenderBuffer> result = createTestBuffer(device, size, RenderHeapType::UPLOAD, flags);
    void* mapped = result->map();
    if (mapped != nullptr) {
        std::memcpy(mapped, bytes, size);
        result->unmap();
    }
    return result;
}

// Calls record once, between begin and end, and before returning, so the function may capture the
// caller's locals by reference. It must not begin or end the list itself.
void executeAndWait(RenderDevice& device, RenderCommandQueue& queue,
                    const std::function<void(RenderCommandList& list)>& record) {
    std::unique_ptr<RenderCommandList> list = queue.createCommandList(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderCommandFence> fence = device.createCommandFence();
    list->begin();
    record(*list);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue.waitForCommandFence(fence.get());
}

TexturePixels readTexture(RenderDevice& device, RenderCommandQueue& queue, RenderTexture& texture,
                          const RenderTextureDesc& desc, std::uint32_t mipLevel) {
    TexturePixels pixels;
    // Each level halves the size, rounded down, but not below one texel: a width of 5 gives 2 at
    // level 1, and 1 at level 3, where the shift alone gives 0.
    pixels.width = std::max(desc.width >> mipLevel, 1u);
    pixels.height = std::max(desc.height >> mipLevel, 1u);
    pixels.texelSize = RenderFormatSize(desc.format);
    const std::uint32_t rowBytes = pixels.width * pixels.texelSize;
    // Rounds up to the next step: 100 texels of 4 bytes make 400 bytes, and (400 + 255) / 256 *
    // 256 is 512.
    const std::uint32_t rowPitch = (rowBytes + RowAlignment - 1) / RowAlignment * RowAlignment;
    std::unique_ptr<RenderBuffer> buffer = readbackBuffer(device, std::uint64_t{rowPitch} * pixels.height);

    executeAndWait(device, queue, [&](RenderCommandList& list) {
        // The texture is left in this layout, so a caller that goes on using it has to move it on.
        const RenderTextureBarrier toSource = {&texture, RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        const RenderBufferBarrier toDest = {buffer.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COPY, &toDest, 1, nullptr, 0);
        // The footprint takes its row length in texels: 512 / 4 = 128 for the row above.
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(buffer.get(), desc.format, pixels.width,
                                                                          pixels.height, 1,
                                                                          rowPitch / pixels.texelSize),
                               RenderTextureCopyLocation::Subresource(&texture, mipLevel), 0, 0, 0, nullptr);
        const RenderBufferBarrier toRead = {buffer.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });

    const auto* mapped = static_cast<const std::uint8_t*>(buffer->map());
    if (mapped == nullptr) {
        return {};
    }
    pixels.bytes.resize(std::size_t{rowBytes} * pixels.height);
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        // Drops the padding, so that rows are packed: in the example, row 1 moves from offset 512
        // to 400.
        std::memcpy(pixels.bytes.data() + std::size_t{y} * rowBytes, mapped + std::size_t{y} * rowPitch, rowBytes);
    }
    buffer->unmap();
    return pixels;
}

std::vector<std::uint8_t> readBuffer(RenderDevice& device, RenderCommandQueue& queue, RenderBuffer& buffer,
                                     std::uint64_t size) {
    std::unique_ptr<RenderBuffer> readback = readbackBuffer(device, size);
    executeAndWait(device, queue, [&](RenderCommandList& list) {
        // The source must hold at least size bytes, and is left in READ access.
        const RenderBufferBarrier toCopy[] = {{&buffer, RenderBufferAccess::READ},
                                              {readback.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, toCopy, 2, nullptr, 0);
        list.copyBufferRegion({readback.get(), 0}, {&buffer, 0}, size);
        const RenderBufferBarrier toRead = {readback.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });
    const auto* mapped = static_cast<const std::uint8_t*>(readback->map());
    if (mapped == nullptr) {
        return {};
    }
    // The mapped pointer is good only until unmap, so the bytes are copied out first.
    std::vector<std::uint8_t> bytes(mapped, mapped + size);
    readback->unmap();
    return bytes;
}

} // namespace Vaelo::testing
