/*
 * Pins down how a set of video registers turns into a framebuffer address, a framebuffer size,
 * scales, visibility and comparisons, and how a three-slot history keeps register sets and counts.
 * The exact-value register tests start from standardVI(), overwrite the registers under test and
 * compare the results with worked numbers. The history test pushes into the rings and checks which
 * slot each push lands in. The random pass at the end checks bounds instead of exact results.
 */
#include "vaelo/vi.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace {

using Vaelo::VI;
using Vaelo::VIHistory;

// These are codes in the status register, not byte counts: a 32-bit pixel takes four bytes but has
// code 3. pixelSize() returns the same codes.
constexpr std::uint32_t type16 = 2;
constexpr std::uint32_t type32 = 3;

// A 320-wide 16-bit picture of 237 lines, as the game sets it up.
VI standardVI() {
    VI vi;
    vi.status = type16;
    // One line is 320 * 2 = 0x280 bytes, so this origin lies exactly one line past 0x100000.
    vi.origin = 0x100280;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    // The high half is the start and the low half the end, in half-lines: 0x1FF - 0x25 = 474,
    // which makes 237 lines.
    vi.vStart = 0x002501FF;
    vi.xScaleRegister = 0x200;
    vi.yScaleRegister = 0x400;
    return vi;
}

TEST(VITest, FramebufferAddressStepsBackOverTheLinesTheOriginSkips) {
    struct Case {
        const char* name;
        std::uint32_t status;
        std::uint32_t current;
        std::uint32_t origin;
        std::uint32_t expected;
    };
    // The step back is one line of width times pixel bytes: 0x280 for 16-bit, 0x500 for 32-bit. An
    // odd interlaced field steps back two lines, so 0x100500 becomes 0x100000, while an even one
    // steps back one. An origin smaller than the step stays as it is, as 0x27F shows, and so does
    // one whose type is neither 16-bit nor 32-bit.
    const Case cases[] = {
        {"16-bit", type16, 0, 0x100280, 0x100000},
        {"16-bit, origin inside the first line", type16, 0, 0x27F, 0x27F},
        {"16-bit, origin exactly one line", type16, 0, 0x280, 0},
        {"32-bit", type32, 0, 0x100500, 0x100000},
        {"interlaced, odd field", type16 | VI::serrateBit, 1, 0x100500, 0x100000},
        {"interlaced, even field", type16 | VI::serrateBit, 0, 0x100500, 0x100280},
        {"progressive ignores the field", type16, 1, 0x100280, 0x100000},
        {"blank", 0, 0, 0x100280, 0x100280},
        {"reserved type", 1, 0, 0x100280, 0x100280},
    };
    for (const Case& c : cases) {
        VI vi = standardVI();
        vi.status = c.status;
        vi.current = c.current;
        vi.origin = c.origin;
        EXPECT_EQ(vi.framebufferAddress(), c.expected) << c.name;
    }
}

TEST(VITest, FramebufferSizeFromRangesAndScales) {
    struct Case {
        const char* name;
        std::uint32_t status;
        std::uint32_t width;
        std::uint32_t vStart;
        std::uint32_t xScale;
        std::uint32_t yScale;
        VI::Size expected;
    };
    // Height is the line count times the Y scale (0x400 is 1.0), taken to the next multiple of 4
    // strictly above: 237 gives 240, 224 gives 228, and an empty range still gives 4. With the
    // interlace bit and an X scale of 0x200 or 0, the width halves and the rows double: 640
    // becomes 320, and 474 rows give 476. At X scale 0x400 neither happens. A reversed range or a
    // width that ends at zero gives {0, 0}.
    const Case cases[] = {
        {"237 lines", type16, 320, 0x002501FF, 0x200, 0x400, {320, 240}},
        {"224 lines", type16, 320, 0x002501E5, 0x200, 0x400, {320, 228}},
        {"240 lines round to the next multiple above", type16, 320, 0x00250205, 0x200, 0x400, {320, 244}},
        {"interlaced, two rows per scan line", type16 | VI::serrateBit, 640, 0x002501FF, 0x200, 0x400, {320, 476}},
        {"interlaced at full width", type16 | VI::serrateBit, 640, 0x002501FF, 0x400, 0x400, {640, 240}},
        {"half Y scale", type16, 320, 0x002501FF, 0x200, 0x200, {320, 120}},
        {"zero Y scale", type16, 320, 0x002501FF, 0x200, 0, {320, 4}},
        {"zero X scale, interlaced", type16 | VI::serrateBit, 640, 0x002501FF, 0, 0x400, {320, 476}},
        {"empty vertical range", type16, 320, 0x01000100, 0x200, 0x400, {320, 4}},
        {"vertical end before start", type16, 320, 0x01FF0025, 0x200, 0x400, {0, 0}},
        {"zero width", type16, 0, 0x002501FF, 0x200, 0x400, {0, 0}},
        {"interlaced width halved to nothing", type16 | VI::serrateBit, 1, 0x002501FF, 0, 0x400, {0, 0}},
    };
    for (const Case& c : cases) {
        VI vi = standardVI();
        vi.status = c.status;
        vi.width = c.width;
        vi.vStart = c.vStart;
        vi.xScaleRegister = c.xScale;
        vi.yScaleRegister = c.yScale;
        const VI::Size size = vi.framebufferSize();
        EXPECT_EQ(size.width, c.expected.width) << c.name;
        EXPECT_EQ(size.height, c.expected.height) << c.name;
    }
}

TEST(VITest, RegisterFieldsAndComparisons) {
    VI vi = standardVI();
    // The low part holds the scale and the high part the offset, both in 1/1024 units: 0x200
    // inverts to 1024 / 512 = 2.0, and the offset 0x80 is 128 / 1024 = 0.125.
    vi.xScaleRegister = 0x00800200;
    vi.yScaleRegister = 0x0FFF0400;
    EXPECT_EQ(vi.inverseXScale(), 2.0f);
    EXPECT_EQ(vi.inverseYScale(), 1.0f);
    EXPECT_EQ(vi.xOffset(), 0.125f);
    EXPECT_EQ(vi.yOffset(), 4095.0f / 1024.0f);
    // With only the offset left the scale is zero, and its inverse is infinity, so callers of
    // inverseXScale() must expect a non-finite value.
    vi.xScaleRegister = 0x00800000;
    EXPECT_TRUE(std::isinf(vi.inverseXScale()));

    EXPECT_EQ(vi.gamma(), 1.0f);
    vi.status |= VI::gammaEnableBit;
    EXPECT_EQ(vi.gamma(), 0.45454544f);
    EXPECT_EQ(vi.viewRectangle(), (VI::Rectangle{0, 0, 640, 480}));
    EXPECT_EQ(vi.cropRectangle(), (VI::Rectangle{0, 0, 640, 480}));

    struct Visibility {
        std::uint32_t status;
        std::uint32_t hStart;
        bool visible;
        std::uint8_t pixelSize;
    };
    // Visibility needs a nonzero type and a nonzero horizontal start. Type 1 counts as visible
    // although its pixel size is 0. In 0xFC0002EC the high bits lie outside the start field, so
    // the start reads as zero and the picture is hidden.
    const Visibility visibility[] = {
        {type16, 0x006C02EC, true, 2}, {type32, 0x006C02EC, true, 3},  {1, 0x006C02EC, true, 0},
        {0, 0x006C02EC, false, 0},     {type16, 0x000002EC, false, 2}, {type16, 0xFC0002EC, false, 2},
    };
    for (const Visibility& v : visibility) {
        VI other = standardVI();
        other.status = v.status;
        other.hStart = v.hStart;
        EXPECT_EQ(other.visible(), v.visible) << std::hex << v.status << " " << v.hStart;
        EXPECT_EQ(other.pixelSize(), v.pixelSize) << std::hex << v.status;
    }
}

TEST(VITest, SameGeometryLooksOnlyAtTheMaskedGeometryRegisters) {
    const VI base = standardVI();
    struct Case {
        const char* name;
        void (*change)(VI&);
        bool sameGeometry;
    };
    // Each row makes one change to a copy of the base. 0x25800 is 320 * 240 * 2 bytes, a whole
    // picture further on, as when the game swaps buffers: the geometry stays the same.
    const Case cases[] = {
        {"origin", [](VI& vi) { vi.origin += 0x25800; }, true},
        {"status", [](VI& vi) { vi.status = type32; }, true},
        {"bits outside the start mask", [](VI& vi) { vi.hStart |= 0xFC00FC00; }, true},
        {"bits outside the scale mask", [](VI& vi) { vi.yScaleRegister |= 0xF000F000; }, true},
        {"width", [](VI& vi) { vi.width = 640; }, false},
        {"horizontal start", [](VI& vi) { vi.hStart += 0x10000; }, false},
        {"vertical end", [](VI& vi) { vi.vStart += 1; }, false},
        {"X offset", [](VI& vi) { vi.xScaleRegister |= 0x10000; }, false},
        {"Y scale", [](VI& vi) { vi.yScaleRegister = 0x800; }, false},
    };
    for (const Case& c : cases) {
        VI changed = base;
        c.change(changed);
        EXPECT_EQ(base.sameGeometry(changed), c.sameGeometry) << c.name;
        // differs() looks at the raw registers, so it reports even the changes in masked-out bits
        // that sameGeometry() ignores.
        EXPECT_TRUE(base.differs(changed)) << c.name;
    }
    EXPECT_FALSE(base.differs(standardVI()));
    VI burst = base;
    burst.vBurst = 1;
    EXPECT_TRUE(base.differs(burst));
}

TEST(VITest, HistoryRingsAndFrameRate) {
    struct Case {
        std::uint32_t counts[3];
        std::uint32_t frameRate;
    };
    // A rate comes out only when all three counts agree and are not zero: it is 60 divided by the
    // count, rounded down, so 7 gives 8. The {2, 2, 3} and {3, 2, 2} rows put the odd count at
    // either end of the ring.
    const Case cases[] = {
        {{2, 2, 2}, 30}, {{7, 7, 7}, 8}, {{2, 2, 3}, 0}, {{3, 2, 2}, 0}, {{0, 0, 0}, 0}, {{1, 1, 1}, 60},
    };
    for (const Case& c : cases) {
        VIHistory history;
        for (std::uint32_t count : c.counts) {
            history.pushVICount(count);
        }
        EXPECT_EQ(history.frameRate(), c.frameRate) << c.counts[0] << " " << c.counts[1] << " " << c.counts[2];
    }

    VIHistory history;
    // A history without pushes is still readable: latest() returns a default entry and the rate is
    // 0.
    EXPECT_EQ(history.frameRate(), 0u);
    EXPECT_EQ(history.latest().framebufferWidth, 0u);
    EXPECT_FALSE(history.latest().vi.differs(VI()));
    for (std::uint32_t i = 1; i <= 4; i++) {
        VI vi = standardVI();
        vi.origin = i;
        history.pushVI(vi, 100 * i);
        EXPECT_EQ(history.latest().vi.origin, i);
        EXPECT_EQ(history.latest().framebufferWidth, 100 * i);
        // The index moves on before the entry is written, so the first push lands in slot 1 and
        // the third wraps to slot 0.
        EXPECT_EQ(history.entryIndex, i % 3);
    }
    // The fourth push replaced the oldest entry.
    EXPECT_EQ(history.entries[1].vi.origin, 4u);
    EXPECT_EQ(history.entries[2].vi.origin, 2u);

    // The newest count follows the ring: pushes 1..4 leave 4, 2, 3.
    VIHistory counts;
    for (std::uint32_t i = 1; i <= 4; i++) {
        counts.pushVICount(i);
    }
    EXPECT_EQ(counts.countIndex, 1u);
    EXPECT_EQ(counts.viCounts[0], 3u);
    EXPECT_EQ(counts.viCounts[1], 4u);
    EXPECT_EQ(counts.viCounts[2], 2u);
}

// The registers come from the game: any value the host's register read lets through must give
// a framebuffer size the renderer can allocate.
TEST(VITest, RandomRegisterSetsGiveBoundedSizes) {
    // The fixed seed gives the same sequence on every run, so the printed i is enough to find a
    // failing register set again.
    std::mt19937 random(0x56494931);
    for (int i = 0; i < 1'000'000; i++) {
        VI vi;
        vi.status = random();
        vi.origin = random() & 0xFFFFFF;
        vi.width = random() & 0xFFF;
        vi.intr = random() & 0x3FF;
        vi.current = random() & 0x3FF;
        // The start and scale registers keep all 32 random bits, which puts the masking inside VI
        // to the test as well.
        vi.hStart = random();
        vi.vStart = random();
        vi.xScaleRegister = random();
        vi.yScaleRegister = random();
        const VI::Size size = vi.framebufferSize();
        // An unusable register set must give zero for both dimensions, never for just one.
        if (size.height == 0) {
            ASSERT_EQ(size.width, 0u) << i;
            continue;
        }
        ASSERT_LE(size.width, 0xFFFu) << i;
        ASSERT_NE(size.width, 0u) << i;
        ASSERT_EQ(size.height % 4, 0u) << i;
        ASSERT_LE(size.height, 4096u) << i;
        // Stepping back must not wrap below zero, which would show up here as an address above the
        // origin.
        ASSERT_LE(vi.framebufferAddress(), vi.origin) << i;
    }
}

} // namespace
