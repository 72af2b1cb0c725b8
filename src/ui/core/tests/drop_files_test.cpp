// Dropping files on the window installs mods: end to end in a data folder of the test's own,
// with the real installer and mod registry, the test pressing the prompt's buttons.

#include "plixoui/drop_files.h"

#include "../src/ui_internal.h"

#include "glue/main_thread_tasks.h"
#include "plixo/config_path.h"
#include "plixo/game_registry.h"
#include "plixo/runtime_services.h"
#include "plixoui/prompt.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "ui_frame_fixture.h"
#include "ui_toolkit/testing/shown_text.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

#include <array>
#include <fstream>
#include <thread>

namespace {

using namespace plixoui_test;
namespace fs = std::filesystem;

std::string manifest(const std::string& id, const std::string& name, const std::string& version) {
    return R"({"game_id": "pellona", "id": ")" + id + R"(", "display_name": ")" + name + R"(", "version": ")" +
           version + R"(", "authors": [], "minimum_plixo_version": "0.0.1"})";
}

void write_package(const fs::path& path, const std::string& id, const std::string& name, const std::string& version) {
    zip_archive::testing::write_with_libzip(
        path, {{"mod.json", zip_archive::testing::to_bytes(manifest(id, name, version))}});
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DropFilesTest : public UiFrameTest {
protected:
    void SetUp() override {
        UiFrameTest::SetUp();
        root = fs::temp_directory_path() / ("plixoui_drops_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "given");
        plixo::set_config_path(root / "data");
        plixo::prepare_mod_folders();
        mods = plixo::get_mods_folder();
        static const bool registered = [] {
            plixo::GameEntry entry;
            entry.game_id = "plixoui.drops";
            entry.mod_game_id = "pellona";
            plixo::register_game_entry(entry);
            return true;
        }();
        (void)registered;
        config = make_context(nullptr);
        TestMenus::config = config;
        // Alpha 1.0.0 is installed; "ghost.pxm" lies in the folder but is no mod.
        write_package(mods / "alpha.pxm", "alpha", "Alpha", "1.0.0");
        std::ofstream(mods / "ghost.pxm") << "not a zip";
        rescan();
    }
    void TearDown() override {
        plixo::mods::close_mods();
        UiFrameTest::TearDown();
        fs::remove_all(root);
    }

    void rescan() {
        testing::internal::CaptureStdout();
        plixo::mods::rescan_mod_folder();
        testing::internal::GetCapturedStdout();
    }
    fs::path given_package(const std::string& file, const std::string& id, const std::string& name,
                           const std::string& version) {
        write_package(root / "given" / file, id, name, version);
        return root / "given" / file;
    }
    std::vector<std::string> staged_files() {
        std::vector<std::string> staged;
        for (const auto& entry : fs::directory_iterator(mods)) {
            const fs::path ext = entry.path().extension();
            if (ext == ".new" || ext == ".old") {
                staged.push_back(entry.path().filename().string());
            }
        }
        return staged;
    }
    // The prompt as the player reads it after the next frame: header and body.
    std::pair<std::string, std::string> prompt_texts() {
        frame();
        const plixoui::PromptState& state = plixoui::prompt_state();
        return {ui_toolkit_testing::ShownText(state.header_label->element),
                ui_toolkit_testing::ShownText(state.body_label->element)};
    }
    void press(plixoui::Button* button) {
        {
            std::lock_guard lock(plixoui::ui_mutex);
            ASSERT_TRUE(button->element->Focus());
        }
        frame_with({events::key_down(SDLK_RETURN, SDL_SCANCODE_RETURN)});
    }

    fs::path root;
    fs::path mods;
    plixoui::ContextId config = plixoui::kNoContext;
};

// Once the game runs installing is not offered, and a drop says so over the game, also one made
// while a box was open: nothing is shown under it, staged or changed.
TEST_F(DropFilesTest, ADropInTheGameIsToldAndChangesNothing) {
    set_game_started(true);
    for (const bool during_box : {false, true}) {
        SCOPED_TRACE(during_box ? "made while a box was open" : "made as the game runs");
        if (during_box) {
            plixoui::tell_drop_during_box();
        } else {
            plixoui::drop_files({given_package("beta.pxm", "beta", "Beta", "1.0.0")});
        }
        ASSERT_TRUE(plixoui::is_prompt_open());
        EXPECT_EQ(prompt_texts(), std::make_pair(std::string("Error Installing Mods"),
                                                 std::string("Mods can only be installed before the game starts.")));
        EXPECT_EQ(TestMenus::config_tab, -1);
        EXPECT_FALSE(plixoui::is_context_shown(config));
        press(plixoui::prompt_state().cancel_button);
        EXPECT_FALSE(plixoui::is_prompt_open());
    }
    EXPECT_FALSE(plixoui::any_context_shown());
    EXPECT_FALSE(fs::exists(mods / "beta.pxm"));
    EXPECT_TRUE(staged_files().empty());
}

// A drop that is not taken up (made while a box was open, or from a program that still waited to
// hear of its earlier drop) is told over the mods tab, as the installer's errors are, so that the
// player drops the files again there.
TEST_F(DropFilesTest, ADropNotTakenUpIsToldOverTheModsTab) {
    struct Case {
        const char* name;
        void (*tell)();
        const char* why;
    };
    const Case cases[] = {
        {"made while a box was open", &plixoui::tell_drop_during_box,
         "Files dropped while a box was open were not installed."},
        {"behind an unanswered drop", &plixoui::tell_drop_behind_unanswered_drop,
         "Files dropped while an earlier drop from the same program waited were not installed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMenus::config_tab = -1;
        c.tell();
        EXPECT_EQ(TestMenus::config_tab, 4);
        EXPECT_TRUE(plixoui::is_context_shown(config));
        ASSERT_TRUE(plixoui::is_prompt_open());
        EXPECT_EQ(prompt_texts(), std::make_pair(std::string("Error Installing Mods"),
                                                 std::string(c.why) + " Drop them again to install them."));
        press(plixoui::prompt_state().cancel_button);
        EXPECT_FALSE(plixoui::is_prompt_open());
    }
    EXPECT_TRUE(staged_files().empty());
    EXPECT_EQ(TestMenus::refresh_requests, 0);
}

// The prompt gives each bad file's reason and says that nothing was installed: the packages that
// were ready are named, or a drop of one good package and one bad file would look as if only the
// bad one was refused.
TEST_F(DropFilesTest, AnyBadFileAbortsTheDropAndNamesWhatWasLeftOut) {
    std::ofstream(root / "given" / "notes.txt") << "hello";
    std::vector<fs::path> many_good;
    for (const char* name : {"b1", "b2", "b3", "b4", "b5"}) {
        many_good.push_back(given_package(std::string(name) + ".pxm", name, name, "1.0.0"));
    }
    many_good.push_back(root / "given" / "notes.txt");
    std::vector<fs::path> many_bad;
    std::string many_bad_reasons;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "bad" + std::to_string(i) + ".zip";
        std::ofstream(root / "given" / name) << "no zip";
        many_bad.push_back(root / "given" / name);
        many_bad_reasons += i < 8 ? name + " is not a valid zip or mod.\n" : "";
    }
    struct Case {
        const char* name;
        std::vector<fs::path> files;
        std::string body;
    };
    const Case cases[] = {
        {"one text file",
         {root / "given" / "notes.txt"},
         "notes.txt is not a valid zip or mod.\nNothing was installed."},
        {"a good package and a bad file",
         {given_package("beta.pxm", "beta", "Beta", "1.0.0"), root / "given" / "notes.txt"},
         "notes.txt is not a valid zip or mod.\nNothing was installed, so these are left out too: beta.pxm."},
        {"five good packages, four named", many_good,
         "notes.txt is not a valid zip or mod.\n"
         "Nothing was installed, so these are left out too: b1.pxm, b2.pxm, b3.pxm, b4.pxm and 1 more."},
        {"ten bad files, eight told", many_bad, many_bad_reasons + "and 2 more.\nNothing was installed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plixoui::drop_files(c.files);
        // The mods tab of the configuration menu is shown under the prompt.
        EXPECT_EQ(TestMenus::config_tab, 4);
        EXPECT_TRUE(plixoui::is_context_shown(config));
        EXPECT_TRUE(plixoui::is_prompt_open());
        EXPECT_EQ(prompt_texts(), std::make_pair(std::string("Error Installing Mods"), c.body));
        EXPECT_TRUE(staged_files().empty());
        EXPECT_FALSE(fs::exists(mods / "beta.pxm"));
        EXPECT_FALSE(fs::exists(mods / "b1.pxm"));
        press(plixoui::prompt_state().cancel_button);
        EXPECT_FALSE(plixoui::is_prompt_open());
    }
    EXPECT_EQ(TestMenus::refresh_requests, 0);
}

TEST_F(DropFilesTest, NewPackagesCommitAtOnce) {
    plixoui::drop_files(
        {given_package("beta.pxm", "beta", "Beta", "1.0.0"), given_package("gamma.pxm", "gamma", "Gamma", "3.0.0")});
    EXPECT_FALSE(plixoui::is_prompt_open());
    EXPECT_TRUE(fs::exists(mods / "beta.pxm"));
    EXPECT_TRUE(fs::exists(mods / "gamma.pxm"));
    EXPECT_TRUE(staged_files().empty());
    EXPECT_EQ(TestMenus::refresh_requests, 1);
    // An empty drop commits nothing and still asks for the refresh.
    plixoui::drop_files({});
    EXPECT_EQ(TestMenus::refresh_requests, 2);
    EXPECT_FALSE(plixoui::is_prompt_open());
}

TEST_F(DropFilesTest, ReplacingAsksFirstAndCancelKeepsTheInstalledFiles) {
    const std::string installed = read(mods / "alpha.pxm");
    struct Case {
        const char* name;
        std::vector<std::array<const char*, 4>> packages; // file, id, name, version
        std::string body;
    };
    const Case cases[] = {
        {"same name", {{"alpha.pxm", "alpha", "Alpha", "1.1.0"}}, "Alpha (1.0.0 -> 1.1.0)"},
        {"renamed", {{"alpha.pxm", "beta", "Beta", "2.0.0"}}, "Alpha (1.0.0) -> Beta (2.0.0)"},
        {"a file that is no opened mod, with a new one",
         {{"ghost.pxm", "ghost", "Ghost", "1.0.0-rc1"}, {"delta.pxm", "delta", "Delta", "1.0.0"}},
         "? (0.0.0) -> Ghost (1.0.0-rc1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> files;
        for (const auto& [file, id, name, version] : c.packages) {
            files.push_back(given_package(file, id, name, version));
        }
        plixoui::drop_files(files);
        EXPECT_EQ(prompt_texts(), std::make_pair(std::string("Overwrite Mods?"), c.body));
        EXPECT_FALSE(staged_files().empty());
        press(plixoui::prompt_state().cancel_button);
        EXPECT_FALSE(plixoui::is_prompt_open());
        EXPECT_TRUE(staged_files().empty());
        EXPECT_EQ(read(mods / "alpha.pxm"), installed);
        EXPECT_FALSE(fs::exists(mods / "delta.pxm"));
    }
    EXPECT_EQ(TestMenus::refresh_requests, 0);
}

// The mods are closed for the files to be replaced, and opened again from the folder as the
// commit ends: the registry never lacks an installed mod for a later drop to ask about.
TEST_F(DropFilesTest, OverwriteClosesTheModsAndPutsTheFilesInPlace) {
    plixoui::drop_files({given_package("alpha.pxm", "alpha", "Alpha", "1.1.0")});
    ASSERT_TRUE(plixoui::is_prompt_open());
    testing::internal::CaptureStdout();
    press(plixoui::prompt_state().confirm_button);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(plixoui::is_prompt_open());
    EXPECT_TRUE(staged_files().empty());
    EXPECT_EQ(TestMenus::refresh_requests, 1);
    ASSERT_TRUE(plixo::mods::get_details_for_mod("alpha").has_value());
    EXPECT_EQ(plixoui::version_to_string(plixo::mods::get_details_for_mod("alpha")->version), "1.1.0");
    EXPECT_EQ(plixoui::version_to_string(plixo::ModVersion{}), "-1.-1.-1");
}

TEST_F(DropFilesTest, AFailedCommitIsShown) {
    const std::string installed = read(mods / "alpha.pxm");
    plixoui::drop_files({given_package("alpha.pxm", "alpha", "Alpha", "1.1.0")});
    ASSERT_TRUE(plixoui::is_prompt_open());
    // The staged file vanishes before the answer: its rename fails.
    fs::remove(mods / "alpha.pxm.new");
    press(plixoui::prompt_state().confirm_button);
    EXPECT_EQ(TestMenus::refresh_requests, 1);
    ASSERT_TRUE(plixoui::is_prompt_open());
    EXPECT_EQ(prompt_texts(),
              std::make_pair(std::string("Error Installing Mods"), std::string("Unable to rename alpha.pxm.")));
    EXPECT_EQ(read(mods / "alpha.pxm"), installed);
    press(plixoui::prompt_state().cancel_button);
    EXPECT_FALSE(plixoui::is_prompt_open());
}

// A drop made while a prompt waits for the player's answer waits for the answer: the question it
// met keeps its answer and its staged files, and the drop is installed after it, on the main
// thread, as a drop at any other time; so is a drop made while a box was open told in its turn.
TEST_F(DropFilesTest, ADropWhileAPromptWaitsIsTakenUpAfterTheAnswer) {
    struct Case {
        const char* name;
        bool overwrite; // the answer to the first drop's question
    };
    for (const Case& c : {Case{"overwrite", true}, Case{"cancel", false}}) {
        SCOPED_TRACE(c.name);
        plixoui::drop_files({given_package("alpha.pxm", "alpha", "Alpha", c.overwrite ? "1.1.0" : "1.2.0")});
        ASSERT_TRUE(fs::exists(mods / "alpha.pxm.new"));
        const fs::path beta = given_package(std::string(c.name) + ".pxm", c.name, "Beta", "1.0.0");
        plixoui::drop_files({beta});
        plixoui::tell_drop_during_box();
        glue::run_main_thread_tasks();
        // The question is as it was: the drops wait behind it, nothing of them staged.
        EXPECT_EQ(prompt_texts().first, "Overwrite Mods?");
        EXPECT_TRUE(fs::exists(mods / "alpha.pxm.new"));
        EXPECT_FALSE(fs::exists(mods / (std::string(c.name) + ".pxm.new")));
        EXPECT_FALSE(fs::exists(mods / (std::string(c.name) + ".pxm")));

        press(c.overwrite ? plixoui::prompt_state().confirm_button : plixoui::prompt_state().cancel_button);
        // The answer comes on the frame's thread; the main thread takes the drops up.
        EXPECT_FALSE(fs::exists(mods / (std::string(c.name) + ".pxm")));
        glue::run_main_thread_tasks();
        EXPECT_TRUE(fs::exists(mods / (std::string(c.name) + ".pxm")));
        rescan();
        ASSERT_TRUE(plixo::mods::get_details_for_mod("alpha").has_value());
        // Overwritten by the first case, kept by the second.
        EXPECT_EQ(plixoui::version_to_string(plixo::mods::get_details_for_mod("alpha")->version), "1.1.0");
        // Then the drop made while a box was open is told.
        ASSERT_TRUE(plixoui::is_prompt_open());
        EXPECT_EQ(prompt_texts().second,
                  "Files dropped while a box was open were not installed. Drop them again to install them.");
        press(plixoui::prompt_state().cancel_button);
        glue::run_main_thread_tasks();
        EXPECT_FALSE(plixoui::is_prompt_open());
        EXPECT_TRUE(staged_files().empty());
    }
}

// The program a drop came from is told whether its files were installed, once: only when every
// file was put in place.
TEST_F(DropFilesTest, TheDropsSourceIsToldWhetherItsFilesWereInstalled) {
    std::vector<std::pair<std::string, bool>> told;
    const auto answer_for = [&told](const std::string& drop) {
        return [&told, drop](bool installed) { told.emplace_back(drop, installed); };
    };
    std::ofstream(root / "given" / "notes.txt") << "hello";
    plixoui::drop_files({given_package("beta.pxm", "beta", "Beta", "1.0.0")}, answer_for("new package"));
    plixoui::drop_files({root / "given" / "notes.txt"}, answer_for("a bad file"));
    press(plixoui::prompt_state().cancel_button);
    plixoui::drop_files({}, answer_for("nothing"));
    // Questions: answered with Overwrite, with Cancel, and Overwrite with a file that cannot be put
    // in place.
    plixoui::drop_files({given_package("alpha.pxm", "alpha", "Alpha", "1.1.0")}, answer_for("overwritten"));
    testing::internal::CaptureStdout();
    press(plixoui::prompt_state().confirm_button);
    testing::internal::GetCapturedStdout();
    plixoui::drop_files({given_package("alpha.pxm", "alpha", "Alpha", "1.2.0")}, answer_for("cancelled"));
    press(plixoui::prompt_state().cancel_button);
    plixoui::drop_files({given_package("alpha.pxm", "alpha", "Alpha", "1.3.0")}, answer_for("failed commit"));
    fs::remove(mods / "alpha.pxm.new");
    press(plixoui::prompt_state().confirm_button);
    press(plixoui::prompt_state().cancel_button);
    // One waits behind a question as the UI ends (the question's own drop is told by whoever
    // handed it over, once the UI has ended: nothing runs its answers); one is dropped in the game.
    plixoui::drop_files({given_package("alpha.pxm", "alpha", "Alpha", "1.4.0")}, answer_for("asking"));
    plixoui::drop_files({given_package("gamma.pxm", "gamma", "Gamma", "1.0.0")}, answer_for("waiting"));
    EXPECT_EQ(told.size(), 6u);
    plixoui::detail::forget_waiting_drops();
    set_game_started(true);
    plixoui::drop_files({given_package("delta.pxm", "delta", "Delta", "1.0.0")}, answer_for("in the game"));
    const std::vector<std::pair<std::string, bool>> expected = {
        {"new package", true}, {"a bad file", false},    {"nothing", false}, {"overwritten", true},
        {"cancelled", false},  {"failed commit", false}, {"waiting", false}, {"in the game", false},
    };
    EXPECT_EQ(told, expected);
    EXPECT_FALSE(fs::exists(mods / "gamma.pxm"));
}

TEST_F(DropFilesTest, ConcurrentDropsKeepEachOthersFiles) {
    // Window drops and the install dialog at once, distinct files and the same one.
    const fs::path beta = given_package("beta.pxm", "beta", "Beta", "1.0.0");
    const fs::path gamma = given_package("gamma.pxm", "gamma", "Gamma", "1.0.0");
    fs::create_directories(root / "given2");
    write_package(root / "given2" / "gamma.pxm", "gamma", "Gamma", "2.0.0");
    std::thread window([&] { plixoui::drop_files({beta, gamma}); });
    std::thread dialog([&] { plixoui::drop_files({root / "given2" / "gamma.pxm"}); });
    window.join();
    dialog.join();
    // Whichever was staged second may be asking about gamma (the player overwrites); a drop that
    // waited for that answer is taken up on the main thread after it.
    for (int answers = 0; answers < 3 && (plixoui::is_prompt_open() || plixoui::prompt_waits_for_player()); ++answers) {
        const bool question = prompt_texts().first == "Overwrite Mods?";
        press(question ? plixoui::prompt_state().confirm_button : plixoui::prompt_state().cancel_button);
        glue::run_main_thread_tasks();
    }
    EXPECT_FALSE(plixoui::is_prompt_open());
    // Nothing staged is left behind, and both drops are in place, whole.
    EXPECT_TRUE(staged_files().empty());
    rescan();
    EXPECT_TRUE(plixo::mods::get_details_for_mod("gamma").has_value());
    EXPECT_TRUE(plixo::mods::get_details_for_mod("beta").has_value());
}

} // namespace
