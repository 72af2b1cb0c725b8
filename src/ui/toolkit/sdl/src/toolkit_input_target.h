#pragma once

// What the SDL input handler drives: a toolkit context's input calls and SDL's mouse capture.
// The program's target is a context on SDL; tests record what arrives.

#include "ui_toolkit/input.h"
#include "ui_toolkit/types.h"

#include <cstdint>

union SDL_Event;

namespace plixoui::detail {

class ToolkitInputTarget {
public:
    virtual ~ToolkitInputTarget() = default;
    // Each returns whether the toolkit consumed the input, as the context's calls do.
    virtual bool key_down(Rml::Input::KeyIdentifier key, int modifiers) = 0;
    virtual bool key_up(Rml::Input::KeyIdentifier key, int modifiers) = 0;
    virtual bool text_input(const Rml::String& text) = 0;
    virtual bool mouse_move(int x, int y, int modifiers) = 0;
    virtual bool mouse_button_down(int button, int modifiers) = 0;
    virtual bool mouse_button_up(int button, int modifiers) = 0;
    virtual bool mouse_wheel(float delta, int modifiers) = 0;
    virtual bool mouse_leave() = 0;
    virtual void set_dimensions(Rml::Vector2i dimensions) = 0;
    virtual void capture_mouse(bool captured) = 0;
};

// The toolkit's modifier mask (Rml::Input::KeyModifier) of an SDL modifier state (SDL_Keymod).
int convert_sdl_modifiers(std::uint16_t sdl_modifiers);

// The body of plixoui::handle_toolkit_input_event. Mouse events carry no modifier state of their
// own: `mouse_modifiers` is SDL's state when the event is handled.
bool handle_toolkit_input_event(ToolkitInputTarget& target, const SDL_Event& event, std::uint16_t mouse_modifiers);

} // namespace plixoui::detail
