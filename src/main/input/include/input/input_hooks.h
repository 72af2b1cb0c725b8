#pragma once

// What the input layer needs from the runtime, the UI, the menus and the profiler. Those
// live above this library, so they are handed in as hooks at start-up. Every hook that is
// left empty behaves as a quiet default: the game has not started, no UI captures input, no
// box was ever open, UI notifications go nowhere, and the settings read as their defaults.

#include <SDL_events.h>
#include <SDL_video.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace plixo {

// Told, once, what became of a drop the UI was handed: whether its files were installed. Its
// source hears so, where the window system lets the program tell it. Any thread.
using DropAnswer = std::function<void(bool installed)>;

struct InputHooks {
    // Runtime.
    std::function<bool()> game_has_started;
    std::function<void()> request_exit;

    // UI framework.
    std::function<void(const SDL_Event&)> queue_ui_event;
    std::function<void()> switch_to_mouse_mode;
    std::function<bool()> is_any_context_capturing_input;
    // The files of one drop to install, and where to tell what became of them (empty where the
    // window system answered the drop's source itself).
    std::function<void(const std::vector<std::filesystem::path>&, const DropAnswer&)> drop_files;
    // A drop made while a box or a file dialog held the program is not installed: tells the player.
    std::function<void()> tell_drop_during_box;
    // A drop from a program whose earlier drop had not been answered yet is not installed (that
    // program could not have told the two answers apart): tells the player.
    std::function<void()> tell_drop_behind_unanswered_drop;

    // Whether the player made `event` while a box or a file dialog held the program (what the
    // player did then is not acted on after it closed). Default: never.
    std::function<bool(const SDL_Event&)> arrived_during_box;
    // The window files are dropped on. Default: none.
    std::function<SDL_Window*()> game_window;

    // Menus: the user's settings (integer percentages) and the controls page.
    std::function<int()> get_rumble_strength;      // default 25
    std::function<int()> get_gyro_sensitivity;     // default 50
    std::function<int()> get_mouse_sensitivity;    // default 0
    std::function<int()> get_joystick_deadzone;    // default 5
    std::function<int()> get_active_binding_input; // default -1 (no binding being edited)
    // Default: stop_binding_scan(). The menu's version also clears its edited slot.
    std::function<void()> cancel_binding_scan;
    std::function<void()> open_quit_game_prompt;
    std::function<void()> toggle_fullscreen;
    std::function<void()> update_mod_menu;

    // Profiling: reports a step that took longer than its threshold.
    std::function<void(const char* label, double elapsed_ms, double threshold_ms)> prof_report_slow;

    // The steady clock the input script runs on.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Installs the hooks, filling empty ones with their defaults. Called on the main thread
// before any game thread, the VI thread or the rumble worker can use the input layer.
void set_input_hooks(InputHooks hooks);
const InputHooks& input_hooks();

} // namespace plixo
