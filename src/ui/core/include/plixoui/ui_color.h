#pragma once

// Small colour functions of the UI: the pulsing focus highlight of controls, per-channel
// interpolation and conversions between RGB and HSV.

#include <cstdint>

namespace plixoui {

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

struct RgbColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend constexpr bool operator==(const RgbColor&, const RgbColor&) = default;
};

// Hue in 256ths of a turn (43 per sixth), saturation and value 0 to 255.
struct HsvColor {
    std::uint8_t h = 0;
    std::uint8_t s = 0;
    std::uint8_t v = 0;
    friend constexpr bool operator==(const HsvColor&, const HsvColor&) = default;
};

// Hue in degrees, saturation and value 0 to 1.
struct HsvColorF {
    float h = 0.0f;
    float s = 0.0f;
    float v = 0.0f;
};

// A triangle wave over the period, read from the time since program start (the runtime's host
// clock): the pale highlight (162, 239, 246) at the start of each period, (23, 214, 232) at
// its middle. A period of 0 is taken as 1.
Color pulse_color(std::uint32_t period_ms);
// a + t * (b - a) per channel (std::lerp), truncated toward zero; results outside 0 to 255 (t
// outside 0 to 1) clamp, and one that is not a number gives 0.
Color lerp_color(const Color& a, const Color& b, float t);
HsvColor rgb_to_hsv(const RgbColor& rgb);
RgbColor hsv_to_rgb(const HsvColor& hsv);
RgbColor hsv_to_rgb_float(const HsvColorF& hsv);
// Rounds half away from zero, then clamps to 0 to 255 (NaN gives 0).
std::uint8_t float_to_channel(float value);

} // namespace plixoui
