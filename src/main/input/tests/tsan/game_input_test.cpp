/*
 * Checks how held keys, pads, motion and a timed script turn into the N64 button word and stick
 * that get_n64_input() returns. Keyboard and motion input takes two steps: it is published or
 * summed first, and poll_inputs() then takes it over for the reads. A pad has to be plugged in
 * with pump() and then poll_inputs(), after which its buttons and axes show in the next read
 * without another poll. Settings, clock and the capturing answer come from the fixture's log, so a
 * test changes them by assigning to it. The last test runs the same calls against a second,
 * polling thread.
 */
#include "input/game_input.h"
#include "input/motion.h"
#include "input/sdl_events.h"
#include "input_state.h"
#include "support/input_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace plixo;
using input_test::VirtualPad;

namespace {

// Both read helpers start their variables at values no expected result has (all bits set, a stick
// at 9), so an output that get_n64_input() left unwritten fails the comparison instead of passing
// by luck.
class GameInput_ : public input_test::InputTest {
protected:
    static std::uint16_t read_buttons() {
        std::uint16_t buttons = 0xFFFF;
        float x = 9, y = 9;
        EXPECT_TRUE(get_n64_input(0, &buttons, &x, &y));
        return buttons;
    }
    static std::pair<float, float> read_stick() {
        std::uint16_t buttons = 0;
        float x = 9, y = 9;
        EXPECT_TRUE(get_n64_input(0, &buttons, &x, &y));
        return {x, y};
    }
    // Presses a controller binding on the pad: a button, or an axis pushed fully its way.
    static void press(VirtualPad& pad, InputField field, bool down) {
        if (field.input_type == InputType::ControllerButton) {
            pad.set_button(field.input_id, down);
        } else {
            // Axis bindings store the axis number plus one, with the sign as the direction,
            // because axis 0 could not carry a sign. An id of -4 gives abs(-4) - 1 = 3, the fourth
            // axis, pushed to -32768; an id of 5 is axis 4 pushed to 32767.
            const int axis = std::abs(field.input_id) - 1;
            // Triggers rest at the bottom of the virtual axis range.
            const bool trigger = axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT;
            const Sint16 rest = trigger ? -32768 : 0;
            pad.set_axis(axis, !down ? rest : field.input_id > 0 ? 32767 : -32768);
        }
    }
};

// The odd starting values must survive the call: for a port with no controller the function
// returns false and leaves the caller's variables alone.
TEST_F(GameInput_, OnlyControllerZeroIsConnected) {
    std::uint16_t buttons = 0x1234;
    float x = 0.25f, y = -0.5f;
    EXPECT_FALSE(get_n64_input(1, &buttons, &x, &y));
    EXPECT_EQ(buttons, 0x1234);
    EXPECT_EQ(x, 0.25f);
    EXPECT_EQ(y, -0.5f);
    EXPECT_EQ(get_connected_device_info(0), 0x0000000100000001u);
    EXPECT_EQ(get_connected_device_info(1), 0u);
    EXPECT_EQ(get_connected_device_info(-1), 0u);
}

TEST_F(GameInput_, EveryKeyboardDefaultSetsItsButtonBit) {
    load_default_bindings();
    poll_inputs();
    // The first 14 input numbers double as indexes into kN64ButtonBits. Comparing the whole word,
    // not one bit, also catches a key that sets a second button and a key left over from the round
    // before.
    for (int input = 0; input < 14; ++input) {
        const InputField key = get_input_binding(input, 0, InputDevice::Keyboard);
        hold_keys({key.input_id});
        poll_inputs();
        EXPECT_EQ(read_buttons(), kN64ButtonBits[static_cast<std::size_t>(input)]) << get_input_enum_name(input);
    }
    hold_keys({});
    poll_inputs();
    EXPECT_EQ(read_buttons(), 0);
}

TEST_F(GameInput_, EveryControllerDefaultSetsItsButtonBit) {
    load_default_bindings();
    VirtualPad pad;
    pump();
    poll_inputs();
    for (int input = 0; input < 14; ++input) {
        // Each filled slot is tried by itself and released again, so a binding in one slot cannot
        // hide a dead one in another. No poll is needed between press and read, as the pad is
        // already open.
        for (std::size_t slot = 0; slot < kBindingSlots; ++slot) {
            const InputField field = get_input_binding(input, slot, InputDevice::Controller);
            if (field.is_empty()) {
                continue;
            }
            press(pad, field, true);
            EXPECT_EQ(read_buttons(), kN64ButtonBits[static_cast<std::size_t>(input)])
                << get_input_enum_name(input) << " slot " << slot;
            press(pad, field, false);
        }
    }
    EXPECT_EQ(read_buttons(), 0);
}

// The order of the steps matters here: the dead zone applies to the stick, keys are added
// afterwards, and the sum is limited to -1..1. With the setting at 5, half deflection gives (0.5 -
// 0.05) / 0.95, about 0.474, while 1311 / 32767 is about 0.04 and falls inside the zone. Stick
// fully down (-1) plus W (+1) gives 0.
TEST_F(GameInput_, StickComposesControllersDeadZoneAndKeys) {
    load_default_bindings();
    VirtualPad first;
    VirtualPad second;
    pump();
    const struct {
        const char* name;
        Sint16 first_x, first_y, second_x;
        std::initializer_list<int> keys;
        float x, y;
    } cases[] = {
        {"inside the dead zone", 1311 /* 0.04 */, 0, 0, {}, 0, 0},
        {"full deflection stays full", 32767, 0, 0, {}, 1, 0},
        {"half way is rescaled", 16384, 0, 0, {}, (0.5f - 0.05f) / 0.95f, 0},
        {"stick down is negative y", 0, 32767, 0, {}, 0, -1},
        {"key after the dead zone cancels the stick", 0, 32767, 0, {SDL_SCANCODE_W}, 0, 0},
        {"opposite keys cancel", 0, 0, 0, {SDL_SCANCODE_A, SDL_SCANCODE_D}, 0, 0},
        {"key against the stick", 32767, 0, 0, {SDL_SCANCODE_A}, 0, 0},
        {"two pads pushing right give at most 1", 32767, 0, 32767, {}, 1, 0},
        {"the sum is clamped", 32767, 0, 32767, {SDL_SCANCODE_D}, 1, 0},
        {"keyboard alone", 0, 0, 0, {SDL_SCANCODE_S, SDL_SCANCODE_D}, 1, -1},
    };
    for (const auto& c : cases) {
        // Every row sets all three axes and the whole key list, so nothing carries over from the
        // row before.
        first.set_axis(SDL_CONTROLLER_AXIS_LEFTX, c.first_x);
        first.set_axis(SDL_CONTROLLER_AXIS_LEFTY, c.first_y);
        second.set_axis(SDL_CONTROLLER_AXIS_LEFTX, c.second_x);
        hold_keys(c.keys);
        poll_inputs();
        const auto [x, y] = read_stick();
        EXPECT_NEAR(x, c.x, 1e-3) << c.name;
        EXPECT_NEAR(y, c.y, 1e-3) << c.name;
    }
}

// Settings outside the range act like its ends: -20 passes 0.1 through unchanged, as 0 would, and
// 250 still lets full deflection reach 1. Without a limit a setting of 100 would rescale full
// deflection as (1 - 1) / (1 - 1), which is NaN; that is why the result is tested for being
// finite.
TEST_F(GameInput_, DeadZoneSettingIsClampedToAUsableRange) {
    const struct {
        int setting;
        float in, out;
    } cases[] = {
        {5, 0.04f, 0.0f},  {5, 1.0f, 1.0f},   {5, -1.0f, -1.0f}, {0, 0.01f, 0.01f},
        {-20, 0.1f, 0.1f}, {100, 1.0f, 1.0f}, {100, 0.5f, 0.0f}, {250, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        log.deadzone = c.setting;
        // Starting from NAN makes an output that was not written fail the checks.
        float x = NAN, y = NAN;
        apply_joystick_deadzone(c.in, 0, &x, &y);
        EXPECT_TRUE(std::isfinite(x)) << c.setting;
        EXPECT_NEAR(x, c.out, 1e-4) << c.setting << " " << c.in;
        EXPECT_EQ(y, 0);
    }
}

TEST_F(GameInput_, AltReturnNeverPressesABoundKey) {
    load_default_bindings();
    hold_keys({SDL_SCANCODE_RETURN}, KMOD_LALT);
    poll_inputs();
    EXPECT_EQ(read_buttons(), 0);
    hold_keys({SDL_SCANCODE_RETURN}, KMOD_RALT);
    poll_inputs();
    EXPECT_EQ(read_buttons(), 0);
    // Control with the same key gives 0x1000, which proves that Return is bound and that the zeros
    // above come from Alt.
    hold_keys({SDL_SCANCODE_RETURN}, KMOD_LCTRL);
    poll_inputs();
    EXPECT_EQ(read_buttons(), 0x1000);
}

TEST_F(GameInput_, KeysCountOnlyOnceAPollHasTakenThem) {
    load_default_bindings();
    hold_keys({SDL_SCANCODE_SPACE});
    EXPECT_EQ(read_buttons(), 0);
    poll_inputs();
    EXPECT_EQ(read_buttons(), 0x8000);
}

// Everything on the pad and keyboard is held down first, so a bad id that slipped past the range
// checks and hit some real entry would read as pressed.
TEST_F(GameInput_, ImpossibleBindingsAreInert) {
    VirtualPad pad;
    pump();
    poll_inputs();
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
        pad.set_button(b, true);
    }
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
        pad.set_axis(a, -32768);
    }
    std::uint8_t all_keys[SDL_NUM_SCANCODES];
    std::fill(std::begin(all_keys), std::end(all_keys), 1);
    detail::state().published_keyboard.store(all_keys, SDL_NUM_SCANCODES, 0);
    poll_inputs();

    // The ids sit just outside what exists: axis ids run from 1 to 6 either way, buttons from 0 to
    // 20 and scancodes from 0 to 511. INT_MIN is there because its absolute value does not fit in
    // an int, so it has to be refused before the sign is removed.
    const InputField inert[] = {
        {InputType::ControllerAxis, INT_MIN},
        {InputType::ControllerAxis, 0},
        {InputType::ControllerAxis, 7},
        {InputType::ControllerButton, 21},
        {InputType::ControllerButton, -1},
        {InputType::Keyboard, 512},
        {InputType::Keyboard, -5},
        {static_cast<InputType>(2), 4},
        {static_cast<InputType>(9), 0},
    };
    for (const InputField& field : inert) {
        set_input_binding(0, 0, InputDevice::Controller, field);
        EXPECT_FALSE(field.is_pressed()) << field.to_string();
        EXPECT_EQ(field.analog_value(), 0.0f) << field.to_string();
        EXPECT_EQ(read_buttons() & 0x8000, 0) << field.to_string();
    }
    EXPECT_FALSE(is_controller_button_down(INT_MIN));
    EXPECT_EQ(get_controller_axis_value(INT_MIN, false), 0.0f);
}

TEST_F(GameInput_, SuppressedRightStickReadsCentredForTheGameOnly) {
    load_default_bindings();
    VirtualPad pad;
    pump();
    poll_inputs();
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    EXPECT_EQ(read_buttons(), 0x0008);
    // The suppression takes effect at the next read, with no poll between. It is applied to the
    // bindings alone: get_right_stick() still reports the real deflection, so other users of the
    // stick keep working.
    set_right_stick_suppressed(true);
    EXPECT_EQ(read_buttons(), 0);
    float x = 0, y = 0;
    get_right_stick(&x, &y);
    EXPECT_NEAR(y, -1.0f, 1e-4);
    EXPECT_EQ(x, 0.0f);
    // The C-up button binding still works while the stick is suppressed.
    pad.set_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
    EXPECT_EQ(read_buttons(), 0x0008);
}

TEST_F(GameInput_, CapturingUiHidesBindingsButNotTheScript) {
    load_default_bindings();
    hold_keys({SDL_SCANCODE_SPACE, SDL_SCANCODE_D});
    poll_inputs();
    detail::set_input_script("0:B+UP:10");
    // The UI starts capturing after the poll has already taken the keys, so they must be hidden
    // when read. Space would add 0x8000 and D would push x to 1; what remains is the script's B
    // (0x4000) and UP (y = 1).
    log.capturing = true;
    std::uint16_t buttons = 0;
    float x = 9, y = 9;
    ASSERT_TRUE(get_n64_input(0, &buttons, &x, &y));
    EXPECT_EQ(buttons, 0x4000);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 1.0f);
}

TEST_F(GameInput_, ScriptFromTheEnvironmentRunsOnTheInjectedClock) {
    // Entries are start, inputs and duration in seconds, separated by semicolons. The first covers
    // 0 to 1000 ms with its end excluded, so at 1000 ms only B is held, until 1500 ms. The last
    // entry has no duration and presses nothing at any of the times below.
    test_support::ScopedEnvironment script("QX_INPUT", "0:A+UP:1;1:B:0.5;1:A");
    log.now_ns = 5'000'000'000; // the clock origin is the first read, not zero
    const struct {
        std::int64_t ms;
        std::uint16_t buttons;
        float y;
    } timeline[] = {
        {0, 0x8000, 1}, {999, 0x8000, 1}, {1000, 0x4000, 0}, {1499, 0x4000, 0}, {1500, 0, 0}, {5000, 0, 0},
    };
    for (const auto& step : timeline) {
        log.now_ns = 5'000'000'000 + step.ms * 1'000'000;
        std::uint16_t buttons = 0;
        float x = 9, y = 9;
        ASSERT_TRUE(get_n64_input(0, &buttons, &x, &y));
        EXPECT_EQ(buttons, step.buttons) << step.ms << " ms";
        EXPECT_EQ(y, step.y) << step.ms << " ms";
        EXPECT_EQ(x, 0.0f);
    }
}

TEST_F(GameInput_, PollSnapshotsAndClearsTheMotionSums) {
    // Sensitivities are percentages applied to the sums. Two mouse events of 3 make 6, and 200
    // percent gives 12; a gyro sum of 10 at 50 percent gives 5.
    log.mouse_sensitivity = 200;
    log.gyro_sensitivity = 50;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 3;
    motion.motion.yrel = -4;
    handle_sdl_event(motion);
    handle_sdl_event(motion);
    {
        // The block gives the lock back before poll_inputs(), which works on the same sums.
        std::lock_guard lock(detail::state().motion.lock);
        detail::state().motion.gyro_x = 10;
        detail::state().motion.gyro_y = -8;
    }
    poll_inputs();
    float x = 0, y = 0;
    get_mouse_delta(&x, &y);
    EXPECT_EQ(x, 12.0f);
    EXPECT_EQ(y, -16.0f);
    get_gyro_delta(&x, &y);
    EXPECT_EQ(x, 5.0f);
    EXPECT_EQ(y, -4.0f);
    // With no new motion in between, the second poll must give zero; otherwise one movement would
    // be counted again in every later frame.
    poll_inputs();
    get_mouse_delta(&x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

// The game thread reads controllers while the main thread hot-plugs them, handles events
// and the menus rewrite bindings. Meant for ThreadSanitizer; elsewhere it checks for crashes.
TEST_F(GameInput_, GameThreadPollsWhileTheMainThreadChangesEverything) {
    load_default_bindings();
    input_test::GamePoller game;
    for (int round = 0; round < 20; ++round) {
        VirtualPad pad;
        pump();
        pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
        pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
        SDL_Event gyro{};
        gyro.type = SDL_CONTROLLERSENSORUPDATE;
        gyro.csensor.which = pad.instance_id();
        gyro.csensor.sensor = SDL_SENSOR_GYRO;
        gyro.csensor.data[0] = 0.1f;
        for (int i = 0; i < 5; ++i) {
            // Samples 5 ms apart look like a real sensor's rate, so they are added to the sums
            // while the other thread polls.
            gyro.csensor.timestamp = static_cast<Uint32>(round * 100 + i * 5);
            handle_sdl_event(gyro);
        }
        set_input_binding(0, 1, InputDevice::Keyboard, {InputType::Keyboard, round});
        hold_keys({SDL_SCANCODE_SPACE}, round % 2 ? KMOD_LALT : 0);
        // The pad is detached and the removal pumped within the round, so the controller is closed
        // while the game thread is still reading.
        pad.detach();
        pump();
    }
    // The polling thread has to end first: the check below reads the shared records without taking
    // their lock.
    game.stop();
    EXPECT_TRUE(detail::state().controllers.states.empty());
}

} // namespace
