// The Vulkan swap chain's window system on Windows: a Win32 surface over the window handle, and
// the size of the window's client area.

#include <windows.h>

#include <cstdio>

#define VK_USE_PLATFORM_WIN32_KHR
#include "vaelo/vulkan_swap_chain.h"
#include "vulkan_failure.h"

namespace Vaelo {

void vulkanWindowDrawableSize(RenderWindow window, std::uint32_t* width, std::uint32_t* height) {
    RECT client = {};
    if (IsIconic(window) || !GetClientRect(window, &client)) {
        *width = 0;
        *height = 0;
        return;
    }
    *width = static_cast<std::uint32_t>(client.right > client.left ? client.right - client.left : 0);
    *height = static_cast<std::uint32_t>(client.bottom > client.top ? client.bottom - client.top : 0);
}

bool vulkanCreateWindowSurface(VkInstance instance, RenderWindow window, VkSurfaceKHR* surface) {
    // Looked up here: the loader's table holds the window systems' entry points only where it
    // was built for them.
    const auto create =
        reinterpret_cast<PFN_vkCreateWin32SurfaceKHR>(vkGetInstanceProcAddr(instance, "vkCreateWin32SurfaceKHR"));
    if (create == nullptr) {
        std::fprintf(stderr, "vkCreateWin32SurfaceKHR is not available.\n");
        return false;
    }
    VkWin32SurfaceCreateInfoKHR info = {};
    info.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
    info.hinstance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    info.hwnd = window;
    const VkResult result = create(instance, &info, nullptr, surface);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateWin32SurfaceKHR", result);
        return false;
    }
    return true;
}

} // namespace Vaelo
