#pragma once

// The descriptor-set classes the renderer binds: one per set its built-in shaders, raster
// shaders and texture arrays declare. Each lists its ranges in the shaders' own binding
// numbers and types, so a set of one class matches every pipeline layout built from the same
// class. Members hold the first descriptor index of their range (sampler ranges count too),
// named after the shader resource at that binding; callers hand them to the set's binding
// operations.
//
// Every class takes the device first: with a device it also creates the set, without one it
// is only the description that the shader library and the raster shaders copy into pipeline
// layouts. Classes with immutable samplers take them from the shader library.

#include <cstdint>

#include "vaelo/descriptor_set_builder.h"

namespace Vaelo {

struct ShaderLibrary;

// Textures a texture array holds where the device has descriptor indexing.
inline constexpr std::uint32_t TextureArrayLengthIndexed = 8192;
// Without descriptor indexing the array is a fixed one that every stage declares whole, and
// lavapipe fails executing a stage that declares more than 128 sampled images; two arrays and
// the few other textures of the raster shaders stay within that at 32.
inline constexpr std::uint32_t TextureArrayLengthFixed = 32;

// The length of the texture arrays the raster shaders bind on a device with these capabilities.
std::uint32_t textureArrayLength(const RenderDeviceCapabilities& capabilities);

class BicubicDescriptorSet : public RenderDescriptorSetBase {
public:
    BicubicDescriptorSet(RenderDevice* device, const ShaderLibrary& library);
    std::uint32_t gInput = 0;
    std::uint32_t gOutput = 0;
    std::uint32_t gSampler = 0;
};

class BoxFilterDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit BoxFilterDescriptorSet(RenderDevice* device);
    std::uint32_t gInput = 0;
    std::uint32_t gOutput = 0;
};

class ComposeDescriptorSet : public RenderDescriptorSetBase {
public:
    ComposeDescriptorSet(RenderDevice* device, const ShaderLibrary& library);
    std::uint32_t gSampler = 0;
    // Read by no built-in shader.
    std::uint32_t gTexture1 = 0;
    std::uint32_t gDiffuse = 0;
    std::uint32_t gDirectLight = 0;
    std::uint32_t gIndirectLight = 0;
    std::uint32_t gReflection = 0;
    std::uint32_t gRefraction = 0;
    std::uint32_t gTransparent = 0;
};

class FramebufferChangeCountSet : public RenderDescriptorSetBase {
public:
    explicit FramebufferChangeCountSet(RenderDevice* device);
    std::uint32_t gOutputCount = 0;
};

class FramebufferChangeInputSet : public RenderDescriptorSetBase {
public:
    explicit FramebufferChangeInputSet(RenderDevice* device);
    std::uint32_t gNewInput = 0;
    std::uint32_t gCurInput = 0;
    std::uint32_t gOutputCount = 0;
};

class FramebufferChangeOutputSet : public RenderDescriptorSetBase {
public:
    explicit FramebufferChangeOutputSet(RenderDevice* device);
    std::uint32_t gOutputChangeColor = 0;
    std::uint32_t gOutputChangeDepth = 0;
    std::uint32_t gOutputChangeBoolean = 0;
};

class FbReinterpretDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit FbReinterpretDescriptorSet(RenderDevice* device);
    std::uint32_t gInputColor = 0;
    std::uint32_t gInputTLUT = 0;
    std::uint32_t gOutput = 0;
};

class FramebufferWriteOutputSet : public RenderDescriptorSetBase {
public:
    explicit FramebufferWriteOutputSet(RenderDevice* device);
    std::uint32_t gOutput = 0;
};

class FramebufferWriteInputSet : public RenderDescriptorSetBase {
public:
    explicit FramebufferWriteInputSet(RenderDevice* device);
    std::uint32_t gInput = 0;
};

class TextureFilterDescriptorSet : public RenderDescriptorSetBase {
public:
    TextureFilterDescriptorSet(RenderDevice* device, const ShaderLibrary& library);
    std::uint32_t gInput = 0;
    std::uint32_t gOutput = 0;
    std::uint32_t gSampler = 0;
};

class HistogramAverageDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit HistogramAverageDescriptorSet(RenderDevice* device);
    std::uint32_t LuminanceHistogram = 0;
    std::uint32_t LuminanceOutput = 0;
};

class HistogramClearDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit HistogramClearDescriptorSet(RenderDevice* device);
    std::uint32_t LuminanceHistogram = 0;
};

class HistogramSetDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit HistogramSetDescriptorSet(RenderDevice* device);
    std::uint32_t LuminanceOutput = 0;
};

class LuminanceHistogramDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit LuminanceHistogramDescriptorSet(RenderDevice* device);
    std::uint32_t HDRTexture = 0;
    std::uint32_t LuminanceHistogram = 0;
};

class RSPModifyDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit RSPModifyDescriptorSet(RenderDevice* device);
    std::uint32_t srcModifyPos = 0;
    std::uint32_t screenPos = 0;
};

class RSPProcessDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit RSPProcessDescriptorSet(RenderDevice* device);
    std::uint32_t srcPos = 0;
    std::uint32_t srcVel = 0;
    std::uint32_t srcTc = 0;
    std::uint32_t srcCol = 0;
    std::uint32_t srcNorm = 0;
    std::uint32_t srcViewProjIndices = 0;
    std::uint32_t srcWorldIndices = 0;
    std::uint32_t srcFogIndices = 0;
    std::uint32_t srcLightIndices = 0;
    std::uint32_t srcLightCounts = 0;
    std::uint32_t srcLookAtIndices = 0;
    std::uint32_t rspViewportVector = 0;
    std::uint32_t rspFogVector = 0;
    std::uint32_t rspLightVector = 0;
    std::uint32_t rspLookAtVector = 0;
    std::uint32_t viewProjTransforms = 0;
    std::uint32_t worldTransforms = 0;
    std::uint32_t dstPos = 0;
    std::uint32_t dstTc = 0;
    std::uint32_t dstCol = 0;
};

class RSPSmoothNormalDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit RSPSmoothNormalDescriptorSet(RenderDevice* device);
    std::uint32_t srcWorldPos = 0;
    std::uint32_t srcCol = 0;
    std::uint32_t srcFaceIndices = 0;
    std::uint32_t dstWorldNorm = 0;
};

class RSPWorldDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit RSPWorldDescriptorSet(RenderDevice* device);
    std::uint32_t srcPos = 0;
    std::uint32_t srcVel = 0;
    std::uint32_t srcNorm = 0;
    std::uint32_t srcIndices = 0;
    std::uint32_t worldMats = 0;
    std::uint32_t invTWorldMats = 0;
    std::uint32_t prevWorldMats = 0;
    std::uint32_t dstPos = 0;
    std::uint32_t dstNorm = 0;
    std::uint32_t dstVel = 0;
};

class TextureInputSet : public RenderDescriptorSetBase {
public:
    explicit TextureInputSet(RenderDevice* device);
    std::uint32_t gInput = 0;
};

class TextureDecodeDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit TextureDecodeDescriptorSet(RenderDevice* device);
    std::uint32_t TMEM = 0;
    std::uint32_t RGBA32 = 0;
};

class FbChangesDrawDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit FbChangesDrawDescriptorSet(RenderDevice* device);
    std::uint32_t gColor = 0;
    std::uint32_t gDepth = 0;
    std::uint32_t gBoolean = 0;
};

class RenderTargetCopyDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit RenderTargetCopyDescriptorSet(RenderDevice* device);
    std::uint32_t gInput = 0;
};

class PostProcessDescriptorSet : public RenderDescriptorSetBase {
public:
    PostProcessDescriptorSet(RenderDevice* device, const ShaderLibrary& library);
    std::uint32_t RtParams = 0;
    std::uint32_t gInput = 0;
    std::uint32_t gFlow = 0;
    std::uint32_t gLumaAvg = 0;
    std::uint32_t gSampler = 0;
};

// The video-interface input: the shown framebuffer's texture and the sampler the picture is
// filtered with, fixed in the layout.
class ScreenDescriptorSet : public RenderDescriptorSetBase {
public:
    ScreenDescriptorSet(RenderDevice* device, const RenderSampler* sampler);
    std::uint32_t gInput = 0;
    std::uint32_t gSampler = 0;
};

// Set 0 of the raster shaders: the per-frame and per-call records, the eighteen samplers of the
// RDP's filter and address modes, and the resources of the ray-traced shading path. The
// acceleration structure exists only on a device with ray tracing; without it every later
// range starts one descriptor lower.
class FramebufferRendererDescriptorSet : public RenderDescriptorSetBase {
public:
    FramebufferRendererDescriptorSet(RenderDevice* device, const ShaderLibrary& library, bool raytracing);
    std::uint32_t FrParams = 0;
    std::uint32_t instanceRDPParams = 0;
    std::uint32_t RDPTiles = 0;
    std::uint32_t GPUTiles = 0;
    std::uint32_t instanceRenderIndices = 0;
    std::uint32_t DynamicRenderParams = 0;
    std::uint32_t gLinearWrapWrapSampler = 0;
    std::uint32_t gLinearWrapMirrorSampler = 0;
    std::uint32_t gLinearWrapClampSampler = 0;
    std::uint32_t gLinearMirrorWrapSampler = 0;
    std::uint32_t gLinearMirrorMirrorSampler = 0;
    std::uint32_t gLinearMirrorClampSampler = 0;
    std::uint32_t gLinearClampWrapSampler = 0;
    std::uint32_t gLinearClampMirrorSampler = 0;
    std::uint32_t gLinearClampClampSampler = 0;
    std::uint32_t gNearestWrapWrapSampler = 0;
    std::uint32_t gNearestWrapMirrorSampler = 0;
    std::uint32_t gNearestWrapClampSampler = 0;
    std::uint32_t gNearestMirrorWrapSampler = 0;
    std::uint32_t gNearestMirrorMirrorSampler = 0;
    std::uint32_t gNearestMirrorClampSampler = 0;
    std::uint32_t gNearestClampWrapSampler = 0;
    std::uint32_t gNearestClampMirrorSampler = 0;
    std::uint32_t gNearestClampClampSampler = 0;
    std::uint32_t RtParams = 0;
    // 0 without ray tracing, when the range is left out.
    std::uint32_t gAccelerationStructure = 0;
    // Bindings 27 to 35, 36 to 40 and 41 to 44, in binding order.
    std::uint32_t gByteAddressBuffers[9] = {};
    std::uint32_t gStructuredBuffers[5] = {};
    std::uint32_t gReadWriteFormattedBuffers[4] = {};
    std::uint32_t gReadWriteTexture45 = 0;
    std::uint32_t gShadingPosition = 0;
    std::uint32_t gShadingNormal = 0;
    std::uint32_t gShadingSpecular = 0;
    std::uint32_t gDiffuse = 0;
    std::uint32_t gInstanceId = 0;
    std::uint32_t gDirectLightAccum = 0;
    std::uint32_t gIndirectLightAccum = 0;
    std::uint32_t gReflection = 0;
    std::uint32_t gRefraction = 0;
    std::uint32_t gTransparent = 0;
    std::uint32_t gFlow = 0;
    std::uint32_t gReactiveMask = 0;
    std::uint32_t gLockMask = 0;
    std::uint32_t gReadWriteTexture59 = 0;
    std::uint32_t gDepth = 0;
    // Bindings 61 to 64.
    std::uint32_t gReadWriteTextures61[4] = {};
    std::uint32_t gFilteredDirectLight = 0;
    std::uint32_t gFilteredIndirectLight = 0;
    std::uint32_t gTexture67 = 0;
};

// The raster shaders' texture cache (set 1) and TMEM images (set 2): one array of
// `arrayLength` textures (textureArrayLength), of which a set holds `textureCount`. The
// layout-only form is built with count 0.
class TextureArrayDescriptorSet : public RenderDescriptorSetBase {
public:
    TextureArrayDescriptorSet(RenderDevice* device, std::uint32_t textureCount, std::uint32_t arrayLength);
    std::uint32_t textureCount = 0;
    std::uint32_t gTextures = 0;
};

// Set 3 of the raster shaders: the framebuffer pair's constants and background images.
class FramebufferDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit FramebufferDescriptorSet(RenderDevice* device);
    std::uint32_t FbParams = 0;
    // Read by no built-in shader.
    std::uint32_t gBackgroundColor = 0;
    std::uint32_t gBackgroundDepth = 0;
};

class RSPVertexTestZDescriptorSet : public RenderDescriptorSetBase {
public:
    explicit RSPVertexTestZDescriptorSet(RenderDevice* device);
    std::uint32_t screenPos = 0;
    std::uint32_t srcFaceIndices = 0;
    std::uint32_t dstFaceIndices = 0;
};

} // namespace Vaelo
