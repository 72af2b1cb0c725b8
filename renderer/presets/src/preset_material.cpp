/*
 * Saves and loads material presets as JSON. A table pairs each float attribute with its key and
 * drives both directions, while vectors and bit words are handled one by one beside it. The
 * preset's own methods let the base class go first, then nest the description record under
 * "description" and keep the light and interpolation settings next to it. A missing key falls back
 * to a default, a missing description makes the read return false, and a value of the wrong kind
 * throws.
 */
#include "vaelo/preset_material.h"

namespace Vaelo {

namespace {

// The record's scalar attributes with their JSON keys, in record order.
struct ScalarMember {
    const char* key;
    // A pointer to member, so one constant table serves both the const record being saved and the
    // one being filled.
    float MaterialDescription::*field;
};

// A row added here is both saved and loaded. Changing a key makes files with the old one read the
// default for that attribute.
constexpr ScalarMember scalarMembers[] = {
    {"rspLightDiffuseMix", &MaterialDescription::rspLightDiffuseMix},
    {"ignoreNormalFactor", &MaterialDescription::ignoreNormalFactor},
    {"uvDetailScale", &MaterialDescription::uvDetailScale},
    {"reflectionFactor", &MaterialDescription::reflectionFactor},
    {"reflectionFresnelFactor", &MaterialDescription::reflectionFresnelFactor},
    {"roughnessFactor", &MaterialDescription::roughnessFactor},
    {"refractionFactor", &MaterialDescription::refractionFactor},
    {"shadowCatcherFactor", &MaterialDescription::shadowCatcherFactor},
    {"specularExponent", &MaterialDescription::specularExponent},
    {"solidAlphaMultiplier", &MaterialDescription::solidAlphaMultiplier},
    {"shadowAlphaMultiplier", &MaterialDescription::shadowAlphaMultiplier},
    {"depthOrderBias", &MaterialDescription::depthOrderBias},
    {"depthDecalBias", &MaterialDescription::depthDecalBias},
    {"shadowRayBias", &MaterialDescription::shadowRayBias},
};

// What a file's description object leaves unsaid. Unlike a new preset's all-zero record, the
// multipliers a shader scales by read as 1, so a hand-written description changes only what it
// names.
MaterialDescription fileDefaults() {
    // Starts from the zero record, so attributes not set below, such as the roughness and the
    // biases, default to 0.
    MaterialDescription defaults;
    defaults.specularColor[0] = defaults.specularColor[1] = defaults.specularColor[2] = 1.0f;
    defaults.specularExponent = 1.0f;
    defaults.solidAlphaMultiplier = 1.0f;
    defaults.shadowAlphaMultiplier = 1.0f;
    return defaults;
}

} // namespace

nlohmann::json materialDescriptionToJson(const MaterialDescription& description) {
    nlohmann::json json = nlohmann::json::object();
    for (const ScalarMember& member : scalarMembers) {
        json[member.key] = static_cast<double>(description.*member.field);
    }
    json["specularColor"] = presetFloatsJson(description.specularColor);
    json["selfLight"] = presetFloatsJson(description.selfLight);
    json["diffuseColorMix"] = presetFloatsJson(description.diffuseColorMix);
    // The two bit words go out as unsigned numbers: 0xFFFFFFFF is written as 4294967295, though
    // the reader takes -1 for the same bits too.
    json["lightGroupMaskBits"] = description.lightGroupMaskBits;
    json["enabledAttributes"] = description.enabledAttributes;
    return json;
}

// Builds a new record instead of patching an existing one, so a key the file leaves out gets its
// file default and not the value of a previous load.
MaterialDescription readMaterialDescriptionJson(const nlohmann::json& json) {
    const MaterialDescription defaults = fileDefaults();
    MaterialDescription description;
    for (const ScalarMember& member : scalarMembers) {
        description.*member.field = readPresetMember(json, member.key, defaults.*member.field);
    }
    readPresetFloatsMember(json, "specularColor", description.specularColor, defaults.specularColor);
    readPresetFloatsMember(json, "selfLight", description.selfLight, defaults.selfLight);
    readPresetFloatsMember(json, "diffuseColorMix", description.diffuseColorMix, defaults.diffuseColorMix);
    description.lightGroupMaskBits = readPresetIntegerMember<std::uint32_t>(json, "lightGroupMaskBits", 0);
    description.enabledAttributes = readPresetIntegerMember<std::uint32_t>(json, "enabledAttributes", 0);
    return description;
}

bool PresetMaterial::readJson(const nlohmann::json& json) {
    // The base reads the enabled flag before the description is looked for, so that flag may have
    // changed even when this returns false.
    if (!PresetBase::readJson(json)) {
        return false;
    }
    const nlohmann::json* descriptionJson = findPresetMember(json, "description");
    if (descriptionJson == nullptr) {
        return false;
    }
    // The record is complete before it is assigned; if a value in it throws, the preset keeps its
    // previous description.
    description = readMaterialDescriptionJson(*descriptionJson);
    lightPresetName = readPresetMember(json, "lightPresetName", std::string());
    lightPrimColorTint = readPresetMember(json, "lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = readPresetMember(json, "lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = readPresetMember(json, "lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = readPresetMember(json, "lightEnvAlphaAttenuation", 0.0f);
    // The scale and the interpolation flag fall back to 1 and true, the values a new preset has,
    // whereas the tints and attenuations above fall back to 0.
    lightScale = readPresetMember(json, "lightScale", 1.0f);
    interpolationEnabled = readPresetMember(json, "interpolationEnabled", true);
    return true;
}

bool PresetMaterial::writeJson(nlohmann::json& json) const {
    if (!PresetBase::writeJson(json)) {
        return false;
    }
    json["description"] = materialDescriptionToJson(description);
    json["lightPresetName"] = lightPresetName;
    json["lightPrimColorTint"] = static_cast<double>(lightPrimColorTint);
    json["lightPrimAlphaAttenuation"] = static_cast<double>(lightPrimAlphaAttenuation);
    json["lightEnvColorTint"] = static_cast<double>(lightEnvColorTint);
    json["lightEnvAlphaAttenuation"] = static_cast<double>(lightEnvAlphaAttenuation);
    json["lightScale"] = static_cast<double>(lightScale);
    json["interpolationEnabled"] = interpolationEnabled;
    return true;
}

} // namespace Vaelo
