/*
 * Checks RDRAMImage from both sides: through its console-addressed accessors and through the raw
 * host bytes behind them. Values written at one width are read back at another, which catches a
 * wrong address flip that a same-width round trip would hide. The last test fixes the bounds and
 * alignment rules.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "vaelo/testing/rdram_image.h"

namespace Vaelo::testing {
namespace {

TEST(RDRAMImage, ConsoleOrderLiesInHostWordsAsTheRuntimeKeepsThem) {
    auto rdram = std::make_unique<RDRAMImage>();
    rdram->writeWord(0x100, 0x11223344);
    std::uint32_t host = 0;
    std::memcpy(&host, rdram->data() + 0x100, 4);
    EXPECT_EQ(host, 0x11223344u);
    EXPECT_EQ(rdram->readByte(0x100), 0x11);
    EXPECT_EQ(rdram->readByte(0x103), 0x44);
    EXPECT_EQ(rdram->readHalf(0x100), 0x1122);
    EXPECT_EQ(rdram->readHalf(0x102), 0x3344);

    rdram->writeByte(0x201, 0xAB);
    rdram->writeHalf(0x202, 0xCDEF);
    // The untouched byte at 0x200 is zero and leads the word, followed by 0xAB and then the half.
    EXPECT_EQ(rdram->readWord(0x200), 0x00ABCDEFu);
}

TEST(RDRAMImage, PixelRectanglesAreBigEndianPixelsInRows) {
    auto rdram = std::make_unique<RDRAMImage>();
    // A 4 x 3 rectangle at (1, 1) of a 16-bit image 8 pixels wide, and of a 32-bit one.
    rdram->writeRect16(0x1000, 8, 1, 1, 4, 3, [](std::uint32_t x, std::uint32_t y) { return 0x100 * y + x; });
    EXPECT_EQ(rdram->readHalf(0x1000 + (1 * 8 + 1) * 2), 0x101);
    EXPECT_EQ(rdram->readByte(0x1000 + (3 * 8 + 4) * 2), 0x03);
    EXPECT_EQ(rdram->readByte(0x1000 + (3 * 8 + 4) * 2 + 1), 0x04);
    EXPECT_EQ(rdram->readHalf(0x1000), 0) << "outside the rectangle";
    EXPECT_EQ(rdram->readHalf(0x1000 + (1 * 8 + 5) * 2), 0);

    rdram->writeRect32(0x2000, 8, 2, 0, 1, 2,
                       [](std::uint32_t x, std::uint32_t y) { return 0xA0000000u + 16 * y + x; });
    EXPECT_EQ(rdram->readWord(0x2000 + 2 * 4), 0xA0000002u);
    EXPECT_EQ(rdram->readByte(0x2000 + (8 + 2) * 4), 0xA0);
    // The second row adds 16 * 1 + 2, which is 0x12.
    EXPECT_EQ(rdram->readWord(0x2000 + (8 + 2) * 4), 0xA0000012u);
}

TEST(RDRAMImage, AccessesOutsideTheImageOrMisalignedThrow) {
    auto rdram = std::make_unique<RDRAMImage>();
    EXPECT_NO_THROW(rdram->writeWord(RDRAMImage::Size - 4, 1));
    EXPECT_THROW(rdram->writeWord(RDRAMImage::Size, 1), std::out_of_range);
    EXPECT_THROW(rdram->readHalf(1), std::out_of_range);
    EXPECT_NO_THROW(rdram->writeWords(RDRAMImage::Size - 8, {1, 2}));
    EXPECT_EQ(rdram->readWord(RDRAMImage::Size - 4), 2u);
    // The first word fits in the last four bytes; the second would start at Size and throws.
    EXPECT_THROW(rdram->writeWords(RDRAMImage::Size - 4, {1, 2}), std::out_of_range);
    // Two of the four pixels fit before the third reaches Size.
    EXPECT_THROW(rdram->writeRect16(RDRAMImage::Size - 4, 4, 0, 0, 4, 1,
                                    [](std::uint32_t, std::uint32_t) { return std::uint16_t{0}; }),
                 std::out_of_range);
}

} // namespace
} // namespace Vaelo::testing
