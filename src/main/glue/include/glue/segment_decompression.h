#pragma once

// The game keeps its code segments in the cartridge compressed with an LZ scheme of its own.
// A segment starts with a 4-byte header that nothing here reads, followed by groups: one flag
// byte, then up to eight items, described from bit 7 (first item) down to bit 0. A clear bit
// is one literal byte; a set bit is a back-reference of two or three bytes:
//
//   b0 b1 [b2]   distance = (b0 >> 4) << 8 | b1      (12 bits; 0 is the end marker)
//                length   = (b0 & 15) + 1            when the low nibble is not 0 (2 to 16)
//                         = b2 + 17                  otherwise, with the third byte (17 to 272)
//
// A back-reference copies byte by byte, ascending, from `distance` bytes before the end of the
// output, so a distance below the length repeats the last `distance` bytes.
//
// The ROM has passed its hash check before anything is decompressed, but the decoder does not
// rely on it: every input byte it reads is bounds-checked, a back-reference may not reach
// before the first output byte, and the output may not grow past the size the caller declares.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace glue {

enum class DecompressStatus {
    // The end marker was reached.
    Complete,
    // The input ended at a group boundary, or inside a group whose flag byte is 0, before any
    // end marker: the bytes decoded so far are kept, but the segment is incomplete.
    InputEnded,
    // The input ended inside an item (or right after a non-zero flag byte).
    Truncated,
    // A back-reference reached before the first byte of the output.
    ReferenceBeforeStart,
    // The output would have grown past the declared size.
    OutputTooLarge,
};

struct DecompressedSegment {
    // Everything decoded before the stream ended or failed. Complete only when ok().
    std::vector<std::uint8_t> bytes;
    DecompressStatus status = DecompressStatus::Complete;
    // Input offset just after the last byte consumed; on a failure, where the failing item
    // (or group) began.
    std::size_t end_position = 0;

    bool ok() const { return status == DecompressStatus::Complete; }
};

// Short English text for a status, for error messages.
const char* describe_decompress_status(DecompressStatus status);

// Decompresses the segment whose header begins at `start` in `rom` (the whole ROM: the decoder
// reads forward until the end marker). `declared_size` bounds the output: the game's tables
// know every segment's decompressed size.
DecompressedSegment decompress_rom_segment(std::span<const std::uint8_t> rom, std::size_t start,
                                           std::size_t declared_size);

} // namespace glue
