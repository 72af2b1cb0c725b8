#include "vaelo/testing/window_readback.h"

#include <cstddef>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include "readback_rect.h"
// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Vaelo::testing {

namespace {

// Opened on first use and kept for the process: the server closes it when the process ends.
Display* ownDisplay() {
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

} // namespace

bool readWindowPixels(SDL_Window* window, ReadbackRect& rect, ReadbackConnection connection,
                      std::vector<std::uint32_t>& pixels, std::string& error) {
    pixels.clear();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        error = "the window is not an X11 window";
        return false;
    }
    Display* display = info.info.x11.display;
    if (connection == ReadbackConnection::Own) {
        display = ownDisplay();
        if (display == nullptr) {
            error = "cannot open a connection to the X server";
            return false;
        }
    } else {
        XSync(display, False);
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, info.info.x11.window, &attributes) == 0) {
        error = "cannot read the window's attributes";
        return false;
    }
    ReadbackRect resolved;
    if (!resolveReadbackRect(rect, attributes.width, attributes.height, resolved, error)) {
        return false;
    }
    const int x = resolved.x;
    const int y = resolved.y;
    const int width = resolved.width;
    const int height = resolved.height;
    XImage* image = XGetImage(display, info.info.x11.window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        error = "the X server refused to read the window (is it on screen?)";
        return false;
    }
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // A 24-bit visual: 0xRRGGBB whatever the depth of the swap chain's images was.
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    rect.width = width;
    rect.height = height;
    return true;
}

} // namespace Vaelo::testing
