#pragma once

// The decisions a Direct3D 12 command list makes while recording, free of the API: the
// resource state each abstract access or layout means, which barriers a barriers call issues
// and in what batches, placed footprints of texture copies, the table ranges of a ray dispatch
// and vertex-buffer strides.

#include <cstdint>
#include <optional>
#include <vector>

#include "vaelo/render_types.h"

namespace Vaelo {

// D3D12_RESOURCE_STATES of a buffer used for `access` by `stages`.
std::uint32_t d3d12BufferState(RenderBarrierStages stages, RenderBufferAccess access, RenderBufferFlags flags);
// D3D12_RESOURCE_STATES of a texture in `layout` for `stages`.
std::uint32_t d3d12TextureState(RenderBarrierStages stages, RenderTextureLayout layout, RenderTextureFlags flags);

enum class D3D12BarrierKind : std::uint8_t {
    // From `before` to `after`, all subresources.
    Transition,
    // Orders shader writes to a resource that keeps its state.
    UnorderedAccess,
};

struct D3D12ResourceBarrierValues {
    D3D12BarrierKind kind = D3D12BarrierKind::Transition;
    std::uint32_t before = 0;
    std::uint32_t after = 0;
};

// Moves a buffer's tracked `state` to what (stages, access) needs and returns the barrier
// that takes: a transition when the state changes; when it does not, an unordered-access
// barrier for buffers that shaders write (flag 0x200) or acceleration structures, else none.
std::optional<D3D12ResourceBarrierValues> planD3D12BufferBarrier(RenderBarrierStages stages, RenderBufferAccess access,
                                                                 RenderBufferFlags flags, std::uint32_t& state);
// The same for a texture, which also records its new `layout`; an unchanged state takes an
// unordered-access barrier only for unordered-access textures.
std::optional<D3D12ResourceBarrierValues> planD3D12TextureBarrier(RenderBarrierStages stages,
                                                                  RenderTextureLayout layout, RenderTextureFlags flags,
                                                                  std::uint32_t& state,
                                                                  RenderTextureLayout& currentLayout);

// Whether a texture is a multisampled depth target with programmable sample positions: the
// API wants its positions set around every barrier and copy that touches it.
bool d3d12UsesSamplePositions(const RenderTextureDesc& desc);

// One barrier of a barriers call and what it is for: buffer or texture barrier `index` of the
// call.
struct D3D12PlannedBarrier {
    D3D12ResourceBarrierValues barrier;
    bool texture = false;
    std::uint32_t index = 0;
};

// What a barriers call issues, in this order: each barrier of `alone` by itself, with its
// texture's sample positions set; then, when there were any, the positions reset; then all of
// `batch` in one call. Meant to be kept per thread and refilled.
struct D3D12BarrierPlan {
    std::vector<D3D12PlannedBarrier> alone;
    std::vector<D3D12PlannedBarrier> batch;
};

// What the planner reads and updates of a buffer and of a texture.
struct D3D12BufferTracking {
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    std::uint32_t* state = nullptr;
};

struct D3D12TextureTracking {
    const RenderTextureDesc* desc = nullptr;
    std::uint32_t* state = nullptr;
    RenderTextureLayout* layout = nullptr;
};

// Plans a barriers call, moving every named resource to its new state. `bufferOf` and
// `textureOf` give the tracking of a RenderBuffer* and a RenderTexture*.
template <typename BufferOf, typename TextureOf>
void planD3D12Barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                       std::uint32_t bufferBarrierCount, const RenderTextureBarrier* textureBarriers,
                       std::uint32_t textureBarrierCount, BufferOf&& bufferOf, TextureOf&& textureOf,
                       D3D12BarrierPlan& plan) {
    plan.alone.clear();
    plan.batch.clear();
    for (std::uint32_t i = 0; i < bufferBarrierCount; ++i) {
        const D3D12BufferTracking buffer = bufferOf(bufferBarriers[i].buffer);
        if (const auto barrier =
                planD3D12BufferBarrier(stages, bufferBarriers[i].access, buffer.flags, *buffer.state)) {
            plan.batch.push_back({*barrier, false, i});
        }
    }
    for (std::uint32_t i = 0; i < textureBarrierCount; ++i) {
        const D3D12TextureTracking texture = textureOf(textureBarriers[i].texture);
        const auto barrier = planD3D12TextureBarrier(stages, textureBarriers[i].layout, texture.desc->flags,
                                                     *texture.state, *texture.layout);
        if (barrier) {
            (d3d12UsesSamplePositions(*texture.desc) ? plan.alone : plan.batch).push_back({*barrier, true, i});
        }
    }
}

// A buffer copy location of a texture copy: its size, block-compressed sizes rounded up to
// whole 4 x 4 blocks, and the bytes of one row (of texels, or of blocks).
struct D3D12PlacedFootprint {
    // DXGI_FORMAT number.
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t rowPitch = 0;
};

D3D12PlacedFootprint planD3D12PlacedFootprint(const RenderTextureCopyLocation& location);

// The GPU address range of one group of a shader binding table in a ray dispatch.
struct D3D12ShaderTableRange {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t stride = 0;
};

// Ray generation, miss, hit group and callable ranges of a table at `tableAddress`; an empty
// group has address 0.
struct D3D12RayDispatchRanges {
    D3D12ShaderTableRange rayGeneration;
    D3D12ShaderTableRange miss;
    D3D12ShaderTableRange hitGroup;
    D3D12ShaderTableRange callable;
};

D3D12RayDispatchRanges planD3D12RayDispatch(std::uint64_t tableAddress, const RenderShaderBindingGroupsInfo& groups);

// The stride of vertex-buffer slot `slot`: that of the first of `count` input slots with that
// index, 0 without one.
std::uint32_t d3d12VertexBufferStride(const RenderInputSlot* inputSlots, std::uint32_t count, std::uint32_t slot);

} // namespace Vaelo
