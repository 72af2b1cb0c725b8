#include "minigame_result.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "glue/game_entry.h"
#include "glue/translation_driver.h"
#include "plixo/rdram.h"

namespace program_test {

const glue::minigame::MiniGame& minigame() {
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

} // namespace program_test
