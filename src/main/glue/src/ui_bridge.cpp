#include "glue/ui_bridge.h"

#include <cstdio>

namespace glue {
namespace {

void no_mod_ui_api() {}
void no_contexts() {}
void no_menus() {}

UiBridge with_defaults(UiBridge bridge) {
    if (bridge.register_mod_ui_api == nullptr) {
        bridge.register_mod_ui_api = &no_mod_ui_api;
    }
    if (bridge.show_error_message == nullptr) {
        bridge.show_error_message = &print_error_message;
    }
    if (bridge.hide_all_contexts == nullptr) {
        bridge.hide_all_contexts = &no_contexts;
    }
    if (bridge.update_graphics_support_flags == nullptr) {
        bridge.update_graphics_support_flags = &no_menus;
    }
    return bridge;
}

// Written on the main thread before any other thread reads it.
UiBridge installed = with_defaults({});

} // namespace

void print_error_message(const char* text) {
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
}

void set_ui_bridge(const UiBridge& bridge) {
    installed = with_defaults(bridge);
}

const UiBridge& ui_bridge() {
    return installed;
}

} // namespace glue
