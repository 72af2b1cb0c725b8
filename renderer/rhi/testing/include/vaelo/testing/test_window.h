#pragma once

// The window of a window test (part of the window-test kit): SDL's video and a shown window that
// Vulkan can present to, under Xvfb.

#include <cstdint>

struct SDL_Window;

namespace Vaelo::testing {

// Starts SDL's video and makes a shown Vulkan window of `width` x `height`, with `flags` (SDL's
// window flags) besides. Fails the calling test through gtest's fatal assertions when either
// cannot be made: check HasFatalFailure() after it.
void openTestWindow(const char* title, int width, int height, SDL_Window*& window, std::uint32_t flags = 0);

// Destroys the window, when there is one, and stops SDL's video.
void closeTestWindow(SDL_Window*& window);

} // namespace Vaelo::testing
