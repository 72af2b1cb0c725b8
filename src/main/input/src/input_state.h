#pragma once

// The process-wide state the input layer shares between the main thread (SDL events), game
// threads (controller reads), the VI thread (rumble ramp) and the rumble worker.

#include "input/input_field.h"
#include "input/motion_fusion.h"
#include "platform/window_system.h"

#include <SDL_gamecontroller.h>
#include <SDL_joystick.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plixo::detail {

// One controller SDL has told us about, from its first event (hot-plug or sensor) to its removal.
struct ControllerState {
    SDL_GameController* controller = nullptr; // one reference owned by this record
    Vec3 accel;                               // last accelerometer sample in g
    MotionFusion motion;
    std::uint32_t last_gyro_timestamp = 0; // SDL milliseconds
};

struct Controllers {
    // The controller lock. Guards changes to `states` (the main thread inserts and erases
    // records while a game thread walks them) and all use of `open`, whose handles must not
    // be closed while a game thread or the rumble worker talks to them.
    std::mutex lock;
    std::unordered_map<SDL_JoystickID, ControllerState> states;
    std::vector<SDL_GameController*> open;
};

// Keyboard state published by the main thread after each event pump. SDL updates its own key
// array while pumping events, so game threads read this copy instead of SDL's array.
struct KeyboardBits {
    std::array<std::atomic<std::uint64_t>, kScancodeCount / 64> keys{};
    std::atomic<std::uint32_t> modifiers{0};
    std::atomic<int> num_keys{0};

    void store(const std::uint8_t* state, int count, std::uint32_t mods);
    void copy_from(const KeyboardBits& other);
    bool is_down(int scancode) const;
    void clear();
};

struct MotionSums {
    std::mutex lock; // the motion lock
    float gyro_x = 0, gyro_y = 0, mouse_x = 0, mouse_y = 0;
};

struct InputState {
    Controllers controllers;
    MotionSums motion;

    KeyboardBits published_keyboard;
    KeyboardBits keyboard_snapshot; // taken by poll_inputs for the game thread
    std::atomic<bool> keyboard_taken{false};

    // Copied from the motion sums by poll_inputs; read by the motion readers on any thread.
    std::atomic<float> gyro_snapshot_x{0}, gyro_snapshot_y{0}, mouse_snapshot_x{0}, mouse_snapshot_y{0};
    std::atomic<bool> right_stick_suppressed{false};

    // Binding scan: 0 controller, 1 keyboard (the InputDevice values), 2 none.
    std::atomic<std::int32_t> scan_state{2};
    std::atomic<std::uint64_t> scanned_input{0};
    std::atomic<bool> cursor_allowed{true};
    // Keys pressed while a binding scan ran and not yet released, one bit per scancode: they
    // belong to the scan until then. Written by the main thread; read by the renderer's event
    // filter too.
    std::array<std::atomic<std::uint64_t>, kScancodeCount / 64> keys_held_by_scan{};
    std::atomic<std::int32_t> wheel_sum{0};

    // Main thread only. Whether the drop whose files SDL hands over now (between its drop-begin
    // and drop-complete) is installed, and those files.
    bool installing_drop = false;
    std::vector<std::filesystem::path> dropped_files;
    // Where the window system lets the program tell each drop's source what became of it, the
    // window's drops from its first pump on (none where it does not). Shared with the answers the
    // UI holds, which may come on any thread.
    bool drop_target_started = false;
    std::shared_ptr<platform::DropTarget> drop_target;
    std::chrono::milliseconds drop_files_timeout = platform::DropTarget::kFilesTimeout; // tests shorten it
    bool exit_requested = false;
    bool mod_menu_refreshed = false;
};

InputState& state();

inline constexpr int kScanNone = 2;

// Test support: closes every controller, stops the rumble worker (so it may start again),
// and puts every piece of input state, the binding table and the input script back to
// their start values. No other thread may use the input layer meanwhile.
void reset_input_state();

// Replaces the process-wide input script (null: none); the script clock restarts now.
void set_input_script(const char* script);
// Forgets the script so that the next controller read takes QX_INPUT again.
void reset_input_script();
// Stops the rumble worker, lets it start again, and clears the ramp and the request.
void reset_rumble();

} // namespace plixo::detail
