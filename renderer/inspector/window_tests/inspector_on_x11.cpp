// The inspector in the renderer application for real: Vulkan over lavapipe, the swap chain on an
// SDL window under Xvfb (xvfb-run), events pushed through SDL into the application's window
// filter, and the window's pixels read back from the X server. Window and device creation are
// slow, so one program holds every case.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vaelo/application.h"
#include "vaelo/file_dialog.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/inspector.h"
#include "vaelo/rdram_range.h"
#include "vaelo/testing/application_window.h"
#include "vaelo/testing/test_window.h"
#include "vaelo/testing/vi_registers.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/testing/window_pixels.h"

namespace Vaelo {
namespace {

constexpr int windowWidth = 200;
constexpr int windowHeight = 120;
constexpr std::uint32_t framebufferAddress = 0x100000;
// The game image, red and blue in turn (RGBA5551), as an unchanged picture is not presented again.
constexpr std::uint16_t gameColors[] = {0xF801, 0x003F};
constexpr unsigned long gamePixels[] = {0xFF0000, 0x0000FF};
// The test window's opaque background.
constexpr unsigned long overlayPixel = 0xFF00FF;

class InspectorOnX11 : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        // ImGui's own ini file, used without a data folder, lands in a folder of the test's.
        previousFolder = std::filesystem::current_path();
        folder = std::filesystem::temp_directory_path() / ("vaelo_inspector_x11_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        testing::openApplicationWindow("Vaelo inspector", windowWidth, windowHeight, window, core, rdram.data(), vi,
                                       mi);
        if (HasFatalFailure()) {
            return;
        }
        installInspectorFactory();
    }
    void TearDown() override {
        setInspectorFactory(nullptr);
        testing::closeTestWindow(window);
        std::filesystem::current_path(previousFolder);
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        VulkanTest::TearDown();
    }

    // One game frame, written by the CPU straight into the 320 x 240 16-bit framebuffer (the
    // renderer shows the RDRAM image of a framebuffer it never drew), then a screen update that
    // presents it; returns the game image's colour as the window shows it.
    unsigned long drawFrame(Application& app) {
        const int colour = frameCount++ % 2;
        const std::uint32_t word = (std::uint32_t{gameColors[colour]} << 16) | gameColors[colour];
        for (std::uint32_t offset = 0; offset < 320 * 240 * 2; offset += 4) {
            std::memcpy(rdram.data() + framebufferAddress + offset, &word, sizeof(word));
        }
        testing::writeVIRegisters(testing::picture320x240(framebufferAddress), vi);
        app.updateScreen();
        return gamePixels[colour];
    }

    // The test frame builder, as the game editor will build frames on the display-list thread:
    // one opaque window holding a text field; false when there is no inspector.
    bool buildFrame(Application& app) {
        std::lock_guard lock(app.presentQueue->inspectorMutex);
        Inspector* inspector = app.presentQueue->inspector.get();
        if (inspector == nullptr) {
            return false;
        }
        inspector->newFrame();
        ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(80.0f, 50.0f), ImGuiCond_Always);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(255, 0, 255, 255));
        ImGui::Begin("Test", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar);
        windowPosition = ImGui::GetWindowPos();
        ImGui::SetNextItemWidth(40.0f);
        ImGui::InputText("##field", field, sizeof(field));
        ImGui::End();
        ImGui::PopStyleColor();
        iniName = ImGui::GetIO().IniFilename != nullptr ? ImGui::GetIO().IniFilename : "";
        inspector->endFrame();
        return true;
    }

    // Pushes `event` through SDL's queue and its filter; true when the filter dropped it.
    bool pushConsumed(SDL_Event event) {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        EXPECT_GE(SDL_PushEvent(&event), 0) << SDL_GetError();
        SDL_Event queued[16];
        const int count = SDL_PeepEvents(queued, 16, SDL_PEEKEVENT, event.type, event.type);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        return count == 0;
    }
    static SDL_Event key(SDL_Scancode scancode, bool down = true) {
        SDL_Event event = {};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = scancode;
        return event;
    }
    static SDL_Event mouse(Uint32 type, int x, int y) {
        SDL_Event event = {};
        event.type = type;
        if (type == SDL_MOUSEMOTION) {
            event.motion.x = x;
            event.motion.y = y;
        } else {
            event.button.button = SDL_BUTTON_LEFT;
            event.button.x = x;
            event.button.y = y;
        }
        return event;
    }
    static SDL_Event text(const char* characters) {
        SDL_Event event = {};
        event.type = SDL_TEXTINPUT;
        std::snprintf(event.text.text, sizeof(event.text.text), "%s", characters);
        return event;
    }
    bool hasInspector(Application& app) {
        std::lock_guard lock(app.presentQueue->inspectorMutex);
        return app.presentQueue->inspector != nullptr;
    }

    std::filesystem::path previousFolder;
    std::filesystem::path folder;
    SDL_Window* window = nullptr;
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(ConsoleRDRAMSize);
    std::uint32_t mi = 0;
    std::uint32_t vi[14] = {};
    ApplicationCore core;
    ImVec2 windowPosition;
    std::string iniName;
    char field[32] = {};
    int frameCount = 0;
};

TEST_F(InspectorOnX11, F1TogglesTheOverlayOverTheGameImageWhichTakesTheInputItWants) {
    auto app = std::make_unique<Application>(core, ApplicationConfiguration{"vaelo", {}, false, false});
    app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    app->userConfig.developerMode = true;
    ASSERT_EQ(app->setup(0), Application::SetupResult::Success);
    unsigned long gamePixel = drawFrame(*app);
    ASSERT_EQ(testing::waitForWindowPixel(window, 100, 60, gamePixel), gamePixel);

    // Developer mode off: F1 says why and makes nothing.
    app->userConfig.developerMode = false;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(pushConsumed(key(SDL_SCANCODE_F1)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Inspector is not available: developer mode is not enabled in the configuration.\n");
    EXPECT_FALSE(hasInspector(*app));
    app->userConfig.developerMode = true;

    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        EXPECT_TRUE(pushConsumed(key(SDL_SCANCODE_F1)));
        ASSERT_TRUE(hasInspector(*app));
        pushConsumed(key(SDL_SCANCODE_F1, false));
        ASSERT_TRUE(buildFrame(*app));
        // No data folder: ImGui's own ini name.
        EXPECT_EQ(iniName, "imgui.ini");
        if (cycle == 0) {
            // Drag the window by its title bar from (20, 20) to (50, 40).
            EXPECT_EQ(windowPosition.x, 20.0f);
            pushConsumed(mouse(SDL_MOUSEMOTION, 60, 26));
            buildFrame(*app);
            EXPECT_TRUE(pushConsumed(mouse(SDL_MOUSEBUTTONDOWN, 60, 26)));
            buildFrame(*app);
            pushConsumed(mouse(SDL_MOUSEMOTION, 90, 46));
            buildFrame(*app);
            pushConsumed(mouse(SDL_MOUSEBUTTONUP, 90, 46));
            buildFrame(*app);
            buildFrame(*app);
        }
        // Moved in the first cycle, and kept there by the layout file in the later ones.
        EXPECT_EQ(windowPosition.x, 50.0f);
        EXPECT_EQ(windowPosition.y, 40.0f);

        // The window lies over the game image and nowhere else.
        gamePixel = drawFrame(*app);
        EXPECT_EQ(testing::waitForWindowPixel(window, 100, 30, gamePixel), gamePixel);
        EXPECT_EQ(testing::waitForWindowPixel(window, 110, 80, overlayPixel), overlayPixel);
        EXPECT_EQ(testing::windowPixel(window, 150, 100), gamePixel);
        EXPECT_EQ(testing::windowPixel(window, 40, 100), gamePixel);

        if (cycle == 0) {
            // Input routing, each event pushed through SDL into the application's filter.
            pushConsumed(mouse(SDL_MOUSEMOTION, 150, 100));
            buildFrame(*app);
            EXPECT_FALSE(pushConsumed(mouse(SDL_MOUSEMOTION, 150, 100))) << "motion over the game";
            EXPECT_FALSE(pushConsumed(mouse(SDL_MOUSEBUTTONDOWN, 150, 100))) << "press over the game";
            pushConsumed(mouse(SDL_MOUSEBUTTONUP, 150, 100));
            EXPECT_FALSE(pushConsumed(key(SDL_SCANCODE_A))) << "key without a text field";
            pushConsumed(key(SDL_SCANCODE_A, false));
            buildFrame(*app);
            // What ImGui wants is decided by the last frame: over the window from the next one.
            EXPECT_FALSE(pushConsumed(mouse(SDL_MOUSEMOTION, 110, 80))) << "motion onto the window";
            buildFrame(*app);
            EXPECT_TRUE(pushConsumed(mouse(SDL_MOUSEMOTION, 111, 80))) << "motion over the window";
            EXPECT_FALSE(pushConsumed(text("x"))) << "text input";
            // While a file dialog is open nothing is offered to the inspector.
            FileDialog::isOpen = true;
            EXPECT_FALSE(pushConsumed(mouse(SDL_MOUSEMOTION, 110, 80))) << "motion during a dialog";
            FileDialog::isOpen = false;

            // A click into the text field (pressed and released between two frames) focuses it:
            // keys then go to ImGui, F1 included, and the inspector stays.
            pushConsumed(mouse(SDL_MOUSEMOTION, 70, 72));
            buildFrame(*app);
            EXPECT_TRUE(pushConsumed(mouse(SDL_MOUSEBUTTONDOWN, 70, 72)));
            EXPECT_TRUE(pushConsumed(mouse(SDL_MOUSEBUTTONUP, 70, 72)));
            buildFrame(*app);
            buildFrame(*app);
            EXPECT_TRUE(pushConsumed(key(SDL_SCANCODE_A))) << "key in the text field";
            EXPECT_TRUE(pushConsumed(key(SDL_SCANCODE_F1))) << "F1 in the text field";
            EXPECT_TRUE(pushConsumed(key(SDL_SCANCODE_F1, false)));
            EXPECT_TRUE(hasInspector(*app));
            EXPECT_FALSE(pushConsumed(text("y"))) << "text input in the text field";
            // Escape leaves the field.
            pushConsumed(key(SDL_SCANCODE_ESCAPE));
            buildFrame(*app);
            pushConsumed(key(SDL_SCANCODE_ESCAPE, false));
            buildFrame(*app);
            buildFrame(*app);
        }

        EXPECT_TRUE(pushConsumed(key(SDL_SCANCODE_F1)));
        EXPECT_FALSE(hasInspector(*app));
        gamePixel = drawFrame(*app);
        EXPECT_EQ(testing::waitForWindowPixel(window, 110, 80, gamePixel), gamePixel);
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "imgui.ini"));

    // An inspector still open at the end goes with the present queue, before the device.
    EXPECT_TRUE(pushConsumed(key(SDL_SCANCODE_F1)));
    ASSERT_TRUE(buildFrame(*app));
    drawFrame(*app);
    EXPECT_EQ(testing::waitForWindowPixel(window, 110, 80, overlayPixel), overlayPixel);
    app->end();
    app.reset();
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
