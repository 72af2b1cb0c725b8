#pragma once

// Dear ImGui as the inspector's windows use it. The library here is 1.86, which lacks a few names
// of later versions; this header gives them their 1.86 meaning, so every window includes it in
// place of imgui.h.
//
// 1.86 has no named keys for modifiers or function keys: IsKeyDown and IsKeyPressed index
// io.KeysDown, which the inspector's input fills by SDL scancode. The later names therefore
// stand for those scancodes (SDL_SCANCODE_LCTRL 224, SDL_SCANCODE_LALT 226, SDL_SCANCODE_F4 61).

#include <imgui.h>

#if IMGUI_VERSION_NUM < 18700
inline constexpr int ImGuiKey_LeftCtrl = 224;
inline constexpr int ImGuiKey_LeftAlt = 226;
inline constexpr int ImGuiKey_F4 = 61;
#endif

#if IMGUI_VERSION_NUM < 18987
// Later versions renamed the "allow overlap" flags.
inline constexpr ImGuiTreeNodeFlags ImGuiTreeNodeFlags_AllowOverlap = ImGuiTreeNodeFlags_AllowItemOverlap;
inline constexpr ImGuiSelectableFlags ImGuiSelectableFlags_AllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
#endif
