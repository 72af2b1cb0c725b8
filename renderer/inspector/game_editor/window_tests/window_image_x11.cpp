// Reading a rectangle of a window back from the X server. Xlib stays in this file: its macros
// (None, Bool, Status, Success) would meet our names anywhere else.

#include "game_editor_window_harness.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Vaelo::testing {

WindowImage readWindowImage(SDL_Window* window, PixelRect area) {
    WindowImage image;
    image.area = area;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        ADD_FAILURE() << "not an X11 window";
        return image;
    }
    XSync(info.info.x11.display, False);
    XImage* pixels =
        XGetImage(info.info.x11.display, info.info.x11.window, area.x, area.y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (pixels == nullptr) {
        ADD_FAILURE() << "XGetImage failed";
        return image;
    }
    image.pixels.reserve(static_cast<std::size_t>(area.width) * area.height);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            image.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(pixels, x, y) & 0xFFFFFF));
        }
    }
    XDestroyImage(pixels);
    return image;
}

} // namespace Vaelo::testing
