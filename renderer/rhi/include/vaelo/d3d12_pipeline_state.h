#pragma once

// How the Direct3D 12 back end describes a graphics pipeline state to the API: blend,
// rasterizer, depth, input layout, topology and targets as plain numbers computed from the
// interface's pipeline description.

#include <cstdint>
#include <optional>
#include <vector>

#include "vaelo/render_types.h"

namespace Vaelo {

// D3D12_BLEND: zero for 1 and for codes the interface does not know.
std::uint32_t d3d12Blend(RenderBlend blend);
// D3D12_BLEND_OP: add for anything but subtract, reverse subtract, minimum and maximum.
std::uint32_t d3d12BlendOp(RenderBlendOperation operation);
// D3D12_LOGIC_OP: one below the interface's code for set to or-inverted, clear otherwise.
std::uint32_t d3d12LogicOp(RenderLogicOperation operation);
// D3D12_CULL_MODE; none for a mode the API does not have.
std::optional<std::uint32_t> d3d12CullMode(RenderCullMode mode);
// D3D_PRIMITIVE_TOPOLOGY that draws set: undefined for fans, which the API cannot draw.
std::uint32_t d3d12PrimitiveTopology(RenderPrimitiveTopology topology);
// D3D12_PRIMITIVE_TOPOLOGY_TYPE the pipeline state is built for.
std::uint32_t d3d12PrimitiveTopologyType(RenderPrimitiveTopology topology);

// One render target's D3D12_RENDER_TARGET_BLEND_DESC.
struct D3D12BlendTargetValues {
    bool blendEnable = false;
    bool logicOpEnable = false;
    std::uint32_t srcBlend = 0;
    std::uint32_t destBlend = 0;
    std::uint32_t blendOp = 0;
    std::uint32_t srcBlendAlpha = 0;
    std::uint32_t destBlendAlpha = 0;
    std::uint32_t blendOpAlpha = 0;
    std::uint32_t logicOp = 0;
    std::uint8_t writeMask = 0;
};

// A D3D12_INPUT_ELEMENT_DESC; the semantic name points into the description.
struct D3D12InputElementValues {
    const char* semanticName = nullptr;
    std::uint32_t semanticIndex = 0;
    // DXGI_FORMAT number.
    std::uint32_t format = 0;
    std::uint32_t inputSlot = 0;
    std::uint32_t alignedByteOffset = 0;
    // D3D12_INPUT_CLASSIFICATION.
    std::uint32_t classification = 0;
    std::uint32_t instanceDataStepRate = 0;
};

// The numbers of a D3D12_GRAPHICS_PIPELINE_STATE_DESC besides shaders and root signature:
// solid fill, front faces clockwise, no depth bias, stencil or strip cut, sample mask all ones.
struct D3D12GraphicsPipelineValues {
    // D3D_PRIMITIVE_TOPOLOGY that draws with the pipeline set.
    std::uint32_t drawTopology = 0;
    // D3D12_PRIMITIVE_TOPOLOGY_TYPE.
    std::uint32_t topologyType = 0;
    // D3D12_CULL_MODE.
    std::uint32_t cullMode = 0;
    bool depthClipEnable = false;
    bool depthEnable = false;
    // D3D12_DEPTH_WRITE_MASK and D3D12_COMPARISON_FUNC.
    std::uint32_t depthWriteMask = 0;
    std::uint32_t depthFunc = 0;
    bool alphaToCoverageEnable = false;
    // At most the eight targets the API has.
    std::uint32_t renderTargetCount = 0;
    D3D12BlendTargetValues blendTargets[RenderGraphicsPipelineDesc::MaxRenderTargets];
    // DXGI_FORMAT numbers.
    std::uint32_t renderTargetFormats[RenderGraphicsPipelineDesc::MaxRenderTargets] = {};
    std::uint32_t depthStencilFormat = 0;
    std::uint32_t sampleCount = 1;
    std::vector<D3D12InputElementValues> inputElements;
};

// The pipeline state of a description, or none, after a message on the error stream, when its
// cull mode is not one the API has (no pipeline state can be made then). An element reads per
// instance, one instance at a time, when the description's input slot of its index is per
// instance; per vertex otherwise.
std::optional<D3D12GraphicsPipelineValues> planD3D12GraphicsPipeline(const RenderGraphicsPipelineDesc& desc);

} // namespace Vaelo
