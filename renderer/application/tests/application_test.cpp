#include "vaelo/application.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include "test_support/scoped_environment.h"
#include "vaelo/testing/vulkan_validation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using GraphicsAPI = Vaelo::UserConfiguration::GraphicsAPI;
using SetupResult = Vaelo::Application::SetupResult;

// Points the user's data folder at a fresh temporary folder for the test's lifetime. Set-up
// makes Vulkan objects, which run under the validation layer.
class ApplicationTest : public Vaelo::testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        if (const char* previous = std::getenv("XDG_DATA_HOME")) {
            previous_ = previous;
        }
        folder_ = std::filesystem::temp_directory_path() /
                  ("vaelo_application_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (previous_) {
            setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        std::filesystem::remove_all(folder_);
        VulkanTest::TearDown();
    }

    std::filesystem::path folder_;
    std::optional<std::string> previous_;
};

TEST_F(ApplicationTest, LocalAppDataFolderIsJoinedWithTheIdAndCreated) {
    Vaelo::Application app({}, {.appId = "vaelo", .dataPath = {}, .useLocalAppData = true});
    EXPECT_EQ(app.dataPath, folder_ / "vaelo");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "vaelo"));
    EXPECT_FALSE(app.useConfigurationFile);
}

TEST_F(ApplicationTest, GivenFolderIsKeptWithoutLocalAppData) {
    Vaelo::Application app({}, {.appId = "other", .dataPath = folder_ / "given", .useLocalAppData = false});
    EXPECT_EQ(app.appId, "other");
    EXPECT_EQ(app.dataPath, folder_ / "given");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "given"));
}

// Set-up attaches to the host's window: an SDL window under the dummy video driver.
class ApplicationSetupTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("host", 0, 0, 320, 240, 0);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        core_.window = window_;
    }
    void TearDown() override {
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        ApplicationTest::TearDown();
    }

    test_support::ScopedEnvironment driver_{"SDL_VIDEODRIVER", "dummy"};
    SDL_Window* window_ = nullptr;
    Vaelo::ApplicationCore core_;
};

TEST_F(ApplicationSetupTest, SetupReportsWhyNoRendererWasBuilt) {
    struct Case {
        GraphicsAPI configured;
        SetupResult result;
        GraphicsAPI chosen;
        const char* message;
    };
    const Case cases[] = {
        {GraphicsAPI::Metal, SetupResult::InvalidGraphicsAPI, GraphicsAPI::Metal,
         "Metal is not supported on this platform. Please select a different Graphics API.\n"},
        {static_cast<GraphicsAPI>(9), SetupResult::InvalidGraphicsAPI, static_cast<GraphicsAPI>(9),
         "Unknown Graphics API specified in configuration.\n"},
        // No Direct3D 12 off Windows.
        {GraphicsAPI::D3D12, SetupResult::GraphicsAPINotFound, GraphicsAPI::D3D12,
         "Unable to initialize graphics API.\n"},
        // Vulkan's interface and device come up, but nothing draws on them yet.
        {GraphicsAPI::Vulkan, SetupResult::GraphicsAPINotFound, GraphicsAPI::Vulkan,
         "Unable to initialize graphics API.\n"},
        {GraphicsAPI::Automatic, SetupResult::GraphicsAPINotFound, GraphicsAPI::Vulkan,
         "Unable to initialize graphics API.\n"},
    };
    for (const Case& c : cases) {
        {
            Vaelo::Application app(core_, {.appId = "vaelo", .dataPath = {}, .useLocalAppData = false});
            app.userConfig.graphicsAPI = c.configured;
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(app.setup(0), c.result);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
            EXPECT_EQ(app.chosenGraphicsAPI, c.chosen);
            EXPECT_EQ(app.interpreter, nullptr);
            const bool vulkan = c.chosen == GraphicsAPI::Vulkan;
            EXPECT_EQ(app.renderInterface != nullptr, vulkan);
            EXPECT_EQ(app.device != nullptr, vulkan);
        }
        // The application takes its device down before the interface.
        expectNoValidationMessages();
    }
}

TEST_F(ApplicationSetupTest, SetupAttachesToTheHostWindowAndTakesItsInputOnlyInDeveloperMode) {
    for (const bool developerMode : {false, true}) {
        {
            Vaelo::Application app(core_, {.appId = "vaelo", .dataPath = {}, .useLocalAppData = false});
            app.userConfig.developerMode = developerMode;
            ::testing::internal::CaptureStderr();
            app.setup(0);
            ::testing::internal::GetCapturedStderr();
            ASSERT_NE(app.appWindow, nullptr);
            EXPECT_EQ(app.appWindow->windowHandle, window_);
            EXPECT_EQ(app.appWindow->listener, &app);
            EXPECT_EQ(app.appWindow->sdlWindow, developerMode ? window_ : nullptr);
        }
        expectNoValidationMessages();
    }
}

TEST_F(ApplicationSetupTest, SetupWritesTheConfigurationFileWhenItCouldNotBeRead) {
    Vaelo::Application app(core_,
                           {.appId = "vaelo", .dataPath = {}, .useLocalAppData = true, .useConfigurationFile = true});
    app.userConfig.refreshRateTarget = 75;
    ::testing::internal::CaptureStderr();
    app.setup(0);
    ::testing::internal::GetCapturedStderr();
    std::ifstream written(folder_ / "vaelo" / "vaelo.json");
    Vaelo::UserConfiguration stored;
    ASSERT_TRUE(stored.load(written));
    EXPECT_EQ(stored.refreshRateTarget, 75);
}

TEST_F(ApplicationTest, ConfigurationFileOperations) {
    const std::filesystem::path file = folder_ / "vaelo" / "vaelo.json";
    {
        // Switched off, as the game runs the renderer: neither read nor written.
        Vaelo::Application off({}, {.appId = "vaelo", .dataPath = {}, .useLocalAppData = true});
        EXPECT_FALSE(off.saveConfiguration());
        EXPECT_FALSE(off.loadConfiguration());
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    Vaelo::Application app({},
                           {.appId = "vaelo", .dataPath = {}, .useLocalAppData = true, .useConfigurationFile = true});
    EXPECT_EQ(app.paths.configurationPath, file);
    app.userConfig.refreshRateTarget = 5;
    EXPECT_FALSE(app.loadConfiguration()) << "no file yet";
    EXPECT_EQ(app.userConfig.refreshRateTarget, 5);

    // A folder removed meanwhile is made again.
    std::filesystem::remove_all(folder_);
    EXPECT_TRUE(app.saveConfiguration());
    app.userConfig = {};
    EXPECT_TRUE(app.loadConfiguration());
    EXPECT_EQ(app.userConfig.refreshRateTarget, 10) << "loaded, then validated";

    std::ofstream(file) << R"({"configuration": {"developerMode": "yes", "refreshRateTarget": 5}})";
    app.userConfig.refreshRateTarget = 144;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(app.loadConfiguration());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "JSON parsing error: [json.exception.type_error.302] type must be boolean, but is string\n");
    EXPECT_EQ(app.userConfig, Vaelo::UserConfiguration());
}

TEST_F(ApplicationTest, WithoutADataFolderThereIsNoConfigurationFile) {
    unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    unsetenv("HOME");
    Vaelo::Application app({},
                           {.appId = "vaelo", .dataPath = {}, .useLocalAppData = true, .useConfigurationFile = true});
    if (home != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    }
    EXPECT_TRUE(app.paths.isEmpty());
    EXPECT_FALSE(app.saveConfiguration());
    EXPECT_FALSE(app.loadConfiguration());
}

TEST(UserConfigurationTest, DefaultsAndAutomaticApi) {
    const Vaelo::UserConfiguration config;
    EXPECT_EQ(config.graphicsAPI, GraphicsAPI::Automatic);
    EXPECT_EQ(config.resolution, Vaelo::UserConfiguration::Resolution::WindowIntegerScale);
    EXPECT_EQ(config.resolutionMultiplier, 2.0);
    EXPECT_EQ(config.aspectTarget, 1.7777777910232544);
    EXPECT_EQ(config.refreshRateTarget, 60);
    EXPECT_EQ(Vaelo::UserConfiguration::resolveGraphicsAPI(GraphicsAPI::Automatic), GraphicsAPI::Vulkan);
    EXPECT_EQ(Vaelo::UserConfiguration::resolveGraphicsAPI(GraphicsAPI::D3D12), GraphicsAPI::D3D12);
    EXPECT_EQ(Vaelo::EnhancementConfiguration().presentationMode,
              Vaelo::EnhancementConfiguration::PresentationMode::SkipBuffering);
}

} // namespace
