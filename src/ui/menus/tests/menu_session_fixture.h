#pragma once

// The menus as the program runs them, without a window: the real UI start-up on the recording
// render back end loads the program's documents from its assets folder, the menus' table is
// the program's, the mini-game is the registered game with a data folder of the test's own,
// the error box and the file chooser are the test's, and frames run through the frame hook.
// Windows has no variable that moves the local application-data folder: there the data folder
// is the program's own in the user's folder, used only while it does not exist (a fresh Wine
// prefix has none) and removed when the test ends; elsewhere the tests are skipped, so that no
// player's data is touched.

#include "config_models_fixture.h"

#include "input/settings_storage.h"
#include "menus/config_menu.h"
#include "menus/install_menus.h"
#include "menus/launcher_menu.h"
#include "minigame/minigame_builder.h"
#include "platform/file_chooser.h"
#include "plixo/config_path.h"
#include "plixo/runtime_services.h"
#include "plixoui/error_message.h"
#include "plixoui/prompt.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "recording_ui_target.h"
#include "test_support/build_path.h"
#include "test_support/scoped_environment.h"
#include "thalvix/exit_flag.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_tab_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace plixo::detail {
// The runtime's game status word (0 idle, 1 running, 2 quitting).
std::atomic<std::int32_t>& game_status_word();
} // namespace plixo::detail

namespace menus_test {

// The mini-game, built once per process; its entry is registered on first use.
inline const glue::minigame::MiniGame& minigame() {
    static const glue::minigame::MiniGame game = [] {
        glue::minigame::MiniGame built = glue::minigame::build_minigame(glue::minigame::built_elf_path());
        plixo::register_game_entry(glue::minigame::game_entry(built));
        return built;
    }();
    return game;
}

// Answers each dialog with the next prepared choice (an empty path: cancelled).
class ScriptedChooser : public platform::FileChooser {
public:
    platform::FileChooserResult choose(const platform::FileChooserRequest&) override {
        ++dialogs;
        if (choices.empty())
            return {};
        std::filesystem::path path = choices.front();
        choices.erase(choices.begin());
        if (path.empty())
            return {};
        return {true, {path}};
    }
    std::vector<std::filesystem::path> choices;
    int dialogs = 0;
};

inline std::vector<std::string>& error_boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}

class MenuSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        game_id = glue::minigame::game_entry(minigame()).game_id;
        previous_folder = std::filesystem::current_path();
        // The documents and fonts are where the program finds them: "assets" in its folder.
        std::filesystem::current_path(test_support::build_path(PLIXO_PROGRAM_FOLDER));
#ifdef _WIN32
        if (std::filesystem::exists(plixo::get_app_folder_path())) {
            skipped = true;
            GTEST_SKIP() << plixo::get_app_folder_path().string() << " exists: the program's own data is left alone";
        }
#endif
        data = std::filesystem::temp_directory_path() / ("plixo_menus_test_" + std::to_string(getpid()));
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        // The data folder is the program's own choice, under XDG_DATA_HOME where that moves it.
        xdg.set(data.string().c_str());
        data_folder = plixo::get_app_folder_path();
        std::filesystem::create_directories(data_folder);
        plixo::set_config_path(data_folder);
        reset_menu_state();
        thalvix::renderer::store_graphics_config({});
        plixo::detail::game_status_word().store(0);
        thalvix::exit_flag().store(false);
        error_boxes().clear();
        plixoui::set_error_box([](const char* text) { error_boxes().push_back(text); });
        platform::set_file_chooser(&chooser);

        plixo::menus::install_menus(game_id);
        ui_target = std::make_unique<plixoui_test::RecordingUiTarget>();
        ui_target->start_ui();
        ASSERT_NE(plixoui::ui_state, nullptr);
        ASSERT_TRUE(error_boxes().empty()) << error_boxes().front();
        frame();
    }

    void TearDown() override {
        if (skipped) {
            std::filesystem::current_path(previous_folder);
            return;
        }
        plixoui::ui_shutdown_hook();
        ui_target.reset();
        plixoui::set_menus({});
        platform::set_file_chooser(nullptr);
        plixoui::set_error_box(nullptr);
        plixo::detail::game_status_word().store(0);
        thalvix::exit_flag().store(false);
        reset_menu_state();
        // A change of the mods still waiting for the save thread's quiet period is written now,
        // not later into the next test's data folder.
        plixo::mods::flush_config_saves();
        // The packages are closed before their folder goes: Windows removes no file that is open
        // (a file deleted while open stays listed, and the removal of its folder went round for
        // ever).
        plixo::mods::close_mods();
        std::filesystem::current_path(previous_folder);
        std::error_code ignored;
        std::filesystem::remove_all(data, ignored);
#ifdef _WIN32
        std::filesystem::remove_all(data_folder, ignored);
#endif
    }

    // The UI and the menus' state torn down and started again, as for a new test.
    void restart_session() {
        TearDown();
        SetUp();
    }

    // One presented frame: queued input, the launcher brought back, updates and drawing.
    void frame() {
        ui_target->frame();
    }

    static Rml::Element* element(plixoui::ContextId context, const std::string& id) {
        Rml::ElementDocument* document = plixoui::get_context_document(context);
        return document ? document->GetElementById(id) : nullptr;
    }
    static Rml::Element* launcher_element(const std::string& id) {
        return element(plixo::menus::get_launcher_context_id(), id);
    }
    static Rml::Element* config_element(const std::string& id) {
        return element(plixo::menus::get_config_context_id(), id);
    }
    // A click on the element, as the toolkit dispatches one (under the UI mutex, as in a frame).
    static void click(Rml::Element* element) {
        ASSERT_NE(element, nullptr);
        std::lock_guard lock(plixoui::ui_mutex);
        element->DispatchEvent("click", {});
    }
    static void key_down(Rml::Element* element, Rml::Input::KeyIdentifier key) {
        ASSERT_NE(element, nullptr);
        std::lock_guard lock(plixoui::ui_mutex);
        element->DispatchEvent("keydown", {{"key_identifier", Rml::Variant(static_cast<int>(key))}});
    }

    static std::vector<plixoui::ContextId> shown() {
        std::lock_guard lock(plixoui::ui_mutex);
        std::vector<plixoui::ContextId> ids;
        for (const plixoui::ShownContext& context : plixoui::ui_state->shown_contexts)
            ids.push_back(context.context_id);
        return ids;
    }
    static int active_tab() {
        Rml::ElementTabSet* tabset = plixo::menus::get_config_tabset();
        return tabset ? tabset->GetActiveTab() : -1;
    }
    static bool dirty(const char* model, const char* variable) {
        Rml::DataModel* data_model = plixoui::ui_state->toolkit_context->GetDataModel(model);
        return data_model && Rml::DataModelHandle(data_model).IsVariableDirty(variable);
    }

    std::filesystem::path write_rom(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path path = data / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::string game_id;
    std::filesystem::path previous_folder;
    std::filesystem::path data;        // the test's scratch folder
    std::filesystem::path data_folder; // the program's data folder (inside the scratch folder but on Windows)
    test_support::ScopedEnvironment xdg{"XDG_DATA_HOME", nullptr};
    bool skipped = false;
    ScriptedChooser chooser;
    std::unique_ptr<plixoui_test::RecordingUiTarget> ui_target;
};

} // namespace menus_test
