/*
 * Checks the conversion between host time and console ticks, at 46875 ticks per millisecond, along
 * with the settable time and the sleep functions. Most tests install a ManualClock for their
 * scope, which makes results exact and records sleeps instead of waiting; it is uninstalled when
 * it goes out of scope. One test uses the real steady clock and therefore checks bounds only.
 */
#include "thalvix/count.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "manual_clock.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using thalvix_test::ManualClock;

struct CountCase {
    std::chrono::nanoseconds since_base;
    std::uint64_t count;
};

class CountAt : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountAt, RunsAt46875TicksPerMillisecondFromTheTimeBase) {
    ManualClock clock(GetParam().since_base);
    EXPECT_EQ(thalvix::count_now(), GetParam().count);
    // get_count() is the low 32 bits of the count: at 100 s, 4,687,500,000 wraps to 392,532,704.
    EXPECT_EQ(thalvix::get_count(), static_cast<std::uint32_t>(GetParam().count));
}

// Time is cut to whole microseconds before it is converted, so 999 ns gives 0 although it is worth
// 46.8 ticks, and 1 us gives 46. A time before the base counts as 0.
INSTANTIATE_TEST_SUITE_P(Count, CountAt,
                         ::testing::Values(CountCase{0ns, 0}, CountCase{999ns, 0}, CountCase{1us, 46},
                                           CountCase{1ms, 46875}, CountCase{1s, 46'875'000},
                                           // Past 2^32 ticks (about 91.6 s) osGetCount wraps.
                                           CountCase{100s, 4'687'500'000}, CountCase{-5s, 0}));

TEST(Count, SetCountHasNoEffect) {
    ManualClock clock(2ms);
    thalvix::set_count(12345);
    EXPECT_EQ(thalvix::get_count(), 2 * thalvix::kCountTicksPerMs);
}

TEST(Count, SetTimeMakesGetTimeContinueFromTheGivenTime) {
    ManualClock clock(7s);
    thalvix::set_time(0);
    EXPECT_EQ(thalvix::get_time(), 0u);
    clock.advance(10ms);
    // 10 ms * 46875 = 468,750; the 7 s already on the clock do not count.
    EXPECT_EQ(thalvix::get_time(), 468'750u);
    thalvix::set_time(1'000'000'000'000ull);
    clock.advance(1ms);
    EXPECT_EQ(thalvix::get_time(), 1'000'000'046'875ull);
    thalvix::set_time(0);
}

TEST(Count, GetTimeOnTheSteadyClockGrowsBy46875PerMillisecond) {
    // Taken before set_time(), with `elapsed` taken after get_time(), so the measured span
    // encloses the one the console time covers and can serve as its upper bound.
    const auto before = std::chrono::steady_clock::now();
    thalvix::set_time(0);
    std::this_thread::sleep_for(20ms);
    const std::uint64_t time = thalvix::get_time();
    const auto elapsed = std::chrono::steady_clock::now() - before;
    EXPECT_GE(time, 20 * thalvix::kCountTicksPerMs);
    // The count steps once a whole microsecond since its start, so set_time and get_time, read
    // less than a microsecond apart, may lie in two such microseconds: the time may run one
    // microsecond (46.875 ticks) ahead of the elapsed time (seen under Wine).
    const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    EXPECT_LE(time, (static_cast<std::uint64_t>(elapsed_ns) + 1000) * thalvix::kCountTicksPerMs / 1'000'000 + 1);
}

TEST(Count, TickConversionsRoundDownAndNeverOverflow) {
    EXPECT_EQ(thalvix::ticks_to_us(0), 0u);
    // A microsecond is 46.875 ticks, so 46 ticks fall just short of one and 47 just exceed it.
    EXPECT_EQ(thalvix::ticks_to_us(46), 0u);
    EXPECT_EQ(thalvix::ticks_to_us(47), 1u);
    EXPECT_EQ(thalvix::ticks_to_us(46875), 1000u);
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // The product with 1000 does not fit in 64 bits, so the expected value is worked out in 128.
    EXPECT_EQ(thalvix::ticks_to_us(most),
              static_cast<std::uint64_t>(static_cast<unsigned __int128>(most) * 1000 / 46875));

    EXPECT_EQ(thalvix::ticks_to_time_point(46875), thalvix::time_base() + 1ms);
    // A time point too far away to represent saturates at the maximum instead of wrapping into the
    // past.
    EXPECT_EQ(thalvix::ticks_to_time_point(most), thalvix::SteadyTime::max());
}

TEST(Count, SleepUntilSleepsWholeMillisecondsRoundedUpAndOnlyForFutureDeadlines) {
    ManualClock clock(1s);
    const auto start = clock.now();
    thalvix::sleep_until(start - 5ms);
    // A deadline equal to the current time counts as reached, so nothing is recorded.
    thalvix::sleep_until(start);
    EXPECT_TRUE(clock.take_sleeps().empty());

    thalvix::sleep_until(start + 1200us);
    // Reads the clock again, so the deadline lies exactly 3 ms ahead whatever the previous sleep
    // did to the clock.
    thalvix::sleep_until(clock.now() + 3ms);
    thalvix::sleep_ms(1);
    EXPECT_THAT(clock.take_sleeps(), ElementsAre(2ms, 3ms, 1ms));
}

TEST(Count, ElapsedSinceStartFollowsTheInstalledClock) {
    {
        ManualClock clock(1500ns);
        // The result is in nanoseconds and, unlike the count, is not cut to whole microseconds.
        EXPECT_EQ(thalvix::elapsed_since_start(), 1500u);
    }
    // Uninstalled: the steady clock again, which is past the time base.
    EXPECT_GT(thalvix::elapsed_since_start(), 0u);
}

} // namespace
