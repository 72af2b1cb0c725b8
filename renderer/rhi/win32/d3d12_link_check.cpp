// Makes every object the Direct3D 12 back end offers so far and writes every kind of descriptor,
// so that linking this program proves the back end links against the Windows libraries. Run
// on a Windows machine it also prints what the device reports; it exits 1 without a device.

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>

#include "vaelo/render_device.h"

int main() {
    using namespace Vaelo;
    const std::unique_ptr<RenderInterface> renderInterface = createD3D12Interface();
    if (!renderInterface) {
        return 1;
    }
    const std::unique_ptr<RenderDevice> device = renderInterface->createDevice();
    if (!device) {
        return 1;
    }
    const RenderDeviceDescription& description = device->getDescription();
    std::printf("%s vendor 0x%X driver 0x%llX memory %llu, 4x MSAA %s\n", description.name.c_str(),
                description.vendorId, static_cast<unsigned long long>(description.driverVersion),
                static_cast<unsigned long long>(description.dedicatedVideoMemory),
                (device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & COUNT_4) != 0 ? "yes" : "no");

    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.allowOnlyBuffers = true;
    const std::unique_ptr<RenderPool> pool = device->createPool(poolDesc);
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 4096;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    bufferDesc.flags = RenderBufferFlag::CONSTANT | RenderBufferFlag::FORMATTED;
    const std::unique_ptr<RenderBuffer> buffer = pool->createBuffer(bufferDesc);
    buffer->setName("link check buffer");
    if (void* data = buffer->map(0, nullptr)) {
        static_cast<unsigned char*>(data)[0] = 1;
        const RenderRange written = {0, 1};
        buffer->unmap(0, &written);
    }
    const std::unique_ptr<RenderBufferFormattedView> formattedView =
        buffer->createBufferFormattedView(RenderFormat::R32_UINT);

    RenderBufferDesc structureDesc;
    structureDesc.size = 65536;
    structureDesc.heapType = RenderHeapType::DEFAULT;
    structureDesc.flags = RenderBufferFlag::ACCELERATION_STRUCTURE;
    const std::unique_ptr<RenderBuffer> structureBuffer = device->createBuffer(structureDesc);
    RenderAccelerationStructureDesc accelerationDesc;
    accelerationDesc.type = RenderAccelerationStructureType::TOP_LEVEL;
    accelerationDesc.buffer = {structureBuffer.get(), 0};
    accelerationDesc.size = 65536;
    const std::unique_ptr<RenderAccelerationStructure> accelerationStructure =
        device->createAccelerationStructure(accelerationDesc);

    RenderTextureDesc colorDesc;
    colorDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    colorDesc.width = 320;
    colorDesc.height = 240;
    colorDesc.depth = 1;
    colorDesc.mipLevels = 1;
    colorDesc.format = RenderFormat::R8G8B8A8_UNORM;
    colorDesc.flags = RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::UNORDERED_ACCESS;
    RenderClearValue colorClear;
    colorClear.format = colorDesc.format;
    colorDesc.optimizedClearValue = &colorClear;
    const std::unique_ptr<RenderTexture> color = device->createTexture(colorDesc);
    color->setName("link check colour");
    RenderTextureDesc depthDesc = colorDesc;
    depthDesc.format = RenderFormat::D32_FLOAT;
    depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
    RenderClearValue depthClear;
    depthClear.format = depthDesc.format;
    depthClear.depth = 1.0f;
    depthDesc.optimizedClearValue = &depthClear;
    const std::unique_ptr<RenderTexture> depth = device->createTexture(depthDesc);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::D32_FLOAT;
    viewDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    viewDesc.mipLevels = 1;
    const std::unique_ptr<RenderTextureView> depthView = depth->createTextureView(viewDesc);

    const RenderTexture* colorAttachments[] = {color.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colorAttachments;
    framebufferDesc.colorAttachmentsCount = 1;
    framebufferDesc.depthAttachment = depth.get();
    const std::unique_ptr<RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);

    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = RenderFilter::LINEAR;
    const std::unique_ptr<RenderSampler> sampler = device->createSampler(samplerDesc);
    const unsigned char shaderBytes[4] = {};
    const std::unique_ptr<RenderShader> shader =
        device->createShader(shaderBytes, sizeof(shaderBytes), "main", RenderShaderFormat::DXIL);

    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::FORMATTED_BUFFER, 1, 1, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 0, nullptr},
        {RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 1, 2, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 1, 3, nullptr},
    };
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = static_cast<std::uint32_t>(std::size(ranges));
    setDesc.lastRangeIsBoundless = true;
    setDesc.boundlessRangeSize = 64;
    const std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
    set->setBuffer(0, buffer.get(), 0, nullptr, nullptr);
    set->setBuffer(1, buffer.get(), 0, nullptr, formattedView.get());
    set->setTexture(2, color.get(), RenderTextureLayout::GENERAL, nullptr);
    set->setAccelerationStructure(3, accelerationStructure.get());
    set->setSampler(4, sampler.get());
    set->setTexture(5, depth.get(), RenderTextureLayout::SHADER_READ, depthView.get());

    std::printf("framebuffer %ux%u\n", framebuffer->getWidth(), framebuffer->getHeight());
    return 0;
}
