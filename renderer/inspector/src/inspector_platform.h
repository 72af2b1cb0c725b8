#pragma once

// The inspector's platform back end: SDL window input into ImGui's IO record.
//
// Input arrives on the window-input thread and is written into ImGui's IO record at once (the
// present queue's inspector mutex serialises it with the frames); `beginFrame` and `endNewFrame`
// run on the display-list thread around ImGui::NewFrame and call no SDL function.
//
// ImGui 1.86 samples buttons and keys once per frame, so a press released before the next frame
// would never be seen. A release that follows a press within one frame interval is therefore held
// back: the button or key stays down for that frame and is let go after it has started.

#include <bitset>
#include <chrono>
#include <cstdint>

#include <SDL_events.h>

struct SDL_Window;
struct ImGuiIO;

namespace Vaelo {

class InspectorPlatform {
public:
    static constexpr int kMouseButtons = 5;
    static constexpr int kKeys = 512;

    // Reads the window's sizes and installs the key map; a null window takes no input.
    InspectorPlatform(ImGuiIO& io, SDL_Window* window);

    // Feeds one event to ImGui; true for the kinds of events the back end handles (mouse,
    // keys, text and window events), whether or not ImGui wants them.
    bool processEvent(ImGuiIO& io, const SDL_Event& event);
#ifdef _WIN32
    // Feeds one message of the native window (mouse, keys, characters, focus) to ImGui: the
    // input of a window SDL does not have (win32/inspector_window_messages.cpp).
    void processWindowMessage(ImGuiIO& io, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
#endif
    // Before ImGui::NewFrame: the display size and the time since the last frame.
    void beginFrame(ImGuiIO& io);
    // After ImGui::NewFrame: releases held back for this frame take effect from the next one.
    void endNewFrame(ImGuiIO& io);

private:
    void readWindowSizes();
    void setMouseButton(ImGuiIO& io, int button, bool down);
    void setKey(ImGuiIO& io, int scancode, bool down);
    void releaseAll(ImGuiIO& io);

    SDL_Window* window = nullptr;
    // Window size in screen coordinates and in pixels.
    int windowWidth = 0;
    int windowHeight = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::bitset<kMouseButtons> mouseHeld;
    std::bitset<kMouseButtons> mousePressedThisFrame;
    std::bitset<kKeys> keysHeld;
    std::bitset<kKeys> keysPressedThisFrame;
    std::chrono::steady_clock::time_point lastFrame;
    bool hadFrame = false;
};

} // namespace Vaelo
