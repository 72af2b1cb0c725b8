#pragma once

#include <nlohmann/json.hpp>

#include "vaelo/preset_base.h"

namespace Vaelo {

// Whole-scene lighting and tone values. Colours are three floats in a four-float vector whose
// last float stays 0. A member missing from a file reads 0 (black for colours), except
// "estimateAmbientLight" (true) and "ambientLightIntensity" (0.03).
struct PresetScene : PresetBase {
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    float ambientBaseColor[4] = {0.03f, 0.03f, 0.03f, 0.0f};
    float ambientNoGIColor[4] = {0.03f, 0.03f, 0.03f, 0.0f};
    float eyeLightDiffuseColor[4] = {0.008f, 0.008f, 0.008f, 0.0f};
    float eyeLightSpecularColor[4] = {0.004f, 0.004f, 0.004f, 0.0f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;

    // Always true: every entry with a usable name is taken.
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;
};

} // namespace Vaelo
