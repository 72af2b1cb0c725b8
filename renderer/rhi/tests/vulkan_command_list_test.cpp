// The Vulkan command list on the test machine's Vulkan, under the validation layer, proved by
// pictures and bytes read back: draws, resolves, clears, compute, and copies of buffers and
// textures.

#include "vaelo/vulkan_command_list.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "shaders/TestSpecConstantCS.h"
#include "shaders/TestVertexInputVS.h"
#include "vulkan_gpu_fixture.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::allTexels;
using Vaelo::testing::ColorTarget;
using Vaelo::testing::ComputeLayout;
using Vaelo::testing::constantColorDesc;
using Vaelo::testing::ConstantColorWord;
using Vaelo::testing::pattern;
using Vaelo::testing::setWholeTarget;
using Vaelo::testing::targetDesc;
using Vaelo::testing::TexturePixels;
using Vaelo::testing::VulkanGpu;

class VulkanCommandListTest : public Vaelo::testing::VulkanTest {};

// Owns what a constant colour draw needs. Members are initialized in the order they are declared,
// so the layout and the shaders exist when the pipeline description takes their raw pointers, and
// they are destroyed in reverse, the pipeline first. Reordering the fields would break this.
struct ConstantColorPipeline {
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> vertex;
    std::unique_ptr<RenderShader> pixel;
    std::unique_ptr<RenderPipeline> pipeline;

    // The sample count has to match that of the target drawn to, as the resolve test does by
    // giving 4 to both.
    ConstantColorPipeline(VulkanGpu& gpu, std::uint32_t sampleCount = 1)
        : layout(gpu.device().createPipelineLayout({})),
          vertex(gpu.shader(TestFullScreenVSBlobSPIRV, TestFullScreenVSBlobSPIRVSize, "VSMain")),
          pixel(gpu.shader(TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain")),
          pipeline(gpu.device().createGraphicsPipeline(
              constantColorDesc(layout.get(), vertex.get(), pixel.get(), sampleCount))) {}

    // Binds no target; the callers do that first with ColorTarget::bind.
    void bind(RenderCommandList& list) {
        list.setPipeline(pipeline.get());
        list.setGraphicsPipelineLayout(layout.get());
    }
};

TEST_F(VulkanCommandListTest, FullScreenTriangleAndItsResolve) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    ColorTarget target(gpu.device());
    ConstantColorPipeline single(gpu);
    gpu.run([&](RenderCommandList& list) {
        target.bind(list);
        // Gives texels that the triangle might miss a known value of zero instead of undefined
        // contents.
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 0.0f});
        single.bind(list);
        // No vertex buffer is bound, so the three positions come from the vertex shader alone.
        list.drawInstanced(3, 1, 0, 0);
    });
    EXPECT_TRUE(allTexels(gpu.read(*target.texture, target.desc), ConstantColorWord));

    // The same at four samples, resolved into a single-sampled texture.
    ColorTarget multisampled(gpu.device(), 4);
    // A pipeline is built for one sample count, so the one used above cannot draw into this
    // target.
    ConstantColorPipeline four(gpu, 4);
    const RenderTextureDesc resolvedDesc = targetDesc(RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> resolved = gpu.device().createTexture(resolvedDesc);
    gpu.run([&](RenderCommandList& list) {
        multisampled.bind(list);
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 0.0f});
        four.bind(list);
        list.drawInstanced(3, 1, 0, 0);
        // The resolve reads one texture and writes the other, so both change layout after the draw
        // and before the resolve. Vulkan counts an image resolve among the transfer operations,
        // hence the COPY stage.
        const RenderTextureBarrier toResolve[] = {{multisampled.texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        list.resolveTexture(resolved.get(), multisampled.texture.get());
    });
    // The triangle covers all four samples of a texel with the same colour, so resolving them
    // gives that colour again, without rounding or blended edges.
    EXPECT_TRUE(allTexels(gpu.read(*resolved, resolvedDesc), ConstantColorWord));
}

TEST_F(VulkanCommandListTest, ClearsWholeAndInRectangles) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    Vaelo::testing::expectClearsWholeAndInRectangles(gpu);
}

// The triangle from a vertex buffer through 8-bit indices: vertex 0 is far off screen, so
// only indices read as bytes (1, 2, 3) cover the target.
TEST_F(VulkanCommandListTest, EightBitIndices) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    VulkanDevice& device = gpu.device();
    ColorTarget target(device);
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.allowInputLayout = true;
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(layoutDesc);
    std::unique_ptr<RenderShader> vertex =
        gpu.shader(TestVertexInputVSBlobSPIRV, TestVertexInputVSBlobSPIRVSize, "VSVertexInput");
    std::unique_ptr<RenderShader> pixel =
        gpu.shader(TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain");
    // A vertex takes 16 bytes: two floats of position at offset 0 and two floats of texture
    // coordinate at offset 8.
    const RenderInputSlot slot = {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
                                           {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 0, 8}};
    RenderGraphicsPipelineDesc desc = constantColorDesc(layout.get(), vertex.get(), pixel.get());
    // The description holds plain pointers, so slot and elements have to live until the pipeline
    // is created; slot is needed again when the vertex buffer is bound.
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 2;
    std::unique_ptr<RenderPipeline> pipeline = device.createGraphicsPipeline(desc);

    // Four floats make one vertex, position first. Vertices 1 to 3 lie at (-1, -1), (3, -1) and
    // (-1, 3), a triangle around the whole clip space square from -1 to 1: its far corner (1, 1)
    // falls exactly on the long edge, where x + y = 2.
    const float vertices[] = {50.0f, 50.0f, 0.0f, 0.0f, -1.0f, -1.0f, 0.0f, 0.0f,
                              3.0f,  -1.0f, 2.0f, 0.0f, -1.0f, 3.0f,  0.0f, 2.0f};
    // Read as 16-bit little-endian indices, these bytes would be 513 and 3, and 513 is far past
    // the four vertices. The draw takes three indices, so the last 0 only fills the buffer up to
    // four bytes.
    const std::uint8_t indices[] = {1, 2, 3, 0};
    std::unique_ptr<RenderBuffer> vertexBuffer = gpu.upload(vertices, sizeof(vertices), RenderBufferFlag::VERTEX);
    std::unique_ptr<RenderBuffer> indexBuffer = gpu.upload(indices, sizeof(indices), RenderBufferFlag::INDEX);
    const RenderVertexBufferView vertexView = {{vertexBuffer.get(), 0}, sizeof(vertices)};
    const RenderIndexBufferView indexView = {{indexBuffer.get(), 0}, sizeof(indices), RenderFormat::R8_UINT};
    const auto draw = [&](RenderCommandList& list) {
        target.bind(list);
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        list.setPipeline(pipeline.get());
        list.setGraphicsPipelineLayout(layout.get());
        list.setVertexBuffers(0, &vertexView, 1, &slot);
        list.setIndexBuffer(&indexView);
        list.drawIndexedInstanced(3, 1, 0, 0, 0);
    };

    // Where the device lacks the extension this half is left out, and the test rests on the
    // refusal below.
    if (device.indexTypeUint8Supported) {
        gpu.run(draw);
        EXPECT_TRUE(allTexels(gpu.read(*target.texture, target.desc), ConstantColorWord));
    }

    // Without the extension nothing is bound, and so nothing drawn.
    device.indexTypeUint8Supported = false;
    ::testing::internal::CaptureStderr();
    // The support flag is cleared on a device that already exists, and setIndexBuffer still has to
    // notice it while recording. That is why the capture of stderr starts before this call. The
    // clear replaces the picture that the first run may have left.
    gpu.run([&](RenderCommandList& list) {
        target.bind(list);
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        list.setIndexBuffer(&indexView);
    });
    // An exact comparison, so anything else written to stderr during the run fails the test too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "8-bit index buffers need VK_EXT_index_type_uint8, which the device does not offer.\n");
    // The clear colour as a little-endian word: red, green and blue are 0 in the low bytes, and
    // alpha 1.0 is 0xFF in the highest.
    EXPECT_TRUE(allTexels(gpu.read(*target.texture, target.desc), 0xFF000000));
}

// The compute shader writes its constant and push constants into a storage buffer bound
// through a set; the structured view's first element places them.
TEST_F(VulkanCommandListTest, ComputeSpecConstantsAndPushConstants) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    VulkanDevice& device = gpu.device();
    const ComputeLayout computeLayout;
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(computeLayout.desc);
    std::unique_ptr<RenderShader> shader =
        gpu.shader(TestSpecConstantCSBlobSPIRV, TestSpecConstantCSBlobSPIRVSize, "CSMain");
    constexpr std::uint32_t WordCount = 16;
    std::unique_ptr<RenderBuffer> output = gpu.buffer(WordCount * 4, RenderHeapType::DEFAULT,
                                                      RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    // One set serves both cases; setBuffer points it at the same buffer with another first element
    // each time.
    std::unique_ptr<RenderDescriptorSet> set = device.createDescriptorSet(computeLayout.setDesc);

    struct Case {
        std::uint32_t specValue;
        std::uint32_t firstElement;
        std::array<std::uint32_t, 2> pushConstants;
    };
    // Neither 42 nor 7 is the default value 1 that the module carries, so a specialization that
    // had no effect would show.
    for (const Case& run : {Case{42, 0, {5, 6}}, Case{7, 4, {0xDEADBEEF, 9}}}) {
        SCOPED_TRACE(run.specValue);
        // Pairs constant id 7 with this run's value. Specialization happens when a pipeline is
        // created, so each case needs a pipeline of its own.
        const RenderSpecConstant constant = {7, run.specValue};
        std::unique_ptr<RenderPipeline> pipeline =
            device.createComputePipeline({layout.get(), shader.get(), &constant, 1});
        // Elements are 4 bytes wide, so a first element of 4 starts the view at byte 16. The
        // second case therefore leaves 7, 0xDEADBEEF and 9 in words 4, 5 and 6, where the first
        // case filled words 0 to 2.
        const RenderBufferStructuredView view = {4, run.firstElement};
        set->setBuffer(0, output.get(), 0, &view, nullptr);
        gpu.run([&](RenderCommandList& list) {
            const RenderBufferBarrier barrier = {output.get(), RenderBufferAccess::WRITE};
            list.barriers(RenderBarrierStage::COMPUTE, &barrier, 1, nullptr, 0);
            list.setPipeline(pipeline.get());
            list.setComputePipelineLayout(layout.get());
            list.setComputeDescriptorSet(set.get(), 0);
            list.setComputePushConstants(0, run.pushConstants.data());
            list.dispatch(1, 1, 1);
        });
        const std::vector<std::uint8_t> bytes = gpu.read(*output, WordCount * 4);
        // The memcpy below takes 64 bytes and would read past the end of a shorter result, so a
        // wrong size has to stop the test here.
        ASSERT_EQ(bytes.size(), WordCount * 4);
        std::uint32_t words[WordCount];
        std::memcpy(words, bytes.data(), sizeof(words));
        // The buffer is never cleared, so only the three words that this run writes are compared.
        EXPECT_EQ(words[run.firstElement], run.specValue);
        EXPECT_EQ(words[run.firstElement + 1], run.pushConstants[0]);
        EXPECT_EQ(words[run.firstElement + 2], run.pushConstants[1]);
    }
}

TEST_F(VulkanCommandListTest, BufferCopies) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    Vaelo::testing::expectBufferCopies(gpu);
}

TEST_F(VulkanCommandListTest, TextureCopies) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    VulkanDevice& device = gpu.device();
    Vaelo::testing::expectMipLevelCopies(gpu);

    // A 6 x 6 BC1 texture: footprints of whole blocks (rows of 8 texels, 8 rows), in and out
    // byte for byte.
    const RenderTextureDesc bcDesc =
        Vaelo::testing::textureDesc(RenderTextureDimension::TEXTURE_2D, 6, 6, 1, 1, RenderFormat::BC1_UNORM);
    std::unique_ptr<RenderTexture> compressed = device.createTexture(bcDesc);
    // BC1 keeps each block of 4 x 4 texels in 8 bytes, and 6 texels round up to 2 blocks each way,
    // which makes 32 bytes.
    const std::vector<std::uint8_t> blocks = pattern(2 * 2 * 8, 77);
    std::unique_ptr<RenderBuffer> blockUpload = gpu.upload(blocks.data(), blocks.size());
    std::unique_ptr<RenderBuffer> blockReadback = gpu.buffer(blocks.size(), RenderHeapType::READBACK);
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toDest = {compressed.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        list.copyTextureRegion(
            RenderTextureCopyLocation::Subresource(compressed.get()),
            RenderTextureCopyLocation::PlacedFootprint(blockUpload.get(), RenderFormat::BC1_UNORM, 6, 6, 1, 6), 0, 0, 0,
            nullptr);
        // Besides changing the layout, this makes the upload's writes visible to the copy that
        // reads them back; without it the two copies would not be ordered.
        const RenderTextureBarrier toSource = {compressed.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        list.copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(blockReadback.get(), RenderFormat::BC1_UNORM, 6, 6, 1, 6),
            RenderTextureCopyLocation::Subresource(compressed.get()), 0, 0, 0, nullptr);
        // Two footprints: nothing to copy.
        list.copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(blockReadback.get(), RenderFormat::BC1_UNORM, 6, 6, 1, 6),
            RenderTextureCopyLocation::PlacedFootprint(blockUpload.get(), RenderFormat::BC1_UNORM, 6, 6, 1, 6), 0, 0, 0,
            nullptr);
        // The COPY stage covers host access as well as transfers, so this barrier makes the copied
        // bytes visible to the mapping below.
        const RenderBufferBarrier toRead = {blockReadback.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });
    const auto* mapped = static_cast<const std::uint8_t*>(blockReadback->map());
    ASSERT_NE(mapped, nullptr);
    // Copies the bytes out while the buffer is still mapped; the pointer is not valid after unmap.
    EXPECT_EQ(std::vector<std::uint8_t>(mapped, mapped + blocks.size()), blocks);
    blockReadback->unmap();
}

} // namespace
