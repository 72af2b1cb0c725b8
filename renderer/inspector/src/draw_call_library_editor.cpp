/*
 * Draws an ImGui editor for draw call presets, each holding a key of draw state words, a mask of
 * attribute bits and the name of a material preset. The list itself comes from the base editor's
 * draw(), while drawSelectedPreset() edits the entry named by selectedPresetName in place. Both
 * clear the library's match cache after a change. Requests pass between calls as flags:
 * requestNewPreset() sets one that afterList() consumes, and choosing a duplicate sets one that
 * takeScrollRequest() hands over.
 */
#include "vaelo/draw_call_library_editor.h"

#include "imgui_name_id.h"
#include "vaelo/imgui_compat.h"

#include <imgui_internal.h>

namespace Vaelo {

namespace {

// A checkbox bound to one attribute bit of the mask and its label, dimmed while the bit is
// clear, in an id scope of their own. True when the box was toggled.
bool attributeRow(const char* label, std::uint64_t& attribute, std::uint64_t bit) {
    ImGui::PushID(label);
    bool set = (attribute & bit) != 0;
    const bool toggled = ImGui::Checkbox("##Checkbox", &set);
    if (toggled) {
        // Touches only the given bit: with attribute 0b101 and bit 0b100, unticking leaves 0b001.
        attribute = set ? attribute | bit : attribute & ~bit;
    }
    ImGui::SameLine();
    if (set) {
        ImGui::TextUnformatted(label);
    } else {
        ImGui::TextDisabled("%s", label);
    }
    ImGui::PopID();
    return toggled;
}

bool dragWord(const char* id, std::uint32_t& word) {
    return ImGui::DragScalar(id, ImGuiDataType_U32, &word, 1.0f);
}

// Two words side by side on the current line, each half of the remaining width.
bool dragWordPair(const char* firstId, std::uint32_t& first, const char* secondId, std::uint32_t& second) {
    // Measured before the first field is placed, since the space left on the line shrinks after
    // it. With 208 pixels left and a spacing of 8, each field gets 100.
    const float width = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    ImGui::SetNextItemWidth(width);
    bool changed = dragWord(firstId, first);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(width);
    // The non-short-circuiting |= keeps the second field drawn even when the first has just
    // changed.
    changed |= dragWord(secondId, second);
    return changed;
}

} // namespace

PresetLibraryChanges DrawCallLibraryEditor::draw(DrawCallPresetLibrary& library) {
    const PresetLibraryChanges changes = PresetLibraryEditor::draw(library.presets);
    if (changes.toolbar) {
        // Only the key returns to its default; the template's mask stays as it was.
        newPresetTemplate.key = DrawCallKey{};
    }
    if (changes.any()) {
        library.clearMatchCache();
    }
    return changes;
}

// Prepares the template and leaves a flag for afterList(), so it also works while no ImGui context
// exists. An editor window that already exists is expanded and focused.
void DrawCallLibraryEditor::requestNewPreset(const DrawCallKey& key) {
    newPresetTemplate.key = key;
    newPresetTemplate.mask = DrawCallMask::all();
    openNewPresetRequested = true;
    // The context test must come first, because the window lookup reads the current context.
    if (ImGui::GetCurrentContext() != nullptr && ImGui::FindWindowByName(windowName) != nullptr) {
        ImGui::SetWindowCollapsed(windowName, false);
        ImGui::SetWindowFocus(windowName);
    }
}

// Reading the request also clears it, so one click on a duplicate scrolls once.
bool DrawCallLibraryEditor::takeScrollRequest() {
    const bool requested = scrollToSelected;
    scrollToSelected = false;
    return requested;
}

void DrawCallLibraryEditor::afterList(PresetLibrary<PresetDrawCall>&) {
    if (openNewPresetRequested) {
        openNewPresetDialog();
        openNewPresetRequested = false;
    }
}

void DrawCallLibraryEditor::drawSelectedPreset(DrawCallPresetLibrary& library,
                                               const PresetLibrary<PresetMaterial>& materialLibrary) {
    if (selectedPresetName.empty()) {
        return;
    }
    const auto selected = library.presets.presetMap.find(selectedPresetName);
    if (selected == library.presets.presetMap.end()) {
        return;
    }
    // The row's name may change below (a duplicate chosen); the preset stays this one.
    const std::string name = selected->first;
    PresetDrawCall& preset = selected->second;
    DrawCallKey& key = preset.key;
    std::uint64_t& attribute = preset.mask.attribute;
    bool changed = false;
    pushNameId(name);

    changed |= attributeRow("Texture hashes", attribute, DrawCallMask::textureHashesAttribute);
    // Tests the bit again after the checkbox, so the fields appear in the frame that ticks it.
    // Unticking hides them but leaves the key's values in place.
    if ((attribute & DrawCallMask::textureHashesAttribute) != 0) {
        ImGui::Indent();
        // A call rarely samples more than two textures; the rest stay in the file as they are.
        for (int i = 0; i < 2; i++) {
            ImGui::PushID(i);
            changed |= ImGui::DragScalar("Hash", ImGuiDataType_U64, &key.tmemHashes[i], 1.0f);
            ImGui::PopID();
        }
        ImGui::Unindent();
    }
    changed |= attributeRow("Combine", attribute, DrawCallMask::combineAttribute);
    if ((attribute & DrawCallMask::combineAttribute) != 0) {
        ImGui::SameLine();
        changed |= dragWordPair("##colorCombinerL", key.combineL, "##colorCombinerH", key.combineH);
    }
    changed |= attributeRow("Other mode", attribute, DrawCallMask::otherModeAttribute);
    if ((attribute & DrawCallMask::otherModeAttribute) != 0) {
        ImGui::SameLine();
        changed |= dragWordPair("##otherModeL", key.otherModeL, "##otherModeH", key.otherModeH);
    }
    changed |= attributeRow("Geometry mode", attribute, DrawCallMask::geometryModeAttribute);
    if ((attribute & DrawCallMask::geometryModeAttribute) != 0) {
        ImGui::SameLine();
        changed |= dragWord("##geometryMode", key.geometryMode);
    }

    // The preview is the stored name, shown even if the material library has no entry by that
    // name.
    if (ImGui::BeginCombo("Material preset", preset.materialPresetName.c_str())) {
        if (ImGui::Selectable("Clear")) {
            preset.materialPresetName.clear();
            changed = true;
        }
        for (const auto& [materialName, material] : materialLibrary.presetMap) {
            const bool current = !preset.materialPresetName.empty() && materialName == preset.materialPresetName;
            if (ImGui::Selectable(materialName.c_str(), current)) {
                preset.materialPresetName = materialName;
                changed = true;
            }
            if (current) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }

    bool listed = false;
    for (const auto& [otherName, other] : library.presets.presetMap) {
        // Compares keys alone, including edits made above in this frame; presets whose masks
        // differ still count as duplicates.
        if (otherName == name || !(other.key == key)) {
            continue;
        }
        if (!listed) {
            ImGui::Separator();
            ImGui::TextUnformatted("Duplicate calls:");
            ImGui::Indent();
            listed = true;
        }
        if (ImGui::Selectable(otherName.c_str())) {
            selectedPresetName = otherName;
            scrollToSelected = true;
            // Leaves the loop rather than the function, so that the indent and the id scope are
            // still closed below.
            break;
        }
    }
    if (listed) {
        ImGui::Unindent();
    }

    ImGui::PopID();
    if (changed) {
        library.clearMatchCache();
    }
}

} // namespace Vaelo
