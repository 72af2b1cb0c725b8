// The TMEM texture hash: the byte stream of every hash version against a reference built byte by
// byte from the hash rules, the digest against XXH3-64 of that stream, literal values that pin
// the hash across builds, and tiles at the limits of their fields staying inside TMEM.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <xxhash.h>

#include "vaelo/tmem_hash.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace tmem_hash {

using Tmem = std::array<std::uint8_t, TMEMHashBytes>;

// What the texel area of a fixture holds; the rest of TMEM keeps the formula.
enum class Texels {
    Formula,
    // 4-bit indices 1 and 3 only.
    Indices1And3,
    // 4-bit indices 0 to 15, each one present.
    All16,
    // 8-bit indices 0 to 63 and none above.
    Indices0To63,
    // 8-bit indices 60 to 70: a run of palette entries across two words of the used set.
    Indices60To70,
};

std::uint8_t formulaByte(std::uint32_t i) {
    return static_cast<std::uint8_t>(i * 37 + (i >> 7) * 11 + 3);
}

Tmem makeTMEM(Texels texels = Texels::Formula, std::uint32_t start = 0, std::uint32_t length = 0) {
    Tmem tmem;
    for (std::uint32_t i = 0; i < TMEMHashBytes; i++) {
        tmem[i] = formulaByte(i);
    }
    for (std::uint32_t i = 0; i < length; i++) {
        std::uint8_t& byte = tmem[(start + i) % TMEMHashBytes];
        switch (texels) {
        case Texels::Formula:
            break;
        case Texels::Indices1And3:
            byte = static_cast<std::uint8_t>(((i % 3 == 0) ? 0x10 : 0x30) | ((i % 2 == 0) ? 0x1 : 0x3));
            break;
        case Texels::All16:
            byte = static_cast<std::uint8_t>(((i * 7) % 16) << 4 | (i % 16));
            break;
        case Texels::Indices0To63:
            byte = static_cast<std::uint8_t>((i * 5) % 64);
            break;
        case Texels::Indices60To70:
            byte = static_cast<std::uint8_t>(60 + i % 11);
            break;
        }
    }
    return tmem;
}

TileDescriptor tileOf(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                      std::uint8_t palette = 0) {
    TileDescriptor tile;
    tile.fmt = fmt;
    tile.siz = siz;
    tile.line = line;
    tile.tmem = tmem;
    tile.palette = palette;
    return tile;
}

// The hash's byte stream written plainly from the hash rules: one byte at a time, each TMEM
// address computed on its own.
class ReferenceStream {
public:
    ReferenceStream(const Tmem& tmem, const TileDescriptor& tile, std::uint32_t width, std::uint32_t height,
                    std::uint32_t tlut, std::uint32_t version)
        : tmem_(tmem), tile_(tile), tlut_(tlut), version_(version) {
        width &= 0xFFFF;
        height &= 0xFFFF;
        const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
        region_ = (rgba32 || (tlut != 0 && version >= 3)) ? 2048 : 4096;
        const std::uint32_t mask = region_ - 1;
        const std::uint32_t s = rgba32 ? 2 : tile.siz;
        std::uint32_t rowBytes = (width << s) >> 1;
        if (rowBytes == 0) {
            rowBytes = 1;
        }
        const std::uint32_t lineBytes = tile.line * 8u;
        const std::uint32_t start = (tile.tmem * 8u) & mask;

        if (version < 2 || lineBytes <= rowBytes) {
            const std::uint32_t length = lineBytes * (height - 1) + rowBytes;
            span(start, 0, length, false);
            if (rgba32) {
                span(start, 2048, length, false);
            }
        } else {
            for (std::uint32_t i = 0; i < height; i++) {
                span((start + i * lineBytes) & mask, 0, rowBytes, i % 2 == 1);
            }
            if (rgba32) {
                for (std::uint32_t i = 0; i < height; i++) {
                    span((start + i * lineBytes) & mask, 2048, rowBytes, i % 2 == 1);
                }
            }
        }

        if (tlut != 0) {
            const std::uint32_t base = tile.siz == 0 ? 2048 + tile.palette * 128u : 2048;
            if (version < 5) {
                plain(base, tile.siz == 0 ? 128 : 2048);
            } else if (tile.siz == 0 && used_[0] == 0xFFFF) {
                plain(base, 128);
            } else {
                for (std::uint32_t k = 0; k < (tile.siz == 0 ? 1u : 4u); k++) {
                    if (used_[k] == UINT64_MAX) {
                        plain(base + 512 * k, 512);
                    } else {
                        for (std::uint32_t b = 0; b < 64; b++) {
                            if (used_[k] & (std::uint64_t{1} << b)) {
                                plain(base + 512 * k + 8 * b, 8);
                            }
                        }
                    }
                }
            }
        }

        little(width, 2);
        little(height, 2);
        little(tlut, 4);
        little(tile.line, 2);
        little(tile.siz, 1);
        little(tile.fmt, 1);
    }

    std::vector<std::uint8_t> bytes;

private:
    void mark(std::uint32_t index) { used_[index / 64] |= std::uint64_t{1} << (index % 64); }

    void texel(std::uint32_t x, std::uint32_t half) {
        std::uint32_t address = x | half;
        if (address > 4095) {
            address &= 4095;
        }
        const std::uint8_t value = tmem_[address];
        bytes.push_back(value);
        if (version_ >= 5 && tlut_ != 0) {
            if (tile_.siz == 0) {
                mark(value & 0xF);
                mark(value >> 4);
            } else {
                mark(value);
            }
        }
    }

    void texels(std::uint32_t a, std::uint32_t half, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; i++) {
            texel(a + i, half);
        }
    }

    void span(std::uint32_t a, std::uint32_t half, std::uint32_t n, bool odd) {
        if (std::uint64_t{a} + n > region_) {
            texels(a, half, region_ - a);
            n = std::min(n - (region_ - a), a);
            a = 0;
        }
        if (odd && version_ >= 4) {
            if (n >= 8) {
                texels(a, half, n / 8 * 8);
                a += n / 8 * 8;
                n %= 8;
            }
            if (n >= 5) {
                texels(a, half, n - 4);
                texels(a + 4, half, 4);
            } else if (n >= 1) {
                texels(a + 4, half, n);
            }
        } else {
            texels(a, half, n);
        }
    }

    void plain(std::uint32_t a, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; i++) {
            bytes.push_back(tmem_[(a + i) & 4095]);
        }
    }

    void little(std::uint32_t value, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; i++) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }

    const Tmem& tmem_;
    TileDescriptor tile_;
    std::uint32_t tlut_;
    std::uint32_t version_;
    std::uint32_t region_ = 4096;
    std::uint64_t used_[4] = {};
};

std::vector<std::uint8_t> capturedStream(const Tmem& tmem, const TileDescriptor& tile, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t tlut, std::uint32_t version) {
    std::vector<std::uint8_t> stream;
    auto feeder = [&stream](const std::uint8_t* bytes, std::size_t count) {
        stream.insert(stream.end(), bytes, bytes + count);
    };
    feedTMEMHash(feeder, tmem, tile, width, height, tlut, version);
    return stream;
}

struct Fixture {
    const char* name;
    TileDescriptor tile;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t tlut;
    std::uint32_t version;
    Texels texels = Texels::Formula;
    std::uint32_t texelStart = 0;
    std::uint32_t texelLength = 0;
    // The pinned hash, 0 for fixtures checked against the reference only.
    std::uint64_t golden = 0;
};

// Golden values: computed once as XXH3-64 of the reference stream, and cross-checked by writing
// each reference stream to a file and hashing it with Debian's `xxhsum -H3` (xxHash 0.8.1, XXH3
// 64-bit). Changing any of them breaks every texture pack made so far.
const Fixture fixtures[] = {
    {"16-bit 16x16, one span, v0", tileOf(0, 2, 4, 0), 16, 16, 0, 0, Texels::Formula, 0, 0, 0xac0b5b086331c7a6},
    {"16-bit 8x8 padded rows, one span with padding, v1", tileOf(0, 2, 3, 2), 8, 8, 0, 1, Texels::Formula, 0, 0,
     0x0b82a8eb614bb504},
    {"16-bit 8x8 padded rows, per row, v2", tileOf(0, 2, 3, 2), 8, 8, 0, 2, Texels::Formula, 0, 0, 0xc138ee9286de285b},
    {"32-bit RGBA 8x4 padded, both halves per row, v5", tileOf(0, 3, 3, 8), 8, 4, 0, 5, Texels::Formula, 0, 0,
     0x0871619571d53829},
    {"32-bit RGBA 8x4 unpadded, v0", tileOf(0, 3, 2, 8), 8, 4, 0, 0, Texels::Formula, 0, 0, 0x6da98d4b3d58aa73},
    {"4-bit CI 16x16 indices 1 and 3, v5", tileOf(2, 0, 1, 16, 3), 16, 16, 0x8000, 5, Texels::Indices1And3, 128, 128,
     0x1da49ab39d0f8f07},
    {"4-bit CI 16x16 indices 1 and 3, v4", tileOf(2, 0, 1, 16, 3), 16, 16, 0x8000, 4, Texels::Indices1And3, 128, 128,
     0x62b0fe6ce81bdf0c},
    {"4-bit CI 16x16 all 16 indices, v5", tileOf(2, 0, 1, 16, 7), 16, 16, 0xC000, 5, Texels::All16, 128, 128,
     0xbc419569a5c10bbd},
    {"8-bit CI 32x8 indices 0 to 63, v5", tileOf(2, 1, 4, 0), 32, 8, 0x8000, 5, Texels::Indices0To63, 0, 256,
     0x5bd3c3ce5861c6ac},
    {"8-bit CI 32x8 formula texels, v3", tileOf(2, 1, 4, 0), 32, 8, 0x8000, 3, Texels::Formula, 0, 0,
     0xefc131a00ee58ecf},
    {"8-bit CI 24x8 formula texels, padded, v5", tileOf(2, 1, 4, 4), 24, 8, 0x8000, 5, Texels::Formula, 0, 0,
     0x0ba75342e580613c},
    {"16-bit rows crossing the region end, v5", tileOf(0, 2, 5, 510), 16, 4, 0, 5, Texels::Formula, 0, 0,
     0xe4914c45f07a465b},
    {"8-bit odd rows of 12 bytes, v4", tileOf(4, 1, 2, 32), 12, 4, 0, 4, Texels::Formula, 0, 0, 0x9826098249acfbf3},
    {"8-bit odd rows of 12 bytes, v3", tileOf(4, 1, 2, 32), 12, 4, 0, 3, Texels::Formula, 0, 0, 0x53edc939b64ff164},
    // Rows 5 bytes long on a line of 8 ending at the last TMEM byte: the odd partial group
    // reads up to byte 4095.
    {"8-bit odd rows ending at 4095, v4", tileOf(3, 1, 1, 508), 5, 4, 0, 4, Texels::Formula, 0, 0, 0xba5b6ceb2e8b3787},
    {"16-bit 2-texel rows, height 0, one span wrapping, v1", tileOf(3, 2, 1, 100), 2, 0, 0, 1, Texels::Formula, 0, 0,
     0xdb59080c4dff330a},
    {"8-bit padded rows, height 0, per row, v5", tileOf(3, 1, 2, 100), 4, 0, 0, 5, Texels::Formula, 0, 0,
     0xf828b551c92658fd},
    {"8-bit CI 16x4 indices 60 to 70, v5", tileOf(2, 1, 2, 0), 16, 4, 0x8000, 5, Texels::Indices60To70, 0, 64, 0},
    {"4-bit CI palette 15 at the end of TMEM, v5", tileOf(2, 0, 2, 0, 15), 16, 4, 0x8000, 5, Texels::Formula, 0, 0,
     0x46958a22b720a96f},
};

TEST(TMEMHash, StreamEqualsTheReferenceAndHashIsXXH3OfIt) {
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const Tmem tmem = makeTMEM(f.texels, f.texelStart, f.texelLength);
        const ReferenceStream reference(tmem, f.tile, f.width, f.height, f.tlut, f.version);
        EXPECT_EQ(capturedStream(tmem, f.tile, f.width, f.height, f.tlut, f.version), reference.bytes);
        const std::uint64_t expected = XXH3_64bits(reference.bytes.data(), reference.bytes.size());
        const std::uint64_t hash = computeTMEMHash(tmem, f.tile, f.width, f.height, f.tlut, f.version);
        EXPECT_EQ(hash, expected);
        if (f.golden != 0) {
            EXPECT_EQ(hash, f.golden) << std::hex << hash;
        }
    }
}

// The documented consequences of the version rules, on the captured stream.
TEST(TMEMHash, VersionRulesTakeTheDocumentedBytes) {
    // 4-bit texels using indices 1 and 3 of palette group 3: version 5 feeds the 8 bytes of
    // those two entries, version 4 the group's 128.
    const TileDescriptor ci4 = tileOf(2, 0, 1, 16, 3);
    const Tmem sparse = makeTMEM(Texels::Indices1And3, 128, 128);
    const auto v5 = capturedStream(sparse, ci4, 16, 16, 0x8000, 5);
    ASSERT_EQ(v5.size(), 128u + 16 + 12);
    const std::uint32_t group = 2048 + 3 * 128;
    EXPECT_TRUE(std::equal(v5.begin() + 128, v5.begin() + 136, sparse.begin() + group + 8));
    EXPECT_TRUE(std::equal(v5.begin() + 136, v5.begin() + 144, sparse.begin() + group + 24));
    EXPECT_EQ(capturedStream(sparse, ci4, 16, 16, 0x8000, 4).size(), 128u + 128 + 12);
    // All 16 indices used: versions 4 and 5 agree.
    const Tmem full = makeTMEM(Texels::All16, 128, 128);
    EXPECT_EQ(computeTMEMHash(full, ci4, 16, 16, 0x8000, 5), computeTMEMHash(full, ci4, 16, 16, 0x8000, 4));

    // 8-bit indices 0 to 63: word 0 whole (512 bytes), nothing of words 1 to 3.
    const Tmem low = makeTMEM(Texels::Indices0To63, 0, 256);
    const auto ci8 = capturedStream(low, tileOf(2, 1, 4, 0), 32, 8, 0x8000, 5);
    ASSERT_EQ(ci8.size(), 256u + 512 + 12);
    EXPECT_TRUE(std::equal(ci8.begin() + 256, ci8.begin() + 768, low.begin() + 2048));

    const Tmem tmem = makeTMEM();
    // Without padding the texel bytes of every version are the same one span.
    const TileDescriptor unpadded = tileOf(0, 2, 4, 0);
    for (std::uint32_t version = 1; version <= 5; version++) {
        EXPECT_EQ(computeTMEMHash(tmem, unpadded, 16, 16, 0, version), computeTMEMHash(tmem, unpadded, 16, 16, 0, 0));
    }
    // Padded rows: versions 0 and 1 feed the padding (7 lines and a row), version 2 only rows.
    const TileDescriptor padded = tileOf(0, 2, 3, 2);
    EXPECT_EQ(capturedStream(tmem, padded, 8, 8, 0, 1).size(), 24u * 7 + 16 + 12);
    EXPECT_EQ(capturedStream(tmem, padded, 8, 8, 0, 2).size(), 16u * 8 + 12);

    // An odd row of 12 bytes in version 4: 8 bytes from its start, 4 from its start + 12.
    const TileDescriptor rows12 = tileOf(4, 1, 2, 32);
    const auto odd = capturedStream(tmem, rows12, 12, 2, 0, 4);
    ASSERT_EQ(odd.size(), 24u + 12);
    EXPECT_TRUE(std::equal(odd.begin() + 12, odd.begin() + 20, tmem.begin() + 256 + 16));
    EXPECT_TRUE(std::equal(odd.begin() + 20, odd.begin() + 24, tmem.begin() + 256 + 16 + 12));
    const auto even = capturedStream(tmem, rows12, 12, 2, 0, 3);
    EXPECT_TRUE(std::equal(even.begin() + 12, even.begin() + 24, tmem.begin() + 256 + 16));

    // A row crossing the region's end continues at 0 for at most its start offset.
    const auto crossing = capturedStream(tmem, tileOf(0, 2, 5, 510), 16, 1, 0, 5);
    ASSERT_EQ(crossing.size(), 32u + 12);
    EXPECT_TRUE(std::equal(crossing.begin(), crossing.begin() + 16, tmem.begin() + 4080));
    EXPECT_TRUE(std::equal(crossing.begin() + 16, crossing.begin() + 32, tmem.begin()));

    // Height 0: the one-span length wraps below 2^32 and the wrap rule bounds it to the region
    // (4096 - 800 bytes from the start, then 800 from 0); the per-row form feeds no texels.
    EXPECT_EQ(capturedStream(tmem, tileOf(3, 2, 1, 100), 2, 0, 0, 1).size(), 4096u + 12);
    EXPECT_EQ(capturedStream(tmem, tileOf(3, 1, 2, 100), 4, 0, 0, 5).size(), 12u);
}

TEST(TMEMHash, DescriptionSeparatesEqualTMEM) {
    const Tmem tmem = makeTMEM();
    const TileDescriptor base = tileOf(0, 2, 4, 0);
    const std::uint64_t reference = computeTMEMHash(tmem, base, 16, 16, 0, 5);
    TileDescriptor line = base;
    line.line = 5;
    TileDescriptor siz = base;
    siz.siz = 1;
    TileDescriptor fmt = base;
    fmt.fmt = 3;
    TileDescriptor ignored = base;
    ignored.cms = 2;
    ignored.uls = 40;
    const std::uint64_t variants[] = {
        computeTMEMHash(tmem, base, 17, 16, 0, 5),      computeTMEMHash(tmem, base, 16, 15, 0, 5),
        computeTMEMHash(tmem, base, 16, 16, 0x8000, 5), computeTMEMHash(tmem, line, 16, 16, 0, 5),
        computeTMEMHash(tmem, siz, 32, 16, 0, 5),       computeTMEMHash(tmem, fmt, 16, 16, 0, 5),
    };
    for (const std::uint64_t variant : variants) {
        EXPECT_NE(variant, reference);
    }
    // Fields outside the description and the bits of width and height above 16 do not count.
    EXPECT_EQ(computeTMEMHash(tmem, ignored, 16, 16, 0, 5), reference);
    EXPECT_EQ(computeTMEMHash(tmem, base, 0x10010, 0x30010, 0, 5), reference);
}

// Tiles at the limits of their fields finish and read only TMEM (the sanitizer build checks the
// reads); the reference agrees where it is quick enough to build.
TEST(TMEMHash, ExtremeTilesStayInsideTMEM) {
    const Tmem tmem = makeTMEM();
    for (std::uint32_t version = 0; version <= 5; version++) {
        for (std::uint8_t siz = 0; siz < 4; siz++) {
            for (const std::uint32_t tlut : {0u, 0x8000u}) {
                SCOPED_TRACE(::testing::Message() << "version " << version << " siz " << int{siz} << " tlut " << tlut);
                const TileDescriptor zeroLine = tileOf(0, siz, 0, 0xFFFF, 15);
                const ReferenceStream reference(tmem, zeroLine, 0xFFFF, 0xFFFF, tlut, version);
                EXPECT_EQ(capturedStream(tmem, zeroLine, 0xFFFF, 0xFFFF, tlut, version), reference.bytes);
                const TileDescriptor edgeRows = tileOf(3, siz, 1, 508, 15);
                const ReferenceStream edge(tmem, edgeRows, 5, 64, tlut, version);
                EXPECT_EQ(capturedStream(tmem, edgeRows, 5, 64, tlut, version), edge.bytes);
            }
        }
    }
    // The longest rows and lines, every row wrapping: a few hundred megabytes of stream.
    for (const std::uint32_t tlut : {0u, 0x8000u}) {
        const TileDescriptor widest = tileOf(0, 2, 0xFFFF, 0xFFFF, 0xFF);
        const std::uint64_t hash = computeTMEMHash(tmem, widest, 0xFFFF, 0xFFFF, tlut, 5);
        EXPECT_NE(hash, computeTMEMHash(tmem, widest, 0xFFFF, 0xFFFE, tlut, 5));
    }
}

} // namespace tmem_hash
} // namespace
} // namespace Vaelo
