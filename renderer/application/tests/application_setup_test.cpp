// Set-up, end and the per-frame operations of the renderer application over the recording
// mock of the render interface: the order of what is built and released, every failure path,
// and the operations' effects on the State, the shared state and the window input.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "recording_back_end.h"
#include "test_support/scoped_environment.h"
#include "vaelo/application.h"
#include "vaelo/file_dialog.h"
#include "vaelo/inspector.h"
#include "vaelo/rdram_range.h"

namespace {

using Vaelo::Application;
using Vaelo::UserConfiguration;
using Vaelo::testing::RecordingBackEnd;
using Vaelo::testing::RecordingComponents;
using GraphicsAPI = UserConfiguration::GraphicsAPI;
using SetupResult = Application::SetupResult;

// What the hooks saw; the hooks are plain function pointers, so they report through globals.
struct HookRecord {
    // Must point at the application before its set-up or end runs, since both hooks read its
    // members through this pointer without a null check.
    Application* app = nullptr;
    RecordingBackEnd* backEnd = nullptr;
    int setupCalls = 0;
    bool setupSawInterfaceAndDevice = false;
    bool setupBeforeUploaders = false;
    int teardownCalls = 0;
    // Both teardown flags are worked out inside the hook, because the members they look at no
    // longer show the halfway state once end has returned.
    bool teardownAfterStateAndQueues = false;
    bool teardownBeforeWorkersAndDevice = false;
    std::vector<std::string> threadsAtTeardown;
};
// SetUp replaces the whole record before each test, so counts start at zero and no pointer to an
// earlier test's application stays behind.
HookRecord hooks;

// Compares the pointers it is given with the application's own members, so it also shows that
// set-up stored the interface and the device before calling out. Uploaders and framebuffer worker
// that are still null show that the hook runs ahead of them.
void setupHook(Vaelo::RenderInterface* renderInterface, Vaelo::RenderDevice* device) {
    ++hooks.setupCalls;
    hooks.setupSawInterfaceAndDevice =
        renderInterface == hooks.app->renderInterface.get() && device == hooks.app->device.get() && device != nullptr;
    hooks.setupBeforeUploaders =
        hooks.app->bufferUploaders[0] == nullptr && hooks.app->framebufferGraphicsWorker == nullptr;
    // Goes into the same log as the device's calls, which lets the ordering test place the hook
    // between them.
    hooks.backEnd->mockLog->add("setupHook");
}

// Looks at the application in the middle of end: the State and both queues must already be gone,
// while the uploaders, the swap chain, the present worker and the device must still exist.
void teardownHook() {
    ++hooks.teardownCalls;
    Application& app = *hooks.app;
    hooks.teardownAfterStateAndQueues =
        app.state == nullptr && app.workloadQueue == nullptr && app.presentQueue == nullptr;
    hooks.teardownBeforeWorkersAndDevice = app.bufferUploaders[0] != nullptr && app.swapChain != nullptr &&
                                           app.presentGraphicsWorker != nullptr && app.device != nullptr;
    // Sampled here rather than after end, as only this moment can tell whether the queue threads
    // stopped before the hook.
    hooks.threadsAtTeardown = Vaelo::testing::rendererThreads();
    hooks.backEnd->mockLog->add("teardownHook");
}

// The callback takes no arguments, so its count lives in a global that SetUp sets back to zero.
std::uint32_t interruptChecks = 0;
void countInterruptCheck() {
    ++interruptChecks;
}

// Runs a real Application over the recording back end, with an SDL window, RDRAM and registers
// owned by the fixture. The core holds plain pointers into these members, so they must outlive the
// application; app_ is declared last and is reset first in TearDown.
class ApplicationOverMockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // window.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
#ifdef _WIN32
        // Hidden: Wine on an X server without a window manager takes 2 s to end a shown window,
        // waiting for a withdrawal no manager confirms.
        window_ = SDL_CreateWindow("host", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
#else
        window_ = SDL_CreateWindow("host", 0, 0, 320, 240, 0);
#endif
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        // Each register pointer leads to its own word of vi_, which starts at zero.
        for (std::size_t i = 0; i < std::size(core_.viRegisters); ++i) {
            core_.viRegisters[i] = &vi_[i];
        }
#ifdef _WIN32
        // The host's window is a native one there, made by SDL's own driver.
        core_.window = Vaelo::WindowSystem::sdl().nativeWindow(window_);
#else
        core_.window = window_;
#endif
        core_.rdram = rdram_.data();
        core_.miInterruptRegister = &mi_;
        core_.checkInterrupts = countInterruptCheck;
        interruptChecks = 0;
        // Clears the application pointer too; makeApplication fills it again before anything can
        // call a hook.
        hooks = {};
        hooks.backEnd = &backEnd_;
        // The hooks are global to the process, so TearDown has to take them out again or they
        // would act on a fixture that is gone.
        Vaelo::setRenderHooks(setupHook, nullptr, teardownHook);
    }
    void TearDown() override {
        // The application goes before the window it was given, also when a failed assertion left
        // the test before its call to end.
        app_.reset();
        Vaelo::setRenderHooks(nullptr, nullptr, nullptr);
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Replaces the fixture's application, which makes references from earlier calls invalid. The
    // new object is constructed before the old one is destroyed, so a test that wants the old one
    // gone first resets app_ itself. The default configuration uses neither a data folder nor a
    // configuration file.
    Application&
    makeApplication(Vaelo::ApplicationConfiguration configuration = {
                        .appId = "vaelo", .dataPath = {}, .useLocalAppData = false, .useConfigurationFile = false}) {
        app_ = std::make_unique<Application>(core_, configuration, std::make_unique<RecordingComponents>(backEnd_));
        // Set before the caller can run set-up, whose hook reads it.
        hooks.app = app_.get();
        return *app_;
    }
    // A set-up that succeeds, its messages swallowed.
    Application& setUpApplication() {
        // A fatal assertion needs a function that returns void, so a failed set-up is only
        // recorded here and the calling test goes on.
        Application& app = makeApplication();
        app.userConfig.graphicsAPI = GraphicsAPI::Vulkan;
        EXPECT_EQ(app.setup(7), SetupResult::Success);
        return app;
    }
    // The recording back end's own calls since the last clear.
    std::vector<std::string> takeCalls() {
        // Copied before the clear, so each expectation sees just the calls made since the one
        // before it.
        std::vector<std::string> calls = backEnd_.log.calls;
        backEnd_.log.clear();
        return calls;
    }

#ifdef _WIN32
    // SDL's own driver: its windows are native windows.
    test_support::ScopedEnvironment driver_{"SDL_VIDEODRIVER", nullptr};
#else
    // Members are constructed before SetUp runs, so the driver is chosen by the time SDL starts
    // its video there. The dummy driver needs no display.
    test_support::ScopedEnvironment driver_{"SDL_VIDEODRIVER", "dummy"};
#endif
    SDL_Window* window_ = nullptr;
    // Exactly the console's size, so that an end address equal to ConsoleRDRAMSize is the last one
    // that still fits.
    std::vector<std::uint8_t> rdram_ = std::vector<std::uint8_t>(Vaelo::ConsoleRDRAMSize);
    std::uint32_t mi_ = 0;
    std::uint32_t vi_[14] = {};
    Vaelo::ApplicationCore core_;
    RecordingBackEnd backEnd_;
    // Last of the members, so it is destroyed before the core, the registers and the back end it
    // works with.
    std::unique_ptr<Application> app_;
};

// Walks the failures in the order set-up meets them. Each row gives the result, the exact message,
// the calls made up to that point and the objects that exist afterwards.
TEST_F(ApplicationOverMockTest, EachSetupFailurePrintsItsLineAndBuildsNothingAfterIt) {
    struct Case {
        const char* name;
        bool librariesLoad;
        bool deviceAvailable;
        GraphicsAPI configured;
        SetupResult result;
        const char* message;
        // What exists afterwards.
        bool interpreter;
        bool renderInterface;
        std::vector<std::string> calls;
    };
    // Metal and the unknown value 9 are turned down before an interface is asked for, so their
    // calls end at loadDynamicLibraries. The D3D12 row does ask, and gets null from the recording
    // back end. The last row gets its interface but no device.
    const Case cases[] = {
        {"library load",
         false,
         true,
         GraphicsAPI::Vulkan,
         SetupResult::DynamicLibrariesNotFound,
         "Failed to load dynamic libraries. Make sure the dependencies are next to the executable.\n",
         false,
         false,
         {"loadDynamicLibraries"}},
        {"Metal",
         true,
         true,
         GraphicsAPI::Metal,
         SetupResult::InvalidGraphicsAPI,
         "Metal is not supported on this platform. Please select a different Graphics API.\n",
         true,
         false,
         {"loadDynamicLibraries"}},
        {"unknown API",
         true,
         true,
         static_cast<GraphicsAPI>(9),
         SetupResult::InvalidGraphicsAPI,
         "Unknown Graphics API specified in configuration.\n",
         true,
         false,
         {"loadDynamicLibraries"}},
        {"null interface",
         true,
         true,
         GraphicsAPI::D3D12,
         SetupResult::GraphicsAPINotFound,
         "Unable to initialize graphics API.\n",
         true,
         false,
         {"loadDynamicLibraries", "createRenderInterface D3D12"}},
        {"null device",
         true,
         false,
         GraphicsAPI::Vulkan,
         SetupResult::GraphicsDeviceNotFound,
         "Unable to find compatible graphics device.\n",
         true,
         true,
         {"loadDynamicLibraries", "createRenderInterface Vulkan"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The back end outlives the loop, so each row sets both switches; otherwise the first
        // row's failing load would carry over into the rest.
        backEnd_.librariesLoad = c.librariesLoad;
        backEnd_.deviceAvailable = c.deviceAvailable;
        Application& app = makeApplication();
        app.userConfig.graphicsAPI = c.configured;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app.setup(0), c.result);
        // Compares the whole output, so a second line or a different wording fails as well.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(takeCalls(), c.calls);
        EXPECT_EQ(app.interpreter != nullptr, c.interpreter);
        EXPECT_EQ(app.state != nullptr, c.interpreter);
        EXPECT_EQ(app.appWindow != nullptr, c.interpreter);
        EXPECT_EQ(app.renderInterface != nullptr, c.renderInterface);
        // Null in every row, also in the last one, where the interface exists but gives no device.
        // Nothing that depends on a device may be there either.
        EXPECT_EQ(app.device, nullptr);
        EXPECT_EQ(app.bufferUploaders[0], nullptr);
        EXPECT_EQ(app.swapChain, nullptr);
        EXPECT_EQ(app.sharedQueueState, nullptr);
        // The hook needs a device to be handed over, and no row gets that far.
        EXPECT_EQ(hooks.setupCalls, 0);
        // Deleted by its owner without end: what was built goes, the teardown hook is not called.
        app_.reset();
        EXPECT_EQ(hooks.teardownCalls, 0);
        // Drops what the destruction logged, so the next row's calls begin with its own
        // loadDynamicLibraries.
        takeCalls();
    }
}

// Uses the real components instead of the recording ones, as the loading itself is under test: it
// must succeed and print nothing.
TEST_F(ApplicationOverMockTest, ABuildWithoutDirect3D12ShadersNeedsNoShaderCompilerLibraries) {
    // On Windows none lies beside this test program: they are the system's compiler's, which no
    // build here can ship.
    ASSERT_FALSE(Vaelo::ShaderLibrary::carriesShaderFormat(Vaelo::RenderShaderFormat::DXIL));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vaelo::ApplicationComponents().loadDynamicLibraries());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ApplicationOverMockTest, AutomaticTakesABackEndThisBuildCanRunWithoutAWord) {
    // This build's shaders carry no DXIL, so Automatic never means Direct3D 12 here.
    EXPECT_FALSE(Vaelo::ShaderLibrary::carriesShaderFormat(Vaelo::RenderShaderFormat::DXIL));
    EXPECT_TRUE(Vaelo::ShaderLibrary::carriesShaderFormat(Vaelo::RenderShaderFormat::SPIRV));
    // Asks the real components; the table further down feeds set-up other answers through the
    // recording back end.
    EXPECT_EQ(Vaelo::ApplicationComponents().automaticGraphicsAPI(), GraphicsAPI::Vulkan);
    // Nor does the player's own choice start it (on Windows the system's Direct3D 12 would).
    testing::internal::CaptureStderr();
    EXPECT_EQ(Vaelo::ApplicationComponents().createRenderInterface(GraphicsAPI::D3D12), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "This build carries no Direct3D 12 shaders.\n");

    // The automaticAPI column is what the components answer when asked, and configured is what the
    // player has set. The two differ so that the fallback can be told from an explicit choice.
    struct Case {
        const char* name;
        GraphicsAPI automaticAPI;
        GraphicsAPI configured;
        SetupResult result;
        std::vector<std::string> interfaces;
    };
    // In the second row Automatic resolves to D3D12, the recording back end returns null for it,
    // and set-up tries Vulkan next, which gives two calls and a success. The third row fails at
    // the same interface but stops after one call, because D3D12 was asked for by name.
    const Case cases[] = {
        {"Automatic on this build",
         GraphicsAPI::Vulkan,
         GraphicsAPI::Automatic,
         SetupResult::Success,
         {"createRenderInterface Vulkan"}},
        // A build for a system with Direct3D 12 on a machine that cannot start it.
        {"Automatic where D3D12 fails",
         GraphicsAPI::D3D12,
         GraphicsAPI::Automatic,
         SetupResult::Success,
         {"createRenderInterface D3D12", "createRenderInterface Vulkan"}},
        // The player's own choice is held to: the caller falls back and says so.
        {"D3D12 chosen",
         GraphicsAPI::D3D12,
         GraphicsAPI::D3D12,
         SetupResult::GraphicsAPINotFound,
         {"createRenderInterface D3D12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backEnd_.automaticAPI = c.automaticAPI;
        Application& app = makeApplication();
        app.userConfig.graphicsAPI = c.configured;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app.setup(0), c.result);
        ::testing::internal::GetCapturedStderr();
        std::vector<std::string> interfaces;
        for (const std::string& call : takeCalls()) {
            // A search for the last match that may start only at position 0 is a test for a
            // prefix; it keeps the interface calls and drops the rest of the log.
            if (call.rfind("createRenderInterface", 0) == 0) {
                interfaces.push_back(call);
            }
        }
        EXPECT_EQ(interfaces, c.interfaces);
        if (c.result == SetupResult::Success) {
            // The API in use is kept apart from the player's setting: after the fallback
            // chosenGraphicsAPI says Vulkan, while the configuration still says Automatic.
            EXPECT_EQ(app.chosenGraphicsAPI, GraphicsAPI::Vulkan);
            EXPECT_EQ(app.userConfig.graphicsAPI, GraphicsAPI::Automatic);
            app.end();
        }
        // Destroyed before the log is cleared, so that its teardown calls do not show up in the
        // next row.
        app_.reset();
        takeCalls();
    }
}

// Follows one life of the application from set-up to end: first the state that set-up leaves, then
// the running threads, then what the teardown hook saw, and last the order of releases taken from
// the log.
TEST_F(ApplicationOverMockTest, SetupBuildsInOrderAndEndReleasesInOrderWithNoQueueThreadLeft) {
    // Colour and depth share the counts 1 and 2 but not 4. With MSAA4X asked for below,
    // supportedAntialiasing finds no common bit and returns None.
    backEnd_.deviceSettings.sampleCounts[Vaelo::RenderFormat::R8G8B8A8_UNORM] = Vaelo::COUNT_1 | Vaelo::COUNT_2;
    backEnd_.deviceSettings.sampleCounts[Vaelo::RenderFormat::D32_FLOAT] = Vaelo::COUNT_1 | Vaelo::COUNT_2;
    backEnd_.deviceSettings.capabilities.sampleLocations = true;
    backEnd_.deviceSettings.windowWidth = 800;
    backEnd_.deviceSettings.windowHeight = 600;
    Application& app = makeApplication();
    app.userConfig.graphicsAPI = GraphicsAPI::Automatic;
    app.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    // A value of 1 makes planSetup ask for three swap chain textures instead of two, which is the
    // "textures=3" expected in the log at the end.
    app.userConfig.displayBuffering = 1;
    ASSERT_EQ(app.setup(7), SetupResult::Success);

    EXPECT_EQ(app.chosenGraphicsAPI, GraphicsAPI::Vulkan);
    EXPECT_EQ(hooks.setupCalls, 1);
    EXPECT_TRUE(hooks.setupSawInterfaceAndDevice);
    EXPECT_TRUE(hooks.setupBeforeUploaders);
    EXPECT_EQ(app.appWindow->windowHandle, static_cast<Vaelo::NativeWindow>(core_.window));
    EXPECT_EQ(app.threadsAvailable, 4u);
    // From planSetup: 4 threads / 4 = 1 worker, which is also the lower limit that the plan keeps
    // for smaller machines.
    EXPECT_EQ(app.setupPlan.streamWorkers, 1u);
    // 4 samples are beyond this device: antialiasing is off, and so the shared copy says.
    EXPECT_EQ(app.userConfig.antialiasing, UserConfiguration::Antialiasing::None);
    // The same GBI object and not a copy: the pointers are compared.
    EXPECT_EQ(app.state->rdp->rawGBI, app.interpreter->gbiManager.getRDPGBI());
    {
        Vaelo::SharedQueueState& shared = *app.sharedQueueState;
        // The queue threads are already running, so the shared copy is read under its mutex.
        std::lock_guard lock(shared.configurationMutex);
        EXPECT_EQ(shared.userConfig, app.userConfig);
        // Changed but not yet seen: the configuration has been published, and no workload has come
        // along with which the workload thread would take it.
        EXPECT_TRUE(shared.configurationChanged);
        EXPECT_FALSE(shared.renderTargetsInvalid);
        EXPECT_FALSE(shared.configurationSeen);
        EXPECT_EQ(shared.swapChainWidth, 800u);
        EXPECT_EQ(shared.swapChainHeight, 600u);
        // The size counts as changed from the start, so the first user of the swap chain size does
        // not mistake it for an old one.
        EXPECT_TRUE(shared.swapChainSizeChanged);
    }
    // Each thread names itself once it runs: wait for the four names, with a generous bound.
    const char* const names[] = {"Vaelo Workload", "Vaelo Present", "Vaelo Idle", "Vaelo Buffer"};
    std::vector<std::string> threads;
    // Looks at the latest sample through the reference, so the list has to be filled again before
    // each call.
    const auto allNamed = [&] {
        return std::all_of(std::begin(names), std::end(names), [&](const char* name) {
            return std::find(threads.begin(), threads.end(), name) != threads.end();
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The comma operator takes a new sample before each check. When the time runs out the loop
    // just ends, and the expectations after it name the thread that is missing.
    while (threads = Vaelo::testing::rendererThreads(), !allNamed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const char* name : names) {
        EXPECT_NE(std::find(threads.begin(), threads.end(), name), threads.end()) << name;
    }

    app.end();
    EXPECT_EQ(hooks.teardownCalls, 1);
    EXPECT_TRUE(hooks.teardownAfterStateAndQueues);
    EXPECT_TRUE(hooks.teardownBeforeWorkersAndDevice);
    // "Vaelo Buffer" may still be in this list, since the uploaders exist until after the hook. By
    // the time the device is destroyed, no renderer thread at all may be left.
    for (const std::string& name : hooks.threadsAtTeardown) {
        EXPECT_TRUE(name != "Vaelo Workload" && name != "Vaelo Present" && name != "Vaelo Idle") << name;
    }
    EXPECT_TRUE(backEnd_.deviceDestroyed);
    EXPECT_EQ(backEnd_.threadsAtDeviceDestruction, std::vector<std::string>{});
    EXPECT_EQ(app.interpreter != nullptr, true) << "the interpreter and window stay until destruction";
    EXPECT_NE(app.appWindow, nullptr);

    // The mock's log, reduced to the steps: the hooks, the swap chain, the five workers' queues
    // (the renderer's four parts' first, in member order; the present worker's is the one the
    // swap chain is made on) and the device and interface.
    const std::vector<std::string> calls = takeCalls();
    // Collects the names of the device's queues in the order of their creation, because the log
    // reports a destruction by queue name and not by the worker that owned it.
    std::vector<std::string> queues;
    std::string presentQueue;
    for (const std::string& call : calls) {
        const std::size_t arrow = call.find("createCommandQueue");
        if (call.rfind("device#1 ", 0) == 0 && arrow != std::string::npos) {
            // What follows the arrow is the name of the new queue; the 3 skips the arrow and its
            // space.
            queues.push_back(call.substr(call.find("-> ") + 3));
        }
        const std::size_t swapChain = call.find(" createSwapChain");
        if (swapChain != std::string::npos) {
            // The text ahead of the call is the queue it was made on, which identifies the present
            // worker's queue whatever its number is.
            presentQueue = call.substr(0, swapChain);
        }
    }
    // Fatal, because the search that follows starts at the fifth entry and needs at least four to
    // exist.
    ASSERT_GE(queues.size(), 4u);
    ASSERT_NE(std::find(queues.begin() + 4, queues.end(), presentQueue), queues.end())
        << "the swap chain is made on a queue of the device's own, after the parts' workers";
    // Keeps the parts' four queues and puts the present one at index 4, so that each index matches
    // its name in workerNames. Queues created in between are dropped.
    queues.resize(4);
    queues.push_back(presentQueue);
    const std::vector<std::string> workerNames = {"Framebuffer Graphics", "Texture Direct", "Texture Copy",
                                                  "Workload Graphics", "Present Graphics"};
    std::vector<std::string> steps;
    for (const std::string& call : calls) {
        if (call == "setupHook" || call == "teardownHook" || call == "device#1 destroyed" ||
            call == "interface destroyed" || call == "swapChain#1 destroyed" ||
            call.find("createSwapChain") != std::string::npos) {
            // Cuts the swap chain's line before its format. In lines without that text the search
            // finds nothing, and substr then keeps the whole line.
            steps.push_back(call.substr(0, call.find(" format=")));
            continue;
        }
        for (std::size_t i = 0; i < 5; ++i) {
            // Turns a queue's destruction into its worker's name; other queues match no entry and
            // leave no step.
            if (call == queues[i] + " destroyed") {
                steps.push_back(workerNames[i] + " destroyed");
            }
        }
    }
    // Between set-up and teardown only the swap chain's creation counts as a step. On the way out
    // the swap chain goes before the present queue it was made on, the device after all five
    // workers, and the interface last.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "setupHook",
                         queues[4] + " createSwapChain textures=3",
                         "teardownHook",
                         "Framebuffer Graphics destroyed",
                         "Texture Direct destroyed",
                         "Texture Copy destroyed",
                         "swapChain#1 destroyed",
                         "Workload Graphics destroyed",
                         "Present Graphics destroyed",
                         "device#1 destroyed",
                         "interface destroyed",
                     }));
}

// The present thread waits for the workload its request names; ending the application then must
// not free the workload queue under it (the thread wakes inside the queue's wait).
TEST_F(ApplicationOverMockTest, EndWhileThePresentThreadWaitsForAWorkloadFreesNothingInUse) {
    Application& app = setUpApplication();
    Vaelo::PresentQueue& present = *app.presentQueue;
    // Filled in while the slot is still behind the write cursor; advancing the cursor is what
    // hands the request to the present thread.
    Vaelo::PresentRequest& request = present.requests[present.writeCursor];
    request.presentId = 1;
    // No workload with this number is submitted, so the wait for it cannot finish by itself and
    // end has to break it.
    request.workloadId = 1000;
    ASSERT_TRUE(present.advanceWriteCursor());
    for (;;) {
        std::lock_guard lock(present.ringMutex);
        // Equal cursors mean that the present thread has taken the request out of the ring.
        // Calling end earlier could stop the thread before it reaches the wait that this test is
        // about.
        if (present.readCursor == present.writeCursor) {
            break;
        }
        std::this_thread::yield();
    }
    // Returns only if the waiting thread can be woken; a wait that ignored the shutdown would hang
    // the test here.
    app.end();
    EXPECT_EQ(app.presentQueue, nullptr);
    EXPECT_EQ(app.workloadQueue, nullptr);
}

TEST_F(ApplicationOverMockTest, DisplayListsPauseRawRangesAndSaveRequests) {
    // The process id keeps runs that go on at the same time apart. The folder is removed first, as
    // an earlier run with the same id may have left one.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vaelo_application_setup_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // Turns the configuration file on, unlike the fixture's default, because the save request at
    // the end needs a file to write.
    Application& app =
        makeApplication({.appId = "other", .dataPath = folder, .useLocalAppData = false, .useConfigurationFile = true});
    ASSERT_EQ(app.setup(0), SetupResult::Success);
    takeCalls();
    EXPECT_TRUE(std::filesystem::exists(app.paths.configurationPath)) << "written when it could not be read";
    // Removed so that its later presence can only come from the save request.
    std::filesystem::remove(app.paths.configurationPath);
    const auto base = reinterpret_cast<std::uintptr_t>(rdram_.data());
    // The log shows host pointers as decimal numbers, so the expected text is built from the
    // buffer's address plus the RDRAM offset.
    const auto at = [&](std::uint32_t offset) { return std::to_string(base + offset); };

    // Paused: DP always, SP with HLE, each followed by the host's check; nothing interpreted.
    app.state->debugger.paused = true;
    app.processDisplayLists(rdram_.data(), 0x100, 0, true);
    // 0x20 for DP plus 0x01 for SP gives 0x21, and two interrupts give two checks. Without HLE
    // only 0x20 remains.
    EXPECT_EQ(mi_, 0x21u);
    EXPECT_EQ(interruptChecks, 2u);
    mi_ = 0;
    app.processDisplayLists(rdram_.data(), 0x100, 0x200, false);
    EXPECT_EQ(mi_, 0x20u);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{});
    app.state->debugger.paused = false;

    // A game list: the address and its host pointer, then SP.
    mi_ = 0;
    app.processDisplayLists(rdram_.data(), 0x100, 0, true);
    // Cleared beforehand and compared for equality, so an additional DP bit would fail here.
    EXPECT_EQ(mi_, Vaelo::State::miInterruptSP);
    // Raw RDP lists: end 0 passes no end pointer; a range the RDRAM does not hold is refused with
    // one line.
    app.processDisplayLists(rdram_.data(), 0x200, 0, false);
    app.processDisplayLists(rdram_.data(), 0x200, 0x300, false);
    // The end is exclusive, so a list that stops exactly at the size of RDRAM is still accepted; 8
    // bytes more are refused below.
    app.processDisplayLists(rdram_.data(), 0x200, Vaelo::ConsoleRDRAMSize, false);
    // The addresses are logged in decimal: 0x100 is 256 and 0x200 is 512. The first raw list has 0
    // in place of an end pointer.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{
                               "processDisplayLists 256 " + at(0x100), "processRDPLists 512 " + at(0x200) + " 0",
                               "processRDPLists 512 " + at(0x200) + " " + at(0x300),
                               "processRDPLists 512 " + at(0x200) + " " + at(Vaelo::ConsoleRDRAMSize)}));
    // In turn: an end before its start, an end 8 bytes too far, a start too far with no end given,
    // and a pair near the top of 32 bits whose order is right but which lies far outside.
    for (const auto& [start, end] : {std::pair<std::uint32_t, std::uint32_t>{0x300, 0x200},
                                     {0x200, Vaelo::ConsoleRDRAMSize + 8},
                                     {Vaelo::ConsoleRDRAMSize + 8, 0},
                                     {0xFFFFFFF0, 0xFFFFFFF8}}) {
        ::testing::internal::CaptureStderr();
        app.processDisplayLists(rdram_.data(), start, end, false);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_NE(printed.find("outside RDRAM"), std::string::npos) << printed;
    }
    // A refused range must not reach the interpreter at all, not even in part.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{});

    // A save request waits until the workload thread took the configuration.
    app.userConfig.refreshRateTarget = 90;
    app.updateUserConfig();
    app.state->saveRequested = 1;
    app.processDisplayLists(rdram_.data(), 0x100, 0, true);
    // The request stays set after a display list that could not carry it out, so it is put off and
    // not lost.
    EXPECT_EQ(app.state->saveRequested, 1);
    EXPECT_FALSE(std::filesystem::exists(app.paths.configurationPath));
    {
        // What the workload thread does when it takes the configuration with a workload.
        std::lock_guard lock(app.sharedQueueState->configurationMutex);
        app.sharedQueueState->configurationChanged = false;
        app.sharedQueueState->configurationSeen = true;
    }
    // The save is done while a display list is processed, so one more call is needed after the
    // flags have changed; it writes the file and clears the request.
    app.processDisplayLists(rdram_.data(), 0x100, 0, true);
    EXPECT_EQ(app.state->saveRequested, 0);
    {
        // Closed before the folder goes: Windows removes no open file.
        Vaelo::UserConfiguration stored;
        std::ifstream file(app.paths.configurationPath);
        ASSERT_TRUE(stored.load(file));
        EXPECT_EQ(stored.refreshRateTarget, 90);
    }
    app.end();
    std::filesystem::remove_all(folder);
}

// Tells how many inspectors a run of key presses made; a check for null alone would miss one that
// was replaced by another.
std::atomic<int> inspectorsMade = 0;
std::filesystem::path inspectorLayoutPath;
// The real inspector, headless: on the recording device, without a window.
std::unique_ptr<Vaelo::Inspector> makeInspector(const Vaelo::InspectorCreateInfo& createInfo) {
    ++inspectorsMade;
    // Kept for the test, as the create info is otherwise gone after this call.
    inspectorLayoutPath = createInfo.layoutPath;
    return std::make_unique<Vaelo::Inspector>(createInfo.device, nullptr, 1, nullptr);
}

// Everything but the type and the scancode stays zero, so a filter that looked at the key symbol
// instead would not recognise these events.
SDL_Event keyEvent(std::uint32_t type, int scancode) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    return event;
}

TEST_F(ApplicationOverMockTest, ListenerInspectorAndDebugKeys) {
    Application& app = setUpApplication();
    EXPECT_FALSE(app.usesWindowMessageFilter());
    EXPECT_EQ(app.appWindow->sdlWindow, nullptr) << "no window input outside developer mode";
    SDL_Event f1 = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_F1);
    ::testing::internal::CaptureStdout();
    // The key counts as consumed even though nothing opens; the printed line tells the player why.
    EXPECT_TRUE(app.sdlEventFilter(&f1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Inspector is not available: developer mode is not enabled in the configuration.\n");

    app.userConfig.developerMode = true;
    // Follows the configuration at once, without another set-up or a call to updateUserConfig.
    EXPECT_TRUE(app.usesWindowMessageFilter());
    // Without a factory F1 only consumes the key.
    Vaelo::setInspectorFactory(nullptr);
    EXPECT_TRUE(app.sdlEventFilter(&f1));
    EXPECT_EQ(app.presentQueue->inspector, nullptr);

    Vaelo::setInspectorFactory(makeInspector);
    inspectorsMade = 0;
    // The starting values are remembered and the steps compare against them, so the test does not
    // depend on the defaults.
    const bool rdramPresent = app.presentQueue->forceRDRAMPresent;
    const bool replacements = app.textureCache->textureMap.replacementsEnabled;
    // The two flipped columns describe the state after the step and not what the step did: F3 sets
    // its column, and the column stays true in every later row.
    struct Step {
        const char* name;
        std::uint32_t type;
        int scancode;
        bool consumed;
        bool inspector;
        bool rdramPresentFlipped;
        bool replacementsFlipped;
    };
    const Step steps[] = {
        {"F1 opens", SDL_KEYDOWN, SDL_SCANCODE_F1, true, true, false, false},
        {"F1 up goes on", SDL_KEYUP, SDL_SCANCODE_F1, false, true, false, false},
        {"F2 is taken", SDL_KEYDOWN, SDL_SCANCODE_F2, true, true, false, false},
        {"F3 flips the present switch", SDL_KEYDOWN, SDL_SCANCODE_F3, true, true, true, false},
        {"F4 flips replacements", SDL_KEYDOWN, SDL_SCANCODE_F4, true, true, true, true},
        {"F5 goes on", SDL_KEYDOWN, SDL_SCANCODE_F5, false, true, true, true},
        {"A goes on", SDL_KEYDOWN, SDL_SCANCODE_A, false, true, true, true},
        {"F1 closes", SDL_KEYDOWN, SDL_SCANCODE_F1, true, false, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        SDL_Event event = keyEvent(step.type, step.scancode);
        EXPECT_EQ(app.sdlEventFilter(&event), step.consumed);
        EXPECT_EQ(app.presentQueue->inspector != nullptr, step.inspector);
        EXPECT_EQ(app.presentQueue->forceRDRAMPresent != rdramPresent, step.rdramPresentFlipped);
        EXPECT_EQ(app.textureCache->textureMap.replacementsEnabled != replacements, step.replacementsFlipped);
    }
    // One for the whole table: releasing F1 made no second inspector, and the last press closed
    // the first one.
    EXPECT_EQ(inspectorsMade, 1);
    // Stays true after the closing press, so it says that an inspector has been opened and not
    // that one is open now.
    EXPECT_TRUE(app.inspectorOpened);
    EXPECT_EQ(inspectorLayoutPath, std::filesystem::path()) << "no data folder, no layout file";

    // Native messages: WM_KEYDOWN of VK_F1..VK_F4 only.
    EXPECT_TRUE(app.windowMessageFilter(0x100, 0x72, 0));
    EXPECT_EQ(app.presentQueue->forceRDRAMPresent, rdramPresent);
    EXPECT_FALSE(app.windowMessageFilter(0x101, 0x70, 0));
    EXPECT_FALSE(app.windowMessageFilter(0x100, 0x74, 0));
    EXPECT_EQ(app.presentQueue->inspector, nullptr);

    // An open file dialog keeps input from the inspector, not from the debug keys.
    Vaelo::FileDialog::isOpen = true;
    // Opens a new inspector while the dialog is up, which shows that the debug keys are looked at
    // before the dialog check.
    EXPECT_TRUE(app.sdlEventFilter(&f1));
    EXPECT_NE(app.presentQueue->inspector, nullptr);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(app.sdlEventFilter(&motion));
    // The native F1 closes what the SDL event opened, so both kinds of input work on the same
    // inspector.
    EXPECT_TRUE(app.windowMessageFilter(0x100, 0x70, 0));
    EXPECT_EQ(app.presentQueue->inspector, nullptr);
    // The flag is static and would otherwise keep input from inspectors in later tests.
    Vaelo::FileDialog::isOpen = false;
    Vaelo::setInspectorFactory(nullptr);

    // F3 from two input threads at once: an even number of flips leaves the switch as it was.
    const auto flip = [&app] {
        SDL_Event f3 = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_F3);
        // 2 threads x 501 presses = 1002 flips. If the two threads read the same old value once
        // and one flip got lost, the total would be odd and the switch would end up inverted.
        for (int i = 0; i < 501; ++i) {
            app.sdlEventFilter(&f3);
        }
    };
    std::thread first(flip);
    std::thread second(flip);
    first.join();
    second.join();
    // Read only after both joins, so no flip is still on its way.
    EXPECT_EQ(app.presentQueue->forceRDRAMPresent, rdramPresent);
    app.end();
}

// A key the UI takes for a binding capture passes by the debug keys and the open inspector.
TEST_F(ApplicationOverMockTest, DebugKeysLeaveTheKeysTheUiCaptures) {
    Application& app = setUpApplication();
    app.userConfig.developerMode = true;
    Vaelo::setInspectorFactory(makeInspector);
    SDL_Event f1 = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_F1);
    ASSERT_TRUE(app.sdlEventFilter(&f1));
    ASSERT_NE(app.presentQueue->inspector, nullptr);
    const bool rdramPresent = app.presentQueue->forceRDRAMPresent;

    // Static, so the lambda can use it without capturing it and still convert to a plain function
    // pointer.
    static std::atomic<bool> capturing = true;
    // A static is initialised once per process, so it is set again for a repeated run of the test.
    capturing = true;
    Vaelo::setKeyCaptureHook([](int) { return capturing.load(); });
    // Takes the hook out when a failed assertion leaves the test early; the lambda would otherwise
    // go on swallowing keys in later tests.
    struct ClearHook {
        ~ClearHook() { Vaelo::setKeyCaptureHook(nullptr); }
    } clearHook;
    // Both directions have to pass: the UI needs the press as well as the release, and an open
    // inspector must not keep the ordinary key A.
    for (const std::uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
        for (const int scancode : {SDL_SCANCODE_F1, SDL_SCANCODE_F3, SDL_SCANCODE_A}) {
            SDL_Event event = keyEvent(type, scancode);
            EXPECT_FALSE(app.sdlEventFilter(&event)) << type << " " << scancode;
        }
    }
    // F1 would have closed the inspector and F3 would have flipped the switch, so both being
    // unchanged shows that the captured keys had no effect.
    EXPECT_NE(app.presentQueue->inspector, nullptr);
    EXPECT_EQ(app.presentQueue->forceRDRAMPresent, rdramPresent);

    // Once the key is the player's again, the debug keys act.
    capturing = false;
    SDL_Event f3 = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_F3);
    EXPECT_TRUE(app.sdlEventFilter(&f3));
    EXPECT_NE(app.presentQueue->forceRDRAMPresent, rdramPresent);
    Vaelo::setKeyCaptureHook(nullptr);
    EXPECT_TRUE(app.sdlEventFilter(&f1));
    EXPECT_EQ(app.presentQueue->inspector, nullptr);
    Vaelo::setInspectorFactory(nullptr);
    app.end();
}

TEST_F(ApplicationOverMockTest, MultisamplingFollowsWhatTheDeviceCanDo) {
    // Without sample locations there is only ever one sample: nothing is rebuilt.
    {
        Application& app = setUpApplication();
        // Compared by address afterwards: the same pointer means that the ubershader was not
        // rebuilt.
        Vaelo::RasterShaderUber* ubershader = app.shaderCache->getUbershader();
        app.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA2X;
        app.updateMultisampling();
        EXPECT_EQ(app.shaderCache->getUbershader(), ubershader);
        // The player's setting is left alone here, although one sample is all that is used; only a
        // count the device lacks changes it, as the second half shows.
        EXPECT_EQ(app.userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA2X);
        std::lock_guard lock(app.sharedQueueState->renderTargetMutex);
        EXPECT_EQ(app.sharedQueueState->renderTargetManager.getMultisampling().sampleCount, 1u);
    }
    // Outside the block, so the lock on the render target mutex is released before end runs.
    app_->end();

    // The back end's settings apply to the device that the next set-up creates, hence the second
    // application.
    backEnd_.deviceSettings.capabilities.sampleLocations = true;
    const Vaelo::RenderSampleCounts counts = Vaelo::COUNT_1 | Vaelo::COUNT_2 | Vaelo::COUNT_4;
    backEnd_.deviceSettings.sampleCounts[Vaelo::RenderFormat::R8G8B8A8_UNORM] = counts;
    backEnd_.deviceSettings.sampleCounts[Vaelo::RenderFormat::D32_FLOAT] = counts;
    Application& app = setUpApplication();
    // Both helpers lock the mutex that belongs to what they read, because the queue threads are
    // running.
    const auto sharedSamples = [&app] {
        std::lock_guard lock(app.sharedQueueState->renderTargetMutex);
        return app.sharedQueueState->renderTargetManager.getMultisampling().sampleCount;
    };
    const auto sharedAntialiasing = [&app] {
        std::lock_guard lock(app.sharedQueueState->configurationMutex);
        return app.sharedQueueState->userConfig.antialiasing;
    };
    app.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    app.updateUserConfig();
    app.updateMultisampling();
    EXPECT_EQ(sharedSamples(), 4u);
    // The index is the power of two of the sample count: 1 sample gives 0 and 4 samples give 2.
    EXPECT_EQ(app.state->sampleCountIndex, 2);
    ASSERT_NE(app.shaderCache->getUbershader(), nullptr);

    // 8 samples arrive from the graphics menu or the inspector: the device cannot, so
    // antialiasing goes off everywhere instead of targets being built that it cannot make.
    app.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA8X;
    app.updateUserConfig();
    app.updateMultisampling();
    EXPECT_EQ(app.userConfig.antialiasing, UserConfiguration::Antialiasing::None);
    // The call to updateUserConfig had already published MSAA8X, so None in the shared copy shows
    // that updateMultisampling published its correction again.
    EXPECT_EQ(sharedAntialiasing(), UserConfiguration::Antialiasing::None);
    EXPECT_EQ(sharedSamples(), 1u);
    EXPECT_EQ(app.state->sampleCountIndex, 0);
    app.end();
}

// The upper bits of every word are ones, which makes a missing or wrong mask visible. The last
// digit is the register's index, so two swapped registers are noticed too.
TEST(ApplicationCoreTest, ReadVIKeepsTheImplementedBitsOfEachRegister) {
    std::uint32_t words[14];
    Vaelo::ApplicationCore core;
    for (std::size_t i = 0; i < 14; ++i) {
        words[i] = 0xFFFFFFF0u + static_cast<std::uint32_t>(i);
        core.viRegisters[i] = &words[i];
    }
    const Vaelo::VI vi = core.readVI();
    EXPECT_EQ(vi.status, 0xFFFFFFF0u);
    // 0xFFFFFFF1 & 0xFFFFFF leaves 0xFFFFF1; in the same way the 10-bit vSync turns 0xFFFFFFF6
    // into 0x3F6. Registers without a mask come through whole.
    EXPECT_EQ(vi.origin, 0xFFFFF1u);
    EXPECT_EQ(vi.width, 0xFF2u);
    EXPECT_EQ(vi.intr, 0x3F3u);
    EXPECT_EQ(vi.current, 0x3F4u);
    EXPECT_EQ(vi.burst, 0xFFFFFFF5u);
    EXPECT_EQ(vi.vSync, 0x3F6u);
    EXPECT_EQ(vi.hSync, 0xFFFFFFF7u);
    EXPECT_EQ(vi.leap, 0xFFFFFFF8u);
    EXPECT_EQ(vi.hStart, 0xFFFFFFF9u);
    EXPECT_EQ(vi.vStart, 0xFFFFFFFAu);
    EXPECT_EQ(vi.vBurst, 0xFFFFFFFBu);
    EXPECT_EQ(vi.xScaleRegister, 0xFFFFFFFCu);
    EXPECT_EQ(vi.yScaleRegister, 0xFFFFFFFDu);
}

} // namespace
