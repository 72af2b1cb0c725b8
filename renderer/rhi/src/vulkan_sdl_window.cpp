// The Vulkan swap chain's window system outside Windows: the SDL window's surface and size.

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstdio>

#include "vaelo/vulkan_swap_chain.h"

namespace Vaelo {

// Gives the size in pixels, which on high-density displays can exceed the window's size in screen
// units. A minimized window yields 0 by 0, a size for which VulkanSwapChain::resize creates
// nothing.
void vulkanWindowDrawableSize(RenderWindow window, std::uint32_t* width, std::uint32_t* height) {
    int drawableWidth = 0;
    int drawableHeight = 0;
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) == 0) {
        SDL_Vulkan_GetDrawableSize(window, &drawableWidth, &drawableHeight);
    }
    *width = static_cast<std::uint32_t>(std::max(drawableWidth, 0));
    *height = static_cast<std::uint32_t>(std::max(drawableHeight, 0));
}

// On success the caller owns the surface and must destroy it before the instance.
bool vulkanCreateWindowSurface(VkInstance instance, RenderWindow window, VkSurfaceKHR* surface) {
    if (SDL_Vulkan_CreateSurface(window, instance, surface) != SDL_TRUE) {
        std::fprintf(stderr, "SDL_Vulkan_CreateSurface failed: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

} // namespace Vaelo
