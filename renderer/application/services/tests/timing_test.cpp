#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "vaelo/profiling_timer.h"
#include "vaelo/testing/scripted_clock.h"
#include "vaelo/thread.h"
#include "vaelo/timestamp.h"

namespace {
// Names that other sources of this program also define.
namespace timing {

using Vaelo::ProfilingTimer;
using Vaelo::Thread;
using Vaelo::testing::ScriptedClock;

constexpr std::int64_t kMillisecond = 1'000'000;

TEST(ProfilingTimer, TheRingWrapsAfterItsLastSlot) {
    ScriptedClock clock;
    ProfilingTimer timer(120, clock);
    timer.logAndRestart(); // the first call records about zero
    EXPECT_EQ(timer.index(), 1u);
    EXPECT_EQ(timer.data()[0].load(), 0.0);
    for (int i = 1; i < 120; ++i) {
        clock.now += kMillisecond;
        timer.logAndRestart();
    }
    EXPECT_EQ(timer.index(), 0u);
    EXPECT_EQ(timer.data()[119].load(), 1.0);

    clock.now += 7 * kMillisecond;
    timer.logAndRestart(); // the 121st interval
    EXPECT_EQ(timer.index(), 1u);
    EXPECT_EQ(timer.data()[0].load(), 7.0);
    EXPECT_EQ(timer.size(), 120u);
}

TEST(ProfilingTimer, AverageCountsEverySlotOfTheRing) {
    ScriptedClock clock;
    ProfilingTimer timer(120, clock);
    for (const std::int64_t interval : {3, 5, 16}) {
        timer.reset();
        timer.start();
        clock.now += interval * kMillisecond;
        timer.end();
        timer.log();
    }
    EXPECT_DOUBLE_EQ(timer.average(), 24.0 / 120.0);
    timer.clear();
    EXPECT_EQ(timer.average(), 0.0);
    EXPECT_EQ(timer.index(), 0u);
    EXPECT_EQ(timer.accumulatedMs, 0.0);
}

TEST(ProfilingTimer, IntervalsCountInWholeMicroseconds) {
    ScriptedClock clock;
    ProfilingTimer timer(4, clock);
    timer.start();
    clock.now += 1999;
    EXPECT_EQ(timer.end(), 1);
    EXPECT_EQ(timer.startTime, 0);
    timer.start();
    clock.now += 2500;
    EXPECT_EQ(timer.end(), 2);
    EXPECT_DOUBLE_EQ(timer.accumulatedMs, 0.003);

    // Without a start the interval runs from the clock's zero.
    clock.now = 5'000'000'000;
    EXPECT_EQ(timer.end(), 5'000'000);
}

TEST(Timestamp, ElapsedTimeInWholeMicroseconds) {
    ScriptedClock clock;
    const Vaelo::Timestamp start = Vaelo::Timestamp::now(clock);
    clock.now += 2'500'700;
    EXPECT_EQ(start.elapsedMicroseconds(clock), 2500);
    EXPECT_DOUBLE_EQ(start.elapsedMilliseconds(clock), 2.5);
    EXPECT_DOUBLE_EQ(start.elapsedSeconds(clock), 0.0025);
}

// Each precise-sleep case runs on a thread of its own: the statistics are per thread and start
// from their defaults there.
template <class Body> void onFreshThread(Body body) {
    std::thread(body).join();
}

void expectDefaultStatistics() {
    const Thread::PreciseSleepStatistics stats = Thread::preciseSleepStatistics();
    EXPECT_EQ(stats.estimate, 0.0001);
    EXPECT_EQ(stats.mean, 0.0001);
    EXPECT_EQ(stats.m2, 0.0);
    EXPECT_EQ(stats.count, 1u);
}

TEST(PreciseSleep, APastDeadlineNeitherSleepsNorSpins) {
    onFreshThread([] {
        ScriptedClock clock;
        Thread::preciseSleepUntil(clock.now - 1, clock);
        EXPECT_EQ(clock.reads, 1);
        EXPECT_EQ(clock.sleeps, 0);
        expectDefaultStatistics();
    });
}

TEST(PreciseSleep, LessThanTheEstimateSpinsOnly) {
    onFreshThread([] {
        ScriptedClock clock;
        clock.readStep = 1000;
        const std::int64_t deadline = clock.now + 50'000;
        Thread::preciseSleepUntil(deadline, clock);
        EXPECT_EQ(clock.sleeps, 0);
        EXPECT_GE(clock.now, deadline);
        EXPECT_GT(clock.reads, 50);
        expectDefaultStatistics();
    });
}

TEST(PreciseSleep, APreemptedStepShortensTheWaitButIsNotLearned) {
    onFreshThread([] {
        ScriptedClock clock;
        clock.readStep = 1000;
        clock.sleepSteps = {15 * kMillisecond};
        const std::int64_t deadline = clock.now + 10 * kMillisecond;
        Thread::preciseSleepUntil(deadline, clock);
        EXPECT_EQ(clock.sleeps, 1);
        expectDefaultStatistics();
    });
}

TEST(PreciseSleep, LearnsTheStepsAndSpinsTheLastStretch) {
    onFreshThread([] {
        ScriptedClock clock;
        // With the read after each sleep, the steps are observed as 150 and 250 us.
        clock.readStep = 1000;
        clock.sleepSteps = {149'000, 249'000};
        const std::int64_t deadline = clock.now + 600'000;
        Thread::preciseSleepUntil(deadline, clock);
        // 450 us were left after the first step, more than the 196 us it taught; 200 us after
        // the second, less than the 319 us learned by then, so the rest was spun.
        EXPECT_EQ(clock.sleeps, 2);
        EXPECT_GE(clock.now, deadline);
        EXPECT_LT(clock.now, deadline + 2000);
        // Mean and squared deviations of the starting 100 us and the two observed steps.
        const Thread::PreciseSleepStatistics stats = Thread::preciseSleepStatistics();
        EXPECT_EQ(stats.count, 3u);
        EXPECT_NEAR(stats.mean, 0.0005 / 3, 1e-12);
        EXPECT_NEAR(stats.m2, 0.035e-6 / 3, 1e-15);
        EXPECT_NEAR(stats.estimate, 0.0005 / 3 + 2 * std::sqrt(0.035e-6 / 6), 1e-12);
    });
}

TEST(PreciseSleep, RealClockNeverReturnsEarly) {
    using Clock = std::chrono::steady_clock;
    for (const auto wait : {std::chrono::microseconds(300), std::chrono::microseconds(3000)}) {
        const Clock::time_point deadline = Clock::now() + wait;
        Thread::preciseSleepUntil(
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
        EXPECT_GE(Clock::now(), deadline);
    }
}

} // namespace timing
} // namespace
