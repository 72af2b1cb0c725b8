/*
 * Builds the renderer on Direct3D 12 or Vulkan, feeds it display lists and screen updates, and
 * takes it apart again. The constructor settles the data folder, and setup has to succeed before
 * lists or screens are processed, because it makes the state, interpreter and queues they run on.
 * Settings travel to the queue side as copies in sharedQueueState, written under its configuration
 * mutex. Window events come in through two filters, which offer them to the inspector first and to
 * the debug keys after it. The end method and the destructor share one teardown, whose order
 * follows who uses whom.
 */
#include "vaelo/application.h"

#include <SDL_events.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "vaelo/dynamic_libraries.h"
#include "vaelo/file_dialog.h"
#include "vaelo/rdram_range.h"

namespace Vaelo {
namespace {

using GraphicsAPI = UserConfiguration::GraphicsAPI;

// Key-down events of F1..F4 (SDL scancodes 58..61) and native WM_KEYDOWN of virtual keys
// 0x70..0x73 select the debug keys.
constexpr std::uint32_t sdlKeyDown = 0x300;
// Key-up matters to the capture check in sdlEventFilter alone; the debug keys act on the press.
constexpr std::uint32_t sdlKeyUp = 0x301;
constexpr std::int32_t scancodeF1 = 58;
constexpr std::int32_t scancodeF4 = 61;
constexpr std::uint32_t windowMessageKeyDown = 0x100;
constexpr std::uintptr_t virtualKeyF1 = 0x70;
constexpr std::uintptr_t virtualKeyF4 = 0x73;

// A null pointer passes through without effect, so release can follow a set-up that stopped
// half-way, or run a second time.
template <typename T> void destroy(std::unique_ptr<T>& pointer) {
    // Out of the member first: whatever the destructor reaches sees the pointer already null.
    std::unique_ptr<T> taken = std::move(pointer);
    taken.reset();
}

// Gathers what planSetup decides on, since the plan is made from this struct and not from the
// device.
SetupPlanInput planInput(const UserConfiguration& userConfig, GraphicsAPI chosenAPI, const RenderDevice& device,
                         std::uint32_t hardwareThreads) {
    SetupPlanInput input;
    input.userConfig = userConfig;
    input.chosenAPI = chosenAPI;
    input.description = device.getDescription();
    input.capabilities = device.getCapabilities();
    // Counts are asked for both colour formats, because whether HDR is used is itself a result of
    // the plan.
    input.colorSampleCounts = device.getSampleCountsSupported(RenderTarget::colorBufferFormat(false));
    input.hdrColorSampleCounts = device.getSampleCountsSupported(RenderTarget::colorBufferFormat(true));
    input.depthSampleCounts = device.getSampleCountsSupported(RenderFormat::D32_FLOAT);
    input.hardwareThreads = hardwareThreads;
    return input;
}

// Said once for a folder: the renderer is made again, on the same folder, on every graphics API
// fallback.
void warnDataFolderUnusable(const std::filesystem::path& folder, const std::error_code& error) {
    static std::mutex mutex;
    static std::filesystem::path lastWarned;
    {
        // The lock covers the comparison and the assignment together, so two threads with the same
        // folder cannot both get past it. Only the latest folder is remembered: A, B, A warns
        // three times.
        std::lock_guard<std::mutex> lock(mutex);
        if (folder == lastWarned) {
            return;
        }
        lastWarned = folder;
    }
    std::fprintf(stderr,
                 "[WARN] Cannot create the renderer's data folder %s (%s); the renderer goes on without it and "
                 "keeps no inspector layout\n",
                 folder.string().c_str(), error.message().c_str());
}

// Flips the flag without losing a flip made by another thread: a failed exchange loads the current
// value into value, and the loop negates that one instead. Two flips at once thus leave the flag
// as it was.
void invert(std::atomic<bool>& flag) {
    bool value = flag.load();
    while (!flag.compare_exchange_weak(value, !value)) {
    }
}

} // namespace

bool ApplicationComponents::loadDynamicLibraries() {
    // The shader compiler's libraries serve only Direct3D 12's specialised shaders: a build that
    // carries no Direct3D 12 shaders never starts Direct3D 12 (createRenderInterface), so it
    // starts without them, and says nothing about them.
    if (!ShaderLibrary::carriesShaderFormat(RenderShaderFormat::DXIL)) {
        return true;
    }
    // The qualified name reaches the free function; without it the method would call itself.
    return Vaelo::loadDynamicLibraries();
}

// A null result is an ordinary answer: setup then tries Vulkan if the choice was automatic, and
// otherwise reports GraphicsAPINotFound.
std::unique_ptr<RenderInterface> ApplicationComponents::createRenderInterface(GraphicsAPI api) {
    // Every other value gets Vulkan here; setup has already turned away Metal and unknown values
    // before it calls.
    if (api != GraphicsAPI::D3D12) {
        return createVulkanInterface();
    }
    // Direct3D 12 would start and then draw nothing: a build that carries none of its shaders
    // cannot run it, so the caller falls back as where the system has none.
    if (!ShaderLibrary::carriesShaderFormat(RenderShaderFormat::DXIL)) {
        std::fprintf(stderr, "This build carries no Direct3D 12 shaders.\n");
        return nullptr;
    }
    return createD3D12Interface();
}

// Applies the same shader test as createRenderInterface, so an automatic choice does not begin
// with a Direct3D 12 that would be refused there.
UserConfiguration::GraphicsAPI ApplicationComponents::automaticGraphicsAPI() {
    const GraphicsAPI api = UserConfiguration::resolveGraphicsAPI(GraphicsAPI::Automatic);
    if (api == GraphicsAPI::D3D12 && !ShaderLibrary::carriesShaderFormat(RenderShaderFormat::DXIL)) {
        return GraphicsAPI::Vulkan;
    }
    return api;
}

WindowSystem& ApplicationComponents::windowSystem() {
    return WindowSystem::sdl();
}

// The standard library may answer 0 when it cannot tell; the constructor raises that to 1.
std::uint32_t ApplicationComponents::hardwareThreads() {
    return std::thread::hardware_concurrency();
}

std::unique_ptr<Interpreter> ApplicationComponents::createInterpreter() {
    return std::make_unique<Interpreter>();
}

// Null components stand for the default ones. No graphics object is made here; that waits for
// setup.
Application::Application(const ApplicationCore& core, const ApplicationConfiguration& configuration,
                         std::unique_ptr<ApplicationComponents> components)
    : core(core), components_(components ? std::move(components) : std::make_unique<ApplicationComponents>()) {
    FileDialog::initialize();
    if (configuration.appId != appId) {
        appId = configuration.appId;
        dataPath = configuration.dataPath;
    }
    useLocalAppData = configuration.useLocalAppData;
    useConfigurationFile = configuration.useConfigurationFile;
    threadsAvailable = std::max<std::uint32_t>(1, components_->hardwareThreads());
    // Replaces whatever folder was set above, the configured one included.
    if (useLocalAppData) {
        dataPath = ApplicationPaths::localAppDataPath(appId);
    }
    if (!dataPath.empty()) {
        std::error_code error;
        // The error_code form reports failure without throwing, and a folder that already exists
        // is no error.
        std::filesystem::create_directories(dataPath, error);
        if (error) {
            // The folder holds only conveniences (the inspector's layout), so the renderer goes
            // on without one, as it does where the system names no folder.
            warnDataFolderUnusable(dataPath, error);
            dataPath.clear();
        }
    }
    paths.setDataPath(dataPath);
}

// Leaves the teardown hook out. After end the pointers that release destroys are already null, so
// this second pass has nothing left to free.
Application::~Application() {
    release(false);
}

// Makes the parts in order of need: settings, state, window, device, plan, then the queues. A
// failure returns at once and leaves what was made so far in the members, where release frees it
// later.
Application::SetupResult Application::setup(std::uint32_t threadId) {
    if (!components_->loadDynamicLibraries()) {
        std::fprintf(stderr,
                     "Failed to load dynamic libraries. Make sure the dependencies are next to the executable.\n");
        return SetupResult::DynamicLibrariesNotFound;
    }
    // When nothing was loaded, the settings in memory are written out so that the next start finds
    // a file. Both calls do nothing if configuration files are switched off.
    if (!loadConfiguration()) {
        saveConfiguration();
    }

    interpreter = components_->createInterpreter();
    // The callback holds its own copy of checkInterrupts and accepts a null one, so a host may
    // leave it out.
    state = std::make_unique<State>(core.rdram, ConsoleRDRAMSize, core.miInterruptRegister,
                                    [checkInterrupts = core.checkInterrupts](State*) {
                                        if (checkInterrupts != nullptr) {
                                            checkInterrupts();
                                        }
                                    });
    interpreter->setState(state.get());

    appWindow = std::make_unique<ApplicationWindow>(components_->windowSystem());
    // A host that brings its own window has it adopted; otherwise one is made. Either way it has
    // to exist before the swap chain, which is created on its handle.
    if (core.window != nullptr) {
        appWindow->setup(static_cast<NativeWindow>(core.window), this, threadId);
    } else {
        appWindow->createWindow("Vaelo", this);
    }
    appWindow->detectRefreshRate();

    // Kept apart because chosenGraphicsAPI may change below. userConfig.graphicsAPI stays
    // Automatic through a fallback, so a later save does not pin the player to Vulkan.
    const bool automatic = userConfig.graphicsAPI == GraphicsAPI::Automatic;
    chosenGraphicsAPI = automatic ? components_->automaticGraphicsAPI() : userConfig.graphicsAPI;
    if (chosenGraphicsAPI == GraphicsAPI::Metal) {
        std::fprintf(stderr, "Metal is not supported on this platform. Please select a different Graphics API.\n");
        return SetupResult::InvalidGraphicsAPI;
    }
    if (chosenGraphicsAPI != GraphicsAPI::D3D12 && chosenGraphicsAPI != GraphicsAPI::Vulkan) {
        std::fprintf(stderr, "Unknown Graphics API specified in configuration.\n");
        return SetupResult::InvalidGraphicsAPI;
    }

    // Reads chosenGraphicsAPI at each call, so a caller changes the member and calls again to try
    // another one. After a missing device the interface is still held, which is why callers
    // destroy both before a retry.
    const auto createInterfaceAndDevice = [&]() {
        renderInterface = components_->createRenderInterface(chosenGraphicsAPI);
        if (renderInterface == nullptr) {
            std::fprintf(stderr, "Unable to initialize graphics API.\n");
            return SetupResult::GraphicsAPINotFound;
        }
        device = renderInterface->createDevice();
        if (device == nullptr) {
            std::fprintf(stderr, "Unable to find compatible graphics device.\n");
            return SetupResult::GraphicsDeviceNotFound;
        }
        return SetupResult::Success;
    };
    if (const SetupResult result = createInterfaceAndDevice(); result != SetupResult::Success) {
        // Automatic promised only a back end that works, so a Direct3D 12 this machine cannot
        // start gives way to Vulkan without troubling the player.
        if (!automatic || chosenGraphicsAPI != GraphicsAPI::D3D12) {
            return result;
        }
        // The device goes before the interface that created it, as in release; it may still be
        // null here.
        destroy(device);
        destroy(renderInterface);
        chosenGraphicsAPI = GraphicsAPI::Vulkan;
        if (const SetupResult vulkanResult = createInterfaceAndDevice(); vulkanResult != SetupResult::Success) {
            return vulkanResult;
        }
    }

    setupPlan = planSetup(planInput(userConfig, chosenGraphicsAPI, *device, threadsAvailable));
    // The plan can reject the device that did start. Unlike the fallback above, this step does not
    // ask whether the choice was automatic; the decision is the plan's alone.
    if (setupPlan.switchToVulkan) {
        destroy(device);
        destroy(renderInterface);
        chosenGraphicsAPI = GraphicsAPI::Vulkan;
        if (const SetupResult result = createInterfaceAndDevice(); result != SetupResult::Success) {
            return result;
        }
        // The second plan is worked out from the Vulkan device, but hardwareResolve is carried
        // over from the first one. Everything else in the first plan is dropped.
        const bool hardwareResolve = setupPlan.hardwareResolve;
        setupPlan = planSetup(planInput(userConfig, chosenGraphicsAPI, *device, threadsAvailable));
        setupPlan.hardwareResolve = hardwareResolve;
    }
    // Written back before msaaSampleCount is read below, so the parts are built for the level the
    // plan settled on and not the one asked for.
    userConfig.antialiasing = setupPlan.antialiasing;

    // Runs once the final device is known and before any part is built on it. The hook is lent the
    // pointers; both objects stay the Application's.
    if (const SetupHook hook = getSetupHook()) {
        hook(renderInterface.get(), device.get());
    }

    RendererPartsPlan plan;
    plan.usesHDR = setupPlan.usesHDR;
    plan.hardwareResolve = setupPlan.hardwareResolve;
    plan.multisampling =
        makeRenderMultisampling(userConfig.msaaSampleCount(), device->getCapabilities().sampleLocations);
    plan.compileThreads = setupPlan.compileThreads;
    plan.ubershaderThreads = setupPlan.ubershaderThreads;
    plan.streamWorkers = setupPlan.streamWorkers;
    // Has to come before anything that touches textureCache, sharedQueueState or the queues, all
    // of which are used from here on.
    buildParts(*renderInterface, *device, plan);
    textureCache->setMemoryBudget(setupPlan.textureMemoryBudget);

    presentGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    // Made from the present worker's command queue, so the worker must exist first, and release
    // frees the swap chain before that worker.
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(
        appWindow->windowHandle, setupPlan.swapChainTextureCount, RenderFormat::B8G8R8A8_UNORM);

    {
        // A new configuration for the workload thread; the shared targets are still to be made.
        std::lock_guard lock(sharedQueueState->configurationMutex);
        sharedQueueState->userConfig = userConfig;
        sharedQueueState->configurationChanged = true;
        sharedQueueState->renderTargetsInvalid = false;
        sharedQueueState->configurationSeen = false;
    }
    // This and the next call take configurationMutex themselves, so the block above has to end
    // before them.
    updateEmulatorConfig();
    updateEnhancementConfig();
    {
        std::lock_guard lock(sharedQueueState->configurationMutex);
        // The flag is raised only on a real difference, so a size that already matches does not
        // announce a change.
        if (swapChain->getWidth() != sharedQueueState->swapChainWidth ||
            swapChain->getHeight() != sharedQueueState->swapChainHeight) {
            sharedQueueState->swapChainWidth = swapChain->getWidth();
            sharedQueueState->swapChainHeight = swapChain->getHeight();
            sharedQueueState->swapChainSizeChanged = true;
        }
        sharedQueueState->displayRefreshRate = appWindow->getRefreshRate();
    }
    // The local variable hides the method of the same name, hence the explicit this.
    RendererParts parts = this->parts(interpreter.get(), device.get(), chosenGraphicsAPI);

    WorkloadQueueSetup workloadSetup = parts.workloadQueueSetup();
    // The two queues point at each other: each setup is given the other queue, so both objects
    // must exist before either is set up.
    workloadSetup.presentQueue = presentQueue.get();
    workloadQueue->setup(workloadSetup);

    PresentQueueSetup presentSetup;
    presentSetup.window = appWindow.get();
    presentSetup.device = device.get();
    presentSetup.swapChain = swapChain.get();
    presentSetup.presentWorker = presentGraphicsWorker.get();
    presentSetup.workloadQueue = workloadQueue.get();
    presentSetup.sharedState = sharedQueueState.get();
    presentSetup.shaderLibrary = shaderLibrary.get();
    presentSetup.graphicsAPI = static_cast<std::uint32_t>(chosenGraphicsAPI);
    presentQueue->setup(presentSetup);

    // The state comes after both queues. It is lent the two timers that processDisplayLists and
    // updateScreen restart, so they have to outlive it; release destroys the state while the
    // timers, being members, still stand.
    StateSetup stateSetup = parts.stateSetup();
    stateSetup.application = this;
    stateSetup.window = appWindow.get();
    stateSetup.swapChain = swapChain.get();
    stateSetup.applicationTimers[0] = &displayListTimer;
    stateSetup.applicationTimers[1] = &screenUpdateTimer;
    state->setup(stateSetup);

    state->rdp->setGBI(interpreter->gbiManager.getRDPGBI());
    return SetupResult::Success;
}

// Takes one task from the game. With isHLE the interpreter runs a display list from the start
// address and the SP interrupt is raised afterwards; without it the addresses bound a raw RDP
// list. An end address of 0 means that no end was given, and is passed on as null.
void Application::processDisplayLists(std::uint8_t* rdram, std::uint32_t dlStartAddress, std::uint32_t dlEndAddress,
                                      bool isHLE) {
    if (state->debugger.paused) {
        // A paused renderer keeps the game running: it acknowledges the task without drawing.
        state->raiseDPInterrupt();
        if (isHLE) {
            state->raiseSPInterrupt();
        }
    } else if (isHLE) {
        displayListTimer.logAndRestart();
        interpreter->processDisplayLists(dlStartAddress, reinterpret_cast<DisplayList*>(rdram + dlStartAddress));
        state->raiseSPInterrupt();
    } else if (dlStartAddress > state->rdramSize ||
               (dlEndAddress != 0 && (dlEndAddress < dlStartAddress || dlEndAddress > state->rdramSize))) {
        // The DPC registers are the game's to write: a range the console's memory does not hold
        // would walk host memory outside RDRAM.
        std::fprintf(stderr, "[WARN] Raw RDP list 0x%08X-0x%08X lies outside RDRAM; nothing is drawn.\n",
                     dlStartAddress, dlEndAddress);
    } else {
        interpreter->processRDPLists(dlStartAddress, reinterpret_cast<DisplayList*>(rdram + dlStartAddress),
                                     dlEndAddress != 0 ? reinterpret_cast<DisplayList*>(rdram + dlEndAddress)
                                                       : nullptr);
    }

    // The request stays set until the save has been tried, so one made too early is looked at
    // again after the next list.
    if (state->saveRequested != 0) {
        bool applied = false;
        {
            // The lock is held just to read the flag. The file is written after it is released, so
            // the disk does not hold up whoever needs the configuration.
            std::lock_guard lock(sharedQueueState->configurationMutex);
            applied = sharedQueueState->configurationSeen;
        }
        // Saved only once the workload thread runs on the configuration: what is written is what
        // the user sees.
        if (applied) {
            saveConfiguration();
            state->saveRequested = 0;
        }
    }
}

void Application::updateScreen() {
    appWindow->installSdlEventFilter();
    // The state was given this timer in setup, as applicationTimers[1].
    screenUpdateTimer.logAndRestart();
    state->updateScreen(core.readVI(), false);
}

// Brings the renderer to rest before its shaders are replaced. The latest workload and the latest
// present are waited for, then both threads are synchronised, and only then is the shader cache
// emptied, when no queued work should still need its contents. Needs a finished setup, as nothing
// here is checked for null.
void Application::drainQueues() {
    workloadQueue->waitForWorkloadId(state->workloadId);
    presentQueue->waitForPresentId(state->presentId);
    workloadQueue->syncWithThread();
    presentQueue->syncWithThread();
    shaderCache->discardAndWait();
    shaderCache->reset();
}

// Rebuilds whatever depends on the sample count, after the user has changed antialiasing. Without
// sample locations on the device it changes nothing, which is also why true can be passed to
// makeRenderMultisampling further down.
void Application::updateMultisampling() {
    const RenderDeviceCapabilities& capabilities = device->getCapabilities();
    if (!capabilities.sampleLocations) {
        return;
    }
    // The graphics settings and the inspector may ask for a count the device cannot do: the
    // rule of set-up applies, antialiasing goes off rather than building targets that fail.
    const UserConfiguration::Antialiasing antialiasing = supportedAntialiasing(
        userConfig, device->getSampleCountsSupported(RenderTarget::colorBufferFormat(shaderLibrary->usesHDR)),
        device->getSampleCountsSupported(RenderFormat::D32_FLOAT));
    // Published only if the level had to be lowered, so that the queue side's copy agrees with
    // what is built below.
    if (antialiasing != userConfig.antialiasing) {
        userConfig.antialiasing = antialiasing;
        updateUserConfig();
    }

    drainQueues();
    const RenderMultisampling multisampling = makeRenderMultisampling(userConfig.msaaSampleCount(), true);
    // The order matters from here: the shader cache is set up from the library, so the library
    // gets its multisampling shaders first. The old targets are then dropped, and the queue and
    // state are told last.
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary, multisampling);
    {
        // The render target manager is shared and has its own mutex, separate from the
        // configuration's. Old targets go before the new count is set, so none with the former
        // count remains.
        std::lock_guard lock(sharedQueueState->renderTargetMutex);
        sharedQueueState->renderTargetManager.destroyAll();
        sharedQueueState->renderTargetManager.setMultisampling(multisampling);
    }
    workloadQueue->updateMultisampling();
    state->updateMultisampling();
    // There may be no ubershader. If there is one, the call returns only when its pipelines are
    // made.
    if (RasterShaderUber* ubershader = shaderCache->getUbershader()) {
        ubershader->waitForPipelineCreation();
    }
}

// Hands the settings over as a copy, so later edits to userConfig stay private until the next
// call. Clearing configurationSeen holds back a requested save in processDisplayLists until the
// flag is set again. Set-up does the same but leaves the targets marked valid, as none exist yet.
void Application::updateUserConfig() {
    std::lock_guard lock(sharedQueueState->configurationMutex);
    sharedQueueState->userConfig = userConfig;
    sharedQueueState->configurationChanged = true;
    sharedQueueState->renderTargetsInvalid = true;
    sharedQueueState->configurationSeen = false;
}

// Copies the values and raises no flag, unlike updateUserConfig; the same holds for
// updateEnhancementConfig.
void Application::updateEmulatorConfig() {
    std::lock_guard lock(sharedQueueState->configurationMutex);
    sharedQueueState->emulatorConfig = emulatorConfig;
}

void Application::updateEnhancementConfig() {
    std::lock_guard lock(sharedQueueState->configurationMutex);
    sharedQueueState->enhancementConfig = enhancementConfig;
}

void Application::setFullScreen(bool fullScreen) {
    appWindow->setFullScreen(fullScreen);
}

// The orderly way out: unlike the destructor it runs the teardown hook, and it closes what
// FileDialog::initialize opened in the constructor.
void Application::end() {
    release(true);
    FileDialog::shutdown();
}

// Goes first because the event filters take a null state as the sign to leave the inspector alone.
// The interpreter and the window are not freed here; they last as long as the Application or until
// another setup replaces them.
void Application::release(bool callTeardownHook) {
    destroy(state);
    // The present thread waits for workloads and the workload thread for presents: both threads
    // end before either queue is freed.
    if (presentQueue != nullptr) {
        presentQueue->shutdown();
    }
    if (workloadQueue != nullptr) {
        workloadQueue->shutdown();
    }
    destroy(workloadQueue);
    destroy(presentQueue);
    // At this point both queues are gone while the device still lives, so a hook can free what it
    // made on the device in the setup hook.
    if (callTeardownHook) {
        if (const TeardownHook hook = getTeardownHook()) {
            hook();
        }
    }
    for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
        destroy(uploader);
    }
    // From here users go before what they use: the caches and workers before the device, the swap
    // chain before the present worker whose queue made it, and the device before its interface.
    destroy(sharedQueueState);
    destroy(shaderCache);
    destroy(textureCache);
    destroy(framebufferGraphicsWorker);
    destroy(textureDirectWorker);
    destroy(textureCopyWorker);
    destroy(swapChain);
    destroy(workloadGraphicsWorker);
    destroy(presentGraphicsWorker);
    destroy(shaderLibrary);
    destroy(device);
    destroy(renderInterface);
}

// The pointer is borrowed, and null before setup and after release.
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
    // Runs whatever load answered, so the settings are checked before setup reads them even if the
    // file was only partly usable.
    userConfig.validate();
    return loaded;
}

bool Application::saveConfiguration() {
    if (!useConfigurationFile || paths.isEmpty()) {
        return false;
    }
    std::error_code error;
    // Its error is not looked at; the directory test below decides, and it also catches a plain
    // file standing under that name.
    std::filesystem::create_directories(paths.dataPath, error);
    if (!std::filesystem::is_directory(paths.dataPath, error)) {
        return false;
    }
    // Truncating keeps the tail of a longer old file from surviving behind the new text, and
    // binary mode stops Windows from turning line feeds into pairs.
    std::ofstream stream(paths.configurationPath, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream.is_open()) {
        return false;
    }
    return userConfig.save(stream);
}

// Follows developer mode, the same switch that lets windowMessageFilter pass messages to the
// inspector.
bool Application::usesWindowMessageFilter() {
    return userConfig.developerMode;
}

// True means that the event was used up here. The inspector has first call and the debug keys
// follow, so a function key the inspector takes does nothing else.
bool Application::sdlEventFilter(SDL_Event* event) {
    // A key that the UI captures for a binding is the capture's alone: its press, repeats and
    // release pass by the inspector and the debug keys.
    if ((event->type == sdlKeyDown || event->type == sdlKeyUp) && isKeyTakenByCapture(event->key.keysym.scancode)) {
        return false;
    }
    if (userConfig.developerMode && presentQueue != nullptr && state != nullptr && !FileDialog::isOpen.load()) {
        // The mutex must be free again before handleDebugKeyEvent, because F1 ends in onDebugKey,
        // which locks it too. That is why the lock lives in this inner block.
        std::lock_guard lock(presentQueue->inspectorMutex);
        if (presentQueue->inspector != nullptr && presentQueue->inspector->processSDLEvent(event)) {
            return true;
        }
    }
    return handleDebugKeyEvent(event);
}

bool Application::handleDebugKeyEvent(const SDL_Event* event) {
    // The type is tested first, since the key part of the event union holds meaning for key events
    // alone.
    if (event->type != sdlKeyDown) {
        return false;
    }
    const std::int32_t scancode = event->key.keysym.scancode;
    if (scancode < scancodeF1 || scancode > scancodeF4) {
        return false;
    }
    // Scancodes become indices from 0: F3 is 60, and 60 - 58 = 2.
    onDebugKey(static_cast<std::uint32_t>(scancode - scancodeF1));
    return true;
}

// The native counterpart of sdlEventFilter, with the same conditions and the same release of the
// mutex before onDebugKey. Virtual key 0x73 gives index 3, so F4 means the same by either route.
bool Application::windowMessageFilter(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (userConfig.developerMode && presentQueue != nullptr && state != nullptr && !FileDialog::isOpen.load()) {
        std::lock_guard lock(presentQueue->inspectorMutex);
        if (presentQueue->inspector != nullptr &&
            presentQueue->inspector->processWindowMessage(message, wParam, lParam)) {
            return true;
        }
    }
    if (message == windowMessageKeyDown && wParam >= virtualKeyF1 && wParam <= virtualKeyF4) {
        onDebugKey(static_cast<std::uint32_t>(wParam - virtualKeyF1));
        return true;
    }
    return false;
}

// Carries out a debug key by its index, 0 for F1 to 3 for F4. Only F1 asks for developer mode; the
// two switches work without it.
void Application::onDebugKey(std::uint32_t keyIndex) {
    switch (keyIndex) {
    case 0: {
        if (!userConfig.developerMode) {
            std::fprintf(stdout, "Inspector is not available: developer mode is not enabled in the configuration.\n");
            return;
        }
        if (presentQueue == nullptr) {
            return;
        }
        // Opening and closing both happen under this mutex, which the event filters hold while
        // they use the inspector, so they cannot meet one that is half made or half destroyed.
        std::lock_guard lock(presentQueue->inspectorMutex);
        if (presentQueue->inspector != nullptr) {
            presentQueue->inspector.reset();
            return;
        }
        // Without a registered factory the key does nothing.
        if (const InspectorFactory factory = getInspectorFactory()) {
            InspectorCreateInfo createInfo;
            createInfo.device = device.get();
            createInfo.swapChain = swapChain.get();
            createInfo.graphicsAPI = chosenGraphicsAPI;
#ifdef _WIN32
            // The window is a native one here; the inspector reads SDL's events only where SDL has
            // the window.
            createInfo.window = appWindow != nullptr ? appWindow->sdlWindow : nullptr;
#else
            createInfo.window = appWindow != nullptr ? appWindow->windowHandle : nullptr;
#endif
            if (!paths.isEmpty()) {
                createInfo.layoutPath = paths.imguiPath;
            }
            presentQueue->inspector = factory(createInfo);
            // Records whether the last attempt to open worked; closing the inspector does not
            // clear it.
            inspectorOpened = presentQueue->inspector != nullptr;
        }
        return;
    }
    // F3 and F4 flip atomic flags, so neither needs the inspector's mutex. The null checks cover a
    // press before setup or after release.
    case 2:
        if (presentQueue != nullptr) {
            invert(presentQueue->forceRDRAMPresent);
        }
        return;
    case 3:
        if (textureCache != nullptr) {
            invert(textureCache->textureMap.replacementsEnabled);
        }
        return;
    default:
        // F2 has no action of its own; the key is consumed all the same.
        return;
    }
}

} // namespace Vaelo
