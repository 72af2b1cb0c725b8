// Picking the draw calls under a point of the game view, and the popup that lists them, in
// headless ImGui frames.

#include "vaelo/call_picking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imgui_frames.h"
#include "vaelo/debugger_views.h"
#include "vaelo/testing/workload_fixture.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {

using testing::ImGuiFrames;

// Rectangles in pair 0 (projection 0) and triangles in pair 1 (perspective projection 0, RDP
// triangle projection 1).
class PickingFixture {
public:
    PickingFixture() {
        testing::addPair(workload);
        testing::addPair(workload);
        testing::addProjection(workload.pairs[0], Projection::Rectangle);
        testing::addProjection(workload.pairs[1], Projection::Perspective);
        testing::addProjection(workload.pairs[1], Projection::Triangle);
    }

    // A rectangle in view pixels.
    void addRectangle(float left, float top, float right, float bottom) {
        DrawCall call;
        call.rect =
            FixedRect(std::lround(left * 4), std::lround(top * 4), std::lround(right * 4), std::lround(bottom * 4));
        testing::addCall(workload, workload.pairs[0], workload.pairs[0].projections[0], call);
    }

    // A perspective call of the given triangles, each three screen positions.
    void addTriangles(const std::vector<std::array<float4, 3>>& triangles) {
        DrawData& data = workload.drawData;
        DrawCall call;
        call.faceIndicesStart = static_cast<std::uint32_t>(data.faceIndices.size());
        call.triangleCount = static_cast<std::uint32_t>(triangles.size());
        for (const auto& triangle : triangles) {
            for (const float4& position : triangle) {
                testing::FixtureVertex vertex;
                vertex.screenPosition = position;
                data.faceIndices.push_back(testing::appendVertex(data, vertex));
            }
        }
        testing::addCall(workload, workload.pairs[1], workload.pairs[1].projections[0], call);
    }

    // An RDP triangle call.
    void addScreenTriangle(const float4& a, const float4& b, const float4& c) {
        DrawCall call;
        call.rawVertexStart = testing::appendRawTriangle(workload.drawData, a, b, c);
        call.triangleCount = 1;
        testing::addCall(workload, workload.pairs[1], workload.pairs[1].projections[1], call);
    }

    std::vector<CallIndices> pick(float x, float y) const { return orderPicks(callsUnderPoint(workload, x, y)); }

    Workload workload;
};

TEST(CallPicking, TriangleDepthAtAPoint) {
    const float4 a{0, 0, 0.2f, 1};
    const float4 b{10, 0, 0.4f, 1};
    const float4 c{0, 10, 0.6f, 1};
    struct Case {
        const char* name;
        float4 a;
        float x;
        float y;
        std::optional<float> depth;
    };
    const Case cases[] = {
        {"inside", a, 2.5f, 5.0f, 0.2f + 0.2f * 0.25f + 0.4f * 0.5f},
        {"on the hypotenuse", a, 5.0f, 5.0f, 0.5f},
        {"outside", a, 8.0f, 8.0f, std::nullopt},
        {"depth below 0", {0, 0, -2.0f, 1}, 1.0f, 1.0f, std::nullopt},
        {"depth above 1", {0, 0, 1.5f, 1}, 0.0f, 0.0f, std::nullopt},
        {"degenerate", {10, 0, 0.4f, 1}, 5.0f, 0.0f, std::nullopt},
    };
    for (const Case& t : cases) {
        const std::optional<float> depth = triangleDepthAt(t.a, b, c, t.x, t.y);
        ASSERT_EQ(depth.has_value(), t.depth.has_value()) << t.name;
        if (depth) {
            EXPECT_NEAR(*depth, *t.depth, 1e-6f) << t.name;
        }
    }
}

TEST(CallPicking, ListsNearestFirstEachCallOnce) {
    PickingFixture fixture;
    fixture.addRectangle(0, 0, 100, 100);
    fixture.addRectangle(50, 50, 150, 150);
    // Two triangles of one call under (60, 60), the second nearer; another call behind.
    fixture.addTriangles({{{{0, 0, 0.9f, 1}, {200, 0, 0.9f, 1}, {0, 200, 0.9f, 1}}},
                          {{{0, 0, 0.1f, 1}, {200, 0, 0.1f, 1}, {0, 200, 0.1f, 1}}}});
    fixture.addTriangles({{{{0, 0, 0.95f, 1}, {200, 0, 0.95f, 1}, {0, 200, 0.95f, 1}}}});
    fixture.addScreenTriangle({0, 0, 0.3f, 1}, {300, 0, 0.3f, 1}, {0, 300, 0.3f, 1});

    // Rectangles by order: of four calls, the first has depth 1, the second 0.8. The triangle
    // call's first triangle (0.9) decides it.
    const std::vector<CallIndices> expected = {{1, 1, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {0, 0, 0}};
    EXPECT_EQ(fixture.pick(60.0f, 60.0f), expected);
    EXPECT_EQ(fixture.pick(120.0f, 120.0f), (std::vector<CallIndices>{{1, 1, 0}, {0, 0, 1}}));
    EXPECT_TRUE(fixture.pick(400.0f, 10.0f).empty());
}

TEST(CallPicking, APointOnASharedEdgeHitsBothCalls) {
    PickingFixture fixture;
    fixture.addTriangles({{{{0, 0, 0.5f, 1}, {100, 0, 0.5f, 1}, {0, 100, 0.5f, 1}}}});
    fixture.addTriangles({{{{100, 0, 0.5f, 1}, {100, 100, 0.5f, 1}, {0, 100, 0.5f, 1}}}});
    const std::vector<CallIndices> picked = fixture.pick(50.0f, 50.0f);
    EXPECT_EQ(picked.size(), 2u);
}

TEST(CallPicking, NonFinitePointsAndMissingVerticesPickNothing) {
    PickingFixture fixture;
    fixture.addRectangle(0, 0, 100, 100);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(callsUnderPoint(fixture.workload, nan, 10.0f).empty());
    EXPECT_TRUE(callsUnderPoint(fixture.workload, 10.0f, inf).empty());
    // A call whose triangles run past the vertex lists is skipped.
    DrawCall broken;
    broken.rawVertexStart = 0xFFFFFFF0;
    broken.triangleCount = 0x40000000;
    testing::addCall(fixture.workload, fixture.workload.pairs[1], fixture.workload.pairs[1].projections[1], broken);
    EXPECT_EQ(fixture.pick(10.0f, 10.0f), (std::vector<CallIndices>{{0, 0, 0}}));
}

// The popup in the test window: the popup window's name follows from its id.
std::string popupWindowName() {
    char name[32];
    std::snprintf(name, sizeof(name), "##Popup_%08x",
                  ImGuiFrames::idOf({ImGuiFrames::windowName, Debugger::callPopupName}));
    return name;
}

TEST(CallPicking, PopupHighlightsSelectsAndClears) {
    ImGuiFrames frames;
    PickingFixture fixture;
    fixture.addRectangle(0, 0, 100, 100);
    fixture.addRectangle(50, 50, 150, 150);
    Debugger debugger;
    Workload& workload = fixture.workload;
    DrawCall& first = workload.pairs[0].projections[0].drawCalls[0];

    // A click on empty space keeps the list and opens nothing; the closed popup then clears it.
    debugger.callCandidates = {{0, 0, 0}};
    frames.frame([&] { debugger.pickCalls(workload, 300.0f, 200.0f); });
    EXPECT_EQ(debugger.callCandidates.size(), 1u);
    EXPECT_FALSE(ImGuiFrames::popupOpen(Debugger::callPopupName));
    frames.frame([&] { debugger.drawCallIndicesPopup(workload); });
    EXPECT_TRUE(debugger.callCandidates.empty());

    // The popup opens at the mouse; its first entry lies just below it.
    ImGui::GetIO().MousePos = ImVec2(200.0f, 200.0f);
    frames.frame([&] { debugger.pickCalls(workload, 60.0f, 60.0f); });
    EXPECT_EQ(debugger.callCandidates, (std::vector<CallIndices>{{0, 0, 1}, {0, 0, 0}}));
    // A new popup is sized in its first frame, shown in the second, and can be hovered from the
    // third.
    frames.frame([&] { debugger.drawCallIndicesPopup(workload); });
    frames.frame([&] { debugger.drawCallIndicesPopup(workload); });
    // A stale candidate is skipped.
    debugger.callCandidates.insert(debugger.callCandidates.begin(), CallIndices{5, 0, 0});
    ImGui::GetIO().MousePos = ImVec2(230.0f, 214.0f);
    bool selected = true;
    frames.frame([&] { selected = debugger.drawCallIndicesPopup(workload); });
    EXPECT_FALSE(selected);
    ASSERT_TRUE(debugger.hoveredCall.has_value());
    EXPECT_EQ(*debugger.hoveredCall, (CallIndices{0, 0, 1}));
    EXPECT_EQ(workload.pairs[0].projections[0].drawCalls[1].highlightColor, debuggerColors().highlight);
    EXPECT_EQ(first.highlightColor, 0u);

    // Choosing the second entry selects it and closes the popup.
    debugger.selectedLoadOperation = 4;
    debugger.selectedTextureTile = 5;
    const std::string label = "Framebuffers #0 - Rectangle #0 - Call #0";
    frames.frame([&] { selected = debugger.drawCallIndicesPopup(workload); },
                 {popupWindowName().c_str(), label.c_str()});
    EXPECT_TRUE(selected);
    EXPECT_EQ(debugger.selectedCall, (CallIndices{0, 0, 0}));
    EXPECT_EQ(debugger.selectedLoadOperation, -1);
    EXPECT_EQ(debugger.selectedTextureTile, -1);
    EXPECT_TRUE(debugger.applySelection);
    frames.frame([&] { debugger.drawCallIndicesPopup(workload); });
    EXPECT_FALSE(ImGuiFrames::popupOpen(Debugger::callPopupName));
    EXPECT_FALSE(debugger.hoveredCall.has_value());
    EXPECT_TRUE(debugger.callCandidates.empty());
}

} // namespace
} // namespace Vaelo
