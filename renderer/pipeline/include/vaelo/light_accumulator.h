#pragma once

// Light estimation: the game lights its models with the RSP's few directional lights; the
// renderer wants one real light per projection, placed where most of the game's light comes
// from. The accumulator of a projection collects the lights of its draw calls, weighted by
// brightness, and turns the dominant direction into one light at the full sync.

#include <cstdint>
#include <vector>

#include "vaelo/light_desc.h"
#include "vaelo/rsp.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

struct LightAccumulator {
    struct DirectionalLight {
        // (x, y, z, 0), each direction byte / 127.
        float4 direction;
        // The colours weighted by their intensities; fourth lane 0.
        float4 colourSum;
        // The sum of the intensities.
        float weight = 0.0f;
    };

    // Where the light goes when the game's lights give no direction: above and to the side.
    static constexpr float4 defaultDirection = {0.5f, 1.0f, 0.0f, 0.0f};
    static constexpr float4 defaultColour = {0.8f, 0.7f, 0.6f, 0.0f};
    // The single-precision value nearest 1e11: the light reaches everything.
    static constexpr float attenuationRadius = 99999997952.0f;

    // One entry per distinct direction, in the order the directions first came.
    std::vector<DirectionalLight> directional;
    // Ambient colours (r, g, b, 0) in 0..1, and how many were added.
    float4 ambientSum;
    std::uint32_t ambientCount = 0;

    // Empties the accumulator; the entries' memory is kept.
    void reset();

    // Adds RSP light `index` as a directional light, unless point lighting is on and the light
    // is a point light (its console byte 3 is set). Indices beyond the RSP's eight light records
    // add nothing: the light count comes from the display list and may exceed them.
    void addLight(const RSP& rsp, std::uint8_t index, bool pointLighting);
    // Merges RSP light `index` into the entry of the same direction, or appends one; brighter
    // lights weigh more and black lights add weight 0.
    void addDirectionalLight(const RSP& rsp, std::uint8_t index);
    void addAmbientLight(const RSP& rsp, std::uint8_t index);

    // One light `distance` units away along the heaviest direction (the first of equal ones),
    // with `intensity` times its average colour as diffuse and half that as specular. Without a
    // weighted entry, or when the chosen direction has length 0, the light takes the default
    // direction; the colour is the default one only when no entry has weight.
    LightDesc estimate(float intensity, float distance) const;
};

} // namespace Vaelo
