/*
 * Draws the editing panel for the selected material preset and reports whether anything in it
 * changed. A constant table describes the attribute rows; the draw method walks it, letting a
 * checkbox own the row's bit in enabledAttributes and handing ticked rows to drawValue for the
 * matching widget. Below the table come the light preset choice, its light sliders and the
 * interpolation switch. Edits go straight into the preset held by the library, so the returned
 * flag is the caller's only signal from here that something moved.
 */
#include "vaelo/preset_library_editor.h"

#include <cfloat>
#include <cstdint>

#include "vaelo/imgui_compat.h"

namespace Vaelo {

namespace {

// Picks the widget in drawValue and, with it, how the value is reached: Float goes through the
// row's member pointer, while the other kinds name their field in the switch.
enum class MaterialControl : std::uint8_t { Float, Float3, Float4, Integer };

// One line of the inspector. The label doubles as the ImGui ID of the row, so two rows must not
// share one.
struct MaterialRow {
    const char* label;
    std::uint32_t bit;
    MaterialControl control;
    // Must be set for Float rows, because drawValue dereferences it without a check. The array and
    // integer rows leave it null, since a pointer to a float member cannot name their fields.
    float MaterialDescription::*scalar;
    float speed;
    float min;
    float max;
};

// The editable attributes in the order the inspector lists them. rspLightDiffuseMix has no row:
// only a library file sets it.
constexpr MaterialRow materialRows[] = {
    {"Ignore normal factor", IgnoreNormalFactorAttribute, MaterialControl::Float,
     &MaterialDescription::ignoreNormalFactor, 1.0f, 0.0f, 1.0f},
    {"UV detail scale", UVDetailScaleAttribute, MaterialControl::Float, &MaterialDescription::uvDetailScale, 0.01f,
     -50.0f, 50.0f},
    {"Reflection factor", ReflectionFactorAttribute, MaterialControl::Float, &MaterialDescription::reflectionFactor,
     0.01f, 0.0f, 1.0f},
    {"Reflection fresnel factor", ReflectionFresnelFactorAttribute, MaterialControl::Float,
     &MaterialDescription::reflectionFresnelFactor, 0.01f, 0.0f, 1.0f},
    {"Roughness factor", RoughnessFactorAttribute, MaterialControl::Float, &MaterialDescription::roughnessFactor,
     0.001f, 0.0f, 1.0f},
    {"Refraction factor", RefractionFactorAttribute, MaterialControl::Float, &MaterialDescription::refractionFactor,
     0.01f, 0.0f, 2.0f},
    {"Shadow catcher factor", ShadowCatcherFactorAttribute, MaterialControl::Float,
     &MaterialDescription::shadowCatcherFactor, 0.01f, 0.0f, 1.0f},
    {"Specular color", SpecularColorAttribute, MaterialControl::Float3, nullptr, 0.01f, 0.0f, 100.0f},
    {"Specular exponent", SpecularExponentAttribute, MaterialControl::Float, &MaterialDescription::specularExponent,
     0.1f, 0.0f, 1000.0f},
    {"Solid alpha multiplier", SolidAlphaMultiplierAttribute, MaterialControl::Float,
     &MaterialDescription::solidAlphaMultiplier, 0.01f, 0.0f, 10.0f},
    {"Shadow alpha multiplier", ShadowAlphaMultiplierAttribute, MaterialControl::Float,
     &MaterialDescription::shadowAlphaMultiplier, 0.01f, 0.0f, 10.0f},
    {"Depth order bias", DepthOrderBiasAttribute, MaterialControl::Float, &MaterialDescription::depthOrderBias, 0.01f,
     -10000.0f, 10000.0f},
    {"Depth decal bias", DepthDecalBiasAttribute, MaterialControl::Float, &MaterialDescription::depthDecalBias, 0.01f,
     0.0f, 1000.0f},
    {"Shadow ray bias", ShadowRayBiasAttribute, MaterialControl::Float, &MaterialDescription::shadowRayBias, 1.0f, 0.0f,
     1000.0f},
    {"Self light", SelfLightAttribute, MaterialControl::Float3, nullptr, 0.01f, 0.0f, 10.0f},
    {"Diffuse color mix", DiffuseColorMixAttribute, MaterialControl::Float4, nullptr, 0.01f, 0.0f, 1.0f},
    {"Light group mask bits", LightGroupMaskBitsAttribute, MaterialControl::Integer, nullptr, 0.0f, 0.0f, 0.0f},
};

// A slider for one light field of the preset. There is no minimum column because the draw call
// passes 0 for all of them; the id starts with ## so that the widget shows no second label.
struct LightRow {
    const char* label;
    const char* id;
    float PresetMaterial::*field;
    float speed;
    float max;
};

constexpr LightRow lightRows[] = {
    {"Light scale", "##lightScale", &PresetMaterial::lightScale, 0.5f, FLT_MAX},
    {"Light prim color tint", "##lightPrimColorTint", &PresetMaterial::lightPrimColorTint, 0.01f, 1.0f},
    {"Light prim alpha attenuation", "##lightPrimAlphaAttenuation", &PresetMaterial::lightPrimAlphaAttenuation, 0.01f,
     1.0f},
    {"Light env color tint", "##lightEnvColorTint", &PresetMaterial::lightEnvColorTint, 0.01f, 1.0f},
    {"Light env alpha attenuation", "##lightEnvAlphaAttenuation", &PresetMaterial::lightEnvAlphaAttenuation, 0.01f,
     1.0f},
};

constexpr const char* valueFormat = "%.3f";

// The value control of one row, shown while its bit is set.
bool drawValue(const MaterialRow& row, MaterialDescription& description) {
    switch (row.control) {
    case MaterialControl::Float:
        return ImGui::DragFloat("##value", &(description.*row.scalar), row.speed, row.min, row.max, valueFormat);
    case MaterialControl::Float3: {
        // Only two rows are Float3, so one comparison tells them apart. A third Float3 row would
        // end up editing selfLight unless this choice is extended too.
        float* lanes = row.bit == SpecularColorAttribute ? description.specularColor : description.selfLight;
        return ImGui::DragFloat3("##value", lanes, row.speed, row.min, row.max, valueFormat);
    }
    case MaterialControl::Float4:
        return ImGui::DragFloat4("##value", description.diffuseColorMix, row.speed, row.min, row.max, valueFormat);
    case MaterialControl::Integer: {
        // Shown signed: a mask of every group reads -1.
        auto value = static_cast<int>(description.lightGroupMaskBits);
        // The buttons step by 1, or by 100 with Ctrl held. The edit happens on a local copy, so
        // the mask is written only when the input reports a change.
        if (!ImGui::InputInt("##value", &value, 1, 100)) {
            return false;
        }
        // The cast back keeps the bit pattern: typing -1 stores 0xFFFFFFFF, and 5 stores 5.
        description.lightGroupMaskBits = static_cast<std::uint32_t>(value);
        return true;
    }
    }
    return false;
}

} // namespace

// Looks the preset up by name on every call instead of keeping a pointer, so a preset that was
// deleted or renamed since the last frame simply gives no panel and returns false. The ID scope is
// the preset's name, which keeps widget state from carrying over when the selection moves to
// another preset.
template <typename Preset>
bool PresetLibraryEditor<Preset>::drawMaterialInspector(
    PresetLibrary<PresetMaterial>& library,
    PresetLibrary<PresetLights>& lightLibrary) requires std::same_as<Preset, PresetMaterial> {
    if (selectedPresetName.empty()) {
        return false;
    }
    const auto selected = library.presetMap.find(selectedPresetName);
    if (selected == library.presetMap.end()) {
        return false;
    }
    PresetMaterial& material = selected->second;
    MaterialDescription& description = material.description;
    bool changed = false;
    ImGui::PushID(selectedPresetName.data(), selectedPresetName.data() + selectedPresetName.size());

    for (const MaterialRow& row : materialRows) {
        ImGui::PushID(row.label);
        // Toggles just this row's bit. The non-short-circuiting |= matters throughout: with || a
        // widget would not be drawn once an earlier one had reported a change.
        changed |= ImGui::CheckboxFlags("", &description.enabledAttributes, row.bit);
        // Read after the checkbox, so the value control appears or vanishes in the frame of the
        // click. Unticking clears the bit but leaves the stored value, which returns when the row
        // is ticked again.
        const bool set = (description.enabledAttributes & row.bit) != 0;
        ImGui::SameLine();
        if (set) {
            ImGui::TextUnformatted(row.label);
            ImGui::SameLine();
            changed |= drawValue(row, description);
        } else {
            ImGui::TextDisabled("%s", row.label);
        }
        ImGui::PopID();
    }

    ImGui::Separator();
    if (ImGui::BeginCombo("Light preset", material.lightPresetName.c_str())) {
        if (ImGui::Selectable("Clear")) {
            material.lightPresetName.clear();
            changed = true;
        }
        for (const auto& [lightName, lights] : lightLibrary.presetMap) {
            const bool current = lightName == material.lightPresetName;
            if (ImGui::Selectable(lightName.c_str(), current)) {
                material.lightPresetName = lightName;
                changed = true;
            }
            // Acts on the last submitted item, so it has to come right after the Selectable it
            // refers to.
            if (current) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    if (!material.lightPresetName.empty()) {
        // Shown only while a light preset is named. The test runs after the combo, so choosing
        // Clear hides the sliders at once, though their values stay in the material.
        for (const LightRow& row : lightRows) {
            ImGui::TextUnformatted(row.label);
            ImGui::SameLine();
            changed |= ImGui::DragFloat(row.id, &(material.*row.field), row.speed, 0.0f, row.max, valueFormat);
        }
    }
    ImGui::TextUnformatted("Interpolation");
    ImGui::SameLine();
    changed |= ImGui::Checkbox("##enabled", &material.interpolationEnabled);

    ImGui::PopID();
    return changed;
}

// The member's body is visible only in this source file, so the class instantiation elsewhere
// cannot emit it. Without this line, callers would fail to link.
template bool PresetLibraryEditor<PresetMaterial>::drawMaterialInspector(PresetLibrary<PresetMaterial>&,
                                                                         PresetLibrary<PresetLights>&);

} // namespace Vaelo
