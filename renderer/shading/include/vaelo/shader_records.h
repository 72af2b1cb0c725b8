#pragma once

// The records the host writes for the shaders to read: constant buffers, structured-buffer
// elements and push-constant blocks, little endian, packed as the shaders declare them
// (renderer/shading/shaders/records.hlsli). Vector members are arrays of their components, so
// no record carries padding the shaders do not have; the shading tests compare every offset
// and stride with the compiled shaders' own.

#include <cstddef>
#include <cstdint>

#include "vaelo/shader_description.h"

namespace Vaelo {

// Raster shaders.

// Constant buffer `FrParams` of the raster set.
struct FrameParams {
    std::uint32_t frameCount = 0;
    std::uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 0.0f;
};

// Constant buffer `FbParams` of the framebuffer set.
struct FramebufferParams {
    float resolution[2] = {};
    float resolutionScale[2] = {};
    float horizontalMisalignment = 0.0f;
};

struct RenderIndices {
    std::uint32_t instanceIndex = 0;
    std::uint32_t faceIndicesStart = 0;
    std::uint32_t rdpTileIndex = 0;
    std::uint32_t rdpTileCount = 0;
    std::uint32_t highlightColor = 0;
};

// Push constants of the raster shaders (block `gConstants`).
struct RasterParams {
    std::uint32_t renderIndex = 0;
    float halfPixelOffset[2] = {};
};

struct RDPParams {
    float primColor[4] = {};
    float primLOD[2] = {};
    float primDepth[2] = {};
    float envColor[4] = {};
    float fogColor[4] = {};
    float blendColor[4] = {};
    float keyCenter[3] = {};
    float keyScale[3] = {};
    std::int32_t convertK[6] = {};
};

struct RDPTile {
    std::int32_t fmt = 0;
    std::int32_t siz = 0;
    std::int32_t stride = 0;
    std::int32_t address = 0;
    std::int32_t palette = 0;
    std::int32_t masks = 0;
    std::int32_t maskt = 0;
    float shifts = 0.0f;
    float shiftt = 0.0f;
    float uls = 0.0f;
    float ult = 0.0f;
    float lrs = 0.0f;
    float lrt = 0.0f;
    std::int32_t cms = 0;
    std::int32_t cmt = 0;
    std::uint32_t nativeSampler = 0;
};

struct GPUTile {
    float ulScale[2] = {};
    float tcScale[2] = {};
    std::uint32_t texelShift[2] = {};
    std::uint32_t texelMask[2] = {};
    std::uint32_t textureIndex = 0;
    float textureDimensions[3] = {};
    std::uint32_t flags = 0;
};

// The shaders read a draw call's description words as they are.
using RenderParams = ShaderDescription;

// RSP vertex processing.

struct RSPViewport {
    float scale[3] = {};
    float translate[3] = {};
};

struct RSPFog {
    float mul = 0.0f;
    float offset = 0.0f;
};

struct RSPLight {
    float posDir[3] = {};
    float col[3] = {};
    float colc[3] = {};
    std::uint32_t kc = 0;
    std::uint32_t kl = 0;
    std::uint32_t kq = 0;
};

struct RSPLookAt {
    float x[3] = {};
    float y[3] = {};
};

struct RSPProcessCB {
    std::uint32_t vertexStart = 0;
    std::uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 0.0f;
};

// The world pass takes the same range and weights.
using RSPWorldCB = RSPProcessCB;

struct RSPModifyCB {
    std::uint32_t modifyCount = 0;
};

struct RSPSmoothNormalCB {
    std::uint32_t indexStart = 0;
    std::uint32_t indexCount = 0;
};

struct RSPVertexTestZCB {
    float resolutionScale[2] = {};
    std::uint32_t vertexIndex = 0;
    std::uint32_t srcIndexStart = 0;
    std::uint32_t dstIndexStart = 0;
    std::uint32_t indexCount = 0;
};

// Framebuffer conversion.

struct FbCommonCB {
    std::uint32_t offset[2] = {};
    std::uint32_t resolution[2] = {};
    std::uint32_t fmt = 0;
    std::uint32_t siz = 0;
    std::uint32_t ditherPattern = 0;
    std::uint32_t ditherRandomSeed = 0;
    // Non-zero: colour targets have 16 bits per channel.
    std::uint32_t usesHDR = 0;
};

struct FbReinterpretCB {
    std::uint32_t resolution[2] = {};
    float sampleScale = 0.0f;
    std::uint32_t srcSiz = 0;
    std::uint32_t srcFmt = 0;
    std::uint32_t dstSiz = 0;
    std::uint32_t dstFmt = 0;
    // 0 none, else the palette type plus one: 0x8001 RGBA16 entries, 0xC001 IA16 entries.
    std::uint32_t tlutFormat = 0;
    std::uint32_t ditherPattern = 0;
    std::uint32_t ditherRandomSeed = 0;
    std::uint32_t ditherOffset[2] = {};
    std::uint32_t usesHDR = 0;
};

struct FbChangesDrawCommonCB {
    std::uint32_t Resolution[2] = {};
};

struct RenderTargetCopyCB {
    std::uint32_t usesHDR = 0;
};

// Filters, composition and luminance.

struct BicubicCB {
    std::uint32_t InputResolution[2] = {};
    std::uint32_t OutputResolution[2] = {};
};

struct TextureCB {
    std::uint32_t TextureSize[2] = {};
    float TexelSize[2] = {};
};

struct LuminanceHistogramCB {
    std::uint32_t inputWidth = 0;
    std::uint32_t inputHeight = 0;
    float minLuminance = 0.0f;
    float oneOverLuminanceRange = 0.0f;
};

struct HistogramAverageCB {
    std::uint32_t pixelCount = 0;
    float minLuminance = 0.0f;
    float luminanceRange = 0.0f;
    float timeDelta = 0.0f;
    float tau = 0.0f;
};

struct HistogramSetCB {
    float luminanceValue = 0.0f;
};

// Constant buffer `RtParams`; matrices are stored row after row.
struct RaytracingParams {
    float view[16] = {};
    float viewI[16] = {};
    float projection[16] = {};
    float projectionI[16] = {};
    float viewProj[16] = {};
    float prevViewProj[16] = {};
    float cameraU[4] = {};
    float cameraV[4] = {};
    float cameraW[4] = {};
    float viewport[4] = {};
    float resolution[4] = {};
    float ambientBaseColor[4] = {};
    float ambientNoGIColor[4] = {};
    float eyeLightDiffuseColor[4] = {};
    float eyeLightSpecularColor[4] = {};
    float pixelJitter[2] = {};
    float fovRadians = 0.0f;
    float nearDist = 0.0f;
    float farDist = 0.0f;
    float giDiffuseStrength = 0.0f;
    float giBackgroundStrength = 0.0f;
    float motionBlurStrength = 0.0f;
    float tonemapExposure = 0.0f;
    float tonemapWhite = 0.0f;
    float tonemapBlack = 0.0f;
    std::uint32_t diSamples = 0;
    std::uint32_t giSamples = 0;
    std::uint32_t diReproject = 0;
    std::uint32_t giReproject = 0;
    std::uint32_t binaryLockMask = 0;
    std::uint32_t maxLights = 0;
    std::uint32_t motionBlurSamples = 0;
    std::uint32_t lightsCount = 0;
    std::uint32_t interleavedRastersCount = 0;
    std::int32_t visualizationMode = 0;
};

// Texture and screen.

struct TextureDecodeCB {
    std::uint32_t Resolution[2] = {};
    std::uint32_t fmt = 0;
    std::uint32_t siz = 0;
    // TMEM byte address of the texture.
    std::uint32_t address = 0;
    // Bytes per texture row in TMEM.
    std::uint32_t stride = 0;
    // 0 none, 0x8000 RGBA16 palette, 0xC000 IA16 palette.
    std::uint32_t tlut = 0;
    // Palette number of 4-bit colour-indexed textures.
    std::uint32_t palette = 0;
};

struct TextureCopyCB {
    float uvScroll[2] = {};
    float uvScale[2] = {};
};

struct VideoInterfaceCB {
    float videoResolution[2] = {};
    float textureResolution[2] = {};
    float gamma = 0.0f;
};

struct BoxFilterCB {
    std::int32_t Resolution[2] = {};
    std::int32_t ResolutionScale[2] = {};
    std::int32_t Misalignment[2] = {};
};

static_assert(sizeof(FrameParams) == 12);
static_assert(sizeof(FramebufferParams) == 20);
static_assert(sizeof(RenderIndices) == 20);
static_assert(sizeof(RasterParams) == 12);
static_assert(sizeof(RDPParams) == 128);
static_assert(sizeof(RDPTile) == 64);
static_assert(sizeof(GPUTile) == 52);
static_assert(sizeof(RenderParams) == 20);
static_assert(sizeof(RSPViewport) == 24);
static_assert(sizeof(RSPFog) == 8);
static_assert(sizeof(RSPLight) == 48);
static_assert(sizeof(RSPLookAt) == 24);
static_assert(sizeof(RSPProcessCB) == 16);
static_assert(sizeof(RSPModifyCB) == 4);
static_assert(sizeof(RSPSmoothNormalCB) == 8);
static_assert(sizeof(RSPVertexTestZCB) == 24);
static_assert(sizeof(FbCommonCB) == 36);
static_assert(sizeof(FbReinterpretCB) == 52);
static_assert(sizeof(FbChangesDrawCommonCB) == 8);
static_assert(sizeof(RenderTargetCopyCB) == 4);
static_assert(sizeof(BicubicCB) == 16);
static_assert(sizeof(TextureCB) == 16);
static_assert(sizeof(LuminanceHistogramCB) == 16);
static_assert(sizeof(HistogramAverageCB) == 20);
static_assert(sizeof(HistogramSetCB) == 4);
static_assert(sizeof(RaytracingParams) == 612);
static_assert(sizeof(TextureDecodeCB) == 32);
static_assert(sizeof(TextureCopyCB) == 16);
static_assert(sizeof(VideoInterfaceCB) == 20);
static_assert(sizeof(BoxFilterCB) == 24);

// The per-draw-call, per-tile and RSP records are uploaded as arrays of these structs and read as
// structured buffers, so every member sits where the shaders read it.
static_assert(offsetof(RDPParams, primColor) == 0 && offsetof(RDPParams, primLOD) == 16);
static_assert(offsetof(RDPParams, primDepth) == 24 && offsetof(RDPParams, envColor) == 32);
static_assert(offsetof(RDPParams, fogColor) == 48 && offsetof(RDPParams, blendColor) == 64);
static_assert(offsetof(RDPParams, keyCenter) == 80 && offsetof(RDPParams, keyScale) == 92);
static_assert(offsetof(RDPParams, convertK) == 104);
static_assert(offsetof(RDPTile, fmt) == 0 && offsetof(RDPTile, siz) == 4 && offsetof(RDPTile, stride) == 8);
static_assert(offsetof(RDPTile, address) == 12 && offsetof(RDPTile, palette) == 16);
static_assert(offsetof(RDPTile, masks) == 20 && offsetof(RDPTile, maskt) == 24);
static_assert(offsetof(RDPTile, shifts) == 28 && offsetof(RDPTile, shiftt) == 32);
static_assert(offsetof(RDPTile, uls) == 36 && offsetof(RDPTile, ult) == 40);
static_assert(offsetof(RDPTile, lrs) == 44 && offsetof(RDPTile, lrt) == 48);
static_assert(offsetof(RDPTile, cms) == 52 && offsetof(RDPTile, cmt) == 56);
static_assert(offsetof(RDPTile, nativeSampler) == 60);
static_assert(offsetof(GPUTile, ulScale) == 0 && offsetof(GPUTile, tcScale) == 8);
static_assert(offsetof(GPUTile, texelShift) == 16 && offsetof(GPUTile, texelMask) == 24);
static_assert(offsetof(GPUTile, textureIndex) == 32 && offsetof(GPUTile, textureDimensions) == 36);
static_assert(offsetof(GPUTile, flags) == 48);
static_assert(offsetof(RenderParams, ccL) == 0 && offsetof(RenderParams, ccH) == 4);
static_assert(offsetof(RenderParams, omL) == 8 && offsetof(RenderParams, omH) == 12);
static_assert(offsetof(RenderParams, flags) == 16);
static_assert(offsetof(RSPViewport, scale) == 0 && offsetof(RSPViewport, translate) == 12);
static_assert(offsetof(RSPFog, mul) == 0 && offsetof(RSPFog, offset) == 4);
static_assert(offsetof(RSPLight, posDir) == 0 && offsetof(RSPLight, col) == 12);
static_assert(offsetof(RSPLight, colc) == 24 && offsetof(RSPLight, kc) == 36);
static_assert(offsetof(RSPLight, kl) == 40 && offsetof(RSPLight, kq) == 44);
static_assert(offsetof(RSPLookAt, x) == 0 && offsetof(RSPLookAt, y) == 12);
static_assert(offsetof(RSPProcessCB, vertexStart) == 0 && offsetof(RSPProcessCB, vertexCount) == 4);
static_assert(offsetof(RSPProcessCB, prevFrameWeight) == 8 && offsetof(RSPProcessCB, curFrameWeight) == 12);
static_assert(offsetof(RSPModifyCB, modifyCount) == 0);

} // namespace Vaelo
