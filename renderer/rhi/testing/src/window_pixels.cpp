/*
 * Reads window pixels for GoogleTest tests. A failed readback becomes a test failure with an empty
 * result, the single-pixel helper turns that into 0, and the waiting helper polls through both
 * until the pixel matches.
 */
#include "vaelo/testing/window_pixels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "vaelo/testing/window_readback.h"

namespace Vaelo::testing {

std::vector<std::uint32_t> windowPixels(SDL_Window* window, int x, int y, int width, int height) {
    std::vector<std::uint32_t> pixels;
    std::string error;
    ReadbackRect rect{x, y, width, height};
    if (!readWindowPixels(window, rect, ReadbackConnection::Window, pixels, error)) {
        ADD_FAILURE() << error;
    }
    return pixels;
}

unsigned long windowPixel(SDL_Window* window, int x, int y) {
    const std::vector<std::uint32_t> pixels = windowPixels(window, x, y, 1, 1);
    return pixels.empty() ? 0 : pixels[0];
}

unsigned long waitForWindowPixel(SDL_Window* window, int x, int y, unsigned long expected) {
    unsigned long pixel = 0;
    // 200 tries with 25 ms sleeps wait at least 5 seconds, and each failed read adds another test
    // failure.
    for (int attempt = 0; attempt < 200; ++attempt) {
        pixel = windowPixel(window, x, y);
        if (pixel == expected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return pixel;
}

} // namespace Vaelo::testing
