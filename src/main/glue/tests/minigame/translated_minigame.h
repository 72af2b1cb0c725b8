#pragma once

// The mini-game translated by the driver once per process, as the game-start hook would, its
// sections known by ROM address and its main segment mapped as the boot maps it: what tests of
// mod code link against. The section registry is the process's, so there is one per process.

#include <N64Plixo/mips/pseudo_instructions.h>

#include <vector>

#include "glue/translation_driver.h"
#include "minigame/minigame_builder.h"
#include "plixo/overlays.h"
#include "plixo/rom_image.h"

namespace glue::minigame {

// The section registry as translated_minigame() leaves it: the main segment mapped where the
// boot maps it, nothing else. A test that changes the registry more than it undoes itself puts
// it back with this, so the tests after it find the game's functions.
inline void map_only_the_main_segment(const MiniGame& game) {
    plixo::overlays::init_overlays();
    const GameSectionRow& main = game.section_rows.front();
    plixo::overlays::map_sections(main.rom, main.vram, main.size);
}

inline const MiniGame& translated_minigame() {
    static auto* const game = new MiniGame(build_minigame(built_elf_path()));
    static const bool done = [] {
        if (game_code_summary().entry_function == nullptr) {
            N64Plixo::disable_decoder_pseudo_instructions();
            plixo::set_rom_image(std::vector<std::uint8_t>(game->rom));
            register_prepare_game_code(game->tables);
            prepare_game_code();
        }
        map_only_the_main_segment(*game);
        return true;
    }();
    (void)done;
    return *game;
}

} // namespace glue::minigame
