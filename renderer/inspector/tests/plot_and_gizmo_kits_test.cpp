// The plot and 3D kits as the inspector's windows use them: the Y axis's first range and its fit,
// items hidden once and shown again from the legend; the 3D kit's sizes, ray test, primitives,
// stacks and ids.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <imgui_internal.h>

#include "im3d.h"
#include "implot.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/testing/headless_imgui.h"

namespace Vaelo {
namespace {

class PlotKit : public ::testing::Test {
protected:
    PlotKit() { ImPlot::SetCurrentContext(context); }
    ~PlotKit() override { ImPlot::DestroyContext(context); }

    // One frame of a plot of `lines` (a line each, "b" hidden once when first seen).
    void frame(bool withLines) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(600.0f, 500.0f));
        ImGui::Begin("Host");
        if (ImPlot::BeginPlot("Frametimes", ImVec2(-1.0f, 0.0f))) {
            ImPlot::SetupAxis(ImAxis_Y1, "ms", ImPlotAxisFlags_AutoFit);
            ImPlot::SetupAxisLimits(ImAxis_Y1, 0.0, 20.0, ImPlotCond_Once);
            if (withLines) {
                ImPlot::PlotLine("a", a.data(), static_cast<int>(a.size()), 1.0, 0.0, 0, 2);
                ImPlot::HideNextItem(true, ImPlotCond_Once);
                ImPlot::PlotLine("b", b.data(), static_cast<int>(b.size()), 1.0, 0.0, 0, 1);
            }
            ImPlot::EndPlot();
        }
        ImGui::End();
        ImGui::Render();
    }
    ImPlot::PlotState state() {
        ImPlot::PlotState result;
        EXPECT_TRUE(ImPlot::GetPlotState("Frametimes", result));
        return result;
    }
    // Clicks the legend entry of `item` (through ImGui's activation queue).
    void toggle(const char* item) {
        const ImGuiID plot = ImHashStr("Frametimes", 0, ImHashStr("Host"));
        ImGui::ActivateItem(ImHashStr(item, 0, plot));
        frame(true);
        frame(true);
    }

    testing::HeadlessImGui imgui{ImVec2(800.0f, 600.0f)};
    ImPlotContext* context = ImPlot::CreateContext();
    std::vector<double> a = {3.0, 4.0, 1.0, 2.0};
    std::vector<double> b = {10.0, 50.0, 30.0};
};

TEST_F(PlotKit, TheYAxisStartsAtItsLimitsThenFitsTheShownLines) {
    frame(false);
    EXPECT_EQ(state().yMinimum, 0.0);
    EXPECT_EQ(state().yMaximum, 20.0);

    // "b" starts hidden: only "a" is fitted.
    frame(true);
    EXPECT_TRUE(ImPlot::IsItemHidden("Frametimes", "b"));
    EXPECT_EQ(state().yMinimum, 1.0);
    EXPECT_EQ(state().yMaximum, 4.0);
    // Hidden once only: the legend shows it again, and it stays shown.
    toggle("b");
    EXPECT_FALSE(ImPlot::IsItemHidden("Frametimes", "b"));
    EXPECT_EQ(state().yMaximum, 50.0);
    frame(true);
    EXPECT_FALSE(ImPlot::IsItemHidden("Frametimes", "b"));
    toggle("a");
    EXPECT_TRUE(ImPlot::IsItemHidden("Frametimes", "a"));
    EXPECT_EQ(state().yMinimum, 10.0);
}

class GizmoKit : public ::testing::Test {
protected:
    GizmoKit() {
        Im3d::NewFrame();
        Im3d::AppData& data = Im3d::GetAppData();
        data = Im3d::AppData();
        data.viewOrigin = {0.0f, 0.0f, 10.0f};
        data.viewportHeight = 500.0f;
        data.projScaleY = 0.5f;
    }
    ~GizmoKit() override {
        Im3d::EndFrame();
        Im3d::GetAppData() = Im3d::AppData();
    }
    static std::size_t vertices(int list) { return Im3d::GetDrawLists()[list].vertices.size(); }
};

TEST_F(GizmoKit, SizesAndRayTests) {
    // 50 pixels of 500 at scale 0.5 and distance 10.
    EXPECT_FLOAT_EQ(Im3d::PixelsToWorldSize({0.0f, 0.0f, 0.0f}, 50.0f), 0.5f);
    Im3d::GetAppData().projOrtho = true;
    EXPECT_FLOAT_EQ(Im3d::PixelsToWorldSize({0.0f, 0.0f, 0.0f}, 50.0f), 0.05f);

    const Im3d::Ray ray{{0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}};
    EXPECT_TRUE(Im3d::Intersects(ray, {{0.5f, 0.0f, 0.0f}, 1.0f}));
    EXPECT_FALSE(Im3d::Intersects(ray, {{1.5f, 0.0f, 0.0f}, 1.0f}));
    EXPECT_FALSE(Im3d::Intersects(ray, {{0.0f, 0.0f, 20.0f}, 1.0f})) << "behind the ray";
    EXPECT_TRUE(Im3d::Intersects(ray, {{0.0f, 0.0f, 10.5f}, 1.0f})) << "around its origin";
}

TEST_F(GizmoKit, PrimitivesTakeTheStacks) {
    Im3d::PushColor(Im3d::Color(1.0f, 0.0f, 0.0f, 1.0f));
    Im3d::SetAlpha(0.5f);
    Im3d::DrawSphere({0.0f, 0.0f, 0.0f}, 2.0f, 64);
    // Three great circles of 64 segments, two vertices a segment, on the sphere.
    ASSERT_EQ(vertices(1), 3u * 64u * 2u);
    for (const Im3d::Vertex& v : Im3d::GetDrawLists()[1].vertices) {
        EXPECT_NEAR(Im3d::Length(v.position), 2.0f, 1e-5f);
        EXPECT_EQ(v.color, Im3d::Color(1.0f, 0.0f, 0.0f, 0.5f));
    }
    Im3d::PopColor();
    Im3d::SetAlpha(1.0f);
    Im3d::PushEnableSorting(true);
    Im3d::DrawSphereFilled({1.0f, 2.0f, 3.0f}, 0.25f);
    Im3d::DrawLine({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 5.0f, Im3d::Color(0.0f, 1.0f, 0.0f, 1.0f));
    Im3d::PopEnableSorting();
    ASSERT_EQ(vertices(2), 1u);
    EXPECT_EQ(Im3d::GetDrawLists()[2].vertices[0].size, 0.25f);
    EXPECT_EQ(Im3d::GetDrawLists()[2].vertices[0].color, Im3d::Color_White);
    ASSERT_EQ(vertices(3), 2u);
    EXPECT_EQ(Im3d::GetDrawLists()[3].vertices[0].size, 5.0f);

    // Ids depend on the id scope.
    const Im3d::Id root = Im3d::MakeId("GizmoPosition");
    Im3d::PushId("light");
    EXPECT_NE(Im3d::MakeId("GizmoPosition"), root);
    Im3d::PopId();
    EXPECT_EQ(Im3d::MakeId("GizmoPosition"), root);

    // A new frame drops what the last one collected.
    Im3d::EndFrame();
    Im3d::NewFrame();
    EXPECT_EQ(vertices(1) + vertices(2) + vertices(3), 0u);
}

} // namespace
} // namespace Vaelo
