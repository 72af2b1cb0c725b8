#pragma once

// The draw attributes whose change closes a draw call, and the one-word set of them that the
// State keeps as its dirty mask and that every closed call keeps as the attributes that changed
// before it.

#include <cstdint>

namespace Vaelo {

// Bit n of a DrawAttributeSet stands for attribute n. The numbers are stored in every call
// record and read by the draw-call presets' masks, so they never move.
enum DrawAttribute : std::uint32_t {
    ScissorBit = 5,
    CombineBit = 7,
    TextureBit = 8,
    OtherModeBit = 9,
    GeometryModeBit = 11,
    PrimColorBit = 12,
    EnvColorBit = 13,
    FogColorBit = 14,
    FillColorBit = 15,
    BlendColorBit = 16,
    LightsBit = 18,
    FramebufferPairBit = 21,
    PrimDepthBit = 22,
    ConvertBit = 23,
    KeyBit = 24,
    ObjectRenderModeBit = 25,
    VertexTestBit = 26,
    ExtendedFlagsBit = 27,
};

// One bit per attribute in one 32-bit word; a call record copies it byte for byte.
class DrawAttributeSet {
public:
    constexpr DrawAttributeSet() = default;
    // From the word as stored: bit n is attribute n.
    constexpr DrawAttributeSet(std::uint32_t word) : word_(word) {}

    constexpr void reset() { word_ = 0; }
    constexpr void set(std::uint32_t attribute) { word_ |= bit(attribute); }
    constexpr void resetAttribute(std::uint32_t attribute) { word_ &= ~bit(attribute); }
    constexpr bool test(std::uint32_t attribute) const { return (word_ & bit(attribute)) != 0; }
    constexpr bool any() const { return word_ != 0; }
    constexpr std::uint32_t word() const { return word_; }

    constexpr bool operator==(const DrawAttributeSet&) const = default;

private:
    // Attribute numbers past the word wrap into it, as the State's marking always did.
    static constexpr std::uint32_t bit(std::uint32_t attribute) { return 1u << (attribute & 31); }

    std::uint32_t word_ = 0;
};

static_assert(sizeof(DrawAttributeSet) == sizeof(std::uint32_t));

} // namespace Vaelo
