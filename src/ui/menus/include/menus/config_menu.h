#pragma once

// The configuration menu: the makers of its six data models, in the order the menu makes them
// on the toolkit context. Each throws std::runtime_error when its model cannot be made.

#include "ui_toolkit/context.h"

#include <atomic>

namespace plixo::menus {

class ConfigMenu {
public:
    static void make_nav_help_bindings(Rml::Context* context);
    static void make_general_bindings(Rml::Context* context);
    static void make_controls_bindings(Rml::Context* context);
    static void make_graphics_bindings(Rml::Context* context);
    static void make_sound_bindings(Rml::Context* context);
    static void make_debug_bindings(Rml::Context* context);

    // Binds the shared "cur_config_index" and the event "set_cur_config_index" that sets it.
    static void bind_config_list_events(Rml::DataModelConstructor& constructor);
};

// Binds `name` to an atomic that other threads read. The setter exchanges the converted value
// in (0 for a value that is not a number) and marks `name` through `handle`.
template <typename T>
void bind_atomic(Rml::DataModelConstructor& constructor, Rml::DataModelHandle handle, const char* name,
                 std::atomic<T>* value);
extern template void bind_atomic<int>(Rml::DataModelConstructor&, Rml::DataModelHandle, const char*, std::atomic<int>*);

} // namespace plixo::menus
