// The input code reads the general options on its own threads while the menu writes them.

#include "config_models_fixture.h"

#include <atomic>
#include <thread>

namespace {

using ConfigMenuThreads = menus_test::ConfigModelsTest;

TEST_F(ConfigMenuThreads, InputThreadReadsWhileTheMenuWrites) {
    std::atomic<bool> done{false};
    // A plain int is enough: only the input thread touches it until the join, which orders its
    // writes before the last read.
    int seen_max = 0;
    std::thread input([&] {
        while (!done.load()) {
            seen_max = std::max(seen_max, plixo::menus::rumble_strength.load(std::memory_order_relaxed));
            seen_max = std::max(seen_max, plixo::menus::joystick_deadzone.load(std::memory_order_relaxed));
        }
    });
    // The last round, 2000, leaves the strength at 2000, the deadzone at 1000 and the volume at
    // 2000 % 101 = 81.
    for (int value = 0; value <= 2000; ++value) {
        Set("general_model", "rumble_strength", value);
        Set("general_model", "joystick_deadzone", value / 2);
        Set("sound_options_model", "main_volume", value % 101);
    }
    done = true;
    input.join();
    // Only an upper bound, since the thread may stop without having seen the last values.
    EXPECT_LE(seen_max, 2000);
    EXPECT_EQ(plixo::menus::rumble_strength.load(), 2000);
    EXPECT_EQ(plixo::menus::joystick_deadzone.load(), 1000);
}

} // namespace
