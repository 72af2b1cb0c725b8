// Writes the mini-game's ROM to the path given, as the launcher would have stored it.

#include <cstdio>
#include <exception>
#include <fstream>

#include "minigame/minigame_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_minigame_rom <path>\n");
        return 2;
    }
    try {
        const auto game = glue::minigame::build_minigame(glue::minigame::built_elf_path());
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(game.rom.data()), static_cast<std::streamsize>(game.rom.size()));
        out.close();
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_minigame_rom: %s\n", e.what());
        return 1;
    }
}
