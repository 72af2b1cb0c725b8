/*
 * Drives the UI render interface on a recording back end and judges it by the log of device calls,
 * by the handles and sizes it answers, and by the release of what it lets go. MockUi supplies one
 * present step: begin() opens a frame, draw() sends it geometry, and end() runs the list and only
 * then lets held objects be destroyed. The frame cases compare that log with expected lines in
 * order, and one test repeats the lifetime check inside the real present queue. The later tests
 * cover images queued by name, from a single thread, from several threads and through the toolkit.
 * Expected lines name objects by creation number, so they depend on what MockUi creates and in
 * which order.
 */
#include "plixoui/rml_render_interface_vaelo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rml_replay.h"
#include "ui_test_fixture.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/testing/golden_image.h"
#include "vaelo/present_hook.h"
#include "vaelo/present_queue.h"
#include "vaelo/render_worker.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/mock_render_device.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;
using plixoui::RmlRenderInterface_Vaelo_impl;

// A renderer's present step in miniature on the recording back end: the direct list and the
// swap-chain framebuffer the UI frame hook is handed, and the interface under test. As the
// present thread does, a frame holds the hook's releases from its start until its list has run.
struct MockUi {
    // Everything a frame needs is created here, in an order the expected log lines rely on: the
    // swap-chain texture takes texture#1 and its framebuffer framebuffer#1, so the first texture a
    // case causes is texture#2. Creating another object here shifts those numbers.
    explicit MockUi(bool eight_samples, std::uint64_t max_texture_size = 16384) {
        if (eight_samples) {
            // Offered before the device and the interface are made. With this entry the interface
            // draws into eight-sample targets of its own; without it the cases expect one sample
            // and no extra target.
            rhi.deviceSettings.sampleCounts[RenderFormat::B8G8R8A8_UNORM] = COUNT_1 | COUNT_4 | COUNT_8;
        }
        // Lowered by the refusal test to 1024, so that a texture 1025 pixels wide is already too
        // large.
        rhi.deviceSettings.capabilities.maxTextureSize = max_texture_size;
        device = rhi.createDevice();
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList(RenderCommandListType::DIRECT);
        swap_texture = device->createTexture(plixoui_test::ui_target_desc(64, 32));
        const RenderTexture* attachment = swap_texture.get();
        framebuffer = device->createFramebuffer({&attachment, 1, nullptr});
        ui = std::make_unique<RmlRenderInterface_Vaelo_impl>(&rhi, device.get());
        fence = device->createCommandFence();
        // Drops the lines logged during construction, so a case sees only its own calls. The
        // numbering of objects is not restarted: the two geometry buffers already exist, and the
        // next buffer made is buffer#3.
        log().clear();
    }
    // A case may stop in the middle of a frame, as the vertex buffer case does after its second
    // begin(). The hold is counted outside this struct, so it has to be given back here or it
    // would last into later tests. The members are still alive while this body runs.
    ~MockUi() {
        if (holding) {
            presentHookReleases().letGo();
        }
    }

    // The cast is valid because `rhi` is the mock interface, whose device is the mock one.
    CallLog& log() { return static_cast<MockRenderDevice&>(*device).log(); }

    void begin(std::uint32_t width = 64, std::uint32_t height = 32) {
        // Taken before the list begins, so that whatever the interface gives up at any point of
        // the frame is kept until end() has waited for the list.
        presentHookReleases().hold();
        holding = true;
        list->begin();
        // The renderer has the swap-chain framebuffer bound when it hands the list to the UI.
        list->setFramebuffer(framebuffer.get());
        ui->begin_frame(list.get(), width, height);
    }
    // Ends the frame and runs its list to completion.
    void end() {
        // The interface is handed the swap-chain framebuffer again because with eight samples it
        // has been drawing elsewhere: it resolves its own target, binds this framebuffer and draws
        // the result into it.
        ui->end_frame(list.get(), framebuffer.get());
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // The wait has to come before letGo() below. The cases look for "destroyed" lines after
        // the "waitForCommandFence" line, and in the other order an object could go while the list
        // still used it.
        queue->waitForCommandFence(fence.get());
        // Cleared so that the destructor does not let go a second time.
        holding = false;
        presentHookReleases().letGo();
    }
    // A triangle of `vertex_count` vertices (at least 3) drawn with `handle`.
    void draw(Rml::TextureHandle handle, int vertex_count = 3) {
        // Only the first three vertices are indexed, so `vertex_count` changes nothing but the
        // number of bytes uploaded. A vertex takes 20 bytes: the default draw uploads 60 bytes of
        // vertices and 12 of indices.
        std::vector<Rml::Vertex> vertices(static_cast<std::size_t>(vertex_count));
        std::vector<int> indices = {0, 1, 2};
        ui->RenderGeometry(vertices.data(), vertex_count, indices.data(), 3, handle, {0.0f, 0.0f});
    }

    // Members are destroyed in reverse order: the interface goes first, then the fence,
    // framebuffer, texture, list and queue, then the device, and the back end last. Keep a new
    // member below whatever it uses.
    MockRenderInterface rhi;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderTexture> swap_texture;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RmlRenderInterface_Vaelo_impl> ui;
    bool holding = false;
};

// Counts log lines, not occurrences, so a line holding `part` twice adds one. The match is on any
// substring: "texture#1" would also be found in "texture#10".
std::size_t count_containing(const std::vector<std::string>& calls, const std::string& part) {
    std::size_t count = 0;
    for (const std::string& call : calls)
        count += call.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// One scripted use of MockUi with the log it must leave. `eight_samples` is needed before `run`,
// as it decides how the MockUi is built.
struct FrameCase {
    const char* name;
    bool eight_samples;
    std::function<void(MockUi&)> run;
    // Each must occur in a later log line than the one before.
    std::vector<std::string> in_order;
    // Parts that no log line may contain.
    std::vector<std::string> absent;
};

// Each expectation is a substring of a log line, so a case can give just the part it is about.
// Object numbers follow on from those MockUi used up: pipeline#1 is the one for single-sample
// drawing, pipeline#2 the one for the eight-sample target.
const FrameCase kFrameCases[] = {
    {"FirstLargeDrawGrowsVertexBufferAndFreesOldOnceTheFrameHasRun",
     false,
     [](MockUi& m) {
         m.begin();
         // 513 vertices of 20 bytes are 10260 bytes, more than the first vertex buffer holds. The
         // new one is made half as large again as needed, 15390 bytes, and the draw starts at its
         // offset 0. The index buffer still fits, so buffer#2 must stay.
         m.draw(0, 513);
         m.end();
         // Left open on purpose: this frame shows that the old buffer went before the next list
         // began and that the new one is mapped again. The destructor of MockUi gives the hold
         // back.
         m.begin();
     },
     // buffer#1 and #2 are the geometry buffers, #3 uploads the white texture.
     {"createBuffer size=15390 heap=UPLOAD flags=0x1 -> buffer#4", "setVertexBuffers 0 buffer#4+0:10260",
      "drawIndexedInstanced 3 1 0 0 0", "buffer#4 unmap", "list#1 end", "executeCommandLists [list#1]",
      "waitForCommandFence", "buffer#1 destroyed", "list#1 begin", "buffer#4 map"},
     {"buffer#2 destroyed"}},
    {"UntexturedGeometryUsesWhiteTextureMadeOnFirstUse",
     false,
     [](MockUi& m) {
         // Two draws in one frame show both halves of the rule. The first creates the white
         // texture and waits for its upload before drawing; the second creates nothing and takes
         // the next free space, vertices at byte 60 and indices at byte 12.
         m.begin();
         m.draw(0);
         m.draw(0);
         m.end();
         EXPECT_TRUE(m.ui->has_texture(0));
     },
     {"createTexture 2D 1x1x1 mips=1 samples=1 format=R8G8B8A8_UNORM", "copyTextureRegion texture#2[0]",
      "waitForCommandFence fence#1", "setTexture 0 texture#2 SHADER_READ", "barriers stages=0x1 texture#2:SHADER_READ",
      "drawIndexedInstanced", "setIndexBuffer buffer#2+12 size=12", "setVertexBuffers 0 buffer#1+60:60",
      "drawIndexedInstanced"},
     {"texture#3"}},
    {"ThreeByThreeTextureUsesA256BytePitch",
     false,
     [](MockUi& m) {
         // A row of 3 pixels is 12 bytes and is padded to 256, which the log gives as 64 pixels.
         // Three rows make 768 bytes, and the upload buffer is made half as large again: 1152.
         std::vector<std::uint8_t> pixels(3 * 3 * 4, 0x7F);
         Rml::TextureHandle handle = 0;
         // No frame has begun here: a texture upload does not need the frame's list. The handle is
         // 2 because 0 and 1 are reserved.
         ASSERT_TRUE(m.ui->GenerateTexture(handle, pixels.data(), {3, 3}));
         EXPECT_EQ(handle, 2u);
     },
     {"createTexture 2D 3x3x1", "createBuffer size=1152 heap=UPLOAD", "barriers stages=0x4 texture#2:COPY_DEST",
      "copyTextureRegion texture#2[0] at 0,0,0 buffer#3+0(R8G8B8A8_UNORM 3x3x1 row=64)"},
     {}},
    {"ReleasingReservedHandlesDoesNothing",
     false,
     [](MockUi& m) {
         // Both reserved handles are drawn with, released and drawn with again. Their textures,
         // texture#2 and texture#3, must outlive the release, and a texture#4 would mean that one
         // had been made anew.
         m.begin();
         m.draw(0);
         m.draw(1);
         m.ui->ReleaseTexture(0);
         m.ui->ReleaseTexture(1);
         m.draw(0);
         m.draw(1);
         m.end();
         EXPECT_TRUE(m.ui->has_texture(0));
         EXPECT_TRUE(m.ui->has_texture(1));
     },
     {"createTexture 2D 1x1x1", "createTexture 2D 1x1x1"},
     {"destroyed", "texture#4"}},
    // Released in the middle of a frame that drew with it: it goes once that frame has run.
    {"ReleasingIssuedHandleKeepsItsTextureUntilTheFrameHasRun",
     false,
     [](MockUi& m) {
         const std::uint8_t pixel[4] = {1, 2, 3, 4};
         Rml::TextureHandle handle = 0;
         ASSERT_TRUE(m.ui->GenerateTexture(handle, pixel, {1, 1}));
         m.begin();
         m.draw(handle);
         // The handle stops being known at once, while the device objects behind it live on until
         // the list has run. The descriptor set then goes before the texture it refers to.
         m.ui->ReleaseTexture(handle);
         EXPECT_FALSE(m.ui->has_texture(handle));
         m.end();
     },
     {"-> texture#2", "-> descriptorSet#2", "setGraphicsDescriptorSet descriptorSet#2", "drawIndexedInstanced",
      "list#1 end", "waitForCommandFence", "descriptorSet#2 destroyed", "texture#2 destroyed"},
     {}},
    {"DrawWithUnknownHandleIsSkipped",
     false,
     [](MockUi& m) {
         // An unknown handle does not fall back to the white texture: the log may show neither a
         // draw nor a texture being created. The second draw shows that the first one left nothing
         // behind under that handle.
         m.begin();
         m.draw(77);
         m.draw(77);
         m.end();
     },
     {"list#1 begin", "list#1 end"},
     {"drawIndexedInstanced", "createTexture"}},
    {"EightSamplesDrawIntoTargetsRebuiltOnResizeAndResolvedAtEnd",
     true,
     [](MockUi& m) {
         // The second frame has the same size and must reuse the targets, so framebuffer#2 may go
         // only after the third frame has begun with 128x48. Each frame ends with a resolve and a
         // three-vertex draw into framebuffer#1, and the second frame shows that one without UI
         // geometry still selects pipeline#2.
         m.begin(64, 32);
         m.draw(0);
         m.end();
         m.begin(64, 32);
         m.end();
         m.begin(128, 48);
         m.draw(0);
         m.end();
     },
     {"createTexture 2D 64x32x1 mips=1 samples=1 format=B8G8R8A8_UNORM flags=0x1",
      "createTexture 2D 64x32x1 mips=1 samples=8 format=B8G8R8A8_UNORM flags=0x1",
      "createFramebuffer",
      "setPipeline pipeline#2",
      "clearColor 0 (0,0,0,0)",
      "drawIndexedInstanced",
      "resolveTexture",
      "setFramebuffer framebuffer#1",
      "setPipeline pipeline#1",
      "drawInstanced 3 1 0 0",
      "list#1 begin",
      "setPipeline pipeline#2",
      "list#1 begin",
      "framebuffer#2 destroyed",
      "createTexture 2D 128x48x1 mips=1 samples=1",
      "createTexture 2D 128x48x1 mips=1 samples=8",
      "setTexture 0 texture#",
      "setViewports (0,0 128x48 0-1)",
      "resolveTexture",
      "drawInstanced 3 1 0 0"},
     {}},
    {"OneSampleDrawsStraightIntoTheBoundFramebuffer",
     false,
     [](MockUi& m) {
         // The absent part "drawInstanced" does not match "drawIndexedInstanced", so it rules out
         // just the final copy that the eight-sample path makes.
         m.begin();
         m.draw(0);
         m.end();
     },
     {"setPipeline pipeline#1", "drawIndexedInstanced", "list#1 end"},
     {"pipeline#2", "resolveTexture", "drawInstanced", "clearColor", "framebuffer#2"}},
};

// GoogleTest finds this by the argument's type and prints the name when a case fails, in place of
// the bytes of the struct.
void PrintTo(const FrameCase& frame_case, std::ostream* out) {
    *out << frame_case.name;
}

class RmlRenderInterfaceFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RmlRenderInterfaceFrames, RecordsTheExpectedCalls) {
    const FrameCase& frame_case = GetParam();
    MockUi mock(frame_case.eight_samples);
    // A failed ASSERT inside a case only leaves that case's lambda. The checks below still run on
    // whatever was logged up to then.
    frame_case.run(mock);
    const std::vector<std::string> calls = mock.log().calls;
    // A single forward pass: each part takes the first matching line after the previous match.
    // Stepping past a match means that a part listed twice, such as "drawIndexedInstanced", needs
    // two separate lines.
    std::size_t next = 0;
    for (const std::string& expected : frame_case.in_order) {
        while (next < calls.size() && calls[next].find(expected) == std::string::npos)
            ++next;
        ASSERT_LT(next, calls.size()) << "missing, or out of order: " << expected;
        ++next;
    }
    // Looked for in the whole log, wherever the ordered parts were found.
    for (const std::string& part : frame_case.absent)
        EXPECT_EQ(count_containing(calls, part), 0u) << part;
    EXPECT_TRUE(static_cast<MockRenderDevice&>(*mock.device).breaches().empty());
}

// The case names become parts of the test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RmlRenderInterfaceFrames, ::testing::ValuesIn(kFrameCases),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// The interface inside the renderer's present thread, which runs the present hook: a texture the
// toolkit lets go of while the frame that drew with it is being recorded is destroyed only after
// the present's list has run, and the outgrown geometry buffer likewise.
TEST(RmlRenderInterfacePresent, WhatTheHookLetsGoOfLivesUntilThePresentListHasRun) {
    MockRenderInterface rhi;
    std::unique_ptr<RenderDevice> device = rhi.createDevice();
    std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderSwapChain> swap_chain = queue->createSwapChain(nullptr, 3, RenderFormat::B8G8R8A8_UNORM);
    auto worker = std::make_unique<RenderWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    auto shared = std::make_unique<SharedQueueState>(0x800000);
    // The hook captures nothing and reaches the interface and the texture through these two
    // statics. They are set before the hook is installed.
    static RmlRenderInterface_Vaelo_impl* hook_ui = nullptr;
    static Rml::TextureHandle hook_texture = 0;
    auto ui = std::make_unique<RmlRenderInterface_Vaelo_impl>(&rhi, device.get());
    hook_ui = ui.get();
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    ASSERT_TRUE(ui->GenerateTexture(hook_texture, pixel, {1, 1}));
    // Noted while the objects exist: afterwards the log knows them only by name. The reference
    // casts throw if the back end ever hands out something that is not a mock object.
    const std::string texture = dynamic_cast<const MockObject&>(*ui->texture_of(hook_texture)).mockName();
    const std::string vertices = dynamic_cast<const MockObject&>(*ui->vertex_dynamic_buffer().buffer).mockName();
    auto& log = static_cast<MockRenderDevice&>(*device).log();
    log.clear();

    setPresentHook([](RenderCommandList* list, RenderFramebuffer* framebuffer) {
        hook_ui->begin_frame(list, framebuffer->getWidth(), framebuffer->getHeight());
        // More vertices than the first buffer holds: it is outgrown by this draw.
        std::vector<Rml::Vertex> vertices(1024);
        std::vector<int> indices = {0, 1, 2};
        hook_ui->RenderGeometry(vertices.data(), 1024, indices.data(), 3, hook_texture, {0.0f, 0.0f});
        // Released after the draw but before the list is closed, the moment at which destroying
        // the texture straight away would pull it from under a recorded draw.
        hook_ui->ReleaseTexture(hook_texture);
        hook_ui->end_frame(list, framebuffer);
    });
    auto present_queue = std::make_unique<PresentQueue>();
    PresentQueueSetup setup;
    setup.device = device.get();
    setup.swapChain = swap_chain.get();
    setup.presentWorker = worker.get();
    setup.sharedState = shared.get();
    setup.graphicsAPI = 1;
    present_queue->setup(setup);
    // The request is filled in the slot under the write cursor first; advancing the cursor is what
    // hands it to the present thread.
    PresentRequest& request = present_queue->requests[present_queue->writeCursor];
    request.vi = VI();
    request.presentId = 1;
    ASSERT_TRUE(present_queue->advanceWriteCursor());
    present_queue->waitForPresentId(1);
    // The queue is taken down before the hook, its pointer and the log are touched, since none of
    // them may change or be read while a present could still be running the hook.
    present_queue.reset();
    setPresentHook(nullptr);
    hook_ui = nullptr;

    // Copied while the interface still exists, so a "destroyed" line found in it comes from the
    // release after the present and not from the teardown further down.
    const std::vector<std::string> calls = log.calls;
    // The first line from `from` on that contains `text`; the log's size when there is none.
    auto position = [&](const std::string& text, std::size_t from = 0) {
        const auto found = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(),
                                        [&](const std::string& call) { return call.find(text) != std::string::npos; });
        return static_cast<std::size_t>(found - calls.begin());
    };
    // Each search starts where the last one ended. One that finds nothing answers the size of the
    // log, and so do those after it, so the single assertion on `waited` covers all three.
    const std::size_t drawn = position("drawIndexedInstanced 3 1 0 0 0");
    const std::size_t executed = position("executeCommandLists", drawn);
    const std::size_t waited = position("waitForCommandFence", executed);
    ASSERT_LT(waited, calls.size());
    // The search starts at the top of the log, so an object destroyed too early is found at that
    // early line and fails the first check. One that was not destroyed at all fails the second.
    for (const std::string& object : {texture, vertices}) {
        const std::size_t destroyed = position(object + " destroyed");
        EXPECT_GT(destroyed, waited) << object;
        EXPECT_LT(destroyed, calls.size()) << object;
    }
    EXPECT_EQ(presentHookReleases().holders(), 0);
    EXPECT_TRUE(presentHookReleases().empty());
    // Taken down by hand, with the device left for last, so that the check for breaches also
    // covers the destruction of these objects.
    ui.reset();
    worker.reset();
    swap_chain.reset();
    queue.reset();
    EXPECT_TRUE(static_cast<MockRenderDevice&>(*device).breaches().empty());
}

TEST(RmlRenderInterfaceTextures, UnknownNameAnswersTheTransparentHandle) {
    MockUi mock(false);
    // A value that no load here would give, so the check shows that the handle was really written.
    // An unknown name counts as a successful load of a 1 x 1 image.
    Rml::TextureHandle handle = 99;
    Rml::Vector2i size;
    EXPECT_TRUE(mock.ui->LoadTexture(handle, size, "never queued"));
    EXPECT_EQ(handle, RmlRenderInterface_Vaelo_impl::kMissingTexture);
    EXPECT_EQ(size.x, 1);
    EXPECT_EQ(size.y, 1);
}

TEST(RmlRenderInterfaceTextures, FirstRecordQueuedUnderANameWins) {
    MockUi mock(false);
    plixoui::queue_image_rgba32("icon", std::vector<std::uint8_t>(2 * 1 * 4, 0xFF), 2, 1);
    // The two records differ in size, so the size reported by the load tells which one was kept: 2
    // x 1 is the first.
    plixoui::queue_image_rgba32("icon", std::vector<std::uint8_t>(3 * 5 * 4, 0xFF), 3, 5);
    Rml::TextureHandle handle = 0;
    Rml::Vector2i size;
    ASSERT_TRUE(mock.ui->LoadTexture(handle, size, "icon"));
    EXPECT_EQ(handle, 2u);
    EXPECT_EQ(size.x, 2);
    EXPECT_EQ(size.y, 1);
    // The kept bytes load again after a release.
    mock.ui->ReleaseTexture(handle);
    ASSERT_TRUE(mock.ui->LoadTexture(handle, size, "icon"));
    // The number of a released handle is not given out again; the second load of the same bytes
    // gets the next one.
    EXPECT_EQ(handle, 3u);
    EXPECT_EQ(size.x, 2);
}

// Records and sizes that would read past their bytes or exceed the device are refused with
// nothing stored and no handle used up.
TEST(RmlRenderInterfaceTextures, RefusesRecordsThatDoNotFit) {
    MockUi mock(false, 1024);
    // Each record breaks a different rule: 2 x 2 pixels need 16 bytes and get 15, 2048 pixels
    // exceed the device's 1024 although all their bytes are there, and the last four bytes are no
    // image.
    plixoui::queue_image_rgba32("short", std::vector<std::uint8_t>(15, 0), 2, 2);
    plixoui::queue_image_rgba32("huge", std::vector<std::uint8_t>(2048 * 4, 0), 2048, 1);
    plixoui::queue_image_from_bytes("garbage", {1, 2, 3, 4});
    Rml::TextureHandle handle = 42;
    Rml::Vector2i size;
    for (const char* name : {"short", "huge", "garbage"}) {
        EXPECT_FALSE(mock.ui->LoadTexture(handle, size, name)) << name;
        EXPECT_EQ(handle, 42u) << name;
    }
    // Enough bytes for 1025 x 1, so the width alone is the reason for the refusal.
    std::vector<std::uint8_t> pixels(1025 * 4, 0);
    EXPECT_FALSE(mock.ui->GenerateTexture(handle, pixels.data(), {1025, 1}));
    EXPECT_FALSE(mock.ui->GenerateTexture(handle, pixels.data(), {-1, 4}));
    EXPECT_EQ(handle, 42u);
    // The refusal has to come before any device call, or a texture would be created with no handle
    // to release it by.
    EXPECT_EQ(count_containing(mock.log().calls, "createTexture"), 0u);
    EXPECT_EQ(count_containing(mock.log().calls, "createDescriptorSet"), 0u);

    // An empty generated texture is the white one.
    ASSERT_TRUE(mock.ui->GenerateTexture(handle, nullptr, {0, 7}));
    EXPECT_EQ(handle, RmlRenderInterface_Vaelo_impl::kWhiteTexture);
}

// A thumbnail is queued with a small limit of its own: its file may be small and its image huge.
TEST(RmlRenderInterfaceTextures, AnEncodedImageLoadsOnlyWithinItsDecodedLimit) {
    MockUi mock(false);
    const std::filesystem::path png_path =
        std::filesystem::path(::testing::TempDir()) / ("thumb_" + std::to_string(::getpid()) + ".png");
    std::vector<std::uint8_t> png;
    // Both sides use the same file, read into `png` before the next round overwrites it. The 64 x
    // 64 image takes 64 * 256 = 16384 bytes, exactly the limit, so the limit itself is allowed. A
    // row of 65 pixels is 260 bytes, padded to 512, which gives 33280.
    for (const int side : {64, 65}) {
        ASSERT_TRUE(ui_toolkit_testing::WritePng(
            png_path, {side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4, 0x80)}));
        std::ifstream file(png_path, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(file), {});
        // 64 rows of 256 bytes fit; 65 rows of 512 bytes (rows are padded to 256) do not.
        plixoui::queue_image_from_bytes("thumb" + std::to_string(side), png, 64 * 256);
    }
    // The queue was given bytes, not a path, so the file can go before the images are loaded.
    std::filesystem::remove(png_path);
    Rml::TextureHandle handle = 0;
    Rml::Vector2i size;
    EXPECT_TRUE(mock.ui->LoadTexture(handle, size, "thumb64"));
    EXPECT_EQ(size.x, 64);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(mock.ui->LoadTexture(handle, size, "thumb65"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] UI image \"thumb65\" could not be loaded: PNG of 65x65 decodes to 33280 bytes, more than the "
              "16384 allowed\n");
}

TEST(RmlRenderInterfaceTransform, NullRestoresIdentity) {
    MockUi mock(false);
    mock.begin(100, 50);
    const Rml::Matrix4f projection = mock.ui->current_mvp();
    Rml::Matrix4f shift = Rml::Matrix4f::Identity();
    // A shift by 5 along x. The product below is projection * shift, so the shift applies to UI
    // coordinates before they are projected.
    shift(0, 3) = 5.0f;
    mock.ui->SetTransform(&shift);
    EXPECT_EQ(mock.ui->current_transform(), shift);
    EXPECT_EQ(mock.ui->current_mvp(), projection * shift);
    // The toolkit passes null when no transform applies, so null must clear the earlier one and
    // not leave it in force.
    mock.ui->SetTransform(nullptr);
    EXPECT_EQ(mock.ui->current_transform(), Rml::Matrix4f::Identity());
    EXPECT_EQ(mock.ui->current_mvp(), projection);
    mock.end();
}

// Game threads queue images while the present thread loads them; every image queued before a
// load is found by it, and each name keeps its first record.
TEST(RmlImageQueueThreads, ProducersQueueWhileThePresentThreadLoads) {
    MockUi mock(false);
    constexpr int kThreads = 4;
    constexpr int kImagesPerThread = 25;
    std::atomic<int> queued = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t, &queued] {
            for (int i = 0; i < kImagesPerThread; ++i) {
                const std::string name = "image " + std::to_string(t) + "/" + std::to_string(i);
                // The width is the thread's number plus one, so the size of a loaded image shows
                // whose record it is: thread 2 queues rows of 3 pixels, 12 bytes.
                plixoui::queue_image_rgba32(name, std::vector<std::uint8_t>(4 * (t + 1), 0xAB),
                                            static_cast<std::uint32_t>(t + 1), 1);
                // Counted after the image is queued, with release order. Once the loop below reads
                // the full 100 with acquire order, the queueing of each image has happened before
                // it.
                queued.fetch_add(1, std::memory_order_release);
            }
        });
    }
    Rml::TextureHandle handle = 0;
    Rml::Vector2i size;
    while (queued.load(std::memory_order_acquire) < kThreads * kImagesPerThread) {
        // May run before "image 0/0" is queued; the load succeeds even then, with the transparent
        // handle. Its purpose is to have loads run against the queueing.
        EXPECT_TRUE(mock.ui->LoadTexture(handle, size, "image 0/0"));
    }
    for (std::thread& producer : producers)
        producer.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(mock.ui->LoadTexture(handle, size,
                                         "image " + std::to_string(t) + "/" + std::to_string(kImagesPerThread - 1)));
        EXPECT_EQ(size.x, t + 1);
    }
}

} // namespace

namespace {

// The toolkit loading an image by name through the interface, and releasing it by name.
class RmlNamedTextures : public plixoui_test::UiTest {
protected:
    void TearDown() override {
        // The base class winds up the toolkit first, while `mock` and the interface it may still
        // call exist. Only then is the toolkit's pointer to the interface cleared.
        plixoui_test::UiTest::TearDown();
        Rml::SetRenderInterface(nullptr);
    }
    // A document showing the image "icon" (2 x 2 pixels), drawn once: its texture is handle 2.
    void show_icon() {
        // The interface has to be in place and the image queued before the document that names it
        // is loaded and drawn.
        Rml::SetRenderInterface(mock.ui->GetAdaptedInterface());
        plixoui::queue_image_rgba32("icon", std::vector<std::uint8_t>(2 * 2 * 4, 0xFF), 2, 2);
        Rml::ElementDocument* document =
            plixoui::ui_state->toolkit_context->LoadDocumentFromMemory("<rml><body><img src=\"icon\"/></body></rml>");
        ASSERT_NE(document, nullptr);
        document->Show();
        frame();
        ASSERT_TRUE(mock.ui->has_texture(2));
    }
    void frame() {
        Rml::Context* context = plixoui::ui_state->toolkit_context;
        context->Update();
        // Opened before Render(), because the toolkit's draw calls go to the interface during it
        // and need a list to be recorded in. Releases queued by name are also carried out here.
        mock.begin();
        context->Render();
        mock.end();
    }
    MockUi mock{false};
};

TEST_F(RmlNamedTextures, ReleasingANameFreesTheTextureAndKeepsTheBytes) {
    // The assertions in show_icon() only leave that function; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(show_icon());
    // Takes effect at once, without a frame. The next frame finds the image without a texture and
    // loads it from the kept bytes, under the next handle, 3.
    plixoui::release_named_texture("icon");
    EXPECT_FALSE(mock.ui->has_texture(2));
    frame();
    EXPECT_TRUE(mock.ui->has_texture(3));
    EXPECT_TRUE(static_cast<MockRenderDevice&>(*mock.device).breaches().empty());
}

// A release drops the bytes kept under the name, so what the same thread queues after it under
// that name shows from the next frame on (a mod's new thumbnail after its package was replaced).
TEST_F(RmlNamedTextures, BytesQueuedAfterAReleaseOfTheirNameShow) {
    ASSERT_NO_FATAL_FAILURE(show_icon());

    // The order matters: the first record under a name wins, so without the release ahead of it
    // the 3 x 1 image would be ignored and the 2 x 2 one kept.
    plixoui::queue_image_release("icon");
    plixoui::queue_image_rgba32("icon", std::vector<std::uint8_t>(3 * 1 * 4, 0x80), 3, 1);
    frame();
    EXPECT_FALSE(mock.ui->has_texture(2)) << "the old texture went at the frame's start";
    frame();
    EXPECT_TRUE(mock.ui->has_texture(3)) << "the toolkit loaded the name again";
    // The width tells the records apart: 3 is the new one, 2 would be the old.
    const plixoui::ImageFromBytes* icon = mock.ui->find_queued_image("icon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->width, 3u);
}

} // namespace
