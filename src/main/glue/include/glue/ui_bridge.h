#pragma once

// What start-up, the window and the autostart thread use of the UI framework and the menus,
// which live above the game glue. The UI installs its own functions at start-up; until then each entry
// keeps a plain default: no mod UI exports, errors printed as "[ERROR] <text>" on standard
// output, no menus to hide or update, and no UI drawn by the renderer.

#include <SDL_events.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "plixo/plixo_context.h"

namespace glue {

struct UiBridge {
    // Registers the "plixoui_" exports for mods. Once, before the runtime starts.
    void (*register_mod_ui_api)() = nullptr;
    // Shows an error to the player and logs it. Any thread; may wait until it is dismissed.
    void (*show_error_message)(const char* text) = nullptr;
    // Hides every shown UI context but the prompt, which stays until it is answered or closed.
    // Main thread only.
    void (*hide_all_contexts)() = nullptr;
    // The graphics menu reads which multisampling levels the renderer supports. On the Gfx
    // Thread, once the renderer is ready.
    void (*update_graphics_support_flags)() = nullptr;
    // Hands the UI's start-up, frame and shutdown hooks to the renderer. The renderer context
    // calls it once, before it sets the renderer up.
    void (*register_ui_hooks)() = nullptr;

    // What the input code hands the UI from the main thread (its input hooks forward here):
    // the events the UI should see, the switch to mouse input for the quit prompt, whether a
    // shown UI context keeps input from the game, the paths of one completed file drop with where
    // to tell whether they were installed (empty: nowhere), and the word that a drop made while a
    // box was open, or one from a program still waiting to hear of its earlier drop, was not
    // installed.
    void (*queue_ui_event)(const SDL_Event& event) = nullptr;
    void (*switch_to_mouse_mode)() = nullptr;
    bool (*is_any_context_capturing_input)() = nullptr;
    void (*drop_files)(const std::vector<std::filesystem::path>& files,
                       const std::function<void(bool installed)>& answer) = nullptr;
    void (*tell_drop_during_box)() = nullptr;
    void (*tell_drop_behind_unanswered_drop)() = nullptr;

    // Runs the mod UI callbacks queued since the last call, as a translated function on the
    // game thread that calls it (see drain_mod_ui_callbacks).
    plixo_func* drain_mod_callbacks = nullptr;
};

// Installs the UI's functions; null members select the defaults. Called on the main thread
// before the runtime starts.
void set_ui_bridge(const UiBridge& bridge);
// The installed functions, every member set.
const UiBridge& ui_bridge();

// The default error display: "[ERROR] <text>" and a line feed on standard output.
void print_error_message(const char* text);

// The game's per-frame point for mods' UI callbacks: the graphics task submission hook calls it
// on the game thread that submits the frame. The callbacks run as guest code on that thread, on
// a copy of its registers with their stack below the game's, so the game function around the
// hook point finds its registers and its frame as they were.
void drain_mod_ui_callbacks(std::uint8_t* rdram, const plixo_context* game);

} // namespace glue
