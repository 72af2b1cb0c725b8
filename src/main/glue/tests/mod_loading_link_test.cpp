// The game-start loader over the translated mini-game: a guest mod built by the cross
// toolchain into a ".pxm" replaces one of the game's functions, calls it directly, and imports
// from the runtime; conflicts between mods and with the runtime's own patches are refused.

#include <gtest/gtest.h>

#include <N64Plixo/live_runtime.h>
#include <N64Plixo/mips/pseudo_instructions.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "glue/translation_driver.h"
#include "minigame/minigame_builder.h"
#include "minigame/translated_minigame.h"
#include "mod_builder.h"
#include "platform/virtual_memory.h"
#include "plixo/export_registry.h"
#include "plixo/function_lookup.h"
#include "plixo/mod_context.h"
#include "plixo/overlays.h"
#include "plixo/rdram.h"
#include "plixo/rom_image.h"
#include "scratch_folder.h"
#include "test_support/build_path.h"

namespace glue {
namespace {
// Constants and helpers that the mod hooking tests of this program also define.
namespace mod_loading_link {

using minigame::MiniGame;
using namespace plixo::mods;
using mod_builder::failure_text;

// Loads guest mods that replace one function of the translated mini-game and checks who sees the
// replacement, what undoing it restores and which replacements are refused. The fixture finds the
// target function, table() describes the mod's links to the game and runtime, add() writes the
// package and load() enables and loads what was added. Results are read by calling functions
// through the process-wide lookup, by game address or by the mod's loaded address. That lookup and
// the patch records outlive a test, so mods are unloaded and the records cleared at the end.
constexpr std::uint32_t kLoadAddress = 0x81000000u;
// The base address that mod_function() subtracts from a symbol's address in the mod's ELF; the
// loader places the code at kLoadAddress instead.
constexpr std::uint32_t kLinkAddress = 0x80700000u;
constexpr const char* kModGame = "minigame_mods";
constexpr std::uint32_t kReplacementValue = 0x600DF00Du;

// Stands for a plain runtime function the mod imports. It works on the low 32 bits and
// sign-extends the product, as a guest register holds a 32-bit result.
void times_three(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = plixo::sign_extend_32(static_cast<std::uint32_t>(ctx->r4) * 3);
}
// Adding 100 keeps a mod index of 0 apart from a result register that was simply left at zero.
void caller_index(std::uint8_t*, plixo_context* ctx, std::uint64_t mod_index) {
    ctx->r2 = 100 + mod_index;
}

// The game's patched_constant: its section's ROM address and its address as linked.
mod_builder::GameFunction patched_constant(const MiniGame& game) {
    const std::uint32_t vram = game.function_vram("patched_constant");
    for (const GameSectionRow& section : game.section_rows) {
        if (vram >= section.vram && vram < section.vram + section.size) {
            return {section.rom, vram};
        }
    }
    throw std::runtime_error("patched_constant lies in no section");
}

class ModLoadingOnTheMiniGame : public ::testing::Test {
protected:
    // Both exports go into process-wide tables and are registered once through the static
    // initializer. target_ has to be set here, since table() and game_value() read it.
    void SetUp() override {
        static const bool exports = [] {
            plixo::overlays::register_export("imported_value", &times_three);
            plixo::overlays::register_caller_aware_export("caller_index", &caller_index);
            return true;
        }();
        (void)exports;
        game_ = &minigame::translated_minigame();
        target_ = patched_constant(*game_);
        registry_.register_game(kModGame);
        entry_.mod_game_id = kModGame;
        std::filesystem::create_directories(mods_);
        ASSERT_TRUE(memory_.valid());
    }
    // The packages are closed before their folder goes (Windows removes no file that is open).
    void TearDown() override {
        registry_.unload_mods();
        registry_.close_mods();
    }

    // The same game function is named in two ways: a direct call gives its offset within the
    // section, a replacement its full linked address. A nonzero vram_offset moves just the
    // replacement's target, and flags is passed on with it, 1 forcing the replacement of a patched
    // function.
    mod_builder::SideTable table(std::uint32_t flags = 0, std::uint32_t vram_offset = 0) const {
        mod_builder::SideTable side;
        side.imports = {{"imported_value", "*"}, {"caller_index", "*"}};
        side.game_calls = {{"patched_constant", {target_.section_rom, target_.vram - section_vram()}}};
        side.replacements = {{"replacement_constant", {target_.section_rom, target_.vram + vram_offset}, flags}};
        return side;
    }
    // target_ was taken from these same rows, so a match exists and the final 0 is not reached in
    // these tests.
    std::uint32_t section_vram() const {
        for (const GameSectionRow& section : game_->section_rows) {
            if (section.rom == target_.section_rom) {
                return section.vram;
            }
        }
        return 0;
    }
    void add(const std::string& id, const mod_builder::SideTable& side) {
        mod_builder::write_package(
            mods_ / (id + ".pxm"), mod_builder::manifest(id, kModGame),
            mod_builder::build_mod_files(test_support::build_path(GLUE_MOD_REPLACING_GAME_ELF), side));
        ids_.push_back(id);
    }
    // Enables the ids in ids_ and no others; a test that swaps its mods within one run has to
    // clear that list itself.
    std::vector<ModLoadFailure> load() {
        registry_.scan_mod_folder(mods_);
        for (const std::string& id : ids_) {
            registry_.enable_mod(id, true, false);
        }
        return registry_.load_mods(entry_, memory_.rdram(), kLoadAddress, used_);
    }
    std::uint32_t call(plixo_func* function, std::uint32_t a0 = 0) {
        plixo_context ctx;
        plixo_context_init(&ctx);
        ctx.r29 = plixo::sign_extend_32(0x80300000u);
        ctx.r4 = a0;
        function(memory_.rdram(), &ctx);
        return static_cast<std::uint32_t>(ctx.r2);
    }
    // A function of the mod at its loaded address, the mod's code placed at `base`.
    std::uint32_t mod_function(const char* name, std::uint32_t base = kLoadAddress) const {
        const test_support::GuestElf elf =
            test_support::read_guest_elf(test_support::build_path(GLUE_MOD_REPLACING_GAME_ELF));
        // Moves a linked address to where the code was loaded: a function linked at 0x80700040 is
        // found at 0x81000040.
        return base + (*elf.address_of(name) - kLinkAddress);
    }
    // Looks the function up anew for each call, so the result shows what a caller would reach at
    // that moment.
    std::uint32_t game_value() { return call(plixo::get_function(target_.vram)); }
    std::uint64_t index_of(const std::string& id) const { return mod_builder::index_of(registry_, id); }

    const MiniGame* game_ = nullptr;
    mod_builder::GameFunction target_;
    // Declared before mods_, whose initializer needs the folder's path.
    plixo_test::ScratchFolder scratch_;
    std::filesystem::path mods_ = scratch_.path() / "mods";
    ModContext registry_;
    plixo::GameEntry entry_;
    platform::RdramReservation memory_ = platform::RdramReservation::create();
    std::vector<std::string> ids_;
    std::uint32_t used_ = 0;
};

const std::uint32_t kOriginalValue = (std::uint32_t{minigame::kPatchedUpperHalf} << 16) | 0x2222;

TEST_F(ModLoadingOnTheMiniGame, AReplacementReachesEveryCallerAndUnloadingGivesTheGameItsFunctionBack) {
    ASSERT_EQ(game_value(), kOriginalValue);
    add("replacer", table());
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_TRUE(failures.empty()) << failure_text(failures);

    // Through the function lookup, and from the mod's direct call of the game function.
    EXPECT_EQ(game_value(), kReplacementValue);
    EXPECT_EQ(call(plixo::get_function(mod_function("call_game"))), kReplacementValue);
    // A plain runtime export is bound as itself; a caller-aware one learns the mod's index.
    EXPECT_EQ(call(plixo::get_function(mod_function("call_import")), 4), 12u);
    EXPECT_EQ(call(plixo::get_function(mod_function("ask_caller"))), 100 + index_of("replacer"));
    ASSERT_EQ(registry_.patched_functions().size(), 1u);
    EXPECT_EQ(registry_.patched_functions().begin()->second.mod_id, "replacer");

    // The game's code carries the replacement: a second load changes nothing.
    std::uint32_t used_again = 1;
    ::testing::internal::CaptureStdout();
    const std::vector<ModLoadFailure> again = registry_.load_mods(entry_, memory_.rdram(), kLoadAddress, used_again);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Mods already loaded!\n");
    EXPECT_TRUE(again.empty());
    // The variable started at 1, so the 0 shows that the refused load wrote it and reported no
    // memory used.
    EXPECT_EQ(used_again, 0u);
    EXPECT_EQ(game_value(), kReplacementValue);

    registry_.unload_mods();
    EXPECT_EQ(game_value(), kOriginalValue);
    // Unloading also takes the mod's own functions out of the lookup, so their addresses lead
    // nowhere.
    EXPECT_EQ(plixo::overlays::process_registry().find_function(mod_function("call_game")), nullptr);

    // And a load after that starts afresh.
    const std::vector<ModLoadFailure> reloaded = load();
    ASSERT_TRUE(reloaded.empty()) << failure_text(reloaded);
    EXPECT_EQ(game_value(), kReplacementValue);
}

// Both mods ask for the same function without force. The one earlier in the registry's order
// claims it and the later one is reported, naming the first; the load as a whole is then undone.
TEST_F(ModLoadingOnTheMiniGame, TheSecondModReplacingAFunctionConflictsWithTheFirst) {
    add("one", table());
    add("two", table());
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u) << failure_text(failures);
    // The registry's indices decide which mod comes first, not the order of the add() calls, so
    // the expected message is worked out from them.
    const bool one_first = index_of("one") < index_of("two");
    EXPECT_EQ(failures[0].mod_id, one_first ? "two" : "one");
    EXPECT_EQ(failures[0].details, "Conflicts with other mod:" + std::string(one_first ? "one" : "two"));
    // Undone: the game's own function again.
    EXPECT_EQ(game_value(), kOriginalValue);
    EXPECT_TRUE(registry_.patched_functions().empty());
}

TEST_F(ModLoadingOnTheMiniGame, AFunctionTheGameDoesNotHaveCannotBeReplaced) {
    // Four bytes past the start of patched_constant no function begins; a replacement must name a
    // function's exact start.
    add("stray", table(0, 4));
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u) << failure_text(failures);
    char location[64];
    // Spells the location out by hand, which also pins the format of the message: section in plain
    // hex, address padded to eight digits.
    std::snprintf(location, sizeof(location), "section: 0x%x func: 0x%08x", target_.section_rom, target_.vram + 4);
    EXPECT_EQ(failures[0].details, std::string("Function to be replaced does not exist:") + location);
}

// The runtime's own patch code replaces patched_constant: a mod may replace it only by force.
TEST_F(ModLoadingOnTheMiniGame, AFunctionTheRuntimePatchesIsReplacedOnlyByForce) {
    plixo_func* const entry = plixo::get_function(target_.vram);
    static plixo::overlays::SectionFunctionRecord patch_functions[1];
    // The patch record carries the host entry of the game's function, which is how the loader
    // recognises the function as already patched.
    patch_functions[0] = {entry, 0, 8};
    static plixo::overlays::SectionRecord patch_sections[] = {
        {0x7000000, 0x8F000000, 0x10, patch_functions, 1, nullptr, 0, 0}};
    static const std::uint8_t patch_data[0x10] = {};
    plixo::overlays::register_patches(patch_data, sizeof(patch_data), patch_sections, 1);

    add("polite", table());
    std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u) << failure_text(failures);
    EXPECT_EQ(failures[0].details, "Attempted to replace a function that's been patched by the base plixo:" +
                                       describe_function_location(target_.section_rom, target_.vram));

    // The packages must be closed before their folder is removed, and ids_ emptied so that the
    // next load() does not ask for the deleted mod.
    registry_.close_mods();
    std::filesystem::remove_all(mods_);
    std::filesystem::create_directories(mods_);
    ids_.clear();
    add("forceful", table(1));
    failures = load();
    // A plain EXPECT, so that the patch records are still cleared below if the forced load fails.
    EXPECT_TRUE(failures.empty()) << failure_text(failures);
    EXPECT_EQ(game_value(), kReplacementValue);
    // The patch records are process-wide; left in place, they would make later tests see
    // patched_constant as patched.
    plixo::overlays::register_patches(nullptr, 0, nullptr, 0);
}

} // namespace mod_loading_link
} // namespace
} // namespace glue
