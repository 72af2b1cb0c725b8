#include "input/game_input.h"
#include "input/rumble.h"
#include "input_state.h"
#include "support/input_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace plixo;
using input_test::VirtualPad;

namespace {

using namespace std::chrono_literals;
using RumbleWorker = input_test::InputTest;

TEST_F(RumbleWorker, WritesChangesOnceAndStopsWithTheMotorOff) {
    VirtualPad pad;
    pump();
    poll_inputs();
    log.rumble_strength = 25;
    set_rumble(1, true); // only controller 0 has a motor request
    for (int i = 0; i < 10; ++i) {
        update_rumble();
    }
    set_rumble(0, true);
    for (int i = 0; i < 6; ++i) {
        update_rumble();
    }
    ASSERT_TRUE(pad.wait_for_rumble(16383));
    // Another second at full strength reposts 16383, which the worker does not rewrite.
    for (int i = 0; i < 61; ++i) {
        update_rumble();
    }
    stop_rumble_thread();
    const auto values = pad.rumble_values();
    EXPECT_EQ(std::count(values.begin(), values.end(), 16383), 1);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 0);
    // The worker stays down: later ticks write nothing.
    set_rumble(0, false);
    for (int i = 0; i < 10; ++i) {
        update_rumble();
    }
    EXPECT_EQ(pad.rumble_values().size(), values.size());
}

TEST_F(RumbleWorker, StopsCleanlyWithoutControllersOrWithoutStarting) {
    stop_rumble_thread();
    update_rumble();
    stop_rumble_thread();
    start_rumble_thread();
    stop_rumble_thread();
}

// Two stops at once (the program's stop racing a reset, or an exit): each returns only once
// the worker has ended, with the motor off.
TEST_F(RumbleWorker, TwoStopsAtOnceBothReturnOnceTheWorkerEnded) {
    VirtualPad pad;
    pump();
    poll_inputs();
    log.rumble_strength = 100;
    // The worker stays inside its first SDL write while both stops come in.
    pad.hold_next_rumble();
    set_rumble(0, true);
    update_rumble();
    ASSERT_TRUE(pad.wait_until_rumble_held());
    // Shared with the stopping threads, which a failure leaves behind.
    auto returned = std::make_shared<std::atomic<int>>(0);
    std::thread first([returned] {
        stop_rumble_thread();
        ++*returned;
    });
    std::thread second([returned] {
        detail::reset_rumble();
        ++*returned;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(returned->load(), 0) << "a stop returned while the worker was still writing";
    pad.release_rumble();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (returned->load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    if (returned->load() < 2) {
        first.detach();
        second.detach();
        FAIL() << "a stop never returned";
    }
    first.join();
    second.join();
    EXPECT_EQ(pad.rumble_values(), (std::vector<std::uint16_t>{6143, 0}));
}

// The game thread flips the motor request while the VI thread ticks and the main thread
// hot-plugs controllers under the worker. Meant for ThreadSanitizer.
TEST_F(RumbleWorker, RequestsTicksAndHotPlugRunConcurrently) {
    log.rumble_strength = 100;
    input_test::GamePoller game([](int i) { set_rumble(0, (i / 7) % 2 == 0); });
    std::atomic<bool> done{false};
    std::thread vi([&] {
        while (!done.load()) {
            update_rumble();
        }
    });
    for (int round = 0; round < 20; ++round) {
        VirtualPad pad;
        pump();
        pad.detach();
        pump();
    }
    game.stop();
    done = true;
    vi.join();
    stop_rumble_thread();
}

} // namespace
