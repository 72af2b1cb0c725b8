// The Direct3D 12 back end on the test machine's adapter: the device and its adapter,
// buffers and textures written through upload buffers, copied and read back byte for byte,
// clears, queues ordered by fences and semaphores, descriptor sets with samplers, pools, and
// the swap chain on a window.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d3d12_gpu_fixture.h"
#include "platform/testing/system.h"
#include "render_device_cases.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::ColorTarget;
using Vaelo::testing::D3D12Gpu;
using Vaelo::testing::pattern;
using Vaelo::testing::textureDesc;
using Vaelo::testing::TexturePixels;

// The program's interface passes over an adapter whose device offers no ID3D12Device8, as
// Wine 8.0's offers only the first: there it finds no device and says so.
TEST(D3D12GpuDeviceTest, TheProgramsInterfaceTakesOnlyADeviceWithTheEighthInterface) {
    // Made directly rather than through D3D12Gpu, whose constructor sets
    // acceptsFirstDeviceInterface before it creates the device. With that flag set, the refusal
    // under Wine that this test expects would not be tested.
    const std::unique_ptr<RenderInterface> renderInterface = createD3D12Interface();
    ASSERT_NE(renderInterface, nullptr);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around this one call, so the exact comparison below sees nothing but what
    // device creation printed.
    const std::unique_ptr<RenderDevice> renderDevice = renderInterface->createDevice();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Three outcomes are told apart. Under Wine there must be no device and exactly this message;
    // elsewhere a device that was made must hold the eighth interface; elsewhere without a device,
    // nothing more is checked, as the machine may have no such adapter.
    if (platform::testing::under_wine()) {
        EXPECT_EQ(renderDevice, nullptr);
        EXPECT_EQ(printed, "Unable to create a D3D12 device with the required features.\n");
    } else if (renderDevice) {
        EXPECT_TRUE(static_cast<D3D12Device&>(*renderDevice).d3d8);
    }
}

TEST(D3D12GpuDeviceTest, InterfaceAndDeviceComeUp) {
    D3D12Gpu gpu;
    // The fixture converts to true when its queue exists, and the queue is made from a device,
    // which is made from the interface. This one check therefore covers all three before device()
    // dereferences its pointer.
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
    // Views and samplers are read by shaders through bound tables, so their heaps must be
    // shader-visible. Direct3D 12 does not allow that for color and depth target heaps, which is
    // why the next two are checked for a host heap instead.
    EXPECT_TRUE(device.viewHeapAllocator->shaderHeap);
    EXPECT_TRUE(device.samplerHeapAllocator->shaderHeap);
    EXPECT_TRUE(device.colorTargetHeapAllocator->hostHeap);
    EXPECT_TRUE(device.depthTargetHeapAllocator->hostHeap);
    // One sample is always there.
    EXPECT_NE(device.getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 0x1u, 0u);
    EXPECT_FALSE(device.firstOptionalQuery());
    // Recording into a Direct3D 12 command list returns no error for most calls, so a bad command
    // may show up only as a removed device. The tests on the fixture therefore end with this
    // check, after their work has run.
    EXPECT_TRUE(gpu.notRemoved());
}

TEST(D3D12GpuMemoryTest, BufferCopies) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    Vaelo::testing::expectBufferCopies(gpu);

    // A region into the middle of a buffer, from the middle of another (the rest of the
    // destination is whatever its memory held).
    const std::vector<std::uint8_t> bytes = pattern(1000, 3);
    // Declared before the command list is recorded and kept until the test ends: the list refers
    // to the buffers without owning them, so they must outlive its execution.
    std::unique_ptr<RenderBuffer> upload = gpu.upload(bytes.data(), bytes.size());
    std::unique_ptr<RenderBuffer> part = gpu.buffer(1000, RenderHeapType::DEFAULT);
    gpu.run([&](RenderCommandList& list) {
        const RenderBufferBarrier barriers[] = {{upload.get(), RenderBufferAccess::READ},
                                                {part.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        // Destination first, then source, each with its byte offset: bytes 300 to 499 of the
        // upload land at 100 to 299 of `part`. The two offsets differ so that swapped or ignored
        // offsets would show.
        list.copyBufferRegion({part.get(), 100}, {upload.get(), 300}, 200);
    });
    const std::vector<std::uint8_t> read = gpu.read(*part, 1000);
    // An assertion, not an expectation: the iterators below reach 300 bytes into the vector, which
    // would be out of range if the read had come back short.
    ASSERT_EQ(read.size(), 1000u);
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 100, read.begin() + 300),
              std::vector<std::uint8_t>(bytes.begin() + 300, bytes.begin() + 500));
    EXPECT_TRUE(gpu.notRemoved());
}

// Pooled buffers of the upload and readback heaps, and a pooled texture.
TEST(D3D12GpuMemoryTest, PooledResourcesRoundTrip) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    std::unique_ptr<RenderPool> uploadPool = gpu.device().createPool({RenderHeapType::UPLOAD, 1, 0, false, false});
    std::unique_ptr<RenderPool> readbackPool = gpu.device().createPool({RenderHeapType::READBACK, 0, 0, true, true});
    Vaelo::testing::expectPooledBufferCopy(gpu, *uploadPool, *readbackPool);

    // The pool is declared before the texture placed in it, so that the texture, destroyed in
    // reverse order, goes first.
    std::unique_ptr<RenderPool> texturePool = gpu.device().createPool({RenderHeapType::DEFAULT, 0, 0, false, false});
    std::unique_ptr<RenderTexture> pooled = texturePool->createTexture(
        textureDesc(RenderTextureDimension::TEXTURE_2D, 64, 64, 1, 1, RenderFormat::R8G8B8A8_UNORM));
    EXPECT_NE(static_cast<D3D12Texture&>(*pooled).resource, nullptr);
    EXPECT_TRUE(gpu.notRemoved());
}

// Four levels filled from footprints, copied whole into another texture and read back level by
// level; a block-compressed texture in and out byte for byte.
TEST(D3D12GpuMemoryTest, TexturesRoundTripThroughFootprints) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    Vaelo::testing::expectMipLevelCopies(gpu);

    // An 8 x 8 BC1 texture: two rows of two blocks, each footprint row on a 256-byte step.
    const RenderTextureDesc bcDesc =
        textureDesc(RenderTextureDimension::TEXTURE_2D, 8, 8, 1, 1, RenderFormat::BC1_UNORM);
    // BC1 stores a block of 4 x 4 texels in 8 bytes, so a row of this texture is two blocks, or 16
    // bytes of data, and there are 8 / 4 = 2 such rows.
    std::unique_ptr<RenderTexture> compressed = gpu.device().createTexture(bcDesc);
    // 256 bytes of a block row are 32 blocks: a footprint 128 texels wide.
    const std::vector<std::uint8_t> blocks = pattern(2 * 256, 77);
    std::unique_ptr<RenderBuffer> blockUpload = gpu.upload(blocks.data(), blocks.size());
    std::unique_ptr<RenderBuffer> blockReadback = gpu.buffer(blocks.size(), RenderHeapType::READBACK);
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toDest = {compressed.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        // The footprint is given in texels, not blocks: a region of 8 x 8, with rows 128 texels
        // wide. 128 / 4 blocks of 8 bytes make the 256-byte row step, and two rows take up the
        // whole 512-byte buffer.
        list.copyTextureRegion(
            RenderTextureCopyLocation::Subresource(compressed.get()),
            RenderTextureCopyLocation::PlacedFootprint(blockUpload.get(), RenderFormat::BC1_UNORM, 8, 8, 1, 128), 0, 0,
            0, nullptr);
        // The texture was just written and is now read in the same list. The change of layout also
        // orders the two copies; without it the second could read blocks the first had not
        // finished writing.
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
    // run() has waited for the queue to finish, so the copied blocks are in the buffer by the time
    // it is mapped.
    const auto* mapped = static_cast<const std::uint8_t*>(blockReadback->map());
    ASSERT_NE(mapped, nullptr);
    // These are rows of blocks, not of texels. Row 0 compares bytes 0 to 15 and row 1 bytes 256 to
    // 271; bytes 16 to 255 of a row are padding the copy need not fill.
    for (std::size_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        // The two blocks of the row; the rest of the footprint row is not the texture's.
        EXPECT_EQ(std::vector<std::uint8_t>(mapped + row * 256, mapped + row * 256 + 16),
                  std::vector<std::uint8_t>(blocks.begin() + row * 256, blocks.begin() + row * 256 + 16));
    }
    blockReadback->unmap();
    EXPECT_TRUE(gpu.notRemoved());
}

TEST(D3D12GpuCommandTest, ClearsWholeAndInRectangles) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    Vaelo::testing::expectClearsWholeAndInRectangles(gpu);
    EXPECT_TRUE(gpu.notRemoved());
}

// A four-sample target cleared to `color` and made ready to resolve into `resolved`.
struct MultisampledSource {
    ColorTarget target;
    // Must stay declared above `resolved`: members are initialized in the order of declaration,
    // and the constructor creates that texture from this description. The tests also pass it to
    // read() so that the readback matches the texture.
    RenderTextureDesc resolvedDesc = Vaelo::testing::targetDesc(RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> resolved;

    explicit MultisampledSource(RenderDevice& device)
        : target(device, 4), resolved(device.createTexture(resolvedDesc)) {}

    // Expects a list that is being recorded. It leaves the target as the resolve's source and
    // `resolved` as its destination, so the caller can record the resolve as the next command. It
    // may be called again in a later list, as the region test does with a second color.
    void clear(RenderCommandList& list, const RenderColor& color) {
        target.bind(list);
        list.clearColor(0, color);
        const RenderTextureBarrier toResolve[] = {{target.texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
    }
};

TEST(D3D12GpuCommandTest, MultisampledClearResolves) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    // The mask has a bit for each sample count, with the count as its value: one sample is 0x1,
    // four samples are 0x4. This is asserted before MultisampledSource makes its four-sample
    // target.
    ASSERT_NE(gpu.device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 0x4u, 0u);
    MultisampledSource source(gpu.device());
    gpu.run([&](RenderCommandList& list) {
        source.clear(list, {0.0f, 0.0f, 1.0f, 1.0f});
        list.resolveTexture(source.resolved.get(), source.target.texture.get());
    });
    // The samples of a texel all hold the clear color, so averaging them gives that color exactly.
    // Blue is the bytes 00 00 FF FF in R8G8B8A8, which a little-endian word reads as 0xFFFF0000.
    EXPECT_TRUE(Vaelo::testing::allTexels(gpu.read(*source.resolved, source.resolvedDesc), 0xFFFF0000u));
    EXPECT_TRUE(gpu.notRemoved());
}

// A rectangle of a four-sample target resolved to a place in another texture.
TEST(D3D12GpuCommandTest, MultisampledClearResolvesInARegion) {
    if (platform::testing::under_wine()) {
        GTEST_SKIP() << "Wine 8.0's Direct3D 12 leaves ResolveSubresourceRegion a stub that does nothing";
    }
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    MultisampledSource source(gpu.device());
    gpu.run([&](RenderCommandList& list) {
        // A whole resolve first fills the destination with blue, so that the texels outside the
        // region have a known value when the second pass resolves red into part of it.
        source.clear(list, {0.0f, 0.0f, 1.0f, 1.0f});
        list.resolveTexture(source.resolved.get(), source.target.texture.get());
    });
    // Left, top, right and bottom, with the right and bottom edges excluded: a region 16 texels
    // wide and 8 high.
    const RenderRect rect = {4, 8, 20, 16};
    gpu.run([&](RenderCommandList& list) {
        source.clear(list, {1.0f, 0.0f, 0.0f, 1.0f});
        list.resolveTextureRegion(source.resolved.get(), 30, 40, source.target.texture.get(), &rect);
    });
    const TexturePixels pixels = gpu.read(*source.resolved, source.resolvedDesc);
    ASSERT_FALSE(pixels.bytes.empty());
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // The region is placed with its corner at (30, 40), so it covers x from 30 to 45 (30 +
            // 20 - 4 = 46 is outside) and y from 40 to 47 (40 + 16 - 8 = 48 is outside). Red there
            // is the word 0xFF0000FF; the blue of the first pass must remain everywhere else.
            const bool inside = x >= 30 && x < 46 && y >= 40 && y < 48;
            ASSERT_EQ(pixels.word(x, y), inside ? 0xFF0000FFu : 0xFFFF0000u) << x << ", " << y;
        }
    }
    EXPECT_TRUE(gpu.notRemoved());
}

// A fence signalled by an execution without lists is waited for, again and again; lists are
// recorded again after they ran.
TEST(D3D12GpuCommandTest, FencesAndListsAreReused) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    std::unique_ptr<RenderCommandFence> fence = gpu.device().createCommandFence();
    for (int i = 0; i < 3; ++i) {
        // With no lists and no semaphores the call does nothing but signal the fence. The wait
        // that follows would hang if an empty execution skipped the signal.
        gpu.queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
        gpu.queue->waitForCommandFence(fence.get());
    }
    const auto& d3dFence = static_cast<D3D12CommandFence&>(*fence);
    // The Direct3D fence counts upwards instead of being reset, so three signals must have brought
    // it to at least 3. The cast reaches the counter, which the general fence interface is not
    // used for here.
    EXPECT_GE(d3dFence.d3d->GetCompletedValue(), 3u);

    const std::vector<std::uint8_t> first = pattern(256, 1);
    const std::vector<std::uint8_t> second = pattern(256, 2);
    std::unique_ptr<RenderBuffer> firstUpload = gpu.upload(first.data(), first.size());
    std::unique_ptr<RenderBuffer> secondUpload = gpu.upload(second.data(), second.size());
    std::unique_ptr<RenderBuffer> target = gpu.buffer(256, RenderHeapType::DEFAULT);
    std::unique_ptr<RenderCommandList> list = gpu.queue->createCommandList(RenderCommandListType::DIRECT);
    for (RenderBuffer* source : {firstUpload.get(), secondUpload.get()}) {
        // The same list is recorded again in the second pass. Direct3D 12 forbids resetting a
        // command allocator while its commands still run, so the fence wait below has to come
        // before the loop gets back here.
        list->begin();
        const RenderBufferBarrier barriers[] = {{source, RenderBufferAccess::READ},
                                                {target.get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COPY, barriers, 2, nullptr, 0);
        list->copyBuffer(target.get(), source);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        gpu.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        gpu.queue->waitForCommandFence(fence.get());
        // The two patterns differ, so the second pass succeeds only if the list ran its new
        // commands. A list that replayed its first recording would leave `first` in the target.
        EXPECT_EQ(gpu.read(*target, 256), source == firstUpload.get() ? first : second);
    }
    EXPECT_TRUE(gpu.notRemoved());
}

// A semaphore makes a copy on the copy queue wait for a clear on the direct queue.
TEST(D3D12GpuCommandTest, SemaphoreOrdersQueues) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    std::unique_ptr<RenderCommandQueue> copyQueue = gpu.device().createCommandQueue(RenderCommandListType::COPY);
    ColorTarget target(gpu.device());
    // A row of 64 texels at 4 bytes is 256 bytes, which is already the row alignment Direct3D 12
    // asks of a footprint. The rows thus follow one another without padding, and the buffer can be
    // checked below as one run of 64 * 64 words.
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
    // The same barrier as at the end of the clear list, now recorded for the copy queue. When this
    // list runs, the texture is already in COPY_SOURCE; a copy list could not itself take it out
    // of a render target state.
    copy->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    copy->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, 64, 64, 1, 64),
        RenderTextureCopyLocation::Subresource(target.texture.get()), 0, 0, 0, nullptr);
    copy->end();

    std::unique_ptr<RenderCommandSemaphore> cleared = gpu.device().createCommandSemaphore();
    std::unique_ptr<RenderCommandFence> fence = gpu.device().createCommandFence();
    // One array serves both submissions: the clear passes it in the signal position, after the
    // lists and the waits, and the copy passes it in the wait position.
    RenderCommandSemaphore* semaphores[] = {cleared.get()};
    const RenderCommandList* clearLists[] = {clear.get()};
    const RenderCommandList* copyLists[] = {copy.get()};
    // As with a binary semaphore, the signal is submitted before its wait.
    gpu.queue->executeCommandLists(clearLists, 1, nullptr, 0, semaphores, 1, nullptr);
    // The fence is attached to the copy alone. As the copy cannot start before the clear has
    // signalled the semaphore, waiting for this fence means that both lists have finished and may
    // be destroyed when the test ends.
    copyQueue->executeCommandLists(copyLists, 1, semaphores, 1, nullptr, 0, fence.get());
    copyQueue->waitForCommandFence(fence.get());

    const auto* mapped = static_cast<const std::uint8_t*>(readback->map());
    ASSERT_NE(mapped, nullptr);
    // Mismatches are counted instead of asserted one by one, so that the buffer is unmapped before
    // the check and a failure gives one message rather than up to 4096. Opaque green is the word
    // 0xFF00FF00.
    const std::uint32_t wrong = Vaelo::testing::wordsOtherThan(mapped, 64 * 64, 0xFF00FF00u);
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

    // The second number is how many descriptors a range holds, the third its binding. The set
    // calls below use neither: they count descriptors through the ranges in order. The two
    // textures are therefore 1 and 2, the buffer after them 3, and the sampler 6 although its
    // binding is 0.
    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                            {RenderDescriptorRangeType::TEXTURE, 2, 1, nullptr},
                                            {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 3, nullptr},
                                            {RenderDescriptorRangeType::FORMATTED_BUFFER, 1, 4, nullptr},
                                            {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 5, nullptr},
                                            {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr}};
    const RenderDescriptorSetDesc setDesc = {ranges, 6, false, 0};
    RenderPipelineLayoutDesc layoutDesc;
    // The layout points at the same description the set is later created from, which keeps the two
    // compatible when the set is bound.
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(layoutDesc);
    ASSERT_NE(layout, nullptr);

    // Direct3D 12 requires the size of a constant buffer view to be a multiple of 256 bytes, so
    // this is the smallest it can be.
    std::unique_ptr<RenderBuffer> constants = gpu.buffer(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
    std::unique_ptr<RenderBuffer> storage =
        gpu.buffer(1024, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    const RenderTextureDesc sampledDesc =
        textureDesc(RenderTextureDimension::TEXTURE_2D, 16, 16, 1, 1, RenderFormat::R8G8B8A8_UNORM);
    std::unique_ptr<RenderTexture> texture = device.createTexture(sampledDesc);
    const RenderBufferStructuredView structured = {16, 0};
    // A typed view of a buffer, and a read-write view of the second level of a texture.
    std::unique_ptr<RenderBuffer> typed = gpu.buffer(1024, RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED);
    std::unique_ptr<RenderBufferFormattedView> typedView = typed->createBufferFormattedView(RenderFormat::R32_UINT);
    ASSERT_NE(typedView, nullptr);
    const RenderTextureDesc writtenDesc =
        textureDesc(RenderTextureDimension::TEXTURE_2D, 16, 16, 1, 2, RenderFormat::R8G8B8A8_UNORM,
                    RenderTextureFlag::UNORDERED_ACCESS);
    std::unique_ptr<RenderTexture> written = device.createTexture(writtenDesc);
    RenderTextureViewDesc levelDesc;
    levelDesc.format = RenderFormat::R8G8B8A8_UNORM;
    levelDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    // One level, starting at slice 1. Slices count from zero, so this is the second of the
    // texture's two levels, 8 x 8 texels.
    levelDesc.mipLevels = 1;
    levelDesc.mipSlice = 1;
    std::unique_ptr<RenderTextureView> levelView = written->createTextureView(levelDesc);
    ASSERT_NE(levelView, nullptr);

    // Counted after the buffers, textures, views and sampler exist, so that whatever slots they
    // hold are already taken off and the differences below come from the set alone.
    const std::uint32_t viewsBefore = device.viewHeapAllocator->freeCount();
    const std::uint32_t samplersBefore = device.samplerHeapAllocator->freeCount();
    {
        // The set lives in this inner block so that it is destroyed before the counts are compared
        // again. run() waits for the queue, so its slots are not given back while the list is
        // still using them.
        std::unique_ptr<RenderDescriptorSet> set = device.createDescriptorSet(setDesc);
        // The view ranges hold 1 + 2 + 1 + 1 + 1 = 6 descriptors. That this is also the number of
        // ranges is chance: the sampler range is not among them and takes its one slot from the
        // sampler heap.
        EXPECT_EQ(device.viewHeapAllocator->freeCount(), viewsBefore - 6);
        EXPECT_EQ(device.samplerHeapAllocator->freeCount(), samplersBefore - 1);
        set->setBuffer(0, constants.get(), 256, nullptr, nullptr);
        // One texture fills both descriptors of its range, so that no slot of the set is left
        // unwritten when it is bound.
        set->setTexture(1, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set->setTexture(2, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set->setBuffer(3, storage.get(), 1024, &structured, nullptr);
        set->setBuffer(4, typed.get(), 1024, nullptr, typedView.get());
        set->setTexture(5, written.get(), RenderTextureLayout::GENERAL, levelView.get());
        set->setSampler(6, sampler.get());
        gpu.run([&](RenderCommandList& list) {
            // These layouts must be the ones the set was written with: SHADER_READ for the sampled
            // texture, GENERAL for the one with a read-write view.
            const RenderTextureBarrier toUse[] = {{texture.get(), RenderTextureLayout::SHADER_READ},
                                                  {written.get(), RenderTextureLayout::GENERAL}};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toUse, 2);
            // The layout goes before the set, since setting a root signature in Direct3D 12 drops
            // the tables bound under the previous one. Compute and graphics keep separate
            // bindings, so both are set. Nothing is dispatched or drawn; binding is what is
            // tested.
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
        // Without WS_VISIBLE the window stays hidden, and without a frame the width and height
        // given are those of the client area. A failure leaves a null handle instead of throwing,
        // so the test has to check get() before using it.
        window_ = CreateWindowExW(0, ClassName, L"D3D12 swap chain", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    }
    ~D3D12TestWindow() {
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }
    // A copy would hold the same handle, and its destructor would destroy the window a second
    // time.
    D3D12TestWindow(const D3D12TestWindow&) = delete;
    D3D12TestWindow& operator=(const D3D12TestWindow&) = delete;

    HWND get() const { return window_; }
    void resize(int width, int height) {
        // The two flags make the call ignore the zero position and the null window to insert
        // after, so nothing but the size changes.
        SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    }

private:
    static constexpr const wchar_t* ClassName = L"VaeloD3D12TestWindow";
    HWND window_ = nullptr;
};

// Acquires a texture of the swap chain, clears it to `color` and reads it back before it is
// presented.
TexturePixels clearAndPresent(D3D12Gpu& gpu, RenderSwapChain& swapChain, const RenderColor& color,
                              std::uint32_t& textureIndex) {
    // No semaphore is passed, as the work below is waited for on the CPU. On failure the result
    // has no bytes, which the callers test before they look at a texel.
    if (!swapChain.acquireTexture(nullptr, &textureIndex)) {
        ADD_FAILURE() << "no texture acquired";
        return {};
    }
    RenderTexture* texture = swapChain.getTexture(textureIndex);
    const RenderTexture* attachments[] = {texture};
    // Made anew for each call, because the texture depends on the index acquired. It is gone again
    // when the function returns, which matters for resizing: Direct3D 12 swap chains cannot resize
    // while references to their buffers are held.
    std::unique_ptr<RenderFramebuffer> framebuffer = gpu.device().createFramebuffer({attachments, 1, nullptr, false});
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toTarget = {texture, RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, color);
    });
    // The size is asked of the swap chain each time, so the same function works after a resize.
    // The format is fixed and has to match the one the test creates the swap chain with.
    const RenderTextureDesc desc = textureDesc(RenderTextureDimension::TEXTURE_2D, swapChain.getWidth(),
                                               swapChain.getHeight(), 1, 1, RenderFormat::B8G8R8A8_UNORM);
    TexturePixels pixels = gpu.read(*texture, desc);
    // The layout for presenting is set last, after both the clear and the copy that read() makes,
    // since either needs the texture in a layout of its own.
    gpu.run([&](RenderCommandList& list) {
        const RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
        list.barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
    });
    // There are no semaphores to wait for: run() has already waited until the texture's last
    // commands were done.
    EXPECT_TRUE(swapChain.present(textureIndex, nullptr, 0));
    return pixels;
}

// The flip swap chain on a Win32 window: its textures take clears and are presented in turn,
// and a resized window gives textures of the new size.
TEST(D3D12GpuSwapChainTest, PresentsAndFollowsTheWindowSize) {
    D3D12Gpu gpu;
    ASSERT_TRUE(gpu);
    // Declared before the swap chain, so that if an assertion ends the test early the swap chain
    // is destroyed while its window still exists.
    D3D12TestWindow window(64, 48);
    ASSERT_NE(window.get(), nullptr);
    std::unique_ptr<RenderSwapChain> swapChain =
        gpu.queue->createSwapChain(window.get(), 2, RenderFormat::B8G8R8A8_UNORM);
    ASSERT_NE(swapChain, nullptr);
    ASSERT_FALSE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getWindow(), window.get());
    EXPECT_EQ(swapChain->getWidth(), 64u);
    EXPECT_EQ(swapChain->getHeight(), 48u);
    EXPECT_EQ(swapChain->getTextureCount(), 2u);
    EXPECT_FALSE(swapChain->needsResize());

    std::uint32_t first = 0;
    const TexturePixels red = clearAndPresent(gpu, *swapChain, {1.0f, 0.0f, 0.0f, 1.0f}, first);
    // 64 * 48 * 4 = 12288 bytes, asserted before the corners are read. An empty result from a
    // failed acquire stops the test here.
    ASSERT_EQ(red.bytes.size(), 64u * 48 * 4);
    // B8G8R8A8: red is the third byte.
    EXPECT_EQ(red.word(0, 0), 0xFFFF0000u);
    EXPECT_EQ(red.word(63, 47), 0xFFFF0000u);
    std::uint32_t second = 0;
    const TexturePixels blue = clearAndPresent(gpu, *swapChain, {0.0f, 0.0f, 1.0f, 1.0f}, second);
    ASSERT_FALSE(blue.bytes.empty());
    EXPECT_EQ(blue.word(10, 10), 0xFF0000FFu);
    // With two textures presented in turn, the second acquire has to give the other one.
    EXPECT_NE(first, second);
    swapChain->wait();

    window.resize(40, 32);
    // Resizing the window does not change the swap chain by itself: it reports the difference
    // until resize() is called, and then takes the client area's new size.
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), 40u);
    EXPECT_EQ(swapChain->getHeight(), 32u);
    std::uint32_t third = 0;
    const TexturePixels green = clearAndPresent(gpu, *swapChain, {0.0f, 1.0f, 0.0f, 1.0f}, third);
    EXPECT_EQ(green.width, 40u);
    // 5120 bytes. A row of 40 texels is 160 bytes, less than the 256-byte step of a footprint, so
    // this also checks that the readback returns rows without their padding.
    ASSERT_EQ(green.bytes.size(), 40u * 32 * 4);
    EXPECT_EQ(green.word(39, 31), 0xFF00FF00u);
    // Destroyed here rather than at the end of the scope, so that the check for a removed device
    // covers the swap chain's destruction too.
    swapChain.reset();
    EXPECT_TRUE(gpu.notRemoved());
}

} // namespace
