#pragma once

// The Direct3D 12 objects that hold no object of the API: views, samplers, shaders and
// acceleration structures keep what a descriptor write, a pipeline or a build later needs.

#include <cstdint>
#include <string>
#include <vector>

#include "vaelo/d3d12_descriptors.h"
#include "vaelo/d3d12_resource_desc.h"
#include "vaelo/render_device.h"

namespace Vaelo {

struct D3D12Buffer;
struct D3D12Device;
struct D3D12Texture;

// The typed view formatted-buffer descriptors use; the descriptor is made when a set is
// written.
struct D3D12BufferFormattedView : RenderBufferFormattedView {
    RenderFormat format = RenderFormat::UNKNOWN;
    // Not owned.
    D3D12Buffer* buffer = nullptr;

    D3D12BufferFormattedView(D3D12Buffer* buffer, RenderFormat format);
};

// What a texture descriptor sees of a texture.
struct D3D12TextureView : RenderTextureView, D3D12TextureViewValues {
    // Not owned.
    D3D12Texture* texture = nullptr;

    D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc);
};

struct D3D12Sampler : RenderSampler {
    D3D12SamplerValues samplerDesc;
    D3D12Device* device = nullptr;
    // Kept for static samplers, which take a border colour by name and a shader visibility.
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::UNKNOWN;

    D3D12Sampler(D3D12Device* device, const RenderSamplerDesc& desc);
};

struct D3D12Shader : RenderShader {
    std::vector<std::uint8_t> bytecode;
    std::string entryPointName;
    D3D12Device* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    // Copies `size` bytes and the name (empty when null).
    D3D12Shader(D3D12Device* device, const void* data, std::uint64_t size, const char* entryPointName,
                RenderShaderFormat format);
};

// Lives in a region of a buffer; the command list builds it there.
struct D3D12AccelerationStructure : RenderAccelerationStructure {
    D3D12Device* device = nullptr;
    // Not owned.
    const D3D12Buffer* buffer = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    D3D12AccelerationStructure(D3D12Device* device, const D3D12Buffer* buffer,
                               const RenderAccelerationStructureDesc& desc);
};

} // namespace Vaelo
