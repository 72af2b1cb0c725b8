#pragma once

// What the inspector's tests share to run Dear ImGui without a window: a context of the test's
// own with a built font atlas, no settings file and a fixed display, and a file chooser that
// answers from a script.

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/file_chooser.h"
#include "vaelo/imgui_compat.h"

namespace Vaelo::testing {

// A Dear ImGui context, current from construction to destruction, ready for frames: the font
// atlas is built, nothing is saved, and every frame lasts 1/60 s.
class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 displaySize) : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = displaySize;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context_); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

private:
    ImGuiContext* context_;
};

// The process's file chooser while it exists: answers each dialog with the next scripted path
// (an empty path, or none left, cancels) and records what it was asked. `whileOpen`, when set,
// runs before each answer, as what happens while a player looks for the file.
class FakeChooser final : public platform::FileChooser {
public:
    FakeChooser() { platform::set_file_chooser(this); }
    ~FakeChooser() override { platform::set_file_chooser(nullptr); }
    FakeChooser(const FakeChooser&) = delete;
    FakeChooser& operator=(const FakeChooser&) = delete;

    platform::FileChooserResult choose(const platform::FileChooserRequest& request) override {
        requests.push_back(request);
        if (whileOpen) {
            whileOpen();
        }
        platform::FileChooserResult result;
        if (!answers.empty()) {
            result.chosen = !answers.front().empty();
            if (result.chosen) {
                result.paths.push_back(answers.front());
            }
            answers.erase(answers.begin());
        }
        return result;
    }

    std::vector<std::filesystem::path> answers;
    std::vector<platform::FileChooserRequest> requests;
    std::function<void()> whileOpen;
};

} // namespace Vaelo::testing
