// Raster pipelines on the recording mock: every field of the description a creation record
// becomes, for every combination of the seven options, and the raster pipeline layout.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "raster_recording_device.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/raster_pipeline.h"
#include "vaelo/shader_records.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;

// Bit i fills the i-th member of RasterPipelineOptions by aggregate initialization, so the
// declaration order of the struct decides what a bit means. With bits 5 the first and third
// members are true. Counting from 0 to 127 meets each combination once.
RasterPipelineOptions optionsFromBits(std::uint32_t bits) {
    return {(bits & 1) != 0,  (bits & 2) != 0,  (bits & 4) != 0, (bits & 8) != 0,
            (bits & 16) != 0, (bits & 32) != 0, (bits & 64) != 0};
}

// Compares what the mock recorded with expectations worked out here from the same options. Layout
// and shaders are made once and shared between passes, as only their pointers are compared.
TEST(RasterPipeline, CreationRecordBecomesTheDescription) {
    RasterMockFixture fixture;
    const auto layout = createRasterPipelineLayout(&fixture.device, fixture.library);
    const auto vertexShader = fixture.device.createShader("v", 1, "VSMain", RenderShaderFormat::SPIRV);
    const auto pixelShader = fixture.device.createShader("p", 1, "PSMain", RenderShaderFormat::SPIRV);
    for (std::uint32_t bits = 0; bits < 128; ++bits) {
        const RasterPipelineOptions o = optionsFromBits(bits);
        // The checks share one loop body, so a failure message needs the option value to be
        // traceable.
        SCOPED_TRACE("options " + std::to_string(bits));
        RasterPipelineCreation creation;
        creation.device = &fixture.device;
        creation.pipelineLayout = layout.get();
        creation.vertexShader = vertexShader.get();
        creation.pixelShader = pixelShader.get();
        creation.options = o;
        // The sample count follows the lowest bit, so four samples and one sample each run with
        // the 64 combinations of the other six options.
        creation.multisampling = makeRenderMultisampling(bits % 2 == 0 ? 4 : 1, true);
        // One pass carries a specialization constant and the other 127 none, so the size check
        // further down covers both a filled and an empty list.
        if (bits == 5) {
            creation.specConstants = {{3, 7}};
        }
        // The pipeline stays owned until the end of the pass, which keeps the recorded pointer
        // comparable. back() reads the newest record, so nothing else may create a pipeline in
        // between.
        const std::unique_ptr<RenderPipeline> pipeline = createRasterPipeline(creation);
        ASSERT_NE(pipeline, nullptr);
        const RasterRecordingDevice::Pipeline made = fixture.device.pipelines().back();
        const RenderGraphicsPipelineDesc& d = made.desc;
        EXPECT_EQ(made.result, pipeline.get());
        EXPECT_EQ(d.pipelineLayout, layout.get());
        EXPECT_EQ(d.vertexShader, vertexShader.get());
        EXPECT_EQ(d.geometryShader, nullptr);
        EXPECT_EQ(d.pixelShader, pixelShader.get());
        EXPECT_EQ(d.depthFunction, o.zCmp ? RenderComparisonFunction::LESS : RenderComparisonFunction::ALWAYS);
        EXPECT_EQ(d.multisampling.sampleCount, creation.multisampling.sampleCount);
        EXPECT_EQ(d.multisampling.sampleLocationsEnabled, creation.multisampling.sampleLocationsEnabled);
        // The loop runs to MaxLocations, not to the sample count, so the whole array has to be
        // carried over.
        for (std::uint32_t i = 0; i < RenderMultisampling::MaxLocations; ++i) {
            EXPECT_EQ(d.multisampling.sampleLocations[i].x, creation.multisampling.sampleLocations[i].x);
            EXPECT_EQ(d.multisampling.sampleLocations[i].y, creation.multisampling.sampleLocations[i].y);
        }
        EXPECT_EQ(d.primitiveTopology, RenderPrimitiveTopology::TRIANGLE_LIST);
        EXPECT_EQ(d.cullMode, o.culling ? RenderCullMode::FRONT : RenderCullMode::NONE);
        EXPECT_EQ(d.renderTargetFormat[0], o.usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM);
        for (std::uint32_t t = 1; t < RenderGraphicsPipelineDesc::MaxRenderTargets; ++t) {
            EXPECT_EQ(d.renderTargetFormat[t], RenderFormat::UNKNOWN) << t;
        }
        const RenderBlendDesc& blend = d.renderTargetBlend[0];
        // Either option turns blending on. With cvgAdd alone the colour factors are ONE and ZERO,
        // so colour is replaced while alpha adds up. With alphaBlend the colour factor is the
        // alpha of the second source output, which leaves the first output's alpha free to carry
        // another value into the target.
        EXPECT_EQ(blend.blendEnabled, o.alphaBlend || o.cvgAdd);
        EXPECT_EQ(blend.srcBlend, o.alphaBlend ? RenderBlend::SRC1_ALPHA : RenderBlend::ONE);
        EXPECT_EQ(blend.dstBlend, o.alphaBlend ? RenderBlend::INV_SRC1_ALPHA : RenderBlend::ZERO);
        EXPECT_EQ(blend.blendOp, RenderBlendOperation::ADD);
        EXPECT_EQ(blend.srcBlendAlpha, RenderBlend::ONE);
        EXPECT_EQ(blend.dstBlendAlpha, o.cvgAdd ? RenderBlend::ONE : RenderBlend::ZERO);
        EXPECT_EQ(blend.blendOpAlpha, RenderBlendOperation::ADD);
        EXPECT_EQ(blend.renderTargetWriteMask, 0xF);
        EXPECT_EQ(d.renderTargetCount, 1u);
        EXPECT_EQ(d.logicOp, RenderLogicOperation::NOOP);
        EXPECT_FALSE(d.logicOpEnabled);
        EXPECT_EQ(d.depthTargetFormat, RenderFormat::D32_FLOAT);
        ASSERT_EQ(made.inputSlots.size(), 3u);
        // Each attribute has its own slot and offset 0, so a stride is just the size of its
        // format: four floats take 16 bytes, two floats 8.
        const std::uint32_t strides[] = {16, 8, 16};
        for (std::uint32_t s = 0; s < 3; ++s) {
            EXPECT_EQ(made.inputSlots[s].index, s);
            EXPECT_EQ(made.inputSlots[s].stride, strides[s]);
            EXPECT_EQ(made.inputSlots[s].classification, RenderInputSlotClassification::PER_VERTEX_DATA);
        }
        ASSERT_EQ(made.inputElements.size(), 3u);
        const char* semantics[] = {"POSITION", "TEXCOORD", "COLOR"};
        const RenderFormat formats[] = {RenderFormat::R32G32B32A32_FLOAT, RenderFormat::R32G32_FLOAT,
                                        RenderFormat::R32G32B32A32_FLOAT};
        for (std::uint32_t e = 0; e < 3; ++e) {
            EXPECT_EQ(made.semanticNames[e], semantics[e]);
            EXPECT_EQ(made.inputElements[e].semanticIndex, 0u);
            EXPECT_EQ(made.inputElements[e].location, e);
            EXPECT_EQ(made.inputElements[e].format, formats[e]);
            EXPECT_EQ(made.inputElements[e].slotIndex, e);
            EXPECT_EQ(made.inputElements[e].alignedByteOffset, 0u);
        }
        ASSERT_EQ(made.specConstants.size(), creation.specConstants.size());
        if (!made.specConstants.empty()) {
            EXPECT_EQ(made.specConstants[0].index, 3u);
            EXPECT_EQ(made.specConstants[0].value, 7u);
        }
        EXPECT_EQ(d.depthClipEnabled, !o.NoN);
        // Decal depth with an update: the test stays on, function always, and depth is written.
        EXPECT_EQ(d.depthEnabled, o.zCmp || o.zUpd);
        // Vulkan and D3D12 write no depth while the depth test is disabled, which is why
        // depthEnabled above takes in zUpd as well as zCmp.
        EXPECT_EQ(d.depthWriteEnabled, o.zUpd);
        EXPECT_FALSE(d.alphaToCoverageEnabled);
    }
}

// The hook returns false to make the device refuse the pipeline, and the null result has to reach
// the caller. Only the device is filled in; the rest of the record keeps its defaults.
TEST(RasterPipeline, NullWhenTheDeviceCreatesNothing) {
    RasterMockFixture fixture;
    fixture.device.beforePipeline = [](const RenderGraphicsPipelineDesc&) { return false; };
    RasterPipelineCreation creation;
    creation.device = &fixture.device;
    EXPECT_EQ(createRasterPipeline(creation), nullptr);
}

// Push constants for both stages, the four set classes in order, vertex input.
TEST(RasterPipeline, LayoutHoldsTheRasterInterface) {
    // The renderer's set is built with the raytracing flag, so both values are tried. The
    // capability has to be set before the layout is created.
    for (const bool raytracing : {false, true}) {
        RasterMockFixture fixture;
        static_cast<MockRenderDevice&>(*fixture.mockDevice).capabilities.raytracing = raytracing;
        const auto layout = createRasterPipelineLayout(&fixture.device, fixture.library);
        const RasterRecordingDevice::Layout made = fixture.device.layouts().at(layout.get());
        ASSERT_EQ(made.pushConstants.size(), 1u);
        EXPECT_EQ(made.pushConstants[0].binding, 0u);
        EXPECT_EQ(made.pushConstants[0].set, 0u);
        EXPECT_EQ(made.pushConstants[0].offset, 0u);
        EXPECT_EQ(made.pushConstants[0].size, 12u);
        EXPECT_EQ(made.pushConstants[0].stageFlags, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
        EXPECT_FALSE(made.isLocal);
        EXPECT_TRUE(made.allowInputLayout);
        // These sets are the reference for the recorded ranges. They get a null device because
        // only their descriptions are read.
        const FramebufferRendererDescriptorSet renderer(nullptr, fixture.library, raytracing);
        const TextureArrayDescriptorSet textures(nullptr, 0, TextureArrayLengthFixed);
        const FramebufferDescriptorSet framebuffer(nullptr);
        // Sets 1 and 2 have the same shape, so one texture array object stands for both.
        const RenderDescriptorSetBase* expected[] = {&renderer, &textures, &textures, &framebuffer};
        ASSERT_EQ(made.sets.size(), 4u);
        for (std::uint32_t s = 0; s < 4; ++s) {
            const RenderDescriptorSetDesc& desc = expected[s]->getDesc();
            // A differing count ends the test here, before the inner loop could index past the
            // recorded ranges.
            ASSERT_EQ(made.sets[s].size(), desc.descriptorRangesCount) << s;
            for (std::uint32_t r = 0; r < desc.descriptorRangesCount; ++r) {
                EXPECT_EQ(made.sets[s][r].type, desc.descriptorRanges[r].type) << s << " " << r;
                EXPECT_EQ(made.sets[s][r].binding, desc.descriptorRanges[r].binding) << s << " " << r;
                EXPECT_EQ(made.sets[s][r].count, desc.descriptorRanges[r].count) << s << " " << r;
            }
        }
    }
}

} // namespace
