#include "vaelo/application.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "vaelo/dynamic_libraries.h"
#include "vaelo/file_dialog.h"

namespace Vaelo {

Application::Application(const ApplicationCore& core, const ApplicationConfiguration& configuration) : core(core) {
    FileDialog::initialize();
    if (configuration.appId != appId) {
        appId = configuration.appId;
        dataPath = configuration.dataPath;
    }
    useLocalAppData = configuration.useLocalAppData;
    useConfigurationFile = configuration.useConfigurationFile;
    if (useLocalAppData) {
        dataPath = ApplicationPaths::localAppDataPath(appId);
    }
    paths.setDataPath(dataPath);
    if (!dataPath.empty()) {
        std::filesystem::create_directories(dataPath);
    }
}

Application::~Application() = default;

Application::SetupResult Application::setup(std::uint32_t threadId) {
    if (!loadDynamicLibraries()) {
        std::fprintf(stderr,
                     "Failed to load dynamic libraries. Make sure the dependencies are next to the executable.\n");
        return SetupResult::DynamicLibrariesNotFound;
    }
    if (!loadConfiguration()) {
        saveConfiguration();
    }

    appWindow = std::make_unique<ApplicationWindow>();
    if (core.window != nullptr) {
        appWindow->setup(static_cast<SDL_Window*>(core.window), this, threadId);
    } else {
        appWindow->createWindow("Vaelo", this);
    }
    appWindow->detectRefreshRate();

    chosenGraphicsAPI = UserConfiguration::resolveGraphicsAPI(userConfig.graphicsAPI);
    if (chosenGraphicsAPI == UserConfiguration::GraphicsAPI::Metal) {
        std::fprintf(stderr, "Metal is not supported on this platform. Please select a different Graphics API.\n");
        return SetupResult::InvalidGraphicsAPI;
    }
    if (chosenGraphicsAPI != UserConfiguration::GraphicsAPI::D3D12 &&
        chosenGraphicsAPI != UserConfiguration::GraphicsAPI::Vulkan) {
        std::fprintf(stderr, "Unknown Graphics API specified in configuration.\n");
        return SetupResult::InvalidGraphicsAPI;
    }

    renderInterface =
        chosenGraphicsAPI == UserConfiguration::GraphicsAPI::D3D12 ? createD3D12Interface() : createVulkanInterface();
    if (renderInterface == nullptr) {
        std::fprintf(stderr, "Unable to initialize graphics API.\n");
        return SetupResult::GraphicsAPINotFound;
    }
    device = renderInterface->createDevice();
    if (device == nullptr) {
        std::fprintf(stderr, "Unable to find compatible graphics device.\n");
        return SetupResult::GraphicsDeviceNotFound;
    }

    // What draws on the device (swap chain, workers, shaders, caches, the queues and the
    // State) is not part of this build: without it nothing can be shown, so the graphics API
    // counts as not brought up. Interface and device stay until the application goes.
    std::fprintf(stderr, "Unable to initialize graphics API.\n");
    return SetupResult::GraphicsAPINotFound;
}

// Until set-up succeeds there is no interpreter, State, queue or window to drive: the
// per-frame and configuration operations have nothing to act on.
void Application::processDisplayLists(std::uint8_t*, std::uint32_t, std::uint32_t, bool) {}
void Application::updateScreen() {}
void Application::updateMultisampling() {}
void Application::updateUserConfig(bool) {}
void Application::updateEnhancementConfig() {}
void Application::setFullScreen(bool) {}

void Application::end() {
    // The State holds objects made on the device, so it goes before the device.
    state.reset();
    sharedQueueState.reset();
    textureCache.reset();
    device.reset();
    renderInterface.reset();
    FileDialog::shutdown();
}

TexturePackLoader* Application::texturePackLoader() {
    return textureCache.get();
}

bool Application::loadConfiguration() {
    if (!useConfigurationFile || paths.isEmpty()) {
        return false;
    }
    std::ifstream stream(paths.configurationPath);
    if (!stream.is_open()) {
        return false;
    }
    const bool loaded = userConfig.load(stream);
    userConfig.validate();
    return loaded;
}

bool Application::saveConfiguration() {
    if (!useConfigurationFile || paths.isEmpty()) {
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(paths.dataPath, error);
    if (!std::filesystem::is_directory(paths.dataPath, error)) {
        return false;
    }
    std::ofstream stream(paths.configurationPath, std::ios::out | std::ios::trunc);
    if (!stream.is_open()) {
        return false;
    }
    return userConfig.save(stream);
}

bool Application::usesWindowMessageFilter() {
    return userConfig.developerMode;
}

// The developer tools that take window input (the inspector and its debug keys) are not part
// of this build, so every event goes on to the rest of the program.
bool Application::sdlEventFilter(SDL_Event*) {
    return false;
}

bool Application::windowMessageFilter(std::uint32_t, std::uintptr_t, std::intptr_t) {
    return false;
}

} // namespace Vaelo
