#include <gtest/gtest.h>

#include "glue/window_callbacks.h"

namespace {

TEST(WindowCallbacks, TheTableNamesTheThreeCallbacks) {
    const thalvix::GfxCallbacks gfx = glue::gfx_callbacks();
    EXPECT_EQ(gfx.init_gfx, &glue::init_sdl_gfx);
    EXPECT_EQ(gfx.open_window, &glue::create_game_window);
    EXPECT_EQ(gfx.pump_gfx, &glue::update_gfx);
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
