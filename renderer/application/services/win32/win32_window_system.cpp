// The window system of the Windows program: SDL makes the window, the system's own calls move,
// frame and measure it through its window handle.
#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_video.h>

#include <cstdio>

#include <windows.h>

#include <shellscalingapi.h>

#include "vaelo/application_window.h"

namespace Vaelo {
namespace {

// The menu a window had when makeResizable was called: taken away in full-screen, given back
// after it.
constexpr wchar_t kSavedMenuProperty[] = L"Vaelo.SavedMenu";

// Style bits a full-screen window drops: popup, visible, caption, system menu, thick frame and
// the minimize and maximize boxes.
constexpr LONG_PTR kWindowedStyleBits = 0x90CF0000;

// Holds no fields: the one thing remembered between calls, the menu, is kept as a property on the
// window itself.
class Win32WindowSystem final : public WindowSystem {
public:
    SDL_Window* createWindow(const char* title, int width, int height) override {
        // Sizes and positions then count real pixels on every monitor, whatever its scale.
        SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
        RECT rect;
        // Centred on the primary monitor: a width of 1280 on a 1920 screen gives left 320 and
        // right 1600, before the frame is added around it.
        rect.left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        rect.top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        rect.right = rect.left + width;
        rect.bottom = rect.top + height;
        AdjustWindowRectEx(&rect, WS_VISIBLE | WS_OVERLAPPEDWINDOW, FALSE, 0);
        SDL_Window* window = SDL_CreateWindow(title, rect.left, rect.top, rect.right - rect.left,
                                              rect.bottom - rect.top, SDL_WINDOW_RESIZABLE);
        if (window == nullptr) {
            std::fprintf(stderr, "Failed to create window: %s\n", SDL_GetError());
        }
        return window;
    }
    void destroyWindow(SDL_Window* window) override { SDL_DestroyWindow(window); }
    NativeWindow nativeWindow(SDL_Window* window) override {
        if (window == nullptr) {
            return nullptr;
        }
        SDL_SysWMinfo info{};
        // SDL reads the version to learn which layout of the struct the caller was built with, so
        // it is filled in before the call.
        info.version.major = 2;
        info.version.minor = 26;
        info.version.patch = 3;
        // The win member of the union is valid only under the Windows subsystem.
        if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) {
            std::fprintf(stderr, "SDL_GetWindowWMInfo failed: %s\n", SDL_GetError());
            return nullptr;
        }
        return info.info.win.window;
    }
    // The game's window, the first SDL makes, is the only one it has.
    SDL_Window* sdlWindowOf(NativeWindow) override {
        // SDL numbers its windows from 1, so the handle is not consulted; without SDL's video the
        // answer is null.
        return SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetWindowFromID(1) : nullptr;
    }
    bool isMaximized(NativeWindow window) override {
        WINDOWPLACEMENT placement{};
        // Windows needs length set before it fills the struct. A failing call counts as not
        // maximized.
        placement.length = sizeof(placement);
        return GetWindowPlacement(window, &placement) && placement.showCmd == SW_SHOWMAXIMIZED;
    }
    // The outer rectangle in screen coordinates, frame included, in the form restore takes back.
    WindowRect windowRect(NativeWindow window) override {
        RECT rect{};
        GetWindowRect(window, &rect);
        return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
    }
    void setDesktopFullScreen(NativeWindow window, bool on) override {
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        const auto savedMenu = static_cast<HMENU>(GetPropW(window, kSavedMenuProperty));
        if (on) {
            MONITORINFO monitor{};
            monitor.cbSize = sizeof(monitor);
            GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
            // Popup and visible are masked out and put straight back: 0x10CF0000 of an ordinary
            // window becomes 0x90000000. rcMonitor below is the whole monitor, taskbar included.
            SetWindowLongPtrW(window, GWL_STYLE, (style & ~kWindowedStyleBits) | WS_POPUP | WS_VISIBLE);
            const RECT& area = monitor.rcMonitor;
            SetWindowPos(window, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                         SWP_FRAMECHANGED);
            if (savedMenu != nullptr) {
                SetMenu(window, nullptr);
            }
        } else {
            // The way back: 0x90000000 loses the popup bit and regains the overlapped set, giving
            // 0x10CF0000. Place and size are left to maximize or restore, which also pass
            // SWP_FRAMECHANGED for the new frame.
            SetWindowLongPtrW(window, GWL_STYLE,
                              (style & ~static_cast<LONG_PTR>(WS_POPUP)) | WS_VISIBLE | WS_OVERLAPPEDWINDOW);
            if (savedMenu != nullptr) {
                SetMenu(window, savedMenu);
            }
        }
    }
    void maximize(NativeWindow window) override {
        // Nothing moves here; the call is for SWP_FRAMECHANGED, since changed style bits may not
        // show in the frame until then.
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        ShowWindow(window, SW_MAXIMIZE);
    }
    void restore(NativeWindow window, const WindowRect& rect) override {
        SetWindowPos(window, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_FRAMECHANGED);
        ShowWindow(window, SW_RESTORE);
    }
    void makeResizable(NativeWindow window) override {
        // Call this while the window still has its menu: once full-screen has taken it away,
        // GetMenu gives null and there would be nothing to give back.
        SetPropW(window, kSavedMenuProperty, GetMenu(window));
        SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
    }
    // hertz is written on Read alone; on NoDisplay and NoMode the caller's value stands.
    RefreshRead readRefreshRate(NativeWindow window, int& hertz) override {
        MONITORINFOEXA monitor{};
        static_assert(sizeof(monitor) == 72);
        // The size tells Windows that this is the extended struct, so it also fills szDevice,
        // which the mode query below needs.
        monitor.cbSize = sizeof(monitor);
        if (!GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
            return RefreshRead::NoDisplay;
        }
        DEVMODEA mode{};
        static_assert(sizeof(mode) == 156);
        mode.dmSize = sizeof(mode);
        if (!EnumDisplaySettingsA(monitor.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
            return RefreshRead::NoMode;
        }
        hertz = static_cast<int>(mode.dmDisplayFrequency);
        return RefreshRead::Read;
    }
    // The window's thread leaves its message loop.
    void postQuit() override { PostQuitMessage(0); }
};

} // namespace

// One instance for the program, made on the first call; C++ guards that against two threads
// arriving together.
WindowSystem& WindowSystem::sdl() {
    static Win32WindowSystem system;
    return system;
}

} // namespace Vaelo
