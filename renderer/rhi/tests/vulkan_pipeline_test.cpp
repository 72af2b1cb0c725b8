// Shaders, samplers, pipelines and render passes made by the device on the test machine's
// Vulkan, under the validation layer. The shaders come from the shader build step.

#include "vaelo/vulkan_pipeline.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shaders/TestConstantColorPS.h"
#include "shaders/TestFullScreenVS.h"
#include "shaders/TestPassThroughGS.h"
#include "shaders/TestSpecConstantCS.h"
#include "shaders/TestVertexInputVS.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/vulkan_descriptor_set.h"
#include "vaelo/vulkan_sampler.h"
#include "vaelo/vulkan_shader.h"
#include "vulkan_gpu_fixture.h"
#include "vulkan_test_support.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::ComputeLayout;
using Vaelo::testing::constantColorDesc;
using Vaelo::testing::EntryPointSwap;
using Vaelo::testing::VulkanTestDevice;

// Adds nothing to the fixture; TEST_F takes the suite name from the class, so this gives the cases
// here a suite of their own.
class VulkanPipelineTest : public Vaelo::testing::VulkanTest {};

// The size is in bytes, although the code is an array of 32-bit words. A returned object does not
// mean success: a shader that could not be made still comes back, with a null shaderModule.
std::unique_ptr<RenderShader> makeShader(RenderDevice& device, const std::uint32_t* code, std::uint64_t size,
                                         const char* entryPoint) {
    return device.createShader(code, size, entryPoint, RenderShaderFormat::SPIRV);
}

// The cast is unchecked, so this may only be given pipelines from createComputePipeline. The
// device returns an object even when creation fails, which makes the null handle the sign of
// failure.
VkPipeline computeHandle(const RenderPipeline& pipeline) {
    return static_cast<const VulkanComputePipeline&>(pipeline).pipeline;
}

// The counterpart for pipelines from createGraphicsPipeline, with the same unchecked cast.
VkPipeline graphicsHandle(const RenderPipeline& pipeline) {
    return static_cast<const VulkanGraphicsPipeline&>(pipeline).pipeline;
}

TEST_F(VulkanPipelineTest, ShadersAndSamplers) {
    // Declared first so that it is destroyed last: the locals made from the device below are
    // released in reverse order, and Vulkan objects must go before the device that made them.
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;

    struct ShaderCase {
        const std::uint32_t* code;
        std::uint64_t size;
        const char* entryPoint;
    };
    // Each blob is paired with the entry point it is created under; VSVertexInput shows that the
    // name is taken from the argument and not assumed from the stage.
    for (const ShaderCase& shaderCase : {
             ShaderCase{TestFullScreenVSBlobSPIRV, TestFullScreenVSBlobSPIRVSize, "VSMain"},
             ShaderCase{TestVertexInputVSBlobSPIRV, TestVertexInputVSBlobSPIRVSize, "VSVertexInput"},
             ShaderCase{TestPassThroughGSBlobSPIRV, TestPassThroughGSBlobSPIRVSize, "GSMain"},
             ShaderCase{TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain"},
             ShaderCase{TestSpecConstantCSBlobSPIRV, TestSpecConstantCSBlobSPIRVSize, "CSMain"},
         }) {
        std::unique_ptr<RenderShader> shader =
            makeShader(device, shaderCase.code, shaderCase.size, shaderCase.entryPoint);
        ASSERT_NE(shader, nullptr);
        const auto& vulkanShader = static_cast<const VulkanShader&>(*shader);
        EXPECT_NE(vulkanShader.shaderModule, VK_NULL_HANDLE) << shaderCase.entryPoint;
        EXPECT_EQ(vulkanShader.entryPointName, shaderCase.entryPoint);
        EXPECT_EQ(vulkanShader.format, RenderShaderFormat::SPIRV);
        // The shader keeps a plain pointer to its device, so the device has to outlive it.
        EXPECT_EQ(vulkanShader.device, vulkan.device.get());
    }

    // Code that cannot be a module never reaches Vulkan: none at all (what a shader format
    // without a blob hands over), or a size that is not whole words.
    for (const std::uint64_t size : {std::uint64_t{0}, TestFullScreenVSBlobSPIRVSize - 2}) {
        ::testing::internal::CaptureStderr();
        // A size of 0 goes with a null code pointer, and the other round passes real code two
        // bytes short, which is no multiple of the 4-byte word. The entry point is null in both
        // rounds.
        std::unique_ptr<RenderShader> shader = device.createShader(size == 0 ? nullptr : TestFullScreenVSBlobSPIRV,
                                                                   size, nullptr, RenderShaderFormat::SPIRV);
        // The whole text is compared, so exactly one message may appear. Reading it also ends the
        // capture, which must happen before the next round starts another, as GoogleTest allows
        // one stderr capture at a time.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "vkCreateShaderModule failed with error code 0xC4650720.\n");
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(static_cast<const VulkanShader&>(*shader).shaderModule, VK_NULL_HANDLE);
        // A null entry point name is stored as an empty string.
        EXPECT_EQ(static_cast<const VulkanShader&>(*shader).entryPointName, "");
    }

    // Every filter, address mode, border colour and comparison the renderer uses. (Mirror-once
    // addressing needs a device feature that the device does not switch on.)
    std::vector<std::unique_ptr<RenderSampler>> samplers;
    // The four loops make 2 * 4 * 3 * 2 = 48 samplers, and the vector keeps them all alive
    // together until the test ends.
    for (const RenderFilter filter : {RenderFilter::NEAREST, RenderFilter::LINEAR}) {
        for (const RenderTextureAddressMode address :
             {RenderTextureAddressMode::WRAP, RenderTextureAddressMode::MIRROR, RenderTextureAddressMode::CLAMP,
              RenderTextureAddressMode::BORDER}) {
            for (const RenderBorderColor border : {RenderBorderColor::TRANSPARENT_BLACK,
                                                   RenderBorderColor::OPAQUE_BLACK, RenderBorderColor::OPAQUE_WHITE}) {
                for (const bool comparison : {false, true}) {
                    RenderSamplerDesc desc;
                    desc.minFilter = filter;
                    desc.magFilter = filter;
                    desc.mipmapMode =
                        filter == RenderFilter::LINEAR ? RenderMipmapMode::LINEAR : RenderMipmapMode::NEAREST;
                    desc.addressU = address;
                    // V stays clamped while U and W change, so most combinations mix two address
                    // modes in one sampler.
                    desc.addressV = RenderTextureAddressMode::CLAMP;
                    desc.addressW = address;
                    desc.mipLODBias = -0.25f;
                    // The nearest samplers leave anisotropy off although maxAnisotropy is still
                    // 16, so both settings of the switch are covered.
                    desc.anisotropyEnabled = filter == RenderFilter::LINEAR;
                    desc.maxAnisotropy = 16;
                    desc.comparisonEnabled = comparison;
                    desc.comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
                    desc.borderColor = border;
                    // No mip level is cut off; Vulkan only asks that the maximum is not below the
                    // minimum.
                    desc.maxLOD = FLT_MAX;
                    desc.shaderVisibility = RenderShaderVisibility::ALL;
                    samplers.push_back(device.createSampler(desc));
                    ASSERT_NE(samplers.back(), nullptr);
                    EXPECT_NE(static_cast<const VulkanSampler&>(*samplers.back()).sampler, VK_NULL_HANDLE);
                }
            }
        }
    }

    // This part looks at the create info alone, without making a sampler. The minification and
    // magnification filters differ, as do the three address modes, so a value written to a
    // neighbouring field would be caught.
    RenderSamplerDesc desc;
    desc.minFilter = RenderFilter::LINEAR;
    desc.magFilter = RenderFilter::NEAREST;
    desc.mipmapMode = RenderMipmapMode::LINEAR;
    desc.addressU = RenderTextureAddressMode::MIRROR;
    desc.addressV = RenderTextureAddressMode::WRAP;
    desc.addressW = RenderTextureAddressMode::BORDER;
    desc.mipLODBias = 0.5f;
    desc.maxAnisotropy = 8;
    desc.anisotropyEnabled = true;
    desc.comparisonFunc = RenderComparisonFunction::GREATER;
    desc.comparisonEnabled = true;
    desc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    desc.minLOD = 1.0f;
    desc.maxLOD = 4.0f;
    const VkSamplerCreateInfo info = vulkanSamplerCreateInfo(desc);
    EXPECT_EQ(info.magFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(info.minFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
    EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
    EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(info.mipLodBias, 0.5f);
    EXPECT_EQ(info.anisotropyEnable, VK_TRUE);
    // The description's 8 becomes a floating-point limit in Vulkan.
    EXPECT_EQ(info.maxAnisotropy, 8.0f);
    EXPECT_EQ(info.compareEnable, VK_TRUE);
    EXPECT_EQ(info.compareOp, VK_COMPARE_OP_GREATER);
    EXPECT_EQ(info.minLod, 1.0f);
    EXPECT_EQ(info.maxLod, 4.0f);
    EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
    // Vulkan forbids unnormalised coordinates together with comparison or anisotropy, and this
    // description switches both on.
    EXPECT_EQ(info.unnormalizedCoordinates, VK_FALSE);

    // A sampler that neither compares nor reads its border may leave both unknown.
    RenderSamplerDesc plain;
    plain.minFilter = plain.magFilter = RenderFilter::LINEAR;
    plain.mipmapMode = RenderMipmapMode::LINEAR;
    plain.addressU = plain.addressV = plain.addressW = RenderTextureAddressMode::CLAMP;
    const VkSamplerCreateInfo plainInfo = vulkanSamplerCreateInfo(plain);
    // The create info needs some enumerator in each field, so an unknown comparison becomes NEVER
    // and an unknown border transparent black. Neither has an effect while comparison is off and
    // every axis clamps to the edge.
    EXPECT_EQ(plainInfo.compareOp, VK_COMPARE_OP_NEVER);
    EXPECT_EQ(plainInfo.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
    const std::unique_ptr<RenderSampler> plainSampler = device.createSampler(plain);
    ASSERT_NE(plainSampler, nullptr);
    EXPECT_NE(static_cast<const VulkanSampler&>(*plainSampler).sampler, VK_NULL_HANDLE);
}

TEST_F(VulkanPipelineTest, ComputePipelines) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;
    const ComputeLayout computeLayout;
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(computeLayout.desc);
    std::unique_ptr<RenderShader> shader =
        makeShader(device, TestSpecConstantCSBlobSPIRV, TestSpecConstantCSBlobSPIRVSize, "CSMain");

    // The last two members are the specialisation constants and their count; null with 0 builds
    // the shader with its own defaults.
    RenderComputePipelineDesc desc = {layout.get(), shader.get(), nullptr, 0};
    std::unique_ptr<RenderPipeline> plain = device.createComputePipeline(desc);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(computeHandle(*plain), VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<const VulkanPipeline&>(*plain).type, VulkanPipelineType::COMPUTE);
    // A compute pipeline has a single program, so every name, even one no shader has, gives index
    // 0.
    EXPECT_EQ(plain->getProgram("CSMain").programIndex, 0u);
    EXPECT_EQ(plain->getProgram("anything").programIndex, 0u);

    // The shader's constant 7, and one it does not declare, which Vulkan ignores.
    const RenderSpecConstant constants[] = {{7, 42}, {3, 1}};
    desc.specConstants = constants;
    desc.specConstantsCount = 2;
    std::unique_ptr<RenderPipeline> specialised = device.createComputePipeline(desc);
    EXPECT_NE(computeHandle(*specialised), VK_NULL_HANDLE);

    // The pipeline needs neither its shader nor its layout once it exists.
    shader.reset();
    // The description still holds the two released pointers and must not be used again; the cases
    // below fill in descriptions of their own.
    layout.reset();
    EXPECT_NE(computeHandle(*specialised), VK_NULL_HANDLE);

    // A failed shader or a missing layout leaves the pipeline unmade, without a call.
    std::unique_ptr<RenderPipelineLayout> liveLayout = device.createPipelineLayout(computeLayout.desc);
    // Default construction leaves the module null, the same state as a shader whose creation
    // failed.
    const VulkanShader failedShader;
    std::unique_ptr<RenderShader> liveShader =
        makeShader(device, TestSpecConstantCSBlobSPIRV, TestSpecConstantCSBlobSPIRVSize, "CSMain");
    // Each case has exactly one unusable part: a shader without a module, no layout, or no shader.
    // The other part is live, so every check is reached on its own.
    for (const RenderComputePipelineDesc& unusable : {
             RenderComputePipelineDesc{liveLayout.get(), &failedShader, nullptr, 0},
             RenderComputePipelineDesc{nullptr, liveShader.get(), nullptr, 0},
             RenderComputePipelineDesc{liveLayout.get(), nullptr, nullptr, 0},
         }) {
        ::testing::internal::CaptureStderr();
        std::unique_ptr<RenderPipeline> pipeline = device.createComputePipeline(unusable);
        // Unlike createShader with unusable code, this path prints no message; the caller can tell
        // only from the null handle.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(computeHandle(*pipeline), VK_NULL_HANDLE);
    }
}

TEST_F(VulkanPipelineTest, GraphicsPipelinesAndRenderPasses) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    // The concrete type is needed here: the test reads the device's capabilities and its raw
    // Vulkan handle, and vulkanCreateRenderPass is given its address.
    VulkanDevice& device = *vulkan.device;
    RenderPipelineLayoutDesc layoutDesc;
    // One layout serves all the pipelines below, including the one that reads vertex buffers, so
    // it has to allow an input layout.
    layoutDesc.allowInputLayout = true;
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(layoutDesc);
    std::unique_ptr<RenderShader> vertex =
        makeShader(device, TestFullScreenVSBlobSPIRV, TestFullScreenVSBlobSPIRVSize, "VSMain");
    std::unique_ptr<RenderShader> vertexInput =
        makeShader(device, TestVertexInputVSBlobSPIRV, TestVertexInputVSBlobSPIRVSize, "VSVertexInput");
    std::unique_ptr<RenderShader> geometry =
        makeShader(device, TestPassThroughGSBlobSPIRV, TestPassThroughGSBlobSPIRVSize, "GSMain");
    std::unique_ptr<RenderShader> pixel =
        makeShader(device, TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain");

    const RenderGraphicsPipelineDesc base = constantColorDesc(layout.get(), vertex.get(), pixel.get());
    // The descriptions hold pointers to the shaders, slot, elements and constants declared in this
    // function, and are used only in the loop further down. Those locals must not move into
    // narrower scopes.
    std::vector<std::pair<std::string, RenderGraphicsPipelineDesc>> descs;
    descs.emplace_back("vertex and pixel shaders", base);

    RenderGraphicsPipelineDesc withGeometry = base;
    withGeometry.geometryShader = geometry.get();
    descs.emplace_back("geometry shader", withGeometry);

    const RenderInputSlot slot = {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
    // Two pairs of 32-bit floats take 8 bytes each, so the offsets are 0 and 8 and the slot's
    // stride is 16.
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
                                           {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 0, 8}};
    RenderGraphicsPipelineDesc withInput = base;
    withInput.vertexShader = vertexInput.get();
    withInput.inputSlots = &slot;
    withInput.inputSlotsCount = 1;
    withInput.inputElements = elements;
    withInput.inputElementsCount = 2;
    descs.emplace_back("vertex input", withInput);

    // The depth-only passes: no render target, so no pixel shader output to go anywhere.
    RenderGraphicsPipelineDesc depthOnly = base;
    depthOnly.pixelShader = nullptr;
    depthOnly.renderTargetCount = 0;
    depthOnly.depthTargetFormat = RenderFormat::D32_FLOAT;
    depthOnly.depthEnabled = true;
    depthOnly.depthWriteEnabled = true;
    depthOnly.depthFunction = RenderComparisonFunction::LESS;
    descs.emplace_back("depth only", depthOnly);

    RenderGraphicsPipelineDesc multisampled = base;
    // Whether sample positions can be set depends on the device, so the helper is told what this
    // device supports instead of assuming it.
    multisampled.multisampling = makeRenderMultisampling(4, device.capabilities.sampleLocations);
    multisampled.depthTargetFormat = RenderFormat::D32_FLOAT;
    multisampled.alphaToCoverageEnabled = true;
    descs.emplace_back("4 samples", multisampled);

    RenderGraphicsPipelineDesc blended = base;
    // All factors here read the first colour output. A SRC1 factor would need Vulkan's dual-source
    // blending feature.
    blended.renderTargetBlend[0] = {true,
                                    RenderBlend::SRC_ALPHA,
                                    RenderBlend::INV_SRC_ALPHA,
                                    RenderBlendOperation::ADD,
                                    RenderBlend::ONE,
                                    RenderBlend::INV_SRC_ALPHA,
                                    RenderBlendOperation::MAXIMUM,
                                    0xF};
    blended.cullMode = RenderCullMode::BACK;
    descs.emplace_back("blending", blended);

    RenderGraphicsPipelineDesc logic = base;
    // Vulkan applies logic operations to integer and normalised colour formats but not to
    // floating-point ones, so the target format matters to this case.
    logic.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UINT;
    logic.logicOpEnabled = true;
    logic.logicOp = RenderLogicOperation::XOR;
    descs.emplace_back("logic op", logic);

    RenderGraphicsPipelineDesc twoTargets = base;
    twoTargets.renderTargetCount = 2;
    twoTargets.renderTargetFormat[1] = RenderFormat::R16G16B16A16_FLOAT;
    // The pixel shader writes the first target only.
    twoTargets.renderTargetBlend[1] = base.renderTargetBlend[0];
    // Vulkan leaves the value undefined for a target the shader does not write; an empty write
    // mask keeps such values out of the image.
    twoTargets.renderTargetBlend[1].renderTargetWriteMask = 0;
    twoTargets.depthTargetFormat = RenderFormat::D16_UNORM;
    twoTargets.depthEnabled = true;
    twoTargets.depthFunction = RenderComparisonFunction::LESS_EQUAL;
    descs.emplace_back("two targets with depth", twoTargets);

    // The one constant is offered to both stages. Vulkan ignores an id that a shader does not
    // declare, so the same list can go to every stage.
    const RenderSpecConstant constants[] = {{0, 1}};
    RenderGraphicsPipelineDesc specialised = base;
    specialised.specConstants = constants;
    specialised.specConstantsCount = 1;
    descs.emplace_back("specialisation constants", specialised);

    std::vector<std::unique_ptr<RenderPipeline>> pipelines;
    // The pipelines stay alive together until the end of the test. The label of each description
    // goes into the failure messages, since the line number is the same for all of them.
    for (const auto& [name, desc] : descs) {
        pipelines.push_back(device.createGraphicsPipeline(desc));
        ASSERT_NE(pipelines.back(), nullptr) << name;
        const auto& pipeline = static_cast<const VulkanGraphicsPipeline&>(*pipelines.back());
        EXPECT_NE(pipeline.pipeline, VK_NULL_HANDLE) << name;
        EXPECT_NE(pipeline.renderPass, VK_NULL_HANDLE) << name;
        EXPECT_EQ(pipeline.type, VulkanPipelineType::GRAPHICS) << name;
        // Like a compute pipeline, a graphics pipeline has one program whatever the name, here the
        // label of the case.
        EXPECT_EQ(pipeline.getProgram(name).programIndex, 0u) << name;
        // Checked in every round, so that a validation message is tied to the description that
        // caused it.
        expectNoValidationMessages();
    }

    // What the inspector asks for: one colour attachment, no depth, one sample.
    const VkFormat surfaceFormat = VK_FORMAT_B8G8R8A8_UNORM;
    // VK_FORMAT_UNDEFINED stands for no depth attachment, just as a null pointer does in the
    // subpass.
    const VkRenderPass renderPass = vulkanCreateRenderPass(&device, &surfaceFormat, 1, VK_FORMAT_UNDEFINED, 1);
    EXPECT_NE(renderPass, VK_NULL_HANDLE);
    // The raw handle belongs to the caller here, unlike the passes above, which are held by their
    // pipeline objects.
    vkDestroyRenderPass(device.device, renderPass, nullptr);

    // A render pass Vulkan refuses leaves the pipeline without either.
    std::unique_ptr<RenderPipeline> withoutPass;
    ::testing::internal::CaptureStderr();
    {
        // A lambda without captures converts to the plain function pointer Vulkan uses. It always
        // reports failure and leaves the output handle unwritten. The inner scope limits the
        // replacement to this one creation.
        EntryPointSwap<PFN_vkCreateRenderPass> refuse(
            vkCreateRenderPass, [](VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*,
                                   VkRenderPass*) { return VK_ERROR_OUT_OF_HOST_MEMORY; });
        withoutPass = device.createGraphicsPipeline(base);
    }
    // VK_ERROR_OUT_OF_HOST_MEMORY is -1, printed as an unsigned 32-bit value. As the whole text is
    // compared, no second message about the pipeline may follow.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vkCreateRenderPass failed with error code 0xFFFFFFFF.\n");
    EXPECT_EQ(graphicsHandle(*withoutPass), VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<const VulkanGraphicsPipeline&>(*withoutPass).renderPass, VK_NULL_HANDLE);
}

// Without ray tracing (the test machine's Vulkan) a ray-tracing pipeline is not made but knows
// its programs, and the build records are left as they were, each after one message.
TEST_F(VulkanPipelineTest, RaytracingWithoutRaytracing) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;
    // The expectations below hold only without ray tracing, so a device that has it stops the test
    // here instead of failing in every line.
    ASSERT_FALSE(device.getCapabilities().raytracing);
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout({});
    // A library without a module is enough, because program names come from the symbols below and
    // no pipeline is made from the code.
    const VulkanShader library;
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGen", RenderRaytracingShaderType::RAY_GENERATION, nullptr, nullptr, 0},
        {"Miss", RenderRaytracingShaderType::MISS, nullptr, nullptr, 0},
        {"ClosestHit", RenderRaytracingShaderType::CLOSEST_HIT, nullptr, nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary libraries[] = {{&library, symbols, 3}};
    // The group refers to the closest-hit export by name and leaves the two other members null.
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"HitGroup", "ClosestHit", nullptr, nullptr}};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = libraries;
    desc.librariesCount = 1;
    desc.hitGroups = hitGroups;
    desc.hitGroupsCount = 1;
    desc.pipelineLayout = layout.get();

    ::testing::internal::CaptureStderr();
    std::unique_ptr<RenderPipeline> pipeline = device.createRaytracingPipeline(desc, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vkCreateRayTracingPipelinesKHR failed with error code 0xFFFFFFF9.\n");
    const auto& raytracing = static_cast<const VulkanRaytracingPipeline&>(*pipeline);
    EXPECT_EQ(raytracing.pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(raytracing.type, VulkanPipelineType::RAYTRACING);
    // The counts describe the pipeline in Vulkan, which was not made, so they stay 0 although
    // three programs can be looked up.
    EXPECT_EQ(raytracing.groupCount, 0u);
    EXPECT_EQ(raytracing.descriptorSetCount, 0u);
    // Programs are numbered in symbol order with hit groups after them: RayGen 0, Miss 1, HitGroup
    // 2. ClosestHit takes no number, otherwise the group would be 3.
    EXPECT_EQ(pipeline->getProgram("RayGen").programIndex, 0u);
    EXPECT_EQ(pipeline->getProgram("Miss").programIndex, 1u);
    EXPECT_EQ(pipeline->getProgram("HitGroup").programIndex, 2u);
    // A closest-hit export is a stage, not a program.
    EXPECT_EQ(pipeline->getProgram("ClosestHit").programIndex, RenderPipelineProgram::NotFound);
    EXPECT_EQ(pipeline->getProgram("Unknown").programIndex, RenderPipelineProgram::NotFound);

    RenderBottomLevelASMesh mesh;
    mesh.vertexCount = 3;
    RenderBottomLevelASBuildInfo bottom;
    // The 5 here, the 9 and the 3 below are marks: none is a value the calls would be expected to
    // write, so finding them afterwards shows the records were not touched or cleared.
    bottom.scratchSize = 5;
    RenderTopLevelASInstance instance;
    RenderTopLevelASBuildInfo top;
    top.instanceCount = 9;
    const std::uint32_t rayGen[] = {0};
    RenderShaderBindingGroups groups;
    // The group stores a pointer and a count, so the index array has to stay alive until the table
    // call. Its one entry is program 0, RayGen.
    groups.rayGen = {rayGen, 1};
    RenderShaderBindingTableInfo table;
    table.groups.rayGen.stride = 3;

    ::testing::internal::CaptureStderr();
    // All three calls run under one capture, so the text also fixes their order. Bottom and top
    // level report the same Vulkan function, hence two equal lines before the one for the shader
    // table.
    device.setBottomLevelASBuildInfo(bottom, &mesh, 1, true, true);
    device.setTopLevelASBuildInfo(top, &instance, 1, true, true);
    device.setShaderBindingTableInfo(table, groups, pipeline.get(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vkGetAccelerationStructureBuildSizesKHR failed with error code 0xFFFFFFF9.\n"
              "vkGetAccelerationStructureBuildSizesKHR failed with error code 0xFFFFFFF9.\n"
              "vkGetRayTracingShaderGroupHandlesKHR failed with error code 0xFFFFFFF9.\n");
    // One mesh was passed in, yet the count keeps its initial 0: the input is not copied before
    // the call gives up.
    EXPECT_EQ(bottom.meshCount, 0u);
    EXPECT_EQ(bottom.scratchSize, 5u);
    EXPECT_TRUE(bottom.buildData.empty());
    EXPECT_EQ(top.instanceCount, 9u);
    EXPECT_TRUE(top.instancesBufferData.empty());
    EXPECT_EQ(table.groups.rayGen.stride, 3u);
    EXPECT_TRUE(table.tableBufferData.empty());
}

// Several threads make shaders, samplers, layouts and pipelines on one device at once.
TEST_F(VulkanPipelineTest, ThreadsCreatePipelinesAtOnce) {
    VulkanTestDevice vulkan;
    ASSERT_TRUE(vulkan);
    RenderDevice& device = *vulkan.device;
    const ComputeLayout computeLayout;

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The device and the layout description are shared by reference and outlive the threads,
        // which are joined below. The thread number is captured by value, because the loop changes
        // it while earlier threads are running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                // Everything made in a round is also released at its end, so the threads destroy
                // objects at the same time as others create them. The layout is declared first and
                // therefore goes last.
                std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(computeLayout.desc);
                std::unique_ptr<RenderShader> compute =
                    makeShader(device, TestSpecConstantCSBlobSPIRV, TestSpecConstantCSBlobSPIRVSize, "CSMain");
                // The values run from 0 to 15 without repeats; thread 2 in round 3 uses 2 * 4 + 3
                // = 11. No two of the sixteen compute pipelines are specialised alike.
                const RenderSpecConstant constant = {7, std::uint32_t(t * 4 + i)};
                std::unique_ptr<RenderPipeline> computePipeline =
                    device.createComputePipeline({layout.get(), compute.get(), &constant, 1});
                // Inside the lambda a failed assertion returns from this thread's function only;
                // the other threads go on and the test is still marked as failed.
                ASSERT_NE(computeHandle(*computePipeline), VK_NULL_HANDLE);

                std::unique_ptr<RenderShader> vertex =
                    makeShader(device, TestFullScreenVSBlobSPIRV, TestFullScreenVSBlobSPIRVSize, "VSMain");
                std::unique_ptr<RenderShader> pixel =
                    makeShader(device, TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain");
                RenderGraphicsPipelineDesc desc = constantColorDesc(layout.get(), vertex.get(), pixel.get());
                // Neighbouring threads differ in the same round: in round 0 thread 0 asks for one
                // target and thread 1 for two. With depth on in even rounds, all four combinations
                // of target count and depth occur across the threads.
                desc.renderTargetCount = 1 + (t + i) % 2;
                desc.renderTargetFormat[1] = RenderFormat::R8G8B8A8_UNORM;
                // The pixel shader writes the first target only.
                desc.renderTargetBlend[1] = desc.renderTargetBlend[0];
                desc.renderTargetBlend[1].renderTargetWriteMask = 0;
                desc.depthTargetFormat = i % 2 == 0 ? RenderFormat::D32_FLOAT : RenderFormat::UNKNOWN;
                std::unique_ptr<RenderPipeline> graphicsPipeline = device.createGraphicsPipeline(desc);
                ASSERT_NE(graphicsHandle(*graphicsPipeline), VK_NULL_HANDLE);

                RenderSamplerDesc samplerDesc;
                samplerDesc.minFilter = samplerDesc.magFilter = RenderFilter::LINEAR;
                samplerDesc.mipmapMode = RenderMipmapMode::LINEAR;
                samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode::WRAP;
                samplerDesc.comparisonFunc = RenderComparisonFunction::NEVER;
                samplerDesc.borderColor = RenderBorderColor::OPAQUE_BLACK;
                std::unique_ptr<RenderSampler> sampler = device.createSampler(samplerDesc);
                ASSERT_NE(static_cast<const VulkanSampler&>(*sampler).sampler, VK_NULL_HANDLE);
            }
        });
    }
    // Destroying a thread that has not been joined ends the program, and the lambdas use locals of
    // this function, so all of them must finish before it returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace
