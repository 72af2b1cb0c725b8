#pragma once

// A headless SDL session for input tests: the dummy video driver, recording hooks, virtual
// controllers, and the input layer put back to its start state around every test.

#include "input/bindings.h"
#include "input/input_hooks.h"
#include "test_support/scoped_environment.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace input_test {

// What the hooks were asked, and the answers they give.
struct HookLog {
    std::atomic<bool> game_started{false};
    std::atomic<bool> capturing{false};
    std::atomic<int> active_binding_input{-1};
    std::atomic<int> deadzone{5};
    std::atomic<int> rumble_strength{25};
    std::atomic<int> gyro_sensitivity{50};
    std::atomic<int> mouse_sensitivity{0};
    // The answer whether an event arrived while a box was open.
    std::atomic<bool> box_was_open{false};

    std::atomic<int> exit_requests{0};
    std::atomic<int> quit_prompts{0};
    std::atomic<int> mouse_mode_switches{0};
    std::atomic<int> fullscreen_toggles{0};
    std::atomic<int> mod_menu_updates{0};
    std::atomic<int> scan_cancels{0};
    std::atomic<int> drops_told{0};

    std::mutex lock; // guards the lists below
    std::vector<SDL_Event> ui_events;
    std::vector<std::vector<std::filesystem::path>> drops;

    std::atomic<std::int64_t> now_ns{0};

    std::vector<Uint32> ui_event_types();
};

// One SDL virtual game controller with all 21 buttons and 6 axes, mapped one to one.
class VirtualPad {
public:
    VirtualPad();
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    int device_index() const { return device_index_; }
    SDL_JoystickID instance_id() const;
    // Sets the state and lets SDL apply it (the resulting events are dropped).
    void set_button(int button, bool down);
    void set_axis(int axis, Sint16 value);
    void detach();

    // Every high-frequency strength SDL handed to the motor.
    std::vector<std::uint16_t> rumble_values();
    // Waits (generously) until the motor last received `value`.
    bool wait_for_rumble(std::uint16_t value);

    // The next rumble write stays inside SDL (on the writing thread, with every lock it holds
    // there) until release_rumble(); wait_until_rumble_held() waits (generously) for it.
    void hold_next_rumble();
    bool wait_until_rumble_held();
    void release_rumble();

private:
    static int on_rumble(void* self, Uint16 low, Uint16 high);

    int device_index_ = -1;
    SDL_Joystick* joystick_ = nullptr;
    std::mutex lock_;
    std::condition_variable hold_changed_;
    enum class Hold { None, Armed, Holding } hold_ = Hold::None;
    std::vector<std::uint16_t> rumble_;
};

// A game thread reading controllers in a loop, as the console's controller reads do, until
// stopped (after at least a few reads, so that it overlapped the main thread's work).
class GamePoller {
public:
    explicit GamePoller(std::function<void(int iteration)> extra = {});
    ~GamePoller() { stop(); }
    void stop();

private:
    std::atomic<bool> done_{false};
    std::atomic<int> reads_{0};
    std::function<void(int)> extra_;
    std::thread thread_;
};

class InputTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the default bindings of both devices into the table.
    static void load_default_bindings();
    // Publishes a keyboard state with these scancodes held, as the main thread does.
    static void hold_keys(std::initializer_list<int> scancodes, std::uint32_t modifiers = 0);
    // Handles every queued SDL event through the pump (with its cursor and keyboard work).
    static void pump();
    void advance(std::chrono::nanoseconds step) { log.now_ns += step.count(); }

    // SDL runs headless, and no input script from the caller's environment reaches the tests.
    test_support::ScopedEnvironment video_driver_{"SDL_VIDEODRIVER", "dummy"};
    test_support::ScopedEnvironment audio_driver_{"SDL_AUDIODRIVER", "dummy"};
    test_support::ScopedEnvironment input_script_{"QX_INPUT", nullptr};
    HookLog log;
};

} // namespace input_test
