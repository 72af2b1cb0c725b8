/*
 * Decompresses one segment from a ROM image: after a skipped four-byte header come groups of a
 * flag byte and up to eight items, each a literal byte or a reference back into the output.
 * Decoding stops at the end marker, at the end of the input or at the first item that does not
 * fit. The result then holds the bytes produced so far, a status and the position where it
 * stopped.
 */
#include "glue/segment_decompression.h"

#include <algorithm>

namespace glue {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr unsigned kItemsPerGroup = 8;
constexpr std::size_t kShortReferenceBytes = 2;
constexpr std::size_t kLongReferenceBytes = 3;
// Added to a third byte of 0 to 255, this gives lengths of 17 to 272, following on from the short
// form's 2 to 16.
constexpr std::size_t kLongLengthBias = 17;
// The game's largest segment is well below this; a larger declared size only grows the
// vector as it goes instead of reserving up front.
constexpr std::size_t kReserveLimit = std::size_t{16} << 20;

} // namespace

const char* describe_decompress_status(DecompressStatus status) {
    switch (status) {
    case DecompressStatus::Complete:
        return "complete";
    case DecompressStatus::InputEnded:
        return "the data ended before the segment's end marker";
    case DecompressStatus::Truncated:
        return "the data ended inside a compressed item";
    case DecompressStatus::ReferenceBeforeStart:
        return "a back-reference reaches before the start of the segment";
    case DecompressStatus::OutputTooLarge:
        return "the segment decompresses to more than its declared size";
    }
    return "unknown decompression status";
}

DecompressedSegment decompress_rom_segment(std::span<const std::uint8_t> rom, std::size_t start,
                                           std::size_t declared_size) {
    DecompressedSegment result;
    std::vector<std::uint8_t>& out = result.bytes;
    out.reserve(std::min(declared_size, kReserveLimit));
    const std::size_t end = rom.size();

    auto stop = [&result](DecompressStatus status, std::size_t position) {
        result.status = status;
        result.end_position = position;
    };

    // The order matters: with start beyond the end, the unsigned subtraction would wrap to a huge
    // value and pass.
    if (start > end || end - start < kHeaderSize) {
        stop(DecompressStatus::Truncated, start);
        return result;
    }
    std::size_t position = start + kHeaderSize;

    while (position < end) {
        const std::size_t group_start = position;
        const std::uint8_t flags = rom[position++];

        if (flags == 0) {
            // Eight literals; the input may end inside such a group.
            const std::size_t run = std::min<std::size_t>(kItemsPerGroup, end - position);
            // The output never grows past declared_size, so this subtraction cannot wrap. The same
            // holds for the check on references below.
            if (declared_size - out.size() < run) {
                stop(DecompressStatus::OutputTooLarge, group_start);
                return result;
            }
            out.insert(out.end(), rom.begin() + static_cast<std::ptrdiff_t>(position),
                       rom.begin() + static_cast<std::ptrdiff_t>(position + run));
            position += run;
            continue;
        }

        // The highest bit describes the first item: flags of 0x40 mean a literal, a reference,
        // then six literals.
        for (unsigned bit = kItemsPerGroup; bit-- > 0;) {
            const std::size_t item_start = position;
            if ((flags & (1u << bit)) == 0) {
                if (position >= end) {
                    stop(DecompressStatus::Truncated, item_start);
                    return result;
                }
                if (out.size() >= declared_size) {
                    stop(DecompressStatus::OutputTooLarge, item_start);
                    return result;
                }
                out.push_back(rom[position++]);
                continue;
            }

            if (end - position < kShortReferenceBytes) {
                stop(DecompressStatus::Truncated, item_start);
                return result;
            }
            const std::uint8_t b0 = rom[position];
            const std::uint8_t b1 = rom[position + 1];
            // Twelve bits, from b0's high nibble and b1. Bytes 0x12 0x34 give distance 0x134 (308)
            // and, from the low nibble 2, length 3.
            const std::size_t distance = (std::size_t{b0} >> 4) << 8 | b1;
            if (distance == 0) {
                // The end marker; its low nibble means nothing.
                stop(DecompressStatus::Complete, position + kShortReferenceBytes);
                return result;
            }
            std::size_t length;
            if ((b0 & 0x0F) != 0) {
                length = (b0 & 0x0Fu) + 1;
                position += kShortReferenceBytes;
            } else {
                // A low nibble of 0 means a third byte holds the length: 0x00 0x05 0x03 copies 20
                // bytes from distance 5.
                if (end - position < kLongReferenceBytes) {
                    stop(DecompressStatus::Truncated, item_start);
                    return result;
                }
                length = rom[position + 2] + kLongLengthBias;
                position += kLongReferenceBytes;
            }
            // A distance equal to the output's size is allowed and reaches its first byte.
            if (distance > out.size()) {
                stop(DecompressStatus::ReferenceBeforeStart, item_start);
                return result;
            }
            if (declared_size - out.size() < length) {
                stop(DecompressStatus::OutputTooLarge, item_start);
                return result;
            }
            // Byte by byte: when the distance is below the length the copy reads what it has
            // just written.
            const std::size_t from = out.size() - distance;
            // Positions are kept rather than pointers, because resize may move the bytes. With
            // output A B, distance 2 and length 5 append A B A B A.
            const std::size_t to = out.size();
            out.resize(to + length);
            for (std::size_t i = 0; i < length; i++) {
                out[to + i] = out[from + i];
            }
        }
    }

    // Reached when the input runs out between groups or inside a group of literals, without an end
    // marker.
    stop(DecompressStatus::InputEnded, position);
    return result;
}

} // namespace glue
