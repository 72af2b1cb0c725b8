/*
 * Records the back end's commands into a Direct3D 12 command list, turning portable arguments into
 * API structures on the way. Recording runs between begin() and end(); a pipeline layout has to be
 * set before the push constants and descriptor sets that go by it, and a framebuffer before its
 * clears. The list remembers layouts, graphics pipeline, topology, framebuffer, descriptor heaps
 * and sample positions, partly to look things up later and partly to leave out repeated API calls,
 * so those members must stay in step with what was really recorded. Topology, descriptor heaps and
 * the framebuffer's sample positions are recorded late, by the first command that needs them. When
 * the API list or a needed newer interface is null, commands are dropped silently.
 */
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/thread_exit.h"
#include "vaelo/d3d12_command_recording.h"
#include "vaelo/d3d12_interface.h"
#include "vaelo/d3d12_raytracing.h"
#include "vaelo/d3d12_values.h"

namespace Vaelo {

namespace {

// Scratch arrays of the recording thread, shared by every list it records so that recording
// allocates nothing once they have grown.
struct RecordingScratch {
    // Refilled by barriers(), which reads its two parts: barriers that go alone and barriers that
    // go in one batch.
    D3D12BarrierPlan barrierPlan;
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
    std::vector<D3D12_VERTEX_BUFFER_VIEW> vertexBufferViews;
    std::vector<D3D12_VIEWPORT> viewports;
    std::vector<D3D12_RECT> scissors;
    std::vector<D3D12_RECT> colorClearRects;
    std::vector<D3D12_RECT> depthClearRects;
    std::vector<D3D12_SAMPLE_POSITION> samplePositions;
};

// Each array is cleared by the method that fills it, and what it holds lasts only until the next
// use on the same thread. Pointers into it may go to an API call made at once, but must not be
// kept.
RecordingScratch& recordingScratch() {
    return platform::thread_object<RecordingScratch>();
}

// A missing buffer gives 0 whatever the offset is: an offset of 256 into a null buffer is 0, not
// 256, so the API sees a null address and not a small invalid one.
D3D12_GPU_VIRTUAL_ADDRESS addressOf(const RenderBufferReference& reference) {
    const auto* buffer = static_cast<const D3D12Buffer*>(reference.ref);
    if (buffer == nullptr || buffer->resource == nullptr) {
        return 0;
    }
    return buffer->resource->GetGPUVirtualAddress() + reference.offset;
}

// Passes null through, so callers test one pointer for both a missing buffer and a buffer without
// a resource.
ID3D12Resource* resourceOf(const RenderBuffer* buffer) {
    return buffer != nullptr ? static_cast<const D3D12Buffer*>(buffer)->resource : nullptr;
}

ID3D12Resource* resourceOf(const RenderTexture* texture) {
    return texture != nullptr ? static_cast<const D3D12Texture*>(texture)->resource : nullptr;
}

D3D12_RECT apiRect(const RenderRect& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

// The rectangles of a clear in `rects`; null for a clear of the whole attachment.
const D3D12_RECT* clearRects(std::vector<D3D12_RECT>& rects, const RenderRect* clearRects, std::uint32_t count) {
    // The vector belongs to the thread's scratch and still holds the rectangles of the previous
    // clear.
    rects.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        rects.push_back(apiRect(clearRects[i]));
    }
    // Direct3D 12 clears the whole view when given no rectangles. The pointer is good only until
    // the same vector is filled again.
    return rects.empty() ? nullptr : rects.data();
}

// The UAV and Transition members share a union, so only the one matching Type is filled. A null
// resource in a UAV barrier would mean every unordered access; barriers() leaves out entries
// without a resource before it calls this.
D3D12_RESOURCE_BARRIER apiBarrier(const D3D12ResourceBarrierValues& values, ID3D12Resource* resource) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    if (values.kind == D3D12BarrierKind::UnorderedAccess) {
        barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
        barrier.UAV.pResource = resource;
    } else {
        barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        barrier.Transition.pResource = resource;
        // The whole resource changes state at once, which fits the single tracked state that each
        // buffer or texture keeps.
        barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
        barrier.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(values.before);
        barrier.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(values.after);
    }
    return barrier;
}

// A placed footprint describes texels laid out in a buffer, and any other type names one
// subresource of a texture. A missing buffer or texture leaves pResource null, which
// copyTextureRegion tests before it records anything.
D3D12_TEXTURE_COPY_LOCATION copyLocation(const RenderTextureCopyLocation& location) {
    D3D12_TEXTURE_COPY_LOCATION result = {};
    if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const D3D12PlacedFootprint footprint = planD3D12PlacedFootprint(location);
        result.pResource = resourceOf(location.buffer);
        result.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        // The offset goes through in bytes as the caller gave it, while the size, format and row
        // pitch come from the plan.
        result.PlacedFootprint.Offset = location.offset;
        result.PlacedFootprint.Footprint.Format = static_cast<DXGI_FORMAT>(footprint.format);
        result.PlacedFootprint.Footprint.Width = footprint.width;
        result.PlacedFootprint.Footprint.Height = footprint.height;
        result.PlacedFootprint.Footprint.Depth = footprint.depth;
        result.PlacedFootprint.Footprint.RowPitch = footprint.rowPitch;
    } else {
        result.pResource = resourceOf(location.texture);
        result.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        result.SubresourceIndex = location.subresourceIndex;
    }
    return result;
}

// The texture must not be null. The resolves call this only after resourceOf has found a resource
// for the same texture.
DXGI_FORMAT formatOf(const RenderTexture* texture) {
    return static_cast<DXGI_FORMAT>(renderFormatToDXGI(static_cast<const D3D12Texture*>(texture)->desc.format));
}

} // namespace

// The allocator comes first because the list is created from it. Every early return leaves d3d
// null, and that null is what the recording methods test, so a failed list can still be called and
// records nothing.
D3D12CommandList::D3D12CommandList(D3D12CommandQueue* queue, RenderCommandListType type)
    : device(queue->device), type(type) {
    const std::optional<std::uint32_t> listType = d3d12CommandListType(type);
    if (!listType) {
        return;
    }
    const auto apiType = static_cast<D3D12_COMMAND_LIST_TYPE>(*listType);
    HRESULT result = device->d3d->CreateCommandAllocator(apiType, IID_PPV_ARGS(commandAllocator.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateCommandAllocator", result);
        return;
    }
    result = device->d3d->CreateCommandList(0, apiType, commandAllocator.get(), nullptr, IID_PPV_ARGS(d3d.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateCommandList", result);
        return;
    }
    // Where the system has no newer interface these stay null (Wine's offers none past the
    // second), and what needs them is not recorded.
    d3d->QueryInterface(IID_PPV_ARGS(d3d1.put()));
    d3d->QueryInterface(IID_PPV_ARGS(d3d4.put()));
    // Lists are handed out closed, like the interface's.
    d3d->Close();
}

// Binds the view and sampler heaps once per recording, when the first descriptor set is bound. The
// flag is cleared by forgetRememberedBindings, since a list that has been reset has no heaps
// bound.
void D3D12CommandList::setDescriptorHeaps() {
    if (!d3d || descriptorHeapsSet) {
        return;
    }
    ID3D12DescriptorHeap* heaps[] = {device->viewHeapAllocator->shaderHeap.get(),
                                     device->samplerHeapAllocator->shaderHeap.get()};
    // Both heaps go in one call because each call replaces the whole set: binding them one after
    // the other would leave only the second.
    d3d->SetDescriptorHeaps(2, heaps);
    descriptorHeapsSet = true;
}

// The GPU must have finished with what was last recorded here, because resetting the allocator
// reuses the memory of those commands. The allocator is reset before the list, which then starts
// recording into it. Remembered bindings are not cleared here; end() has done that.
void D3D12CommandList::begin() {
    if (!d3d) {
        return;
    }
    commandAllocator->Reset();
    d3d->Reset(commandAllocator.get(), nullptr);
    open = true;
}

void D3D12CommandList::end() {
    if (!d3d) {
        return;
    }
    // This records a command when positions are set, so it has to come before Close.
    resetSamplePositions();
    d3d->Close();
    open = false;
    // The next recording starts from empty API state. A value remembered across it would make a
    // later call look redundant and be left out.
    forgetRememberedBindings();
}

// Sample positions are not among these: samplePositionsSet is cleared only by
// resetSamplePositions, which records a command and so needs the list still open.
void D3D12CommandList::forgetRememberedBindings() {
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeGraphicsPipeline = nullptr;
    // No topology is set on a fresh list, so the first draw finds a difference and records its
    // pipeline's topology.
    activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    framebufferSamplePositionsApplied = false;
    descriptorHeapsSet = false;
}

// Makes the texture's own sample positions current for the commands that follow, or goes back to
// the standard ones when it has none. Copies, resolves and lone barriers pair this with
// resetSamplePositions; for a framebuffer the positions stay until something else changes them.
void D3D12CommandList::applySamplePositions(const D3D12Texture& texture) {
    const RenderMultisampling& multisampling = texture.desc.multisampling;
    if (!multisampling.sampleLocationsEnabled) {
        resetSamplePositions();
        return;
    }
    RecordingScratch& scratch = recordingScratch();
    scratch.samplePositions.clear();
    for (std::uint32_t i = 0; i < multisampling.sampleCount && i < RenderMultisampling::MaxLocations; ++i) {
        scratch.samplePositions.push_back({multisampling.sampleLocations[i].x, multisampling.sampleLocations[i].y});
    }
    // Returning before the flag is set keeps a rule that resetSamplePositions depends on:
    // samplePositionsSet is true only when d3d1 exists, so it can use d3d1 without a test.
    if (!d3d1) {
        return;
    }
    // The 1 is the number of pixels in the pattern, so every pixel gets the same positions. A
    // texture with 4 samples sends 4 samples for 1 pixel, 4 positions in all.
    d3d1->SetSamplePositions(static_cast<UINT>(scratch.samplePositions.size()), 1, scratch.samplePositions.data());
    samplePositionsSet = true;
}

void D3D12CommandList::resetSamplePositions() {
    if (!samplePositionsSet) {
        return;
    }
    // Zero counts and a null array bring back the API's standard positions.
    d3d1->SetSamplePositions(0, 0, nullptr);
    samplePositionsSet = false;
    // The framebuffer's positions, if they were current, are gone now. Clearing the flag makes the
    // next draw or clear record them again, for example after a texture copy between two draws.
    framebufferSamplePositionsApplied = false;
}

// Called ahead of draws and clears, so that setting a framebuffer costs nothing until it is used
// and positions disturbed by a copy, resolve or barrier in between are put back. The depth target
// decides the positions; color targets are not asked.
void D3D12CommandList::applyFramebufferSamplePositions() {
    if (framebufferSamplePositionsApplied || targetFramebuffer == nullptr) {
        return;
    }
    if (targetFramebuffer->depthTarget != nullptr) {
        applySamplePositions(*targetFramebuffer->depthTarget);
    }
    // Has to follow applySamplePositions, which may go through resetSamplePositions and clear this
    // same flag.
    framebufferSamplePositionsApplied = true;
}

// Plans the barriers portably, then records them in two steps: first the ones that need sample
// positions, one call each, then the rest in a single call. Barriers whose resource is missing are
// left out of both.
void D3D12CommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                std::uint32_t bufferBarrierCount, const RenderTextureBarrier* textureBarriers,
                                std::uint32_t textureBarrierCount) {
    if (!d3d) {
        return;
    }
    RecordingScratch& scratch = recordingScratch();
    D3D12BarrierPlan& plan = scratch.barrierPlan;
    // The two lambdas give the planner each resource's description and the addresses of its
    // tracked state, and for textures the layout too, so the planner needs no Direct3D types.
    planD3D12Barriers(
        stages, bufferBarriers, bufferBarrierCount, textureBarriers, textureBarrierCount,
        [](RenderBuffer* buffer) {
            auto* d3d12Buffer = static_cast<D3D12Buffer*>(buffer);
            return D3D12BufferTracking{d3d12Buffer->desc.flags, &d3d12Buffer->resourceStates};
        },
        [](RenderTexture* texture) {
            auto* d3d12Texture = static_cast<D3D12Texture*>(texture);
            return D3D12TextureTracking{&d3d12Texture->desc, &d3d12Texture->resourceStates, &d3d12Texture->layout};
        },
        plan);
    // A planned barrier holds an index into the caller's arrays, not a pointer, and its texture
    // flag says which of the two arrays is meant. The plan therefore makes sense only together
    // with the arrays it was made from.
    const auto resourceOfBarrier = [&](const D3D12PlannedBarrier& planned) {
        return planned.texture ? resourceOf(textureBarriers[planned.index].texture)
                               : resourceOf(bufferBarriers[planned.index].buffer);
    };
    // A multisampled depth target's barrier takes its sample positions, so it goes alone.
    for (const D3D12PlannedBarrier& planned : plan.alone) {
        ID3D12Resource* resource = resourceOfBarrier(planned);
        if (resource == nullptr) {
            continue;
        }
        // The index is used on the texture array without looking at the texture flag, so the
        // planner must put nothing but texture barriers in this part.
        applySamplePositions(*static_cast<const D3D12Texture*>(textureBarriers[planned.index].texture));
        const D3D12_RESOURCE_BARRIER barrier = apiBarrier(planned.barrier, resource);
        d3d->ResourceBarrier(1, &barrier);
    }
    // One reset after the loop is enough, because each pass sets the positions for its own
    // texture. The batch below then runs with the standard ones.
    if (!plan.alone.empty()) {
        resetSamplePositions();
    }
    scratch.barriers.clear();
    for (const D3D12PlannedBarrier& planned : plan.batch) {
        if (ID3D12Resource* resource = resourceOfBarrier(planned)) {
            scratch.barriers.push_back(apiBarrier(planned.barrier, resource));
        }
    }
    // The batch can be empty even when the plan was not, since entries without a resource were
    // skipped.
    if (!scratch.barriers.empty()) {
        d3d->ResourceBarrier(static_cast<UINT>(scratch.barriers.size()), scratch.barriers.data());
    }
}

// Nothing here looks at the bound pipeline, unlike prepareDraw for draws: the caller must have set
// a compute pipeline and its layout.
void D3D12CommandList::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    if (d3d) {
        d3d->Dispatch(x, y, z);
    }
}

// All four shader tables lie in the one buffer given; the plan works out where each starts from
// the buffer's address, the offset and the group information. Without the fourth list interface
// nothing is recorded.
void D3D12CommandList::traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                 RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroupsInfo& groupsInfo) {
    if (!d3d4) {
        return;
    }
    const auto* table = static_cast<const D3D12Buffer*>(shaderBindingTable.ref);
    const D3D12_GPU_VIRTUAL_ADDRESS tableAddress =
        table != nullptr && table->resource != nullptr ? table->resource->GetGPUVirtualAddress() : 0;
    const D3D12RayDispatchRanges ranges = planD3D12RayDispatch(tableAddress + shaderBindingTable.offset, groupsInfo);
    D3D12_DISPATCH_RAYS_DESC desc = {};
    // A dispatch runs a single ray generation record, so this range has a start and a size but no
    // stride, while the other three are tables that shaders index into.
    desc.RayGenerationShaderRecord = {ranges.rayGeneration.start, ranges.rayGeneration.size};
    desc.MissShaderTable = {ranges.miss.start, ranges.miss.size, ranges.miss.stride};
    desc.HitGroupTable = {ranges.hitGroup.start, ranges.hitGroup.size, ranges.hitGroup.stride};
    desc.CallableShaderTable = {ranges.callable.start, ranges.callable.size, ranges.callable.stride};
    desc.Width = width;
    desc.Height = height;
    desc.Depth = depth;
    d3d4->DispatchRays(&desc);
}

// Brings the list's late state up to date before a draw, and returns false when the draw has to be
// dropped.
bool D3D12CommandList::prepareDraw() {
    // Without a pipeline state there is nothing to draw with.
    if (!d3d || activeGraphicsPipeline == nullptr || !activeGraphicsPipeline->state) {
        return false;
    }
    // Consecutive pipelines of the same topology record it once. The comparison is with what was
    // recorded last, not with the previous pipeline.
    if (activeGraphicsPipeline->topology != activeTopology) {
        d3d->IASetPrimitiveTopology(static_cast<D3D12_PRIMITIVE_TOPOLOGY>(activeGraphicsPipeline->topology));
        activeTopology = activeGraphicsPipeline->topology;
    }
    applyFramebufferSamplePositions();
    return true;
}

void D3D12CommandList::drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                                     std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) {
    if (!prepareDraw()) {
        return;
    }
    d3d->DrawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void D3D12CommandList::drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                            std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                            std::uint32_t startInstanceLocation) {
    if (!prepareDraw()) {
        return;
    }
    d3d->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                              startInstanceLocation);
}

// The type field decides the cast, so it must match the object's real class. A list holds one
// pipeline at a time: a compute or ray-tracing pipeline displaces the graphics one, and drawing
// again takes another call with the graphics pipeline.
void D3D12CommandList::setPipeline(const RenderPipeline* pipeline) {
    if (!d3d || pipeline == nullptr) {
        return;
    }
    switch (static_cast<const D3D12Pipeline*>(pipeline)->type) {
    case D3D12Pipeline::Type::Compute:
        if (const auto& state = static_cast<const D3D12ComputePipeline*>(pipeline)->state) {
            d3d->SetPipelineState(state.get());
        }
        break;
    case D3D12Pipeline::Type::Graphics: {
        const auto* graphics = static_cast<const D3D12GraphicsPipeline*>(pipeline);
        if (graphics->state) {
            d3d->SetPipelineState(graphics->state.get());
        }
        // Remembered even when its state is null. prepareDraw then drops the draws, which would
        // otherwise run with whichever pipeline was bound before.
        activeGraphicsPipeline = graphics;
        break;
    }
    case D3D12Pipeline::Type::Raytracing: {
        const auto& stateObject = static_cast<const D3D12RaytracingPipeline*>(pipeline)->stateObject;
        // State objects can be bound only through the fourth list interface, which may be null.
        if (stateObject && d3d4) {
            d3d4->SetPipelineState1(stateObject.get());
        }
        break;
    }
    }
}

// The layout is remembered because later calls need its push-constant sizes and table indices. It
// is not owned and must stay alive while the list uses it. Changing to another root signature
// invalidates the arguments bound under the old one, so push constants and descriptor sets come
// after this call.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (!d3d) {
        return;
    }
    activeComputePipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    d3d->SetComputeRootSignature(d3d12RootSignatureOf(pipelineLayout));
}

// Graphics and compute have separate root signatures and remembered layouts, so setting one leaves
// the other's bindings as they are.
void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (!d3d) {
        return;
    }
    activeGraphicsPipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    d3d->SetGraphicsRootSignature(d3d12RootSignatureOf(pipelineLayout));
}

// Writes one whole range; there are no partial updates. The size is rounded up to 32-bit values:
// 16 bytes make 4 values, and 10 bytes make (10 + 3) / 4 = 3, so data must then have 12 readable
// bytes. The range index serves directly as the root parameter index. A call with no layout set or
// an index past the last range is dropped.
void D3D12CommandList::setPushConstants(std::uint32_t rangeIndex, const void* data, bool graphics) {
    const D3D12PipelineLayout* layout = graphics ? activeGraphicsPipelineLayout : activeComputePipelineLayout;
    if (!d3d || layout == nullptr || rangeIndex >= layout->pushConstantRanges.size()) {
        return;
    }
    // Push-constant ranges are the layout's first root parameters.
    const UINT valueCount = (layout->pushConstantRanges[rangeIndex].size + 3) / 4;
    if (graphics) {
        d3d->SetGraphicsRoot32BitConstants(rangeIndex, valueCount, data, 0);
    } else {
        d3d->SetComputeRoot32BitConstants(rangeIndex, valueCount, data, 0);
    }
}

// Copies the set's changed descriptors to the shader-visible heaps, then points the layout's root
// tables at them. Without a layout for the chosen bind point, or with a set index the layout does
// not have, nothing is copied or bound.
void D3D12CommandList::setDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex, bool graphics) {
    const D3D12PipelineLayout* layout = graphics ? activeGraphicsPipelineLayout : activeComputePipelineLayout;
    if (!d3d || descriptorSet == nullptr || layout == nullptr || setIndex >= layout->setCount) {
        return;
    }
    D3D12DescriptorSetSlots& slots = static_cast<D3D12DescriptorSet*>(descriptorSet)->slots;
    D3D12DescriptorHeapAllocator& viewHeap = *device->viewHeapAllocator;
    D3D12DescriptorHeapAllocator& samplerHeap = *device->samplerHeapAllocator;
    // Descriptors are written to the CPU-only heaps; shaders see what binding copies over.
    if (const std::optional<D3D12DescriptorSpan> span = slots.viewRange.takeDirty()) {
        // The span counts from the start of the set, and a descriptor has the same index in both
        // heaps. For a set at offset 100 with a span starting at 2 and holding 3, descriptors 102
        // to 104 are copied.
        const std::uint32_t first = slots.viewRange.offset + span->first;
        // The device does this copy at once, not when the list executes. Lists already submitted
        // that use the same set would see the new descriptors, so a set must not be changed while
        // the GPU may still read it.
        device->d3d->CopyDescriptorsSimple(span->count, viewHeap.getShaderVisibleCPUHandleAt(first),
                                           viewHeap.getHostCPUHandleAt(first), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }
    if (const std::optional<D3D12DescriptorSpan> span = slots.samplerRange.takeDirty()) {
        const std::uint32_t first = slots.samplerRange.offset + span->first;
        device->d3d->CopyDescriptorsSimple(span->count, samplerHeap.getShaderVisibleCPUHandleAt(first),
                                           samplerHeap.getHostCPUHandleAt(first), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    }
    // Has to come before the tables are set, because their handles must point into the heaps bound
    // at that time.
    setDescriptorHeaps();
    const auto setTable = [&](std::uint32_t rootParameter, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
        if (graphics) {
            d3d->SetGraphicsRootDescriptorTable(rootParameter, handle);
        } else {
            d3d->SetComputeRootDescriptorTable(rootParameter, handle);
        }
    };
    // A set without views has no table to bind, so its entry in viewTableIndices is not read.
    // Samplers get a table of their own below because the API keeps them in a separate heap.
    if (slots.viewRange.count > 0) {
        // The table starts at the beginning of the set's range, not at the changed span: the whole
        // set is bound even when little or nothing was copied.
        setTable(layout->viewTableIndices[setIndex], viewHeap.getShaderVisibleGPUHandleAt(slots.viewRange.offset));
    }
    if (slots.samplerRange.count > 0) {
        setTable(layout->samplerTableIndices[setIndex],
                 samplerHeap.getShaderVisibleGPUHandleAt(slots.samplerRange.offset));
    }
}

void D3D12CommandList::setComputePushConstants(std::uint32_t rangeIndex, const void* data) {
    setPushConstants(rangeIndex, data, false);
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    setDescriptorSet(descriptorSet, setIndex, false);
}

void D3D12CommandList::setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data) {
    setPushConstants(rangeIndex, data, true);
}

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    setDescriptorSet(descriptorSet, setIndex, true);
}

// Ray tracing binds through the compute root signature.
void D3D12CommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    setComputePipelineLayout(pipelineLayout);
}

// Goes by the layout last set for compute or ray tracing, whichever came later, since both share
// one remembered layout.
void D3D12CommandList::setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data) {
    setComputePushConstants(rangeIndex, data);
}

void D3D12CommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    setComputeDescriptorSet(descriptorSet, setIndex);
}

// A null view unbinds the index buffer. The API takes only 16-bit and 32-bit unsigned index
// formats, so the view's format must map to one of them.
void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (!d3d) {
        return;
    }
    if (view == nullptr) {
        d3d->IASetIndexBuffer(nullptr);
        return;
    }
    D3D12_INDEX_BUFFER_VIEW indexView = {};
    indexView.BufferLocation = addressOf(view->buffer);
    indexView.SizeInBytes = view->size;
    indexView.Format = static_cast<DXGI_FORMAT>(renderFormatToDXGI(view->format));
    d3d->IASetIndexBuffer(&indexView);
}

// Null views unbind viewCount slots from startSlot on. Otherwise each view also needs a stride,
// which Direct3D 12 takes from the view and not from the pipeline, and which is looked up in
// inputSlots.
void D3D12CommandList::setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                        std::uint32_t viewCount, const RenderInputSlot* inputSlots) {
    if (!d3d) {
        return;
    }
    if (views == nullptr) {
        d3d->IASetVertexBuffers(startSlot, viewCount, nullptr);
        return;
    }
    RecordingScratch& scratch = recordingScratch();
    scratch.vertexBufferViews.clear();
    for (std::uint32_t i = 0; i < viewCount; ++i) {
        D3D12_VERTEX_BUFFER_VIEW view = {};
        view.BufferLocation = addressOf(views[i].buffer);
        view.SizeInBytes = views[i].size;
        // The lookup is by slot number, not by position in the array: with startSlot 2, the view
        // at i = 1 asks for slot 3. viewCount is passed as the length of inputSlots too, so that
        // array needs as many entries as there are views.
        view.StrideInBytes = d3d12VertexBufferStride(inputSlots, viewCount, startSlot + i);
        scratch.vertexBufferViews.push_back(view);
    }
    d3d->IASetVertexBuffers(startSlot, viewCount, scratch.vertexBufferViews.data());
}

// Each call replaces all viewports; those beyond count do not keep their earlier values.
void D3D12CommandList::setViewports(const RenderViewport* viewports, std::uint32_t count) {
    if (!d3d) {
        return;
    }
    RecordingScratch& scratch = recordingScratch();
    scratch.viewports.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const RenderViewport& viewport = viewports[i];
        scratch.viewports.push_back(
            {viewport.x, viewport.y, viewport.width, viewport.height, viewport.minDepth, viewport.maxDepth});
    }
    d3d->RSSetViewports(count, scratch.viewports.data());
}

// The scissor test is always on in Direct3D 12 and a fresh list has empty rectangles, so this must
// be called in each recording before anything drawn can show.
void D3D12CommandList::setScissors(const RenderRect* scissorRects, std::uint32_t count) {
    if (!d3d) {
        return;
    }
    RecordingScratch& scratch = recordingScratch();
    scratch.scissors.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        scratch.scissors.push_back(apiRect(scissorRects[i]));
    }
    d3d->RSSetScissorRects(count, scratch.scissors.data());
}

// Binds the targets now but leaves their sample positions to the first draw or clear. The
// framebuffer is not owned and must stay alive until another is set or the recording ends.
void D3D12CommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    if (!d3d) {
        return;
    }
    targetFramebuffer = static_cast<const D3D12Framebuffer*>(framebuffer);
    // Cleared even if the same framebuffer is set again, so its positions are looked at anew.
    framebufferSamplePositionsApplied = false;
    if (targetFramebuffer == nullptr) {
        d3d->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
        return;
    }
    const std::vector<D3D12_CPU_DESCRIPTOR_HANDLE>& colors = targetFramebuffer->colorHandles;
    const D3D12_CPU_DESCRIPTOR_HANDLE& depth = targetFramebuffer->depthHandle;
    // FALSE says that the color handles are given one by one and do not form a contiguous range. A
    // depth handle of zero stands for no depth target and becomes a null pointer.
    d3d->OMSetRenderTargets(static_cast<UINT>(colors.size()), colors.empty() ? nullptr : colors.data(), FALSE,
                            depth.ptr != 0 ? &depth : nullptr);
}

void D3D12CommandList::clearColor(std::uint32_t attachmentIndex, const RenderColor& color,
                                  const RenderRect* clearRectangles, std::uint32_t clearRectCount) {
    if (!d3d || targetFramebuffer == nullptr || attachmentIndex >= targetFramebuffer->colorHandles.size()) {
        return;
    }
    const D3D12_CPU_DESCRIPTOR_HANDLE handle = targetFramebuffer->colorHandles[attachmentIndex];
    // A slot can exist without a view, in which case there is nothing to clear.
    if (handle.ptr == 0) {
        return;
    }
    applyFramebufferSamplePositions();
    RecordingScratch& scratch = recordingScratch();
    // Kept in a statement of its own because the clear below also reads the vector's size, and C++
    // does not fix the order in which arguments are evaluated. No rectangles give a size of 0 and
    // a null pointer, which clears the whole attachment.
    const D3D12_RECT* rects = clearRects(scratch.colorClearRects, clearRectangles, clearRectCount);
    const float rgba[4] = {color.r, color.g, color.b, color.a};
    d3d->ClearRenderTargetView(handle, rgba, static_cast<UINT>(scratch.colorClearRects.size()), rects);
}

// Works on the depth view of the current framebuffer. The stencil flag is never passed, so stencil
// contents stay as they are and the stencil value of 0 has no effect.
void D3D12CommandList::clearDepth(bool clearDepth, float depthValue, const RenderRect* clearRectangles,
                                  std::uint32_t clearRectCount) {
    if (!d3d || targetFramebuffer == nullptr || targetFramebuffer->depthHandle.ptr == 0) {
        return;
    }
    // Depth data depends on the sample positions in force when it is written, so the clear must
    // use the same ones as the draws that follow.
    applyFramebufferSamplePositions();
    RecordingScratch& scratch = recordingScratch();
    const D3D12_RECT* rects = clearRects(scratch.depthClearRects, clearRectangles, clearRectCount);
    d3d->ClearDepthStencilView(targetFramebuffer->depthHandle,
                               clearDepth ? D3D12_CLEAR_FLAG_DEPTH : static_cast<D3D12_CLEAR_FLAGS>(0), depthValue, 0,
                               static_cast<UINT>(scratch.depthClearRects.size()), rects);
}

// Offsets and size are in bytes. Like the other copies and the resolves, this records no barrier
// for its resources: the caller brings them into copy states through barriers() first.
void D3D12CommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                        std::uint64_t size) {
    ID3D12Resource* dst = resourceOf(dstBuffer.ref);
    ID3D12Resource* src = resourceOf(srcBuffer.ref);
    if (!d3d || dst == nullptr || src == nullptr) {
        return;
    }
    d3d->CopyBufferRegion(dst, dstBuffer.offset, src, srcBuffer.offset, size);
}

void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX,
                                         std::uint32_t dstY, std::uint32_t dstZ, const RenderBox* srcBox) {
    const D3D12_TEXTURE_COPY_LOCATION dst = copyLocation(dstLocation);
    const D3D12_TEXTURE_COPY_LOCATION src = copyLocation(srcLocation);
    if (!d3d || dst.pResource == nullptr || src.pResource == nullptr) {
        return;
    }
    // Null when the destination is a buffer, which has no sample positions to apply. The source's
    // positions are not considered.
    const auto* dstTexture = dstLocation.type == RenderTextureCopyType::SUBRESOURCE
                                 ? static_cast<const D3D12Texture*>(dstLocation.texture)
                                 : nullptr;
    if (dstTexture != nullptr) {
        applySamplePositions(*dstTexture);
    }
    // Declared outside the condition because the copy call takes its address. Without a source box
    // the call gets null and copies the whole source subresource.
    D3D12_BOX box = {};
    if (srcBox != nullptr) {
        box = {static_cast<UINT>(srcBox->left),  static_cast<UINT>(srcBox->top),    static_cast<UINT>(srcBox->front),
               static_cast<UINT>(srcBox->right), static_cast<UINT>(srcBox->bottom), static_cast<UINT>(srcBox->back)};
    }
    d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, srcBox != nullptr ? &box : nullptr);
    // Leaves the standard positions behind, and so makes a framebuffer with its own positions
    // apply them again at the next draw or clear.
    if (dstTexture != nullptr) {
        resetSamplePositions();
    }
}

void D3D12CommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    ID3D12Resource* dst = resourceOf(dstBuffer);
    ID3D12Resource* src = resourceOf(srcBuffer);
    if (!d3d || dst == nullptr || src == nullptr) {
        return;
    }
    // A whole-resource copy needs buffers of one size; between sizes the smaller one is copied,
    // as on every back end (the API refuses the whole-resource copy, and Wine's aborts on it).
    const std::uint64_t dstSize = static_cast<const D3D12Buffer*>(dstBuffer)->desc.size;
    const std::uint64_t srcSize = static_cast<const D3D12Buffer*>(srcBuffer)->desc.size;
    if (dstSize == srcSize) {
        d3d->CopyResource(dst, src);
    } else {
        // Both ranges start at 0: copying a 1024-byte source to a 256-byte destination moves the
        // first 256 bytes, and the other way round the rest of the destination is untouched.
        d3d->CopyBufferRegion(dst, 0, src, 0, std::min(dstSize, srcSize));
    }
}

// Copies every subresource, so the textures must agree in dimensions, mip levels and samples and
// have compatible formats.
void D3D12CommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    ID3D12Resource* dst = resourceOf(dstTexture);
    ID3D12Resource* src = resourceOf(srcTexture);
    if (!d3d || dst == nullptr || src == nullptr) {
        return;
    }
    // The texture cannot be null here, because resourceOf has returned a resource for it.
    applySamplePositions(*static_cast<const D3D12Texture*>(dstTexture));
    d3d->CopyResource(dst, src);
    resetSamplePositions();
}

void D3D12CommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    ID3D12Resource* dst = resourceOf(dstTexture);
    ID3D12Resource* src = resourceOf(srcTexture);
    if (!d3d || dst == nullptr || src == nullptr) {
        return;
    }
    applySamplePositions(*static_cast<const D3D12Texture*>(dstTexture));
    // Only subresource 0 of each texture takes part, and the destination's format decides how
    // samples are read.
    d3d->ResolveSubresource(dst, 0, src, 0, formatOf(dstTexture));
    resetSamplePositions();
}

void D3D12CommandList::resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                                            const RenderTexture* srcTexture, const RenderRect* srcRect) {
    ID3D12Resource* dst = resourceOf(dstTexture);
    ID3D12Resource* src = resourceOf(srcTexture);
    // Region resolves exist only from the second list interface on, so this tests d3d1 in place of
    // d3d.
    if (!d3d1 || dst == nullptr || src == nullptr) {
        return;
    }
    applySamplePositions(*static_cast<const D3D12Texture*>(dstTexture));
    D3D12_RECT rect = {};
    if (srcRect != nullptr) {
        rect = apiRect(*srcRect);
    }
    // A null rectangle resolves the whole source subresource, placed at dstX and dstY in the
    // destination. Samples are always averaged.
    d3d1->ResolveSubresourceRegion(dst, 0, dstX, dstY, src, 0, srcRect != nullptr ? &rect : nullptr,
                                   formatOf(dstTexture), D3D12_RESOLVE_MODE_AVERAGE);
    resetSamplePositions();
}

// Records a full build, not an update, since no source structure is given. The geometry
// descriptions are read from CPU memory while recording, but the vertex, index and scratch buffers
// they lead to are used when the list executes and must live until then. No barrier follows: the
// caller adds one before the result is used.
void D3D12CommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                          RenderBufferReference scratchBuffer,
                                          const RenderBottomLevelASBuildInfo& buildInfo) {
    const auto* destination = static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure);
    if (!d3d4 || destination == nullptr) {
        return;
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
    desc.DestAccelerationStructureData = addressOf({destination->buffer, destination->offset});
    desc.Inputs =
        d3d12BuildInputs({D3D12Value::AccelerationStructureBottomLevel,
                          d3d12BuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace), buildInfo.meshCount},
                         &buildInfo.buildData, 0);
    desc.ScratchAccelerationStructureData = addressOf(scratchBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

// Differs from the bottom level in its input: the instances lie in a GPU buffer and are read when
// the list executes, so that buffer must be filled and kept until then. The bottom-level
// structures they refer to must be built first, with a barrier between the two builds.
void D3D12CommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                       RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                       const RenderTopLevelASBuildInfo& buildInfo) {
    const auto* destination = static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure);
    if (!d3d4 || destination == nullptr) {
        return;
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
    desc.DestAccelerationStructureData = addressOf({destination->buffer, destination->offset});
    desc.Inputs = d3d12BuildInputs({D3D12Value::AccelerationStructureTopLevel,
                                    d3d12BuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace),
                                    buildInfo.instanceCount},
                                   nullptr, addressOf(instancesBuffer));
    desc.ScratchAccelerationStructureData = addressOf(scratchBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

} // namespace Vaelo
