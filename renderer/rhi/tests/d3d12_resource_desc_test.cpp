/*
 * Checks the pure translation from the renderer's own descriptions of buffers, textures, pools,
 * views, framebuffers and samplers into the numbers Direct3D 12 takes. No device is created: each
 * test fills a description, passes it to a conversion function and compares the returned values.
 * Most tests walk a local table of cases, while others change one description step by step, so
 * fields set earlier carry over into later checks. Many expected values are written as literals,
 * which ties the conversions to the API's real numbers and not just to the project's constants.
 */
#include "vaelo/d3d12_resource_desc.h"

#include <gtest/gtest.h>

#include <vector>

#include "vaelo/d3d12_objects.h"
#include "vaelo/d3d12_values.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::D3D12Value;

// Runs a table over heap type and usage flags. The heap decides first: D3D12 demands generic read
// for upload resources and copy destination for readback ones, so usage flags can only matter on
// the default heap. There, only the acceleration structure flag gives a state other than common,
// and the UNKNOWN heap type is treated as the default heap.
TEST(D3D12Buffer, StartsInTheStateItsMemoryAndUseNeed) {
    struct Case {
        RenderHeapType heapType;
        RenderBufferFlags flags;
        std::uint32_t state;
        std::uint32_t resourceFlags;
        std::uint32_t heap;
    };
    using enum RenderHeapType;
    const Case cases[] = {
        {UPLOAD, RenderBufferFlag::VERTEX, 0xAC3, ResourceFlagNone, HeapTypeUpload},
        {READBACK, RenderBufferFlag::NONE, 0x400, ResourceFlagNone, HeapTypeReadback},
        {DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE, 0x400000, ResourceFlagAllowUnorderedAccess,
         HeapTypeDefault},
        // Shader writes are allowed, yet the buffer starts common.
        {DEFAULT, RenderBufferFlag::UNORDERED_ACCESS, 0, ResourceFlagAllowUnorderedAccess, HeapTypeDefault},
        {DEFAULT, RenderBufferFlag::UNORDERED_ACCESS_BARRIERS, 0, ResourceFlagAllowUnorderedAccess, HeapTypeDefault},
        {DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, 0, ResourceFlagNone, HeapTypeDefault},
        {UNKNOWN, RenderBufferFlag::CONSTANT, 0, ResourceFlagNone, HeapTypeDefault},
    };
    for (const Case& c : cases) {
        RenderBufferDesc desc;
        // The size lies above 4 GiB on purpose. Cut to 32 bits it would become 0x10, and the width
        // check below would fail.
        desc.size = 0x1'0000'0010;
        desc.heapType = c.heapType;
        desc.flags = c.flags;
        // Adds the heap type and flags to a failure message, since the expectations themselves
        // don't say which row was being run.
        SCOPED_TRACE(::testing::Message()
                     << "heap " << static_cast<int>(c.heapType) << " flags 0x" << std::hex << c.flags);
        EXPECT_EQ(d3d12BufferInitialState(desc), c.state);
        EXPECT_EQ(d3d12HeapType(c.heapType), c.heap);
        const D3D12ResourceValues resource = d3d12BufferResource(desc);
        EXPECT_EQ(resource.flags, c.resourceFlags);
        // From here on the values are the same for each row. D3D12 describes a buffer as a
        // one-dimensional row-major block: width holds the byte size, the other extents and the
        // sample count are 1, and the format is 0 (unknown).
        EXPECT_EQ(resource.dimension, ResourceDimensionBuffer);
        EXPECT_EQ(resource.width, 0x1'0000'0010u);
        EXPECT_EQ(resource.height, 1u);
        EXPECT_EQ(resource.depthOrArraySize, 1u);
        EXPECT_EQ(resource.mipLevels, 1u);
        EXPECT_EQ(resource.format, 0u);
        EXPECT_EQ(resource.sampleCount, 1u);
        EXPECT_EQ(resource.layout, TextureLayoutRowMajor);
    }
}

// Converts a multisampled 2D render target first, then alters the same description for the other
// dimensions, layouts and flags.
TEST(D3D12Texture, ResourceDescriptionFollowsTheTextureDescription) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 640;
    desc.height = 480;
    desc.depth = 1;
    desc.mipLevels = 3;
    desc.multisampling.sampleCount = 4;
    desc.format = RenderFormat::R16G16B16A16_UNORM;
    desc.flags = RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
    D3D12ResourceValues resource = d3d12TextureResource(desc);
    EXPECT_EQ(resource.dimension, ResourceDimensionTexture2D);
    EXPECT_EQ(resource.width, 640u);
    EXPECT_EQ(resource.height, 480u);
    EXPECT_EQ(resource.depthOrArraySize, 1u);
    EXPECT_EQ(resource.mipLevels, 3u);
    // The DXGI number of R16G16B16A16_UNORM, spelled out so that a wrong entry in the format
    // mapping shows up.
    EXPECT_EQ(resource.format, 11u);
    EXPECT_EQ(resource.sampleCount, 4u);
    EXPECT_EQ(resource.layout, TextureLayoutUnknown);
    // Storage is a Vulkan notion and adds nothing here.
    EXPECT_EQ(resource.flags, ResourceFlagAllowRenderTarget | ResourceFlagAllowUnorderedAccess);

    // Fields not assigned again, such as the three mip levels and four samples, keep their values
    // from above. The flags are replaced and not added to, so the expected depth flag must stand
    // alone.
    desc.dimension = RenderTextureDimension::TEXTURE_3D;
    desc.depth = 32;
    desc.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
    desc.flags = RenderTextureFlag::DEPTH_TARGET;
    resource = d3d12TextureResource(desc);
    EXPECT_EQ(resource.dimension, ResourceDimensionTexture3D);
    EXPECT_EQ(resource.depthOrArraySize, 32u);
    EXPECT_EQ(resource.layout, TextureLayoutRowMajor);
    EXPECT_EQ(resource.flags, ResourceFlagAllowDepthStencil);
    desc.dimension = RenderTextureDimension::TEXTURE_1D;
    EXPECT_EQ(d3d12TextureResource(desc).dimension, ResourceDimensionTexture1D);
    // An unknown dimension is passed through as unknown and is not turned into a 2D default.
    desc.dimension = RenderTextureDimension::UNKNOWN;
    EXPECT_EQ(d3d12TextureResource(desc).dimension, ResourceDimensionUnknown);

    // The answer depends on the format being a depth format and not on its bit width: R32_FLOAT is
    // as wide as D32_FLOAT but is a colour format.
    EXPECT_TRUE(d3d12ClearsDepth(RenderFormat::D32_FLOAT));
    EXPECT_TRUE(d3d12ClearsDepth(RenderFormat::D16_UNORM));
    EXPECT_FALSE(d3d12ClearsDepth(RenderFormat::R32_FLOAT));
}

// The first check uses an untouched description, so a pool must accept more than buffers unless
// asked otherwise. 0xC0 joins the two D3D12 deny bits 0x40 and 0x80, which together shut out both
// kinds of textures.
TEST(D3D12Pool, HeapFlagsAllowOnlyBuffersOnRequest) {
    RenderPoolDesc desc;
    EXPECT_EQ(d3d12PoolHeapFlags(desc), HeapFlagNone);
    desc.allowOnlyBuffers = true;
    EXPECT_EQ(d3d12PoolHeapFlags(desc), 0xC0u);
}

// Each row gives the render target and the depth view dimension for one texture shape. A sample
// count above 1 selects the multisampled variant for 2D. D3D12 has no depth view of a 3D texture,
// so that row expects unknown for depth while its render target view is valid.
TEST(D3D12TargetViews, MatchTheTextureShape) {
    RenderTextureDesc desc;
    desc.format = RenderFormat::D32_FLOAT;
    struct Case {
        RenderTextureDimension dimension;
        std::uint32_t samples;
        std::uint32_t renderTarget;
        std::uint32_t depthStencil;
    };
    using enum RenderTextureDimension;
    const Case cases[] = {
        {TEXTURE_1D, 1, RtvDimensionTexture1D, DsvDimensionTexture1D},
        {TEXTURE_2D, 1, RtvDimensionTexture2D, DsvDimensionTexture2D},
        {TEXTURE_2D, 2, RtvDimensionTexture2DMS, DsvDimensionTexture2DMS},
        {TEXTURE_3D, 1, RtvDimensionTexture3D, DsvDimensionUnknown},
        {UNKNOWN, 1, RtvDimensionUnknown, DsvDimensionUnknown},
    };
    for (const Case& c : cases) {
        desc.dimension = c.dimension;
        desc.multisampling.sampleCount = c.samples;
        EXPECT_EQ(d3d12RenderTargetView(desc).dimension, c.renderTarget);
        EXPECT_EQ(d3d12DepthStencilView(desc, false).dimension, c.depthStencil);
    }
    // The description still has the unknown dimension of the last row, so format and flags are
    // shown to be filled in whatever the dimension. 40 is the DXGI number of D32_FLOAT.
    EXPECT_EQ(d3d12RenderTargetView(desc).format, 40u);
    EXPECT_EQ(d3d12DepthStencilView(desc, false).flags, DsvFlagNone);
    EXPECT_EQ(d3d12DepthStencilView(desc, true).flags, DsvFlagReadOnlyDepth);
}

// Feeds colour and depth attachments to the planner and compares the framebuffer size and
// descriptor slots it picks. An attachment carries its size, then the first slot, the number of
// slots and the heap they lie in.
TEST(D3D12Framebuffer, BindsTheViewsItsAttachmentsHave) {
    using enum D3D12TargetHeap;
    constexpr std::uint32_t NoSlot = D3D12FramebufferTargets::NoSlot;
    const D3D12FramebufferAttachment color0 = {320, 240, {7, 1, RenderTargets}};
    const D3D12FramebufferAttachment color1 = {640, 480, {9, 1, RenderTargets}};
    // Two consecutive slots: 20 is the writable view and 21 the read-only one, so the read-only
    // flag selects first slot plus one.
    const D3D12FramebufferAttachment depth = {1280, 720, {20, 2, DepthStencils}};
    // Made without its target flag, or the heap had no room.
    const D3D12FramebufferAttachment withoutViews = {100, 100, {0, 0, RenderTargets}};
    struct Case {
        const char* name;
        std::vector<D3D12FramebufferAttachment> colors;
        const D3D12FramebufferAttachment* depth;
        bool readOnly;
        D3D12FramebufferTargets expected;
    };
    // Size comes from the colours before the depth: with the 1280x720 texture as colour and a
    // 320x240 one as depth, the result is 1280x720. A slot is used only if the attachment has
    // views in the heap the binding needs; otherwise NoSlot takes its place, so later colours
    // would keep their index, while the size is still taken. With no attachments the size is 0 by
    // 0.
    const Case cases[] = {
        {"read-only depth alone", {}, &depth, true, {1280, 720, {}, 21}},
        {"writable depth alone", {}, &depth, false, {1280, 720, {}, 20}},
        {"colour and depth", {color0, color1}, &depth, false, {320, 240, {7, 9}, 20}},
        {"colour only", {color1}, nullptr, false, {640, 480, {9}, NoSlot}},
        {"attachments without views", {withoutViews}, &withoutViews, true, {100, 100, {NoSlot}, NoSlot}},
        {"a depth texture as colour", {depth}, &color0, false, {1280, 720, {NoSlot}, NoSlot}},
        {"nothing", {}, nullptr, false, {0, 0, {}, NoSlot}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const D3D12FramebufferTargets targets = planD3D12Framebuffer(c.colors, c.depth, c.readOnly);
        EXPECT_EQ(targets.width, c.expected.width);
        EXPECT_EQ(targets.height, c.expected.height);
        EXPECT_EQ(targets.colorSlots, c.expected.colorSlots);
        EXPECT_EQ(targets.depthSlot, c.expected.depthSlot);
    }
}

// Encodes one description in three stages, switching on comparison and then anisotropy, and
// finally a separate all-nearest one. The filter is a set of bits: 0x10 for linear minification,
// 0x04 for linear magnification, 0x01 for linear mips, 0x80 for comparison.
TEST(D3D12Sampler, EncodesFiltersAddressingComparisonAndBorder) {
    RenderSamplerDesc desc;
    desc.minFilter = RenderFilter::LINEAR;
    desc.magFilter = RenderFilter::NEAREST;
    desc.mipmapMode = RenderMipmapMode::LINEAR;
    desc.addressU = RenderTextureAddressMode::MIRROR_ONCE;
    desc.addressV = RenderTextureAddressMode::UNKNOWN;
    // A value outside the enumeration must fall back to the same mode as UNKNOWN, which is wrap
    // (1).
    desc.addressW = static_cast<RenderTextureAddressMode>(6);
    desc.mipLODBias = -0.5f;
    desc.maxAnisotropy = 16;
    desc.comparisonFunc = RenderComparisonFunction::GREATER_EQUAL;
    desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    desc.minLOD = 1.0f;
    desc.maxLOD = 8.0f;
    D3D12SamplerValues sampler = encodeD3D12Sampler(desc);
    // Linear minification 0x10 plus linear mips 0x01; nearest magnification adds nothing.
    EXPECT_EQ(sampler.filter, 0x11u);
    EXPECT_EQ(sampler.addressU, 5u);
    EXPECT_EQ(sampler.addressV, 1u);
    EXPECT_EQ(sampler.addressW, 1u);
    EXPECT_EQ(sampler.mipLODBias, -0.5f);
    // The requested 16 is ignored and 1 is written for as long as anisotropy is off.
    EXPECT_EQ(sampler.maxAnisotropy, 1u);
    // Without comparison the function is still passed on.
    EXPECT_EQ(sampler.comparisonFunc, 7u);
    EXPECT_EQ(std::vector<float>(sampler.borderColor, sampler.borderColor + 4),
              (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(sampler.minLOD, 1.0f);
    EXPECT_EQ(sampler.maxLOD, 8.0f);

    desc.magFilter = RenderFilter::LINEAR;
    desc.mipmapMode = RenderMipmapMode::NEAREST;
    desc.comparisonEnabled = true;
    desc.comparisonFunc = static_cast<RenderComparisonFunction>(9);
    desc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    sampler = encodeD3D12Sampler(desc);
    // Linear minification and magnification give 0x14, and comparison adds 0x80. The function
    // value 9 is out of range and ends up as never.
    EXPECT_EQ(sampler.filter, 0x94u);
    EXPECT_EQ(sampler.comparisonFunc, ComparisonNever);
    EXPECT_EQ(std::vector<float>(sampler.borderColor, sampler.borderColor + 4),
              (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));

    desc.anisotropyEnabled = true;
    desc.borderColor = RenderBorderColor::TRANSPARENT_BLACK;
    sampler = encodeD3D12Sampler(desc);
    // Anisotropic filtering is 0x55 and comparison adds 0x80. It overrides the separate filters,
    // so the mip bit is set although the mip mode is still nearest.
    EXPECT_EQ(sampler.filter, 0xD5u);
    EXPECT_EQ(sampler.maxAnisotropy, 16u);
    EXPECT_EQ(std::vector<float>(sampler.borderColor, sampler.borderColor + 4), std::vector<float>(4, 0.0f));

    RenderSamplerDesc nearest;
    nearest.minFilter = RenderFilter::NEAREST;
    nearest.magFilter = RenderFilter::NEAREST;
    nearest.mipmapMode = RenderMipmapMode::NEAREST;
    nearest.comparisonFunc = RenderComparisonFunction::UNKNOWN;
    EXPECT_EQ(encodeD3D12Sampler(nearest).filter, 0u);
    EXPECT_EQ(encodeD3D12Sampler(nearest).comparisonFunc, ComparisonNever);
}

// Checks the packed component mapping first, then the members a texture view derives from its
// description.
TEST(D3D12TextureView, EncodesSwizzlesAndReadsDepthAsColour) {
    struct Case {
        RenderComponentMapping mapping;
        std::uint32_t encoded;
    };
    using enum RenderSwizzle;
    // Each channel takes three bits, red lowest, and 0x1000 is a marker bit that D3D12 expects to
    // be set. IDENTITY means the channel's own index, so the first two rows agree: 0x1000 + (1 <<
    // 3) + (2 << 6) + (3 << 9) = 0x1688. Zero is 4 and one is 5. The out-of-range 7 in the alpha
    // position behaves like IDENTITY and gives 3.
    const Case cases[] = {
        {{IDENTITY, IDENTITY, IDENTITY, IDENTITY}, 0x1688},
        {{R, G, B, A}, 0x1688},
        {{A, B, G, R}, 0x1000 | 3 | 2 << 3 | 1 << 6 | 0 << 9},
        {{R, R, R, ONE}, 0x1000 | 0 | 0 << 3 | 0 << 6 | 5 << 9},
        {{ZERO, IDENTITY, ONE, static_cast<RenderSwizzle>(7)}, 0x1000 | 4 | 1 << 3 | 5 << 6 | 3 << 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d3d12ComponentMapping(c.mapping), c.encoded);
    }

    RenderTextureViewDesc desc;
    desc.format = RenderFormat::D32_FLOAT;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.mipLevels = 5;
    desc.mipSlice = 1;
    desc.componentMapping = {R, R, R, ONE};
    // No texture is needed, because the members checked below follow from the description alone.
    const D3D12TextureView view(nullptr, desc);
    // D3D12 can't read a depth format in a shader, so D32_FLOAT must be viewed as R32_FLOAT, DXGI
    // number 41.
    EXPECT_EQ(view.format, d3d12TextureViewFormat(RenderFormat::R32_FLOAT));
    EXPECT_EQ(view.format, 41u);
    EXPECT_EQ(view.dimension, RenderTextureDimension::TEXTURE_2D);
    EXPECT_EQ(view.mipLevels, 5u);
    EXPECT_EQ(view.mipSlice, 1u);
    EXPECT_EQ(view.componentMapping, 0x1000u | 5 << 9);
    EXPECT_EQ(d3d12TextureViewFormat(RenderFormat::D16_UNORM), 55u);
    EXPECT_EQ(d3d12TextureViewFormat(RenderFormat::R8G8B8A8_UNORM), 28u);
}

} // namespace
