/*
 * Turns named lights into JSON and back, and flattens the enabled ones into one list of
 * descriptions. Reading and writing let the base class go first, then walk the "lights" sequence,
 * passing each nested description to a pair of free functions that share the same keys. Reading
 * reports trouble in two ways: false when the base refuses or the list is absent, an exception
 * when a value has the wrong form.
 */
#include "vaelo/preset_lights.h"

namespace Vaelo {

void lightDescriptionToJson(nlohmann::json& json, const LightDescription& description) {
    // Discards whatever the value held, so the null that operator[] creates for a new key can be
    // passed in directly.
    json = nlohmann::json::object();
    json["position"] = presetFloatsJson(description.position);
    json["direction"] = presetFloatsJson(description.direction);
    json["attenuationRadius"] = static_cast<double>(description.attenuationRadius);
    json["pointRadius"] = static_cast<double>(description.pointRadius);
    json["spotFalloffCosine"] = static_cast<double>(description.spotFalloffCosine);
    json["spotMaxCosine"] = static_cast<double>(description.spotMaxCosine);
    json["diffuseColor"] = presetFloatsJson(description.diffuseColor);
    json["specularColor"] = presetFloatsJson(description.specularColor);
    json["shadowOffset"] = static_cast<double>(description.shadowOffset);
    json["attenuationExponent"] = static_cast<double>(description.attenuationExponent);
    json["flickerIntensity"] = static_cast<double>(description.flickerIntensity);
    json["groupBits"] = description.groupBits;
}

// Assigns the same twelve fields the writer stores, so nothing from an earlier use of the record
// survives. An empty object gives a radius of 500, a direction of (0, -10, 0) and group bits of 1.
void lightDescriptionFromJson(const nlohmann::json& json, LightDescription& description) {
    static constexpr float origin[3] = {0.0f, 0.0f, 0.0f};
    static constexpr float down[3] = {0.0f, -10.0f, 0.0f};
    static constexpr float white[3] = {1.0f, 1.0f, 1.0f};
    static constexpr float grey[3] = {0.5f, 0.5f, 0.5f};
    readPresetFloatsMember(json, "position", description.position, origin);
    readPresetFloatsMember(json, "direction", description.direction, down);
    description.attenuationRadius = readPresetMember(json, "attenuationRadius", 500.0f);
    description.pointRadius = readPresetMember(json, "pointRadius", 5.0f);
    description.spotFalloffCosine = readPresetMember(json, "spotFalloffCosine", 1.0f);
    description.spotMaxCosine = readPresetMember(json, "spotMaxCosine", 1.0f);
    readPresetFloatsMember(json, "diffuseColor", description.diffuseColor, white);
    readPresetFloatsMember(json, "specularColor", description.specularColor, grey);
    description.shadowOffset = readPresetMember(json, "shadowOffset", 5.0f);
    description.attenuationExponent = readPresetMember(json, "attenuationExponent", 1.0f);
    description.flickerIntensity = readPresetMember(json, "flickerIntensity", 0.0f);
    description.groupBits = readPresetIntegerMember<std::uint32_t>(json, "groupBits", 1);
}

bool PresetLights::readJson(const nlohmann::json& json) {
    if (!PresetBase::readJson(json)) {
        return false;
    }
    const nlohmann::json* entries = findPresetMember(json, "lights");
    if (entries == nullptr) {
        return false;
    }
    forEachPresetSequenceElement(*entries, [&](const nlohmann::json& entry) {
        const nlohmann::json* name = findPresetMember(entry, "name");
        if (name == nullptr) {
            throw PresetFormatError("a light has no \"name\"");
        }
        std::string key = readPresetString(*name, "name");
        // Leaves only the lambda: a nameless light is skipped before its other members are looked
        // at, and the next entry follows.
        if (key.empty()) {
            return;
        }
        Light light;
        const nlohmann::json* description = findPresetMember(entry, "description");
        // An entry holding just a name becomes a disabled light with the fallback description.
        lightDescriptionFromJson(description != nullptr ? *description : nlohmann::json::object(), light.description);
        light.enabled = readPresetMember(entry, "enabled", false);
        // When two entries share a name, the later one wins.
        lights.insert_or_assign(std::move(key), light);
    });
    return true;
}

bool PresetLights::writeJson(nlohmann::json& json) const {
    if (!PresetBase::writeJson(json)) {
        return false;
    }
    nlohmann::json& entries = json["lights"];
    // Made an array before the loop, so a preset without lights saves [] and not null.
    entries = nlohmann::json::array();
    for (const auto& [name, light] : lights) {
        nlohmann::json entry = {{"name", name}, {"enabled", light.enabled}};
        lightDescriptionToJson(entry["description"], light.description);
        entries.push_back(std::move(entry));
    }
    return true;
}

// Appends copies without clearing the output, so lights from an earlier call stay in it. Both
// switches must be on: a disabled preset with three enabled lights adds nothing.
void collectSceneLights(const PresetLibrary<PresetLights>& library, std::vector<LightDescription>& lights) {
    for (const auto& [presetName, preset] : library.presetMap) {
        if (!preset.enabled) {
            continue;
        }
        for (const auto& [lightName, light] : preset.lights) {
            if (light.enabled) {
                lights.push_back(light.description);
            }
        }
    }
}

} // namespace Vaelo
