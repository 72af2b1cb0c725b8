/*
 * Plans a root signature as plain values, without calling D3D12. planD3D12RootSignature emits push
 * constants first, then for each descriptor set up to two tables, one for views and one for
 * samplers, because D3D12 does not let samplers share a table with other descriptors. The plan
 * receives the parameters, ranges and static samplers, while the returned layout records which
 * root parameter index belongs to which set. The two must be used together, as the indices only
 * make sense against the parameter order of that plan.
 */
#include "vaelo/d3d12_pipeline_layout.h"

#include "vaelo/d3d12_objects.h"
#include "vaelo/d3d12_values.h"

namespace Vaelo {

namespace {

// Static samplers can only use a few fixed border colours; any value other than the two opaque
// ones becomes transparent black.
std::uint32_t staticBorderColor(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::OPAQUE_WHITE:
        return D3D12Value::StaticBorderOpaqueWhite;
    case RenderBorderColor::OPAQUE_BLACK:
        return D3D12Value::StaticBorderOpaqueBlack;
    default:
        return D3D12Value::StaticBorderTransparentBlack;
    }
}

std::uint32_t shaderVisibility(RenderShaderVisibility visibility) {
    switch (visibility) {
    case RenderShaderVisibility::VERTEX:
        return D3D12Value::ShaderVisibilityVertex;
    case RenderShaderVisibility::GEOMETRY:
        return D3D12Value::ShaderVisibilityGeometry;
    case RenderShaderVisibility::PIXEL:
        return D3D12Value::ShaderVisibilityPixel;
    default:
        return D3D12Value::ShaderVisibilityAll;
    }
}

// The table refers to its ranges by index into plan.viewRanges or plan.samplerRanges, as
// samplerTable selects. Pointers would not do here, because those vectors still grow, and may
// reallocate, while later sets are added.
void addTable(D3D12RootSignaturePlan& plan, bool samplerTable, std::uint32_t firstRange, std::uint32_t rangeCount) {
    D3D12RootParameterValues parameter;
    parameter.type = D3D12Value::RootParameterDescriptorTable;
    parameter.samplerTable = samplerTable;
    parameter.firstRange = firstRange;
    parameter.rangeCount = rangeCount;
    plan.parameters.push_back(parameter);
}

} // namespace

// Types not named here, which include the read-only ones, count as shader resources, so a new
// writable type needs its own case.
std::uint32_t d3d12DescriptorRangeType(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER:
        return D3D12Value::DescriptorRangeConstantBuffer;
    case RenderDescriptorRangeType::SAMPLER:
        return D3D12Value::DescriptorRangeSampler;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
        return D3D12Value::DescriptorRangeUnorderedAccess;
    default:
        return D3D12Value::DescriptorRangeShaderResource;
    }
}

D3D12PipelineLayoutValues planD3D12RootSignature(const RenderPipelineLayoutDesc& desc, D3D12RootSignaturePlan& plan) {
    // The plan may be reused, so results of an earlier call are dropped first.
    plan.parameters.clear();
    plan.staticSamplers.clear();
    plan.viewRanges.clear();
    plan.samplerRanges.clear();

    D3D12PipelineLayoutValues layout;
    // Nothing precedes these parameters, so push constant range i is also root parameter i.
    for (std::uint32_t i = 0; i < desc.pushConstantRangesCount; ++i) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        D3D12RootParameterValues parameter;
        parameter.type = D3D12Value::RootParameter32BitConstants;
        parameter.shaderRegister = range.binding;
        parameter.registerSpace = range.set;
        // Root constants are counted in 32-bit values, rounded up: 16 bytes give 4, and 18 bytes
        // give 5.
        parameter.valueCount = (range.size + 3) / 4;
        plan.parameters.push_back(parameter);
        layout.pushConstantRanges.push_back(range);
    }

    layout.setCount = desc.descriptorSetDescsCount;
    for (std::uint32_t j = 0; j < desc.descriptorSetDescsCount; ++j) {
        const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[j];
        const auto firstView = static_cast<std::uint32_t>(plan.viewRanges.size());
        const auto firstSampler = static_cast<std::uint32_t>(plan.samplerRanges.size());
        // Offsets are relative to the start of a table, so both restart at zero for each set.
        std::uint32_t viewOffset = 0;
        std::uint32_t samplerOffset = 0;
        for (std::uint32_t r = 0; r < set.descriptorRangesCount; ++r) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            // Immutable samplers live in the root signature itself. They take no descriptor, so
            // neither table offset advances and no range is added.
            if (range.immutableSampler != nullptr) {
                for (std::uint32_t k = 0; k < range.count; ++k) {
                    // Each of the range.count entries must point to a D3D12Sampler; the cast does
                    // not check it.
                    const auto& sampler = *static_cast<const D3D12Sampler*>(range.immutableSampler[k]);
                    D3D12StaticSamplerValues values;
                    values.sampler = sampler.samplerDesc;
                    values.borderColor = staticBorderColor(sampler.borderColor);
                    // One register each: two static samplers on one register do not serialise.
                    values.shaderRegister = range.binding + k;
                    // The set's position in the description is its register space, whereas push
                    // constants carry theirs in range.set.
                    values.registerSpace = j;
                    values.visibility = shaderVisibility(sampler.shaderVisibility);
                    plan.staticSamplers.push_back(values);
                }
                continue;
            }
            const bool isSampler = range.type == RenderDescriptorRangeType::SAMPLER;
            // D3D12 accepts an unbounded range only at the end of a table, hence the test for the
            // last range of the set.
            const bool boundless = set.lastRangeIsBoundless && r + 1 == set.descriptorRangesCount;
            std::uint32_t& offset = isSampler ? samplerOffset : viewOffset;
            D3D12DescriptorRangeValues values;
            values.rangeType = d3d12DescriptorRangeType(range.type);
            values.descriptorCount = boundless ? D3D12Value::DescriptorCountUnbounded : range.count;
            values.baseShaderRegister = range.binding;
            values.registerSpace = j;
            // Views and samplers are numbered independently. Ranges of 3 textures, 2 samplers and
            // 1 buffer get offsets 0, 0 and 3: the buffer follows the textures in the view table.
            values.offsetInTable = offset;
            offset += range.count;
            (isSampler ? plan.samplerRanges : plan.viewRanges).push_back(values);
        }
        const auto viewCount = static_cast<std::uint32_t>(plan.viewRanges.size()) - firstView;
        const auto samplerCount = static_cast<std::uint32_t>(plan.samplerRanges.size()) - firstSampler;
        // An entry is pushed for every set, even without a table, so that both vectors can be
        // indexed by set. With one push constant range and a set holding views and samplers, the
        // entries are 1 and 2. For a set without views, the view entry equals the index of
        // whichever parameter is added next and does not identify a view table.
        layout.viewTableIndices.push_back(static_cast<std::uint32_t>(plan.parameters.size()));
        if (viewCount > 0) {
            addTable(plan, false, firstView, viewCount);
        }
        layout.samplerTableIndices.push_back(static_cast<std::uint32_t>(plan.parameters.size()));
        if (samplerCount > 0) {
            addTable(plan, true, firstSampler, samplerCount);
        }
    }

    plan.flags = 0;
    if (desc.isLocal) {
        plan.flags |= D3D12Value::RootSignatureLocal;
    }
    if (desc.allowInputLayout) {
        plan.flags |= D3D12Value::RootSignatureAllowInputLayout;
    }
    layout.rootParameterCount = static_cast<std::uint32_t>(plan.parameters.size());
    return layout;
}

} // namespace Vaelo
