/*
 * Checks the scheduler that lets one console thread run at a time: starting and preempting, order
 * in the run queue, priority changes, stopping, destroying and shutdown. The console tests create
 * guest threads in a ConsoleHarness, let them log, and compare the log with the one order the
 * priorities allow. Threads hand over the turn inside calls such as start_thread, send_mesg or a
 * blocking receive, so the log is exact even though each console thread has a host thread of its
 * own. An idle thread that calls finish() gets there once the others have ended, blocked or
 * stopped.
 */
#include "thalvix/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "console_harness.h"
#include "platform/thread_name.h"
#include "test_support/exact_output.h"
#include "thalvix/callbacks.h"
#include "thalvix/exit_flag.h"
#include "thalvix/message_queue.h"
#include "thalvix/thread_cleanup.h"
#include "thalvix/thread_queue.h"
#include "thalvix/threads.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using thalvix_test::ConsoleHarness;
using thalvix_test::kGenerous;

// Passed to h.walk() to list the threads that are ready to run, first in line first; the running
// thread is not in it.
constexpr std::uint32_t kRun = thalvix::kRunQueue;

// Writes an event when the scope that holds it is left, also by unwinding.
struct LogOnExit {
    ConsoleHarness& h;
    std::string event;
    ~LogOnExit() { h.log(event); }
};

class Scheduler : public ::testing::Test {
protected:
    ConsoleHarness h;
    std::uint8_t* rdram() { return h.rdram(); }
    std::uint32_t t(int i) { return ConsoleHarness::thread(i); }
};

TEST_F(Scheduler, StartsPreemptsAndHandsOverInPriorityOrder) {
    enum { kIdle, kMain, kLow, kHigh };
    thalvix::LightweightSemaphore high_gone;
    const auto high = h.entry([&](std::uint64_t) {
        // Tied to the end of the host thread, not of the entry function, so the test can tell that
        // the host thread is really gone.
        thalvix_test::signal_at_host_thread_exit(high_gone);
        h.log("high runs");
    });
    const auto low = h.entry([&](std::uint64_t) {
        h.log("low runs");
        // Main is blocked on this queue and outranks low, 10 against 5, so it takes 42 and
        // finishes before this call returns.
        thalvix::send_mesg(rdram(), h.queue(0), 42, thalvix::kMesgNoBlock);
        h.log("low after send");
    });
    const auto main = h.entry([&](std::uint64_t arg) {
        h.log("main runs with arg " + std::to_string(arg));
        h.create(kLow, 3, low, 5);
        // Low ranks below main, 5 against 10, so starting it only queues it; high, at 20, runs to
        // its end inside its own start call.
        thalvix::start_thread(rdram(), t(kLow));
        h.log("main after starting low");
        h.create(kHigh, 4, high, 20);
        thalvix::start_thread(rdram(), t(kHigh));
        h.log("main resumes");
        thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
        h.log("main got " + std::to_string(h.guest_word(0)));
    });
    const auto idle = h.entry([&](std::uint64_t) {
        h.log("idle runs");
        h.create_queue(0, 4);
        h.create(kMain, 2, main, 10, 77);
        thalvix::start_thread(rdram(), t(kMain));
        h.log("idle resumes");
        h.finish();
    });
    h.boot([&] {
        h.create(kIdle, 1, idle, 1);
        thalvix::start_thread(rdram(), t(kIdle));
    });
    ASSERT_TRUE(h.wait_finished());
    // A thread that returned from its entry has its host thread ended and joined.
    EXPECT_TRUE(high_gone.wait_for(kGenerous));
    EXPECT_THAT(h.events(), ElementsAre("idle runs", "main runs with arg 77", "main after starting low", "high runs",
                                        "main resumes", "low runs", "main got 42", "low after send", "idle resumes"));
    // Returning from the entry leaves the guest state as started; the end shows in the missing
    // host context checked below.
    EXPECT_EQ(h.os_thread(kMain).state, thalvix::kThreadStarted);
    // For kMain, which is 1, this is 0x80200000 - 0x1000 - 16 = 0x801FEFF0.
    EXPECT_EQ(h.os_thread(kMain).initial_stack, 0x80200000u - 0x1000u * kMain - 16);
    // Threads that returned from their entry have no host side any more.
    EXPECT_EQ(thalvix::host_context(h.os_thread(kHigh)), nullptr);
    EXPECT_EQ(thalvix::host_context(h.os_thread(kMain)), nullptr);
}

TEST_F(Scheduler, RunQueueKeepsPriorityOrderAndPreemptedThreadGoesAheadOfEquals) {
    enum { kControl, kIdle, kA, kB, kLow, kNew, kHigh };
    std::vector<int> seen_by_high;
    const auto worker = h.entry([&](std::uint64_t arg) { h.log("worker " + std::to_string(arg)); });
    const auto high = h.entry([&](std::uint64_t) {
        // Recorded here, while high runs, because only now is the preempted kNew back in the
        // queue; the test body checks it after the end.
        seen_by_high = h.walk(kRun);
        h.log("high");
    });
    const auto newest = h.entry([&](std::uint64_t) {
        h.log("new runs");
        h.create(kHigh, 6, high, 20);
        // High preempts here and kNew goes back ahead of kB and kA, its equals, so it resumes
        // before either worker.
        thalvix::start_thread(rdram(), t(kHigh));
        h.log("new resumes");
    });
    const auto idle = h.entry([&](std::uint64_t) { h.finish(); });
    const auto control = h.entry([&](std::uint64_t) {
        h.create(kIdle, 1, idle, 0);
        h.create(kA, 2, worker, 10, kA);
        h.create(kB, 3, worker, 10, kB);
        h.create(kLow, 4, worker, 5, kLow);
        h.create(kNew, 5, newest, 10);
        // Control has priority 30, above them all, so these starts only queue. A newcomer goes
        // ahead of equals: kB is started after kA, both at 10, and stands before it.
        for (int i : {kIdle, kA, kB, kLow}) {
            thalvix::start_thread(rdram(), t(i));
        }
        EXPECT_THAT(h.walk(kRun), ElementsAre(kB, kA, kLow, kIdle));
        thalvix::start_thread(rdram(), t(kNew));
        EXPECT_THAT(h.walk(kRun), ElementsAre(kNew, kB, kA, kLow, kIdle));
        h.log("control stops");
        // Address 0 stands for the caller. The turn passes to kNew, the head of the queue, and as
        // nothing starts control again the line after this is not reached.
        thalvix::stop_thread(rdram(), 0);
        h.log("control never resumes");
    });
    h.boot([&] {
        h.create(kControl, 0, control, 30);
        thalvix::start_thread(rdram(), t(kControl));
    });
    ASSERT_TRUE(h.wait_finished());
    EXPECT_THAT(seen_by_high, ElementsAre(kNew, kB, kA, kLow, kIdle));
    EXPECT_THAT(h.events(),
                ElementsAre("control stops", "new runs", "high", "new resumes", "worker 3", "worker 2", "worker 4"));
}

TEST_F(Scheduler, PriorityChanges) {
    enum { kControl, kIdle, kA, kB, kC, kD, kStopped };
    const auto idle = h.entry([&](std::uint64_t) { h.finish(); });
    const auto worker = h.entry([&](std::uint64_t arg) { h.log("worker " + std::to_string(arg)); });
    const auto stopper = h.entry([&](std::uint64_t) {
        thalvix::stop_thread(rdram(), t(kStopped));
        h.log("stopped thread resumed");
    });
    const auto control = h.entry([&](std::uint64_t) {
        h.create(kIdle, 1, idle, 0);
        thalvix::start_thread(rdram(), t(kIdle));
        for (int i : {kA, kB, kC, kD}) {
            // kA to kD are 2 to 5, so their priorities are 8, 7, 6 and 5, all below control's 30.
            h.create(i, i, worker, 10 - i, i);
            thalvix::start_thread(rdram(), t(i));
        }
        ASSERT_THAT(h.walk(kRun), ElementsAre(kA, kB, kC, kD, kIdle));

        // Raising a runnable thread that is not first moves it exactly once.
        thalvix::set_thread_priority(rdram(), t(kD), 7);
        EXPECT_THAT(h.walk(kRun), ElementsAre(kA, kD, kB, kC, kIdle));
        thalvix::set_thread_priority(rdram(), t(kC), 25);
        EXPECT_THAT(h.walk(kRun), ElementsAre(kC, kA, kD, kB, kIdle));
        EXPECT_EQ(thalvix::get_thread_priority(rdram(), t(kC)), 25);
        EXPECT_EQ(h.os_thread(kC).queue, kRun);

        // A stopped thread (started, in no queue) only has its priority stored.
        h.create(kStopped, 6, stopper, 40);
        thalvix::start_thread(rdram(), t(kStopped)); // runs and stops itself
        EXPECT_EQ(h.os_thread(kStopped).queue, 0u);
        // Storing 50 must not make the thread runnable: at that priority it would come before
        // control, though nobody has started it.
        thalvix::set_thread_priority(rdram(), t(kStopped), 50);
        EXPECT_EQ(h.os_thread(kStopped).priority, 50);
        EXPECT_EQ(h.os_thread(kStopped).queue, 0u);
        EXPECT_THAT(h.walk(kRun), ElementsAre(kC, kA, kD, kB, kIdle));

        // Setting the priority a thread already has does not preempt, even below a
        // runnable thread of higher priority; a real change does.
        thalvix::make_runnable(rdram(), t(kStopped));
        thalvix::set_thread_priority(rdram(), 0, 30);
        h.log("control keeps running");
        EXPECT_EQ(thalvix::get_thread_priority(rdram(), 0), 30);
        // At 29 control yields to the stopped thread at 50, which ends, and control is next again
        // because kC has only 25.
        thalvix::set_thread_priority(rdram(), 0, 29);
        h.log("control after lowering itself");
        // At 1 control falls behind the four workers, which run as 25, 8, 7 and 7 with kD before
        // kB; only idle, at 0, comes after control.
        thalvix::set_thread_priority(rdram(), 0, 1);
        h.log("control last");
    });
    h.boot([&] {
        h.create(kControl, 0, control, 30);
        thalvix::start_thread(rdram(), t(kControl));
    });
    ASSERT_TRUE(h.wait_finished());
    EXPECT_THAT(h.events(),
                ElementsAre("control keeps running", "stopped thread resumed", "control after lowering itself",
                            "worker 4", "worker 2", "worker 5", "worker 3", "control last"));
}

TEST_F(Scheduler, StartingAThreadThatIsNeitherNewNorStoppedChangesNothing) {
    enum { kControl, kIdle, kA, kB, kWaiter };
    const auto idle = h.entry([&](std::uint64_t) { h.finish(); });
    const auto worker = h.entry([&](std::uint64_t arg) { h.log("worker " + std::to_string(arg)); });
    const auto waiter = h.entry([&](std::uint64_t) {
        // No message is sent in this test, so the waiter stays blocked and its line must not show
        // up in the log.
        thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
        h.log("waiter received");
    });
    const auto control = h.entry([&](std::uint64_t) {
        h.create_queue(0, 1);
        h.create(kWaiter, 4, waiter, 40);
        thalvix::start_thread(rdram(), t(kWaiter)); // runs and waits on the empty queue
        h.create(kIdle, 1, idle, 0);
        h.create(kA, 2, worker, 10, kA);
        h.create(kB, 3, worker, 10, kB);
        for (int i : {kIdle, kA, kB}) {
            thalvix::start_thread(rdram(), t(i));
        }
        ASSERT_THAT(h.walk(kRun), ElementsAre(kB, kA, kIdle));
        // Runnable threads, a waiting thread (above the caller's priority) and the running
        // caller itself are all left where they are.
        for (int i : {kA, kB, kIdle, kWaiter, kControl}) {
            thalvix::start_thread(rdram(), t(i));
        }
        // Both lists must be as before: a thread linked in twice, or the waiter taken out of the
        // message queue, would show here.
        EXPECT_THAT(h.walk(kRun), ElementsAre(kB, kA, kIdle));
        EXPECT_THAT(h.walk(h.queue(0)), ElementsAre(kWaiter));
        EXPECT_EQ(h.os_thread(kControl).queue, 0u);
        h.log("control stops");
        thalvix::stop_thread(rdram(), 0);
    });
    h.boot([&] {
        h.create(kControl, 0, control, 30);
        thalvix::start_thread(rdram(), t(kControl));
    });
    ASSERT_TRUE(h.wait_finished());
    EXPECT_THAT(h.events(), ElementsAre("control stops", "worker 3", "worker 2"));
}

TEST_F(Scheduler, StopSelfWaitsForAStartFromAnotherThread) {
    enum { kIdle, kMain, kSleeper };
    const auto sleeper = h.entry([&](std::uint64_t) {
        h.log("sleeper stops itself");
        thalvix::stop_thread(rdram(), 0);
        h.log("sleeper resumed");
    });
    const auto main = h.entry([&](std::uint64_t) {
        h.create(kSleeper, 2, sleeper, 20);
        thalvix::start_thread(rdram(), t(kSleeper));
        h.log("main");
        thalvix::stop_thread(rdram(), t(kSleeper)); // another thread: no effect
        h.log("main after stopping sleeper");
        EXPECT_EQ(h.os_thread(kSleeper).queue, 0u);
        // This continues the sleeper inside its stop call and does not enter the entry function
        // again, hence "sleeper resumed" with no second "stops itself".
        thalvix::start_thread(rdram(), t(kSleeper));
        h.log("main resumes");
    });
    ASSERT_TRUE(h.run_under_idle(main, 10));
    EXPECT_THAT(h.events(), ElementsAre("sleeper stops itself", "main", "main after stopping sleeper",
                                        "sleeper resumed", "main resumes"));
}

TEST_F(Scheduler, DestroyingABlockedThreadTakesItOutAndEndsItsHostThread) {
    enum { kIdle, kMain, kVictim };
    thalvix::LightweightSemaphore victim_gone;
    std::atomic<bool> victim_unwound{false};
    const auto victim = h.entry([&](std::uint64_t) {
        thalvix_test::signal_at_host_thread_exit(victim_gone);
        // Its destructor runs only if the victim's host stack is unwound, which shows that objects
        // in a destroyed thread's frames are still cleaned up.
        struct Flag {
            std::atomic<bool>& f;
            ~Flag() { f.store(true); }
        } unwinding{victim_unwound};
        h.log("victim waits");
        thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
        h.log("victim received");
    });
    const auto main = h.entry([&](std::uint64_t) {
        h.create_queue(0, 2);
        h.create(kVictim, 2, victim, 20);
        thalvix::start_thread(rdram(), t(kVictim));
        EXPECT_THAT(h.walk(h.queue(0)), ElementsAre(kVictim));
        EXPECT_EQ(h.os_thread(kVictim).receive_queue, h.queue(0));
        // The victim is unlinked and loses its host context before this returns, and main keeps
        // the turn although the victim had priority 20.
        thalvix::destroy_thread(rdram(), t(kVictim));
        h.log("main keeps running");
        EXPECT_THAT(h.walk(h.queue(0)), IsEmpty());
        EXPECT_EQ(thalvix::host_context(h.os_thread(kVictim)), nullptr);
        // A priority change or a start cannot bring the dead thread back into a queue.
        thalvix::set_thread_priority(rdram(), t(kVictim), 30);
        thalvix::start_thread(rdram(), t(kVictim));
        EXPECT_THAT(h.walk(h.queue(0)), IsEmpty());
        EXPECT_THAT(h.walk(kRun), ElementsAre(kIdle));
        // With no receiver left the message stays in the ring, which is why validCount is 1 at the
        // end.
        thalvix::send_mesg(rdram(), h.queue(0), 1, thalvix::kMesgNoBlock);
        h.log("main sent");
        thalvix::destroy_thread(rdram(), t(kVictim)); // already gone: nothing happens
    });
    ASSERT_TRUE(h.run_under_idle(main, 10));
    // The victim unwinds on its own host thread, possibly after main has gone on, so the flag is
    // read only once that thread is gone. The wait also keeps the two locals it writes to alive.
    ASSERT_TRUE(victim_gone.wait_for(kGenerous));
    EXPECT_TRUE(victim_unwound.load());
    EXPECT_THAT(h.events(), ElementsAre("victim waits", "main keeps running", "main sent"));
    EXPECT_EQ(h.mesg_queue(0).validCount, 1);
}

TEST_F(Scheduler, DestroyingANeverStartedThreadEndsItWithoutRunningIt) {
    enum { kIdle, kUnborn };
    thalvix::LightweightSemaphore unborn_gone;
    const auto unborn = h.entry([&](std::uint64_t) { h.log("unborn ran"); });
    const auto idle = h.entry([&](std::uint64_t) {
        h.create(kUnborn, 1, unborn, 20);
        // At 20 the thread would run before idle as soon as it was started; destroyed first, it
        // never enters its entry and its guest state stays as created.
        thalvix::destroy_thread(rdram(), t(kUnborn));
        h.log("idle");
        h.finish();
    });
    h.boot([&] {
        h.create(kIdle, 0, idle, 0);
        thalvix::start_thread(rdram(), t(kIdle));
    });
    ASSERT_TRUE(h.wait_finished());
    EXPECT_THAT(h.events(), ElementsAre("idle"));
    EXPECT_EQ(h.os_thread(kUnborn).state, thalvix::kThreadCreated);
    EXPECT_EQ(thalvix::host_context(h.os_thread(kUnborn)), nullptr);
}

TEST_F(Scheduler, DestroyingItselfUnwindsTheHostStackAndHandsOver) {
    enum { kIdle, kMain, kSelf };
    std::function<void(int)> nest = [&](int depth) {
        LogOnExit guard{h, "unwound depth " + std::to_string(depth)};
        if (depth == 2) {
            // Does not return: the guards at depths 2, 1 and 0 log as the stack unwinds, and
            // depths 3 and 4 are not reached. Main gets the turn only after the last guard.
            thalvix::destroy_thread(rdram(), 0);
            h.log("after destroying itself");
        }
        if (depth < 4) {
            nest(depth + 1);
        }
    };
    const auto self = h.entry([&](std::uint64_t) { nest(0); });
    const auto main = h.entry([&](std::uint64_t) {
        h.create(kSelf, 2, self, 20);
        thalvix::start_thread(rdram(), t(kSelf));
        h.log("main resumes");
        EXPECT_EQ(thalvix::host_context(h.os_thread(kSelf)), nullptr);
    });
    ASSERT_TRUE(h.run_under_idle(main, 10));
    EXPECT_THAT(h.events(), ElementsAre("unwound depth 2", "unwound depth 1", "unwound depth 0", "main resumes"));
}

// Shutdown joins every console thread that ended, also one that ends after the cleanup
// worker saw the exit flag: a thread returning from its entry, and one destroyed by the
// thread that holds the turn while the exit begins.
TEST_F(Scheduler, ThreadsThatEndAsShutdownBeginsAreAllJoined) {
    enum { kIdle, kMain, kQuick, kVictim };
    thalvix::LightweightSemaphore ready, go, victim_gone;
    const auto quick = h.entry([&](std::uint64_t) { h.log("quick ends"); });
    const auto victim = h.entry([&](std::uint64_t) {
        thalvix_test::signal_at_host_thread_exit(victim_gone);
        thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
    });
    const auto main = h.entry([&](std::uint64_t) {
        h.create_queue(0, 1);
        h.create(kVictim, 3, victim, 20);
        thalvix::start_thread(rdram(), t(kVictim)); // runs and waits on the empty queue
        h.create(kQuick, 2, quick, 20);
        thalvix::start_thread(rdram(), t(kQuick)); // runs and ends
        // Reached with the quick thread ended and the victim blocked, which is the state the
        // shutdown has to start from.
        ready.signal();
        // Waiting on the host is no scheduling point: this thread keeps the turn meanwhile.
        go.wait();
        thalvix::destroy_thread(rdram(), t(kVictim));
        h.log("main destroyed the victim");
    });
    const auto idle = h.entry([&](std::uint64_t) {
        h.create(kMain, 1, main, 10);
        thalvix::start_thread(rdram(), t(kMain));
        h.finish();
    });
    h.boot([&] {
        h.create(kIdle, 0, idle, 0);
        thalvix::start_thread(rdram(), t(kIdle));
    });
    ASSERT_TRUE(ready.wait_for(kGenerous));
    thalvix::exit_flag().store(true);
    thalvix::stop_cleanup_thread(); // the worker is gone before the victim ends
    // Lets main destroy the victim with the exit flag set and the cleanup worker stopped, so
    // something else has to join the victim's host thread.
    go.signal();
    EXPECT_TRUE(h.shutdown());
    // The destroyed thread's host thread may not have ended yet: stopping the cleanup waits
    // for it to queue itself and joins it, so it is gone once the stop returns.
    thalvix::stop_cleanup_thread();
    // No waiting here: the semaphore must already be signalled, since the stop returns only after
    // the join.
    EXPECT_TRUE(victim_gone.try_wait());
    EXPECT_EQ(thalvix::threads_awaiting_cleanup(), 0);
    EXPECT_THAT(h.events(), ElementsAre("quick ends", "main destroyed the victim"));
}

TEST_F(Scheduler, ReportsTheCallersThreadIdPriorityAndHostName) {
    enum { kIdle, kNamed };
    std::string host_name;
    const auto named = h.entry([&](std::uint64_t) {
        EXPECT_EQ(thalvix::get_current_thread(), t(kNamed));
        EXPECT_TRUE(thalvix::is_game_thread());
        EXPECT_EQ(thalvix::get_thread_id(rdram(), 0), -1);
        EXPECT_EQ(thalvix::get_thread_priority(rdram(), 0), 12);
        host_name = platform::current_thread_name();
    });
    const auto idle = h.entry([&](std::uint64_t) {
        // An id of -1 must survive the trip through guest memory with its sign, and it appears as
        // such in the host thread's name.
        h.create(kNamed, -1, named, 12);
        EXPECT_EQ(thalvix::get_thread_id(rdram(), t(kNamed)), -1);
        thalvix::start_thread(rdram(), t(kNamed));
        h.finish();
    });
    h.boot([&] {
        // While booting there is no console thread yet, so the current one is 0, but the booting
        // host thread counts as a game thread.
        EXPECT_EQ(thalvix::get_current_thread(), 0u);
        EXPECT_TRUE(thalvix::is_game_thread());
        h.create(kIdle, 0, idle, 0);
        thalvix::start_thread(rdram(), t(kIdle));
    });
    ASSERT_TRUE(h.wait_finished());
    EXPECT_EQ(host_name, "Game Thread -1");
    EXPECT_FALSE(thalvix::is_game_thread());
    EXPECT_EQ(thalvix::get_current_thread(), 0u);
}

TEST(ConsoleThreadNames, DefaultAndCallback) {
    OSThread thread{};
    thread.id = 3;
    EXPECT_EQ(thalvix::game_thread_name(&thread), "Game Thread 3");
    thread.id = -1;
    EXPECT_EQ(thalvix::game_thread_name(&thread), "Game Thread -1");

    thalvix::ThreadCallbacks threads;
    threads.name_game_thread = [](std::string& out, const OSThread* t) { out = "Audio " + std::to_string(t->id); };
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, threads);
    EXPECT_EQ(thalvix::game_thread_name(&thread), "Audio -1");
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
}

TEST(HostSchedulingLevels, AboveFourIsRejected) {
    for (unsigned level = 0; level <= 4; level++) {
        EXPECT_NO_THROW(thalvix::check_thread_priority(level));
    }
    // Caught by hand because the message is checked too; ADD_FAILURE covers the case where nothing
    // is thrown.
    try {
        thalvix::check_thread_priority(5);
        ADD_FAILURE() << "level 5 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid thread priority!");
    }
}

TEST(SchedulerDeathTest, NoThreadsLeftToRunEndsTheProcess) {
    // This style runs the test again in a new process for the child, as plain forking is
    // unreliable once host threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ConsoleHarness h;
            const auto lonely = h.entry([&](std::uint64_t) {
                h.create_queue(0, 1);
                // Nothing can send to this queue and there is no idle thread, so blocking here
                // leaves nothing to run and ends the process with status 1.
                thalvix::recv_mesg(h.rdram(), h.queue(0), 0, thalvix::kMesgBlock);
            });
            h.boot([&] {
                h.create(0, 0, lonely, 10);
                thalvix::start_thread(h.rdram(), h.thread(0));
            });
            h.wait_finished();
        },
        ::testing::ExitedWithCode(1),
        test_support::matches_whole("No threads left to run!\nExiting with exit status '1'\\. "
                                    "Function resume_next_thread, at file lib/Drovane/thalvix/src/scheduler:[0-9]+\n"));
}

} // namespace
