#pragma once

// How the renderer application makes the developer-mode inspector. The inspector library
// installs its factory once at start; the application calls it when F1 is pressed in developer
// mode. Without a factory, F1 only consumes the key.

#include <filesystem>
#include <memory>

#include "vaelo/user_configuration.h"

struct SDL_Window;

namespace Vaelo {

class Inspector;
struct RenderDevice;
struct RenderSwapChain;

struct InspectorCreateInfo {
    RenderDevice* device = nullptr;
    RenderSwapChain* swapChain = nullptr;
    // The API set-up chose.
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    // The window the inspector takes input from; null when the renderer has no SDL window.
    SDL_Window* window = nullptr;
    // Where the inspector keeps its window layout; empty when the renderer has no data folder,
    // in which case the layout is not stored.
    std::filesystem::path layoutPath;
};

// Returns the new inspector, or null when it cannot be made.
using InspectorFactory = std::unique_ptr<Inspector> (*)(const InspectorCreateInfo& createInfo);

// Null removes the factory. Safe from any thread.
void setInspectorFactory(InspectorFactory factory);
// Null when none is installed.
InspectorFactory getInspectorFactory();

} // namespace Vaelo
