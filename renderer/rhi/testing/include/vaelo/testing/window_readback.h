#pragma once

// Reading a window's pixels back from the X server, for tests and test programs that run under
// Xvfb (where lavapipe presents through X11): the one place that asks the server, with no test
// framework in it, so that a test build of the program links it too. Xlib stays inside; the
// window tests read through window_pixels.h.

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace Vaelo::testing {

// The connection a read goes over.
enum class ReadbackConnection {
    // SDL's own, after the server has taken every request sent on it: for a test whose thread
    // is the only one using SDL's connection.
    Window,
    // One of the process's own, opened on first use and kept: shares nothing with SDL or the
    // driver, for a program whose other threads use SDL's connection.
    Own,
};

// A rectangle of a window, in its pixels.
struct ReadbackRect {
    int x = 0;
    int y = 0;
    int width = 0;  // 0: to the window's right edge
    int height = 0; // 0: to its bottom edge
};

// Reads the window's pixels in `rect`, 0xRRGGBB row by row, into `pixels`, and sets a width or
// height of 0 to what was read. False, with `error` said and nothing read, when the window is
// not an X11 window, there is no connection, the rectangle leaves the window or the server
// refuses the read.
bool readWindowPixels(SDL_Window* window, ReadbackRect& rect, ReadbackConnection connection,
                      std::vector<std::uint32_t>& pixels, std::string& error);

} // namespace Vaelo::testing
