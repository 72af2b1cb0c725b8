// Whole menu sessions as the player has them, without a window: SDL events go through the
// input code's handler (binding scans included) into the UI queue, each frame runs the frame
// hook, and the settings files carry the changes across a restart of the UI and the settings.

#include "menu_session_fixture.h"

#include "input/input_hooks.h"
#include "input/sdl_events.h"
#include "input/settings_files.h"
#include "input/settings_hooks.h"

#include <SDL.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace menus_test;
using plixo::InputDevice;
using plixo::InputField;
using plixo::InputType;
using plixo::menus::get_config_context_id;
using plixo::menus::get_launcher_context_id;
using thalvix::renderer::Resolution;

class MenuSessionFlowTest : public MenuSessionTest {
protected:
    void SetUp() override {
        // The program's hooks, as start-up connects them.
        plixo::InputHooks input;
        input.game_has_started = [] { return plixo::game_has_started(); };
        input.queue_ui_event = [](const SDL_Event& event) { plixoui::queue_ui_event(event); };
        input.is_any_context_capturing_input = [] { return plixoui::is_any_context_capturing_input(); };
        plixo::SettingsHooks settings;
        settings.store_graphics_config = [](const thalvix::renderer::GraphicsConfig& config) {
            thalvix::renderer::store_graphics_config(config);
        };
        settings.current_graphics_config = [] { return thalvix::renderer::current_graphics_config(); };
        plixo::menus::connect_menu_hooks(input, settings);
        plixo::set_input_hooks(std::move(input));
        plixo::set_settings_hooks(std::move(settings));
        MenuSessionTest::SetUp();
    }
    void TearDown() override {
        MenuSessionTest::TearDown();
        plixo::set_input_hooks({});
        plixo::set_settings_hooks({});
    }

    // The key's code as SDL's default layout has it (SDL's keymap needs its video start-up).
    static SDL_Event key(SDL_Scancode scancode) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym =
            scancode == SDL_SCANCODE_K ? SDLK_k : static_cast<SDL_Keycode>(SDL_SCANCODE_TO_KEYCODE(scancode));
        if (scancode == SDL_SCANCODE_RETURN)
            event.key.keysym.sym = SDLK_RETURN;
        return event;
    }
    static SDL_Event button(SDL_GameControllerButton pressed) {
        SDL_Event event{};
        event.type = SDL_CONTROLLERBUTTONDOWN;
        event.cbutton.button = static_cast<Uint8>(pressed);
        return event;
    }
    // The event as the main thread's pump hands it to the input code, then one frame.
    void press(const SDL_Event& event) {
        plixo::handle_sdl_event(event);
        frame();
    }
    static void focus(Rml::Element* element) {
        ASSERT_NE(element, nullptr);
        std::lock_guard lock(plixoui::ui_mutex);
        ASSERT_TRUE(element->Focus());
    }
    // The player moves to the element and presses Return on it.
    void activate(Rml::Element* element) {
        focus(element);
        press(key(SDL_SCANCODE_RETURN));
    }
    static std::string variable_text(const char* model, const char* variable) {
        Rml::Variant value;
        Rml::DataModel* data_model = plixoui::ui_state->toolkit_context->GetDataModel(model);
        EXPECT_TRUE(data_model && data_model->GetVariable(variable).Get(value)) << variable;
        return value.Get<std::string>();
    }
    // What the UI shows after the settings are read again from the files, as at a new start.
    void restart() {
        plixoui::ui_shutdown_hook();
        reset_menu_state();
        thalvix::renderer::store_graphics_config({});
        plixo::load_config();
        ui_target->start_ui();
        frame();
    }
    std::string file_text(const char* name) {
        std::ifstream in(data_folder / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

class MenuSessionFlowTestScenarios : public MenuSessionFlowTest {
protected:
    void KeyboardAndControllerChangesSurviveARestart() {
        // Settings from the launcher, by keyboard.
        activate(launcher_element("launcher__settings"));
        ASSERT_EQ(shown(), std::vector{get_config_context_id()});
        ASSERT_EQ(active_tab(), 0);

        // A general option and a volume.
        activate(config_element("targeting_mode_hold"));
        EXPECT_EQ(plixo::menus::get_targeting_mode(), brumel64::TargetingMode::Hold);
        plixo::menus::set_config_tab(3);
        focus(config_element("main_volume_input"));
        for (int i = 0; i < 3; ++i)
            press(key(SDL_SCANCODE_LEFT));
        EXPECT_EQ(plixo::menus::get_main_volume(), 97);

        // The help texts follow the last device: a controller button, then a key.
        press(button(SDL_CONTROLLER_BUTTON_DPAD_DOWN));
        EXPECT_EQ(variable_text("nav_help_model", "nav_help__navigate"), "\u21CE");
        press(key(SDL_SCANCODE_UP));
        EXPECT_EQ(variable_text("nav_help_model", "nav_help__navigate"), "\u2424\u242B");

        // A keyboard binding captured from the next key press.
        plixo::menus::set_config_tab(1);
        activate(config_element("toggle_input_device_button"));
        ASSERT_EQ(plixo::menus::controls_input_device, InputDevice::Keyboard);
        activate(config_element("binding_0_0"));
        ASSERT_TRUE(plixo::is_binding_scan_active());
        press(key(SDL_SCANCODE_K));
        EXPECT_EQ(plixo::get_input_binding(0, 0, InputDevice::Keyboard),
                  (InputField{InputType::Keyboard, SDL_SCANCODE_K}));
        EXPECT_EQ(plixo::menus::get_active_binding_input(), -1);

        // A controller binding captured from a button.
        activate(config_element("toggle_input_device_button"));
        ASSERT_EQ(plixo::menus::controls_input_device, InputDevice::Controller);
        activate(config_element("binding_1_1"));
        press(button(SDL_CONTROLLER_BUTTON_X));
        const InputField controller_b{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_X};
        EXPECT_EQ(plixo::get_input_binding(1, 1, InputDevice::Controller), controller_b);

        // The resolution, applied.
        plixo::menus::set_config_tab(2);
        activate(config_element("res_1080p"));
        EXPECT_EQ(plixo::menus::edited_graphics_config.res_option, Resolution::R1080p);
        activate(config_element("apply_options_button"));
        EXPECT_EQ(thalvix::renderer::current_graphics_config().res_option, Resolution::R1080p);

        // Closing writes the four files; nothing is asked, as the settings were applied.
        activate(config_element("config__close-menu-button"));
        EXPECT_FALSE(plixoui::is_prompt_open());
        EXPECT_EQ(shown(), std::vector{get_launcher_context_id()});

        restart();
        EXPECT_EQ(plixo::menus::get_targeting_mode(), brumel64::TargetingMode::Hold);
        EXPECT_EQ(plixo::menus::get_main_volume(), 97);
        EXPECT_EQ(plixo::get_input_binding(0, 0, InputDevice::Keyboard),
                  (InputField{InputType::Keyboard, SDL_SCANCODE_K}));
        EXPECT_EQ(plixo::get_input_binding(1, 1, InputDevice::Controller), controller_b);
        EXPECT_EQ(thalvix::renderer::current_graphics_config().res_option, Resolution::R1080p);
        EXPECT_EQ(plixo::menus::edited_graphics_config.res_option, Resolution::R1080p);
        // The pages show them.
        plixoui::show_context(get_config_context_id());
        frame();
        EXPECT_TRUE(config_element("targeting_mode_hold")->HasAttribute("checked"));
        EXPECT_TRUE(config_element("res_1080p")->HasAttribute("checked"));
        EXPECT_EQ(config_element("main_volume_input")->GetAttribute<std::string>("value", ""), "97");
    }

    void ADiscardedGraphicsChangeLeavesTheFileAlone() {
        activate(launcher_element("launcher__settings"));
        activate(config_element("config__close-menu-button"));
        const std::string before = file_text("graphics.json");
        ASSERT_FALSE(before.empty());

        activate(launcher_element("launcher__settings"));
        plixo::menus::set_config_tab(2);
        activate(config_element("wm_fullscreen"));
        activate(config_element("config__close-menu-button"));
        ASSERT_TRUE(plixoui::is_prompt_open());
        // Discard has the focus.
        press(key(SDL_SCANCODE_RETURN));
        EXPECT_FALSE(plixoui::is_prompt_open());
        EXPECT_EQ(shown(), std::vector{get_launcher_context_id()});
        EXPECT_EQ(file_text("graphics.json"), before);
        EXPECT_EQ(thalvix::renderer::current_graphics_config().wm_option, thalvix::renderer::WindowMode::Windowed);
    }
};

TEST_F(MenuSessionFlowTestScenarios, SettingsSurviveARestartAndADiscardLeavesTheFile) {
    {
        SCOPED_TRACE("KeyboardAndControllerChangesSurviveARestart");
        KeyboardAndControllerChangesSurviveARestart();
    }
    restart_session();
    {
        SCOPED_TRACE("ADiscardedGraphicsChangeLeavesTheFileAlone");
        ADiscardedGraphicsChangeLeavesTheFileAlone();
    }
}

// What the player does while the dialog or box is open; run from inside it.
std::function<void()> while_open;

// Counts the dialogs and answers each with `answer`; an empty one cancels, after the player's
// doings meanwhile.
class AnsweringChooser final : public platform::FileChooser {
public:
    platform::FileChooserResult choose(const platform::FileChooserRequest&) override {
        ++dialogs;
        if (!answer.empty())
            return {true, {answer}};
        if (while_open)
            while_open();
        return {};
    }
    std::filesystem::path answer;
    int dialogs = 0;
};

void record_box_and_wait(const char* text) {
    error_boxes().push_back(text);
    if (while_open)
        while_open();
}

// A box or dialog is modal: what the player pressed while it was open is not acted on once it has
// closed.
class ModalInputTest : public MenuSessionFlowTest {
protected:
    void SetUp() override {
        // SDL's clock starts with SDL, which the program starts before it has a window: no input
        // from the system is stamped 0, the stamp that marks an event the program made itself
        // (never taken for one that arrived while a box was open). Here nothing else starts it,
        // and a click stamped in its first millisecond would be taken for the program's own.
        while (SDL_GetTicks64() == 0)
            std::this_thread::yield();
        MenuSessionFlowTest::SetUp();
        if (skipped)
            return;
        platform::set_file_chooser(&chooser_of_test);
        plixoui::set_error_box(&record_box_and_wait);
    }
    void TearDown() override {
        while_open = nullptr;
        MenuSessionFlowTest::TearDown();
    }

    // A left click at the centre of the launcher's element as SDL takes it in from the system:
    // the pointer moved there, the button pressed and released, each stamped with SDL's clock.
    static std::vector<SDL_Event> click_on(const char* id) {
        Rml::Element* element = launcher_element(id);
        EXPECT_NE(element, nullptr) << id;
        if (element == nullptr)
            return {};
        const Sint32 x =
            static_cast<Sint32>(element->GetAbsoluteLeft() + element->GetClientLeft() + element->GetClientWidth() / 2);
        const Sint32 y =
            static_cast<Sint32>(element->GetAbsoluteTop() + element->GetClientTop() + element->GetClientHeight() / 2);
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.timestamp = SDL_GetTicks();
        motion.motion.x = x;
        motion.motion.y = y;
        SDL_Event down{};
        down.type = SDL_MOUSEBUTTONDOWN;
        down.button.timestamp = SDL_GetTicks();
        down.button.button = SDL_BUTTON_LEFT;
        down.button.state = SDL_PRESSED;
        down.button.clicks = 1;
        down.button.x = x;
        down.button.y = y;
        SDL_Event up = down;
        up.type = SDL_MOUSEBUTTONUP;
        up.button.state = SDL_RELEASED;
        return {motion, down, up};
    }
    // The main thread hands the events to the input code, which passes them on to the UI.
    static void take_in(const std::vector<SDL_Event>& events) {
        for (const SDL_Event& event : events)
            plixo::handle_sdl_event(event);
    }

    AnsweringChooser chooser_of_test;
};

// The player clicks "Select ROM" and, while the dialog waits, clicks it again; or picks a file
// that is no ROM of the game and clicks "Select ROM" again while the box that says so waits. The
// main thread may take that click in while the dialog or box is open (the UI's queue holds it
// when it closes) or only once it has closed (the main thread waited for the UI meanwhile, or
// showed the box itself and the system held the click): either way it opens no dialog. A click
// after the close is acted on as usual.
TEST_F(ModalInputTest, AClickMadeWhileADialogOrBoxWasOpenIsNotActedOn) {
    struct Case {
        const char* name;
        bool box; // else the dialog, cancelled
        bool taken_in_after_the_close;
    };
    const Case cases[] = {
        {"dialog, click taken in while open", false, false},
        {"dialog, click taken in after the close", false, true},
        {"box, click taken in while open", true, false},
        {"box, click taken in after the close", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_session();
        chooser_of_test.dialogs = 0;
        chooser_of_test.answer = c.box ? write_rom("not_a_rom.z64", std::vector<std::uint8_t>(64, 0x5A)) : "";

        std::vector<SDL_Event> queued_meanwhile;
        while_open = [&] {
            // Once: a dialog opened again by that click would otherwise click once more.
            if (!queued_meanwhile.empty())
                return;
            queued_meanwhile = click_on("launcher__select-rom");
            if (!c.taken_in_after_the_close)
                take_in(queued_meanwhile);
        };
        take_in(click_on("launcher__select-rom"));
        frame();
        ASSERT_GE(chooser_of_test.dialogs, 1) << "the first click opened nothing";
        EXPECT_EQ(error_boxes().size(), c.box ? 1u : 0u);
        ASSERT_FALSE(queued_meanwhile.empty());
        if (c.taken_in_after_the_close)
            take_in(queued_meanwhile);
        frame();
        frame();
        EXPECT_EQ(chooser_of_test.dialogs, 1) << "the click made while it was open opened the dialog again";

        take_in(click_on("launcher__select-rom"));
        frame();
        EXPECT_EQ(chooser_of_test.dialogs, 2) << "a click after the close was not acted on";
    }
}

} // namespace
