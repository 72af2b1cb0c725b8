#pragma once

// The configuration menu: the controller of "config_menu.rml" (tabs 0 general, 1 controls,
// 2 graphics, 3 sound, 4 mods, 5 debug), the makers of its six data models, closing with the
// apply-or-discard question for graphics, the quit question, the hand-off of binding capture
// with the input code, and the option values the settings files read and write.
//
// Everything here runs on the main thread inside the UI frame (UI mutex held) unless it says
// otherwise; the option accessors may also run before the UI exists.

#include "input/input_field.h"
#include "input/option_enums.h"
#include "plixoui/menu_controller.h"
#include "plixoui/ui_handles.h"
#include "ui_toolkit/context.h"
#include "ui_toolkit/event_listener.h"

#include <atomic>
#include <memory>
#include <string>

namespace Rml {
class Element;
class ElementTabSet;
class Event;
} // namespace Rml

namespace plixo::menus {

// Watches the tab set: the mods tab points the tab headers' downward navigation into its list
// and has the mod menu tell what it has yet to tell, any other tab puts the navigation back to
// automatic.
class ConfigTabsetListener : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override;
};

class ConfigMenu : public plixoui::MenuController {
public:
    void load_document() override;
    void register_events(plixoui::UiEventListenerInstancer& listener) override;
    void make_bindings(Rml::Context* context) override;

    static void make_nav_help_bindings(Rml::Context* context);
    static void make_general_bindings(Rml::Context* context);
    static void make_controls_bindings(Rml::Context* context);
    static void make_graphics_bindings(Rml::Context* context);
    static void make_sound_bindings(Rml::Context* context);
    static void make_debug_bindings(Rml::Context* context);

    // Binds the shared "cur_config_index" and the event "set_cur_config_index" that sets it.
    static void bind_config_list_events(Rml::DataModelConstructor& constructor);

private:
    ConfigTabsetListener tabset_listener_;
};

std::unique_ptr<plixoui::MenuController> create_config_menu();

// The context of "config_menu.rml"; kNoContext until the document is loaded.
plixoui::ContextId get_config_context_id();
// The tab set "config_tabset" of the document; null when there is none or it is not a tab set.
// Looked up with the menu's context open; the caller's open context is restored.
Rml::ElementTabSet* get_config_tabset();
// The mods tab's header "tab_mods"; null when the document has none.
Rml::Element* get_mods_tab_element();
// Makes tab `tab` active; an index outside 1..5 selects tab 0 (general).
void set_config_tab(int tab);
// Gives every tab header of `tabset` (the headers in its "tabs" child) the property "nav-down"
// = `target`; nothing without a tab set or its "tabs".
void set_tab_headers_nav_down(Rml::Element* tabset, const std::string& target);

// Closes the menu: when the graphics settings differ from the live ones, first asks whether to
// apply or discard them.
void close_config_menu();
// Saves the four settings files, hides the mod configuration page if it is shown (else the
// menu) and, before the game starts, shows the launcher.
void close_config_menu_impl();
// Hands the edited graphics settings to the renderer.
void apply_graphics_config();
// Flips the edited window mode and applies it (F11, Alt+Enter).
void toggle_fullscreen();
// On the Gfx Thread once the renderer is ready: the renderer's multisampling and sample
// position support and its live settings reach the graphics page. The work is posted to the
// main thread, where it runs under the UI mutex.
void update_graphics_support_flags();

// Binding capture.
int get_active_binding_input();
// Stores a captured binding into the slot being captured; nothing when no capture is active.
void apply_scanned_binding(InputField field);
void cancel_binding_scan();

// Whether the last UI input came from a controller; the help texts follow it.
void set_controller_active(bool active);

// Option accessors. Setters mark their model's variable once the model exists.
int get_rumble_strength();
void set_rumble_strength(int value);
int get_gyro_sensitivity();
void set_gyro_sensitivity(int value);
int get_mouse_sensitivity();
void set_mouse_sensitivity(int value);
int get_joystick_deadzone();
void set_joystick_deadzone(int value);
brumel64::TargetingMode get_targeting_mode();
void set_targeting_mode(brumel64::TargetingMode mode);
plixo::BackgroundInputMode get_background_input_mode();
// Also sets SDL's hint for background controller events ("0" when off), with or without a UI.
void set_background_input_mode(plixo::BackgroundInputMode mode);
brumel64::AutosaveMode get_autosave_mode();
void set_autosave_mode(brumel64::AutosaveMode mode);
brumel64::CameraInvertMode get_camera_invert_mode();
void set_camera_invert_mode(brumel64::CameraInvertMode mode);
brumel64::AnalogCamMode get_analog_cam_mode();
void set_analog_cam_mode(brumel64::AnalogCamMode mode);
brumel64::CameraInvertMode get_analog_camera_invert_mode();
void set_analog_camera_invert_mode(brumel64::CameraInvertMode mode);
int get_main_volume();
void set_main_volume(int volume);
int get_bgm_volume();
void set_bgm_volume(int volume);
bool get_low_health_beeps_enabled();
void set_low_health_beeps_enabled(bool enabled);
bool get_debug_mode_enabled();
void set_debug_mode_enabled(bool enabled);
// Both volumes 100 and the beeps on, then every sound variable marked.
void reset_sound_settings();

// Binds `name` to an atomic that other threads read. The setter exchanges the converted value
// in (0 for a value that is not a number) and marks `name` through `handle`.
template <typename T>
void bind_atomic(Rml::DataModelConstructor& constructor, Rml::DataModelHandle handle, const char* name,
                 std::atomic<T>* value);
extern template void bind_atomic<int>(Rml::DataModelConstructor&, Rml::DataModelHandle, const char*, std::atomic<int>*);

} // namespace plixo::menus

namespace brumel64 {
// Asks whether to quit; Quit ends the program. Also opened by the input code when the window
// is asked to close while the game runs.
void open_quit_game_prompt();
} // namespace brumel64
