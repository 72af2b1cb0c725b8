// Input of a window that is not SDL's: a hook on the native messages its thread takes from its
// queue hands each one to the window's listener.
#include <atomic>

#include <windows.h>

#include "vaelo/application_window.h"

namespace Vaelo {
namespace {

// The hook procedure gets no user data: the window it serves is the process's one hooked window.
std::atomic<ApplicationWindow*> hookedWindow{nullptr};

LRESULT CALLBACK hookProcedure(int code, WPARAM wParam, LPARAM lParam) {
    // Only messages taken off the queue: a peek that leaves one there would show it twice.
    if (code >= 0 && wParam == PM_REMOVE) {
        if (ApplicationWindow* window = hookedWindow.load()) {
            const auto* message = reinterpret_cast<const MSG*>(lParam);
            window->windowMessage(message->message, message->wParam, message->lParam);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

void ApplicationWindow::installMessageHook(std::uint32_t threadId) {
    messageHook = SetWindowsHookExW(WH_GETMESSAGE, &hookProcedure, nullptr, threadId);
    hookedWindow.store(this);
}

void ApplicationWindow::removeMessageHook() {
    ApplicationWindow* self = this;
    hookedWindow.compare_exchange_strong(self, nullptr);
    if (messageHook != nullptr) {
        UnhookWindowsHookEx(messageHook);
        messageHook = nullptr;
    }
}

} // namespace Vaelo
