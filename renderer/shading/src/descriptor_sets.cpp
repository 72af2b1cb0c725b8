/*
 * Declares the fixed binding layouts of the renderer's descriptor sets, one class per layout. Each
 * constructor opens the inherited builder, adds ranges by binding number, keeps the returned
 * descriptor indices in members and hands over to `finish`. Binding numbers have to agree with the
 * shaders, while the members are the indices for addressing descriptors in the set. The two often
 * differ, because indices follow the order of the calls and start at 0. Reordering calls therefore
 * changes the indices even when the bindings stay the same.
 */
#include "vaelo/descriptor_sets.h"

#include "vaelo/shader_library.h"

namespace Vaelo {

namespace {

// Every constructor ends alike: the description is complete, and with a device the set is made.
void finish(RenderDescriptorSetBase& set, RenderDevice* device, bool lastRangeIsBoundless = false,
            std::uint32_t boundlessRangeSize = 0) {
    // The builder is closed first because that is what fills in the range pointer and count of the
    // description. With a null device the object still has its full description and indices, only
    // no descriptor set.
    set.builder.end(lastRangeIsBoundless, boundlessRangeSize);
    if (device != nullptr) {
        set.createDescriptorSet(device);
    }
}

} // namespace

// Picks the longer-lived decision from a single device capability: with descriptor indexing the
// indexed length applies, otherwise the fixed one.
std::uint32_t textureArrayLength(const RenderDeviceCapabilities& capabilities) {
    return capabilities.descriptorIndexing ? TextureArrayLengthIndexed : TextureArrayLengthFixed;
}

// Bindings start at 1, so with one descriptor per range the members become 0, 1 and 2 for bindings
// 1, 2 and 3.
BicubicDescriptorSet::BicubicDescriptorSet(RenderDevice* device, const ShaderLibrary& library) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    gSampler = builder.addImmutableSampler(3, library.nearestSamplers.clampClamp.get());
    finish(*this, device);
}

BoxFilterDescriptorSet::BoxFilterDescriptorSet(RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    finish(*this, device);
}

// The sampler sits at binding 0 and is added first, so here indices and bindings coincide from 0
// to 7.
ComposeDescriptorSet::ComposeDescriptorSet(RenderDevice* device, const ShaderLibrary& library) {
    builder.begin();
    gSampler = builder.addImmutableSampler(0, library.linearSamplers.clampClamp.get());
    gTexture1 = builder.addTexture(1);
    gDiffuse = builder.addTexture(2);
    gDirectLight = builder.addTexture(3);
    gIndirectLight = builder.addTexture(4);
    gReflection = builder.addTexture(5);
    gRefraction = builder.addTexture(6);
    gTransparent = builder.addTexture(7);
    finish(*this, device);
}

FramebufferChangeCountSet::FramebufferChangeCountSet(RenderDevice* device) {
    builder.begin();
    gOutputCount = builder.addReadWriteStructuredBuffer(0);
    finish(*this, device);
}

// `gOutputCount` is at binding 3 here but at binding 0 in FramebufferChangeCountSet. Its index
// differs too, 2 against 0, so the member of one class must not be used with the other set.
FramebufferChangeInputSet::FramebufferChangeInputSet(RenderDevice* device) {
    builder.begin();
    gNewInput = builder.addFormattedBuffer(1);
    gCurInput = builder.addFormattedBuffer(2);
    gOutputCount = builder.addReadWriteStructuredBuffer(3);
    finish(*this, device);
}

// Three writable textures at bindings 0 to 2, with indices equal to the bindings.
FramebufferChangeOutputSet::FramebufferChangeOutputSet(RenderDevice* device) {
    builder.begin();
    gOutputChangeColor = builder.addReadWriteTexture(0);
    gOutputChangeDepth = builder.addReadWriteTexture(1);
    gOutputChangeBoolean = builder.addReadWriteTexture(2);
    finish(*this, device);
}

FbReinterpretDescriptorSet::FbReinterpretDescriptorSet(RenderDevice* device) {
    builder.begin();
    gInputColor = builder.addTexture(1);
    gInputTLUT = builder.addTexture(2);
    gOutput = builder.addReadWriteTexture(3);
    finish(*this, device);
}

// Output and input are separate sets. Each has a single range, so both members are 0 although the
// bindings are 1 and 0.
FramebufferWriteOutputSet::FramebufferWriteOutputSet(RenderDevice* device) {
    builder.begin();
    gOutput = builder.addReadWriteFormattedBuffer(1);
    finish(*this, device);
}

FramebufferWriteInputSet::FramebufferWriteInputSet(RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(0);
    finish(*this, device);
}

// Has the same bindings, range types and nearest clamp sampler as BicubicDescriptorSet.
TextureFilterDescriptorSet::TextureFilterDescriptorSet(RenderDevice* device, const ShaderLibrary& library) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    gSampler = builder.addImmutableSampler(3, library.nearestSamplers.clampClamp.get());
    finish(*this, device);
}

// Reads the histogram, so the buffer is bound read-only here; HistogramClearDescriptorSet and
// LuminanceHistogramDescriptorSet bind a member of the same name as read-write, at bindings 0 and
// 2.
HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(RenderDevice* device) {
    builder.begin();
    LuminanceHistogram = builder.addByteAddressBuffer(1);
    LuminanceOutput = builder.addReadWriteTexture(2);
    finish(*this, device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(RenderDevice* device) {
    builder.begin();
    LuminanceHistogram = builder.addReadWriteByteAddressBuffer(0);
    finish(*this, device);
}

// `LuminanceOutput` has index 0 here and 1 in HistogramAverageDescriptorSet, where the histogram
// is added before it.
HistogramSetDescriptorSet::HistogramSetDescriptorSet(RenderDevice* device) {
    builder.begin();
    LuminanceOutput = builder.addReadWriteTexture(1);
    finish(*this, device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(RenderDevice* device) {
    builder.begin();
    HDRTexture = builder.addTexture(1);
    LuminanceHistogram = builder.addReadWriteByteAddressBuffer(2);
    finish(*this, device);
}

// The source is a formatted buffer, whose element format comes from its view, while the positions
// are a writable structured buffer.
RSPModifyDescriptorSet::RSPModifyDescriptorSet(RenderDevice* device) {
    builder.begin();
    srcModifyPos = builder.addFormattedBuffer(1);
    screenPos = builder.addReadWriteStructuredBuffer(2);
    finish(*this, device);
}

// Formatted inputs take bindings 1 to 11, structured inputs 12 to 17 and writable outputs 18 to
// 20. Without gaps each index is one less than its binding: `dstPos` at binding 18 has index 17.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(RenderDevice* device) {
    builder.begin();
    srcPos = builder.addFormattedBuffer(1);
    srcVel = builder.addFormattedBuffer(2);
    srcTc = builder.addFormattedBuffer(3);
    srcCol = builder.addFormattedBuffer(4);
    srcNorm = builder.addFormattedBuffer(5);
    srcViewProjIndices = builder.addFormattedBuffer(6);
    srcWorldIndices = builder.addFormattedBuffer(7);
    srcFogIndices = builder.addFormattedBuffer(8);
    srcLightIndices = builder.addFormattedBuffer(9);
    srcLightCounts = builder.addFormattedBuffer(10);
    srcLookAtIndices = builder.addFormattedBuffer(11);
    rspViewportVector = builder.addStructuredBuffer(12);
    rspFogVector = builder.addStructuredBuffer(13);
    rspLightVector = builder.addStructuredBuffer(14);
    rspLookAtVector = builder.addStructuredBuffer(15);
    viewProjTransforms = builder.addStructuredBuffer(16);
    worldTransforms = builder.addStructuredBuffer(17);
    dstPos = builder.addReadWriteStructuredBuffer(18);
    dstTc = builder.addReadWriteStructuredBuffer(19);
    dstCol = builder.addReadWriteStructuredBuffer(20);
    finish(*this, device);
}

// Unlike the sets for RSPProcess and RSPWorld, all inputs here are structured buffers, including
// the face indices.
RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(RenderDevice* device) {
    builder.begin();
    srcWorldPos = builder.addStructuredBuffer(1);
    srcCol = builder.addStructuredBuffer(2);
    srcFaceIndices = builder.addStructuredBuffer(3);
    dstWorldNorm = builder.addReadWriteStructuredBuffer(4);
    finish(*this, device);
}

// Formatted inputs take bindings 1 to 4, matrices 5 to 7 and writable outputs 8 to 10. `srcNorm`
// is at binding 3 here but at binding 5 in RSPProcessDescriptorSet.
RSPWorldDescriptorSet::RSPWorldDescriptorSet(RenderDevice* device) {
    builder.begin();
    srcPos = builder.addFormattedBuffer(1);
    srcVel = builder.addFormattedBuffer(2);
    srcNorm = builder.addFormattedBuffer(3);
    srcIndices = builder.addFormattedBuffer(4);
    worldMats = builder.addStructuredBuffer(5);
    invTWorldMats = builder.addStructuredBuffer(6);
    prevWorldMats = builder.addStructuredBuffer(7);
    dstPos = builder.addReadWriteStructuredBuffer(8);
    dstNorm = builder.addReadWriteStructuredBuffer(9);
    dstVel = builder.addReadWriteStructuredBuffer(10);
    finish(*this, device);
}

TextureInputSet::TextureInputSet(RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    finish(*this, device);
}

// The source is bound as a texture rather than a buffer, and the decoded result goes to a writable
// texture.
TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(RenderDevice* device) {
    builder.begin();
    TMEM = builder.addTexture(1);
    RGBA32 = builder.addReadWriteTexture(2);
    finish(*this, device);
}

FbChangesDrawDescriptorSet::FbChangesDrawDescriptorSet(RenderDevice* device) {
    builder.begin();
    gColor = builder.addTexture(1);
    gDepth = builder.addTexture(2);
    gBoolean = builder.addTexture(3);
    finish(*this, device);
}

// The layout matches TextureInputSet: one texture at binding 1, index 0.
RenderTargetCopyDescriptorSet::RenderTargetCopyDescriptorSet(RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    finish(*this, device);
}

// The constant buffer at binding 0 comes first, so indices equal bindings from 0 to 4.
PostProcessDescriptorSet::PostProcessDescriptorSet(RenderDevice* device, const ShaderLibrary& library) {
    builder.begin();
    RtParams = builder.addConstantBuffer(0);
    gInput = builder.addTexture(1);
    gFlow = builder.addTexture(2);
    gLumaAvg = builder.addTexture(3);
    gSampler = builder.addImmutableSampler(4, library.linearSamplers.clampClamp.get());
    finish(*this, device);
}

// The caller chooses the sampler, so the same layout serves different filters and address modes
// without needing the shader library.
ScreenDescriptorSet::ScreenDescriptorSet(RenderDevice* device, const RenderSampler* sampler) {
    builder.begin();
    gInput = builder.addTexture(1);
    gSampler = builder.addImmutableSampler(2, sampler);
    finish(*this, device);
}

// The largest layout, with bindings 1 to 6 for parameters, 7 to 24 for samplers and 25 upwards for
// the rest. Bindings are the same with and without ray tracing, but descriptor indices are not, so
// use the members instead of deriving an index from a binding.
FramebufferRendererDescriptorSet::FramebufferRendererDescriptorSet(RenderDevice* device, const ShaderLibrary& library,
                                                                   bool raytracing) {
    builder.begin();
    FrParams = builder.addConstantBuffer(1);
    instanceRDPParams = builder.addStructuredBuffer(2);
    RDPTiles = builder.addStructuredBuffer(3);
    GPUTiles = builder.addStructuredBuffer(4);
    instanceRenderIndices = builder.addStructuredBuffer(5);
    DynamicRenderParams = builder.addStructuredBuffer(6);

    // Binding 7 + 9 f + 3 u + v: filter f (linear, nearest), then the U and V address modes
    // (wrap, mirror, clamp).
    std::uint32_t* const samplerMembers[] = {
        &gLinearWrapWrapSampler,    &gLinearWrapMirrorSampler,    &gLinearWrapClampSampler,
        &gLinearMirrorWrapSampler,  &gLinearMirrorMirrorSampler,  &gLinearMirrorClampSampler,
        &gLinearClampWrapSampler,   &gLinearClampMirrorSampler,   &gLinearClampClampSampler,
        &gNearestWrapWrapSampler,   &gNearestWrapMirrorSampler,   &gNearestWrapClampSampler,
        &gNearestMirrorWrapSampler, &gNearestMirrorMirrorSampler, &gNearestMirrorClampSampler,
        &gNearestClampWrapSampler,  &gNearestClampMirrorSampler,  &gNearestClampClampSampler,
    };
    // For example, nearest filtering with U mirrored and V clamped gives 7 + 9 + 3 + 2 = 21.
    std::uint32_t binding = 7;
    // Walks the member table in step with the two loops below. The 18 entries must keep the order
    // linear before nearest and U before V, or an index would land in the member of another
    // sampler.
    std::uint32_t* const* member = samplerMembers;
    for (const SamplerSet* samplers : {&library.linearSamplers, &library.nearestSamplers}) {
        for (const RenderSampler* sampler :
             {samplers->wrapWrap.get(), samplers->wrapMirror.get(), samplers->wrapClamp.get(),
              samplers->mirrorWrap.get(), samplers->mirrorMirror.get(), samplers->mirrorClamp.get(),
              samplers->clampWrap.get(), samplers->clampMirror.get(), samplers->clampClamp.get()}) {
            **member++ = builder.addImmutableSampler(binding++, sampler);
        }
    }

    // The 2 * 9 samplers end at binding 24, which leaves 25 as the next free one.
    RtParams = builder.addConstantBuffer(25);
    // Without ray tracing binding 26 stays empty and `gAccelerationStructure` is not assigned
    // here. Every later descriptor index is then one lower: the first range at binding 27 has
    // index 25 instead of 26.
    if (raytracing) {
        gAccelerationStructure = builder.addAccelerationStructure(26);
    }
    // Set explicitly so that the bindings that follow do not depend on whether 26 was used.
    binding = 27;
    // The lengths of these three member arrays decide where the textures begin, so resizing one
    // shifts all later bindings. With 18 entries in total the textures start at 27 + 18 = 45,
    // which agrees with the number in `gReadWriteTexture45`.
    for (std::uint32_t& index : gByteAddressBuffers) {
        index = builder.addByteAddressBuffer(binding++);
    }
    for (std::uint32_t& index : gStructuredBuffers) {
        index = builder.addStructuredBuffer(binding++);
    }
    for (std::uint32_t& index : gReadWriteFormattedBuffers) {
        index = builder.addReadWriteFormattedBuffer(binding++);
    }
    // The position in this table fixes the binding. Counting from 45, the fifteenth entry gets 59
    // and the four elements of `gReadWriteTextures61` get 61 to 64, so a new entry in the middle
    // would break the numbering.
    std::uint32_t* const textureMembers[] = {
        &gReadWriteTexture45,
        &gShadingPosition,
        &gShadingNormal,
        &gShadingSpecular,
        &gDiffuse,
        &gInstanceId,
        &gDirectLightAccum,
        &gIndirectLightAccum,
        &gReflection,
        &gRefraction,
        &gTransparent,
        &gFlow,
        &gReactiveMask,
        &gLockMask,
        &gReadWriteTexture59,
        &gDepth,
        &gReadWriteTextures61[0],
        &gReadWriteTextures61[1],
        &gReadWriteTextures61[2],
        &gReadWriteTextures61[3],
        &gFilteredDirectLight,
        &gFilteredIndirectLight,
    };
    for (std::uint32_t* index : textureMembers) {
        *index = builder.addReadWriteTexture(binding++);
    }
    // The 22 writable textures end one below this binding. This one is only read, so it stays out
    // of the table.
    gTexture67 = builder.addTexture(binding);
    finish(*this, device);
}

// Takes two sizes: `arrayLength` is the descriptor count declared for the range, and
// `textureCount` is the size passed on for the boundless range.
TextureArrayDescriptorSet::TextureArrayDescriptorSet(RenderDevice* device, std::uint32_t textureCount,
                                                     std::uint32_t arrayLength)
    : textureCount(textureCount) {
    builder.begin();
    gTextures = builder.addTexture(0, arrayLength);
    // The flag applies to the last range, so the texture array has to stay last if other ranges
    // are added. No other set here passes it.
    finish(*this, device, true, textureCount);
}

// Indices equal bindings here, 0 to 2, because the constant buffer takes binding 0.
FramebufferDescriptorSet::FramebufferDescriptorSet(RenderDevice* device) {
    builder.begin();
    FbParams = builder.addConstantBuffer(0);
    gBackgroundColor = builder.addTexture(1);
    gBackgroundDepth = builder.addTexture(2);
    finish(*this, device);
}

// Source and destination face indices are separate buffers, the first read-only and the second
// writable. Bindings 1 to 3 give indices 0 to 2.
RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(RenderDevice* device) {
    builder.begin();
    screenPos = builder.addStructuredBuffer(1);
    srcFaceIndices = builder.addStructuredBuffer(2);
    dstFaceIndices = builder.addReadWriteStructuredBuffer(3);
    finish(*this, device);
}

} // namespace Vaelo
