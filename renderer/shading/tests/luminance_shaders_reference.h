#pragma once

// What the filter, composition and luminance shaders compute, written out on the CPU in the
// same single-precision steps, for the GPU tests to compare against. Images are float RGBA,
// addressed with clamping as the library's clamp/clamp samplers address them.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "builtin_shader_fixture.h"
#include "builtin_shader_reference.h"
#include "vaelo/shader_records.h"

namespace Vaelo::reference {

using testing::Float4;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Float4> texels;

    Image() = default;
    Image(std::uint32_t width, std::uint32_t height) : width(width), height(height), texels(width * height) {}

    Float4& at(std::uint32_t x, std::uint32_t y) { return texels[std::size_t{y} * width + x]; }
    const Float4& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t{y} * width + x]; }
    // The texel at a signed position, clamped to the image.
    const Float4& clamped(std::int64_t x, std::int64_t y) const {
        x = x < 0 ? 0 : (x >= width ? width - 1 : x);
        y = y < 0 ? 0 : (y >= height ? height - 1 : y);
        return at(std::uint32_t(x), std::uint32_t(y));
    }
};

inline Float4 operator+(Float4 a, Float4 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline Float4 operator-(Float4 a, Float4 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline Float4 operator*(Float4 a, float s) {
    return {a.x * s, a.y * s, a.z * s, a.w * s};
}

// mix(a, b, t) = a + (b − a)·t.
inline Float4 mix(Float4 a, Float4 b, float t) {
    return a + (b - a) * t;
}

// Nearest filtering under clamp addressing: the texel whose square holds (u, v).
inline Float4 sampleNearest(const Image& image, float u, float v) {
    return image.clamped(std::int64_t(std::floor(u * float(image.width))),
                         std::int64_t(std::floor(v * float(image.height))));
}

// Bilinear filtering under clamp addressing, between the four texel centres around (u, v).
inline Float4 sampleLinear(const Image& image, float u, float v) {
    const float x = u * float(image.width) - 0.5f;
    const float y = v * float(image.height) - 0.5f;
    const float x0 = std::floor(x);
    const float y0 = std::floor(y);
    const float fx = x - x0;
    const float fy = y - y0;
    const auto ix = std::int64_t(x0);
    const auto iy = std::int64_t(y0);
    const Float4 top = mix(image.clamped(ix, iy), image.clamped(ix + 1, iy), fx);
    const Float4 bottom = mix(image.clamped(ix, iy + 1), image.clamped(ix + 1, iy + 1), fx);
    return mix(top, bottom, fy);
}

// Bicubic: four nearest taps at offsets that fold the cubic weights, in output coordinates.
inline Float4 bicubic(const Image& input, const BicubicCB& constants, std::uint32_t x, std::uint32_t y) {
    const float width = float(constants.OutputResolution[0]);
    const float height = float(constants.OutputResolution[1]);
    const float x0 = float(x) - 0.5f + 0.38636366f;
    const float x1 = float(x) + 1.5f - 0.25f;
    const float y0 = float(y) - 0.5f + 0.38636366f;
    const float y1 = float(y) + 1.5f - 0.25f;
    const Float4 s00 = sampleNearest(input, x0 / width, y0 / height);
    const Float4 s10 = sampleNearest(input, x1 / width, y0 / height);
    const Float4 s01 = sampleNearest(input, x0 / width, y1 / height);
    const Float4 s11 = sampleNearest(input, x1 / width, y1 / height);
    const float t = 0.91666669f;
    return mix(mix(s11, s01, t), mix(s10, s00, t), t);
}

// The texture filter's weights of its four taps by where the texel lies; the first matching
// row wins.
inline std::array<float, 4> textureFilterWeights(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                                 std::uint32_t height) {
    const bool left = x == 0;
    const bool right = x == width - 1;
    const bool top = y == 0;
    const bool bottom = y == height - 1;
    if (x > 0 && x < width - 1 && y > 0 && y < height - 1) {
        return {0.51982701f, 0.20116401f, 0.20116401f, 0.077846996f};
    }
    if (left && top) {
        return {0.37579039f, 0.23722701f, 0.23722701f, 0.14975558f};
    }
    if (right && top) {
        return {0.61301738f, 0.0f, 0.38698259f, 0.0f};
    }
    if (left && bottom) {
        return {0.61301738f, 0.38698259f, 0.0f, 0.0f};
    }
    if (right && bottom) {
        return {1.0f, 0.0f, 0.0f, 0.0f};
    }
    if (left) {
        return {0.44197917f, 0.27901042f, 0.1710382f, 0.10797221f};
    }
    if (right) {
        return {0.72098958f, 0.0f, 0.27901042f, 0.0f};
    }
    if (top) {
        return {0.44197917f, 0.1710382f, 0.27901042f, 0.10797221f};
    }
    return {0.72098958f, 0.27901042f, 0.0f, 0.0f};
}

inline Float4 textureFilter(const Image& input, const TextureCB& constants, std::uint32_t x, std::uint32_t y) {
    const float texelWidth = constants.TexelSize[0];
    const float texelHeight = constants.TexelSize[1];
    const Float4 t0 = sampleNearest(input, (float(x) + 0.1130175f) * texelWidth, (float(y) + 0.1130175f) * texelHeight);
    const Float4 t1 = sampleNearest(input, (float(x) + 1.5f) * texelWidth, (float(y) + 0.11301723f) * texelHeight);
    const Float4 t2 = sampleNearest(input, (float(x) + 0.11301723f) * texelWidth, (float(y) + 1.5f) * texelHeight);
    const Float4 t3 = input.clamped(std::int64_t{x} + 1, std::int64_t{y} + 1);
    const std::array<float, 4> w = textureFilterWeights(x, y, constants.TextureSize[0], constants.TextureSize[1]);
    const auto channel = [&](float Float4::*c) { return t0.*c * w[0] + t1.*c * w[1] + t2.*c * w[2] + t3.*c * w[3]; };
    return {channel(&Float4::x), channel(&Float4::y), channel(&Float4::z), channel(&Float4::w)};
}

inline constexpr float InverseGamma = 0.45454547f;

inline Float4 gammaEncoded(Float4 c) {
    return {std::pow(c.x, InverseGamma), std::pow(c.y, InverseGamma), std::pow(c.z, InverseGamma), 1.0f};
}

// The samples of the composed images at one position.
struct ComposeInputs {
    Float4 diffuse;
    Float4 directLight;
    Float4 indirectLight;
    Float4 reflection;
    Float4 refraction;
    Float4 transparent;
};

inline Float4 compose(const ComposeInputs& in) {
    const Float4 unlit = gammaEncoded(in.diffuse);
    if (!(in.diffuse.w > 0.000001f)) {
        return unlit;
    }
    const Float4 light = in.directLight + in.indirectLight;
    const Float4 lit = gammaEncoded({in.diffuse.x * light.x, in.diffuse.y * light.y, in.diffuse.z * light.z, 0.0f});
    Float4 result = mix(unlit, lit, in.diffuse.w) + in.reflection + in.refraction + in.transparent;
    result.w = 1.0f;
    return result;
}

inline float saturate(float value) {
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

// Post process at the texture coordinate (u, v): motion blur along the flow, then exposure
// against the average luminance and the black-to-white map, clamped to [0, 1].
inline Float4 postProcess(const Image& input, const Image& flowImage, float lumaAverage, const RaytracingParams& params,
                          float u, float v) {
    Float4 color = sampleLinear(input, u, v);
    color.w = 1.0f;
    if (params.motionBlurStrength > 0.0f && params.motionBlurSamples > 0) {
        const Float4 flowSample = sampleLinear(flowImage, u, v);
        const float flowU = flowSample.x / params.resolution[0];
        const float flowV = flowSample.y / params.resolution[1];
        if (std::sqrt(flowU * flowU + flowV * flowV) > 0.000001f) {
            const float startU = u - flowU * params.motionBlurStrength * 0.5f;
            const float startV = v - flowV * params.motionBlurStrength * 0.5f;
            const float step = params.motionBlurStrength / float(params.motionBlurSamples);
            Float4 sum;
            for (std::uint32_t k = 0; k < params.motionBlurSamples; ++k) {
                sum = sum + sampleLinear(input, saturate(startU + flowU * float(k) * step),
                                         saturate(startV + flowV * float(k) * step));
            }
            color = sum * (1.0f / float(params.motionBlurSamples));
            color.w = 1.0f;
        }
    }
    const float exposure = params.tonemapExposure / lumaAverage;
    const float range = params.tonemapWhite - params.tonemapBlack;
    const auto mapped = [&](float c) { return saturate((std::max(c, 0.0f) * exposure - params.tonemapBlack) / range); };
    return {mapped(color.x), mapped(color.y), mapped(color.z), saturate(color.w)};
}

// The histogram bin of one pixel: 0 below 0.000001 (and for NaN, which cannot be measured),
// else 1 to 63 across the range.
inline std::uint32_t luminanceBin(Float4 pixel, const LuminanceHistogramCB& constants) {
    const float luminance = pixel.x * 0.2127f + pixel.y * 0.7152f + pixel.z * 0.0722f;
    if (!(luminance >= 0.000001f)) {
        return 0;
    }
    float position = (luminance - constants.minLuminance) * constants.oneOverLuminanceRange;
    position = position > 0.0f ? position : 0.0f;
    position = position < 1.0f ? position : 1.0f;
    return std::uint32_t(position * 62.0f) + 1;
}

using Histogram = std::array<std::uint32_t, 64>;

inline Histogram luminanceHistogram(const Image& image, const LuminanceHistogramCB& constants) {
    Histogram bins{};
    for (std::uint32_t y = 0; y < constants.inputHeight; ++y) {
        for (std::uint32_t x = 0; x < constants.inputWidth; ++x) {
            ++bins[luminanceBin(image.at(x, y), constants)];
        }
    }
    return bins;
}

// The adapted luminance after one measurement, from the previous value.
inline float histogramAverage(const Histogram& bins, const HistogramAverageCB& constants, float previous) {
    std::uint32_t weighted = 0;
    for (std::uint32_t i = 0; i < bins.size(); ++i) {
        weighted += bins[i] * i;
    }
    const std::uint32_t measured = constants.pixelCount > bins[0] ? constants.pixelCount - bins[0] : 1;
    const float meanBin = float(weighted) / float(measured) - 1.0f;
    const float luminance = meanBin / 62.0f * constants.luminanceRange + constants.minLuminance;
    if (std::isnan(previous) || std::isinf(previous)) {
        previous = 1.0f;
    }
    const float adapted = previous + (luminance - previous) * (1.0f - std::exp(-constants.timeDelta * constants.tau));
    return std::max(adapted, 0.000001f);
}

// Debug visualisation mode 5: transparent black for a negative id, else three
// linear-congruential steps from the id's seed give red, green and blue.
inline Float4 instanceColor(std::int32_t id) {
    if (id < 0) {
        return {};
    }
    std::uint32_t seed = initRand(std::uint32_t(id), 0, 16);
    float channels[3];
    for (float& channel : channels) {
        seed = 1664525u * seed + 1013904223u;
        channel = float(seed & 0xFFFFFFu) / 16777216.0f;
    }
    return {channels[0], channels[1], channels[2], 1.0f};
}

// Debug visualisation mode 13: the distance from the point q to the arrow of q's 32-pixel
// cell, which starts at the cell's centre and ends at the centre plus the centre's flow.
inline double motionArrowDistance(double qx, double qy, float flowX, float flowY) {
    const double centreX = std::floor(qx / 32.0) * 32.0 + 16.0;
    const double centreY = std::floor(qy / 32.0) * 32.0 + 16.0;
    const double lengthSquared = double(flowX) * flowX + double(flowY) * flowY;
    double t = 0.0;
    if (lengthSquared > 0.0) {
        t = ((qx - centreX) * flowX + (qy - centreY) * flowY) / lengthSquared;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    }
    return std::hypot(qx - (centreX + flowX * t), qy - (centreY + flowY * t));
}

} // namespace Vaelo::reference
