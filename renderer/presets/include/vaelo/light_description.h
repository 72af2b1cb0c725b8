#pragma once

// One light of the renderer's own lighting: a point or spot light with its colours and reach.
// Light presets hold it, and the frame pipeline copies it whole into the workload's and the
// projections' light lists (as LightDesc); the GPU reads arrays of them, so the layout is fixed
// at 80 bytes of 32-bit fields without padding.

#include <cstddef>
#include <cstdint>

namespace Vaelo {

struct LightDescription {
    float position[3] = {};
    // The spot axis; not normalised: its length is the length of the drawn axis and cone.
    float direction[3] = {};
    float diffuseColor[3] = {};
    float attenuationRadius = 0.0f;
    float pointRadius = 0.0f;
    // A light is a spot light when either cosine is below 1.
    float spotFalloffCosine = 0.0f;
    float spotMaxCosine = 0.0f;
    float specularColor[3] = {};
    float shadowOffset = 0.0f;
    float attenuationExponent = 0.0f;
    float flickerIntensity = 0.0f;
    std::uint32_t groupBits = 0;
};

// The frame pipeline's name for the record.
using LightDesc = LightDescription;

static_assert(sizeof(LightDescription) == 80);
static_assert(offsetof(LightDescription, direction) == 12 && offsetof(LightDescription, diffuseColor) == 24);
static_assert(offsetof(LightDescription, attenuationRadius) == 36 && offsetof(LightDescription, spotMaxCosine) == 48);
static_assert(offsetof(LightDescription, specularColor) == 52 && offsetof(LightDescription, shadowOffset) == 64);
static_assert(offsetof(LightDescription, groupBits) == 76);

} // namespace Vaelo
