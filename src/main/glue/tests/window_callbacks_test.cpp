#include <gtest/gtest.h>

#include "glue/window_callbacks.h"

namespace {

TEST(WindowCallbacks, TheTableNamesTheThreeCallbacks) {
    const thalvix::GfxCallbacks gfx = glue::gfx_callbacks();
    EXPECT_EQ(gfx.init_gfx, &glue::init_sdl_gfx);
    EXPECT_EQ(gfx.open_window, &glue::create_game_window);
    EXPECT_EQ(gfx.pump_gfx, &glue::update_gfx);
}

TEST(WindowCallbacks, TheFirstWindowFitsTheUsableAreaAtItsShape) {
    using Vaelo::WindowRect;
    struct Case {
        WindowRect usable;
        WindowRect window;
    };
    const Case cases[] = {
        // Room enough: the full size, centred; never larger.
        {{0, 0, 1920, 1080}, {160, 60, 1600, 960}},
        {{0, 0, 3840, 2160}, {1120, 600, 1600, 960}},
        // A 1280 x 720 screen: scaled down at 5:3 until the frame has room, too.
        {{0, 0, 1280, 720}, {100, 36, 1080, 648}},
        // A panel along the top: placed inside what is left.
        {{0, 32, 1366, 736}, {131, 69, 1104, 662}},
        // Narrower than tall: the width decides.
        {{0, 0, 1000, 1600}, {50, 530, 900, 540}},
        // Smaller than the menus need: the minimum size, its top left corner kept inside.
        {{0, 0, 640, 480}, {0, 60, 640, 360}},
        {{0, 0, 600, 300}, {0, 0, 640, 360}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glue::fit_first_window(c.usable), c.window)
            << c.usable.width << "x" << c.usable.height << "+" << c.usable.x << "+" << c.usable.y;
    }
}

TEST(WindowCallbacks, NoWindowMeansNoSize) {
    ASSERT_EQ(glue::game_window(), nullptr);
    int width = -1;
    int height = -1;
    glue::get_window_size_in_pixels(&width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST(WindowCallbacksDeathTest, ExitErrorPrintsTheReasonAndTheExitLine) {
    EXPECT_EXIT(glue::exit_error("Failed to create window: %s\n", "no display"), testing::ExitedWithCode(1),
                "Failed to create window: no display\n"
                "Exiting with exit status '1'\\. Function exit_error, at file src/main/main:67");
}

} // namespace
