/*
 * Gives the push button, the bare pointer target and the flex box their looks and reactions. Each
 * constructor hands Element an event mask, and since the base subscribes its toolkit listeners
 * from that mask, process_event can react only to kinds named there. A Button's resting look is
 * set on the element itself, while overlay styles tied to the states "hover", "focus" and
 * "disabled" are layered on top by the base whenever a state changes. Clicks, presses and drags
 * reach the registered callbacks only while the element is enabled.
 */
#include "plixoui/ui_button.h"

#include "kind_support.h"

namespace plixoui {

namespace {

// Enable has no toolkit event behind it: Element::update_disabled sends it, and only to elements
// whose mask holds this bit.
constexpr Events kButtonEvents = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                 event_bit(EventType::Hover) | event_bit(EventType::Enable);
constexpr Events kClickableEvents = event_bit(EventType::Click) | event_bit(EventType::Hover) |
                                    event_bit(EventType::Enable) | event_bit(EventType::MouseButton);

constexpr Color kTextColor{204, 204, 204, 255};
constexpr Color kHighlightedTextColor{242, 242, 242, 255};

// Border and background alpha of the coloured schemes, by look.
struct SchemeLook {
    // A pointer to member names the style without a Button at hand, so one static table serves all
    // instances.
    Style Button::*style;
    std::uint8_t border_alpha;
    std::uint8_t background_alpha;
};

} // namespace

// The final true makes the button a text holder, so it takes set_text and refuses child elements.
// A style other than Primary and Secondary gets text colours but no border or background colour
// here.
Button::Button(Element* parent, const std::string& text, ButtonStyle style)
    : Element(parent, kButtonEvents, "button", true), button_style(style) {
    enable_focus();
    set_text(text);

    set_display(Display::Block);
    set_padding(23.0f, Unit::Dp);
    set_border_width(1.1f, Unit::Dp);
    set_border_radius(12.0f, Unit::Dp);
    set_font_size(28.0f, Unit::Dp);
    set_letter_spacing(3.08f, Unit::Dp);
    set_line_height(28.0f, Unit::Dp);
    set_font_style(FontStyle::Normal);
    set_font_weight(700);
    set_cursor(Cursor::Pointer);
    set_color(kTextColor);
    set_tab_index(TabIndex::Auto);

    // An overlay lists only what differs from the resting look. Whatever it sets needs a resting
    // value on the button too, because that value is what replaces the overlay's when the state
    // ends.
    hover_style.set_color(kHighlightedTextColor);
    focus_style.set_color(kHighlightedTextColor);
    disabled_style.set_color(Color{204, 204, 204, 128});
    hover_disabled_style.set_color(Color{242, 242, 242, 128});

    if (style == ButtonStyle::Primary || style == ButtonStyle::Secondary) {
        // The scheme fixes red, green and blue, and the looks differ in alpha alone. A Primary
        // button rests with border 185, 125, 242 at alpha 204 and background at 13; hovered, the
        // same colour goes to 255 and 76.
        const Color scheme = style == ButtonStyle::Primary ? Color{185, 125, 242, 255} : Color{23, 214, 232, 255};
        auto with_alpha = [&](std::uint8_t alpha) { return Color{scheme.r, scheme.g, scheme.b, alpha}; };
        set_border_color(with_alpha(204));
        set_background_color(with_alpha(13));
        static constexpr SchemeLook kLooks[] = {
            {&Button::hover_style, 255, 76},
            {&Button::focus_style, 255, 76},
            {&Button::disabled_style, 51, 3},
            {&Button::hover_disabled_style, 63, 19},
        };
        for (const SchemeLook& look : kLooks) {
            (this->*look.style).set_border_color(with_alpha(look.border_alpha));
            (this->*look.style).set_background_color(with_alpha(look.background_alpha));
        }
    }

    // The order is the precedence, since styles are applied in the order they were added. On a
    // hovered, disabled button all but the focus style may apply, and the combined one comes last,
    // so its border alpha 63 wins over 51 and 255.
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    add_style(&hover_disabled_style, {"hover", "disabled"});
}

void Button::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            for (const std::function<void()>& callback : pressed_callbacks) {
                callback();
            }
        }
        break;
    case EventType::Focus:
        set_style_enabled("focus", std::get<EventFocus>(event.payload).active);
        break;
    case EventType::Hover:
        // A hover that begins while disabled keeps the plain disabled look.
        set_style_enabled("hover", std::get<EventHover>(event.payload).active && is_enabled());
        break;
    case EventType::Enable:
        // This leaves the "hover" state alone, so a button disabled under the pointer shows the
        // combined hover and disabled look until the pointer leaves.
        detail::show_enabled(*this, std::get<EventEnable>(event.payload).active);
        break;
    default:
        break;
    }
}

// Bit 0 subscribes nothing; it is kept because mods see the mask of the elements they create.
Clickable::Clickable(Element* parent, bool draggable)
    : Element(parent, draggable ? kClickableEvents | event_bit(EventType::Drag) : kClickableEvents | 1u, "div", false) {
    set_cursor(Cursor::Pointer);
    // The mask bit adds the listeners and the drag property makes the toolkit produce drag events;
    // dragging needs both.
    if (draggable) {
        set_drag(Drag::Drag);
    }
}

void Clickable::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            const auto& click = std::get<EventClick>(event.payload);
            for (const auto& callback : clicked_callbacks) {
                callback(click.x, click.y);
            }
        }
        break;
    case EventType::MouseButton:
        // Reacts when the left button goes down, before any click. The release arrives as the same
        // event type with pressed false and is dropped here, as are the right and middle buttons.
        if (const auto& press = std::get<EventMouseButton>(event.payload);
            is_enabled() && press.button == 0 && press.pressed) {
            for (const auto& callback : pressed_callbacks) {
                callback(press.x, press.y);
            }
        }
        break;
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.payload).active && is_enabled());
        break;
    case EventType::Enable:
        detail::show_enabled(*this, std::get<EventEnable>(event.payload).active);
        break;
    case EventType::Drag:
        // Start and End come from a drag of this element itself, but Move also bubbles up from
        // descendants, so a callback can see Move without a Start.
        if (is_enabled()) {
            const auto& drag = std::get<EventDrag>(event.payload);
            for (const auto& callback : dragged_callbacks) {
                callback(drag.x, drag.y, drag.phase);
            }
        }
        break;
    default:
        break;
    }
}

Container::Container(Element* parent, FlexDirection direction, JustifyContent justify, Events events)
    : Element(parent, events, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(direction);
    set_justify_content(justify);
}

} // namespace plixoui
