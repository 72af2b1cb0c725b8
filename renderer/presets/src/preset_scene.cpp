#include "vaelo/preset_scene.h"

#include <span>

namespace Vaelo {
namespace {

// Each field with its JSON key and the value a missing key reads, so that reader and writer
// share one list. `Scene` is a PresetScene, const or not.
template <typename Scene, typename Visit> void forEachField(Scene& scene, Visit&& visit) {
    visit("ambientLightIntensity", scene.ambientLightIntensity, 0.03f);
    visit("giDiffuseStrength", scene.giDiffuseStrength, 0.0f);
    visit("giBackgroundStrength", scene.giBackgroundStrength, 0.0f);
    visit("tonemapExposure", scene.tonemapExposure, 0.0f);
    visit("tonemapWhite", scene.tonemapWhite, 0.0f);
    visit("tonemapBlack", scene.tonemapBlack, 0.0f);
    visit("minLuminance", scene.minLuminance, 0.0f);
    visit("luminanceRange", scene.luminanceRange, 0.0f);
    visit("lumaUpdateTime", scene.lumaUpdateTime, 0.0f);
}

// The colours: three lanes of a four-float vector; a missing key reads black.
template <typename Scene, typename Visit> void forEachColor(Scene& scene, Visit&& visit) {
    visit("ambientBaseColor", scene.ambientBaseColor);
    visit("ambientNoGIColor", scene.ambientNoGIColor);
    visit("eyeLightDiffuseColor", scene.eyeLightDiffuseColor);
    visit("eyeLightSpecularColor", scene.eyeLightSpecularColor);
}

} // namespace

bool PresetScene::readJson(const nlohmann::json& json) {
    if (!PresetBase::readJson(json)) {
        return false;
    }
    estimateAmbientLight = readPresetMember(json, "estimateAmbientLight", true);
    forEachField(*this,
                 [&](const char* key, float& field, float fallback) { field = readPresetMember(json, key, fallback); });
    forEachColor(*this, [&](const char* key, float(&color)[4]) {
        static constexpr float black[3] = {};
        readPresetFloatsMember(json, key, std::span<float>(color, 3), black);
        color[3] = 0.0f;
    });
    return true;
}

bool PresetScene::writeJson(nlohmann::json& json) const {
    if (!PresetBase::writeJson(json)) {
        return false;
    }
    json["estimateAmbientLight"] = estimateAmbientLight;
    forEachField(*this, [&](const char* key, const float& field, float) { json[key] = static_cast<double>(field); });
    forEachColor(*this, [&](const char* key, const float(&color)[4]) {
        json[key] = presetFloatsJson(std::span<const float>(color, 3));
    });
    return true;
}

} // namespace Vaelo
