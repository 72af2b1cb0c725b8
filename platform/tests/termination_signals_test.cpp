#include "platform/termination_signals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

// SIGTERM and SIGINT, sent to this very process, no longer end it: each reaches the callback,
// in order, on the watching thread.
TEST(TerminationSignals, ReachTheCallbackOnAThreadOfItsOwnInsteadOfEndingTheProcess) {
    ASSERT_TRUE(platform::watch_termination_signals(&record));
    EXPECT_TRUE(platform::watch_termination_signals(&record)) << "a second call changes nothing";
    {
        std::lock_guard lock(mutex);
        signals_seen.clear();
    }
    // One at a time: two signals pending together may be taken in either order.
    for (const int signal : {SIGTERM, SIGINT}) {
        std::unique_lock lock(mutex);
        const std::size_t before = signals_seen.size();
        ASSERT_EQ(kill(getpid(), signal), 0);
        // A generous bound: the machine may be busy; the signal arrives in far less.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return signals_seen.size() > before; }));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(signals_seen, (std::vector<int>{SIGTERM, SIGINT}));
    EXPECT_NE(callback_thread, std::this_thread::get_id());
}

} // namespace
