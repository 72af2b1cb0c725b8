// The configuration menu's controller: its document and tab set, its named events, closing
// with the apply-or-discard question, the quit question, binding capture and the option
// accessors.

#include "menus/config_menu.h"

#include "menus/config_menu_state.h"
#include "menus/debug_warps.h"
#include "menus/launcher_menu.h"
#include "menus/mod_menu.h"
#include "model_support.h"

#include "glue/asset_paths.h"
#include "glue/main_thread_tasks.h"
#include "glue/vaelo_context.h"
#include "input/bindings.h"
#include "input/sdl_events.h"
#include "input/settings_files.h"
#include "plixo/runtime_services.h"
#include "plixoui/event_listeners.h"
#include "plixoui/prompt.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "thalvix/graphics_config.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_tab_set.h"
#include "ui_toolkit/input.h"

#include <SDL_hints.h>

#include <mutex>

namespace plixo::menus {

namespace {

using plixoui::ContextId;
using plixoui::kNoContext;

// Stays kNoContext until load_document has created the menu's context; until then the element
// lookups return null and set_config_tab does nothing.
ContextId config_context_id = kNoContext;

// The tabs the code names: 0 general, 1 controls, 4 mods; the document has six.
constexpr int kLastTab = 5;

// The element `id` of the menu's document, looked up with the menu's context open; whatever
// context the calling thread had open is open again afterwards.
Rml::Element* find_config_element(const char* id) {
    if (config_context_id == kNoContext)
        return nullptr;
    // The current context is closed first and its id kept, so that the menu's context can be
    // opened for the lookup. If none was open, previous is kNoContext and none is opened at the
    // end.
    const ContextId previous = plixoui::close_current_context();
    plixoui::open_context(config_context_id);
    Rml::ElementDocument* document = plixoui::get_context_document(config_context_id);
    Rml::Element* element = document ? document->GetElementById(id) : nullptr;
    plixoui::close_context(config_context_id);
    if (previous != kNoContext)
        plixoui::open_context(previous);
    return element;
}

// Refreshes what a capture can have changed. The rows show the bindings and the active slot, and
// the help texts for accept and exit are built from controller bindings, so they may have to be
// read again as well.
void mark_binding_capture_ended() {
    mark(controls_model_handle, {"inputs", "active_binding_input", "active_binding_slot"});
    mark(nav_help_model_handle, {"nav_help__accept", "nav_help__exit"});
    mark(graphics_model_handle, {"gfx_help__apply"});
}

// The handle is empty until the graphics model has been made, and marking through an empty handle
// would dereference null, hence the test.
void mark_all_graphics() {
    if (graphics_model_handle)
        graphics_model_handle.DirtyAllVariables();
}

// Document events.

void apply_options(const std::string&, Rml::Event&) {
    mark(graphics_model_handle, {"options_changed"});
    apply_graphics_config();
}

// F applies the graphics options and Escape starts closing the menu. While a prompt is open the
// keys are left alone, so Escape can't also act on the menu behind the prompt.
void config_keydown(const std::string& parameter, Rml::Event& event) {
    if (plixoui::is_prompt_open() || event.GetId() != Rml::EventId::Keydown)
        return;
    switch (event.GetParameter<int>("key_identifier", 0)) {
    case Rml::Input::KI_F:
        apply_options(parameter, event);
        break;
    case Rml::Input::KI_ESCAPE:
        close_config_menu();
        break;
    default:
        break;
    }
}

// Only a click on the backdrop itself closes; one on the window inside it bubbles up here.
void close_config_menu_backdrop(const std::string&, Rml::Event& event) {
    if (event.GetPhase() == Rml::EventPhase::Target)
        close_config_menu();
}

void on_close_config_menu(const std::string&, Rml::Event&) {
    close_config_menu();
}

void on_open_quit_game_prompt(const std::string&, Rml::Event&) {
    brumel64::open_quit_game_prompt();
}

// Switches the controls page between the two devices. The rows are marked along with the flag
// because they show the bindings of the chosen device; apply_scanned_binding stores to that same
// device.
void toggle_input_device(const std::string&, Rml::Event&) {
    controls_input_device =
        controls_input_device == InputDevice::Controller ? InputDevice::Keyboard : InputDevice::Controller;
    mark(controls_model_handle, {"input_device_is_keyboard", "inputs"});
}

struct ConfigNamedEvent {
    const char* name;
    plixoui::UiEventHandler handler;
};
// Pairs the event names used in the document's markup with their handlers. register_events walks
// the whole table, so a new event needs only a row here.
constexpr ConfigNamedEvent kConfigEvents[] = {
    {"apply_options", &apply_options},
    {"config_keydown", &config_keydown},
    {"close_config_menu_backdrop", &close_config_menu_backdrop},
    {"close_config_menu", &on_close_config_menu},
    {"open_quit_game_prompt", &on_open_quit_game_prompt},
    {"toggle_input_device", &toggle_input_device},
    {"area_index_changed", &area_index_changed},
    {"scene_index_changed", &scene_index_changed},
    {"do_warp", &do_warp},
    {"set_time", &set_time},
};

} // namespace

// Tab 4 is the mods tab, which sets up its own navigation and is brought up to date as it opens.
// For the other tabs, pressing down on a header goes back to automatic navigation, which undoes a
// target set for the mods tab.
void ConfigTabsetListener::ProcessEvent(Rml::Event& event) {
    if (event.GetId() != Rml::EventId::Tabchange)
        return;
    if (event.GetParameter<int>("tab_index", 0) == 4) {
        fix_mods_tab_navigation();
        // The mods tab tells the refusals it holds when it is open.
        update_mod_menu();
        return;
    }
    set_tab_headers_nav_down(event.GetCurrentElement(), "auto");
}

// Sets where "down" leads from each tab header. It takes the first child tagged "tabs" and writes
// the property on that element's children. A null tabset or one without such a child ends both
// loops at once, so callers needn't check.
void set_tab_headers_nav_down(Rml::Element* tabset, const std::string& target) {
    Rml::Element* tabs = nullptr;
    for (int i = 0; tabset && i < tabset->GetNumChildren() && !tabs; ++i)
        if (tabset->GetChild(i)->GetTagName() == "tabs")
            tabs = tabset->GetChild(i);
    // Text nodes between the headers are children too, and are skipped because they are not
    // headers.
    for (int i = 0; tabs && i < tabs->GetNumChildren(); ++i)
        if (Rml::Element* header = tabs->GetChild(i); header->GetTagName() != "#text")
            header->SetProperty("nav-down", target);
}

// The context id is stored first, because get_config_tabset finds nothing while it is kNoContext.
// The tab set gets only a pointer to tabset_listener_, a member of this object, so the object must
// live as long as the listener is attached.
void ConfigMenu::load_document() {
    config_context_id = plixoui::create_context_from_document(glue::get_asset_path("config_menu.rml"));
    request_mod_menu_refresh(false);
    if (Rml::ElementTabSet* tabset = get_config_tabset())
        tabset->AddEventListener(Rml::EventId::Tabchange, &tabset_listener_, false);
}

void ConfigMenu::register_events(plixoui::UiEventListenerInstancer& listener) {
    for (const ConfigNamedEvent& event : kConfigEvents)
        listener.register_event(event.name, event.handler);
}

// Creates the models in the menu's RmlUi context. RmlUi looks a model up by name when it builds
// the elements that use it, so this has to run before the document is loaded.
void ConfigMenu::make_bindings(Rml::Context* context) {
    make_nav_help_bindings(context);
    make_general_bindings(context);
    make_controls_bindings(context);
    make_graphics_bindings(context);
    make_sound_bindings(context);
    make_debug_bindings(context);
}

std::unique_ptr<plixoui::MenuController> create_config_menu() {
    return std::make_unique<ConfigMenu>();
}

ContextId get_config_context_id() {
    return config_context_id;
}

Rml::ElementTabSet* get_config_tabset() {
    return dynamic_cast<Rml::ElementTabSet*>(find_config_element("config_tabset"));
}

Rml::Element* get_mods_tab_element() {
    return find_config_element("tab_mods");
}

// Selects a tab by index. A value outside 1 to 5 falls back to the general tab: 5 opens the last
// tab, while -1 and 6 both open tab 0. Without a loaded document the call has no effect.
void set_config_tab(int tab) {
    Rml::ElementTabSet* tabset = get_config_tabset();
    if (!tabset)
        return;
    tabset->SetActiveTab(tab >= 1 && tab <= kLastTab ? tab : 0);
}

// Closes at once if the edited graphics config equals the one in use. Otherwise the prompt
// decides, and the menu stays open until one of its two callbacks calls close_config_menu_impl;
// callers can't assume that it is closed on return.
void close_config_menu() {
    if (thalvix::renderer::current_graphics_config() == edited_graphics_config) {
        close_config_menu_impl();
        return;
    }
    plixoui::open_choice_prompt(
        "Graphics options have changed", "Would you like to apply or discard the changes?", "Apply", "Discard",
        [] {
            apply_graphics_config();
            mark_all_graphics();
            close_config_menu_impl();
        },
        [] {
            // Discarding copies the renderer's config back over the edits, so the page shows the
            // values in use and the next close finds no difference to ask about.
            edited_graphics_config = thalvix::renderer::current_graphics_config();
            mark_all_graphics();
            close_config_menu_impl();
        },
        plixoui::PromptColor::Green, plixoui::PromptColor::Red, 1, "config__close-menu-button");
}

// Does the closing itself, with no question about pending graphics edits; close_config_menu
// settles those first. The settings are saved on every close, even when only the sub menu goes
// away.
void close_config_menu_impl() {
    save_config();
    const ContextId sub_menu = plixoui::menus().get_config_sub_menu_context_id();
    // A shown sub menu is hidden in place of the main menu's context, so one call hides one of the
    // two and not both.
    if (sub_menu != kNoContext && plixoui::is_context_shown(sub_menu))
        plixoui::hide_context(sub_menu);
    else
        plixoui::hide_context(config_context_id);
    // Before the game has started there is nothing to return to but the launcher, so it is shown
    // again.
    if (!plixo::game_has_started())
        plixoui::show_context(get_launcher_context_id());
}

// Hands the renderer the whole edited config, not a single option, so anything changed on the
// graphics page goes along with it.
void apply_graphics_config() {
    thalvix::renderer::store_graphics_config(edited_graphics_config);
}

void toggle_fullscreen() {
    // The input code calls this from the main thread's event handler, outside the UI frame.
    std::lock_guard lock(plixoui::ui_mutex);
    using thalvix::renderer::WindowMode;
    // Windowed becomes Fullscreen, and any other mode becomes Windowed. The edited copy is changed
    // before it is applied, so the page and the renderer agree on the mode.
    edited_graphics_config.wm_option =
        edited_graphics_config.wm_option == WindowMode::Windowed ? WindowMode::Fullscreen : WindowMode::Windowed;
    apply_graphics_config();
    mark(graphics_model_handle, {"wm_option"});
}

void update_graphics_support_flags() {
    // Called on the Gfx Thread while the UI may be drawing the graphics page: the work waits
    // for the main thread, where it takes the UI mutex like every other menu change.
    glue::run_on_main_thread([] {
        std::lock_guard lock(plixoui::ui_mutex);
        const int msaa = glue::get_msaa_support_level();
        // The support level is a step count: 0 allows no MSAA, 1 allows 2x, 2 allows 2x and 4x,
        // and 3 or more allows all three.
        msaa2x_supported = msaa > 0;
        msaa4x_supported = msaa > 1;
        msaa8x_supported = msaa > 2;
        sample_positions_supported = glue::get_sample_positions_supported();
        // The edited config is reloaded from the renderer along with the flags, so the page shows
        // the config in use; edits not yet applied are dropped here.
        edited_graphics_config = thalvix::renderer::current_graphics_config();
        mark_all_graphics();
    });
}

// Returns the input whose binding is being captured, or -1 when there is none. The lock is needed
// because the value belongs to the UI state.
int get_active_binding_input() {
    std::lock_guard lock(plixoui::ui_mutex);
    return active_binding_input;
}

void apply_scanned_binding(InputField field) {
    // A capture cancelled in the frame that also delivered the scan has no slot to fill.
    if (active_binding_input < 0 || active_binding_slot < 0)
        return;
    // The binding is stored while the input and slot are still set, since they are its arguments.
    // Both then go back to -1, which marks the capture as over, and a second scan result would
    // stop at the check above.
    set_input_binding(active_binding_input, static_cast<std::size_t>(active_binding_slot), controls_input_device,
                      field);
    active_binding_input = -1;
    active_binding_slot = -1;
    mark_binding_capture_ended();
}

// Ends a capture without storing anything. The scan is stopped before the slot is cleared, and a
// result already on its way is dropped by the negative check in apply_scanned_binding.
void cancel_binding_scan() {
    std::lock_guard lock(plixoui::ui_mutex);
    stop_binding_scan();
    active_binding_input = -1;
    active_binding_slot = -1;
    mark_binding_capture_ended();
}

// Records which kind of device is in use and marks the help texts that depend on it. The early
// return keeps repeated calls with the same state from marking the variables again.
void set_controller_active(bool active) {
    if (active == controller_active)
        return;
    controller_active = active;
    mark(nav_help_model_handle, {"nav_help__navigate", "nav_help__accept", "nav_help__exit"});
    mark(graphics_model_handle, {"gfx_help__apply"});
}

// Option accessors.

namespace {
int load(const std::atomic<int>& value) {
    return value.load(std::memory_order_relaxed);
}
// Stores an option and marks its variable, so a change made in code also reaches the page. The
// name must be the one bound in make_general_bindings.
void store_general(std::atomic<int>& value, int v, const char* name) {
    value.store(v, std::memory_order_relaxed);
    mark(general_model_handle, {name});
}
// Serves the plain enum options. An atomic<int> passed with an int can't match, because E would be
// deduced as two different types, so those calls take the overload above.
template <typename E> void store_general(E& option, E v, const char* name) {
    option = v;
    mark(general_model_handle, {name});
}
// Uses the default, sequentially consistent store, in keeping with the exchange in bind_atomic,
// and marks the sound model instead of the general one.
void store_sound(std::atomic<int>& value, int v, const char* name) {
    value.store(v);
    mark(sound_options_model_handle, {name});
}
} // namespace

int get_rumble_strength() {
    return load(rumble_strength);
}
void set_rumble_strength(int value) {
    store_general(rumble_strength, value, "rumble_strength");
}
int get_gyro_sensitivity() {
    return load(gyro_sensitivity);
}
void set_gyro_sensitivity(int value) {
    store_general(gyro_sensitivity, value, "gyro_sensitivity");
}
int get_mouse_sensitivity() {
    return load(mouse_sensitivity);
}
void set_mouse_sensitivity(int value) {
    store_general(mouse_sensitivity, value, "mouse_sensitivity");
}
int get_joystick_deadzone() {
    return load(joystick_deadzone);
}
void set_joystick_deadzone(int value) {
    store_general(joystick_deadzone, value, "joystick_deadzone");
}
brumel64::TargetingMode get_targeting_mode() {
    return targeting_mode;
}
void set_targeting_mode(brumel64::TargetingMode mode) {
    store_general(targeting_mode, mode, "targeting_mode");
}
plixo::BackgroundInputMode get_background_input_mode() {
    return background_input_mode;
}
// Besides storing the mode, this passes it to SDL as a hint, which decides whether joystick events
// arrive while the application has no focus.
void set_background_input_mode(plixo::BackgroundInputMode mode) {
    store_general(background_input_mode, mode, "background_input_mode");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, mode == plixo::BackgroundInputMode::On ? "1" : "0");
}
brumel64::AutosaveMode get_autosave_mode() {
    return autosave_mode;
}
void set_autosave_mode(brumel64::AutosaveMode mode) {
    store_general(autosave_mode, mode, "autosave_mode");
}
brumel64::CameraInvertMode get_camera_invert_mode() {
    return camera_invert_mode;
}
void set_camera_invert_mode(brumel64::CameraInvertMode mode) {
    store_general(camera_invert_mode, mode, "camera_invert_mode");
}
brumel64::AnalogCamMode get_analog_cam_mode() {
    return analog_cam_mode;
}
void set_analog_cam_mode(brumel64::AnalogCamMode mode) {
    store_general(analog_cam_mode, mode, "analog_cam_mode");
}
brumel64::CameraInvertMode get_analog_camera_invert_mode() {
    return analog_camera_invert_mode;
}
void set_analog_camera_invert_mode(brumel64::CameraInvertMode mode) {
    store_general(analog_camera_invert_mode, mode, "analog_camera_invert_mode");
}
int get_main_volume() {
    return main_volume.load();
}
void set_main_volume(int volume) {
    store_sound(main_volume, volume, "main_volume");
}
int get_bgm_volume() {
    return bgm_volume.load();
}
void set_bgm_volume(int volume) {
    store_sound(bgm_volume, volume, "bgm_volume");
}
// The switch is kept as an int so that it can share the atomic<int> binding and store_sound: the
// setter writes 1 or 0, and a nonzero value reads as on.
bool get_low_health_beeps_enabled() {
    return low_health_beeps_enabled.load() != 0;
}
void set_low_health_beeps_enabled(bool enabled) {
    store_sound(low_health_beeps_enabled, enabled ? 1 : 0, "low_health_beeps_enabled");
}
bool get_debug_mode_enabled() {
    return debug_menu_state.debug_enabled;
}
void set_debug_mode_enabled(bool enabled) {
    debug_menu_state.debug_enabled = enabled;
    mark(debug_menu_state.debug_model_handle, {"debug_enabled"});
}

// Puts both volumes at 100 and turns the beeps on, then marks the whole model in one go. The
// handle test lets this run before the sound model exists; the values are set either way.
void reset_sound_settings() {
    bgm_volume.exchange(100);
    main_volume.exchange(100);
    low_health_beeps_enabled.exchange(1);
    if (sound_options_model_handle)
        sound_options_model_handle.DirtyAllVariables();
}

} // namespace plixo::menus

namespace brumel64 {

// Only the "Quit" answer calls request_exit; the callback for "Cancel" is empty, so the game goes
// on as before.
void open_quit_game_prompt() {
    // Asked from the window's close button and the menu's quit button alike: one answer serves.
    plixoui::open_choice_prompt(
        "Are you sure you want to quit?", "Any progress since your last save will be lost.", "Quit", "Cancel",
        [] { plixo::request_exit(); }, [] {}, plixoui::PromptColor::Red, plixoui::PromptColor::Grey, 1,
        "config__quit-game-button", "quit");
}

} // namespace brumel64
