#pragma once

// One light of the renderer's own lighting: a point or spot light with its colours and reach.
// The light estimate of a projection produces one; the GPU reads arrays of them, so the layout
// is fixed at 80 bytes of 32-bit fields without padding.

#include <cstddef>
#include <cstdint>

namespace Vaelo {

struct LightDesc {
    float position[3] = {};
    // The spot axis; not normalised.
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

static_assert(sizeof(LightDesc) == 80);
static_assert(offsetof(LightDesc, direction) == 12 && offsetof(LightDesc, diffuseColor) == 24);
static_assert(offsetof(LightDesc, attenuationRadius) == 36 && offsetof(LightDesc, spotMaxCosine) == 48);
static_assert(offsetof(LightDesc, specularColor) == 52 && offsetof(LightDesc, shadowOffset) == 64);
static_assert(offsetof(LightDesc, groupBits) == 76);

} // namespace Vaelo
