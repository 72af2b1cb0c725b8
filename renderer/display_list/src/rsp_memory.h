#pragma once

// Reading console records out of a block of RDRAM: the block starts on a word boundary and its
// 32-bit words are in host order, so the console's byte k is byte k ^ 3 and its halfword k is the
// halfword at k ^ 2.

#include <cstdint>
#include <cstring>

namespace Vaelo::rsp_memory {

inline std::uint8_t byteAt(const std::uint8_t* block, std::uint32_t offset) {
    return block[offset ^ 3];
}

inline std::int8_t signedByteAt(const std::uint8_t* block, std::uint32_t offset) {
    return static_cast<std::int8_t>(block[offset ^ 3]);
}

inline std::uint32_t wordAt(const std::uint8_t* block, std::uint32_t offset) {
    std::uint32_t word;
    std::memcpy(&word, block + offset, sizeof(word));
    return word;
}

inline std::int16_t halfAt(const std::uint8_t* block, std::uint32_t offset) {
    const std::uint32_t word = wordAt(block, offset & ~3u);
    return static_cast<std::int16_t>((offset & 2) != 0 ? word : word >> 16);
}

inline void setWordAt(std::uint8_t* block, std::uint32_t offset, std::uint32_t word) {
    std::memcpy(block + offset, &word, sizeof(word));
}

} // namespace Vaelo::rsp_memory
