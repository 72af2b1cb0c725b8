#pragma once

// Headless Dear ImGui frames for the debugger's views: a context of their own, a recording
// clipboard, items activated by id as a click would, and the text a frame drew,
// captured through ImGui's own logging.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include <imgui_internal.h>

#include "vaelo/imgui_compat.h"
#include "vaelo/testing/headless_imgui.h"

namespace Vaelo::testing {

// One element of an ID path: a string or an integer id, as PushID takes them (a combo pushes
// each item's index).
using IdPart = std::variant<const char*, int>;

class ImGuiFrames {
public:
    ImGuiFrames() {
        ImGuiIO& io = ImGui::GetIO();
        io.ClipboardUserData = this;
        io.SetClipboardTextFn = [](void* user, const char* text) {
            static_cast<ImGuiFrames*>(user)->clipboard.push_back(text);
        };
        io.GetClipboardTextFn = [](void* user) -> const char* {
            auto* self = static_cast<ImGuiFrames*>(user);
            return self->clipboard.empty() ? "" : self->clipboard.back().c_str();
        };
    }
    ImGuiFrames(const ImGuiFrames&) = delete;
    ImGuiFrames& operator=(const ImGuiFrames&) = delete;

    static constexpr const char* windowName = "Debugger test";

    // One frame drawing `body` in the test window; returns the text it drew. With `press` (an
    // ID path from a window's name), a frame before it draws the body too and activates that
    // item, so that it reports a click in the returned frame. Tree nodes up to `openDepth`
    // levels below the window are drawn open.
    std::string frame(const std::function<void()>& body, const std::vector<IdPart>& press = {}, int openDepth = 0) {
        if (!press.empty()) {
            runFrame([&] {
                body();
                ImGui::ActivateItem(idOf(press));
            });
        }
        std::string text;
        runFrame([&] {
            ImGui::LogToBuffer(openDepth);
            body();
            text = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return text;
    }

    // The id of an item: the first part names its window, the others the ID stack inside it.
    static ImGuiID idOf(const std::vector<IdPart>& path) {
        ImGuiID id = 0;
        for (const IdPart& part : path) {
            if (const int* number = std::get_if<int>(&part)) {
                id = ImHashData(number, sizeof(int), id);
            } else {
                id = ImHashStr(std::get<const char*>(part), 0, id);
            }
        }
        return id;
    }

    // The text one frame drawing `body` drew up to the end of the first popup that shows in it, the
    // popup's own included. It is logged to the clipboard, which ImGui hands the log as logging
    // ends: at the end of that popup's window, or else of the test window.
    std::string popupFrame(const std::function<void()>& body) {
        const std::size_t before = clipboard.size();
        runFrame([&] {
            ImGui::LogToClipboard();
            body();
        });
        std::string text;
        if (clipboard.size() > before) {
            text = clipboard.back();
            clipboard.pop_back();
        }
        return text;
    }

    // Whether the popup `name` opened in the window's root ID scope is open. A popup's window
    // ends ImGui's logging of the frame, so popups are looked for here rather than in the text.
    static bool popupOpen(const char* name) { return ImGui::IsPopupOpen(idOf({windowName, name}), 0); }

    std::vector<std::string> clipboard;

private:
    void runFrame(const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(1600.0f, 1200.0f), ImGuiCond_Always);
        ImGui::Begin(windowName);
        body();
        ImGui::End();
        ImGui::Render();
    }

    HeadlessImGui imgui_{ImVec2(1600.0f, 1200.0f)};
};

} // namespace Vaelo::testing
