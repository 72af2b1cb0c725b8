/*
 * Damages a byte vector in place, taking all its choices from the caller's generator, so the same
 * engine state and input give the same damage again. Each step picks a position in the vector as
 * the earlier steps left it, then one of six kinds of damage. Only the growing step lengthens a
 * vector that has bytes; the overwriting and copying steps stop at its end.
 */
#include "zip_archive/testing/archive_mutation.h"

#include <algorithm>

namespace zip_archive::testing {
namespace {

// The result lies in [0, bound). A `bound` of 0 would wrap to the largest size_t, so callers must
// pass at least 1.
std::size_t pick(std::mt19937_64& random, std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

// Writes `value` little-endian over up to `width` bytes at `at`.
void overwrite(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

void mutate_archive(std::vector<std::uint8_t>& bytes, std::mt19937_64& random) {
    const std::size_t mutations = 1 + pick(random, 4);
    for (std::size_t step = 0; step < mutations; ++step) {
        // Only an empty input gets here, since the cutting step keeps one byte.
        if (bytes.empty()) {
            bytes.push_back(0);
        }
        const std::size_t at = pick(random, bytes.size());
        switch (pick(random, 6)) {
        case 0:
            bytes[at] ^= static_cast<std::uint8_t>(1u << pick(random, 8));
            break;
        case 1: {
            // Values that break size and offset arithmetic.
            const std::uint64_t values[] = {
                0, 1, 0x7F, 0xFF, 0xFFFF, 0xFFFFFFFF, ~0ull, bytes.size(), bytes.size() - at};
            const std::size_t widths[] = {1, 2, 4, 8};
            overwrite(bytes, at, values[pick(random, std::size(values))], widths[pick(random, std::size(widths))]);
            break;
        }
        case 2:
            // `at` is below the size, so this shortens any vector of two or more bytes.
            bytes.resize(std::max<std::size_t>(1, at));
            break;
        case 3:
            bytes.resize(bytes.size() + 1 + pick(random, 64), static_cast<std::uint8_t>(pick(random, 256)));
            break;
        case 4: {
            // Copies a span elsewhere: a signature or a whole record appears where it does not belong.
            const std::size_t from = pick(random, bytes.size());
            const std::size_t length = std::min<std::size_t>(1 + pick(random, 64), bytes.size() - from);
            // Copied out first, because source and target may overlap.
            const std::vector<std::uint8_t> span(bytes.begin() + from, bytes.begin() + from + length);
            for (std::size_t i = 0; i < length && at + i < bytes.size(); ++i) {
                bytes[at + i] = span[i];
            }
            break;
        }
        default:
            bytes[at] = static_cast<std::uint8_t>(pick(random, 256));
            break;
        }
    }
}

} // namespace zip_archive::testing
