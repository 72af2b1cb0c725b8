#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vaelo/preset_base.h"

namespace Vaelo {

// The material attributes of one draw call. Uploaded to the GPU as an array with a 108-byte
// stride, so the layout is fixed: 32-bit fields, vectors without padding.
struct MaterialDescription {
    float rspLightDiffuseMix = 0.0f;
    // No attribute; presets leave it 0 and applying a material never copies it.
    std::uint32_t reserved = 0;
    float ignoreNormalFactor = 0.0f;
    float uvDetailScale = 0.0f;
    float reflectionFactor = 0.0f;
    float reflectionFresnelFactor = 0.0f;
    float roughnessFactor = 0.0f;
    float refractionFactor = 0.0f;
    float shadowCatcherFactor = 0.0f;
    float specularColor[3] = {};
    float specularExponent = 0.0f;
    float solidAlphaMultiplier = 0.0f;
    float shadowAlphaMultiplier = 0.0f;
    float depthOrderBias = 0.0f;
    float depthDecalBias = 0.0f;
    float shadowRayBias = 0.0f;
    float selfLight[3] = {};
    std::uint32_t lightGroupMaskBits = 0;
    float diffuseColorMix[4] = {};
    // A set bit: this material overrides that attribute.
    std::uint32_t enabledAttributes = 0;
};

static_assert(sizeof(MaterialDescription) == 108);
static_assert(offsetof(MaterialDescription, specularColor) == 36);
static_assert(offsetof(MaterialDescription, selfLight) == 72);
static_assert(offsetof(MaterialDescription, diffuseColorMix) == 88);

struct PresetMaterial : PresetBase {
    // All zero: a new preset overrides nothing.
    MaterialDescription description;
    // A preset of the light library; empty for none.
    std::string lightPresetName;
    // Weights of the draw call's primitive and environment colours on the lights' colours,
    // and of their alphas on the lights' radii.
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    // Scales the light preset's positions and radii around the draw call.
    float lightScale = 1.0f;
    bool interpolationEnabled = true;
};

} // namespace Vaelo
