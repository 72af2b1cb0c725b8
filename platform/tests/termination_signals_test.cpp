#include "platform/termination_signals.h"

#include <gtest/gtest.h>

#include <signal.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/system.h"

namespace {

std::mutex mutex;
std::condition_variable arrived;
std::vector<int> signals_seen;
std::thread::id callback_thread;

void record(int signal) {
    std::lock_guard lock(mutex);
    signals_seen.push_back(signal);
    callback_thread = std::this_thread::get_id();
    arrived.notify_all();
}

// A request to end the program, sent to this very process, and the signal it arrives as.
struct Request {
    const char* name;
    int signal;
#ifdef _WIN32
    DWORD console_event;
#endif
};

#ifdef _WIN32
// Console events go to every process on the console: this test program gets a console of its
// own (the close, logoff and shutdown events only the system can send).
const Request kRequests[] = {{"Ctrl+C", SIGINT, CTRL_C_EVENT}, {"Ctrl+Break", SIGINT, CTRL_BREAK_EVENT}};
bool prepare_sending() {
    return GetConsoleWindow() != nullptr || AllocConsole() != FALSE;
}
bool send(const Request& request) {
    return GenerateConsoleCtrlEvent(request.console_event, 0) != FALSE;
}
#else
const Request kRequests[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
bool prepare_sending() {
    return true;
}
bool send(const Request& request) {
    return kill(getpid(), request.signal) == 0;
}
#endif

// The requests no longer end the process: each reaches the callback, in order, on a thread
// other than the one that asked to watch.
TEST(TerminationSignals, ReachTheCallbackOnAThreadOfItsOwnInsteadOfEndingTheProcess) {
    ASSERT_TRUE(platform::watch_termination_signals(&record));
    EXPECT_TRUE(platform::watch_termination_signals(&record)) << "a second call changes nothing";
    if (!prepare_sending()) {
        if (platform::testing::under_wine()) {
            // Shown by a program that only calls AllocConsole: without a terminal, Wine refuses
            // (access denied) and GenerateConsoleCtrlEvent has no console to send on.
            GTEST_SKIP() << "Wine gives a program started without a terminal no console for control events";
        }
        FAIL() << "no console to send control events on";
    }
    {
        std::lock_guard lock(mutex);
        signals_seen.clear();
    }
    std::vector<int> expected;
    // One at a time: two signals pending together may be taken in either order.
    for (const Request& request : kRequests) {
        SCOPED_TRACE(request.name);
        std::unique_lock lock(mutex);
        const std::size_t before = signals_seen.size();
        const bool sent = send(request);
        if (!sent && platform::testing::under_wine()) {
            // Shown by a program that only sends it: Wine refuses Ctrl+Break for the
            // console's own process group (invalid handle), which Windows delivers.
            std::printf("Wine cannot send %s; not checked\n", request.name);
            continue;
        }
        ASSERT_TRUE(sent);
        // A generous bound: the machine may be busy; the signal arrives in far less.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return signals_seen.size() > before; }));
        expected.push_back(request.signal);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(signals_seen, expected);
    EXPECT_NE(callback_thread, std::this_thread::get_id());
}

} // namespace
