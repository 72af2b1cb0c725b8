/*
 * Checks the planning functions that turn render-interface barriers, descriptor writes, copy
 * locations, shader binding groups and input slots into D3D12 values, all without a device. The
 * barrier tests pass fake resources to the planner, which reads and updates their tracked state
 * through pointers. A later call in the same test therefore starts from the states the earlier one
 * left, and the order of calls matters. The other tests feed plain values in and compare the plain
 * values that come out.
 */
#include "vaelo/d3d12_command_recording.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vaelo/d3d12_descriptors.h"
#include "vaelo/d3d12_values.h"
#include "vaelo/render_device.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::D3D12Value;

constexpr RenderBarrierStages Graphics = RenderBarrierStage::GRAPHICS;
constexpr RenderBarrierStages Compute = RenderBarrierStage::COMPUTE;
constexpr RenderBarrierStages Copy = RenderBarrierStage::COPY;

TEST(D3D12Barriers, BufferStatesFollowTheFirstMatchingRule) {
    struct Case {
        RenderBarrierStages stages;
        RenderBufferAccess access;
        RenderBufferFlags flags;
        std::uint32_t state;
    };
    using enum RenderBufferAccess;
    namespace Flag = RenderBufferFlag;
    // The rows pin which rule wins when several could apply. For a copy write the acceleration
    // structure flag beats the copy destination state, and for a graphics read the constant flag
    // beats the index flag. A write by Copy | Graphics expects the common state, not copy
    // destination, and a compute write needs UNORDERED_ACCESS_BARRIERS, since STORAGE alone stays
    // common.
    const Case cases[] = {
        {Copy, WRITE, Flag::ACCELERATION_STRUCTURE, ResourceStateRaytracingAccelerationStructure},
        {Copy, WRITE, Flag::UNORDERED_ACCESS_BARRIERS, ResourceStateCopyDest},
        {Copy, READ, Flag::VERTEX, ResourceStateCopySource},
        {Compute, WRITE, Flag::UNORDERED_ACCESS_BARRIERS, ResourceStateUnorderedAccess},
        {Graphics, WRITE, Flag::UNORDERED_ACCESS_BARRIERS, ResourceStateUnorderedAccess},
        {Compute, WRITE, Flag::STORAGE, ResourceStateCommon},
        {Graphics | Compute, READ, Flag::VERTEX, 0xC0},
        {Graphics, READ, Flag::VERTEX, ResourceStateVertexAndConstantBuffer},
        {Graphics, READ, Flag::CONSTANT | Flag::INDEX, ResourceStateVertexAndConstantBuffer},
        {Graphics, READ, Flag::INDEX, ResourceStateIndexBuffer},
        {Graphics, READ, Flag::STORAGE, ResourceStatePixelShaderResource},
        // A compute read of a vertex buffer leaves it common.
        {Compute, READ, Flag::VERTEX, ResourceStateCommon},
        {Graphics, WRITE, Flag::VERTEX, ResourceStateCommon},
        {Copy | Graphics, WRITE, Flag::VERTEX, ResourceStateCommon},
    };
    for (const Case& c : cases) {
        // The rows have no names, so a failure prints its inputs. std::hex comes after the stages
        // and the access, which leaves those two in decimal and only the flags in hexadecimal.
        EXPECT_EQ(d3d12BufferState(c.stages, c.access, c.flags), c.state)
            << "stages " << c.stages << " access " << static_cast<int>(c.access) << " flags 0x" << std::hex << c.flags;
    }
}

TEST(D3D12Barriers, TextureStatesByLayout) {
    struct Case {
        RenderBarrierStages stages;
        RenderTextureLayout layout;
        RenderTextureFlags flags;
        std::uint32_t state;
    };
    using enum RenderTextureLayout;
    // The layout alone does not settle the state. GENERAL gives unordered access only with the
    // UNORDERED_ACCESS flag, and SHADER_READ gives a different state for graphics, for compute and
    // for both together. UNKNOWN stays common even when the UNORDERED_ACCESS flag is set.
    const Case cases[] = {
        {Compute, GENERAL, RenderTextureFlag::UNORDERED_ACCESS, ResourceStateUnorderedAccess},
        {Compute, GENERAL, RenderTextureFlag::STORAGE, ResourceStateCommon},
        {Graphics, SHADER_READ, 0, ResourceStatePixelShaderResource},
        {Compute, SHADER_READ, 0, ResourceStateNonPixelShaderResource},
        {Graphics | Compute, SHADER_READ, 0, 0xC0},
        {Graphics, COLOR_WRITE, 0, ResourceStateRenderTarget},
        {Graphics, DEPTH_WRITE, 0, ResourceStateDepthWrite},
        {Graphics, DEPTH_READ, 0, 0xE0},
        {Copy, COPY_SOURCE, 0, ResourceStateCopySource},
        {Copy, COPY_DEST, 0, ResourceStateCopyDest},
        {Copy, RESOLVE_SOURCE, 0, ResourceStateResolveSource},
        {Copy, RESOLVE_DEST, 0, ResourceStateResolveDest},
        // Presenting reads the common state.
        {Graphics, PRESENT, 0, ResourceStateCommon},
        {Graphics, UNKNOWN, RenderTextureFlag::UNORDERED_ACCESS, ResourceStateCommon},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d3d12TextureState(c.stages, c.layout, c.flags), c.state) << static_cast<int>(c.layout);
    }
}

// Carries just what the barrier planner tracks for a buffer. The initial state 0 is the common
// state, so a first barrier to another state has to produce a transition. The overrides exist only
// to make the type concrete.
struct FakeBuffer : RenderBuffer {
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    std::uint32_t state = 0;

    void* map(std::uint32_t, const RenderRange*) override { return nullptr; }
    void unmap(std::uint32_t, const RenderRange*) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override { return nullptr; }
    void setName(const std::string&) override {}
};

// Keeps the description beside the tracked state and layout, because the planner looks at the
// flags and the multisampling settings too. Tests edit `desc` before planning, and the planner
// sees the edit through the pointer it is given.
struct FakeTexture : RenderTexture {
    RenderTextureDesc desc;
    std::uint32_t state = 0;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc&) override { return nullptr; }
    void setName(const std::string&) override {}
};

// Runs the planner on fake resources. The barriers may only name FakeBuffer and FakeTexture
// objects, because the callbacks downcast without a check. Callers reuse one `result` for several
// calls, and their size checks count on the planner dropping the entries of the previous call.
void plan(RenderBarrierStages stages, const std::vector<RenderBufferBarrier>& buffers,
          const std::vector<RenderTextureBarrier>& textures, D3D12BarrierPlan& result) {
    planD3D12Barriers(
        stages, buffers.data(), static_cast<std::uint32_t>(buffers.size()), textures.data(),
        static_cast<std::uint32_t>(textures.size()),
        [](RenderBuffer* buffer) {
            auto* fake = static_cast<FakeBuffer*>(buffer);
            // Flags go by value and the state by address, which lets the planner store the new
            // state in the fake for the next call to start from.
            return D3D12BufferTracking{fake->flags, &fake->state};
        },
        [](RenderTexture* texture) {
            auto* fake = static_cast<FakeTexture*>(texture);
            return D3D12TextureTracking{&fake->desc, &fake->state, &fake->layout};
        },
        result);
}

TEST(D3D12Barriers, UnchangedStatesIssueNothingUnlessShaderWritesNeedOrdering) {
    FakeBuffer plain;
    FakeBuffer ordered;
    ordered.flags = RenderBufferFlag::UNORDERED_ACCESS_BARRIERS;
    D3D12BarrierPlan result;
    // Both buffers start in the common state, so this first copy write needs a transition for
    // each, with or without the ordering flag.
    plan(Copy, {{&plain, RenderBufferAccess::WRITE}, {&ordered, RenderBufferAccess::WRITE}}, {}, result);
    ASSERT_EQ(result.batch.size(), 2u);
    EXPECT_EQ(result.batch[0].barrier.kind, D3D12BarrierKind::Transition);
    EXPECT_EQ(result.batch[0].barrier.before, ResourceStateCommon);
    EXPECT_EQ(result.batch[0].barrier.after, ResourceStateCopyDest);
    // The index is the position in the barrier array passed in, not in the batch, and `texture`
    // tells which of the two arrays it refers to. In the next call the only batch entry has index
    // 1, as the buffer at 0 is skipped.
    EXPECT_EQ(result.batch[1].index, 1u);
    EXPECT_FALSE(result.batch[1].texture);
    EXPECT_EQ(plain.state, ResourceStateCopyDest);

    // Copy destination again: nothing for the plain buffer, a write barrier for the other.
    plan(Copy, {{&plain, RenderBufferAccess::WRITE}, {&ordered, RenderBufferAccess::WRITE}}, {}, result);
    ASSERT_EQ(result.batch.size(), 1u);
    EXPECT_EQ(result.batch[0].index, 1u);
    EXPECT_EQ(result.batch[0].barrier.kind, D3D12BarrierKind::UnorderedAccess);
    EXPECT_TRUE(result.alone.empty());

    // A texture keeping its state only records its layout; an unordered-access one is ordered.
    FakeTexture texture;
    FakeTexture storage;
    storage.desc.flags = RenderTextureFlag::UNORDERED_ACCESS;
    // Starting in the state that GENERAL resolves to for this texture leaves no transition to
    // make, so what remains is the ordering of shader writes.
    storage.state = ResourceStateUnorderedAccess;
    plan(Graphics, {}, {{&texture, RenderTextureLayout::PRESENT}, {&storage, RenderTextureLayout::GENERAL}}, result);
    // PRESENT maps to the common state the texture is already in. The layout must still be updated
    // although no barrier is issued.
    EXPECT_EQ(texture.layout, RenderTextureLayout::PRESENT);
    EXPECT_EQ(texture.state, ResourceStateCommon);
    ASSERT_EQ(result.batch.size(), 1u);
    EXPECT_TRUE(result.batch[0].texture);
    EXPECT_EQ(result.batch[0].index, 1u);
    EXPECT_EQ(result.batch[0].barrier.kind, D3D12BarrierKind::UnorderedAccess);
}

TEST(D3D12Barriers, MultisampledDepthWithSamplePositionsIsIssuedAloneFirst) {
    FakeTexture color;
    FakeTexture depth;
    // All three settings are needed for the separate list: a depth target, more than one sample
    // and enabled sample locations. The checks at the end take them away one at a time.
    depth.desc.flags = RenderTextureFlag::DEPTH_TARGET;
    depth.desc.multisampling.sampleCount = 4;
    depth.desc.multisampling.sampleLocationsEnabled = true;
    FakeTexture other;
    D3D12BarrierPlan result;
    plan(Graphics, {},
         {{&color, RenderTextureLayout::COLOR_WRITE},
          {&depth, RenderTextureLayout::DEPTH_WRITE},
          {&other, RenderTextureLayout::SHADER_READ}},
         result);
    ASSERT_EQ(result.alone.size(), 1u);
    EXPECT_EQ(result.alone[0].index, 1u);
    EXPECT_EQ(result.alone[0].barrier.after, ResourceStateDepthWrite);
    ASSERT_EQ(result.batch.size(), 2u);
    // The entries left in the batch keep their input positions 0 and 2. Whoever issues the batch
    // can look up the right texture even though the one at 1 was taken out.
    EXPECT_EQ(result.batch[0].index, 0u);
    EXPECT_EQ(result.batch[1].index, 2u);

    // Without positions, or with one sample, it joins the batch.
    depth.desc.multisampling.sampleLocationsEnabled = false;
    EXPECT_FALSE(d3d12UsesSamplePositions(depth.desc));
    depth.desc.multisampling.sampleLocationsEnabled = true;
    depth.desc.multisampling.sampleCount = 1;
    EXPECT_FALSE(d3d12UsesSamplePositions(depth.desc));
    // Two samples with positions still enabled, so the missing depth flag alone has to make the
    // answer false.
    depth.desc.multisampling.sampleCount = 2;
    depth.desc.flags = RenderTextureFlag::RENDER_TARGET;
    EXPECT_FALSE(d3d12UsesSamplePositions(depth.desc));
}

TEST(D3D12CommandList, BindingASetCopiesOnlyItsDirtySpanOnce) {
    D3D12DescriptorRange range;
    range.count = 64;
    EXPECT_FALSE(range.takeDirty().has_value());
    range.markDirty(9);
    range.markDirty(4);
    range.markDirty(6);
    // The span runs from the lowest to the highest marked position, 4 to 9, which makes 9 - 4 + 1
    // = 6 slots. Positions 5, 7 and 8 were not marked but are covered as well, since one span is
    // kept rather than a list.
    const std::optional<D3D12DescriptorSpan> span = range.takeDirty();
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->first, 4u);
    EXPECT_EQ(span->count, 6u);
    // A second bind without writes in between copies nothing.
    EXPECT_FALSE(range.takeDirty().has_value());
    range.markDirty(63);
    // 63 is the last position of the 64. Getting it as the first shows that taking the span had
    // reset it, as otherwise it would still begin at 4.
    EXPECT_EQ(range.takeDirty()->first, 63u);
}

TEST(D3D12CommandList, PlacedFootprintsRoundBlockCompressedSizesToWholeBlocks) {
    struct Case {
        RenderFormat format;
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t rowWidth;
        std::uint32_t footprintWidth;
        std::uint32_t footprintHeight;
        std::uint32_t rowPitch;
    };
    // Block formats round up to blocks of 4 by 4 texels, so BC1 at 10 by 6 becomes 12 by 8. The
    // row pitch comes from the row width and not the copied width: 64 texels of BC7 are 16 blocks
    // of 16 bytes, or 256, and 64 texels of R8G8B8A8 at 4 bytes also give 256. R16 with 3 texels
    // gives 6 bytes, without further rounding.
    const Case cases[] = {
        // Three 8-byte blocks per row of BC1.
        {RenderFormat::BC1_UNORM, 10, 6, 10, 12, 8, 24},
        {RenderFormat::BC7_UNORM_SRGB, 4, 4, 64, 4, 4, 16 * 16},
        {RenderFormat::R8G8B8A8_UNORM, 10, 6, 64, 10, 6, 256},
        {RenderFormat::R16_UINT, 3, 1, 3, 3, 1, 6},
    };
    for (const Case& c : cases) {
        const auto location =
            RenderTextureCopyLocation::PlacedFootprint(nullptr, c.format, c.width, c.height, 1, c.rowWidth, 512);
        const D3D12PlacedFootprint footprint = planD3D12PlacedFootprint(location);
        SCOPED_TRACE(renderFormatName(c.format));
        EXPECT_EQ(footprint.format, renderFormatToDXGI(c.format));
        EXPECT_EQ(footprint.width, c.footprintWidth);
        EXPECT_EQ(footprint.height, c.footprintHeight);
        EXPECT_EQ(footprint.depth, 1u);
        EXPECT_EQ(footprint.rowPitch, c.rowPitch);
    }
}

TEST(D3D12CommandList, RayDispatchRangesStartAtEachGroupsFirstRecord) {
    RenderShaderBindingGroupsInfo groups;
    groups.rayGen = {0, 64, 64, 0};
    // The last value is the first record to use. The range starts at base + 64 + 1 * 64, while its
    // size stays the 128 bytes given.
    groups.miss = {64, 128, 64, 1};
    groups.hitGroup = {192, 64, 64, 0};
    const D3D12RayDispatchRanges ranges = planD3D12RayDispatch(0x10000, groups);
    EXPECT_EQ(ranges.rayGeneration.start, 0x10000u);
    EXPECT_EQ(ranges.rayGeneration.size, 64u);
    // D3D12 describes the ray generation record by address and size alone, so the stride of 64
    // passed in is not carried over.
    EXPECT_EQ(ranges.rayGeneration.stride, 0u);
    EXPECT_EQ(ranges.miss.start, 0x10000u + 64 + 64);
    EXPECT_EQ(ranges.miss.size, 128u);
    EXPECT_EQ(ranges.miss.stride, 64u);
    EXPECT_EQ(ranges.hitGroup.start, 0x10000u + 192);
    // An empty group has no address.
    EXPECT_EQ(ranges.callable.start, 0u);
    EXPECT_EQ(ranges.callable.size, 0u);
}

TEST(D3D12CommandList, VertexBufferStridesComeFromTheSlotsOfTheirIndex) {
    // The first value of a slot is its index and the second its stride. Index 2 stands at array
    // position 0, so a lookup by position instead of by index would return the wrong stride.
    const RenderInputSlot slots[] = {
        {2, 20, RenderInputSlotClassification::PER_VERTEX_DATA},
        {1, 12, RenderInputSlotClassification::PER_VERTEX_DATA},
        {3, 8, RenderInputSlotClassification::PER_INSTANCE_DATA},
    };
    EXPECT_EQ(d3d12VertexBufferStride(slots, 2, 1), 12u);
    EXPECT_EQ(d3d12VertexBufferStride(slots, 2, 2), 20u);
    // Only the first `count` slots are looked at.
    EXPECT_EQ(d3d12VertexBufferStride(slots, 2, 3), 0u);
    // Without a slot array the stride is 0 even though the count says 2, so the pointer has to be
    // checked before the count is used.
    EXPECT_EQ(d3d12VertexBufferStride(nullptr, 2, 1), 0u);
}

} // namespace
