#pragma once

// Asking a window to close as the window manager does when the player presses the close button
// of its title bar, for test programs: on X11 the WM_DELETE_WINDOW message of the window
// manager protocol, sent through the X server; on Windows the close command of the window's
// system menu. The program sees the request the way it sees a player's.

#include <string>

struct SDL_Window;

namespace Vaelo::testing {

// Sends the request and returns; the window's own event handling acts on it later. False,
// with `error` said, when the window is not one of this system's or the request cannot be sent.
bool requestWindowClose(SDL_Window* window, std::string& error);

} // namespace Vaelo::testing
