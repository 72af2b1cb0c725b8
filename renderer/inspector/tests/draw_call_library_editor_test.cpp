// The draw-call library editor in headless ImGui frames, driven by scripted clicks and drags:
// the list in the "Draw call library" window, the selected preset's view in a window beside it.

#include "vaelo/draw_call_library_editor.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "imgui_script.h"

namespace Vaelo {
namespace {

using testing::ImGuiScript;

// The script creates windows under these titles and the tests look widgets up by them, so both
// sides have to use the same constants.
constexpr const char* List = "Draw call library";
constexpr const char* Selected = "Selected preset";

// Keys made here differ only in their first texture hash, so equal arguments give equal keys. The
// drag checks also start from these values, such as 0x22 for combineH.
DrawCallKey keyWithHash(std::uint64_t hash) {
    DrawCallKey key;
    key.tmemHashes[0] = hash;
    key.combineL = 0x11;
    key.combineH = 0x22;
    return key;
}

class DrawCallLibraryEditorTest : public ::testing::Test {
protected:
    DrawCallLibraryEditorTest() {
        materials.presetMap["metal"].description.roughnessFactor = 0.5f;
        materials.presetMap["wood"];
    }

    // Fills the cache with one key, so that a clear shows.
    void warmCache() {
        // The lookup itself stores an entry in matches, even with no preset to find. A failed
        // assertion leaves only this helper, not the calling test.
        library.findMaterials(keyWithHash(1), materials);
        ASSERT_FALSE(library.matches.empty());
    }

    // The script's callback uses the three members above it through this. Declaring them first
    // means they are built before the script and destroyed after it.
    DrawCallPresetLibrary library;
    PresetLibrary<PresetMaterial> materials;
    DrawCallLibraryEditor editor;
    ImGuiScript script{[this] {
        ImGuiScript::window(List, ImVec2(0, 0), ImVec2(600, 700), [this] { editor.draw(library); });
        ImGuiScript::window(Selected, ImVec2(620, 0), ImVec2(640, 700),
                            [this] { editor.drawSelectedPreset(library, materials); });
    }};
};

TEST_F(DrawCallLibraryEditorTest, RequestedPresetOpensTheNameDialogAndStoresTheKeyWithEveryMaskBit) {
    script.frame();
    // Collapsed on purpose, after a first frame has created the window, so that the expansion can
    // be credited to the request.
    ImGui::SetWindowCollapsed(List, true);
    DrawCallKey key = keyWithHash(0xABCDEF);
    // A field that keyWithHash leaves at its default, so the comparison below also shows that the
    // rest of the key is carried into the preset.
    key.otherModeL = 0x30;
    editor.requestNewPreset(key);
    ImGuiWindow* window = ImGui::FindWindowByName(List);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Collapsed) << "the request expands the window";
    EXPECT_EQ(ImGui::GetCurrentContext()->NavWindow, window) << "and focuses it";

    script.frame();
    ASSERT_TRUE(script.drawn("New preset name", {"##newPresetName"})) << "the dialog opens the next frame";
    script.click("New preset name", {"##newPresetName"});
    script.type("sky");
    script.click("New preset name", {"OK"});
    ASSERT_TRUE(library.presets.presetMap.contains("sky"));
    const PresetDrawCall& preset = library.presets.presetMap["sky"];
    EXPECT_TRUE(preset.key == key);
    EXPECT_TRUE(preset.mask == DrawCallMask::all());
    EXPECT_TRUE(preset.enabled);
    EXPECT_FALSE(script.drawn("New preset name", {"##newPresetName"}));

    // The toolbar's change reset the template's key; its mask stays for the next new preset.
    EXPECT_TRUE(editor.newPresetTemplate.key == DrawCallKey{});
    EXPECT_TRUE(editor.newPresetTemplate.mask == DrawCallMask::all());
}

TEST_F(DrawCallLibraryEditorTest, DisablingAPresetClearsTheCacheSoTheNextMatchGoesWithoutIt) {
    PresetDrawCall preset;
    preset.materialPresetName = "metal";
    // Its key is left at the default and differs from the one looked up, yet it matches, because a
    // default mask compares no part of the key.
    library.presets.presetMap["everything"] = preset;
    script.frame();
    EXPECT_EQ(library.findMaterials(keyWithHash(1), materials).size(), 1u);

    script.click(ImGuiScript::childName(List, "##drawCallPresets").c_str(), {"everything", "##enabled"});
    // The emptiness of the cache is checked before the next lookup, since that lookup would fill
    // it again.
    EXPECT_FALSE(library.presets.presetMap["everything"].enabled);
    EXPECT_TRUE(library.matches.empty());
    EXPECT_TRUE(library.findMaterials(keyWithHash(1), materials).empty());
}

TEST_F(DrawCallLibraryEditorTest, SelectedPresetRowsEditItsMaskKeyAndMaterial) {
    library.presets.presetMap["call"].key = keyWithHash(100);
    editor.selectedPresetName = "call";
    PresetDrawCall& preset = library.presets.presetMap["call"];
    script.frame();
    // The hash fields belong to a row whose mask bit is still clear, so they must be hidden at
    // first.
    EXPECT_FALSE(script.drawn(Selected, {"call", 0, "Hash"}));

    struct Row {
        const char* label;
        std::uint64_t bit;
    };
    const Row rows[] = {{"Texture hashes", 0x100}, {"Combine", 0x80}, {"Other mode", 0x200}, {"Geometry mode", 0x800}};
    for (const Row& row : rows) {
        // Refilled for every row, because the previous click emptied the cache and an already
        // empty one would prove nothing.
        warmCache();
        script.click(Selected, {"call", row.label, "##Checkbox"});
        EXPECT_EQ(preset.mask.attribute & row.bit, row.bit) << row.label;
        EXPECT_TRUE(library.matches.empty()) << row.label;
    }
    EXPECT_EQ(preset.mask.otherModeL, 0u) << "the mode masks are not edited here";

    warmCache();
    // Ten pixels of drag add ten, from 100 to 110, so one pixel is one step. The drags below
    // follow the same rule from their own starting values.
    script.drag(Selected, {"call", 0, "Hash"}, 10.0f);
    EXPECT_EQ(preset.key.tmemHashes[0], 110u);
    EXPECT_TRUE(library.matches.empty());
    EXPECT_TRUE(script.drawn(Selected, {"call", 1, "Hash"}));
    EXPECT_FALSE(script.drawn(Selected, {"call", 2, "Hash"})) << "two hashes are shown";
    script.drag(Selected, {"call", "##colorCombinerH"}, 5.0f);
    EXPECT_EQ(preset.key.combineH, 0x22u + 5);
    script.drag(Selected, {"call", "##otherModeL"}, 3.0f);
    EXPECT_EQ(preset.key.otherModeL, 3u);
    script.drag(Selected, {"call", "##geometryMode"}, 4.0f);
    EXPECT_EQ(preset.key.geometryMode, 4u);

    warmCache();
    script.click(Selected, {"call", "Material preset"});
    // The name Dear ImGui gives to the popup window of a combo that is not nested in another
    // popup; the entries are found there and not in the window holding the combo.
    script.click("##Combo_00", {"wood"});
    EXPECT_EQ(preset.materialPresetName, "wood");
    EXPECT_TRUE(library.matches.empty());
    script.click(Selected, {"call", "Material preset"});
    script.click("##Combo_00", {"Clear"});
    EXPECT_EQ(preset.materialPresetName, "");

    // Unticking hides the row's fields again.
    script.click(Selected, {"call", "Texture hashes", "##Checkbox"});
    EXPECT_EQ(preset.mask.attribute & 0x100, 0u);
    EXPECT_FALSE(script.drawn(Selected, {"call", 0, "Hash"}));
}

TEST_F(DrawCallLibraryEditorTest, ChoosingADuplicateSelectsItAndScrollsTheListToIt) {
    // Sixty rows with hashes 1000 to 1059 make the list taller than its window, and none of them
    // shares the hash 7 used below.
    for (int i = 0; i < 60; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "p%02d", i);
        library.presets.presetMap[name].key = keyWithHash(1000 + i);
    }
    library.presets.presetMap["a-first"].key = keyWithHash(7);
    // By name it comes after a-first and all the p rows, so the list has to scroll to reach it.
    library.presets.presetMap["z-same"].key = keyWithHash(7);
    // The masks of the two presets now differ, which shows that duplicates are found by key alone.
    library.presets.presetMap["z-same"].mask.attribute = 0x100;
    editor.selectedPresetName = "a-first";
    script.frame();
    EXPECT_FALSE(script.drawn(Selected, {"a-first", "p00"})) << "only presets of the same key are listed";

    script.click(Selected, {"a-first", "z-same"});
    EXPECT_EQ(editor.selectedPresetName, "z-same");
    // This frame draws the selected row, which takes the request and sets a scroll target. Dear
    // ImGui applies the target when the window next begins, so the offset is read only after one
    // more frame.
    script.frame();
    EXPECT_FALSE(editor.scrollToSelected) << "the list took the request";
    script.frame();
    ImGuiWindow* list = ImGui::FindWindowByName(List);
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->DC.ChildWindows.empty());
    // The list is the first child of its window, and any offset above zero shows that it moved
    // from the top.
    EXPECT_GT(list->DC.ChildWindows[0]->Scroll.y, 0.0f);
    EXPECT_TRUE(script.drawn(Selected, {"z-same", "a-first"})) << "the other preset of the key is listed in turn";
}

} // namespace
} // namespace Vaelo
