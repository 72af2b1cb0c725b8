// The material inspector in headless ImGui frames, driven by scripted clicks and drags.

#include "vaelo/preset_library_editor.h"

#include <gtest/gtest.h>

#include "imgui_script.h"

namespace Vaelo {
namespace {

using testing::ImGuiScript;

constexpr const char* Window = "Materials";

// Each scripted frame runs the callback given to `script`, which draws the inspector for the
// selected preset in one window. Clicks and drags therefore act on the real widgets, and the tests
// then read the result from the library.
class MaterialInspectorTest : public ::testing::Test {
protected:
    MaterialInspectorTest() {
        // Indexing the map is enough to insert a default-constructed preset under that name.
        materials.presetMap["glass"];
        materials.presetMap["stone"];
        lights.presetMap["lamps"];
        lights.presetMap["torches"];
        editor.selectedPresetName = "glass";
    }

    // Returns a reference into the library, so a value written through it is what the next frame
    // draws.
    PresetMaterial& glass() { return materials.presetMap["glass"]; }

    PresetLibrary<PresetMaterial> materials;
    PresetLibrary<PresetLights> lights;
    PresetLibraryEditor<PresetMaterial> editor{"##materialPresets"};
    // Counts frames in which the inspector returned true, not edits: one drag can add several.
    int changedFrames = 0;
    // Declared last, so the members its callback uses are constructed before it and destroyed
    // after it.
    ImGuiScript script{[this] {
        ImGuiScript::window(Window, ImVec2(0, 0), ImVec2(900, 1000),
                            [this] { changedFrames += editor.drawMaterialInspector(materials, lights) ? 1 : 0; });
    }};
};

TEST_F(MaterialInspectorTest, RowsSetAndClearTheirBitsAndEditTheirValues) {
    script.frame();
    EXPECT_FALSE(script.drawn(Window, {"glass", "Roughness factor", "##value"})) << "no value while the bit is clear";

    script.click(Window, {"glass", "Roughness factor", ""});
    EXPECT_EQ(glass().description.enabledAttributes, std::uint32_t{RoughnessFactorAttribute});
    EXPECT_EQ(changedFrames, 1);
    script.drag(Window, {"glass", "Roughness factor", "##value"}, 40.0f);
    EXPECT_GT(glass().description.roughnessFactor, 0.0f);
    EXPECT_LE(glass().description.roughnessFactor, 1.0f);
    // The click already counted 1, so this needs at least one more reported frame from the drag
    // without fixing how many.
    EXPECT_GE(changedFrames, 2);

    // Depth decal bias is the bit out of field order.
    script.click(Window, {"glass", "Depth decal bias", ""});
    // Compares the whole mask, so a row that set a neighbouring bit as well would fail here.
    EXPECT_EQ(glass().description.enabledAttributes, std::uint32_t{RoughnessFactorAttribute | DepthDecalBiasAttribute});
    script.click(Window, {"glass", "Specular color", ""});
    // A vector drags lane by lane.
    script.drag(Window, {"glass", "Specular color", "##value", 0, ""}, 30.0f);
    EXPECT_GT(glass().description.specularColor[0], 0.0f);

    // The mask shows signed: every group is -1, and one step up gives 0.
    glass().description.lightGroupMaskBits = 0xFFFFFFFF;
    // The bit has to be set first, because a row shows its value widget only while its bit is set.
    script.click(Window, {"glass", "Light group mask bits", ""});
    script.click(Window, {"glass", "Light group mask bits", "##value", "+"});
    EXPECT_EQ(glass().description.lightGroupMaskBits, 0u);

    script.click(Window, {"glass", "Roughness factor", ""});
    // Tests this bit alone, since the decal bias, specular and light group bits are still set.
    EXPECT_EQ(glass().description.enabledAttributes & RoughnessFactorAttribute, 0u);
    EXPECT_FALSE(script.drawn(Window, {"glass", "Roughness factor", "##value"}));
    EXPECT_GT(glass().description.roughnessFactor, 0.0f) << "clearing the bit keeps the value";
}

TEST_F(MaterialInspectorTest, LightPresetComboAndItsRows) {
    script.frame();
    EXPECT_FALSE(script.drawn(Window, {"glass", "##lightScale"}));

    script.click(Window, {"glass", "Light preset"});
    // ImGui opens a combo's list in a popup window of its own, so the path starts there instead of
    // in the inspector's window.
    script.click("##Combo_00", {"torches"});
    EXPECT_EQ(glass().lightPresetName, "torches");
    for (const char* row : {"##lightScale", "##lightPrimColorTint", "##lightPrimAlphaAttenuation",
                            "##lightEnvColorTint", "##lightEnvAlphaAttenuation"}) {
        EXPECT_TRUE(script.drawn(Window, {"glass", row})) << row;
    }
    script.drag(Window, {"glass", "##lightPrimColorTint"}, 20.0f);
    EXPECT_GT(glass().lightPrimColorTint, 0.0f);
    script.drag(Window, {"glass", "##lightScale"}, 4.0f);
    EXPECT_GT(glass().lightScale, 1.0f);

    script.click(Window, {"glass", "Light preset"});
    script.click("##Combo_00", {"Clear"});
    EXPECT_EQ(glass().lightPresetName, "");
    EXPECT_FALSE(script.drawn(Window, {"glass", "##lightScale"}));

    // The drags above added an unknown number of frames, so the toggle is measured from here.
    const int before = changedFrames;
    script.click(Window, {"glass", "##enabled"});
    EXPECT_FALSE(glass().interpolationEnabled);
    EXPECT_EQ(changedFrames, before + 1);
}

TEST_F(MaterialInspectorTest, SelectionOutsideTheLibraryDrawsNothing) {
    editor.selectedPresetName = "gone";
    script.frame();
    EXPECT_FALSE(script.drawn(Window, {"gone", "Roughness factor", ""}));
    editor.selectedPresetName.clear();
    script.frame();
    // Covers both frames: neither the unknown name nor the cleared one may report a change.
    EXPECT_EQ(changedFrames, 0);
}

} // namespace
} // namespace Vaelo
