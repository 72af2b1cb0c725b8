// Input of a window that is not SDL's: a hook on the native messages its thread takes from its
// queue hands each one to the window's listener.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <windows.h>

#include "vaelo/application_window.h"

namespace Vaelo {
namespace {

// The hook procedure gets no user data: the window it serves is the process's one hooked
// window. A window may end while the hook hands it a message: on another thread (its owner's),
// which then waits until the message has been handed over, or inside the handing, from its
// listener, on the hooked thread itself; windowMessage reads nothing of the window after its
// listener has been called, so that call goes on safely.
struct HookedWindow {
    std::mutex mutex;
    std::condition_variable callEnded;
    ApplicationWindow* window = nullptr;
    // The hand-overs in progress: the window and the thread, one entry per call (calls nest when
    // a listener takes messages itself).
    std::vector<std::pair<const ApplicationWindow*, DWORD>> calls;
};

// Never destroyed: a hooked thread may take a message while the process ends.
HookedWindow& hooked() {
    static auto* state = new HookedWindow();
    return *state;
}

LRESULT CALLBACK hookProcedure(int code, WPARAM wParam, LPARAM lParam) {
    // Only messages taken off the queue: a peek that leaves one there would show it twice.
    if (code >= 0 && wParam == PM_REMOVE) {
        HookedWindow& state = hooked();
        ApplicationWindow* window = nullptr;
        std::pair<const ApplicationWindow*, DWORD> call{nullptr, GetCurrentThreadId()};
        {
            const std::lock_guard lock(state.mutex);
            window = state.window;
            call.first = window;
            if (window != nullptr) {
                state.calls.push_back(call);
            }
        }
        if (window != nullptr) {
            const auto* message = reinterpret_cast<const MSG*>(lParam);
            window->windowMessage(message->message, message->wParam, message->lParam);
            const std::lock_guard lock(state.mutex);
            state.calls.erase(std::find(state.calls.begin(), state.calls.end(), call));
            state.callEnded.notify_all();
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

void ApplicationWindow::installMessageHook(std::uint32_t threadId) {
    messageHook = SetWindowsHookExW(WH_GETMESSAGE, &hookProcedure, nullptr, threadId);
    HookedWindow& state = hooked();
    const std::lock_guard lock(state.mutex);
    state.window = this;
}

void ApplicationWindow::removeMessageHook() {
    HookedWindow& state = hooked();
    {
        std::unique_lock lock(state.mutex);
        if (state.window == this) {
            state.window = nullptr;
        }
        // A call on this thread is the one whose listener ends the window: it is not waited for.
        const DWORD self = GetCurrentThreadId();
        state.callEnded.wait(lock, [&] {
            return std::none_of(state.calls.begin(), state.calls.end(),
                                [&](const auto& call) { return call.first == this && call.second != self; });
        });
    }
    // (Removed while its thread is inside the hook chain, the hook is no longer called, and the
    // system frees its handle once the thread has left the chain.)
    if (messageHook != nullptr) {
        UnhookWindowsHookEx(messageHook);
        messageHook = nullptr;
    }
}

} // namespace Vaelo
