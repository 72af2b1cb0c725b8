#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "vaelo/preset_base.h"

namespace Vaelo {

// The material attributes of one draw call. The workload uploads one per call as an array with
// a 108-byte stride, so the layout is fixed: 32-bit fields, vectors without padding.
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
    // A set bit (`MaterialAttribute`): this material overrides that attribute.
    std::uint32_t enabledAttributes = 0;
};

static_assert(sizeof(MaterialDescription) == 108);
static_assert(offsetof(MaterialDescription, reserved) == 4 && offsetof(MaterialDescription, ignoreNormalFactor) == 8);
static_assert(offsetof(MaterialDescription, uvDetailScale) == 12 &&
              offsetof(MaterialDescription, reflectionFactor) == 16);
static_assert(offsetof(MaterialDescription, reflectionFresnelFactor) == 20);
static_assert(offsetof(MaterialDescription, roughnessFactor) == 24 &&
              offsetof(MaterialDescription, refractionFactor) == 28);
static_assert(offsetof(MaterialDescription, shadowCatcherFactor) == 32);
static_assert(offsetof(MaterialDescription, specularColor) == 36 &&
              offsetof(MaterialDescription, specularExponent) == 48);
static_assert(offsetof(MaterialDescription, solidAlphaMultiplier) == 52);
static_assert(offsetof(MaterialDescription, shadowAlphaMultiplier) == 56);
static_assert(offsetof(MaterialDescription, depthOrderBias) == 60 &&
              offsetof(MaterialDescription, depthDecalBias) == 64);
static_assert(offsetof(MaterialDescription, shadowRayBias) == 68 && offsetof(MaterialDescription, selfLight) == 72);
static_assert(offsetof(MaterialDescription, lightGroupMaskBits) == 84);
static_assert(offsetof(MaterialDescription, diffuseColorMix) == 88 &&
              offsetof(MaterialDescription, enabledAttributes) == 104);

// Bits of `MaterialDescription::enabledAttributes`. They are not in field order: files written
// with these values exist, so depth decal bias keeps 0x40000 and 0x1000 stays unassigned.
enum MaterialAttribute : std::uint32_t {
    IgnoreNormalFactorAttribute = 0x1,
    UVDetailScaleAttribute = 0x2,
    ReflectionFactorAttribute = 0x4,
    ReflectionFresnelFactorAttribute = 0x8,
    RoughnessFactorAttribute = 0x10,
    RefractionFactorAttribute = 0x20,
    ShadowCatcherFactorAttribute = 0x40,
    SpecularColorAttribute = 0x80,
    SpecularExponentAttribute = 0x100,
    SolidAlphaMultiplierAttribute = 0x200,
    ShadowAlphaMultiplierAttribute = 0x400,
    DepthOrderBiasAttribute = 0x800,
    ShadowRayBiasAttribute = 0x2000,
    SelfLightAttribute = 0x4000,
    LightGroupMaskBitsAttribute = 0x8000,
    DiffuseColorMixAttribute = 0x10000,
    RSPLightDiffuseMixAttribute = 0x20000,
    DepthDecalBiasAttribute = 0x40000,
};

// Where each attribute lies in the record: its bit, byte offset and number of 32-bit words.
struct MaterialAttributeField {
    std::uint32_t bit = 0;
    std::uint32_t offset = 0;
    std::uint32_t words = 0;
};

inline constexpr MaterialAttributeField materialAttributeFields[] = {
    {RSPLightDiffuseMixAttribute, offsetof(MaterialDescription, rspLightDiffuseMix), 1},
    {IgnoreNormalFactorAttribute, offsetof(MaterialDescription, ignoreNormalFactor), 1},
    {UVDetailScaleAttribute, offsetof(MaterialDescription, uvDetailScale), 1},
    {ReflectionFactorAttribute, offsetof(MaterialDescription, reflectionFactor), 1},
    {ReflectionFresnelFactorAttribute, offsetof(MaterialDescription, reflectionFresnelFactor), 1},
    {RoughnessFactorAttribute, offsetof(MaterialDescription, roughnessFactor), 1},
    {RefractionFactorAttribute, offsetof(MaterialDescription, refractionFactor), 1},
    {ShadowCatcherFactorAttribute, offsetof(MaterialDescription, shadowCatcherFactor), 1},
    {SpecularColorAttribute, offsetof(MaterialDescription, specularColor), 3},
    {SpecularExponentAttribute, offsetof(MaterialDescription, specularExponent), 1},
    {SolidAlphaMultiplierAttribute, offsetof(MaterialDescription, solidAlphaMultiplier), 1},
    {ShadowAlphaMultiplierAttribute, offsetof(MaterialDescription, shadowAlphaMultiplier), 1},
    {DepthOrderBiasAttribute, offsetof(MaterialDescription, depthOrderBias), 1},
    {DepthDecalBiasAttribute, offsetof(MaterialDescription, depthDecalBias), 1},
    {ShadowRayBiasAttribute, offsetof(MaterialDescription, shadowRayBias), 1},
    {SelfLightAttribute, offsetof(MaterialDescription, selfLight), 3},
    {LightGroupMaskBitsAttribute, offsetof(MaterialDescription, lightGroupMaskBits), 1},
    {DiffuseColorMixAttribute, offsetof(MaterialDescription, diffuseColorMix), 4},
};

// Lays `source` over `target`: every attribute whose bit `source` enables is copied whole; the
// offset-4 word and `enabledAttributes` stay the target's.
inline void applyMaterialAttributes(MaterialDescription& target, const MaterialDescription& source) {
    auto* to = reinterpret_cast<unsigned char*>(&target);
    const auto* from = reinterpret_cast<const unsigned char*>(&source);
    for (const MaterialAttributeField& field : materialAttributeFields) {
        if ((source.enabledAttributes & field.bit) != 0) {
            std::memcpy(to + field.offset, from + field.offset, field.words * sizeof(std::uint32_t));
        }
    }
}

// The record's JSON object: its 19 attributes (not the offset-4 word), f32 values as their
// doubles, the two words as unsigned integers, vectors as arrays.
nlohmann::json materialDescriptionToJson(const MaterialDescription& description);
// Every attribute from its member or, when absent, its file default: specular colour (1, 1, 1),
// specular exponent and both alpha multipliers 1, everything else 0. Values go through the
// checked preset readers.
MaterialDescription readMaterialDescriptionJson(const nlohmann::json& json);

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

    // False, skipping the entry, when it has no "description".
    bool readJson(const nlohmann::json& json) override;
    bool writeJson(nlohmann::json& json) const override;
};

} // namespace Vaelo
