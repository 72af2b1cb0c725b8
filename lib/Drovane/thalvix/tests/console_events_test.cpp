// Timer and retrace messages reaching console threads: the Timer and VI threads post them
// from their own host threads, and a console thread idling in pause_self delivers them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "console_harness.h"
#include "events_state.h"
#include "thalvix/count.h"
#include "thalvix/events.h"
#include "thalvix/external_messages.h"
#include "thalvix/game_started.h"
#include "thalvix/message_queue.h"
#include "thalvix/scheduler.h"
#include "thalvix/threads.h"
#include "thalvix/timers.h"
#include "thalvix/vi.h"
#include "thalvix/vi_thread.h"

namespace {

using ::testing::ElementsAre;
using thalvix_test::ConsoleHarness;

constexpr std::uint32_t kTimer = 0x80050000u;

bool game_running() {
    return true;
}

class ConsoleEvents : public ::testing::Test {
protected:
    // This runs while `h` is still alive, so the host threads that post messages are stopped
    // before the harness shuts the console down and gives up its RDRAM. The resets clear
    // registrations held outside the fixture, so a queue address from one test does not carry over
    // into the next.
    void TearDown() override {
        thalvix::stop_vi_thread();
        thalvix::stop_timer_thread();
        thalvix::set_game_started_query(nullptr);
        thalvix::detail::reset_vi_state();
        thalvix::detail::reset_event_targets();
    }

    std::uint8_t* rdram() { return h.rdram(); }

    // Boots an idle thread of priority 0 that idles in pause_self, and `main` at priority 10.
    void run(std::function<void(std::uint64_t)> main) {
        // Both entries are registered before boot(), so the harness's entry map is not modified
        // while console threads look their bodies up in it.
        const auto main_entry = h.entry(std::move(main));
        const auto idle = h.entry([this, main_entry](std::uint64_t) {
            h.create(1, 1, main_entry, 10);
            thalvix::start_thread(rdram(), h.thread(1));
            pause_self(rdram());
        });
        h.boot([this, idle] {
            h.create(0, 0, idle, 0);
            thalvix::start_thread(rdram(), h.thread(0));
        });
        // A failed ASSERT here returns from run() only; the test body still goes on to its own
        // expectations.
        ASSERT_TRUE(h.wait_finished());
    }

    ConsoleHarness h;
};

TEST_F(ConsoleEvents, TimerMessagesWakeAConsoleThreadBlockedOnTheTimersQueue) {
    thalvix::start_timer_thread(rdram());
    run([&](std::uint64_t) {
        h.create_queue(0, 4);
        // The interval is 2 * 46875 = 93750 ticks, or 2 ms. The message 0x51 is logged in decimal,
        // hence "timer 81".
        thalvix::set_timer(rdram(), kTimer, 0, 2 * thalvix::kCountTicksPerMs, h.queue(0), 0x51);
        for (int i = 0; i < 3; i++) {
            thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
            h.log("timer " + std::to_string(h.guest_word(0)));
        }
        thalvix::stop_timer(kTimer);
        h.finish();
    });
    EXPECT_THAT(h.events(), ElementsAre("timer 81", "timer 81", "timer 81"));
}

TEST_F(ConsoleEvents, RetraceAndAudioMessagesReachTheGameOnceItRuns) {
    thalvix::set_game_started_query(game_running);
    thalvix::start_vi_thread(rdram());
    run([&](std::uint64_t) {
        h.create_queue(0, 8);
        thalvix::set_event_mesg(thalvix::kEventAi, h.queue(0), 0xA1);
        thalvix::vi_set_event(h.queue(0), 0x71, 1);
        int retraces = 0;
        int audio = 0;
        // The loop ends on the third retrace, before that tick's audio message is received:
        // retrace, audio, retrace, audio, retrace leaves `audio` at 2. An audio message that
        // arrives before vi_set_event() can only raise it, so the check is a lower bound.
        while (retraces < 3) {
            thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
            (h.guest_word(0) == 0x71 ? retraces : audio)++;
        }
        // Each tick sends its retrace first, then the audio message.
        EXPECT_GE(audio, 2);
        h.log("three retraces");
        h.finish();
    });
    EXPECT_THAT(h.events(), ElementsAre("three retraces"));
}

} // namespace
