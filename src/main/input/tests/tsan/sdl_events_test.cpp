/*
 * Feeds hand-made SDL events to the input layer and checks where each one ends up: the UI, a
 * running binding scan, the motion sums, the controller records, the dropped-file list or a quit
 * request. Most tests call handle_sdl_event() directly; those about the queue, hot-plugging or the
 * published keyboard go through pump(). Results are read from the fixture's log, whose counters
 * add up over a test, and from detail::state(). A binding scan changes the routing: while it runs
 * it holds back most events from the UI, until an input is captured, the scan is cancelled or
 * stop_binding_scan() is called. The last test repeats the pumping while another thread polls.
 */
#include "input/game_input.h"
#include "input/sdl_events.h"
#include "input_state.h"
#include "support/input_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

using namespace plixo;
using input_test::VirtualPad;

namespace {

// Only the scancode, modifiers and repeat flag are filled in; the key's symbol stays zero, so
// these tests exercise decisions made on the physical key. A nonzero repeat marks the key as held,
// not newly pressed.
SDL_Event key_down(SDL_Scancode scancode, Uint16 mod = 0, Uint8 repeat = 0) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    event.key.repeat = repeat;
    return event;
}

SDL_Event key_up(SDL_Scancode scancode) {
    SDL_Event event = key_down(scancode);
    event.type = SDL_KEYUP;
    return event;
}

// The controller id stays zero and the scan tests plug in no pad, so a scan has to judge the
// button by its number alone.
SDL_Event button_event(Uint32 type, int button) {
    SDL_Event event{};
    event.type = type;
    event.cbutton.button = static_cast<Uint8>(button);
    return event;
}

// Takes SDL's own axis number, counted from 0. The binding that results counts from 1 and carries
// the direction as its sign, so axis 3 pushed negative becomes -4.
SDL_Event axis_event(int axis, Sint16 value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = static_cast<Uint8>(axis);
    event.caxis.value = value;
    return event;
}

// Values are in SDL's units: metres per second squared for the accelerometer, radians per second
// for the gyro, and milliseconds for the timestamp. An accelerometer reading of -9.80665 is
// therefore one g.
SDL_Event sensor_event(SDL_JoystickID id, SDL_SensorType sensor, Uint32 timestamp, float x, float y, float z) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERSENSORUPDATE;
    event.csensor.which = id;
    event.csensor.sensor = sensor;
    event.csensor.timestamp = timestamp;
    event.csensor.data[0] = x;
    event.csensor.data[1] = y;
    event.csensor.data[2] = z;
    return event;
}

using SdlEvents = input_test::InputTest;

// With no game running a quit becomes an exit request straight away, without a prompt. It also
// ends the pump, so the key queued behind it must stay unhandled.
TEST_F(SdlEvents, QuitBeforeTheGameStartsEndsThePump) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    SDL_Event later = key_down(SDL_SCANCODE_A);
    SDL_PushEvent(&later);
    pump();
    EXPECT_EQ(log.exit_requests, 1);
    EXPECT_EQ(log.quit_prompts, 0);
    // Once exit was asked for, the pump handles nothing more.
    pump();
    // Peeking counts the queued key without removing it. Finding it after two pumps shows that
    // neither of them went past the exit request.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
    EXPECT_TRUE(log.ui_event_types().empty());
}

// The same quit is sent twice, because a user who declined the first prompt must be asked again.
// Each prompt comes with one mouse mode switch, and neither quit becomes an exit request.
TEST_F(SdlEvents, QuitWhileTheGameRunsAsksTheUserEveryTime) {
    log.game_started = true;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_EQ(handle_sdl_event(quit), 0);
    EXPECT_EQ(handle_sdl_event(quit), 0);
    EXPECT_EQ(log.quit_prompts, 2);
    EXPECT_EQ(log.mouse_mode_switches, 2);
    EXPECT_EQ(log.exit_requests, 0);
}

// The counts are running totals. The first press reaches the UI, the repeat adds nothing while no
// menu captures input, and the same repeat adds one once a menu does.
TEST_F(SdlEvents, KeyRepeatsReachOnlyAnOpenMenu) {
    handle_sdl_event(key_down(SDL_SCANCODE_W));
    handle_sdl_event(key_down(SDL_SCANCODE_W, 0, 1));
    EXPECT_EQ(log.ui_event_types().size(), 1u);
    log.capturing = true;
    handle_sdl_event(key_down(SDL_SCANCODE_W, 0, 1));
    EXPECT_EQ(log.ui_event_types().size(), 2u);
}

// The two shortcuts differ in what the UI sees: Alt+Return is consumed by the toggle, while F11
// toggles and is passed on as well. Return without Alt must leave the toggle count at 2.
TEST_F(SdlEvents, FullscreenKeys) {
    handle_sdl_event(key_down(SDL_SCANCODE_RETURN, KMOD_LALT));
    EXPECT_EQ(log.fullscreen_toggles, 1);
    EXPECT_TRUE(log.ui_event_types().empty());
    handle_sdl_event(key_down(SDL_SCANCODE_F11));
    EXPECT_EQ(log.fullscreen_toggles, 2);
    EXPECT_EQ(log.ui_event_types(), std::vector<Uint32>{SDL_KEYDOWN});
    handle_sdl_event(key_down(SDL_SCANCODE_RETURN));
    EXPECT_EQ(log.fullscreen_toggles, 2);
}

// A key pressed while a binding scan runs is the scan's until it is released: F11 for a keyboard
// binding is bound, and neither it, its repeats nor its release switch to fullscreen or reach the
// UI; the renderer's debug keys hear it is taken all that time.
struct HeldKeyCase {
    const char* name;
    InputDevice scan;
    std::vector<SDL_Event> events; // the first while the scan runs
    std::optional<InputField> captured;
    // How many cancels this case adds, not the total so far.
    int scan_cancels;
};

TEST_F(SdlEvents, KeyTakenByAScanActsOnNothingElseUntilReleased) {
    log.capturing = true; // the controls menu is open: repeats would reach it
    const InputDevice kb = InputDevice::Keyboard;
    const InputDevice pad = InputDevice::Controller;
    const SDL_Event f11 = key_down(SDL_SCANCODE_F11);
    const SDL_Event f11_repeat = key_down(SDL_SCANCODE_F11, 0, 1);
    const SDL_Event f11_up = key_up(SDL_SCANCODE_F11);
    // Scancodes 68 and 40 are F11 and Return. The first event of each case decides whether
    // something is captured, and those after it are the same key's repeats and release, which must
    // have no effect of their own.
    const HeldKeyCase cases[] = {
        {"F11 binds", kb, {f11, f11_repeat, f11_repeat, f11_up}, InputField{InputType::Keyboard, 68}, 0},
        {"Alt+Return binds Return",
         kb,
         {key_down(SDL_SCANCODE_RETURN, KMOD_LALT), key_up(SDL_SCANCODE_RETURN)},
         InputField{InputType::Keyboard, 40},
         0},
        {"Escape cancels", kb, {key_down(SDL_SCANCODE_ESCAPE), key_up(SDL_SCANCODE_ESCAPE)}, std::nullopt, 1},
        {"F11 is ignored by a controller scan", pad, {f11, f11_repeat, f11_up}, std::nullopt, 0},
        // The Return that started the scan, held past the repeat delay, is no new press.
        {"a repeat binds nothing",
         kb,
         {key_down(SDL_SCANCODE_RETURN, 0, 1), key_up(SDL_SCANCODE_RETURN)},
         std::nullopt,
         0},
    };
    for (const HeldKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on through all cases, so each case compares against its value at the
        // start.
        const int cancels = log.scan_cancels;
        start_binding_scan(c.scan);
        EXPECT_TRUE(is_key_taken_by_scan(SDL_SCANCODE_F1)) << "every key while a scan runs";
        const int scancode = c.events.front().key.keysym.scancode;
        for (const SDL_Event& event : c.events) {
            // Asked before every event, the release included: the capture ends the scan at the
            // first event, yet the key has to count as taken until its release has been handled.
            EXPECT_TRUE(is_key_taken_by_scan(scancode));
            handle_sdl_event(event);
        }
        if (c.captured) {
            EXPECT_EQ(take_scanned_input(), *c.captured);
        } else {
            EXPECT_TRUE(take_scanned_input().is_empty());
        }
        EXPECT_EQ(log.scan_cancels - cancels, c.scan_cancels);
        EXPECT_EQ(log.fullscreen_toggles, 0);
        EXPECT_TRUE(log.ui_event_types().empty());
        // Ends the scans that no event ended, such as the controller scan that ignores F11.
        // Otherwise every key would still count as taken at the next check.
        stop_binding_scan();
        EXPECT_FALSE(is_key_taken_by_scan(scancode)) << "released, the key is the player's again";
    }

    // Only the scan's own keys stay taken once it has ended; a new press of one whose release
    // was lost is the player's.
    start_binding_scan(kb);
    // The press is captured and ends the scan, and no release follows. F11 stays taken from here
    // on, while F1, which was taken only because a scan was running, is free again.
    handle_sdl_event(f11);
    EXPECT_FALSE(is_binding_scan_active());
    EXPECT_TRUE(is_key_taken_by_scan(SDL_SCANCODE_F11));
    EXPECT_FALSE(is_key_taken_by_scan(SDL_SCANCODE_F1));
    // The repeat flag is zero, so this is a new press and the earlier release must have been
    // missed. The key is given back before the event is acted on, which is why this very press
    // toggles fullscreen and reaches the UI. Without this a lost release would leave the key dead.
    handle_sdl_event(f11);
    EXPECT_FALSE(is_key_taken_by_scan(SDL_SCANCODE_F11));
    EXPECT_EQ(log.fullscreen_toggles, 1);
    EXPECT_EQ(log.ui_event_types(), std::vector<Uint32>{SDL_KEYDOWN});
    // The UI saw the press, so it must see the release too, or it would take the key as held.
    handle_sdl_event(f11_up);
    EXPECT_EQ(log.ui_event_types(), (std::vector<Uint32>{SDL_KEYDOWN, SDL_KEYUP}));
}

// One event given to a freshly started scan, with everything that may come of it.
struct ScanCase {
    const char* name;
    InputDevice scan;
    // The input being rebound. It decides what a controller scan accepts: menu inputs refuse the
    // d-pad and the axes, game inputs take both.
    int active_input;
    SDL_Event event;
    std::optional<InputField> captured; // nullopt: nothing captured
    // True where the event was ignored and the scan goes on waiting; a capture and a cancel both
    // end it.
    bool still_scanning;
    // Compared as a whole list, so an unexpected event fails the case as surely as a missing one.
    std::vector<Uint32> ui_events;
};

TEST_F(SdlEvents, BindingScanOutcomes) {
    load_default_bindings();
    // A second toggle-menu button in slot 1 cancels as well.
    set_input_binding(static_cast<int>(GameInput::TOGGLE_MENU), 1, InputDevice::Controller,
                      {InputType::ControllerButton, SDL_CONTROLLER_BUTTON_LEFTSTICK});
    const InputDevice kb = InputDevice::Keyboard;
    const InputDevice pad = InputDevice::Controller;
    const int toggle = static_cast<int>(GameInput::TOGGLE_MENU);
    // An axis has to pass half of its range: 16000 is just short of it, 20000 and -30000 are
    // beyond. Axis 4 at 20000 binds as 5. Such a capture also sends the UI an event of type
    // 0x8000, SDL's first user event. Button 4 is the default toggle-menu button and 7 is the left
    // stick press added above, and either one cancels both kinds of scan. Button 11 is d-pad up.
    const ScanCase cases[] = {
        {"key binds on a keyboard scan",
         kb,
         0,
         key_down(SDL_SCANCODE_W),
         InputField{InputType::Keyboard, 26},
         false,
         {}},
        {"escape cancels a keyboard scan", kb, 0, key_down(SDL_SCANCODE_ESCAPE), std::nullopt, false, {}},
        {"keys are ignored on a controller scan", pad, 0, key_down(SDL_SCANCODE_W), std::nullopt, true, {}},
        {"escape cancels a controller scan", pad, 0, key_down(SDL_SCANCODE_ESCAPE), std::nullopt, false, {}},
        {"button binds",
         pad,
         0,
         button_event(SDL_CONTROLLERBUTTONDOWN, 0),
         InputField{InputType::ControllerButton, 0},
         false,
         {}},
        {"menu inputs skip the d-pad", pad, toggle, button_event(SDL_CONTROLLERBUTTONDOWN, 11), std::nullopt, true, {}},
        {"menu inputs take buttons",
         pad,
         toggle,
         button_event(SDL_CONTROLLERBUTTONDOWN, 0),
         InputField{InputType::ControllerButton, 0},
         false,
         {}},
        {"d-pad binds a game input",
         pad,
         10,
         button_event(SDL_CONTROLLERBUTTONDOWN, 11),
         InputField{InputType::ControllerButton, 11},
         false,
         {}},
        {"menu inputs take no axes", pad, 19, axis_event(0, 30000), std::nullopt, true, {}},
        {"stick past half way binds its direction",
         pad,
         5,
         axis_event(3, -30000),
         InputField{InputType::ControllerAxis, -4},
         false,
         {0x8000}},
        {"positive axis", pad, 5, axis_event(4, 20000), InputField{InputType::ControllerAxis, 5}, false, {0x8000}},
        {"stick within half way does nothing", pad, 5, axis_event(0, 16000), std::nullopt, true, {}},
        {"toggle-menu button cancels a controller scan",
         pad,
         5,
         button_event(SDL_CONTROLLERBUTTONDOWN, 4),
         std::nullopt,
         false,
         {}},
        {"toggle-menu slot 1 cancels a keyboard scan",
         kb,
         5,
         button_event(SDL_CONTROLLERBUTTONDOWN, 7),
         std::nullopt,
         false,
         {}},
        {"other buttons are ignored on a keyboard scan",
         kb,
         5,
         button_event(SDL_CONTROLLERBUTTONDOWN, 0),
         std::nullopt,
         true,
         {}},
        {"axes are swallowed on a keyboard scan", kb, 5, axis_event(0, 30000), std::nullopt, true, {}},
        {"button releases still reach the UI",
         pad,
         5,
         button_event(SDL_CONTROLLERBUTTONUP, 0),
         std::nullopt,
         true,
         {SDL_CONTROLLERBUTTONUP}},
    };
    for (const ScanCase& c : cases) {
        {
            // Cleared for each case because the list is compared whole. The lock guards the list
            // and is not recursive, so the block must end before the event below is handled and
            // recorded.
            std::lock_guard guard(log.lock);
            log.ui_events.clear();
        }
        // Set before the event is sent, since the scan asks for the active input while it handles
        // the event.
        log.active_binding_input = c.active_input;
        start_binding_scan(c.scan);
        EXPECT_EQ(handle_sdl_event(c.event), 0) << c.name;
        const InputField captured = take_scanned_input();
        if (c.captured) {
            EXPECT_EQ(captured, *c.captured) << c.name;
        } else {
            EXPECT_TRUE(captured.is_empty()) << c.name;
        }
        EXPECT_EQ(is_binding_scan_active(), c.still_scanning) << c.name;
        EXPECT_EQ(log.ui_event_types(), c.ui_events) << c.name;
        // Some cases leave the scan waiting; it is ended here so that each case starts from the
        // same state.
        stop_binding_scan();
    }
}

// The user event's code is SDL's axis number as it came, here 1 for the left stick's vertical
// axis, and not the signed binding id, which would be 2.
TEST_F(SdlEvents, StickHeldEventNamesTheAxis) {
    start_binding_scan(InputDevice::Controller);
    handle_sdl_event(axis_event(SDL_CONTROLLER_AXIS_LEFTY, 32767));
    std::lock_guard guard(log.lock);
    ASSERT_EQ(log.ui_events.size(), 1u);
    EXPECT_EQ(log.ui_events[0].type, 0x8000u);
    EXPECT_EQ(log.ui_events[0].user.code, SDL_CONTROLLER_AXIS_LEFTY);
}

TEST_F(SdlEvents, ScanStateTransitions) {
    EXPECT_FALSE(is_binding_scan_active());
    start_binding_scan(InputDevice::Keyboard);
    EXPECT_TRUE(is_binding_scan_active());
    // Storing a captured input ends the scan by itself, so no call to stop_binding_scan() is
    // needed afterwards.
    set_scanned_input({InputType::Keyboard, 4});
    EXPECT_FALSE(is_binding_scan_active());
    // A new scan clears a capture nobody took.
    start_binding_scan(InputDevice::Controller);
    EXPECT_TRUE(take_scanned_input().is_empty());
    set_scanned_input({InputType::ControllerButton, 3});
    // Taking the capture also clears it, so the second take finds it empty and one press cannot be
    // bound twice.
    EXPECT_EQ(take_scanned_input(), (InputField{InputType::ControllerButton, 3}));
    EXPECT_TRUE(take_scanned_input().is_empty());
    // Events during a scan do not reach the UI.
    start_binding_scan(InputDevice::Controller);
    SDL_Event other{};
    other.type = SDL_WINDOWEVENT;
    handle_sdl_event(other);
    EXPECT_TRUE(log.ui_event_types().empty());
    // The same window event is sent once more after the scan has stopped, so its arrival now shows
    // that the scan alone had held it back.
    stop_binding_scan();
    handle_sdl_event(other);
    EXPECT_EQ(log.ui_event_types(), std::vector<Uint32>{SDL_WINDOWEVENT});
}

TEST_F(SdlEvents, HotPlugIsLoggedAndARemovedControllerIsClosedAtOnce) {
    // Capturing starts before the pad exists, since the lines are printed as the pump handles its
    // arrival. The two streams are captured apart because each carries its own text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    VirtualPad pad;
    // Kept in a variable because the removal line is checked after the pad has been detached.
    const SDL_JoystickID id = pad.instance_id();
    pump();
    const std::string added_out = testing::internal::GetCapturedStdout();
    const std::string added_err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(added_out, "Controller added: " + std::to_string(pad.device_index()) +
                             "\n  Instance ID: " + std::to_string(id) + "\n");
    // The pad reports rumble because it has a rumble callback, and no gyro.
    EXPECT_EQ(added_err, "[qx] controller: Virtual Pad (type " + std::to_string(SDL_CONTROLLER_TYPE_VIRTUAL) +
                             ", rumble 1, gyro 0)\n");
    // The list of open controllers is checked after a poll here. The removal below is checked
    // without one, so the event handler itself has to empty the list.
    poll_inputs();
    {
        std::lock_guard lock(detail::state().controllers.lock);
        EXPECT_EQ(detail::state().controllers.open.size(), 1u);
    }

    testing::internal::CaptureStdout();
    pad.detach();
    pump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Controller removed: " + std::to_string(id) + "\n");
    // Gone from the open list before the next poll: nobody may touch the closed handle.
    std::lock_guard lock(detail::state().controllers.lock);
    EXPECT_TRUE(detail::state().controllers.open.empty());
    EXPECT_TRUE(detail::state().controllers.states.empty());
}

// For an added controller SDL sends a device index, not an instance id, and no device has index 42
// here. The first log line still appears, but no instance id follows and no record is made.
TEST_F(SdlEvents, ControllerThatCannotOpenIsOnlyLogged) {
    SDL_Event added{};
    added.type = SDL_CONTROLLERDEVICEADDED;
    added.cdevice.which = 42;
    testing::internal::CaptureStdout();
    handle_sdl_event(added);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Controller added: 42\n");
    EXPECT_TRUE(detail::state().controllers.states.empty());
}

// Sensor events may come for an id that has not been opened yet. The reading is kept in a new
// record, converted to g, so -9.80665 becomes -1. The poll must then pass over the record, as
// there is no handle to read buttons from.
TEST_F(SdlEvents, SensorBeforeHotPlugMakesARecordWithoutHandle) {
    handle_sdl_event(sensor_event(77, SDL_SENSOR_ACCEL, 10, 0, -9.80665f, 0));
    ASSERT_EQ(detail::state().controllers.states.count(77), 1u);
    EXPECT_FLOAT_EQ(detail::state().controllers.states.at(77).accel.y, -1.0f);
    poll_inputs();
    EXPECT_TRUE(detail::state().controllers.open.empty());
    EXPECT_FALSE(is_controller_button_down(0));
}

// Each gyro sample is measured against the one before, and only a plausible step is added. After
// 60'010 a sample at 60'004 gives 4294967290 in unsigned arithmetic and is dropped, but 60'009 is
// then 5 ms after it and counts. From 60'009 to 61'000 is 991 ms, too long, while 61'005 counts
// again.
TEST_F(SdlEvents, GyroStepsOutsideTheSensorRateAreNotIntegrated) {
    const SDL_JoystickID id = 5;
    // This sample makes the record that at() needs further down, and gives it a gravity direction.
    handle_sdl_event(sensor_event(id, SDL_SENSOR_ACCEL, 0, 0, -9.80665f, 0));
    const struct {
        Uint32 timestamp;
        bool integrated;
    } steps[] = {
        {60'000, false},                                   // first sample: the step would be the whole SDL uptime
        {60'005, true},  {60'010, true},  {60'010, false}, // zero step
        {60'004, false},                                   // backwards: the unsigned difference is huge
        {60'009, true},  {61'000, false},                  // a second-long gap
        {61'005, true},
    };
    // The reference is held through the loop, which adds and removes no controller, so the record
    // stays in place.
    const detail::ControllerState& record = detail::state().controllers.states.at(id);
    for (const auto& step : steps) {
        const int before = record.motion.estimator.window.count;
        handle_sdl_event(sensor_event(id, SDL_SENSOR_GYRO, step.timestamp, 0.01f, 0.02f, 0.03f));
        EXPECT_EQ(record.motion.estimator.window.count, before + (step.integrated ? 1 : 0)) << step.timestamp;
        // The timestamp is stored even when the sample is dropped. If it were not, a single jump
        // in the clock would make every later step look wrong as well.
        EXPECT_EQ(record.last_gyro_timestamp, step.timestamp);
    }
}

// The sum holds a rate in degrees per second, not an angle: 0.5 radians per second gives about
// 28.65, and the 5 ms step is not multiplied in. The sample at 1000 only sets the time that the
// next one is measured from.
TEST_F(SdlEvents, GyroRateReachesTheSumsInPlayerSpace) {
    const SDL_JoystickID id = 3;
    handle_sdl_event(sensor_event(id, SDL_SENSOR_ACCEL, 0, 0, -9.80665f, 0));
    handle_sdl_event(sensor_event(id, SDL_SENSOR_GYRO, 1000, 0, 0, 0));
    handle_sdl_event(sensor_event(id, SDL_SENSOR_GYRO, 1005, 0.5f, 0, 0));
    std::lock_guard lock(detail::state().motion.lock);
    EXPECT_NEAR(detail::state().motion.gyro_x, 0.5f * 57.29578f, 1e-3);
    EXPECT_EQ(detail::state().motion.gyro_y, 0.0f);
}

// Motion made while a menu captures input is left out of the sums, which stay at the first event's
// 5 and 7, but the UI receives both events. The wheel is counted even then, and a flipped
// direction reverses the sign: 2 - 5 = -3.
TEST_F(SdlEvents, MouseMotionAndWheel) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 5;
    motion.motion.yrel = 7;
    handle_sdl_event(motion);
    log.capturing = true;
    handle_sdl_event(motion);
    {
        std::lock_guard lock(detail::state().motion.lock);
        EXPECT_EQ(detail::state().motion.mouse_x, 5.0f);
        EXPECT_EQ(detail::state().motion.mouse_y, 7.0f);
    }
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 2;
    handle_sdl_event(wheel);
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    wheel.wheel.y = 5;
    handle_sdl_event(wheel);
    EXPECT_EQ(detail::state().wheel_sum, -3);
    EXPECT_EQ(log.ui_event_types(),
              (std::vector<Uint32>{SDL_MOUSEMOTION, SDL_MOUSEMOTION, SDL_MOUSEWHEEL, SDL_MOUSEWHEEL}));
}

// SDL hands the file string over to the receiver of the event, who frees it with SDL_free(). It is
// therefore copied with SDL_strdup(); a string literal must not be freed. The begin and complete
// events carry no file.
void drop(Uint32 type, const char* file) {
    SDL_Event event{};
    event.type = type;
    event.drop.file = file != nullptr ? SDL_strdup(file) : nullptr;
    handle_sdl_event(event);
}

// Files are collected between a begin and a complete event and handed over in one list. The second
// begin discards stale.zip, whose drop was not completed. SDL passes paths as UTF-8, so the bytes
// C3 A9 must come out as the single character U+00E9 and not as two.
TEST_F(SdlEvents, DroppedFilesAreHandedOverTogether) {
    drop(SDL_DROPBEGIN, nullptr);
    drop(SDL_DROPFILE, "/tmp/stale.zip");
    drop(SDL_DROPBEGIN, nullptr);
    drop(SDL_DROPFILE, "/tmp/first mod.zip");
    drop(SDL_DROPFILE, "/tmp/\xC3\xA9t\xC3\xA9");
    drop(SDL_DROPCOMPLETE, nullptr);
    // Taken only after the last event, because the same lock guards the list that the drops are
    // recorded in.
    std::lock_guard guard(log.lock);
    ASSERT_EQ(log.drops.size(), 1u);
    ASSERT_EQ(log.drops[0].size(), 2u);
    EXPECT_EQ(log.drops[0][0], std::filesystem::path("/tmp/first mod.zip"));
    EXPECT_EQ(log.drops[0][1], std::filesystem::path(u8"/tmp/\u00E9t\u00E9"));
    EXPECT_TRUE(log.ui_events.empty());
}

// What the player did while a box was open is not acted on after it closed: a drop then is not
// installed, and the player is told so, once; the next drop is one as at any other time.
TEST_F(SdlEvents, ADropMadeWhileABoxWasOpenIsToldNotInstalled) {
    log.box_was_open = true;
    drop(SDL_DROPBEGIN, nullptr);
    // Whether the box was open is asked when the drop is made, not as its files come.
    log.box_was_open = false;
    // The box counts as closed by now, yet this file still belongs to the refused drop. The
    // refusal lasts until the complete event, and the next begin asks afresh.
    drop(SDL_DROPFILE, "/tmp/during.pxm");
    drop(SDL_DROPCOMPLETE, nullptr);
    EXPECT_EQ(log.drops_told, 1);
    drop(SDL_DROPBEGIN, nullptr);
    drop(SDL_DROPFILE, "/tmp/after.pxm");
    drop(SDL_DROPCOMPLETE, nullptr);
    EXPECT_EQ(log.drops_told, 1);
    std::lock_guard guard(log.lock);
    ASSERT_EQ(log.drops.size(), 1u);
    EXPECT_EQ(log.drops[0], std::vector<std::filesystem::path>{"/tmp/after.pxm"});
    EXPECT_TRUE(log.ui_events.empty());
}

// The first pump must not refresh, as no game is running. Of the two pumps after the start only
// one may, so the total stays at 1 and the refresh is not repeated on every pump.
TEST_F(SdlEvents, ModMenuIsRefreshedOnceAfterTheGameStarts) {
    pump();
    EXPECT_EQ(log.mod_menu_updates, 0);
    log.game_started = true;
    log.mouse_sensitivity = 50;
    SDL_Event other{};
    other.type = SDL_WINDOWEVENT;
    SDL_PushEvent(&other);
    pump();
    pump();
    EXPECT_EQ(log.mod_menu_updates, 1);
}

// hold_keys() publishes a keyboard state without SDL knowing of it, and pump() then replaces it
// with SDL's own, where nothing is held. A test that needs held keys therefore has to call
// hold_keys() after its last pump().
TEST_F(SdlEvents, PumpPublishesSdlsKeyboardForTheGameThread) {
    load_default_bindings();
    hold_keys({SDL_SCANCODE_SPACE});
    poll_inputs();
    std::uint16_t buttons = 0;
    float x = 0, y = 0;
    get_n64_input(0, &buttons, &x, &y);
    EXPECT_EQ(buttons, 0x8000);
    pump(); // nothing is held in SDL's own keyboard state
    poll_inputs();
    get_n64_input(0, &buttons, &x, &y);
    EXPECT_EQ(buttons, 0);
}

// The main thread pumps hot-plug, sensor and key events and runs binding scans while a game
// thread polls. Meant for ThreadSanitizer.
TEST_F(SdlEvents, EventsAndPollsRunConcurrently) {
    load_default_bindings();
    input_test::GamePoller game;
    for (int round = 0; round < 20; ++round) {
        VirtualPad pad;
        pump();
        // Alternating the device sends the queued Q down both paths: a keyboard scan captures it
        // and ends, while a controller scan ignores it and runs on into the next round, where a
        // new scan replaces it.
        start_binding_scan(round % 2 ? InputDevice::Controller : InputDevice::Keyboard);
        SDL_Event press = key_down(SDL_SCANCODE_Q);
        SDL_PushEvent(&press);
        SDL_Event accel = sensor_event(pad.instance_id(), SDL_SENSOR_ACCEL, 0, 0, -9.8f, 0);
        SDL_PushEvent(&accel);
        // The samples are 5 ms apart, so those after the first are added to the motion sums while
        // the game thread's polls take them.
        for (Uint32 i = 1; i < 6; ++i) {
            SDL_Event gyro = sensor_event(pad.instance_id(), SDL_SENSOR_GYRO, i * 5, 0.2f, 0.1f, 0);
            SDL_PushEvent(&gyro);
        }
        pad.set_button(SDL_CONTROLLER_BUTTON_B, true);
        pump();
        // Drops whatever this round captured; the result is not checked, since the test is about
        // the two threads meeting.
        take_scanned_input();
        // Detaching and pumping before the round ends closes the controller under the running
        // poller, and leaves no record behind for the check at the end.
        pad.detach();
        pump();
    }
    // The game thread must have ended before the records are read below, as that is done without
    // their lock.
    game.stop();
    EXPECT_TRUE(detail::state().controllers.states.empty());
}

} // namespace
