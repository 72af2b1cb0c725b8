/*
 * Checks the settings menus' data models from both ends: a test writes a variable or raises an
 * event through a model, then compares the globals behind it, the marks left on variables, and the
 * text in the loaded document. The other direction is covered by assigning globals directly and
 * reading them back through the models. Much of the state is global (edited_graphics_config,
 * cur_config_index, controls_input_device, the input binding table), so cases within one test run
 * in order and see what earlier ones left. Text in the document is compared only after a
 * RefreshAll, and marks are compared only after a Refresh has cleared the old ones.
 */
#include "config_models_fixture.h"

#include "menus/option_texts.h"

#include <SDL_events.h>

#include <functional>
#include <stdexcept>

namespace {

using namespace menus_test;
using plixo::GameInput;
using plixo::InputDevice;
using plixo::InputField;
using plixo::InputType;
using thalvix::renderer::Resolution;
using Marks = std::map<std::string, std::set<std::string>>;

InputField Button(int button) {
    return {InputType::ControllerButton, button};
}

// Expected glyphs are built from the binding table's own to_string, so the help text tests depend
// on which slots are used and in what order, not on particular glyph codes.
std::string ControllerSlotText(GameInput input, std::size_t slot) {
    return plixo::get_input_binding(static_cast<int>(input), slot, InputDevice::Controller).to_string();
}

TEST_F(ConfigModelsTest, OptionsReadAndWriteTheirTablesTexts) {
    struct Case {
        const char* model;
        const char* variable;
        const char* text;
        // Called after the write, to fetch the number now held by the global behind the variable.
        std::function<std::uint32_t()> stored;
        const char* reads;
    };
    // The inner lambda must capture by reference: it then refers to the global itself and sees the
    // value written later. A copy would freeze the number from before the write. The globals
    // outlive the table, so the reference stays valid.
    const auto value = [](const auto& option) { return [&option] { return static_cast<std::uint32_t>(option); }; };
    // The order matters, as nothing is reset between cases. "hold" comes after "Hold" has stored
    // 1, so reading 0 and "Switch" proves that an unknown text stores the first entry and does not
    // merely leave the old value. "4K" after "1440p" (5 back to 0) and "" after "CrtLottes" (3
    // back to 0) work the same way. Matching is exact: a different case or a trailing space, as in
    // "Off ", is already an unknown text.
    const Case cases[] = {
        {"general_model", "targeting_mode", "Hold", value(targeting_mode), "Hold"},
        {"general_model", "targeting_mode", "hold", value(targeting_mode), "Switch"},
        {"general_model", "background_input_mode", "Off", value(background_input_mode), "Off"},
        {"general_model", "camera_invert_mode", "InvertBoth", value(camera_invert_mode), "InvertBoth"},
        {"general_model", "analog_camera_invert_mode", "InvertX", value(analog_camera_invert_mode), "InvertX"},
        {"general_model", "autosave_mode", "Off ", value(autosave_mode), "On"},
        {"general_model", "analog_cam_mode", "Off", value(analog_cam_mode), "Off"},
        {"graphics_model", "wm_option", "fullscreen", value(edited_graphics_config.wm_option), "Windowed"},
        {"graphics_model", "wm_option", "Fullscreen", value(edited_graphics_config.wm_option), "Fullscreen"},
        {"graphics_model", "res_option", "1440p", value(edited_graphics_config.res_option), "1440p"},
        {"graphics_model", "res_option", "4K", value(edited_graphics_config.res_option), "Original"},
        {"graphics_model", "ar_option", "Stretch", value(edited_graphics_config.ar_option), "Stretch"},
        {"graphics_model", "hr_option", "Clamp16x9", value(edited_graphics_config.hr_option), "Clamp16x9"},
        {"graphics_model", "msaa_option", "MSAA8X", value(edited_graphics_config.msaa_option), "MSAA8X"},
        {"graphics_model", "rr_option", "Manual", value(edited_graphics_config.rr_option), "Manual"},
        {"graphics_model", "api_option", "Metal", value(edited_graphics_config.api_option), "Metal"},
        {"graphics_model", "shader_option", "CrtLottes", value(edited_graphics_config.shader_option), "CrtLottes"},
        {"graphics_model", "shader_option", "", value(edited_graphics_config.shader_option), "Off"},
    };
    // Keyed by the written text alone, so a text used by two variables must mean the same number
    // in both, as "Off" does with 1 for background_input_mode and analog_cam_mode. A new case
    // needs its text here too, because at() throws for a missing key.
    const std::map<std::string, std::uint32_t> expected_values = {
        {"Hold", 1},       {"hold", 0},       {"Off", 1},   {"InvertBoth", 3}, {"InvertX", 1}, {"Off ", 0},
        {"fullscreen", 0}, {"Fullscreen", 1}, {"1440p", 5}, {"4K", 0},         {"Stretch", 3}, {"Clamp16x9", 1},
        {"MSAA8X", 3},     {"Manual", 2},     {"Metal", 3}, {"CrtLottes", 3},  {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " = '" + c.text + "'");
        Set(c.model, c.variable, Rml::Variant(c.text));
        EXPECT_EQ(c.stored(), expected_values.at(c.text));
        EXPECT_EQ(Text(c.model, c.variable), c.reads);
    }

    // Values outside a table read as its first text.
    edited_graphics_config.ar_option = static_cast<thalvix::renderer::AspectRatio>(7);
    edited_graphics_config.res_option = static_cast<Resolution>(7);
    // All 32 bits set would be -1 if the value were taken as signed, so this covers a lookup that
    // checks only the upper bound.
    camera_invert_mode = static_cast<brumel64::CameraInvertMode>(0xFFFFFFFFu);
    EXPECT_EQ(Text("graphics_model", "ar_option"), "Original");
    EXPECT_EQ(Text("graphics_model", "res_option"), "Original");
    EXPECT_EQ(Text("general_model", "camera_invert_mode"), "InvertNone");

    // The document shows the same texts.
    targeting_mode = brumel64::TargetingMode::Hold;
    RefreshAll();
    EXPECT_EQ(Shown("general_model.targeting_mode"), "Hold");
    EXPECT_EQ(Shown("graphics_model.ar_option"), "Original");
}

TEST_F(ConfigModelsTest, DsInfoFollowsResolutionAndDownsampling) {
    struct Case {
        std::uint32_t res;
        // Signed here although the config field is unsigned: -2 is stored as 0xFFFFFFFE and must
        // give no text, just like the other factors without one.
        std::int32_t ds;
        const char* text;
    };
    const char* fixed = "Downsampling is not available at fixed resolutions";
    const char* automatic = "Downsampling is not available at auto resolution";
    // The factor multiplies the base height: resolution 0 is 240p, so 2 gives 480p and 4 gives
    // 960p. Only factors 2 and 4 have a text at resolutions 0 and 1. From resolution 2 on the
    // factor no longer matters: 3 to 6 count as fixed, while 2 and values outside the enum, such
    // as 7, get the auto text.
    const Case cases[] = {
        {0, 2, "Rendered in 480p and scaled to 240p"},
        {0, 4, "Rendered in 960p and scaled to 240p"},
        {1, 2, "Rendered in 960p and scaled to 480p"},
        {1, 4, "Rendered in 4K and scaled to 480p"},
        {0, 1, ""},
        {0, 3, ""},
        {1, 0, ""},
        {1, -2, ""},
        {2, 2, automatic},
        {7, 2, automatic},
        {0xFFFFFFFF, 4, automatic},
        {3, 2, fixed},
        {4, 1, fixed},
        {5, 4, fixed},
        {6, -1, fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.res) + "/" + std::to_string(c.ds));
        // Assigned directly because no option text could store 7 or 0xFFFFFFFF through the model.
        edited_graphics_config.res_option = static_cast<Resolution>(c.res);
        edited_graphics_config.ds_option = static_cast<std::uint32_t>(c.ds);
        EXPECT_EQ(Get("graphics_model", "ds_info").Get<std::string>(""), c.text);
        // The direct assignments above do not go through the model's setters, so the document
        // needs a full refresh before its text can be compared.
        RefreshAll();
        EXPECT_EQ(Shown("graphics_model.ds_info"), c.text);
    }
}

TEST_F(ConfigModelsTest, DownsamplingReadsOneUnlessTheResolutionIsTheConsoles) {
    Set("graphics_model", "res_option", "1080p");
    Set("graphics_model", "ds_option", 4);
    // The factor is hidden when read, not when written: 4 is stored even though the model answers
    // 1 at this resolution. That is why it comes back below once the resolution is "Original"
    // again.
    EXPECT_EQ(edited_graphics_config.ds_option, 4u);
    EXPECT_EQ(Get("graphics_model", "ds_option"), Rml::Variant(1));
    EXPECT_EQ(Get("graphics_model", "res_fixed"), Rml::Variant(true));

    Set("graphics_model", "res_option", "Auto");
    EXPECT_EQ(Get("graphics_model", "ds_option"), Rml::Variant(1));
    EXPECT_EQ(Get("graphics_model", "res_fixed"), Rml::Variant(true));

    Set("graphics_model", "res_option", "Original");
    EXPECT_EQ(Get("graphics_model", "ds_option"), Rml::Variant(4));
    EXPECT_EQ(Get("graphics_model", "res_fixed"), Rml::Variant(false));
    // 240 times the kept factor 4 is 960, so this text also shows that the stored 4 is in effect
    // again.
    EXPECT_EQ(Text("graphics_model", "ds_info"), "Rendered in 960p and scaled to 240p");

    // The two numbers keep whatever arrives, as the same 32 bits; a text that is no number is 0.
    Set("graphics_model", "ds_option", -3);
    // Stored modulo 2^32: 4294967296 - 3 is 0xFFFFFFFD, and reading it back as signed gives -3
    // again.
    EXPECT_EQ(edited_graphics_config.ds_option, 0xFFFFFFFDu);
    EXPECT_EQ(Get("graphics_model", "ds_option"), Rml::Variant(-3));
    Set("graphics_model", "rr_manual_value", -1);
    EXPECT_EQ(edited_graphics_config.rr_manual_value, 0xFFFFFFFFu);
    EXPECT_EQ(Get("graphics_model", "rr_manual_value"), Rml::Variant(-1));
    Set("graphics_model", "rr_manual_value", "fast");
    EXPECT_EQ(edited_graphics_config.rr_manual_value, 0u);
    Set("graphics_model", "rr_manual_value", "144");
    EXPECT_EQ(edited_graphics_config.rr_manual_value, 144u);
}

TEST_F(ConfigModelsTest, OptionsChangedComparesEverySettingWithTheCurrentOnes) {
    thalvix::renderer::GraphicsConfig current;
    current.res_option = Resolution::Auto;
    current.ds_option = 1;
    current.rr_manual_value = 60;
    // This sets the side that options_changed compares against; edited_graphics_config is the
    // other side. Copying the same object into it makes the two equal to start with.
    thalvix::renderer::store_graphics_config(current);
    edited_graphics_config = current;
    EXPECT_EQ(Get("graphics_model", "options_changed"), Rml::Variant(false));

    // Settings the page does not show count too.
    edited_graphics_config.developer_mode = true;
    EXPECT_EQ(Get("graphics_model", "options_changed"), Rml::Variant(true));
    // Put back first, so that the next difference comes from hpfb_option alone.
    edited_graphics_config = current;
    // Works only while a default-constructed GraphicsConfig holds something other than Off here;
    // otherwise the two configs would still be equal.
    edited_graphics_config.hpfb_option = thalvix::renderer::HighPrecisionFramebuffer::Off;
    EXPECT_EQ(Get("graphics_model", "options_changed"), Rml::Variant(true));

    // Writing an option's current text marks the comparison, which then finds nothing.
    edited_graphics_config = current;
    // Clears earlier marks, so the dirty flag checked below can only come from the Set that
    // follows.
    Refresh();
    Set("graphics_model", "wm_option", "Windowed");
    EXPECT_TRUE(graphics_model_handle.IsVariableDirty("options_changed"));
    EXPECT_EQ(Get("graphics_model", "options_changed"), Rml::Variant(false));
    Set("graphics_model", "res_option", "720p");
    EXPECT_EQ(Get("graphics_model", "options_changed"), Rml::Variant(true));
    RefreshAll();
    EXPECT_EQ(Shown("graphics_model.options_changed"), "true");
}

TEST_F(ConfigModelsTest, HelpTextsFollowTheInputDeviceAndTheControllerBindings) {
    struct Case {
        const char* name;
        bool slot0;
        bool slot1;
    };
    // The four combinations of filled and empty slots, so that a help text is seen with no glyph,
    // with one from either slot, and with two.
    const Case cases[] = {
        {"none", false, false}, {"slot 0", true, false}, {"slot 1", false, true}, {"both", true, true}};
    const GameInput menu_inputs[] = {GameInput::ACCEPT_MENU, GameInput::TOGGLE_MENU, GameInput::APPLY_MENU};
    // The keyboard's own bindings never show.
    for (GameInput input : menu_inputs)
        for (std::size_t slot = 0; slot < 2; ++slot)
            plixo::set_input_binding(static_cast<int>(input), slot, InputDevice::Keyboard, {InputType::Keyboard, 40});
    for (const Case& c : cases) {
        for (GameInput input : menu_inputs) {
            // An empty InputField unbinds the slot, which also removes what the previous case put
            // there.
            plixo::set_input_binding(static_cast<int>(input), 0, InputDevice::Controller,
                                     c.slot0 ? Button(0) : InputField{});
            plixo::set_input_binding(static_cast<int>(input), 1, InputDevice::Controller,
                                     c.slot1 ? Button(3) : InputField{});
        }
        // Puts the separator before each filled slot, the first included, and skips empty ones.
        // With " " two filled slots give a space, a glyph, a space and a glyph, while no filled
        // slot gives an empty string without a stray space.
        const auto joined = [](GameInput input, const char* separator) {
            std::string text;
            for (std::size_t slot = 0; slot < 2; ++slot)
                if (!ControllerSlotText(input, slot).empty())
                    text += separator + ControllerSlotText(input, slot);
            return text;
        };
        for (bool active : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (active ? ", controller" : ", keyboard"));
            controller_active = active;
            RefreshAll();
            // The navigation text depends on the device alone; the bindings changed above have no
            // part in it.
            EXPECT_EQ(Shown("nav_help_model.nav_help__navigate"), active ? "\u21CE" : "\u2424\u242B");
            EXPECT_EQ(Shown("nav_help_model.nav_help__accept"), active ? joined(GameInput::ACCEPT_MENU, "") : "\u242E");
            EXPECT_EQ(Shown("nav_help_model.nav_help__exit"), active ? joined(GameInput::TOGGLE_MENU, "") : "\u242F");
            EXPECT_EQ(Shown("graphics_model.gfx_help__apply"), active ? joined(GameInput::APPLY_MENU, " ") : " \uFF26");
        }
    }
    // With controller buttons in both slots the glyphs stand back to back.
    controller_active = true;
    // Without this check the comparison below could pass with empty strings on both sides. The
    // last case, "both", has left buttons 0 and 3 bound.
    EXPECT_FALSE(ControllerSlotText(GameInput::ACCEPT_MENU, 0).empty());
    EXPECT_EQ(Text("nav_help_model", "nav_help__accept"),
              ControllerSlotText(GameInput::ACCEPT_MENU, 0) + ControllerSlotText(GameInput::ACCEPT_MENU, 1));
}

TEST_F(ConfigModelsTest, EachTriggerMarksExactlyItsVariables) {
    // Taken from the fixture's list of the model's variables, so the "reset all" case expects
    // whatever that list holds.
    const std::set<std::string> all_controls(kModelVariables.at("controls_model").begin(),
                                             kModelVariables.at("controls_model").end());
    struct Case {
        const char* name;
        std::function<void()> trigger;
        // The complete set of marks expected, by model. A model left out must have no marks, so
        // both a missing and an extra mark fail the case.
        Marks marks;
    };
    // General text options mark two variables of graphics_model, while a general number marks
    // nothing. Changing the resolution also marks ds_option and res_fixed, because what those two
    // read depends on it.
    const Case cases[] = {
        {"general option",
         [&] { Set("general_model", "targeting_mode", "Hold"); },
         {{"graphics_model", {"options_changed", "ds_info"}}}},
        {"general number", [&] { Set("general_model", "rumble_strength", 40); }, {}},
        {"graphics option",
         [&] { Set("graphics_model", "msaa_option", "MSAA4X"); },
         {{"graphics_model", {"options_changed", "ds_info"}}}},
        {"resolution",
         [&] { Set("graphics_model", "res_option", "Auto"); },
         {{"graphics_model", {"options_changed", "ds_info", "ds_option", "res_fixed"}}}},
        {"manual refresh rate",
         [&] { Set("graphics_model", "rr_manual_value", 90); },
         {{"graphics_model", {"options_changed"}}}},
        {"downsampling",
         [&] { Set("graphics_model", "ds_option", 2); },
         {{"graphics_model", {"options_changed", "ds_info"}}}},
        {"sound", [&] { Set("sound_options_model", "main_volume", 75); }, {{"sound_options_model", {"main_volume"}}}},
        {"sound beeps",
         [&] { Set("sound_options_model", "low_health_beeps_enabled", 0); },
         {{"sound_options_model", {"low_health_beeps_enabled"}}}},
        {"entrance", [&] { Set("debug_model", "entrance_index", 0); }, {}},
        {"config index",
         [&] {
             Raise("sound_options_model", "set_cur_config_index", {{"a", 3}});
         },
         {{"sound_options_model", {"cur_config_index"}}}},
        {"capture",
         [&] {
             // Besides the two marks this starts a binding scan, which the loop ends after the
             // comparison.
             Raise("controls_model", "set_input_binding", {{"a", 4}, {"b", 1}});
         },
         {{"controls_model", {"active_binding_input", "active_binding_slot"}}}},
        {"reset all",
         [&] { Raise("controls_model", "reset_input_bindings_to_defaults"); },
         {{"controls_model", all_controls},
          {"nav_help_model", {"nav_help__accept", "nav_help__exit"}},
          {"graphics_model", {"gfx_help__apply"}}}},
        {"clear",
         [&] {
             // Input 20 supplies the apply glyph, so clearing it also marks the help text in the
             // graphics model.
             Raise("controls_model", "clear_input_bindings", {{"a", 20}});
         },
         {{"controls_model", {"inputs"}}, {"graphics_model", {"gfx_help__apply"}}}},
        {"reset one",
         [&] {
             // A reset of this single input marks both navigation texts, accept and exit, and not
             // the apply text.
             Raise("controls_model", "reset_single_input_binding_to_default", {{"a", 19}});
         },
         {{"controls_model", {"inputs"}}, {"nav_help_model", {"nav_help__accept", "nav_help__exit"}}}},
        {"row focus",
         [&] {
             Raise("controls_model", "set_input_row_focus", {{"a", 2}});
         },
         {{"controls_model", {"cur_input_row"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the marks of the previous case. The assertion after it stops the test if any
        // remain, since the following comparisons would then mean nothing.
        Refresh();
        ASSERT_EQ(Marked(), Marks{});
        c.trigger();
        EXPECT_EQ(Marked(), c.marks);
        // The "capture" case leaves a scan running, which would otherwise carry over into the
        // later cases and out of this test.
        plixo::stop_binding_scan();
    }
    // Marks alone do not prove that a value arrived: "general number" expects none, so only the
    // stored 40 shows that its write took place.
    EXPECT_EQ(main_volume.load(), 75);
    EXPECT_EQ(low_health_beeps_enabled.load(), 0);
    EXPECT_EQ(rumble_strength.load(), 40);
    EXPECT_EQ(cur_config_index, 3);
    // The other models show the shared index at their next read.
    RefreshAll();
    EXPECT_EQ(Shown("general_model.cur_config_index"), "3");
}

TEST_F(ConfigModelsTest, OptionSettersStoreWhileTheGraphicsModelIsMissing) {
    // The marks go through a handle that may still be empty; the value is stored all the same.
    graphics_model_handle = {};
    // A general text option is the kind of write that marks graphics_model, so this one has to
    // pass through the emptied handle.
    Set("general_model", "autosave_mode", "Off");
    EXPECT_EQ(autosave_mode, brumel64::AutosaveMode::Off);
}

TEST_F(ConfigModelsTest, InputsReadTheBindingTableOfTheShownDevice) {
    // The same input and slot get a different binding for each device, so a read that ignored
    // controls_input_device would show the wrong text after the switch below.
    plixo::set_input_binding(3, 1, InputDevice::Controller, Button(6));
    plixo::set_input_binding(3, 1, InputDevice::Keyboard, {InputType::Keyboard, 44});
    plixo::set_input_binding(0, 0, InputDevice::Keyboard, {InputType::Keyboard, 4});
    // Reads one binding both by name and by index: START is input 3. The rest reaches past the
    // ends: slot 2, inputs 21 and 1000, an unknown name and a negative number must all give empty
    // text, and the bars between them keep the empty reads countable.
    const char* probe = R"(<rml><body><div data-model="controls_model">
<p id="start">{{ inputs.START[1] }}</p><p id="array">{{ inputs.array[3][1] }}</p><p id="third">{{ inputs.array[3][2] }}</p>
<p id="a">{{ inputs.array[0][0] }}</p><p id="bad">{{ inputs.array[21][0] }}|{{ inputs.array[1000][1] }}|{{ inputs.NOPE[0] }}</p>
<p id="names">{{ 4 | get_input_enum_name }}|{{ 21 | get_input_name }}|{{ -5 | get_input_enum_name }}|{{ 1000 | get_input_name }}</p>
<p id="rows"><span data-for="input, i : inputs.array">{{ i }}</span></p>
</div></body></rml>)";
    // The probe takes the place of the fixture's document, so the ids passed to Shown from here on
    // are those in the markup above.
    document = context->LoadDocumentFromMemory(probe, "probe.rml");
    ASSERT_NE(document, nullptr);
    document->Show();
    RefreshAll();
    const std::string controller = InputField(Button(6)).to_string();
    EXPECT_EQ(Shown("start"), controller);
    EXPECT_EQ(Shown("array"), controller);
    EXPECT_EQ(Shown("third"), "");
    EXPECT_EQ(Shown("bad"), "||");
    EXPECT_EQ(Shown("names"), "L|||");
    EXPECT_EQ(document->GetElementById("rows")->GetNumChildren(), 22); // the template and 21 copies

    // Toggling the device switches every read.
    controls_input_device = InputDevice::Keyboard;
    // The device was switched by plain assignment, so the bindings on show change only with this
    // refresh.
    RefreshAll();
    EXPECT_EQ(Shown("start"), InputField({InputType::Keyboard, 44}).to_string());
    EXPECT_EQ(Shown("array"), Shown("start"));
    EXPECT_EQ(Shown("a"), InputField({InputType::Keyboard, 4}).to_string());
    EXPECT_EQ(Text("controls_model", "input_device_is_keyboard"), "true");
}

TEST_F(ConfigModelsTest, CaptureStartsAScanOfTheShownDevice) {
    // Before any event both indexes are -1, which the model shows as "NONE"; the slot is passed on
    // as the bare number.
    EXPECT_EQ(Text("controls_model", "active_binding_input"), "NONE");
    EXPECT_EQ(Text("controls_model", "cur_input_row"), "NONE");
    EXPECT_EQ(Get("controls_model", "active_binding_slot"), Rml::Variant(-1));

    // Argument "a" is the input and "b" the slot: 4 and 1 select the second slot of L.
    Raise("controls_model", "set_input_binding", {{"a", 4}, {"b", 1}});
    EXPECT_EQ(Text("controls_model", "active_binding_input"), "L");
    EXPECT_EQ(active_binding_slot, 1);
    EXPECT_TRUE(plixo::is_binding_scan_active());
    // A key does not end a scan of the controller.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_K;
    plixo::handle_sdl_event(key);
    EXPECT_TRUE(plixo::is_binding_scan_active());

    // With the keyboard shown the scan is the keyboard's.
    controls_input_device = InputDevice::Keyboard;
    // Raised while the controller scan is still active. The new scan takes over, as the same key
    // that was ignored before now ends it.
    Raise("controls_model", "set_input_binding", {{"a", 0}, {"b", 0}});
    EXPECT_EQ(Text("controls_model", "active_binding_input"), "A");
    plixo::handle_sdl_event(key);
    EXPECT_FALSE(plixo::is_binding_scan_active());
    // The captured key is fetched separately once the scan has ended.
    EXPECT_EQ(plixo::take_scanned_input(), InputField({InputType::Keyboard, SDL_SCANCODE_K}));
}

TEST_F(ConfigModelsTest, ClearAndResetTouchOnlyTheShownDevice) {
    // Serves as a marker: wherever it is still found, the binding was left alone. This requires
    // that it differs from the keyboard default of input 1, which is checked below.
    const InputField custom = Button(9);
    for (int input = 0; input < plixo::kNumInputs; ++input)
        for (InputDevice device : {InputDevice::Controller, InputDevice::Keyboard})
            plixo::set_input_binding(input, 0, device, custom);

    Raise("controls_model", "clear_input_bindings", {{"a", 20}});
    EXPECT_TRUE(plixo::get_input_binding(20, 0, InputDevice::Controller).is_empty());
    // Only slot 0 was filled above, but clearing has to empty both slots of the input.
    EXPECT_TRUE(plixo::get_input_binding(20, 1, InputDevice::Controller).is_empty());
    EXPECT_EQ(plixo::get_input_binding(20, 0, InputDevice::Keyboard), custom);
    // With both controller slots empty the text has no glyph and no leading space either.
    EXPECT_EQ(Text("graphics_model", "gfx_help__apply"), "");

    // From here on the events act on the keyboard's table, and the controller's must keep what it
    // has.
    controls_input_device = InputDevice::Keyboard;
    Raise("controls_model", "reset_single_input_binding_to_default", {{"a", 1}});
    EXPECT_NE(plixo::get_input_binding(1, 0, InputDevice::Keyboard), custom);
    EXPECT_EQ(plixo::get_input_binding(1, 0, InputDevice::Controller), custom);

    Raise("controls_model", "reset_input_bindings_to_defaults");
    for (int input = 0; input < plixo::kNumInputs; ++input) {
        EXPECT_EQ(plixo::get_input_binding(input, 0, InputDevice::Keyboard),
                  plixo::get_default_bindings(static_cast<GameInput>(input), InputDevice::Keyboard)[0]);
        // Input 20 lost its controller binding in the clear above, so it no longer holds the
        // marker.
        if (input != 20) {
            EXPECT_EQ(plixo::get_input_binding(input, 0, InputDevice::Controller), custom) << input;
        }
    }
}

TEST_F(ConfigModelsTest, AMouseoutFromAChildKeepsTheRowsIndex) {
    struct Case {
        const char* model;
        std::function<std::int32_t()> value;
        // Sets 4 rather than leaving the index at -1; otherwise an index that was kept could not
        // be told from one that was reset.
        std::function<void()> preset;
    };
    const Case cases[] = {
        {"general_model", [] { return cur_config_index; }, [] { cur_config_index = 4; }},
        {"sound_options_model", [] { return cur_config_index; }, [] { cur_config_index = 4; }},
        {"controls_model", [] { return cur_input_row; }, [] { cur_input_row = 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        c.preset();
        // Mouseout bubbles, so the row's handler also runs when the pointer leaves an element
        // inside the row. It must act only when the row itself is the target, or the index would
        // be lost while the pointer is still within the row.
        document->GetElementById(std::string(c.model) + ".child")->DispatchEvent(Rml::EventId::Mouseout, {});
        EXPECT_EQ(c.value(), 4);
        document->GetElementById(std::string(c.model) + ".row")->DispatchEvent(Rml::EventId::Mouseout, {});
        EXPECT_EQ(c.value(), -1);
    }
    EXPECT_EQ(Text("controls_model", "cur_input_row"), "NONE");
}

TEST_F(ConfigModelsTest, HostileEventArgumentsChangeNothing) {
    // Valid inputs run from 0 to 20, so 21 is the first one past the end, and the int limits catch
    // arithmetic that overflows. The smallest int is written as a subtraction because 2147483648
    // does not fit in an int literal.
    const Rml::Variant bad_inputs[] = {-5, 21, 1000, -1, 2147483647, Rml::Variant(-2147483647 - 1)};
    // Walks inputs, slots and devices in a fixed order, so two snapshots can be compared element
    // by element.
    const auto bindings = [] {
        std::vector<InputField> all;
        for (int input = 0; input < plixo::kNumInputs; ++input)
            for (std::size_t slot = 0; slot < 2; ++slot)
                for (InputDevice device : {InputDevice::Controller, InputDevice::Keyboard})
                    all.push_back(plixo::get_input_binding(input, slot, device));
        return all;
    };
    const std::vector<InputField> before = bindings();
    for (const Rml::Variant& bad : bad_inputs) {
        SCOPED_TRACE(bad.Get<std::string>());
        EXPECT_NO_THROW(Raise("controls_model", "set_input_binding", {{"a", bad}, {"b", 0}}));
        // Here the input is valid and only the slot is bad. The checks below still expect
        // active_binding_input to be -1, so both arguments have to be checked before either is
        // stored.
        EXPECT_NO_THROW(Raise("controls_model", "set_input_binding", {{"a", 0}, {"b", bad}}));
        EXPECT_NO_THROW(Raise("controls_model", "clear_input_bindings", {{"a", bad}}));
        EXPECT_NO_THROW(Raise("controls_model", "reset_single_input_binding_to_default", {{"a", bad}}));
        // For the row focus -1 is a regular value meaning no row, the one a mouseout leaves
        // behind, so it is not counted as a bad argument there.
        if (bad != Rml::Variant(-1)) {
            EXPECT_NO_THROW(Raise("controls_model", "set_input_row_focus", {{"a", bad}}));
        }
        EXPECT_EQ(active_binding_input, -1);
        EXPECT_EQ(active_binding_slot, -1);
        EXPECT_EQ(cur_input_row, -1);
        EXPECT_FALSE(plixo::is_binding_scan_active());
        EXPECT_NO_THROW(Refresh());
    }
    EXPECT_EQ(bindings(), before);

    // The views of indexes the document got wrong read empty or "NONE".
    active_binding_input = 1000;
    cur_input_row = -7;
    EXPECT_EQ(Text("controls_model", "active_binding_input"), "NONE");
    EXPECT_EQ(Text("controls_model", "cur_input_row"), "NONE");
    // Back to -1, so that the zeros expected below can only come from the events.
    active_binding_input = -1;
    cur_input_row = -1;

    // A missing argument, and a text that is not a number, read as 0.
    Raise("controls_model", "set_input_binding");
    EXPECT_EQ(active_binding_input, 0);
    EXPECT_EQ(active_binding_slot, 0);
    Raise("controls_model", "set_input_row_focus", {{"a", "row three"}, {"b", "x"}});
    EXPECT_EQ(cur_input_row, 0);
    Raise("general_model", "set_cur_config_index");
    EXPECT_EQ(cur_config_index, 0);
    // Sound numbers turn a text that is no number into 0, unlike the general numbers below, which
    // keep their value.
    Set("sound_options_model", "bgm_volume", "loud");
    EXPECT_EQ(bgm_volume.load(), 0);
    // A general number keeps its value when what arrives is no number, as an int bound by address does.
    rumble_strength = 30;
    Set("general_model", "rumble_strength", "strong");
    EXPECT_EQ(rumble_strength.load(), 30);
    // 1000 is kept as it is: the model applies no upper limit to this number.
    Set("general_model", "rumble_strength", 1000);
    EXPECT_EQ(rumble_strength.load(), 1000);
    EXPECT_NO_THROW(Refresh());
}

TEST_F(ConfigModelsTest, MakingAModelTwiceThrowsItsFailureText) {
    struct Case {
        // All makers share this signature, so one loop can run them with different contexts.
        void (*maker)(Rml::Context*);
        const char* text;
    };
    const Case cases[] = {
        {ConfigMenu::make_nav_help_bindings, "Failed to make RmlUi data model for nav help"},
        {ConfigMenu::make_general_bindings, "Failed to make RmlUi data model for the control options menu"},
        {ConfigMenu::make_controls_bindings, "Failed to make RmlUi data model for the controls config menu"},
        {ConfigMenu::make_graphics_bindings, "Failed to make RmlUi data model for the graphics config menu"},
        {ConfigMenu::make_sound_bindings, "Failed to make RmlUi data model for the sound options menu"},
        {ConfigMenu::make_debug_bindings, "Failed to make RmlUi data model for the debug menu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The first context already holds a model of that name, and the second is null; both must
        // end in the same message. The cast is needed because the braced list has to deduce one
        // element type.
        for (Rml::Context* target : {context, static_cast<Rml::Context*>(nullptr)}) {
            try {
                c.maker(target);
                // Reached only when the maker returns normally. An exception of another type is
                // not caught here and fails the test through the framework.
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.text);
            }
        }
    }
    // The models made first still serve.
    EXPECT_EQ(Get("sound_options_model", "main_volume"), Rml::Variant(100));
}

TEST_F(ConfigModelsTest, DebugModelShowsTheWarpListsAndWritesTheRecordDirectly) {
    const char* probe = R"(<rml><body><div data-model="debug_model">
<p id="lists">{{ area_names[0] }}|{{ scene_names[0] }}|{{ entrance_names[0] }}|{{ entrance_names[1] }}</p>
<p id="time">{{ debug_time_day }} {{ debug_time_hour }}:{{ debug_time_minute }} {{ debug_enabled }}</p>
</div></body></rml>)";
    document = context->LoadDocumentFromMemory(probe, "probe.rml");
    ASSERT_NE(document, nullptr);
    document->Show();
    RefreshAll();
    // The part after the last bar is empty: an entrance index without an entry reads as empty
    // text.
    EXPECT_EQ(Shown("lists"), "Pellona|(no warps)|(none)|");
    // The minute is shown without padding, so noon reads "12:0".
    EXPECT_EQ(Shown("time"), "1 12:0 false");

    Set("debug_model", "entrance_index", 5);
    Set("debug_model", "debug_enabled", true);
    // Checked without a refresh or an apply step in between, since the setters write straight into
    // debug_menu_state.
    EXPECT_EQ(debug_menu_state.entrance_index, 5);
    EXPECT_TRUE(debug_menu_state.debug_enabled);
}

} // namespace
