#pragma once

// A small encoder for the game's segment compression, for tests: greedy longest matches in
// the 4095-byte window, literals otherwise, then the end marker. It produces what the decoder
// must read back, not the game's own bit-exact streams.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace glue::test {

inline constexpr std::size_t kMaxDistance = 0xFFF;
inline constexpr std::size_t kMinMatch = 2;
inline constexpr std::size_t kMaxShortMatch = 16;
inline constexpr std::size_t kMaxMatch = 272;

// A whole segment: the 4-byte header (`header`, which the decoder skips), the groups, the end
// marker.
inline std::vector<std::uint8_t> encode_segment(const std::vector<std::uint8_t>& data,
                                                std::uint32_t header = 0x4C5A0000u) {
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(header >> 24), static_cast<std::uint8_t>(header >> 16),
                                     static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
    std::size_t flag_position = 0;
    unsigned items_in_group = 8;
    auto begin_item = [&](bool reference) {
        if (items_in_group == 8) {
            flag_position = out.size();
            out.push_back(0);
            items_in_group = 0;
        }
        if (reference) {
            out[flag_position] |= static_cast<std::uint8_t>(0x80u >> items_in_group);
        }
        items_in_group++;
    };

    // Earlier positions by their first two bytes, so the match search only visits candidates.
    std::vector<std::vector<std::size_t>> positions_by_prefix(0x10000);
    auto prefix = [&data](std::size_t at) { return std::size_t{data[at]} << 8 | data[at + 1]; };
    std::size_t indexed = 0;

    std::size_t position = 0;
    while (position < data.size()) {
        for (; indexed < position && indexed + 1 < data.size(); indexed++) {
            positions_by_prefix[prefix(indexed)].push_back(indexed);
        }
        std::size_t best_length = 0;
        std::size_t best_distance = 0;
        if (position + 1 < data.size()) {
            const std::vector<std::size_t>& candidates = positions_by_prefix[prefix(position)];
            const std::size_t limit = std::min(kMaxMatch, data.size() - position);
            for (auto it = candidates.rbegin(); it != candidates.rend() && position - *it <= kMaxDistance; ++it) {
                std::size_t length = 0;
                while (length < limit && data[*it + length] == data[position + length]) {
                    length++;
                }
                if (length > best_length) {
                    best_length = length;
                    best_distance = position - *it;
                    if (length == limit) {
                        break;
                    }
                }
            }
        }
        if (best_length < kMinMatch) {
            begin_item(false);
            out.push_back(data[position++]);
            continue;
        }
        begin_item(true);
        if (best_length <= kMaxShortMatch) {
            out.push_back(static_cast<std::uint8_t>((best_distance >> 8) << 4 | (best_length - 1)));
            out.push_back(static_cast<std::uint8_t>(best_distance));
        } else {
            out.push_back(static_cast<std::uint8_t>((best_distance >> 8) << 4));
            out.push_back(static_cast<std::uint8_t>(best_distance));
            out.push_back(static_cast<std::uint8_t>(best_length - 17));
        }
        position += best_length;
    }
    begin_item(true);
    out.push_back(0);
    out.push_back(0);
    return out;
}

} // namespace glue::test
