// The inspector's input from the native window's messages, for a window SDL does not have (its
// input then reaches the renderer through the window thread's message hook). Keys are recorded
// under SDL's scancodes, as the SDL input records them, so ImGui's key map serves both.

#include <windows.h>

#include <cfloat>

#include <SDL_scancode.h>
#include <imgui.h>

#include "inspector_platform.h"

namespace Vaelo {

namespace {

// Virtual-key codes of letters and digits equal their ASCII characters, so a whole run maps by its
// offset: 'C' is 2 past 'A' and gives SDL_SCANCODE_A + 2. A key without a mapping gives -1, which
// the caller passes on to setKey as it is.
int scancodeOf(WPARAM key) {
    if (key >= 'A' && key <= 'Z') {
        return SDL_SCANCODE_A + static_cast<int>(key - 'A');
    }
    // '0' is left out because SDL numbers it after 9, while ASCII puts it before 1; by offset it
    // would land on the scancode of Z.
    if (key >= '1' && key <= '9') {
        return SDL_SCANCODE_1 + static_cast<int>(key - '1');
    }
    // The range stops at F12 because SDL's F13 does not follow directly, though the virtual keys
    // run on.
    if (key >= VK_F1 && key <= VK_F12) {
        return SDL_SCANCODE_F1 + static_cast<int>(key - VK_F1);
    }
    switch (key) {
    case '0':
        return SDL_SCANCODE_0;
    case VK_TAB:
        return SDL_SCANCODE_TAB;
    case VK_LEFT:
        return SDL_SCANCODE_LEFT;
    case VK_RIGHT:
        return SDL_SCANCODE_RIGHT;
    case VK_UP:
        return SDL_SCANCODE_UP;
    case VK_DOWN:
        return SDL_SCANCODE_DOWN;
    case VK_PRIOR:
        return SDL_SCANCODE_PAGEUP;
    case VK_NEXT:
        return SDL_SCANCODE_PAGEDOWN;
    case VK_HOME:
        return SDL_SCANCODE_HOME;
    case VK_END:
        return SDL_SCANCODE_END;
    case VK_INSERT:
        return SDL_SCANCODE_INSERT;
    case VK_DELETE:
        return SDL_SCANCODE_DELETE;
    case VK_BACK:
        return SDL_SCANCODE_BACKSPACE;
    case VK_SPACE:
        return SDL_SCANCODE_SPACE;
    case VK_RETURN:
        return SDL_SCANCODE_RETURN;
    case VK_ESCAPE:
        return SDL_SCANCODE_ESCAPE;
    default:
        return -1;
    }
}

// Shift 0 takes x from the low word and 16 takes y from the high word; a word of 0xFFF6 becomes
// -10, not 65526.
float coordinate(LPARAM lParam, int shift) {
    // Signed: a captured mouse reports places left of and above the window.
    return static_cast<float>(static_cast<short>((static_cast<DWORD_PTR>(lParam) >> shift) & 0xFFFF));
}

} // namespace

void InspectorPlatform::processWindowMessage(ImGuiIO& io, std::uint32_t message, std::uintptr_t wParam,
                                             std::intptr_t lParam) {
    switch (message) {
    case WM_MOUSEMOVE:
        io.MousePos = ImVec2(coordinate(lParam, 0), coordinate(lParam, 16));
        break;
    case WM_MOUSELEAVE:
        // ImGui's mark for having no mouse position, so that nothing stays hovered once the
        // pointer has left.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        break;
    case WM_LBUTTONDOWN:
    // In a window class with CS_DBLCLKS this message replaces the second press of a double click,
    // so it has to count as a press.
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
        setMouseButton(io, 0, message != WM_LBUTTONUP);
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
        setMouseButton(io, 1, message != WM_RBUTTONUP);
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_MBUTTONUP:
        setMouseButton(io, 2, message != WM_MBUTTONUP);
        break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
    case WM_XBUTTONUP:
        setMouseButton(io, GET_XBUTTON_WPARAM(wParam) == XBUTTON1 ? 3 : 4, message != WM_XBUTTONUP);
        break;
    case WM_MOUSEWHEEL:
        // Added up, since several messages can arrive between two frames; a delta of 60 is half a
        // notch, 0.5.
        io.MouseWheel += static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA;
        break;
    case WM_MOUSEHWHEEL:
        io.MouseWheelH += static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA;
        break;
    case WM_KEYDOWN:
    // Keys pressed while Alt is held, and Alt itself, arrive as the SYSKEY messages.
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        switch (wParam) {
        case VK_SHIFT:
            io.KeyShift = down;
            break;
        case VK_CONTROL:
            io.KeyCtrl = down;
            break;
        case VK_MENU:
            io.KeyAlt = down;
            break;
        case VK_LWIN:
        case VK_RWIN:
            io.KeySuper = down;
            break;
        default:
            setKey(io, scancodeOf(wParam), down);
            break;
        }
        break;
    }
    case WM_CHAR:
        // In a Unicode window each message carries one UTF-16 unit, so a character beyond 0xFFFF
        // comes as two surrogates, which ImGui joins.
        if (wParam > 0 && wParam < 0x10000) {
            io.AddInputCharacterUTF16(static_cast<ImWchar16>(wParam));
        }
        break;
    case WM_SETFOCUS:
        io.AddFocusEvent(true);
        break;
    case WM_KILLFOCUS:
        // Keys and buttons let go while another window had the focus are never reported.
        releaseAll(io);
        io.AddFocusEvent(false);
        break;
    default:
        break;
    }
}

} // namespace Vaelo
