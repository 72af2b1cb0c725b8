#include "glue/ui_bridge.h"

#include <cstdio>

#include "plixo/rdram.h"

namespace glue {
namespace {

void no_mod_ui_api() {}
void no_contexts() {}
void no_menus() {}
void no_ui_hooks() {}
void no_ui_event(const SDL_Event&) {}
void no_mouse_mode() {}
bool nothing_captures_input() {
    return false;
}
// Nothing is installed without the UI.
void no_drop(const std::vector<std::filesystem::path>&, const std::function<void(bool)>& answer) {
    if (answer) {
        answer(false);
    }
}
void no_drop_told() {}
void no_mod_callbacks(std::uint8_t*, plixo_context*) {}

// Between the game's stack pointer and the callbacks' event record: the record and the frames
// below it never reach what the game keeps at its stack pointer.
constexpr std::uint32_t kCallbackStackGap = 32;

template <typename F> void fill(F& member, F fallback) {
    if (member == nullptr) {
        member = fallback;
    }
}

UiBridge bridge_with_defaults(UiBridge bridge) {
    fill(bridge.register_mod_ui_api, &no_mod_ui_api);
    fill(bridge.show_error_message, &print_error_message);
    fill(bridge.hide_all_contexts, &no_contexts);
    fill(bridge.update_graphics_support_flags, &no_menus);
    fill(bridge.register_ui_hooks, &no_ui_hooks);
    fill(bridge.queue_ui_event, &no_ui_event);
    fill(bridge.switch_to_mouse_mode, &no_mouse_mode);
    fill(bridge.is_any_context_capturing_input, &nothing_captures_input);
    fill(bridge.drop_files, &no_drop);
    fill(bridge.tell_drop_during_box, &no_drop_told);
    fill(bridge.tell_drop_behind_unanswered_drop, &no_drop_told);
    fill(bridge.drain_mod_callbacks, &no_mod_callbacks);
    return bridge;
}

// Written on the main thread before any other thread reads it.
UiBridge installed = bridge_with_defaults({});

} // namespace

void print_error_message(const char* text) {
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
}

void set_ui_bridge(const UiBridge& bridge) {
    installed = bridge_with_defaults(bridge);
}

const UiBridge& ui_bridge() {
    return installed;
}

void drain_mod_ui_callbacks(std::uint8_t* rdram, const plixo_context* game) {
    plixo_context callbacks = *game;
    // The copy's odd single registers are its own.
    plixo_context_bind_f_odd(&callbacks);
    const auto game_sp = static_cast<std::uint32_t>(game->r29);
    callbacks.r29 = plixo::sign_extend_32((game_sp - kCallbackStackGap) & ~std::uint32_t{7});
    installed.drain_mod_callbacks(rdram, &callbacks);
}

} // namespace glue
