/*
 * Checks rectangle arithmetic on edges stored in quarter pixels, where 4 units make one pixel. The
 * null rectangle runs through most tests as the special case: merging into it yields the other
 * rectangle, while intersecting with it or scaling it stays null. Rounding to whole pixels is
 * tested with negative edges too, since those tell a shift from a division.
 */
#include "vaelo/fixed_rect.h"

#include <gtest/gtest.h>

namespace {

using Vaelo::FixedRect;

TEST(FixedRectTest, NullRectangleIsTheIdentityOfMergeAndAbsorbsIntersection) {
    FixedRect r(9, 9, 10, 10);
    // The reset has to discard the old edges; had 9, 9, 10, 10 remained, the merged rectangle
    // would reach to 10 instead of 5 and 6.
    r.reset().merge(FixedRect(1, 2, 5, 6));
    EXPECT_EQ(r, FixedRect(1, 2, 5, 6));
    EXPECT_FALSE(r.isNull());

    r.merge(FixedRect(-3, 4, 2, 20));
    EXPECT_EQ(r, FixedRect(-3, 2, 5, 20));

    EXPECT_TRUE(FixedRect().isNull());
    EXPECT_TRUE(r.intersection(FixedRect()).isNull());
    EXPECT_TRUE(FixedRect().intersection(r).isNull());
    // The rectangles are disjoint in x, with one ending at 4 and the other starting at 8. The
    // result is null and not an inverted rectangle, so later merges can ignore it.
    EXPECT_TRUE(FixedRect(0, 0, 4, 4).intersection(FixedRect(8, 0, 12, 4)).isNull());
    EXPECT_EQ(FixedRect(0, 0, 8, 8).intersection(FixedRect(4, -4, 12, 6)), FixedRect(4, 0, 8, 6));

    EXPECT_TRUE(FixedRect(4, 4, 4, 9).isEmpty());
    EXPECT_TRUE(FixedRect(4, 4, 9, 4).isEmpty());
    EXPECT_FALSE(FixedRect(4, 4, 5, 5).isEmpty());
}

TEST(FixedRectTest, EdgesRoundWithArithmeticShifts) {
    struct Case {
        FixedRect rect;
        int ceil;
        std::int32_t left, top, right, bottom;
    };
    // Rounding down is a shift by two and rounding up adds 3 first: -1 gives -1 or 0, and 5 gives
    // 1 or 2. A division would truncate -1 to 0 in both modes.
    const Case cases[] = {
        {{-1, -1, 5, 5}, 0, -1, -1, 1, 1},
        {{-1, -1, 5, 5}, 1, 0, 0, 2, 2},
        {{-4, 8, 7, 9}, 0, -1, 2, 1, 2},
        {{-4, 8, 7, 9}, 1, -1, 2, 2, 3},
        // The null rectangle's edges round without overflowing.
        {FixedRect(), 1, 0x20000000, 0x20000000, -0x20000000, -0x20000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ulx " << c.rect.ulx << " ceil " << c.ceil);
        EXPECT_EQ(c.rect.left(c.ceil), c.left);
        EXPECT_EQ(c.rect.top(c.ceil), c.top);
        EXPECT_EQ(c.rect.right(c.ceil), c.right);
        EXPECT_EQ(c.rect.bottom(c.ceil), c.bottom);
    }
    const FixedRect r(0, 0, 5, 4);
    // The second argument rounds the far edge: 5 units become 2 pixels when rounded up and 1 when
    // rounded down. The height of 4 is a whole pixel, so rounding up adds nothing.
    EXPECT_EQ(r.width(0, 1), 2);
    EXPECT_EQ(r.height(0, 1), 1);
    EXPECT_EQ(r.width(0, 0), 1);
}

TEST(FixedRectTest, ContainmentIsInclusive) {
    // Points on the right and bottom edges, 20 and 24, count as inside, and one unit beyond any
    // edge is outside.
    const FixedRect r(4, 8, 20, 24);
    for (auto [x, y] : {std::pair{4, 8}, {20, 8}, {4, 24}, {20, 24}, {12, 16}}) {
        EXPECT_TRUE(r.contains(x, y)) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{3, 8}, {21, 8}, {4, 7}, {4, 25}}) {
        EXPECT_FALSE(r.contains(x, y)) << x << "," << y;
    }
    EXPECT_FALSE(FixedRect().contains(0, 0));

    EXPECT_TRUE(r.containsRect(r));
    EXPECT_TRUE(r.containsRect(FixedRect(5, 9, 19, 23)));
    EXPECT_FALSE(r.containsRect(FixedRect(5, 9, 21, 23)));
}

TEST(FixedRectTest, ScaledAlignsToWholePixelsGrowingOutward) {
    // Pixels 0.25 .. 2.5 cover pixel 0 through 2 (edges 0 and 3); twice as large: 0 .. 6.
    EXPECT_EQ(FixedRect(1, 1, 10, 10).scaled(2.0f, 2.0f), FixedRect(0, 0, 24, 24));
    // Pixels 3 .. 5 at 1.5 and 0.5: x 4.5 .. 7.5 grows to 4 .. 8, y 1.5 .. 2.5 to 1 .. 3.
    EXPECT_EQ(FixedRect(12, 12, 20, 20).scaled(1.5f, 0.5f), FixedRect(16, 4, 32, 12));
    // Outward growth must hold below zero as well: -6 is pixel -1.5 and goes down to -2, stored as
    // -8, while -2 is pixel -0.5 and goes up to 0.
    EXPECT_EQ(FixedRect(-6, -6, -2, -2).scaled(1.0f, 1.0f), FixedRect(-8, -8, 0, 0));

    EXPECT_TRUE(FixedRect().scaled(4.0f, 4.0f).isNull());
    // Edges past the 10.2 range saturate instead of wrapping around.
    const FixedRect huge = FixedRect(-0x40000000, 0, 0x40000000, 4).scaled(8.0f, 1.0f);
    // Saturation applies to each edge separately, so the y edges, in range at a scale of 1, keep
    // their 0 and 4.
    EXPECT_EQ(huge, FixedRect(FixedRect::kNullMax, 0, FixedRect::kNullMin, 4));
}

} // namespace
