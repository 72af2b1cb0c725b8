#include "window_capture.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace program_test {

namespace {

// Opened on first use and kept for the process: the server closes it when the process ends.
Display* capture_display() {
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

} // namespace

bool capture_window(SDL_Window* window, const CaptureRect& rect, ui_toolkit_testing::Image& out, std::string& error) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        error = "the game window is not an X11 window";
        return false;
    }
    Display* display = capture_display();
    if (display == nullptr) {
        error = "cannot open a connection to the X server";
        return false;
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, info.info.x11.window, &attributes) == 0) {
        error = "cannot read the window's attributes";
        return false;
    }
    const int width = rect.width > 0 ? rect.width : attributes.width;
    const int height = rect.height > 0 ? rect.height : attributes.height;
    if (rect.x < 0 || rect.y < 0 || rect.x + width > attributes.width || rect.y + height > attributes.height) {
        error = "the rectangle leaves the " + std::to_string(attributes.width) + "x" +
                std::to_string(attributes.height) + " window";
        return false;
    }
    XImage* image = XGetImage(display, info.info.x11.window, rect.x, rect.y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        error = "the X server refused to read the window (is it on screen?)";
        return false;
    }
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A 24-bit visual: 0xRRGGBB whatever the depth of the swap chain's images was.
            const unsigned long pixel = XGetPixel(image, x, y);
            std::uint8_t* rgba = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            rgba[0] = static_cast<std::uint8_t>(pixel >> 16);
            rgba[1] = static_cast<std::uint8_t>(pixel >> 8);
            rgba[2] = static_cast<std::uint8_t>(pixel);
            rgba[3] = 255;
        }
    }
    XDestroyImage(image);
    return true;
}

} // namespace program_test
