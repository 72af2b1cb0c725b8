#include "thalvix/graphics_config.h"

#include <mutex>

#include "gfx_actions.h"
#include "thalvix/callbacks.h"

namespace thalvix::renderer {
namespace {

// Guards the current configuration: the menus and the settings code write it on the main
// thread while the Gfx Thread reads and (after an API fallback) writes it.
std::mutex config_mutex;
GraphicsConfig current_config;

} // namespace

void store_graphics_config(const GraphicsConfig& config) {
    std::lock_guard lock(config_mutex);
    current_config = config;
    // Posted under the lock so that the updates reach the Gfx Thread in the order the
    // configurations were stored.
    detail::gfx_action_queue().enqueue(UpdateConfigAction{});
}

GraphicsConfig current_graphics_config() {
    std::lock_guard lock(config_mutex);
    return current_config;
}

std::string graphics_api_name(GraphicsApi api) {
    if (const auto display_name = installed_callbacks().renderer.api_display_name) {
        std::string name;
        display_name(name, api);
        return name;
    }
    switch (api) {
    case GraphicsApi::Auto:
        return "Auto";
    case GraphicsApi::D3D12:
        return "D3D12";
    case GraphicsApi::Vulkan:
        return "Vulkan";
    case GraphicsApi::Metal:
        return "Metal";
    }
    return "[Unknown graphics API]";
}

} // namespace thalvix::renderer
