// The launcher driven through its document: ROM import of real files, starting the game,
// opening the configuration menu's tabs and exiting.

#include "menu_session_fixture.h"

#include "plixo/game_start.h"
#include "plixo/stored_rom.h"

#include <random>
#include <thread>

namespace {

using namespace menus_test;

using LauncherTest = MenuSessionTest;

constexpr std::size_t kNameOffset = 0x20;

class LauncherTestScenarios : public LauncherTest {
protected:
    void ImportsEachFileWithItsOwnMessage() {
        std::vector<std::uint8_t> random(0x4000);
        std::mt19937 generator(92);
        for (std::uint8_t& byte : random)
            byte = static_cast<std::uint8_t>(generator());
        random[0] = 0x12; // no cartridge byte order starts so
        // The mini-game's ROM is tiny; files that differ from it are judged at a real
        // cartridge's size.
        std::vector<std::uint8_t> other_release = minigame().rom;
        other_release.resize(plixo::kMinimumRomSize, 0);
        std::vector<std::uint8_t> other_game = other_release;
        other_game[kNameOffset] ^= 0x20;
        const std::vector<std::uint8_t> first_4k(minigame().rom.begin(), minigame().rom.begin() + 0x1000);

        struct Case {
            const char* name;
            std::vector<std::uint8_t> bytes;
            const char* message; // null: nothing shown
        };
        const Case cases[] = {
            {"empty.z64", {}, "This file is empty; it is not a ROM."},
            {"random.z64", random, "This is not a valid ROM file."},
            {"first_4k.z64", first_4k, "This file is too small to be a whole ROM; it may be cut short."},
            {"other_game.z64", other_game, "This ROM is not the correct game."},
            {"other_release.z64", other_release,
             "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version of "
             "the "
             "game."},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            error_boxes().clear();
            chooser.choices = {write_rom(c.name, c.bytes)};
            click(launcher_element("launcher__select-rom"));
            ASSERT_EQ(error_boxes().size(), 1u);
            EXPECT_EQ(error_boxes()[0], c.message);
            EXPECT_FALSE(plixo::menus::launcher_rom_valid());
            EXPECT_FALSE(dirty("launcher_model", "zq_rom_valid"));
        }

        // Cancelling shows nothing and changes nothing.
        error_boxes().clear();
        chooser.choices = {std::filesystem::path()};
        click(launcher_element("launcher__select-rom"));
        EXPECT_EQ(chooser.dialogs, 6);
        EXPECT_TRUE(error_boxes().empty());
        EXPECT_FALSE(plixo::menus::launcher_rom_valid());

        // The right ROM is taken at once: the model is marked before any frame, and the document
        // offers Start after the next one. Importing it again shows nothing either.
        EXPECT_EQ(launcher_element("launcher__start-game")->IsVisible(), false);
        for (int round = 0; round < 2; ++round) {
            chooser.choices = {write_rom("minigame.z64", minigame().rom)};
            click(launcher_element("launcher__select-rom"));
            EXPECT_TRUE(error_boxes().empty());
            EXPECT_TRUE(plixo::menus::launcher_rom_valid());
            EXPECT_TRUE(dirty("launcher_model", "zq_rom_valid"));
            frame();
        }
        EXPECT_TRUE(std::filesystem::exists(data_folder / (game_id + ".z64")));
        EXPECT_TRUE(launcher_element("launcher__start-game")->IsVisible());

        // A failed import later keeps the stored ROM valid.
        chooser.choices = {write_rom("empty.z64", {})};
        click(launcher_element("launcher__select-rom"));
        EXPECT_EQ(error_boxes().size(), 1u);
        EXPECT_TRUE(plixo::menus::launcher_rom_valid());
    }

    void ResultsWithoutATextStillTellThePlayer() {
        // An unregistered game id stands for every result the launcher has no own text for.
        plixo::menus::set_launcher_game_id("not.registered");
        plixo::menus::on_rom_chosen(true, write_rom("minigame.z64", minigame().rom));
        plixo::menus::set_launcher_game_id(game_id);
        ASSERT_EQ(error_boxes().size(), 1u);
        EXPECT_EQ(error_boxes()[0], "An unknown error has occurred.");
        EXPECT_FALSE(plixo::menus::launcher_rom_valid());
    }

    void StartsOnlyWithAValidRomAndHidesEveryContext() {
        const plixoui::ContextId launcher = plixo::menus::get_launcher_context_id();
        ASSERT_EQ(shown(), std::vector{launcher});
        // Without a ROM the player is told and nothing is launched (the document hides Start then;
        // the event still reaches the handler through the hidden button).
        EXPECT_FALSE(launcher_element("launcher__start-game")->IsVisible());
        click(launcher_element("launcher__start-game"));
        ASSERT_EQ(error_boxes().size(), 1u);
        EXPECT_EQ(error_boxes()[0], "No valid ROM is stored yet: select your ROM of the game first.");
        EXPECT_EQ(plixo::game_status(), plixo::GameStatus::Idle);
        EXPECT_EQ(shown(), std::vector{launcher});

        chooser.choices = {write_rom("minigame.z64", minigame().rom)};
        click(launcher_element("launcher__select-rom"));
        frame();
        click(launcher_element("launcher__start-game"));
        EXPECT_EQ(plixo::game_status(), plixo::GameStatus::Running);
        EXPECT_EQ(plixo::get_current_game_id(), game_id);
        EXPECT_TRUE(shown().empty());
        // Once the game runs the frame no longer brings the launcher back.
        frame();
        frame();
        EXPECT_TRUE(shown().empty());
    }

    void OpensTheConfigurationMenuOnItsTab() {
        const plixoui::ContextId config = plixo::menus::get_config_context_id();
        const struct {
            const char* button;
            int tab;
        } cases[] = {{"launcher__mods", 4}, {"launcher__controls", 1}, {"launcher__settings", 0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.button);
            if (!plixoui::is_context_shown(plixo::menus::get_launcher_context_id()))
                plixoui::show_context(plixo::menus::get_launcher_context_id());
            click(launcher_element(c.button));
            EXPECT_EQ(shown(), std::vector{config});
            EXPECT_EQ(active_tab(), c.tab);
            plixoui::hide_all_contexts();
        }
    }

    void ExitBeforeTheStartWakesTheStartThread() {
        std::atomic<bool> ended{false};
        // The game start thread's wait for a launch.
        std::thread start_thread([&] { ended = plixo::run_requested_game(nullptr, nullptr); });
        click(launcher_element("launcher__exit"));
        start_thread.join();
        EXPECT_TRUE(ended);
        EXPECT_TRUE(thalvix::exit_flag().load());
        EXPECT_EQ(plixo::game_status(), plixo::GameStatus::Quit);
    }
};

TEST_F(LauncherTestScenarios, ImportStartTabsAndExit) {
    {
        SCOPED_TRACE("ImportsEachFileWithItsOwnMessage");
        ImportsEachFileWithItsOwnMessage();
    }
    restart_session();
    {
        SCOPED_TRACE("ResultsWithoutATextStillTellThePlayer");
        ResultsWithoutATextStillTellThePlayer();
    }
    restart_session();
    {
        SCOPED_TRACE("StartsOnlyWithAValidRomAndHidesEveryContext");
        StartsOnlyWithAValidRomAndHidesEveryContext();
    }
    restart_session();
    {
        SCOPED_TRACE("OpensTheConfigurationMenuOnItsTab");
        OpensTheConfigurationMenuOnItsTab();
    }
    restart_session();
    {
        SCOPED_TRACE("ExitBeforeTheStartWakesTheStartThread");
        ExitBeforeTheStartWakesTheStartThread();
    }
}

} // namespace
