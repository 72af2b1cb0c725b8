/*
 * Runs a row of text options of which one is selected. An option turns hover, focus and presses
 * into style changes and calls back into its Radio, which holds the selected index and tells its
 * listeners when a press changes it. A Radio that has options does not keep the focus: it blurs
 * itself, sets pending_focus and focuses the selected option at its next Update event. Navigation
 * rules given to the Radio are copied to the options at its edges.
 */
#include "plixoui/ui_radio.h"

#include "kind_support.h"
#include "plixoui/ui_color.h"
#include "plixoui/ui_context.h"

#include <memory>

namespace plixoui {

namespace {

constexpr Events kOptionEvents = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                 event_bit(EventType::Hover) | event_bit(EventType::Enable) |
                                 event_bit(EventType::Update) | event_bit(EventType::MouseButton);
constexpr Events kRadioEvents = event_bit(EventType::Focus) | event_bit(EventType::Update);

} // namespace

RadioOption::RadioOption(Element* parent, std::string_view text, std::uint32_t option_index)
    : Element(parent, kOptionEvents, "label", true), index(option_index) {
    enable_focus();
    set_text(std::string(text));

    set_cursor(Cursor::Pointer);
    set_font_size(20.0f, Unit::Dp);
    set_letter_spacing(2.8f, Unit::Dp);
    set_line_height(20.0f, Unit::Dp);
    set_font_weight(400);
    set_font_style(FontStyle::Normal);
    set_text_transform(TextTransform::Uppercase);
    set_color(Color{255, 255, 255, 153});
    // Alpha 0 hides the border while its width still takes up space, so the checked and focus
    // looks change only colours and the layout does not shift.
    set_border_color(Color{242, 242, 242, 0});
    set_border_bottom_width(1.0f, Unit::Dp);
    set_padding_bottom(8.0f, Unit::Dp);
    set_height_auto();

    hover_style.set_color(Color{255, 255, 255, 204});
    checked_style.set_color(Color{255, 255, 255, 255});
    checked_style.set_border_color(Color{242, 242, 242, 255});
    focus_style.set_border_color(Color{23, 214, 232, 244});

    // Styles are handed over by pointer, which lets the Update case change focus_style in place
    // and show it with apply_styles.
    add_style(&hover_style, "hover");
    add_style(&checked_style, "checked");
    add_style(&focus_style, "focus");
}

void RadioOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (pressed_callback) {
            pressed_callback(index);
        }
        break;
    // Button 0 selects as soon as it goes down; releases and other buttons do nothing.
    case EventType::MouseButton:
        // The click that follows finds the index selected already.
        if (const auto& press = std::get<EventMouseButton>(event.payload);
            press.button == 0 && press.pressed && pressed_callback) {
            pressed_callback(index);
        }
        break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.payload).active;
        set_style_enabled("focus", active);
        // Starts the pulse; from then on the Update case queues its own next step until the focus
        // style is off.
        if (active) {
            queue_update();
        }
        if (focus_callback) {
            focus_callback(active);
        }
        break;
    }
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.payload).active);
        break;
    case EventType::Enable:
        set_style_enabled("disabled", !std::get<EventEnable>(event.payload).active);
        break;
    case EventType::Update:
        // The pulse goes on, one step per frame, for as long as the focus stays.
        if (is_style_enabled("focus")) {
            focus_style.set_color(pulse_color(detail::kFocusPulsePeriodMs));
            apply_styles();
            queue_update();
        }
        break;
    default:
        break;
    }
}

Radio::Radio(Element* parent) : Container(parent, FlexDirection::Row, JustifyContent::FlexStart, kRadioEvents) {
    set_gap(24.0f, Unit::Dp);
    set_align_items(AlignItems::FlexStart);
    enable_focus();
}

// The new option's index is the count before it is pushed, so the third option gets 2.
void Radio::add_option(std::string_view text) {
    const ContextId context = get_current_context();
    auto* option =
        add_resource(context, std::make_unique<RadioOption>(this, text, static_cast<std::uint32_t>(options.size())));
    // Set after construction because the lambda needs the option's own pointer. Focus is requested
    // before the selection, so listeners run after that request.
    option->set_pressed_callback([this, option](std::uint32_t option_index) {
        option->focus();
        select_from_option(option_index);
    });
    option->set_focus_callback([this](bool active) {
        if (focus_callback) {
            focus_callback(active);
        }
    });
    options.push_back(option);
    if (options.size() == 1) {
        // Forced because index may be 0 already, and the call would then return before the checked
        // style is set. Listeners are not told of this first selection.
        set_index_internal(0, true, false);
    } else {
        // Neighbours are linked both ways, while the outer sides of the first and last option are
        // left for forward_nav.
        RadioOption* previous = options[options.size() - 2];
        previous->set_nav(NavDirection::Right, *option);
        option->set_nav(NavDirection::Left, *previous);
    }
}

void Radio::set_index(std::uint32_t new_index) {
    set_index_internal(new_index, false, false);
}

void Radio::select_from_option(std::uint32_t option_index) {
    set_index_internal(option_index, false, true);
}

// An index past the end is dropped even when forced, so an empty Radio ignores the call and index
// stays a valid subscript. With three options and index 1, a call with 3 or 1 does nothing, while
// 2 unchecks option 1 and then checks option 2.
void Radio::set_index_internal(std::uint32_t new_index, bool force, bool notify) {
    if (new_index >= options.size() || (new_index == index && !force)) {
        return;
    }
    options[index]->set_selected_style(false);
    index = new_index;
    options[index]->set_selected_style(true);
    if (notify) {
        // The member is read again for each callback, so when one of them calls set_index, the
        // later ones get the newer index.
        for (const auto& callback : index_changed_callbacks) {
            callback(index);
        }
    }
}

// Up and Down go to each option, as any of them can be left that way in a row. Right goes to the
// last and Left to the first, which keeps the links between neighbours. Only options present at
// the time of the call are reached, so add the options first.
template <typename Set> void Radio::forward_nav(NavDirection direction, Set set) {
    if (options.empty()) {
        return;
    }
    switch (direction) {
    case NavDirection::Up:
    case NavDirection::Down:
        for (RadioOption* option : options) {
            set(*option);
        }
        break;
    case NavDirection::Right:
        set(*options.back());
        break;
    case NavDirection::Left:
        set(*options.front());
        break;
    }
}

void Radio::set_nav_auto(NavDirection direction) {
    Container::set_nav_auto(direction);
    forward_nav(direction, [&](RadioOption& option) { option.set_nav_auto(direction); });
}

void Radio::set_nav_none(NavDirection direction) {
    Container::set_nav_none(direction);
    forward_nav(direction, [&](RadioOption& option) { option.set_nav_none(direction); });
}

void Radio::set_nav(NavDirection direction, const Element& target) {
    Container::set_nav(direction, target);
    forward_nav(direction, [&](RadioOption& option) { option.set_nav(direction, target); });
}

void Radio::set_nav_manual(NavDirection direction, const std::string& target) {
    Container::set_nav_manual(direction, target);
    forward_nav(direction, [&](RadioOption& option) { option.set_nav_manual(direction, target); });
}

void Radio::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        // Without options the Radio keeps the focus itself.
        if (options.empty()) {
            break;
        }
        const bool active = std::get<EventFocus>(event.payload).active;
        if (active) {
            // The focus is not passed on inside this event; pending_focus carries the request to
            // the Update case.
            blur();
            pending_focus = true;
            queue_update();
        }
        if (focus_callback) {
            focus_callback(active);
        }
        break;
    }
    case EventType::Update:
        if (pending_focus) {
            // Cleared first so that one request moves the focus once. The flag is set above only
            // when options exist, so index names one of them.
            pending_focus = false;
            options[index]->focus();
        }
        break;
    default:
        break;
    }
}

// The position of the held alternative picks the conversion: 0 goes in directly, 1 and 2 are
// saturated to 32 bits first, others are ignored. The range check of set_index_internal still
// applies, and listeners are not called.
void Radio::set_input_value(const ElementValue& value) {
    switch (value.index()) {
    case 0:
        set_index(std::get<0>(value));
        break;
    case 1:
        set_index(saturate_to_u32(std::get<1>(value)));
        break;
    case 2:
        set_index(saturate_to_u32(std::get<2>(value)));
        break;
    default:
        break;
    }
}

} // namespace plixoui
