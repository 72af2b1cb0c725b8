/*
 * Keeps the renderer's window, either handed in through setup or created and owned here, and
 * passes its input to a listener. Window operations go through the WindowSystem, while the event
 * filter is set on SDL directly. setup must come before installSdlEventFilter, which does nothing
 * until there is an SDL window and a listener that wants input. The installed filter carries a
 * pointer to this object and chains to the filter it replaced, which the destructor puts back if
 * its own is still the current one.
 */
#include "vaelo/application_window.h"

#include <algorithm>
#include <cstdio>

#include "platform/thread_id.h"

namespace Vaelo {

ApplicationWindow::ApplicationWindow(WindowSystem& system) : system_(&system) {}

ApplicationWindow::~ApplicationWindow() {
    // SDL would otherwise go on calling into a destroyed object. A filter installed after
    // this one is left alone: it is its owner's to take out.
    if (sdlFilterInstalled) {
        SDL_EventFilter current = nullptr;
        void* currentUserdata = nullptr;
        if (SDL_GetEventFilter(&current, &currentUserdata) == SDL_TRUE && current == &filterEvent &&
            currentUserdata == this) {
            SDL_SetEventFilter(previousSdlFilter, previousSdlFilterUserdata);
        }
    }
#ifdef _WIN32
    removeMessageHook();
#endif
    // Null for a window handed in through setup, which is not destroyed here.
    if (ownedWindow_ != nullptr) {
        system_->destroyWindow(ownedWindow_);
    }
}

bool ApplicationWindow::listenerWantsInput() const {
    return listener != nullptr && listener->usesWindowMessageFilter();
}

void ApplicationWindow::setup(NativeWindow window, Listener* newListener, [[maybe_unused]] std::uint32_t threadId) {
    windowHandle = window;
    listener = newListener;
    if (!listenerWantsInput() || sdlWindow != nullptr) {
        return;
    }
    sdlWindow = system_->sdlWindowOf(window);
#ifdef _WIN32
    if (sdlWindow == nullptr) {
        installMessageHook(threadId);
    }
#endif
}

void ApplicationWindow::createWindow(const char* title, Listener* newListener) {
    SDL_Window* created = system_->createWindow(title, 1280, 720);
    ownedWindow_ = created;
    // Set before setup, which then skips the lookup and, on Windows, the message hook.
    sdlWindow = created;
    setup(system_->nativeWindow(created), newListener, platform::current_thread_id());
}

void ApplicationWindow::setFullScreen(bool on) {
    if (on == fullScreen) {
        return;
    }
    if (on) {
        // Both are read before the switch, since full screen changes the window's position and
        // size.
        wasMaximized = system_->isMaximized(windowHandle);
        savedRect = system_->windowRect(windowHandle);
        system_->setDesktopFullScreen(windowHandle, true);
    } else {
        system_->setDesktopFullScreen(windowHandle, false);
        if (wasMaximized) {
            system_->maximize(windowHandle);
        } else {
            system_->restore(windowHandle, savedRect);
        }
    }
    fullScreen = on;
}

void ApplicationWindow::makeResizable() {
    system_->makeResizable(windowHandle);
}

void ApplicationWindow::detectRefreshRate() {
    int hertz = 0;
    switch (system_->readRefreshRate(windowHandle, hertz)) {
    case WindowSystem::RefreshRead::Read:
        break;
    case WindowSystem::RefreshRead::NoDisplay:
        std::fprintf(stderr, "GetMonitorInfo failed.\n");
        return;
    case WindowSystem::RefreshRead::NoMode:
        std::fprintf(stderr, "EnumDisplaySettings failed.\n");
        return;
    }
    const auto rate = static_cast<std::uint32_t>(std::max(hertz, 0));
    // Rates such as 59.94 Hz can arrive cut to a whole number, so one ending in 9 goes up by one:
    // 59 becomes 60 and 119 becomes 120, while 144 stays. A negative reading has already become 0.
    refreshRate = rate % 10 == 9 ? rate + 1 : rate;
}

bool ApplicationWindow::detectWindowMoved() {
    const WindowRect rect = system_->windowRect(windowHandle);
    // Only the position counts: a resize that keeps the corner in place is no move.
    if (rect.x == lastX && rect.y == lastY) {
        return false;
    }
    lastX = rect.x;
    lastY = rect.y;
    return true;
}

void ApplicationWindow::windowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // The listener may end this window while it handles the message (its owner closing), so
    // nothing of the window is read once it has been called.
    WindowSystem* const system = system_;
    const bool consumed = listener != nullptr && listener->windowMessageFilter(message, wParam, lParam);
    // A close request becomes a quit event unless the listener consumed it; without a listener it
    // always does.
    if (message == kCloseMessage && !consumed) {
        system->postQuit();
    }
}

void ApplicationWindow::installSdlEventFilter() {
    if (sdlFilterInstalled || sdlWindow == nullptr || !listenerWantsInput()) {
        return;
    }
    // SDL has a single filter slot, so the present one is remembered for chaining; anything but
    // SDL_TRUE means there was none.
    if (SDL_GetEventFilter(&previousSdlFilter, &previousSdlFilterUserdata) != SDL_TRUE) {
        previousSdlFilter = nullptr;
        previousSdlFilterUserdata = nullptr;
    }
    SDL_SetEventFilter(&filterEvent, this);
    sdlFilterInstalled = true;
}

int SDLCALL ApplicationWindow::filterEvent(void* userdata, SDL_Event* event) {
    auto* window = static_cast<ApplicationWindow*>(userdata);
    if (window->listener->sdlEventFilter(event)) {
        // 0 makes SDL drop the event, and the earlier filter does not see it.
        return 0;
    }
    if (window->previousSdlFilter != nullptr) {
        return window->previousSdlFilter(window->previousSdlFilterUserdata, event);
    }
    return 1;
}

} // namespace Vaelo
