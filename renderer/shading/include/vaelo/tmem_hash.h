#pragma once

// The TMEM texture hash: the 64-bit name of a texture loaded into the RDP's texture memory,
// made of the TMEM bytes the texture occupies, the palette entries it uses and its description.
// It keys the texture cache and every texture pack, so it is the same on every run, machine and
// build: XXH3-64 with seed 0 over a byte stream whose every part is fixed here, the description
// written byte by byte in little-endian order. Packs state the hash version they were made with
// (0 to 5, 5 the current one); each version changes which bytes enter the stream.
//
// `feedTMEMHash` produces the stream and hands it to a feeder in spans; `computeTMEMHash` feeds
// it to XXH3. Tests pass a feeder of their own to see the exact bytes.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "vaelo/tile_descriptor.h"

namespace Vaelo {

inline constexpr std::uint32_t TMEMHashBytes = 4096;

namespace tmem_hash_detail {

// Which palette indices the fed texel bytes reference: one byte per index, set to 1 when used.
// A store per byte keeps the marking loop free of read-modify-write chains.
struct UsedIndices {
    std::array<std::uint8_t, 256> used = {};

    // Bit b of word k is index 64k + b. Eight flags at a time: read as a little-endian word of
    // 0 and 1 bytes, the multiply gathers flag i into bit 56 + i without carries.
    std::uint64_t word(std::uint32_t k) const {
        std::uint64_t bits = 0;
        for (std::uint32_t g = 0; g < 8; g++) {
            std::uint64_t flags;
            std::memcpy(&flags, used.data() + 64 * k + 8 * g, sizeof(flags));
            if constexpr (std::endian::native == std::endian::big) {
                flags = __builtin_bswap64(flags);
            }
            bits |= ((flags * 0x0102040810204080ull) >> 56) << (8 * g);
        }
        return bits;
    }
};

template <class Feeder> class TMEMHashStream {
public:
    TMEMHashStream(Feeder& feeder, std::span<const std::uint8_t, TMEMHashBytes> tmem, bool markIndices, bool nibbles,
                   bool oddRowForm, std::uint32_t region)
        : feeder_(feeder), tmem_(tmem), markIndices_(markIndices), nibbles_(nibbles), oddRowForm_(oddRowForm),
          region_(region) {}

    // `count` bytes at the TMEM byte addresses (x OR half) for x from `offset` on. An address
    // past the end of TMEM wraps to its start; with half 2048 the offsets stay in the upper half.
    void feedBytes(std::uint32_t offset, std::uint32_t half, std::uint32_t count, bool mark) {
        const std::uint32_t block = half != 0 ? TMEMHashBytes / 2 : TMEMHashBytes;
        while (count > 0) {
            const std::uint32_t inBlock = offset & (block - 1);
            const std::uint32_t run = count < block - inBlock ? count : block - inBlock;
            const std::uint8_t* bytes = tmem_.data() + (inBlock | half);
            feeder_(bytes, run);
            if (mark && markIndices_) {
                markBytes(bytes, run);
            }
            offset += run;
            count -= run;
        }
    }

    // A texel span of `count` bytes from `offset` inside the region: a span running past the
    // region's end continues at its start, for at most as many bytes as its start offset.
    // With `odd`, the odd-row form takes each row's last partial 8-byte group from the other
    // 4-byte half of that group, as the RDP's TMEM interleaves odd rows.
    void feedSpan(std::uint32_t offset, std::uint32_t half, std::uint32_t count, bool odd) {
        // The comparison cannot overflow: offset lies below the region's end.
        if (count > region_ - offset) {
            const std::uint32_t head = region_ - offset;
            feedBytes(offset, half, head, true);
            const std::uint32_t rest = count - head;
            count = rest < offset ? rest : offset;
            offset = 0;
        }
        if (odd && oddRowForm_) {
            if (count >= 8) {
                const std::uint32_t whole = count & ~7u;
                feedBytes(offset, half, whole, true);
                offset += whole;
                count &= 7;
            }
            if (count >= 5) {
                feedBytes(offset, half, count - 4, true);
                feedBytes(offset + 4, half, 4, true);
            } else if (count >= 1) {
                feedBytes(offset + 4, half, count, true);
            }
            return;
        }
        feedBytes(offset, half, count, true);
    }

    void feedValue(std::uint32_t value, std::uint32_t byteCount) {
        std::uint8_t bytes[4] = {};
        for (std::uint32_t i = 0; i < byteCount; i++) {
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        feeder_(bytes, byteCount);
    }

    UsedIndices indices;

private:
    void markBytes(const std::uint8_t* bytes, std::uint32_t count) {
        if (nibbles_) {
            // Sixteen indices fit a register.
            std::uint32_t mask = 0;
            for (std::uint32_t i = 0; i < count; i++) {
                mask |= (1u << (bytes[i] & 0xF)) | (1u << (bytes[i] >> 4));
            }
            for (std::uint32_t index = 0; index < 16; index++) {
                indices.used[index] |= static_cast<std::uint8_t>((mask >> index) & 1);
            }
            return;
        }
        // Eight independent load-store pairs per step: the loop's cost is its stores.
        std::uint8_t* used = indices.used.data();
        std::uint32_t i = 0;
        for (; i + 8 <= count; i += 8) {
            used[bytes[i]] = 1;
            used[bytes[i + 1]] = 1;
            used[bytes[i + 2]] = 1;
            used[bytes[i + 3]] = 1;
            used[bytes[i + 4]] = 1;
            used[bytes[i + 5]] = 1;
            used[bytes[i + 6]] = 1;
            used[bytes[i + 7]] = 1;
        }
        for (; i < count; i++) {
            used[bytes[i]] = 1;
        }
    }

    Feeder& feeder_;
    std::span<const std::uint8_t, TMEMHashBytes> tmem_;
    bool markIndices_;
    bool nibbles_;
    bool oddRowForm_;
    std::uint32_t region_;
};

} // namespace tmem_hash_detail

// Hands the hash's byte stream for the texture to `feeder(const std::uint8_t* bytes,
// std::size_t count)`, span by span in stream order. Only the low 16 bits of width and height
// count. All arithmetic is unsigned 32-bit, as the stored packs were hashed.
template <class Feeder>
void feedTMEMHash(Feeder& feeder, std::span<const std::uint8_t, TMEMHashBytes> tmem, const TileDescriptor& tile,
                  std::uint32_t width, std::uint32_t height, std::uint32_t tlut, std::uint32_t version) {
    width &= 0xFFFF;
    height &= 0xFFFF;
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    // A 32-bit RGBA texture keeps its other half at the same offset in the upper 2048 bytes; a
    // palette texture (from version 3) keeps its texels in the lower 2048, the palette above.
    const std::uint32_t region = rgba32 || (tlut != 0 && version >= 3) ? 2048 : 4096;
    const std::uint32_t mask = region - 1;
    const std::uint32_t shift = rgba32 ? 2 : tile.siz;
    std::uint32_t rowBytes = shift < 32 ? (width << shift) >> 1 : 0;
    if (rowBytes == 0) {
        rowBytes = 1;
    }
    const std::uint32_t lineBytes = static_cast<std::uint32_t>(tile.line) * 8;
    const std::uint32_t start = (static_cast<std::uint32_t>(tile.tmem) * 8) & mask;

    tmem_hash_detail::TMEMHashStream<Feeder> stream(feeder, tmem, version >= 5 && tlut != 0, tile.siz == 0,
                                                    version >= 4, region);
    const std::uint32_t halves = rgba32 ? 2 : 1;
    if (version < 2 || lineBytes <= rowBytes) {
        // One span; for height 0 its length wraps modulo 2^32 and the wrap rule bounds it.
        const std::uint32_t length = lineBytes * (height - 1) + rowBytes;
        for (std::uint32_t h = 0; h < halves; h++) {
            stream.feedSpan(start, h * 2048, length, false);
        }
    } else {
        for (std::uint32_t h = 0; h < halves; h++) {
            for (std::uint32_t i = 0; i < height; i++) {
                stream.feedSpan((start + i * lineBytes) & mask, h * 2048, rowBytes, (i & 1) != 0);
            }
        }
    }

    if (tlut != 0) {
        // Each 16-bit palette entry is stored four times: entry i at 2048 + 8i.
        const std::uint32_t base = tile.siz == 0 ? 2048 + static_cast<std::uint32_t>(tile.palette) * 128 : 2048;
        if (version < 5) {
            stream.feedBytes(base, 0, tile.siz == 0 ? 128 : 2048, false);
        } else if (tile.siz == 0 && stream.indices.word(0) == 0xFFFF) {
            stream.feedBytes(base, 0, 128, false);
        } else {
            const std::uint32_t words = tile.siz == 0 ? 1 : 4;
            for (std::uint32_t k = 0; k < words; k++) {
                const std::uint64_t word = stream.indices.word(k);
                if (word == ~std::uint64_t{0}) {
                    stream.feedBytes(base + 512 * k, 0, 512, false);
                    continue;
                }
                // Entries of consecutive indices lie side by side: each run is one span.
                std::uint64_t rest = word;
                while (rest != 0) {
                    const auto first = static_cast<std::uint32_t>(std::countr_zero(rest));
                    const auto count = static_cast<std::uint32_t>(std::countr_one(rest >> first));
                    stream.feedBytes(base + 512 * k + 8 * first, 0, 8 * count, false);
                    rest = count + first >= 64 ? 0 : rest & (~std::uint64_t{0} << (first + count));
                }
            }
        }
    }

    stream.feedValue(width, 2);
    stream.feedValue(height, 2);
    stream.feedValue(tlut, 4);
    stream.feedValue(tile.line, 2);
    stream.feedValue(tile.siz, 1);
    stream.feedValue(tile.fmt, 1);
}

// XXH3-64 (seed 0) of the stream `feedTMEMHash` produces. Pure; any version from 0 to 5.
std::uint64_t computeTMEMHash(std::span<const std::uint8_t, TMEMHashBytes> tmem, const TileDescriptor& tile,
                              std::uint32_t width, std::uint32_t height, std::uint32_t tlut, std::uint32_t version);

} // namespace Vaelo
