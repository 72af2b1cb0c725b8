#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vaelo/light_description.h"
#include "vaelo/preset_base.h"
#include "vaelo/preset_library.h"

namespace Vaelo {

// The light description's JSON object: all twelve members, vectors as arrays of three
// numbers, f32 values as their doubles, "groupBits" as an unsigned integer.
void lightDescriptionToJson(nlohmann::json& json, const LightDescription& description);
// Every field from its member or, when absent, from its default: position (0, 0, 0),
// direction (0, -10, 0), attenuationRadius 500, pointRadius 5, both cosines 1, diffuseColor
// (1, 1, 1), specularColor (0.5, 0.5, 0.5), shadowOffset 5, attenuationExponent 1,
// flickerIntensity 0, groupBits 1. Values go through the checked preset readers.
void lightDescriptionFromJson(const nlohmann::json& json, LightDescription& description);

// A named set of point and spot lights placed in the game's scenes.
struct PresetLights : PresetBase {
    struct Light {
        LightDescription description;
        // A disabled light takes part in neither the scene lights nor a material's lights.
        bool enabled = false;
    };

    // By name: unique, never empty, byte-wise order (the order of the editor, the file and the
    // collection).
    std::map<std::string, Light> lights;

    // Adds the entries of "lights" to the preset (a later entry of a name wins); false when the
    // object has no "lights", which makes the library skip the preset. An entry with an empty
    // name is skipped unread; one without "description" reads the description defaults, one
    // without "enabled" reads false.
    bool readJson(const nlohmann::json& json) override;
    // "enabled" and "lights" (an empty array for a preset without lights, so that it survives
    // a save and load).
    bool writeJson(nlohmann::json& json) const override;
};

// The scene lights of a full sync: the description of every enabled light of every enabled
// preset, unchanged, in preset then light name order, appended to `lights`.
void collectSceneLights(const PresetLibrary<PresetLights>& library, std::vector<LightDescription>& lights);

} // namespace Vaelo
