/*
 * Hands out slots of the view and sampler heaps to descriptor sets and plans, as plain values, the
 * views written into them. A set flattens its ranges into one table entry per descriptor, takes
 * one block of slots from each heap it needs, and gives the blocks back when destroyed. Sets keep
 * pointers to the heap spaces, which must outlive them. A heap space must be opened before sets
 * draw on it; its mutex then lets several threads allocate and free.
 */
#include "vaelo/d3d12_descriptors.h"

#include <cstdio>

#include "vaelo/d3d12_values.h"

namespace Vaelo {

// The mutex guards only the free ranges. The handle functions read the descriptor size and the
// starts without it, so opening has to be finished before other threads use the space. Opening
// again forgets every earlier allocation.
void D3D12DescriptorHeapSpace::open(std::uint32_t capacity, std::uint32_t descriptorSize,
                                    const D3D12DescriptorHeapStarts& starts) {
    descriptorSize_ = descriptorSize;
    starts_ = starts;
    const std::lock_guard lock(mutex_);
    ranges_ = FreeRangeAllocator(capacity);
}

std::uint32_t D3D12DescriptorHeapSpace::allocate(std::uint32_t count) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t offset = ranges_.allocate(count);
    // The allocator's 64-bit marker for no space becomes this class's 32-bit one. Real offsets fit
    // the cast, as they lie below a 32-bit capacity.
    return offset == FreeRangeAllocator::NoSpace ? NoSpace : static_cast<std::uint32_t>(offset);
}

void D3D12DescriptorHeapSpace::free(std::uint32_t offset, std::uint32_t count) {
    const std::lock_guard lock(mutex_);
    ranges_.free(offset, count);
}

// The index counts from the start of the heap, not of a set, so a set's range offset must already
// be added. With 32-byte descriptors, index 3 lies 96 bytes after the start. Widening the index
// first keeps the product from wrapping at 32 bits.
std::uint64_t D3D12DescriptorHeapSpace::hostCPUHandleAt(std::uint32_t index) const {
    return starts_.hostCPU + std::uint64_t{index} * descriptorSize_;
}

// One allocated index names the same position in the host heap and the shader-visible heap, so a
// single allocation covers both.
std::uint64_t D3D12DescriptorHeapSpace::shaderVisibleCPUHandleAt(std::uint32_t index) const {
    return starts_.shaderVisibleCPU + std::uint64_t{index} * descriptorSize_;
}

std::uint64_t D3D12DescriptorHeapSpace::shaderVisibleGPUHandleAt(std::uint32_t index) const {
    return starts_.shaderVisibleGPU + std::uint64_t{index} * descriptorSize_;
}

// A total only: an allocation needs its slots in one run, so it can fail although this count is
// large enough. The number of free ranges shows how split up the space is.
std::uint32_t D3D12DescriptorHeapSpace::freeCount() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(ranges_.freeCount());
}

std::size_t D3D12DescriptorHeapSpace::freeRangeCount() const {
    const std::lock_guard lock(mutex_);
    return ranges_.freeRangeCount();
}

std::optional<std::uint32_t> allocateD3D12Descriptors(D3D12DescriptorHeapSpace& heap, std::uint32_t count) {
    const std::uint32_t offset = heap.allocate(count);
    if (offset == D3D12DescriptorHeapSpace::NoSpace) {
        std::fputs("Allocator was unable to find free space for the set.", stderr);
        return std::nullopt;
    }
    return offset;
}

// Keeps a single span covering every marked position, including unmarked ones in between. Marking
// 5 and then 2 gives first 2, count 4; marking 9 next gives count 8. A position already inside
// changes nothing.
void D3D12DescriptorRange::markDirty(std::uint32_t position) {
    if (dirtyCount == 0) {
        dirtyFirst = position;
        dirtyCount = 1;
        return;
    }
    const std::uint32_t end = dirtyFirst + dirtyCount;
    if (position < dirtyFirst) {
        dirtyCount = end - position;
        dirtyFirst = position;
    } else if (position >= end) {
        dirtyCount = position - dirtyFirst + 1;
    }
}

// Reading the span also clears it, so the caller has to act on what it gets: the same changes are
// not reported again.
std::optional<D3D12DescriptorSpan> D3D12DescriptorRange::takeDirty() {
    if (dirtyCount == 0) {
        return std::nullopt;
    }
    const D3D12DescriptorSpan span{dirtyFirst, dirtyCount};
    dirtyFirst = 0;
    dirtyCount = 0;
    return span;
}

namespace {

// Samplers written into the set live in the sampler heap; a sampler range with immutable
// samplers belongs to the pipeline layout and only reserves view slots.
D3D12DescriptorHeapKind heapOf(const RenderDescriptorRange& range) {
    return range.type == RenderDescriptorRangeType::SAMPLER && range.immutableSampler == nullptr
               ? D3D12DescriptorHeapKind::Sampler
               : D3D12DescriptorHeapKind::View;
}

// Takes `range.count` slots from `heap` for the set; a range that found no room keeps no
// slots.
bool allocateRange(D3D12DescriptorHeapSpace& heap, D3D12DescriptorRange& range) {
    const std::optional<std::uint32_t> offset = allocateD3D12Descriptors(heap, range.count);
    if (!offset) {
        // The destructor goes by the count, so 0 keeps it from freeing slots that were never
        // taken.
        range.count = 0;
        return false;
    }
    range.offset = *offset;
    return true;
}

} // namespace

// Each descriptor's offset is counted within its own heap. Two textures, one sampler that is not
// immutable and one buffer get offsets 0, 1, 0 and 2, which makes three view slots and one sampler
// slot.
D3D12DescriptorSetSlots::D3D12DescriptorSetSlots(const RenderDescriptorSetDesc& desc,
                                                 D3D12DescriptorHeapSpace& viewHeap,
                                                 D3D12DescriptorHeapSpace& samplerHeap)
    : viewHeap_(&viewHeap), samplerHeap_(&samplerHeap) {
    std::uint32_t viewCount = 0;
    std::uint32_t samplerCount = 0;
    // Records the entry at the counter's present value and returns the counter, which the caller
    // then advances by the slots the entry takes.
    const auto append = [&](const RenderDescriptorRange& range) {
        const D3D12DescriptorHeapKind heap = heapOf(range);
        std::uint32_t& counter = heap == D3D12DescriptorHeapKind::Sampler ? samplerCount : viewCount;
        descriptorTypes.push_back(range.type);
        descriptorOffsets.push_back(counter);
        descriptorHeaps.push_back(heap);
        return &counter;
    };
    // Checking for at least one range keeps the subtraction below from wrapping when the set has
    // none.
    const bool boundless = desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0;
    const std::uint32_t boundedCount = boundless ? desc.descriptorRangesCount - 1 : desc.descriptorRangesCount;
    for (std::uint32_t r = 0; r < boundedCount; ++r) {
        for (std::uint32_t d = 0; d < desc.descriptorRanges[r].count; ++d) {
            ++*append(desc.descriptorRanges[r]);
        }
    }
    // The boundless range gets one table entry but reserves boundlessRangeSize slots; its own
    // count is not used. After three bounded views, a size of 100 gives an entry at offset 3 and
    // 103 view slots. Being last, its further descriptors follow that offset without a gap.
    if (boundless) {
        *append(desc.descriptorRanges[boundedCount]) += desc.boundlessRangeSize;
    }
    // For a set without descriptors, 0 - 1 wraps to 0xFFFFFFFF.
    lastDescriptorIndex = static_cast<std::uint32_t>(descriptorTypes.size()) - 1;

    viewRange.count = viewCount;
    samplerRange.count = samplerCount;
    // After a view range that found no room no sampler range is taken either.
    if (viewRange.count > 0 && !allocateRange(*viewHeap_, viewRange)) {
        samplerRange.count = 0;
        return;
    }
    if (samplerRange.count > 0) {
        allocateRange(*samplerHeap_, samplerRange);
    }
}

// Freed slots can go to another set at once, so GPU work that reads this set must have finished.
D3D12DescriptorSetSlots::~D3D12DescriptorSetSlots() {
    if (viewRange.count > 0) {
        viewHeap_->free(viewRange.offset, viewRange.count);
    }
    if (samplerRange.count > 0) {
        samplerHeap_->free(samplerRange.offset, samplerRange.count);
    }
}

// Returns the default view whenever there is nothing to describe: no buffer, a typed range without
// a format, a structured range without a positive stride, or a range type not handled here. A
// requested size of 0 means the whole buffer.
D3D12BufferView planD3D12BufferView(RenderDescriptorRangeType type, bool hasBuffer, std::uint64_t bufferSize,
                                    std::uint64_t requestedSize, const RenderBufferStructuredView* structuredView,
                                    const RenderFormat* formattedViewFormat) {
    D3D12BufferView view;
    if (!hasBuffer) {
        return view;
    }
    const std::uint64_t size = requestedSize == 0 ? bufferSize : requestedSize;
    const auto typed = [&](D3D12ViewKind kind) {
        if (formattedViewFormat != nullptr) {
            view.kind = kind;
            view.format = renderFormatToDXGI(*formattedViewFormat);
            // Rounds down, so a partial element at the end is left out: 100 bytes of a 16-byte
            // format give 6 elements.
            view.elementCount = static_cast<std::uint32_t>(size / RenderFormatSize(*formattedViewFormat));
        }
    };
    const auto structured = [&](D3D12ViewKind kind) {
        // The stride check also protects the division below from a zero divisor.
        if (structuredView != nullptr && structuredView->structureByteStride > 0) {
            view.kind = kind;
            view.firstElement = structuredView->firstElement;
            view.structureByteStride = structuredView->structureByteStride;
            view.elementCount = static_cast<std::uint32_t>(size / structuredView->structureByteStride);
        }
    };
    // D3D12 addresses raw views in 4-byte words under a typeless 32-bit format, so 256 bytes give
    // 64 elements.
    const auto raw = [&](D3D12ViewKind kind) {
        view.kind = kind;
        view.format = renderFormatToDXGI(RenderFormat::R32_TYPELESS);
        view.flags = D3D12Value::BufferViewFlagRaw;
        view.elementCount = static_cast<std::uint32_t>(size / 4);
    };
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: {
        const std::uint64_t alignment = D3D12Value::ConstantBufferAlignment;
        view.kind = D3D12ViewKind::ConstantBuffer;
        // D3D12 takes constant-buffer sizes only in 256-byte steps: 300 becomes 512. The view can
        // thus be larger than the size asked for, and the buffer needs room for it.
        view.size = (size + alignment - 1) / alignment * alignment;
        break;
    }
    case RenderDescriptorRangeType::FORMATTED_BUFFER:
        typed(D3D12ViewKind::ShaderResource);
        break;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
        typed(D3D12ViewKind::UnorderedAccess);
        break;
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
        structured(D3D12ViewKind::ShaderResource);
        break;
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
        structured(D3D12ViewKind::UnorderedAccess);
        break;
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
        raw(D3D12ViewKind::ShaderResource);
        break;
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
        raw(D3D12ViewKind::UnorderedAccess);
        break;
    default:
        break;
    }
    return view;
}

// With a texture but no view, only the kind is filled in for the two texture range types;
// described is set only when a view supplies the remaining fields. Other range types leave the
// descriptor at its defaults.
D3D12TextureDescriptor planD3D12TextureDescriptor(RenderDescriptorRangeType type, bool hasTexture,
                                                  std::uint32_t sampleCount, const D3D12TextureViewValues* view) {
    D3D12TextureDescriptor descriptor;
    if (!hasTexture) {
        return descriptor;
    }
    if (type == RenderDescriptorRangeType::TEXTURE) {
        descriptor.kind = D3D12ViewKind::ShaderResource;
        if (view == nullptr) {
            return descriptor;
        }
        descriptor.described = true;
        descriptor.format = view->format;
        descriptor.componentMapping = view->componentMapping;
        // Shader reads always start at the most detailed level.
        descriptor.mipLevels = view->mipLevels;
        switch (view->dimension) {
        case RenderTextureDimension::TEXTURE_1D:
            descriptor.dimension = D3D12Value::SrvDimensionTexture1D;
            break;
        case RenderTextureDimension::TEXTURE_2D:
            if (sampleCount >= 2) {
                descriptor.dimension = D3D12Value::SrvDimensionTexture2DMS;
                // A multisampled shader view in D3D12 has no mip fields, so the count taken from
                // the view is dropped.
                descriptor.mipLevels = 0;
            } else {
                descriptor.dimension = D3D12Value::SrvDimensionTexture2D;
            }
            break;
        case RenderTextureDimension::TEXTURE_3D:
            descriptor.dimension = D3D12Value::SrvDimensionTexture3D;
            break;
        default:
            descriptor.dimension = D3D12Value::SrvDimensionUnknown;
            break;
        }
    } else if (type == RenderDescriptorRangeType::READ_WRITE_TEXTURE) {
        descriptor.kind = D3D12ViewKind::UnorderedAccess;
        if (view == nullptr) {
            return descriptor;
        }
        descriptor.described = true;
        descriptor.format = view->format;
        // A writable view covers exactly one mip level, so it takes the view's slice where a
        // shader read takes a level count. D3D12 has no component mapping for such views, so none
        // is copied.
        descriptor.mipSlice = view->mipSlice;
        switch (view->dimension) {
        case RenderTextureDimension::TEXTURE_1D:
            descriptor.dimension = D3D12Value::UavDimensionTexture1D;
            break;
        case RenderTextureDimension::TEXTURE_2D:
            descriptor.dimension = D3D12Value::UavDimensionTexture2D;
            break;
        case RenderTextureDimension::TEXTURE_3D:
            descriptor.dimension = D3D12Value::UavDimensionTexture3D;
            break;
        default:
            descriptor.dimension = D3D12Value::UavDimensionUnknown;
            break;
        }
    }
    return descriptor;
}

} // namespace Vaelo
