// The Game editor in the renderer application for real: Vulkan over lavapipe, the swap chain on
// an SDL window under Xvfb (xvfb-run), display lists through the renderer, so every full sync
// builds the window, and the window's pixels read back from the X server (the harness beside
// this file). Window and device creation are slow, so few runs hold many checks.

#include <gtest/gtest.h>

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
using testing::idOf;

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
    press(*app, idOf(Editor, {"##tabs", "Configuration", "Filtering"}));
    press(*app, idOf("##Combo_00", {0, "Nearest"}));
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
    press(*app, idOf(Presets, {"New preset"}));
    drawFrame(*app);
    type(*app, idOf("New preset name", {"##newPresetName"}), "lamps");
    press(*app, idOf("New preset name", {"OK"}));
    ASSERT_TRUE(app->state->lightPresets.presetMap.contains("lamps"));
    const std::string list = childName(Presets, "##lightPresets");
    press(*app, idOf(list, {"lamps", "lamps"}));
    drawFrame(*app);
    press(*app, idOf(list, {"lamps", "New##light"}));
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
    press(*app, idOf(Presets, {"Save library"}));
    EXPECT_TRUE(std::filesystem::exists(libraryFile));

    // The ubershader switches of the Render tab reach the workload queue.
    press(*app, idOf(Editor, {"##tabs", "Render"}));
    {
        // The switches lie below the plot and the statistics.
        std::lock_guard lock(app->presentQueue->inspectorMutex);
        ImGui::SetScrollY(ImGui::FindWindowByName(Editor), 10000.0f);
    }
    drawFrame(*app);
    press(*app, idOf(Editor, {"##tabs", "Render", "Ubershaders Only"}));
    press(*app, idOf(Editor, {"##tabs", "Render", "Ubershaders Visible"}));
    EXPECT_TRUE(app->workloadQueue->ubershadersOnly.load());
    EXPECT_TRUE(app->workloadQueue->ubershadersVisible.load());

    endApplication(app);

    app = startApplication(true);
    EXPECT_EQ(app->userConfig.filtering, UserConfiguration::Filtering::Nearest) << "the saved configuration";
    drawFrame(*app);
    openEditor(*app);
    chooser.answers = {libraryFile};
    press(*app, idOf(Presets, {"Load library"}));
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

} // namespace
} // namespace Vaelo
