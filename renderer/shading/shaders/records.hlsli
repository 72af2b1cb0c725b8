// The records shared by the host and the shaders, laid out as the host declares them
// (vaelo/shader_records.h). glslang lays out structured buffers and push constants by relaxed
// std430: a float3 after a float3 moves to the next 16 bytes, a float2 after a 32-bit field to
// the next 8, and a record holding vectors rounds its stride up. Members the host packs tighter
// are therefore written as scalars or float arrays, and push-constant and constant-buffer
// blocks use scalars only. Stored matrices are rows.
#ifndef VAELO_RECORDS_HLSLI
#define VAELO_RECORDS_HLSLI

// Raster shaders.

struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};

struct FramebufferParams {
    float resolutionX;
    float resolutionY;
    float resolutionScaleX;
    float resolutionScaleY;
    float horizontalMisalignment;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

struct RasterParams {
    uint renderIndex;
    float halfPixelOffsetX;
    float halfPixelOffsetY;
};

struct RDPParams {
    float4 primColor;
    float2 primLOD;
    float2 primDepth;
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float keyCenter[3];
    float keyScale[3];
    int convertK[6];
};

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

struct GPUTile {
    float ulScale[2];
    float tcScale[2];
    uint texelShift[2];
    uint texelMask[2];
    uint textureIndex;
    float textureDimensions[3];
    uint flags;
};

struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

// RSP vertex processing.

struct RSPViewport {
    float scale[3];
    float translate[3];
};

struct RSPFog {
    float mul;
    float offset;
};

struct RSPLight {
    float posDir[3];
    float col[3];
    float colc[3];
    uint kc;
    uint kl;
    uint kq;
};

struct RSPLookAt {
    float x[3];
    float y[3];
};

struct RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

typedef RSPProcessCB RSPWorldCB;

struct RSPModifyCB {
    uint modifyCount;
};

struct RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
};

struct RSPVertexTestZCB {
    float resolutionScaleX;
    float resolutionScaleY;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
};

// Framebuffer conversion.

struct FbCommonCB {
    uint offsetX;
    uint offsetY;
    uint resolutionX;
    uint resolutionY;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
};

struct FbReinterpretCB {
    uint resolutionX;
    uint resolutionY;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint ditherOffsetX;
    uint ditherOffsetY;
    uint usesHDR;
};

struct FbChangesDrawCommonCB {
    uint ResolutionX;
    uint ResolutionY;
};

struct RenderTargetCopyCB {
    uint usesHDR;
};

// Filters, composition and luminance.

struct BicubicCB {
    uint InputResolutionX;
    uint InputResolutionY;
    uint OutputResolutionX;
    uint OutputResolutionY;
};

struct TextureCB {
    uint TextureSizeX;
    uint TextureSizeY;
    float TexelSizeX;
    float TexelSizeY;
};

struct LuminanceHistogramCB {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};

struct HistogramAverageCB {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};

struct HistogramSetCB {
    float luminanceValue;
};

struct RaytracingParams {
    row_major float4x4 view;
    row_major float4x4 viewI;
    row_major float4x4 projection;
    row_major float4x4 projectionI;
    row_major float4x4 viewProj;
    row_major float4x4 prevViewProj;
    float4 cameraU;
    float4 cameraV;
    float4 cameraW;
    float4 viewport;
    float4 resolution;
    float4 ambientBaseColor;
    float4 ambientNoGIColor;
    float4 eyeLightDiffuseColor;
    float4 eyeLightSpecularColor;
    float pixelJitterX;
    float pixelJitterY;
    float fovRadians;
    float nearDist;
    float farDist;
    float giDiffuseStrength;
    float giBackgroundStrength;
    float motionBlurStrength;
    float tonemapExposure;
    float tonemapWhite;
    float tonemapBlack;
    uint diSamples;
    uint giSamples;
    uint diReproject;
    uint giReproject;
    uint binaryLockMask;
    uint maxLights;
    uint motionBlurSamples;
    uint lightsCount;
    uint interleavedRastersCount;
    int visualizationMode;
};

// Texture and screen.

struct TextureDecodeCB {
    uint ResolutionX;
    uint ResolutionY;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
};

struct TextureCopyCB {
    float uvScrollX;
    float uvScrollY;
    float uvScaleX;
    float uvScaleY;
};

struct VideoInterfaceCB {
    float videoResolutionX;
    float videoResolutionY;
    float textureResolutionX;
    float textureResolutionY;
    float gamma;
};

struct BoxFilterCB {
    int ResolutionX;
    int ResolutionY;
    int ResolutionScaleX;
    int ResolutionScaleY;
    int MisalignmentX;
    int MisalignmentY;
};

#endif
