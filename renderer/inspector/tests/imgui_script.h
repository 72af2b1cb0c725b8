#pragma once

// Headless Dear ImGui frames with scripted mouse input, for tests of editor panels: each frame
// runs the panel, which begins its own windows (`window` places one); a click or a drag is
// addressed by the window's name and the id path of the item (every id scope, then the item's
// label), as ImGui hashes them. An item's rectangle is found through keyboard navigation: focusing the id makes
// ImGui record the item's rectangle when the item is next drawn.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vaelo/imgui_compat.h"
#include "vaelo/testing/headless_imgui.h"

#include <imgui_internal.h>

namespace Vaelo::testing {

class ImGuiScript {
public:
    // One id scope of a path: a string (a label or PushID(str)) or an integer (PushID(int)).
    struct Scope {
        Scope(const char* text) : text(text) {}
        Scope(const std::string& text) : text(text) {}
        Scope(int number) : number(number), isNumber(true) {}
        std::string text;
        int number = 0;
        bool isNumber = false;
    };

    explicit ImGuiScript(std::function<void()> panel) : panel_(std::move(panel)) {
        // Keys are indexed by their own ImGuiKey value.
        ImGuiIO& io = ImGui::GetIO();
        for (int key = 0; key < ImGuiKey_COUNT; key++) {
            io.KeyMap[key] = key;
        }
    }
    ImGuiScript(const ImGuiScript&) = delete;
    ImGuiScript& operator=(const ImGuiScript&) = delete;

    // A window of the panel at a fixed place and size, with `body` inside.
    static void window(const char* name, ImVec2 position, ImVec2 size, const std::function<void()>& body) {
        ImGui::SetNextWindowPos(position);
        ImGui::SetNextWindowSize(size);
        ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
    }

    // One frame of the panel; `before` runs after NewFrame, before the panel.
    void frame(const std::function<void()>& before = {}) {
        ImGui::NewFrame();
        if (before) {
            before();
        }
        panel_();
        ImGui::Render();
    }

    // The name of the child region `id` that the window `parent` begins.
    static std::string childName(const char* parent, const char* id) {
        char name[256];
        ImFormatString(name, sizeof(name), "%s/%s_%08X", parent, id, ImHashStr(id, 0, ImHashStr(parent)));
        return name;
    }

    // The id of the item at `path` inside the window `window`.
    static ImGuiID idOf(const char* window, std::initializer_list<Scope> path) {
        ImGuiID id = ImHashStr(window);
        for (const Scope& scope : path) {
            id = scope.isNumber ? ImHashData(&scope.number, sizeof(scope.number), id)
                                : ImHashStr(scope.text.data(), scope.text.size(), id);
        }
        return id;
    }

    // The screen rectangle of the item `id` of `window`, drawn in one more frame; false when
    // the item was not drawn.
    bool itemRect(const char* window, ImGuiID id, ImRect& rect) {
        ImGuiWindow* target = ImGui::FindWindowByName(window);
        if (target == nullptr) {
            return false;
        }
        frame([&] { ImGui::SetFocusID(id, target); });
        ImGuiContext& g = *ImGui::GetCurrentContext();
        if (g.NavId != id || !g.NavIdIsAlive) {
            return false;
        }
        ImGuiWindow* drawn = g.NavWindow != nullptr ? g.NavWindow : target;
        rect = ImGui::WindowRectRelToAbs(drawn, drawn->NavRectRel[g.NavLayer]);
        return true;
    }

    // Presses and releases the left button over the item, `clicks` times in a row (2: a
    // double click).
    void click(const char* window, std::initializer_list<Scope> path, int clicks = 1) {
        ImRect rect;
        ASSERT_TRUE(itemRect(window, idOf(window, path), rect)) << window << describe(path);
        const ImVec2 centre = rect.GetCenter();
        ImGuiIO& io = ImGui::GetIO();
        for (int i = 0; i < clicks; i++) {
            io.MousePos = centre;
            io.MouseDown[0] = true;
            frame();
            io.MouseDown[0] = false;
            frame();
        }
    }

    // Presses on the item, moves the mouse right by `dx` pixels while held, then releases.
    void drag(const char* window, std::initializer_list<Scope> path, float dx) {
        ImRect rect;
        ASSERT_TRUE(itemRect(window, idOf(window, path), rect)) << window << describe(path);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = rect.GetCenter();
        io.MouseDown[0] = true;
        frame();
        io.MousePos.x += dx;
        frame();
        io.MouseDown[0] = false;
        frame();
    }

    // Whether the item was drawn in a fresh frame.
    bool drawn(const char* window, std::initializer_list<Scope> path) {
        ImRect rect;
        return itemRect(window, idOf(window, path), rect);
    }

    // Types `text` into the focused text input and presses Enter.
    void type(const char* text) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddInputCharactersUTF8(text);
        frame();
        io.KeysDown[ImGuiKey_Enter] = true;
        frame();
        io.KeysDown[ImGuiKey_Enter] = false;
        frame();
    }

private:
    static std::string describe(std::initializer_list<Scope> path) {
        std::string text;
        for (const Scope& scope : path) {
            text += "/" + (scope.isNumber ? std::to_string(scope.number) : scope.text);
        }
        return text;
    }

    HeadlessImGui imgui_{ImVec2(1280.0f, 1024.0f)};
    std::function<void()> panel_;
};

} // namespace Vaelo::testing
