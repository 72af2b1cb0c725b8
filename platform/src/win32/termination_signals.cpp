#include "platform/termination_signals.h"

#include <signal.h>

#include <windows.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::atomic<void (*)(int)> callback{nullptr};
// The system runs each control handler on a fresh thread; the callback still sees one event
// at a time, as it does from the one watching thread elsewhere.
std::mutex delivery;

BOOL WINAPI on_control_event(DWORD event) {
    int signal = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        signal = SIGINT;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signal = SIGTERM;
        break;
    default:
        return FALSE;
    }
    {
        std::lock_guard lock(delivery);
        callback.load()(signal);
    }
    if (signal == SIGTERM) {
        // The system ends the process as soon as this handler returns from one of these
        // events: hold it here, so the program's own shutdown (which the callback started)
        // can finish within the time the system grants.
        Sleep(INFINITE);
    }
    return TRUE; // handled: Ctrl+C no longer ends the process by itself
}

} // namespace

bool watch_termination_signals(void (*on_signal)(int signal)) {
    static std::once_flag once;
    static bool installed = false;
    callback.store(on_signal);
    std::call_once(once, [] { installed = SetConsoleCtrlHandler(on_control_event, TRUE) != FALSE; });
    return installed;
}

} // namespace platform
