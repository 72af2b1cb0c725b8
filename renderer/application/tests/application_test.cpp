#include "vaelo/application.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/testing/scratch_folder.h"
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

// Points the user's data folder at a fresh temporary folder for the test's lifetime. Set-up
// makes Vulkan objects, which run under the validation layer. On Windows no variable moves the
// user's local application data folder: there the application's folder is one of the test's own
// in it, under an id of the test's own.
class ApplicationTest : public Vaelo::testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        if (const char* previous = std::getenv("XDG_DATA_HOME")) {
            previous_ = previous;
        }
        // A folder of each run's own, in each copy of the program running at once: the renderer
        // warns about a folder it cannot make once, and copies started together share a seed.
        static int runs = 0;
        const std::string name = "vaelo_application_test_" + std::to_string(platform::testing::test_program_id()) +
                                 "_" + std::to_string(++runs) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(folder_);
        test_support::set_environment("XDG_DATA_HOME", folder_.string().c_str());
#ifdef _WIN32
        const auto localAppData = platform::local_app_data_folder();
        ASSERT_TRUE(localAppData.has_value());
        base_ = *localAppData;
        appId_ = name;
#else
        base_ = folder_;
#endif
        std::filesystem::remove_all(appFolder());
    }
    void TearDown() override {
        if (previous_) {
            test_support::set_environment("XDG_DATA_HOME", previous_->c_str());
        } else {
            test_support::set_environment("XDG_DATA_HOME", nullptr);
        }
        std::filesystem::remove_all(appFolder());
        std::filesystem::remove_all(folder_);
        VulkanTest::TearDown();
    }

    // The folder an application with the test's id keeps in the local application data folder.
    std::filesystem::path appFolder() const {
        return base_ / appId_;
    }

    std::filesystem::path folder_;
    // The local application data folder.
    std::filesystem::path base_;
    std::string appId_ = "vaelo";
    std::optional<std::string> previous_;
};

TEST_F(ApplicationTest, LocalAppDataFolderIsJoinedWithTheIdAndCreated) {
    Vaelo::Application app({}, {.appId = appId_, .dataPath = {}, .useLocalAppData = true});
    EXPECT_EQ(app.dataPath, appFolder());
    EXPECT_TRUE(std::filesystem::is_directory(appFolder()));
    EXPECT_FALSE(app.useConfigurationFile);
}

TEST_F(ApplicationTest, GivenFolderIsKeptWithoutLocalAppData) {
    Vaelo::Application app({}, {.appId = "other", .dataPath = folder_ / "given", .useLocalAppData = false});
    EXPECT_EQ(app.appId, "other");
    EXPECT_EQ(app.dataPath, folder_ / "given");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "given"));
}

TEST_F(ApplicationTest, ConfigurationFileOperations) {
    const std::filesystem::path file = appFolder() / "vaelo.json";
    {
        // Switched off, as the game runs the renderer: neither read nor written.
        Vaelo::Application off({}, {.appId = appId_, .dataPath = {}, .useLocalAppData = true});
        EXPECT_FALSE(off.saveConfiguration());
        EXPECT_FALSE(off.loadConfiguration());
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    Vaelo::Application app({},
                           {.appId = appId_, .dataPath = {}, .useLocalAppData = true, .useConfigurationFile = true});
    EXPECT_EQ(app.paths.configurationPath, file);
    app.userConfig.refreshRateTarget = 5;
    EXPECT_FALSE(app.loadConfiguration()) << "no file yet";
    EXPECT_EQ(app.userConfig.refreshRateTarget, 5);

    // A folder removed meanwhile is made again.
    std::filesystem::remove_all(appFolder());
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
#ifdef _WIN32
    GTEST_SKIP() << "Windows always names the user's local application data folder";
#endif
    test_support::set_environment("XDG_DATA_HOME", nullptr);
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    test_support::set_environment("HOME", nullptr);
    Vaelo::Application app({},
                           {.appId = appId_, .dataPath = {}, .useLocalAppData = true, .useConfigurationFile = true});
    if (home != nullptr) {
        test_support::set_environment("HOME", savedHome.c_str());
    }
    EXPECT_TRUE(app.paths.isEmpty());
    EXPECT_FALSE(app.saveConfiguration());
    EXPECT_FALSE(app.loadConfiguration());
}

TEST_F(ApplicationTest, AFolderThatCannotBeMadeIsReportedOnceAndTheRendererGoesOnWithout) {
    // A file where the folder should be. (Read-only parents do not stop the root user that
    // runs these tests, so only this case is tried here.)
    std::filesystem::create_directories(base_);
    std::ofstream(appFolder()) << "not a folder";
    ::testing::internal::CaptureStderr();
    std::optional<Vaelo::Application> first;
    std::optional<Vaelo::Application> second;
    // A fallback to the other graphics API makes the application a second time.
    EXPECT_NO_THROW(
        first.emplace(Vaelo::ApplicationCore{},
                      Vaelo::ApplicationConfiguration{
                          .appId = appId_, .dataPath = {}, .useLocalAppData = true, .useConfigurationFile = true}));
    EXPECT_NO_THROW(
        second.emplace(Vaelo::ApplicationCore{},
                       Vaelo::ApplicationConfiguration{
                           .appId = appId_, .dataPath = {}, .useLocalAppData = true, .useConfigurationFile = true}));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // One line, whatever words the system has for the reason.
    const std::string start = "[WARN] Cannot create the renderer's data folder " + appFolder().string() + " (";
    const std::string end = "); the renderer goes on without it and keeps no inspector layout\n";
    EXPECT_EQ(printed.rfind(start, 0), 0u) << printed;
    EXPECT_TRUE(printed.size() > start.size() + end.size() &&
                printed.compare(printed.size() - end.size(), end.size(), end) == 0)
        << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    for (Vaelo::Application* app : {&*first, &*second}) {
        EXPECT_TRUE(app->dataPath.empty());
        EXPECT_TRUE(app->paths.isEmpty());
        EXPECT_TRUE(app->paths.imguiPath.empty());
        EXPECT_FALSE(app->saveConfiguration());
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(appFolder())) << "the file is left alone";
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
