/*
 * Carries out the renderer's window operations through SDL. The object keeps no state of its own:
 * each call works on the window it is given, and sdl() hands every caller the same instance. A
 * native handle and an SDL window are the same pointer here, so the conversions simply return
 * their argument. Creating a window and reading the refresh rate report failure in what they
 * return, and the caller decides what follows.
 */
#include <SDL_video.h>

#include <cstdio>

#include "vaelo/application_window.h"

namespace Vaelo {
namespace {

class SdlWindowSystem final : public WindowSystem {
public:
    SDL_Window* createWindow(const char* title, int width, int height) override {
        // The renderer draws with Vulkan, whose surfaces SDL makes only for windows created for it.
        SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
        if (window == nullptr) {
            std::fprintf(stderr, "Failed to create window: %s\n", SDL_GetError());
        }
        return window;
    }
    void destroyWindow(SDL_Window* window) override { SDL_DestroyWindow(window); }
    // The host's window is itself SDL's.
    NativeWindow nativeWindow(SDL_Window* window) override { return window; }
    SDL_Window* sdlWindowOf(NativeWindow window) override { return window; }
    bool isMaximized(SDL_Window* window) override { return (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0; }
    WindowRect windowRect(SDL_Window* window) override {
        WindowRect rect;
        SDL_GetWindowPosition(window, &rect.x, &rect.y);
        SDL_GetWindowSize(window, &rect.width, &rect.height);
        return rect;
    }
    void setDesktopFullScreen(SDL_Window* window, bool on) override {
        // The desktop kind covers the screen without changing the display's mode; 0 goes back to a
        // window.
        SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    void maximize(SDL_Window* window) override { SDL_MaximizeWindow(window); }
    void restore(SDL_Window* window, const WindowRect& rect) override {
        // The maximized state has to end first, so that the position and size apply to the normal
        // window.
        SDL_RestoreWindow(window);
        SDL_SetWindowPosition(window, rect.x, rect.y);
        SDL_SetWindowSize(window, rect.width, rect.height);
    }
    void makeResizable(SDL_Window* window) override { SDL_SetWindowResizable(window, SDL_TRUE); }
    RefreshRead readRefreshRate(SDL_Window* window, int& hertz) override {
        const int display = SDL_GetWindowDisplayIndex(window);
        if (display < 0) {
            return RefreshRead::NoDisplay;
        }
        SDL_DisplayMode mode;
        if (SDL_GetCurrentDisplayMode(display, &mode) != 0) {
            return RefreshRead::NoMode;
        }
        // SDL gives 0 for a rate it does not know, and that still counts as Read.
        hertz = mode.refresh_rate;
        return RefreshRead::Read;
    }
    void postQuit() override {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        // SDL copies the event into its queue, so the local one may end here.
        SDL_PushEvent(&quit);
    }
};

} // namespace

WindowSystem& WindowSystem::sdl() {
    static SdlWindowSystem system;
    return system;
}

} // namespace Vaelo
