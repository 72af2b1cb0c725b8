// Writes the test game's ROM to the path given, as the launcher would have stored it.

#include <cstdio>
#include <fstream>

#include "test_game_rom.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_test_game_rom <path>\n");
        return 2;
    }
    const auto rom = app_test::make_test_game_rom();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    out.close();
    return out ? 0 : 1;
}
