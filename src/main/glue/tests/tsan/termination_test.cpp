#include "glue/termination.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "thalvix/callbacks.h"
#include "thalvix/error.h"

namespace {

using namespace std::chrono_literals;

// What the watch asked for; its services are plain function pointers, so they report here.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int exit_requests = 0;
    std::vector<int> forced;
};
Calls* termination_calls = nullptr;

void record_exit_request() {
    std::lock_guard lock(termination_calls->mutex);
    ++termination_calls->exit_requests;
    termination_calls->changed.notify_all();
}

void record_forced_exit(int status) {
    std::lock_guard lock(termination_calls->mutex);
    termination_calls->forced.push_back(status);
    termination_calls->changed.notify_all();
}

class TerminationWatchTest : public ::testing::Test {
protected:
    TerminationWatchTest() { termination_calls = &calls_; }
    ~TerminationWatchTest() override { termination_calls = nullptr; }

    glue::TerminationServices services(std::chrono::milliseconds grace) {
        return {&record_exit_request, &record_forced_exit, grace};
    }
    // Hands the watch `signals` with stderr captured and waits (with a bound far beyond any
    // grace used here) until a forced end was asked for; expects one request for an orderly
    // end and one forced end with the first signal's status. Returns what the watch printed.
    std::string forced_end_after(glue::TerminationWatch& watch, std::initializer_list<int> signals) {
        ::testing::internal::CaptureStderr();
        for (const int signal : signals) {
            watch.on_signal(signal);
        }
        bool forced = false;
        {
            std::unique_lock lock(calls_.mutex);
            forced = calls_.changed.wait_for(lock, 60s, [this] { return !calls_.forced.empty(); });
        }
        std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(forced) << "the end was never forced";
        EXPECT_EQ(calls_.exit_requests, 1);
        EXPECT_EQ(calls_.forced, std::vector<int>{128 + *signals.begin()});
        return printed;
    }

    Calls calls_;
};

TEST_F(TerminationWatchTest, AProgramThatEndsInTimeIsNeverForced) {
    glue::TerminationWatch watch(services(1h));
    watch.on_signal(SIGTERM);
    EXPECT_EQ(calls_.exit_requests, 1);
    watch.finish();
    // A signal after the end changes nothing.
    watch.on_signal(SIGINT);
    EXPECT_EQ(calls_.exit_requests, 1);
    EXPECT_TRUE(calls_.forced.empty());
}

TEST_F(TerminationWatchTest, AProgramThatDoesNotEndIsForcedAfterTheGracePeriod) {
    glue::TerminationWatch watch(services(20ms));
    EXPECT_EQ(forced_end_after(watch, {SIGTERM}),
              "[qx] SIGTERM received: the program ends\n"
              "[qx] The program did not end by itself after SIGTERM; it ends now, with its saves written\n");
}

TEST_F(TerminationWatchTest, ASecondSignalEndsAtOnce) {
    // A grace far longer than the test may take: only the second Ctrl+C can force the end.
    glue::TerminationWatch watch(services(1h));
    forced_end_after(watch, {SIGINT, SIGINT});
}

TEST_F(TerminationWatchTest, WhileABoxWaitsForThePlayerTheEndIsForcedWithoutTheGracePeriod) {
    // The grace is far longer than the test may take: only the open box can force the end.
    glue::TerminationServices with_box = services(1h);
    with_box.orderly_end_blocked = &glue::modal_box_holds_end;
    glue::TerminationWatch watch(with_box);
    const auto box = std::make_unique<glue::ModalBoxScope>();
    EXPECT_EQ(forced_end_after(watch, {SIGTERM}),
              "[qx] SIGTERM received: the program ends\n"
              "[qx] A box waits for the player, so the program cannot end by itself; it ends now, with "
              "its saves written\n");
}

TEST_F(TerminationWatchTest, AClosedBoxLeavesTheGracePeriod) {
    glue::TerminationServices with_box = services(1h);
    with_box.orderly_end_blocked = &glue::modal_box_holds_end;
    { const glue::ModalBoxScope closed_again; }
    glue::TerminationWatch watch(with_box);
    watch.on_signal(SIGTERM);
    watch.finish();
    EXPECT_EQ(calls_.exit_requests, 1);
    EXPECT_TRUE(calls_.forced.empty());
}

// A box of a failure told in the background, which the player closes when the test says so.
std::atomic<bool> background_box_closed{false};
void show_background_box(const char*) {
    const glue::ModalBoxScope open;
    while (!background_box_closed.load()) {
        std::this_thread::sleep_for(1ms);
    }
}

// Whether the watch has asked if the orderly end is blocked, and what it heard.
std::atomic<int> end_blocked_answers{0};
bool record_end_blocked() {
    const bool blocked = glue::modal_box_holds_end();
    end_blocked_answers.fetch_add(blocked ? 2 : 1);
    return blocked;
}

// A write that failed while the program ran (a save tried again) shows its box on a thread the
// end never waits for: the box is modal for input, but leaves the grace period, in which the
// orderly end writes what is left (a mod option changed just before).
TEST_F(TerminationWatchTest, ABoxShownInTheBackgroundLeavesTheGracePeriod) {
    const thalvix::InstalledCallbacks saved = thalvix::installed_callbacks();
    thalvix::ErrorCallbacks error;
    error.show_error = &show_background_box;
    thalvix::set_callback_tables(saved.rsp, saved.renderer, saved.audio, saved.input, {}, saved.events, error,
                                 saved.threads);
    background_box_closed.store(false);
    end_blocked_answers.store(0);
    ::testing::internal::CaptureStderr();
    thalvix::report_error_in_background("Failed to write to the save file.");
    while (!glue::modal_box_open()) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(glue::modal_box_holds_end());

    glue::TerminationServices services = this->services(1h);
    services.orderly_end_blocked = &record_end_blocked;
    {
        glue::TerminationWatch watch(services);
        watch.on_signal(SIGTERM);
        while (end_blocked_answers.load() == 0) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(end_blocked_answers.load(), 1) << "the background box was taken for one that holds the end";
        if (end_blocked_answers.load() == 1) {
            watch.finish();
        }
    }
    EXPECT_EQ(calls_.exit_requests, 1);
    EXPECT_TRUE(calls_.forced.empty());

    background_box_closed.store(true);
    while (thalvix::background_error_pending()) {
        std::this_thread::sleep_for(1ms);
    }
    (void)::testing::internal::GetCapturedStderr();
    thalvix::set_callback_tables(saved.rsp, saved.renderer, saved.audio, saved.input, {}, saved.events, saved.error,
                                 saved.threads);
}

} // namespace
