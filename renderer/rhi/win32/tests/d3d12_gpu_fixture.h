#pragma once

// What the Direct3D 12 tests on a real device share: an interface and device on the test
// machine's adapter with a direct queue, and buffers and textures made and read in one call.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "vaelo/d3d12_interface.h"
#include "vaelo/testing/texture_readback.h"

namespace Vaelo::testing {

struct D3D12Gpu {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> renderDevice;
    std::unique_ptr<RenderCommandQueue> queue;

    D3D12Gpu() : renderInterface(createD3D12Interface()) {
        if (renderInterface) {
            // Wine's Direct3D 12 offers only the first device interface.
            static_cast<D3D12Interface*>(renderInterface.get())->acceptsFirstDeviceInterface = true;
            renderDevice = renderInterface->createDevice();
        }
        if (renderDevice) {
            queue = renderDevice->createCommandQueue(RenderCommandListType::DIRECT);
        }
    }
    // Everything the device made goes before it, and the device before its interface.
    ~D3D12Gpu() {
        queue.reset();
        renderDevice.reset();
    }
    D3D12Gpu(const D3D12Gpu&) = delete;
    D3D12Gpu& operator=(const D3D12Gpu&) = delete;

    explicit operator bool() const { return queue != nullptr; }
    D3D12Device& device() { return static_cast<D3D12Device&>(*renderDevice); }

    void run(const std::function<void(RenderCommandList& list)>& record) { executeAndWait(device(), *queue, record); }

    std::unique_ptr<RenderBuffer> buffer(std::uint64_t size, RenderHeapType heapType,
                                         RenderBufferFlags flags = RenderBufferFlag::NONE) {
        return createTestBuffer(device(), size, heapType, flags);
    }

    // An upload buffer holding `bytes`.
    std::unique_ptr<RenderBuffer> upload(const void* bytes, std::uint64_t size) {
        return createUploadBuffer(device(), bytes, size);
    }

    TexturePixels read(RenderTexture& texture, const RenderTextureDesc& desc, std::uint32_t mipLevel = 0) {
        return readTexture(device(), *queue, texture, desc, mipLevel);
    }

    std::vector<std::uint8_t> read(RenderBuffer& buffer, std::uint64_t size) {
        return readBuffer(device(), *queue, buffer, size);
    }

    // The device went on working: nothing the test did made the system remove it.
    ::testing::AssertionResult notRemoved() {
        const HRESULT reason = device().d3d->GetDeviceRemovedReason();
        if (reason == S_OK) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "device removed: 0x" << std::hex << static_cast<unsigned long>(reason);
    }
};

} // namespace Vaelo::testing
