#pragma once

// The key of a raster shader: the RDP state one draw call is shaded with. Two calls with the
// same description share a specialized shader, so the record is copied and hashed byte for byte
// and has no padding.

#include <cstdint>

namespace Vaelo {

struct ShaderDescription {
    // First word of the SetCombine command (the a and c inputs of both cycles).
    std::uint32_t ccL = 0;
    // Second word of the SetCombine command (the b and d inputs).
    std::uint32_t ccH = 0;
    // Other-mode word, low half (render mode and blender selectors).
    std::uint32_t omL = 0;
    // Other-mode word, high half (cycle type and the other pipeline modes).
    std::uint32_t omH = 0;
    // Renderer flag bits the frame pipeline derives from the call and its projection.
    std::uint32_t flags = 0;

    constexpr bool operator==(const ShaderDescription&) const = default;
};

static_assert(sizeof(ShaderDescription) == 20);

} // namespace Vaelo
