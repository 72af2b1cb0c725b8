// A code mod taken the whole way a mod's code goes at game start: built with the cross
// toolchain, written as a symbol file and read back against the translated mini-game's
// sections, translated live, then linked: an import bound to a host function and a call of a
// game function bound to the mini-game's translated code.

#include <gtest/gtest.h>

#include <N64Plixo/live_runtime.h>
#include <N64Plixo/mips/pseudo_instructions.h>
#include <N64Plixo/mod_symbols.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "glue/translation_driver.h"
#include "guest_context.h"
#include "minigame/minigame_builder.h"
#include "minigame/translated_minigame.h"
#include "plixo/mod_code_handle.h"
#include "plixo/overlays.h"
#include "plixo/rom_image.h"
#include "test_support/build_path.h"

namespace glue {
namespace {

using minigame::MiniGame;

void imported_function(std::uint8_t*, plixo_context* ctx) {
    ctx->r2 = 0x1234;
}

N64Plixo::Reloc call_of(std::uint32_t address, std::uint16_t section, std::uint32_t offset) {
    N64Plixo::Reloc reloc;
    reloc.address = address;
    reloc.target_section = section;
    reloc.target_section_offset = offset;
    reloc.symbol_index = 0;
    reloc.type = N64Plixo::RelocType::R_MIPS_26;
    reloc.reference = true;
    return reloc;
}

class ModCodeLink : public testing::Test {
protected:
    void SetUp() override {
        const MiniGame& game = minigame::translated_minigame();
        // Where patched_constant lies: its section's ROM address and its offset there.
        for (const GameSectionRow& section : game.section_rows) {
            for (std::uint32_t f = section.function_start; f < section.function_start + section.function_count; f++) {
                if (std::string(game.function_rows[f].name) == "patched_constant") {
                    game_section_rom_ = section.rom;
                    game_function_offset_ = game.function_rows[f].vram - section.vram;
                }
            }
        }
        ASSERT_NE(game_section_rom_, 0xFFFFFFFFu);
    }

    // The mod as its build would describe it: import 0 "mod_helper" from the dependency
    // "helper_mod", and a call of the game function at `game_offset` of the mini-game section.
    N64Plixo::Context written_and_read_mod(std::uint32_t game_offset) {
        N64Plixo::Context built = N64Plixo::test::context_from_guest_elf(
            test_support::read_guest_elf(test_support::build_path(GLUE_MOD_GUEST_ELF)));
        built.dependencies = {"helper_mod"};
        built.dependencies_by_name = {{"helper_mod", 0}};
        built.dependency_imports_by_name.resize(1);
        built.dependency_events_by_name.resize(1);
        EXPECT_TRUE(built.add_import("mod_helper", 0));
        built.reference_sections.push_back({game_section_rom_, 0, 0, false});
        const auto vram_of = [&](const char* name) { return built.functions[built.functions_by_name.at(name)].vram; };
        built.sections[0].relocs = {call_of(vram_of("call_import") + 8, N64Plixo::import_section, 0),
                                    call_of(vram_of("call_game") + 8, 0, game_offset)};
        // The symbol file names only exported functions; the indexes stay the built ones.
        function_indexes_ = built.functions_by_name;
        const std::vector<std::uint8_t> symbols = N64Plixo::write_mod_symbol_file(built);
        EXPECT_FALSE(symbols.empty());

        N64Plixo::Context read;
        EXPECT_EQ(N64Plixo::read_mod_symbol_file(symbols, built.rom, plixo::overlays::get_vrom_section_map(), read),
                  N64Plixo::SymbolFileResult::ok);
        // As the game-start loader prepares a mod for translation.
        read.references_relocatable = true;
        read.skip_reference_symbol_checks = true;
        read.rom = built.rom;
        return read;
    }

    std::uint64_t call(plixo::mods::ModCodeHandle& handle, const char* name) {
        std::vector<std::uint8_t> rdram(0x4000);
        plixo_context ctx;
        plixo_context_init(&ctx);
        ctx.r29 = 0xFFFFFFFF80003FF0u;
        plixo::mods::translated_function(handle.get_function_handle(function_indexes_.at(name)))(rdram.data(), &ctx);
        return ctx.r2;
    }

    std::unordered_map<std::string, std::size_t> function_indexes_;
    std::uint32_t game_section_rom_ = 0xFFFFFFFFu;
    std::uint32_t game_function_offset_ = 0;
};

plixo::mods::ModCodeHandleInputs runtime_inputs() {
    plixo::mods::ModCodeHandleInputs inputs;
    inputs.cop0_status_write = &N64Plixo::cop0_status_write;
    inputs.cop0_status_read = &N64Plixo::cop0_status_read;
    inputs.switch_error = &N64Plixo::switch_error;
    inputs.do_break = &N64Plixo::do_break;
    inputs.reference_section_addresses = plixo::overlays::process_registry().section_addresses();
    return inputs;
}

TEST_F(ModCodeLink, AnImportAndAGameFunctionAreBoundInTheTranslatedMod) {
    const N64Plixo::Context mod = written_and_read_mod(game_function_offset_);
    ASSERT_EQ(mod.import_symbols.size(), 1u);
    plixo::mods::LivePlixoilerCodeHandle handle(mod, runtime_inputs(), {}, {}, {}, false);
    ASSERT_TRUE(handle.good());
    EXPECT_EQ(handle.get_api_version(), 1);

    handle.set_imported_function(0, &imported_function);
    std::string param;
    ASSERT_EQ(handle.populate_reference_symbols(mod, param), plixo::mods::CodeModLoadStatus::Good) << param;
    EXPECT_EQ(call(handle, "call_import"), 0x1234u);
    // The game's patched_constant, patched by the port to load 0x5A5A as its upper half.
    EXPECT_EQ(call(handle, "call_game"), (std::uint64_t{minigame::kPatchedUpperHalf} << 16) | 0x2222);
}

TEST_F(ModCodeLink, ACallOfAPlaceWhereTheGameHasNoFunctionIsRefused) {
    const N64Plixo::Context mod = written_and_read_mod(game_function_offset_ + 4);
    plixo::mods::LivePlixoilerCodeHandle handle(mod, runtime_inputs(), {}, {}, {}, false);
    ASSERT_TRUE(handle.good());
    const std::uint16_t row = plixo::overlays::get_vrom_section_map().at(game_section_rom_);
    std::string param;
    EXPECT_EQ(handle.populate_reference_symbols(mod, param), plixo::mods::CodeModLoadStatus::InvalidReferenceSymbol);
    EXPECT_EQ(param, plixo::mods::describe_missing_reference(row, game_function_offset_ + 4));
}

} // namespace
} // namespace glue
