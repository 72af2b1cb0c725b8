#pragma once

// Recording fakes of the renderer, for tests of the code that drives it. Every call lands in
// one shared log, so a test can check the order of calls across the renderer's objects.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vaelo/application.h"
#include "vaelo/testing/call_log.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo::testing {

class FakeRSP : public RSP {
public:
    FakeRSP(State* state, CallLog& log) : RSP(state), log_(log) {}
    void reset() override { log_.add("RSP::reset"); }

private:
    CallLog& log_;
};

class FakeInterpreter : public Interpreter {
public:
    explicit FakeInterpreter(CallLog& log) : log_(log) {}
    void loadUCodeGBI(std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask) override {
        log_.add("Interpreter::loadUCodeGBI " + std::to_string(textAddress) + " " + std::to_string(dataAddress) + " " +
                 (fromTask ? "true" : "false"));
    }

private:
    CallLog& log_;
};

// Shows each clear at once, and each load at once unless `showsLoadsAtOnce` is cleared (a test
// then shows it by moving the counter on itself): the counter of refusal changes moves with what
// is shown, as the real cache's does.
class FakeTextureCache : public TexturePackLoader {
public:
    explicit FakeTextureCache(CallLog& log) : log_(log) {}
    void clearReplacements() override {
        log_.add("TextureCache::clearReplacements");
        ++refusalChanges;
    }
    void loadReplacementDirectories(const std::vector<ReplacementSource>& sources) override {
        std::string call = "TextureCache::loadReplacementDirectories";
        for (const ReplacementSource& source : sources) {
            call += " " + source.path.string() + "|" + source.archiveBase;
        }
        log_.add(std::move(call));
        if (showsLoadsAtOnce) {
            ++refusalChanges;
        }
    }
    std::vector<TexturePackRefusal> packRefusals() override {
        ++refusalReads;
        return refusals;
    }
    std::uint64_t packRefusalChanges() override { return refusalChanges; }

    // What `packRefusals` and `packRefusalChanges` give; a test that changes `refusals` between
    // loads moves `refusalChanges` on, as the cache does.
    std::vector<TexturePackRefusal> refusals;
    std::uint64_t refusalChanges = 0;
    // How often `packRefusals` was asked, which takes the real cache's lock.
    int refusalReads = 0;
    bool showsLoadsAtOnce = true;

private:
    CallLog& log_;
};

// What a fake application does at set-up.
struct FakeSetup {
    Application::SetupResult result = Application::SetupResult::Success;
    // The API set-up reports as chosen; the configured one resolved when unset.
    bool overrideChosenAPI = false;
    UserConfiguration::GraphicsAPI chosenAPI = UserConfiguration::GraphicsAPI::Vulkan;
    RenderDeviceCapabilities capabilities = {};
    RenderSampleCounts colorSampleCounts = COUNT_1;
    RenderSampleCounts depthSampleCounts = COUNT_1;
    std::uint32_t swapChainHeight = 0;
    std::uint32_t displayRefreshRate = 60;
};

// An application that builds fakes instead of a renderer. The identity it was given is kept
// in `givenConfiguration`; the data folder is left alone.
class FakeApplication : public Application {
public:
    FakeApplication(const ApplicationCore& core, const ApplicationConfiguration& configuration, CallLog& log,
                    FakeSetup fakeSetup = {})
        : Application(core, withoutDataFolder(configuration)), givenConfiguration(configuration), log_(log),
          fakeSetup_(std::move(fakeSetup)) {}

    SetupResult setup(std::uint32_t threadId) override {
        log_.add("Application::setup " + std::to_string(threadId));
        setupUserConfig = userConfig;
        setupEnhancementConfig = enhancementConfig;
        chosenGraphicsAPI = fakeSetup_.overrideChosenAPI
                                ? fakeSetup_.chosenAPI
                                : UserConfiguration::resolveGraphicsAPI(userConfig.graphicsAPI);
        if (fakeSetup_.result != SetupResult::Success) {
            return fakeSetup_.result;
        }
        interpreter = std::make_unique<FakeInterpreter>(log_);
        state = std::make_unique<State>(nullptr, 0, nullptr, nullptr);
        state->rsp = std::make_unique<FakeRSP>(state.get(), log_);
        // The device keeps a log of its own: its teardown is not part of the application's calls.
        auto mockDevice = std::make_unique<MockRenderDevice>();
        mockDevice->capabilities = fakeSetup_.capabilities;
        mockDevice->sampleCounts[RenderFormat::R8G8B8A8_UNORM] = fakeSetup_.colorSampleCounts;
        mockDevice->sampleCounts[RenderFormat::D32_FLOAT] = fakeSetup_.depthSampleCounts;
        device = std::move(mockDevice);
        fakeTextureCache = std::make_unique<FakeTextureCache>(log_);
        sharedQueueState = std::make_unique<SharedQueueState>();
        sharedQueueState->swapChainHeight = fakeSetup_.swapChainHeight;
        sharedQueueState->displayRefreshRate = fakeSetup_.displayRefreshRate;
        return SetupResult::Success;
    }
    void processDisplayLists(std::uint8_t* rdram, std::uint32_t dlStartAddress, std::uint32_t dlEndAddress,
                             bool isHLE) override {
        processedRdram = rdram;
        log_.add("Application::processDisplayLists " + std::to_string(dlStartAddress) + " " +
                 std::to_string(dlEndAddress) + " " + (isHLE ? "true" : "false"));
    }
    void updateScreen() override { log_.add("Application::updateScreen"); }
    TexturePackLoader* texturePackLoader() override { return fakeTextureCache.get(); }
    void updateMultisampling() override { log_.add("Application::updateMultisampling"); }
    void drainQueues() override { log_.add("Application::drainQueues"); }
    void updateUserConfig() override { log_.add("Application::updateUserConfig"); }
    void updateEmulatorConfig() override { log_.add("Application::updateEmulatorConfig"); }
    void updateEnhancementConfig() override { log_.add("Application::updateEnhancementConfig"); }
    void setFullScreen(bool fullScreen) override {
        log_.add(std::string("Application::setFullScreen ") + (fullScreen ? "true" : "false"));
    }
    void end() override {
        log_.add("Application::end");
        Application::end();
    }
    ~FakeApplication() override { log_.add("Application::~Application"); }

    ApplicationConfiguration givenConfiguration;
    // The configurations as they stood when set-up ran.
    UserConfiguration setupUserConfig;
    EnhancementConfiguration setupEnhancementConfig;
    std::uint8_t* processedRdram = nullptr;
    // Stands in for the texture cache, which needs a GPU.
    std::unique_ptr<FakeTextureCache> fakeTextureCache;

private:
    static ApplicationConfiguration withoutDataFolder(ApplicationConfiguration configuration) {
        configuration.useLocalAppData = false;
        configuration.dataPath.clear();
        return configuration;
    }

    CallLog& log_;
    FakeSetup fakeSetup_;
};

} // namespace Vaelo::testing
