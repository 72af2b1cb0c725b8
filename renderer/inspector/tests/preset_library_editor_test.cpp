// The common preset library editor and the scene inspector in headless ImGui frames: items are
// pressed and typed into through ImGui's own activation queue, dialogs answered by a fake
// chooser, and the frame's text read from ImGui's log.

#include "vaelo/preset_library_editor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "platform/file_chooser.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/testing/headless_imgui.h"

namespace Vaelo {
namespace {

// One editor in its own ImGui context, drawn inside a host window once per frame.
class EditorFrames : public ::testing::Test {
protected:
    EditorFrames() {
        ImGuiIO& io = ImGui::GetIO();
        io.ClipboardUserData = &text;
        io.SetClipboardTextFn = [](void* user, const char* logged) { static_cast<std::string*>(user)->append(logged); };
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("vaelo_preset_editor_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    ~EditorFrames() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // One frame: the editor (and the scene inspector after it), with the frame's text kept.
    // ImGui ends a log when a window that is not a child ends (a dialog does) and hands a
    // clipboard log to the clipboard, so the text is gathered there and the log restarted.
    PresetLibraryChanges frame() {
        text.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(600.0f, 500.0f));
        ImGui::Begin("Host");
        ImGui::LogToClipboard();
        const PresetLibraryChanges changes = editor.draw(library);
        if (!ImGui::GetCurrentContext()->LogEnabled) {
            ImGui::LogToClipboard();
        }
        editor.drawSceneInspector(library);
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return changes;
    }

    // The id of an item: its label in the id scopes of `scopes`, starting at a window's root.
    static ImGuiID itemId(ImGuiID root, std::initializer_list<std::string> scopes, const char* label) {
        ImGuiID id = root;
        for (const std::string& scope : scopes) {
            id = ImHashStr(scope.data(), scope.size(), id);
        }
        return ImHashStr(label, 0, id);
    }
    static ImGuiID windowId(const char* name) { return ImHashStr(name); }
    ImGuiID listId() const {
        for (ImGuiWindow* child : ImGui::FindWindowByName("Host")->DC.ChildWindows) {
            if (std::string(child->Name).find("##scenePresets") != std::string::npos) {
                return child->ID;
            }
        }
        ADD_FAILURE() << "no list";
        return 0;
    }

    // Presses an item: queued now, pressed by the next frame, whose changes are returned.
    PresetLibraryChanges press(ImGuiID id) {
        ImGui::ActivateItem(id);
        return frame();
    }
    PresetLibraryChanges pressToolbar(const char* label) { return press(itemId(windowId("Host"), {}, label)); }
    PresetLibraryChanges pressRow(const std::string& row, const char* label) {
        return press(itemId(listId(), {row}, label));
    }
    PresetLibraryChanges pressInDialog(const char* dialog, const char* label) {
        return press(itemId(windowId(dialog), {}, label));
    }
    // Replaces the name dialog's text as typed keys would.
    void typeName(const std::string& name) {
        // An activation from the keyboard opens a text field for typing.
        ImGui::GetCurrentContext()->NavInputSource = ImGuiInputSource_Keyboard;
        press(itemId(windowId("New preset name"), {}, "##newPresetName"));
        ImGuiIO& io = ImGui::GetIO();
        // Activation selects the whole text; the first key replaces it.
        io.AddInputCharactersUTF8(name.c_str());
        frame();
        frame();
    }
    bool shows(const char* what) const { return text.find(what) != std::string::npos; }
    std::filesystem::path file(const char* name) const { return folder_ / name; }

    testing::HeadlessImGui imgui{ImVec2(800.0f, 600.0f)};
    testing::FakeChooser chooser;
    PresetLibrary<PresetScene> library;
    PresetLibraryEditor<PresetScene> editor{"##scenePresets"};
    std::string text;

private:
    std::filesystem::path folder_;
};

TEST_F(EditorFrames, NewPresetAndRenameCheckTheNameAndMoveTheSamePreset) {
    frame();
    pressToolbar("New preset");
    // A new dialog sizes itself in its first frame and shows in the next.
    frame();
    EXPECT_TRUE(shows("Please enter a valid name."));
    // OK is disabled while the name is empty.
    EXPECT_FALSE(pressInDialog("New preset name", "OK").any());
    EXPECT_TRUE(library.presetMap.empty());

    typeName("alpha");
    EXPECT_STREQ(editor.nameBuffer, "alpha");
    EXPECT_FALSE(shows("Please enter a valid name."));
    EXPECT_TRUE(pressInDialog("New preset name", "OK").toolbar);
    ASSERT_EQ(library.presetMap.size(), 1u);
    EXPECT_TRUE(library.presetMap.at("alpha").enabled);
    EXPECT_EQ(library.presetMap.at("alpha").tonemapExposure, 0.35f);
    frame();
    EXPECT_FALSE(shows("New preset name") && shows("Cancel"));

    // A second preset under a taken name: OK stays disabled with its message.
    pressToolbar("New preset");
    typeName("alpha");
    EXPECT_TRUE(shows("That name is already being used."));
    EXPECT_FALSE(pressInDialog("New preset name", "OK").any());
    pressInDialog("New preset name", "Cancel");
    EXPECT_EQ(library.presetMap.size(), 1u);

    // Renaming to its own name closes the dialog and changes nothing.
    library.presetMap.at("alpha").tonemapWhite = 7.0f;
    library.presetMap["gamma"] = PresetScene();
    pressRow("alpha", "Rename##preset");
    frame();
    EXPECT_EQ(editor.selectedPresetName, "alpha");
    EXPECT_STREQ(editor.nameBuffer, "alpha");
    EXPECT_FALSE(shows("That name is already being used."));
    EXPECT_FALSE(pressInDialog("New preset name", "OK").any());
    EXPECT_EQ(library.presetMap.size(), 2u);

    // To a taken name: disabled, with the message.
    pressRow("alpha", "Rename##preset");
    typeName("gamma");
    EXPECT_TRUE(shows("That name is already being used."));
    EXPECT_FALSE(pressInDialog("New preset name", "OK").any());

    // To a free name: the same preset under the new key, selected.
    typeName("beta");
    EXPECT_TRUE(pressInDialog("New preset name", "OK").toolbar);
    EXPECT_EQ(library.presetMap.count("alpha"), 0u);
    ASSERT_EQ(library.presetMap.count("beta"), 1u);
    EXPECT_EQ(library.presetMap.at("beta").tonemapWhite, 7.0f);
    EXPECT_EQ(editor.selectedPresetName, "beta");
}

TEST_F(EditorFrames, AConfirmedDeletionIsAppliedTheNextFrameAndClearsTheSelection) {
    library.presetMap["a"] = PresetScene();
    library.presetMap["b"] = PresetScene();
    frame();
    pressRow("a", "a");
    EXPECT_EQ(editor.selectedPresetName, "a");

    // Cancelled: nothing happens.
    pressRow("a", "Delete##preset");
    frame();
    EXPECT_TRUE(shows("Are you sure you want to delete this preset?"));
    EXPECT_FALSE(pressInDialog("Delete preset", "Cancel##deletePopup").any());
    frame();
    EXPECT_EQ(library.presetMap.size(), 2u);

    pressRow("a", "Delete##preset");
    const PresetLibraryChanges confirmed = pressInDialog("Delete preset", "OK##deletePopup");
    EXPECT_TRUE(confirmed.list);
    EXPECT_FALSE(confirmed.toolbar);
    EXPECT_EQ(editor.presetToDelete, "a");
    EXPECT_EQ(library.presetMap.count("a"), 1u);

    const PresetLibraryChanges applied = frame();
    EXPECT_TRUE(applied.toolbar);
    EXPECT_EQ(library.presetMap.count("a"), 0u);
    EXPECT_TRUE(editor.selectedPresetName.empty());
    EXPECT_TRUE(editor.presetToDelete.empty());

    // Toggling a preset's switch is a change of the list.
    EXPECT_TRUE(pressRow("b", "##enabled").list);
    EXPECT_FALSE(library.presetMap.at("b").enabled);
}

TEST_F(EditorFrames, CancelledAndFailedLoadsChangeNothingAndASaveWritesTheChosenFile) {
    library.presetMap["kept"] = PresetScene();
    frame();

    chooser.answers = {std::filesystem::path()};
    EXPECT_FALSE(pressToolbar("Load library").any());
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].mode, platform::FileChooserMode::OpenFile);
    EXPECT_EQ(chooser.requests[0].filters, (std::vector<platform::FileChooserFilter>{{"JSON", {"json"}}}));
    EXPECT_TRUE(editor.libraryPath.empty());

    chooser.answers = {file("missing.json")};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(pressToolbar("Load library").any());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to open file at"), std::string::npos);
    EXPECT_EQ(editor.libraryPath, file("missing.json"));
    ASSERT_EQ(library.presetMap.size(), 1u);

    chooser.answers = {file("saved.json")};
    EXPECT_TRUE(pressToolbar("Save library").toolbar);
    EXPECT_EQ(chooser.requests.back().mode, platform::FileChooserMode::SaveFile);
    std::ofstream(file("other.json")) << R"({"presets": [{"name": "loaded", "tonemapBlack": 2}]})";
    chooser.answers = {file("other.json")};
    EXPECT_TRUE(pressToolbar("Load library").toolbar);
    ASSERT_EQ(library.presetMap.size(), 1u);
    EXPECT_EQ(library.presetMap.at("loaded").tonemapBlack, 2.0f);

    chooser.answers = {file("saved.json")};
    EXPECT_TRUE(pressToolbar("Load library").toolbar);
    EXPECT_EQ(library.presetMap.count("kept"), 1u);
}

TEST_F(EditorFrames, TheSceneInspectorShowsTheSelectedPresetsRowsAndHidesTheAmbientColoursWhileEstimating) {
    library.presetMap["scene"] = PresetScene();
    frame();
    EXPECT_FALSE(shows("Estimate Ambient"));
    editor.selectedPresetName = "gone";
    frame();
    EXPECT_FALSE(shows("Estimate Ambient"));

    editor.selectedPresetName = "scene";
    frame();
    EXPECT_TRUE(shows("Ambient Intensity"));
    EXPECT_FALSE(shows("Ambient Base Color"));
    EXPECT_TRUE(shows("Eye Adaption Update Time"));
    EXPECT_TRUE(shows("0.350"));

    press(itemId(windowId("Host"), {"scene"}, "Estimate Ambient"));
    frame();
    EXPECT_FALSE(library.presetMap.at("scene").estimateAmbientLight);
    EXPECT_FALSE(shows("Ambient Intensity"));
    EXPECT_TRUE(shows("Ambient Base Color"));
    EXPECT_TRUE(shows("Ambient No GI Color"));
    EXPECT_EQ(library.presetMap.at("scene").ambientBaseColor[0], 0.03f);
}

} // namespace
} // namespace Vaelo
