// Every host record in a shader, for the test that compares the host's offsets and strides with
// what glslang lays out. Push-constant blocks follow the same rules as structured-buffer
// elements, so they are checked as elements; the constant buffers are bound as such.
#include "records.hlsli"

ConstantBuffer<FrameParams> FrParams : register(b0);
ConstantBuffer<FramebufferParams> FbParams : register(b1);
ConstantBuffer<RaytracingParams> RtParams : register(b2);
StructuredBuffer<RenderIndices> renderIndices : register(t3);
StructuredBuffer<RDPParams> rdpParams : register(t4);
StructuredBuffer<RDPTile> rdpTiles : register(t5);
StructuredBuffer<GPUTile> gpuTiles : register(t6);
StructuredBuffer<RenderParams> renderParams : register(t7);
StructuredBuffer<RSPViewport> viewports : register(t8);
StructuredBuffer<RSPFog> fogs : register(t9);
StructuredBuffer<RSPLight> lights : register(t10);
StructuredBuffer<RSPLookAt> lookAts : register(t11);
StructuredBuffer<RSPProcessCB> processCB : register(t12);
StructuredBuffer<RSPModifyCB> modifyCB : register(t13);
StructuredBuffer<RSPSmoothNormalCB> smoothNormalCB : register(t14);
StructuredBuffer<RSPVertexTestZCB> vertexTestZCB : register(t15);
StructuredBuffer<FbCommonCB> fbCommonCB : register(t16);
StructuredBuffer<FbReinterpretCB> fbReinterpretCB : register(t17);
StructuredBuffer<FbChangesDrawCommonCB> fbChangesDrawCommonCB : register(t18);
StructuredBuffer<RenderTargetCopyCB> renderTargetCopyCB : register(t19);
StructuredBuffer<BicubicCB> bicubicCB : register(t20);
StructuredBuffer<TextureCB> textureCB : register(t21);
StructuredBuffer<LuminanceHistogramCB> luminanceHistogramCB : register(t22);
StructuredBuffer<HistogramAverageCB> histogramAverageCB : register(t23);
StructuredBuffer<HistogramSetCB> histogramSetCB : register(t24);
StructuredBuffer<TextureDecodeCB> textureDecodeCB : register(t25);
StructuredBuffer<TextureCopyCB> textureCopyCB : register(t26);
StructuredBuffer<VideoInterfaceCB> videoInterfaceCB : register(t27);
StructuredBuffer<BoxFilterCB> boxFilterCB : register(t28);
StructuredBuffer<RasterParams> rasterParams : register(t29);
RWStructuredBuffer<uint> result : register(u30);

[numthreads(1, 1, 1)] void CSMain(uint3 id : SV_DispatchThreadID) {
    uint sum = FrParams.frameCount + asuint(FbParams.horizontalMisalignment) + asuint(RtParams.view[0][0]);
    sum += renderIndices[id.x].instanceIndex + asuint(rdpParams[id.x].primColor.x) + rdpTiles[id.x].fmt;
    sum += asuint(gpuTiles[id.x].ulScale[0]) + renderParams[id.x].ccL + asuint(viewports[id.x].scale[0]);
    sum += asuint(fogs[id.x].mul) + lights[id.x].kc + asuint(lookAts[id.x].x[0]);
    sum += processCB[id.x].vertexStart + modifyCB[id.x].modifyCount + smoothNormalCB[id.x].indexStart;
    sum += vertexTestZCB[id.x].vertexIndex + fbCommonCB[id.x].fmt + fbReinterpretCB[id.x].srcSiz;
    sum += fbChangesDrawCommonCB[id.x].ResolutionX + renderTargetCopyCB[id.x].usesHDR;
    sum += bicubicCB[id.x].InputResolutionX + textureCB[id.x].TextureSizeX + luminanceHistogramCB[id.x].inputWidth;
    sum += histogramAverageCB[id.x].pixelCount + asuint(histogramSetCB[id.x].luminanceValue);
    sum += textureDecodeCB[id.x].fmt + asuint(textureCopyCB[id.x].uvScaleX) + asuint(videoInterfaceCB[id.x].gamma);
    sum += boxFilterCB[id.x].ResolutionX + rasterParams[id.x].renderIndex;
    result[id.x] = sum;
}
