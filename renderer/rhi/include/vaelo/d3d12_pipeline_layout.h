#pragma once

// How the Direct3D 12 back end turns a pipeline layout into one root signature, as a plain
// description the Windows layer serialises: push-constant ranges become the first root
// parameters, then each set gets a table of its views and a table of its samplers; immutable
// samplers become static samplers. The command list and the shader binding tables find a
// set's tables through the indices recorded here.

#include <cstdint>
#include <vector>

#include "vaelo/d3d12_resource_desc.h"
#include "vaelo/render_types.h"

namespace Vaelo {

// What a layout remembers of its root signature.
struct D3D12PipelineLayoutValues {
    // Root parameter i holds push-constant range i.
    std::vector<RenderPushConstantRange> pushConstantRanges;
    // Per set, the root parameter of its view table and of its sampler table. A set without
    // views or samplers records the index the table would have had; the set's other table,
    // or the next set's first, may sit there.
    std::vector<std::uint32_t> viewTableIndices;
    std::vector<std::uint32_t> samplerTableIndices;
    std::uint32_t setCount = 0;
    std::uint32_t rootParameterCount = 0;
};

// A D3D12_DESCRIPTOR_RANGE.
struct D3D12DescriptorRangeValues {
    // D3D12_DESCRIPTOR_RANGE_TYPE.
    std::uint32_t rangeType = 0;
    // DescriptorCountUnbounded for a set's boundless last range.
    std::uint32_t descriptorCount = 0;
    std::uint32_t baseShaderRegister = 0;
    std::uint32_t registerSpace = 0;
    std::uint32_t offsetInTable = 0;
};

// A root parameter: 32-bit constants, or a descriptor table over `rangeCount` ranges of the
// plan's view or sampler list from `firstRange` on. Every parameter is visible to all stages.
struct D3D12RootParameterValues {
    // D3D12_ROOT_PARAMETER_TYPE.
    std::uint32_t type = 0;
    std::uint32_t shaderRegister = 0;
    std::uint32_t registerSpace = 0;
    std::uint32_t valueCount = 0;
    bool samplerTable = false;
    std::uint32_t firstRange = 0;
    std::uint32_t rangeCount = 0;
};

// A D3D12_STATIC_SAMPLER_DESC.
struct D3D12StaticSamplerValues {
    D3D12SamplerValues sampler;
    // D3D12_STATIC_BORDER_COLOR.
    std::uint32_t borderColor = 0;
    std::uint32_t shaderRegister = 0;
    std::uint32_t registerSpace = 0;
    // D3D12_SHADER_VISIBILITY.
    std::uint32_t visibility = 0;
};

// A root signature to serialise. Meant to be kept per thread and refilled, so that building
// layouts allocates nothing once its vectors have grown.
struct D3D12RootSignaturePlan {
    std::vector<D3D12RootParameterValues> parameters;
    std::vector<D3D12StaticSamplerValues> staticSamplers;
    std::vector<D3D12DescriptorRangeValues> viewRanges;
    std::vector<D3D12DescriptorRangeValues> samplerRanges;
    // D3D12_ROOT_SIGNATURE_FLAGS.
    std::uint32_t flags = 0;
};

// Fills `plan` (cleared first) and returns what the layout keeps. Set j's descriptors live in
// register space j; a range with immutable samplers (D3D12Sampler objects) adds one static
// sampler per sampler, sampler k at register binding + k, and takes no table slot. A
// descriptor set still reserves view slots for such a range, so the table offsets and the
// set's slots agree only while immutable-sampler ranges come last in their set, as every
// layout of the renderer has them.
D3D12PipelineLayoutValues planD3D12RootSignature(const RenderPipelineLayoutDesc& desc, D3D12RootSignaturePlan& plan);

// The D3D12_DESCRIPTOR_RANGE_TYPE of a set's range: constant buffer, sampler, unordered
// access for the read-write kinds, shader resource for the rest (and unknown types).
std::uint32_t d3d12DescriptorRangeType(RenderDescriptorRangeType type);

} // namespace Vaelo
