#include "vaelo/application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using GraphicsAPI = Vaelo::UserConfiguration::GraphicsAPI;
using SetupResult = Vaelo::Application::SetupResult;

// Points the user's data folder at a fresh temporary folder for the test's lifetime.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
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

TEST_F(ApplicationTest, SetupReportsWhyNoRendererWasBuilt) {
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
        {GraphicsAPI::Vulkan, SetupResult::GraphicsAPINotFound, GraphicsAPI::Vulkan,
         "Unable to initialize graphics API.\n"},
        {GraphicsAPI::Automatic, SetupResult::GraphicsAPINotFound, GraphicsAPI::Vulkan,
         "Unable to initialize graphics API.\n"},
    };
    for (const Case& c : cases) {
        Vaelo::Application app({}, {.appId = "vaelo", .dataPath = {}, .useLocalAppData = false});
        app.userConfig.graphicsAPI = c.configured;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app.setup(0), c.result);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(app.chosenGraphicsAPI, c.chosen);
        EXPECT_EQ(app.interpreter, nullptr);
    }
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
