/*
 * Tests the mock of the render interface: what it logs, which misuse it turns into a test failure,
 * and what its objects answer. A device comes from an interface or stands alone, and the calls on
 * it and on the objects made from it land in one log, where an object goes by its kind and a
 * number, such as texture#1. Misuse shows up as a nonfatal gtest failure, which one test captures
 * through gtest-spi, while breaches() lets a test assert that there was none. Creators must
 * outlive what they created, so the tests declare the device first and rely on reverse
 * destruction, or reset the pointers by hand.
 */
#include "vaelo/testing/mock_render_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// UPLOAD memory can be mapped by the CPU. Tests that need another heap overwrite heapType on the
// returned copy.
RenderBufferDesc uploadBuffer(std::uint64_t size) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = RenderHeapType::UPLOAD;
    return desc;
}

// Multisampling stays at its default of one sample, logged as samples=1; the RENDER_TARGET flag is
// logged as flags=0x1.
RenderTextureDesc colorTarget(std::uint32_t width, std::uint32_t height) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    return desc;
}

// Makes the texture colour attachment 0, with no depth. colorAttachments takes the address of the
// by-value parameter, which dies when this function returns, so the descriptor is good for this
// one call.
std::unique_ptr<RenderFramebuffer> framebufferOver(RenderDevice& device, const RenderTexture* texture) {
    RenderFramebufferDesc desc;
    desc.colorAttachments = &texture;
    desc.colorAttachmentsCount = 1;
    return device.createFramebuffer(desc);
}

// Records two frames and a teardown, then compares the whole log with a list built by hand, so an
// extra, missing or reordered call fails as surely as a wrong argument.
TEST(MockRenderDevice, ACorrectFrameAndTeardownPassSilently) {
    // Kept alive to the end, because the breaches and the log are read from it after the device is
    // gone.
    auto rhi = std::make_unique<MockRenderInterface>();
    std::unique_ptr<RenderDevice> device = rhi->createDevice();
    std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderCommandList> list = queue->createCommandList(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
    std::unique_ptr<RenderBuffer> staging = device->createBuffer(uploadBuffer(64));
    std::unique_ptr<RenderTexture> target = device->createTexture(colorTarget(320, 240));
    // An empty view descriptor is logged with its raw values, format UNKNOWN and mips=0+0, not
    // with those of the texture.
    std::unique_ptr<RenderTextureView> view = target->createTextureView({});
    std::unique_ptr<RenderFramebuffer> framebuffer = framebufferOver(*device, target.get());
    // The descriptor gave no size; 320 x 240 comes from the attached texture.
    EXPECT_EQ(framebuffer->getWidth(), 320u);
    EXPECT_EQ(framebuffer->getHeight(), 240u);

    // The second pass shows that a list can begin again after end, and that a fence can be waited
    // on again once a new execution has signalled it.
    for (int frame = 0; frame < 2; ++frame) {
        list->begin();
        // On the second pass the texture is already in COLOR_WRITE; repeating the barrier is
        // logged again and is no breach.
        const RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        // Needed in each recording, since the binding is dropped between them and both the clear
        // and the draw require one.
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        list->drawInstanced(3, 1, 0, 0);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        // Passing the fence marks it as signalled, which the wait below requires and uses up.
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }
    EXPECT_EQ(static_cast<MockRenderTexture&>(*target).layout(), RenderTextureLayout::COLOR_WRITE);

    // Children go before their creator: the view before the texture, the list before the queue,
    // and everything before the device. The order here is also the order of the destroyed entries
    // in the log.
    framebuffer.reset();
    view.reset();
    target.reset();
    staging.reset();
    fence.reset();
    list.reset();
    queue.reset();
    device.reset();
    EXPECT_THAT(rhi->breaches(), IsEmpty());

    const std::vector<std::string> frame = {
        "list#1 begin",
        "list#1 barriers stages=0x1 texture#1:COLOR_WRITE",
        "list#1 setFramebuffer framebuffer#1",
        "list#1 clearColor 0 (0,0,0,1) all",
        "list#1 drawInstanced 3 1 0 0",
        "list#1 end",
        "queue#1 executeCommandLists [list#1] wait=[] signal=[] fence=fence#1",
        "queue#1 waitForCommandFence fence#1",
    };
    // Numbers run per kind and start at 1, so each of these first objects is #1 no matter what was
    // created before it.
    std::vector<std::string> expected = {
        "interface#1 createDevice -> device#1",
        "device#1 createCommandQueue DIRECT -> queue#1",
        "queue#1 createCommandList DIRECT -> list#1",
        "device#1 createCommandFence -> fence#1",
        "device#1 createBuffer size=64 heap=UPLOAD flags=0x0 -> buffer#1",
        "device#1 createTexture 2D 320x240x1 mips=1 samples=1 format=R8G8B8A8_UNORM flags=0x1 -> texture#1",
        "texture#1 createTextureView UNKNOWN mips=0+0 -> textureView#1",
        "device#1 createFramebuffer color=[texture#1] depth=null -> framebuffer#1",
    };
    // One copy per pass of the loop. The entries are identical because the loop creates no objects
    // and so no number moves on.
    expected.insert(expected.end(), frame.begin(), frame.end());
    expected.insert(expected.end(), frame.begin(), frame.end());
    // Same order as the resets above. The interface has no entry because it is still alive.
    for (const char* name :
         {"framebuffer#1", "textureView#1", "texture#1", "buffer#1", "fence#1", "list#1", "queue#1", "device#1"}) {
        expected.push_back(std::string(name) + " destroyed");
    }
    EXPECT_EQ(rhi->log().calls, expected);
}

// Each case commits one misuse and gives the text its failure must contain. The lambdas capture
// nothing and build their own device, so numbering restarts at #1 and no state passes from one
// case to the next.
TEST(MockRenderDevice, EachBreachOfTheRulesFailsTheTest) {
    struct Case {
        const char* message;
        std::function<void()> breach;
    };
    const Case cases[] = {
        {"device#1 destroyed before its children buffer#1",
         [] {
             // On the heap so that it can go before the buffer. The buffer then dies at the end of
             // the lambda with its device gone, which must not raise a second failure.
             auto device = std::make_unique<MockRenderDevice>();
             auto buffer = device->createBuffer(uploadBuffer(16));
             device.reset();
         }},
        {"queue#1 destroyed before its children list#1",
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto list = queue->createCommandList(RenderCommandListType::DIRECT);
             // Without this reset, reverse declaration order would destroy the list before the
             // queue and nothing would be reported.
             queue.reset();
         }},
        {"texture#1 destroyed before its children textureView#1",
         [] {
             MockRenderDevice device;
             auto texture = device.createTexture(colorTarget(8, 8));
             auto view = texture->createTextureView({});
             // The view counts as a child of the texture it was made from, not of the device, so
             // the message names texture#1.
             texture.reset();
         }},
        {"list#1 dispatch 1 1 1 without begin",
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::COMPUTE);
             auto list = queue->createCommandList(RenderCommandListType::COMPUTE);
             // The message repeats the call as the log would show it, arguments included, and then
             // names the broken rule.
             list->dispatch(1, 1, 1);
         }},
        {"list#1 end without begin",
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
             // The list is a temporary that dies at the end of this statement, before the queue,
             // so the teardown adds no failure of its own.
             queue->createCommandList(RenderCommandListType::DIRECT)->end();
         }},
        {"list#1 begin while recording",
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto list = queue->createCommandList(RenderCommandListType::DIRECT);
             list->begin();
             // The list is still recording when it is destroyed. That raises nothing, or the case
             // would see two failures and not pass.
             list->begin();
         }},
        {"queue#1 executes list#1 while it is recording",
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto list = queue->createCommandList(RenderCommandListType::DIRECT);
             list->begin();
             const RenderCommandList* lists[] = {list.get()};
             queue->executeCommandLists(lists, 1);
         }},
        {"queue#2 executes list#1, a list of another queue",
         [] {
             MockRenderDevice device;
             auto first = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto second = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto list = first->createCommandList(RenderCommandListType::DIRECT);
             const RenderCommandList* lists[] = {list.get()};
             // The list was never recorded either, but only its belonging to the first queue is
             // reported.
             second->executeCommandLists(lists, 1);
         }},
        {"queue#1 waits on fence#1, which no execution signalled since the last wait",
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto fence = device.createCommandFence();
             // A new fence starts unsignalled, so waiting before any execution is already a
             // breach.
             queue->waitForCommandFence(fence.get());
         }},
        {"queue#1 waits on fence#1, which no execution signalled since the last wait",
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto fence = device.createCommandFence();
             // An execution without lists still signals the fence. The first wait uses that signal
             // up, and the second one is reported.
             queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
             queue->waitForCommandFence(fence.get());
             queue->waitForCommandFence(fence.get());
         }},
        {"list#1 drawInstanced 3 1 0 0 without a framebuffer",
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto list = queue->createCommandList(RenderCommandListType::DIRECT);
             // Begun and ended properly, so that the absent framebuffer is the only breach.
             list->begin();
             list->drawInstanced(3, 1, 0, 0);
             list->end();
         }},
        {"list#1 drawIndexedInstanced 6 1 0 0 0 without a framebuffer", // bindings end with the recording
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto list = queue->createCommandList(RenderCommandListType::DIRECT);
             auto texture = device.createTexture(colorTarget(8, 8));
             auto framebuffer = framebufferOver(device, texture.get());
             list->begin();
             // Bound in the first recording on purpose: if the binding were kept, the draw in the
             // second one would pass.
             list->setFramebuffer(framebuffer.get());
             list->end();
             list->begin();
             list->drawIndexedInstanced(6, 1, 0, 0, 0);
             list->end();
         }},
        {"list#1 clearDepth true 1 all without a framebuffer",
         [] {
             MockRenderDevice device;
             auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
             auto list = queue->createCommandList(RenderCommandListType::DIRECT);
             list->begin();
             // Setting null is allowed and leaves nothing bound, so the clear is what gets
             // reported.
             list->setFramebuffer(nullptr);
             list->clearDepth(true, 1.0f);
             list->end();
         }},
        {"buffer#1 maps memory the CPU cannot reach (heap DEFAULT)",
         [] {
             MockRenderDevice device;
             RenderBufferDesc desc = uploadBuffer(16);
             desc.heapType = RenderHeapType::DEFAULT;
             // Besides the report, map() has to return null; a pointer would make this check fail
             // as well and give the case two failures.
             EXPECT_EQ(device.createBuffer(desc)->map(), nullptr);
         }},
        {"descriptorSet#1 descriptor 3 is past its 3 descriptors",
         [] {
             MockRenderDevice device;
             const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                                     {RenderDescriptorRangeType::TEXTURE, 8, 1, nullptr}};
             // The set holds 3 descriptors, not 9: 1 from the first range plus 2 for the last
             // range, whose own count of 8 gives way to the 2 at the end of this descriptor.
             RenderDescriptorSetDesc desc{ranges, 2, true, 2};
             auto set = device.createDescriptorSet(desc);
             // Index 2 is the last valid one and must pass quietly, null sampler included; index 3
             // is the first past the end.
             set->setSampler(2, nullptr);
             set->setSampler(3, nullptr);
         }},
    };
    for (const Case& c : cases) {
        // Passes on exactly one nonfatal failure that contains the message as a substring. None,
        // two or a fatal one fails the test.
        EXPECT_NONFATAL_FAILURE(c.breach(), c.message);
    }
}

TEST(MockRenderDevice, ReportsWhatTheTestSetsAndBacksMappableBuffersWithMemory) {
    MockRenderInterface rhi;
    rhi.deviceSettings.capabilities.sampleLocations = true;
    rhi.deviceSettings.description.name = "mock GPU";
    // Gives an entry to this format alone. A format without one falls back to COUNT_1, as the
    // R8G8B8A8_UNORM check shows.
    rhi.deviceSettings.sampleCounts[RenderFormat::D32_FLOAT] = COUNT_1 | COUNT_4;
    auto device = rhi.createDevice();
    EXPECT_TRUE(device->getCapabilities().sampleLocations);
    EXPECT_EQ(device->getDescription().name, "mock GPU");
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::D32_FLOAT), COUNT_1 | COUNT_4);
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM), COUNT_1);
    EXPECT_FALSE(device->firstOptionalQuery());
    EXPECT_FALSE(device->secondOptionalQuery());
    EXPECT_EQ(rhi.getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);

    // Takes its size from the upload descriptor and swaps the heap, so the loop covers both UPLOAD
    // and READBACK.
    RenderBufferDesc readback = uploadBuffer(32);
    readback.heapType = RenderHeapType::READBACK;
    for (const RenderBufferDesc& desc : {uploadBuffer(32), readback}) {
        auto buffer = device->createBuffer(desc);
        auto* bytes = static_cast<std::uint8_t*>(buffer->map());
        // Fatal, because the memset would otherwise write through a null pointer.
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, 0x5A, 32);
        buffer->unmap();
        EXPECT_EQ(static_cast<MockRenderBuffer&>(*buffer).bytes().size(), 32u);
        // Read after unmap, so the bytes must stay with the buffer. Index 31 is the last of the
        // 32.
        EXPECT_EQ(static_cast<MockRenderBuffer&>(*buffer).bytes()[31], 0x5A);
    }

    const std::uint8_t code[] = {1, 2, 3};
    // Three arbitrary bytes are accepted as SPIR-V: the mock keeps the code without checking it.
    // The null entry point name reads back as an empty string.
    auto shader = device->createShader(code, sizeof(code), nullptr, RenderShaderFormat::SPIRV);
    EXPECT_EQ(static_cast<MockRenderShader&>(*shader).bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(static_cast<MockRenderShader&>(*shader).entryPointName(), "");

    // createDevice then returns null, which is an answer for the caller to handle and not a test
    // failure.
    rhi.deviceAvailable = false;
    EXPECT_EQ(rhi.createDevice(), nullptr);
}

// A failed creation still returns an object, so a null check does not reveal it. Calls on such an
// object have no effect and are no breach.
TEST(MockRenderDevice, ObjectsWhoseCreationFailedAreInert) {
    MockRenderDevice device;
    device.failCreations = true;
    auto buffer = device.createBuffer(uploadBuffer(16));
    ASSERT_NE(buffer, nullptr);
    // The heap is UPLOAD, so the null comes from the failed creation and not from the heap rule.
    EXPECT_EQ(buffer->map(), nullptr);
    buffer->setName("dropped");
    EXPECT_EQ(static_cast<MockRenderBuffer&>(*buffer).debugName(), "");
    RenderClearValue clear;
    clear.format = RenderFormat::D32_FLOAT;
    clear.depth = 1.0f;
    RenderTextureDesc desc = colorTarget(4, 4);
    desc.optimizedClearValue = &clear;
    auto texture = device.createTexture(desc);
    EXPECT_TRUE(static_cast<MockRenderTexture&>(*texture).inert());
    // The stored descriptor drops the caller's pointer, which may point at a local such as clear.
    // The value itself is kept apart and comes from clearValue(), even for an inert texture.
    EXPECT_EQ(static_cast<MockRenderTexture&>(*texture).desc().optimizedClearValue, nullptr);
    EXPECT_EQ(static_cast<MockRenderTexture&>(*texture).clearValue()->depth, 1.0f);
    // A failed attempt is logged too and uses up a number; only the suffix tells it from a
    // success.
    EXPECT_THAT(device.log().calls,
                Contains("device#1 createBuffer size=16 heap=UPLOAD flags=0x0 -> buffer#1 (failed)"));
    EXPECT_THAT(device.breaches(), IsEmpty());
}

TEST(MockRenderDevice, SwapChainFollowsTheWindowAndRefusesAZeroSize) {
    MockRenderDevice device;
    auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    auto swapChain = queue->createSwapChain(nullptr, 3, RenderFormat::B8G8R8A8_UNORM);
    auto& mock = static_cast<MockRenderSwapChain&>(*swapChain);
    EXPECT_EQ(swapChain->getTextureCount(), 3u);
    EXPECT_FALSE(swapChain->needsResize());
    // Starts outside the valid 0 to 2, so a call that succeeds without writing the index is
    // noticed.
    std::uint32_t index = 99;
    // Indices go up by one per call, 0 and then 1, with no present needed in between.
    ASSERT_TRUE(swapChain->acquireTexture(nullptr, &index));
    EXPECT_EQ(index, 0u);
    ASSERT_TRUE(swapChain->acquireTexture(nullptr, &index));
    EXPECT_EQ(index, 1u);

    // A window without area leaves the resize pending: needsResize() says true, yet resize()
    // refuses, and the caller has to try again once there is a size.
    mock.setWindowSize(0, 0);
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->resize());
    mock.setWindowSize(800, 600);
    EXPECT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getWidth(), 800u);
    // Index 2 is the last of the three textures. The view dies within this statement and so does
    // not outlive its texture.
    EXPECT_EQ(swapChain->getTexture(2)->createTextureView({}) != nullptr, true);
    // Nothing was set for these two; vsync on and a rate of 60 are the defaults.
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->getRefreshRate(), 60u);
}

// Graphics and compute pipelines answer index 0 for an arbitrary name. Ray tracing pipelines
// number the library symbols first, in order, and the hit groups after them.
TEST(MockRenderDevice, PipelineProgramsAreFoundByName) {
    MockRenderDevice device;
    EXPECT_EQ(device.createGraphicsPipeline({})->getProgram("anything").programIndex, 0u);
    EXPECT_EQ(device.createComputePipeline({})->getProgram("anything").programIndex, 0u);

    // RayGen has no second name and is found by its own; MissImpl is given the name Miss and is
    // looked up by that.
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGen", RenderRaytracingShaderType::RAY_GENERATION, nullptr, nullptr, 0},
        {"MissImpl", RenderRaytracingShaderType::MISS, "Miss", nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary library{nullptr, symbols, 2};
    // ClosestHit is listed by no symbol of the library, which the mock accepts. With two symbols
    // at 0 and 1, the group gets index 2.
    const RenderRaytracingPipelineHitGroup hitGroup{"HitGroup", "ClosestHit", nullptr, nullptr};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = &hitGroup;
    desc.hitGroupsCount = 1;
    auto pipeline = device.createRaytracingPipeline(desc, nullptr);
    EXPECT_EQ(pipeline->getProgram("RayGen").programIndex, 0u);
    EXPECT_EQ(pipeline->getProgram("Miss").programIndex, 1u);
    EXPECT_EQ(pipeline->getProgram("HitGroup").programIndex, 2u);
}

} // namespace
