// "Install Mods" in the mods tab: the files picked in the multi-file dialog go to the same
// installer as files dropped on the window, which runs with no UI context open on the calling
// thread; the menu's context is open again afterwards and the list shows what was installed.
// A cancelled dialog changes nothing.

#include "mod_menu_fixture.h"
#include "platform/file_chooser.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

#include <algorithm>
#include <optional>

namespace mod_menu_test {
namespace {

// The dialog as the player answers it; records what it was asked and which UI context the
// asking thread had open.
class ScriptedChooser final : public platform::FileChooser {
public:
    explicit ScriptedChooser(platform::FileChooserResult answer) : answer_(std::move(answer)) {}
    platform::FileChooserResult choose(const platform::FileChooserRequest& request) override {
        modes.push_back(request.mode);
        return answer_;
    }
    std::vector<platform::FileChooserMode> modes;

private:
    platform::FileChooserResult answer_;
};

// What the installer asks of the menus besides the fixture's answers, recorded: the tab it
// shows and the context the calling thread had open when it asked.
struct InstallerCalls {
    static inline std::vector<int> tabs;
    static inline std::vector<plixoui::ContextId> open_at_tab_change;
};

class ModMenuInstallTest : public ModMenuTest {
protected:
    void SetUp() override {
        ModMenuTest::SetUp();
        InstallerCalls::tabs.clear();
        InstallerCalls::open_at_tab_change.clear();
        plixoui::Menus table = menus_table();
        table.set_config_tab = [](int tab) {
            InstallerCalls::tabs.push_back(tab);
            // Asked without the fatal check for a thread that has no context open.
            const plixoui::ContextId open = plixoui::close_current_context();
            if (open != plixoui::kNoContext) {
                plixoui::open_context(open);
            }
            InstallerCalls::open_at_tab_change.push_back(open);
        };
        table.request_mod_menu_refresh = &plixo::menus::request_mod_menu_refresh;
        plixoui::set_menus(table);
    }
    void TearDown() override {
        platform::set_file_chooser(nullptr);
        ModMenuTest::TearDown();
    }

    fs::path given_package(const std::string& id, const std::string& name) {
        const fs::path path = root / "given" / (id + ".pxm");
        fs::create_directories(path.parent_path());
        zip_archive::testing::write_with_libzip(
            path, {{"mod.json", zip_archive::testing::to_bytes(mod_json(id, name, R"(, "authors": [])"))}});
        return path;
    }

    std::vector<std::string> mods_folder_names() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(mods)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> listed_names() {
        std::vector<std::string> names;
        for (const plixoui::ModEntryButton* entry : menu->entries) {
            names.push_back(text_of(entry->view->name));
        }
        return names;
    }

    // "Install Mods" pressed with the pointer, the configuration menu's context open as it is
    // while the toolkit dispatches the click.
    void press_install() {
        point_at(menu->install_mods_button);
        toolkit()->ProcessMouseButtonDown(0, 0);
        toolkit()->ProcessMouseButtonUp(0, 0);
    }
};

TEST_F(ModMenuInstallTest, ChosenFilesGoToTheDropInstallerWithNoContextOpen) {
    write_fixture_mods();
    load_menu();
    ScriptedChooser chooser({true, {given_package("delta", "Delta"), given_package("epsilon", "Epsilon")}});
    platform::set_file_chooser(&chooser);

    press_install();

    EXPECT_EQ(chooser.modes, std::vector<platform::FileChooserMode>{platform::FileChooserMode::OpenFiles});
    // The installer ran (it shows the mods tab first) with the thread's context closed, and
    // the context was open again for the rest of the click.
    EXPECT_EQ(InstallerCalls::tabs, std::vector<int>{4});
    EXPECT_EQ(InstallerCalls::open_at_tab_change, std::vector<plixoui::ContextId>{plixoui::kNoContext});
    EXPECT_EQ(plixoui::get_current_context(), config);
    EXPECT_TRUE(fs::exists(mods / "delta.pxm"));
    EXPECT_TRUE(fs::exists(mods / "epsilon.pxm"));

    // The committed installation asked for a refresh with rescan, which the next frame runs.
    EXPECT_TRUE(menu->refresh_pending);
    EXPECT_TRUE(menu->rescan_requested);
    frame();
    // Where new mods go in the order is the mod system's business.
    std::vector<std::string> names = listed_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Delta", "Epsilon", "Gamma"}));
    EXPECT_EQ(menu->selected_index, 0);
}

TEST_F(ModMenuInstallTest, ACancelledOrEmptyChoiceChangesNothing) {
    write_fixture_mods();
    load_menu();
    const fs::path unchosen = given_package("delta", "Delta");
    const std::vector<std::string> before = mods_folder_names();
    struct Case {
        const char* name;
        platform::FileChooserResult answer;
    };
    const Case cases[] = {
        {"cancelled", {false, {}}},
        // A chooser that failed may still name what was highlighted; it is not a choice.
        {"cancelled with a path", {false, {unchosen}}},
        {"confirmed without files", {true, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChooser chooser(c.answer);
        platform::set_file_chooser(&chooser);
        ASSERT_TRUE(menu->entries[1]->focus());
        frame();

        press_install();
        frame();

        EXPECT_EQ(chooser.modes.size(), 1u);
        EXPECT_TRUE(InstallerCalls::tabs.empty());
        EXPECT_EQ(plixoui::get_current_context(), config);
        EXPECT_EQ(mods_folder_names(), before);
        EXPECT_FALSE(menu->refresh_pending);
        EXPECT_EQ(listed_names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        EXPECT_EQ(menu->selected_index, 1);
        platform::set_file_chooser(nullptr);
    }
}

} // namespace
} // namespace mod_menu_test
