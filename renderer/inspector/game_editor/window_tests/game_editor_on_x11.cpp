// The Game editor in the renderer application for real: Vulkan over lavapipe, the swap chain on
// an SDL window under Xvfb (xvfb-run), display lists through the renderer, so every full sync
// builds the window, and the window's pixels read back from the X server (the harness beside
// this file). Widgets are pressed by SDL events at their recorded rectangles. Window and device
// creation are slow, so few runs hold many checks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <SDL2/SDL_scancode.h>

#include "game_editor_window_harness.h"
#include "vaelo/inspector.h"
#include "vaelo/state.h"

namespace Vaelo {
namespace {

using testing::childName;

constexpr const char* Presets = "Presets";
// A point inside the Game editor's window.
constexpr int editorX = 150;
constexpr int editorY = 300;

// The test's host of the light preset editor, drawn into every Game editor frame.
void drawPresetWindow(State& state) {
    ImGui::Begin(Presets);
    state.lightPresetEditor.draw(state.lightPresets);
    state.lightPresetEditor.drawLightInspector(state.lightPresets);
    ImGui::End();
}

class GameEditorOnX11 : public testing::GameEditorWindowTest {};

using testing::closeTo;
using testing::PixelRect;
using testing::WindowImage;

ImVec2 centerOf(const PixelRect& rect) {
    return ImVec2(static_cast<float>(rect.x + rect.width / 2), static_cast<float>(rect.y + rect.height / 2));
}

// A pixel of a quad as drawn, or as the debugger's highlight (magenta at half strength) tints it:
// the highlight brings red in.
bool isGreen(std::uint32_t pixel) {
    return closeTo(pixel, 0x00FF00, 16);
}
bool isHighlighted(std::uint32_t pixel) {
    return ((pixel >> 16) & 0xFF) > 0x60;
}

TEST_F(GameEditorOnX11, EditsReachTheRendererAndTheConfigurationFile) {
    hostWindows = drawPresetWindow;
    auto app = startApplication();
    ASSERT_NE(app->state, nullptr);
    drawFrame(*app);
    ASSERT_EQ(pixel(editorX, editorY), backgroundPixel);

    // F1: the next full sync builds the window where the layout file puts it.
    openEditor(*app);
    EXPECT_NE(pixel(editorX, editorY), backgroundPixel) << "the Game editor covers the game";
    EXPECT_EQ(pixel(static_cast<int>(gamePoint.x), static_cast<int>(gamePoint.y)), backgroundPixel)
        << "and nothing else";
    {
        std::lock_guard lock(app->presentQueue->inspectorMutex);
        ImGuiWindow* editor = ImGui::FindWindowByName(Editor);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->Pos.x, 0.0f);
        EXPECT_EQ(editor->Size.x, 330.0f);
    }

    // Filtering: pushed at once, saved to "vaelo.json" once the workload thread has applied it.
    const std::filesystem::path configuration = folder / "vaelo.json";
    std::filesystem::remove(configuration);
    clickItem(*app, "Filtering", Editor);
    clickItem(*app, "Nearest", "##Combo_00");
    EXPECT_EQ(app->userConfig.filtering, UserConfiguration::Filtering::Nearest);
    {
        std::lock_guard lock(app->sharedQueueState->configurationMutex);
        EXPECT_EQ(app->sharedQueueState->userConfig.filtering, UserConfiguration::Filtering::Nearest);
    }
    ASSERT_TRUE(drawUntil(*app, [&] { return app->state->saveRequested == 0; }));
    std::stringstream saved;
    saved << std::ifstream(configuration).rdbuf();
    EXPECT_NE(saved.str().find("\"filtering\": \"Nearest\""), std::string::npos) << saved.str();

    // A light preset made in the test's window, and a new light in it, reach the next frame's
    // scene lights.
    clickItem(*app, "New preset", Presets);
    clickItem(*app, "##newPresetName", "New preset name");
    typeText(*app, "lamps");
    clickItem(*app, "OK", "New preset name");
    ASSERT_TRUE(app->state->lightPresets.presetMap.contains("lamps"));
    const std::string list = childName(Presets, "##lightPresets");
    if (const auto header = scrollIntoView(*app, "lamps", list)) {
        // The preset's buttons lie over the right half of its header.
        click(*app, ImVec2(header->rect.Min.x + 16.0f, header->center().y));
    }
    clickItem(*app, "New##light", list);
    ASSERT_TRUE(app->state->lightPresets.presetMap.at("lamps").lights.contains("point_01"));
    drawFrame(*app);
    {
        const Workload& last = app->workloadQueue->workloads[app->state->workloadCursorAtSync];
        ASSERT_EQ(last.sceneLights.size(), 1u);
        EXPECT_EQ(last.sceneLights[0].attenuationRadius, 500.0f);
    }
    const float lightZ = app->state->lightPresets.presetMap.at("lamps").lights.at("point_01").description.position[2];
    // The library saved through its toolbar comes back in the next life of the renderer.
    const std::filesystem::path libraryFile = folder / "lights.json";
    chooser.answers = {libraryFile};
    clickItem(*app, "Save library", Presets);
    EXPECT_TRUE(std::filesystem::exists(libraryFile));

    // The ubershader switches of the Render tab reach the workload queue.
    clickItem(*app, "Render", Editor);
    // The switches lie below the plot and the statistics: scrolled to with the wheel.
    clickItem(*app, "Ubershaders Only", Editor);
    clickItem(*app, "Ubershaders Visible", Editor);
    EXPECT_TRUE(app->workloadQueue->ubershadersOnly.load());
    EXPECT_TRUE(app->workloadQueue->ubershadersVisible.load());

    endApplication(app);

    app = startApplication(true);
    EXPECT_EQ(app->userConfig.filtering, UserConfiguration::Filtering::Nearest) << "the saved configuration";
    drawFrame(*app);
    openEditor(*app);
    chooser.answers = {libraryFile};
    clickItem(*app, "Load library", Presets);
    ASSERT_TRUE(app->state->lightPresets.presetMap.contains("lamps"));
    const PresetLights& lamps = app->state->lightPresets.presetMap.at("lamps");
    ASSERT_TRUE(lamps.lights.contains("point_01"));
    EXPECT_EQ(lamps.lights.at("point_01").description.position[2], lightZ);
    drawFrame(*app);
    {
        const Workload& last = app->workloadQueue->workloads[app->state->workloadCursorAtSync];
        ASSERT_EQ(last.sceneLights.size(), 1u);
        EXPECT_EQ(last.sceneLights[0].position[2], lightZ);
    }
    endApplication(app);
    expectNoValidationMessages();
}

// The debugger's input through the editor window, each change seen in the next read-back image:
// the draw-call limit, a hovered pair header, a right-click pick with its popup, and a
// free-camera drag over a perspective projection.
TEST_F(GameEditorOnX11, DebuggerInputChangesTheNextImage) {
    auto app = startApplication();
    ASSERT_NE(app->state, nullptr);
    drawFrame(*app);
    openEditor(*app);
    moveMouse(*app, gamePoint);
    const WindowImage plain = grab(quadsArea);
    const ImVec2 green = centerOf(greenQuad);
    const ImVec2 blue = centerOf(blueQuad);
    ASSERT_TRUE(isGreen(plain.at(green.x, green.y))) << std::hex << plain.at(green.x, green.y);
    ASSERT_TRUE(closeTo(plain.at(blue.x, blue.y), bluePixel, 16)) << std::hex << plain.at(blue.x, blue.y);
    clickItem(*app, "Debugger", Editor);
    moveMouse(*app, gamePoint);

    // "View Draw Call" typed in: the clear, the marker and the green quad are drawn, the blue
    // quad is not.
    if (const auto slider = testing::findItem("View Draw Call", Editor)) {
        enterValue(*app, *slider, "2");
        moveMouse(*app, gamePoint);
        EXPECT_EQ(app->state->debugger.viewDrawCall, 2);
        const WindowImage limited = grab(quadsArea);
        EXPECT_TRUE(isGreen(limited.at(green.x, green.y)));
        EXPECT_TRUE(closeTo(limited.at(blue.x, blue.y), backgroundPixel)) << std::hex << limited.at(blue.x, blue.y);
        enterValue(*app, *slider, "-1");
        moveMouse(*app, gamePoint);
        EXPECT_EQ(app->state->debugger.viewDrawCall, -1);
        EXPECT_LT(grab(quadsArea).differences(plain), 50) << "all calls drawn again";
    }

    // The closed header of the pair, hovered, highlights every call of the pair.
    hoverItem(*app, "Framebuffers #0", Editor);
    {
        const WindowImage hovered = grab(quadsArea);
        EXPECT_TRUE(isHighlighted(hovered.at(green.x, green.y))) << std::hex << hovered.at(green.x, green.y);
        EXPECT_TRUE(isHighlighted(hovered.at(blue.x, blue.y))) << std::hex << hovered.at(blue.x, blue.y);
    }
    moveMouse(*app, gamePoint);
    EXPECT_LT(grab(quadsArea).differences(plain), 50) << "the highlight ends with the hover";

    // A right click on the blue quad opens the popup of the calls under the cursor, nearest
    // first; hovering the quad's entry highlights the quad alone, choosing it selects it.
    click(*app, blue, 3);
    drawFrame(*app);
    EXPECT_GT(grab(quadsArea).differences(plain), 200) << "the popup shows over the game";
    const std::string entry = "Framebuffers #0 - Perspective #1 - Call #1";
    if (const auto item = testing::findItem(entry)) {
        moveMouse(*app, item->center());
        const WindowImage picked = grab(quadsArea);
        // The popup opens below and right of the click: the quad's upper left part stays in view.
        const int x = blueQuad.x + 4;
        const int y = blueQuad.y + 4;
        EXPECT_TRUE(isHighlighted(picked.at(x, y))) << std::hex << picked.at(x, y);
        EXPECT_TRUE(isGreen(picked.at(green.x, green.y))) << std::hex << picked.at(green.x, green.y);
        click(*app, item->center());
        const CallIndices chosen = {0, 1, 1};
        EXPECT_FALSE(app->state->debugger.selectedCall < chosen || chosen < app->state->debugger.selectedCall);
    }
    moveMouse(*app, gamePoint);
    EXPECT_LT(grab(quadsArea).differences(plain), 50) << "the popup closed";

    // The free camera starts from the frame's perspective projection; a middle-button drag
    // across a tenth of the window pans it by a fifth of its depth range, which moves the quads.
    clickItem(*app, "Free Camera Enabled", Editor);
    EXPECT_TRUE(app->state->debugger.camera.enabled);
    const ImVec2 start = {420.0f, 455.0f};
    const ImVec2 end = {484.0f, 455.0f};
    moveMouse(*app, start);
    const WindowImage before = grab(quadsArea);
    const PixelRect greenBefore = before.bounds(isGreen);
    ASSERT_GT(greenBefore.width, 40) << "the camera starts where the game's view is";
    buttonDown(*app, start, 2);
    moveMouse(*app, end);
    buttonUp(*app, end, 2);
    drawFrame(*app);
    const WindowImage after = grab(quadsArea);
    const PixelRect greenAfter = after.bounds(isGreen);
    EXPECT_GT(after.differences(before), 1000);
    EXPECT_GT(std::abs(greenAfter.x - greenBefore.x), 20) << greenBefore.x << " -> " << greenAfter.x;
    EXPECT_LE(std::abs(greenAfter.y - greenBefore.y), 4);

    endApplication(app);
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
