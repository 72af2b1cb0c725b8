#pragma once

// Cartridge dumps come in three byte orders, told apart by the ROM's first word, which is
// 80 37 12 40 in the cartridge's own (big-endian) order.

#include <cstdint>
#include <span>

namespace plixo {

enum class RomByteOrder {
    BigEndian,    // 80 37 12 40: the cartridge's order (".z64")
    ByteSwapped,  // 37 80 40 12: the bytes of each 16-bit half swapped (".v64")
    LittleEndian, // 40 12 37 80: each 32-bit word reversed (".n64")
    Unrecognised,
};

// Looks at the first four bytes; fewer than four are unrecognised.
RomByteOrder detect_rom_byte_order(std::span<const std::uint8_t> rom);

// In every complete 4-byte group moves the byte at position k to position k XOR `pattern`
// (pattern 1 swaps the bytes of each half, 2 swaps the halves, 3 reverses the word). A
// partial group at the end is left as it is.
void swap_rom_bytes(std::span<std::uint8_t> rom, unsigned pattern);

// The swap pattern that turns a ROM in `order` into big-endian order (0 for big-endian).
unsigned swap_pattern_to_big_endian(RomByteOrder order);

} // namespace plixo
