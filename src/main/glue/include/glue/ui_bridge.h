#pragma once

// What start-up, the window and the autostart thread use of the UI framework and the menus,
// which live above the game glue. The UI installs its own functions at start-up; until then each entry
// keeps a plain default: no mod UI exports, errors printed as "[ERROR] <text>" on standard
// output, and no menus to hide or update.

namespace glue {

struct UiBridge {
    // Registers the "plixoui_" exports for mods. Once, before the runtime starts.
    void (*register_mod_ui_api)() = nullptr;
    // Shows an error to the player and logs it. Any thread; may wait until it is dismissed.
    void (*show_error_message)(const char* text) = nullptr;
    // Hides every shown UI context. Main thread only.
    void (*hide_all_contexts)() = nullptr;
    // The graphics menu reads which multisampling levels the renderer supports. On the Gfx
    // Thread, once the renderer is ready.
    void (*update_graphics_support_flags)() = nullptr;
};

// Installs the UI's functions; null members select the defaults. Called on the main thread
// before the runtime starts.
void set_ui_bridge(const UiBridge& bridge);
// The installed functions, every member set.
const UiBridge& ui_bridge();

// The default error display: "[ERROR] <text>" and a line feed on standard output.
void print_error_message(const char* text);

} // namespace glue
