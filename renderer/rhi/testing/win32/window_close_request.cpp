#include "vaelo/testing/window_close_request.h"

#include <windows.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace Vaelo::testing {

bool requestWindowClose(SDL_Window* window, std::string& error) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) {
        error = "the window is not a Win32 window";
        return false;
    }
    // What the title bar's close button sends: the system's default handling of it turns it
    // into WM_CLOSE, as for the player.
    if (PostMessageW(info.info.win.window, WM_SYSCOMMAND, SC_CLOSE, 0) == 0) {
        error = "PostMessageW failed with error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

} // namespace Vaelo::testing
