#include "vaelo/testing/window_pixels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Vaelo::testing {

std::vector<std::uint32_t> windowPixels(SDL_Window* window, int x, int y, int width, int height) {
    std::vector<std::uint32_t> pixels;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        ADD_FAILURE() << "not an X11 window";
        return pixels;
    }
    XSync(info.info.x11.display, False);
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        ADD_FAILURE() << "XGetImage failed";
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return pixels;
}

unsigned long windowPixel(SDL_Window* window, int x, int y) {
    const std::vector<std::uint32_t> pixels = windowPixels(window, x, y, 1, 1);
    return pixels.empty() ? 0 : pixels[0];
}

unsigned long waitForWindowPixel(SDL_Window* window, int x, int y, unsigned long expected) {
    unsigned long pixel = 0;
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
