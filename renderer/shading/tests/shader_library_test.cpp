// The shader library's set-up on the recording mock back end: what it creates, in which order,
// from which descriptions, and what it releases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shader_library_records.h"
#include "shaders/BicubicCS.h"
#include "shaders/BoxFilterCS.h"
#include "shaders/ComposePS.h"
#include "shaders/DebugVisualizationPS.h"
#include "shaders/FbChangesClearCS.h"
#include "shaders/FbChangesCompareCS.h"
#include "shaders/FbChangesCopyCS.h"
#include "shaders/FbChangesDrawColorPS.h"
#include "shaders/FbChangesDrawDepthPS.h"
#include "shaders/FbReinterpretCS.h"
#include "shaders/FbWriteColorCS.h"
#include "shaders/FbWriteDepthCS.h"
#include "shaders/FbWriteDepthMSCS.h"
#include "shaders/FullScreenVS.h"
#include "shaders/HistogramAverageCS.h"
#include "shaders/HistogramClearCS.h"
#include "shaders/HistogramSetCS.h"
#include "shaders/IdleCS.h"
#include "shaders/LuminanceHistogramCS.h"
#include "shaders/PostProcessPS.h"
#include "shaders/RSPModifyCS.h"
#include "shaders/RSPProcessCS.h"
#include "shaders/RSPSmoothNormalCS.h"
#include "shaders/RSPVertexTestZCS.h"
#include "shaders/RSPVertexTestZMSCS.h"
#include "shaders/RSPWorldCS.h"
#include "shaders/RtCopyColorToDepthMS2PS.h"
#include "shaders/RtCopyColorToDepthMS4PS.h"
#include "shaders/RtCopyColorToDepthMS8PS.h"
#include "shaders/RtCopyColorToDepthPS.h"
#include "shaders/RtCopyDepthToColorMS2PS.h"
#include "shaders/RtCopyDepthToColorMS4PS.h"
#include "shaders/RtCopyDepthToColorMS8PS.h"
#include "shaders/RtCopyDepthToColorPS.h"
#include "shaders/TextureCopyAverage2PS.h"
#include "shaders/TextureCopyAverage4PS.h"
#include "shaders/TextureCopyAverage8PS.h"
#include "shaders/TextureCopyPS.h"
#include "shaders/TextureDecodeCS.h"
#include "shaders/TextureFilterCS.h"
#include "shaders/VideoInterfacePS.h"
#include "shaders/VideoInterfacePixelScalingPS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_library.h"
#include "vaelo/shader_records.h"
#include "vaelo/testing/forwarding_render_device.h"
#include "vaelo/testing/mock_render_device.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;

// What the library handed the device, kept by the object it got back.
struct LayoutCapture {
    std::vector<RenderPushConstantRange> pushConstants;
    // These copies still hold the caller's range pointers, so read the ranges and samplers from
    // the vectors below, which own their elements.
    std::vector<RenderDescriptorSetDesc> sets;
    std::vector<std::vector<RenderDescriptorRange>> ranges;
    // Indexed by set, range and array element. A range without immutable samplers has an empty
    // innermost vector. The pointers are compared as identities against the library's samplers.
    std::vector<std::vector<std::vector<const RenderSampler*>>> samplers;
    // Both flags start at the value expectRecord rejects, so a capture that was never filled from
    // a description fails.
    bool isLocal = true;
    bool allowInputLayout = true;
};
// The data pointer is kept, not the bytes: the tests compare it with the address of the embedded
// blob, so two blobs with equal content would still count as different.
struct ShaderCapture {
    const void* data = nullptr;
    std::uint64_t size = 0;
    std::string entryPoint;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
};
// The shader captures are copies taken at creation, so they stay readable after the library has
// released the shaders. For a compute pipeline, vertexShader and graphics keep their defaults.
struct PipelineCapture {
    bool compute = false;
    const RenderPipelineLayout* layout = nullptr;
    // The compute or pixel shader's creation.
    ShaderCapture shader;
    ShaderCapture vertexShader;
    bool hasGeometryShader = false;
    // Pointer members are cleared: they are valid only during the call.
    RenderGraphicsPipelineDesc graphics;
    std::uint32_t specConstantsCount = 0;
};

// A device that records each description and hands the call to a mock device, whose log keeps
// the order of creations and releases.
class CapturingDevice final : public ForwardingRenderDevice {
public:
    explicit CapturingDevice(MockRenderDevice& mock) : ForwardingRenderDevice(mock) {}

    // The four overrides share one pattern: forward first, then file the description under the
    // address of the returned object, then append to creations. The maps are written by
    // assignment, so an address the allocator hands out again after a release replaces the old
    // entry instead of keeping it.
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override {
        auto sampler = inner_.createSampler(desc);
        samplers[sampler.get()] = desc;
        creations.push_back("sampler");
        return sampler;
    }
    std::unique_ptr<RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override {
        auto shader = inner_.createShader(data, size, entryPointName, format);
        shaders[shader.get()] = {data, size, entryPointName == nullptr ? "" : entryPointName, format};
        creations.push_back("shader");
        return shader;
    }
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override {
        auto layout = inner_.createPipelineLayout(desc);
        LayoutCapture capture;
        capture.pushConstants.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
        for (std::uint32_t i = 0; i < desc.descriptorSetDescsCount; ++i) {
            const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[i];
            capture.sets.push_back(set);
            // The description points to arrays owned by the caller, so the ranges are copied out
            // while the call lasts. Passing two pointers to emplace_back builds the vector from
            // the half-open range they mark.
            capture.ranges.emplace_back(set.descriptorRanges, set.descriptorRanges + set.descriptorRangesCount);
            capture.samplers.emplace_back();
            for (const RenderDescriptorRange& range : capture.ranges.back()) {
                // One entry is added per range even when there are no immutable samplers, so that
                // samplers[s][r] lines up with ranges[s][r].
                capture.samplers.back().emplace_back();
                if (range.immutableSampler != nullptr) {
                    capture.samplers.back().back().assign(range.immutableSampler, range.immutableSampler + range.count);
                }
            }
        }
        capture.isLocal = desc.isLocal;
        capture.allowInputLayout = desc.allowInputLayout;
        layouts[layout.get()] = capture;
        creations.push_back("layout");
        return layout;
    }
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override {
        auto pipeline = inner_.createComputePipeline(desc);
        PipelineCapture capture;
        capture.compute = true;
        capture.layout = desc.pipelineLayout;
        // The lookup throws for a shader that was not created through this device, so the shader
        // has to exist before its pipeline.
        capture.shader = shaders.at(desc.computeShader);
        capture.specConstantsCount = desc.specConstantsCount;
        pipelines[pipeline.get()] = capture;
        creations.push_back("pipeline");
        return pipeline;
    }
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override {
        auto pipeline = inner_.createGraphicsPipeline(desc);
        PipelineCapture capture;
        capture.layout = desc.pipelineLayout;
        capture.shader = shaders.at(desc.pixelShader);
        capture.vertexShader = shaders.at(desc.vertexShader);
        capture.hasGeometryShader = desc.geometryShader != nullptr;
        // The copy carries the blend, depth and multisampling state by value for expectRecord to
        // read later. The layout is kept apart in capture.layout, because a pipeline may be built
        // against a layout other than its own record's.
        capture.graphics = desc;
        capture.graphics.pipelineLayout = nullptr;
        capture.graphics.vertexShader = capture.graphics.pixelShader = nullptr;
        capture.specConstantsCount = desc.specConstantsCount;
        EXPECT_EQ(desc.inputSlotsCount, 0u);
        EXPECT_EQ(desc.inputElementsCount, 0u);
        pipelines[pipeline.get()] = capture;
        creations.push_back("pipeline");
        return pipeline;
    }

    // Entries are not removed when an object is released. Looking up an object that is still alive
    // gives its own description, because its creation wrote the entry last, but the size of a map
    // is no count of the objects created.
    std::map<const RenderSampler*, RenderSamplerDesc> samplers;
    std::map<const RenderShader*, ShaderCapture> shaders;
    std::map<const RenderPipelineLayout*, LayoutCapture> layouts;
    std::map<const RenderPipeline*, PipelineCapture> pipelines;
    // "sampler", "shader", "layout" or "pipeline" per creation, in order.
    std::vector<std::string> creations;

private:
};

// The members are built in this order because each needs the one before: the interface makes the
// mock device and the capturing device wraps it. Tests declare their library after the fixture, so
// it is destroyed first.
struct Fixture {
    MockRenderInterface renderInterface;
    std::unique_ptr<RenderDevice> mockDevice = renderInterface.createDevice();
    CapturingDevice device{static_cast<MockRenderDevice&>(*mockDevice)};

    // Runs before the members go but after a library declared later in the test, so breaches
    // recorded while that library released its objects are counted too.
    ~Fixture() { EXPECT_TRUE(renderInterface.breaches().empty()); }
};

// Compares a captured layout with the descriptions of descriptor set objects the test built
// itself. The size assertions come before the indexing they protect; a failed one leaves only this
// function, and the caller carries on with its next check.
void expectSameSets(const LayoutCapture& layout, const std::vector<const RenderDescriptorSetBase*>& sets) {
    ASSERT_EQ(layout.sets.size(), sets.size());
    for (std::size_t s = 0; s < sets.size(); ++s) {
        SCOPED_TRACE("set " + std::to_string(s));
        const RenderDescriptorSetDesc& expected = sets[s]->getDesc();
        EXPECT_EQ(layout.sets[s].lastRangeIsBoundless, expected.lastRangeIsBoundless);
        EXPECT_EQ(layout.sets[s].boundlessRangeSize, expected.boundlessRangeSize);
        ASSERT_EQ(layout.ranges[s].size(), expected.descriptorRangesCount);
        for (std::uint32_t r = 0; r < expected.descriptorRangesCount; ++r) {
            const RenderDescriptorRange& range = expected.descriptorRanges[r];
            EXPECT_EQ(layout.ranges[s][r].type, range.type) << "range " << r;
            EXPECT_EQ(layout.ranges[s][r].count, range.count) << "range " << r;
            EXPECT_EQ(layout.ranges[s][r].binding, range.binding) << "range " << r;
            // The samplers are compared by address, so the expected sets have to be built from the
            // same library whose layout is checked. A range without samplers on both sides
            // compares as two empty vectors.
            std::vector<const RenderSampler*> samplers;
            if (range.immutableSampler != nullptr) {
                samplers.assign(range.immutableSampler, range.immutableSampler + range.count);
            }
            EXPECT_EQ(layout.samplers[s][r], samplers) << "range " << r;
        }
    }
}

enum class Target { Compute, Color, ColorAndDepth };

// One record as the set-up routines must leave it.
struct ExpectedRecord {
    // The fields are filled by position in the tables below. Those after shaderSize have defaults,
    // so a compute row ends at its shader while a graphics row goes on with target and format.
    RecordMember member;
    // Zero means that the layout must have no push constant range at all, not a range of size
    // zero; otherwise exactly one is expected, at binding, set and offset 0.
    std::uint32_t pushConstantSize;
    RenderShaderStageFlags stage;
    std::vector<const RenderDescriptorSetBase*> sets;
    const void* shader;
    std::uint64_t shaderSize;
    Target target = Target::Compute;
    RenderFormat colorFormat = RenderFormat::UNKNOWN;
    bool alphaBlend = false;
    // 0: the setting's count; else this count.
    std::uint32_t sampleCount = 1;
};

// Expands to two initializers, the blob and its size, and so fills both shader and shaderSize:
// VAELO_SPIRV(IdleCS) gives IdleCSBlobSPIRV, IdleCSBlobSPIRVSize.
#define VAELO_SPIRV(name) name##BlobSPIRV, name##BlobSPIRVSize

void expectRecord(const CapturingDevice& device, const ShaderLibrary& library, const ExpectedRecord& expected,
                  const RenderMultisampling& setting = {}) {
    SCOPED_TRACE(expected.member.name);
    const ShaderRecord& record = library.*expected.member.record;
    // Without these the lookups below would throw on a null key and end the whole test instead of
    // this one record's check.
    ASSERT_NE(record.pipelineLayout, nullptr);
    ASSERT_NE(record.pipeline, nullptr);
    const LayoutCapture& layout = device.layouts.at(record.pipelineLayout.get());
    if (expected.pushConstantSize == 0) {
        EXPECT_TRUE(layout.pushConstants.empty());
    } else {
        ASSERT_EQ(layout.pushConstants.size(), 1u);
        EXPECT_EQ(layout.pushConstants[0].binding, 0u);
        EXPECT_EQ(layout.pushConstants[0].set, 0u);
        EXPECT_EQ(layout.pushConstants[0].offset, 0u);
        EXPECT_EQ(layout.pushConstants[0].size, expected.pushConstantSize);
        EXPECT_EQ(layout.pushConstants[0].stageFlags, expected.stage);
    }
    EXPECT_FALSE(layout.isLocal);
    EXPECT_FALSE(layout.allowInputLayout);
    expectSameSets(layout, expected.sets);

    const PipelineCapture& pipeline = device.pipelines.at(record.pipeline.get());
    EXPECT_EQ(pipeline.shader.data, expected.shader);
    EXPECT_EQ(pipeline.shader.size, expected.shaderSize);
    EXPECT_EQ(pipeline.shader.format, RenderShaderFormat::SPIRV);
    EXPECT_EQ(pipeline.specConstantsCount, 0u);
    EXPECT_EQ(pipeline.compute, expected.target == Target::Compute);
    // A compute pipeline has no raster state to compare, so the check ends in this branch. Its
    // layout must be the record's own. The graphics path does not test that, because the
    // multisampled copies are built against a sibling's layout, which their test checks itself.
    if (expected.target == Target::Compute) {
        EXPECT_EQ(pipeline.shader.entryPoint, "CSMain");
        EXPECT_EQ(pipeline.layout, record.pipelineLayout.get());
        return;
    }
    EXPECT_EQ(pipeline.shader.entryPoint, "PSMain");
    EXPECT_EQ(pipeline.vertexShader.entryPoint, "VSMain");
    EXPECT_EQ(pipeline.vertexShader.data, FullScreenVSBlobSPIRV);
    EXPECT_FALSE(pipeline.hasGeometryShader);
    const RenderGraphicsPipelineDesc& desc = pipeline.graphics;
    // Rows with sample count 0 take the caller's setting; the others are held to the
    // default-constructed one, which has one sample.
    const RenderMultisampling samples = expected.sampleCount == 0 ? setting : RenderMultisampling{};
    EXPECT_EQ(desc.multisampling.sampleCount, samples.sampleCount);
    EXPECT_EQ(desc.multisampling.sampleLocationsEnabled, samples.sampleLocationsEnabled);
    // The locations are compared even when sampleLocationsEnabled is false, so stray values in a
    // one-sample pipeline fail as well.
    EXPECT_EQ(
        0, std::memcmp(desc.multisampling.sampleLocations, samples.sampleLocations, sizeof(samples.sampleLocations)));
    EXPECT_EQ(desc.primitiveTopology, RenderPrimitiveTopology::TRIANGLE_LIST);
    EXPECT_EQ(desc.cullMode, RenderCullMode::NONE);
    EXPECT_EQ(desc.renderTargetCount, 1u);
    EXPECT_EQ(desc.renderTargetFormat[0], expected.colorFormat);
    EXPECT_EQ(desc.logicOp, RenderLogicOperation::NOOP);
    EXPECT_FALSE(desc.logicOpEnabled);
    EXPECT_FALSE(desc.alphaToCoverageEnabled);
    EXPECT_FALSE(desc.depthClipEnabled);
    // A depth target is written unconditionally: the depth test is enabled with ALWAYS, since with
    // the test off the write would be skipped too. Rows without depth must have the whole group
    // switched off, with NEVER as the function.
    const bool depth = expected.target == Target::ColorAndDepth;
    EXPECT_EQ(desc.depthTargetFormat, depth ? RenderFormat::D32_FLOAT : RenderFormat::UNKNOWN);
    EXPECT_EQ(desc.depthEnabled, depth);
    EXPECT_EQ(desc.depthWriteEnabled, depth);
    EXPECT_EQ(desc.depthFunction, depth ? RenderComparisonFunction::ALWAYS : RenderComparisonFunction::NEVER);
    // Walks the unused targets too, which must keep the unblended state and an unknown format.
    // Blending applies to target 0 alone.
    for (std::uint32_t t = 0; t < RenderGraphicsPipelineDesc::MaxRenderTargets; ++t) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[t];
        const bool blended = expected.alphaBlend && t == 0;
        EXPECT_EQ(blend.blendEnabled, blended) << "target " << t;
        // With blending, colour is source times its alpha plus destination times one minus that
        // alpha: 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5. Without it, ONE and ZERO pass
        // the source through.
        EXPECT_EQ(blend.srcBlend, blended ? RenderBlend::SRC_ALPHA : RenderBlend::ONE) << "target " << t;
        EXPECT_EQ(blend.dstBlend, blended ? RenderBlend::INV_SRC_ALPHA : RenderBlend::ZERO) << "target " << t;
        EXPECT_EQ(blend.blendOp, RenderBlendOperation::ADD) << "target " << t;
        // The source alpha is not scaled by itself, so opacity accumulates: 0.5 over 0.5 gives 0.5
        // + 0.5 * 0.5 = 0.75.
        EXPECT_EQ(blend.srcBlendAlpha, RenderBlend::ONE) << "target " << t;
        EXPECT_EQ(blend.dstBlendAlpha, blended ? RenderBlend::INV_SRC_ALPHA : RenderBlend::ZERO) << "target " << t;
        EXPECT_EQ(blend.blendOpAlpha, RenderBlendOperation::ADD) << "target " << t;
        EXPECT_EQ(blend.renderTargetWriteMask, 0xF) << "target " << t;
        if (t > 0) {
            EXPECT_EQ(desc.renderTargetFormat[t], RenderFormat::UNKNOWN) << "target " << t;
        }
    }
}

constexpr RenderShaderStageFlags Compute = RenderShaderStageFlag::COMPUTE;
constexpr RenderShaderStageFlags Pixel = RenderShaderStageFlag::PIXEL;

TEST(ShaderLibrary, SamplersComeFirstNearestBeforeLinear) {
    Fixture fixture;
    ShaderLibrary library(false, true);
    EXPECT_FALSE(library.usesHDR);
    EXPECT_TRUE(library.usesHardwareResolve);
    library.setupCommonShaders(&fixture.renderInterface, &fixture.device);

    // Twenty samplers before the first layout; the vertex shader may come before them.
    const std::vector<std::string>& creations = fixture.device.creations;
    // Counting up to the first layout and again over the whole list shows both that 20 samplers,
    // two sets of ten, come early and that none follow later. They are needed early because some
    // descriptor sets embed them in the layouts as immutable samplers.
    const auto firstLayout = std::find(creations.begin(), creations.end(), "layout");
    EXPECT_EQ(std::count(creations.begin(), firstLayout, "sampler"), 20);
    EXPECT_EQ(std::count(creations.begin(), creations.end(), "sampler"), 20);

    using Mode = RenderTextureAddressMode;
    struct Member {
        std::unique_ptr<RenderSampler> SamplerSet::*sampler;
        Mode u;
        Mode v;
    };
    const Member members[] = {
        {&SamplerSet::wrapWrap, Mode::WRAP, Mode::WRAP},
        {&SamplerSet::wrapMirror, Mode::WRAP, Mode::MIRROR},
        {&SamplerSet::wrapClamp, Mode::WRAP, Mode::CLAMP},
        {&SamplerSet::mirrorWrap, Mode::MIRROR, Mode::WRAP},
        {&SamplerSet::mirrorMirror, Mode::MIRROR, Mode::MIRROR},
        {&SamplerSet::mirrorClamp, Mode::MIRROR, Mode::CLAMP},
        {&SamplerSet::clampWrap, Mode::CLAMP, Mode::WRAP},
        {&SamplerSet::clampMirror, Mode::CLAMP, Mode::MIRROR},
        {&SamplerSet::clampClamp, Mode::CLAMP, Mode::CLAMP},
        {&SamplerSet::borderBorder, Mode::BORDER, Mode::BORDER},
    };
    // Mock names count creations, so the nearest set's come first, in member order.
    std::vector<std::string> order;
    for (const SamplerSet* set : {&library.nearestSamplers, &library.linearSamplers}) {
        const bool linear = set == &library.linearSamplers;
        for (const Member& member : members) {
            const RenderSampler* sampler = (set->*member.sampler).get();
            ASSERT_NE(sampler, nullptr);
            order.push_back(dynamic_cast<const MockObject*>(sampler)->mockName());
            const RenderSamplerDesc& desc = fixture.device.samplers.at(sampler);
            const RenderFilter filter = linear ? RenderFilter::LINEAR : RenderFilter::NEAREST;
            EXPECT_EQ(desc.minFilter, filter);
            EXPECT_EQ(desc.magFilter, filter);
            EXPECT_EQ(desc.mipmapMode, RenderMipmapMode::LINEAR);
            EXPECT_EQ(desc.addressU, member.u);
            EXPECT_EQ(desc.addressV, member.v);
            EXPECT_EQ(desc.addressW, Mode::CLAMP);
            // An exact float comparison works here because -0.25 has an exact binary form.
            EXPECT_EQ(desc.mipLODBias, -0.25f);
            EXPECT_EQ(desc.maxAnisotropy, 16u);
            // Anisotropy is on for the linear set only, although both sets carry the limit of 16;
            // likewise the comparison function is set while comparison stays off.
            EXPECT_EQ(desc.anisotropyEnabled, linear);
            EXPECT_EQ(desc.comparisonFunc, RenderComparisonFunction::LESS_EQUAL);
            EXPECT_FALSE(desc.comparisonEnabled);
            EXPECT_EQ(desc.borderColor, RenderBorderColor::OPAQUE_BLACK);
            EXPECT_EQ(desc.minLOD, 0.0f);
            EXPECT_EQ(desc.maxLOD, std::numeric_limits<float>::max());
            EXPECT_EQ(desc.shaderVisibility, RenderShaderVisibility::ALL);
        }
    }
    // Numbers start at 1: the nearest wrapWrap is sampler#1, its borderBorder sampler#10, and the
    // linear wrapWrap sampler#11.
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], "sampler#" + std::to_string(i + 1));
    }
}

TEST(ShaderLibrary, CommonRecordsHaveTheirLayoutsShadersAndPipelineStates) {
    // HDR changes a single expected format in the table below, that of textureCopy; running both
    // values also shows that the other rows do not depend on it.
    for (const bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR ? "HDR" : "standard");
        Fixture fixture;
        ShaderLibrary library(usesHDR, false);
        library.setupCommonShaders(&fixture.renderInterface, &fixture.device);

        // These sets are built without a device, as only their descriptions are read. The ones
        // taking the library must come after setupCommonShaders, because they refer to its
        // samplers, which do not exist earlier.
        const BicubicDescriptorSet bicubic(nullptr, library);
        const BoxFilterDescriptorSet boxFilter(nullptr);
        const ComposeDescriptorSet compose(nullptr, library);
        const FramebufferChangeCountSet changeCount(nullptr);
        const FramebufferChangeInputSet changeInput(nullptr);
        const FramebufferChangeOutputSet changeOutput(nullptr);
        const FbReinterpretDescriptorSet reinterpret(nullptr);
        const FramebufferWriteOutputSet writeOutput(nullptr);
        const FramebufferWriteInputSet writeInput(nullptr);
        const TextureFilterDescriptorSet textureFilter(nullptr, library);
        const HistogramAverageDescriptorSet histogramAverage(nullptr);
        const HistogramClearDescriptorSet histogramClear(nullptr);
        const HistogramSetDescriptorSet histogramSet(nullptr);
        const LuminanceHistogramDescriptorSet luminanceHistogram(nullptr);
        const RSPModifyDescriptorSet rspModify(nullptr);
        const RSPProcessDescriptorSet rspProcess(nullptr);
        const RSPSmoothNormalDescriptorSet rspSmoothNormal(nullptr);
        const RSPWorldDescriptorSet rspWorld(nullptr);
        const TextureInputSet textureInput(nullptr);
        const TextureDecodeDescriptorSet textureDecode(nullptr);
        // The records videoInterfaceNearest and videoInterfaceLinear share one shader and differ
        // only in the sampler of these two sets, so a swapped pair shows up in the sampler
        // comparison alone.
        const ScreenDescriptorSet nearestScreen(nullptr, library.nearestSamplers.borderBorder.get());
        const ScreenDescriptorSet linearScreen(nullptr, library.linearSamplers.borderBorder.get());
        const RenderFormat colorFormat = usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;

        // The order of the rows is checked further down against the order of creation, so a new
        // record has to be inserted at its place in the set-up, not just appended.
        const std::vector<ExpectedRecord> expected = {
            {VAELO_RECORD(bicubic), 16, Compute, {&bicubic}, VAELO_SPIRV(BicubicCS)},
            {VAELO_RECORD(boxFilter), 24, Compute, {&boxFilter}, VAELO_SPIRV(BoxFilterCS)},
            {VAELO_RECORD(compose),
             0,
             Pixel,
             {&compose},
             VAELO_SPIRV(ComposePS),
             Target::Color,
             RenderFormat::R32G32B32A32_FLOAT,
             true},
            {VAELO_RECORD(idle), 0, Compute, {}, VAELO_SPIRV(IdleCS)},
            {VAELO_RECORD(fbChangesClear), 0, Compute, {&changeCount}, VAELO_SPIRV(FbChangesClearCS)},
            {VAELO_RECORD(fbChangesCompare),
             36,
             Compute,
             {&changeInput, &changeOutput},
             VAELO_SPIRV(FbChangesCompareCS)},
            {VAELO_RECORD(fbChangesCopy), 36, Compute, {&changeInput, &changeOutput}, VAELO_SPIRV(FbChangesCopyCS)},
            {VAELO_RECORD(fbReinterpret), 52, Compute, {&reinterpret}, VAELO_SPIRV(FbReinterpretCS)},
            {VAELO_RECORD(fbWriteColor), 36, Compute, {&writeOutput, &writeInput}, VAELO_SPIRV(FbWriteColorCS)},
            {VAELO_RECORD(fbWriteDepth), 36, Compute, {&writeOutput, &writeInput}, VAELO_SPIRV(FbWriteDepthCS)},
            {VAELO_RECORD(fbWriteDepthMS), 36, Compute, {&writeOutput, &writeInput}, VAELO_SPIRV(FbWriteDepthMSCS)},
            {VAELO_RECORD(textureFilter), 16, Compute, {&textureFilter}, VAELO_SPIRV(TextureFilterCS)},
            {VAELO_RECORD(histogramAverage), 20, Compute, {&histogramAverage}, VAELO_SPIRV(HistogramAverageCS)},
            {VAELO_RECORD(histogramClear), 0, Compute, {&histogramClear}, VAELO_SPIRV(HistogramClearCS)},
            {VAELO_RECORD(histogramSet), 4, Compute, {&histogramSet}, VAELO_SPIRV(HistogramSetCS)},
            {VAELO_RECORD(luminanceHistogram), 16, Compute, {&luminanceHistogram}, VAELO_SPIRV(LuminanceHistogramCS)},
            {VAELO_RECORD(rspModify), 4, Compute, {&rspModify}, VAELO_SPIRV(RSPModifyCS)},
            {VAELO_RECORD(rspProcess), 16, Compute, {&rspProcess}, VAELO_SPIRV(RSPProcessCS)},
            {VAELO_RECORD(rspSmoothNormal), 8, Compute, {&rspSmoothNormal}, VAELO_SPIRV(RSPSmoothNormalCS)},
            {VAELO_RECORD(rspWorld), 16, Compute, {&rspWorld}, VAELO_SPIRV(RSPWorldCS)},
            {VAELO_RECORD(textureCopy),
             16,
             Pixel,
             {&textureInput},
             VAELO_SPIRV(TextureCopyPS),
             Target::Color,
             colorFormat},
            {VAELO_RECORD(textureDecode), 32, Compute, {&textureDecode}, VAELO_SPIRV(TextureDecodeCS)},
            {VAELO_RECORD(videoInterfaceNearest),
             20,
             Pixel,
             {&nearestScreen},
             VAELO_SPIRV(VideoInterfacePS),
             Target::Color,
             RenderFormat::B8G8R8A8_UNORM},
            {VAELO_RECORD(videoInterfaceLinear),
             20,
             Pixel,
             {&linearScreen},
             VAELO_SPIRV(VideoInterfacePS),
             Target::Color,
             RenderFormat::B8G8R8A8_UNORM},
            {VAELO_RECORD(videoInterfacePixelScaling),
             20,
             Pixel,
             {&linearScreen},
             VAELO_SPIRV(VideoInterfacePixelScalingPS),
             Target::Color,
             RenderFormat::B8G8R8A8_UNORM},
        };
        // 25 is the 36 library records less the 11 made by the multisampling set-up. The shader
        // count at the end relies on this number too.
        ASSERT_EQ(expected.size(), 25u);
        for (const ExpectedRecord& record : expected) {
            expectRecord(fixture.device, library, record);
        }

        // The rows' layouts and pipelines were created in table order, one of each per record:
        // records sharing a description own separate layouts.
        std::vector<std::string> names;
        for (const ExpectedRecord& record : expected) {
            const ShaderRecord& created = library.*record.member.record;
            names.push_back(mockNameOf(created.pipelineLayout.get()));
            names.push_back(mockNameOf(created.pipeline.get()));
        }
        // std::unique only finds neighbouring duplicates, hence the sorted copy; names itself has
        // to keep its order for the checks that follow.
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
        // Layout and pipeline alternate in names, so record i owns entries 2i and 2i + 1. For
        // fbChangesClear, at index 4, they must be pipelineLayout#5 and pipeline#5.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(names[2 * i], "pipelineLayout#" + std::to_string(i + 1)) << expected[i].member.name;
            EXPECT_EQ(names[2 * i + 1], "pipeline#" + std::to_string(i + 1)) << expected[i].member.name;
        }
        // The multisampling records stay empty.
        for (const RecordMember& member : AllShaderRecords) {
            // Pointers to members compare equal when they name the same member, so the 11 records
            // outside the table can be found without comparing strings.
            const bool common = std::any_of(expected.begin(), expected.end(), [&](const ExpectedRecord& record) {
                return record.member.record == member.record;
            });
            if (!common) {
                EXPECT_EQ((library.*member.record).pipeline, nullptr) << member.name;
                EXPECT_EQ((library.*member.record).pipelineLayout, nullptr) << member.name;
            }
        }
        // Every shader is released once its pipelines exist, the vertex shader at the end.
        const std::vector<std::string>& log = fixture.renderInterface.log().calls;
        // The log is read while the library is still alive, so the releases counted here come from
        // the set-up and not from its destructor.
        const auto created = std::count_if(log.begin(), log.end(), [](const std::string& call) {
            return call.find("createShader") != std::string::npos;
        });
        // Calling rfind with position 0 matches only at the start of the entry, so that only lines
        // beginning with a shader's own name are counted.
        const auto released = std::count_if(log.begin(), log.end(), [](const std::string& call) {
            return call.rfind("shader#", 0) == 0 && call.find(" destroyed") != std::string::npos;
        });
        // One compute or pixel shader per record plus the shared vertex shader. The two records on
        // VideoInterfacePS each create it, or the sum would be 25.
        EXPECT_EQ(created, 25 + 1);
        EXPECT_EQ(released, created);
    }
}

// The eleven multisampling records for a setting, with the multisampled shaders of `count`.
std::vector<ExpectedRecord> multisamplingRecords(std::uint32_t count,
                                                 const std::vector<const RenderDescriptorSetBase*>& sets) {
    // The caller checks these rows on a library built without HDR, the setting under which
    // textureCopy uses this format too.
    const RenderFormat color = RenderFormat::R8G8B8A8_UNORM;
    // Picks the column of the shader tables: 2 gives 0, 4 gives 1, and whatever else gives 2, so
    // callers must pass 2, 4 or 8.
    const std::size_t k = count == 2 ? 0 : count == 4 ? 1 : 2;
    // Each blob table is paired with a size table in the same order; both are read at k, so a new
    // sample count has to extend them together.
    const std::uint32_t* const colorToDepth[] = {RtCopyColorToDepthMS2PSBlobSPIRV, RtCopyColorToDepthMS4PSBlobSPIRV,
                                                 RtCopyColorToDepthMS8PSBlobSPIRV};
    const std::uint64_t colorToDepthSize[] = {RtCopyColorToDepthMS2PSBlobSPIRVSize,
                                              RtCopyColorToDepthMS4PSBlobSPIRVSize,
                                              RtCopyColorToDepthMS8PSBlobSPIRVSize};
    const std::uint32_t* const depthToColor[] = {RtCopyDepthToColorMS2PSBlobSPIRV, RtCopyDepthToColorMS4PSBlobSPIRV,
                                                 RtCopyDepthToColorMS8PSBlobSPIRV};
    const std::uint64_t depthToColorSize[] = {RtCopyDepthToColorMS2PSBlobSPIRVSize,
                                              RtCopyDepthToColorMS4PSBlobSPIRVSize,
                                              RtCopyDepthToColorMS8PSBlobSPIRVSize};
    // The textureCopyMS row uses these with its sample count left at 1: the setting selects the
    // shader, while the pipeline itself is expected to draw with one sample.
    const std::uint32_t* const average[] = {TextureCopyAverage2PSBlobSPIRV, TextureCopyAverage4PSBlobSPIRV,
                                            TextureCopyAverage8PSBlobSPIRV};
    const std::uint64_t averageSize[] = {TextureCopyAverage2PSBlobSPIRVSize, TextureCopyAverage4PSBlobSPIRVSize,
                                         TextureCopyAverage8PSBlobSPIRVSize};
    // sets: draw, copy, post process, framebuffer renderer, texture array, framebuffer,
    // vertex test, texture input.
    return {
        {VAELO_RECORD(fbChangesDrawColor),
         8,
         Pixel,
         {sets[0]},
         VAELO_SPIRV(FbChangesDrawColorPS),
         Target::Color,
         color,
         false,
         0},
        {VAELO_RECORD(fbChangesDrawDepth),
         8,
         Pixel,
         {sets[0]},
         VAELO_SPIRV(FbChangesDrawDepthPS),
         Target::ColorAndDepth,
         color,
         false,
         0},
        {VAELO_RECORD(rtCopyDepthToColor),
         4,
         Pixel,
         {sets[1]},
         VAELO_SPIRV(RtCopyDepthToColorPS),
         Target::Color,
         color},
        {VAELO_RECORD(rtCopyDepthToColorMS),
         4,
         Pixel,
         {sets[1]},
         depthToColor[k],
         depthToColorSize[k],
         Target::Color,
         color,
         false,
         0},
        {VAELO_RECORD(rtCopyColorToDepth),
         4,
         Pixel,
         {sets[1]},
         VAELO_SPIRV(RtCopyColorToDepthPS),
         Target::ColorAndDepth,
         color},
        {VAELO_RECORD(rtCopyColorToDepthMS),
         4,
         Pixel,
         {sets[1]},
         colorToDepth[k],
         colorToDepthSize[k],
         Target::ColorAndDepth,
         color,
         false,
         0},
        {VAELO_RECORD(postProcess), 0, Pixel, {sets[2]}, VAELO_SPIRV(PostProcessPS), Target::Color, color, true, 0},
        {VAELO_RECORD(debugVisualization),
         0,
         Pixel,
         {sets[3], sets[4], sets[4], sets[5]},
         VAELO_SPIRV(DebugVisualizationPS),
         Target::Color,
         color,
         true,
         0},
        {VAELO_RECORD(rspVertexTestZ), 24, Compute, {sets[6], sets[5]}, VAELO_SPIRV(RSPVertexTestZCS)},
        {VAELO_RECORD(rspVertexTestZMS), 24, Compute, {sets[6], sets[5]}, VAELO_SPIRV(RSPVertexTestZMSCS)},
        {VAELO_RECORD(textureCopyMS), 16, Pixel, {sets[7]}, average[k], averageSize[k], Target::Color, color},
    };
}

TEST(ShaderLibrary, MultisamplingRecordsFollowTheSampleCount) {
    for (const std::uint32_t count : {2u, 4u, 8u}) {
        for (const bool raytracing : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + " samples" + (raytracing ? ", ray tracing" : ""));
            Fixture fixture;
            // The capability is set on the mock before the set-up runs, so that it matches the
            // flag passed to FramebufferRendererDescriptorSet below.
            static_cast<MockRenderDevice&>(*fixture.mockDevice).capabilities.raytracing = raytracing;
            ShaderLibrary library(false, false);
            library.setupCommonShaders(&fixture.renderInterface, &fixture.device);
            const RenderMultisampling setting = makeRenderMultisampling(count, true);
            // If the locations were off, the comparison in expectRecord could not tell this
            // setting from one that lost them.
            ASSERT_TRUE(setting.sampleLocationsEnabled);
            library.setupMultisamplingShaders(&fixture.renderInterface, &fixture.device, setting);

            const FbChangesDrawDescriptorSet draw(nullptr);
            const RenderTargetCopyDescriptorSet copy(nullptr);
            const PostProcessDescriptorSet postProcess(nullptr, library);
            const FramebufferRendererDescriptorSet framebufferRenderer(nullptr, library, raytracing);
            const TextureArrayDescriptorSet textures(nullptr, 0, TextureArrayLengthFixed);
            const FramebufferDescriptorSet framebuffer(nullptr);
            const RSPVertexTestZDescriptorSet vertexTest(nullptr);
            const TextureInputSet textureInput(nullptr);
            // The helper reads this list by position, so the order has to follow the comment above
            // its table.
            const std::vector<ExpectedRecord> expected =
                multisamplingRecords(count, {&draw, &copy, &postProcess, &framebufferRenderer, &textures, &framebuffer,
                                             &vertexTest, &textureInput});
            for (const ExpectedRecord& record : expected) {
                expectRecord(fixture.device, library, record, setting);
            }
            // The multisampled copies are made against their one-sample siblings' layouts,
            // although each holds a layout of its own.
            const auto layoutOf = [&](const ShaderRecord& record) {
                return fixture.device.pipelines.at(record.pipeline.get()).layout;
            };
            // The pipeline of the multisampled record is tied to another record's layout, so the
            // one-sample sibling's layout has to exist before it is made.
            EXPECT_EQ(layoutOf(library.rtCopyDepthToColorMS), library.rtCopyDepthToColor.pipelineLayout.get());
            EXPECT_EQ(layoutOf(library.rtCopyColorToDepthMS), library.rtCopyColorToDepth.pipelineLayout.get());
            EXPECT_NE(library.rtCopyDepthToColorMS.pipelineLayout, nullptr);
            EXPECT_NE(library.rtCopyDepthToColorMS.pipelineLayout, library.rtCopyDepthToColor.pipelineLayout);
            // The layout description of fbChangesDrawDepth equals that of fbChangesDrawColor, yet
            // its pipeline uses its own layout; the two do not share one as the copies do.
            EXPECT_EQ(layoutOf(library.fbChangesDrawDepth), library.fbChangesDrawDepth.pipelineLayout.get());
            EXPECT_NE(library.fbChangesDrawColor.pipelineLayout, library.fbChangesDrawDepth.pipelineLayout);
            EXPECT_NE(library.rspVertexTestZ.pipelineLayout, library.rspVertexTestZMS.pipelineLayout);
        }
    }
}

// Names of every record's objects, in member order.
std::vector<std::string> objectNames(const ShaderLibrary& library) {
    // Gives 72 entries, layout at 2i and pipeline at 2i + 1 for record i, and "null" where there
    // is no object. Names suit a before-and-after comparison better than addresses, because a new
    // object may get the address of one just released.
    std::vector<std::string> names;
    for (const RecordMember& member : AllShaderRecords) {
        names.push_back(mockNameOf((library.*member.record).pipelineLayout.get()));
        names.push_back(mockNameOf((library.*member.record).pipeline.get()));
    }
    return names;
}

TEST(ShaderLibrary, OneSampleReleasesTheMultisampledObjectsAndRemakesTheRest) {
    Fixture fixture;
    ShaderLibrary library(true, false);
    library.setupCommonShaders(&fixture.renderInterface, &fixture.device);
    library.setupMultisamplingShaders(&fixture.renderInterface, &fixture.device, makeRenderMultisampling(4, true));
    const std::vector<std::string> before = objectNames(library);
    // Taken now because the pipeline is gone after the second set-up and its name is needed to
    // find the release in the log. A "null" would mean there was nothing to release.
    const std::string textureCopyMSPipeline = mockNameOf(library.textureCopyMS.pipeline.get());
    ASSERT_NE(textureCopyMSPipeline, "null");

    // Drops the entries of the first set-up, so that the first layout creation found below belongs
    // to the second.
    fixture.renderInterface.log().clear();
    library.setupMultisamplingShaders(&fixture.renderInterface, &fixture.device, RenderMultisampling{});
    EXPECT_EQ(library.rtCopyDepthToColorMS.pipeline, nullptr);
    EXPECT_EQ(library.rtCopyColorToDepthMS.pipeline, nullptr);
    EXPECT_EQ(library.textureCopyMS.pipeline, nullptr);
    EXPECT_EQ(library.textureCopyMS.pipelineLayout, nullptr);
    // The stale pipelines go before any layout is replaced, so none outlives its layout.
    const std::vector<std::string>& log = fixture.renderInterface.log().calls;
    const auto firstCreation = std::find_if(log.begin(), log.end(), [](const std::string& call) {
        return call.find(" createPipelineLayout") != std::string::npos;
    });
    // If the release was never logged, find returns the end, which is not before firstCreation, so
    // the check below fails.
    const auto released = std::find(log.begin(), log.end(), textureCopyMSPipeline + " destroyed");
    EXPECT_LT(released, firstCreation);

    // Eight records are made again whole, the two multisampled copies get new layouts only.
    const std::vector<std::string> after = objectNames(library);
    // Sorts the 36 records into four groups: 8 remade whole, 2 with a new layout and no pipeline,
    // textureCopyMS already checked above, and 25 common ones that must keep both objects.
    for (std::size_t i = 0; i < AllShaderRecords.size(); ++i) {
        const std::string name = AllShaderRecords[i].name;
        const bool multisampling = name == "fbChangesDrawColor" || name == "fbChangesDrawDepth" ||
                                   name == "rtCopyDepthToColor" || name == "rtCopyColorToDepth" ||
                                   name == "postProcess" || name == "debugVisualization" || name == "rspVertexTestZ" ||
                                   name == "rspVertexTestZMS";
        const bool msCopy = name == "rtCopyDepthToColorMS" || name == "rtCopyColorToDepthMS";
        if (multisampling) {
            EXPECT_NE(after[2 * i], before[2 * i]) << name;
            EXPECT_NE(after[2 * i + 1], before[2 * i + 1]) << name;
        } else if (msCopy) {
            EXPECT_NE(after[2 * i], before[2 * i]) << name;
            EXPECT_EQ(after[2 * i + 1], "null") << name;
        } else if (name != "textureCopyMS") {
            EXPECT_EQ(after[2 * i], before[2 * i]) << name;
            EXPECT_EQ(after[2 * i + 1], before[2 * i + 1]) << name;
        }
    }
    // One-sample draws everywhere the setting applies.
    EXPECT_EQ(fixture.device.pipelines.at(library.postProcess.pipeline.get()).graphics.multisampling.sampleCount, 1u);
    EXPECT_EQ(fixture.device.pipelines.at(library.fbChangesDrawDepth.pipeline.get()).graphics.multisampling.sampleCount,
              1u);
}

TEST(ShaderLibrary, TheSameCountTwiceReplacesEveryMultisamplingObject) {
    Fixture fixture;
    ShaderLibrary library(false, false);
    library.setupCommonShaders(&fixture.renderInterface, &fixture.device);
    library.setupMultisamplingShaders(&fixture.renderInterface, &fixture.device, makeRenderMultisampling(8, true));
    const std::vector<std::string> before = objectNames(library);
    library.setupMultisamplingShaders(&fixture.renderInterface, &fixture.device, makeRenderMultisampling(8, true));
    const std::vector<std::string> after = objectNames(library);
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // After a multisampled set-up no record may lack an object; i / 2 leads from an entry back
        // to its record.
        EXPECT_NE(after[i], "null") << AllShaderRecords[i / 2].name;
        replaced += after[i] != before[i] ? 1 : 0;
    }
    // Eleven records with a layout and a pipeline each. The exact count also shows that the 50
    // objects of the common records were left alone.
    EXPECT_EQ(replaced, 2u * 11u);
}

TEST(ShaderLibrary, DestructionRunsFromTheLastRecordToTheFirstThenTheSamplers) {
    Fixture fixture;
    // Held by pointer so the test can destroy it at a chosen moment, with the log cleared just
    // before.
    auto library = std::make_unique<ShaderLibrary>(false, false);
    library->setupCommonShaders(&fixture.renderInterface, &fixture.device);
    library->setupMultisamplingShaders(&fixture.renderInterface, &fixture.device, makeRenderMultisampling(2, true));
    std::vector<std::string> expected;
    // The names have to be gathered while the objects live. Members are destroyed in reverse order
    // of declaration, so this walk depends on the table matching the library's own order. Within a
    // record the layout is expected to go before the pipeline.
    for (auto member = AllShaderRecords.rbegin(); member != AllShaderRecords.rend(); ++member) {
        expected.push_back(mockNameOf(((*library).*member->record).pipelineLayout.get()) + " destroyed");
        expected.push_back(mockNameOf(((*library).*member->record).pipeline.get()) + " destroyed");
    }
    // The nearest set is expected to go first here, as it did at creation, but inside a set the
    // order is reversed, from borderBorder back to wrapWrap.
    for (const SamplerSet* set : {&library->nearestSamplers, &library->linearSamplers}) {
        const RenderSampler* samplers[] = {set->wrapWrap.get(),    set->wrapMirror.get(),   set->wrapClamp.get(),
                                           set->mirrorWrap.get(),  set->mirrorMirror.get(), set->mirrorClamp.get(),
                                           set->clampWrap.get(),   set->clampMirror.get(),  set->clampClamp.get(),
                                           set->borderBorder.get()};
        for (auto sampler = std::rbegin(samplers); sampler != std::rend(samplers); ++sampler) {
            expected.push_back(dynamic_cast<const MockObject*>(*sampler)->mockName() + " destroyed");
        }
    }
    fixture.renderInterface.log().clear();
    library.reset();
    // Comparing the whole log makes an extra call fail as much as a missing or misplaced one: 72
    // record objects, then 20 samplers.
    EXPECT_EQ(fixture.renderInterface.log().calls, expected);
}

TEST(ShaderLibrary, TheInterfaceShaderFormatPicksTheBytecode) {
    struct Case {
        RenderShaderFormat format;
        bool spirv;
    };
    for (const Case& c : {Case{RenderShaderFormat::DXIL, false}, Case{RenderShaderFormat::SPIRV, true},
                          Case{RenderShaderFormat::UNKNOWN, false}}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.format));
        Fixture fixture;
        // Set before the library is used, since the set-up takes the format from the interface.
        fixture.renderInterface.capabilities.shaderFormat = c.format;
        ShaderLibrary library(false, false);
        library.setupCommonShaders(&fixture.renderInterface, &fixture.device);
        library.setupMultisamplingShaders(&fixture.renderInterface, &fixture.device, makeRenderMultisampling(4, true));
        // Guards the loop below against passing on an empty map. Only non-zero is asked, because a
        // new shader can reuse a released one's address and so its entry.
        EXPECT_EQ(fixture.device.shaders.size() > 0, true);
        for (const auto& [shader, capture] : fixture.device.shaders) {
            EXPECT_EQ(capture.format, c.format);
            if (c.spirv) {
                EXPECT_NE(capture.data, nullptr);
                EXPECT_GT(capture.size, 0u);
            } else {
                // No DXIL compiler here: the DXIL blobs are empty like an unknown format's.
                EXPECT_EQ(capture.data, nullptr);
                EXPECT_EQ(capture.size, 0u);
            }
        }
        // Every record still gets its objects from the device.
        for (const RecordMember& member : AllShaderRecords) {
            // This includes textureCopyMS, since the setting has four samples; a one-sample
            // setting would leave three pipelines null.
            EXPECT_NE((library.*member.record).pipeline, nullptr) << member.name;
        }
    }
}

} // namespace
