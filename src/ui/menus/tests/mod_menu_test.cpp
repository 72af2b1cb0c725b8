// The mods tab with the real mod system: the details panel, the list and its navigation,
// enabling and the lock once the game runs, drag-and-drop reordering through the toolkit's drag
// events, rescans that change the list under a selection or a drag, and the mods folder.

#include "mod_menu_fixture.h"

#include "test_support/scoped_environment.h"
#include "texture_file_fixtures.h"

namespace mod_menu_test {
namespace {

using plixoui::ModEntryButton;

std::string nav(const plixoui::Element* element, Rml::PropertyId direction) {
    const Rml::Property* property = element->element->GetProperty(direction);
    if (!property) {
        return "?";
    }
    return property->unit == Rml::Unit::STRING ? property->Get<std::string>()
                                               : (property->Get<int>() == 0 ? "none" : "auto");
}

TEST_F(ModMenuTest, DetailsFollowTheSelectionAndTheModsState) {
    write_fixture_mods();
    load_menu();
    plixoui::ModDetailsPanel* panel = menu->details_panel;
    int toggled = 0;
    // Counts the calls and passes them on to the menu, as the menu itself set it up.
    panel->set_mod_toggled_callback([&](bool enabled) {
        ++toggled;
        menu->mod_toggled(enabled);
    });

    // Alpha, selected by the first refresh: two authors, options, enabled.
    EXPECT_EQ(text_of(panel->title), "Alpha");
    EXPECT_EQ(text_of(panel->version), "1.2.0");
    EXPECT_EQ(text_of(panel->authors), "Authors: A, B");
    EXPECT_EQ(text_of(panel->description), "The long text of alpha.");
    EXPECT_EQ(panel->thumbnail->element->GetAttribute<Rml::String>("src", ""), "?/mods/alpha/thumb");
    EXPECT_TRUE(panel->enable_toggle->get_checked());
    EXPECT_FALSE(displayed(panel->dependency_note));

    // Right from the switch reaches "Configure" only while it is enabled.
    ASSERT_TRUE(panel->enable_toggle->focus());
    key(Rml::Input::KI_RIGHT);
    EXPECT_EQ(focused(), panel->configure_button->element);
    plixo::mods::ModDetails details = menu->mod_details[0];
    details.authors.clear();
    panel->set_mod_details(details, "", false, true, false, false);
    frame();
    EXPECT_EQ(text_of(panel->authors), "Authors:");
    ASSERT_TRUE(panel->enable_toggle->focus());
    key(Rml::Input::KI_RIGHT);
    EXPECT_EQ(focused(), panel->enable_toggle->element);

    // Showing a mod sets the switch without telling anyone.
    panel->set_mod_details(details, "", true, true, false, true);
    panel->set_mod_details(details, "", false, true, false, true);
    EXPECT_EQ(toggled, 0);

    // Past a disabled switch, left from "Configure" goes to the list entry.
    panel->disable_toggle();
    panel->setup_mod_navigation(menu->entries[0]);
    ASSERT_TRUE(panel->configure_button->focus());
    key(Rml::Input::KI_LEFT);
    EXPECT_EQ(focused(), menu->entries[0]->element);

    // Focus selects: keyboard, controller and pointer alike.
    ASSERT_TRUE(menu->entries[1]->focus());
    frame();
    EXPECT_EQ(menu->selected_index, 1);
    EXPECT_EQ(text_of(panel->title), "Beta");
    EXPECT_EQ(text_of(panel->authors), "Authors:");
    EXPECT_TRUE(displayed(panel->dependency_note));
    EXPECT_FALSE(panel->enable_toggle->is_enabled());
    EXPECT_TRUE(panel->enable_toggle->get_checked());
    EXPECT_FALSE(panel->configure_button->is_enabled());
    EXPECT_FLOAT_EQ(opacity(menu->entries[1]->view), 1.0f);
    // Neither the switch nor "Configure" can be reached: the footer goes back to the tab.
    EXPECT_EQ(nav(menu->entries[1], Rml::PropertyId::NavRight), "none");
    EXPECT_EQ(nav(menu->refresh_button, Rml::PropertyId::NavUp), "#tab_mods");

    // Gamma is off and drawn at half opacity; switching it on changes the registry and its look.
    EXPECT_FLOAT_EQ(opacity(menu->entries[2]->view), 0.5f);
    ASSERT_TRUE(menu->entries[2]->focus());
    frame();
    EXPECT_FALSE(displayed(panel->dependency_note));
    EXPECT_EQ(panel->thumbnail->element->GetAttribute<Rml::String>("src", ""), "?/mods/gamma/thumb");
    ASSERT_TRUE(panel->enable_toggle->is_enabled());
    EXPECT_EQ(nav(menu->entries[2], Rml::PropertyId::NavRight), "#" + panel->enable_toggle->id);
    EXPECT_EQ(nav(menu->open_mods_folder_button, Rml::PropertyId::NavUp), "#" + panel->enable_toggle->id);
    panel->enable_toggle->element->Click();
    frame();
    EXPECT_TRUE(plixo::mods::is_mod_enabled("gamma"));
    EXPECT_FLOAT_EQ(opacity(menu->entries[2]->view), 1.0f);

    // Switching alpha off frees beta: its entry takes the disabled look with it.
    ASSERT_TRUE(menu->entries[0]->focus());
    frame();
    menu->details_panel->enable_toggle->element->Click();
    frame();
    EXPECT_FALSE(plixo::mods::is_mod_enabled("alpha"));
    EXPECT_FALSE(plixo::mods::is_mod_auto_enabled("beta"));
    EXPECT_FLOAT_EQ(opacity(menu->entries[1]->view), 0.5f);

    // A focused entry's text pulses.
    ASSERT_TRUE(menu->entries[1]->focus());
    const auto colour = [&] { return menu->entries[1]->view->focus_style.properties.at(Rml::PropertyId::Color); };
    clock.elapsed = std::chrono::seconds(3000); // a whole number of periods
    frame();
    EXPECT_EQ(colour().Get<Rml::Colourb>(), Rml::Colourb(162, 239, 246, 255));
    advance(std::chrono::milliseconds(375));
    frame();
    EXPECT_EQ(colour().Get<Rml::Colourb>(), Rml::Colourb(23, 214, 232, 255));
    EXPECT_EQ(menu->entries[1]->view->element->GetProperty(Rml::PropertyId::Color)->Get<Rml::Colourb>(),
              Rml::Colourb(23, 214, 232, 255));
}

TEST_F(ModMenuTest, NavigationChainsTheTabsTheEntriesAndTheFooter) {
    load_menu();
    EXPECT_TRUE(menu->entries.empty());
    EXPECT_EQ(menu->selected_index, -1);
    EXPECT_FALSE(displayed(menu->body));
    EXPECT_TRUE(displayed(menu->empty_view));
    EXPECT_EQ(text_of(static_cast<plixoui::Element*>(menu->empty_view->children[1])), "You have no mods. Go get some!");
    ASSERT_TRUE(menu->install_mods_button->focus());
    key(Rml::Input::KI_UP);
    EXPECT_EQ(focused(), document()->GetElementById("tab_mods"));
    // Every tab header navigates down on its own again.
    EXPECT_EQ(document()->GetElementById("tab_general")->GetProperty(Rml::PropertyId::NavDown)->Get<int>(), 1);

    // Mods arrive while another tab is shown: the tab row keeps navigating on its own until the
    // mods tab is chosen, whose listener points it at the list.
    tabset()->SetActiveTab(0);
    write_fixture_mods();
    menu->refresh_mods(true);
    frame();
    ASSERT_EQ(menu->entries.size(), 3u);
    EXPECT_TRUE(displayed(menu->body));
    EXPECT_FALSE(displayed(menu->empty_view));
    EXPECT_EQ(document()->GetElementById("tab_general")->GetProperty(Rml::PropertyId::NavDown)->unit,
              Rml::Unit::KEYWORD);
    tabset()->SetActiveTab(4);
    plixo::menus::fix_mods_tab_navigation();
    frame();

    for (const char* tab : {"tab_general", "tab_mods", "tab_debug"}) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(document()->GetElementById(tab)->Focus());
        key(Rml::Input::KI_DOWN);
        EXPECT_EQ(focused(), menu->entries[0]->element);
    }
    key(Rml::Input::KI_DOWN);
    EXPECT_EQ(focused(), menu->entries[1]->element);
    EXPECT_EQ(menu->selected_index, 1);
    key(Rml::Input::KI_DOWN);
    EXPECT_EQ(focused(), menu->entries[2]->element);
    key(Rml::Input::KI_DOWN);
    EXPECT_EQ(focused(), menu->install_mods_button->element);
    key(Rml::Input::KI_UP);
    EXPECT_EQ(focused(), menu->entries[2]->element);
    key(Rml::Input::KI_UP);
    key(Rml::Input::KI_UP);
    key(Rml::Input::KI_UP);
    EXPECT_EQ(focused(), document()->GetElementById("tab_mods"));
}

TEST_F(ModMenuTest, OnceTheGameRunsOnlyWhatMayChangeStaysOpen) {
    write_fixture_mods();
    load_menu();
    set_game_started(true);
    // What the input layer calls once when the game has started.
    plixoui::close_context(config);
    plixo::menus::update_mod_menu();
    plixoui::open_context(config);
    frame();
    EXPECT_FALSE(menu->install_mods_button->is_enabled());
    EXPECT_FALSE(menu->refresh_button->is_enabled());
    EXPECT_TRUE(menu->open_mods_folder_button->is_enabled());
    // Alpha carries code: its switch is locked, "Configure" stays.
    EXPECT_FALSE(menu->details_panel->enable_toggle->is_enabled());
    EXPECT_TRUE(menu->details_panel->configure_button->is_enabled());
    // Gamma is a texture pack, which may change while the game runs.
    ASSERT_TRUE(menu->entries[2]->focus());
    frame();
    EXPECT_TRUE(menu->details_panel->enable_toggle->is_enabled());
    ASSERT_TRUE(menu->entries[0]->focus());
    frame();
    EXPECT_FALSE(menu->details_panel->enable_toggle->is_enabled());

#ifndef _WIN32
    // "Open Mods Folder" starts the desktop's opener with the folder as its one argument. (On
    // Windows the shell opens it, in a file browser no test should leave behind.)
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    const fs::path record = root / "opened.txt";
    mod_menu_test::write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" +
                                                    record.string() +
                                                    ".part'\n"
                                                    "/bin/mv '" +
                                                    record.string() + ".part' '" + record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    test_support::ScopedEnvironment search_path("PATH", bin.c_str());
    menu->open_mods_folder_button->element->Click();
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(record);
    const std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(opened, "[" + mods.string() + "]\n");

    // Without the program the player is told which one is missing and where the folder is.
    fs::remove(bin / "xdg-open");
    plixoui_test::shown_boxes().clear();
    plixo::menus::open_mods_folder();
    ASSERT_EQ(plixoui_test::shown_boxes().size(), 1u);
    EXPECT_EQ(plixoui_test::shown_boxes()[0],
              "The mods folder cannot be opened: this needs the program xdg-open, which is not "
              "installed. Install it and try again, or open the folder yourself:\n" +
                  mods.string());
#endif
}

class ModMenuDragTest : public ModMenuTest {
protected:
    // Presses on the entry and moves the pointer up far enough for the toolkit to start a drag,
    // staying below the midpoint of the entry above.
    void start_drag(ModEntryButton* entry) {
        point_at(entry);
        toolkit()->ProcessMouseButtonDown(0, 0);
        frame();
        point_at(entry, 0.5f, 0.4f);
        point_at(entry, 0.5f, 0.3f);
    }
    float midpoint(std::size_t entry) const { return menu->entry_midpoints.at(entry); }
    void release() {
        toolkit()->ProcessMouseButtonUp(0, 0);
        frame();
    }
};

TEST_F(ModMenuDragTest, APressOnAnEntrysTextOrThumbnailSelectsItsMod) {
    write_fixture_mods();
    load_menu();
    ASSERT_EQ(menu->entries.size(), 3u);
    const struct {
        std::size_t entry;
        float fx;
        const char* title;
    } presses[] = {{2, 0.5f, "Gamma"}, {1, 0.05f, "Beta"}, {0, 0.9f, "Alpha"}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.title);
        point_at(menu->entries[press.entry], press.fx);
        toolkit()->ProcessMouseButtonDown(0, 0);
        release();
        EXPECT_EQ(menu->selected_index, static_cast<int>(press.entry));
        EXPECT_EQ(text_of(menu->details_panel->title), press.title);
    }
}

TEST_F(ModMenuDragTest, DropsMoveTheModGapsOpenAtMidpointsAndTheOrderIsSaved) {
    write_fixture_mods();
    load_menu();
    const float x = menu->entries[0]->get_absolute_left() + 40.0f;

    // Entry 0 released below entry 2's midpoint: drop index 3, less the lifted entry.
    start_drag(menu->entries[0]);
    ASSERT_EQ(menu->entry_midpoints.size(), 3u);
    EXPECT_FALSE(displayed(menu->entries[0]));
    EXPECT_TRUE(displayed(menu->drag_preview));
    move_to(x, midpoint(2) + 10.0f);
    release();
    EXPECT_EQ(mod_order(), (std::vector<std::string>{"beta", "gamma", "alpha"}));
    EXPECT_EQ(saved_order(), (std::vector<std::string>{"beta", "gamma", "alpha"}));
    EXPECT_EQ(text_of(menu->entries[2]->view->name), "Alpha");
    EXPECT_EQ(menu->selected_index, 2);
    EXPECT_TRUE(menu->entries[2]->view->is_style_enabled("checked"));
    EXPECT_TRUE(displayed(menu->entries[0]));
    EXPECT_FALSE(displayed(menu->drag_preview));

    // Upward to above the first midpoint: position 0.
    start_drag(menu->entries[2]);
    move_to(x, midpoint(0) - 10.0f);
    release();
    EXPECT_EQ(mod_order(), (std::vector<std::string>{"alpha", "beta", "gamma"}));

    // Released where it was lifted: the mod system still hears position 1.
    plixo::mods::with_mod_context(
        [](plixo::mods::ModContext& context) { context.set_mod_index(glue::kPellonaGameId, "gamma", 1); });
    ASSERT_EQ(mod_order(), (std::vector<std::string>{"alpha", "gamma", "beta"}));
    start_drag(menu->entries[1]); // the menu still shows beta here
    release();
    EXPECT_EQ(mod_order(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(menu->mod_details[1].mod_id, "beta");

    // Gamma is disabled: its preview is drawn at half opacity as its entry is.
    start_drag(menu->entries[2]);
    frame();
    EXPECT_FLOAT_EQ(opacity(menu->drag_preview), 0.5f);
    // The lifted entry's gap takes its place at once.
    EXPECT_FLOAT_EQ(menu->spacers[2]->current_height, 128.0f);
    EXPECT_EQ(menu->drag_drop_index, 2u);

    // Between the midpoints of entries 1 and 2 nothing changes.
    move_to(x, midpoint(1) + 5.0f);
    move_to(x, midpoint(2) - 5.0f);
    frame();
    EXPECT_EQ(menu->drag_drop_index, 2u);
    EXPECT_FLOAT_EQ(menu->spacers[2]->target_height, 128.0f);
    EXPECT_FLOAT_EQ(menu->spacers[1]->target_height, 0.0f);

    // Crossing entry 1's midpoint closes gap 2 and opens gap 1 at 1000 dp per second.
    move_to(x, midpoint(1) - 5.0f);
    EXPECT_EQ(menu->drag_drop_index, 1u);
    advance(std::chrono::milliseconds(50));
    frame();
    EXPECT_NEAR(menu->spacers[1]->current_height, 50.0f, 0.01f);
    EXPECT_NEAR(menu->spacers[2]->current_height, 78.0f, 0.01f);
    advance(std::chrono::milliseconds(100));
    frame();
    EXPECT_FLOAT_EQ(menu->spacers[1]->current_height, 128.0f);
    EXPECT_NEAR(menu->spacers[2]->current_height, 0.0f, 0.01f);
    release();
    EXPECT_FLOAT_EQ(menu->spacers[1]->current_height, 0.0f);
    EXPECT_EQ(mod_order(), (std::vector<std::string>{"alpha", "gamma", "beta"}));
}

TEST_F(ModMenuDragTest, ModsChangingUnderTheMenuNeverLeaveStaleIndexes) {
    write_fixture_mods();
    load_menu();

    // A rescan that shrinks the list while the last mod is selected.
    ASSERT_TRUE(menu->entries[2]->focus());
    frame();
    ASSERT_EQ(menu->selected_index, 2);
    fs::remove_all(mods / "gamma");
    fs::remove_all(mods / "beta");
    menu->refresh_button->element->Click();
    frame();
    ASSERT_EQ(menu->entries.size(), 1u);
    EXPECT_EQ(menu->selected_index, 0);
    menu->mod_toggled(true);
    plixoui::close_context(config);
    plixo::menus::update_mod_menu();
    plixoui::open_context(config);
    frame();

    // A drag that ends after the mods changed: the list is rebuilt from the mod system.
    write_mod(mods, "delta", "Delta", R"(, "authors": [])", {});
    rescan();
    frame();
    ASSERT_EQ(menu->entries.size(), 1u);
    start_drag(menu->entries[0]);
    move_to(menu->entries[0]->get_absolute_left() + 40.0f, 5000.0f);
    release();
    ASSERT_EQ(menu->entries.size(), 2u);
    EXPECT_EQ(menu->mod_details.size(), 2u);
    EXPECT_EQ(menu->selected_index, 0);
}

// Thumbnails were read from their packages at every rebuild of the list, on the UI thread under
// the registry's mutex. Each refresh reads each thumbnail once (its first bytes, then the whole);
// a drag, also one that ends after the mods changed and so rebuilds the list, reads none.
TEST_F(ModMenuDragTest, ThumbnailsAreReadOncePerRefreshAndNeverByADrag) {
    const auto bytes_read = [] {
        return plixo::mods::with_mod_context(
            [](plixo::mods::ModContext& context) { return context.get_thumbnail_bytes_read(); });
    };
    const std::vector<std::uint8_t> png = Vaelo::texture_fixtures::zeroPNG(4, 4, 8, 6);
    const std::string thumbnail(png.begin(), png.end());
    // The first bytes that decide, then the whole.
    const std::uint64_t per_thumbnail = std::min(png.size(), Vaelo::ImageFileHeaderBytes) + png.size();
    for (const char* id : {"alpha", "beta", "gamma"}) {
        write_mod(mods, id, id, R"(, "authors": [])", {{"thumb.png", thumbnail}});
    }
    const std::uint64_t before = bytes_read();
    load_menu();
    ASSERT_EQ(menu->entries.size(), 3u);
    EXPECT_EQ(bytes_read() - before, 3 * per_thumbnail);

    const std::uint64_t listed = bytes_read();
    std::vector<std::string> dropped_last = mod_order();
    std::rotate(dropped_last.begin(), dropped_last.begin() + 1, dropped_last.end());
    const float x = menu->entries[0]->get_absolute_left() + 40.0f;
    start_drag(menu->entries[0]);
    move_to(x, midpoint(2) + 10.0f);
    release();
    ASSERT_EQ(mod_order(), dropped_last);
    // A drag that ends after a rescan added a mod: the list is rebuilt.
    write_mod(mods, "delta", "delta", R"(, "authors": [])", {{"thumb.png", thumbnail}});
    rescan();
    start_drag(menu->entries[1]);
    move_to(x, midpoint(2) + 10.0f);
    release();
    ASSERT_EQ(menu->entries.size(), 4u);
    EXPECT_EQ(bytes_read(), listed);

    menu->refresh_button->element->Click();
    frame();
    EXPECT_EQ(bytes_read() - listed, 4 * per_thumbnail);
}

} // namespace
} // namespace mod_menu_test
