/*
 * Recognises the byte order of a ROM image from its first four bytes and reorders the image in
 * place. The detected order maps to a swap pattern, which swap_rom_bytes applies to each whole
 * 32-bit word.
 */
#include "plixo/rom_byte_order.h"

#include <bit>
#include <cstring>

namespace plixo {
namespace {

// Each pattern is an involution on the four byte lanes, so the same word operation works
// whatever order the host keeps the lanes in.
template <class Swap> void swap_words(std::span<std::uint8_t> rom, Swap swap) {
    // One to three bytes after the last whole word stay as they are.
    const std::size_t groups = rom.size() / 4;
    std::uint8_t* bytes = rom.data();
    for (std::size_t i = 0; i < groups; ++i, bytes += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes, 4);
        word = swap(word);
        std::memcpy(bytes, &word, 4);
    }
}

} // namespace

RomByteOrder detect_rom_byte_order(std::span<const std::uint8_t> rom) {
    if (rom.size() < 4) {
        return RomByteOrder::Unrecognised;
    }
    const auto is = [&](std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
        return rom[0] == b0 && rom[1] == b1 && rom[2] == b2 && rom[3] == b3;
    };
    if (is(0x80, 0x37, 0x12, 0x40)) {
        return RomByteOrder::BigEndian;
    }
    if (is(0x37, 0x80, 0x40, 0x12)) {
        return RomByteOrder::ByteSwapped;
    }
    if (is(0x40, 0x12, 0x37, 0x80)) {
        return RomByteOrder::LittleEndian;
    }
    return RomByteOrder::Unrecognised;
}

// The pattern is an XOR on the byte index: byte i moves to i ^ pattern within its word. Pattern 1
// turns 37 80 40 12 into 80 37 12 40, and pattern 3 does the same for 40 12 37 80.
void swap_rom_bytes(std::span<std::uint8_t> rom, unsigned pattern) {
    switch (pattern & 3) {
    case 0:
        break;
    case 1:
        swap_words(rom, [](std::uint32_t w) { return ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu); });
        break;
    case 2:
        swap_words(rom, [](std::uint32_t w) { return std::rotl(w, 16); });
        break;
    case 3:
        swap_words(rom, [](std::uint32_t w) { return __builtin_bswap32(w); });
        break;
    }
}

unsigned swap_pattern_to_big_endian(RomByteOrder order) {
    switch (order) {
    case RomByteOrder::ByteSwapped:
        return 1;
    case RomByteOrder::LittleEndian:
        return 3;
    // Big-endian and unrecognised images both get 0, which changes nothing, so a caller must tell
    // them apart by the detected order.
    default:
        return 0;
    }
}

} // namespace plixo
