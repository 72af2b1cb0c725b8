#include "test_support/build_path.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The mappings file that ships beside the program: start-up hands it to SDL whole, and a file
// SDL refuses costs the player every row in it.
TEST(ControllerMappings, TheShippedFileLoadsAndEachRowIsAMappingForAPlatform) {
    const std::filesystem::path mappings = test_support::build_path(PLIXO_CONTROLLER_MAPPINGS);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    EXPECT_GE(SDL_GameControllerAddMappingsFromRW(SDL_RWFromFile(mappings.string().c_str(), "rb"), 1), 0) << SDL_GetError();

    std::ifstream file(mappings);
    ASSERT_TRUE(file.is_open());
    std::string row;
    int line = 0;
    while (std::getline(file, row)) {
        ++line;
        if (row.empty() || row.front() == '#') {
            continue;
        }
        SCOPED_TRACE(line);
        // Rows without a platform are skipped by the file loader, so they would do nothing.
        EXPECT_NE(row.find(",platform:"), std::string::npos);
        EXPECT_GE(SDL_GameControllerAddMapping(row.c_str()), 0) << SDL_GetError();
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

} // namespace
