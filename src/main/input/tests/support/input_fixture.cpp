/*
 * Drives the input code without hardware or a real user interface. VirtualPad registers a virtual
 * SDL controller and records the rumble sent to it, GamePoller reads input from a second thread as
 * a game would, and InputTest connects the input hooks to a log that tests set and inspect. State
 * shared between threads sits behind a mutex or is read with load(). SDL has to be initialised
 * before a pad is attached, and pads and pollers should be finished before TearDown shuts SDL
 * down.
 */
#include "support/input_fixture.h"

#include "input/game_input.h"
#include "input/motion.h"
#include "input/sdl_events.h"
#include "input_state.h"

#include <condition_variable>
#include <thread>

namespace input_test {

std::vector<Uint32> HookLog::ui_event_types() {
    // The queue_ui_event hook appends under this same lock, so the list cannot grow during the
    // copy.
    std::lock_guard guard(lock);
    std::vector<Uint32> types;
    for (const SDL_Event& event : ui_events) {
        types.push_back(event.type);
    }
    return types;
}

VirtualPad::VirtualPad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual Pad";
    // SDL hands this pointer back to on_rumble, so the object must stay at one address while it is
    // attached.
    desc.userdata = this;
    desc.Rumble = &VirtualPad::on_rumble;
    device_index_ = SDL_JoystickAttachVirtualEx(&desc);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_GE(device_index_, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(device_index_);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
}

VirtualPad::~VirtualPad() {
    detach();
}

SDL_JoystickID VirtualPad::instance_id() const {
    return SDL_JoystickInstanceID(joystick_);
}

void VirtualPad::set_button(int button, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, button, down ? SDL_PRESSED : SDL_RELEASED);
    // Setting a virtual value only stores it; the update makes SDL notice the change and queue its
    // event.
    SDL_JoystickUpdate();
}

void VirtualPad::set_axis(int axis, Sint16 value) {
    SDL_JoystickSetVirtualAxis(joystick_, axis, value);
    SDL_JoystickUpdate();
}

void VirtualPad::detach() {
    // The cleared pointer makes a second call harmless, so a test may detach early and the
    // destructor can still run.
    if (joystick_ != nullptr) {
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        SDL_JoystickDetachVirtual(device_index_);
    }
}

// Records only the high-frequency strength. A held call goes from Armed to Holding, wakes the
// test, then blocks the calling thread until release_rumble sets None. The wait gives up the lock
// meanwhile, so the test can still use the pad. It has no time limit, so every hold needs a
// release.
int VirtualPad::on_rumble(void* self, Uint16, Uint16 high) {
    auto* pad = static_cast<VirtualPad*>(self);
    std::unique_lock guard(pad->lock_);
    if (pad->hold_ == Hold::Armed) {
        pad->hold_ = Hold::Holding;
        pad->hold_changed_.notify_all();
        pad->hold_changed_.wait(guard, [pad] { return pad->hold_ == Hold::None; });
    }
    pad->rumble_.push_back(high);
    return 0;
}

void VirtualPad::hold_next_rumble() {
    std::lock_guard guard(lock_);
    hold_ = Hold::Armed;
}

bool VirtualPad::wait_until_rumble_held() {
    std::unique_lock guard(lock_);
    // The limit turns a rumble that never arrives into a false result instead of a hung test.
    return hold_changed_.wait_for(guard, std::chrono::seconds(10), [this] { return hold_ == Hold::Holding; });
}

void VirtualPad::release_rumble() {
    {
        // Changing the state under the lock keeps the wake-up from slipping in between the
        // waiter's check and its sleep.
        std::lock_guard guard(lock_);
        hold_ = Hold::None;
    }
    hold_changed_.notify_all();
}

std::vector<std::uint16_t> VirtualPad::rumble_values() {
    std::lock_guard guard(lock_);
    return rumble_;
}

bool VirtualPad::wait_for_rumble(std::uint16_t value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(lock_);
            // Only the latest value counts, so one that is quickly replaced can be missed;
            // rumble_values has the full history.
            if (!rumble_.empty() && rumble_.back() == value) {
                return true;
            }
        }
        // Sleeps after the lock is released, so on_rumble can add values between checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

GamePoller::GamePoller(std::function<void(int)> extra) : extra_(std::move(extra)) {
    // Started in the constructor body, once every member the loop uses has been built.
    thread_ = std::thread([this] {
        for (int i = 0; !done_.load(); ++i) {
            if (extra_) {
                extra_(i);
            }
            plixo::poll_inputs();
            // The values are thrown away; what matters is that the reads run alongside the test's
            // own thread.
            std::uint16_t buttons = 0;
            float x = 0, y = 0;
            plixo::get_n64_input(0, &buttons, &x, &y);
            plixo::get_gyro_delta(&x, &y);
            plixo::get_right_stick(&x, &y);
            ++reads_;
        }
    });
}

void GamePoller::stop() {
    if (!thread_.joinable()) {
        return;
    }
    // Ten full rounds are guaranteed even if the test finishes at once, so the reads really took
    // place.
    while (reads_.load() < 10) {
        std::this_thread::yield();
    }
    done_ = true;
    thread_.join();
}

void InputTest::SetUp() {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
    plixo::detail::reset_input_state();

    plixo::InputHooks hooks;
    hooks.game_has_started = [this] { return log.game_started.load(); };
    hooks.request_exit = [this] { ++log.exit_requests; };
    hooks.queue_ui_event = [this](const SDL_Event& event) {
        std::lock_guard guard(log.lock);
        log.ui_events.push_back(event);
    };
    hooks.switch_to_mouse_mode = [this] { ++log.mouse_mode_switches; };
    hooks.is_any_context_capturing_input = [this] { return log.capturing.load(); };
    hooks.drop_files = [this](const std::vector<std::filesystem::path>& paths, const plixo::DropAnswer&) {
        std::lock_guard guard(log.lock);
        log.drops.push_back(paths);
    };
    hooks.tell_drop_during_box = [this] { ++log.drops_told; };
    hooks.arrived_during_box = [this](const SDL_Event&) { return log.box_was_open.load(); };
    hooks.get_rumble_strength = [this] { return log.rumble_strength.load(); };
    hooks.get_gyro_sensitivity = [this] { return log.gyro_sensitivity.load(); };
    hooks.get_mouse_sensitivity = [this] { return log.mouse_sensitivity.load(); };
    hooks.get_joystick_deadzone = [this] { return log.deadzone.load(); };
    hooks.get_active_binding_input = [this] { return log.active_binding_input.load(); };
    // Counting is not enough here: the hook must also end the scan itself.
    hooks.cancel_binding_scan = [this] {
        ++log.scan_cancels;
        plixo::stop_binding_scan();
    };
    hooks.open_quit_game_prompt = [this] { ++log.quit_prompts; };
    hooks.toggle_fullscreen = [this] { ++log.fullscreen_toggles; };
    hooks.update_mod_menu = [this] { ++log.mod_menu_updates; };
    // Time stands still until a test changes now_ns, which makes timeouts repeatable.
    hooks.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(log.now_ns.load())); };
    plixo::set_input_hooks(std::move(hooks));
}

void InputTest::TearDown() {
    plixo::detail::reset_input_state();
    // The hooks capture this fixture, so they must be gone before it is destroyed.
    plixo::set_input_hooks({});
    SDL_Quit();
}

void InputTest::load_default_bindings() {
    for (int input = 0; input < plixo::kNumInputs; ++input) {
        for (plixo::InputDevice device : {plixo::InputDevice::Controller, plixo::InputDevice::Keyboard}) {
            const auto defaults = plixo::get_default_bindings(static_cast<plixo::GameInput>(input), device);
            for (std::size_t slot = 0; slot < plixo::kBindingSlots; ++slot) {
                // Slots beyond the defaults are cleared, so no earlier binding survives. With one
                // default, slot 0 gets it and the rest become empty.
                plixo::set_input_binding(input, slot, device,
                                         slot < defaults.size() ? defaults[slot] : plixo::InputField{});
            }
        }
    }
}

// Publishes a whole keyboard state directly, bypassing SDL events. Keys not listed count as
// released, so an empty list lets go of everything. Scancodes must be below SDL_NUM_SCANCODES, as
// they index the array unchecked.
void InputTest::hold_keys(std::initializer_list<int> scancodes, std::uint32_t modifiers) {
    std::uint8_t keys[SDL_NUM_SCANCODES] = {};
    for (int scancode : scancodes) {
        keys[scancode] = 1;
    }
    plixo::detail::state().published_keyboard.store(keys, SDL_NUM_SCANCODES, modifiers);
}

void InputTest::pump() {
    plixo::pump_sdl_events();
}

} // namespace input_test
