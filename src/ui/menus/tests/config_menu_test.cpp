// The configuration menu driven through its document and the hooks the input code calls:
// closing with and without a graphics change, the sub-menu, keys and the backdrop, tabs,
// binding capture, the input-mode flag and the graphics support flags from the Gfx Thread.

#include "menu_session_fixture.h"

#include "glue/main_thread_tasks.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "ui_toolkit/element_text.h"

#include <SDL_hints.h>

#include <thread>

namespace {

using namespace menus_test;
using plixo::menus::get_config_context_id;
using plixo::menus::get_launcher_context_id;
using thalvix::renderer::Resolution;

// Helpers for driving the open menu and reading back what it shows. A failed ASSERT in a void
// helper ends only that helper, so the calling scenario carries on after it.
class ConfigMenuTest : public MenuSessionTest {
protected:
    // Every context is hidden first, so what shown() lists after a later close was brought up by
    // that close and is not left over from before.
    void open_menu() {
        plixoui::hide_all_contexts();
        plixoui::show_context(get_config_context_id());
        frame();
    }
    // Goes through the data model's variable instead of writing edited_graphics_config, so the
    // edit takes the menu's own setter. It changes only the edited settings; the live ones follow
    // when they are applied.
    static void set_graphics(const char* variable, const char* text) {
        Rml::DataModel* model = plixoui::ui_state->toolkit_context->GetDataModel("graphics_model");
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(model->GetVariable(variable).Set(Rml::Variant(text)));
    }
    // Joins the text runs that are direct children of the element. Text inside nested elements is
    // left out, and an element with no run gives an empty string.
    static std::string text_of(const plixoui::Element* element) {
        std::string text;
        for (int i = 0; i < element->element->GetNumChildren(); ++i)
            if (auto* run = dynamic_cast<Rml::ElementText*>(element->element->GetChild(i)))
                text += run->GetText();
        return text;
    }
    static Rml::Colourb border(const plixoui::Element* element) {
        return element->element->GetProperty<Rml::Colourb>(Rml::PropertyId::BorderTopColor);
    }
    // Looks only for the presence of all four files, not at their contents or age, so files from
    // an earlier close in the same data folder satisfy it as well.
    bool settings_files_written() {
        for (const char* name : {"general.json", "graphics.json", "controls.json", "sound.json"})
            if (!std::filesystem::exists(data_folder / name))
                return false;
        return true;
    }
};

// The option setters before any UI exists.
void options_without_a_ui() {
    // SDL keeps this setting as a hint, which can be read without a window or a toolkit context,
    // so the effect of the setter can be checked with no UI at all.
    plixo::menus::set_background_input_mode(plixo::BackgroundInputMode::Off);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS), "0");
    plixo::menus::set_background_input_mode(plixo::BackgroundInputMode::On);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS), "1");
    EXPECT_EQ(plixo::menus::get_background_input_mode(), plixo::BackgroundInputMode::On);

    // Both values differ from the ones expected after the reset (30 against 100, false against
    // true), so the checks cannot pass just because nothing was touched.
    plixo::menus::set_main_volume(30);
    plixo::menus::set_low_health_beeps_enabled(false);
    plixo::menus::reset_sound_settings();
    EXPECT_EQ(plixo::menus::get_main_volume(), 100);
    EXPECT_TRUE(plixo::menus::get_low_health_beeps_enabled());
}

// The scenarios are plain methods that the two tests at the end run one after another with a
// session restart between them. A failed ASSERT leaves only the scenario it is in, and the
// following ones still run.
class ConfigMenuTestScenarios : public ConfigMenuTest {
protected:
    // Nothing is edited here, so the close has nothing to ask about. Where it leads depends on the
    // game status word: the launcher comes back at first, and no context does once the word is 1.
    void ClosingWithoutAChangeSavesAndBringsBackTheLauncher() {
        open_menu();
        click(config_element("config__close-menu-button"));
        EXPECT_FALSE(plixoui::is_prompt_open());
        EXPECT_TRUE(settings_files_written());
        EXPECT_EQ(shown(), std::vector{get_launcher_context_id()});

        // In game the menu just goes.
        plixo::detail::game_status_word().store(1);
        open_menu();
        click(config_element("config__close-menu-button"));
        // An empty list covers both halves: the menu is gone and the launcher was not brought back
        // in its place.
        EXPECT_TRUE(shown().empty());
    }

    // Takes the question through both answers. While it is open the menu stays shown underneath,
    // and the edit lives only in edited_graphics_config until Apply copies it to the live
    // settings.
    void AChangedResolutionAsksToApplyOrDiscard() {
        const plixoui::PromptState& prompt = plixoui::prompt_state();
        open_menu();
        set_graphics("res_option", "1080p");
        click(config_element("config__close-menu-button"));
        ASSERT_TRUE(plixoui::is_prompt_open());
        frame();
        EXPECT_EQ(text_of(prompt.header_label), "Graphics options have changed");
        EXPECT_EQ(text_of(prompt.body_label), "Would you like to apply or discard the changes?");
        EXPECT_EQ(text_of(prompt.confirm_button), "Apply");
        EXPECT_EQ(text_of(prompt.cancel_button), "Discard");
        EXPECT_EQ(border(prompt.confirm_button), Rml::Colourb(69, 208, 67, 204));
        const Rml::Colourb discard = border(prompt.cancel_button);
        // Both sides get alpha 0, so only red, green and blue are compared and the opacity of the
        // focused button does not matter.
        EXPECT_EQ(Rml::Colourb(discard.red, discard.green, discard.blue, 0), Rml::Colourb(248, 96, 57, 0));
        EXPECT_EQ(plixoui::ui_state->toolkit_context->GetFocusElement(), prompt.cancel_button->element);
        EXPECT_EQ(prompt.return_focus_id, "config__close-menu-button");
        EXPECT_TRUE(plixoui::is_context_shown(get_config_context_id()));

        // Discard: the page shows the live settings again.
        plixoui::on_prompt_cancel_pressed();
        // The edited value has to return from 1080p to Original, while the live one must never
        // have left it. Checking both tells a discard from an apply.
        EXPECT_EQ(plixo::menus::edited_graphics_config.res_option, Resolution::Original);
        EXPECT_EQ(thalvix::renderer::current_graphics_config().res_option, Resolution::Original);
        // The value was put back from outside the document, so without this mark the page would go
        // on showing 1080p.
        EXPECT_TRUE(dirty("graphics_model", "res_option"));
        EXPECT_EQ(shown(), std::vector{get_launcher_context_id()});

        // Apply: they become live.
        open_menu();
        // The edit is made again because the discard threw the first one away; without it the
        // close would ask nothing.
        set_graphics("res_option", "1080p");
        click(config_element("config__close-menu-button"));
        ASSERT_TRUE(plixoui::is_prompt_open());
        plixoui::on_prompt_confirm_pressed();
        EXPECT_EQ(thalvix::renderer::current_graphics_config().res_option, Resolution::R1080p);
        EXPECT_FALSE(plixoui::is_context_shown(get_config_context_id()));
        EXPECT_TRUE(settings_files_written());
    }

    void ClosingOverTheModPageHidesOnlyThePage() {
        // Static so that the lambda below can return it without a capture. It is assigned
        // separately because a static initializer would run only on the first call, and each run
        // needs its own context.
        static plixoui::ContextId page = plixoui::kNoContext;
        page = plixoui::create_context();
        // Starts from the table in force and replaces a single hook, so the other hooks keep
        // working when the whole table is set again.
        plixoui::Menus table = plixoui::menus();
        table.get_config_sub_menu_context_id = [] { return page; };
        plixoui::set_menus(table);
        open_menu();
        plixoui::show_context(page);
        // With the sub-menu's context shown, one close takes away just that layer. The
        // configuration menu beneath it must survive.
        plixo::menus::close_config_menu();
        EXPECT_FALSE(plixoui::is_context_shown(page));
        EXPECT_TRUE(plixoui::is_context_shown(get_config_context_id()));
    }

    void KeysAndTheBackdrop() {
        open_menu();
        Rml::Element* body = plixoui::get_context_document(get_config_context_id());
        // F applies the edited settings and keeps the menu.
        set_graphics("wm_option", "Fullscreen");
        key_down(body, Rml::Input::KI_F);
        EXPECT_EQ(thalvix::renderer::current_graphics_config().wm_option, thalvix::renderer::WindowMode::Fullscreen);
        // Applying makes the edited settings the live ones, so whatever the page shows about
        // pending changes must be read again.
        EXPECT_TRUE(dirty("graphics_model", "options_changed"));
        EXPECT_TRUE(plixoui::is_context_shown(get_config_context_id()));

        // Neither key acts while a prompt is open.
        set_graphics("wm_option", "Windowed");
        const plixoui::PromptId question = plixoui::open_choice_prompt(
            "Q", "B", "Yes", "No", {}, {}, plixoui::PromptColor::Green, plixoui::PromptColor::Red, 1, "");
        key_down(body, Rml::Input::KI_F);
        key_down(body, Rml::Input::KI_ESCAPE);
        // The edited mode is Windowed by now and the live one still Fullscreen. Had F got through
        // to the menu, this would read Windowed, so the pending edit is what gives the check its
        // force.
        EXPECT_EQ(thalvix::renderer::current_graphics_config().wm_option, thalvix::renderer::WindowMode::Fullscreen);
        EXPECT_TRUE(plixoui::is_context_shown(get_config_context_id()));
        plixoui::close_prompt(question);

        // Escape closes through the same question as the button.
        key_down(body, Rml::Input::KI_ESCAPE);
        // The Windowed edit is still pending from the step above, which is why Escape leads to the
        // question and not straight to the launcher.
        EXPECT_TRUE(plixoui::is_prompt_open());
        plixoui::on_prompt_cancel_pressed();
        EXPECT_EQ(shown(), std::vector{get_launcher_context_id()});

        // A click inside the window does not close; one on the backdrop itself does.
        open_menu();
        click(config_element("config_tabset"));
        EXPECT_TRUE(plixoui::is_context_shown(get_config_context_id()));
        click(config_element("config__backdrop"));
        // The discard above left no pending edit, so this close goes through without a question.
        EXPECT_FALSE(plixoui::is_context_shown(get_config_context_id()));
    }

    void TabsOutsideTheSetSelectTheFirst() {
        // Pairs of the tab asked for and the tab that must become active. 7 and -1 lie outside the
        // set and give 0; each comes after a tab other than 0 (3 and 5), so the fallback has to
        // move the selection to pass. The last pair shows that ordinary selection still works
        // afterwards.
        for (const auto& [tab, active] : {std::pair{3, 3}, {7, 0}, {5, 5}, {-1, 0}, {1, 1}}) {
            plixo::menus::set_config_tab(tab);
            EXPECT_EQ(active_tab(), active) << tab;
        }
        // Leaving the mods tab puts the headers' downward navigation back to automatic.
        Rml::Element* header = config_element("tab_general");
        ASSERT_TRUE(header->SetProperty("nav-down", "#tab_sound"));
        // A selector is not stored as a keyword while automatic navigation is, so the unit alone
        // tells the two states apart. Checking it here proves the property was set before the tab
        // change clears it.
        EXPECT_NE(header->GetProperty(Rml::PropertyId::NavDown)->unit, Rml::Unit::KEYWORD);
        plixo::menus::set_config_tab(2);
        EXPECT_EQ(header->GetProperty(Rml::PropertyId::NavDown)->unit, Rml::Unit::KEYWORD);
    }

    void CaptureThenEscapeKeepsTheOldBinding() {
        plixo::menus::set_config_tab(1);
        open_menu();
        // Kept for comparison, since both the cancelled capture and the later capture into the
        // other slot must leave this binding alone.
        const plixo::InputField old_binding = plixo::get_input_binding(0, 0, plixo::InputDevice::Controller);
        click(config_element("binding_0_0"));
        // The two numbers in the element's id are the input and the slot, so binding_0_0 makes
        // input 0 the active one. -1 stands for no capture.
        EXPECT_EQ(plixo::menus::get_active_binding_input(), 0);
        EXPECT_TRUE(plixo::is_binding_scan_active());

        plixo::menus::cancel_binding_scan();
        EXPECT_FALSE(plixo::is_binding_scan_active());
        EXPECT_EQ(plixo::menus::get_active_binding_input(), -1);
        EXPECT_TRUE(dirty("controls_model", "active_binding_input"));
        // A scan result that arrives after the cancel has no slot to go to.
        plixo::menus::apply_scanned_binding({plixo::InputType::ControllerButton, 9});
        EXPECT_EQ(plixo::get_input_binding(0, 0, plixo::InputDevice::Controller), old_binding);
        frame();
        EXPECT_EQ(plixo::menus::active_binding_slot, -1);

        // A capture that completes stores the field in the slot.
        click(config_element("binding_0_1"));
        // Called by hand in place of a scan that found a button, so no controller is needed. The
        // field goes to the slot clicked last, input 0 slot 1, and slot 0 keeps what it had.
        plixo::menus::apply_scanned_binding({plixo::InputType::ControllerButton, 9});
        EXPECT_EQ(plixo::get_input_binding(0, 1, plixo::InputDevice::Controller),
                  (plixo::InputField{plixo::InputType::ControllerButton, 9}));
        EXPECT_EQ(plixo::get_input_binding(0, 0, plixo::InputDevice::Controller), old_binding);
        // The help texts depend on the bindings, so storing one has to mark variables in two other
        // models besides the controls model.
        EXPECT_TRUE(dirty("nav_help_model", "nav_help__accept"));
        EXPECT_TRUE(dirty("graphics_model", "gfx_help__apply"));
    }

    void ControllerFlagMarksOnlyOnAChange() {
        // The frame hands the flag over every frame; without controller input it is false.
        frame();
        // The next call counts as no change only if the flag is already false, so the scenario
        // stops here when that does not hold.
        ASSERT_FALSE(plixo::menus::controller_active);
        // Same value as before, so nothing may be marked. As the flag is handed over every frame,
        // marking regardless would have the views read again every frame.
        plixo::menus::set_controller_active(false);
        EXPECT_FALSE(dirty("nav_help_model", "nav_help__navigate"));
        EXPECT_FALSE(dirty("graphics_model", "gfx_help__apply"));
        plixo::menus::set_controller_active(true);
        for (const char* variable : {"nav_help__navigate", "nav_help__accept", "nav_help__exit"})
            EXPECT_TRUE(dirty("nav_help_model", variable)) << variable;
        EXPECT_TRUE(dirty("graphics_model", "gfx_help__apply"));
        // Read straight from the model, so the new text is seen without waiting for a frame to
        // update the document.
        Rml::DataModel* model = plixoui::ui_state->toolkit_context->GetDataModel("nav_help_model");
        Rml::Variant navigate;
        ASSERT_TRUE(model->GetVariable("nav_help__navigate").Get(navigate));
        EXPECT_EQ(navigate.Get<std::string>(), "\u21CE");
    }

    void SupportFlagsFromTheGfxThreadWaitForTheMainThread() {
        // The test's thread runs the main loop's tasks without being marked as the main thread:
        // the program marks it first thing, before any box opens, and a mark made partway through
        // the run would stay for the tests after it, with the boxes that closed before it counted
        // as closes the main thread has yet to take in (glue/modal_box.h).
        frame();
        // Makes the live settings differ from the edited ones (720p against Original), so that the
        // moment the edited copy is refreshed can be seen.
        thalvix::renderer::GraphicsConfig live{};
        live.res_option = Resolution::R720p;
        thalvix::renderer::store_graphics_config(live);
        std::thread gfx([] { plixo::menus::update_graphics_support_flags(); });
        // Joined before any check, so the other thread has done all it will do. An edited copy
        // that is still unchanged then shows that the work was queued, not that it was slow.
        gfx.join();
        EXPECT_EQ(plixo::menus::edited_graphics_config.res_option, Resolution::Original);
        EXPECT_FALSE(dirty("graphics_model", "res_option"));
        glue::run_main_thread_tasks();
        // The queued task copies the live settings into the edited ones, on the thread that drains
        // the queue.
        EXPECT_EQ(plixo::menus::edited_graphics_config.res_option, Resolution::R720p);
        for (const char* variable : {"res_option", "msaa2x_supported", "sample_positions_supported"})
            EXPECT_TRUE(dirty("graphics_model", variable)) << variable;
    }
};

TEST_F(ConfigMenuTestScenarios, Closing) {
    {
        // The trace adds the scenario's name to any failure inside the braces, and closing them
        // ends it, so the next scenario's failures do not carry this name.
        SCOPED_TRACE("ClosingWithoutAChangeSavesAndBringsBackTheLauncher");
        ClosingWithoutAChangeSavesAndBringsBackTheLauncher();
    }
    restart_session();
    {
        SCOPED_TRACE("AChangedResolutionAsksToApplyOrDiscard");
        AChangedResolutionAsksToApplyOrDiscard();
    }
    restart_session();
    {
        SCOPED_TRACE("ClosingOverTheModPageHidesOnlyThePage");
        ClosingOverTheModPageHidesOnlyThePage();
    }
}

TEST_F(ConfigMenuTestScenarios, KeysTabsCaptureAndFlags) {
    {
        SCOPED_TRACE("KeysAndTheBackdrop");
        KeysAndTheBackdrop();
    }
    restart_session();
    {
        SCOPED_TRACE("TabsOutsideTheSetSelectTheFirst");
        TabsOutsideTheSetSelectTheFirst();
    }
    restart_session();
    {
        SCOPED_TRACE("CaptureThenEscapeKeepsTheOldBinding");
        CaptureThenEscapeKeepsTheOldBinding();
    }
    restart_session();
    {
        SCOPED_TRACE("ControllerFlagMarksOnlyOnAChange");
        ControllerFlagMarksOnlyOnAChange();
    }
    restart_session();
    {
        SCOPED_TRACE("SupportFlagsFromTheGfxThreadWaitForTheMainThread");
        SupportFlagsFromTheGfxThreadWaitForTheMainThread();
    }
    // Torn down by hand so that the setters really run without a UI. It must come after the last
    // scenario that needs the session.
    TearDown();
    {
        SCOPED_TRACE("options_without_a_ui");
        options_without_a_ui();
    }
    // The test framework calls TearDown again after the body, so a session has to exist for it to
    // take down.
    SetUp();
}

} // namespace
