#include "vaelo/testing/window_close_request.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace Vaelo::testing {

bool requestWindowClose(SDL_Window* window, std::string& error) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        error = "the window is not an X11 window";
        return false;
    }
    // A connection of its own: the program's other threads use SDL's.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = "cannot open a connection to the X server";
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = info.info.x11.window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, info.info.x11.window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    if (!sent) {
        error = "the X server did not take the close request";
    }
    return sent;
}

} // namespace Vaelo::testing
