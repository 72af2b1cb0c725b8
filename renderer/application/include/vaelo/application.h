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
#include "vaelo/buffer_uploader.h"
#include "vaelo/inspector_factory.h"
#include "vaelo/interpreter.h"
#include "vaelo/present_hook.h"
#include "vaelo/present_queue.h"
#include "vaelo/profiling_timer.h"
#include "vaelo/renderer_parts.h"
#include "vaelo/render_device.h"
#include "vaelo/render_worker.h"
#include "vaelo/setup_plan.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"
#include "vaelo/user_configuration.h"
#include "vaelo/workload_queue.h"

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

// What set-up takes from outside the renderer: the shader-compiler libraries, the render
// interface of an API, the window system, the machine's thread count and the display-list
// interpreter. The program uses the real ones; tests hand in a recording back end.
class ApplicationComponents {
public:
    virtual ~ApplicationComponents() = default;
    // The shader compiler's libraries, where this build can use them (a build that carries
    // Direct3D 12 shaders); true when there is nothing to load.
    virtual bool loadDynamicLibraries();
    // Null when the API's interface cannot be created (Direct3D 12 does not exist here).
    virtual std::unique_ptr<RenderInterface> createRenderInterface(UserConfiguration::GraphicsAPI api);
    // The API that Automatic stands for: one that this platform has and that this build can
    // draw with (Direct3D 12 only on Windows and only when the built-in shaders carry DXIL).
    virtual UserConfiguration::GraphicsAPI automaticGraphicsAPI();
    virtual WindowSystem& windowSystem();
    // Hardware threads; 0 when unknown.
    virtual std::uint32_t hardwareThreads();
    virtual std::unique_ptr<Interpreter> createInterpreter();
};

// Also the listener of its window: the renderer sees the window's input first.
class Application : public ApplicationWindow::Listener, public RendererPartsOwner {
public:
    enum class SetupResult : std::uint32_t {
        Success = 0,
        DynamicLibrariesNotFound = 1,
        InvalidGraphicsAPI = 2,
        GraphicsAPINotFound = 3,
        GraphicsDeviceNotFound = 4,
    };

    // The buffer uploaders: the first three serve the State, the last three the workload queue.
    static constexpr std::uint32_t bufferUploaderCount = RendererParts::bufferUploaderCount;

    // Copies the core record and the identity and prepares the data folder, creating it. A
    // folder that cannot be created is reported once per process on the error stream and the
    // application has none. `components` null: the real libraries, interfaces and window system.
    Application(const ApplicationCore& core, const ApplicationConfiguration& configuration,
                std::unique_ptr<ApplicationComponents> components = nullptr);
    // Releases what is left in the order `end` uses, so that no queue thread outlives what it
    // works with; the hooks are not called.
    ~Application() override;

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Builds the renderer on the configured graphics API. `threadId` names the thread that owns
    // the window. A failure prints one line to the standard error stream and keeps what was
    // built so far for destruction.
    virtual SetupResult setup(std::uint32_t threadId);
    // Runs the display list at `dlStartAddress` (`isHLE`) or the raw RDP commands from
    // `dlStartAddress` to `dlEndAddress` (0: no end), then honours a pending configuration save.
    virtual void processDisplayLists(std::uint8_t* rdram, std::uint32_t dlStartAddress, std::uint32_t dlEndAddress,
                                     bool isHLE);
    // Reads the VI registers through the core record and hands them to the State.
    virtual void updateScreen();
    // Returns once no workload, present or shader compile is in flight, with the specialized
    // shaders dropped.
    virtual void drainQueues();
    // Rebuilds render targets and shaders for a changed sample count; a count the device cannot
    // do turns antialiasing off.
    virtual void updateMultisampling();
    // Publish the application's configurations to the queue threads.
    virtual void updateUserConfig();
    virtual void updateEmulatorConfig();
    virtual void updateEnhancementConfig();
    virtual void setFullScreen(bool fullScreen);
    // Tears the renderer down: State, queues, teardown hook, uploaders, shared state, caches,
    // workers, swap chain, shader library, device and interface.
    virtual void end();

    // The user configuration from "vaelo.json" in the data folder, validated. False, with the
    // record unchanged, when the file is switched off, there is no data folder or the file
    // does not open; false with the defaults when it is not a valid configuration.
    bool loadConfiguration();
    // Writes the user configuration to "vaelo.json", creating the data folder. False when the
    // file is switched off, there is no data folder, or the folder or file cannot be made.
    bool saveConfiguration();

    // Window input: wanted only in developer mode, for the inspector and the debug keys.
    bool usesWindowMessageFilter() override;
    bool sdlEventFilter(SDL_Event* event) override;
    bool windowMessageFilter(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    // F1 to F4 (0 to 3): the inspector, nothing, the present queue's and the texture cache's
    // debug switches.
    void onDebugKey(std::uint32_t keyIndex);

    // Where the game's texture-pack actions send the enabled packs: the texture cache; null
    // before set-up has built it.
    virtual TexturePackLoader* texturePackLoader();

    ApplicationCore core;
    std::string appId = "vaelo";
    std::filesystem::path dataPath;
    bool useLocalAppData = true;
    bool useConfigurationFile = true;
    // The API in use once set-up resolved the configured one.
    UserConfiguration::GraphicsAPI chosenGraphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    // Set when F1 made the inspector; the State's inspector window reads and clears it. Written
    // on the input thread under the present queue's inspector mutex, so read it under that mutex.
    bool inspectorOpened = false;
    ApplicationPaths paths;

    // Built by set-up (a failed one keeps what it built so far); null before and after `end`.
    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    // The entry object of the chosen API, declared before the device so that the implicit
    // destruction of a failed set-up takes the device down while its interface still exists.
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    // Hardware threads, at least 1.
    std::uint32_t threadsAvailable = 1;
    // Intervals between display lists and between screen updates.
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenUpdateTimer{120};
    // What set-up decided from the device and the configuration.
    SetupPlan setupPlan;

private:
    // Releases every object set-up built, in the order that stops the State and both queues
    // before anything they use; `end` also calls the teardown hook between them.
    void release(bool callTeardownHook);
    // Consumes an F1..F4 key; false for any other event.
    bool handleDebugKeyEvent(const SDL_Event* event);

    std::unique_ptr<ApplicationComponents> components_;
};

} // namespace Vaelo
