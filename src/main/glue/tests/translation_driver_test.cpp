/*
 * Translates a small built game inside the test process and checks what comes out: published
 * sections and function records, lookups from native addresses, and the registration of segments
 * as a game loads them. The translation is done once and shared, so tests that need its results
 * call translated_minigame() first. The failure tests instead feed altered tables to the driver in
 * a child process and expect it to print a reason and exit with status 1.
 */
#include "glue/translation_driver.h"

#include <gtest/gtest.h>

#include <N64Plixo/mips/pseudo_instructions.h>

#include <functional>
#include <string>
#include <vector>

#include "glue/boot_code.h"
#include "glue/tlb.h"
#include "minigame/minigame_builder.h"
#include "minigame/translated_minigame.h"
#include "plixo/function_lookup.h"
#include "plixo/native_table.h"
#include "plixo/overlays.h"
#include "plixo/rom_image.h"

namespace glue {
namespace {

using minigame::MiniGame;

MiniGame& driver_minigame() {
    // Allocated once and never freed, so it stays valid until the process ends. The reference is
    // mutable because the failure cases edit the game before it is translated.
    static auto* const game = new MiniGame(minigame::build_minigame(minigame::built_elf_path()));
    return *game;
}

// Translates the mini-game in this process, once: the section registry and the published
// tables are per process.
const MiniGame& translated_minigame() {
    static const bool done = [] {
        MiniGame& game = driver_minigame();
        // As the runtime's start does before anything is translated.
        N64Plixo::disable_decoder_pseudo_instructions();
        // Hands over a copy of the ROM. Image and tables must both be in place before
        // prepare_game_code, which takes no arguments.
        plixo::set_rom_image(std::vector<std::uint8_t>(game.rom));
        register_prepare_game_code(game.tables);
        prepare_game_code();
        // Translating again resets the section registry: map the main segment again for the
        // mod tests in this process, which find the game's functions there.
        minigame::map_only_the_main_segment(game);
        return true;
    }();
    (void)done;
    return driver_minigame();
}

std::size_t section_of(const MiniGame& game, const std::string& name) {
    for (std::size_t i = 0; i < game.section_rows.size(); i++) {
        if (name == game.section_rows[i].name) {
            return i;
        }
    }
    return ~std::size_t{0};
}

// The published record of a function, looked up in its own section (overlays share vrams).
const plixo::overlays::SectionFunctionRecord* record_at(const MiniGame& game, const std::string& function) {
    for (std::size_t s = 0; s < game.section_rows.size(); s++) {
        const GameSectionRow& row = game.section_rows[s];
        for (std::uint32_t f = row.function_start; f < row.function_start + row.function_count; f++) {
            if (function != game.function_rows[f].name) {
                continue;
            }
            const std::optional<PublishedSection> published = published_section(s);
            for (const auto& record : published->functions) {
                // Records are matched by offset, not by name: a function at 0x80031010 in a
                // section at 0x80031000 is the record with offset 0x10. A function the game has
                // but that was not published ends the search with null.
                if (record.offset == game.function_rows[f].vram - row.vram) {
                    return &record;
                }
            }
            return nullptr;
        }
    }
    return nullptr;
}

plixo_func* native_named(const char* name) {
    for (const plixo::NativeFunctionRow& row : plixo::native_function_table) {
        if (std::string(name) == row.name) {
            return row.func;
        }
    }
    return nullptr;
}

TEST(TranslationDriver, RelocationTypesByNameAndForTheRuntime) {
    const std::pair<const char*, std::uint8_t> names[] = {
        {"R_MIPS_32", 2},   {"R_MIPS_26", 4}, {"R_MIPS_HI16", 5}, {"R_MIPS_LO16", 6}, {"R_MIPS_GPREL16", 0},
        {"r_mips_hi16", 0}, {"", 0},
    };
    // Names are matched with their case, and one that is not carried over gives 0, be it a real
    // type such as R_MIPS_GPREL16 or an empty string.
    for (const auto& [name, type] : names) {
        EXPECT_EQ(reloc_type_from_name(name), type) << name;
    }
    for (unsigned type = 0; type < 256; type++) {
        // All 256 values of the byte are tried: the four types pass through unchanged, the other
        // 252 become 0.
        const bool kept = type == 2 || type == 4 || type == 5 || type == 6;
        EXPECT_EQ(to_runtime_reloc_type(static_cast<std::uint8_t>(type)), kept ? type : 0u) << type;
    }
}

TEST(TranslationDriver, PublishesOneRecordPerSectionWithTheTlbSegmentsRelocations) {
    const MiniGame& game = translated_minigame();
    const GameCodeSummary summary = game_code_summary();
    EXPECT_EQ(summary.section_count, game.section_rows.size());
    EXPECT_NE(summary.entry_function, nullptr);
    EXPECT_GT(summary.code_size, 0u);

    const std::size_t tlb = section_of(game, "tlbseg");
    // Without relocation rows the size check below would compare 0 with 0 and prove nothing.
    ASSERT_FALSE(game.reloc_rows.empty());
    for (std::size_t s = 0; s < game.section_rows.size(); s++) {
        const std::optional<PublishedSection> published = published_section(s);
        const auto relocs = published->relocs;
        EXPECT_EQ(relocs.size(), s == tlb ? game.reloc_rows.size() : 0u) << s;
        for (const auto& reloc : relocs) {
            // The TLB segment has only HI16 (5) and LO16 (6) relocations, and they point back into
            // the segment itself, at an offset inside its size.
            EXPECT_TRUE(reloc.type == 5 || reloc.type == 6);
            EXPECT_EQ(reloc.target_section, tlb);
            EXPECT_LT(reloc.target_section_offset, game.section_rows[tlb].size);
        }
    }
}

TEST(TranslationDriver, UntranslatedFunctionsArePublishedThroughTheirReplacements) {
    const MiniGame& game = translated_minigame();
    // Native: the replacement with size 0.
    const auto* create_thread = record_at(game, "osCreateThread");
    ASSERT_NE(create_thread, nullptr);
    EXPECT_EQ(create_thread->func, native_named("osCreateThread"));
    EXPECT_EQ(create_thread->size, 0u);
    // Ignored only (not in the native set): the replacement with the function's own size.
    const auto* map_tlb = record_at(game, "osMapTLB");
    ASSERT_NE(map_tlb, nullptr);
    EXPECT_EQ(map_tlb->func, native_named("osMapTLB"));
    EXPECT_EQ(map_tlb->size, 8u);
    // Ignored by the game's own list, with no replacement: no record at all.
    EXPECT_EQ(record_at(game, "mini_debug_print"), nullptr);
    // Translated.
    const auto* main = record_at(game, "game_main");
    ASSERT_NE(main, nullptr);
    EXPECT_NE(main->size, 0u);
    EXPECT_EQ(find_game_function(reinterpret_cast<std::uintptr_t>(main->func), nullptr), std::string("game_main"));
}

TEST(TranslationDriver, FindsTheFunctionAroundANativeAddress) {
    const MiniGame& game = translated_minigame();
    std::uintptr_t first = ~std::uintptr_t{0};
    std::uintptr_t last = 0;
    std::string last_name;
    std::string first_name;
    for (const GameFunctionRow& row : game.function_rows) {
        const auto* record = record_at(game, row.name);
        // Leaves just the functions translated here; replacements are not translated code and
        // would distort the lowest and highest address.
        if (record == nullptr || record->size == 0 || record->func == native_named(row.name)) {
            continue;
        }
        const auto address = reinterpret_cast<std::uintptr_t>(record->func);
        if (address < first) {
            first = address;
            first_name = row.name;
        }
        if (address > last) {
            last = address;
            last_name = row.name;
        }
    }
    // With no translated function, first would still be the maximum and last 0; with one, they
    // would be equal. Both cases stop the test here.
    ASSERT_LT(first, last);
    std::uint64_t offset = 99;
    EXPECT_EQ(find_game_function(first, &offset), first_name);
    EXPECT_EQ(offset, 0u);
    // No function follows the last one to bound it, so the lookup has a fixed reach: 0xFFFF bytes
    // past its start is still accepted, 0x10000 is not.
    EXPECT_EQ(find_game_function(last + 0xFFFF, &offset), last_name);
    EXPECT_EQ(offset, 0xFFFFu);
    EXPECT_EQ(find_game_function(last + 0x10000, &offset), nullptr);
    EXPECT_EQ(find_game_function(first - 1, nullptr), nullptr);
}

// The loads the game's loader reports: overlay B replaces overlay A at the shared address,
// the TLB segment is registered at its TLB address and where it was loaded.
TEST(TranslationDriver, SegmentLoadsRegisterTheirFunctionsWhereTheGamePutThem) {
    const MiniGame& game = translated_minigame();
    // Restores the registry in its destructor, so later tests find the main segment again even if
    // this one returns early.
    struct MainSegmentOnly {
        const MiniGame& game;
        ~MainSegmentOnly() { minigame::map_only_the_main_segment(game); }
    } restore{game};
    plixo::overlays::init_overlays();
    const auto& seg = game.segments;
    auto load = [&](std::size_t n, std::uint32_t vram) {
        // A load is told in two steps: the first gives the ROM offset, seen through the cartridge
        // window at 0x10000000, the second the address and size. The order matters, since only the
        // first says which segment it is.
        on_load_begin(0x10000000u | seg[n].rom_offset);
        on_segment_loaded(nullptr, vram, seg[n].size);
    };
    load(1, minigame::kOverlayAddress);
    EXPECT_EQ(plixo::overlays::process_registry().find_function(minigame::kOverlayAddress),
              record_at(game, "ovl_a_entry")->func);
    load(2, minigame::kOverlayAddress);
    EXPECT_EQ(plixo::overlays::process_registry().find_function(minigame::kOverlayAddress),
              record_at(game, "ovl_b_entry")->func);
    load(3, 0x80400000u);
    // Repeating the same load must not add a second range, as the expected list shows.
    load(3, 0x80400000u);
    const std::vector<LoadedCodeSegment> expected = {
        {minigame::kOverlayAddress, seg[2].size}, {minigame::kTlbAddress, seg[3].size}, {0x80400000u, seg[3].size}};
    const auto ranges = loaded_code_segments();
    EXPECT_EQ(std::vector<LoadedCodeSegment>(ranges.begin(), ranges.end()), expected);
    EXPECT_EQ(plixo::overlays::process_registry().find_function(0x80400000u), record_at(game, "tlb_entry")->func);
    EXPECT_EQ(get_function_through_tlb(0x80400000u), record_at(game, "tlb_entry")->func);
}

// Each failure ends the process with the driver's message and status 1.
struct FailureCase {
    const char* name;
    std::function<void(MiniGame&)> change;
    // Follows the fixed headline in the expected text. googletest reads that text as a regular
    // expression, so a reason must keep clear of its special characters.
    const char* reason;
};

// Takes the same steps as translated_minigame(), but with the change made first. Reaching the exit
// with status 0 means that the translation went through, which makes the calling test fail.
[[noreturn]] void translate_changed(const FailureCase& failure) {
    MiniGame& game = driver_minigame();
    failure.change(game);
    game.refresh_tables();
    N64Plixo::disable_decoder_pseudo_instructions();
    plixo::set_rom_image(std::vector<std::uint8_t>(game.rom));
    register_prepare_game_code(game.tables);
    prepare_game_code();
    std::exit(0);
}

// jal 0x80FF0000, where no function starts.
constexpr std::uint32_t kJalToNowhere = 0x0C000000u | (0x80FF0000u >> 2 & 0x03FFFFFFu);

TEST(TranslationDriverFailures, EachReasonEndsWithTheMessageAndStatusOne) {
    // In this style googletest starts the test program afresh for each death test, so each case
    // gets an unchanged mini-game and a process in which nothing has been translated.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FailureCase cases[] = {
        {"ignored", [](MiniGame& g) { g.ignored.push_back("no_such_function"); },
         "ignored function not found: no_such_function"},
        {"patched",
         [](MiniGame& g) {
             g.patch_rows.push_back({"no_such_function", 0x80031000u, 0});
         },
         "patched function not found: no_such_function"},
        {"hooked",
         [](MiniGame& g) {
             g.hook_rows.push_back({"no_such_function", 0});
         },
         "hooked function not found: no_such_function"},
        {"untranslatable",
         [](MiniGame& g) {
             g.patch_rows.push_back({"start_game", g.function_vram("start_game"), kJalToNowhere});
         },
         "failed to plixoile start_game"},
        {"no entry", [](MiniGame& g) { g.tables.entry_vram = minigame::kEntry + 4; }, "entrypoint not found"},
        {"out of bounds", [](MiniGame& g) { g.function_rows.back().size = 0x1000000; },
         "function out of bounds: tlb_entry"},
        // A patch must name a word of its own function: the word after it and the one before
        // it are refused, not written past the function's code.
        {"patch past the end",
         [](MiniGame& g) {
             // The function is three words long, at offsets 0, 4 and 8, so 12 is the first offset
             // past it.
             g.patch_rows.push_back({"patched_constant", g.function_vram("patched_constant") + 12, 0});
         },
         "patch address outside its function: patched_constant"},
        {"patch before the start",
         [](MiniGame& g) {
             // Taken as an unsigned 32-bit offset, -4 is 0xFFFFFFFC, far above the function's
             // size.
             g.patch_rows.push_back({"patched_constant", g.function_vram("patched_constant") - 4, 0});
         },
         "patch address outside its function: patched_constant"},
    };
    for (const FailureCase& failure : cases) {
        const std::string expected = std::string("Could not prepare the game code from your ROM:\n") + failure.reason +
                                     "\nExiting with exit status '1'";
        EXPECT_EXIT(translate_changed(failure), ::testing::ExitedWithCode(1), expected) << failure.name;
    }
}

// A function at the top of the address space: in 32 bits its end wraps to 0, and a patch at
// address 0 would land inside it.
TEST(TranslationDriverFailures, APatchBeyondTheTopOfTheAddressSpaceIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const GameSectionRow sections[] = {{"top", 0x1000, 0xFFFFFFF0u, 0x10, 0, 1, false, 0, 0}};
    // Starts at 0xFFFFFFF8 with 8 bytes, so its end is 0x100000000, which is 0 in 32 bits. By
    // wrapped subtraction the patch at 0 has offset 8, just past the last word at offset 4.
    static const GameFunctionRow functions[] = {{"func_top", 0xFFFFFFF8u, 8}};
    static const GamePatchRow patches[] = {{"func_top", 0x00000000u, 0x3C010000u}};
    static GameCodeTables tables;
    tables.sections = sections;
    tables.functions = functions;
    tables.patches = patches;
    tables.total_sections = 1;
    EXPECT_EXIT(
        {
            plixo::set_rom_image(std::vector<std::uint8_t>(0x2000));
            register_prepare_game_code(tables);
            prepare_game_code();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "patch address outside its function: func_top");
}

} // namespace
} // namespace glue
