// The light presets' editor in headless ImGui frames with the 3D overlay's view set by the test:
// unique names, the light buttons, the inspector's controls and name checks, and what it draws
// into the overlay (markers, gizmo, spot axis and cones, radius spheres).

#include "vaelo/light_library_editor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "im3d.h"
#include "imgui_script.h"
#include "vaelo/preset_library_editor.h"

namespace Vaelo {
namespace {

using testing::ImGuiScript;
using Light = PresetLights::Light;

Light lightAt(float x, float y, float z) {
    Light light;
    light.enabled = true;
    light.description.position[0] = x;
    light.description.position[1] = y;
    light.description.position[2] = z;
    light.description.diffuseColor[0] = 1.0f;
    light.description.spotFalloffCosine = 1.0f;
    light.description.spotMaxCosine = 1.0f;
    light.description.attenuationRadius = 100.0f;
    light.description.pointRadius = 10.0f;
    light.description.shadowOffset = 5.0f;
    light.description.direction[1] = -10.0f;
    return light;
}

// The primitives the overlay collected this frame, sorted or not.
std::vector<Im3d::Vertex> points() {
    std::vector<Im3d::Vertex> result;
    for (int l = 0; l < Im3d::GetDrawListCount(); l++) {
        const Im3d::DrawList& list = Im3d::GetDrawLists()[l];
        if (list.type == Im3d::PrimitiveType::Points) {
            result.insert(result.end(), list.vertices.begin(), list.vertices.end());
        }
    }
    return result;
}
// First vertices of the lines drawn in `color` (any alpha), or of every line.
std::vector<std::pair<Im3d::Vertex, Im3d::Vertex>> lines(const Im3d::Color* color = nullptr) {
    std::vector<std::pair<Im3d::Vertex, Im3d::Vertex>> result;
    for (int l = 0; l < Im3d::GetDrawListCount(); l++) {
        const Im3d::DrawList& list = Im3d::GetDrawLists()[l];
        if (list.type != Im3d::PrimitiveType::Lines) {
            continue;
        }
        for (std::size_t i = 0; i + 1 < list.vertices.size(); i += 2) {
            const Im3d::Color& c = list.vertices[i].color;
            if (color == nullptr || (c.r == color->r && c.g == color->g && c.b == color->b)) {
                result.emplace_back(list.vertices[i], list.vertices[i + 1]);
            }
        }
    }
    return result;
}
std::size_t linesOfWidth(float width) {
    std::size_t count = 0;
    for (const auto& line : lines()) {
        count += line.first.size == width ? 1 : 0;
    }
    return count;
}

class LightEditor : public ::testing::Test {
protected:
    static constexpr const char* Host = "Host";
    static constexpr const char* Inspector = "Light";

    LightEditor() {
        // Looking down -Z from z = 1000 at a viewport 1000 pixels high.
        view.viewOrigin = {0.0f, 0.0f, 1000.0f};
        view.viewDirection = {0.0f, 0.0f, -1.0f};
        view.viewportHeight = 1000.0f;
        view.projScaleY = 1.0f;
        view.cursorRay = {{0.0f, 5000.0f, 1000.0f}, {0.0f, 0.0f, -1.0f}};
        library.presetMap["room"] = PresetLights();
    }

    void panel() {
        Im3d::EndFrame();
        Im3d::NewFrame();
        Im3d::GetAppData() = view;
        ImGuiScript::window(Host, ImVec2(0.0f, 0.0f), ImVec2(600.0f, 1000.0f), [this] { editor.draw(library); });
        ImGuiScript::window(Inspector, ImVec2(610.0f, 0.0f), ImVec2(600.0f, 600.0f), [this] {
            ImGui::LogToBuffer();
            editor.drawLightInspector(library);
            seen += ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
        });
    }

    std::string list() const { return ImGuiScript::childName(Host, "##lightPresets"); }
    void pressInPreset(const std::string& preset, const char* label) { script.click(list().c_str(), {preset, label}); }
    PresetLights& room() { return library.presetMap.at("room"); }
    // Expands a preset's header.
    void open(const std::string& preset) {
        ImGui::ActivateItem(ImGuiScript::idOf(list().c_str(), {preset, preset}));
        script.frame();
        script.frame();
    }
    // Replaces the Name field's text as typed keys would; an empty text clears it.
    void typeName(const std::string& name) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        g.NavInputSource = ImGuiInputSource_Keyboard;
        ImGui::ActivateItem(ImGuiScript::idOf(Inspector, {"Name"}));
        script.frame();
        ImGuiIO& io = ImGui::GetIO();
        if (name.empty()) {
            io.KeysDown[ImGuiKey_Backspace] = true;
            script.frame();
            io.KeysDown[ImGuiKey_Backspace] = false;
        } else {
            io.AddInputCharactersUTF8(name.c_str());
        }
        script.frame();
        script.frame();
        // Enter ends the edit.
        io.KeysDown[ImGuiKey_Enter] = true;
        script.frame();
        io.KeysDown[ImGuiKey_Enter] = false;
        script.frame();
    }

    Im3d::AppData view;
    PresetLibrary<PresetLights> library;
    PresetLibraryEditor<PresetLights> editor{"##lightPresets"};
    std::string seen;
    ImGuiScript script{[this] { panel(); }};
};

TEST(MakeUniqueLightName, CountsUpTrailingDigitsOrAppendsANumber) {
    struct Case {
        const char* base;
        std::vector<std::string> taken;
        const char* expected;
    };
    const Case cases[] = {
        {"point_00", {}, "point_01"},
        {"point_00", {"point_01"}, "point_02"},
        {"point_09", {}, "point_10"},
        {"lamp_9", {}, "lamp_10"},
        {"99", {}, "100"},
        {"lamp", {}, "lamp_000"},
        {"lamp", {"lamp_000", "lamp_001"}, "lamp_002"},
        {"", {}, "_000"},
        {"a9x", {}, "a9x_000"},
        {"7", {"8", "9"}, "10"},
    };
    for (const Case& c : cases) {
        std::map<std::string, Light> lights;
        for (const std::string& name : c.taken) {
            lights[name] = Light();
        }
        EXPECT_EQ(makeUniqueLightName(lights, c.base), c.expected) << "base " << c.base;
    }
}

TEST_F(LightEditor, NewDuplicateAndDeleteLightsKeepTheSelection) {
    script.frame();
    open("room");
    for (const char* expected : {"point_01", "point_02", "point_03"}) {
        pressInPreset("room", "New##light");
        EXPECT_TRUE(room().lights.contains(expected));
        EXPECT_EQ(editor.selectedPresetName, "room");
        EXPECT_EQ(editor.selectedLightName, expected);
    }
    // New lights sit 150 units along the view axis from the view origin, with the defaults.
    const LightDescription& created = room().lights.at("point_01").description;
    EXPECT_EQ(created.position[2], 1150.0f);
    EXPECT_EQ(created.attenuationRadius, 500.0f);
    EXPECT_EQ(created.pointRadius, 15.0f);
    EXPECT_EQ(created.groupBits, 1u);
    EXPECT_TRUE(room().lights.at("point_01").enabled);

    room().lights["lamp"] = lightAt(1.0f, 2.0f, 3.0f);
    room().lights["99"] = lightAt(0.0f, 0.0f, 0.0f);
    editor.selectedLightName = "lamp";
    pressInPreset("room", "Duplicate##light");
    EXPECT_EQ(editor.selectedLightName, "lamp_000");
    EXPECT_EQ(room().lights.at("lamp_000").description.position[1], 2.0f);
    pressInPreset("room", "Duplicate##light");
    EXPECT_EQ(editor.selectedLightName, "lamp_001");
    editor.selectedLightName = "99";
    pressInPreset("room", "Duplicate##light");
    EXPECT_EQ(editor.selectedLightName, "100");

    // Another preset's buttons act on nothing: the selection is in "room".
    library.presetMap["hall"].lights["x"] = lightAt(0.0f, 0.0f, 0.0f);
    script.frame();
    open("hall");
    const std::size_t roomLights = room().lights.size();
    // A click on another preset's buttons, which are disabled, does nothing.
    pressInPreset("hall", "Duplicate##light");
    pressInPreset("hall", "Delete##light");
    EXPECT_EQ(room().lights.size(), roomLights);
    EXPECT_EQ(library.presetMap.at("hall").lights.size(), 1u);
    EXPECT_EQ(editor.selectedLightName, "100");

    pressInPreset("room", "Delete##light");
    EXPECT_FALSE(room().lights.contains("100"));
    EXPECT_TRUE(editor.selectedLightName.empty());
    EXPECT_TRUE(editor.selectedPresetName.empty());
    // Nothing selected: nothing to duplicate or delete, and no inspector.
    pressInPreset("room", "Duplicate##light");
    pressInPreset("room", "Delete##light");
    EXPECT_EQ(room().lights.size(), roomLights - 1);
    EXPECT_FALSE(script.drawn(Inspector, {"Name"}));
}

TEST_F(LightEditor, NameFieldRenamesOnlyToAFreeNonEmptyName) {
    room().lights["a"] = lightAt(0.0f, 0.0f, 0.0f);
    room().lights["b"] = lightAt(0.0f, 0.0f, 0.0f);
    editor.selectedPresetName = "room";
    editor.selectedLightName = "a";
    room().lights.at("a").description.pointRadius = 42.0f;
    script.frame();

    seen.clear();
    typeName("b");
    EXPECT_NE(seen.find("That name is already being used."), std::string::npos);
    EXPECT_EQ(editor.selectedLightName, "a");
    seen.clear();
    typeName("");
    EXPECT_NE(seen.find("Please enter a valid name."), std::string::npos);
    EXPECT_EQ(editor.selectedLightName, "a");

    typeName("c");
    EXPECT_EQ(editor.selectedLightName, "c");
    ASSERT_TRUE(room().lights.contains("c"));
    EXPECT_FALSE(room().lights.contains("a"));
    EXPECT_EQ(room().lights.at("c").description.pointRadius, 42.0f);

    // A name longer than the field is left alone while nobody edits it.
    const std::string longName(300, 'n');
    room().lights[longName] = lightAt(0.0f, 0.0f, 0.0f);
    editor.selectedLightName = longName;
    seen.clear();
    script.frame();
    script.frame();
    EXPECT_EQ(editor.selectedLightName, longName);
    EXPECT_TRUE(room().lights.contains(longName));
    EXPECT_EQ(seen.find("That name is already being used."), std::string::npos);
}

TEST_F(LightEditor, FalloffCosineFollowsTheMaximumInTheSameFrame) {
    Light spot = lightAt(0.0f, 0.0f, 0.0f);
    spot.description.spotMaxCosine = 0.5f;
    spot.description.spotFalloffCosine = 0.4f;
    room().lights["spot"] = spot;
    editor.selectedPresetName = "room";
    editor.selectedLightName = "spot";
    script.frame();
    script.drag(Inspector, {"room_spot", "Spot maximum cosine"}, -60.0f);
    const LightDescription& d = room().lights.at("spot").description;
    EXPECT_LT(d.spotMaxCosine, 0.4f);
    EXPECT_EQ(d.spotFalloffCosine, d.spotMaxCosine);
}

TEST_F(LightEditor, SpotShapeFollowsTheCosines) {
    room().lights["l"] = lightAt(0.0f, 0.0f, 0.0f);
    editor.selectedPresetName = "room";
    editor.selectedLightName = "l";
    LightDescription& d = room().lights.at("l").description;
    const Im3d::Color axis(0.6f, 0.75f, 0.9f);
    const Im3d::Color maximumCone(1.0f, 0.6f, 0.6f);
    const Im3d::Color falloffCone(0.6f, 1.0f, 0.6f);
    const auto tipSpheres = [] {
        std::size_t count = 0;
        for (const Im3d::Vertex& point : points()) {
            count += point.color == Im3d::Color(0.9f, 0.75f, 0.6f, 1.0f) ? 1 : 0;
        }
        return count;
    };
    // Widest circle of the lines in `color`: the largest distance from the light's axis.
    const auto coneRadius = [](const Im3d::Color& color) {
        float widest = 0.0f;
        for (const auto& line : lines(&color)) {
            const Im3d::Vec3& p = line.first.position;
            widest = std::max(widest, std::hypot(p.x, p.z));
        }
        return widest;
    };

    script.frame();
    EXPECT_EQ(lines(&axis).size(), 0u);
    EXPECT_EQ(tipSpheres(), 0u);
    // The three radius spheres: three great circles of 64 each.
    EXPECT_EQ(linesOfWidth(1.0f), 3u * 3u * 64u);
    EXPECT_EQ(linesOfWidth(4.0f), 3u);

    d.spotMaxCosine = 0.5f;
    d.spotFalloffCosine = 0.5f;
    script.frame();
    ASSERT_EQ(lines(&axis).size(), 1u);
    EXPECT_EQ(lines(&axis)[0].first.size, 5.0f);
    EXPECT_EQ(tipSpheres(), 1u);
    EXPECT_EQ(lines(&maximumCone).size() + lines(&falloffCone).size(), 0u);

    d.spotMaxCosine = -0.7f;
    d.spotFalloffCosine = -0.9f;
    script.frame();
    // Twenty circles each; the maximum cosine's cone is the wider (about 45.6 and 25.8 degrees).
    EXPECT_EQ(lines(&maximumCone).size(), 20u * 32u);
    EXPECT_EQ(lines(&falloffCone).size(), 20u * 32u);
    const float length = 10.0f;
    EXPECT_NEAR(coneRadius(maximumCone), length * std::tan(std::acos(0.7f)) * 0.15f * 19.0f, 1e-3f);
    EXPECT_NEAR(coneRadius(falloffCone), length * std::tan(std::acos(0.9f)) * 0.15f * 19.0f, 1e-3f);
    EXPECT_GT(coneRadius(maximumCone), coneRadius(falloffCone));
}

TEST_F(LightEditor, MarkersOfOpenPresetsPickTheirLightAndSkipTheGizmoOnce) {
    room().lights["red"] = lightAt(0.0f, 0.0f, 0.0f);
    Light black = lightAt(500.0f, 0.0f, 0.0f);
    std::fill_n(black.description.diffuseColor, 3, 0.0f);
    black.enabled = false;
    room().lights["black"] = black;
    library.presetMap["closed"].lights["hidden"] = lightAt(-500.0f, 0.0f, 0.0f);

    // Collapsed presets have no markers.
    script.frame();
    EXPECT_TRUE(points().empty());
    open("room");
    script.frame();
    // Disabled lights have markers; a black light's is white; markers are 1 % of the viewport
    // high at their distance, half transparent until hovered.
    std::vector<Im3d::Vertex> markers = points();
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].color, Im3d::Color(1.0f, 1.0f, 1.0f, 0.5f));
    EXPECT_EQ(markers[1].color, Im3d::Color(1.0f, 0.0f, 0.0f, 0.5f));
    EXPECT_NEAR(markers[1].size, 0.01f * 1000.0f, 1e-3f);

    // The cursor ray through the red light, and a click: it is selected from the view.
    view.cursorRay = {{0.0f, 0.0f, 1000.0f}, {0.0f, 0.0f, -1.0f}};
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(1250.0f, 1010.0f);
    io.MouseDown[0] = true;
    script.frame();
    io.MouseDown[0] = false;
    // The inspector pass of the same frame leaves out the gizmo and clears the flag; the next
    // pass draws it again.
    EXPECT_EQ(editor.selectedPresetName, "room");
    EXPECT_EQ(editor.selectedLightName, "red");
    EXPECT_FALSE(editor.lightPickedInView);
    EXPECT_EQ(linesOfWidth(4.0f) + linesOfWidth(6.0f), 0u);
    EXPECT_EQ(linesOfWidth(1.0f), 3u * 3u * 64u);
    script.frame();
    EXPECT_EQ(linesOfWidth(4.0f) + linesOfWidth(6.0f), 3u);
}

TEST_F(LightEditor, DraggingAGizmoHandleMovesTheLight) {
    room().lights["l"] = lightAt(0.0f, 0.0f, 0.0f);
    editor.selectedPresetName = "room";
    editor.selectedLightName = "l";
    // Handles are 64 pixels long: at 1000 units, 64 units. The ray passes the X handle's middle.
    view.cursorRay = {{30.0f, 0.0f, 1000.0f}, {0.0f, 0.0f, -1.0f}};
    script.frame();
    view.selectDown = true;
    script.frame();
    view.cursorRay.origin.x = 80.0f;
    script.frame();
    view.selectDown = false;
    script.frame();
    const LightDescription& d = room().lights.at("l").description;
    EXPECT_NEAR(d.position[0], 50.0f, 1e-3f);
    EXPECT_EQ(d.position[1], 0.0f);
    EXPECT_EQ(d.position[2], 0.0f);
    // Released: moving the cursor no longer moves it.
    view.cursorRay.origin.x = 200.0f;
    script.frame();
    EXPECT_NEAR(d.position[0], 50.0f, 1e-3f);
}

} // namespace
} // namespace Vaelo
