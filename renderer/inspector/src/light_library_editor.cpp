// The light kind of the preset library editor: the library panel with its light rows and 3D
// markers, and the light inspector with its gizmo, spot shape and radius spheres.

#include "vaelo/light_library_editor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "im3d.h"
#include "imgui_name_id.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/preset_library_editor.h"

namespace Vaelo {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Counts the run of digits that ends `name` up by one, as text.
void incrementTrailingNumber(std::string& name) {
    // `name` must not be empty and must end in a digit; `makeUniqueLightName` checks both.
    std::size_t i = name.size() - 1;
    while (true) {
        // A 9 becomes 0 and carries to the left; any other digit takes the one and ends the count.
        // "a19" becomes "a20".
        if (name[i] != '9') {
            ++name[i];
            return;
        }
        name[i] = '0';
        // The carry ran past the first digit, so the number gets longer: "point_99" becomes
        // "point_00" and then "point_100".
        if (i == 0 || !isDigit(name[i - 1])) {
            name.insert(i, 1, '1');
            return;
        }
        --i;
    }
}

// Names are byte strings and may hold a NUL read from a file: the id takes every byte.
// A light's marker and sphere colour: its diffuse colour at unit length. A black light has no
// direction to scale, so it shows white.
Im3d::Color lightColor(const LightDescription& description) {
    const Im3d::Vec3 diffuse(description.diffuseColor);
    const float length = Im3d::Length(diffuse);
    // Written as a negation so that a NaN length also shows white.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        return Im3d::Color_White;
    }
    // Brightness drops out and only the proportions remain: (3, 0, 4) has length 5 and becomes
    // (0.6, 0, 0.8).
    const Im3d::Vec3 unit = diffuse * (1.0f / length);
    return {unit.x, unit.y, unit.z, 1.0f};
}

// The world size of 1 % of the viewport's height at `position`.
float markerRadius(const Im3d::Vec3& position) {
    // Follows the distance, so a marker keeps its size on screen: 10.8 pixels for a viewport 1,080
    // high.
    return Im3d::PixelsToWorldSize(position, Im3d::GetAppData().viewportHeight * 0.01f);
}

PresetLights::Light newLight() {
    const Im3d::AppData& view = Im3d::GetAppData();
    const Im3d::Vec3 position = view.viewOrigin - view.viewDirection * 150.0f;
    PresetLights::Light light;
    LightDescription& d = light.description;
    d.position[0] = position.x;
    d.position[1] = position.y;
    d.position[2] = position.z;
    d.direction[1] = -1.0f;
    std::fill_n(d.diffuseColor, 3, 1.0f);
    d.attenuationRadius = 500.0f;
    d.pointRadius = 15.0f;
    // With both cosines at 1 the inspector draws no direction line and no cones for the light.
    d.spotFalloffCosine = 1.0f;
    d.spotMaxCosine = 1.0f;
    std::fill_n(d.specularColor, 3, 0.5f);
    d.shadowOffset = 5.0f;
    d.attenuationExponent = 1.0f;
    d.flickerIntensity = 0.0f;
    d.groupBits = 1;
    light.enabled = true;
    return light;
}

} // namespace

// Gives a name not in `lights`. A base that ends in a digit is counted up at least once, so it is
// never returned itself: "point_09" gives "point_10", or the next free number. Any other base gets
// a suffix: "lamp" gives "lamp_000", then "lamp_001".
std::string makeUniqueLightName(const std::map<std::string, PresetLights::Light>& lights, const std::string& base) {
    if (!base.empty() && isDigit(base.back())) {
        std::string name = base;
        do {
            incrementTrailingNumber(name);
        } while (lights.contains(name));
        return name;
    }
    for (unsigned i = 0;; i++) {
        char number[16];
        std::snprintf(number, sizeof(number), "%03u", i);
        std::string name = base + "_" + number;
        if (!lights.contains(name)) {
            return name;
        }
    }
}

// Draws 20 circles from the apex outwards, 0.15 of the direction's length apart. `cosine` must be
// below 0: at -0.7071 the half angle is acos(0.7071), 45 degrees, its tangent is 1, and each
// circle's radius equals its distance from `position`. Towards 0 the angle nears 90 degrees and
// the radii grow without bound.
void drawSpotCone(const Im3d::Vec3& position, const Im3d::Vec3& direction, float cosine) {
    const float k = Im3d::Length(direction) * std::tan(std::acos(-cosine)) * 0.15f;
    for (int i = 0; i < 20; i++) {
        const float step = static_cast<float>(i);
        Im3d::DrawCircle(position + direction * (0.15f * step), direction, k * step);
    }
}

// Draws one section per preset, and for an open section its light rows, their markers in the 3D
// view and the buttons that add, copy and delete lights. The selection is a pair of names shared
// with `drawLightInspector`, not a pointer, so it survives changes to the maps. `changes` gathers
// what the preset row widgets and the toolbar report.
template <> PresetLibraryChanges PresetLibraryEditor<PresetLights>::draw(PresetLibrary<PresetLights>& library) {
    PresetLibraryChanges changes;
    // The markers are translucent, so they have to be drawn in depth order.
    Im3d::PushEnableSorting(true);
    // Leaves 64 pixels under the scrolling list for the toolbar drawn after it.
    ImGui::BeginChild(listId_.c_str(), ImVec2(0.0f, ImGui::GetContentRegionAvail().y - 64.0f));
    for (auto& [presetName, preset] : library.presetMap) {
        // The id scope keeps the equal "##enabled" labels of different rows apart.
        pushNameId(presetName);
        changes.list |= ImGui::Checkbox("##enabled", &preset.enabled);
        ImGui::SameLine();
        const bool open = ImGui::CollapsingHeader(presetName.c_str(), ImGuiTreeNodeFlags_AllowOverlap);
        changes.list |= drawPresetButtons(library, presetName);
        // A closed preset shows no markers in the view either.
        if (open) {
            ImGui::Indent();
            const Im3d::Ray& cursorRay = Im3d::GetAppData().cursorRay;
            for (auto& [lightName, light] : preset.lights) {
                const Im3d::Vec3 position(light.description.position);
                Im3d::SetColor(lightColor(light.description));
                const float radius = markerRadius(position);
                if (Im3d::Intersects(cursorRay, {position, radius})) {
                    Im3d::SetAlpha(1.0f);
                    // The 3D view lies under every window: a click is taken wherever it lands.
                    if (ImGui::IsMouseClicked(0, false)) {
                        selectedPresetName = presetName;
                        selectedLightName = lightName;
                        lightPickedInView = true;
                    }
                } else {
                    Im3d::SetAlpha(0.5f);
                }
                Im3d::DrawSphereFilled(position, radius);
                Im3d::SetAlpha(1.0f);

                pushNameId(lightName);
                ImGui::Checkbox("##enabled", &light.enabled);
                ImGui::SameLine();
                const bool selected = selectedPresetName == presetName && selectedLightName == lightName;
                if (ImGui::Selectable(lightName.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                    selectedPresetName = presetName;
                    selectedLightName = lightName;
                }
                ImGui::PopID();
            }

            // The row loop is over by here, so the buttons below may add to and erase from the
            // map.
            if (ImGui::Button("New##light")) {
                // The base ends in a digit, so the first light is "point_01".
                const std::string name = makeUniqueLightName(preset.lights, "point_00");
                preset.lights.emplace(name, newLight());
                selectedPresetName = presetName;
                selectedLightName = name;
            }
            ImGui::SameLine();
            // The selection may belong to another preset or name a light that is gone; `at` and
            // `erase` below need one that is here.
            const bool hasSelection = selectedPresetName == presetName && preset.lights.contains(selectedLightName);
            ImGui::BeginDisabled(!hasSelection);
            // Checked again on press: a disabled button can still be activated from code.
            if (ImGui::Button("Duplicate##light") && hasSelection) {
                const std::string name = makeUniqueLightName(preset.lights, selectedLightName);
                const PresetLights::Light copy = preset.lights.at(selectedLightName);
                preset.lights.emplace(name, copy);
                selectedLightName = name;
            }
            ImGui::SameLine();
            if (ImGui::Button("Delete##light") && hasSelection) {
                preset.lights.erase(selectedLightName);
                // Empty names make `drawLightInspector` return at once.
                selectedLightName.clear();
                selectedPresetName.clear();
            }
            ImGui::EndDisabled();
            ImGui::Unindent();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    Im3d::PopEnableSorting();
    changes.toolbar = drawToolbar(library, PresetLights());
    return changes;
}

// Edits the selected light in place and draws its shapes in the 3D view. The selection is looked
// up by name on each call, so a name that no longer exists just shows nothing. The `requires`
// clause limits the method to the light kind.
template <typename Preset>
void PresetLibraryEditor<Preset>::drawLightInspector(
    PresetLibrary<PresetLights>& library) requires std::same_as<Preset, PresetLights> {
    if (selectedPresetName.empty() || selectedLightName.empty()) {
        return;
    }
    const auto preset = library.presetMap.find(selectedPresetName);
    if (preset == library.presetMap.end()) {
        return;
    }
    auto& lights = preset->second.lights;
    if (!lights.contains(selectedLightName)) {
        return;
    }
    // Before any rename, so the widgets keep their ids while the name is typed.
    const std::string idKey = selectedPresetName + "_" + selectedLightName;

    char name[256];
    const std::size_t length = std::min(selectedLightName.size(), sizeof(name) - 1);
    std::copy_n(selectedLightName.data(), length, name);
    name[length] = '\0';
    // Only an edit renames: a name too long for the field differs from its text without one.
    if (ImGui::InputText("Name", name, sizeof(name)) && selectedLightName != name) {
        const std::string typed = name;
        if (lights.contains(typed)) {
            ImGui::Text("That name is already being used.");
        } else if (typed.empty()) {
            ImGui::Text("Please enter a valid name.");
        } else {
            // Moving the map node changes the key without copying the light. The key is known to
            // be free, and the selection must follow at once because the lookup below uses it.
            auto node = lights.extract(selectedLightName);
            node.key() = typed;
            lights.insert(std::move(node));
            selectedLightName = typed;
        }
    }
    LightDescription& d = lights.at(selectedLightName).description;

    pushNameId(idKey);
    constexpr const char* format = "%.3f";
    ImGui::DragFloat3("Position", d.position, 1.0f, 0.0f, 0.0f, format, 0);
    ImGui::DragFloat3("Direction", d.direction, 1.0f, 0.0f, 0.0f, format, 0);
    ImGui::DragFloat3("Diffuse color", d.diffuseColor, 0.01f, 0.0f, 0.0f, format, 0);
    ImGui::DragFloat("Attenuation radius", &d.attenuationRadius, 1.0f, 0.0f, FLT_MAX, format, 0);
    ImGui::DragFloat("Point radius", &d.pointRadius, 1.0f, 0.0f, FLT_MAX, format, 0);
    ImGui::DragFloat("Spot maximum cosine", &d.spotMaxCosine, 0.005f, -1.0f, 1.0f, format, 0);
    ImGui::DragFloat("Spot falloff cosine", &d.spotFalloffCosine, 0.005f, -1.0f, d.spotMaxCosine, format, 0);
    ImGui::DragFloat3("Specular color", d.specularColor, 0.01f, 0.0f, 0.0f, format, 0);
    ImGui::DragFloat("Shadow offset", &d.shadowOffset, 1.0f, 0.0f, FLT_MAX, format, 0);
    ImGui::DragFloat("Attenuation exponent", &d.attenuationExponent, 0.01f, 0.0f, 256.0f, format, 0);
    ImGui::DragFloat("Flicker intensity", &d.flickerIntensity, 0.01f, 0.0f, 1.0f, format, 0);
    int groupBits = static_cast<int>(d.groupBits);
    if (ImGui::InputInt("Group bits", &groupBits, 1, 100, 0)) {
        // The field edits a signed int, so with all 32 bits set it shows -1; the cast back
        // restores the same bits.
        d.groupBits = static_cast<std::uint32_t>(groupBits);
    }
    d.spotFalloffCosine = std::min(d.spotMaxCosine, d.spotFalloffCosine);

    if (lightPickedInView) {
        // The first call after a pick in the view draws no gizmo, so the click that chose the
        // light meets no handle here.
        lightPickedInView = false;
    } else {
        Im3d::SetAlpha(1.0f);
        Im3d::GizmoTranslation(Im3d::MakeId("GizmoPosition"), d.position, false);
        if (d.spotMaxCosine < 1.0f || d.spotFalloffCosine < 1.0f) {
            const Im3d::Vec3 position(d.position);
            const Im3d::Vec3 direction(d.direction);
            // Not normalised: the line is as long as the direction vector.
            const Im3d::Vec3 tip = position + direction;
            Im3d::DrawLine(position, tip, 5.0f, Im3d::Color(0.6f, 0.75f, 0.9f, 1.0f));
            Im3d::PushColor(Im3d::Color(0.9f, 0.75f, 0.6f, 1.0f));
            Im3d::DrawSphereFilled(tip, markerRadius(tip));
            Im3d::PopColor();
            // `drawSpotCone` needs a negative cosine; from 0 up only the direction line is shown.
            if (d.spotMaxCosine < 0.0f) {
                Im3d::PushColor(Im3d::Color(1.0f, 0.6f, 0.6f, 1.0f));
                drawSpotCone(position, direction, d.spotMaxCosine);
                Im3d::PopColor();
            }
            // The falloff cosine is at most the maximum, so its cone is never the wider one: -0.5
            // opens 60 degrees from the axis and -0.866 opens 30.
            if (d.spotFalloffCosine < 0.0f) {
                Im3d::PushColor(Im3d::Color(0.6f, 1.0f, 0.6f, 1.0f));
                drawSpotCone(position, direction, d.spotFalloffCosine);
                Im3d::PopColor();
            }
        }
    }

    const Im3d::Vec3 position(d.position);
    Im3d::PushColor(lightColor(d));
    Im3d::PushAlpha(1.0f);
    Im3d::DrawSphere(position, d.attenuationRadius, 64);
    Im3d::SetAlpha(0.75f);
    Im3d::DrawSphere(position, d.pointRadius, 64);
    Im3d::SetAlpha(0.5f);
    Im3d::DrawSphere(position, d.shadowOffset, 64);
    Im3d::PopAlpha();
    Im3d::PopColor();
    ImGui::PopID();
}

// The body lives in this source file, so other files link against this instantiation.
template void PresetLibraryEditor<PresetLights>::drawLightInspector(PresetLibrary<PresetLights>&);

} // namespace Vaelo
