#include "vaelo/viewport_scale.h"

#include <gtest/gtest.h>

#include "vaelo/full_sync_progress.h"

namespace {

// The crop and the stretch switch are process-wide; every test leaves them as it found them.
class VerticalCropTest : public ::testing::Test {
protected:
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
        if (!c.applies) {
            EXPECT_EQ(top, 10.0f);
            EXPECT_EQ(height, 480.0f);
        }
    }
}

TEST(FullSyncProgressTest, StartsIdle) {
    EXPECT_STREQ(Vaelo::lastFinishedStep.load(), "idle");
}

} // namespace
