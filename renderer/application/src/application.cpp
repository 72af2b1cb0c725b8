#include "vaelo/application.h"

#include <cstdio>

#include "platform/paths.h"

namespace Vaelo {

Application::Application(const ApplicationCore& core, const ApplicationConfiguration& configuration) : core(core) {
    if (configuration.appId != appId) {
        appId = configuration.appId;
        dataPath = configuration.dataPath;
    }
    useLocalAppData = configuration.useLocalAppData;
    useConfigurationFile = configuration.useConfigurationFile;
    if (useLocalAppData) {
        const auto localAppData = platform::local_app_data_folder();
        dataPath = localAppData ? *localAppData / appId : std::filesystem::path();
    }
    if (!dataPath.empty()) {
        std::filesystem::create_directories(dataPath);
    }
}

Application::~Application() = default;

Application::SetupResult Application::setup(std::uint32_t) {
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
    // This build carries no render hardware interface, so neither API can be brought up and
    // nothing further is built.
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
    sharedQueueState.reset();
    textureCache.reset();
    device.reset();
    state.reset();
}

} // namespace Vaelo
