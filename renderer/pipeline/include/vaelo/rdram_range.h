#pragma once

// Framebuffer bytes between RDRAM and the GPU. RDRAM keeps 32-bit words in host order, so the
// console's byte at address A lies at host byte (A XOR 3) of a word-aligned window; the GPU images
// of framebuffers keep the console's byte order. These helpers move a range of console bytes that
// may start and end anywhere inside a word, touching no host byte outside the words that hold the
// range.
//
// A range is named by `words`, the host address of the word that holds its first console byte,
// and `firstByte`, that byte's position in the word (the console address AND 3).

#include <cstdint>

namespace Vaelo {

// The console's RDRAM: every range the renderer reads from or writes into RDRAM ends below it,
// whatever address and size a display list names.
inline constexpr std::uint32_t ConsoleRDRAMSize = 0x800000;

// How many of `rows` rows of `rowBytes` bytes each, starting at console address `address`, end
// at or below ConsoleRDRAMSize; the rows past that bound are not transferred.
std::uint32_t rowsWithinRDRAM(std::uint32_t address, std::uint64_t rowBytes, std::uint32_t rows);

// `size` console bytes out of an RDRAM-like window into `destination`, in the console's order.
void readConsoleBytes(std::uint8_t* destination, const std::uint8_t* words, std::uint32_t firstByte,
                      std::uint32_t size);
// `size` bytes in the console's order from `source` into an RDRAM-like window. The other bytes
// of the first and last words keep their contents.
void writeConsoleBytes(std::uint8_t* words, std::uint32_t firstByte, const std::uint8_t* source, std::uint32_t size);

} // namespace Vaelo
