#pragma once

// The raster program restated on the CPU, written from the RDP's rules independently of the
// shader sources, for the GPU tests to compare the ubershader's read-back with. Single
// precision, as the shaders compute.

#include <array>
#include <cstdint>

#include "builtin_shader_reference.h"
#include "raster_test_harness.h"

namespace Vaelo::testing {

// What the pixel program hands the texture stage (see shaders/raster_texture.hlsli).
struct RasterModelTexelInputs {
    RenderParams rp;
    RDPParams rdp;
    std::uint32_t rdpTileIndex = 0;
    std::uint32_t rdpTileCount = 1;
    std::array<float, 2> uv = {};
    std::array<float, 2> uvSnapped = {};
    std::array<float, 2> uvDdx = {};
    std::array<float, 2> uvDdy = {};
    float resolutionScale = 1.0f;
};

struct RasterModelTexels {
    reference::Color texel0 = {0.0f, 0.0f, 0.0f, 1.0f};
    reference::Color texel1 = {0.0f, 0.0f, 0.0f, 1.0f};
    float lodFraction = 1.0f;
};

// The texture stage: level of detail and the fetch of texel 0 and texel 1 from the textures and
// TMEM images of `inputs`.
RasterModelTexels modelFetchTexels(const RasterModelTexelInputs& input, const RasterInputs& inputs);

} // namespace Vaelo::testing
