// "Install Mods" in the mods tab: the files picked in the multi-file dialog go to the same
// installer as files dropped on the window, which runs with no UI context open on the calling
// thread; the menu's context is open again afterwards and the list shows what was installed.
// A cancelled dialog changes nothing. Packages that the scan after an install (or a Refresh)
// refuses are named to the player, once.

#include "../../core/src/ui_internal.h"
#include "glue/main_thread_tasks.h"
#include "glue/texture_pack_actions.h"
#include "menus/config_menu.h"
#include "mod_menu_fixture.h"
#include "platform/file_chooser.h"
#include "plixoui/drop_files.h"
#include "plixoui/prompt.h"
#include "support/fake_vaelo_context.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <thread>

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

    fs::path given_package(const std::string& id, const std::string& name, const std::string& file = {},
                           const std::string& game_id = glue::kPellonaGameId) {
        const fs::path path = root / "given" / (file.empty() ? id + ".pxm" : file);
        fs::create_directories(path.parent_path());
        std::string manifest = mod_json(id, name, R"(, "authors": [])");
        manifest.replace(manifest.find(glue::kPellonaGameId), std::string_view(glue::kPellonaGameId).size(), game_id);
        zip_archive::testing::write_with_libzip(path, {{"mod.json", zip_archive::testing::to_bytes(manifest)}});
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

    // The commit opened the new packages in the registry, and asked for the menu's refresh,
    // which the next frame runs.
    EXPECT_TRUE(plixo::mods::get_details_for_mod("delta").has_value());
    EXPECT_TRUE(menu->refresh_pending);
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

// What the player is told in prompts of the mods tab: the test loads the menu itself, and the
// tab set has the configuration menu's listener, which has the mod menu tell what it holds when
// the mods tab becomes active.
class ModMenuNoticeTest : public ModMenuInstallTest {
protected:
    void SetUp() override {
        ModMenuInstallTest::SetUp();
        plixoui::init_prompt();
        write_fixture_mods();
    }
    void TearDown() override {
        ModMenuInstallTest::TearDown();
        plixoui::detail::forget_prompt();
        plixoui::detail::forget_waiting_drops();
    }

    void load_menu_with_tabs(int tab) {
        load_menu(tab);
        tabset()->AddEventListener(Rml::EventId::Tabchange, &tabset_listener, false);
    }
    // The tab chosen as the player chooses it, then a frame.
    void choose_tab(int tab) {
        tabset()->SetActiveTab(tab);
        frame();
    }

    // Files dropped on the window, then the frame that runs the menu's refresh.
    void drop(const std::vector<fs::path>& files) {
        const plixoui::ContextId open = plixoui::close_current_context();
        testing::internal::CaptureStdout();
        plixoui::drop_files(files);
        plixoui::open_context(open);
        frame();
        testing::internal::GetCapturedStdout();
    }
    void press_refresh() {
        testing::internal::CaptureStdout();
        point_at(menu->refresh_button);
        toolkit()->ProcessMouseButtonDown(0, 0);
        toolkit()->ProcessMouseButtonUp(0, 0);
        frame();
        testing::internal::GetCapturedStdout();
    }

    // The prompt's header and body as the player reads them; nothing while no prompt is open.
    std::optional<std::pair<std::string, std::string>> prompt() {
        if (!plixoui::is_prompt_open()) {
            return std::nullopt;
        }
        const plixoui::PromptState& state = plixoui::prompt_state();
        const plixoui::ContextId open = plixoui::close_current_context();
        plixoui::open_context(state.context_id);
        plixoui::apply_queued_updates(state.context_id);
        const std::pair<std::string, std::string> texts{text_of(state.header_label), text_of(state.body_label)};
        plixoui::close_context(state.context_id);
        plixoui::open_context(open);
        return texts;
    }
    // The prompt's one button (or the question's confirm button), as the player presses it.
    void answer(bool confirm = false) {
        const plixoui::ContextId open = plixoui::close_current_context();
        confirm ? plixoui::on_prompt_confirm_pressed() : plixoui::on_prompt_cancel_pressed();
        plixoui::open_context(open);
        frame();
    }
    static std::pair<std::string, std::string> refused(const std::string& body) { return {"Error Opening Mods", body}; }

    plixo::menus::ConfigTabsetListener tabset_listener;
};

// A package the scan refuses never shows in the list, so installing one looked like a success:
// its reason went only to the program's output. The player reads each refusal in a prompt after
// the scan that found it, once, and again only once it changed.
class ModMenuRefusalTest : public ModMenuNoticeTest {
protected:
    void SetUp() override {
        ModMenuNoticeTest::SetUp();
        load_menu_with_tabs(4);
    }
};

TEST_F(ModMenuRefusalTest, EachRefusalIsToldOnceAfterTheScanThatFoundIt) {
    const fs::path other_game = given_package("other", "Other", "other.pxm", "other.game");
    drop({other_game});
    EXPECT_EQ(prompt(), refused("other.pxm: Mod is for a different game (other.game)"));
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    answer();
    EXPECT_EQ(prompt(), std::nullopt);

    // Nothing changed: neither a Refresh nor a rebuild of the list says it again, nor an install
    // of a mod that opens.
    press_refresh();
    plixo::menus::request_mod_menu_refresh(false);
    frame();
    drop({given_package("delta", "Delta")});
    EXPECT_EQ(prompt(), std::nullopt);
    EXPECT_EQ(listed_names().size(), 4u);

    // A second package of an installed mod id: the new refusal alone is told. Which of the two
    // packages the scan takes first is the folder listing's order.
    drop({given_package("delta", "Delta again", "dup.pxm")});
    const auto duplicate = prompt();
    ASSERT_TRUE(duplicate.has_value());
    EXPECT_EQ(duplicate->first, "Error Opening Mods");
    EXPECT_THAT(duplicate->second,
                ::testing::AnyOf("dup.pxm: Duplicate mod found (delta)", "delta.pxm: Duplicate mod found (delta)"));
    answer();

    // The same package installed again, over the question, is another package to the player,
    // though the copy may bear the same write time (on Windows a copy keeps its source's).
    drop({other_game});
    ASSERT_EQ(prompt(), std::make_pair(std::string("Overwrite Mods?"), std::string("? (0.0.0) -> Other (1.2.0)")));
    answer(true);
    EXPECT_EQ(prompt(), refused("other.pxm: Mod is for a different game (other.game)"));
    answer();

    // A refusal that went away and came back (moved out and in again, written no later) is told
    // again; its going away is nothing to tell.
    fs::rename(mods / "other.pxm", root / "other.pxm");
    press_refresh();
    EXPECT_EQ(prompt(), std::nullopt);
    fs::rename(root / "other.pxm", mods / "other.pxm");
    press_refresh();
    EXPECT_EQ(prompt(), refused("other.pxm: Mod is for a different game (other.game)"));
}

// Refusals found while the player has a question to answer wait behind it: nothing of the
// question changes, the menu's later updates open no second prompt for them, and they count as
// told once their prompt has been on screen, never again after that.
TEST_F(ModMenuRefusalTest, RefusalsWaitingBehindAQuestionAreToldOnceShown) {
    const auto rescan = [&] {
        testing::internal::CaptureStdout();
        plixo::menus::request_mod_menu_refresh(true);
        frame();
        testing::internal::GetCapturedStdout();
    };
    int answered = 0;
    const plixoui::ContextId open = plixoui::close_current_context();
    plixoui::open_choice_prompt(
        "Graphics options have changed", "Would you like to apply or discard the changes?", "Apply", "Discard",
        [&] { ++answered; }, {}, plixoui::PromptColor::Green, plixoui::PromptColor::Red, 1, "");
    plixoui::open_context(open);
    fs::copy_file(given_package("other", "Other", "other.pxm", "other.game"), mods / "other.pxm");
    rescan();
    rescan();
    EXPECT_EQ(prompt()->first, "Graphics options have changed");
    answer(true);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(prompt(), refused("other.pxm: Mod is for a different game (other.game)"));
    answer();
    EXPECT_EQ(prompt(), std::nullopt);
    rescan();
    EXPECT_EQ(prompt(), std::nullopt);
}

// An install's own errors are up when the scan after it ends: they stay for the player to read,
// and the refusals follow once they are closed. Many refusals are cut short, so the prompt keeps
// its button inside the window.
TEST_F(ModMenuRefusalTest, RefusalsWaitForTheInstallsErrorsAndAreCutShort) {
    const fs::path other_game = given_package("other", "Other", "other.pxm", "other.game");
    drop({other_game});
    answer();
    for (int i = 0; i < 10; ++i) {
        fs::create_directories(mods / ("bare" + std::to_string(i)));
    }
    // other.pxm replaces itself and is asked about; its staged file vanishes before the answer.
    drop({other_game, given_package("other2", "Other 2", "other2.pxm", "other.game")});
    ASSERT_EQ(prompt()->first, "Overwrite Mods?");
    fs::remove(mods / "other.pxm.new");
    answer(true);
    EXPECT_EQ(prompt(),
              std::make_pair(std::string("Error Installing Mods"), std::string("Unable to rename other.pxm.")));
    frame();
    EXPECT_EQ(prompt()->first, "Error Installing Mods");

    answer();
    const auto told = prompt();
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->first, "Error Opening Mods");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= told->second.size();) {
        const std::size_t end = std::min(told->second.find('\n', start), told->second.size());
        lines.push_back(told->second.substr(start, end - start));
        start = end + 1;
    }
    // Eleven new refusals, in the folder listing's order: other.pxm's was told before.
    ASSERT_EQ(lines.size(), 9u) << told->second;
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_THAT(lines[i], ::testing::AnyOf(::testing::AllOf(::testing::StartsWith("bare"),
                                                                ::testing::EndsWith(": Mod is missing a mod.json")),
                                               "other2.pxm: Mod is for a different game (other.game)"));
    }
    EXPECT_EQ(lines[8], "and 3 more.");
}

// A mod dropped twice while the player has a question to answer: both drops wait, and once it is
// answered they are taken up one after the other, before the menu's next update. The second asks
// about the package the first put in place, named and versioned as for a single drop, whether the
// first was new (its package not yet opened by the menu's refresh) or an Overwrite (which closed
// every mod): the registry was read before either had been scanned again ("? (0.0.0)").
TEST_F(ModMenuRefusalTest, ASecondDropOfAModNamesTheModTheFirstInstalled) {
    const fs::path delta = given_package("delta", "Delta");
    struct Case {
        const char* name;
        // The first drop's question, answered with Overwrite, or none for a new package.
        std::optional<std::string> first_question;
    };
    const Case cases[] = {
        {"a new mod", std::nullopt},
        {"over an installed mod", "Delta (1.2.0 -> 1.2.0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int answered = 0;
        const plixoui::ContextId open = plixoui::close_current_context();
        plixoui::open_choice_prompt(
            "Graphics options have changed", "Would you like to apply or discard the changes?", "Apply", "Discard",
            [&] { ++answered; }, {}, plixoui::PromptColor::Green, plixoui::PromptColor::Red, 1, "");
        plixoui::open_context(open);
        drop({delta});
        drop({delta});
        ASSERT_EQ(prompt()->first, "Graphics options have changed");

        // Answered without a frame between the answer and the drops taken up after it, as the
        // main thread takes them up while the frame that answered is still drawing.
        const auto confirm = [] {
            testing::internal::CaptureStdout();
            const plixoui::ContextId before = plixoui::close_current_context();
            plixoui::on_prompt_confirm_pressed();
            glue::run_main_thread_tasks();
            plixoui::open_context(before);
            testing::internal::GetCapturedStdout();
        };
        confirm();
        if (c.first_question) {
            ASSERT_EQ(prompt(), std::make_pair(std::string("Overwrite Mods?"), *c.first_question));
            confirm();
        }
        EXPECT_EQ(answered, 1);
        EXPECT_EQ(prompt(), std::make_pair(std::string("Overwrite Mods?"), std::string("Delta (1.2.0 -> 1.2.0)")));
        answer();
        EXPECT_EQ(prompt(), std::nullopt);
        EXPECT_TRUE(fs::exists(mods / "delta.pxm"));
        EXPECT_FALSE(fs::exists(mods / "delta.pxm.new"));
    }
}

// Packages put in the mods folder by hand (or left from the last session) are refused by the scan
// at start-up, before any menu exists: the mods tab tells them when it first opens, also when the
// menu opened on another tab first, and tells nothing on that tab.
TEST_F(ModMenuNoticeTest, StartUpRefusalsAreToldWhenTheModsTabFirstOpens) {
    const fs::path other_game = given_package("other", "Other", "other.pxm", "other.game");
    fs::copy_file(other_game, mods / "other.pxm");
    load_menu_with_tabs(0);
    EXPECT_EQ(prompt(), std::nullopt);
    choose_tab(2);
    EXPECT_EQ(prompt(), std::nullopt);

    choose_tab(4);
    EXPECT_EQ(prompt(), refused("other.pxm: Mod is for a different game (other.game)"));
    answer();
    choose_tab(0);
    choose_tab(4);
    EXPECT_EQ(prompt(), std::nullopt);
}

TEST_F(ModMenuNoticeTest, StartUpRefusalsAreToldAtOnceWhenTheMenuOpensOnTheModsTab) {
    fs::create_directories(mods / "bare");
    load_menu_with_tabs(4);
    EXPECT_EQ(prompt(), refused("bare: Mod is missing a mod.json"));
}

// A texture pack the renderer's load took nothing of stays listed as enabled: the mods tab names
// it with the loader's reason, once per change, as it names refused packages. The load runs on
// the Gfx Thread, whose news reaches the menu through the main thread's tasks.
class ModMenuPackRefusalTest : public ModMenuRefusalTest {
protected:
    void SetUp() override {
        ModMenuRefusalTest::SetUp();
        glue::set_texture_pack_refusals_listener(&plixo::menus::texture_pack_refusals_changed);
        gamma = plixo::mods::get_mod_path("gamma");
        ASSERT_FALSE(gamma.empty());
    }
    void TearDown() override {
        // Nothing left out and nothing queued for the tests after this one: the record and the
        // queue are the process's.
        glue::set_texture_pack_refusals_listener(nullptr);
        renderer.app->fakeTextureCache->refusals.clear();
        glue::enqueue_texture_pack_action(glue::TexturePackDisableAction{"gamma"});
        glue::process_texture_pack_actions(*renderer.context);
        glue::run_main_thread_tasks();
        ModMenuRefusalTest::TearDown();
    }

    // The Gfx Thread takes the queued actions and loads the packs, leaving out `refused`; then the
    // main thread runs what it was handed and the UI draws a frame.
    void load_packs(std::vector<Vaelo::TexturePackRefusal> refused) {
        glue::enqueue_texture_pack_action(glue::TexturePackUpdateAction{});
        gfx_task(std::move(refused));
    }
    // The same for a graphics task without a load, after which the loader leaves out `refused`,
    // as it does while the game draws.
    void draw(std::vector<Vaelo::TexturePackRefusal> refused) {
        ++renderer.app->fakeTextureCache->refusalChanges;
        gfx_task(std::move(refused));
    }
    void gfx_task(std::vector<Vaelo::TexturePackRefusal> refused) {
        renderer.app->fakeTextureCache->refusals = std::move(refused);
        std::thread gfx([this] { glue::process_texture_pack_actions(*renderer.context); });
        gfx.join();
        glue::run_main_thread_tasks();
        frame();
    }

    glue::testing::FakeVaeloContext renderer{{}, nullptr, {}, false, &glue::runtime_texture_pack_mod_registry()};
    fs::path gamma;
};

TEST_F(ModMenuPackRefusalTest, APackTheLoadLeftOutIsNamedWithWhyOncePerChange) {
    const Vaelo::TexturePackRefusal broken{gamma, "its \"vaelo.json\" was not loaded: unexpected end of input", ""};
    const auto told = refused("gamma: its \"vaelo.json\" was not loaded: unexpected end of input");
    glue::enqueue_texture_pack_action(glue::TexturePackEnableAction{"gamma"});
    load_packs({broken});
    EXPECT_EQ(prompt(), told);
    answer();

    // Loaded again and left out in the same words: nothing new.
    load_packs({broken});
    EXPECT_EQ(prompt(), std::nullopt);
    // A load that took it, then one that left it out again: told again.
    load_packs({});
    EXPECT_EQ(prompt(), std::nullopt);
    load_packs({broken});
    EXPECT_EQ(prompt(), told);
    answer();

    // Left out while another tab is open: told when the mods tab is chosen, not before.
    load_packs({});
    choose_tab(1);
    load_packs({broken});
    EXPECT_EQ(prompt(), std::nullopt);
    choose_tab(4);
    EXPECT_EQ(prompt(), told);
    answer();

    // A refusal the tab never saw go away (the load without it came and went before the next
    // frame) is told again all the same.
    renderer.app->fakeTextureCache->refusals.clear();
    glue::enqueue_texture_pack_action(glue::TexturePackUpdateAction{});
    std::thread([this] { glue::process_texture_pack_actions(*renderer.context); }).join();
    load_packs({broken});
    EXPECT_EQ(prompt(), told);
}

// Textures the loader leaves out of a pack grow in number while the game draws: the pack's line
// is told once, with the count as it stands when the mods tab tells it, and again only when the
// refusal comes back after a load without it.
TEST_F(ModMenuPackRefusalTest, TexturesLeftOutAreToldOnceWithTheNewestCount) {
    const auto left_out = [this](const char* count) {
        return Vaelo::TexturePackRefusal{gamma,
                                         std::string(count) + " of 1,200 textures were left out: they would take "
                                                              "more work than the pack's size allows",
                                         "textures left out"};
    };
    const auto told = [](const char* count) {
        return refused("gamma: " + std::string(count) +
                       " of 1,200 textures were left out: they would take more work than the pack's size allows");
    };
    glue::enqueue_texture_pack_action(glue::TexturePackEnableAction{"gamma"});
    load_packs({left_out("3")});
    EXPECT_EQ(prompt(), told("3"));
    answer();
    draw({left_out("151")});
    EXPECT_EQ(prompt(), std::nullopt);
    load_packs({left_out("151")});
    EXPECT_EQ(prompt(), std::nullopt);

    // Back after a load that took it all, while another tab is open: the mods tab tells the count
    // it has come to by then.
    load_packs({});
    choose_tab(1);
    load_packs({left_out("5")});
    draw({left_out("151")});
    draw({left_out("1,020")});
    EXPECT_EQ(prompt(), std::nullopt);
    choose_tab(4);
    EXPECT_EQ(prompt(), told("1,020"));
    answer();
    draw({left_out("1,200")});
    EXPECT_EQ(prompt(), std::nullopt);
}

} // namespace
} // namespace mod_menu_test
