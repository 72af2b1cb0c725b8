#include "thalvix/write_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using thalvix::WriteRetry;

// One report for each run of failures; the pause before the next try doubles with each failure
// of the run, stops growing at the longest, and starts again once a write succeeded.
TEST(WriteRetryTest, ReportsTheFirstFailureOfEachRunAndBacksOffUntilAWriteSucceeds) {
    WriteRetry retry({100ms, 500ms});
    EXPECT_FALSE(retry.failing());
    EXPECT_EQ(retry.retry_delay(), 0ms);
    EXPECT_FALSE(retry.record(true));

    const std::vector<std::chrono::milliseconds> delays = {100ms, 200ms, 400ms, 500ms, 500ms};
    for (std::size_t failure = 0; failure < delays.size(); ++failure) {
        EXPECT_EQ(retry.record(false), failure == 0) << failure;
        EXPECT_TRUE(retry.failing());
        EXPECT_EQ(retry.retry_delay(), delays[failure]) << failure;
    }
    for (int failure = 0; failure < 1000; ++failure) {
        ASSERT_FALSE(retry.record(false));
    }
    EXPECT_EQ(retry.retry_delay(), 500ms);

    EXPECT_FALSE(retry.record(true));
    EXPECT_FALSE(retry.failing());
    EXPECT_TRUE(retry.record(false));
    EXPECT_EQ(retry.retry_delay(), 100ms);
}

// The last write's failure is always told: what the player heard of the run before promised a
// next try that no longer comes.
TEST(WriteRetryTest, TheLastWriteTellsItsFailureWhateverWasToldBefore) {
    WriteRetry retry;
    EXPECT_FALSE(retry.record_last(true));
    EXPECT_TRUE(retry.record(false));
    EXPECT_FALSE(retry.record(false));
    EXPECT_TRUE(retry.record_last(false));
    EXPECT_TRUE(retry.record_last(false));
    EXPECT_FALSE(retry.record_last(true));
    EXPECT_FALSE(retry.failing());
}

// A writer whose pause is set to nothing still pauses: a write that fails at once must not spin.
TEST(WriteRetryTest, APauseOfNothingIsOneMillisecond) {
    WriteRetry retry({0ms, 0ms});
    EXPECT_TRUE(retry.record(false));
    EXPECT_EQ(retry.retry_delay(), 1ms);
    EXPECT_FALSE(retry.record(false));
    EXPECT_EQ(retry.retry_delay(), 1ms);
}

} // namespace
