// Writes the seed archives into the folder given, as the starting corpus of the libFuzzer run.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "zip_pack_exercise.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    int index = 0;
    for (const auto& seed : Vaelo::testing::seedArchives()) {
        std::ofstream(std::filesystem::path(argv[1]) / ("seed" + std::to_string(index++) + ".vlz"), std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.archive.data()),
                   static_cast<std::streamsize>(seed.archive.size()));
    }
    return 0;
}
