// The Direct3D 12 back end on the test machine's adapter: the device and its adapter,
// buffers and textures written through upload buffers, copied and read back byte for byte,
// clears, queues ordered by fences and semaphores, descriptor sets with samplers, pools, and
// the swap chain on a window.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "d3d12_gpu_fixture.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::D3D12Gpu;
using Vaelo::testing::pattern;
using Vaelo::testing::TexturePixels;

RenderTextureDesc d3d12TextureDesc(std::uint32_t width, std::uint32_t height, std::uint16_t mipLevels,
                                   RenderFormat format, RenderTextureFlags flags = RenderTextureFlag::NONE) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = mipLevels;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

TEST(D3D12GpuDeviceTest, InterfaceAndDeviceComeUp) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    D3D12Device& device = gpu.device();
    EXPECT_EQ(device.renderInterface, gpu.renderInterface.get());
    EXPECT_TRUE(device.adapter);
    EXPECT_FALSE(device.getDescription().name.empty());
    // Shader model 5.1 at least, as feature level 11_0 promises.
    EXPECT_GE(device.shaderModel, 0x51u);
    // Ray tracing needs the eighth device interface; without it the capability is off and
    // the empty ray-tracing layouts are not made.
    if (!device.d3d8) {
        EXPECT_FALSE(device.getCapabilities().raytracing);
        EXPECT_FALSE(device.getCapabilities().raytracingStateUpdate);
        EXPECT_EQ(device.emptyGlobalPipelineLayout, nullptr);
    }
    EXPECT_TRUE(device.viewHeapAllocator->shaderHeap);
    EXPECT_TRUE(device.samplerHeapAllocator->shaderHeap);
    EXPECT_TRUE(device.colorTargetHeapAllocator->hostHeap);
    EXPECT_TRUE(device.depthTargetHeapAllocator->hostHeap);
    // One sample is always there.
    EXPECT_NE(device.getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 0x1u, 0u);
    EXPECT_FALSE(device.firstOptionalQuery());
    EXPECT_TRUE(gpu.notRemoved());
}

// Upload to default to readback, byte for byte; whole-buffer copies take the smaller size.
TEST(D3D12GpuMemoryTest, BuffersRoundTripThroughEveryHeapType) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    const std::vector<std::uint8_t> bytes = pattern(1000, 3);
    std::unique_ptr<RenderBuffer> upload = gpu.upload(bytes.data(), bytes.size());
    std::unique_ptr<RenderBuffer> onGpu = gpu.buffer(1000, RenderHeapType::DEFAULT);
    ASSERT_NE(static_cast<D3D12Buffer&>(*upload).resource, nullptr);
    ASSERT_NE(static_cast<D3D12Buffer&>(*onGpu).resource, nullptr);
    gpu.run([&](RenderCommandList& list) {
        const RenderBufferBarrier barriers[] = {{upload.get(), RenderBufferAccess::READ},
                                                {onGpu.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list.copyBufferRegion({onGpu.get(), 0}, {upload.get(), 0}, bytes.size());
    });
    EXPECT_EQ(gpu.read(*onGpu, bytes.size()), bytes);

    // Into the middle of a buffer at an offset.
    std::unique_ptr<RenderBuffer> part = gpu.buffer(1000, RenderHeapType::DEFAULT);
    const std::vector<std::uint8_t> zeros(1000, 0);
    std::unique_ptr<RenderBuffer> zeroUpload = gpu.upload(zeros.data(), zeros.size());
    gpu.run([&](RenderCommandList& list) {
        const RenderBufferBarrier barriers[] = {{zeroUpload.get(), RenderBufferAccess::READ},
                                                {upload.get(), RenderBufferAccess::READ},
                                                {part.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 3, nullptr, 0);
        list.copyBufferRegion({part.get(), 0}, {zeroUpload.get(), 0}, zeros.size());
        list.copyBufferRegion({part.get(), 100}, {upload.get(), 300}, 200);
    });
    std::vector<std::uint8_t> expected(1000, 0);
    std::copy(bytes.begin() + 300, bytes.begin() + 500, expected.begin() + 100);
    EXPECT_EQ(gpu.read(*part, expected.size()), expected);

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
    EXPECT_TRUE(gpu.notRemoved());
}

// Pooled buffers of the upload and readback heaps, and a pooled texture.
TEST(D3D12GpuMemoryTest, PooledResourcesRoundTrip) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    std::unique_ptr<RenderPool> uploadPool = gpu.device().createPool({RenderHeapType::UPLOAD, 1, 0, false, false});
    std::unique_ptr<RenderPool> readbackPool = gpu.device().createPool({RenderHeapType::READBACK, 0, 0, true, true});
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 512;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    std::unique_ptr<RenderBuffer> upload = uploadPool->createBuffer(bufferDesc);
    bufferDesc.heapType = RenderHeapType::READBACK;
    std::unique_ptr<RenderBuffer> readback = readbackPool->createBuffer(bufferDesc);
    const std::vector<std::uint8_t> bytes = pattern(512, 13);
    void* written = upload->map();
    ASSERT_NE(written, nullptr);
    std::memcpy(written, bytes.data(), bytes.size());
    upload->unmap();
    gpu.run([&](RenderCommandList& list) {
        const RenderBufferBarrier barriers[] = {{upload.get(), RenderBufferAccess::READ},
                                                {readback.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list.copyBuffer(readback.get(), upload.get());
        const RenderBufferBarrier toRead = {readback.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });
    const auto* read = static_cast<const std::uint8_t*>(readback->map());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(read, read + bytes.size()), bytes);
    readback->unmap();

    std::unique_ptr<RenderPool> texturePool = gpu.device().createPool({RenderHeapType::DEFAULT, 0, 0, false, false});
    std::unique_ptr<RenderTexture> pooled =
        texturePool->createTexture(d3d12TextureDesc(64, 64, 1, RenderFormat::R8G8B8A8_UNORM));
    EXPECT_NE(static_cast<D3D12Texture&>(*pooled).resource, nullptr);
    EXPECT_TRUE(gpu.notRemoved());
}

// Four levels filled from footprints, copied whole into another texture and read back level by
// level; a block-compressed texture in and out byte for byte.
TEST(D3D12GpuMemoryTest, TexturesRoundTripThroughFootprints) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    const RenderTextureDesc mipDesc = d3d12TextureDesc(64, 32, 4, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> source = gpu.device().createTexture(mipDesc);
    std::unique_ptr<RenderTexture> copy = gpu.device().createTexture(mipDesc);
    ASSERT_NE(static_cast<D3D12Texture&>(*source).resource, nullptr);
    // Footprint rows of 64 texels (256 bytes, the row step copies take) hold each level's rows.
    constexpr std::uint32_t RowTexels = 64;
    std::vector<std::vector<std::uint8_t>> levels;
    std::vector<std::unique_ptr<RenderBuffer>> uploads;
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toDest[] = {{source.get(), RenderTextureLayout::COPY_DEST},
                                               {copy.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toDest, 2);
        for (std::uint32_t level = 0; level < 4; ++level) {
            const std::uint32_t width = 64 >> level;
            const std::uint32_t height = 32 >> level;
            const std::vector<std::uint8_t> rows =
                pattern(std::size_t{RowTexels} * height * 4, static_cast<std::uint8_t>(level * 50));
            std::vector<std::uint8_t> texels;
            for (std::uint32_t y = 0; y < height; ++y) {
                texels.insert(texels.end(), rows.begin() + y * RowTexels * 4, rows.begin() + (y * RowTexels + width) * 4);
            }
            levels.push_back(texels);
            uploads.push_back(gpu.upload(rows.data(), rows.size()));
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(source.get(), level),
                                   RenderTextureCopyLocation::PlacedFootprint(
                                       uploads.back().get(), RenderFormat::R8G8B8A8_UNORM, width, height, 1, RowTexels),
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

    // An 8 x 8 BC1 texture: two rows of two blocks, each footprint row on a 256-byte step.
    const RenderTextureDesc bcDesc = d3d12TextureDesc(8, 8, 1, RenderFormat::BC1_UNORM);
    std::unique_ptr<RenderTexture> compressed = gpu.device().createTexture(bcDesc);
    // 256 bytes of a block row are 32 blocks: a footprint 128 texels wide.
    const std::vector<std::uint8_t> blocks = pattern(2 * 256, 77);
    std::unique_ptr<RenderBuffer> blockUpload = gpu.upload(blocks.data(), blocks.size());
    std::unique_ptr<RenderBuffer> blockReadback = gpu.buffer(blocks.size(), RenderHeapType::READBACK);
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toDest = {compressed.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        list.copyTextureRegion(
            RenderTextureCopyLocation::Subresource(compressed.get()),
            RenderTextureCopyLocation::PlacedFootprint(blockUpload.get(), RenderFormat::BC1_UNORM, 8, 8, 1, 128), 0, 0,
            0, nullptr);
        const RenderTextureBarrier toSource = {compressed.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        const RenderBufferBarrier toWrite = {blockReadback.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COPY, &toWrite, 1, nullptr, 0);
        list.copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(blockReadback.get(), RenderFormat::BC1_UNORM, 8, 8, 1, 128),
            RenderTextureCopyLocation::Subresource(compressed.get()), 0, 0, 0, nullptr);
        const RenderBufferBarrier toRead = {blockReadback.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });
    const auto* mapped = static_cast<const std::uint8_t*>(blockReadback->map());
    ASSERT_NE(mapped, nullptr);
    for (std::size_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        // The two blocks of the row; the rest of the footprint row is not the texture's.
        EXPECT_EQ(std::vector<std::uint8_t>(mapped + row * 256, mapped + row * 256 + 16),
                  std::vector<std::uint8_t>(blocks.begin() + row * 256, blocks.begin() + row * 256 + 16));
    }
    blockReadback->unmap();
    EXPECT_TRUE(gpu.notRemoved());
}

// A 64 x 64 colour target with its framebuffer.
struct D3D12ColorTarget {
    RenderTextureDesc desc = d3d12TextureDesc(64, 64, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderFramebuffer> framebuffer;

    explicit D3D12ColorTarget(RenderDevice& device) : texture(device.createTexture(desc)) {
        const RenderTexture* attachments[] = {texture.get()};
        framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
    }

    void bind(RenderCommandList& list) {
        const RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list.setFramebuffer(framebuffer.get());
    }
};

TEST(D3D12GpuCommandTest, ClearsWholeAndInRectangles) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    D3D12ColorTarget target(gpu.device());
    const RenderRect rects[] = {{0, 0, 8, 8}, {10, 20, 30, 24}, {60, 0, 64, 64}};
    gpu.run([&](RenderCommandList& list) {
        target.bind(list);
        list.clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f});
    });
    const TexturePixels whole = gpu.read(*target.texture, target.desc);
    ASSERT_EQ(whole.bytes.size(), 64u * 64 * 4);
    EXPECT_EQ(whole.word(0, 0), 0xFF0000FFu);
    EXPECT_EQ(whole.word(63, 63), 0xFF0000FFu);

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
    const RenderTextureDesc depthDesc = d3d12TextureDesc(64, 64, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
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
    EXPECT_EQ(depthPixels.depth(0, 0), 0.25f);
    EXPECT_EQ(depthPixels.depth(63, 63), 0.25f);
    EXPECT_TRUE(gpu.notRemoved());
}

// A fence signalled by an execution without lists is waited for, again and again; lists are
// recorded again after they ran.
TEST(D3D12GpuCommandTest, FencesAndListsAreReused) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    std::unique_ptr<RenderCommandFence> fence = gpu.device().createCommandFence();
    for (int i = 0; i < 3; ++i) {
        gpu.queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
        gpu.queue->waitForCommandFence(fence.get());
    }
    const auto& d3dFence = static_cast<D3D12CommandFence&>(*fence);
    EXPECT_GE(d3dFence.d3d->GetCompletedValue(), 3u);

    const std::vector<std::uint8_t> first = pattern(256, 1);
    const std::vector<std::uint8_t> second = pattern(256, 2);
    std::unique_ptr<RenderBuffer> firstUpload = gpu.upload(first.data(), first.size());
    std::unique_ptr<RenderBuffer> secondUpload = gpu.upload(second.data(), second.size());
    std::unique_ptr<RenderBuffer> target = gpu.buffer(256, RenderHeapType::DEFAULT);
    std::unique_ptr<RenderCommandList> list = gpu.queue->createCommandList(RenderCommandListType::DIRECT);
    for (RenderBuffer* source : {firstUpload.get(), secondUpload.get()}) {
        list->begin();
        const RenderBufferBarrier barriers[] = {{source, RenderBufferAccess::READ},
                                                {target.get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list->copyBuffer(target.get(), source);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        gpu.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        gpu.queue->waitForCommandFence(fence.get());
        EXPECT_EQ(gpu.read(*target, 256), source == firstUpload.get() ? first : second);
    }
    EXPECT_TRUE(gpu.notRemoved());
}

// A semaphore makes a copy on the copy queue wait for a clear on the direct queue.
TEST(D3D12GpuCommandTest, SemaphoreOrdersQueues) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    std::unique_ptr<RenderCommandQueue> copyQueue = gpu.device().createCommandQueue(RenderCommandListType::COPY);
    D3D12ColorTarget target(gpu.device());
    std::unique_ptr<RenderBuffer> readback = gpu.buffer(64 * 4 * 64, RenderHeapType::READBACK);

    std::unique_ptr<RenderCommandList> clear = gpu.queue->createCommandList(RenderCommandListType::DIRECT);
    clear->begin();
    target.bind(*clear);
    clear->clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f});
    // The copy queue takes the texture in a state it can use.
    const RenderTextureBarrier toSource = {target.texture.get(), RenderTextureLayout::COPY_SOURCE};
    clear->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    clear->end();

    std::unique_ptr<RenderCommandList> copy = copyQueue->createCommandList(RenderCommandListType::COPY);
    copy->begin();
    copy->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    copy->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, 64, 64, 1, 64),
        RenderTextureCopyLocation::Subresource(target.texture.get()), 0, 0, 0, nullptr);
    copy->end();

    std::unique_ptr<RenderCommandSemaphore> cleared = gpu.device().createCommandSemaphore();
    std::unique_ptr<RenderCommandFence> fence = gpu.device().createCommandFence();
    RenderCommandSemaphore* semaphores[] = {cleared.get()};
    const RenderCommandList* clearLists[] = {clear.get()};
    const RenderCommandList* copyLists[] = {copy.get()};
    // As with a binary semaphore, the signal is submitted before its wait.
    gpu.queue->executeCommandLists(clearLists, 1, nullptr, 0, semaphores, 1, nullptr);
    copyQueue->executeCommandLists(copyLists, 1, semaphores, 1, nullptr, 0, fence.get());
    copyQueue->waitForCommandFence(fence.get());

    const auto* mapped = static_cast<const std::uint8_t*>(readback->map());
    ASSERT_NE(mapped, nullptr);
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < 64 * 64; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, mapped + i * 4, 4);
        wrong += word != 0xFF00FF00u ? 1 : 0;
    }
    readback->unmap();
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(gpu.notRemoved());
}

// Sets of views and samplers take their writes into the device's heaps, are bound through a
// layout, and give their slots back when they go.
TEST(D3D12GpuDescriptorTest, SetsWithViewsAndSamplersBindAndFreeTheirSlots) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    D3D12Device& device = gpu.device();
    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = RenderFilter::LINEAR;
    samplerDesc.magFilter = RenderFilter::LINEAR;
    samplerDesc.mipmapMode = RenderMipmapMode::LINEAR;
    samplerDesc.addressU = RenderTextureAddressMode::CLAMP;
    samplerDesc.addressV = RenderTextureAddressMode::CLAMP;
    samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
    samplerDesc.maxLOD = 16.0f;
    samplerDesc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    std::unique_ptr<RenderSampler> sampler = device.createSampler(samplerDesc);
    ASSERT_NE(sampler, nullptr);

    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                            {RenderDescriptorRangeType::TEXTURE, 2, 1, nullptr},
                                            {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 3, nullptr},
                                            {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr}};
    const RenderDescriptorSetDesc setDesc = {ranges, 4, false, 0};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(layoutDesc);
    ASSERT_NE(layout, nullptr);

    std::unique_ptr<RenderBuffer> constants = gpu.buffer(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
    std::unique_ptr<RenderBuffer> storage =
        gpu.buffer(1024, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    const RenderTextureDesc textureDesc = d3d12TextureDesc(16, 16, 1, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> texture = device.createTexture(textureDesc);
    const RenderBufferStructuredView structured = {16, 0};

    const std::uint32_t viewsBefore = device.viewHeapAllocator->freeCount();
    const std::uint32_t samplersBefore = device.samplerHeapAllocator->freeCount();
    {
        std::unique_ptr<RenderDescriptorSet> set = device.createDescriptorSet(setDesc);
        EXPECT_EQ(device.viewHeapAllocator->freeCount(), viewsBefore - 4);
        EXPECT_EQ(device.samplerHeapAllocator->freeCount(), samplersBefore - 1);
        set->setBuffer(0, constants.get(), 256, nullptr, nullptr);
        set->setTexture(1, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set->setTexture(2, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set->setBuffer(3, storage.get(), 1024, &structured, nullptr);
        set->setSampler(4, sampler.get());
        gpu.run([&](RenderCommandList& list) {
            const RenderTextureBarrier toRead = {texture.get(), RenderTextureLayout::SHADER_READ};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
            list.setComputePipelineLayout(layout.get());
            list.setComputeDescriptorSet(set.get(), 0);
            list.setGraphicsPipelineLayout(layout.get());
            list.setGraphicsDescriptorSet(set.get(), 0);
        });
    }
    EXPECT_EQ(device.viewHeapAllocator->freeCount(), viewsBefore);
    EXPECT_EQ(device.samplerHeapAllocator->freeCount(), samplersBefore);
    EXPECT_TRUE(gpu.notRemoved());
}


// A hidden pop-up window (its client area is the whole window) of its own class.
class D3D12TestWindow {
public:
    D3D12TestWindow(int width, int height) {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = ClassName;
        // A second window finds the class there already.
        RegisterClassExW(&windowClass);
        window_ = CreateWindowExW(0, ClassName, L"D3D12 swap chain", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    }
    ~D3D12TestWindow() {
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }
    D3D12TestWindow(const D3D12TestWindow&) = delete;
    D3D12TestWindow& operator=(const D3D12TestWindow&) = delete;

    HWND get() const { return window_; }
    void resize(int width, int height) { SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER); }

private:
    static constexpr const wchar_t* ClassName = L"VaeloD3D12TestWindow";
    HWND window_ = nullptr;
};

// Acquires a texture of the swap chain, clears it to `color` and reads it back before it is
// presented.
TexturePixels clearAndPresent(D3D12Gpu& gpu, RenderSwapChain& swapChain, const RenderColor& color,
                              std::uint32_t& textureIndex) {
    if (!swapChain.acquireTexture(nullptr, &textureIndex)) {
        ADD_FAILURE() << "no texture acquired";
        return {};
    }
    RenderTexture* texture = swapChain.getTexture(textureIndex);
    const RenderTexture* attachments[] = {texture};
    std::unique_ptr<RenderFramebuffer> framebuffer = gpu.device().createFramebuffer({attachments, 1, nullptr, false});
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toTarget = {texture, RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, color);
    });
    const RenderTextureDesc desc =
        d3d12TextureDesc(swapChain.getWidth(), swapChain.getHeight(), 1, RenderFormat::B8G8R8A8_UNORM);
    TexturePixels pixels = gpu.read(*texture, desc);
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
        list.barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
    });
    EXPECT_TRUE(swapChain.present(textureIndex, nullptr, 0));
    return pixels;
}

// The flip swap chain on a Win32 window: its textures take clears and are presented in turn,
// and a resized window gives textures of the new size.
TEST(D3D12GpuSwapChainTest, PresentsAndFollowsTheWindowSize) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    D3D12TestWindow window(64, 48);
    ASSERT_NE(window.get(), nullptr);
    std::unique_ptr<RenderSwapChain> swapChain = gpu.queue->createSwapChain(window.get(), 2, RenderFormat::B8G8R8A8_UNORM);
    ASSERT_NE(swapChain, nullptr);
    ASSERT_FALSE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getWindow(), window.get());
    EXPECT_EQ(swapChain->getWidth(), 64u);
    EXPECT_EQ(swapChain->getHeight(), 48u);
    EXPECT_EQ(swapChain->getTextureCount(), 2u);
    EXPECT_FALSE(swapChain->needsResize());

    std::uint32_t first = 0;
    const TexturePixels red = clearAndPresent(gpu, *swapChain, {1.0f, 0.0f, 0.0f, 1.0f}, first);
    ASSERT_EQ(red.bytes.size(), 64u * 48 * 4);
    // B8G8R8A8: red is the third byte.
    EXPECT_EQ(red.word(0, 0), 0xFFFF0000u);
    EXPECT_EQ(red.word(63, 47), 0xFFFF0000u);
    std::uint32_t second = 0;
    const TexturePixels blue = clearAndPresent(gpu, *swapChain, {0.0f, 0.0f, 1.0f, 1.0f}, second);
    ASSERT_FALSE(blue.bytes.empty());
    EXPECT_EQ(blue.word(10, 10), 0xFF0000FFu);
    EXPECT_NE(first, second);
    swapChain->wait();

    window.resize(40, 32);
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), 40u);
    EXPECT_EQ(swapChain->getHeight(), 32u);
    std::uint32_t third = 0;
    const TexturePixels green = clearAndPresent(gpu, *swapChain, {0.0f, 1.0f, 0.0f, 1.0f}, third);
    EXPECT_EQ(green.width, 40u);
    ASSERT_EQ(green.bytes.size(), 40u * 32 * 4);
    EXPECT_EQ(green.word(39, 31), 0xFF00FF00u);
    swapChain.reset();
    EXPECT_TRUE(gpu.notRemoved());
}

} // namespace
