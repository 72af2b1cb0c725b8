// The debugger tab on fixture workloads in headless ImGui frames: the view sliders and their
// clamps, the viewed image's address, the frame statistics, tints and highlights, warnings, the
// free camera's start and the pause button.

#include "vaelo/debugger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "imgui_frames.h"
#include "vaelo/debugger_views.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/preset_draw_call.h"
#include "vaelo/testing/workload_fixture.h"
#include "vaelo/vi.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {

using ::testing::HasSubstr;
using testing::ImGuiFrames;

// `pairs` pairs, each with a perspective projection of two calls (three and four triangles) and
// a rectangle projection of one call; pair k draws to colour 0x1000 * (k + 1) and depth
// 0x80000 + k.
struct TabFixture {
    // Both estimate arrays get one entry per pair, filled at the end of each round. With one pair,
    // the flat call order is perspective call 0, perspective call 1, rectangle call, and the tint
    // tests below rely on it.
    explicit TabFixture(std::uint32_t pairs) {
        DrawData& data = workload.drawData;
        data.viewEstimates.resize(pairs);
        data.projectionEstimates.resize(pairs);
        for (std::uint32_t k = 0; k < pairs; k++) {
            FramebufferPair& pair = testing::addPair(workload, 0x1000 * (k + 1), 0x80000 + k);
            Projection& perspective = testing::addProjection(pair, Projection::Perspective, k);
            DrawCall call;
            call.triangleCount = 3;
            testing::addCall(workload, pair, perspective, call);
            // The same local call is reused with a new triangle count, and both calls go in before
            // the rectangle projection is added, so the perspective reference is not used after
            // that.
            call.triangleCount = 4;
            testing::addCall(workload, pair, perspective, call);
            Projection& rectangle = testing::addProjection(pair, Projection::Rectangle);
            testing::addCall(workload, pair, rectangle);
            // Moving each view by k along x makes every pair's view matrix different, which lets
            // the free camera test tell which pair the camera was taken from.
            data.viewEstimates[k] = translationMatrix({float(k), 0.0f, 0.0f, 0.0f});
            data.projectionEstimates[k] = float4x4::identity();
        }
    }

    // The returned function holds a pointer to this fixture and draws its current state each time
    // it runs, so the fixture must outlive it. Changes a test makes between frames are seen by the
    // next frame.
    std::function<void()> tab() {
        return [this] { debugger.draw(vi, workload, framebufferManager, nullptr, key, createPreset); };
    }

    // Returns a reference into the workload, so tests can edit the call in place. The indices are
    // not checked.
    DrawCall& call(std::uint32_t pair, std::uint32_t projection, std::uint32_t index) {
        return workload.pairs[pair].projections[projection].drawCalls[index];
    }

    // Flattens the highlight colours in pair, projection, call order, so a test can compare the
    // whole frame's tints at once. The loops follow the workload's own counters instead of the
    // container sizes.
    std::vector<std::uint32_t> tints() {
        std::vector<std::uint32_t> words;
        for (std::uint32_t k = 0; k < workload.pairCount; k++) {
            for (std::uint32_t p = 0; p < workload.pairs[k].projectionCount; p++) {
                for (std::uint32_t c = 0; c < workload.pairs[k].projections[p].drawCallCount; c++) {
                    words.push_back(call(k, p, c).highlightColor);
                }
            }
        }
        return words;
    }

    Workload workload;
    VI vi;
    FramebufferManager framebufferManager{8 * 1024 * 1024};
    Debugger debugger;
    DrawCallKey key;
    // Starts true so that a test can see the tab write false to it when no preset is asked for.
    bool createPreset = true;
};

// The tab's child region inside the test window: items are found under its name.
std::string childName() {
    // ImGui names a child window after its parent, its own label and its ID in eight hex digits.
    // The string has to match that format and the tab's "##debugger" label exactly, or the item
    // paths built on it lead nowhere.
    const ImGuiID id = ImGuiFrames::idOf({ImGuiFrames::windowName, "##debugger"});
    char name[128];
    std::snprintf(name, sizeof(name), "%s/%s_%08X", ImGuiFrames::windowName, "##debugger", id);
    return name;
}

// The two limits differ: the last valid pair is the pair count minus one, while the draw-call
// limit is the call count itself. Two pairs hold 6 calls, so 9 becomes 6 and 6 stays. With no
// pairs, framebuffer 5 falls to -1 and draw call 3 to 0, while a draw call of -1 is left alone.
TEST(DebuggerTab, ViewSlidersAreClampedToTheWorkload) {
    struct Case {
        const char* name;
        std::uint32_t pairs;
        std::int32_t viewFramebuffer;
        std::int32_t viewDrawCall;
        std::int32_t expectedFramebuffer;
        std::int32_t expectedDrawCall;
    };
    const Case cases[] = {
        {"five of three pairs", 3, 5, -1, 2, -1},
        {"no pairs", 0, 5, 3, -1, 0},
        {"no pairs, none viewed", 0, -1, -1, -1, -1},
        // The draw-call count itself draws every call.
        {"every call", 2, 1, 6, 1, 6},
        {"past the calls", 2, 0, 9, 0, 6},
    };
    ImGuiFrames frames;
    for (const Case& c : cases) {
        // Each case gets a new fixture, and so a new Debugger, while the ImGui frames are shared
        // by all cases.
        TabFixture fixture(c.pairs);
        fixture.debugger.viewFramebuffer = c.viewFramebuffer;
        fixture.debugger.viewDrawCall = c.viewDrawCall;
        const std::string text = frames.frame(fixture.tab());
        EXPECT_EQ(fixture.debugger.viewFramebuffer, c.expectedFramebuffer) << c.name;
        EXPECT_EQ(fixture.debugger.viewDrawCall, c.expectedDrawCall) << c.name;
        EXPECT_FALSE(fixture.createPreset) << c.name;
        EXPECT_THAT(text, HasSubstr("Framebuffer Pairs: " + std::to_string(c.pairs))) << c.name;
    }
}

TEST(DebuggerTab, ViewedImageAddressAndFrameStatistics) {
    ImGuiFrames frames;
    TabFixture fixture(3);
    fixture.workload.pairs[0].needsRDRAM = true;
    fixture.debugger.viewFramebuffer = 1;
    std::string text = frames.frame(fixture.tab());
    // Pair 1 draws to colour 0x1000 * (1 + 1) = 0x2000.
    EXPECT_EQ(fixture.debugger.viewAddress, 0x2000u);
    // Three pairs of three calls give 9. Each pair adds 3 + 4 triangles and its rectangle call
    // adds none, so the total is 3 * 7 = 21.
    EXPECT_THAT(text, HasSubstr("Draw calls: 9"));
    EXPECT_THAT(text, HasSubstr("Triangles: 21"));
    EXPECT_THAT(text, HasSubstr("Framebuffer Pairs: 3"));
    // The pair that must reach RDRAM and the last one.
    EXPECT_THAT(text, HasSubstr("RDRAM Synchronizations: 2"));

    fixture.debugger.viewDepthBuffer = true;
    frames.frame(fixture.tab());
    // The same pair is still viewed, but its depth address, 0x80000 + 1, is now taken.
    EXPECT_EQ(fixture.debugger.viewAddress, 0x80001u);
    // With the VI's picture viewed, the address stays.
    fixture.debugger.viewFramebuffer = -1;
    frames.frame(fixture.tab());
    EXPECT_EQ(fixture.debugger.viewAddress, 0x80001u);
}

// Each step changes the view flags or the hovered call and draws one frame, and the tints of all
// three calls are compared after it. The steps share one fixture, so tints left by one frame are
// still in the calls when the next begins.
TEST(DebuggerTab, TintPassFollowsTheViewModeAndKeepsThePopupsHighlight) {
    ImGuiFrames frames;
    TabFixture fixture(1);
    DrawData& data = fixture.workload.drawData;
    RDPTile native;
    native.nativeSampler = 1;
    data.rdpTiles = {native};
    // Only the first call gets a texture tile, and that tile is native. The other two have none,
    // so the sampler view has two different answers to give.
    fixture.call(0, 0, 0).rdpTileCount = 1;
    // World matrix 0 uses matrix group 0, whose id is 0, so the group view gives both perspective
    // calls the group-zero colour. The rectangle call has no transforms and stays at 0.
    data.worldTransformGroups = {0};
    data.matrixGroups = {MatrixGroup{0}};
    const DebuggerColors& colors = debuggerColors();

    fixture.debugger.viewTransformGroups = true;
    frames.frame(fixture.tab());
    EXPECT_EQ(fixture.tints(), (std::vector<std::uint32_t>{colors.groupZero, colors.groupZero, 0}));

    // Both modes: the sampler view wins.
    fixture.debugger.viewNativeSamplers = true;
    frames.frame(fixture.tab());
    // The group-zero and no-tiles colours have the same value, so the middle call cannot show
    // which mode won. The first and last calls can: the group view would leave them at group zero
    // and 0.
    EXPECT_EQ(fixture.tints(),
              (std::vector<std::uint32_t>{colors.allNativeSamplers, colors.noTextureTiles, colors.noTextureTiles}));

    // The call the popup highlights keeps its tint for the frame.
    highlightDrawCall(fixture.workload, {0, 0, 1});
    // The highlight is written into the call before the frame, and this field tells the tint pass
    // which call to leave alone. Both are needed for the colour to last through the frame.
    fixture.debugger.hoveredCall = CallIndices{0, 0, 1};
    frames.frame(fixture.tab());
    EXPECT_EQ(fixture.tints(),
              (std::vector<std::uint32_t>{colors.allNativeSamplers, colors.highlight, colors.noTextureTiles}));

    // With no hovered call and no view mode, the tint pass writes 0 to every call, which also
    // removes the highlight left from the frame before.
    fixture.debugger.hoveredCall.reset();
    fixture.debugger.viewNativeSamplers = false;
    fixture.debugger.viewTransformGroups = false;
    frames.frame(fixture.tab());
    EXPECT_EQ(fixture.tints(), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(DebuggerTab, HoveredPairHeaderHighlightsItsCallsForOneFrame) {
    ImGuiFrames frames;
    TabFixture fixture(2);
    const std::uint32_t h = debuggerColors().highlight;
    // Walk the mouse down the window until it rests on the second pair's header.
    bool found = false;
    // The header's position depends on the layout, so it is searched for in steps of 4 pixels. The
    // loop ends as soon as the tints match, which leaves the mouse resting on the header.
    for (float y = 0.0f; y < 1200.0f && !found; y += 4.0f) {
        ImGui::GetIO().MousePos = ImVec2(300.0f, y);
        frames.frame(fixture.tab());
        // The whole vector is compared, so hovering the first pair, or a single projection or call
        // of the second, does not count as a match.
        found = fixture.tints() == std::vector<std::uint32_t>{0, 0, 0, h, h, h};
    }
    ASSERT_TRUE(found);
    // With the mouse moved off the window, one more frame must clear all six tints.
    ImGui::GetIO().MousePos = ImVec2(-1.0f, -1.0f);
    frames.frame(fixture.tab());
    EXPECT_EQ(fixture.tints(), (std::vector<std::uint32_t>(6, 0)));
}

TEST(DebuggerTab, HoveredS2DCommandsHighlightOnlyCallsThatExist) {
    ImGuiFrames frames;
    TabFixture fixture(1);
    // The command's range runs past the two calls of its projection.
    fixture.workload.callGroups.push_back({0, 0, 1, 5, nullptr});
    // The size is kept to show that highlighting past the end does not add calls to the
    // projection.
    const std::size_t calls = fixture.workload.pairs[0].projections[0].drawCalls.size();
    const std::uint32_t h = debuggerColors().highlight;
    bool found = false;
    for (float y = 0.0f; y < 1200.0f && !found; y += 4.0f) {
        ImGui::GetIO().MousePos = ImVec2(300.0f, y);
        frames.frame(fixture.tab());
        // The range starts at call 1, so only that call may light up. The last 0 is the rectangle
        // call: the surplus must not spill into the next projection.
        found = fixture.tints() == std::vector<std::uint32_t>{0, h, 0};
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(fixture.workload.pairs[0].projections[0].drawCalls.size(), calls);
}

// "Replace" under a command explains why nothing can be replaced (no pack folder is loaded):
// its popup opens and shows in the command's scope.
TEST(DebuggerTab, ReplaceUnderAnS2DCommandShowsItsExplanation) {
    ImGuiFrames frames;
    TabFixture fixture(1);
    // These pointers are plain numbers and point to no object. The two values differ so that the
    // hash in the text shows which command was opened.
    fixture.workload.callGroups.push_back({0, 0, 0, 1, reinterpret_cast<void*>(std::uintptr_t{0x1A})});
    fixture.workload.callGroups.push_back({0, 0, 1, 1, reinterpret_cast<void*>(std::uintptr_t{0x2B})});
    const std::string child = childName();
    // The section has to be opened first, since the command nodes inside it can only be clicked
    // once they are drawn. The 1 in the later paths is the ID scope of the second command.
    frames.frame(fixture.tab(), {child.c_str(), "S2D Commands"});
    const std::string text = frames.frame(fixture.tab(), {child.c_str(), 1, "Command #1"});
    EXPECT_THAT(text, HasSubstr("Hash: 0x000000000000002b"));
    frames.frame(fixture.tab(), {child.c_str(), 1, "Replace"});
    // ImGui derives a popup's ID from the ID stack, so the popup must be opened and begun in the
    // same scope. The expected ID is therefore built under the command's own 1.
    EXPECT_TRUE(ImGui::IsPopupOpen(ImGuiFrames::idOf({child.c_str(), 1, "Replace directory only"}), 0));
    frames.frame(fixture.tab());
    ImGuiWindow* popup = ImGui::FindWindowByName("Replace directory only");
    ASSERT_NE(popup, nullptr);
    // An open popup is not yet a drawn one, so the test runs another frame and checks that the
    // popup's window was really submitted in it.
    EXPECT_TRUE(popup->Active) << "the popup is drawn";
}

TEST(DebuggerTab, WarningsSelectWhenClicked) {
    ImGuiFrames frames;
    TabFixture fixture(2);
    // For kind 2 the third field is the pair, and the last packs the projection in the upper 32
    // bits and the call in the lower. This one means pair 1, projection 1, call 0, and the next
    // one pair 0, projection 0, call 1.
    fixture.workload.tileWarnings.push_back({2, "first call warning", 1, (std::uint64_t{1} << 32) | 0});
    fixture.workload.tileWarnings.push_back({2, "second call warning", 0, 1});
    const std::string child = childName();
    const std::string text = frames.frame(fixture.tab(), {child.c_str(), "Warnings"});
    EXPECT_THAT(text, HasSubstr("second call warning"));
    // The 1 is the second warning's ID scope, so the click must select {0, 0, 1} and not the first
    // warning's call.
    frames.frame(fixture.tab(), {child.c_str(), 1, "second call warning"});
    EXPECT_EQ(fixture.debugger.selectedCall, (CallIndices{0, 0, 1}));
    // The tab applies the selection as it draws, then clears it.
    EXPECT_FALSE(fixture.debugger.applySelection);
    const std::string opened = frames.frame(fixture.tab());
    EXPECT_THAT(opened, HasSubstr("Call #1"));
}

TEST(DebuggerTab, FreeCameraStartsFromTheLastPerspectivePair) {
    ImGuiFrames frames;
    TabFixture fixture(3);
    // The last pair has no perspective projection.
    fixture.workload.pairs[2].projections[0].type = Projection::Orthographic;
    const std::string child = childName();
    frames.frame(fixture.tab(), {child.c_str(), "Free Camera Enabled"});
    EXPECT_TRUE(fixture.debugger.camera.enabled);
    // The view of pair 1 is a translation of 1 along x, unlike those of pairs 0 and 2.
    EXPECT_EQ(fixture.debugger.camera.view, fixture.workload.drawData.viewEstimates[1]);

    // Unticking only switches it off.
    frames.frame(fixture.tab(), {child.c_str(), "Free Camera Enabled"});
    EXPECT_FALSE(fixture.debugger.camera.enabled);
    EXPECT_EQ(fixture.debugger.camera.view, fixture.workload.drawData.viewEstimates[1]);
}

TEST(DebuggerTab, PauseButtonAndF4Toggle) {
    ImGuiFrames frames;
    TabFixture fixture(1);
    const std::string child = childName();
    frames.frame(fixture.tab(), {child.c_str(), "Pause (F4)"});
    EXPECT_TRUE(fixture.debugger.paused);
    // The button's label is handed to ImGui before the click is reported, so the new text is
    // looked for in the next frame.
    EXPECT_THAT(frames.frame(fixture.tab()), HasSubstr("Resume (F4)"));

    // The key was up in the earlier frames, so this frame sees a fresh press, and it must undo the
    // pause set by the click.
    ImGui::GetIO().KeysDown[ImGuiKey_F4] = true;
    frames.frame(fixture.tab());
    ImGui::GetIO().KeysDown[ImGuiKey_F4] = false;
    EXPECT_FALSE(fixture.debugger.paused);
}

// No frame is drawn here, so these are the values of a new Debugger. The two -1 values mean the
// VI's picture and every draw call.
TEST(Debugger, StartsShowingTheWholeFrameUnpaused) {
    const Debugger debugger;
    EXPECT_FALSE(debugger.paused);
    EXPECT_FALSE(debugger.viewDepthBuffer);
    EXPECT_EQ(debugger.viewFramebuffer, -1);
    EXPECT_EQ(debugger.viewAddress, 0u);
    EXPECT_EQ(debugger.viewDrawCall, -1);
    EXPECT_EQ(debugger.interpolationWeight, 1.0f);
}

} // namespace
} // namespace Vaelo
