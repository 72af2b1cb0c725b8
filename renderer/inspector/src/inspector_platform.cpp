/*
 * Translates SDL window events into the input fields of ImGui's IO record, and supplies each
 * frame's display size and elapsed time. Events change the record as they come, and two sets of
 * bits per button and key, what is held now and what went down since the last frame, decide
 * whether a release shows at once or waits. A frame must call `beginFrame`, then ImGui::NewFrame,
 * then `endNewFrame`, because the last one lets go of the waiting releases and clears the record
 * of new presses.
 */
#include "inspector_platform.h"

#include <cfloat>

#include <SDL_keyboard.h>
#include <SDL_version.h>
#include <SDL_video.h>
#include <imgui.h>

namespace Vaelo {

namespace {

// SDL's button numbers (1 left, 2 middle, 3 right, 4 and 5 the side buttons) as ImGui's.
int imguiButton(std::uint8_t sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    case SDL_BUTTON_X1:
        return 3;
    case SDL_BUTTON_X2:
        return 4;
    default:
        // Other buttons get no index; `processEvent` drops them, so the index stays within 0 to 4.
        return -1;
    }
}

} // namespace

InspectorPlatform::InspectorPlatform(ImGuiIO& io, SDL_Window* window_) : window(window_) {
    io.BackendPlatformName = "vaelo_sdl";
    // ImGui's navigation and text editing keys, by the scancodes io.KeysDown is indexed with.
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
    // Without a window the sizes stay 0 and `beginFrame` leaves the display size as it is.
    if (window != nullptr) {
        readWindowSizes();
    }
}

void InspectorPlatform::readWindowSizes() {
    SDL_GetWindowSize(window, &windowWidth, &windowHeight);
#if SDL_VERSION_ATLEAST(2, 26, 0)
    SDL_GetWindowSizeInPixels(window, &pixelWidth, &pixelHeight);
#else
    // Without the pixel query both sizes are equal, which makes the framebuffer scale 1.
    pixelWidth = windowWidth;
    pixelHeight = windowHeight;
#endif
}

// A press reaches ImGui at once; a release does so only if the press came before the last
// `endNewFrame`. Down and up within one interval leave `MouseDown` true and `mouseHeld` false, the
// pair `endNewFrame` looks for. `button` must be 0 to 4.
void InspectorPlatform::setMouseButton(ImGuiIO& io, int button, bool down) {
    mouseHeld[button] = down;
    if (down) {
        mousePressedThisFrame[button] = true;
        io.MouseDown[button] = true;
    } else if (!mousePressedThisFrame[button]) {
        io.MouseDown[button] = false;
    }
}

void InspectorPlatform::setKey(ImGuiIO& io, int scancode, bool down) {
    // Scancodes index both the bitsets and `KeysDown`, so anything outside 0 to 511 is dropped.
    if (scancode < 0 || scancode >= kKeys) {
        return;
    }
    keysHeld[scancode] = down;
    if (down) {
        keysPressedThisFrame[scancode] = true;
        io.KeysDown[scancode] = true;
    } else if (!keysPressedThisFrame[scancode]) {
        io.KeysDown[scancode] = false;
    }
}

// Clears the new presses too, so a click or key waiting to be seen is dropped rather than held for
// one more frame.
void InspectorPlatform::releaseAll(ImGuiIO& io) {
    mouseHeld.reset();
    mousePressedThisFrame.reset();
    keysHeld.reset();
    keysPressedThisFrame.reset();
    for (bool& down : io.MouseDown) {
        down = false;
    }
    for (bool& down : io.KeysDown) {
        down = false;
    }
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

bool InspectorPlatform::processEvent(ImGuiIO& io, const SDL_Event& event) {
    if (window == nullptr) {
        return false;
    }
    switch (event.type) {
    case SDL_MOUSEMOTION:
        io.MousePos = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // The click carries its own position, so it lands in the right place without a motion
        // event before it.
        io.MousePos = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
        const int button = imguiButton(event.button.button);
        if (button >= 0) {
            setMouseButton(io, button, event.type == SDL_MOUSEBUTTONDOWN);
        }
        return true;
    }
    case SDL_MOUSEWHEEL: {
#if SDL_VERSION_ATLEAST(2, 0, 18)
        float x = event.wheel.preciseX;
        float y = event.wheel.preciseY;
#else
        float x = static_cast<float>(event.wheel.x);
        float y = static_cast<float>(event.wheel.y);
#endif
        // A flipped wheel reports the opposite sign; negating gives ImGui the same sense for both
        // settings.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            x = -x;
            y = -y;
        }
        // Events add up until ImGui consumes them: two notches between frames scroll by 2.
        io.MouseWheelH += x;
        io.MouseWheel += y;
        return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        setKey(io, event.key.keysym.scancode, event.type == SDL_KEYDOWN);
        const std::uint16_t mod = event.key.keysym.mod;
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
        return true;
    }
    case SDL_TEXTINPUT:
        io.AddInputCharactersUTF8(event.text.text);
        return true;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_LEAVE:
            // ImGui takes -FLT_MAX as no mouse position, so nothing stays hovered.
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            io.AddFocusEvent(true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Keys and buttons let go while another window had the focus are never reported.
            releaseAll(io);
            io.AddFocusEvent(false);
            break;
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            readWindowSizes();
            break;
        default:
            break;
        }
        return true;
    default:
        return false;
    }
}

void InspectorPlatform::beginFrame(ImGuiIO& io) {
    if (window != nullptr) {
        io.DisplaySize = ImVec2(static_cast<float>(windowWidth), static_cast<float>(windowHeight));
        // A window of zero size keeps the last scale instead of dividing by 0. A 1280 wide window
        // with 2560 pixels gives 2.
        if (windowWidth > 0 && windowHeight > 0) {
            io.DisplayFramebufferScale = ImVec2(static_cast<float>(pixelWidth) / static_cast<float>(windowWidth),
                                                static_cast<float>(pixelHeight) / static_cast<float>(windowHeight));
        }
    }
    const auto now = std::chrono::steady_clock::now();
    // The first frame has no predecessor and counts as 1/60 of a second.
    float seconds = hadFrame ? std::chrono::duration<float>(now - lastFrame).count() : 1.0f / 60.0f;
    // ImGui needs time to pass between frames; two frames within the clock's resolution still
    // count a microsecond.
    if (!(seconds > 0.0f)) {
        seconds = 1.0e-6f;
    }
    io.DeltaTime = seconds;
    lastFrame = now;
    hadFrame = true;
}

void InspectorPlatform::endNewFrame(ImGuiIO& io) {
    for (int button = 0; button < kMouseButtons; ++button) {
        // NewFrame has now sampled the press. Only buttons already let go are released here; one
        // still held stays down until its own release event.
        if (mousePressedThisFrame[button] && !mouseHeld[button]) {
            io.MouseDown[button] = false;
        }
    }
    mousePressedThisFrame.reset();
    // The scan of all 512 keys runs only when one was pressed.
    if (keysPressedThisFrame.any()) {
        for (int key = 0; key < kKeys; ++key) {
            if (keysPressedThisFrame[key] && !keysHeld[key]) {
                io.KeysDown[key] = false;
            }
        }
        keysPressedThisFrame.reset();
    }
}

} // namespace Vaelo
