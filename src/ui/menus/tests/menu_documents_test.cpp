// The documents of the assets folder against the code: each loads without a complaint of the
// toolkit with the menus' own models, uses every model, variable and event the menus bind and
// every id and tag the code looks for, and raises no event that nothing registered.

#include "config_models_fixture.h"

#include "menus/config_menu.h"
#include "menus/launcher_menu.h"
#include "plixo/version.h"
#include "plixoui/event_listeners.h"
#include "test_support/build_path.h"
#include "ui_toolkit/element_tab_set.h"
#include "ui_toolkit/testing/cpu_rasteriser.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/golden_image.h"
#include "ui_toolkit/testing/recording_render_interface.h"

#include <fstream>
#include <sstream>

namespace {

using namespace menus_test;

std::string read_asset(const std::string& name) {
    std::ifstream in(test_support::build_path(PLIXO_ASSETS_SOURCE) / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void collect(Rml::Element* element, std::vector<Rml::Element*>& out) {
    out.push_back(element);
    for (int i = 0; i < element->GetNumChildren(); ++i)
        collect(element->GetChild(i), out);
}

class MenuDocumentsTest : public ConfigModelsTest {
protected:
    void SetUp() override {
        ConfigModelsTest::SetUp();
        launcher.make_bindings(context);
        launcher.register_events(instancer);
        config.register_events(instancer);
        system.messages.clear();
    }

    Rml::ElementDocument* load(const std::string& name) {
        Rml::ElementDocument* loaded =
            context->LoadDocument((test_support::build_path(PLIXO_ASSETS_SOURCE) / name).string());
        EXPECT_NE(loaded, nullptr) << name;
        if (loaded) {
            loaded->Show();
            context->Update();
        }
        return loaded;
    }

    // The handler names of every "on..." attribute in the document (the part before ':').
    static std::set<std::string> raised_events(Rml::ElementDocument* document) {
        std::vector<Rml::Element*> elements;
        collect(document, elements);
        std::set<std::string> names;
        for (Rml::Element* element : elements)
            for (const auto& [attribute, value] : element->GetAttributes())
                if (attribute.size() > 2 && attribute.compare(0, 2, "on") == 0) {
                    const std::string text = value.Get<std::string>();
                    names.insert(text.substr(0, text.find(':')));
                }
        return names;
    }

    static int count_tag(Rml::ElementDocument* document, const std::string& tag) {
        std::vector<Rml::Element*> elements;
        collect(document, elements);
        return static_cast<int>(
            std::count_if(elements.begin(), elements.end(), [&](Rml::Element* e) { return e->GetTagName() == tag; }));
    }

    plixo::menus::LauncherMenu launcher;
    plixo::menus::ConfigMenu config;
    plixoui::UiEventListenerInstancer instancer;
};

TEST_F(MenuDocumentsTest, DocumentsMatchTheCode) {
    SCOPED_TRACE("launcher.rml");
    {
        Rml::ElementDocument* document = load("launcher.rml");
        ASSERT_NE(document, nullptr);
        EXPECT_TRUE(system.messages.empty()) << system.messages.front();
        const std::string text = read_asset("launcher.rml");
        for (const char* name : {"launcher_model", "zq_rom_valid", "version_number"})
            EXPECT_NE(text.find(name), std::string::npos) << name;
        const std::set<std::string> raised = raised_events(document);
        for (const char* event :
             {"select_rom", "rom_selected", "start_game", "open_controls", "open_settings", "open_mods", "exit_game"})
            EXPECT_TRUE(raised.count(event)) << event;
        for (const std::string& event : raised)
            EXPECT_TRUE(instancer.handlers.count(event)) << event << " is raised but not registered";
    }
    {
        SCOPED_TRACE("config_menu.rml");
        Rml::ElementDocument* document = load("config_menu.rml");
        ASSERT_NE(document, nullptr);
        // Among the complaints would be every data-event naming a callback its model lacks.
        EXPECT_TRUE(system.messages.empty()) << system.messages.front();

        const std::string text = read_asset("config_menu.rml");
        for (const auto& [model, variables] : kModelVariables) {
            EXPECT_NE(text.find("data-model=\"" + model + "\""), std::string::npos) << model;
            for (const std::string& variable : variables)
                EXPECT_NE(text.find(variable), std::string::npos) << model << "." << variable;
        }
        for (const auto& [model, events] : kModelEvents)
            for (const std::string& event : events)
                EXPECT_NE(text.find(event + "("), std::string::npos) << model << "." << event;

        const std::set<std::string> raised = raised_events(document);
        for (const char* event : {"apply_options", "config_keydown", "close_config_menu_backdrop", "close_config_menu",
                                  "open_quit_game_prompt", "toggle_input_device", "area_index_changed",
                                  "scene_index_changed", "do_warp", "set_time"})
            EXPECT_TRUE(raised.count(event)) << event;
        for (const std::string& event : raised)
            EXPECT_TRUE(instancer.handlers.count(event)) << event << " is raised but not registered";

        auto* tabset = dynamic_cast<Rml::ElementTabSet*>(document->GetElementById("config_tabset"));
        ASSERT_NE(tabset, nullptr);
        EXPECT_EQ(tabset->GetNumTabs(), 6);
        tabset->SetActiveTab(4);
        EXPECT_TRUE(document->GetElementById("tab_mods")->IsPseudoClassSet("selected"));
        EXPECT_EQ(document->GetElementById("tab_mods")->GetParentNode()->GetTagName(), "tabs");
        for (const char* id : {"config__close-menu-button", "config__quit-game-button"})
            EXPECT_NE(document->GetElementById(id), nullptr) << id;
        EXPECT_EQ(count_tag(document, "plixo-mod-menu"), 1);
    }
    {
        SCOPED_TRACE("config_sub_menu.rml");
        Rml::ElementDocument* document = load("config_sub_menu.rml");
        ASSERT_NE(document, nullptr);
        EXPECT_TRUE(system.messages.empty()) << system.messages.front();
        EXPECT_EQ(count_tag(document, "plixo-config-sub-menu"), 1);
        Rml::Element* host = document->GetElementById("config_sub_menu");
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->GetTagName(), "plixo-config-sub-menu");
        EXPECT_TRUE(raised_events(document).empty());
    }
}

// The text of an element as drawn: its shown text runs and those of its shown descendants.
std::string shown_text(Rml::Element* element) {
    if (const auto* run = dynamic_cast<const Rml::ElementText*>(element))
        return run->GetText();
    std::string text;
    for (int i = 0; i < element->GetNumChildren(); ++i)
        if (Rml::Element* child = element->GetChild(i); child->GetTagName() == "#text" || child->IsVisible())
            text += shown_text(child);
    return text;
}

// Rows of the graphics and debug pages say what is so: the anti-aliasing the device offers and
// a stored choice it cannot draw, the display's rate only when it has one, minutes in two digits.
TEST_F(MenuDocumentsTest, GraphicsAndDebugRowsTellTheTruth) {
    Rml::ElementDocument* document = load("config_menu.rml");
    ASSERT_NE(document, nullptr);
    const auto update = [&] {
        graphics_model_handle.DirtyAllVariables();
        debug_menu_state.debug_model_handle.DirtyAllVariables();
        context->Update();
    };
    const auto shown = [&](const char* id) { return document->GetElementById(id)->IsVisible(); };
    auto* tabset = dynamic_cast<Rml::ElementTabSet*>(document->GetElementById("config_tabset"));
    ASSERT_NE(tabset, nullptr);
    tabset->SetActiveTab(2);

    // A device without anti-aliasing, the stored choice 2x: it shows, checked and marked, with
    // the note that the game is drawn without it.
    edited_graphics_config.msaa_option = thalvix::renderer::Antialiasing::MSAA2X;
    update();
    EXPECT_TRUE(shown("msaa_2x"));
    EXPECT_TRUE(document->GetElementById("msaa_2x")->HasAttribute("checked"));
    EXPECT_TRUE(document->GetElementById("msaa_2x")->IsClassSet("unsupported"));
    EXPECT_FALSE(shown("msaa_4x"));
    EXPECT_TRUE(shown("msaa_unsupported_note"));
    EXPECT_FALSE(shown("msaa_none_note"));
    // A device that offers 2x and 4x: both listed as they are, no note.
    msaa2x_supported = msaa4x_supported = sample_positions_supported = true;
    update();
    EXPECT_FALSE(document->GetElementById("msaa_2x")->IsClassSet("unsupported"));
    EXPECT_TRUE(shown("msaa_4x"));
    EXPECT_FALSE(shown("msaa_8x"));
    EXPECT_FALSE(shown("msaa_unsupported_note"));
    // None on a device without sample positions: only None, and the note that says why.
    edited_graphics_config.msaa_option = thalvix::renderer::Antialiasing::None;
    update();
    EXPECT_FALSE(shown("msaa_none_note"));
    msaa2x_supported = msaa4x_supported = sample_positions_supported = false;
    update();
    EXPECT_FALSE(shown("msaa_2x"));
    EXPECT_TRUE(shown("msaa_none_note"));

    // The display's rate beside "Display" (60 until the renderer reports one), and no number at
    // all when the display gives no rate.
    for (const auto& [hz, expected] : {std::pair{60u, "Display (60)"}, std::pair{144u, "Display (144)"},
                                       std::pair{0u, "Display"}}) {
        thalvix::set_display_refresh_hz(hz);
        update();
        EXPECT_EQ(shown_text(document->GetElementById("rr_display_label")), expected);
    }

    debug_menu_state.debug_enabled = true;
    tabset->SetActiveTab(5);
    for (const auto& [minute, expected] : {std::pair{0, "Time (day 1, 12:00)"}, std::pair{7, "Time (day 1, 12:07)"},
                                           std::pair{45, "Time (day 1, 12:45)"}}) {
        debug_menu_state.debug_time_minute = minute;
        update();
        EXPECT_EQ(shown_text(document->GetElementById("debug_time_title")), expected);
    }
    // The warp lists: each circle beside its name, the circle checked for the stored index.
    Rml::Element* area = document->GetElementById("debug_area_0");
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->HasAttribute("checked"));
    EXPECT_EQ(shown_text(area->GetNextSibling()), "Pellona");
    EXPECT_NEAR(area->GetAbsoluteTop() + area->GetClientHeight() / 2,
                area->GetNextSibling()->GetAbsoluteTop() + area->GetNextSibling()->GetClientHeight() / 2, 2.0f);
    EXPECT_TRUE(system.messages.empty()) << system.messages.front();
}

} // namespace

namespace {

// The launcher and each tab of the configuration menu drawn by the CPU rasteriser with the
// program's fonts and compared with checked-in goldens (the target menu_goldens writes them
// anew; look at them before checking them in). The mods tab shows its host only: the mod menu
// is not built in a plain toolkit context.
class MenuGoldenTest : public MenuDocumentsTest {
protected:
    void SetUp() override {
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        plixo::ModVersion version;
        ASSERT_TRUE(plixo::ModVersion::parse("1.2.3", version));
        plixo::set_program_version(version);
        MenuDocumentsTest::SetUp();
        // Only the menus' documents are drawn.
        document->Hide();
        fonts_loaded = ui_toolkit_testing::LoadProgramFonts();
        context->SetDimensions({kWidth, kHeight});
        context->SetDensityIndependentPixelRatio(kHeight / 1080.0f);
    }
    void TearDown() override {
        MenuDocumentsTest::TearDown();
        Rml::SetRenderInterface(nullptr);
    }

    void expect_golden(const std::string& name) {
        context->Update();
        render.ClearDraws();
        context->Render();
        ui_toolkit_testing::CpuRasteriser rasteriser(kWidth, kHeight, {20, 24, 32, 255});
        rasteriser.Draw(render);
        const ui_toolkit_testing::Image image{kWidth, kHeight, rasteriser.Pixels()};
        const ui_toolkit_testing::GoldenResult result = ui_toolkit_testing::CompareWithGolden(
            image, test_support::build_path(PLIXO_MENU_GOLDENS) / (name + ".png"), ui_toolkit_testing::kGoldenTolerance,
            std::filesystem::current_path() / "golden_failures");
        EXPECT_TRUE(result.matched) << name << ": " << result.message;
    }

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;
    ui_toolkit_testing::RecordingRenderInterface render;
    int fonts_loaded = 0;
};

TEST_F(MenuGoldenTest, LauncherAndEveryTabDrawAsTheirGoldens) {
    if (fonts_loaded != 9)
        GTEST_SKIP() << "the program's fonts are not in this build";
    Rml::ElementDocument* launcher_document = load("launcher.rml");
    ASSERT_NE(launcher_document, nullptr);
    expect_golden("launcher");
    launcher_document->Hide();

    // The debug tab's header shows only with the switch on.
    plixo::menus::set_debug_mode_enabled(true);
    Rml::ElementDocument* document = load("config_menu.rml");
    ASSERT_NE(document, nullptr);
    auto* tabset = dynamic_cast<Rml::ElementTabSet*>(document->GetElementById("config_tabset"));
    ASSERT_NE(tabset, nullptr);
    static const char* const kTabs[] = {"general", "controls", "graphics", "sound", "mods", "debug"};
    for (int tab = 0; tab < 6; ++tab) {
        tabset->SetActiveTab(tab);
        expect_golden(std::string("config_tab_") + kTabs[tab]);
    }
}

} // namespace
