// The descriptor-set family on the test machine's Vulkan device under the validation layer:
// every class makes its set and a pipeline layout, and the raster pipeline layout comes up with
// texture arrays of the length the device allows and takes a pipeline of shaders declaring the
// raster interface.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shaders/TestRasterInterfacePS.h"
#include "shaders/TestRasterInterfaceVS.h"
#include "shaders/TestStorageWriteCS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_library.h"
#include "vaelo/shader_records.h"
#include "vaelo/testing/vulkan_validation.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::VulkanTestDevice;

// Repeats the descriptor set checks against a real driver, where the mock cannot tell whether a
// description is acceptable. The first test creates the sets and a layout for each, then builds
// the four-set raster layout from device-less sets and makes a graphics pipeline on it. The second
// makes a compute pipeline on the box filter's layout. Both open their own device first and
// declare everything else after it, so that layouts, shaders and samplers are destroyed before the
// device.
class DescriptorSetsOnVulkan : public Vaelo::testing::VulkanTest {};

// Works in three stages: single sets with their layouts, the raster layout, then a pipeline on
// that layout. The last stage depends on the array length the device allows.
TEST_F(DescriptorSetsOnVulkan, EveryClassMakesItsSetAndLayout) {
    VulkanTestDevice test;
    ASSERT_TRUE(test);
    RenderDevice* device = test.device.get();
    ShaderLibrary library(false, false);
    // The samplers must exist before any set is constructed, because the sets embed their pointers
    // as immutable samplers.
    createSamplerSet(device, library.nearestSamplers, RenderFilter::NEAREST, false);
    createSamplerSet(device, library.linearSamplers, RenderFilter::LINEAR, true);
    const RenderDeviceCapabilities& capabilities = device->getCapabilities();
    // 32 or 8192 entries, depending on the device's descriptor indexing. The same length is used
    // for the bindable array and for the raster layout.
    const std::uint32_t arrayLength = textureArrayLength(capabilities);

    {
        // Held through the base class so that one loop can treat them alike. The enclosing scope
        // destroys the sets while the samplers they embed and the device still exist.
        std::vector<std::unique_ptr<RenderDescriptorSetBase>> sets;
        sets.push_back(std::make_unique<BicubicDescriptorSet>(device, library));
        sets.push_back(std::make_unique<BoxFilterDescriptorSet>(device));
        sets.push_back(std::make_unique<ComposeDescriptorSet>(device, library));
        sets.push_back(std::make_unique<FramebufferChangeCountSet>(device));
        sets.push_back(std::make_unique<FramebufferChangeInputSet>(device));
        sets.push_back(std::make_unique<FramebufferChangeOutputSet>(device));
        sets.push_back(std::make_unique<FbReinterpretDescriptorSet>(device));
        sets.push_back(std::make_unique<FramebufferWriteOutputSet>(device));
        sets.push_back(std::make_unique<FramebufferWriteInputSet>(device));
        sets.push_back(std::make_unique<TextureFilterDescriptorSet>(device, library));
        sets.push_back(std::make_unique<HistogramAverageDescriptorSet>(device));
        sets.push_back(std::make_unique<HistogramClearDescriptorSet>(device));
        sets.push_back(std::make_unique<HistogramSetDescriptorSet>(device));
        sets.push_back(std::make_unique<LuminanceHistogramDescriptorSet>(device));
        sets.push_back(std::make_unique<RSPModifyDescriptorSet>(device));
        sets.push_back(std::make_unique<RSPProcessDescriptorSet>(device));
        sets.push_back(std::make_unique<RSPSmoothNormalDescriptorSet>(device));
        sets.push_back(std::make_unique<RSPWorldDescriptorSet>(device));
        sets.push_back(std::make_unique<TextureInputSet>(device));
        sets.push_back(std::make_unique<TextureDecodeDescriptorSet>(device));
        sets.push_back(std::make_unique<FbChangesDrawDescriptorSet>(device));
        sets.push_back(std::make_unique<RenderTargetCopyDescriptorSet>(device));
        sets.push_back(std::make_unique<PostProcessDescriptorSet>(device, library));
        sets.push_back(std::make_unique<ScreenDescriptorSet>(device, library.linearSamplers.borderBorder.get()));
        // The flag comes from the device, so the acceleration structure range is present just
        // where ray tracing is supported.
        sets.push_back(std::make_unique<FramebufferRendererDescriptorSet>(device, library, capabilities.raytracing));
        sets.push_back(std::make_unique<TextureArrayDescriptorSet>(device, 20, arrayLength));
        sets.push_back(std::make_unique<FramebufferDescriptorSet>(device));
        sets.push_back(std::make_unique<RSPVertexTestZDescriptorSet>(device));

        for (const auto& set : sets) {
            EXPECT_NE(set->descriptorSet, nullptr);
            // A new builder for each set, so the set under test is number 0 of its own layout and
            // a failure points at one class.
            RenderPipelineLayoutBuilder layoutBuilder;
            layoutBuilder.begin();
            layoutBuilder.addPushConstant(0, 0, 16, RenderShaderStageFlag::COMPUTE);
            layoutBuilder.addDescriptorSet(*set);
            layoutBuilder.end();
            EXPECT_NE(layoutBuilder.create(device), nullptr);
        }
    }

    // The raster layout: the framebuffer-renderer set, the texture and TMEM arrays, and the
    // framebuffer set, with the raster push constants for both stages and vertex input.
    RenderPipelineLayoutBuilder layoutBuilder;
    {
        // No device is passed: a layout needs the descriptions alone, and the builder copies them,
        // so these sets may go out of scope before create() is called.
        const FramebufferRendererDescriptorSet framebufferRenderer(nullptr, library, capabilities.raytracing);
        const TextureArrayDescriptorSet textures(nullptr, 0, arrayLength);
        const FramebufferDescriptorSet framebuffer(nullptr);
        layoutBuilder.begin();
        layoutBuilder.addPushConstant(0, 0, sizeof(RasterParams),
                                      RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
        EXPECT_EQ(layoutBuilder.addDescriptorSet(framebufferRenderer), 0u);
        EXPECT_EQ(layoutBuilder.addDescriptorSet(textures), 1u);
        // The same description fills sets 1 and 2, one for each of the two arrays. The order of
        // these four calls fixes the set numbers that the shaders have to declare.
        EXPECT_EQ(layoutBuilder.addDescriptorSet(textures), 2u);
        EXPECT_EQ(layoutBuilder.addDescriptorSet(framebuffer), 3u);
        // The second argument allows an input layout, which the pipeline below needs for its
        // vertex slots.
        layoutBuilder.end(false, true);
    }
    const std::unique_ptr<RenderPipelineLayout> layout = layoutBuilder.create(device);
    EXPECT_NE(layout, nullptr);
    // Lavapipe has no descriptor indexing: its arrays are the fixed 32 entries.
    if (!capabilities.descriptorIndexing) {
        // Set 1 is the first texture array, and range 0 is the one range it has.
        EXPECT_EQ(layoutBuilder.getDesc().descriptorSetDescs[1].descriptorRanges[0].count, 32u);
    }

    // Shaders declaring the raster interface make a pipeline on that layout, the pixel shader's
    // second output blending as the second source: the layer checks every binding the shaders
    // declare against the layout.
    if (textureArrayLength(capabilities) != TextureArrayLengthFixed) {
        GTEST_SKIP() << "the test shaders declare the fixed-length texture arrays";
    }
    const std::unique_ptr<RenderShader> vertexShader = device->createShader(
        TestRasterInterfaceVSBlobSPIRV, TestRasterInterfaceVSBlobSPIRVSize, "VSMain", RenderShaderFormat::SPIRV);
    const std::unique_ptr<RenderShader> pixelShader = device->createShader(
        TestRasterInterfacePSBlobSPIRV, TestRasterInterfacePSBlobSPIRVSize, "PSMain", RenderShaderFormat::SPIRV);
    // The strides are the sizes of the formats below: four 32-bit floats take 16 bytes and two
    // take 8. Each attribute has a slot to itself, so its offset is 0.
    const RenderInputSlot slots[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA}};
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
                                           {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
                                           {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0}};
    RenderGraphicsPipelineDesc desc;
    // The description holds raw pointers to the layout, the shaders and the two input arrays, so
    // their owners must stay alive until the pipeline has been created.
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertexShader.get();
    desc.pixelShader = pixelShader.get();
    desc.depthFunction = RenderComparisonFunction::NEVER;
    desc.multisampling.sampleCount = 1;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    // Colour is source × source alpha + target × (1 − second output). With source 0.8, alpha 0.5,
    // target 0.4 and second output 0.25 that is 0.4 + 0.3 = 0.7. Alpha is the source's own, as its
    // factors are one and zero, and the mask 0xF writes the four channels.
    desc.renderTargetBlend[0] = {true,
                                 RenderBlend::SRC_ALPHA,
                                 RenderBlend::INV_SRC1_COLOR,
                                 RenderBlendOperation::ADD,
                                 RenderBlend::ONE,
                                 RenderBlend::ZERO,
                                 RenderBlendOperation::ADD,
                                 0xF};
    // One target, although the pixel shader has two outputs: the second feeds the blend factor and
    // is not written anywhere itself.
    desc.renderTargetCount = 1;
    desc.logicOp = RenderLogicOperation::NOOP;
    desc.inputSlots = slots;
    desc.inputSlotsCount = 3;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;
    EXPECT_NE(device->createGraphicsPipeline(desc), nullptr);
}

// A shader whose output image lost its format makes a compute pipeline on the box filter's
// layout: the build step's capability and the device's features agree.
TEST_F(DescriptorSetsOnVulkan, WriteOnlyStorageImagesNeedNoFormat) {
    VulkanTestDevice test;
    ASSERT_TRUE(test);
    RenderDevice* device = test.device.get();
    // Constructed without a device, since no descriptors are bound here; the pipeline needs the
    // layout alone.
    const BoxFilterDescriptorSet set(nullptr);
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    // The range takes its size from the constant struct itself, so it follows the struct if that
    // grows.
    layoutBuilder.addPushConstant(0, 0, sizeof(BoxFilterCB), RenderShaderStageFlag::COMPUTE);
    layoutBuilder.addDescriptorSet(set);
    layoutBuilder.end();
    const std::unique_ptr<RenderPipelineLayout> layout = layoutBuilder.create(device);
    const std::unique_ptr<RenderShader> shader = device->createShader(
        TestStorageWriteCSBlobSPIRV, TestStorageWriteCSBlobSPIRVSize, "CSMain", RenderShaderFormat::SPIRV);
    RenderComputePipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.computeShader = shader.get();
    // Creation is the whole check: nothing is dispatched, and the pipeline is released at the end
    // of this statement.
    EXPECT_NE(device->createComputePipeline(desc), nullptr);
}

} // namespace
