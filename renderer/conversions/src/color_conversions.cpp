#include "vaelo/color_conversions.h"

#include <bit>

namespace Vaelo {
namespace {

// The largest float below 2. A fraction f of x = c * 255 adds trunc(f * this), so a fraction
// above one half rounds up and exactly one half does not; a channel unpacked from a byte (b / 255)
// therefore packs back to that byte even where c * 255 lands just below b.
const float roundingScale = std::bit_cast<float>(0x3FFFFFFFu);

std::uint32_t quantize(float channel) {
    float x = channel * 255.0f;
    // Written so that NaN takes the lower bound: a float-to-integer conversion of NaN is undefined.
    if (!(x >= 0.0f)) {
        x = 0.0f;
    } else if (x > 255.0f) {
        x = 255.0f;
    }
    const auto whole = static_cast<std::uint32_t>(x);
    return whole + static_cast<std::uint32_t>((x - static_cast<float>(whole)) * roundingScale);
}

float expand5(std::uint32_t value) {
    return static_cast<float>((value << 3) | (value >> 2)) / 255.0f;
}

} // namespace

std::uint32_t packRGBA8(std::span<const float, 4> color) {
    return quantize(color[0]) << 24 | quantize(color[1]) << 16 | quantize(color[2]) << 8 | quantize(color[3]);
}

std::array<float, 4> unpackRGBA8(std::uint32_t color) {
    return {static_cast<float>(color >> 24) / 255.0f, static_cast<float>((color >> 16) & 0xFF) / 255.0f,
            static_cast<float>((color >> 8) & 0xFF) / 255.0f, static_cast<float>(color & 0xFF) / 255.0f};
}

std::uint16_t packRGBA5551(std::span<const float, 4> color) {
    const std::uint32_t alphaBit = quantize(color[3]) != 0 ? 1 : 0;
    return static_cast<std::uint16_t>((quantize(color[0]) >> 3) << 11 | (quantize(color[1]) >> 3) << 6 |
                                      (quantize(color[2]) >> 3) << 1 | alphaBit);
}

std::array<float, 4> unpackRGBA5551(std::uint16_t color) {
    return {expand5((color >> 11) & 0x1F), expand5((color >> 6) & 0x1F), expand5((color >> 1) & 0x1F),
            (color & 1) != 0 ? 1.0f : 0.0f};
}

float decodeDepthValue(std::uint16_t value) {
    const std::uint32_t exponent = value >> 13;
    const std::uint32_t mantissa = (value >> 2) & 0x7FF;
    // Each exponent step halves the remaining range: the offsets run 0, 0x20000, 0x30000, ...
    // up to 0x3F800, and exponent 7 keeps the mantissa unshifted like exponent 6.
    const std::uint32_t shift = exponent < 7 ? 6 - exponent : 0;
    const std::uint32_t offset = 0x40000 - (0x40000 >> exponent);
    return static_cast<float>((mantissa << shift) + offset) / 262143.0f;
}

} // namespace Vaelo
