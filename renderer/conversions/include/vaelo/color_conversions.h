#pragma once

// Float colours (red, green, blue, alpha, nominally 0 to 1) to and from the RDP's packed pixel
// formats, and the RDP's 16-bit depth encoding to a float depth.

#include <array>
#include <cstdint>
#include <span>

namespace Vaelo {

// Bits 31-24 red, 23-16 green, 15-8 blue, 7-0 alpha.
std::uint32_t packRGBA8(std::span<const float, 4> color);
std::array<float, 4> unpackRGBA8(std::uint32_t color);

// Bits 15-11 red, 10-6 green, 5-1 blue, bit 0 alpha (set for any alpha that does not quantise
// to 0).
std::uint16_t packRGBA5551(std::span<const float, 4> color);
std::array<float, 4> unpackRGBA5551(std::uint16_t color);

// Bits 15-13 exponent, 12-2 mantissa (bits 1-0 are the RDP's dz and ignored), expanded to the
// RDP's 18-bit depth and scaled to 0..1. Never decreases in (exponent, mantissa) order.
float decodeDepthValue(std::uint16_t value);

} // namespace Vaelo
