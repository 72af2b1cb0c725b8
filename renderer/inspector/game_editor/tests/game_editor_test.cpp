// The Game editor window in headless ImGui frames over the State harness on the recording device:
// items are pressed through ImGui's activation queue, the frame's text is read from ImGui's log,
// and the results are read from the configurations, the shared queue state, the texture cache
// and the application.

#include "vaelo/game_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <variant>

#include <imgui_internal.h>

#include "implot.h"
#include "vaelo/application.h"
#include "vaelo/game_editor_entry.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/inspector.h"
#include "vaelo/render_target.h"
#include "vaelo/testing/headless_imgui.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/testing/vi_registers.h"

namespace Vaelo {
namespace {

constexpr const char* Editor = "Game editor";

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One id scope of a path: a label or PushID(str), or the PushID(int) of ImGui's combo items.
using Scope = std::variant<std::string, std::intptr_t>;

ImGuiID idOf(const char* window, std::initializer_list<Scope> path) {
    ImGuiID id = ImHashStr(window);
    for (const Scope& scope : path) {
        if (const auto* text = std::get_if<std::string>(&scope)) {
            id = ImHashStr(text->data(), text->size(), id);
        } else {
            const int number = static_cast<int>(std::get<std::intptr_t>(scope));
            id = ImHashData(&number, sizeof(number), id);
        }
    }
    return id;
}

// Counts the multisampling rebuilds the window asks for.
class CountingApplication final : public Application {
public:
    explicit CountingApplication(const std::filesystem::path& folder)
        : Application({},
                      {.appId = "vaelo", .dataPath = folder, .useLocalAppData = false, .useConfigurationFile = false}) {
    }
    void updateMultisampling() override { ++multisamplingUpdates; }

    int multisamplingUpdates = 0;
};

class GameEditorWindow : public ::testing::Test {
protected:
    GameEditorWindow() {
        device.capabilities.sampleLocations = true;
        device.sampleCounts[RenderTarget::colorBufferFormat(false)] = COUNT_1 | COUNT_2 | COUNT_4;
        device.sampleCounts[RenderFormat::D32_FLOAT] = COUNT_1 | COUNT_2 | COUNT_4 | COUNT_8;
        harness.state->setupInfo.application = &app;
        harness.presentQueue->inspector = std::make_unique<Inspector>(nullptr, nullptr, Inspector::kVulkan, nullptr);

        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 960.0f);
        for (int key = 0; key < ImGuiKey_COUNT; key++) {
            io.KeyMap[key] = key;
        }
        // The frame's text: a log started with every frame, handed over when the editor's
        // window ends.
        io.ClipboardUserData = &text;
        io.SetClipboardTextFn = [](void* user, const char* logged) { static_cast<std::string*>(user)->append(logged); };
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_NewFramePost;
        hook.UserData = this;
        hook.Callback = [](ImGuiContext*, ImGuiContextHook* self) {
            auto* test = static_cast<GameEditorWindow*>(self->UserData);
            if (test->logging) {
                ImGui::LogToClipboard();
            }
            if (test->focusRequest != 0) {
                ImGui::SetFocusID(test->focusRequest, ImGui::FindWindowByName(Editor));
                test->focusRequest = 0;
            }
        };
        ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
        setGameEditor([](State& state) { drawGameEditor(state); });
        frame();
    }
    ~GameEditorWindow() override {
        setGameEditor(nullptr);
        harness.presentQueue->inspector.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    void frame() {
        text.clear();
        harness.state->inspect();
    }
    bool shows(const char* what) const { return text.find(what) != std::string::npos; }

    // Presses an item: queued now, pressed by the next frame.
    void press(std::initializer_list<Scope> path) {
        ImGui::ActivateItem(idOf(Editor, path));
        frame();
    }
    void selectTab(const char* tab) {
        press({"##tabs", tab});
        frame();
    }
    // Opens a combo of the Configuration tab and picks an item of it; `index` is the item's
    // number for a Combo, -1 for a combo of selectables.
    void choose(const char* combo, const char* item, std::intptr_t index = -1) {
        press({"##tabs", "Configuration", combo});
        ImGui::ActivateItem(index >= 0 ? idOf("##Combo_00", {index, item}) : idOf("##Combo_00", {item}));
        frame();
    }
    // Replaces a text field's contents as typed keys would, then Enter.
    void type(std::initializer_list<Scope> path, const char* typed) {
        ImGui::GetCurrentContext()->NavInputSource = ImGuiInputSource_Keyboard;
        press(path);
        ImGuiIO& io = ImGui::GetIO();
        io.AddInputCharactersUTF8(typed);
        frame();
        io.KeysDown[ImGuiKey_Enter] = true;
        frame();
        io.KeysDown[ImGuiKey_Enter] = false;
        frame();
    }
    // Clicks an item of the editor's window with the mouse. Focusing it first makes ImGui record
    // its rectangle when it is next drawn.
    void click(std::initializer_list<Scope> path) {
        const ImGuiID id = idOf(Editor, path);
        focusRequest = id;
        frame();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ASSERT_TRUE(g.NavId == id && g.NavIdIsAlive);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]).GetCenter();
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    // What the queues were last handed, forgotten.
    void clearPush() {
        std::lock_guard lock(harness.sharedQueueState->configurationMutex);
        harness.sharedQueueState->configurationChanged = false;
        harness.sharedQueueState->renderTargetsInvalid = false;
        harness.state->saveRequested = 0;
    }
    bool pushed() {
        std::lock_guard lock(harness.sharedQueueState->configurationMutex);
        return harness.sharedQueueState->configurationChanged;
    }
    bool resolutionPushed() {
        std::lock_guard lock(harness.sharedQueueState->configurationMutex);
        return harness.sharedQueueState->renderTargetsInvalid;
    }

    std::filesystem::path folder_ =
        std::filesystem::path(::testing::TempDir()) / ("vaelo_game_editor_" + std::to_string(::getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    testing::MockRenderDevice device;
    testing::StateHarness harness{&device};
    CountingApplication app{folder_};
    testing::FakeChooser chooser;
    std::string text;
    ImGuiID focusRequest = 0;
    // ImGui clips nothing while it logs: frames that must clip as the program's do log nothing.
    bool logging = true;
};

TEST_F(GameEditorWindow, GraphicsAPINoticesAndValidation) {
    // (ImGui's log of a frame ends with the first popup that closes, so the notices are read
    // in frames without an open combo.)
    harness.userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Metal;
    frame();
    EXPECT_TRUE(shows("This API is not available on this platform!"));
    EXPECT_FALSE(shows("You must restart the application"));

    // Chosen in the combo, the push validates it: an API this platform cannot run becomes
    // Automatic, shown from the next frame on.
    harness.userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    choose("Graphics API", "Metal", 2);
    EXPECT_EQ(harness.userConfig.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    EXPECT_TRUE(pushed());
    EXPECT_EQ(harness.state->saveRequested, 1);
    frame();
    EXPECT_FALSE(shows("This API is not available on this platform!"));
    // Automatic is Vulkan here, the API in use: no restart.
    EXPECT_FALSE(shows("You must restart the application"));

    choose("Graphics API", "D3D12", 0);
    frame();
    EXPECT_TRUE(shows("You must restart the application for this change to be applied."));
    choose("Graphics API", "Vulkan", 1);
    frame();
    EXPECT_FALSE(shows("You must restart the application"));
}

TEST_F(GameEditorWindow, WhatEachEditPushes) {
    // "none" switches change the live record only.
    clearPush();
    const EnhancementConfiguration before = harness.sharedQueueState->enhancementConfig;
    press({"##tabs", "Configuration", "Force Branch"});
    EXPECT_TRUE(harness.enhancementConfig.f3dexForceBranch);
    EXPECT_FALSE(pushed());
    EXPECT_EQ(harness.state->saveRequested, 0);
    EXPECT_EQ(harness.sharedQueueState->enhancementConfig.f3dexForceBranch, before.f3dexForceBranch);
    // An enhancement edit pushes the whole record, the earlier switch with it, and saves nothing.
    press({"##tabs", "Configuration", "Scale LOD"});
    EXPECT_TRUE(harness.sharedQueueState->enhancementConfig.texturesScaleLOD);
    EXPECT_TRUE(harness.sharedQueueState->enhancementConfig.f3dexForceBranch);
    EXPECT_FALSE(pushed());
    EXPECT_EQ(harness.state->saveRequested, 0);
    press({"##tabs", "Configuration", "Render to RAM"});
    EXPECT_EQ(harness.sharedQueueState->emulatorConfig.framebufferRenderToRAM,
              harness.emulatorConfig.framebufferRenderToRAM);

    // Filtering: the user configuration without the resolution flag.
    choose("Filtering", "Linear", 1);
    EXPECT_EQ(harness.userConfig.filtering, UserConfiguration::Filtering::Linear);
    EXPECT_TRUE(pushed());
    EXPECT_FALSE(resolutionPushed());
    EXPECT_EQ(harness.state->saveRequested, 1);
    EXPECT_EQ(harness.sharedQueueState->userConfig.filtering, UserConfiguration::Filtering::Linear);

    // The multiplier shows in Manual mode and pushes with the resolution flag.
    clearPush();
    harness.userConfig.resolution = UserConfiguration::Resolution::Manual;
    frame();
    type({"##tabs", "Configuration", "Resolution Multiplier"}, "3");
    EXPECT_EQ(harness.userConfig.resolutionMultiplier, 3.0);
    EXPECT_TRUE(pushed());
    EXPECT_TRUE(resolutionPushed());
    EXPECT_EQ(harness.sharedQueueState->userConfig.resolutionMultiplier, 3.0);
    // A later edit without the flag leaves the pending rebuild of the targets in place.
    choose("Filtering", "Nearest", 0);
    EXPECT_TRUE(resolutionPushed());
}

// The switch reaches the next full sync: each perspective projection then carries the light
// estimated from its calls' lights, with the intensity typed; off again, none does.
TEST_F(GameEditorWindow, LightEstimationSwitchReachesTheNextFullSync) {
    harness.emulatorConfig.framebufferRenderToRAM = false;
    // A perspective and an orthographic projection whose calls saw one green light from +x.
    auto commitFrame = [&]() -> const FramebufferPair& {
        harness.releaseQueues();
        Workload& workload = harness.workload();
        workload.addFramebufferPair(0x100000, 0, 2, 64, 0);
        FramebufferPair& pair = workload.pairs[workload.pairCount - 1];
        for (const std::uint32_t type : {Projection::Perspective, Projection::Orthographic}) {
            pair.addProjection(0, type);
            pair.projections[pair.projectionCount - 1].lightEstimate.directional.push_back(
                {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, 1.0f});
        }
        harness.state->fullSync();
        return harness.committedWorkload().pairs[0];
    };
    EXPECT_EQ(commitFrame().projections[0].lightCount, 0u);

    press({"##tabs", "Configuration", "Estimate Lights"});
    EXPECT_EQ(harness.state->lightEstimation.enabled, 1);
    type({"##tabs", "Configuration", "Intensity##LightEstimation"}, "2");
    EXPECT_EQ(harness.state->lightEstimation.intensity, 2.0f);
    // Nothing is pushed to the queues: the State reads it at its own full sync.
    EXPECT_FALSE(pushed());
    {
        const FramebufferPair& pair = commitFrame();
        ASSERT_EQ(pair.projections[0].lightCount, 1u);
        const LightDesc& light = pair.projections[0].lights[0];
        EXPECT_EQ(light.position[0], 25000.0f);
        EXPECT_EQ(light.diffuseColor[1], 2.0f);
        EXPECT_EQ(pair.projections[1].lightCount, 0u);
    }

    press({"##tabs", "Configuration", "Estimate Lights"});
    EXPECT_EQ(harness.state->lightEstimation.enabled, 0);
    EXPECT_EQ(commitFrame().projections[0].lightCount, 0u);
}

TEST_F(GameEditorWindow, AntialiasingOffersSupportedModesAndRebuildsOnANewCount) {
    choose("Antialiasing", "MSAA 4X");
    EXPECT_EQ(harness.userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA4X);
    EXPECT_EQ(app.multisamplingUpdates, 1);
    choose("Antialiasing", "MSAA 4X");
    EXPECT_EQ(app.multisamplingUpdates, 1);
    // 8 samples work for depth but not for colour: not offered.
    choose("Antialiasing", "MSAA 8X");
    EXPECT_EQ(harness.userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA4X);
    choose("Antialiasing", "None");
    EXPECT_EQ(app.multisamplingUpdates, 2);

    // A click opens the combo; without programmable sample locations it is disabled.
    click({"##tabs", "Configuration", "Antialiasing"});
    EXPECT_NE(ImGui::FindWindowByName("##Combo_00"), nullptr);
    EXPECT_TRUE(ImGui::FindWindowByName("##Combo_00")->Active);
    ImGui::GetIO().MousePos = ImVec2(1270.0f, 950.0f);
    ImGui::GetIO().MouseDown[0] = true;
    frame();
    ImGui::GetIO().MouseDown[0] = false;
    frame();
    device.capabilities.sampleLocations = false;
    click({"##tabs", "Configuration", "Antialiasing"});
    EXPECT_FALSE(ImGui::FindWindowByName("##Combo_00")->Active);
    ImGui::ActivateItem(idOf("##Combo_00", {"MSAA 2X"}));
    frame();
    EXPECT_EQ(harness.userConfig.antialiasing, UserConfiguration::Antialiasing::None);
    EXPECT_EQ(app.multisamplingUpdates, 2);
}

TEST_F(GameEditorWindow, TexturesTabLoadsPacksAndDumps) {
    selectTab("Textures");
    EXPECT_TRUE(shows("Load pack"));
    EXPECT_FALSE(shows("Texture replacement path:"));
    EXPECT_FALSE(shows("Default Shift"));
    EXPECT_FALSE(shows("Unload textures"));

    // Cancelled at once: one dialog, nothing loaded.
    press({"##tabs", "Textures", "Load packs"});
    ASSERT_EQ(chooser.requests.size(), 1u);
    ASSERT_EQ(chooser.requests[0].filters.size(), 1u);
    EXPECT_EQ(chooser.requests[0].filters[0].name, "VLZ Files");

    // Two folders, then a cancel: both load together, in order.
    const std::filesystem::path first = folder_ / "first";
    const std::filesystem::path second = folder_ / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    chooser.requests.clear();
    chooser.answers = {first, second, {}};
    press({"##tabs", "Textures", "Load directories"});
    EXPECT_EQ(chooser.requests.size(), 3u);
    // The button hands them to the cache's pack-load thread.
    EXPECT_TRUE(harness.textureCache->waitForReplacementLoad());
    frame();
    const std::size_t firstLine = text.find("Texture replacement path: " + first.string());
    const std::size_t secondLine = text.find("Texture replacement path: " + second.string());
    ASSERT_NE(firstLine, std::string::npos);
    ASSERT_NE(secondLine, std::string::npos);
    EXPECT_LT(firstLine, secondLine);
    // Two sources are no single directory: the defaults are shown but cannot be edited.
    EXPECT_TRUE(shows("Properties can only be edited when loading a texture pack as a single directory."));
    EXPECT_TRUE(shows("Unload textures"));
    EXPECT_FALSE(shows("Remove unused entries"));
    press({"##tabs", "Textures", "Unload textures"});
    frame();
    EXPECT_FALSE(shows("Texture replacement path:"));

    // Starting to dump with the dialog cancelled leaves dumping off but forgets what was dumped.
    harness.state->textureManager.dumpedHashes = {1, 2, 3};
    press({"##tabs", "Textures", "Start dumping textures"});
    EXPECT_TRUE(harness.state->textureDumpPath.empty());
    EXPECT_TRUE(harness.state->textureManager.dumpedHashes.empty());
    chooser.answers = {first};
    press({"##tabs", "Textures", "Start dumping textures"});
    EXPECT_EQ(harness.state->textureDumpPath, first);
    frame();
    EXPECT_TRUE(shows("Stop dumping textures"));
    press({"##tabs", "Textures", "Stop dumping textures"});
    EXPECT_TRUE(harness.state->textureDumpPath.empty());
}

// While a load is on its way the tab says what loads and holds its edit controls, since the load
// replaces the folder's database with what it reads: "Save directory" asks nothing of the cache
// and writes nothing. Once the load is shown, saving works again.
TEST_F(GameEditorWindow, TexturesTabHoldsItsEditsWhileALoadIsOnItsWay) {
    selectTab("Textures");
    const std::filesystem::path pack = folder_ / "pack";
    std::filesystem::create_directories(pack);
    const std::filesystem::path database = pack / "vaelo.json";
    chooser.answers = {pack};
    press({"##tabs", "Textures", "Load directory"});
    ASSERT_TRUE(harness.textureCache->waitForReplacementLoad());
    frame();
    EXPECT_TRUE(shows("Default Shift"));
    EXPECT_FALSE(shows("Loading texture packs"));

    // The reload is held at its first look, before it opens the folder.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    harness.textureCache->packLoadCheckpoint = [&](PackSet&) {
        std::unique_lock lock(mutex);
        if (held) {
            return;
        }
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    chooser.answers = {pack};
    press({"##tabs", "Textures", "Load directory"});
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    frame();
    EXPECT_TRUE(shows("Loading texture packs; editing waits until they are shown:"));
    EXPECT_TRUE(shows(pack.string().c_str()));
    ::testing::internal::CaptureStderr();
    press({"##tabs", "Textures", "Save directory"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(database));

    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(harness.textureCache->waitForReplacementLoad());
    harness.textureCache->packLoadCheckpoint = nullptr;
    frame();
    EXPECT_FALSE(shows("Loading texture packs"));
    press({"##tabs", "Textures", "Save directory"});
    EXPECT_TRUE(std::filesystem::exists(database));
}

// A load or an unload asked while the folder shown holds changes that were not saved asks first,
// naming the folder: Cancel leaves everything as it was, Discard drops the changes and goes on,
// Save writes them into the folder's "vaelo.json" and goes on. Changes another load kept aside are
// told in the tab.
TEST_F(GameEditorWindow, TexturesTabAsksBeforeALoadReplacesChangesNotSaved) {
    selectTab("Textures");
    const std::filesystem::path pack = folder_ / "pack";
    const std::filesystem::path other = folder_ / "other";
    std::filesystem::create_directories(pack);
    std::filesystem::create_directories(other);
    const std::filesystem::path database = pack / "vaelo.json";
    {
        std::ofstream file(database);
        file << R"({"configuration": {"hashVersion": 5}, "textures": [{"path": "stone", "hashes": {"vaelo": )"
                R"("0000000000000001"}, "shift": "none"}]})";
    }
    const auto shiftOf = [this] {
        std::lock_guard lock(harness.textureCache->textureMapMutex);
        return harness.textureCache->textureMap.replacementMap.database.getReplacement(0x1).shift;
    };
    const auto shown = [this] {
        std::lock_guard lock(harness.textureCache->textureMapMutex);
        const auto& sources = harness.textureCache->textureMap.replacementMap.sources;
        return sources.empty() ? std::filesystem::path() : sources[0].path;
    };
    const auto loadPackAndEdit = [&](ReplacementShift shift) {
        chooser.answers = {pack};
        press({"##tabs", "Textures", "Load directory"});
        ASSERT_TRUE(harness.textureCache->waitForReplacementLoad());
        ASSERT_TRUE(harness.textureCache->setReplacementShift(0x1, shift));
        frame();
        EXPECT_TRUE(shows("The folder's changes have not been saved."));
    };
    const auto answer = [this](const char* button) {
        ImGui::ActivateItem(idOf("Unsaved texture pack changes", {button}));
        frame();
        frame();
    };
    const std::string question = "The texture pack folder \"" + pack.string() + "\" has changes that were not saved.";

    loadPackAndEdit(ReplacementShift::Half);
    chooser.answers = {other};
    press({"##tabs", "Textures", "Load directory"});
    frame();
    EXPECT_TRUE(shows(question.c_str()));
    EXPECT_TRUE(shows("Save them before the texture packs are loaded?"));
    EXPECT_FALSE(harness.textureCache->replacementLoadPending());
    answer("Cancel");
    EXPECT_FALSE(shows(question.c_str()));
    ASSERT_TRUE(harness.textureCache->waitForReplacementLoad());
    EXPECT_EQ(shown(), pack);
    EXPECT_EQ(shiftOf(), ReplacementShift::Half);

    // Discarded before an unload: the folder's file stays as the author left it.
    press({"##tabs", "Textures", "Unload textures"});
    frame();
    EXPECT_TRUE(shows("Save them before the textures are unloaded?"));
    answer("Discard");
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(harness.textureCache->unsavedEdits().empty());
    EXPECT_THAT(readText(database), ::testing::HasSubstr("\"none\""));

    // Saved before the other folder is loaded.
    loadPackAndEdit(ReplacementShift::Half);
    chooser.answers = {other};
    press({"##tabs", "Textures", "Load directory"});
    answer("Save");
    ASSERT_TRUE(harness.textureCache->waitForReplacementLoad());
    EXPECT_EQ(shown(), other);
    EXPECT_TRUE(harness.textureCache->unsavedEdits().empty());
    EXPECT_THAT(readText(database), ::testing::HasSubstr("\"half\""));

    // A load from elsewhere (the mods menu's) keeps the changes aside, and the tab says so.
    loadPackAndEdit(ReplacementShift::None);
    harness.textureCache->loadReplacementDirectories(std::vector<ReplacementSource>{{other, ""}});
    ASSERT_TRUE(harness.textureCache->waitForReplacementLoad());
    frame();
    EXPECT_TRUE(shows(("Changes to \"" + pack.string() + "\" that were not saved are kept").c_str()));

    // A save that fails says why and leaves the question up: nothing is unloaded.
    const std::filesystem::path broken = folder_ / "broken";
    std::filesystem::create_directories(broken);
    std::ofstream(broken / "vaelo.json") << "{,}";
    chooser.answers = {broken};
    press({"##tabs", "Textures", "Load directory"});
    ASSERT_TRUE(harness.textureCache->waitForReplacementLoad());
    ASSERT_TRUE(harness.textureCache->setReplacementDefaultShift(ReplacementShift::None));
    press({"##tabs", "Textures", "Unload textures"});
    answer("Save");
    EXPECT_TRUE(shows("They could not be saved: Not saving "));
    EXPECT_EQ(shown(), broken);
    answer("Cancel");
    EXPECT_EQ(shown(), broken);
    EXPECT_EQ(readText(broken / "vaelo.json"), "{,}");
}

TEST_F(GameEditorWindow, RenderTabShowsStatisticsAndSetsTheUbershaderSwitches) {
    device.description.vendorId = 0x10005;
    harness.presentQueue->presentTimer.history[0].store(16.0);
    selectTab("Render");
    EXPECT_TRUE(shows("Average Present (OS): 0.133333ms (7500.0 FPS)"));
    EXPECT_TRUE(shows("Average Update Screen (CPU): "));
    EXPECT_TRUE(shows("Texture Pool Limit: "));
    EXPECT_TRUE(shows("Specialized Shaders: 0"));
    EXPECT_TRUE(shows("Graphics API: Vulkan"));
    EXPECT_TRUE(shows("Vendor ID: 0x00010005"));
    EXPECT_TRUE(shows("Sample Locations: 1"));
    // The screen-update line starts hidden, once; the legend shows it again.
    EXPECT_TRUE(ImPlot::IsItemHidden("Frametimes", "Update Screen (API)"));
    EXPECT_FALSE(ImPlot::IsItemHidden("Frametimes", "Present"));
    ImPlot::PlotState plot;
    ASSERT_TRUE(ImPlot::GetPlotState("Frametimes", plot));
    EXPECT_EQ(plot.yMaximum, 16.0);

    press({"##tabs", "Render", "Ubershaders Visible"});
    EXPECT_TRUE(harness.workloadQueue->ubershadersVisible.load());
    EXPECT_FALSE(harness.workloadQueue->ubershadersOnly.load());
}

// In a short window the tab keeps its height however far it is scrolled: with the plot out of
// view the averages below it stay, so the switches at the bottom can be scrolled to and stay.
TEST_F(GameEditorWindow, ShortRenderTabScrollsToItsSwitches) {
    selectTab("Render");
    logging = false;
    ImGui::SetWindowSize(Editor, ImVec2(330.0f, 240.0f));
    frame();
    ImGuiWindow* editor = ImGui::FindWindowByName(Editor);
    ASSERT_NE(editor, nullptr);
    const float full = editor->ContentSize.y;
    ASSERT_GT(full, 400.0f);
    for (int step = 0; step < 40 && editor->Scroll.y < editor->ScrollMax.y; step++) {
        ImGui::SetScrollY(editor, editor->Scroll.y + 40.0f);
        frame();
        EXPECT_EQ(editor->ContentSize.y, full) << "scrolled to " << editor->Scroll.y;
    }
    ASSERT_EQ(editor->Scroll.y, editor->ScrollMax.y);
    frame();
    EXPECT_EQ(editor->Scroll.y, editor->ScrollMax.y) << "the end stays reachable";
    logging = true;
    frame();
    EXPECT_TRUE(shows("Average Present (OS): "));
    press({"##tabs", "Render", "Ubershaders Only"});
    EXPECT_TRUE(harness.workloadQueue->ubershadersOnly.load());
}

// The program's own host: a window per preset library, collapsed out of the way at first; the
// debugger's request for a draw-call preset opens the draw-call library with its name dialog.
TEST_F(GameEditorWindow, ThePresetLibrariesHaveWindowsOfTheirOwn) {
    installGameEditor();
    frame();
    for (const char* name : {"Draw call library", materialLibraryWindow, lightLibraryWindow, sceneLibraryWindow}) {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        ASSERT_NE(window, nullptr) << name;
        EXPECT_TRUE(window->Collapsed) << name;
    }

    DrawCallKey key;
    key.geometryMode = 0x1234;
    harness.state->drawCallPresetEditor.requestNewPreset(key);
    frame();
    frame();
    EXPECT_FALSE(ImGui::FindWindowByName("Draw call library")->Collapsed);
    ImGuiWindow* dialog = ImGui::FindWindowByName("New preset name");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Active);
    EXPECT_EQ(harness.state->drawCallPresetEditor.newPresetTemplate.key.geometryMode, 0x1234u);

    // A scene preset made in its window shows its values below the list.
    ImGui::SetWindowCollapsed(sceneLibraryWindow, false);
    harness.state->scenePresets.presetMap.emplace("dusk", PresetScene());
    harness.state->scenePresetEditor.selectedPresetName = "dusk";
    frame();
    frame(); // a window's content is measured as it ends
    ImGuiWindow* selected = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->ParentWindow == ImGui::FindWindowByName(sceneLibraryWindow) &&
            std::string(window->Name).find("##selected") != std::string::npos) {
            selected = window;
        }
    }
    ASSERT_NE(selected, nullptr);
    EXPECT_TRUE(selected->Active);
    EXPECT_GT(selected->ContentSize.y, 100.0f) << "the scene's rows";
}

TEST_F(GameEditorWindow, RightClickPicksOnlyOverTheGameImage) {
    // One rectangle call over the whole screen.
    Workload& workload = harness.workloadQueue->workloads[harness.state->workloadCursorAtSync];
    workload.pairs.resize(1);
    workload.pairCount = 1;
    FramebufferPair& pair = workload.pairs[0];
    pair.projections.resize(1);
    pair.projectionCount = 1;
    pair.projections[0].type = Projection::Rectangle;
    pair.projections[0].drawCalls.resize(1);
    pair.projections[0].drawCallCount = 1;
    pair.projections[0].drawCalls[0].rect = FixedRect(0, 0, 320 * 4, 240 * 4);
    workload.drawCallCount = 1;
    harness.state->lastVI = testing::picture320x240(0x100000);

    const auto rightClick = [this](ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[1] = true;
        frame();
        io.MouseDown[1] = false;
    };
    // Over the editor's window the click is ImGui's.
    ImGuiWindow* window = ImGui::FindWindowByName(Editor);
    ASSERT_NE(window, nullptr);
    rightClick(window->Rect().GetCenter());
    EXPECT_TRUE(harness.state->debugger.callCandidates.empty());
    // Over the game image it lists the call under the cursor.
    rightClick(ImVec2(1270.0f, 900.0f));
    ASSERT_EQ(harness.state->debugger.callCandidates.size(), 1u);
    EXPECT_EQ(harness.state->debugger.callCandidates[0], (CallIndices{0, 0, 0}));
}

TEST(WindowToConsoleScreen, MapsTheGameImageTo320By240) {
    struct Case {
        GameRect rect;
        float scaleX, scaleY, mouseX, mouseY;
        bool picked;
        float x, y;
    };
    const Case cases[] = {
        {{0, 0, 640, 480}, 2, 2, 320, 240, true, 160, 120},
        {{0, 0, 640, 480}, 2, 2, 0, 0, true, 0, 0},
        {{100, 50, 640, 480}, 2, 2, 740, 530, true, 320, 240},
        // A wider scale on X stretches the horizontal offset from the centre.
        {{0, 0, 640, 480}, 3, 2, 480, 240, true, 160 + 80 * 1.5f, 120},
        // A minimised window: no image, no pick.
        {{0, 0, 0, 0}, 2, 2, 10, 10, false, 0, 0},
        {{0, 0, 640, 0}, 2, 2, 10, 10, false, 0, 0},
    };
    for (const Case& c : cases) {
        float x = 0.0f;
        float y = 0.0f;
        ASSERT_EQ(windowToConsoleScreen(c.rect, c.scaleX, c.scaleY, c.mouseX, c.mouseY, x, y), c.picked);
        if (c.picked) {
            EXPECT_FLOAT_EQ(x, c.x);
            EXPECT_FLOAT_EQ(y, c.y);
        }
    }
}

TEST(OverlayView, FollowsTheCameraAndTheMouse) {
    // A camera at z = 100 looking down -Z, a perspective of vertical scale 2, a 400 x 300 image
    // at (100, 50).
    float4x4 view = float4x4::identity();
    view(3, 2) = -100.0f;
    const float n = 1.0f;
    const float f = 1000.0f;
    float4x4 projection = {};
    projection(0, 0) = 1.5f;
    projection(1, 1) = 2.0f;
    projection(2, 2) = (f + n) / (n - f);
    projection(2, 3) = -1.0f;
    projection(3, 2) = 2.0f * f * n / (n - f);
    const GameRect rect{100.0f, 50.0f, 400.0f, 300.0f};
    Im3d::AppData data;
    overlayViewFromMatrices(view, projection, rect, 300.0f, 200.0f, data);
    EXPECT_NEAR(data.viewOrigin.z, 100.0f, 1e-4f);
    EXPECT_NEAR(data.viewDirection.z, -1.0f, 1e-6f);
    EXPECT_FALSE(data.projOrtho);
    EXPECT_FLOAT_EQ(data.projScaleY, 0.5f);
    EXPECT_EQ(data.viewportHeight, 300.0f);
    // The image's centre looks straight ahead.
    EXPECT_NEAR(data.cursorRay.direction.x, 0.0f, 1e-5f);
    EXPECT_NEAR(data.cursorRay.direction.y, 0.0f, 1e-5f);
    EXPECT_NEAR(data.cursorRay.direction.z, -1.0f, 1e-5f);
    // The top edge: up by the vertical half-angle, tan = 0.5.
    overlayViewFromMatrices(view, projection, rect, 300.0f, 50.0f, data);
    EXPECT_NEAR(data.cursorRay.direction.y / -data.cursorRay.direction.z, 0.5f, 1e-4f);
}

} // namespace
} // namespace Vaelo
