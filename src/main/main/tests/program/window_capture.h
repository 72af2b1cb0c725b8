#pragma once

// Reading back what the program presented: under Xvfb lavapipe presents through X11, so the
// picture the player would see is the window's contents on the X server. Read over a
// connection of our own, so nothing here shares SDL's or the driver's. The Windows build reads
// the window's place on the screen (under Wine, the same X server's picture).

#include <SDL_video.h>

#include <string>

#include "ui_toolkit/testing/golden_image.h"
#include "vaelo/testing/window_readback.h"

namespace program_test {

// A width or height of 0: to the window's edge.
using CaptureRect = Vaelo::testing::ReadbackRect;

// The window's pixels in `rect` as 8-bit RGBA (alpha 255). False, with `error` set, when the
// window is not an X11 window, the rectangle leaves it or the server refuses the read.
bool capture_window(SDL_Window* window, CaptureRect rect, ui_toolkit_testing::Image& out, std::string& error);

} // namespace program_test
