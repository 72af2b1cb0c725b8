#pragma once

// The renderer's top-level object. The host creates it on the thread that drives the
// renderer, sets it up once on a graphics API, hands it every graphics task and screen
// update, pushes configuration changes into it and ends it at shutdown.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "vaelo/application_core.h"
#include "vaelo/application_paths.h"
#include "vaelo/application_window.h"
#include "vaelo/interpreter.h"
#include "vaelo/profiling_timer.h"
#include "vaelo/render_device.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"
#include "vaelo/user_configuration.h"

namespace Vaelo {

// Who the renderer is and where it keeps its files.
struct ApplicationConfiguration {
    std::string appId;
    std::filesystem::path dataPath;
    // The data folder becomes the user's local application-data folder joined with the id.
    bool useLocalAppData = false;
    // Whether the renderer reads and writes its own configuration file.
    bool useConfigurationFile = false;
};

// Also the listener of its window: the renderer sees the window's input first.
class Application : public ApplicationWindow::Listener {
public:
    enum class SetupResult : std::uint32_t {
        Success = 0,
        DynamicLibrariesNotFound = 1,
        InvalidGraphicsAPI = 2,
        GraphicsAPINotFound = 3,
        GraphicsDeviceNotFound = 4,
    };

    // Copies the core record and the identity and prepares the data folder, creating it
    // (a folder that cannot be created throws std::filesystem::filesystem_error).
    Application(const ApplicationCore& core, const ApplicationConfiguration& configuration);
    ~Application() override;

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Builds the renderer on the configured graphics API: loads the run-time libraries, reads
    // the configuration file (writing it when it could not be read), attaches to the core
    // record's window (or creates one) and reads its refresh rate, then creates the render
    // interface and its device. `threadId` names the thread that owns the window.
    virtual SetupResult setup(std::uint32_t threadId);
    // Runs the display list at `dlStartAddress` (`dlEndAddress` 0: no end) and raises the SP
    // interrupt.
    virtual void processDisplayLists(std::uint8_t* rdram, std::uint32_t dlStartAddress, std::uint32_t dlEndAddress,
                                     bool isHLE);
    // Reads the VI registers through the core record and queues a present.
    virtual void updateScreen();
    // Rebuilds render targets and shaders for a changed sample count.
    virtual void updateMultisampling();
    // Publishes the user, emulator and enhancement configurations to the renderer's threads.
    virtual void updateUserConfig(bool changed);
    virtual void updateEnhancementConfig();
    virtual void setFullScreen(bool fullScreen);
    // Tears the renderer down: state, queues, workers, swap chain, device and interface.
    virtual void end();

    // The user configuration from "vaelo.json" in the data folder, validated. False, with the
    // record unchanged, when the file is switched off, there is no data folder or the file
    // does not open; false with the defaults when it is not a valid configuration.
    bool loadConfiguration();
    // Writes the user configuration to "vaelo.json", creating the data folder. False when the
    // file is switched off, there is no data folder, or the folder or file cannot be made.
    bool saveConfiguration();

    // Window input: wanted only in developer mode, for the developer tools.
    bool usesWindowMessageFilter() override;
    bool sdlEventFilter(SDL_Event* event) override;
    bool windowMessageFilter(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

    // Where the game's texture-pack actions send the enabled packs: the texture cache; null
    // before set-up has built it.
    virtual TexturePackLoader* texturePackLoader();

    ApplicationCore core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    std::string appId = "vaelo";
    std::filesystem::path dataPath;
    bool useLocalAppData = true;
    bool useConfigurationFile = true;
    // The API in use once set-up resolved the configured one.
    UserConfiguration::GraphicsAPI chosenGraphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    ApplicationPaths paths;

    // Built by set-up (a failed one keeps what it built so far); null before.
    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    // The entry object of the chosen API. Declared before the device, so that destruction,
    // which runs backwards, takes the device down while its interface still exists.
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<SharedQueueState> sharedQueueState;
    // Intervals between display lists and between screen updates.
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenUpdateTimer{120};
};

} // namespace Vaelo
