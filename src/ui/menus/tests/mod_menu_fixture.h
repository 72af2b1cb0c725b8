#pragma once

// The mods tab as the configuration menu holds it, in a process of its own: the real mod system
// on a data folder of the test's own, a small configuration document with the tab set and the
// one "plixo-mod-menu" element (instanced through the menus' table as the program does), frames
// run as the UI runs them (queued updates and texts, then the toolkit's update), input through
// the toolkit context's Process* calls and the runtime's clock set by the test.
//
// The mod menu loads its configuration page from "assets/config_sub_menu.rml" in the current
// folder: the fixture runs in a program folder of its own holding the checked-in document and
// style sheet, with the menus' table answering for the page and the configuration context.
//
// The fixture mods, in this order: "alpha" (enabled, code, so it cannot change while the game
// runs; two authors, a thumbnail and a configuration option; it requires beta), "beta"
// (enabled only because alpha requires it; no authors) and "gamma" (a texture pack, disabled,
// without a thumbnail).

#include "../../core/tests/ui_test_fixture.h"
#include "glue/game_entry.h"
#include "menus/config_sub_menu.h"
#include "menus/mod_menu.h"
#include "plixo/config_path.h"
#include "plixo/game_registry.h"
#include "plixo/mods_json.h"
#include "plixo/runtime_services.h"
#include "plixoui/event_listeners.h"
#include "plixoui/menu_controller.h"
#include "test_support/build_path.h"
#include "thalvix/count.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_tab_set.h"
#include "ui_toolkit/element_text.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/recording_render_interface.h"
#include "ui_toolkit/testing/shown_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace plixo::detail {
// The runtime's game status; the tests start and "un-start" the game through it.
std::atomic<std::int32_t>& game_status_word();
} // namespace plixo::detail

namespace mod_menu_test {

namespace fs = std::filesystem;

// The configuration document's context, as the menus' table reports it.
inline plixoui::ContextId& fixture_config_context() {
    static plixoui::ContextId id = plixoui::kNoContext;
    return id;
}

inline void set_game_started(bool started) {
    plixo::detail::game_status_word().store(started ? 1 : 0);
}

// The runtime's host clock, moved by hand.
class TestClock : public thalvix::HostClock {
public:
    thalvix::SteadyTime now() override { return thalvix::time_base() + elapsed; }
    void sleep_for(std::chrono::nanoseconds) override {}
    std::chrono::nanoseconds elapsed{std::chrono::seconds(1000)};
};

inline std::string mod_json(const std::string& id, const std::string& name, const std::string& extra) {
    return R"({"game_id": ")" + std::string(glue::kPellonaGameId) + R"(", "id": ")" + id + R"(", "display_name": ")" +
           name + R"(", "version": "1.2.0", "minimum_plixo_version": "0.0.1")" + extra + "}";
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void write_mod(const fs::path& mods, const std::string& id, const std::string& name, const std::string& extra,
                      const std::map<std::string, std::string>& files) {
    write_file(mods / id / "mod.json", mod_json(id, name, extra));
    for (const auto& [member, text] : files) {
        write_file(mods / id / member, text);
    }
}

inline const char* kConfigDocument = R"(<rml>
<head>
<style>
body { display: flex; flex-direction: column; width: 100%; height: 100%; font-family: Lato; font-size: 20dp;
       color: #f2f2f2; background-color: #08070d; }
tabset { display: flex; flex-direction: column; flex: 1 1 0; }
tabs { display: flex; flex-direction: row; }
tab { display: block; padding: 8dp 16dp; tab-index: auto; focus: auto; }
tab:selected { background-color: #b97df240; }
panels { display: flex; flex-direction: column; flex: 1 1 0; }
panel { display: flex; flex-direction: column; flex: 1 1 0; }
</style>
</head>
<body>
<tabset id="config_tabset">
<tabs><tab id="tab_general">General</tab><tab id="tab_controls">Controls</tab><tab id="tab_graphics">Graphics</tab><tab id="tab_sound">Sound</tab><tab id="tab_mods">Mods</tab><tab id="tab_debug">Debug</tab></tabs>
<panels><panel/><panel/><panel/><panel/><panel id="panel_mods"><plixo-mod-menu id="mod_menu"/></panel><panel/></panels>
</tabset>
</body>
</rml>)";

class ModMenuTest : public plixoui_test::UiTest {
protected:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;

    void SetUp() override {
        UiTest::SetUp();
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        fonts_loaded = ui_toolkit_testing::LoadProgramFonts();
        toolkit()->SetDimensions({kWidth, kHeight});
        set_game_started(false);
        thalvix::set_host_clock(&clock);

        root = fs::temp_directory_path() / ("plixoui_mod_menu_" + std::to_string(getpid()));
        fs::remove_all(root);
        previous_folder = fs::current_path();
        const fs::path assets = root / "program" / "assets";
        fs::create_directories(assets);
        for (const char* asset : {"config_sub_menu.rml", "plixo.rcss"}) {
            fs::copy_file(test_support::build_path(PLIXO_ASSETS_SOURCE) / asset, assets / asset);
        }
        fs::current_path(root / "program");
        // A portable program folder: the settings files the configuration menu writes when it
        // closes go there, never into the player's own data folder.
        std::ofstream(root / "program" / "portable.txt");
        plixo::set_config_path(root / "data");
        plixo::prepare_mod_folders();
        mods = plixo::get_mods_folder();
        static const bool registered = [] {
            plixo::GameEntry entry;
            entry.game_id = glue::kPellonaGameId;
            plixo::register_game_entry(entry);
            plixo::mods::register_content_type({"vaelo.json", true, nullptr, nullptr, nullptr});
            return true;
        }();
        (void)registered;

        plixoui::set_menus(menus_table());
        plixoui::register_custom_elements();
    }

    // The menus' table of the fixture: the mod menu and its configuration page as the program
    // makes them, and the fixture's configuration context. Tests that install a table of their
    // own start from this one.
    static plixoui::Menus menus_table() {
        plixoui::Menus table;
        table.create_mod_menu_element = [](const std::string& tag) {
            return plixo::menus::create_mod_menu_element(tag);
        };
        table.create_config_sub_menu_element = [](const std::string& tag) {
            return plixo::menus::create_config_sub_menu_element(tag);
        };
        table.get_config_sub_menu_context_id = &plixo::menus::get_config_sub_menu_context_id;
        table.get_config_context_id = [] { return fixture_config_context(); };
        return table;
    }

    void TearDown() override {
        plixoui::close_current_context();
        UiTest::TearDown();
        // The registry's save thread writes a change only after a quiet period; written later it
        // would land in the next test's folder (the same path) and change its mods' order.
        plixo::mods::flush_config_saves();
        plixo::mods::close_mods();
        plixoui::set_menus({});
        thalvix::set_host_clock(nullptr);
        Rml::SetRenderInterface(nullptr);
        set_game_started(false);
        fixture_config_context() = plixoui::kNoContext;
        fs::current_path(previous_folder);
        fs::remove_all(root);
    }

    // The three fixture mods, in the order alpha, beta, gamma, alpha enabled.
    void write_fixture_mods() {
        write_mod(
            mods, "alpha", "Alpha",
            R"(, "authors": ["A", "B"], "description": "The long text of alpha.", "short_description": "Short alpha",
                     "dependencies": ["beta"],
                     "config_schema": {"options": [{"id": "speed", "name": "Speed", "type": "Enum",
                                                    "options": ["Slow", "Fast"], "default": "Slow"}]})",
            {{"mod_syms.bin", ""}, {"thumb.png", "not decoded here"}});
        write_mod(mods, "beta", "Beta", R"(, "authors": [], "description": "Beta.", "short_description": "Short beta",
                                          "enabled_by_default": false)",
                  {{"thumb.png", "not decoded here"}});
        write_mod(mods, "gamma", "Gamma", R"(, "authors": ["C"], "short_description": "A texture pack",
                                            "enabled_by_default": false)",
                  {{"vaelo.json", "{}"}});
        ASSERT_TRUE(plixo::mods::write_mods_json(root / "data" / "mods.json", {"alpha"}, {"alpha", "beta", "gamma"}));
    }

    void rescan() {
        testing::internal::CaptureStdout();
        plixo::mods::rescan_mod_folder();
        testing::internal::GetCapturedStdout();
    }

    // Loads the configuration document, which builds the mod menu; it stays open on this thread.
    // `tab` is made the active tab first, and the menu is refreshed as the configuration menu's
    // start does, then one frame fills it.
    void load_menu(int tab = 4) {
        rescan();
        const fs::path document_path = write_file_here("config_menu.rml", kConfigDocument);
        config = plixoui::create_context_from_document(document_path);
        fixture_config_context() = config;
        document()->Show();
        plixoui::set_context_autofocus_element(config, nullptr);
        tabset()->SetActiveTab(tab);
        menu = plixoui::get_mod_menu();
        ASSERT_NE(menu, nullptr);
        plixo::menus::request_mod_menu_refresh(false);
        plixoui::open_context(config);
        frame();
    }

    fs::path write_file_here(const std::string& name, const std::string& text) {
        const fs::path path = root / name;
        mod_menu_test::write_file(path, text);
        return path;
    }

    Rml::Context* toolkit() { return plixoui::ui_state->toolkit_context; }
    Rml::ElementDocument* document() { return plixoui::get_context_document(config); }
    Rml::ElementTabSet* tabset() {
        return dynamic_cast<Rml::ElementTabSet*>(document()->GetElementById("config_tabset"));
    }

    // One UI frame with the context open: queued updates and texts, then layout.
    void frame() {
        plixoui::apply_queued_updates(config);
        toolkit()->Update();
    }
    void advance(std::chrono::milliseconds time) { clock.elapsed += time; }

    void key(Rml::Input::KeyIdentifier identifier) {
        toolkit()->ProcessKeyDown(identifier, 0);
        toolkit()->ProcessKeyUp(identifier, 0);
        frame();
    }
    Rml::Element* focused() { return toolkit()->GetFocusElement(); }

    static std::string text_of(const plixoui::Element* element) { return ui_toolkit_testing::ShownText(element->element); }
    static float opacity(const plixoui::Element* element) {
        return element->element->GetProperty<float>(Rml::PropertyId::Opacity);
    }
    static bool displayed(const plixoui::Element* element) {
        const Rml::Property* display = element->element->GetProperty(Rml::PropertyId::Display);
        return display && display->Get<int>() != 0;
    }
    std::vector<std::string> mod_order() {
        std::vector<std::string> order;
        for (const plixo::mods::ModDetails& details : plixo::mods::get_mod_details(glue::kPellonaGameId)) {
            order.push_back(details.mod_id);
        }
        return order;
    }
    // The order in "mods.json" once the registry's save thread has written what is pending.
    std::vector<std::string> saved_order() {
        plixo::mods::flush_config_saves();
        std::unordered_set<std::string> enabled;
        std::vector<std::string> order;
        plixo::mods::read_mods_json(root / "data" / "mods.json", enabled, order);
        return order;
    }

    // The pointer over the point of the element at the fractions of its box.
    void point_at(const plixoui::Element* element, float fx = 0.5f, float fy = 0.5f) {
        Rml::Element* e = element->element;
        move_to(e->GetAbsoluteLeft() + fx * e->GetClientWidth(), e->GetAbsoluteTop() + fy * e->GetClientHeight());
    }
    void move_to(float x, float y) { toolkit()->ProcessMouseMove(static_cast<int>(x), static_cast<int>(y), 0); }

    TestClock clock;
    ui_toolkit_testing::RecordingRenderInterface render;
    int fonts_loaded = 0;
    fs::path root;
    fs::path previous_folder;
    fs::path mods;
    plixoui::ContextId config = plixoui::kNoContext;
    plixoui::ModMenu* menu = nullptr;
};

} // namespace mod_menu_test
