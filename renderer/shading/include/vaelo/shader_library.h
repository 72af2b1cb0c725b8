#pragma once

// The renderer's built-in shaders that are not raster shaders, with their pipeline layouts, and
// the immutable samplers that those layouts and the raster layout share. Every other part of the
// renderer reads the members directly: the `pipeline` and `pipelineLayout` of the record it
// needs, and the samplers that descriptor-set classes embed in their layouts.
//
// Every pipeline is made at set-up from bytecode built into the program (the blob of the
// render interface's shader format), so nothing is compiled while frames are drawn. Only the
// set-up thread writes the members; the threads that record GPU work read them without a lock,
// and a multisampling change happens only while they are idle.

#include <atomic>
#include <memory>

#include "vaelo/render_device.h"

namespace Vaelo {

// One sampler per pair of address modes (first word: U, second: V). Released last to first.
struct SamplerSet {
    std::unique_ptr<RenderSampler> wrapWrap;
    std::unique_ptr<RenderSampler> wrapMirror;
    std::unique_ptr<RenderSampler> wrapClamp;
    std::unique_ptr<RenderSampler> mirrorWrap;
    std::unique_ptr<RenderSampler> mirrorMirror;
    std::unique_ptr<RenderSampler> mirrorClamp;
    std::unique_ptr<RenderSampler> clampWrap;
    std::unique_ptr<RenderSampler> clampMirror;
    std::unique_ptr<RenderSampler> clampClamp;
    std::unique_ptr<RenderSampler> borderBorder;
};

// Released layout first, then pipeline.
struct ShaderRecord {
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<RenderPipelineLayout> pipelineLayout;
};

// Creates the ten samplers of `samplers`, each filtering with `filter` in both directions and
// between mips, biased by -0.25 towards the sharper mip, with no upper LOD bound, clamped in W,
// opaque black past a border, and anisotropic when `anisotropyEnabled`; only the address modes
// in U and V differ. Replaces and releases the set's previous samplers.
void createSamplerSet(RenderDevice* device, SamplerSet& samplers, RenderFilter filter, bool anisotropyEnabled);

// Members are released from the last record to the first, then the nearest and the linear
// samplers, so nothing outlives what it was made against.
struct ShaderLibrary {
    // All records and samplers empty until the set-up routines run.
    ShaderLibrary(bool usesHDR, bool usesHardwareResolve)
        : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // Whether the shaders built into this program carry bytecode of `format`: a build made
    // without a DXIL compiler has nothing for Direct3D 12 to draw with.
    static bool carriesShaderFormat(RenderShaderFormat format);

    // The samplers, then the 25 records that do not depend on the sample count, from the
    // fullscreen vertex shader and the compute and pixel shaders. Runs once per library.
    void setupCommonShaders(RenderInterface* renderInterface, RenderDevice* device);
    // The eleven records that draw at the render targets' sample count or read multisampled
    // images; runs again on every multisampling change, replacing them. A sample count without
    // multisampled shaders (1) releases the multisampled copies' pipelines and the averaging
    // copy, which users then must not take.
    void setupMultisamplingShaders(RenderInterface* renderInterface, RenderDevice* device,
                                   const RenderMultisampling& multisampling);

    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    // Render targets use 16 bits per channel.
    bool usesHDR = false;
    // Multisampled render targets resolve with the device instead of the averaging copy. The
    // game editor switches it on the display-list thread while the queue threads read it.
    std::atomic<bool> usesHardwareResolve = false;
    ShaderRecord bicubic;
    ShaderRecord boxFilter;
    ShaderRecord compose;
    ShaderRecord debugVisualization;
    ShaderRecord fbChangesClear;
    ShaderRecord fbChangesDrawColor;
    ShaderRecord fbChangesDrawDepth;
    ShaderRecord fbChangesCompare;
    ShaderRecord fbChangesCopy;
    ShaderRecord fbReinterpret;
    ShaderRecord fbWriteColor;
    ShaderRecord fbWriteDepth;
    ShaderRecord fbWriteDepthMS;
    ShaderRecord textureFilter;
    ShaderRecord histogramAverage;
    ShaderRecord histogramClear;
    ShaderRecord histogramSet;
    ShaderRecord idle;
    ShaderRecord luminanceHistogram;
    ShaderRecord postProcess;
    ShaderRecord rspModify;
    ShaderRecord rspProcess;
    ShaderRecord rspSmoothNormal;
    ShaderRecord rspVertexTestZ;
    ShaderRecord rspVertexTestZMS;
    ShaderRecord rspWorld;
    ShaderRecord rtCopyColorToDepth;
    ShaderRecord rtCopyDepthToColor;
    ShaderRecord rtCopyColorToDepthMS;
    ShaderRecord rtCopyDepthToColorMS;
    ShaderRecord textureDecode;
    ShaderRecord textureCopy;
    ShaderRecord textureCopyMS;
    ShaderRecord videoInterfaceLinear;
    ShaderRecord videoInterfaceNearest;
    ShaderRecord videoInterfacePixelScaling;
};

} // namespace Vaelo
