/*
 * Checks how pipeline descriptions that name no graphics API are turned into the numbers and
 * tables D3D12 takes, all without a device. The root signature tests describe push constants and
 * descriptor sets, have a plan filled in, and check that the returned layout agrees with it: the
 * layout's indices count root parameters, and each table parameter covers a run of entries in a
 * range list shared by the sets. The graphics tests start from one description that plans well and
 * change the fields they are about. Descriptions hold bare pointers, so the arrays behind them
 * stay alive as locals until planning is done.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vaelo/d3d12_objects.h"
#include "vaelo/d3d12_pipeline_layout.h"
#include "vaelo/d3d12_pipeline_state.h"
#include "vaelo/d3d12_values.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::D3D12Value;

// The result points into ranges and copies nothing, so the vector must outlive the description.
// That is why the tests name their vectors instead of passing temporaries.
RenderDescriptorSetDesc setOf(const std::vector<RenderDescriptorRange>& ranges, bool boundless = false) {
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges.data();
    desc.descriptorRangesCount = static_cast<std::uint32_t>(ranges.size());
    desc.lastRangeIsBoundless = boundless;
    // The size does not reach the planned range: the boundless test expects the unbounded mark
    // there, not 8192.
    desc.boundlessRangeSize = boundless ? 8192 : 0;
    return desc;
}

TEST(D3D12RootSignature, PushConstantsComeFirstThenEachSetsViewAndSamplerTables) {
    // The first two numbers of a range return as shader register and register space, 1 and 2 for
    // the second one. The last number is a size in bytes, so 16 bytes give four values.
    const RenderPushConstantRange pushRanges[] = {
        {0, 0, 0, 16, RenderShaderStageFlag::VERTEX},
        {1, 2, 16, 10, RenderShaderStageFlag::PIXEL},
    };
    const std::vector<RenderDescriptorRange> set0 = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr},
    };
    const std::vector<RenderDescriptorRange> set1 = {
        {RenderDescriptorRangeType::SAMPLER, 2, 1, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 3, 5, nullptr},
    };
    // Both sets are listed from the start, and the count in the description decides how many are
    // read: one in the first half, two in the second.
    const RenderDescriptorSetDesc sets[] = {setOf(set0), setOf(set1)};
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = pushRanges;
    desc.pushConstantRangesCount = 2;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 1;
    desc.allowInputLayout = true;

    // The second call below reuses this plan, so planning has to clear it first. Entries left from
    // the first call would push the parameter count above the three expected there.
    D3D12RootSignaturePlan plan;
    D3D12PipelineLayoutValues layout = planD3D12RootSignature(desc, plan);
    // Two push constant parameters, one view table and one sampler table.
    ASSERT_EQ(plan.parameters.size(), 4u);
    EXPECT_EQ(layout.rootParameterCount, 4u);
    EXPECT_EQ(plan.parameters[0].type, RootParameter32BitConstants);
    EXPECT_EQ(plan.parameters[0].valueCount, 4u);
    EXPECT_EQ(plan.parameters[1].type, RootParameter32BitConstants);
    EXPECT_EQ(plan.parameters[1].shaderRegister, 1u);
    EXPECT_EQ(plan.parameters[1].registerSpace, 2u);
    // Ten bytes take three 32-bit values.
    EXPECT_EQ(plan.parameters[1].valueCount, 3u);
    EXPECT_EQ(layout.pushConstantRanges.size(), 2u);
    // Push constants take parameters 0 and 1, so the view table of the set is parameter 2 and its
    // sampler table 3.
    EXPECT_EQ(layout.viewTableIndices, std::vector<std::uint32_t>{2});
    EXPECT_EQ(layout.samplerTableIndices, std::vector<std::uint32_t>{3});
    EXPECT_EQ(plan.parameters[2].type, RootParameterDescriptorTable);
    EXPECT_FALSE(plan.parameters[2].samplerTable);
    EXPECT_TRUE(plan.parameters[3].samplerTable);
    ASSERT_EQ(plan.viewRanges.size(), 1u);
    EXPECT_EQ(plan.viewRanges[0].rangeType, DescriptorRangeConstantBuffer);
    ASSERT_EQ(plan.samplerRanges.size(), 1u);
    EXPECT_EQ(plan.samplerRanges[0].rangeType, DescriptorRangeSampler);
    EXPECT_EQ(plan.flags, RootSignatureAllowInputLayout);

    // A set of samplers only: its view index is its sampler index; offsets count per table.
    desc.pushConstantRangesCount = 0;
    desc.descriptorSetDescsCount = 2;
    desc.allowInputLayout = false;
    desc.isLocal = true;
    layout = planD3D12RootSignature(desc, plan);
    EXPECT_EQ(layout.setCount, 2u);
    // Set 0 uses parameters 0 and 1. Set 1 has no views, so its view index is the next free
    // number, 2, and its sampler table then takes that same number.
    EXPECT_EQ(layout.viewTableIndices, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(layout.samplerTableIndices, (std::vector<std::uint32_t>{1, 2}));
    ASSERT_EQ(plan.parameters.size(), 3u);
    // The sampler ranges of both sets lie in one list. Entry 0 belongs to set 0, so the table of
    // set 1 starts at entry 1 and covers two.
    EXPECT_EQ(plan.parameters[2].firstRange, 1u);
    EXPECT_EQ(plan.parameters[2].rangeCount, 2u);
    ASSERT_EQ(plan.samplerRanges.size(), 3u);
    // The range before it in the same table holds two samplers, so this one starts at 2; the
    // sampler of set 0 is not counted. The register space is the index of the set.
    EXPECT_EQ(plan.samplerRanges[2].offsetInTable, 2u);
    EXPECT_EQ(plan.samplerRanges[2].baseShaderRegister, 5u);
    EXPECT_EQ(plan.samplerRanges[2].registerSpace, 1u);
    EXPECT_EQ(plan.flags, RootSignatureLocal);
}

TEST(D3D12RootSignature, ImmutableSamplersBecomeStaticSamplersOnRegistersOfTheirOwn) {
    RenderSamplerDesc pointDesc;
    pointDesc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    pointDesc.shaderVisibility = RenderShaderVisibility::PIXEL;
    pointDesc.comparisonFunc = RenderComparisonFunction::LESS;
    RenderSamplerDesc linearDesc;
    linearDesc.minFilter = RenderFilter::LINEAR;
    linearDesc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    linearDesc.shaderVisibility = RenderShaderVisibility::GEOMETRY;
    // A null device is enough, because the plan takes what it needs from the description the
    // sampler was made with.
    const D3D12Sampler point(nullptr, pointDesc);
    const D3D12Sampler linear(nullptr, linearDesc);
    // One pointer for each of the two descriptors in the range, in register order: with base
    // register 3, point gets register 3 and linear gets 4.
    const RenderSampler* samplers[] = {&point, &linear};

    const std::vector<RenderDescriptorRange> set0 = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr}};
    // The samplers pointer makes the second range immutable. With nullptr in its place, as in the
    // test above, the range would go to a sampler table.
    const std::vector<RenderDescriptorRange> set1 = {
        {RenderDescriptorRangeType::TEXTURE, 4, 2, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 2, 3, samplers},
    };
    const RenderDescriptorSetDesc sets[] = {setOf(set0), setOf(set1)};
    RenderPipelineLayoutDesc desc;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 2;
    D3D12RootSignaturePlan plan;
    const D3D12PipelineLayoutValues layout = planD3D12RootSignature(desc, plan);

    // One view table for the texture range; the immutable samplers take no table.
    EXPECT_EQ(layout.rootParameterCount, 2u);
    EXPECT_EQ(layout.viewTableIndices, (std::vector<std::uint32_t>{0, 1}));
    // Neither set has a sampler table, yet each still gets the number after its view table: 0 + 1
    // and 1 + 1. The 2 equals the parameter count and so names no parameter, which means that an
    // index alone does not show that a table exists.
    EXPECT_EQ(layout.samplerTableIndices, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(plan.parameters[1].rangeCount, 1u);
    EXPECT_TRUE(plan.samplerRanges.empty());
    ASSERT_EQ(plan.staticSamplers.size(), 2u);
    EXPECT_EQ(plan.staticSamplers[0].shaderRegister, 3u);
    EXPECT_EQ(plan.staticSamplers[1].shaderRegister, 4u);
    EXPECT_EQ(plan.staticSamplers[0].registerSpace, 1u);
    EXPECT_EQ(plan.staticSamplers[1].registerSpace, 1u);
    EXPECT_EQ(plan.staticSamplers[0].borderColor, StaticBorderOpaqueWhite);
    EXPECT_EQ(plan.staticSamplers[1].borderColor, StaticBorderOpaqueBlack);
    EXPECT_EQ(plan.staticSamplers[0].visibility, ShaderVisibilityPixel);
    EXPECT_EQ(plan.staticSamplers[1].visibility, ShaderVisibilityGeometry);
    // LESS is 2 in D3D12's numbering of comparisons.
    EXPECT_EQ(plan.staticSamplers[0].sampler.comparisonFunc, 2u);
    // Only minFilter was set to linear, so the combined filter value has just the minification
    // part.
    EXPECT_EQ(plan.staticSamplers[1].sampler.filter, FilterMinLinear);
}

TEST(D3D12RootSignature, RangeTypesAndTheBoundlessLastRange) {
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 2, 0, nullptr},
        {RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 1, 1, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 32, 2, nullptr},
    };
    const RenderDescriptorSetDesc set = setOf(ranges, true);
    RenderPipelineLayoutDesc desc;
    desc.descriptorSetDescs = &set;
    desc.descriptorSetDescsCount = 1;
    D3D12RootSignaturePlan plan;
    planD3D12RootSignature(desc, plan);
    ASSERT_EQ(plan.viewRanges.size(), 4u);
    EXPECT_EQ(plan.viewRanges[1].rangeType, DescriptorRangeUnorderedAccess);
    EXPECT_EQ(plan.viewRanges[2].rangeType, DescriptorRangeShaderResource);
    EXPECT_EQ(plan.viewRanges[2].descriptorCount, 1u);
    // The boundless flag replaces the 32 given for the last range with the unbounded mark.
    EXPECT_EQ(plan.viewRanges[3].descriptorCount, DescriptorCountUnbounded);
    EXPECT_EQ(plan.viewRanges[3].descriptorCount, 0xFFFFFFFFu);
    // The offset adds up the counts before it: 1 + 2 + 1 = 4. Nothing could follow an unbounded
    // range in this way, since its end is not known, so it has to come last.
    EXPECT_EQ(plan.viewRanges[3].offsetInTable, 4u);

    struct Case {
        RenderDescriptorRangeType type;
        std::uint32_t rangeType;
    };
    using enum RenderDescriptorRangeType;
    // The read-write types become unordered access, while constant buffers and samplers have
    // classes of their own. The rest are shader resources, including acceleration structures and
    // the unknown type.
    const Case cases[] = {
        {CONSTANT_BUFFER, DescriptorRangeConstantBuffer},
        {FORMATTED_BUFFER, DescriptorRangeShaderResource},
        {READ_WRITE_FORMATTED_BUFFER, DescriptorRangeUnorderedAccess},
        {TEXTURE, DescriptorRangeShaderResource},
        {READ_WRITE_TEXTURE, DescriptorRangeUnorderedAccess},
        {SAMPLER, DescriptorRangeSampler},
        {STRUCTURED_BUFFER, DescriptorRangeShaderResource},
        {READ_WRITE_STRUCTURED_BUFFER, DescriptorRangeUnorderedAccess},
        {BYTE_ADDRESS_BUFFER, DescriptorRangeShaderResource},
        {READ_WRITE_BYTE_ADDRESS_BUFFER, DescriptorRangeUnorderedAccess},
        {ACCELERATION_STRUCTURE, DescriptorRangeShaderResource},
        {UNKNOWN, DescriptorRangeShaderResource},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d3d12DescriptorRangeType(c.type), c.rangeType) << static_cast<int>(c.type);
    }
}

// A base that plans without an error. It is returned by value, so a test can spoil its copy
// without touching the others.
RenderGraphicsPipelineDesc graphicsDesc() {
    RenderGraphicsPipelineDesc desc;
    desc.cullMode = RenderCullMode::BACK;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    desc.depthFunction = RenderComparisonFunction::LESS_EQUAL;
    desc.multisampling.sampleCount = 4;
    return desc;
}

TEST(D3D12GraphicsPipeline, AnUnsupportedCullModeMakesNoStateAndSaysSo) {
    RenderGraphicsPipelineDesc desc = graphicsDesc();
    desc.cullMode = RenderCullMode::UNKNOWN;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(planD3D12GraphicsPipeline(desc).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unsupported cull mode 0: no graphics pipeline state is created.\n");
    // The same description succeeds once the mode is a known one, so the cull mode alone caused
    // the refusal. The three known modes have the numbers D3D12 uses and pass through unchanged.
    for (const RenderCullMode mode : {RenderCullMode::NONE, RenderCullMode::FRONT, RenderCullMode::BACK}) {
        desc.cullMode = mode;
        const auto values = planD3D12GraphicsPipeline(desc);
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ(values->cullMode, static_cast<std::uint32_t>(mode));
    }
}

TEST(D3D12GraphicsPipeline, TopologyTypeForTheStateAndTopologyForDraws) {
    // D3D12 wants the topology twice: the pipeline state takes the broad class, the draw takes the
    // exact form. A triangle list and a strip share one type but differ in the draw value.
    struct Case {
        RenderPrimitiveTopology topology;
        std::uint32_t draw;
        std::uint32_t type;
    };
    using enum RenderPrimitiveTopology;
    const Case cases[] = {
        {POINT_LIST, TopologyPointList, TopologyTypePoint},
        {LINE_LIST, TopologyLineList, TopologyTypeLine},
        {TRIANGLE_LIST, TopologyTriangleList, TopologyTypeTriangle},
        {TRIANGLE_STRIP, TopologyTriangleStrip, TopologyTypeTriangle},
        {TRIANGLE_FAN, TopologyUndefined, TopologyTypeUndefined},
        {UNKNOWN, TopologyUndefined, TopologyTypeUndefined},
    };
    RenderGraphicsPipelineDesc desc = graphicsDesc();
    for (const Case& c : cases) {
        desc.primitiveTopology = c.topology;
        const auto values = planD3D12GraphicsPipeline(desc);
        // A topology with no counterpart still gives a plan, with undefined in both places, unlike
        // an unknown cull mode, which gives none.
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ(values->drawTopology, c.draw) << static_cast<int>(c.topology);
        EXPECT_EQ(values->topologyType, c.type) << static_cast<int>(c.topology);
    }
}

TEST(D3D12GraphicsPipeline, BlendFactorsOperationsAndLogicOps) {
    // Factors 2 to 11 keep their numbers; the blend factor and second-source factors move up
    // by two; zero and unknown factors are zero.
    for (std::uint32_t code = 2; code <= 11; ++code) {
        EXPECT_EQ(d3d12Blend(static_cast<RenderBlend>(code)), code);
    }
    // D3D12 has no factors numbered 12 and 13, so the codes from 12 on are shifted: 12 becomes 14,
    // and the last one, 17, becomes 19.
    EXPECT_EQ(d3d12Blend(RenderBlend::BLEND_FACTOR), 14u);
    EXPECT_EQ(d3d12Blend(RenderBlend::INV_BLEND_FACTOR), 15u);
    EXPECT_EQ(d3d12Blend(RenderBlend::SRC1_COLOR), 16u);
    EXPECT_EQ(d3d12Blend(RenderBlend::INV_SRC1_ALPHA), 19u);
    // Code 18 is the first past the last factor. It falls back to zero like the unknown code 0, so
    // a number outside the enum does not reach D3D12.
    for (const std::uint32_t code : {0u, 1u, 18u, 0xFFFFFFFFu}) {
        EXPECT_EQ(d3d12Blend(static_cast<RenderBlend>(code)), BlendZero) << code;
    }
    for (std::uint32_t code = 2; code <= 5; ++code) {
        EXPECT_EQ(d3d12BlendOp(static_cast<RenderBlendOperation>(code)), code);
    }
    // Code 1 is the add operation itself; 0 and 6 lie on either side of the known codes and fall
    // back to it.
    for (const std::uint32_t code : {0u, 1u, 6u}) {
        EXPECT_EQ(d3d12BlendOp(static_cast<RenderBlendOperation>(code)), BlendOpAdd) << code;
    }
    // The codes here start at 1, with 0 for unknown, while D3D12 starts with clear at 0. Each
    // known code therefore drops by one: XOR goes from 11 to 10, as checked further down.
    for (std::uint32_t code = 2; code <= 16; ++code) {
        EXPECT_EQ(d3d12LogicOp(static_cast<RenderLogicOperation>(code)), code - 1);
    }
    for (const std::uint32_t code : {0u, 1u, 17u}) {
        EXPECT_EQ(d3d12LogicOp(static_cast<RenderLogicOperation>(code)), LogicOpClear) << code;
    }

    RenderGraphicsPipelineDesc desc = graphicsDesc();
    desc.renderTargetCount = 2;
    desc.renderTargetFormat[1] = RenderFormat::R16G16B16A16_UNORM;
    // The colour half comes first, then the alpha half, then the write mask. The two halves differ
    // in each field, so a mix-up between them would show in the checks below.
    desc.renderTargetBlend[1] = {true,
                                 RenderBlend::SRC_ALPHA,
                                 RenderBlend::INV_SRC_ALPHA,
                                 RenderBlendOperation::REV_SUBTRACT,
                                 RenderBlend::SRC1_ALPHA,
                                 RenderBlend::ZERO,
                                 RenderBlendOperation::UNKNOWN,
                                 0xF};
    desc.logicOpEnabled = true;
    desc.logicOp = RenderLogicOperation::XOR;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.alphaToCoverageEnabled = true;
    const auto values = planD3D12GraphicsPipeline(desc);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->renderTargetCount, 2u);
    // Formats come out as DXGI numbers: 11 for R16G16B16A16_UNORM, and 40 for D32_FLOAT in the
    // next check.
    EXPECT_EQ(values->renderTargetFormats[1], 11u);
    EXPECT_EQ(values->depthStencilFormat, 40u);
    EXPECT_EQ(values->sampleCount, 4u);
    EXPECT_TRUE(values->alphaToCoverageEnable);
    EXPECT_EQ(values->depthWriteMask, DepthWriteMaskAll);
    EXPECT_EQ(values->depthFunc, 4u);
    const D3D12BlendTargetValues& target = values->blendTargets[1];
    EXPECT_TRUE(target.blendEnable);
    // The description has one logic operation for the whole pipeline, but D3D12 keeps it per
    // render target, so it has to appear in the target's values.
    EXPECT_TRUE(target.logicOpEnable);
    EXPECT_EQ(target.srcBlend, 5u);
    EXPECT_EQ(target.destBlend, 6u);
    EXPECT_EQ(target.blendOp, 3u);
    // SRC1_ALPHA has code 16 and moves up by two, whereas the colour factors above it keep their
    // numbers 5 and 6.
    EXPECT_EQ(target.srcBlendAlpha, 18u);
    EXPECT_EQ(target.destBlendAlpha, BlendZero);
    EXPECT_EQ(target.blendOpAlpha, BlendOpAdd);
    EXPECT_EQ(target.logicOp, 10u);
    EXPECT_EQ(target.writeMask, 0xF);

    // More targets than the API has are cut to its eight.
    desc.renderTargetCount = 9;
    EXPECT_EQ(planD3D12GraphicsPipeline(desc)->renderTargetCount, 8u);
    // An unknown depth function never passes.
    desc.depthFunction = RenderComparisonFunction::UNKNOWN;
    EXPECT_EQ(planD3D12GraphicsPipeline(desc)->depthFunc, ComparisonNever);
}

TEST(D3D12GraphicsPipeline, ElementsOfPerInstanceSlotsStepOncePerInstance) {
    // Elements refer to a slot by the index in its first field, not by its place in this array:
    // the second element names slot 3, which is entry 1 here.
    const RenderInputSlot slots[] = {
        {0, 12, RenderInputSlotClassification::PER_VERTEX_DATA},
        {3, 16, RenderInputSlotClassification::PER_INSTANCE_DATA},
    };
    const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat::R32G32B32_FLOAT, 0, 0},
        {"TEXCOORD", 1, 1, RenderFormat::R32G32B32A32_FLOAT, 3, 4},
        // A slot the description does not list reads per vertex.
        {"COLOR", 0, 2, RenderFormat::R8G8B8A8_UNORM, 5, 8},
    };
    RenderGraphicsPipelineDesc desc = graphicsDesc();
    desc.inputSlots = slots;
    desc.inputSlotsCount = 2;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    const auto values = planD3D12GraphicsPipeline(desc);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->inputElements.size(), 3u);
    EXPECT_STREQ(values->inputElements[0].semanticName, "POSITION");
    EXPECT_EQ(values->inputElements[0].format, 6u);
    EXPECT_EQ(values->inputElements[0].classification, InputPerVertexData);
    // D3D12 requires a step rate of 0 for per-vertex data. The per-instance element gets 1, so
    // that it moves on with each instance.
    EXPECT_EQ(values->inputElements[0].instanceDataStepRate, 0u);
    EXPECT_EQ(values->inputElements[1].semanticIndex, 1u);
    EXPECT_EQ(values->inputElements[1].inputSlot, 3u);
    EXPECT_EQ(values->inputElements[1].alignedByteOffset, 4u);
    EXPECT_EQ(values->inputElements[1].classification, InputPerInstanceData);
    EXPECT_EQ(values->inputElements[1].instanceDataStepRate, 1u);
    EXPECT_EQ(values->inputElements[2].classification, InputPerVertexData);
}

} // namespace
