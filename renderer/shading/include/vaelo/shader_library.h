#pragma once

// The renderer's built-in shaders that are not raster shaders, with their pipeline layouts, and
// the immutable samplers that those layouts and the raster layout share. Every other part of the
// renderer reads the members directly: the `pipeline` and `pipelineLayout` of the record it
// needs, and the samplers that descriptor-set classes embed in their layouts.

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

// Members are released from the last record to the first, then the nearest and the linear
// samplers, so nothing outlives what it was made against.
struct ShaderLibrary {
    ShaderLibrary(bool usesHDR, bool usesHardwareResolve)
        : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    // Render targets use 16 bits per channel.
    bool usesHDR = false;
    // Multisampled render targets resolve with the device instead of the averaging copy.
    bool usesHardwareResolve = false;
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
