/*
 * Constructors that translate the renderer's descriptions into the values D3D12 objects hold. They
 * only record the device, buffer and texture pointers passed in and call nothing through them.
 */
#include "vaelo/d3d12_objects.h"

namespace Vaelo {

D3D12BufferFormattedView::D3D12BufferFormattedView(D3D12Buffer* buffer, RenderFormat format)
    : format(format), buffer(buffer) {}

D3D12TextureView::D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc) : texture(texture) {
    this->format = d3d12TextureViewFormat(desc.format);
    dimension = desc.dimension;
    mipLevels = desc.mipLevels;
    mipSlice = desc.mipSlice;
    componentMapping = d3d12ComponentMapping(desc.componentMapping);
}

// The border colour and visibility stay in the renderer's own enums, because
// planD3D12RootSignature translates them when the sampler becomes a static one.
D3D12Sampler::D3D12Sampler(D3D12Device* device, const RenderSamplerDesc& desc)
    : samplerDesc(encodeD3D12Sampler(desc)), device(device), borderColor(desc.borderColor),
      shaderVisibility(desc.shaderVisibility) {}

// The size counts bytes from data. A null entry point name becomes an empty string, since a
// std::string must not be built from null.
D3D12Shader::D3D12Shader(D3D12Device* device, const void* data, std::uint64_t size, const char* entryPointName,
                         RenderShaderFormat format)
    : bytecode(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size),
      entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {}

D3D12AccelerationStructure::D3D12AccelerationStructure(D3D12Device* device, const D3D12Buffer* buffer,
                                                       const RenderAccelerationStructureDesc& desc)
    : device(device), buffer(buffer), offset(desc.buffer.offset), size(desc.size), type(desc.type) {}

} // namespace Vaelo
