// The mod configuration page with the real mod system: "Configure" fills it with the selected
// mod's options in schema order and shows it in place of the configuration menu; each change
// the player makes is stored at once (and reaches the mod's configuration file); the texture
// pack's own switch also switches the pack in the renderer. The option rows, the description
// rule, the focus path, "Back" and closing the menu, and a page document without its host.

#include "mod_menu_fixture.h"

#include "glue/texture_pack_actions.h"
#include "menus/config_menu.h"
#include "plixo/mod_config_storage.h"
#include "plixoui/ui_state.h"
#include "support/fake_vaelo_context.h"
#include "test_support/build_path.h"
#include "ui_toolkit/testing/cpu_rasteriser.h"
#include "ui_toolkit/testing/golden_image.h"

#include <optional>
#include <variant>

namespace mod_menu_test {
namespace {

using plixo::mods::ConfigValue;
using plixoui::ConfigOptionElement;
using plixoui::ConfigOptionRadio;
using plixoui::ConfigOptionSlider;
using plixoui::ConfigOptionTextInput;
using plixoui::ConfigSubMenu;

// The options of "tuner", in schema order: an Enum, a Number shown as percent, one shown as a
// decimal, a String, the texture pack's switch and "ghost", which holds no value.
constexpr const char* kTunerManifest = R"({"game_id": "zq", "id": "tuner", "display_name": "Tuner",
    "version": "2.0.0", "minimum_plixo_version": "0.0.1", "authors": [], "description": "Tunes.",
    "config_schema": {"options": [
        {"id": "mode", "name": "Mode", "description": "How it runs.", "type": "Enum",
         "options": ["Off", "Low", "High"], "default": "Low"},
        {"id": "volume", "name": "Volume", "description": "How loud.", "type": "Number",
         "min": 0, "max": 100, "step": 10, "percent": true, "default": 30},
        {"id": "scale", "name": "Scale", "description": "How big.", "type": "Number",
         "min": 0, "max": 100, "step": 0.5, "precision": 2, "default": 30},
        {"id": "name", "name": "Name", "description": "What it is called.", "type": "String", "default": "Link"},
        {"id": "_plixo_texture_pack_enabled", "name": "Pack", "description": "Whether the pack shows.",
         "type": "Enum", "options": ["Off", "On"], "default": "Off"},
        {"id": "ghost", "name": "Ghost", "description": "Never shown.", "type": "String", "default": ""}]}})";

class ConfigSubMenuTest : public ModMenuTest {
protected:
    plixoui::ContextId page() const { return plixo::menus::get_config_sub_menu_context_id(); }
    ConfigSubMenu* sub() const { return menu->sub_menu; }

    // One UI frame for both documents: each context's queued updates and texts with it open,
    // then layout. The configuration context is open again afterwards, as in the tests' frames.
    void frames() {
        plixoui::close_current_context();
        for (plixoui::ContextId id : {page(), config}) {
            plixoui::open_context(id);
            plixoui::apply_queued_updates(id);
            plixoui::close_context(id);
        }
        plixoui::open_context(config);
        toolkit()->Update();
    }
    void page_key(Rml::Input::KeyIdentifier identifier) {
        toolkit()->ProcessKeyDown(identifier, 0);
        toolkit()->ProcessKeyUp(identifier, 0);
        frames();
    }

    // Runs `operation` with the page's context open, the configuration context open again after.
    template <typename Operation> void on_page(Operation&& operation) {
        plixoui::close_current_context();
        plixoui::open_context(page());
        operation();
        plixoui::close_context(page());
        plixoui::open_context(config);
    }

    // The menu with "tuner" opened from memory: its stored "ghost" value is none, which a mod
    // opened from a package never has.
    void load_tuner() { load_mod(kTunerManifest); }

    // The menu with the one mod whose manifest is `text`, opened from memory.
    void load_mod(const std::string& text) {
        load_menu();
        plixoui::close_context(config);
        plixoui::show_context(config);
        plixoui::open_context(config);
        plixo::mods::ModManifest manifest;
        std::string error;
        ASSERT_EQ(plixo::mods::parse_mod_manifest(manifest, std::vector<char>(text.begin(), text.end()), error),
                  plixo::mods::ModOpenStatus::Good)
            << error;
        plixo::mods::ConfigStorage storage;
        storage.emplace("ghost", ConfigValue());
        plixo::mods::with_mod_context([&](plixo::mods::ModContext& context) {
            context.add_opened_mod(std::move(manifest), std::move(storage), {}, {});
        });
        menu->refresh_mods(false);
        frames();
        ASSERT_EQ(menu->entries.size(), 1u);
        ASSERT_TRUE(menu->details_panel->configure_button->is_enabled());
    }

    void press_configure() {
        menu->details_panel->configure_button->element->Click();
        frames();
    }

    std::vector<std::string> row_ids() const {
        std::vector<std::string> ids;
        for (const ConfigOptionElement* row : sub()->options) {
            ids.push_back(row->option_id);
        }
        return ids;
    }
    template <typename Row> Row* row(std::size_t index) const {
        auto* found = dynamic_cast<Row*>(sub()->options.at(index));
        EXPECT_NE(found, nullptr) << "row " << index;
        return found;
    }

    // `option`'s value in the configuration file once the mod system's save thread has written
    // what is pending.
    ConfigValue saved_value(const std::string& option) {
        plixo::mods::flush_config_saves();
        const plixo::mods::ConfigSchema schema = plixo::mods::get_mod_config_schema("tuner");
        plixo::mods::ConfigStorage storage;
        plixo::mods::read_mod_config_storage(root / "data" / "mod_config" / "tuner.json", "tuner", storage, schema);
        return storage.contains(option) ? storage.at(option) : ConfigValue();
    }
    static ConfigValue stored(const std::string& option) {
        return plixo::mods::get_mod_config_value_by_id("tuner", option);
    }
};

TEST_F(ConfigSubMenuTest, ConfigureFillsThePageInSchemaOrderAndStoresEveryChange) {
    load_tuner();
    // The renderer side of the pack switch: the pack starts switched off there.
    glue::testing::FakeVaeloContext renderer;
    glue::process_texture_pack_actions(*renderer.context);
    renderer.context->secondary_disabled_texture_packs().insert("tuner");
    const auto pack_switched_off = [&] {
        glue::process_texture_pack_actions(*renderer.context);
        return renderer.context->secondary_disabled_texture_packs().contains("tuner");
    };

    press_configure();
    EXPECT_TRUE(plixoui::is_context_shown(page()));
    EXPECT_FALSE(plixoui::is_context_shown(config));
    EXPECT_EQ(text_of(sub()->title), "Tuner");
    ASSERT_EQ(row_ids(), (std::vector<std::string>{"mode", "volume", "scale", "name", "_plixo_texture_pack_enabled"}));
    auto* mode = row<ConfigOptionRadio>(0);
    auto* volume = row<ConfigOptionSlider>(1);
    auto* scale = row<ConfigOptionSlider>(2);
    auto* name = row<ConfigOptionTextInput>(3);
    auto* pack = row<ConfigOptionRadio>(4);
    ASSERT_TRUE(mode && volume && scale && name && pack);
    EXPECT_EQ(text_of(mode->label), "Mode");
    EXPECT_EQ(mode->radio->get_index(), 1u);
    EXPECT_EQ(text_of(volume->slider->value_label), "30%");
    EXPECT_EQ(text_of(scale->slider->value_label), "30.00"); // the manifest's precision: two digits
    EXPECT_EQ(name->text_input->get_text(), "Link");
    EXPECT_EQ(pack->radio->get_index(), 0u);
    // Building the page stored nothing and switched nothing.
    EXPECT_FALSE(fs::exists(root / "data" / "mod_config" / "tuner.json"));
    EXPECT_TRUE(pack_switched_off());

    // Each change is stored at once, as a value of the option's kind.
    mode->radio->options[2]->element->Click();
    EXPECT_EQ(stored("mode"), ConfigValue(std::uint32_t{2}));
    ASSERT_TRUE(volume->slider->focus());
    page_key(Rml::Input::KI_RIGHT);
    EXPECT_EQ(stored("volume"), ConfigValue(40.0));
    name->text_input->element->SetAttribute("value", "Mirelle");
    name->text_input->element->DispatchEvent("change", {});
    EXPECT_EQ(stored("name"), ConfigValue(std::string("Mirelle")));

    // The pack's second value stores 1 and switches it on in the renderer, the first off again.
    pack->radio->options[1]->element->Click();
    EXPECT_EQ(stored("_plixo_texture_pack_enabled"), ConfigValue(std::uint32_t{1}));
    EXPECT_FALSE(pack_switched_off());
    pack->radio->options[0]->element->Click();
    EXPECT_EQ(stored("_plixo_texture_pack_enabled"), ConfigValue(std::uint32_t{0}));
    EXPECT_TRUE(pack_switched_off());

    // The configuration file holds the changes.
    EXPECT_EQ(saved_value("mode"), ConfigValue(std::uint32_t{2}));
    EXPECT_EQ(saved_value("volume"), ConfigValue(40.0));
    EXPECT_EQ(saved_value("name"), ConfigValue(std::string("Mirelle")));
    EXPECT_EQ(saved_value("_plixo_texture_pack_enabled"), ConfigValue(std::uint32_t{0}));

    // Configuring again shows the stored values.
    plixoui::close_context(config);
    plixo::menus::close_config_sub_menu();
    plixoui::open_context(config);
    press_configure();
    ASSERT_EQ(sub()->options.size(), 5u);
    EXPECT_EQ(row<ConfigOptionRadio>(0)->radio->get_index(), 2u);
    EXPECT_EQ(text_of(row<ConfigOptionSlider>(1)->slider->value_label), "40%");
}

TEST_F(ConfigSubMenuTest, RowsCallNothingWhileBuiltAndPassEveryChangeWithTheirId) {
    load_menu();
    plixoui::close_context(config);
    plixoui::show_context(page());
    plixoui::open_context(config);
    struct Call {
        std::string id;
        std::string value;
    };
    std::vector<Call> calls;
    std::vector<std::pair<std::string, bool>> focus_calls;
    on_page([&] {
        sub()->clear_options();
        const auto record = [&](const std::string& id, auto value) {
            if constexpr (std::is_same_v<decltype(value), std::string>) {
                calls.push_back({id, value});
            } else {
                calls.push_back({id, std::to_string(value)});
            }
        };
        sub()->add_slider_option("volume", "Volume", "", 30.0, 0.0, 100.0, 1.0, true, record);
        sub()->add_slider_option("scale", "Scale", "", 30.0, 0.0, 100.0, 1.0, false, record);
        sub()->add_radio_option("mode", "Mode", "", 5, {"A", "B", "C"}, record);
        sub()->add_text_option("name", "Name", "", "Link", record);
        for (ConfigOptionElement* row : sub()->options) {
            row->set_focus_callback([&](const std::string& id, bool active) { focus_calls.emplace_back(id, active); });
        }
    });
    frames();
    EXPECT_TRUE(calls.empty());

    // Read-outs of 30 as percent and as decimal; an index past the names keeps the first option.
    EXPECT_EQ(text_of(row<ConfigOptionSlider>(0)->slider->value_label), "30%");
    EXPECT_EQ(text_of(row<ConfigOptionSlider>(1)->slider->value_label), "30.0");
    auto* radio = row<ConfigOptionRadio>(2)->radio;
    EXPECT_EQ(radio->get_index(), 0u);
    EXPECT_TRUE(radio->options[0]->is_style_enabled("checked"));
    EXPECT_FALSE(radio->options[1]->is_style_enabled("checked"));

    // Focusing a row's control reports the row's id; every text change is passed whole.
    ASSERT_TRUE(row<ConfigOptionSlider>(0)->slider->focus());
    ASSERT_FALSE(focus_calls.empty());
    EXPECT_EQ(focus_calls.back(), (std::pair<std::string, bool>("volume", true)));
    auto* text = row<ConfigOptionTextInput>(3)->text_input;
    for (const char* typed : {"Li", "Lin", ""}) {
        text->element->SetAttribute("value", typed);
        text->element->DispatchEvent("change", {});
    }
    radio->options[2]->element->Click();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].id, "name");
    EXPECT_EQ(calls[0].value, "Li");
    EXPECT_EQ(calls[1].value, "Lin");
    EXPECT_EQ(calls[2].value, "");
    EXPECT_EQ(calls[3].id, "mode");
    EXPECT_EQ(calls[3].value, "2");
    // The recorders go with this scope; the rows go with the context.
    for (ConfigOptionElement* row : sub()->options) {
        row->set_focus_callback(nullptr);
    }
}

TEST_F(ConfigSubMenuTest, FocusRunsFromBackThroughTheRowsAndBack) {
    load_tuner();
    press_configure();
    // Refilled with three rows: the old rows' navigation is gone with them.
    on_page([&] {
        sub()->clear_options();
        sub()->add_radio_option("a", "A", "", 0, {"X", "Y", "Z"}, [](const std::string&, std::uint32_t) {});
        sub()->add_slider_option("b", "B", "", 1.0, 0.0, 10.0, 1.0, false, [](const std::string&, double) {});
        sub()->add_text_option("c", "C", "", "", [](const std::string&, const std::string&) {});
    });
    frames();
    auto* radio = row<ConfigOptionRadio>(0)->radio;
    auto* slider = row<ConfigOptionSlider>(1)->slider;
    auto* text = row<ConfigOptionTextInput>(2)->text_input;
    EXPECT_EQ(sub()->back_button->element->GetProperty(Rml::PropertyId::NavDown)->Get<std::string>(), "#" + radio->id);
    // Every option of the radio row carries the row's up and down targets.
    for (const plixoui::RadioOption* option : radio->options) {
        EXPECT_EQ(option->element->GetProperty(Rml::PropertyId::NavUp)->Get<std::string>(),
                  "#" + sub()->back_button->id);
        EXPECT_EQ(option->element->GetProperty(Rml::PropertyId::NavDown)->Get<std::string>(), "#" + slider->id);
    }

    // Showing the page focused "Back"; down reaches the first row's control and up returns.
    EXPECT_EQ(focused(), sub()->back_button->element);
    page_key(Rml::Input::KI_DOWN);
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(focused() == radio->element || focused()->GetParentNode() == radio->element);
    page_key(Rml::Input::KI_DOWN);
    EXPECT_EQ(focused(), slider->element);
    page_key(Rml::Input::KI_DOWN);
    EXPECT_EQ(focused(), text->element);
    page_key(Rml::Input::KI_UP);
    EXPECT_EQ(focused(), slider->element);
    page_key(Rml::Input::KI_UP);
    page_key(Rml::Input::KI_UP);
    EXPECT_EQ(focused(), sub()->back_button->element);
}

// What the pointer and the focus do to the rows, in order; the description after the last.
struct DescriptionCase {
    const char* name;
    std::vector<std::pair<char, std::string>> steps; // 'h' hover, 'l' leave, 'f' focus the control
    const char* description;
};

TEST_F(ConfigSubMenuTest, DescriptionFollowsHoverAndFocus) {
    load_tuner();
    press_configure();
    const std::vector<DescriptionCase> cases = {
        {"hover A", {{'h', "A"}}, "About A."},
        {"hover A, move to B", {{'h', "A"}, {'l', "A"}, {'h', "B"}}, "About B."},
        {"hover A, move to B, leave B", {{'h', "A"}, {'l', "A"}, {'h', "B"}, {'l', "B"}}, ""},
        {"B hovered over A in focus, B left", {{'f', "A"}, {'h', "B"}, {'l', "B"}}, ""},
        {"A in focus, then C", {{'f', "A"}, {'f', "C"}}, "About C."},
        {"B hovered, A focused and left again", {{'h', "B"}, {'f', "A"}, {'f', "C"}}, "About C."},
    };
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        on_page([&] {
            sub()->clear_options();
            for (const char* id : {"A", "B", "C"}) {
                sub()->add_slider_option(id, id, std::string("About ") + id + ".", 1.0, 0.0, 10.0, 1.0, false,
                                         [](const std::string&, double) {});
            }
        });
        ASSERT_TRUE(sub()->back_button->focus());
        frames();
        EXPECT_EQ(text_of(sub()->description), "");
        for (const auto& [action, id] : c.steps) {
            ConfigOptionElement* target = sub()->options.at(static_cast<std::size_t>(id[0] - 'A'));
            switch (action) {
            case 'h':
                target->element->DispatchEvent("mouseover", {});
                break;
            case 'l':
                target->element->DispatchEvent("mouseout", {});
                break;
            case 'f':
                ASSERT_TRUE(target->get_focus_element()->focus());
                break;
            }
        }
        frames();
        EXPECT_EQ(text_of(sub()->description), c.description);
    }
    // A page refilled for another mod starts without a description.
    on_page([&] { sub()->clear_options(); });
    frames();
    EXPECT_EQ(text_of(sub()->description), "");
    EXPECT_EQ(sub()->hovered_option, nullptr);
}

TEST_F(ConfigSubMenuTest, BackReturnsToConfigureAndClosingTheMenuHidesOnlyThePage) {
    load_tuner();
    press_configure();
    ASSERT_TRUE(plixoui::is_context_shown(page()));
    sub()->back_button->element->Click();
    frames();
    EXPECT_FALSE(plixoui::is_context_shown(page()));
    EXPECT_TRUE(plixoui::is_context_shown(config));
    EXPECT_EQ(focused(), menu->details_panel->configure_button->element);

    // Escape on the page (a controller's menu button sends it too) is "Back".
    press_configure();
    ASSERT_EQ(focused(), sub()->back_button->element);
    page_key(Rml::Input::KI_ESCAPE);
    EXPECT_FALSE(plixoui::is_context_shown(page()));
    EXPECT_TRUE(plixoui::is_context_shown(config));
    EXPECT_EQ(focused(), menu->details_panel->configure_button->element);

    // Closing the menu (its close button) while the page is shown hides the page alone.
    press_configure();
    set_game_started(true);
    plixoui::close_context(config);
    plixo::menus::close_config_menu_impl();
    plixoui::open_context(config);
    EXPECT_FALSE(plixoui::is_context_shown(page()));
    EXPECT_FALSE(plixoui::is_context_shown(config));
    EXPECT_TRUE(plixoui_test::shown_boxes().empty()) << plixoui_test::shown_boxes().front();
}

// After a drag the entry that was pressed shows another mod, while the panel shows the dragged
// one: the panel's switch and "Configure" act on the mod the panel shows, with the pointer and
// with the focus moving away from the list.
TEST_F(ConfigSubMenuTest, AfterADragThePanelActsOnTheModItShows) {
    write_fixture_mods();
    load_menu();
    plixoui::close_context(config);
    plixoui::show_context(config);
    plixoui::open_context(config);
    frames();
    const auto press = [&](const plixoui::Element* element) {
        point_at(element);
        toolkit()->ProcessMouseButtonDown(0, 0);
        toolkit()->ProcessMouseButtonUp(0, 0);
        frames();
    };

    // Alpha (first, enabled, with options) dropped between beta and gamma: position 1.
    plixoui::ModEntryButton* lifted = menu->entries[0];
    point_at(lifted);
    toolkit()->ProcessMouseButtonDown(0, 0);
    frames();
    point_at(lifted, 0.5f, 0.4f);
    point_at(lifted, 0.5f, 0.3f);
    move_to(lifted->get_absolute_left() + 40.0f, menu->entry_midpoints.at(1) + 10.0f);
    toolkit()->ProcessMouseButtonUp(0, 0);
    frames();
    ASSERT_EQ(mod_order(), (std::vector<std::string>{"beta", "alpha", "gamma"}));
    EXPECT_EQ(text_of(menu->details_panel->title), "Alpha");
    EXPECT_EQ(focused(), menu->entries[1]->element);

    // The switch turns alpha off (and with it the need for beta); beta and gamma stay as they were.
    press(menu->details_panel->enable_toggle);
    EXPECT_FALSE(plixo::mods::is_mod_enabled("alpha"));
    EXPECT_FALSE(plixo::mods::is_mod_enabled("beta"));
    EXPECT_FALSE(plixo::mods::is_mod_auto_enabled("beta"));
    EXPECT_FALSE(plixo::mods::is_mod_enabled("gamma"));
    EXPECT_EQ(text_of(menu->details_panel->title), "Alpha");
    EXPECT_FLOAT_EQ(opacity(menu->entries[1]->view), 0.5f);

    // "Configure" opens alpha's page.
    press(menu->details_panel->configure_button);
    EXPECT_TRUE(plixoui::is_context_shown(page()));
    EXPECT_EQ(text_of(sub()->title), "Alpha");
    ASSERT_EQ(row_ids(), (std::vector<std::string>{"speed"}));

    // With the keyboard: back to the list, beta (no options) takes the panel; "Configure" stays
    // shut however it is reached.
    plixoui::close_context(config);
    plixo::menus::close_config_sub_menu();
    plixoui::open_context(config);
    frames();
    ASSERT_TRUE(menu->entries[0]->focus());
    frames();
    EXPECT_EQ(text_of(menu->details_panel->title), "Beta");
    menu->mod_configure_requested();
    frames();
    EXPECT_FALSE(plixoui::is_context_shown(page()));
    EXPECT_TRUE(plixoui::is_context_shown(config));
}

std::size_t count_elements(const Rml::Element& element) {
    std::size_t count = 1;
    for (int i = 0; i < element.GetNumChildren(); ++i) {
        count += count_elements(*element.GetChild(i));
    }
    return count;
}

// The cost the mod system holds a schema's page to is the elements the page builds: every kind
// of row, and enums of no, one and several choices, counted on the page once its texts are in.
// Each option's texts stay under the length at which text counts on its own.
TEST_F(ConfigSubMenuTest, PageCostIsTheElementsThePageBuilds) {
    load_mod(R"({"game_id": "zq", "id": "sized", "display_name": "Sized", "version": "1.0.0",
        "minimum_plixo_version": "0.0.1", "authors": [], "config_schema": {"options": [
        {"id": "none", "name": "None", "type": "Enum"},
        {"id": "one", "name": "One", "description": "Just one.", "type": "Enum", "options": ["Only"]},
        {"id": "five", "name": "Five", "type": "Enum", "options": ["A", "B", "C", "D", "E"], "default": "C"},
        {"id": "share", "name": "Share", "type": "Number", "min": 0, "max": 1, "step": 0.1, "percent": true},
        {"id": "count", "name": "Count", "type": "Number", "min": 0, "max": 100, "step": 1, "precision": 2},
        {"id": "empty", "name": "Empty", "type": "String"},
        {"id": "word", "name": "Word", "description": "Any word.", "type": "String", "default": "Hello"},
        {"id": "_plixo_texture_pack_enabled", "name": "Pack", "type": "Enum", "options": ["Off", "On"]}]}})");
    press_configure();
    const std::vector<plixo::mods::ConfigOption> options = plixo::mods::get_mod_config_schema("sized").options;
    ASSERT_EQ(sub()->options.size(), options.size());
    std::size_t page_cost = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        EXPECT_EQ(count_elements(*sub()->options[i]->element), plixo::mods::config_page_cost(options[i]))
            << options[i].id;
        page_cost += plixo::mods::config_page_cost(options[i]);
    }
    // Nothing else on the page grows with the schema.
    EXPECT_EQ(count_elements(*sub()->options_list->element) - 1, page_cost);
}

// A page document the player broke: no page, "Configure" stays disabled, nothing crashes.
TEST_F(ConfigSubMenuTest, APageDocumentWithoutItsHostLeavesConfigureDisabled) {
    const fs::path document = root / "program" / "assets" / "config_sub_menu.rml";
    const struct {
        const char* name;
        std::optional<std::string> text; // none: no file
        const char* error;
    } cases[] = {
        {"no host element", "<rml><body><div/></body></rml>", "has no <plixo-config-sub-menu> element"},
        {"host of another kind", R"(<rml><body><div id="config_sub_menu"/></body></rml>)",
         "has no <plixo-config-sub-menu> element"},
        {"no document", std::nullopt, "Failed to load the UI document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(document);
        if (c.text) {
            mod_menu_test::write_file(document, *c.text);
        }
        plixoui_test::shown_boxes().clear();
        write_fixture_mods();
        load_menu();
        ASSERT_EQ(plixoui_test::shown_boxes().size(), 1u);
        EXPECT_NE(plixoui_test::shown_boxes()[0].find(c.error), std::string::npos) << plixoui_test::shown_boxes()[0];
        EXPECT_EQ(menu->sub_menu, nullptr);
        // Alpha has options, but there is no page to show them on.
        ASSERT_EQ(menu->selected_index, 0);
        EXPECT_FALSE(menu->details_panel->configure_button->is_enabled());
        menu->mod_configure_requested();
        frame();
        plixoui::close_current_context();
        plixoui::destroy_all_contexts();
    }
}

// The page drawn by the CPU rasteriser and compared with its checked-in golden (regenerated by
// the build target menu_goldens, and looked at by eye): "Back" in focus, the mod's name, the
// five rows and the description of the hovered "Volume" row.
class ConfigSubMenuGoldenTest : public ConfigSubMenuTest {};

TEST_F(ConfigSubMenuGoldenTest, PageWithAHoveredRowDrawsAsItsGolden) {
    if (fonts_loaded != 9) {
        GTEST_SKIP() << "the program's fonts are not in this build";
    }
    constexpr int kImageWidth = 640;
    constexpr int kImageHeight = 360;
    toolkit()->SetDimensions({kImageWidth, kImageHeight});
    toolkit()->SetDensityIndependentPixelRatio(0.5f);
    load_tuner();
    press_configure();
    sub()->options.at(1)->element->DispatchEvent("mouseover", {});
    frames();
    EXPECT_EQ(text_of(sub()->description), "How loud.");

    render.ClearDraws();
    toolkit()->Render();
    ui_toolkit_testing::CpuRasteriser rasteriser(kImageWidth, kImageHeight, {0, 0, 0, 255});
    rasteriser.Draw(render);
    const ui_toolkit_testing::Image image{kImageWidth, kImageHeight, rasteriser.Pixels()};
    const ui_toolkit_testing::GoldenResult result = ui_toolkit_testing::CompareWithGolden(
        image, test_support::build_path(PLIXO_MENU_GOLDENS) / "mod_config_page.png",
        ui_toolkit_testing::kGoldenTolerance, previous_folder / "golden_failures");
    EXPECT_TRUE(result.matched) << result.message;
}

} // namespace
} // namespace mod_menu_test
