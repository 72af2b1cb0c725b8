#pragma once

// Descriptor bookkeeping of the Direct3D 12 back end, free of the API: which slots of a
// device-wide descriptor heap are free, where a descriptor set's descriptors lie in the view
// and sampler heaps, and which view each kind of descriptor write makes.
//
// Shaders see one heap of views and one of samplers at a time, so the device keeps one large
// heap per kind and every descriptor set is a range of slots in it. Sets therefore sit side
// by side in the same heap: a write must never reach past its own set's range.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "vaelo/free_range_allocator.h"
#include "vaelo/render_types.h"

namespace Vaelo {

// Where a descriptor heap's slots start in the CPU-only heap and in the shader-visible heap
// (the numeric values of the API's handles).
struct D3D12DescriptorHeapStarts {
    std::uint64_t hostCPU = 0;
    std::uint64_t shaderVisibleCPU = 0;
    std::uint64_t shaderVisibleGPU = 0;
};

// The slots of one device-wide descriptor heap: best-fit ranges handed out under a mutex, and
// the handle of each slot. Until `open` the space has no slots and every allocation fails, which
// is what a heap that could not be created leaves.
class D3D12DescriptorHeapSpace {
public:
    // What allocate returns when no free range can take the request.
    static constexpr std::uint32_t NoSpace = 0xFFFFFFFF;

    D3D12DescriptorHeapSpace() = default;
    D3D12DescriptorHeapSpace(const D3D12DescriptorHeapSpace&) = delete;
    D3D12DescriptorHeapSpace& operator=(const D3D12DescriptorHeapSpace&) = delete;

    // One free range over [0, capacity). Called once, before the space is shared.
    void open(std::uint32_t capacity, std::uint32_t descriptorSize, const D3D12DescriptorHeapStarts& starts);

    // The offset of `count` slots from the smallest free range that holds them (among equal
    // sizes the one freed first); NoSpace when none does.
    std::uint32_t allocate(std::uint32_t count);
    // Returns a range that allocate handed out and nobody freed since.
    void free(std::uint32_t offset, std::uint32_t count);

    // Handles of slot `index`: start + index x descriptor size, in 64 bits. They read values
    // fixed by `open` and take no lock.
    std::uint64_t hostCPUHandleAt(std::uint32_t index) const;
    std::uint64_t shaderVisibleCPUHandleAt(std::uint32_t index) const;
    std::uint64_t shaderVisibleGPUHandleAt(std::uint32_t index) const;

    std::uint32_t freeCount() const;
    std::size_t freeRangeCount() const;

private:
    std::uint32_t descriptorSize_ = 0;
    D3D12DescriptorHeapStarts starts_;
    // Guards the free ranges.
    mutable std::mutex mutex_;
    FreeRangeAllocator ranges_;
};

// Takes `count` slots for a descriptor set or a texture's target views; none, after the
// message (which has no line end) on the error stream, when the heap has no room.
std::optional<std::uint32_t> allocateD3D12Descriptors(D3D12DescriptorHeapSpace& heap, std::uint32_t count);

// Which heap a descriptor lives in.
enum class D3D12DescriptorHeapKind : std::uint8_t {
    View,
    Sampler,
};

// Slots [first, first + count) of a set's range.
struct D3D12DescriptorSpan {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// A set's slots in one heap, and the span of them written since the shader-visible copy was
// last brought up to date (positions relative to `offset`).
struct D3D12DescriptorRange {
    std::uint32_t offset = 0;
    // 0 when the heap had no room for the set (or the set needs none of this kind).
    std::uint32_t count = 0;
    std::uint32_t dirtyFirst = 0;
    std::uint32_t dirtyCount = 0;

    // Widens the dirty span to include `position`.
    void markDirty(std::uint32_t position);
    // The dirty span, which binding the set copies to the shader-visible heap, and no span
    // from then until the next write; none when nothing was written since.
    std::optional<D3D12DescriptorSpan> takeDirty();
};

// The heap slots of one descriptor set: each descriptor position's type and its offset in the
// view or sampler range, the two ranges allocated from the device's heaps, and the mapping of
// descriptor indices to slots. The ranges go back to their heaps when the set goes.
class D3D12DescriptorSetSlots {
public:
    D3D12DescriptorSetSlots(const RenderDescriptorSetDesc& desc, D3D12DescriptorHeapSpace& viewHeap,
                            D3D12DescriptorHeapSpace& samplerHeap);
    ~D3D12DescriptorSetSlots();
    D3D12DescriptorSetSlots(const D3D12DescriptorSetSlots&) = delete;
    D3D12DescriptorSetSlots& operator=(const D3D12DescriptorSetSlots&) = delete;

    // Calls `write(type, heapIndex)` for descriptor `index` when it lives in `heap` and inside
    // the set's range there; `write` says whether it wrote a descriptor, which widens the dirty
    // span. Indices past the set's descriptors (a boundless range's size included), positions
    // of the other heap and ranges the heap had no room for are ignored: their slots, if any,
    // belong to other sets.
    template <typename Write> void write(std::uint32_t index, D3D12DescriptorHeapKind heap, Write&& write);

    D3D12DescriptorRange viewRange;
    D3D12DescriptorRange samplerRange;
    // Per descriptor position (each descriptor of a bounded range, the boundless last range
    // once): its range type, its offset inside its heap's range and that heap.
    std::vector<RenderDescriptorRangeType> descriptorTypes;
    std::vector<std::uint32_t> descriptorOffsets;
    std::vector<D3D12DescriptorHeapKind> descriptorHeaps;
    // Position count minus one (0xFFFFFFFF for a set without descriptors).
    std::uint32_t lastDescriptorIndex = 0xFFFFFFFF;

private:
    D3D12DescriptorHeapSpace* viewHeap_;
    D3D12DescriptorHeapSpace* samplerHeap_;
};

template <typename Write>
void D3D12DescriptorSetSlots::write(std::uint32_t index, D3D12DescriptorHeapKind heap, Write&& write) {
    if (descriptorTypes.empty()) {
        return;
    }
    const std::uint32_t position = index < lastDescriptorIndex ? index : lastDescriptorIndex;
    if (descriptorHeaps[position] != heap) {
        return;
    }
    D3D12DescriptorRange& range = heap == D3D12DescriptorHeapKind::View ? viewRange : samplerRange;
    // Indices past the last position run on through a boundless range. The last position has
    // the highest offset of its heap, so whatever lies past the range's end is not this set's.
    const std::uint64_t slot = std::uint64_t{descriptorOffsets[position]} + (index - position);
    if (slot >= range.count) {
        return;
    }
    if (write(descriptorTypes[position], range.offset + static_cast<std::uint32_t>(slot))) {
        range.markDirty(static_cast<std::uint32_t>(slot));
    }
}

// The kind of descriptor a write makes.
enum class D3D12ViewKind : std::uint8_t {
    None,
    ConstantBuffer,
    ShaderResource,
    UnorderedAccess,
};

// A buffer descriptor as the API takes it. For a constant buffer only `size` counts.
struct D3D12BufferView {
    D3D12ViewKind kind = D3D12ViewKind::None;
    // DXGI_FORMAT number.
    std::uint32_t format = 0;
    std::uint64_t firstElement = 0;
    std::uint32_t elementCount = 0;
    std::uint32_t structureByteStride = 0;
    // D3D12_BUFFER_SRV_FLAGS or D3D12_BUFFER_UAV_FLAGS.
    std::uint32_t flags = 0;
    // Bytes seen by a constant-buffer view: a multiple of 256.
    std::uint64_t size = 0;
};

// The descriptor that `setBuffer` writes at a position of `type` for a buffer of `bufferSize`
// bytes (`requestedSize` 0 meaning all of it), or kind None when it writes nothing: without a
// buffer, for a position that holds no buffer, and for a typed or structured position without
// the view that gives its element size.
D3D12BufferView planD3D12BufferView(RenderDescriptorRangeType type, bool hasBuffer, std::uint64_t bufferSize,
                                    std::uint64_t requestedSize, const RenderBufferStructuredView* structuredView,
                                    const RenderFormat* formattedViewFormat);

// The values of a texture view that a descriptor takes from it.
struct D3D12TextureViewValues {
    // DXGI_FORMAT number.
    std::uint32_t format = 0;
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    std::uint32_t mipLevels = 0;
    std::uint32_t mipSlice = 0;
    // D3D12 shader component mapping.
    std::uint32_t componentMapping = 0;
};

// A texture descriptor as the API takes it.
struct D3D12TextureDescriptor {
    D3D12ViewKind kind = D3D12ViewKind::None;
    // False: no description, so the view sees the whole texture in its own format.
    bool described = false;
    // D3D12_SRV_DIMENSION or D3D12_UAV_DIMENSION number.
    std::uint32_t dimension = 0;
    std::uint32_t format = 0;
    std::uint32_t componentMapping = 0;
    std::uint32_t mipLevels = 0;
    std::uint32_t mipSlice = 0;
};

// The descriptor that `setTexture` writes at a position of `type` for a texture with
// `sampleCount` samples seen through `view` (null for the whole texture); kind None without a
// texture or for a position that holds no texture.
D3D12TextureDescriptor planD3D12TextureDescriptor(RenderDescriptorRangeType type, bool hasTexture,
                                                  std::uint32_t sampleCount, const D3D12TextureViewValues* view);

} // namespace Vaelo
