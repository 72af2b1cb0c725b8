#include "platform/atomic_wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Two threads take turns on one word, each sleeping until the other has moved: a wake lost
// between a waiter's check and its sleep leaves both asleep and the program hangs.
TEST(AtomicWait, TwoThreadsTakeTurnsWithoutLosingAWake) {
    constexpr std::int32_t kMoves = 20000;
    std::atomic<std::int32_t> moves{0};
    const auto play = [&](std::int32_t first) {
        for (std::int32_t move = first; move < kMoves; move += 2) {
            if (move > 0) {
                platform::wait_while_equal(moves, move - 1);
            }
            ASSERT_EQ(moves.load(), move);
            moves.store(move + 1);
            platform::wake_all_waiters(moves);
        }
    };
    std::thread odd(play, 1);
    play(0);
    odd.join();
    EXPECT_EQ(moves.load(), kMoves);
}

} // namespace
