// The inspector's ImGui context, layout file and renderer back end on the recording device, and
// its input routing on a window of SDL's offscreen video driver.

#include "vaelo/inspector.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "im3d.h"
#include "implot.h"
#include "test_support/scoped_environment.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/inspector_factory.h"
#include "vaelo/inspector_layout.h"
#include "vaelo/testing/mock_render_device.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::MockRenderDevice;

std::size_t countCalls(const std::vector<std::string>& calls, const std::string& what) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& call) { return call.find(what) != std::string::npos; }));
}

// A folder of the test's own, removed afterwards.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        path =
            std::filesystem::temp_directory_path() / ("vaelo_inspector_test_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

void testWindowFrame(Inspector& inspector, const char* title = "Test") {
    inspector.newFrame();
    // A size of its own: a new window that fits its contents stays hidden for its first frame.
    ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(200.0f, 100.0f), ImGuiCond_Always);
    ImGui::Begin(title);
    ImGui::Text("Overlay text");
    ImGui::End();
    inspector.endFrame();
}

TEST(Inspector, DrawsNothingIntoThePresentList) {
    Vaelo::testing::MockRenderDevice device;
    auto queue = device.createCommandQueue(Vaelo::RenderCommandListType::DIRECT);
    auto list = queue->createCommandList(Vaelo::RenderCommandListType::DIRECT);
    list->begin();
    const std::size_t before = device.log().calls.size();
    Vaelo::Inspector(&device, nullptr, 99, nullptr).draw(list.get());
    EXPECT_EQ(device.log().calls.size(), before);
    list->end();
}

TEST(Inspector, DrawRecordsNothingBeforeAFrameAndForAnEmptyFrameThenUploadsTheAtlasOnce) {
    MockRenderDevice device;
    auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList(RenderCommandListType::DIRECT);
    RenderTextureDesc targetDesc;
    targetDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    targetDesc.width = 640;
    targetDesc.height = 480;
    targetDesc.depth = 1;
    targetDesc.mipLevels = 1;
    targetDesc.format = RenderFormat::B8G8R8A8_UNORM;
    targetDesc.flags = RenderTextureFlag::RENDER_TARGET;
    auto target = device.createTexture(targetDesc);
    const RenderTexture* attachments[] = {target.get()};
    auto framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
    {
        Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(640.0f, 480.0f);
        EXPECT_EQ(ImPlot::GetCurrentContext() != nullptr, true);

        list->begin();
        list->setFramebuffer(framebuffer.get());
        const std::size_t before = device.log().calls.size();
        inspector.draw(list.get());
        inspector.newFrame();
        EXPECT_TRUE(Im3d::GetContext().inFrame);
        inspector.endFrame();
        EXPECT_FALSE(Im3d::GetContext().inFrame);
        inspector.draw(list.get());
        EXPECT_EQ(device.log().calls.size(), before) << device.log().calls.back();

        testWindowFrame(inspector);
        inspector.draw(list.get());
        const std::vector<std::string> first(device.log().calls.begin() + static_cast<std::ptrdiff_t>(before),
                                             device.log().calls.end());
        EXPECT_EQ(countCalls(first, "copyTextureRegion"), 1u);
        EXPECT_GE(countCalls(first, "drawIndexedInstanced"), 1u);
        list->end();

        // The next present's draw reuses the atlas and the buffers.
        list->begin();
        list->setFramebuffer(framebuffer.get());
        const std::size_t second = device.log().calls.size();
        testWindowFrame(inspector);
        inspector.draw(list.get());
        const std::vector<std::string> again(device.log().calls.begin() + static_cast<std::ptrdiff_t>(second),
                                             device.log().calls.end());
        EXPECT_EQ(countCalls(again, "copyTextureRegion"), 0u);
        EXPECT_EQ(countCalls(again, "createBuffer"), 0u);
        EXPECT_GE(countCalls(again, "drawIndexedInstanced"), 1u);
        list->end();
    }
    EXPECT_TRUE(device.breaches().empty());
}

// Where the window "Moved" stands in the first frame: where the layout file put it, else at 10, 10.
ImVec2 movedWindowPosition(Inspector& inspector) {
    ImGui::GetIO().DisplaySize = ImVec2(800.0f, 600.0f);
    inspector.newFrame();
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_FirstUseEver);
    ImGui::Begin("Moved");
    const ImVec2 position = ImGui::GetWindowPos();
    ImGui::End();
    inspector.endFrame();
    return position;
}

TEST(Inspector, WithoutARendererBackEndBuildsFramesAndDrawsNothing) {
    MockRenderDevice device;
    auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList(RenderCommandListType::DIRECT);
    Inspector inspector(&device, nullptr, 4, nullptr);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(320.0f, 240.0f);
    EXPECT_EQ(inspector.descriptorSet, nullptr);
    list->begin();
    const std::size_t before = device.log().calls.size();
    testWindowFrame(inspector);
    inspector.draw(list.get());
    EXPECT_EQ(device.log().calls.size(), before);
    list->end();
}

TEST(Inspector, TheFactoryKeepsImGuisIniNameWithoutALayoutPathAndTheLayoutOutlivesTheInspector) {
    MockRenderDevice device;
    TempFolder folder;
    const std::filesystem::path iniPath = folder.path / "vaelo-imgui.ini";
    installInspectorFactory();
    ASSERT_EQ(getInspectorFactory(), &createInspector);
    InspectorCreateInfo createInfo;
    createInfo.device = &device;
    createInfo.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    {
        // No data folder: ImGui's own name stays.
        std::unique_ptr<Inspector> inspector = getInspectorFactory()(createInfo);
        ASSERT_NE(inspector, nullptr);
        EXPECT_EQ(inspector->graphicsAPI, Inspector::kVulkan);
        EXPECT_STREQ(ImGui::GetIO().IniFilename, "imgui.ini");
        ImGui::GetIO().IniFilename = nullptr;
    }
    createInfo.layoutPath = iniPath;
    {
        std::unique_ptr<Inspector> inspector = getInspectorFactory()(createInfo);
        EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), iniPath.string());
        ImGui::GetIO().DisplaySize = ImVec2(800.0f, 600.0f);
        inspector->newFrame();
        ImGui::SetNextWindowPos(ImVec2(200.0f, 150.0f), ImGuiCond_Always);
        ImGui::Begin("Moved");
        ImGui::End();
        inspector->endFrame();
    }
    setInspectorFactory(nullptr);
    ASSERT_TRUE(std::filesystem::exists(iniPath));
    // A new inspector on the same file puts the window where it was left.
    Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
    inspector.setIniPath(iniPath);
    const ImVec2 position = movedWindowPosition(inspector);
    EXPECT_EQ(position.x, 200.0f);
    EXPECT_EQ(position.y, 150.0f);
    ImGui::GetIO().IniFilename = nullptr;
}

TEST(InspectorLayout, OnlyLayoutsImGuiCouldHaveWrittenAreHandedToIt) {
    const std::string window = "[Window][Game editor]\nPos=60,60\nSize=400,300\nCollapsed=0\n\n";
    const std::string table = "[Table][0x8A3B9F01,3]\nRefScale=13\nColumn 0  Weight=1.0000 Visible=1 Order=0 Sort=0v\n"
                              "Column 1  UserID=0x00000002 Width=120 Visible=1 Order=2\nColumn 2  Width=80 Order=1\n";
    const struct {
        const char* what;
        std::string text;
        const char* problem; // empty: fine
    } cases[] = {
        {"a layout ImGui writes", window + table, ""},
        {"no file content", "", ""},
        {"lines outside a table, and headers the loader ignores",
         "Order=99\n[Table][nonsense]\nColumn 0 Order=99\n[Broken\n[Other][x]\nColumn 0 Order=-4\n", ""},
        {"a negative column count", "[Table][0x00000001,-5]\nColumn 0 Width=10\n",
         "line 1: the table [Table][0x00000001,-5] claims a column count outside 1 to 64"},
        {"a huge column count", window + "[Table][0x00000001,200000000]\n",
         "line 6: the table [Table][0x00000001,200000000] claims a column count outside 1 to 64"},
        {"a column count past an int", "[Table][0x00000001,99999999999]\n",
         "line 1: the table [Table][0x00000001,99999999999] claims a column count outside 1 to 64"},
        {"an order outside the table", "[Table][0x00000001,2]\r\nColumn 1 Order=2\r\n",
         "line 2: a column of a table of 2 has Order=2"},
        {"a sort position outside the table", "[Table][0x00000001,2]\nColumn 0 Sort=-3v\n",
         "line 2: a column of a table of 2 has Sort=-3v"},
        {"a weight that is no number", "[Table][0x00000001,2]\nColumn 0 Weight=nan\n",
         "line 2: a column of a table of 2 has Weight=nan"},
        {"a scale that is no number", "[Table][0x00000001,2]\nRefScale=inf\n",
         "line 2: a table has the scale RefScale=inf"},
        {"a malformed header keeps the section", "[Table][0x00000001,2]\n[Table]\nColumn 0 Order=7\n",
         "line 3: a column of a table of 2 has Order=7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inspectorLayoutProblem(c.text), c.problem) << c.what;
    }
    EXPECT_EQ(inspectorLayoutProblem(std::string(InspectorLayoutMaxBytes + 1, '\n')),
              "it is larger than 4194304 bytes");
}

// A layout file whose table section claims -5 columns made ImGui's loader write through a null
// pointer at the first frame. It is set aside with a warning and the inspector starts without it.
TEST(InspectorLayout, ABadLayoutIsSetAsideBeforeImGuiReadsIt) {
    MockRenderDevice device;
    TempFolder folder;
    const std::filesystem::path iniPath = folder.path / "vaelo-imgui.ini";
    const std::string bad = "[Window][Moved]\nPos=200,150\n\n[Table][0x00000001,-5]\nColumn 0 Width=10\n";
    { std::ofstream(iniPath, std::ios::binary) << bad; }
    Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
    ::testing::internal::CaptureStderr();
    inspector.setIniPath(iniPath);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] The inspector layout " + iniPath.string() +
                  " cannot be used (line 4: the table [Table][0x00000001,-5] claims a column count outside 1 to 64); "
                  "it was set aside as " +
                  iniPath.string() + ".bad.\n");
    EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), iniPath.string());
    EXPECT_FALSE(std::filesystem::exists(iniPath));
    std::ifstream aside(iniPath.string() + ".bad", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), bad);
    EXPECT_EQ(movedWindowPosition(inspector).x, 10.0f) << "the set-aside layout was read";
    ImGui::GetIO().IniFilename = nullptr;
}

#ifndef NDEBUG
// Debian's ImGui is not built for the thread sanitizer, so our side checks that no second thread
// enters ImGui while one is inside (here: input while a frame is being built, without the lock).
TEST(InspectorDeathTest, ASecondThreadEnteringImGuiDuringAFrameAborts) {
    EXPECT_DEATH(
        {
            Inspector inspector(nullptr, nullptr, 4, nullptr);
            ImGui::GetIO().IniFilename = nullptr;
            ImGui::GetIO().DisplaySize = ImVec2(100.0f, 100.0f);
            inspector.newFrame();
            std::thread([&] {
                SDL_Event event = {};
                event.type = SDL_MOUSEMOTION;
                inspector.processSDLEvent(&event);
            }).join();
        },
        "entered ImGui while another thread is inside it");
}
#endif

// Input on a window of SDL's offscreen driver: what the inspector consumes depends on what ImGui
// wants after the last frame.
class InspectorInput : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::set_environment("SDL_VIDEODRIVER", "offscreen");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("inspector", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        inspector = std::make_unique<Inspector>(&device, nullptr, Inspector::kVulkan, window);
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override {
        inspector.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // One frame with a window at (0, 0) of 200 x 200 holding a text field (from (8, 27) to
    // (138, 46)) and a button (from (20, 100) to (120, 140)); returns whether the button was
    // pressed.
    bool frame() {
        bool pressed = false;
        inspector->newFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(200.0f, 200.0f), ImGuiCond_Always);
        ImGui::Begin("Input");
        ImGui::InputText("Text", field, sizeof(field));
        ImGui::SetCursorPos(ImVec2(20.0f, 100.0f));
        pressed = ImGui::Button("Press", ImVec2(100.0f, 40.0f));
        ImGui::End();
        inspector->endFrame();
        return pressed;
    }

    bool offer(SDL_Event event) { return inspector->processSDLEvent(&event); }

    static SDL_Event motion(int x, int y) {
        SDL_Event event = {};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = x;
        event.motion.y = y;
        return event;
    }
    static SDL_Event button(Uint32 type, int x, int y) {
        SDL_Event event = {};
        event.type = type;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
        return event;
    }
    static SDL_Event wheel(int y) {
        SDL_Event event = {};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = y;
        event.wheel.preciseY = static_cast<float>(y);
        return event;
    }
    static SDL_Event key(Uint32 type, SDL_Scancode scancode) {
        SDL_Event event = {};
        event.type = type;
        event.key.keysym.scancode = scancode;
        return event;
    }
    static SDL_Event text(const char* characters) {
        SDL_Event event = {};
        event.type = SDL_TEXTINPUT;
        std::snprintf(event.text.text, sizeof(event.text.text), "%s", characters);
        return event;
    }

    MockRenderDevice device;
    SDL_Window* window = nullptr;
    std::unique_ptr<Inspector> inspector;
    char field[64] = {};
};

TEST_F(InspectorInput, MouseOverAWindowAndKeysInATextFieldAreConsumedTextInputNever) {
    frame();
    struct Case {
        const char* what;
        SDL_Event event;
        bool consumedOverGame;
        bool consumedOverWindow;
    };
    // Each event is offered after a frame with the mouse over the game image (600, 400) and
    // after one with it over an empty part of the ImGui window (100, 170); keys and text with no
    // field focused.
    const Case cases[] = {
        {"motion", motion(0, 0), false, true},
        {"button down", button(SDL_MOUSEBUTTONDOWN, 0, 0), false, true},
        {"button up", button(SDL_MOUSEBUTTONUP, 0, 0), false, true},
        {"wheel", wheel(1), false, true},
        {"key down", key(SDL_KEYDOWN, SDL_SCANCODE_F1), false, false},
        {"key up", key(SDL_KEYUP, SDL_SCANCODE_F1), false, false},
        {"text", text("a"), false, false},
    };
    for (const Case& test : cases) {
        for (const bool overWindow : {false, true}) {
            const int x = overWindow ? 100 : 600;
            const int y = overWindow ? 170 : 400;
            offer(motion(x, y));
            frame();
            frame();
            SDL_Event event = test.event;
            if (event.type == SDL_MOUSEMOTION) {
                event.motion.x = x;
                event.motion.y = y;
            } else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
                event.button.x = x;
                event.button.y = y;
            }
            EXPECT_EQ(offer(event), overWindow ? test.consumedOverWindow : test.consumedOverGame)
                << test.what << (overWindow ? " over the window" : " over the game");
            // Let any press go again before the next case.
            offer(button(SDL_MOUSEBUTTONUP, x, y));
            frame();
        }
    }

    // With the text field focused (clicked), keys go to ImGui (F1 included); text input still
    // goes on.
    offer(motion(50, 36));
    frame();
    offer(button(SDL_MOUSEBUTTONDOWN, 50, 36));
    frame();
    offer(button(SDL_MOUSEBUTTONUP, 50, 36));
    frame();
    EXPECT_TRUE(offer(key(SDL_KEYDOWN, SDL_SCANCODE_F1)));
    EXPECT_TRUE(offer(key(SDL_KEYUP, SDL_SCANCODE_F1)));
    EXPECT_FALSE(offer(text("b")));
    frame();
    EXPECT_STREQ(field, "b");
}

TEST_F(InspectorInput, AClickPressedAndReleasedBetweenTwoFramesStillPressesAButton) {
    frame();
    offer(motion(70, 120));
    frame();
    offer(button(SDL_MOUSEBUTTONDOWN, 70, 120));
    offer(button(SDL_MOUSEBUTTONUP, 70, 120));
    bool pressed = frame();
    pressed = frame() || pressed;
    EXPECT_TRUE(pressed);
    // The button is up again afterwards: nothing more is pressed.
    EXPECT_FALSE(frame());
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

TEST_F(InspectorInput, ModifierAndFunctionKeysReadByTheirLaterNames) {
    frame();
    SDL_Event control = key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    control.key.keysym.mod = KMOD_LCTRL;
    offer(control);
    SDL_Event f4 = key(SDL_KEYDOWN, SDL_SCANCODE_F4);
    f4.key.keysym.mod = KMOD_LCTRL;
    offer(f4);
    inspector->newFrame();
    EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_LeftCtrl));
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_LeftAlt));
    EXPECT_TRUE(ImGui::IsKeyPressed(ImGuiKey_F4));
    EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
    inspector->endFrame();
}

} // namespace
