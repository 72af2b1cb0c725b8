#pragma once

// Root signatures and pipeline states of the Direct3D 12 back end: pipeline layouts, compute
// and graphics pipelines, and ray-tracing pipelines built as state objects. Their plans come
// from the portable d3d12_pipeline_layout, d3d12_pipeline_state and d3d12_raytracing headers.

#include <cstdint>
#include <string>
#include <vector>

#include "vaelo/d3d12_com.h"
#include "vaelo/d3d12_pipeline_layout.h"
#include "vaelo/d3d12_raytracing.h"
#include "vaelo/render_device.h"

namespace Vaelo {

struct D3D12Device;

// Push-constant ranges are the first root parameters; set j's tables sit at the indices the
// layout values record for j. Must outlive the pipelines and command lists that use it.
struct D3D12PipelineLayout : RenderPipelineLayout, D3D12PipelineLayoutValues {
    // Null when the root signature could not be serialised or created.
    ComReference<ID3D12RootSignature> rootSignature;
    D3D12Device* device = nullptr;

    D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc);
};

// The root signature of a layout; null for no layout or one whose root signature failed.
ID3D12RootSignature* d3d12RootSignatureOf(const RenderPipelineLayout* layout);

struct D3D12Pipeline : RenderPipeline {
    enum class Type : std::uint32_t {
        Compute = 1,
        Graphics = 2,
        Raytracing = 3,
    };

    D3D12Device* device = nullptr;
    Type type;

    D3D12Pipeline(D3D12Device* device, Type type) : device(device), type(type) {}

    // 0: compute and graphics pipelines have one program.
    RenderPipelineProgram getProgram(const std::string& name) const override;
};

struct D3D12ComputePipeline : D3D12Pipeline {
    // Null when the API refused the description.
    ComReference<ID3D12PipelineState> state;

    D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc);
};

struct D3D12GraphicsPipeline : D3D12Pipeline {
    // Null for a cull mode the API does not have, or when the API refused the description.
    ComReference<ID3D12PipelineState> state;
    // Where draws take vertex-buffer strides from.
    std::vector<RenderInputSlot> inputSlots;
    // D3D_PRIMITIVE_TOPOLOGY that draws set.
    std::uint32_t topology = 0;

    D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc);
};

struct D3D12RaytracingPipeline : D3D12Pipeline {
    ComReference<ID3D12StateObject> stateObject;
    ComReference<ID3D12StateObjectProperties> stateObjectProperties;
    // Each program's 32-byte shader identifier, in program order; none when the state object
    // could not be made.
    std::vector<const void*> programIdentifiers;
    D3D12ProgramNames programNames;
    // The local layout of every shader record; not owned.
    const D3D12PipelineLayout* pipelineLayout = nullptr;

    // Extends `previousPipeline` when given and the description allows state updates.
    D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                            const D3D12RaytracingPipeline* previousPipeline);

    // RenderPipelineProgram::NotFound for a name the pipeline does not have.
    RenderPipelineProgram getProgram(const std::string& name) const override;
};

// The inputs of an acceleration-structure prebuild query or build, array layout: geometry
// descriptions (bottom level) or the GPU address of instance records (top level).
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS d3d12BuildInputs(const D3D12BuildInputs& inputs,
                                                                      const std::vector<std::uint8_t>* geometryDescs,
                                                                      D3D12_GPU_VIRTUAL_ADDRESS instanceDescs);

} // namespace Vaelo
