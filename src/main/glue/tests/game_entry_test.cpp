/*
 * Checks the fixed values and function tables the program hands to the runtime, and how asset
 * paths are built. Callbacks are compared by address, so a table entry wired to the wrong function
 * shows up without running anything; thread naming and the timed controller read are called
 * directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "glue/asset_paths.h"
#include "glue/game_entry.h"
#include "input/game_input.h"
#include "thalvix/ultra_types.h"

namespace {

TEST(GameEntry, TheTableHoldsPellonaOnly) {
    const auto& table = glue::game_table();
    ASSERT_EQ(table.size(), 1u);
    const plixo::GameEntry& entry = table.front();
    EXPECT_EQ(entry.rom_hash, glue::kPellonaRomHash);
    EXPECT_EQ(entry.internal_name, "Pellona");
    EXPECT_EQ(entry.game_id, "qx.n64.us");
    EXPECT_TRUE(entry.mod_game_id.empty());
    EXPECT_EQ(entry.save_type, plixo::SaveType::Eep16k);
    // The 32-bit address 0x80031000 sign-extended to 64 bits, the form in which a 64-bit register
    // holds it.
    EXPECT_EQ(entry.entrypoint_vram, 0xFFFFFFFF80031000ull);
    EXPECT_NE(entry.entrypoint, nullptr);
    EXPECT_EQ(entry.thread_create_callback, &glue::on_game_thread_create);
}

TEST(GameEntry, ConsoleThreadsAreNamedByIdAndPriority) {
    struct Case {
        std::int32_t id;
        std::int32_t priority;
        const char* name;
    };
    for (const Case& c :
         {Case{3, 10, "[Game] 3 (pri 10)"}, Case{-1, -5, "[Game] -1 (pri -5)"}, Case{0, 127, "[Game] 0 (pri 127)"}}) {
        OSThread thread{};
        thread.id = c.id;
        thread.priority = c.priority;
        // Starts with text in it to show that the name is replaced and not appended to.
        std::string name = "previous";
        glue::get_game_thread_name(name, &thread);
        EXPECT_EQ(name, c.name);
    }
}

TEST(GameEntry, TablesForTheRuntimeAreWired) {
    const thalvix::InputCallbacks input = glue::input_callbacks();
    EXPECT_EQ(input.poll_input, &glue::poll_inputs_timed);
    EXPECT_EQ(input.read_pad, &glue::get_n64_input_timed);
    EXPECT_EQ(input.apply_rumble, &glue::set_rumble_timed);
    EXPECT_EQ(input.describe_device, &plixo::get_connected_device_info);
    EXPECT_EQ(glue::thread_callbacks().name_game_thread, &glue::get_game_thread_name);
}

// Only controller 0 is connected; the timed read passes the answer through unchanged.
TEST(GameEntry, TimedControllerReadAnswersLikeTheInputLayer) {
    // Values an untouched read would leave alone: for a controller that is not connected, the call
    // returns false and must not write to its outputs.
    std::uint16_t buttons = 0xABCD;
    float x = 5.0f;
    float y = 5.0f;
    EXPECT_FALSE(glue::get_n64_input_timed(1, buttons, x, y));
    EXPECT_EQ(buttons, 0xABCD);
    EXPECT_EQ(x, 5.0f);
}

TEST(AssetPaths, AssetsLieInTheProgramFolder) {
    // The base path is empty, so asset paths are relative and resolve against the working
    // directory.
    EXPECT_TRUE(glue::get_program_base_path().empty());
    EXPECT_EQ(glue::get_asset_path("launcher.rml"), std::filesystem::path("assets") / "launcher.rml");
    // A subfolder or a space in the name passes through unchanged.
    EXPECT_EQ(glue::get_asset_path("fonts/Noto Sans.ttf"), std::filesystem::path("assets/fonts/Noto Sans.ttf"));
}

} // namespace
