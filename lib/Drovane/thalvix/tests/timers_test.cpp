#include "thalvix/timers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "armed_timers.h"
#include "console_harness.h"
#include "external_message_queue.h"
#include "manual_clock.h"
#include "platform/virtual_memory.h"
#include "test_support/scoped_environment.h"
#include "thalvix/count.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using thalvix_test::kGenerous;

constexpr std::uint32_t kQueue = 0x80060000u;

constexpr std::uint32_t timer(int i) {
    return 0x80050000u + 0x20u * static_cast<std::uint32_t>(i);
}

constexpr std::uint64_t ticks(std::chrono::milliseconds ms) {
    return static_cast<std::uint64_t>(ms.count()) * thalvix::kCountTicksPerMs;
}

void discard_external_messages() {
    thalvix::QueuedMessage record{};
    while (thalvix::detail::external_queue().try_dequeue(record)) {
    }
}

class ArmedTimers : public ::testing::Test {
protected:
    OSTimer& os_timer(int i) { return thalvix::guest_struct<OSTimer>(rdram_.rdram(), timer(i)); }
    void arm(int i, std::uint64_t value) {
        os_timer(i).value = value;
        armed.arm(timer(i));
    }
    std::vector<std::uint32_t> drain() {
        std::vector<std::uint32_t> order;
        while (!armed.empty()) {
            order.push_back(armed.take_first().timer);
        }
        return order;
    }

    platform::RdramReservation rdram_ = platform::RdramReservation::create();
    thalvix::detail::ArmedTimers armed{rdram_.rdram()};
};

TEST_F(ArmedTimers, OrdersByValueThenByAddress) {
    arm(3, 500);
    arm(2, 100);
    arm(1, 500);
    arm(0, 900);
    EXPECT_EQ(armed.first().value, 100u);
    EXPECT_THAT(drain(), ElementsAre(timer(2), timer(1), timer(3), timer(0)));
}

TEST_F(ArmedTimers, ArmingAgainMovesTheTimerToItsNewValueOnce) {
    arm(0, 100);
    arm(1, 200);
    arm(0, 300);
    arm(1, 200);
    EXPECT_EQ(armed.size(), 2u);
    EXPECT_THAT(drain(), ElementsAre(timer(1), timer(0)));
}

TEST_F(ArmedTimers, DisarmFindsTheTimerWhateverItsValueSaysNow) {
    arm(0, 100);
    os_timer(0).value = 5000; // rewritten in guest memory while armed
    armed.disarm(timer(0));
    armed.disarm(timer(1)); // never armed: nothing happens
    EXPECT_TRUE(armed.empty());
}

// Timers on the Timer Thread and the steady clock. Every message it sends becomes an
// external message, which these tests take straight off the external queue.
class TimerThread : public ::testing::Test {
protected:
    void SetUp() override {
        discard_external_messages();
        thalvix::start_timer_thread(rdram());
    }
    void TearDown() override {
        thalvix::stop_timer_thread();
        discard_external_messages();
    }

    std::uint8_t* rdram() { return rdram_.rdram(); }
    OSTimer& os_timer(int i) { return thalvix::guest_struct<OSTimer>(rdram(), timer(i)); }

    // The next message a timer sent, with the time it arrived.
    struct Arrival {
        std::uint32_t message;
        thalvix::SteadyTime at;
    };
    Arrival next_message() {
        thalvix::QueuedMessage record{};
        if (!thalvix::detail::external_queue().wait_dequeue_for(record, kGenerous)) {
            ADD_FAILURE() << "no timer message";
            return {0, {}};
        }
        EXPECT_EQ(record.queue, kQueue);
        EXPECT_FALSE(record.jam);
        EXPECT_FALSE(record.requeue_if_blocked);
        return {record.message, std::chrono::steady_clock::now()};
    }
    // Messages in arrival order until (and with) `last`.
    std::vector<std::uint32_t> messages_until(std::uint32_t last) {
        std::vector<std::uint32_t> got;
        do {
            got.push_back(next_message().message);
        } while (got.back() != last && got.back() != 0);
        return got;
    }

    platform::RdramReservation rdram_ = platform::RdramReservation::create();
};

// A ManualClock for the Timer Thread of one test, made once the thread SetUp started on the
// steady clock has stopped; the thread the test starts ends before the clock it reads goes away.
struct ClockedTimerThread {
    explicit ClockedTimerThread(std::chrono::nanoseconds since_base) : clock(since_base) {}
    ~ClockedTimerThread() {
        clock.release();
        thalvix::stop_timer_thread();
    }
    thalvix_test::ManualClock clock;
};

TEST_F(TimerThread, IntervalTimerFiresAfterEachIntervalAndNeverSooner) {
    const auto armed_at = std::chrono::steady_clock::now();
    thalvix::set_timer(rdram(), timer(0), 0, ticks(10ms), kQueue, 1);
    std::vector<thalvix::SteadyTime> arrivals;
    for (int i = 0; i < 10; i++) {
        arrivals.push_back(next_message().at);
    }
    thalvix::stop_timer(timer(0));
    // Each expiry re-arms at the count then plus the interval; expiries can come late on
    // a busy machine but never early (a microsecond of rounding aside).
    // (Arrival gaps say nothing: the receiving side wakes late by varying amounts.)
    for (std::size_t i = 0; i < arrivals.size(); i++) {
        EXPECT_GE(arrivals[i] - armed_at, (i + 1) * (10ms - 10us)) << "expiry " << i;
    }
}

TEST_F(TimerThread, ZeroCountdownAndIntervalFiresAtOnceAndOnce) {
    thalvix::set_timer(rdram(), timer(0), 0, 0, kQueue, 1);
    thalvix::set_timer(rdram(), timer(1), ticks(30ms), 0, kQueue, 2);
    EXPECT_THAT(messages_until(2), ElementsAre(1u, 2u));
}

TEST_F(TimerThread, EqualExpiriesFireInAddressOrder) {
    // Armed while the thread is stopped, so that all three wait in its order together.
    thalvix::stop_timer_thread();
    thalvix::set_timer(rdram(), timer(2), 0, 0, kQueue, 2);
    thalvix::set_timer(rdram(), timer(1), 0, 0, kQueue, 1);
    thalvix::set_timer(rdram(), timer(3), 0, 0, kQueue, 3);
    const std::uint64_t due = thalvix::count_now() + ticks(20ms);
    os_timer(1).value = due;
    os_timer(2).value = due;
    os_timer(3).value = due - 1;
    thalvix::start_timer_thread(rdram());
    EXPECT_THAT(messages_until(2), ElementsAre(3u, 1u, 2u));
}

TEST_F(TimerThread, StoppedTimerSendsNothingAndStoppingAnExpiredOneDoesNothing) {
    // Posted while the thread is stopped, so the stop surely comes before the expiry however
    // slowly this test runs (a stop racing the expiry has a test of its own).
    thalvix::stop_timer_thread();
    thalvix::set_timer(rdram(), timer(0), ticks(20ms), 0, kQueue, 1);
    thalvix::stop_timer(timer(0));
    thalvix::set_timer(rdram(), timer(1), ticks(60ms), 0, kQueue, 2);
    thalvix::start_timer_thread(rdram());
    EXPECT_THAT(messages_until(2), ElementsAre(2u));
    thalvix::stop_timer(timer(1));
    thalvix::set_timer(rdram(), timer(2), ticks(1ms), 0, kQueue, 3);
    EXPECT_THAT(messages_until(3), ElementsAre(3u));
}

TEST_F(TimerThread, ArmingAnArmedTimerAgainFiresItOnceAtTheNewTime) {
    thalvix::stop_timer_thread();
    ClockedTimerThread on_clock(1s);
    thalvix_test::ManualClock& clock = on_clock.clock;
    thalvix::start_timer_thread(rdram());
    // The Timer Thread has timer 0 in its order and reads the clock to wait for it; the game
    // arms it again, and more timers, while the console's time stands still.
    clock.hold_next_reading();
    thalvix::set_timer(rdram(), timer(0), ticks(200ms), 0, kQueue, 1);
    ASSERT_TRUE(clock.wait_until_held(kGenerous));
    thalvix::set_timer(rdram(), timer(1), ticks(300ms), 0, kQueue, 2);
    thalvix::set_timer(rdram(), timer(0), ticks(400ms), 0, kQueue, 3);
    thalvix::set_timer(rdram(), timer(2), ticks(450ms), 0, kQueue, 4);
    // The reading then finds every expiry past, the old one of timer 0 first.
    clock.advance(1s);
    clock.release();
    // Fired at the old time it would come before 2; fired twice, it would come twice.
    EXPECT_THAT(messages_until(4), ElementsAre(2u, 3u, 4u));
    thalvix::set_timer(rdram(), timer(3), 0, 0, kQueue, 5);
    EXPECT_THAT(messages_until(5), ElementsAre(5u)) << "nothing more from timer 0";
}

TEST_F(TimerThread, NoMessageFollowsAStopThatCameJustAsTheTimerWasDue) {
    thalvix::stop_timer_thread();
    ClockedTimerThread on_clock(1s);
    thalvix_test::ManualClock& clock = on_clock.clock;
    clock.hold_next_reading();
    thalvix::start_timer_thread(rdram());
    thalvix::set_timer(rdram(), timer(0), ticks(1ms), 0, kQueue, 1);
    // The Timer Thread reads the clock to see whether the timer is due; at that moment the
    // time passes the expiry and the game stops the timer.
    ASSERT_TRUE(clock.wait_until_held(kGenerous));
    clock.advance(2ms);
    thalvix::stop_timer(timer(0));
    clock.release();
    thalvix::set_timer(rdram(), timer(1), 0, 0, kQueue, 2);
    EXPECT_THAT(messages_until(2), ElementsAre(2u));
}

TEST_F(TimerThread, StopsWithATimerPendingAndStartsAgainWithNoneArmed) {
    thalvix::set_timer(rdram(), timer(0), ticks(30ms), 0, kQueue, 1);
    thalvix::stop_timer_thread();
    thalvix::stop_timer_thread(); // nothing left to join
    // On a slow machine the timer may have fired before the stop.
    discard_external_messages();
    thalvix::start_timer_thread(rdram());
    thalvix::start_timer_thread(rdram()); // runs already
    thalvix::set_timer(rdram(), timer(1), ticks(60ms), 0, kQueue, 2);
    // The timer armed before the stop was forgotten with the thread's order.
    EXPECT_THAT(messages_until(2), ElementsAre(2u));
}

TEST_F(TimerThread, SetTimerStoresTheTimerAndLogsWhenAsked) {
    // Arming only stores and posts; with the Timer Thread stopped nothing fires or re-arms
    // the timer while this test reads it.
    thalvix::stop_timer_thread();
    test_support::ScopedEnvironment log_timers("QX_LOG_TIMERS", "1");
    thalvix::detail::forget_timer_log_switch();
    ::testing::internal::CaptureStderr();
    const std::uint64_t before = thalvix::count_now();
    EXPECT_EQ(thalvix::set_timer(rdram(), timer(0), 46875, 70312, kQueue, 7), 0);
    const std::uint64_t after = thalvix::count_now();
    log_timers.set(nullptr); // looked up once: still on
    thalvix::set_timer(rdram(), timer(1), 0, 0, kQueue, 8);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    thalvix::detail::forget_timer_log_switch();

    EXPECT_EQ(logged, "[timer] osSetTimer 80050000 countdown 1.0 ms interval 1.5 ms mq 80060000 msg 00000007\n"
                      "[timer] osSetTimer 80050020 countdown 0.0 ms interval 0.0 ms mq 80060000 msg 00000008\n");
    const OSTimer& t = os_timer(0);
    EXPECT_EQ(t.interval, 70312u);
    EXPECT_GE(t.value, before + 46875);
    EXPECT_LE(t.value, after + 46875);
    EXPECT_EQ(t.mq, kQueue);
    EXPECT_EQ(t.msg, 7u);
    EXPECT_EQ(thalvix::stop_timer(timer(0)), 0);

    ::testing::internal::CaptureStderr();
    thalvix::set_timer(rdram(), timer(2), 0, 0, kQueue, 9);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
}

} // namespace
