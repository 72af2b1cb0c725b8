// Mods hooking the translated mini-game's functions: the hooked functions are translated again
// from the game's code image with the hook calls, their start-up translations jump to the new
// code until the mods are unloaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "glue/game_hooks.h"
#include "glue/tlb.h"
#include "glue/translation_driver.h"
#include "minigame/minigame_builder.h"
#include "minigame/translated_minigame.h"
#include "mod_builder.h"
#include "platform/virtual_memory.h"
#include "plixo/function_lookup.h"
#include "plixo/mod_context.h"
#include "plixo/mod_hooks.h"
#include "plixo/overlays.h"
#include "plixo/rdram.h"
#include "plixo/rom_image.h"
#include "scratch_folder.h"
#include "test_support/build_path.h"

namespace glue {
namespace {

using minigame::MiniGame;
using namespace plixo::mods;
using mod_builder::failure_text;

// Builds small guest mods into packages, loads them over the translated mini-game and checks what
// hooked functions return, which tags the hooks logged and what unloading gives back. In the
// fixture, add() writes a package, load() scans, orders, enables and loads, and call() runs a game
// function through the process-wide function lookup. Guest hooks leave tags in guest memory at
// kHookLog, which log() reads back, while the glue's handlers report into the global seen. The
// lookup, the handlers and the patch records outlast a single test, so teardown and the tests
// themselves have to give them back.
constexpr std::uint32_t kLoadAddress = 0x81000000u;
constexpr std::uint32_t kHookLog = 0x80600000u; // the guest mod's log: a count, then tags
constexpr const char* kModGame = "minigame_hooks";
// The result of the game's own patched_constant: the glue's patched upper half joined to the low
// half 0x2222. A hooked function that returns it shows that the new translation kept the patched
// word.
const std::uint32_t kOriginalValue = (std::uint32_t{minigame::kPatchedUpperHalf} << 16) | 0x2222;

// Serves as the registry's code decompressor in SetUp, and is also called directly where a test
// needs section bytes or regenerates hooks itself, so these uses work from the same image.
std::vector<std::uint8_t> minigame_code_image(std::span<const std::uint8_t> rom) {
    return build_code_image(installed_game_code_tables(), rom);
}

// What the stand-in for fetch_segment saw, and what the glue's handlers were told.
struct Seen {
    std::uint32_t fetch_args[3] = {};
    std::vector<std::uint32_t> load_begins;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> segments_loaded;
};
// Global because the handlers below are plain functions without captures and have no other place
// to report to. A test that uses it resets it first.
Seen seen;

// The result 0x345 differs from the size 0x120 that the test requests, so a check can tell which
// of the two reached the glue. The write to r4 makes sure that load_segment does not depend on
// that register surviving the call.
void fake_fetch_segment(std::uint8_t*, plixo_context* ctx) {
    seen.fetch_args[0] = static_cast<std::uint32_t>(ctx->r4);
    seen.fetch_args[1] = static_cast<std::uint32_t>(ctx->r5);
    seen.fetch_args[2] = static_cast<std::uint32_t>(ctx->r6);
    ctx->r2 = 0x345;
    ctx->r4 = 0x99; // a callee may change its argument registers
}

class ModHookingOnTheMiniGame : public testing::Test {
protected:
    // The hook exports go into a process-wide table, so the static initializer registers them once
    // however many tests run. The log is cleared last because that writes guest memory, which must
    // first be known to be reserved.
    void SetUp() override {
        static const bool exports = [] {
            register_hook_exports();
            return true;
        }();
        (void)exports;
        game_ = &minigame::translated_minigame();
        registry_.register_game(kModGame);
        entry_.mod_game_id = kModGame;
        entry_.code_is_compressed = true;
        entry_.code_decompressor = &minigame_code_image;
        std::filesystem::create_directories(mods_);
        ASSERT_TRUE(memory_.valid());
        clear_log();
    }
    // Unloading comes first, while the registry and guest memory still exist, so no entry is left
    // jumping into code that is gone. The empty handlers then drop those a test installed.
    void TearDown() override {
        registry_.unload_mods();
        set_game_hook_handlers({});
    }

    // Finds the section whose half-open range [vram, vram + size) holds the function and pairs its
    // ROM address with the linked address, which is how side tables name game functions. An
    // address outside the sections throws, so a mistyped test fails at once.
    mod_builder::GameFunction game_function(const char* name) const {
        const std::uint32_t vram = game_->function_vram(name);
        for (const GameSectionRow& section : game_->section_rows) {
            if (vram >= section.vram && vram < section.vram + section.size) {
                return {section.rom, vram};
            }
        }
        throw std::runtime_error(std::string(name) + " lies in no section");
    }
    // Gives nullptr for an unknown name; callers assert on it before using the row.
    const GameSectionRow* section_named(std::string_view name) const {
        for (const GameSectionRow& section : game_->section_rows) {
            if (section.name == name) {
                return &section;
            }
        }
        return nullptr;
    }
    // The section's bytes from the code image placed at `vram`, and its functions registered
    // there, as the game's loader would leave them.
    void place_section(const GameSectionRow& section, std::uint32_t vram) {
        const std::vector<std::uint8_t> image = minigame_code_image(plixo::rom_image());
        for (std::uint32_t i = 0; i < section.size; ++i) {
            // Copies byte by byte through the guest memory accessor. The checked at() throws if
            // the section would run past the end of the code image.
            plixo::mem_u8(memory_.rdram(), vram + i) = image.at(section.rom + i);
        }
        plixo::overlays::map_sections(section.rom, vram, section.size);
    }
    // The last field picks the hook point: 1 runs the mod function when the hooked function
    // returns, 0 when it is entered.
    mod_builder::SideTable::Hook hook(const char* function, const char* hooked, bool at_return) const {
        return {function, game_function(hooked), at_return ? 1u : 0u};
    }
    // Packages made here share one guest ELF and differ in id and side table, so mods "a" and "b"
    // hold the same functions and their hook lists decide which of them run. The id is remembered
    // because load() enables exactly the ids in this list.
    void add(const std::string& id, std::vector<mod_builder::SideTable::Hook> hooks,
             std::vector<mod_builder::SideTable::Replacement> replacements = {}) {
        mod_builder::SideTable side;
        side.imports = {{"plixohook_get_return_u32", "*"}};
        side.hooks = std::move(hooks);
        side.replacements = std::move(replacements);
        mod_builder::write_package(
            mods_ / (id + ".pxm"), mod_builder::manifest(id, kModGame),
            mod_builder::build_mod_files(test_support::build_path(GLUE_MOD_HOOKING_GAME_ELF), side));
        ids_.push_back(id);
    }
    // The packages must be written before this runs, since the folder scan is what makes them
    // known to the registry. It may be called again after unload_mods(), as the unloading test
    // does. Failures are returned, not asserted, because some tests expect them.
    std::vector<ModLoadFailure> load() {
        registry_.scan_mod_folder(mods_);
        registry_.load_mods_config(); // the mod order, which orders each slot's hooks
        for (const std::string& id : ids_) {
            registry_.enable_mod(id, true, false);
        }
        return registry_.load_mods(entry_, memory_.rdram(), kLoadAddress, used_);
    }

    // Resetting the count is enough: log() reads no further than the count, so old tags behind it
    // are not seen.
    void clear_log() { plixo::mem_u32(memory_.rdram(), kHookLog) = 0; }
    std::vector<std::uint32_t> log() {
        std::vector<std::uint32_t> tags;
        const std::uint32_t count = plixo::mem_u32(memory_.rdram(), kHookLog);
        // Tag i lies at kHookLog + 4 + 4 * i, so the third one is at 0x8060000C. The limit of 64
        // keeps a garbage count from walking through guest memory.
        for (std::uint32_t i = 0; i < count && i < 64; ++i) {
            tags.push_back(plixo::mem_u32(memory_.rdram(), kHookLog + 4 + 4 * i));
        }
        return tags;
    }

    // The stack pointer needs a real guest address because translated functions save registers
    // below it. Guest registers are 64 bits wide and hold a 32-bit address sign-extended, here
    // 0xFFFFFFFF80300000.
    plixo_context fresh_context() {
        plixo_context ctx;
        plixo_context_init(&ctx);
        ctx.r29 = plixo::sign_extend_32(0x80300000u);
        return ctx;
    }
    // The game function through its start-up entry, as every caller reaches it.
    std::uint32_t call(const char* name, plixo_context ctx) {
        // The context is a by-value copy, so the caller's stays as it was; the registers after the
        // call are kept in last_ for tests that check more than r2.
        plixo::get_function(game_->function_vram(name))(memory_.rdram(), &ctx);
        last_ = ctx;
        return static_cast<std::uint32_t>(ctx.r2);
    }
    std::uint32_t patched_constant() { return call("patched_constant", fresh_context()); }

    // The mod the registry orders first among "a" and "b".
    bool a_runs_first() const {
        return registry_.get_mod_order_index_by_id("a") < registry_.get_mod_order_index_by_id("b");
    }

    const MiniGame* game_ = nullptr;
    // Must stay above mods_, whose initializer asks it for its path; members are initialized in
    // the order they are declared.
    plixo_test::ScratchFolder scratch_;
    std::filesystem::path mods_ = scratch_.path() / "mods";
    ModContext registry_;
    plixo::GameEntry entry_;
    platform::RdramReservation memory_ = platform::RdramReservation::create();
    std::vector<std::string> ids_;
    // Filled in by load_mods; the tests here do not check it.
    std::uint32_t used_ = 0;
    // Registers as the most recent call() left them, for example to check that r16 survived.
    plixo_context last_{};
};

// Two mods each put an entry and a return hook on one function. The calls must nest, so that the
// mod whose entry hook ran first has its return hook run last.
TEST_F(ModHookingOnTheMiniGame, EntryHooksRunInModOrderAndReturnHooksInReverse) {
    add("a", {hook("entry_a", "patched_constant", false), hook("return_a", "patched_constant", true)});
    add("b", {hook("entry_b", "patched_constant", false), hook("return_b", "patched_constant", true)});
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_TRUE(failures.empty()) << failure_text(failures);
    ASSERT_NE(registry_.base_hook_code(), nullptr);
    EXPECT_EQ(registry_.base_hook_jumps().size(), 1u); // one function, however many hooks

    // The regenerated function keeps the glue's patched word: the same result as before.
    EXPECT_EQ(patched_constant(), kOriginalValue);
    // With "a" first the order is entry_a 0xA0, entry_b 0xB0, return_b 0xB1, return_a 0xA1; with
    // "b" first the letters swap.
    const std::vector<std::uint32_t> expected = a_runs_first() ? std::vector<std::uint32_t>{0xA0, 0xB0, 0xB1, 0xA1}
                                                               : std::vector<std::uint32_t>{0xB0, 0xA0, 0xA1, 0xB1};
    EXPECT_EQ(log(), expected);
}

// A hook is an extra call inside the function, so the function's registers must be saved around
// it. The clobber hooks at both ends of load_segment would otherwise spoil its arguments, its
// result or what the glue's handlers are told.
TEST_F(ModHookingOnTheMiniGame, AReturnHookReadsTheResultAndTheHooksRegisterWritesNeverReachTheFunction) {
    add("a", {hook("log_result", "patched_constant", true), hook("clobber", "load_segment", false),
              hook("clobber", "load_segment", true)});
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_TRUE(failures.empty()) << failure_text(failures);
    // Three hooks on two functions: jumps are counted per function, not per hook.
    EXPECT_EQ(registry_.base_hook_jumps().size(), 2u);

    EXPECT_EQ(patched_constant(), kOriginalValue);
    EXPECT_EQ(log(), std::vector<std::uint32_t>{kOriginalValue});

    // load_segment holds two of the glue's hook points; its callee is reached by address, so a
    // stand-in answers in the test. The glue still sees both events with the game's values.
    GameHookHandlers handlers;
    handlers.on_load_begin = [](std::uint32_t rom) { seen.load_begins.push_back(rom); };
    handlers.on_segment_loaded = [](std::uint8_t*, std::uint32_t destination, std::uint32_t size) {
        seen.segments_loaded.emplace_back(destination, size);
    };
    set_game_hook_handlers(handlers);
    seen = {};
    const std::uint32_t fetch_vram = game_->function_vram("fetch_segment");
    plixo_func* const fetch = plixo::overlays::process_registry().find_function(fetch_vram);
    plixo::overlays::bind_function_vram(fetch_vram, &fake_fetch_segment);
    plixo_context ctx = fresh_context();
    ctx.r4 = 0x10001000;
    ctx.r5 = plixo::sign_extend_32(0x80200000u);
    ctx.r6 = 0x120;
    // r16 is callee-saved in the MIPS calling convention, so this marker must come back unchanged
    // although the function and the hooks may use the register.
    ctx.r16 = 0x1616;
    const std::uint32_t result = call("load_segment", ctx);
    plixo::overlays::bind_function_vram(fetch_vram, fetch);

    EXPECT_EQ(result, 0x345u);
    EXPECT_EQ(static_cast<std::uint32_t>(last_.r16), 0x1616u); // saved and restored by the function
    EXPECT_EQ(seen.fetch_args[0], 0x10001000u);
    EXPECT_EQ(seen.fetch_args[1], 0x80200000u);
    EXPECT_EQ(seen.fetch_args[2], 0x120u);
    EXPECT_EQ(seen.load_begins, std::vector<std::uint32_t>{0x10001000u});
    ASSERT_EQ(seen.segments_loaded.size(), 1u);
    EXPECT_EQ(seen.segments_loaded[0], std::make_pair(0x80200000u, 0x345u));
}

// Overlay A placed where the game loads it: relocatable code reading its own data.
TEST_F(ModHookingOnTheMiniGame, HooksThatDoNothingLeaveTheResultsOfARelocatableFunctionUnchanged) {
    const GameSectionRow* overlay = section_named("ovl_a");
    ASSERT_NE(overlay, nullptr);
    place_section(*overlay, overlay->vram);
    // Small values, one above a byte and all bits set, which sign-extends to -1 as a 64-bit
    // register value.
    const std::uint32_t inputs[] = {0, 1, 2, 3, 7, 0x100, 0xFFFFFFFFu};
    std::vector<std::uint32_t> before;
    for (const std::uint32_t x : inputs) {
        plixo_context ctx = fresh_context();
        ctx.r4 = plixo::sign_extend_32(x);
        before.push_back(call("ovl_a_entry", ctx));
    }
    // Pins one result by hand, 501 for input 1, so that comparing before with after cannot pass on
    // two equally wrong runs.
    EXPECT_EQ(before[1], 5u * 100 + 1);

    add("a", {hook("do_nothing", "ovl_a_entry", false), hook("do_nothing", "ovl_a_entry", true)});
    const std::vector<ModLoadFailure> failures = load();
    std::vector<std::uint32_t> after;
    for (const std::uint32_t x : inputs) {
        plixo_context ctx = fresh_context();
        ctx.r4 = plixo::sign_extend_32(x);
        after.push_back(call("ovl_a_entry", ctx));
    }
    // Unloading and unmapping come before the assertions, because a failed ASSERT leaves the test
    // at once and would keep the overlay registered for the tests that follow.
    registry_.unload_mods();
    plixo::overlays::unmap_sections(overlay->vram, overlay->size);
    ASSERT_TRUE(failures.empty()) << failure_text(failures);
    EXPECT_EQ(after, before);
}

// A hooked function calls by address as its start-up translation does: a target the TLB maps,
// or a KSEG1 alias, reaches the function that lies at the translated KSEG0 address. The TLB
// segment is placed and registered in KSEG0 only, and mapped at a KUSEG address of its own.
TEST_F(ModHookingOnTheMiniGame, AHookedFunctionCallsThroughTheTlbAsTheGameDoes) {
    const GameSectionRow* tlb_segment = section_named("tlbseg");
    ASSERT_NE(tlb_segment, nullptr);
    constexpr std::uint32_t kPlaced = 0x80700000u;
    constexpr std::uint32_t kMapped = 0x12340000u;
    place_section(*tlb_segment, kPlaced);
    // The TLB takes physical addresses, so the mask strips the segment bits: 0x80700000 becomes
    // 0x00700000. An entry maps a pair of neighbouring pages, hence the second address one page
    // further on.
    process_tlb().map_entry(memory_.rdram(), 30, 0, kMapped, kPlaced & 0x1FFFFFFFu,
                            (kPlaced & 0x1FFFFFFFu) + kTlbPageSize);
    // Distance of tlb_entry from its section's start. Added to the mapped, KSEG1 or KSEG0 base, it
    // gives the same function under three addresses.
    const std::uint32_t entry_offset = game_->function_vram("tlb_entry") - tlb_segment->vram;

    // tlb_entry(x) = {0x100, 0x200, 0x300, 0x400}[x & 3] + (its calls so far) * 0x10000 + x,
    // and call_by_address adds 1.
    auto call_by_address = [&](std::uint32_t target, std::uint32_t x) {
        plixo_context ctx = fresh_context();
        ctx.r4 = plixo::sign_extend_32(target);
        ctx.r5 = x;
        return call("call_by_address", ctx);
    };
    // The first call of tlb_entry, made before any mod is loaded. With x = 5 the table index is 5
    // & 3 = 1, so the result is 0x200 + 0x10000 + 5 + 1 = 0x10206.
    const std::uint32_t unhooked = call_by_address(kMapped + entry_offset, 5);

    add("a", {hook("entry_a", "call_by_address", false)});
    const std::vector<ModLoadFailure> failures = load();
    struct Target {
        const char* name;
        std::uint32_t address;
    };
    const Target targets[] = {{"TLB-mapped", kMapped + entry_offset},
                              {"KSEG1", (kPlaced | 0xA0000000u) + entry_offset},
                              {"KSEG0", kPlaced + entry_offset}};
    std::vector<std::uint32_t> hooked;
    if (failures.empty()) {
        for (const Target& target : targets) {
            hooked.push_back(call_by_address(target.address, 6));
        }
    }
    registry_.unload_mods();
    plixo::overlays::unmap_sections(kPlaced, tlb_segment->size);
    ASSERT_TRUE(failures.empty()) << failure_text(failures);

    EXPECT_EQ(unhooked, 0x200u + 1 * 0x10000 + 5 + 1);
    ASSERT_EQ(hooked.size(), std::size(targets));
    for (std::size_t i = 0; i < hooked.size(); ++i) {
        // The call count goes on from the unhooked call, so the targets are calls 2, 3 and 4. For
        // x = 6 the table gives 0x300, and the first hooked result is 0x300 + 0x20000 + 6 + 1 =
        // 0x20307.
        EXPECT_EQ(hooked[i], 0x300u + (2 + i) * 0x10000 + 6 + 1) << targets[i].name;
    }
    EXPECT_EQ(log(), std::vector<std::uint32_t>(std::size(targets), 0xA0)); // the hooked code ran
}

// Runs a full cycle of load, unload and load on one registry. The hook's tag tells which code ran,
// as the function's result is the same with and without the hook.
TEST_F(ModHookingOnTheMiniGame, UnloadingRestoresEveryEntryAndASecondLoadHooksCleanly) {
    plixo_func* const entry = plixo::get_function(game_->function_vram("patched_constant"));
    add("a", {hook("entry_a", "patched_constant", false)});
    ASSERT_TRUE(load().empty());
    EXPECT_EQ(patched_constant(), kOriginalValue);
    EXPECT_EQ(log(), std::vector<std::uint32_t>{0xA0});

    registry_.unload_mods();
    EXPECT_EQ(registry_.base_hook_code(), nullptr);
    EXPECT_TRUE(registry_.base_hook_jumps().empty());
    clear_log();
    // The lookup must give the same host pointer as before the first load, and the call below
    // shows that the code behind it no longer leads to the hook.
    EXPECT_EQ(plixo::get_function(game_->function_vram("patched_constant")), entry);
    EXPECT_EQ(patched_constant(), kOriginalValue);
    EXPECT_TRUE(log().empty()); // the start-up translation runs again

    const std::vector<ModLoadFailure> again = load();
    ASSERT_TRUE(again.empty()) << failure_text(again);
    EXPECT_EQ(patched_constant(), kOriginalValue);
    EXPECT_EQ(log(), std::vector<std::uint32_t>{0xA0});
}

// Mod "r" replaces the function that mod "a" hooks. The hooks then belong in the replacement's
// code, so no game function is translated again and the base jump list stays empty.
TEST_F(ModHookingOnTheMiniGame, HooksOnAReplacedFunctionRunInTheReplacementWithoutBaseHooking) {
    add("r", {}, {{"replacement_constant", game_function("patched_constant"), 0}});
    add("a", {hook("entry_a", "patched_constant", false), hook("log_result", "patched_constant", true)});
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_TRUE(failures.empty()) << failure_text(failures);
    EXPECT_EQ(registry_.base_hook_code(), nullptr);
    EXPECT_TRUE(registry_.base_hook_jumps().empty());
    EXPECT_EQ(patched_constant(), 0x600DF00Du);
    // The return hook logs the replacement's value, not the game's, which shows that it ran around
    // the replacement.
    EXPECT_EQ(log(), (std::vector<std::uint32_t>{0xA0, 0x600DF00Du}));
}

TEST_F(ModHookingOnTheMiniGame, HookingAgainMovesEveryEntryToTheNewCodeAndGivesUncoveredEntriesBack) {
    plixo_func* const constant_entry = plixo::get_function(game_->function_vram("patched_constant"));
    plixo_func* const loader_entry = plixo::get_function(game_->function_vram("load_segment"));
    std::array<std::uint8_t, 16> loader_before{};
    // Takes the host machine code at the function's start. Hooking makes that entry jump to the
    // new code, so equal bytes after unloading prove that the jump was taken out again.
    std::memcpy(loader_before.data(), reinterpret_cast<const void*>(loader_entry), loader_before.size());
    add("a", {hook("entry_a", "patched_constant", false)});
    ASSERT_TRUE(load().empty());
    const LivePlixoilerCodeHandle* const first = registry_.base_hook_code();

    // The same slot now on load_segment only: patched_constant is no longer hooked.
    const mod_builder::GameFunction loader = game_function("load_segment");
    // Calls the regeneration step directly, without a new load: the entry of load_segment is
    // mapped to slot 0, the slot that entry_a filled for patched_constant.
    const std::vector<ModLoadFailure> failures = registry_.apply_mod_patches(
        {{{loader.section_rom, loader.vram, false}, 0}}, plixo::overlays::get_vrom_section_map(), {},
        minigame_code_image(plixo::rom_image()));
    ASSERT_TRUE(failures.empty()) << failure_text(failures);
    EXPECT_NE(registry_.base_hook_code(), first);
    ASSERT_EQ(registry_.base_hook_jumps().size(), 1u);
    // Jumps are keyed by the host entry they were written over, so patched_constant's entry must
    // have dropped out of the list.
    EXPECT_TRUE(registry_.base_hook_jumps().contains(loader_entry));
    clear_log();
    EXPECT_EQ(patched_constant(), kOriginalValue);
    EXPECT_TRUE(log().empty());

    registry_.unload_mods();
    std::array<std::uint8_t, 16> restored{};
    std::memcpy(restored.data(), reinterpret_cast<const void*>(loader_entry), restored.size());
    EXPECT_EQ(restored, loader_before);
    EXPECT_TRUE(registry_.base_hook_jumps().empty());
    EXPECT_EQ(plixo::get_function(game_->function_vram("patched_constant")), constant_entry);
    EXPECT_EQ(patched_constant(), kOriginalValue);
}

// The runtime's own patch code replaces patched_constant (its entry is the patch function's):
// hooks on it go to the patch function, translated again from the patch data.
class ModHookingWithPatchCode : public ModHookingOnTheMiniGame {
protected:
    // The tables are static so that they outlive this call, and TearDown registers an empty set
    // afterwards. section_rom says where in the patch data the section starts, which lets a test
    // point it past the 12 bytes.
    void register_patch(std::uint32_t section_rom) {
        static plixo::overlays::SectionFunctionRecord patch_functions[1];
        static plixo::overlays::SectionRecord patch_sections[1];
        // lui v0, 0x1234; jr ra; ori v0, v0, 0x5678 (big-endian, as the code bytes store it)
        static const std::uint8_t patch_data[12] = {0x3C, 0x02, 0x12, 0x34, 0x03, 0xE0,
                                                    0x00, 0x08, 0x34, 0x42, 0x56, 0x78};
        // The record covers three instructions, 12 bytes from the section's start. Sharing the
        // host entry of patched_constant is what marks that function as replaced by the patch
        // code.
        patch_functions[0] = {plixo::get_function(game_->function_vram("patched_constant")), 0, 12};
        patch_sections[0] = {section_rom, 0x8F000000, 12, patch_functions, 1, nullptr, 0, 0};
        plixo::overlays::register_patches(patch_data, sizeof(patch_data), patch_sections, 1);
    }
    // Mods are unloaded while the patch records are still registered; the records are cleared
    // after that.
    void TearDown() override {
        ModHookingOnTheMiniGame::TearDown();
        plixo::overlays::register_patches(nullptr, 0, nullptr, 0);
    }
};

TEST_F(ModHookingWithPatchCode, HooksOnAFunctionThePatchCodeReplacesHookThePatchFunction) {
    register_patch(0); // the section's bytes start the patch data
    add("a", {hook("entry_a", "patched_constant", false), hook("log_result", "patched_constant", true)});
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_TRUE(failures.empty()) << failure_text(failures);
    // Game code and patch code are regenerated separately, so a lone hook on a patched function
    // yields patch hook code and no base hook code.
    EXPECT_EQ(registry_.base_hook_code(), nullptr);
    EXPECT_NE(registry_.patch_hook_code(), nullptr);
    // The lui loads 0x12340000 and the ori in the delay slot of jr still runs, giving 0x12345678.
    // Seeing this value proves that the code came from the patch bytes and not from the game's
    // image.
    EXPECT_EQ(patched_constant(), 0x12345678u);
    EXPECT_EQ(log(), (std::vector<std::uint32_t>{0xA0, 0x12345678u}));

    registry_.unload_mods();
    EXPECT_EQ(registry_.patch_hook_code(), nullptr);
    clear_log();
    // The record merely borrowed the game's start-up entry, so once the hook is gone a call gives
    // the game's value again.
    EXPECT_EQ(patched_constant(), kOriginalValue);
    EXPECT_TRUE(log().empty());
}

TEST_F(ModHookingWithPatchCode, ASecondPassThatFailsGivesTheFirstPassesEntriesBack) {
    register_patch(0x100); // the patch function lies beyond the patch data
    plixo_func* const hooked = plixo::get_function(game_->function_vram("load_segment"));
    std::array<std::uint8_t, 16> before{};
    std::memcpy(before.data(), reinterpret_cast<const void*>(hooked), before.size());

    // load_segment belongs to the pass over the game's code and patched_constant to the pass over
    // the patch code. The second pass finds its function at 0x100, beyond 12 bytes of data, and
    // its failure must also undo the jump written for load_segment.
    add("a", {hook("do_nothing", "load_segment", false), hook("entry_a", "patched_constant", false)});
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u) << failure_text(failures);
    EXPECT_EQ(failures[0].mod_id, "");
    EXPECT_EQ(failures[0].details, describe_code_load_status(CodeModLoadStatus::InternalError));
    EXPECT_EQ(registry_.base_hook_code(), nullptr);
    EXPECT_TRUE(registry_.base_hook_jumps().empty());
    std::array<std::uint8_t, 16> after{};
    std::memcpy(after.data(), reinterpret_cast<const void*>(hooked), after.size());
    // Equal machine code at load_segment's entry shows that the first pass was rolled back, not
    // just forgotten in the jump list.
    EXPECT_EQ(after, before);
    EXPECT_EQ(patched_constant(), kOriginalValue);
    EXPECT_TRUE(log().empty());
}

TEST_F(ModHookingOnTheMiniGame, AFailedHookUndoesTheLoadNamingTheFunction) {
    // The first hook is valid and the second is not. One bad hook must undo the whole load, so
    // entry_a may not stay active on patched_constant.
    add("a", {hook("entry_a", "patched_constant", false), hook("entry_b", "osCreateThread", false)});
    const std::vector<ModLoadFailure> failures = load();
    ASSERT_EQ(failures.size(), 1u) << failure_text(failures);
    const mod_builder::GameFunction stub = game_function("osCreateThread"); // runtime-implemented
    EXPECT_EQ(failures[0].mod_id, "");
    EXPECT_EQ(failures[0].details,
              "Function is not hookable:" + describe_function_location(stub.section_rom, stub.vram));
    EXPECT_EQ(registry_.base_hook_code(), nullptr);
    EXPECT_EQ(patched_constant(), kOriginalValue);
    EXPECT_TRUE(log().empty());
}

} // namespace
} // namespace glue
