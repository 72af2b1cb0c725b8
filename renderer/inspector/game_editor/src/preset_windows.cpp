// The preset libraries' windows the program shows beside the Game editor.

#include "vaelo/game_editor.h"

#include <algorithm>

#include "vaelo/imgui_compat.h"
#include "vaelo/state.h"

namespace Vaelo {
namespace {

// The list and toolbar take the upper part of the window, the selected preset the rest; both
// scroll on their own.
constexpr float libraryShare = 0.5f;
constexpr float smallestLibraryHeight = 160.0f;
constexpr float windowWidth = 420.0f;
constexpr float windowHeight = 520.0f;
constexpr float titleStep = 26.0f;

// One library's window. The first time the windows appear they lie collapsed on the right of
// the display, one title bar under the other, out of the game's way.
template <typename DrawLibrary, typename DrawSelected>
void libraryWindow(const char* name, int slot, DrawLibrary&& drawLibrary, DrawSelected&& drawSelected) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(std::max(0.0f, display.x - windowWidth), titleStep * static_cast<float>(slot)),
                            ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(windowWidth, windowHeight), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowCollapsed(true, ImGuiCond_FirstUseEver);
    if (ImGui::Begin(name)) {
        const float height = std::max(smallestLibraryHeight, ImGui::GetContentRegionAvail().y * libraryShare);
        if (ImGui::BeginChild("##library", ImVec2(0.0f, height))) {
            drawLibrary();
        }
        ImGui::EndChild();
        ImGui::Separator();
        if (ImGui::BeginChild("##selected")) {
            drawSelected();
        }
        ImGui::EndChild();
    }
    ImGui::End();
}

} // namespace

void drawPresetLibraryWindows(State& state) {
    libraryWindow(
        state.drawCallPresetEditor.windowName, 0, [&] { state.drawCallPresetEditor.draw(state.drawCallPresets); },
        [&] { state.drawCallPresetEditor.drawSelectedPreset(state.drawCallPresets, state.materialPresets); });
    libraryWindow(
        materialLibraryWindow, 1, [&] { state.materialPresetEditor.draw(state.materialPresets); },
        [&] { state.materialPresetEditor.drawMaterialInspector(state.materialPresets, state.lightPresets); });
    libraryWindow(
        lightLibraryWindow, 2, [&] { state.lightPresetEditor.draw(state.lightPresets); },
        [&] { state.lightPresetEditor.drawLightInspector(state.lightPresets); });
    libraryWindow(
        sceneLibraryWindow, 3, [&] { state.scenePresetEditor.draw(state.scenePresets); },
        [&] { state.scenePresetEditor.drawSceneInspector(state.scenePresets); });
}

} // namespace Vaelo
