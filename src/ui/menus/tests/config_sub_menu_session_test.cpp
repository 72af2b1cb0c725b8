// The mod configuration page in the program's UI: the real start-up loads the program's
// documents (the page's among them) and the menus' table, a mod with options lies in the mods
// folder, and frames run through the frame hook. "Configure" shows the page in place of the
// configuration menu with "Back" in focus; "Back" returns to "Configure". A schema past what a
// page can show is refused at the scan and told as every refusal is.

#include "menu_session_fixture.h"

#include "menus/config_option_element.h"
#include "menus/config_sub_menu.h"
#include "menus/mod_menu.h"
#include "plixoui/prompt.h"
#include "ui_toolkit/testing/shown_text.h"

#include <nlohmann/json.hpp>

namespace {

using namespace menus_test;

class ConfigSubMenuSessionTest : public MenuSessionTest {
protected:
    // A mod folder "<id>" whose schema holds `options`.
    void write_mod(const std::string& id, const std::string& name, nlohmann::json options) {
        plixo::prepare_mod_folders();
        const nlohmann::json manifest = {{"game_id", game_id},
                                         {"id", id},
                                         {"display_name", name},
                                         {"version", "1.0.0"},
                                         {"authors", nlohmann::json::array()},
                                         {"minimum_plixo_version", "0.0.1"},
                                         {"config_schema", {{"options", std::move(options)}}}};
        const std::filesystem::path folder = plixo::get_mods_folder() / id;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "mod.json") << manifest.dump();
    }
    void write_mod_with_options() {
        plixo::prepare_mod_folders();
        const std::filesystem::path folder = plixo::get_mods_folder() / "tuner";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "mod.json")
            << R"({"game_id": ")" << game_id
            << R"(", "id": "tuner", "display_name": "Tuner", "version": "1.0.0", "authors": [],
                  "minimum_plixo_version": "0.0.1",
                  "config_schema": {"options": [{"id": "volume", "name": "Volume", "type": "Number",
                                                 "min": 0, "max": 100, "step": 10, "percent": true, "default": 30}]}})";
    }
    static Rml::Element* focused() {
        std::lock_guard lock(plixoui::ui_mutex);
        return plixoui::ui_state->toolkit_context->GetFocusElement();
    }
};

TEST_F(ConfigSubMenuSessionTest, ConfigureShowsThePageAndBackReturns) {
    const plixoui::ContextId page = plixo::menus::get_config_sub_menu_context_id();
    ASSERT_NE(page, plixoui::kNoContext);
    write_mod_with_options();
    plixo::menus::request_mod_menu_refresh(true);
    click(launcher_element("launcher__settings"));
    plixo::menus::set_config_tab(4);
    frame();
    plixoui::ModMenu* menu = plixoui::get_mod_menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->sub_menu, nullptr);
    ASSERT_EQ(menu->entries.size(), 1u);
    ASSERT_TRUE(menu->details_panel->configure_button->is_enabled());

    click(menu->details_panel->configure_button->element);
    frame();
    EXPECT_EQ(shown(), std::vector{page});
    EXPECT_EQ(focused(), menu->sub_menu->back_button->element);
    ASSERT_EQ(menu->sub_menu->options.size(), 1u);
    EXPECT_EQ(menu->sub_menu->options[0]->option_id, "volume");

    click(menu->sub_menu->back_button->element);
    frame();
    EXPECT_EQ(shown(), std::vector{plixo::menus::get_config_context_id()});
    EXPECT_EQ(focused(), menu->details_panel->configure_button->element);
    EXPECT_TRUE(error_boxes().empty());
}

// The two shapes that froze the menu for seconds to a minute, one Enum of 100,000 choices and
// 12,000 Number options, are refused when the mods folder is scanned: the mods tab tells why
// after a Refresh and lists neither, so neither page is ever built. A realistic schema beside
// them (every kind of option, enums of a few dozen choices) still shows its whole page.
TEST_F(ConfigSubMenuSessionTest, OversizedSchemasAreRefusedAtTheScanAndARealOneShowsWhole) {
    nlohmann::json choices = nlohmann::json::array();
    for (int i = 0; i < 100000; ++i) {
        choices.push_back(std::to_string(i));
    }
    write_mod("choices", "Choices", {{{"id", "pick"}, {"name", "Pick"}, {"type", "Enum"}, {"options", choices}}});
    nlohmann::json numbers = nlohmann::json::array();
    for (int i = 0; i < 12000; ++i) {
        numbers.push_back({{"id", "n" + std::to_string(i)}, {"name", "N"}, {"type", "Number"}, {"max", 9}});
    }
    write_mod("sliders", "Sliders", numbers);
    nlohmann::json real = nlohmann::json::array();
    std::vector<std::size_t> real_choices;
    for (int i = 0; i < 36; ++i) {
        const std::string id = "option" + std::to_string(i);
        nlohmann::json option = {{"id", id},
                                 {"name", "Option " + std::to_string(i)},
                                 {"description", "What option " + std::to_string(i) + " changes in the game."}};
        if (i % 3 == 0) {
            nlohmann::json names = nlohmann::json::array();
            for (int choice = 0; choice < 2 + 4 * i / 3; ++choice) {
                names.push_back("Choice " + std::to_string(choice));
            }
            real_choices.push_back(names.size());
            option.update({{"type", "Enum"}, {"options", names}});
        } else if (i % 3 == 1) {
            option.update({{"type", "Number"}, {"min", 0}, {"max", 100}, {"step", 5}, {"default", 50}});
        } else {
            option.update({{"type", "String"}, {"default", "Some text"}});
        }
        real.push_back(option);
    }
    write_mod("real", "Real", real);

    click(launcher_element("launcher__settings"));
    plixo::menus::set_config_tab(4);
    frame();
    plixoui::ModMenu* menu = plixoui::get_mod_menu();
    ASSERT_NE(menu, nullptr);
    testing::internal::CaptureStdout();
    click(menu->refresh_button->element);
    frame();
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(plixoui::is_prompt_open());
    const plixoui::PromptState& prompt = plixoui::prompt_state();
    EXPECT_EQ(ui_toolkit_testing::ShownText(prompt.header_label->element), "Error Opening Mods");
    const std::string told = ui_toolkit_testing::ShownText(prompt.body_label->element);
    const std::string limit = "more than the " + std::to_string(plixo::mods::kMaxConfigPageCost) + " a page can show";
    const std::size_t number_row = plixo::mods::kConfigPageRowElements + plixo::mods::kConfigPageNumberElements;
    const std::string reasons[] = {
        "choices: Mod's mod.json has an invalid schema (config_schema: option 1 (\"pick\", an Enum of 100000 "
        "choices) brings the configuration page to ",
        "sliders: Mod's mod.json has an invalid schema (config_schema: option " +
            std::to_string(plixo::mods::kMaxConfigPageCost / number_row + 1) + " (\"n",
    };
    for (const std::string& reason : reasons) {
        const std::size_t line = told.find(reason);
        ASSERT_NE(line, std::string::npos) << told;
        EXPECT_NE(told.find(limit, line), std::string::npos) << told;
    }
    click(prompt.cancel_button->element);
    frame();
    EXPECT_FALSE(plixoui::is_prompt_open());

    ASSERT_EQ(menu->entries.size(), 1u);
    EXPECT_EQ(menu->details_panel->details.mod_id, "real");
    click(menu->details_panel->configure_button->element);
    frame();
    EXPECT_EQ(shown(), std::vector{plixo::menus::get_config_sub_menu_context_id()});
    ASSERT_EQ(menu->sub_menu->options.size(), real.size());
    std::vector<std::size_t> shown_choices;
    for (plixoui::ConfigOptionElement* row : menu->sub_menu->options) {
        if (const auto* radio = dynamic_cast<plixoui::ConfigOptionRadio*>(row)) {
            shown_choices.push_back(radio->radio->options.size());
        }
    }
    EXPECT_EQ(shown_choices, real_choices);
    EXPECT_TRUE(error_boxes().empty());
}

} // namespace
