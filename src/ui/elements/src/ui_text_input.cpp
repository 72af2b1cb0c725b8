/*
 * Keeps a text field's string in step with the toolkit's input element: set_text() pushes it out
 * through the "value" attribute, and typing comes back as Text events that replace it and run the
 * text callbacks.
 */
#include "plixoui/ui_text_input.h"

namespace plixoui {

TextInput::TextInput(Element* parent, bool shows_text)
    : Element(parent, event_bit(EventType::Focus) | event_bit(EventType::Text), "input", false) {
    if (!shows_text) {
        set_attribute("type", "password");
    }
    set_min_width(60.0f, Unit::Dp);
    set_border_color(Color{242, 242, 242, 255});
    set_border_bottom_width(1.0f, Unit::Dp);
    set_padding_bottom(6.0f, Unit::Dp);
    set_focusable(true);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_tab_index_auto();
}

// Runs no text callbacks itself, so they report typing and not changes made by code.
void TextInput::set_text(std::string_view new_text) {
    text = new_text;
    set_attribute("value", text);
}

void TextInput::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Text:
        // Stored before the callbacks run, so get_text() inside one already gives the new text.
        text = std::get<EventText>(event.payload).text;
        for (const auto& callback : text_changed_callbacks) {
            callback(text);
        }
        break;
    case EventType::Focus:
        if (focus_callback) {
            focus_callback(std::get<EventFocus>(event.payload).active);
        }
        break;
    default:
        break;
    }
}

} // namespace plixoui
