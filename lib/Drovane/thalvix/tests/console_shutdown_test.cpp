/*
 * Checks that shutdown stops console threads and the boot context without letting them run on.
 * Each scenario first brings a thread to a known state (parked, spinning or idling), using
 * semaphores or a poll, then shuts down and inspects the event log. Log lines placed after a
 * blocking call act as tripwires: they appear only if code continued past a point where it had to
 * stop. Some tests then release the RDRAM and keep posting messages, to show that no thread still
 * touches guest memory.
 */
#include "thalvix/console_shutdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "console_harness.h"
#include "console_thread_state.h"
#include "thalvix/exit_flag.h"
#include "thalvix/external_messages.h"
#include "thalvix/message_queue.h"
#include "thalvix/scheduler.h"
#include "thalvix/threads.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using thalvix_test::ConsoleHarness;
using thalvix_test::kGenerous;

// The boot context parks on another host thread, so this polls every millisecond. It gives up
// after kGenerous, so a context that never parks fails the test instead of hanging it.
bool boot_context_parks() {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (thalvix::detail::parked_boot_contexts() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The boot code runs on the game start thread, which has no console thread of its own.
// Whatever would block or preempt it parks it (it touches no OSThread at guest address 0,
// which lies outside RDRAM and would fault), and shutdown releases it to unwind.
struct BootAction {
    const char* name;
    std::function<void(ConsoleHarness&)> act;
};

TEST(BootContext, ParksInsteadOfBlockingUntilShutdownReleasesIt) {
    const BootAction actions[] = {
        {"blocking receive on an empty queue",
         [](ConsoleHarness& h) {
             h.create_queue(0, 1);
             thalvix::recv_mesg(h.rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
         }},
        {"blocking send to a full queue",
         [](ConsoleHarness& h) {
             // With room for one message, the first send fills the queue and returns 0, and the
             // second has to block.
             h.create_queue(0, 1);
             EXPECT_EQ(thalvix::send_mesg(h.rdram(), h.queue(0), 1, thalvix::kMesgBlock), 0);
             thalvix::send_mesg(h.rdram(), h.queue(0), 2, thalvix::kMesgBlock);
         }},
        {"stopping itself", [](ConsoleHarness& h) { thalvix::stop_thread(h.rdram(), 0); }},
        {"pause_self", [](ConsoleHarness& h) { pause_self(h.rdram()); }},
        {"one idle step", [](ConsoleHarness& h) { thalvix::pause_once(h.rdram()); }},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        // Each action gets its own harness, whose destructor finishes before the next one is
        // built.
        ConsoleHarness h;
        h.boot([&] {
            // Nothing to act on: no priority to change, none to report.
            thalvix::set_thread_priority(h.rdram(), 0, 50);
            EXPECT_EQ(thalvix::get_thread_priority(h.rdram(), 0), 0);
            EXPECT_EQ(thalvix::get_thread_id(h.rdram(), 0), 0);
            // The action is not expected to return; if it did, the next line would put an entry in
            // the log, which is checked to be empty.
            action.act(h);
            h.log("boot went on");
        });
        // Waiting for the park first makes sure that shutdown releases a context that really
        // blocked, not one it overtook on the way.
        ASSERT_TRUE(boot_context_parks());
        EXPECT_FALSE(h.boot_unwound());
        EXPECT_TRUE(h.shutdown());
        EXPECT_TRUE(h.boot_unwound());
        EXPECT_THAT(h.events(), IsEmpty());
        // The count is shared by all rounds. It has to be back at zero, or boot_context_parks()
        // would succeed at once in the next round.
        EXPECT_EQ(thalvix::detail::parked_boot_contexts(), 0);
    }
}

TEST(BootContext, DestroyingItselfEndsTheBootCode) {
    ConsoleHarness h;
    thalvix::LightweightSemaphore done;
    h.boot([&] {
        // destroy_thread() leaves the body by an exception, so the signal comes from a destructor,
        // which runs during unwinding as well as on a normal return. The empty log tells the two
        // apart.
        struct Done {
            thalvix::LightweightSemaphore& s;
            ~Done() { s.signal(); }
        } on_exit{done};
        thalvix::destroy_thread(h.rdram(), 0);
        h.log("boot went on");
    });
    ASSERT_TRUE(done.wait_for(kGenerous));
    EXPECT_TRUE(h.shutdown());
    EXPECT_TRUE(h.boot_unwound());
    EXPECT_THAT(h.events(), IsEmpty());
}

TEST(BootContext, OnlyTheFirstStartIsDirectALaterOneGoesThroughTheRunQueue) {
    ConsoleHarness h;
    thalvix::LightweightSemaphore idling;
    const auto late = h.entry([&](std::uint64_t) {
        h.log("late thread runs");
        h.finish();
    });
    const auto idle = h.entry([&](std::uint64_t) {
        h.log("idle runs");
        h.create(1, 1, late, 20);
        h.create_queue(0, 1);
        idling.signal();
        pause_self(h.rdram());
    });
    h.boot([&] {
        h.create(0, 0, idle, 0);
        // This first start lets the idle thread run while the boot code keeps going on its own
        // host thread, which is why it can wait for `idling` below.
        thalvix::start_thread(h.rdram(), h.thread(0));
        // Let the idle thread settle in its idle wait before the boot code goes on.
        idling.wait();
        // The second start queues thread 1 and parks the boot context, so "boot went on" is never
        // logged.
        thalvix::start_thread(h.rdram(), h.thread(1));
        h.log("boot went on");
    });
    ASSERT_TRUE(boot_context_parks());
    EXPECT_THAT(h.events(), ElementsAre("idle runs"));
    // Priority 20 beats the idle thread's 0, yet thread 1 stays queued: the idle thread is waiting
    // and has not reached a scheduling point.
    EXPECT_EQ(h.os_thread(1).queue, thalvix::kRunQueue);
    // The late thread gets the turn at the idle thread's next scheduling point.
    thalvix::post_external_message(h.queue(0), 1, false);
    ASSERT_TRUE(h.wait_finished());
    EXPECT_THAT(h.events(), ElementsAre("idle runs", "late thread runs"));
    EXPECT_TRUE(h.shutdown());
    EXPECT_TRUE(h.boot_unwound());
}

TEST(ConsoleShutdown, WaitsForTheRunningThreadToParkAtItsNextSchedulingPoint) {
    ConsoleHarness h;
    thalvix::LightweightSemaphore spinning;
    std::atomic<bool> go{false};
    const auto receiver = h.entry([&](std::uint64_t) {
        thalvix::recv_mesg(h.rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
        h.log("receiver ran after exit");
    });
    const auto main = h.entry([&](std::uint64_t) {
        h.create_queue(0, 2);
        h.create(2, 2, receiver, 20);
        // The receiver's priority 20 beats main's 10, so it runs at once, blocks on the empty
        // queue and hands the turn back.
        thalvix::start_thread(h.rdram(), h.thread(2));
        h.log("main spins");
        spinning.signal();
        // This yields the host thread only. It is no console scheduling point, so main keeps the
        // turn until `go` is set.
        while (!go.load()) {
            std::this_thread::yield();
        }
        h.guest_word(1) = 1; // still allowed: shutdown waits for this thread
        // Normally this message would wake the receiver and preempt main. As shutdown has already
        // begun, main parks inside the call and the receiver does not run, so neither logs
        // anything more.
        thalvix::send_mesg(h.rdram(), h.queue(0), 5, thalvix::kMesgNoBlock);
        h.log("main went on after exit");
    });
    const auto idle = h.entry([&](std::uint64_t) {
        h.create(1, 1, main, 10);
        thalvix::start_thread(h.rdram(), h.thread(1));
        h.log("idle ran after exit");
    });
    h.boot([&] {
        h.create(0, 0, idle, 0);
        thalvix::start_thread(h.rdram(), h.thread(0));
    });
    ASSERT_TRUE(spinning.wait_for(kGenerous));
    // Main is still spinning, so the 20 ms run out and the call reports failure; the shutdown it
    // started remains in effect.
    EXPECT_FALSE(thalvix::shutdown_console_threads(20ms));
    go.store(true);
    EXPECT_TRUE(h.shutdown());
    h.release_rdram();
    // Host threads that still post find nobody who touches guest memory.
    for (std::uint32_t i = 0; i < 8; i++) {
        thalvix::post_external_message(h.queue(0), i, false);
        thalvix::post_event_message(h.queue(0), i);
    }
    // Leaves time for a stray delivery to show itself before the test ends.
    std::this_thread::sleep_for(20ms);
    EXPECT_THAT(h.events(), ElementsAre("main spins"));
}

TEST(ConsoleShutdown, WakesAThreadIdlingForExternalMessagesAndParksIt) {
    ConsoleHarness h;
    const auto idle = h.entry([&](std::uint64_t) {
        h.create_queue(0, 4);
        // finish() signals just before it idles, so the test can start the shutdown as soon as
        // wait_finished() returns.
        h.finish();
    });
    h.boot([&] {
        h.create(0, 0, idle, 0);
        thalvix::start_thread(h.rdram(), h.thread(0));
    });
    ASSERT_TRUE(h.wait_finished());
    EXPECT_TRUE(h.shutdown());
    EXPECT_TRUE(thalvix::exit_flag().load());
    h.release_rdram();
    for (std::uint32_t i = 0; i < 8; i++) {
        thalvix::post_event_message(h.queue(0), i);
    }
    std::this_thread::sleep_for(20ms);
}

} // namespace
