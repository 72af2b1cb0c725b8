/*
 * Turns SDL events into calls on a toolkit context and reports whether the context used them. The
 * public handler wraps the context in a small adapter, samples SDL's current modifier state and
 * passes both to the inner handler, which switches on the event type and translates key codes,
 * modifier masks and button numbers before calling the adapter. Since the inner handler sees only
 * the abstract target, it can run without a context. Nothing is stored here between events; the
 * one lasting effect outside the context is SDL's mouse capture, switched on by a press and off by
 * a release.
 */
#include "ui_toolkit/sdl_input.h"

#include "toolkit_input_target.h"
#include "ui_toolkit/context.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace plixoui {

using namespace Rml::Input;

// Contiguous runs are mapped by their offset from the first key, the rest one by one in the
// switch. For example SDLK_f lies 5 past SDLK_a, so it becomes KI_A + 5. The arithmetic holds only
// while both enumerations keep each run unbroken and in the same order.
KeyIdentifier convert_sdl_key(std::int32_t sdl_key) {
    // Letters, digits and the function and keypad keys run in the same order in both sets.
    if (sdl_key >= SDLK_a && sdl_key <= SDLK_z)
        return static_cast<KeyIdentifier>(KI_A + (sdl_key - SDLK_a));
    if (sdl_key >= SDLK_0 && sdl_key <= SDLK_9)
        return static_cast<KeyIdentifier>(KI_0 + (sdl_key - SDLK_0));
    if (sdl_key >= SDLK_F1 && sdl_key <= SDLK_F12)
        return static_cast<KeyIdentifier>(KI_F1 + (sdl_key - SDLK_F1));
    // F13 to F24 need their own range: SDL's codes for them do not follow F12 directly, and other
    // keys such as Print Screen lie between.
    if (sdl_key >= SDLK_F13 && sdl_key <= SDLK_F24)
        return static_cast<KeyIdentifier>(KI_F13 + (sdl_key - SDLK_F13));
    // SDL places keypad 0 after keypad 9, so this run starts at 1 and the switch handles 0.
    if (sdl_key >= SDLK_KP_1 && sdl_key <= SDLK_KP_9)
        return static_cast<KeyIdentifier>(KI_NUMPAD1 + (sdl_key - SDLK_KP_1));

    // A code with no case here, such as a capital 'A' (SDL names letter keys by their lower-case
    // codes), ends at KI_UNKNOWN.
    switch (sdl_key) {
    case SDLK_SPACE:
        return KI_SPACE;
    // The punctuation keys by the key of a US layout that carries them, shifted or not.
    case SDLK_SEMICOLON:
    case SDLK_COLON:
        return KI_OEM_1;
    case SDLK_EQUALS:
    case SDLK_PLUS:
        return KI_OEM_PLUS;
    case SDLK_COMMA:
    case SDLK_LESS:
        return KI_OEM_COMMA;
    case SDLK_MINUS:
    case SDLK_UNDERSCORE:
        return KI_OEM_MINUS;
    case SDLK_PERIOD:
    case SDLK_GREATER:
        return KI_OEM_PERIOD;
    case SDLK_SLASH:
    case SDLK_QUESTION:
        return KI_OEM_2;
    case SDLK_BACKQUOTE:
        return KI_OEM_3;
    case SDLK_LEFTBRACKET:
        return KI_OEM_4;
    case SDLK_BACKSLASH:
        return KI_OEM_5;
    case SDLK_RIGHTBRACKET:
        return KI_OEM_6;
    case SDLK_QUOTE:
    case SDLK_QUOTEDBL:
        return KI_OEM_7;
    case SDLK_KP_0:
        return KI_NUMPAD0;
    case SDLK_KP_ENTER:
        return KI_NUMPADENTER;
    case SDLK_KP_MULTIPLY:
        return KI_MULTIPLY;
    case SDLK_KP_PLUS:
        return KI_ADD;
    case SDLK_KP_MINUS:
        return KI_SUBTRACT;
    case SDLK_KP_PERIOD:
        return KI_DECIMAL;
    case SDLK_KP_DIVIDE:
        return KI_DIVIDE;
    case SDLK_KP_EQUALS:
        return KI_OEM_NEC_EQUAL;
    case SDLK_BACKSPACE:
        return KI_BACK;
    case SDLK_TAB:
        return KI_TAB;
    case SDLK_CLEAR:
        return KI_CLEAR;
    case SDLK_RETURN:
        return KI_RETURN;
    case SDLK_PAUSE:
        return KI_PAUSE;
    case SDLK_CAPSLOCK:
        return KI_CAPITAL;
    case SDLK_ESCAPE:
        return KI_ESCAPE;
    case SDLK_PAGEUP:
        return KI_PRIOR;
    case SDLK_PAGEDOWN:
        return KI_NEXT;
    case SDLK_END:
        return KI_END;
    case SDLK_HOME:
        return KI_HOME;
    case SDLK_LEFT:
        return KI_LEFT;
    case SDLK_UP:
        return KI_UP;
    case SDLK_RIGHT:
        return KI_RIGHT;
    case SDLK_DOWN:
        return KI_DOWN;
    case SDLK_SELECT:
        return KI_SELECT;
    case SDLK_EXECUTE:
        return KI_EXECUTE;
    case SDLK_PRINTSCREEN:
        return KI_SNAPSHOT;
    case SDLK_INSERT:
        return KI_INSERT;
    case SDLK_DELETE:
        return KI_DELETE;
    case SDLK_HELP:
        return KI_HELP;
    case SDLK_LGUI:
        return KI_LWIN;
    case SDLK_RGUI:
        return KI_RWIN;
    case SDLK_APPLICATION:
        return KI_APPS;
    case SDLK_POWER:
        return KI_POWER;
    case SDLK_SLEEP:
        return KI_SLEEP;
    case SDLK_NUMLOCKCLEAR:
        return KI_NUMLOCK;
    case SDLK_SCROLLLOCK:
        return KI_SCROLL;
    case SDLK_LSHIFT:
        return KI_LSHIFT;
    case SDLK_RSHIFT:
        return KI_RSHIFT;
    case SDLK_LCTRL:
        return KI_LCONTROL;
    case SDLK_RCTRL:
        return KI_RCONTROL;
    case SDLK_LALT:
        return KI_LMENU;
    case SDLK_RALT:
        return KI_RMENU;
    default:
        return KI_UNKNOWN;
    }
}

namespace detail {

int convert_sdl_modifiers(std::uint16_t sdl_modifiers) {
    // The SDL side of a pair may cover two bits, left and right, so a partial overlap is enough
    // and either key sets the toolkit's flag. SDL bits without a row are dropped.
    static constexpr std::pair<int, int> kFlags[] = {
        {KMOD_CTRL, KM_CTRL},     {KMOD_SHIFT, KM_SHIFT}, {KMOD_ALT, KM_ALT},          {KMOD_GUI, KM_META},
        {KMOD_CAPS, KM_CAPSLOCK}, {KMOD_NUM, KM_NUMLOCK}, {KMOD_SCROLL, KM_SCROLLLOCK}};
    int modifiers = 0;
    for (const auto& [sdl_flag, flag] : kFlags)
        if ((sdl_modifiers & sdl_flag) != 0)
            modifiers |= flag;
    return modifiers;
}

namespace {

// SDL numbers the buttons from 1 (left, middle, right, then the extra buttons); the toolkit from
// 0 with right before middle.
int toolkit_button(std::uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        // Extra buttons move down by one: SDL's 4 becomes 3, just after the toolkit's first three.
        // A 0 stays 0 rather than turning into -1.
        return sdl_button > 0 ? sdl_button - 1 : sdl_button;
    }
}

} // namespace

bool handle_toolkit_input_event(ToolkitInputTarget& target, const SDL_Event& event, std::uint16_t mouse_modifiers) {
    const int mouse_mods = convert_sdl_modifiers(mouse_modifiers);
    switch (event.type) {
    case SDL_KEYDOWN: {
        // A key event carries its own modifier state, so that is used instead of the state passed
        // in for the mouse.
        const int modifiers = convert_sdl_modifiers(event.key.keysym.mod);
        bool consumed = target.key_down(convert_sdl_key(event.key.keysym.sym), modifiers);
        // The line feed follows the key, and text_input stands on the left of || so that it runs
        // even when the key was already consumed. Either call being consumed makes the result
        // true.
        if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER)
            consumed = target.text_input("\n") || consumed;
        return consumed;
    }
    case SDL_KEYUP:
        return target.key_up(convert_sdl_key(event.key.keysym.sym), convert_sdl_modifiers(event.key.keysym.mod));
    case SDL_TEXTINPUT: {
        // SDL ends the text with a zero inside its fixed buffer; never read past the buffer.
        const char* text = event.text.text;
        // With no zero in the buffer, strnlen gives the buffer's full size and the whole of it
        // becomes the text.
        return target.text_input(Rml::String(text, strnlen(text, sizeof event.text.text)));
    }
    case SDL_MOUSEMOTION:
        return target.mouse_move(event.motion.x, event.motion.y, mouse_mods);
    case SDL_MOUSEBUTTONDOWN:
        // Capture is switched before the toolkit hears of the press and has no say in the result,
        // which is the toolkit's answer alone.
        target.capture_mouse(true);
        return target.mouse_button_down(toolkit_button(event.button.button), mouse_mods);
    case SDL_MOUSEBUTTONUP:
        target.capture_mouse(false);
        return target.mouse_button_up(toolkit_button(event.button.button), mouse_mods);
    case SDL_MOUSEWHEEL:
        return target.mouse_wheel(-static_cast<float>(event.wheel.y), mouse_mods);
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_LEAVE:
            return target.mouse_leave();
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // SDL sends this event for size changes made by the program as well as by the user.
            // Negative sizes are raised to 0, and the result is false because a resize is not
            // input that can be consumed.
            target.set_dimensions({std::max(0, event.window.data1), std::max(0, event.window.data2)});
            return false;
        default:
            return false;
        }
    default:
        return false;
    }
}

} // namespace detail

namespace {

// A toolkit context on SDL's window.
class ContextTarget final : public detail::ToolkitInputTarget {
public:
    // The context is borrowed, so it must outlive this adapter.
    explicit ContextTarget(Rml::Context& context) : context_(context) {}
    bool key_down(KeyIdentifier key, int modifiers) override { return context_.ProcessKeyDown(key, modifiers); }
    bool key_up(KeyIdentifier key, int modifiers) override { return context_.ProcessKeyUp(key, modifiers); }
    bool text_input(const Rml::String& text) override { return context_.ProcessTextInput(text); }
    bool mouse_move(int x, int y, int modifiers) override { return context_.ProcessMouseMove(x, y, modifiers); }
    bool mouse_button_down(int button, int modifiers) override {
        return context_.ProcessMouseButtonDown(button, modifiers);
    }
    bool mouse_button_up(int button, int modifiers) override {
        return context_.ProcessMouseButtonUp(button, modifiers);
    }
    bool mouse_wheel(float delta, int modifiers) override { return context_.ProcessMouseWheel(delta, modifiers); }
    bool mouse_leave() override { return context_.ProcessMouseLeave(); }
    void set_dimensions(Rml::Vector2i dimensions) override { context_.SetDimensions(dimensions); }
    // SDL's result is dropped: where capture is unavailable, presses and releases still reach the
    // context.
    void capture_mouse(bool captured) override { SDL_CaptureMouse(captured ? SDL_TRUE : SDL_FALSE); }

private:
    Rml::Context& context_;
};

} // namespace

bool handle_toolkit_input_event(Rml::Context* context, const SDL_Event& event) {
    if (!context)
        return false;
    // The adapter holds only a reference, so a fresh one on the stack for each event costs little.
    // The modifier state is read now, not when the event was queued.
    ContextTarget target(*context);
    return detail::handle_toolkit_input_event(target, event, static_cast<std::uint16_t>(SDL_GetModState()));
}

} // namespace plixoui
