/*
 * Checks the bookkeeping behind D3D12 descriptors without a device: the heap allocator, the sets
 * that take ranges from it, the dirty span of a range, and the plans for buffer and texture views.
 * A set takes its ranges from a view heap and a sampler heap when constructed, and returns them
 * when destroyed, so the heaps must outlive it. A write maps a descriptor index to a heap slot,
 * hands that slot to a callback, and marks it dirty if the callback returns true.
 */
#include "vaelo/d3d12_descriptors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vaelo/d3d12_values.h"

namespace {

using namespace Vaelo;

// Means a failed allocation when it comes from the heap, and a dropped write when it comes from
// slotOf.
constexpr std::uint32_t NoSpace = D3D12DescriptorHeapSpace::NoSpace;

std::unique_ptr<D3D12DescriptorHeapSpace> openHeap(std::uint32_t capacity) {
    auto heap = std::make_unique<D3D12DescriptorHeapSpace>();
    // The second argument is the size of one handle step. The three addresses are the starts of
    // the host CPU, shader-visible CPU and shader-visible GPU handles, in that order. Tests using
    // this helper look only at slot numbers, not at handles.
    heap->open(capacity, 32, {0x1000, 0x2000, 0x3000});
    return heap;
}

TEST(D3D12DescriptorHeapSpace, AllocatesBestFitAndMergesFreedNeighbours) {
    const auto heap = openHeap(64);
    // Exactly what one free range holds takes it whole.
    EXPECT_EQ(heap->allocate(64), 0u);
    // Taking a range whole must remove it, rather than leave an empty range behind in the free
    // list.
    EXPECT_EQ(heap->freeRangeCount(), 0u);
    EXPECT_EQ(heap->allocate(1), NoSpace);
    heap->free(0, 64);

    EXPECT_EQ(heap->allocate(16), 0u);
    EXPECT_EQ(heap->allocate(16), 16u);
    EXPECT_EQ(heap->allocate(16), 32u);
    heap->free(0, 16);
    // 16 free at 0 and 16 at 48: 32 is free but no range holds 20.
    EXPECT_EQ(heap->freeCount(), 32u);
    EXPECT_EQ(heap->allocate(20), NoSpace);
    // The middle range between two free neighbours makes one range of all three.
    heap->free(16, 16);
    // Freeing 16 to 31 joins only the range on its left. That leaves 0 to 31 and 48 to 63, with 32
    // to 47 still taken between them.
    EXPECT_EQ(heap->freeRangeCount(), 2u);
    heap->free(32, 16);
    EXPECT_EQ(heap->freeRangeCount(), 1u);
    // Succeeds only if the merged range really covers all 64 slots from 0, which the range count
    // alone would not show.
    EXPECT_EQ(heap->allocate(64), 0u);
}

TEST(D3D12DescriptorHeapSpace, HandlesAreStartPlusIndexTimesSizeIn64Bits) {
    D3D12DescriptorHeapSpace heap;
    // A heap that could not be made has no slots.
    EXPECT_EQ(heap.allocate(1), NoSpace);
    // The numbers are large enough to leave 32 bits: 65535 * 0x10000 is 0xFFFF0000, and adding the
    // start 0xFFFF0000 gives 0x1FFFE0000. Arithmetic in 32 bits would lose the top digit.
    heap.open(65536, 0x10000, {0xFFFF'0000, 0x1'0000'0000, 0x2'0000'0000});
    EXPECT_EQ(heap.hostCPUHandleAt(0), 0xFFFF'0000u);
    EXPECT_EQ(heap.hostCPUHandleAt(65535), 0xFFFF'0000u + 65535ull * 0x10000);
    EXPECT_EQ(heap.shaderVisibleCPUHandleAt(3), 0x1'0003'0000u);
    EXPECT_EQ(heap.shaderVisibleGPUHandleAt(65535), 0x2'0000'0000u + 65535ull * 0x10000);
}

// The result points into `ranges` without owning it, so the vector must live until the set has
// been constructed. A `boundlessSize` of 0 leaves the last range bounded; a test that wants a
// boundless range of size 0 has to set the flag itself.
RenderDescriptorSetDesc setDesc(const std::vector<RenderDescriptorRange>& ranges, std::uint32_t boundlessSize = 0) {
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges.data();
    desc.descriptorRangesCount = static_cast<std::uint32_t>(ranges.size());
    desc.lastRangeIsBoundless = boundlessSize > 0;
    desc.boundlessRangeSize = boundlessSize;
    return desc;
}

RenderDescriptorRange range(RenderDescriptorRangeType type, std::uint32_t count,
                            const RenderSampler* const* immutableSamplers = nullptr) {
    return {type, count, 0, immutableSamplers};
}

// The heap index a write of descriptor `index` reaches, or NoSpace when it is dropped.
std::uint32_t slotOf(D3D12DescriptorSetSlots& set, std::uint32_t index,
                     D3D12DescriptorHeapKind heap = D3D12DescriptorHeapKind::View) {
    // Stays NoSpace if the set drops the write, because the callback is then not called at all.
    std::uint32_t slot = NoSpace;
    set.write(index, heap, [&](RenderDescriptorRangeType, std::uint32_t heapIndex) {
        slot = heapIndex;
        // Counts as a successful write, so asking for a slot also widens the set's dirty span.
        return true;
    });
    return slot;
}

TEST(D3D12DescriptorSetSlots, BoundlessRangeRunsOnPastTheLastPosition) {
    const auto views = openHeap(65536);
    const auto samplers = openHeap(1024);
    // Something in front, so that the set's range does not start at 0.
    ASSERT_EQ(views->allocate(100), 0u);
    const std::vector<RenderDescriptorRange> ranges = {range(RenderDescriptorRangeType::CONSTANT_BUFFER, 1),
                                                       range(RenderDescriptorRangeType::TEXTURE, 1)};
    D3D12DescriptorSetSlots set(setDesc(ranges, 8192), *views, *samplers);
    EXPECT_EQ(set.viewRange.offset, 100u);
    // One constant buffer plus 8192 boundless textures. The boundless size replaces the count of 1
    // given for the last range.
    EXPECT_EQ(set.viewRange.count, 8193u);
    EXPECT_EQ(set.samplerRange.count, 0u);
    // Index 1 is the last one with a recorded position. Higher indices continue from there slot by
    // slot, which is why index 5 reaches 100 + 5.
    EXPECT_EQ(set.lastDescriptorIndex, 1u);
    EXPECT_EQ(slotOf(set, 0), 100u);
    EXPECT_EQ(slotOf(set, 5), 105u);
    EXPECT_EQ(slotOf(set, 8192), 100u + 8192);
    // Past the boundless range's size the slot would be another set's.
    EXPECT_EQ(slotOf(set, 8193), NoSpace);
    // The largest index must be refused before any addition: 100 + 0xFFFFFFFF wraps to 99 in 32
    // bits, a slot that belongs to the allocation in front.
    EXPECT_EQ(slotOf(set, 0xFFFFFFFF), NoSpace);
    EXPECT_EQ(views->freeCount(), 65536u - 100 - 8193);
}

TEST(D3D12DescriptorSetSlots, SamplersLiveInTheSamplerHeapUnlessImmutable) {
    const auto views = openHeap(64);
    const auto samplers = openHeap(64);
    // The array's presence marks the range as immutable. Its entries can be null here, as the test
    // checks only where slots are placed.
    const RenderSampler* immutable[2] = {nullptr, nullptr};
    const std::vector<RenderDescriptorRange> ranges = {
        range(RenderDescriptorRangeType::TEXTURE, 2),
        range(RenderDescriptorRangeType::SAMPLER, 2, immutable),
        range(RenderDescriptorRangeType::SAMPLER, 3),
        range(RenderDescriptorRangeType::STRUCTURED_BUFFER, 1),
    };
    D3D12DescriptorSetSlots set(setDesc(ranges), *views, *samplers);
    // The immutable samplers belong to the layout but still take view slots 2 and 3.
    EXPECT_EQ(set.viewRange.count, 5u);
    // Only the three samplers of the ordinary range count here. The view range holds two textures,
    // two immutable samplers and one structured buffer.
    EXPECT_EQ(set.samplerRange.count, 3u);
    // One entry per descriptor, each relative to the start of the range in its own heap. The
    // numbering restarts at 0 for the samplers at indices 4 to 6, and the buffer at index 7
    // resumes the view count at 4.
    EXPECT_EQ(set.descriptorOffsets, (std::vector<std::uint32_t>{0, 1, 2, 3, 0, 1, 2, 4}));
    using enum D3D12DescriptorHeapKind;
    EXPECT_EQ(slotOf(set, 4, Sampler), 0u);
    EXPECT_EQ(slotOf(set, 6, Sampler), 2u);
    EXPECT_EQ(slotOf(set, 7, View), 4u);
    // A write meant for the other heap would land in another set's slot there.
    EXPECT_EQ(slotOf(set, 2, Sampler), NoSpace);
    EXPECT_EQ(slotOf(set, 0, Sampler), NoSpace);
    // Index 5 is an ordinary sampler with offset 1 in the sampler range. Used in the view heap,
    // that offset would hit the second texture.
    EXPECT_EQ(slotOf(set, 5, View), NoSpace);
    // Bounded ranges end at the last position.
    EXPECT_EQ(slotOf(set, 8, View), NoSpace);
}

TEST(D3D12DescriptorSetSlots, ASetWithoutRoomIgnoresWritesAndLeavesItsNeighboursAlone) {
    const auto views = openHeap(16);
    const auto samplers = openHeap(16);
    // Ten views fit once into a heap of 16. The second set finds only 6 free slots and has to
    // fail.
    const std::vector<RenderDescriptorRange> ranges = {range(RenderDescriptorRangeType::TEXTURE, 10),
                                                       range(RenderDescriptorRangeType::SAMPLER, 2)};
    // Who wrote each view slot last.
    std::vector<std::string> heap(16);
    const auto writeAll = [&](D3D12DescriptorSetSlots& set, const std::string& owner) {
        // 40 goes well past the 12 descriptors of a set, so indices out of range are tried too.
        // The two sampler positions are dropped as well, since the writes name the view heap.
        for (std::uint32_t index = 0; index < 40; ++index) {
            set.write(index, D3D12DescriptorHeapKind::View, [&](RenderDescriptorRangeType, std::uint32_t slot) {
                // at() throws for a slot beyond the 16, so a write outside the heap cannot pass
                // unnoticed.
                heap.at(slot) = owner;
                return true;
            });
        }
    };
    D3D12DescriptorSetSlots first(setDesc(ranges), *views, *samplers);
    // Capturing starts only after the first set is built, so the text compared below comes from
    // the second set's failure alone.
    testing::internal::CaptureStderr();
    D3D12DescriptorSetSlots second(setDesc(ranges), *views, *samplers);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Allocator was unable to find free space for the set.");
    EXPECT_EQ(second.viewRange.count, 0u);
    // After the view range failed no sampler range is taken either.
    EXPECT_EQ(second.samplerRange.count, 0u);
    // 16 less the two samplers of the first set. The failed set must not hold on to any of them.
    EXPECT_EQ(samplers->freeCount(), 14u);

    writeAll(first, "first");
    writeAll(second, "second");
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
        // Slots 0 to 9 belong to the first set. The second ran its writes later, so any that got
        // through would have replaced the owner's name.
        EXPECT_EQ(heap[slot], slot < 10 ? "first" : "") << "slot " << slot;
    }
    EXPECT_EQ(second.viewRange.dirtyCount, 0u);
    EXPECT_EQ(first.viewRange.dirtyFirst, 0u);
    // Exactly the ten view slots became dirty, although 40 indices were tried.
    EXPECT_EQ(first.viewRange.dirtyCount, 10u);
}

TEST(D3D12DescriptorSetSlots, RangesGoBackWhenTheSetGoes) {
    const auto views = openHeap(16);
    const auto samplers = openHeap(16);
    const std::vector<RenderDescriptorRange> ranges = {range(RenderDescriptorRangeType::CONSTANT_BUFFER, 3),
                                                       range(RenderDescriptorRangeType::SAMPLER, 4)};
    {
        D3D12DescriptorSetSlots set(setDesc(ranges), *views, *samplers);
        // 3 of 16 views and 4 of 16 samplers are taken. This is counted before the two sets below
        // are built, which should leave the numbers unchanged for the samplers.
        EXPECT_EQ(views->freeCount(), 13u);
        EXPECT_EQ(samplers->freeCount(), 12u);
        // A set without descriptors takes nothing and writes nowhere.
        D3D12DescriptorSetSlots empty(setDesc({}), *views, *samplers);
        EXPECT_EQ(slotOf(empty, 0), NoSpace);
        // A boundless range of size 0 holds nothing either.
        RenderDescriptorSetDesc boundlessDesc = setDesc(ranges);
        // The flag is set while the size stays 0, a combination setDesc does not produce. The size
        // then overrides the count of 4 given for the sampler range, leaving no sampler slots.
        boundlessDesc.lastRangeIsBoundless = true;
        D3D12DescriptorSetSlots zeroBoundless(boundlessDesc, *views, *samplers);
        EXPECT_EQ(zeroBoundless.samplerRange.count, 0u);
        // Index 3 is the first sampler, after the three constant buffers.
        EXPECT_EQ(slotOf(zeroBoundless, 3, D3D12DescriptorHeapKind::Sampler), NoSpace);
    }
    EXPECT_EQ(views->freeCount(), 16u);
    EXPECT_EQ(samplers->freeCount(), 16u);
    // One range means the returned slots were merged with the rest, not just counted as free.
    EXPECT_EQ(views->freeRangeCount(), 1u);
}

TEST(D3D12DescriptorRange, DirtySpanWidensToEveryWrite) {
    struct Case {
        std::uint32_t first;
        std::uint32_t count;
        std::uint32_t position;
        std::uint32_t expectedFirst;
        std::uint32_t expectedCount;
    };
    // A count of 0 means there is no span, whatever `dirtyFirst` holds, so the first row must
    // start at 7 and not stretch down to 0. In the second row the span 10 to 14 keeps its end at
    // 15, and 15 - 4 = 11. In the last, position 30 moves the end to 31, and 31 - 10 = 21.
    const Case cases[] = {
        {0, 0, 7, 7, 1},     // no span yet
        {10, 5, 4, 4, 11},   // below: down to the position, same end
        {10, 5, 12, 10, 5},  // inside
        {10, 5, 14, 10, 5},  // the last position of the span
        {10, 5, 15, 10, 6},  // just past the end
        {10, 5, 30, 10, 21}, // far past it
    };
    for (const Case& c : cases) {
        D3D12DescriptorRange range;
        range.count = 64;
        // Sets the span directly, so each row tests a single widening step from a known start.
        range.dirtyFirst = c.first;
        range.dirtyCount = c.count;
        range.markDirty(c.position);
        EXPECT_EQ(range.dirtyFirst, c.expectedFirst) << c.first << "+" << c.count << " at " << c.position;
        EXPECT_EQ(range.dirtyCount, c.expectedCount) << c.first << "+" << c.count << " at " << c.position;
    }
}

TEST(D3D12DescriptorSetSlots, OnlyWrittenDescriptorsMakeTheSpanDirty) {
    const auto views = openHeap(16);
    const auto samplers = openHeap(16);
    D3D12DescriptorSetSlots set(setDesc({range(RenderDescriptorRangeType::TEXTURE, 8)}), *views, *samplers);
    set.write(6, D3D12DescriptorHeapKind::View, [](RenderDescriptorRangeType type, std::uint32_t) {
        EXPECT_EQ(type, RenderDescriptorRangeType::TEXTURE);
        // Returning false tells the set that nothing was written, so the slot must not be marked
        // for copying even though the callback was given it.
        return false;
    });
    EXPECT_EQ(set.viewRange.dirtyCount, 0u);
    EXPECT_EQ(slotOf(set, 6), 6u);
    EXPECT_EQ(slotOf(set, 2), 2u);
    EXPECT_EQ(set.viewRange.dirtyFirst, 2u);
    // Writes at 6 and then 2 give a span of 2 to 6, or five slots. The refused write before them
    // added nothing.
    EXPECT_EQ(set.viewRange.dirtyCount, 5u);
}

TEST(D3D12BufferView, EachPositionTypeWritesItsView) {
    const RenderBufferStructuredView structured = {16, 2};
    // A stride of 0 cannot divide the size into elements, so the plan must be the empty one.
    const RenderBufferStructuredView zeroStride = {0, 0};
    const RenderFormat r32Float = RenderFormat::R32_FLOAT;
    const RenderFormat rgba16 = RenderFormat::R16G16B16A16_UNORM;
    using enum RenderDescriptorRangeType;
    using enum D3D12ViewKind;
    // Sizes turn into element counts by whole division: 64 bytes of R32 give 16, 1000 bytes at
    // stride 16 give 62, and byte address views count units of 4 bytes, so 1000 gives 250.
    // Constant buffers carry a size instead, rounded up to a multiple of 256: 1 becomes 256, 257
    // becomes 512 and 1000 becomes 1024. A position that lacks its buffer or the view it needs, or
    // that is not a buffer position, expects a default view.
    struct Case {
        const char* name;
        RenderDescriptorRangeType type;
        bool hasBuffer;
        // 0 asks for the whole buffer, here 1000 bytes.
        std::uint64_t requestedSize;
        const RenderBufferStructuredView* structured;
        const RenderFormat* format;
        D3D12BufferView expected;
    };
    // The buffer holds 1000 bytes.
    // clang-format off
    const Case cases[] = {
        {"constant buffer, whole buffer", CONSTANT_BUFFER, true, 0, nullptr, nullptr, {ConstantBuffer, 0, 0, 0, 0, 0, 1024}},
        {"constant buffer of 256", CONSTANT_BUFFER, true, 256, nullptr, nullptr, {ConstantBuffer, 0, 0, 0, 0, 0, 256}},
        {"constant buffer of 257", CONSTANT_BUFFER, true, 257, nullptr, nullptr, {ConstantBuffer, 0, 0, 0, 0, 0, 512}},
        {"constant buffer of 1", CONSTANT_BUFFER, true, 1, nullptr, nullptr, {ConstantBuffer, 0, 0, 0, 0, 0, 256}},
        {"formatted", FORMATTED_BUFFER, true, 64, nullptr, &r32Float, {ShaderResource, 41, 0, 16, 0, 0, 0}},
        {"read-write formatted", READ_WRITE_FORMATTED_BUFFER, true, 0, nullptr, &rgba16, {UnorderedAccess, 11, 0, 125, 0, 0, 0}},
        {"structured", STRUCTURED_BUFFER, true, 160, &structured, nullptr, {ShaderResource, 0, 2, 10, 16, 0, 0}},
        {"read-write structured", READ_WRITE_STRUCTURED_BUFFER, true, 0, &structured, nullptr, {UnorderedAccess, 0, 2, 62, 16, 0, 0}},
        {"byte address", BYTE_ADDRESS_BUFFER, true, 0, nullptr, nullptr, {ShaderResource, 39, 0, 250, 0, 1, 0}},
        {"read-write byte address", READ_WRITE_BYTE_ADDRESS_BUFFER, true, 12, nullptr, nullptr, {UnorderedAccess, 39, 0, 3, 0, 1, 0}},
        {"no buffer", CONSTANT_BUFFER, false, 0, nullptr, nullptr, {}},
        {"no buffer, structured", STRUCTURED_BUFFER, false, 0, &structured, nullptr, {}},
        {"a texture position", TEXTURE, true, 0, nullptr, nullptr, {}},
        {"a sampler position", SAMPLER, true, 0, nullptr, nullptr, {}},
        {"formatted without its view", FORMATTED_BUFFER, true, 0, nullptr, nullptr, {}},
        {"structured without its view", READ_WRITE_STRUCTURED_BUFFER, true, 0, nullptr, nullptr, {}},
        {"structured with stride 0", STRUCTURED_BUFFER, true, 0, &zeroStride, nullptr, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Puts the row's name into the message of each failed check below, which otherwise would
        // show only the differing numbers.
        SCOPED_TRACE(c.name);
        const D3D12BufferView view =
            planD3D12BufferView(c.type, c.hasBuffer, 1000, c.requestedSize, c.structured, c.format);
        EXPECT_EQ(view.kind, c.expected.kind);
        EXPECT_EQ(view.format, c.expected.format);
        EXPECT_EQ(view.firstElement, c.expected.firstElement);
        EXPECT_EQ(view.elementCount, c.expected.elementCount);
        EXPECT_EQ(view.structureByteStride, c.expected.structureByteStride);
        EXPECT_EQ(view.flags, c.expected.flags);
        EXPECT_EQ(view.size, c.expected.size);
    }
}

TEST(D3D12TextureDescriptor, EachPositionTypeWritesItsView) {
    D3D12TextureViewValues view2D;
    view2D.format = 28;
    view2D.dimension = RenderTextureDimension::TEXTURE_2D;
    // Levels and slice differ so that a mix-up shows. Reads take the 4 levels and report slice 0,
    // while writes take slice 2 and report 0 levels.
    view2D.mipLevels = 4;
    view2D.mipSlice = 2;
    // Has to come through unchanged in described reads and be 0 in writes, as unordered access
    // views have no component mapping.
    view2D.componentMapping = 0x1234;
    // The 3D and 1D views differ from the 2D one only in dimension, so any other difference in the
    // results comes from how the plan treats that dimension.
    D3D12TextureViewValues view3D = view2D;
    view3D.dimension = RenderTextureDimension::TEXTURE_3D;
    D3D12TextureViewValues view1D = view2D;
    view1D.dimension = RenderTextureDimension::TEXTURE_1D;
    using enum RenderDescriptorRangeType;
    using enum D3D12ViewKind;
    using namespace D3D12Value;
    struct Case {
        const char* name;
        RenderDescriptorRangeType type;
        bool hasTexture;
        // More than one sample switches a described 2D read to the multisampled dimension. Such a
        // view has no mip levels, so 0 is expected there instead of 4.
        std::uint32_t samples;
        // Null asks for the whole texture. The plan then names only the kind of view, with
        // `described` false and the remaining values 0.
        const D3D12TextureViewValues* view;
        D3D12TextureDescriptor expected;
    };
    // Shader reads start at level 0 whatever the view's mip slice.
    // clang-format off
    const Case cases[] = {
        {"no texture", TEXTURE, false, 1, &view2D, {}},
        {"whole texture", TEXTURE, true, 1, nullptr, {ShaderResource, false, 0, 0, 0, 0, 0}},
        {"whole multisampled texture", TEXTURE, true, 4, nullptr, {ShaderResource, false, 0, 0, 0, 0, 0}},
        {"2D", TEXTURE, true, 1, &view2D, {ShaderResource, true, SrvDimensionTexture2D, 28, 0x1234, 4, 0}},
        {"2D multisampled", TEXTURE, true, 2, &view2D, {ShaderResource, true, SrvDimensionTexture2DMS, 28, 0x1234, 0, 0}},
        {"3D", TEXTURE, true, 1, &view3D, {ShaderResource, true, SrvDimensionTexture3D, 28, 0x1234, 4, 0}},
        {"1D", TEXTURE, true, 1, &view1D, {ShaderResource, true, SrvDimensionTexture1D, 28, 0x1234, 4, 0}},
        {"whole texture written", READ_WRITE_TEXTURE, true, 1, nullptr, {UnorderedAccess, false, 0, 0, 0, 0, 0}},
        {"2D written", READ_WRITE_TEXTURE, true, 1, &view2D, {UnorderedAccess, true, UavDimensionTexture2D, 28, 0, 0, 2}},
        {"3D written", READ_WRITE_TEXTURE, true, 1, &view3D, {UnorderedAccess, true, UavDimensionTexture3D, 28, 0, 0, 2}},
        {"a buffer position", CONSTANT_BUFFER, true, 1, &view2D, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const D3D12TextureDescriptor descriptor = planD3D12TextureDescriptor(c.type, c.hasTexture, c.samples, c.view);
        EXPECT_EQ(descriptor.kind, c.expected.kind);
        // Separates a whole-texture view from a described one. Both can have the same kind, so
        // that check alone would not tell them apart.
        EXPECT_EQ(descriptor.described, c.expected.described);
        EXPECT_EQ(descriptor.dimension, c.expected.dimension);
        EXPECT_EQ(descriptor.format, c.expected.format);
        EXPECT_EQ(descriptor.componentMapping, c.expected.componentMapping);
        EXPECT_EQ(descriptor.mipLevels, c.expected.mipLevels);
        EXPECT_EQ(descriptor.mipSlice, c.expected.mipSlice);
    }
}

} // namespace
