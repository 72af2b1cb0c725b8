#include "plixoui/ui_color.h"

#include "thalvix/count.h"

#include <algorithm>
#include <cmath>

namespace plixoui {
namespace {

constexpr Color kPulseMiddle{23, 214, 232, 255};
constexpr Color kPulseEdge{162, 239, 246, 255};

// Truncates toward zero into a channel; values the byte cannot hold clamp.
std::uint8_t truncate_channel(float value) {
    const float whole = std::trunc(value);
    if (!(whole > 0.0f)) {
        return 0;
    }
    return whole >= 255.0f ? 255 : static_cast<std::uint8_t>(whole);
}

// The channels of the sixth of the hue circle, from the value and the three ramps (every
// other sixth, negative ones included, is the last).
RgbColor by_sixth(int sixth, std::uint8_t v, std::uint8_t p, std::uint8_t q, std::uint8_t t) {
    switch (sixth) {
    case 0:
        return RgbColor{v, t, p};
    case 1:
        return RgbColor{q, v, p};
    case 2:
        return RgbColor{p, v, t};
    case 3:
        return RgbColor{p, q, v};
    case 4:
        return RgbColor{t, p, v};
    default:
        return RgbColor{v, p, q};
    }
}

float lerp_channel(std::uint8_t a, std::uint8_t b, float t) {
    return std::lerp(static_cast<float>(a), static_cast<float>(b), t);
}

} // namespace

Color pulse_color(std::uint32_t period_ms) {
    const std::uint64_t period = period_ms == 0 ? 1 : period_ms;
    const std::uint64_t t = thalvix::elapsed_since_start() / 1'000'000 % period;
    const float x = std::fabs(2.0f * static_cast<float>(t) / static_cast<float>(period) - 1.0f);
    return lerp_color(kPulseMiddle, kPulseEdge, x);
}

Color lerp_color(const Color& a, const Color& b, float t) {
    return Color{truncate_channel(lerp_channel(a.r, b.r, t)), truncate_channel(lerp_channel(a.g, b.g, t)),
                 truncate_channel(lerp_channel(a.b, b.b, t)), truncate_channel(lerp_channel(a.a, b.a, t))};
}

HsvColor rgb_to_hsv(const RgbColor& rgb) {
    const int r = rgb.r;
    const int g = rgb.g;
    const int b = rgb.b;
    const int max = std::max({r, g, b});
    const int min = std::min({r, g, b});
    if (max == 0) {
        return HsvColor{0, 0, 0};
    }
    const int s = 255 * (max - min) / max;
    if (s == 0) {
        return HsvColor{0, 0, static_cast<std::uint8_t>(max)};
    }
    const int d = max - min;
    int h;
    if (max == r) {
        h = 43 * (g - b) / d;
    } else if (max == g) {
        h = 85 + 43 * (b - r) / d;
    } else {
        h = 171 + 43 * (r - g) / d;
    }
    // A negative hue wraps around the turn.
    return HsvColor{static_cast<std::uint8_t>(h & 0xFF), static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(max)};
}

RgbColor hsv_to_rgb(const HsvColor& hsv) {
    const int v = hsv.v;
    const int s = hsv.s;
    if (s == 0) {
        return RgbColor{hsv.v, hsv.v, hsv.v};
    }
    const int region = hsv.h / 43;
    const int rem = (hsv.h - region * 43) * 6;
    const auto p = static_cast<std::uint8_t>((v * (255 - s)) >> 8);
    const auto q = static_cast<std::uint8_t>((v * (255 - ((s * rem) >> 8))) >> 8);
    const auto t = static_cast<std::uint8_t>((v * (255 - ((s * (255 - rem)) >> 8))) >> 8);
    return by_sixth(region, hsv.v, p, q, t);
}

RgbColor hsv_to_rgb_float(const HsvColorF& hsv) {
    const float s = hsv.s;
    const float v = hsv.v;
    const std::uint8_t vb = float_to_channel(255.0f * v);
    if (s <= 0.0f) {
        return RgbColor{vb, vb, vb};
    }
    const float hh = hsv.h >= 360.0f ? 0.0f : hsv.h / 60.0f;
    const float whole = std::trunc(hh);
    // Only the sign of a sixth below 0 matters (every negative one gives the last case), so
    // huge or NaN hues stay clear of an integer conversion that cannot hold them.
    const int i = whole >= 0.0f && whole < 6.0f ? static_cast<int>(whole) : -1;
    const float f = hh - whole;
    const std::uint8_t p = float_to_channel((1.0f - s) * v * 255.0f);
    const std::uint8_t q = float_to_channel((1.0f - s * f) * v * 255.0f);
    const std::uint8_t t = float_to_channel((1.0f - (1.0f - f) * s) * v * 255.0f);
    return by_sixth(i, vb, p, q, t);
}

std::uint8_t float_to_channel(float value) {
    return truncate_channel(value + std::copysign(0.49999997f, value));
}

} // namespace plixoui
