/*
 * Turns pipeline layouts and the compute and graphics pipeline descriptions into root signatures
 * and pipeline state objects. For layouts and graphics pipelines a planning function first works
 * out plain numeric values, and the code here casts them into the API's structures and calls the
 * device; compute pipelines are simple enough to be filled in directly. Pipelines take their root
 * signature from the layout, so the layout has to be made first. When an API call fails, the error
 * is printed and the new object stays without its API object.
 */
#include <cstdio>
#include <optional>

#include "platform/thread_exit.h"
#include "vaelo/d3d12_interface.h"
#include "vaelo/d3d12_pipeline_state.h"

namespace Vaelo {

namespace {

// Returns a view of the shader's bytes, not a copy, so the shader must live until the pipeline has
// been created. A null shader gives empty bytecode, which marks the stage as absent.
D3D12_SHADER_BYTECODE bytecodeOf(const RenderShader* shader) {
    if (shader == nullptr) {
        return {};
    }
    const auto& d3d12Shader = static_cast<const D3D12Shader&>(*shader);
    return {d3d12Shader.bytecode.data(), d3d12Shader.bytecode.size()};
}

// The range type is cast unchanged, so the plan has to use the API's own numbers; the same holds
// for the other enum casts here.
D3D12_DESCRIPTOR_RANGE apiRange(const D3D12DescriptorRangeValues& range) {
    D3D12_DESCRIPTOR_RANGE result = {};
    result.RangeType = static_cast<D3D12_DESCRIPTOR_RANGE_TYPE>(range.rangeType);
    result.NumDescriptors = range.descriptorCount;
    result.BaseShaderRegister = range.baseShaderRegister;
    result.RegisterSpace = range.registerSpace;
    result.OffsetInDescriptorsFromTableStart = range.offsetInTable;
    return result;
}

// What building one root signature needs, kept per thread.
struct RootSignatureScratch {
    D3D12RootSignaturePlan plan;
    std::vector<D3D12_ROOT_PARAMETER> parameters;
    std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
    std::vector<D3D12_DESCRIPTOR_RANGE> viewRanges;
    std::vector<D3D12_DESCRIPTOR_RANGE> samplerRanges;
};

} // namespace

// Fills the layout's own values and the plan in one step, then converts the plan into API arrays,
// serializes them and creates the root signature from the resulting blob. If either API call
// fails, rootSignature stays empty.
D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc) : device(device) {
    // Layouts are made on several threads at once; each keeps its own scratch arrays.
    RootSignatureScratch& scratch = platform::thread_object<RootSignatureScratch>();
    D3D12RootSignaturePlan& plan = scratch.plan;
    std::vector<D3D12_ROOT_PARAMETER>& parameters = scratch.parameters;
    std::vector<D3D12_STATIC_SAMPLER_DESC>& staticSamplers = scratch.staticSamplers;
    std::vector<D3D12_DESCRIPTOR_RANGE>& viewRanges = scratch.viewRanges;
    std::vector<D3D12_DESCRIPTOR_RANGE>& samplerRanges = scratch.samplerRanges;
    // Assigns only the base part of this object; the device and the root signature are left alone.
    static_cast<D3D12PipelineLayoutValues&>(*this) = planD3D12RootSignature(desc, plan);

    // The scratch arrays still hold the previous layout made on this thread. Clearing them drops
    // the entries but keeps the capacity. Both range arrays must be complete before the parameters
    // are built, because tables store pointers into them and a later push_back could move the
    // storage.
    viewRanges.clear();
    for (const D3D12DescriptorRangeValues& range : plan.viewRanges) {
        viewRanges.push_back(apiRange(range));
    }
    samplerRanges.clear();
    for (const D3D12DescriptorRangeValues& range : plan.samplerRanges) {
        samplerRanges.push_back(apiRange(range));
    }
    parameters.clear();
    for (const D3D12RootParameterValues& values : plan.parameters) {
        D3D12_ROOT_PARAMETER parameter = {};
        parameter.ParameterType = static_cast<D3D12_ROOT_PARAMETER_TYPE>(values.type);
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        if (parameter.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
            parameter.Constants.ShaderRegister = values.shaderRegister;
            parameter.Constants.RegisterSpace = values.registerSpace;
            parameter.Constants.Num32BitValues = values.valueCount;
        } else {
            // Direct3D 12 does not let samplers share a table with other descriptors, hence two
            // arrays. firstRange indexes the chosen one: with firstRange 2 and rangeCount 3 the
            // table covers entries 2, 3 and 4.
            const std::vector<D3D12_DESCRIPTOR_RANGE>& ranges = values.samplerTable ? samplerRanges : viewRanges;
            parameter.DescriptorTable.NumDescriptorRanges = values.rangeCount;
            parameter.DescriptorTable.pDescriptorRanges = ranges.data() + values.firstRange;
        }
        parameters.push_back(parameter);
    }
    staticSamplers.clear();
    for (const D3D12StaticSamplerValues& values : plan.staticSamplers) {
        D3D12_STATIC_SAMPLER_DESC sampler = {};
        sampler.Filter = static_cast<D3D12_FILTER>(values.sampler.filter);
        sampler.AddressU = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(values.sampler.addressU);
        sampler.AddressV = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(values.sampler.addressV);
        sampler.AddressW = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(values.sampler.addressW);
        sampler.MipLODBias = values.sampler.mipLODBias;
        sampler.MaxAnisotropy = values.sampler.maxAnisotropy;
        sampler.ComparisonFunc = static_cast<D3D12_COMPARISON_FUNC>(values.sampler.comparisonFunc);
        // A static sampler can only name one of the API's fixed border colours, not four free
        // values as a sampler in a heap can.
        sampler.BorderColor = static_cast<D3D12_STATIC_BORDER_COLOR>(values.borderColor);
        sampler.MinLOD = values.sampler.minLOD;
        sampler.MaxLOD = values.sampler.maxLOD;
        sampler.ShaderRegister = values.shaderRegister;
        sampler.RegisterSpace = values.registerSpace;
        sampler.ShaderVisibility = static_cast<D3D12_SHADER_VISIBILITY>(values.visibility);
        staticSamplers.push_back(sampler);
    }

    // The description points into the scratch arrays, so they must not change until serialization
    // has returned.
    D3D12_ROOT_SIGNATURE_DESC rootDesc = {};
    rootDesc.NumParameters = static_cast<UINT>(parameters.size());
    rootDesc.pParameters = parameters.data();
    rootDesc.NumStaticSamplers = static_cast<UINT>(staticSamplers.size());
    rootDesc.pStaticSamplers = staticSamplers.data();
    rootDesc.Flags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(plan.flags);
    ComReference<ID3DBlob> blob;
    ComReference<ID3DBlob> errors;
    // Version 1.0 goes with the structures used here, whose ranges and parameters carry no flags
    // for how volatile their data is.
    HRESULT result = D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_0, blob.put(), errors.put());
    if (FAILED(result)) {
        if (errors) {
            // The length is passed explicitly, so the message need not end in a zero. The text
            // usually tells which parameter or range was refused, which the result code alone does
            // not.
            std::fprintf(stderr, "%.*s\n", static_cast<int>(errors->GetBufferSize()),
                         static_cast<const char*>(errors->GetBufferPointer()));
        } else {
            printD3D12Failure("D3D12SerializeRootSignature", result);
        }
        return;
    }
    result = device->d3d->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                              IID_PPV_ARGS(rootSignature.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateRootSignature", result);
    }
}

// Gives null for a missing layout and also for one whose root signature could not be made. The
// layout must be a D3D12PipelineLayout, since the cast is not checked.
ID3D12RootSignature* d3d12RootSignatureOf(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const D3D12PipelineLayout*>(layout)->rootSignature.get() : nullptr;
}

// Answers program 0 whatever the name. Ray tracing pipelines look the name up in their own table
// instead.
RenderPipelineProgram D3D12Pipeline::getProgram(const std::string&) const {
    return {0};
}

// With a null root signature the runtime falls back on one embedded in the shader, if there is
// any. On failure state stays empty, though the pipeline object itself exists.
D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc)
    : D3D12Pipeline(device, Type::Compute) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC stateDesc = {};
    stateDesc.pRootSignature = d3d12RootSignatureOf(desc.pipelineLayout);
    stateDesc.CS = bytecodeOf(desc.computeShader);
    stateDesc.NodeMask = 0;
    stateDesc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
    const HRESULT result = device->d3d->CreateComputePipelineState(&stateDesc, IID_PPV_ARGS(state.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateComputePipelineState", result);
    }
}

D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc)
    : D3D12Pipeline(device, Type::Graphics) {
    // Set before planning, so that a description the plan rejects leaves an undefined topology
    // along with an empty state.
    topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    const std::optional<D3D12GraphicsPipelineValues> values = planD3D12GraphicsPipeline(desc);
    if (!values) {
        return;
    }
    topology = values->drawTopology;
    // Copied, so the pipeline does not depend on the caller's array after construction. A count of
    // zero gives an empty list.
    inputSlots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);

    D3D12_GRAPHICS_PIPELINE_STATE_DESC stateDesc = {};
    stateDesc.pRootSignature = d3d12RootSignatureOf(desc.pipelineLayout);
    stateDesc.VS = bytecodeOf(desc.vertexShader);
    stateDesc.PS = bytecodeOf(desc.pixelShader);
    stateDesc.GS = bytecodeOf(desc.geometryShader);
    // Enables all samples; the zero left by the initializer would mask out every one of them.
    stateDesc.SampleMask = 0xFFFFFFFF;

    stateDesc.BlendState.AlphaToCoverageEnable = values->alphaToCoverageEnable;
    stateDesc.BlendState.IndependentBlendEnable = FALSE;
    // Slots past the count keep their zeroed format, DXGI_FORMAT_UNKNOWN, which the API demands of
    // unused targets. The API arrays have eight entries, so the count must not exceed 8.
    for (std::uint32_t i = 0; i < values->renderTargetCount; ++i) {
        const D3D12BlendTargetValues& blend = values->blendTargets[i];
        D3D12_RENDER_TARGET_BLEND_DESC& target = stateDesc.BlendState.RenderTarget[i];
        target.BlendEnable = blend.blendEnable;
        target.LogicOpEnable = blend.logicOpEnable;
        target.SrcBlend = static_cast<D3D12_BLEND>(blend.srcBlend);
        target.DestBlend = static_cast<D3D12_BLEND>(blend.destBlend);
        target.BlendOp = static_cast<D3D12_BLEND_OP>(blend.blendOp);
        target.SrcBlendAlpha = static_cast<D3D12_BLEND>(blend.srcBlendAlpha);
        target.DestBlendAlpha = static_cast<D3D12_BLEND>(blend.destBlendAlpha);
        target.BlendOpAlpha = static_cast<D3D12_BLEND_OP>(blend.blendOpAlpha);
        target.LogicOp = static_cast<D3D12_LOGIC_OP>(blend.logicOp);
        target.RenderTargetWriteMask = blend.writeMask;
        stateDesc.RTVFormats[i] = static_cast<DXGI_FORMAT>(values->renderTargetFormats[i]);
    }

    D3D12_RASTERIZER_DESC& rasterizer = stateDesc.RasterizerState;
    rasterizer.FillMode = D3D12_FILL_MODE_SOLID;
    rasterizer.CullMode = static_cast<D3D12_CULL_MODE>(values->cullMode);
    // Clockwise triangles are the front faces, and cullMode has to be read with that winding in
    // mind.
    rasterizer.FrontCounterClockwise = FALSE;
    rasterizer.DepthClipEnable = values->depthClipEnable;
    rasterizer.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;

    D3D12_DEPTH_STENCIL_DESC& depthStencil = stateDesc.DepthStencilState;
    depthStencil.DepthEnable = values->depthEnable;
    depthStencil.DepthWriteMask = static_cast<D3D12_DEPTH_WRITE_MASK>(values->depthWriteMask);
    depthStencil.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(values->depthFunc);
    depthStencil.StencilEnable = FALSE;
    // Stencil is off; its fields still take the API defaults, since a zeroed operation is no
    // valid value for a validating runtime.
    depthStencil.StencilReadMask = D3D12_DEFAULT_STENCIL_READ_MASK;
    depthStencil.StencilWriteMask = D3D12_DEFAULT_STENCIL_WRITE_MASK;
    const D3D12_DEPTH_STENCILOP_DESC keep = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP,
                                             D3D12_COMPARISON_FUNC_ALWAYS};
    depthStencil.FrontFace = keep;
    depthStencil.BackFace = keep;

    // Each element copies the pointer to its semantic name, not the text. Both the elements and
    // the planned values therefore have to last until the create call below, which they do as
    // locals of this constructor.
    std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
    elements.reserve(values->inputElements.size());
    for (const D3D12InputElementValues& input : values->inputElements) {
        D3D12_INPUT_ELEMENT_DESC element = {};
        element.SemanticName = input.semanticName;
        element.SemanticIndex = input.semanticIndex;
        element.Format = static_cast<DXGI_FORMAT>(input.format);
        element.InputSlot = input.inputSlot;
        element.AlignedByteOffset = input.alignedByteOffset;
        element.InputSlotClass = static_cast<D3D12_INPUT_CLASSIFICATION>(input.classification);
        element.InstanceDataStepRate = input.instanceDataStepRate;
        elements.push_back(element);
    }
    stateDesc.InputLayout.pInputElementDescs = elements.data();
    stateDesc.InputLayout.NumElements = static_cast<UINT>(elements.size());
    // With strip cutting off, an index of all ones is an ordinary vertex index and does not
    // restart a strip.
    stateDesc.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
    stateDesc.PrimitiveTopologyType = static_cast<D3D12_PRIMITIVE_TOPOLOGY_TYPE>(values->topologyType);
    stateDesc.NumRenderTargets = values->renderTargetCount;
    stateDesc.DSVFormat = static_cast<DXGI_FORMAT>(values->depthStencilFormat);
    stateDesc.SampleDesc.Count = values->sampleCount;
    stateDesc.SampleDesc.Quality = 0;
    stateDesc.NodeMask = 0;
    stateDesc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
    // A failure here leaves state empty while topology and inputSlots are already filled in, so
    // only state tells whether the pipeline can be bound.
    const HRESULT result = device->d3d->CreateGraphicsPipelineState(&stateDesc, IID_PPV_ARGS(state.put()));
    if (FAILED(result)) {
        printD3D12Failure("CreateGraphicsPipelineState", result);
    }
}

// The returned pointer is not null even when the root signature could not be created; the same
// goes for the state of the two pipeline kinds below.
std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<D3D12PipelineLayout>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<D3D12ComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<D3D12GraphicsPipeline>(this, desc);
}

} // namespace Vaelo
