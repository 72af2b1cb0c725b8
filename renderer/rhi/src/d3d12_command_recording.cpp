/*
 * Works out, as plain values and without calling D3D12, what a command list needs for barriers,
 * buffer-to-texture copies, ray dispatches and vertex buffers. A barrier is planned in two steps:
 * the stages, the access or layout and the resource's flags give a target state, which is then
 * compared with the state tracked so far. The caller owns that tracked state, and planning
 * overwrites it at once. Planned barriers must therefore be recorded, and in the order they were
 * planned.
 */
#include "vaelo/d3d12_command_recording.h"

#include "vaelo/d3d12_values.h"

namespace Vaelo {

using namespace D3D12Value;

// The first matching test wins, so the order matters. Acceleration structures come first because
// D3D12 keeps their buffers in that one state for life, whatever the stages and access.
std::uint32_t d3d12BufferState(RenderBarrierStages stages, RenderBufferAccess access, RenderBufferFlags flags) {
    const bool read = access == RenderBufferAccess::READ;
    const bool write =
        (static_cast<std::uint32_t>(access) & static_cast<std::uint32_t>(RenderBufferAccess::WRITE)) != 0;
    if ((flags & RenderBufferFlag::ACCELERATION_STRUCTURE) != 0) {
        return ResourceStateRaytracingAccelerationStructure;
    }
    // The stages are compared whole, not bit by bit: COPY together with another stage is no match
    // here. Neither is an access that both reads and writes, which goes on to the tests below.
    if (stages == RenderBarrierStage::COPY) {
        if (access == RenderBufferAccess::WRITE) {
            return ResourceStateCopyDest;
        }
        if (read) {
            return ResourceStateCopySource;
        }
    }
    if (write && (flags & RenderBufferFlag::UNORDERED_ACCESS_BARRIERS) != 0) {
        return ResourceStateUnorderedAccess;
    }
    if (stages == (RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE) && read) {
        return ResourceStatePixelShaderResource | ResourceStateNonPixelShaderResource;
    }
    if (stages == RenderBarrierStage::GRAPHICS && read) {
        if ((flags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) != 0) {
            return ResourceStateVertexAndConstantBuffer;
        }
        if ((flags & RenderBufferFlag::INDEX) != 0) {
            return ResourceStateIndexBuffer;
        }
        return ResourceStatePixelShaderResource;
    }
    return ResourceStateCommon;
}

std::uint32_t d3d12TextureState(RenderBarrierStages stages, RenderTextureLayout layout, RenderTextureFlags flags) {
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        return (flags & RenderTextureFlag::UNORDERED_ACCESS) != 0 ? ResourceStateUnorderedAccess : ResourceStateCommon;
    case RenderTextureLayout::SHADER_READ:
        // Only a single stage narrows the state. Any other combination, including none, gets both
        // shader-resource states, so graphics and compute can each read the texture.
        if (stages == RenderBarrierStage::GRAPHICS) {
            return ResourceStatePixelShaderResource;
        }
        if (stages == RenderBarrierStage::COMPUTE) {
            return ResourceStateNonPixelShaderResource;
        }
        return ResourceStatePixelShaderResource | ResourceStateNonPixelShaderResource;
    case RenderTextureLayout::COLOR_WRITE:
        return ResourceStateRenderTarget;
    case RenderTextureLayout::DEPTH_WRITE:
        return ResourceStateDepthWrite;
    case RenderTextureLayout::DEPTH_READ:
        // Adding the shader-resource states lets a depth texture be tested against and sampled
        // with no barrier in between.
        return ResourceStateDepthRead | ResourceStatePixelShaderResource | ResourceStateNonPixelShaderResource;
    case RenderTextureLayout::COPY_SOURCE:
        return ResourceStateCopySource;
    case RenderTextureLayout::COPY_DEST:
        return ResourceStateCopyDest;
    case RenderTextureLayout::RESOLVE_SOURCE:
        return ResourceStateResolveSource;
    case RenderTextureLayout::RESOLVE_DEST:
        return ResourceStateResolveDest;
    default:
        // Presenting reads the common state.
        return ResourceStateCommon;
    }
}

namespace {

// A changed state gives a transition, which by itself orders the work before and after it. With an
// unchanged state, a resource that shaders may write still needs an unordered-access barrier, or
// two dispatches writing it could overlap. Otherwise the result is empty and nothing has to be
// recorded.
std::optional<D3D12ResourceBarrierValues> stateChange(std::uint32_t target, bool orderWrites, std::uint32_t& state) {
    std::optional<D3D12ResourceBarrierValues> barrier;
    if (target != state) {
        barrier = D3D12ResourceBarrierValues{D3D12BarrierKind::Transition, state, target};
    } else if (orderWrites) {
        barrier = D3D12ResourceBarrierValues{D3D12BarrierKind::UnorderedAccess, state, state};
    }
    // Comes last because the barrier above holds the old state as its starting point.
    state = target;
    return barrier;
}

} // namespace

std::optional<D3D12ResourceBarrierValues> planD3D12BufferBarrier(RenderBarrierStages stages, RenderBufferAccess access,
                                                                 RenderBufferFlags flags, std::uint32_t& state) {
    // An acceleration structure's target state is always the same, so once it is tracked, this
    // flag is what still yields a barrier between a build and the work that reads its result.
    const bool orderWrites =
        (flags & (RenderBufferFlag::UNORDERED_ACCESS_BARRIERS | RenderBufferFlag::ACCELERATION_STRUCTURE)) != 0;
    return stateChange(d3d12BufferState(stages, access, flags), orderWrites, state);
}

std::optional<D3D12ResourceBarrierValues> planD3D12TextureBarrier(RenderBarrierStages stages,
                                                                  RenderTextureLayout layout, RenderTextureFlags flags,
                                                                  std::uint32_t& state,
                                                                  RenderTextureLayout& currentLayout) {
    // Stored even when no barrier results, since different layouts can share a state: GENERAL
    // without unordered access and PRESENT both map to the common state.
    currentLayout = layout;
    return stateChange(d3d12TextureState(stages, layout, flags), (flags & RenderTextureFlag::UNORDERED_ACCESS) != 0,
                       state);
}

bool d3d12UsesSamplePositions(const RenderTextureDesc& desc) {
    return (desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0 && desc.multisampling.sampleCount >= 2 &&
           desc.multisampling.sampleLocationsEnabled;
}

D3D12PlacedFootprint planD3D12PlacedFootprint(const RenderTextureCopyLocation& location) {
    D3D12PlacedFootprint footprint;
    footprint.format = renderFormatToDXGI(location.format);
    footprint.width = location.width;
    footprint.height = location.height;
    footprint.depth = location.depth;
    const auto code = static_cast<std::uint32_t>(location.format);
    // Relies on the block-compressed formats having consecutive codes from BC1_TYPELESS to
    // BC7_UNORM_SRGB.
    const bool blockCompressed = code >= static_cast<std::uint32_t>(RenderFormat::BC1_TYPELESS) &&
                                 code <= static_cast<std::uint32_t>(RenderFormat::BC7_UNORM_SRGB);
    const std::uint32_t elementSize = RenderFormatSize(location.format);
    if (blockCompressed) {
        // The API copies whole 4 x 4 blocks; a row of the buffer holds one row of blocks.
        footprint.width = (location.width + 3) / 4 * 4;
        footprint.height = (location.height + 3) / 4 * 4;
        // The element size counts for a whole block here. With 8-byte blocks, a width of 10 and a
        // row width of 16, the footprint is 12 texels wide and the pitch is 8 * 4 = 32 bytes.
        footprint.rowPitch = elementSize * ((location.rowWidth + 3) / 4);
    } else {
        footprint.rowPitch = elementSize * location.rowWidth;
    }
    return footprint;
}

D3D12RayDispatchRanges planD3D12RayDispatch(std::uint64_t tableAddress, const RenderShaderBindingGroupsInfo& groups) {
    const auto range = [&](const RenderShaderBindingGroupInfo& group) {
        D3D12ShaderTableRange result;
        if (group.size != 0) {
            // Starts at the chosen record: with offset 64, start index 2 and stride 32 the range
            // begins 128 bytes into the table. An empty group skips this and keeps the default
            // start, so it never points at another group's records.
            result.start = tableAddress + group.offset + std::uint64_t{group.startIndex} * group.stride;
        }
        result.size = group.size;
        result.stride = group.stride;
        return result;
    };
    D3D12RayDispatchRanges ranges;
    ranges.rayGeneration = range(groups.rayGen);
    // A dispatch starts at one ray-generation record: its range has no stride.
    ranges.rayGeneration.stride = 0;
    ranges.miss = range(groups.miss);
    ranges.hitGroup = range(groups.hitGroup);
    ranges.callable = range(groups.callable);
    return ranges;
}

// Looks for the slot's own number, not its position in the array, so slots may be listed in any
// order. The first match wins; a null list or an unlisted slot gives 0.
std::uint32_t d3d12VertexBufferStride(const RenderInputSlot* inputSlots, std::uint32_t count, std::uint32_t slot) {
    if (inputSlots == nullptr) {
        return 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (inputSlots[i].index == slot) {
            return inputSlots[i].stride;
        }
    }
    return 0;
}

} // namespace Vaelo
