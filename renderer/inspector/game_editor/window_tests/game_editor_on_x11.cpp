// The Game editor in the renderer application for real: Vulkan over lavapipe, the swap chain on
// an SDL window under Xvfb (xvfb-run), raw RDP frames through the renderer, so every full sync
// builds the window, and the window's pixels read back from the X server. The windows are placed
// by a prepared layout file; items are pressed through ImGui's activation queue between frames,
// on the thread that runs the display lists. Window and device creation are slow, so one program
// holds every check.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <imgui_internal.h>

#include "vaelo/application.h"
#include "vaelo/game_editor.h"
#include "vaelo/game_editor_entry.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/inspector.h"
#include "vaelo/rdram_range.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/headless_imgui.h"
#include "vaelo/testing/vi_registers.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo {
// Before Xlib, whose macro `Success` would replace the name.
constexpr Application::SetupResult setupSucceeded = Application::SetupResult::Success;
} // namespace Vaelo

// Last: Xlib defines macros (None, Bool, Status) that our headers use as names.
#include <SDL2/SDL.h>

#include "vaelo/testing/x11_window_pixels.h"

// SDL's video start-up reaches the system's D-Bus library, which keeps one buffer for the life
// of the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace Vaelo {
namespace {

using testing::DisplayListBuilder;
using testing::RDPNumbering;

constexpr int windowWidth = 640;
constexpr int windowHeight = 480;
constexpr std::uint32_t framebufferAddress = 0x100000;
constexpr std::uint32_t listAddress = 0x1000;
constexpr const char* Editor = "Game editor";
constexpr const char* Presets = "Presets";
// A point of the game image that no ImGui window covers.
constexpr int gameX = 600;
constexpr int gameY = 440;
// A point inside the Game editor's window.
constexpr int editorX = 150;
constexpr int editorY = 300;

// Where the windows go: the editor at the left, the test's preset window beside it.
constexpr const char* layout = "[Window][Game editor]\nPos=0,0\nSize=330,420\nCollapsed=0\n\n"
                               "[Window][Presets]\nPos=335,0\nSize=300,420\nCollapsed=0\n\n";

// One id scope: a label or PushID(str), or the PushID(int) of ImGui's combo items.
using Scope = std::variant<std::string, int>;

ImGuiID idOf(const std::string& window, std::initializer_list<Scope> path) {
    ImGuiID id = ImHashStr(window.c_str());
    for (const Scope& scope : path) {
        if (const auto* text = std::get_if<std::string>(&scope)) {
            id = ImHashStr(text->data(), text->size(), id);
        } else {
            const int number = std::get<int>(scope);
            id = ImHashData(&number, sizeof(number), id);
        }
    }
    return id;
}

// The name ImGui gives the child region `id` of the window `parent`.
std::string childName(const char* parent, const char* id) {
    char name[256];
    ImFormatString(name, sizeof(name), "%s/%s_%08X", parent, id, ImHashStr(id, 0, ImHashStr(parent)));
    return name;
}

// The test's host of the light preset editor, drawn into every Game editor frame.
void drawPresetWindow(State& state) {
    ImGui::Begin(Presets);
    state.lightPresetEditor.draw(state.lightPresets);
    state.lightPresetEditor.drawLightInspector(state.lightPresets);
    ImGui::End();
}

// A raw RDP list that fills the 320 x 240 16-bit framebuffer with one colour and ends the frame.
std::vector<std::uint32_t> fillList(std::uint32_t color5551) {
    DisplayListBuilder list(RDPNumbering::Raw);
    list.setColorImage(0, 2, 320, framebufferAddress)
        .setScissor(0, 0, 0, 320 << 2, 240 << 2)
        // Fill cycle type.
        .setOtherMode(0x300000, 0)
        .setFillColor((color5551 << 16) | color5551)
        .fillRectangle(0, 0, 319 << 2, 239 << 2)
        .fullSync();
    return list.words();
}

class GameEditorOnX11 : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        folder = std::filesystem::temp_directory_path() / ("vaelo_game_editor_x11_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "vaelo-imgui.ini") << layout;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("Vaelo game editor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, windowWidth,
                                  windowHeight, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        for (std::size_t i = 0; i < std::size(core.viRegisters); ++i) {
            core.viRegisters[i] = &vi[i];
        }
        core.window = window;
        core.rdram = rdram.data();
        core.miInterruptRegister = &mi;
        installInspectorFactory();
        setGameEditor([](State& state) { drawGameEditor(state, drawPresetWindow); });
    }
    void TearDown() override {
        setGameEditor(nullptr);
        setInspectorFactory(nullptr);
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        VulkanTest::TearDown();
    }

    // One game frame: the fill list through the renderer (its full sync builds the Game editor),
    // then the screen update that presents it. Returns the fill colour as the window shows it.
    unsigned long drawFrame(Application& app) {
        static constexpr std::uint16_t colors[] = {0xF801, 0x003F};
        static constexpr unsigned long pixels[] = {0xFF0000, 0x0000FF};
        const int colour = frameCount++ % 2;
        const std::vector<std::uint32_t> words = fillList(colors[colour]);
        std::memcpy(rdram.data() + listAddress, words.data(), words.size() * sizeof(std::uint32_t));
        app.processDisplayLists(rdram.data(), listAddress,
                                listAddress + static_cast<std::uint32_t>(words.size() * sizeof(std::uint32_t)), false);
        const VI picture = testing::picture320x240(framebufferAddress);
        const std::uint32_t registers[14] = {
            picture.status, picture.origin, picture.width,          picture.intr,          picture.current,
            picture.burst,  picture.vSync,  picture.hSync,          picture.leap,          picture.hStart,
            picture.vStart, picture.vBurst, picture.xScaleRegister, picture.yScaleRegister};
        std::copy(std::begin(registers), std::end(registers), vi);
        app.updateScreen();
        return pixels[colour];
    }

    // Queues the press of an item for the next Game editor frame, then draws that frame.
    void press(Application& app, ImGuiID id, bool keyboard = false) {
        {
            std::lock_guard lock(app.presentQueue->inspectorMutex);
            if (keyboard) {
                ImGui::GetCurrentContext()->NavInputSource = ImGuiInputSource_Keyboard;
            }
            ImGui::ActivateItem(id);
        }
        drawFrame(app);
    }
    // Types into the text field `id` (its text selected first) and ends with Enter.
    void type(Application& app, ImGuiID id, const char* text) {
        press(app, id, true);
        {
            std::lock_guard lock(app.presentQueue->inspectorMutex);
            ImGui::GetIO().AddInputCharactersUTF8(text);
        }
        drawFrame(app);
        {
            std::lock_guard lock(app.presentQueue->inspectorMutex);
            ImGui::GetIO().KeysDown[SDL_SCANCODE_RETURN] = true;
        }
        drawFrame(app);
        {
            std::lock_guard lock(app.presentQueue->inspectorMutex);
            ImGui::GetIO().KeysDown[SDL_SCANCODE_RETURN] = false;
        }
        drawFrame(app);
    }
    // Pushes `event` through SDL's queue and its filter.
    void push(SDL_Event event) {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        EXPECT_GE(SDL_PushEvent(&event), 0) << SDL_GetError();
        SDL_Event queued[16];
        SDL_PeepEvents(queued, 16, SDL_PEEKEVENT, event.type, event.type);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    static SDL_Event key(SDL_Scancode scancode, bool down) {
        SDL_Event event = {};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = scancode;
        return event;
    }
    // Draws frames until `done` holds, for at most ten seconds of frames.
    template <typename Condition> bool drawUntil(Application& app, Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            drawFrame(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::filesystem::path folder;
    SDL_Window* window = nullptr;
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(ConsoleRDRAMSize);
    std::uint32_t mi = 0;
    std::uint32_t vi[14] = {};
    ApplicationCore core;
    int frameCount = 0;
    testing::FakeChooser chooser;
};

TEST_F(GameEditorOnX11, EditsReachTheRendererAndTheConfigurationFile) {
    auto app = std::make_unique<Application>(core, ApplicationConfiguration{"vaelo-game-editor", folder, false, true});
    app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    app->userConfig.developerMode = true;
    ASSERT_EQ(app->setup(0), setupSucceeded);
    unsigned long game = drawFrame(*app);
    ASSERT_EQ(testing::waitForWindowPixel(window, editorX, editorY, game), game);

    // F1: the next full sync builds the window where the layout file puts it.
    push(key(SDL_SCANCODE_F1, true));
    push(key(SDL_SCANCODE_F1, false));
    EXPECT_TRUE(drawUntil(*app, [&] {
        const unsigned long pixel = testing::windowPixel(window, editorX, editorY);
        return pixel != 0xFF0000 && pixel != 0x0000FF;
    })) << "the Game editor covers the game";
    game = drawFrame(*app);
    EXPECT_EQ(testing::waitForWindowPixel(window, gameX, gameY, game), game) << "and nothing else";
    {
        std::lock_guard lock(app->presentQueue->inspectorMutex);
        ImGuiWindow* editor = ImGui::FindWindowByName(Editor);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->Pos.x, 0.0f);
        EXPECT_EQ(editor->Size.x, 330.0f);
    }

    // Filtering: pushed at once, saved to "vaelo.json" once the workload thread has applied it.
    const std::filesystem::path configuration = folder / "vaelo.json";
    std::filesystem::remove(configuration);
    press(*app, idOf(Editor, {"##tabs", "Configuration", "Filtering"}));
    press(*app, idOf("##Combo_00", {0, "Nearest"}));
    EXPECT_EQ(app->userConfig.filtering, UserConfiguration::Filtering::Nearest);
    {
        std::lock_guard lock(app->sharedQueueState->configurationMutex);
        EXPECT_EQ(app->sharedQueueState->userConfig.filtering, UserConfiguration::Filtering::Nearest);
    }
    ASSERT_TRUE(drawUntil(*app, [&] { return app->state->saveRequested == 0; }));
    std::stringstream saved;
    saved << std::ifstream(configuration).rdbuf();
    EXPECT_NE(saved.str().find("\"filtering\": \"Nearest\""), std::string::npos) << saved.str();

    // A light preset made in the test's window, and a new light in it, reach the next frame's
    // scene lights.
    press(*app, idOf(Presets, {"New preset"}));
    drawFrame(*app);
    type(*app, idOf("New preset name", {"##newPresetName"}), "lamps");
    press(*app, idOf("New preset name", {"OK"}));
    ASSERT_TRUE(app->state->lightPresets.presetMap.contains("lamps"));
    const std::string list = childName(Presets, "##lightPresets");
    press(*app, idOf(list, {"lamps", "lamps"}));
    drawFrame(*app);
    press(*app, idOf(list, {"lamps", "New##light"}));
    ASSERT_TRUE(app->state->lightPresets.presetMap.at("lamps").lights.contains("point_01"));
    drawFrame(*app);
    {
        const Workload& last = app->workloadQueue->workloads[app->state->workloadCursorAtSync];
        ASSERT_EQ(last.sceneLights.size(), 1u);
        EXPECT_EQ(last.sceneLights[0].attenuationRadius, 500.0f);
        // Without a perspective projection the overlay's view is its default: the origin,
        // looking down -Z.
        EXPECT_EQ(last.sceneLights[0].position[2], 150.0f);
    }
    // The library saved through its toolbar comes back in the next life of the renderer.
    const std::filesystem::path libraryFile = folder / "lights.json";
    chooser.answers = {libraryFile};
    press(*app, idOf(Presets, {"Save library"}));
    EXPECT_TRUE(std::filesystem::exists(libraryFile));

    // The ubershader switches of the Render tab reach the workload queue.
    press(*app, idOf(Editor, {"##tabs", "Render"}));
    {
        // The switches lie below the plot and the statistics.
        std::lock_guard lock(app->presentQueue->inspectorMutex);
        ImGui::SetScrollY(ImGui::FindWindowByName(Editor), 10000.0f);
    }
    drawFrame(*app);
    press(*app, idOf(Editor, {"##tabs", "Render", "Ubershaders Only"}));
    press(*app, idOf(Editor, {"##tabs", "Render", "Ubershaders Visible"}));
    EXPECT_TRUE(app->workloadQueue->ubershadersOnly.load());
    EXPECT_TRUE(app->workloadQueue->ubershadersVisible.load());

    app->end();
    app.reset();

    app = std::make_unique<Application>(core, ApplicationConfiguration{"vaelo-game-editor", folder, false, true});
    ASSERT_TRUE(app->loadConfiguration());
    EXPECT_EQ(app->userConfig.filtering, UserConfiguration::Filtering::Nearest) << "the saved configuration";
    app->userConfig.developerMode = true;
    ASSERT_EQ(app->setup(0), setupSucceeded);
    drawFrame(*app);
    push(key(SDL_SCANCODE_F1, true));
    push(key(SDL_SCANCODE_F1, false));
    drawFrame(*app);
    chooser.answers = {libraryFile};
    press(*app, idOf(Presets, {"Load library"}));
    ASSERT_TRUE(app->state->lightPresets.presetMap.contains("lamps"));
    const PresetLights& lamps = app->state->lightPresets.presetMap.at("lamps");
    ASSERT_TRUE(lamps.lights.contains("point_01"));
    EXPECT_EQ(lamps.lights.at("point_01").description.position[2], 150.0f);
    drawFrame(*app);
    {
        const Workload& last = app->workloadQueue->workloads[app->state->workloadCursorAtSync];
        ASSERT_EQ(last.sceneLights.size(), 1u);
        EXPECT_EQ(last.sceneLights[0].position[2], 150.0f);
    }
    app->end();
    app.reset();
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
