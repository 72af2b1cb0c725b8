#pragma once

// Reading a window's pixels back from the X server, for the window tests that run under Xvfb
// (where lavapipe presents through X11), over SDL's connection (window_readback.h). Part of the
// window-test kit (vaelo_window_test_kit), which every window test links: Xlib stays inside the
// kit, so a test includes its headers in any order (Xlib's macros None, Bool, Status and Success
// never meet our names), and the kit also holds the leak checker's suppression for D-Bus.

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace Vaelo::testing {

// The window's pixels in the rectangle as the X server holds them, 0xRRGGBB, row by row; a
// failure (not an X11 window, a rectangle that leaves it, or no image) is reported to the
// running test and reads nothing.
std::vector<std::uint32_t> windowPixels(SDL_Window* window, int x, int y, int width, int height);

// The window's pixel as the X server holds it, 0xRRGGBB; a failure reads 0.
unsigned long windowPixel(SDL_Window* window, int x, int y);

// Presentation reaches the server on the driver's own time: looks until `expected` shows, for a
// generous while, and returns the last pixel read.
unsigned long waitForWindowPixel(SDL_Window* window, int x, int y, unsigned long expected);

} // namespace Vaelo::testing
