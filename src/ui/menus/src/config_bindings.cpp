// The shared "cur_config_index", and the navigation-help, general, sound and debug models.

#include "menus/config_menu.h"
#include "menus/config_menu_state.h"
#include "menus/debug_warps.h"
#include "menus/option_texts.h"
#include "model_support.h"

#include "input/bindings.h"

namespace plixo::menus {

// Binds an atomic to a model variable through a getter and a setter, since RmlUi can't bind an
// atomic by its address. The setter keeps copies of the handle and of the name pointer, so the
// handle must already be the model's own and the name must live as long as the model; the callers
// here pass string literals. The lambda is mutable because marking a variable dirty changes the
// handle copy.
template <typename T>
void bind_atomic(Rml::DataModelConstructor& constructor, Rml::DataModelHandle handle, const char* name,
                 std::atomic<T>* value) {
    constructor.BindFunc(
        name, [value](Rml::Variant& variant) { variant = value->load(); },
        [value, handle, name](const Rml::Variant& variant) mutable {
            // A variant that can't be converted to T gives T{}, so text such as "abc" stores 0 in
            // an atomic<int> instead of keeping the old value.
            value->exchange(variant.Get<T>(T{}));
            handle.DirtyVariable(name);
        });
}
// The template's body is in this source file, so each T that another source file binds needs an
// explicit instantiation here.
template void bind_atomic<int>(Rml::DataModelConstructor&, Rml::DataModelHandle, const char*, std::atomic<int>*);

namespace {

// A general option that the input threads read: bound like an int by address (a value that
// is not a number leaves it as it is; nothing is marked), through relaxed loads and stores.
void bind_relaxed(Rml::DataModelConstructor& constructor, const char* name, std::atomic<int>* value) {
    constructor.BindFunc(
        name, [value](Rml::Variant& variant) { variant = value->load(std::memory_order_relaxed); },
        [value](const Rml::Variant& variant) {
            // The current value is the fallback for the conversion: with 50 stored, "70" stores 70
            // and "abc" stores 50 again.
            value->store(variant.Get<int>(value->load(std::memory_order_relaxed)), std::memory_order_relaxed);
        });
}

// The help text of a menu input on the controller: the texts of its two slots, back to back.
std::string controller_binding_text(GameInput input) {
    std::string text;
    for (std::size_t slot = 0; slot < kBindingSlots; ++slot)
        text += get_input_binding(static_cast<int>(input), slot, InputDevice::Controller).to_string();
    return text;
}

} // namespace

// Gives a model the event and the variable that track the current option row. Every model set up
// this way binds the same cur_config_index by address, but the event marks the variable only in
// the model that raised it. When is_mouseout_within returns true, the index stays as it was.
void ConfigMenu::bind_config_list_events(Rml::DataModelConstructor& constructor) {
    constructor.BindEventCallback(
        "set_cur_config_index", [](Rml::DataModelHandle handle, Rml::Event& event, const Rml::VariantList& arguments) {
            const int value = argument_int(arguments, 0);
            if (is_mouseout_within(event, value))
                return;
            cur_config_index = value;
            handle.DirtyVariable("cur_config_index");
        });
    constructor.Bind("cur_config_index", &cur_config_index);
}

// The help texts have getters and no setters, so the document can only read them. Each getter
// looks at controller_active and the bindings when RmlUi asks, which happens again only after the
// variable is marked: set_controller_active and the end of a binding capture do that through the
// handle stored here.
void ConfigMenu::make_nav_help_bindings(Rml::Context* context) {
    Rml::DataModelConstructor constructor =
        create_model(context, "nav_help_model", "Failed to make RmlUi data model for nav help");
    constructor.BindFunc("nav_help__navigate", [](Rml::Variant& variant) {
        variant = Rml::String(controller_active ? "\u21CE" : "\u2424\u242B");
    });
    constructor.BindFunc("nav_help__accept", [](Rml::Variant& variant) {
        variant = controller_active ? controller_binding_text(GameInput::ACCEPT_MENU) : Rml::String("\u242E");
    });
    constructor.BindFunc("nav_help__exit", [](Rml::Variant& variant) {
        variant = controller_active ? controller_binding_text(GameInput::TOGGLE_MENU) : Rml::String("\u242F");
    });
    nav_help_model_handle = constructor.GetModelHandle();
}

// The four numeric options are atomics and go through bind_relaxed; the others are enum options
// and go through bind_option. The names bound here are the ones the setters in the menu code mark
// dirty, so a renamed variable must change in both places.
void ConfigMenu::make_general_bindings(Rml::Context* context) {
    Rml::DataModelConstructor constructor =
        create_model(context, "general_model", "Failed to make RmlUi data model for the control options menu");
    bind_config_list_events(constructor);
    bind_relaxed(constructor, "rumble_strength", &rumble_strength);
    bind_relaxed(constructor, "gyro_sensitivity", &gyro_sensitivity);
    bind_relaxed(constructor, "mouse_sensitivity", &mouse_sensitivity);
    bind_relaxed(constructor, "joystick_deadzone", &joystick_deadzone);
    bind_option(constructor, "targeting_mode", &targeting_mode);
    bind_option(constructor, "background_input_mode", &background_input_mode);
    bind_option(constructor, "autosave_mode", &autosave_mode);
    bind_option(constructor, "camera_invert_mode", &camera_invert_mode);
    bind_option(constructor, "analog_cam_mode", &analog_cam_mode);
    bind_option(constructor, "analog_camera_invert_mode", &analog_camera_invert_mode);
    general_model_handle = constructor.GetModelHandle();
}

void ConfigMenu::make_sound_bindings(Rml::Context* context) {
    Rml::DataModelConstructor constructor =
        create_model(context, "sound_options_model", "Failed to make RmlUi data model for the sound options menu");
    bind_config_list_events(constructor);
    // The handle is fetched before the atomics are bound, because each bind_atomic setter copies
    // it and marks its variable through that copy.
    sound_options_model_handle = constructor.GetModelHandle();
    bind_atomic(constructor, sound_options_model_handle, "main_volume", &main_volume);
    bind_atomic(constructor, sound_options_model_handle, "bgm_volume", &bgm_volume);
    bind_atomic(constructor, sound_options_model_handle, "low_health_beeps_enabled", &low_health_beeps_enabled);
}

// Binds the fields of debug_menu_state by address, so the model reads and writes the state
// directly and the state must outlive it. Code that changes a field from outside the document has
// to mark it through the handle stored at the end, as set_debug_mode_enabled does.
void ConfigMenu::make_debug_bindings(Rml::Context* context) {
    Rml::DataModelConstructor constructor =
        create_model(context, "debug_model", "Failed to make RmlUi data model for the debug menu");
    DebugMenuState& state = debug_menu_state;
    bind_config_list_events(constructor);
    constructor.Bind("debug_enabled", &state.debug_enabled);
    // RmlUi must know the array type before a variable of that type is bound, so this comes ahead
    // of the three name lists.
    constructor.RegisterArray<std::vector<Rml::String>>();
    constructor.Bind("area_index", &state.area_index);
    constructor.Bind("scene_index", &state.scene_index);
    constructor.Bind("entrance_index", &state.entrance_index);
    constructor.Bind("area_names", &state.area_names);
    constructor.Bind("scene_names", &state.scene_names);
    constructor.Bind("entrance_names", &state.entrance_names);
    constructor.Bind("debug_time_day", &state.debug_time_day);
    constructor.Bind("debug_time_hour", &state.debug_time_hour);
    constructor.Bind("debug_time_minute", &state.debug_time_minute);
    state.debug_model_handle = constructor.GetModelHandle();
}

} // namespace plixo::menus
