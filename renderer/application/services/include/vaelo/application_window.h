#pragma once

// The renderer's attachment to the game window: the host's SDL window, or one the renderer
// creates itself. It routes the window's input to its owner first (so the inspector and the
// debug keys can take events before the rest of the program sees them), switches between
// windowed and full-screen, reports the display's refresh rate and tells whether the window
// moved.

#include <SDL_events.h>

#include <cstdint>

struct SDL_Window;
#ifdef _WIN32
struct HHOOK__;
struct HWND__;
#endif

namespace Vaelo {

// The window the renderer draws into: a window handle on Windows, the SDL window elsewhere.
#ifdef _WIN32
using NativeWindow = HWND__*;
#else
using NativeWindow = SDL_Window*;
#endif

// A window's position and size in screen coordinates.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowRect&) const = default;
};

// The window-system calls the application window makes: the system's in the program (SDL's, and
// on Windows the system's own for the native window), a fake in tests (a virtual display cannot
// maximise a window or report every refresh rate).
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // A resizable window of `width` x `height` centred on the primary display; null on
    // failure, with the reason printed on the error stream. On Windows the process first
    // becomes aware of each monitor's own scale, so sizes count real pixels, and the window
    // takes the place and size of the frame around a centred area of that size.
    virtual SDL_Window* createWindow(const char* title, int width, int height) = 0;
    virtual void destroyWindow(SDL_Window* window) = 0;
    // The native window of an SDL window (null for null).
    virtual NativeWindow nativeWindow(SDL_Window* window) = 0;
    // The SDL window whose events carry the input of `window`; null when SDL has none (on
    // Windows SDL's video is not running, or it has no window), and the input is then read
    // from the thread's native messages.
    virtual SDL_Window* sdlWindowOf(NativeWindow window) = 0;
    virtual bool isMaximized(NativeWindow window) = 0;
    virtual WindowRect windowRect(NativeWindow window) = 0;
    // Borderless over the whole display (on), or back to a normal window (off).
    virtual void setDesktopFullScreen(NativeWindow window, bool on) = 0;
    virtual void maximize(NativeWindow window) = 0;
    // Un-maximised at `rect`.
    virtual void restore(NativeWindow window, const WindowRect& rect) = 0;
    virtual void makeResizable(NativeWindow window) = 0;
    enum class RefreshRead { Read, NoDisplay, NoMode };
    // The refresh rate of the current mode of the display the window is on (0 when the
    // display does not say), in `hertz` when the result is Read; NoDisplay when the window's
    // display is not known, NoMode when its mode cannot be read.
    virtual RefreshRead readRefreshRate(NativeWindow window, int& hertz) = 0;
    // Posts the quit request the main loop ends on (on Windows, to the calling thread's loop).
    virtual void postQuit() = 0;

    // The program's: SDL's windows, moved and measured by the system's own calls on Windows.
    static WindowSystem& sdl();
};

class ApplicationWindow {
public:
    // The window's owner, which sees the window's input first.
    class Listener {
    public:
        virtual ~Listener() = default;
        // Whether the owner wants the window's input at all.
        virtual bool usesWindowMessageFilter() = 0;
        // True when the owner consumed the event; it then goes no further.
        virtual bool sdlEventFilter(SDL_Event* event) = 0;
        // The same for a native window message (the numbering of Windows messages).
        virtual bool windowMessageFilter(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    };

    // The native message that asks a window to close.
    static constexpr std::uint32_t kCloseMessage = 0x10;

    explicit ApplicationWindow(WindowSystem& system = WindowSystem::sdl());
    // Takes this window's event filter out again when it is still the installed one, putting
    // back the filter it replaced, and removes its message hook (first waiting until a message
    // the hook is handing to the listener on another thread has been handled; the listener
    // itself may destroy the window while it handles one); destroys a window it created.
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // Attaches to the host's window. Its input reaches `listener` only when the listener wants
    // input, by one road: the SDL event filter when the window is SDL's, else (on Windows) a
    // hook on the native messages of the thread `threadId`, the thread that owns the window.
    void setup(NativeWindow window, Listener* listener, std::uint32_t threadId);
    // Creates a centred, resizable 1280 x 720 window of its own and attaches to it.
    void createWindow(const char* title, Listener* listener);
    // Enters borderless full-screen on the window's display, or leaves it for the window as
    // it was: maximised again, or at its former place and size. Repeating the current mode
    // changes nothing.
    void setFullScreen(bool on);
    void makeResizable();
    // Reads the display's refresh rate; a rate ending in 9 (59, 119 Hz) is a rounded-down
    // whole rate and counts as the next one. On failure the last rate stays.
    void detectRefreshRate();
    std::uint32_t getRefreshRate() const { return refreshRate; }
    // True when the window's top-left corner differs from the last call's (and at the first).
    bool detectWindowMoved();
    // A native window message for the listener; a close request it does not consume quits.
    // Reads nothing of the window after calling the listener, which may destroy it.
    void windowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // Puts this window's event filter in front of the one installed, once, when the listener
    // wants input and the window is SDL's. Safe to call on every frame.
    void installSdlEventFilter();

    NativeWindow windowHandle = nullptr;
    Listener* listener = nullptr;
    std::uint32_t refreshRate = 0;
    bool fullScreen = false;
    bool wasMaximized = false;
    std::int32_t lastX = 0x7FFFFFFF;
    std::int32_t lastY = 0x7FFFFFFF;
    // The SDL window whose events reach the listener; null when the listener wants none.
    SDL_Window* sdlWindow = nullptr;
    SDL_EventFilter previousSdlFilter = nullptr;
    void* previousSdlFilterUserdata = nullptr;
    bool sdlFilterInstalled = false;
    // Where the window was before full-screen.
    WindowRect savedRect;
#ifdef _WIN32
    // The hook on the window thread's messages, when its input comes that way.
    HHOOK__* messageHook = nullptr;
#endif

private:
#ifdef _WIN32
    void installMessageHook(std::uint32_t threadId);
    void removeMessageHook();
#endif
    static int SDLCALL filterEvent(void* userdata, SDL_Event* event);
    bool listenerWantsInput() const;

    WindowSystem* system_;
    // The window createWindow made, destroyed with this object.
    SDL_Window* ownedWindow_ = nullptr;
};

} // namespace Vaelo
