/*
 * Checks how the picture is placed in an output window: its shape is kept with bars around it, or
 * it is stretched over both axes, optionally enlarged so that a vertical band fills the height.
 * The stretch switch and the crop are global state that applyVerticalCrop() and
 * computeViewportScale() read, so each test sets both before calling. The fixture resets them
 * afterwards. A separate test checks the initial full-sync step in a new process.
 */
#include "vaelo/viewport_scale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "vaelo/full_sync_progress.h"
#include "vaelo/testing/vi_registers.h"

namespace {

// The crop and the stretch switch are process-wide; every test leaves them as it found them.
class VerticalCropTest : public ::testing::Test {
protected:
    // GoogleTest calls this even when an ASSERT has ended the test early, so a failure can't leak
    // its crop into the next test. The band 0 to 1 is the whole picture.
    void TearDown() override {
        Vaelo::aspectStretch = false;
        Vaelo::setVerticalCrop(0.0f, 1.0f);
    }
};

TEST_F(VerticalCropTest, LetterboxBandFillsTheStretchedHeight) {
    Vaelo::aspectStretch = true;
    Vaelo::setVerticalCrop(25.0f / 240.0f, 215.0f / 240.0f);
    float top = 0.0f;
    float height = 1080.0f;
    ASSERT_TRUE(Vaelo::applyVerticalCrop(top, height));
    // The band covers 190 of 240 rows, so the whole picture grows to about 1364.2 for the band to
    // measure 1080. Moving it up by 25 / 240 of that, about 142.1, puts the top of the band at 0.
    EXPECT_FLOAT_EQ(height, 1080.0f * 240.0f / 190.0f);
    EXPECT_FLOAT_EQ(top, -1080.0f * 25.0f / 190.0f);
}

TEST_F(VerticalCropTest, AppliesOnlyUnderStretchToAProperBand) {
    struct Case {
        bool stretch;
        float top;
        float bottom;
        bool applies;
    };
    const Case cases[] = {
        {false, 25.0f / 240.0f, 215.0f / 240.0f, false}, // another aspect setting
        {true, 0.0f, 1.0f, false},                       // nothing removed
        {true, 0.5f, 0.54f, false},                      // a band of 5 % or less
        {true, 0.5f, 0.56f, true},
        {true, 0.0f, 0.9f, true}, // bottom alone
        {true, 0.1f, 1.0f, true}, // top alone
        {true, 0.6f, 0.4f, false},
    };
    for (const Case& c : cases) {
        Vaelo::aspectStretch = c.stretch;
        Vaelo::setVerticalCrop(c.top, c.bottom);
        float top = 10.0f;
        float height = 480.0f;
        EXPECT_EQ(Vaelo::applyVerticalCrop(top, height), c.applies) << c.top << " " << c.bottom;
        // A rejected crop must leave both arguments untouched, since the caller goes on using
        // them.
        if (!c.applies) {
            EXPECT_EQ(top, 10.0f);
            EXPECT_EQ(height, 480.0f);
        }
    }
}

// The step is process-wide, and any full sync that ran earlier in this program moved it: the
// check runs in a fresh process (the death test's child starts the program again).
TEST(FullSyncProgressTest, StartsIdle) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, 0 for a match. strcmp compares the text, as equal
    // strings need not share an address.
    EXPECT_EXIT(std::exit(std::strcmp(Vaelo::lastFinishedStep.load(), "idle") == 0 ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

TEST_F(VerticalCropTest, ViewportScaleCentresThePictureInTheOutput) {
    struct Case {
        const char* name;
        bool stretch;
        float cropTop;
        float cropBottom;
        // The scale is divided by the divisor before the picture is fitted, and may differ between
        // the axes.
        Vaelo::float2 scale;
        std::uint32_t divisor;
        std::uint32_t width;
        std::uint32_t height;
        Vaelo::RenderViewport viewport;
        Vaelo::RenderRect scissor;
    };
    // Without Stretch the smaller of the two output ratios is used and the rest is split evenly.
    // In the first case 320x240 at scale 2 is 640x480; 1920 / 640 = 3 and 1080 / 480 = 2.25, so
    // the picture becomes 1440x1080 with (1920 - 1440) / 2 = 240 on each side. In the divisor case
    // the scales become 2 and 1, so the shape to keep is 640x240, not 4:3. In the last case the
    // viewport reaches beyond the output at top and bottom while the scissor stays at the output's
    // edges.
    const Case cases[] = {
        {"wide output keeps the shape",
         false,
         0.0f,
         1.0f,
         {2.0f, 2.0f},
         1,
         1920,
         1080,
         {240.0f, 0.0f, 1440.0f, 1080.0f, 0.0f, 1.0f},
         {240, 0, 1680, 1080}},
        {"tall output keeps the shape",
         false,
         0.0f,
         1.0f,
         {1.0f, 1.0f},
         1,
         640,
         960,
         {0.0f, 240.0f, 640.0f, 480.0f, 0.0f, 1.0f},
         {0, 240, 640, 720}},
        {"divisor and an unequal scale",
         false,
         0.0f,
         1.0f,
         {4.0f, 2.0f},
         2,
         1280,
         480,
         {0.0f, 0.0f, 1280.0f, 480.0f, 0.0f, 1.0f},
         {0, 0, 1280, 480}},
        {"Stretch fills both axes",
         true,
         0.0f,
         1.0f,
         {2.0f, 2.0f},
         1,
         1920,
         1080,
         {0.0f, 0.0f, 1920.0f, 1080.0f, 0.0f, 1.0f},
         {0, 0, 1920, 1080}},
        {"crop without Stretch does nothing",
         false,
         25.0f / 240.0f,
         215.0f / 240.0f,
         {2.0f, 2.0f},
         1,
         1920,
         1080,
         {240.0f, 0.0f, 1440.0f, 1080.0f, 0.0f, 1.0f},
         {240, 0, 1680, 1080}},
        {"crop under Stretch shows the band",
         true,
         25.0f / 240.0f,
         215.0f / 240.0f,
         {2.0f, 2.0f},
         1,
         1920,
         1080,
         {0.0f, -1080.0f * 25.0f / 190.0f, 1920.0f, 1080.0f * 240.0f / 190.0f, 0.0f, 1.0f},
         {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        Vaelo::aspectStretch = c.stretch;
        Vaelo::setVerticalCrop(c.cropTop, c.cropBottom);
        Vaelo::RenderViewport viewport;
        Vaelo::RenderRect scissor;
        Vaelo::float2 scaledSize;
        Vaelo::computeViewportScale(nullptr, Vaelo::testing::picture320x240(0x100000), c.scale, c.divisor, viewport,
                                    scissor, scaledSize, c.width, c.height);
        EXPECT_FLOAT_EQ(viewport.x, c.viewport.x) << c.name;
        EXPECT_FLOAT_EQ(viewport.y, c.viewport.y) << c.name;
        EXPECT_FLOAT_EQ(viewport.width, c.viewport.width) << c.name;
        EXPECT_FLOAT_EQ(viewport.height, c.viewport.height) << c.name;
        EXPECT_EQ(viewport.maxDepth, 1.0f) << c.name;
        // The scissor holds edges, not a size: the first case has right = 240 + 1440 = 1680.
        EXPECT_EQ(scissor.left, c.scissor.left) << c.name;
        EXPECT_EQ(scissor.top, c.scissor.top) << c.name;
        EXPECT_EQ(scissor.right, c.scissor.right) << c.name;
        EXPECT_EQ(scissor.bottom, c.scissor.bottom) << c.name;
        // scaledSize is the picture's size before it is fitted to the output, so neither the
        // window size nor the crop may change it: the first case gives 640x480, not 1440x1080.
        EXPECT_FLOAT_EQ(scaledSize.x, 320.0f * c.scale.x / static_cast<float>(c.divisor)) << c.name;
        EXPECT_FLOAT_EQ(scaledSize.y, 240.0f * c.scale.y / static_cast<float>(c.divisor)) << c.name;
    }
}

} // namespace
