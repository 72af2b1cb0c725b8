#pragma once

// What the Vulkan tests that draw, copy and compute share: a device with a direct queue, the
// test shaders, and buffers and textures made and filled in one call.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "render_device_cases.h"
#include "shaders/TestConstantColorPS.h"
#include "shaders/TestFullScreenVS.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/vulkan_interface.h"
#include "vulkan_test_support.h"

namespace Vaelo::testing {

// The constant-colour pixel shader's colour as an R8G8B8A8_UNORM texel word.
constexpr std::uint32_t ConstantColorWord = 0xFF9933FF;

struct VulkanGpu {
    VulkanTestDevice vulkan;
    std::unique_ptr<RenderCommandQueue> queue;

    VulkanGpu() {
        if (vulkan) {
            queue = vulkan.device->createCommandQueue(RenderCommandListType::DIRECT);
        }
    }
    explicit operator bool() const { return queue != nullptr; }
    VulkanDevice& device() { return *vulkan.device; }

    void run(const std::function<void(RenderCommandList& list)>& record) { executeAndWait(device(), *queue, record); }

    std::unique_ptr<RenderBuffer> buffer(std::uint64_t size, RenderHeapType heapType,
                                         RenderBufferFlags flags = RenderBufferFlag::NONE) {
        return createTestBuffer(device(), size, heapType, flags);
    }

    // An upload buffer holding `bytes`.
    std::unique_ptr<RenderBuffer> upload(const void* bytes, std::uint64_t size,
                                         RenderBufferFlags flags = RenderBufferFlag::NONE) {
        return createUploadBuffer(device(), bytes, size, flags);
    }

    TexturePixels read(RenderTexture& texture, const RenderTextureDesc& desc, std::uint32_t mipLevel = 0) {
        return readTexture(device(), *queue, texture, desc, mipLevel);
    }

    std::vector<std::uint8_t> read(RenderBuffer& buffer, std::uint64_t size) {
        return readBuffer(device(), *queue, buffer, size);
    }

    std::unique_ptr<RenderShader> shader(const std::uint32_t* code, std::uint64_t size, const char* entryPoint) {
        return device().createShader(code, size, entryPoint, RenderShaderFormat::SPIRV);
    }
};

// The full-screen triangle in the constant colour into one R8G8B8A8_UNORM target.
inline RenderGraphicsPipelineDesc constantColorDesc(const RenderPipelineLayout* layout, const RenderShader* vertex,
                                                    const RenderShader* pixel, std::uint32_t sampleCount = 1) {
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.vertexShader = vertex;
    desc.pixelShader = pixel;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.depthFunction = RenderComparisonFunction::ALWAYS;
    desc.depthClipEnabled = true;
    desc.logicOp = RenderLogicOperation::NOOP;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetBlend[0] = opaqueBlend();
    desc.multisampling.sampleCount = sampleCount;
    return desc;
}

} // namespace Vaelo::testing
