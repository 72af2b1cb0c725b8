// The preset editors and the Render tab's ubershader switches in the renderer application for
// real: the Game editor on an SDL window under Xvfb, lavapipe, the harness's perspective frame
// with its two quads, and every press an SDL event at an item's recorded rectangle. The editors
// are in the library windows the program itself hosts beside the Game editor (the list and
// toolbar above, the selected preset below), one kind in front at a time. Window and device
// creation are slow: each test is one renderer life that groups its checks, and CTest runs each
// test as an entry of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "game_editor_window_harness.h"
#include "vaelo/draw_call_library_editor.h"
#include "vaelo/game_editor.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/preset_library_editor.h"
#include "vaelo/preset_material.h"
#include "vaelo/present_queue.h"
#include "vaelo/shader_cache.h"
#include "vaelo/workload.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

using testing::PixelRect;
using testing::RecordedItem;

constexpr const char* NameDialog = "New preset name";
// The popup of the first combo opened outside any other popup.
constexpr const char* ComboPopup = "##Combo_00";

// The editor at the top left, short: the Render tab's switches lie well below its plot and
// texts. The four library windows open, one over the other, under it; the quads stay in view.
constexpr const char* presetsLayout = "[Window][Game editor]\nPos=0,0\nSize=335,235\nCollapsed=0\n\n"
                                      "[Window][Draw call library]\nPos=0,240\nSize=335,240\nCollapsed=0\n\n"
                                      "[Window][Material library]\nPos=0,240\nSize=335,240\nCollapsed=0\n\n"
                                      "[Window][Light library]\nPos=0,240\nSize=335,240\nCollapsed=0\n\n"
                                      "[Window][Scene library]\nPos=0,240\nSize=335,240\nCollapsed=0\n\n";

// The quads' primitive colours half mixed with red.
constexpr std::uint32_t tintedGreen = 0x808000;
constexpr std::uint32_t tintedBlue = 0x800080;

class GameEditorPresetsOnX11 : public testing::GameEditorWindowTest {
protected:
    enum class Kind { Lights, Materials, DrawCalls };

    std::string layout() const override { return presetsLayout; }

    // The program's library windows; the one of the kind shown is brought to the front once.
    void drawPresetWindows(State& state) {
        drawPresetLibraryWindows(state);
        if (bringToFront) {
            ImGui::SetWindowFocus(Library());
            bringToFront = false;
        }
    }

    // The window of the kind shown, and the child region of its selected preset.
    const char* Library() const {
        switch (shown) {
        case Kind::Lights:
            return lightLibraryWindow;
        case Kind::Materials:
            return materialLibraryWindow;
        case Kind::DrawCalls:
            break;
        }
        return "Draw call library";
    }
    std::string Preset() const { return testing::childName(Library(), "##selected"); }

    void show(Application& app, Kind kind) {
        shown = kind;
        bringToFront = true;
        // The window comes to the front in this frame; the record then holds a whole frame of
        // the kind's items.
        drawFrame(app);
        drawFrame(app);
    }

    // A left click at `at`: the pointer moved there and the button pressed in one frame; the
    // release, with `alsoOnRelease` (text, keys), in the next.
    void tapAt(Application& app, ImVec2 at, const std::vector<SDL_Event>& alsoOnRelease = {}) {
        buttonDown(app, at, 1);
        for (const SDL_Event& event : alsoOnRelease) {
            push(event);
        }
        buttonUp(app, at, 1);
    }
    void tap(Application& app, const std::optional<RecordedItem>& item) {
        ASSERT_TRUE(item.has_value());
        tapAt(app, item->center());
    }
    void tap(Application& app, const std::string& label, const char* window) {
        tap(app, testing::findItem(label, window));
    }
    // A preset's row, at its label's start, clear of the Rename and Delete buttons drawn over
    // it. Rows let later items overlap them, and ImGui then takes a press only on an item that
    // was hovered in the frame before: the pointer moves there a frame ahead.
    void tapRow(Application& app, const std::string& name) {
        const std::optional<RecordedItem> row = testing::findItem(name, Library());
        ASSERT_TRUE(row.has_value());
        click(app, ImVec2(row->rect.Min.x + 24.0f, row->center().y));
    }

    static SDL_Event keyEvent(SDL_Scancode scancode, bool down, std::uint16_t mod) {
        SDL_Event event = {};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        event.key.keysym.mod = mod;
        return event;
    }
    static SDL_Event textEvent(const char* text) {
        SDL_Event event = {};
        event.type = SDL_TEXTINPUT;
        SDL_strlcpy(event.text.text, text, sizeof(event.text.text));
        return event;
    }

    // Ctrl+click on a drag field turns it into a text field with its text selected; the text
    // typed (Ctrl let go first) replaces it and Enter applies it.
    void typeValue(Application& app, const RecordedItem& field, const char* text) {
        push(keyEvent(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL));
        tapAt(app, field.center(),
              {keyEvent(SDL_SCANCODE_LCTRL, false, 0), textEvent(text), keyEvent(SDL_SCANCODE_RETURN, true, 0),
               keyEvent(SDL_SCANCODE_RETURN, false, 0)});
    }

    // "New preset" in the library window, the name typed into its dialog, then "OK".
    void newPreset(Application& app, const char* name) {
        tap(app, "New preset", Library());
        nameNewPreset(app, name);
    }
    // The name typed into the open name dialog, then "OK".
    void nameNewPreset(Application& app, const char* name) {
        // A window that appears is sized in its first frame and shown in the next.
        drawFrame(app);
        const std::optional<RecordedItem> field = testing::findItem("##newPresetName", NameDialog);
        ASSERT_TRUE(field.has_value());
        tapAt(app, field->center(), {textEvent(name)});
        tap(app, "OK", NameDialog);
        // The toolbar comes after the list: the new row is drawn in the next frame.
        drawFrame(app);
    }

    // The harness's scrollIntoView for an item known by its id (fields whose label is empty).
    std::optional<RecordedItem> scrolledTo(Application& app, ImGuiID id) {
        for (int notch = 0; notch < 20; notch++) {
            std::optional<RecordedItem> item = testing::findItem(id);
            if (!item || item->inView()) {
                EXPECT_TRUE(item.has_value()) << "no item " << std::hex << id << " in the latest frame";
                return item;
            }
            wheel(app, item->clip.GetCenter(), item->rect.Min.y < item->clip.Min.y ? 1 : -1);
        }
        ADD_FAILURE() << "item " << std::hex << id << " never came into view";
        return std::nullopt;
    }

    // A combo opened, then its entry `entry` chosen.
    void choose(Application& app, const std::optional<RecordedItem>& combo, const char* entry) {
        tap(app, combo);
        drawFrame(app);
        tap(app, entry, ComboPopup);
    }

    // The workload the latest full sync built.
    const Workload& lastWorkload(Application& app) const {
        return app.workloadQueue->workloads[app.state->workloadCursorAtSync];
    }

    // Pixels of `area` close to `colour`.
    int pixelsCloseTo(PixelRect area, std::uint32_t colour) const {
        return grab(area).count([&](std::uint32_t p) { return testing::closeTo(p, colour, 12); });
    }

    Kind shown = Kind::Lights;
    bool bringToFront = true;
};

TEST_F(GameEditorPresetsOnX11, PresetsMadeInTheEditorsReachTheNextWorkload) {
    hostWindows = [this](State& state) { drawPresetWindows(state); };
    std::unique_ptr<Application> app = startApplication();
    ASSERT_NE(app->state, nullptr);
    drawFrame(*app);
    openEditor(*app);
    State& state = *app->state;

    // A light preset, a light made with "New##light", its position typed into the x field.
    newPreset(*app, "lamps");
    ASSERT_TRUE(state.lightPresets.presetMap.contains("lamps"));
    tapRow(*app, "lamps");
    tap(*app, "New##light", Library());
    ASSERT_TRUE(state.lightPresets.presetMap.at("lamps").lights.contains("point_01"));
    EXPECT_EQ(state.lightPresetEditor.selectedLightName, "point_01");
    const std::optional<RecordedItem> positionX =
        scrolledTo(*app, testing::idOf(Preset(), {"lamps_point_01", "Position", 0, ""}));
    ASSERT_TRUE(positionX.has_value());
    typeValue(*app, *positionX, "123.5");
    const LightDescription& lamp = state.lightPresets.presetMap.at("lamps").lights.at("point_01").description;
    EXPECT_EQ(lamp.position[0], 123.5f) << "the typed x";
    // The full sync collects the lights before the editor runs: the next one carries the edit.
    drawFrame(*app);
    {
        const Workload& workload = lastWorkload(*app);
        ASSERT_EQ(workload.sceneLights.size(), 1u);
        EXPECT_EQ(workload.sceneLights[0].position[0], 123.5f);
        EXPECT_EQ(workload.sceneLights[0].position[1], lamp.position[1]);
        EXPECT_EQ(workload.sceneLights[0].attenuationRadius, 500.0f);
    }

    // A material with roughness that brings the light preset along.
    show(*app, Kind::Materials);
    newPreset(*app, "rough");
    ASSERT_TRUE(state.materialPresets.presetMap.contains("rough"));
    tapRow(*app, "rough");
    tap(*app, scrolledTo(*app, testing::idOf(Preset(), {"rough", "Roughness factor", ""})));
    const std::optional<RecordedItem> roughness =
        scrolledTo(*app, testing::idOf(Preset(), {"rough", "Roughness factor", "##value"}));
    ASSERT_TRUE(roughness.has_value());
    typeValue(*app, *roughness, "0.625");
    choose(*app, scrollIntoView(*app, "Light preset", Library()), "lamps");
    {
        const PresetMaterial& rough = state.materialPresets.presetMap.at("rough");
        EXPECT_EQ(rough.description.enabledAttributes, RoughnessFactorAttribute);
        EXPECT_EQ(rough.description.roughnessFactor, 0.625f);
        EXPECT_EQ(rough.lightPresetName, "lamps");
    }
    // No draw-call preset names it yet.
    for (const MaterialDescription& material : lastWorkload(*app).drawData.materials) {
        EXPECT_EQ(material.roughnessFactor, 0.0f);
    }

    // A draw-call preset made from the green quad: a right click on it picks it, the Debugger
    // tab's "Create draw call mod" opens the draw-call editor's name dialog with the call's key,
    // every part compared, and brings the draw-call library's window to the front (the
    // material library is in front until then). Choosing the material clears the match cache,
    // so the next full sync applies it to both quads (their keys are the same) and to neither
    // fill.
    shown = Kind::DrawCalls;
    click(*app, ImVec2(greenQuad.x + 20.0f, greenQuad.y + 20.0f), 3);
    drawFrame(*app);
    tap(*app, "Framebuffers #0 - Perspective #1 - Call #0", "");
    tap(*app, "Debugger", Editor);
    tap(*app, scrollIntoView(*app, "Create draw call mod", Editor));
    {
        std::lock_guard lock(app->presentQueue->inspectorMutex);
        const ImVector<ImGuiWindow*>& order = ImGui::GetCurrentContext()->Windows; // back to front
        const auto place = [&](const char* name) {
            return std::find(order.begin(), order.end(), ImGui::FindWindowByName(name)) - order.begin();
        };
        EXPECT_GT(place(Library()), place(materialLibraryWindow)) << "the draw-call library is in front";
    }
    nameNewPreset(*app, "quads");
    ASSERT_TRUE(state.drawCallPresets.presets.presetMap.contains("quads"));
    EXPECT_EQ(state.drawCallPresets.presets.presetMap.at("quads").mask.attribute, DrawCallMask::all().attribute);
    tapRow(*app, "quads");
    choose(*app, scrollIntoView(*app, "Material preset", Library()), "rough");
    EXPECT_EQ(state.drawCallPresets.presets.presetMap.at("quads").materialPresetName, "rough");
    drawFrame(*app);
    {
        const Workload& workload = lastWorkload(*app);
        const std::vector<MaterialDescription>& materials = workload.drawData.materials;
        // The clear, the marker and the two quads.
        ASSERT_EQ(materials.size(), 4u);
        EXPECT_EQ(materials[0].roughnessFactor, 0.0f);
        EXPECT_EQ(materials[1].roughnessFactor, 0.0f);
        EXPECT_EQ(materials[2].roughnessFactor, 0.625f);
        EXPECT_EQ(materials[3].roughnessFactor, 0.625f);
        // The preset's own light, then the material's copy of it for each quad.
        ASSERT_EQ(workload.sceneLights.size(), 3u);
        for (const LightDesc& light : workload.sceneLights) {
            EXPECT_EQ(light.attenuationRadius, 500.0f);
            EXPECT_EQ(light.diffuseColor[0], 1.0f);
        }
    }

    endApplication(app);
    expectNoValidationMessages();
}

// The Render tab's switches on the quads, drawn through the raster shaders (the clears of fill
// rectangles are no raster draws and never show the tint).
TEST_F(GameEditorPresetsOnX11, UbershadersVisibleTintsTheCallsDrawnWithTheUbershader) {
    std::unique_ptr<Application> app = startApplication();
    ASSERT_NE(app->state, nullptr);
    drawFrame(*app);
    openEditor(*app);

    // "Ubershaders Visible" with "Ubershaders Only": both quads are drawn with the ubershader and
    // tinted; the clears are no raster draws and keep their colour.
    tap(*app, "Render", Editor);
    // A tab is selected when pressed and shows its items from the next frame.
    drawFrame(*app);
    tap(*app, scrollIntoView(*app, "Ubershaders Only", Editor));
    tap(*app, scrollIntoView(*app, "Ubershaders Visible", Editor));
    ASSERT_TRUE(app->workloadQueue->ubershadersOnly.load());
    ASSERT_TRUE(app->workloadQueue->ubershadersVisible.load());
    drawFrame(*app);
    const int greenArea = greenQuad.width * greenQuad.height;
    EXPECT_GT(pixelsCloseTo(greenQuad, tintedGreen), greenArea * 9 / 10);
    EXPECT_GT(pixelsCloseTo(blueQuad, tintedBlue), greenArea * 9 / 10);
    EXPECT_EQ(pixelsCloseTo(quadsArea, greenPixel), 0);
    EXPECT_GT(pixelsCloseTo(quadsArea, backgroundPixel), 0);

    // Without "Ubershaders Only" the quads' specialized shaders draw them, untinted.
    tap(*app, scrollIntoView(*app, "Ubershaders Only", Editor));
    ASSERT_FALSE(app->workloadQueue->ubershadersOnly.load());
    EXPECT_TRUE(drawUntil(*app, [&] { return pixelsCloseTo(greenQuad, greenPixel) > greenArea * 9 / 10; }))
        << "the quads lost the tint once their specialized shaders drew them ("
        << app->shaderCache->specializedShaderCount() << " specialized shaders)";
    EXPECT_GT(pixelsCloseTo(blueQuad, bluePixel), greenArea * 9 / 10);

    endApplication(app);
    expectNoValidationMessages();
}

} // namespace
} // namespace Vaelo
