/*
 * Connects the menus to the rest of the program through tables of function pointers. One function
 * fills and registers the menu table for the UI library, the other writes the menu getters,
 * setters and actions into hook objects owned by the caller. Callers reach the menus through these
 * pointers, so no hook may be used before the matching function has run.
 */
#include "menus/install_menus.h"

#include "glue/texture_pack_actions.h"
#include "menus/config_menu.h"
#include "menus/config_sub_menu.h"
#include "menus/launcher_menu.h"
#include "menus/mod_menu.h"
#include "plixoui/menu_controller.h"

namespace plixo::menus {

void install_menus(std::string_view game_id) {
    // Stored first because create_launcher_menu, which becomes reachable through the table below,
    // checks for a stored ROM under this id.
    set_launcher_game_id(game_id);
    plixoui::Menus table;
    table.create_launcher_menu = &create_launcher_menu;
    table.create_config_menu = &create_config_menu;
    table.get_launcher_context_id = &get_launcher_context_id;
    table.get_config_context_id = &get_config_context_id;
    table.get_config_sub_menu_context_id = &get_config_sub_menu_context_id;
    // The table wants a plain int, so a lambda converts the mode. It captures nothing, which lets
    // it be stored as a function pointer.
    table.get_background_input_mode = [] { return static_cast<int>(get_background_input_mode()); };
    table.get_debug_mode_enabled = &get_debug_mode_enabled;
    table.set_controller_active = &set_controller_active;
    table.apply_scanned_binding = &apply_scanned_binding;
    table.set_config_tab = &set_config_tab;
    table.request_mod_menu_refresh = &request_mod_menu_refresh;
    table.create_mod_menu_element = &create_mod_menu_element;
    table.create_config_sub_menu_element = &create_config_sub_menu_element;
    // Handed over only after the assignments above, so the UI library does not receive a
    // half-filled table.
    plixoui::set_menus(table);
    glue::set_texture_pack_refusals_listener(&texture_pack_refusals_changed);
}

// Only addresses are stored here and no menu function is called. The values are read when a hook
// is used, so later changes in the menus are seen without connecting again.
void connect_menu_hooks(InputHooks& input, SettingsHooks& settings) {
    // The same four getters also go into the settings hooks below, so input handling and the
    // stored settings read one value and cannot drift apart. The input side gets no setters for
    // them.
    input.get_rumble_strength = &get_rumble_strength;
    input.get_gyro_sensitivity = &get_gyro_sensitivity;
    input.get_mouse_sensitivity = &get_mouse_sensitivity;
    input.get_joystick_deadzone = &get_joystick_deadzone;
    input.get_active_binding_input = &get_active_binding_input;
    input.cancel_binding_scan = &cancel_binding_scan;
    input.open_quit_game_prompt = &brumel64::open_quit_game_prompt;
    input.toggle_fullscreen = &toggle_fullscreen;
    input.update_mod_menu = &update_mod_menu;

    // Getter and setter come in pairs, one to read a value out and one to put it back. A new
    // setting needs both lines, and a mismatched pair of the same type would compile without
    // complaint.
    settings.get_targeting_mode = &get_targeting_mode;
    settings.set_targeting_mode = &set_targeting_mode;
    settings.get_background_input_mode = &get_background_input_mode;
    settings.set_background_input_mode = &set_background_input_mode;
    settings.get_rumble_strength = &get_rumble_strength;
    settings.set_rumble_strength = &set_rumble_strength;
    settings.get_gyro_sensitivity = &get_gyro_sensitivity;
    settings.set_gyro_sensitivity = &set_gyro_sensitivity;
    settings.get_mouse_sensitivity = &get_mouse_sensitivity;
    settings.set_mouse_sensitivity = &set_mouse_sensitivity;
    settings.get_joystick_deadzone = &get_joystick_deadzone;
    settings.set_joystick_deadzone = &set_joystick_deadzone;
    settings.get_autosave_mode = &get_autosave_mode;
    settings.set_autosave_mode = &set_autosave_mode;
    settings.get_camera_invert_mode = &get_camera_invert_mode;
    settings.set_camera_invert_mode = &set_camera_invert_mode;
    settings.get_analog_cam_mode = &get_analog_cam_mode;
    settings.set_analog_cam_mode = &set_analog_cam_mode;
    settings.get_analog_camera_invert_mode = &get_analog_camera_invert_mode;
    settings.set_analog_camera_invert_mode = &set_analog_camera_invert_mode;
    settings.get_debug_mode_enabled = &get_debug_mode_enabled;
    settings.set_debug_mode_enabled = &set_debug_mode_enabled;
    settings.get_main_volume = &get_main_volume;
    settings.set_main_volume = &set_main_volume;
    settings.get_bgm_volume = &get_bgm_volume;
    settings.set_bgm_volume = &set_bgm_volume;
    settings.get_low_health_beeps_enabled = &get_low_health_beeps_enabled;
    settings.set_low_health_beeps_enabled = &set_low_health_beeps_enabled;
    settings.reset_sound_settings = &reset_sound_settings;
}

} // namespace plixo::menus
