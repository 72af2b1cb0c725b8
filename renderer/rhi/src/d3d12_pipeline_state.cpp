/*
 * Translates a graphics pipeline description into D3D12 numbers, without creating the pipeline
 * state. The small functions map one enum each, either by passing or shifting the numeric code
 * where the two numberings run in parallel, or by a switch. planD3D12GraphicsPipeline combines
 * them and copies the remaining state. Most unknown enum values fall back to a neutral setting,
 * but an unknown cull mode rejects the whole pipeline.
 */
#include "vaelo/d3d12_pipeline_state.h"

#include <algorithm>
#include <cstdio>

#include "vaelo/d3d12_resource_desc.h"
#include "vaelo/d3d12_values.h"

namespace Vaelo {

// The range tests depend on the numeric order of RenderBlend, so reordering that enum changes the
// result. Codes from ONE to BlendSrcAlphaSat are the same on both sides. From BLEND_FACTOR on, a
// constant difference is added, which maps BLEND_FACTOR exactly to the API's value and keeps later
// factors at the same distance from it. Other codes give zero.
std::uint32_t d3d12Blend(RenderBlend blend) {
    const auto code = static_cast<std::uint32_t>(blend);
    if (code >= static_cast<std::uint32_t>(RenderBlend::ONE) && code <= D3D12Value::BlendSrcAlphaSat) {
        return code;
    }
    // The API numbers the blend factor 14 and the second-source factors from 16 on.
    if (code >= static_cast<std::uint32_t>(RenderBlend::BLEND_FACTOR) &&
        code <= static_cast<std::uint32_t>(RenderBlend::INV_SRC1_ALPHA)) {
        return code + (D3D12Value::BlendFactor - static_cast<std::uint32_t>(RenderBlend::BLEND_FACTOR));
    }
    return D3D12Value::BlendZero;
}

// Codes from SUBTRACT to MAXIMUM equal the API's; everything else, addition included, becomes add.
std::uint32_t d3d12BlendOp(RenderBlendOperation operation) {
    const auto code = static_cast<std::uint32_t>(operation);
    return code >= static_cast<std::uint32_t>(RenderBlendOperation::SUBTRACT) &&
                   code <= static_cast<std::uint32_t>(RenderBlendOperation::MAXIMUM)
               ? code
               : D3D12Value::BlendOpAdd;
}

// The renderer numbers these operations one higher than the API, so a code of 2 becomes 1. Codes
// outside SET to OR_INVERTED become clear.
std::uint32_t d3d12LogicOp(RenderLogicOperation operation) {
    const auto code = static_cast<std::uint32_t>(operation);
    return code >= static_cast<std::uint32_t>(RenderLogicOperation::SET) &&
                   code <= static_cast<std::uint32_t>(RenderLogicOperation::OR_INVERTED)
               ? code - 1
               : D3D12Value::LogicOpClear;
}

// Has no fallback: nullopt lets the caller refuse the pipeline instead of silently culling the
// wrong faces.
std::optional<std::uint32_t> d3d12CullMode(RenderCullMode mode) {
    const auto code = static_cast<std::uint32_t>(mode);
    if (code >= D3D12Value::CullModeNone && code <= D3D12Value::CullModeBack) {
        return code;
    }
    return std::nullopt;
}

std::uint32_t d3d12PrimitiveTopology(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST:
        return D3D12Value::TopologyPointList;
    case RenderPrimitiveTopology::LINE_LIST:
        return D3D12Value::TopologyLineList;
    case RenderPrimitiveTopology::TRIANGLE_LIST:
        return D3D12Value::TopologyTriangleList;
    case RenderPrimitiveTopology::TRIANGLE_STRIP:
        return D3D12Value::TopologyTriangleStrip;
    default:
        return D3D12Value::TopologyUndefined;
    }
}

// The pipeline state stores only the primitive class, so lists and strips of triangles share one
// type. The exact topology from d3d12PrimitiveTopology is set on the command list when drawing,
// which is why the plan carries both.
std::uint32_t d3d12PrimitiveTopologyType(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST:
        return D3D12Value::TopologyTypePoint;
    case RenderPrimitiveTopology::LINE_LIST:
        return D3D12Value::TopologyTypeLine;
    case RenderPrimitiveTopology::TRIANGLE_LIST:
    case RenderPrimitiveTopology::TRIANGLE_STRIP:
        return D3D12Value::TopologyTypeTriangle;
    default:
        return D3D12Value::TopologyTypeUndefined;
    }
}

std::optional<D3D12GraphicsPipelineValues> planD3D12GraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    const std::optional<std::uint32_t> cullMode = d3d12CullMode(desc.cullMode);
    if (!cullMode) {
        std::fprintf(stderr, "Unsupported cull mode %u: no graphics pipeline state is created.\n",
                     static_cast<unsigned>(desc.cullMode));
        return std::nullopt;
    }
    D3D12GraphicsPipelineValues values;
    values.drawTopology = d3d12PrimitiveTopology(desc.primitiveTopology);
    values.topologyType = d3d12PrimitiveTopologyType(desc.primitiveTopology);
    values.cullMode = *cullMode;
    values.depthClipEnable = desc.depthClipEnabled;
    values.depthEnable = desc.depthEnabled;
    values.depthWriteMask = desc.depthWriteEnabled ? D3D12Value::DepthWriteMaskAll : D3D12Value::DepthWriteMaskZero;
    values.depthFunc = d3d12ComparisonFunc(desc.depthFunction);
    values.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    // The clamp keeps the loop inside the per-target arrays; targets beyond MaxRenderTargets are
    // ignored.
    values.renderTargetCount = std::min(desc.renderTargetCount, RenderGraphicsPipelineDesc::MaxRenderTargets);
    for (std::uint32_t i = 0; i < values.renderTargetCount; ++i) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        D3D12BlendTargetValues& target = values.blendTargets[i];
        target.blendEnable = blend.blendEnabled;
        // The description has one logic operation for the whole pipeline, while D3D12 stores it
        // per target, so each target receives the same values.
        target.logicOpEnable = desc.logicOpEnabled;
        target.srcBlend = d3d12Blend(blend.srcBlend);
        target.destBlend = d3d12Blend(blend.dstBlend);
        target.blendOp = d3d12BlendOp(blend.blendOp);
        target.srcBlendAlpha = d3d12Blend(blend.srcBlendAlpha);
        target.destBlendAlpha = d3d12Blend(blend.dstBlendAlpha);
        target.blendOpAlpha = d3d12BlendOp(blend.blendOpAlpha);
        target.logicOp = d3d12LogicOp(desc.logicOp);
        target.writeMask = blend.renderTargetWriteMask;
        values.renderTargetFormats[i] = renderFormatToDXGI(desc.renderTargetFormat[i]);
    }
    values.depthStencilFormat = renderFormatToDXGI(desc.depthTargetFormat);
    values.sampleCount = desc.multisampling.sampleCount;

    values.inputElements.reserve(desc.inputElementsCount);
    for (std::uint32_t i = 0; i < desc.inputElementsCount; ++i) {
        const RenderInputElement& element = desc.inputElements[i];
        D3D12InputElementValues input;
        input.semanticName = element.semanticName;
        input.semanticIndex = element.semanticIndex;
        input.format = renderFormatToDXGI(element.format);
        input.inputSlot = element.slotIndex;
        input.alignedByteOffset = element.alignedByteOffset;
        // Per-vertex is the starting assumption and also holds for an element whose slot index is
        // not listed in desc.inputSlots.
        input.classification = D3D12Value::InputPerVertexData;
        for (std::uint32_t s = 0; s < desc.inputSlotsCount; ++s) {
            const RenderInputSlot& slot = desc.inputSlots[s];
            // Slots are matched by their index field, not by array position, and the first match
            // decides. An element in slot 3 takes its classification from the entry with index 3,
            // wherever that stands.
            if (slot.index == element.slotIndex) {
                if (slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA) {
                    input.classification = D3D12Value::InputPerInstanceData;
                    // A step rate of 1 advances the data once per instance.
                    input.instanceDataStepRate = 1;
                }
                break;
            }
        }
        values.inputElements.push_back(input);
    }
    return values;
}

} // namespace Vaelo
