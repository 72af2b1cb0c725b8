#include "vaelo/tmem_loads.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "vaelo/testing/rdram_image.h"

namespace Vaelo {
namespace {

using testing::RDRAMImage;
using TMEM = std::array<std::uint8_t, TMEMSize>;

// A byte pattern that differs from one address to the next and never matches the fill below.
std::uint8_t patternAt(std::uint32_t address) {
    return static_cast<std::uint8_t>((address * 7 + 3) ^ (address >> 8));
}
constexpr std::uint8_t untouched = 0xCD;

class TMEMLoadTest : public ::testing::Test {
protected:
    void SetUp() override { tmemBytes.fill(untouched); }

    void fillPattern(std::uint32_t address, std::uint32_t size) {
        for (std::uint32_t a = address; a < address + size; a++) {
            rdram.writeByte(a, patternAt(a));
        }
    }
    RDRAMReader reader() const { return {rdram.data(), RDRAMImage::Size}; }
    TMEM expectedUntouched() const {
        TMEM expected;
        expected.fill(untouched);
        return expected;
    }

    RDRAMImage rdram;
    TMEM tmemBytes;
};

TileDescriptor tile(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmemWord) {
    TileDescriptor t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmemWord;
    return t;
}

void setSize(TileDescriptor& t, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
}

TEST_F(TMEMLoadTest, BlockLoadSwapsOddLinesAsTheDxtCounterCrossesThem) {
    // 64 words of 16-bit texels (256 texels). With dxt 0x800 every word starts a new TMEM line:
    // the swap toggles after each word and the next word lies `line` words further on. With dxt
    // 0 the block is one line: contiguous words, never swapped.
    struct Case {
        std::uint16_t dxt;
        std::uint16_t line;
        std::uint32_t wordStride;
        bool swapsOddWords;
    };
    for (const Case c : {Case{0x800, 0, 8, true}, Case{0x800, 1, 16, true}, Case{0, 1, 8, false}}) {
        SCOPED_TRACE(c.dxt);
        SetUp();
        fillPattern(0x1000, 512);
        TileDescriptor t = tile(0, 2, c.line, 0);
        setSize(t, 0, 0, 255, c.dxt);
        const TextureImage image{0x1000, 0, 2, 256};
        tmem::copyLoadBlock(tmemBytes, reader(), t, image);

        TMEM expected = expectedUntouched();
        for (std::uint32_t word = 0; word < 64; word++) {
            const std::uint32_t swap = c.swapsOddWords && (word & 1) ? 4 : 0;
            for (std::uint32_t j = 0; j < 8; j++) {
                expected[(word * c.wordStride + j) ^ swap] = patternAt(0x1000 + word * 8 + j);
            }
        }
        EXPECT_EQ(tmemBytes, expected);
        const tmem::LoadSpan span = tmem::blockSpan(t, image);
        EXPECT_EQ(span.start, 0x1000u);
        EXPECT_EQ(span.end, 0x1200u);
        EXPECT_EQ(span.tmemWords, 64u);
    }
}

TEST_F(TMEMLoadTest, TileLoadSwapsTheOddRow) {
    // 16 x 2 texels of 8 bits from a 32-texel-wide image, into TMEM word 16 with 2-word lines.
    fillPattern(0x2000, 64);
    TileDescriptor t = tile(2, 1, 2, 16);
    setSize(t, 0, 0, 15 << 2, 1 << 2);
    const TextureImage image{0x2000, 2, 1, 32};
    tmem::copyLoadTile(tmemBytes, reader(), t, image);

    TMEM expected = expectedUntouched();
    for (std::uint32_t row = 0; row < 2; row++) {
        for (std::uint32_t k = 0; k < 16; k++) {
            expected[(128 + row * 16 + k) ^ (row * 4)] = patternAt(0x2000 + row * 32 + k);
        }
    }
    EXPECT_EQ(tmemBytes, expected);
    const tmem::LoadSpan span = tmem::tileSpan(t, image);
    EXPECT_EQ(span.start, 0x2000u);
    EXPECT_EQ(span.end, 0x2000u + 32 + 16);
    EXPECT_EQ(span.tmemWords, 4u);
    EXPECT_EQ(span.rows, 2u);
}

TEST_F(TMEMLoadTest, TileLoadStartsAtTheTileCorner) {
    // The tile's upper-left corner (texel 4, row 3, in 10.2) picks the first RDRAM byte.
    fillPattern(0x2000, 0x200);
    TileDescriptor t = tile(0, 2, 1, 0);
    setSize(t, 4 << 2, 3 << 2, 7 << 2, 3 << 2);
    const TextureImage image{0x2000, 0, 2, 32};
    tmem::copyLoadTile(tmemBytes, reader(), t, image);

    TMEM expected = expectedUntouched();
    for (std::uint32_t k = 0; k < 8; k++) {
        expected[k] = patternAt(0x2000 + 3 * 64 + 4 * 2 + k);
    }
    EXPECT_EQ(tmemBytes, expected);
}

TEST_F(TMEMLoadTest, RGBA32TexelsSplitBetweenTheHalves) {
    fillPattern(0x3000, 16);
    TileDescriptor t = tile(0, 3, 2, 0);
    setSize(t, 0, 0, 3 << 2, 0);
    const TextureImage image{0x3000, 0, 3, 4};
    tmem::copyLoadTile(tmemBytes, reader(), t, image);

    TMEM expected = expectedUntouched();
    for (std::uint32_t x = 0; x < 4; x++) {
        const std::uint32_t texel = 0x3000 + 4 * x;
        expected[2 * x] = patternAt(texel);             // red
        expected[2 * x + 1] = patternAt(texel + 1);     // green
        expected[0x800 + 2 * x] = patternAt(texel + 2); // blue
        expected[0x801 + 2 * x] = patternAt(texel + 3); // alpha
    }
    EXPECT_EQ(tmemBytes, expected);
    EXPECT_EQ(tmem::tileSpan(t, image).tmemWords, 1u);
    EXPECT_EQ(tmem::wordMask(t), 255u);
}

TEST_F(TMEMLoadTest, PaletteEntriesFillFourBanks) {
    // 16 entries of 16 bits into the palette half: 128 bytes, each entry four times.
    fillPattern(0x4000, 32);
    TileDescriptor t = tile(0, 0, 0, 256);
    setSize(t, 0, 0, 15 << 2, 0);
    const TextureImage image{0x4000, 0, 2, 16};
    tmem::copyLoadTLUT(tmemBytes, reader(), t, image);

    TMEM expected = expectedUntouched();
    for (std::uint32_t e = 0; e < 16; e++) {
        for (std::uint32_t bank = 0; bank < 4; bank++) {
            expected[0x800 + 8 * e + 2 * bank] = patternAt(0x4000 + 2 * e);
            expected[0x801 + 8 * e + 2 * bank] = patternAt(0x4001 + 2 * e);
        }
    }
    EXPECT_EQ(tmemBytes, expected);
    const tmem::LoadSpan span = tmem::tlutSpan(t, image);
    EXPECT_EQ(span.tmemWords, 4u);
    EXPECT_EQ(span.rows, 1u);
    // The checks take 8 bytes an entry; the copy reads 2.
    EXPECT_EQ(span.end, 0x4000u + 128);
    EXPECT_EQ(span.readEnd, 0x4000u + 32);
}

TEST_F(TMEMLoadTest, PaletteWithInvertedCoordinatesLoadsNothing) {
    // Negative entry or row counts: an empty load, not one that runs for billions of entries.
    fillPattern(0x4000, 32);
    for (const auto& [uls, ult, lrs, lrt] : {std::array<std::uint16_t, 4>{8, 0, 4, 0}, {0, 8, 60, 4}}) {
        TileDescriptor t = tile(0, 0, 0, 256);
        setSize(t, uls, ult, lrs, lrt);
        const TextureImage image{0x4000, 0, 2, 16};
        tmem::copyLoadTLUT(tmemBytes, reader(), t, image);
        EXPECT_EQ(tmemBytes, expectedUntouched());
        const tmem::LoadSpan span = tmem::tlutSpan(t, image);
        EXPECT_EQ(span.rows, 0u);
        EXPECT_EQ(span.tmemWords, 0u);
        EXPECT_EQ(span.end, span.start);
    }
}

TEST_F(TMEMLoadTest, LoadsWrapAtTheEndOfTMEM) {
    // Four words from word 510: the last two land at the start of TMEM.
    fillPattern(0x5000, 32);
    TileDescriptor t = tile(0, 2, 0, 510);
    setSize(t, 0, 0, 15, 0);
    tmem::copyLoadBlock(tmemBytes, reader(), t, TextureImage{0x5000, 0, 2, 16});

    TMEM expected = expectedUntouched();
    for (std::uint32_t k = 0; k < 32; k++) {
        expected[(0xFF0 + k) & 0xFFF] = patternAt(0x5000 + k);
    }
    EXPECT_EQ(tmemBytes, expected);
}

TEST_F(TMEMLoadTest, ReadsOutsideRDRAMGiveZero) {
    // A window of 0x5008 bytes: the load's second word lies past it and reads as zeros, and an
    // address above 16 MiB wraps to its low 24 bits.
    fillPattern(0x5000, 16);
    TileDescriptor t = tile(0, 2, 0, 0);
    setSize(t, 0, 0, 7, 0);
    const RDRAMReader small{rdram.data(), 0x5008};
    tmem::copyLoadBlock(tmemBytes, small, t, TextureImage{0x5000, 0, 2, 8});
    TMEM expected = expectedUntouched();
    for (std::uint32_t k = 0; k < 16; k++) {
        expected[k] = k < 8 ? patternAt(0x5000 + k) : 0;
    }
    EXPECT_EQ(tmemBytes, expected);

    EXPECT_EQ(reader().byte(0x1005000), patternAt(0x5000));
    EXPECT_TRUE(small.contains(0x5000, 8));
    EXPECT_FALSE(small.contains(0x5000, 9));
    EXPECT_FALSE(small.contains(0xFFFFFFF0u, 0x20));
}

} // namespace
} // namespace Vaelo
