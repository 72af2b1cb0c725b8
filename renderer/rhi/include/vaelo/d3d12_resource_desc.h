#pragma once

// How the Direct3D 12 back end describes resources to the API: resource descriptions, initial
// states, heap types and flags, target views, samplers, view swizzles and framebuffer targets,
// as plain numbers computed from the interface's records.

#include <cstdint>
#include <span>
#include <vector>

#include "vaelo/render_types.h"

namespace Vaelo {

// The fields of a D3D12_RESOURCE_DESC (alignment 0, sample quality 0).
struct D3D12ResourceValues {
    std::uint32_t dimension = 0;
    std::uint64_t width = 0;
    std::uint32_t height = 1;
    std::uint16_t depthOrArraySize = 1;
    std::uint16_t mipLevels = 1;
    // DXGI_FORMAT number.
    std::uint32_t format = 0;
    std::uint32_t sampleCount = 1;
    std::uint32_t layout = 0;
    std::uint32_t flags = 0;
};

// A buffer of the description's size, unordered access allowed when it may be written by
// shaders or hold an acceleration structure (flags 0x20, 0x80 or 0x200).
D3D12ResourceValues d3d12BufferResource(const RenderBufferDesc& desc);
// The state a buffer starts in: acceleration-structure storage, else common; upload memory
// adds generic read and readback memory copy destination, the only states they can have.
std::uint32_t d3d12BufferInitialState(const RenderBufferDesc& desc);
// Textures start in the common state.
D3D12ResourceValues d3d12TextureResource(const RenderTextureDesc& desc);

// D3D12_HEAP_TYPE: readback, upload, or default for anything else.
std::uint32_t d3d12HeapType(RenderHeapType heapType);
// D3D12_HEAP_FLAGS of a pool's memory: buffers only when the pool says so.
std::uint32_t d3d12PoolHeapFlags(const RenderPoolDesc& desc);

// Whether a clear value of the format holds depth and stencil rather than a colour.
bool d3d12ClearsDepth(RenderFormat format);

// A render-target or depth-stencil view as the API takes it.
struct D3D12TargetView {
    // DXGI_FORMAT number.
    std::uint32_t format = 0;
    // D3D12_RTV_DIMENSION or D3D12_DSV_DIMENSION number.
    std::uint32_t dimension = 0;
    // D3D12_DSV_FLAGS.
    std::uint32_t flags = 0;
};

// The one render-target view of a texture made as a render target: its first mip (and first
// depth slice), multisampled when it has two or more samples.
D3D12TargetView d3d12RenderTargetView(const RenderTextureDesc& desc);
// The depth-stencil views of a texture made as a depth target: the first writable, the second
// read-only (`readOnly`).
D3D12TargetView d3d12DepthStencilView(const RenderTextureDesc& desc, bool readOnly);

// The heap a texture's target views live in.
enum class D3D12TargetHeap : std::uint32_t {
    RenderTargets = 0,
    DepthStencils = 1,
};

// Where a texture's target views lie: one render-target view, or the two depth-stencil views.
struct D3D12TargetDescriptors {
    std::uint32_t offset = 0;
    // 0 when the texture has none.
    std::uint32_t count = 0;
    D3D12TargetHeap heap = D3D12TargetHeap::RenderTargets;
};

// An attachment as a framebuffer sees it.
struct D3D12FramebufferAttachment {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    D3D12TargetDescriptors targets;
};

// What a framebuffer binds: heap slots of the colour views and of the depth view (NoSlot when
// the attachment has no such view), and its size.
struct D3D12FramebufferTargets {
    static constexpr std::uint32_t NoSlot = 0xFFFFFFFF;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> colorSlots;
    std::uint32_t depthSlot = NoSlot;
};

// The size comes from the first colour attachment, or from the depth attachment without one; a
// read-only depth attachment binds its second (read-only) view.
D3D12FramebufferTargets planD3D12Framebuffer(std::span<const D3D12FramebufferAttachment> colors,
                                             const D3D12FramebufferAttachment* depth, bool depthReadOnly);

// The fields of a D3D12_SAMPLER_DESC.
struct D3D12SamplerValues {
    std::uint32_t filter = 0;
    std::uint32_t addressU = 0;
    std::uint32_t addressV = 0;
    std::uint32_t addressW = 0;
    float mipLODBias = 0.0f;
    std::uint32_t maxAnisotropy = 0;
    std::uint32_t comparisonFunc = 0;
    float borderColor[4] = {};
    float minLOD = 0.0f;
    float maxLOD = 0.0f;
};

D3D12SamplerValues encodeD3D12Sampler(const RenderSamplerDesc& desc);

// D3D12_COMPARISON_FUNC of samplers and depth tests: less to always carry the API's numbers,
// anything else is never.
std::uint32_t d3d12ComparisonFunc(RenderComparisonFunction function);

// Each output component from its swizzle: zero, one, a memory channel, or its own channel.
std::uint32_t d3d12ComponentMapping(const RenderComponentMapping& mapping);

// The DXGI format shaders read a texture of `format` through: D32_FLOAT, which shaders cannot
// sample, reads as R32_FLOAT.
std::uint32_t d3d12TextureViewFormat(RenderFormat format);

} // namespace Vaelo
