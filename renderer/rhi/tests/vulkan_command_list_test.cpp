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
using Vaelo::testing::ComputeLayout;
using Vaelo::testing::constantColorDesc;
using Vaelo::testing::ConstantColorWord;
using Vaelo::testing::pattern;
using Vaelo::testing::setWholeTarget;
using Vaelo::testing::targetDesc;
using Vaelo::testing::TexturePixels;
using Vaelo::testing::VulkanGpu;

class VulkanCommandListTest : public Vaelo::testing::VulkanTest {};

// Counts the texels that are not `expected`, and says where the first one is.
::testing::AssertionResult allTexels(const TexturePixels& pixels, std::uint32_t expected) {
    if (pixels.bytes.empty()) {
        return ::testing::AssertionFailure() << "nothing read back";
    }
    std::uint32_t wrong = 0;
    std::uint32_t firstX = 0;
    std::uint32_t firstY = 0;
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
            if (pixels.word(x, y) != expected && wrong++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    if (wrong == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << wrong << " texels differ, the first at (" << firstX << ", " << firstY
                                         << "): " << std::hex << pixels.word(firstX, firstY) << " for " << expected;
}

// A colour target, its framebuffer and the constant-colour pipeline.
struct ColorTarget {
    RenderTextureDesc desc;
    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderFramebuffer> framebuffer;

    ColorTarget(RenderDevice& device, std::uint32_t sampleCount = 1)
        : desc(targetDesc(RenderFormat::R8G8B8A8_UNORM, sampleCount)), texture(device.createTexture(desc)) {
        const RenderTexture* attachments[] = {texture.get()};
        framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
    }

    void bind(RenderCommandList& list) {
        const RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list.setFramebuffer(framebuffer.get());
        setWholeTarget(list);
    }
};

struct ConstantColorPipeline {
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> vertex;
    std::unique_ptr<RenderShader> pixel;
    std::unique_ptr<RenderPipeline> pipeline;

    ConstantColorPipeline(VulkanGpu& gpu, std::uint32_t sampleCount = 1)
        : layout(gpu.device().createPipelineLayout({})),
          vertex(gpu.shader(TestFullScreenVSBlobSPIRV, TestFullScreenVSBlobSPIRVSize, "VSMain")),
          pixel(gpu.shader(TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain")),
          pipeline(gpu.device().createGraphicsPipeline(
              constantColorDesc(layout.get(), vertex.get(), pixel.get(), sampleCount))) {}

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
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 0.0f});
        single.bind(list);
        list.drawInstanced(3, 1, 0, 0);
    });
    EXPECT_TRUE(allTexels(gpu.read(*target.texture, target.desc), ConstantColorWord));

    // The same at four samples, resolved into a single-sampled texture.
    ColorTarget multisampled(gpu.device(), 4);
    ConstantColorPipeline four(gpu, 4);
    const RenderTextureDesc resolvedDesc = targetDesc(RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> resolved = gpu.device().createTexture(resolvedDesc);
    gpu.run([&](RenderCommandList& list) {
        multisampled.bind(list);
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 0.0f});
        four.bind(list);
        list.drawInstanced(3, 1, 0, 0);
        const RenderTextureBarrier toResolve[] = {{multisampled.texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        list.resolveTexture(resolved.get(), multisampled.texture.get());
    });
    EXPECT_TRUE(allTexels(gpu.read(*resolved, resolvedDesc), ConstantColorWord));
}

TEST_F(VulkanCommandListTest, ClearsWholeAndInRectangles) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    ColorTarget target(gpu.device());
    gpu.run([&](RenderCommandList& list) {
        target.bind(list);
        list.clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f});
    });
    EXPECT_TRUE(allTexels(gpu.read(*target.texture, target.desc), 0xFF0000FF));

    const RenderRect rects[] = {{0, 0, 8, 8}, {10, 20, 30, 24}, {60, 0, 64, 64}};
    gpu.run([&](RenderCommandList& list) {
        target.bind(list);
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        list.clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f}, rects, 3);
    });
    const TexturePixels pixels = gpu.read(*target.texture, target.desc);
    ASSERT_FALSE(pixels.bytes.empty());
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            bool inside = false;
            for (const RenderRect& rect : rects) {
                inside = inside || (std::int32_t(x) >= rect.left && std::int32_t(x) < rect.right &&
                                    std::int32_t(y) >= rect.top && std::int32_t(y) < rect.bottom);
            }
            ASSERT_EQ(pixels.word(x, y), inside ? 0xFFFF0000u : 0xFF000000u) << x << ", " << y;
        }
    }

    // Depth: cleared to a value; a clear with the flag off clears nothing.
    const RenderTextureDesc depthDesc = targetDesc(RenderFormat::D32_FLOAT, 1, RenderTextureFlag::DEPTH_TARGET);
    std::unique_ptr<RenderTexture> depth = gpu.device().createTexture(depthDesc);
    std::unique_ptr<RenderFramebuffer> depthOnly = gpu.device().createFramebuffer({nullptr, 0, depth.get(), false});
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier barrier = {depth.get(), RenderTextureLayout::DEPTH_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list.setFramebuffer(depthOnly.get());
        list.clearDepth(true, 0.25f);
        list.clearDepth(false, 0.75f);
    });
    const TexturePixels depthPixels = gpu.read(*depth, depthDesc);
    ASSERT_FALSE(depthPixels.bytes.empty());
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(depthPixels.depth(x, y), 0.25f) << x << ", " << y;
        }
    }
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
    const RenderInputSlot slot = {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
                                           {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 0, 8}};
    RenderGraphicsPipelineDesc desc = constantColorDesc(layout.get(), vertex.get(), pixel.get());
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 2;
    std::unique_ptr<RenderPipeline> pipeline = device.createGraphicsPipeline(desc);

    const float vertices[] = {50.0f, 50.0f, 0.0f, 0.0f, -1.0f, -1.0f, 0.0f, 0.0f,
                              3.0f,  -1.0f, 2.0f, 0.0f, -1.0f, 3.0f,  0.0f, 2.0f};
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

    if (device.indexTypeUint8Supported) {
        gpu.run(draw);
        EXPECT_TRUE(allTexels(gpu.read(*target.texture, target.desc), ConstantColorWord));
    }

    // Without the extension nothing is bound, and so nothing drawn.
    device.indexTypeUint8Supported = false;
    ::testing::internal::CaptureStderr();
    gpu.run([&](RenderCommandList& list) {
        target.bind(list);
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        list.setIndexBuffer(&indexView);
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "8-bit index buffers need VK_EXT_index_type_uint8, which the device does not offer.\n");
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
    std::unique_ptr<RenderDescriptorSet> set = device.createDescriptorSet(computeLayout.setDesc);

    struct Case {
        std::uint32_t specValue;
        std::uint32_t firstElement;
        std::array<std::uint32_t, 2> pushConstants;
    };
    for (const Case& run : {Case{42, 0, {5, 6}}, Case{7, 4, {0xDEADBEEF, 9}}}) {
        SCOPED_TRACE(run.specValue);
        const RenderSpecConstant constant = {7, run.specValue};
        std::unique_ptr<RenderPipeline> pipeline =
            device.createComputePipeline({layout.get(), shader.get(), &constant, 1});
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
        ASSERT_EQ(bytes.size(), WordCount * 4);
        std::uint32_t words[WordCount];
        std::memcpy(words, bytes.data(), sizeof(words));
        EXPECT_EQ(words[run.firstElement], run.specValue);
        EXPECT_EQ(words[run.firstElement + 1], run.pushConstants[0]);
        EXPECT_EQ(words[run.firstElement + 2], run.pushConstants[1]);
    }
}

TEST_F(VulkanCommandListTest, BufferCopies) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    // Upload to default to readback.
    const std::vector<std::uint8_t> bytes = pattern(1000, 3);
    std::unique_ptr<RenderBuffer> upload = gpu.upload(bytes.data(), bytes.size());
    std::unique_ptr<RenderBuffer> onGpu = gpu.buffer(1000, RenderHeapType::DEFAULT);
    gpu.run([&](RenderCommandList& list) {
        const RenderBufferBarrier barriers[] = {{upload.get(), RenderBufferAccess::READ},
                                                {onGpu.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list.copyBufferRegion({onGpu.get(), 0}, {upload.get(), 0}, bytes.size());
    });
    EXPECT_EQ(gpu.read(*onGpu, bytes.size()), bytes);

    // Whole-buffer copies between a 4 KiB and a 64 KiB buffer, both ways: the smaller size.
    constexpr std::uint64_t Small = 4 * 1024;
    constexpr std::uint64_t Large = 64 * 1024;
    const std::vector<std::uint8_t> largeBytes = pattern(Large, 11);
    const std::vector<std::uint8_t> smallBytes = pattern(Small, 200);
    std::unique_ptr<RenderBuffer> large = gpu.upload(largeBytes.data(), Large);
    std::unique_ptr<RenderBuffer> small = gpu.upload(smallBytes.data(), Small);
    std::unique_ptr<RenderBuffer> smallCopy = gpu.buffer(Small, RenderHeapType::DEFAULT);
    std::unique_ptr<RenderBuffer> largeCopy = gpu.buffer(Large, RenderHeapType::DEFAULT);
    gpu.run([&](RenderCommandList& list) {
        const RenderBufferBarrier barriers[] = {{large.get(), RenderBufferAccess::READ},
                                                {small.get(), RenderBufferAccess::READ},
                                                {smallCopy.get(), RenderBufferAccess::WRITE},
                                                {largeCopy.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 4, nullptr, 0);
        list.copyBuffer(largeCopy.get(), large.get());
        list.copyBuffer(smallCopy.get(), large.get());
        list.copyBuffer(largeCopy.get(), small.get());
    });
    EXPECT_EQ(gpu.read(*smallCopy, Small), std::vector<std::uint8_t>(largeBytes.begin(), largeBytes.begin() + Small));
    std::vector<std::uint8_t> expectedLarge = largeBytes;
    std::copy(smallBytes.begin(), smallBytes.end(), expectedLarge.begin());
    EXPECT_EQ(gpu.read(*largeCopy, Large), expectedLarge);
}

TEST_F(VulkanCommandListTest, TextureCopies) {
    VulkanGpu gpu;
    ASSERT_TRUE(gpu);
    VulkanDevice& device = gpu.device();

    // Four levels of 64 x 32 filled from footprints, copied whole into another texture.
    const RenderTextureDesc mipDesc =
        Vaelo::testing::textureDesc(RenderTextureDimension::TEXTURE_2D, 64, 32, 1, 4, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> source = device.createTexture(mipDesc);
    std::unique_ptr<RenderTexture> copy = device.createTexture(mipDesc);
    std::vector<std::vector<std::uint8_t>> levels;
    std::vector<std::unique_ptr<RenderBuffer>> uploads;
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toDest[] = {{source.get(), RenderTextureLayout::COPY_DEST},
                                               {copy.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toDest, 2);
        for (std::uint32_t level = 0; level < 4; ++level) {
            const std::uint32_t width = 64 >> level;
            const std::uint32_t height = 32 >> level;
            levels.push_back(pattern(std::size_t{width} * height * 4, static_cast<std::uint8_t>(level * 50)));
            uploads.push_back(gpu.upload(levels.back().data(), levels.back().size()));
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(source.get(), level),
                                   RenderTextureCopyLocation::PlacedFootprint(
                                       uploads.back().get(), RenderFormat::R8G8B8A8_UNORM, width, height, 1, width),
                                   0, 0, 0, nullptr);
        }
        const RenderTextureBarrier toSource = {source.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        list.copyTexture(copy.get(), source.get());
    });
    for (std::uint32_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        const TexturePixels pixels = gpu.read(*copy, mipDesc, level);
        EXPECT_EQ(pixels.width, 64u >> level);
        EXPECT_EQ(pixels.height, 32u >> level);
        EXPECT_EQ(pixels.bytes, levels[level]);
    }

    // A 6 x 6 BC1 texture: footprints of whole blocks (rows of 8 texels, 8 rows), in and out
    // byte for byte.
    const RenderTextureDesc bcDesc =
        Vaelo::testing::textureDesc(RenderTextureDimension::TEXTURE_2D, 6, 6, 1, 1, RenderFormat::BC1_UNORM);
    std::unique_ptr<RenderTexture> compressed = device.createTexture(bcDesc);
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
        const RenderBufferBarrier toRead = {blockReadback.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });
    const auto* mapped = static_cast<const std::uint8_t*>(blockReadback->map());
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(mapped, mapped + blocks.size()), blocks);
    blockReadback->unmap();
}

} // namespace
