// The mod configuration page in the program's UI: the real start-up loads the program's
// documents (the page's among them) and the menus' table, a mod with options lies in the mods
// folder, and frames run through the frame hook. "Configure" shows the page in place of the
// configuration menu with "Back" in focus; "Back" returns to "Configure".

#include "menu_session_fixture.h"

#include "menus/config_sub_menu.h"
#include "menus/mod_menu.h"

namespace {

using namespace menus_test;

class ConfigSubMenuSessionTest : public MenuSessionTest {
protected:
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

} // namespace
