/*
 * Lets a test work the menu's models without a window and see exactly which variables each action
 * marks. The two name tables drive both the generated document and the search for marks, so a
 * variable or event missing from them is not covered. A test acts through Set or Raise, reads the
 * marks with Marked, and only then calls Refresh, which clears them. The models work on the menus'
 * module-wide state, so it is reset before and after each test, and two of these fixtures cannot
 * be live at once.
 */
#pragma once

// The six configuration models made on a headless toolkit context, with a small document bound
// to each: a view per readable variable, and elements whose clicks raise each event with the
// click's parameters "a" and "b" as arguments (or with none).

#include "menus/config_menu.h"
#include "menus/config_menu_state.h"
#include "menus/debug_warps.h"

#include "input/controls_settings.h"
#include "input/sdl_events.h"
#include "thalvix/event_threads.h"
#include "ui_toolkit/core.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_text.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace menus_test {

using namespace plixo::menus;

// Every variable of every model, by model.
inline const std::map<std::string, std::vector<std::string>> kModelVariables = {
    {"nav_help_model", {"nav_help__navigate", "nav_help__accept", "nav_help__exit"}},
    {"general_model",
     {"cur_config_index", "rumble_strength", "gyro_sensitivity", "mouse_sensitivity", "joystick_deadzone",
      "targeting_mode", "background_input_mode", "autosave_mode", "camera_invert_mode", "analog_cam_mode",
      "analog_camera_invert_mode"}},
    {"controls_model",
     {"input_count", "input_device_is_keyboard", "inputs", "cur_input_row", "active_binding_input",
      "active_binding_slot"}},
    {"graphics_model",
     {"cur_config_index",
      "res_option",
      "wm_option",
      "ar_option",
      "hr_option",
      "msaa_option",
      "rr_option",
      "api_option",
      "shader_option",
      "rr_manual_value",
      "ds_option",
      "res_fixed",
      "display_refresh_rate",
      "options_changed",
      "ds_info",
      "gfx_help__apply",
      "msaa2x_supported",
      "msaa4x_supported",
      "msaa8x_supported",
      "sample_positions_supported"}},
    {"sound_options_model", {"cur_config_index", "main_volume", "bgm_volume", "low_health_beeps_enabled"}},
    {"debug_model",
     {"cur_config_index", "debug_enabled", "area_index", "scene_index", "entrance_index", "area_names", "scene_names",
      "entrance_names", "debug_time_day", "debug_time_hour", "debug_time_minute"}},
};

// The events each model offers to the document. nav_help_model has none and so no entry, which is
// why lookups here must allow for a missing key.
inline const std::map<std::string, std::vector<std::string>> kModelEvents = {
    {"general_model", {"set_cur_config_index"}},
    {"controls_model",
     {"set_input_binding", "reset_input_bindings_to_defaults", "clear_input_bindings",
      "reset_single_input_binding_to_default", "set_input_row_focus"}},
    {"graphics_model", {"set_cur_config_index"}},
    {"sound_options_model", {"set_cur_config_index"}},
    {"debug_model", {"set_cur_config_index"}},
};

// Every value of the menus' module state back to its start, the bindings to their defaults.
inline void reset_menu_state() {
    // mark() does nothing on an empty handle. Without this, the handles would still refer to
    // models destroyed with the previous toolkit context.
    nav_help_model_handle = general_model_handle = controls_model_handle = graphics_model_handle =
        sound_options_model_handle = {};
    // The debug model's handle lives inside this struct, so replacing the whole struct clears that
    // one too.
    debug_menu_state = DebugMenuState();
    cur_config_index = -1;
    edited_graphics_config = {};
    controls_input_device = plixo::InputDevice::Controller;
    active_binding_input = active_binding_slot = cur_input_row = -1;
    controller_active = true;
    rumble_strength = gyro_sensitivity = mouse_sensitivity = joystick_deadzone = 0;
    targeting_mode = {};
    background_input_mode = {};
    autosave_mode = {};
    camera_invert_mode = analog_camera_invert_mode = {};
    analog_cam_mode = {};
    main_volume = bgm_volume = 100;
    low_health_beeps_enabled = 1;
    thalvix::set_display_refresh_hz(60);
    // The scan is stopped before its result is taken and dropped, so a capture left open by one
    // test cannot deliver an input to the next.
    plixo::stop_binding_scan();
    plixo::take_scanned_input();
    plixo::reset_all_bindings_to_defaults();
}

// Element ids are the model and the name joined by a dot, such as "general_model.rumble_strength";
// Shown and Raise rely on this form. "inputs" and the variables with "_names" in their name get no
// view, so Shown finds no element for them.
inline std::string MakeDocument() {
    std::string rml = "<rml><body>";
    for (const auto& [model, variables] : kModelVariables) {
        rml += "<div data-model=\"" + model + "\">";
        for (const std::string& variable : variables)
            if (variable != "inputs" && variable.find("_names") == std::string::npos)
                rml += "<p id=\"" + model + "." + variable + "\">{{ " + variable + " }}</p>";
        if (auto events = kModelEvents.find(model); events != kModelEvents.end())
            for (const std::string& event : events->second) {
                // Each event gets two elements: one passes the click's "a" and "b", and the other,
                // with "()" at the end of its id, calls the event with no arguments, so that
                // left-out arguments can be tested.
                rml += "<p id=\"" + model + "." + event + "\" data-event-click=\"" + event + "(ev.a, ev.b)\"></p>";
                rml += "<p id=\"" + model + "." + event + "()\" data-event-click=\"" + event + "()\"></p>";
            }
        // Rows that clear their index when the pointer leaves them.
        const char* row_event = model == "controls_model" ? "set_input_row_focus" : "set_cur_config_index";
        // The child lets a test send a mouseout that bubbles up to the row. Its target is then the
        // child and not the row, the case is_mouseout_within tells apart from the pointer really
        // leaving.
        rml += "<div id=\"" + model + ".row\" data-event-mouseout=\"" + row_event + "(-1)\"><span id=\"" + model +
               ".child\">row</span></div>";
        rml += "</div>";
    }
    return rml + "</body></rml>";
}

class ConfigModelsTest : public ::testing::Test {
protected:
    class QuietSystem : public Rml::SystemInterface {
    public:
        // Keeps the toolkit's messages for a test to look at instead of printing them. Returning
        // true tells the toolkit to carry on.
        bool LogMessage(Rml::Log::Type, const Rml::String& message) override {
            messages.push_back(message);
            return true;
        }
        Rml::StringList messages;
    };

    static void ResetMenuState() { reset_menu_state(); }

    // The order matters: the state is reset before the models are made from it, the system
    // interface is set before the toolkit starts, and all six models exist before the document
    // loads, because its data-model attributes are resolved by name. The closing update fills the
    // views and leaves no marks from the setup.
    void SetUp() override {
        ResetMenuState();
        thalvix::renderer::store_graphics_config({});
        Rml::SetSystemInterface(&system);
        ASSERT_TRUE(Rml::Initialise());
        context = Rml::CreateContext("main", {1280, 720});
        ASSERT_NE(context, nullptr);
        ConfigMenu::make_nav_help_bindings(context);
        ConfigMenu::make_general_bindings(context);
        ConfigMenu::make_controls_bindings(context);
        ConfigMenu::make_graphics_bindings(context);
        ConfigMenu::make_sound_bindings(context);
        ConfigMenu::make_debug_bindings(context);
        document = context->LoadDocumentFromMemory(MakeDocument(), "config_test.rml");
        ASSERT_NE(document, nullptr);
        document->Show();
        context->Update();
    }

    void TearDown() override {
        // Destroys the context and the document, so both pointers are dead from here on. The
        // system interface is detached only afterwards, because the toolkit may still log while it
        // shuts down.
        Rml::Shutdown();
        Rml::SetSystemInterface(nullptr);
        ResetMenuState();
    }

    Rml::DataVariable Variable(const std::string& model, const std::string& name) {
        Rml::DataModel* data_model = context->GetDataModel(model);
        return data_model ? data_model->GetVariable(name) : Rml::DataVariable();
    }
    Rml::Variant Get(const std::string& model, const std::string& name) {
        Rml::Variant value;
        EXPECT_TRUE(Variable(model, name).Get(value)) << model << "." << name;
        return value;
    }
    std::string Text(const std::string& model, const std::string& name) {
        // The fallback text makes a value that does not convert stand out in a failed comparison,
        // where an empty string could pass for a real one.
        return Get(model, name).Get<std::string>("<not text>");
    }
    // Writes to the variable itself, with no control of the document involved.
    void Set(const std::string& model, const std::string& name, const Rml::Variant& value) {
        EXPECT_TRUE(Variable(model, name).Set(value)) << model << "." << name;
    }

    // What a view of the document shows after the next update.
    std::string Shown(const std::string& id) {
        Rml::Element* element = document->GetElementById(id);
        EXPECT_NE(element, nullptr) << id;
        std::string text;
        // A failed EXPECT does not return, so the loop tests the pointer again; an unknown id
        // gives an empty string along with the failure.
        for (int i = 0; element && i < element->GetNumChildren(); ++i)
            if (auto* run = dynamic_cast<Rml::ElementText*>(element->GetChild(i)))
                text += run->GetText();
        return text;
    }
    // Raises the event `name` of `model` as the document's click would; `arguments` become the
    // call's arguments "a" and "b" (none: the call without arguments).
    void Raise(const std::string& model, const std::string& name, const Rml::Dictionary& arguments = {}) {
        // The choice of element follows from the arguments: an empty dictionary picks
        // "general_model.set_cur_config_index()", and one with "a" in it picks the same id without
        // the brackets.
        const std::string id = model + "." + name + (arguments.empty() ? "()" : "");
        Rml::Element* element = document->GetElementById(id);
        ASSERT_NE(element, nullptr) << id;
        element->DispatchEvent("click", arguments);
    }

    // The variables marked since the last update, by model.
    std::map<std::string, std::set<std::string>> Marked() {
        const std::map<std::string, Rml::DataModelHandle*> handles = {
            {"nav_help_model", &nav_help_model_handle},           {"general_model", &general_model_handle},
            {"controls_model", &controls_model_handle},           {"graphics_model", &graphics_model_handle},
            {"sound_options_model", &sound_options_model_handle}, {"debug_model", &debug_menu_state.debug_model_handle},
        };
        // A model gets a key only once one of its variables is found marked, so an empty map means
        // that nothing was marked, and a test can compare the whole map to catch unexpected marks
        // too.
        std::map<std::string, std::set<std::string>> marked;
        for (const auto& [model, variables] : kModelVariables)
            for (const std::string& variable : variables)
                if (handles.at(model)->IsVariableDirty(variable))
                    marked[model].insert(variable);
        return marked;
    }
    // Updates the context, which reads every marked variable again and forgets the marks.
    void Refresh() { context->Update(); }
    // Marks everything and updates, so that every view shows the current values.
    void RefreshAll() {
        // For changes made directly to the module state, which mark nothing by themselves and
        // would leave the views showing old values.
        for (Rml::DataModelHandle* handle :
             {&nav_help_model_handle, &general_model_handle, &controls_model_handle, &graphics_model_handle,
              &sound_options_model_handle, &debug_menu_state.debug_model_handle})
            handle->DirtyAllVariables();
        context->Update();
    }

    // The toolkit holds a pointer to this from SetUp until TearDown detaches it, so it has to live
    // as long as the fixture.
    QuietSystem system;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
};

} // namespace menus_test
