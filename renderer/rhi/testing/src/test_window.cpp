#include "vaelo/testing/test_window.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

namespace Vaelo::testing {

void openTestWindow(const char* title, int width, int height, SDL_Window*& window, std::uint32_t flags) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                              SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | flags);
    ASSERT_NE(window, nullptr) << SDL_GetError();
}

void closeTestWindow(SDL_Window*& window) {
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace Vaelo::testing
