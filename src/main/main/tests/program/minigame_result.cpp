/*
 * Builds one mini-game per process and derives from it what the test run needs. The game table
 * entry and the expected result words both come from the instance held by minigame(), so the game
 * that runs and the values it is checked against stay in step. The microcode segments are rebuilt
 * from the same constants the mini-game is made with. Outcomes go to stdout as log lines instead
 * of return values.
 */
#include "minigame_result.h"

#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "glue/game_entry.h"
#include "glue/translation_driver.h"
#include "plixo/rdram.h"
#include "vaelo/gbi_manager.h"
#include "vaelo/ucode_database.h"

namespace program_test {

const glue::minigame::MiniGame& minigame() {
    // The static is initialised once even if several threads call at the same moment, and the
    // object is never deleted, so pointers into its tables hold until the process ends.
    static const glue::minigame::MiniGame* const built = [] {
        try {
            return new glue::minigame::MiniGame(glue::minigame::build_minigame(glue::minigame::built_elf_path()));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[test] could not build the mini-game: %s\n", e.what());
            std::exit(1);
        }
    }();
    return *built;
}

plixo::GameEntry test_game_entry() {
    plixo::GameEntry entry = glue::minigame::game_entry(minigame());
    entry.thread_create_callback = &glue::on_game_thread_create;
    return entry;
}

void check_result_block(std::uint8_t* rdram, const OSTask& task) {
    const auto expected = glue::minigame::expected_results(minigame());
    int mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); i++) {
        // Word i lies 4 * i bytes after the task's data pointer, so word 3 is read at data_ptr +
        // 12.
        const std::uint32_t found = plixo::mem_u32(rdram, task.data_ptr + 4 * static_cast<std::uint32_t>(i));
        if (found != expected[i]) {
            std::printf("[test] result word %zu is 0x%08X, expected 0x%08X\n", i, found, expected[i]);
            mismatches++;
        }
    }
    const std::size_t translated = glue::game_code_summary().translated_functions;
    const std::size_t expected_translated = minigame().function_rows.size() - glue::minigame::kUntranslatedFunctions;
    if (translated != expected_translated) {
        std::printf("[test] %zu functions translated, expected %zu\n", translated, expected_translated);
        mismatches++;
    }
    if (mismatches == 0) {
        std::printf("[test] mini-game result block checked: %zu words as expected\n", expected.size());
    } else {
        std::printf("[test] mini-game result block wrong\n");
    }
    std::fflush(stdout);
}

void register_test_microcode() {
    // The words the game writes, as RDRAM holds them: each word in host order.
    const auto segment = [](std::uint32_t pattern, std::uint32_t words) {
        std::vector<std::uint32_t> values(words);
        for (std::uint32_t i = 0; i < words; i++) {
            values[i] = pattern + i;
        }
        // Length and hash cover the same bytes: 8 words give a 32-byte segment with the values
        // pattern to pattern + 7.
        return Vaelo::GBISegmentEntry{words * 4, XXH3_64bits(values.data(), values.size() * 4), {}};
    };
    const Vaelo::GBIInfo* f3dex2 = Vaelo::findGBIInfo("F3DEX2.fifo 2.04");
    Vaelo::GBISegmentEntry text = segment(glue::minigame::kUcodeTextPattern, glue::minigame::kUcodeTextWords);
    Vaelo::GBISegmentEntry data = segment(glue::minigame::kUcodeDataPattern, glue::minigame::kUcodeDataWords);
    text.infos = {f3dex2};
    data.infos = {f3dex2};
    Vaelo::GBIManager::registerSegments({text}, {data});
}

} // namespace program_test
