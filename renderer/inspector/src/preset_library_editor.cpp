/*
 * Implements the preset list, its toolbar and the name dialog once for the four preset types, plus
 * the inspector for scene presets. In a frame, draw walks the map and lets rows only record what
 * they want, such as a rename or a deletion; the toolbar, which runs after the loop, is where
 * entries are added, removed, renamed or loaded. The parts communicate through selectedPresetName,
 * nameBuffer, renameRequested and presetToDelete. An empty selection has a meaning of its own: the
 * name dialog then adds a preset instead of renaming one.
 */
#include "vaelo/preset_library_editor.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "imgui_name_id.h"
#include "vaelo/file_dialog.h"
#include "vaelo/imgui_compat.h"

namespace Vaelo {
namespace {

std::vector<FileDialog::Filter> libraryFilters() {
    return {{presetLibraryFilterName, presetLibraryFilterSpec}};
}

// Names are byte strings and may hold a NUL read from a file: the id takes every byte.
} // namespace

// A function-local static gives one default-built preset per preset type, so the returned
// reference stays valid after the call.
template <typename Preset> const Preset& PresetLibraryEditor<Preset>::presetTemplate() const {
    static const Preset preset;
    return preset;
}

// Structural changes to the map must stay out of the row loop, because erasing the current entry
// there would invalidate the iterator and the name and preset references still in use.
template <typename Preset> PresetLibraryChanges PresetLibraryEditor<Preset>::draw(PresetLibrary<Preset>& library) {
    PresetLibraryChanges changes;
    // Leaves 64 pixels under the list for the toolbar: with 700 available, the list is 636 high
    // and scrolls inside that.
    ImGui::BeginChild(listId_.c_str(), ImVec2(0.0f, ImGui::GetContentRegionAvail().y - 64.0f));
    for (auto& [name, preset] : library.presetMap) {
        // Every row uses the same widget labels, so the name's ID scope is what keeps their
        // checkboxes, buttons and delete popups apart.
        pushNameId(name);
        changes.list |= ImGui::Checkbox("##enabled", &preset.enabled);
        ImGui::SameLine();
        const bool open = drawRowLabel(name, preset);
        // The order of the two tests matters: the scroll request is taken only at the selected
        // row, so earlier rows cannot use it up. A ratio of 0 brings the row to the top of the
        // list.
        if (name == selectedPresetName && takeScrollRequest()) {
            ImGui::SetScrollHereY(0.0f);
        }
        // Returns true in the frame a deletion is confirmed, when the entry still exists. The
        // removal itself is reported as a toolbar change on the following frame.
        changes.list |= drawPresetButtons(library, name);
        if (open) {
            drawRowDetails(library, name, preset);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    afterList(library);
    changes.toolbar = drawToolbar(library, presetTemplate());
    if (changes.any()) {
        onLibraryChanged(library, changes);
    }
    return changes;
}

template <typename Preset> bool PresetLibraryEditor<Preset>::drawRowLabel(const std::string& name, Preset&) {
    // Overlap is allowed because the selectable spans the row and would otherwise take the clicks
    // meant for the buttons drawn on top of it.
    if (ImGui::Selectable(name.c_str(), name == selectedPresetName, ImGuiSelectableFlags_AllowOverlap)) {
        selectedPresetName = name;
    }
    // False means the row is not expanded, so draw skips drawRowDetails for it.
    return false;
}

template <typename Preset>
void PresetLibraryEditor<Preset>::drawRowDetails(PresetLibrary<Preset>&, const std::string&, Preset&) {}

template <typename Preset> void PresetLibraryEditor<Preset>::afterList(PresetLibrary<Preset>&) {}

template <typename Preset>
void PresetLibraryEditor<Preset>::onLibraryChanged(PresetLibrary<Preset>&, const PresetLibraryChanges&) {}

template <typename Preset>
bool PresetLibraryEditor<Preset>::drawPresetButtons(PresetLibrary<Preset>&, const std::string& name) {
    bool confirmed = false;
    ImGui::SameLine(ImGui::GetWindowWidth() - 130.0f);
    if (ImGui::Button("Rename##preset")) {
        // Only a request is left here. The name dialog belongs to the toolbar's ID scope, and
        // opening it from inside this row's scope would give a different popup ID that
        // drawNameDialog never finds.
        renameRequested = true;
        selectedPresetName = name;
        // Keeps one byte for the terminator, so a name too long for the buffer is cut to
        // sizeof(nameBuffer) - 1 bytes.
        const std::size_t length = std::min(name.size(), sizeof(nameBuffer) - 1);
        std::copy_n(name.data(), length, nameBuffer);
        nameBuffer[length] = '\0';
    }
    ImGui::SameLine();
    if (ImGui::Button("Delete##preset")) {
        ImGui::OpenPopup(deletePresetPopupId);
    }
    // Must be submitted in the same ID scope as the OpenPopup above, which is why the popup is
    // drawn per row.
    if (ImGui::BeginPopupModal(deletePresetPopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Are you sure you want to delete this preset?");
        if (ImGui::Button("OK##deletePopup")) {
            ImGui::CloseCurrentPopup();
            presetToDelete = name;
            deletionConfirmedThisFrame_ = true;
            confirmed = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel##deletePopup")) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return confirmed;
}

// Clearing the selection is what makes drawNameDialog add an entry. Call it from the scope in
// which that dialog is drawn, since the popup ID depends on it.
template <typename Preset> void PresetLibraryEditor<Preset>::openNewPresetDialog() {
    ImGui::OpenPopup(newPresetPopupId);
    selectedPresetName.clear();
    nameBuffer[0] = '\0';
}

template <typename Preset>
bool PresetLibraryEditor<Preset>::drawToolbar(PresetLibrary<Preset>& library, const Preset& newPresetTemplate) {
    bool changed = false;
    // A deletion waits for the next frame: the frame that confirmed it still shows the row.
    if (!presetToDelete.empty() && !deletionConfirmedThisFrame_) {
        library.presetMap.erase(presetToDelete);
        if (presetToDelete == selectedPresetName) {
            selectedPresetName.clear();
        }
        presetToDelete.clear();
        changed = true;
    }
    // Lowered on each pass: a deletion confirmed in frame N is skipped in N by the test above and
    // carried out in N + 1.
    deletionConfirmedThisFrame_ = false;

    ImGui::NewLine();
    const bool newPressed = ImGui::Button("New preset");
    ImGui::SameLine();
    const bool loadPressed = ImGui::Button("Load library");
    ImGui::SameLine();
    const bool savePressed = ImGui::Button("Save library");

    // The presses are acted on only after all three buttons are submitted, so the row is complete
    // before a file dialog is opened.
    if (newPressed) {
        openNewPresetDialog();
    }
    if (renameRequested) {
        // The selection stays: it names the preset to rename.
        ImGui::OpenPopup(newPresetPopupId);
        renameRequested = false;
    }
    if (loadPressed) {
        libraryPath = FileDialog::getOpenFilename(libraryFilters());
        // A load that fails leaves the library as it was, so only a successful one changes it.
        if (!libraryPath.empty() && library.load(libraryPath)) {
            changed = true;
        }
    }
    if (savePressed) {
        libraryPath = FileDialog::getSaveFilename(libraryFilters());
        if (!libraryPath.empty()) {
            changed = true;
            library.save(libraryPath);
        }
    }
    changed |= drawNameDialog(library, newPresetTemplate);
    return changed;
}

template <typename Preset>
bool PresetLibraryEditor<Preset>::drawNameDialog(PresetLibrary<Preset>& library, const Preset& newPresetTemplate) {
    if (!ImGui::BeginPopupModal(newPresetPopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return false;
    }
    bool changed = false;
    ImGui::InputText("##newPresetName", nameBuffer, sizeof(nameBuffer));
    const std::string name = nameBuffer;
    const bool empty = name.empty();
    // The preset's present name does not count as taken, so confirming a rename without editing it
    // is allowed and just closes the dialog.
    const bool taken = name != selectedPresetName && library.presetMap.contains(name);
    ImGui::BeginDisabled(empty || taken);
    // Checked again on press: a disabled button can still be activated from code or by
    // navigation, and the library must never hold an empty or a duplicate name.
    if (ImGui::Button("OK") && !empty && !taken) {
        if (selectedPresetName.empty()) {
            library.presetMap.emplace(name, newPresetTemplate);
            changed = true;
        } else if (name != selectedPresetName) {
            // The same preset object moves to the new key.
            auto node = library.presetMap.extract(selectedPresetName);
            // The node is empty when the selected preset is no longer in the library; nothing is
            // inserted then and no change is reported.
            if (!node.empty()) {
                node.key() = name;
                library.presetMap.insert(std::move(node));
                selectedPresetName = name;
                changed = true;
            }
        }
        ImGui::CloseCurrentPopup();
    }
    // Ends before Cancel is drawn, so the dialog can be left even while the name is unusable.
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) {
        ImGui::CloseCurrentPopup();
    }
    if (empty) {
        ImGui::Text("Please enter a valid name.");
    } else if (taken) {
        ImGui::Text("That name is already being used.");
    }
    ImGui::EndPopup();
    return changed;
}

// Edits the selected scene in place and returns nothing, so a caller gets no change flag. A
// missing or stale selection draws nothing.
template <typename Preset>
void PresetLibraryEditor<Preset>::drawSceneInspector(
    PresetLibrary<PresetScene>& library) requires std::same_as<Preset, PresetScene> {
    if (selectedPresetName.empty()) {
        return;
    }
    const auto selected = library.presetMap.find(selectedPresetName);
    if (selected == library.presetMap.end()) {
        return;
    }
    PresetScene& scene = selected->second;
    pushNameId(selectedPresetName);
    constexpr float speed = 0.01f;
    constexpr const char* format = "%.3f";
    ImGui::Checkbox("Estimate Ambient", &scene.estimateAmbientLight);
    // The ambient colours stay in the preset (and its file) while estimation hides them.
    if (scene.estimateAmbientLight) {
        ImGui::DragFloat("Ambient Intensity", &scene.ambientLightIntensity, speed, 0.0f, FLT_MAX, format);
    } else {
        ImGui::DragFloat3("Ambient Base Color", scene.ambientBaseColor, speed, 0.0f, 100.0f, format);
        ImGui::DragFloat3("Ambient No GI Color", scene.ambientNoGIColor, speed, 0.0f, 100.0f, format);
    }
    ImGui::DragFloat3("Eye Light Diffuse Color", scene.eyeLightDiffuseColor, speed, 0.0f, 100.0f, format);
    ImGui::DragFloat3("Eye Light Specular Color", scene.eyeLightSpecularColor, speed, 0.0f, 100.0f, format);
    ImGui::DragFloat("GI Diffuse Strength", &scene.giDiffuseStrength, speed, 0.0f, 100.0f, format);
    ImGui::DragFloat("GI Background Strength", &scene.giBackgroundStrength, speed, 0.0f, 100.0f, format);
    ImGui::DragFloat("Exposure", &scene.tonemapExposure, speed, 0.0f, 20.0f, format);
    ImGui::DragFloat("White Point", &scene.tonemapWhite, speed, 0.0f, 10.0f, format);
    ImGui::DragFloat("Black Level", &scene.tonemapBlack, speed, 0.0f, 10.0f, format);
    ImGui::DragFloat("Eye Adaption Minimum", &scene.minLuminance, speed, -20.0f, 20.0f, format);
    ImGui::DragFloat("Eye Adaption Range", &scene.luminanceRange, speed, -20.0f, 20.0f, format);
    ImGui::DragFloat("Eye Adaption Update Time", &scene.lumaUpdateTime, speed, 0.0f, 4.0f, format);
    ImGui::PopID();
}

// The member bodies live in this source file, so a new preset type needs its own line here to
// link. Members with a requires clause are emitted only for the type that satisfies it.
template class PresetLibraryEditor<PresetDrawCall>;
template class PresetLibraryEditor<PresetMaterial>;
template class PresetLibraryEditor<PresetLights>;
template class PresetLibraryEditor<PresetScene>;

} // namespace Vaelo
