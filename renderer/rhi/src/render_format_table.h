#pragma once

// The format table behind renderFormatToDXGI, renderFormatName and RenderFormatSize. It is a
// header of its own so that a build with the Windows headers can check every DXGI number
// against them at compile time.

#include <array>
#include <cstdint>

#include "vaelo/render_types.h"

namespace Vaelo {

struct RenderFormatInfo {
    const char* name;
    // The DXGI_FORMAT number Direct3D 12 and the DDS loader use for the format.
    std::uint32_t dxgiFormat;
    // Bytes per texel, or per 4 x 4 block.
    std::uint32_t size;
};

// Indexed by RenderFormat code.
inline constexpr std::array<RenderFormatInfo, RenderFormatCount> RenderFormatTable = {{
    {"UNKNOWN", 0, 1},
    {"R32G32B32A32_TYPELESS", 1, 16},
    {"R32G32B32A32_FLOAT", 2, 16},
    {"R32G32B32A32_UINT", 3, 16},
    {"R32G32B32A32_SINT", 4, 16},
    {"R32G32B32_TYPELESS", 5, 12},
    {"R32G32B32_FLOAT", 6, 12},
    {"R32G32B32_UINT", 7, 12},
    {"R32G32B32_SINT", 8, 12},
    {"R16G16B16A16_TYPELESS", 9, 8},
    {"R16G16B16A16_FLOAT", 10, 8},
    {"R16G16B16A16_UNORM", 11, 8},
    {"R16G16B16A16_UINT", 12, 8},
    {"R16G16B16A16_SNORM", 13, 8},
    {"R16G16B16A16_SINT", 14, 8},
    {"R32G32_TYPELESS", 15, 8},
    {"R32G32_FLOAT", 16, 8},
    {"R32G32_UINT", 17, 8},
    {"R32G32_SINT", 18, 8},
    {"R8G8B8A8_TYPELESS", 27, 4},
    {"R8G8B8A8_UNORM", 28, 4},
    {"R8G8B8A8_UINT", 30, 4},
    {"R8G8B8A8_SNORM", 31, 4},
    {"R8G8B8A8_SINT", 32, 4},
    {"B8G8R8A8_UNORM", 87, 4},
    {"R16G16_TYPELESS", 33, 4},
    {"R16G16_FLOAT", 34, 4},
    {"R16G16_UNORM", 35, 4},
    {"R16G16_UINT", 36, 4},
    {"R16G16_SNORM", 37, 4},
    {"R16G16_SINT", 38, 4},
    {"R32_TYPELESS", 39, 4},
    {"D32_FLOAT", 40, 4},
    {"R32_FLOAT", 41, 4},
    {"R32_UINT", 42, 4},
    {"R32_SINT", 43, 4},
    {"R8G8_TYPELESS", 48, 2},
    {"R8G8_UNORM", 49, 2},
    {"R8G8_UINT", 50, 2},
    {"R8G8_SNORM", 51, 2},
    {"R8G8_SINT", 52, 2},
    {"R16_TYPELESS", 53, 2},
    {"R16_FLOAT", 54, 2},
    {"D16_UNORM", 55, 2},
    {"R16_UNORM", 56, 2},
    {"R16_UINT", 57, 2},
    {"R16_SNORM", 58, 2},
    {"R16_SINT", 59, 2},
    {"R8_TYPELESS", 60, 1},
    {"R8_UNORM", 61, 1},
    {"R8_UINT", 62, 1},
    {"R8_SNORM", 63, 1},
    {"R8_SINT", 64, 1},
    {"BC1_TYPELESS", 70, 8},
    {"BC1_UNORM", 71, 8},
    {"BC1_UNORM_SRGB", 72, 8},
    {"BC2_TYPELESS", 73, 16},
    {"BC2_UNORM", 74, 16},
    {"BC2_UNORM_SRGB", 75, 16},
    {"BC3_TYPELESS", 76, 16},
    {"BC3_UNORM", 77, 16},
    {"BC3_UNORM_SRGB", 78, 16},
    {"BC4_TYPELESS", 79, 8},
    {"BC4_UNORM", 80, 8},
    {"BC4_SNORM", 81, 8},
    // The typeless BC5, BC6H and BC7 codes deliberately count 1 byte, not a 16-byte block.
    {"BC5_TYPELESS", 82, 1},
    {"BC5_UNORM", 83, 16},
    {"BC5_SNORM", 84, 16},
    {"BC6H_TYPELESS", 94, 1},
    {"BC6H_UF16", 95, 16},
    {"BC6H_SF16", 96, 16},
    {"BC7_TYPELESS", 97, 1},
    {"BC7_UNORM", 98, 16},
    {"BC7_UNORM_SRGB", 99, 16},
}};

} // namespace Vaelo
