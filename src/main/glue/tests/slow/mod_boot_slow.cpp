// The mini-game booted by the runtime under a game entry that carries a mod game id, with code
// mods in the data folder's mods folder: a mod that replaces one of the game's functions shows
// in the game's result block, and a mod that cannot be linked sends the launch back to idle
// with the report of why. The runtime runs once per process, so each boot is a child process.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "glue/boot_code.h"
#include "glue/game_hooks.h"
#include "glue/tlb.h"
#include "glue/translation_driver.h"
#include "minigame/minigame_builder.h"
#include "minigame/result_block_renderer.h"
#include "mod_builder.h"
#include "plixo/config_path.h"
#include "plixo/export_registry.h"
#include "plixo/game_registry.h"
#include "plixo/native_table.h"
#include "plixo/rdram.h"
#include "plixo/runtime.h"
#include "plixo/runtime_services.h"
#include "plixo/stored_rom.h"
#include "test_support/build_path.h"
#include "test_support/child_checks.h"
#include "thalvix/renderer_context.h"
#include "thalvix/ultra_types.h"

namespace glue {
namespace {

using namespace std::chrono_literals;
using minigame::MiniGame;

// Used for both the game entry and the mod's manifest, which ties the mod to this game.
constexpr const char* kModGame = "minigame_mods";
constexpr std::uint32_t kReplacementValue = 0x600DF00Du;

// What the child saw on the runtime's threads.
struct Seen {
    minigame::ResultWords results{};
    // Set after the words are written, so a thread that sees true also sees the complete results.
    std::atomic<bool> results_arrived{false};
    std::atomic<bool> back_to_idle{false};
    std::mutex errors_lock;
    std::string errors;
};
// Allocated once and never freed, so a runtime thread that is still running while the process
// exits can't reach a destroyed object.
Seen& seen() {
    static auto* const s = new Seen;
    return *s;
}

void record_results(const minigame::ResultWords& words) {
    seen().results = words;
    seen().results_arrived.store(true);
}

std::unique_ptr<thalvix::renderer::RendererContext> make_renderer(std::uint8_t* rdram, thalvix::WindowHandle, bool) {
    return std::make_unique<minigame::ResultBlockRenderer>(rdram, &record_results);
}

void show_error(const char* text) {
    std::lock_guard lock(seen().errors_lock);
    // Appends, so the text of several reports would be kept in order; the lock covers calls from
    // different threads.
    seen().errors += text;
}

std::chrono::steady_clock::time_point give_up_at;
bool launched = false;
// Launches once; ends the run when the launch went back to idle or when it takes too long.
void main_thread_step(void*) {
    // The first step only launches. The status is looked at from the next step on, because being
    // idle before the launch would not mean that it failed.
    if (!launched) {
        launched = true;
        plixo::launch_game(minigame::kGameId);
        return;
    }
    // The exchange runs only when the game is idle, and lets this branch ask for the exit a single
    // time.
    if (plixo::game_status() == plixo::GameStatus::Idle && !seen().back_to_idle.exchange(true)) {
        plixo::request_exit();
    } else if (std::chrono::steady_clock::now() > give_up_at) {
        // Running out of time sets no flag; the checks after start_runtime decide whether the
        // child passes.
        std::fprintf(stderr, "the boot did not finish in time\n");
        plixo::request_exit();
    }
}

// Takes its argument from r4 and returns in r2. The product wraps at 32 bits and is then
// sign-extended to the 64-bit register: 0x2AAAAAAB gives 0x80000001, stored as 0xFFFFFFFF80000001.
void times_three(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = plixo::sign_extend_32(static_cast<std::uint32_t>(ctx->r4) * 3);
}
// The extra argument comes from registering this as a caller-aware export; it is passed straight
// back to the mod.
void caller_index(std::uint8_t*, plixo_context* ctx, std::uint64_t mod_index) {
    ctx->r2 = mod_index;
}

// The mod package replacing patched_constant (at `offset` from it: a non-zero offset names no
// function, so linking fails).
void write_mod(const MiniGame& game, const std::filesystem::path& mods, const std::string& id, std::uint32_t offset) {
    const std::uint32_t vram = game.function_vram("patched_constant");
    std::uint32_t section_rom = 0;
    std::uint32_t section_vram = 0;
    // Finds the section that holds the function, its end excluded, because the side table names
    // game functions by their section's ROM address.
    for (const GameSectionRow& section : game.section_rows) {
        if (vram >= section.vram && vram < section.vram + section.size) {
            section_rom = section.rom;
            section_vram = section.vram;
        }
    }
    mod_builder::SideTable side;
    // Both names must match the exports that boot_with_mod registers before the runtime starts.
    side.imports = {{"imported_value", "*"}, {"caller_index", "*"}};
    // A call gives the function's offset within its section, while the replacement below gives its
    // full address. The offset parameter is added to the replacement only, so with 4 the call
    // still names a real function and just the replacement fails to link.
    side.game_calls = {{"patched_constant", {section_rom, vram - section_vram}}};
    side.replacements = {{"replacement_constant", {section_rom, vram + offset}, 0}};
    std::filesystem::create_directories(mods);
    mod_builder::write_package(
        mods / (id + ".pxm"), mod_builder::manifest(id, kModGame),
        mod_builder::build_mod_files(test_support::build_path(GLUE_MOD_REPLACING_GAME_ELF), side));
}

// Boots the mini-game under an entry with a mod game id, the mods of `offset` installed.
[[noreturn]] void boot_with_mod(const std::filesystem::path& data, std::uint32_t offset) {
    test_support::ChildChecks checks;
    // Static, so the game's tables registered below last until the process exits.
    static const MiniGame game = minigame::build_minigame(minigame::built_elf_path());
    plixo::set_config_path(data);
    const std::filesystem::path rom = data / "minigame.z64";
    // The temporary stream is closed at the end of this statement, so the whole ROM is on disk
    // before import_rom reads it.
    std::ofstream(rom, std::ios::binary)
        .write(reinterpret_cast<const char*>(game.rom.data()), static_cast<std::streamsize>(game.rom.size()));
    write_mod(game, data / "mods", offset == 0 ? "replacer" : "stray", offset);

    plixo::GameEntry entry = minigame::game_entry(game);
    entry.mod_game_id = kModGame;
    // Registered before import_rom, which is given this game's id.
    plixo::register_game_entry(entry);
    checks.expect(plixo::import_rom(rom, minigame::kGameId) == plixo::ImportResult::Success, "the ROM imports");
    register_prepare_game_code(game.tables);
    GameHookHandlers hooks;
    hooks.on_load_begin = &on_load_begin;
    hooks.on_segment_loaded = &on_segment_loaded;
    set_game_hook_handlers(hooks);
    plixo::set_tlb_natives(&osMapTLB, &qx_osVirtualToPhysical);
    plixo::overlays::register_export("imported_value", &times_three);
    plixo::overlays::register_caller_aware_export("caller_index", &caller_index);

    // Set just before the start, so that building the game and the mod doesn't use up the 60
    // seconds.
    give_up_at = std::chrono::steady_clock::now() + 60s;
    thalvix::WindowHandle window = thalvix::WindowHandle::empty();
    const thalvix::renderer::RendererCallbacks renderer{&make_renderer, nullptr};
    const thalvix::GfxCallbacks gfx{nullptr, nullptr, &main_thread_step};
    thalvix::ErrorCallbacks errors;
    errors.show_error = &show_error;
    plixo::ModVersion version;
    plixo::ModVersion::parse("1.0.0", version);
    // Returns only once the runtime has ended, so the checks below see the final state.
    plixo::start_runtime(version, window, {}, renderer, {}, {}, gfx, {}, errors, {});

    if (offset == 0) {
        checks.expect(seen().results_arrived.load(), "the result block reached the renderer");
        checks.expect(seen().results[0] == minigame::kResultMagic, "the game ran to its end");
        checks.expect(seen().results[2] == kReplacementValue, "the game called the mod's replacement");
    } else {
        checks.expect(seen().back_to_idle.load(), "the launch went back to idle");
        checks.expect(!seen().results_arrived.load(), "the game did not start");
        // Only the start of the report is compared, since the section address that follows depends
        // on the build. rfind with position 0 matches at the very beginning or not at all.
        const std::string expected = "Error loading mods:\n\nstray: Failed to load mod code (Function to be replaced "
                                     "does not exist:section: 0x";
        checks.expect(seen().errors.rfind(expected, 0) == 0, "the report names the mod and why: " + seen().errors);
    }
    // Ends the process; its exit code is what EXPECT_EXIT looks at.
    checks.finish();
}

class ModBoot : public testing::Test {
protected:
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // so each boot begins with untouched runtime state.
    ModBoot() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void SetUp() override {
        // The child runs SetUp again under its own process id, so it works in a folder of its own.
        // The process id and test name also keep parallel runs apart.
        data_ =
            std::filesystem::temp_directory_path() / ("mod_boot_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
    }
    void TearDown() override { std::filesystem::remove_all(data_); }
    std::filesystem::path data_;
};

TEST_F(ModBoot, AModReplacingAGameFunctionShowsInTheGamesResults) {
    // Offset 0 aims the replacement at the function's real start. The empty pattern accepts
    // whatever the child prints.
    EXPECT_EXIT(boot_with_mod(data_, 0), testing::ExitedWithCode(0), "");
}

TEST_F(ModBoot, AModThatCannotBeLinkedSendsTheLaunchBackToIdleWithTheReport) {
    // The report must also appear on the child's stderr, which show_error does not write to: it
    // only stores the text.
    EXPECT_EXIT(boot_with_mod(data_, 4), testing::ExitedWithCode(0), "Error loading mods:");
}

} // namespace
} // namespace glue
