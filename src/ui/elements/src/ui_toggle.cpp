/*
 * Draws a two-state switch whose knob slides between an off and an on position, and reports clicks
 * to its callbacks. Clicks and calls from code meet in set_checked_internal(), which stores the
 * state and either places the knob at once or stamps the time and queues an update. Each Update
 * event then runs slide(), which moves the knob by the time passed and queues another update until
 * it arrives. Colours come from styles switched by state names, on the toggle and on the knob
 * separately.
 */
#include "plixoui/ui_toggle.h"

#include "kind_support.h"
#include "plixoui/ui_context.h"
#include "thalvix/count.h"

#include <cmath>
#include <memory>

namespace plixoui {

namespace {

constexpr Events kToggleEvents = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                 event_bit(EventType::Hover) | event_bit(EventType::Enable);

constexpr Color kOff{177, 76, 34, 255};
constexpr Color kOn{34, 177, 76, 255};
constexpr Color kOffHalf{177, 76, 34, 128};
constexpr Color kOnHalf{34, 177, 76, 128};
constexpr Color kOffHighlight{206, 120, 68, 76};
constexpr Color kOnHighlight{68, 206, 120, 76};

// A full slide of 74 dp takes 0.1 s.
constexpr float kSlideDpPerSecond = 740.0f;
// Takes up float rounding, so a knob a hair short of its target counts as arrived and stops asking
// for updates.
constexpr float kArrivedDp = 0.0001f;

} // namespace

Toggle::Toggle(Element* parent) : Element(parent, kToggleEvents, "button", false) {
    enable_focus();
    set_width(162.0f, Unit::Dp);
    set_height(72.0f, Unit::Dp);
    set_border_radius(36.0f, Unit::Dp);
    set_opacity(0.9f);
    set_cursor(Cursor::Pointer);
    set_border_width(2.0f, Unit::Dp);
    set_border_color(kOff);
    set_background_color(Color{0, 0, 0, 0});

    checked_style.set_border_color(kOn);
    hover_style.set_border_color(kOff);
    hover_style.set_background_color(kOffHighlight);
    focus_style.set_border_color(kOff);
    focus_style.set_background_color(kOffHighlight);
    checked_hover_style.set_border_color(kOn);
    checked_hover_style.set_background_color(kOnHighlight);
    checked_focus_style.set_border_color(kOn);
    checked_focus_style.set_background_color(kOnHighlight);
    disabled_style.set_border_color(kOffHalf);
    checked_disabled_style.set_border_color(kOnHalf);
    knob_checked_style.set_background_color(kOn);
    knob_disabled_style.set_background_color(kOffHalf);
    knob_checked_disabled_style.set_background_color(kOnHalf);

    // The context takes the knob over and the member only points to it. Its event mask is 0, so a
    // press on the knob is left for the toggle to handle.
    knob = add_resource(get_current_context(), std::make_unique<Element>(this, 0, "div", false));
    knob->set_position(Position::Relative);
    knob->set_top(2.0f, Unit::Dp);
    knob->set_width(80.0f, Unit::Dp);
    knob->set_height(64.0f, Unit::Dp);
    knob->set_border_radius(32.0f, Unit::Dp);
    knob->set_background_color(kOff);

    add_style(&checked_style, "checked");
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    // The pairs are needed because the hover and focus styles carry the off highlight: without
    // them a checked toggle under the pointer would get the off background.
    add_style(&checked_hover_style, {"checked", "hover"});
    add_style(&checked_focus_style, {"checked", "focus"});
    add_style(&disabled_style, "disabled");
    add_style(&checked_disabled_style, {"checked", "disabled"});
    knob->add_style(&knob_checked_style, "checked");
    knob->add_style(&knob_disabled_style, "disabled");
    knob->add_style(&knob_checked_disabled_style, {"checked", "disabled"});

    // Forced, because an unchanged value would return early and leave the knob without a left
    // position.
    set_checked_internal(false, false, true, false);
}

void Toggle::set_checked_internal(bool value, bool animate, bool force, bool notify) {
    if (value == checked && !force) {
        return;
    }
    checked = value;
    if (animate) {
        // Measures the slide from now; an older stamp would make the first step jump. The knob
        // keeps its place, so a click during a slide turns it back from where it is.
        last_update_time = thalvix::elapsed_since_start();
        queue_update();
    } else {
        // An update still queued from an earlier slide does no harm: it finds nothing left to
        // travel and queues no more.
        knob_left = floater_target_left(value);
    }
    knob->set_left(knob_left, Unit::Dp);
    if (notify) {
        for (const auto& callback : checked_callbacks) {
            callback(value);
        }
    }
    set_style_enabled("checked", value);
    knob->set_style_enabled("checked", value);
}

void Toggle::slide() {
    const std::uint64_t now = thalvix::elapsed_since_start();
    // A clock that reads earlier than last time moves nothing.
    const float seconds =
        now > last_update_time ? static_cast<float>(static_cast<double>(now - last_update_time) / 1e9) : 0.0f;
    last_update_time = now;
    const float target = floater_target_left(checked);
    const float reach = kSlideDpPerSecond * seconds;
    const float remaining = target - knob_left;
    // Lands exactly on the target when it is within reach, otherwise steps towards it. After 50 ms
    // the reach is 37 dp, so a knob at 4 going to 78 stops at 41.
    knob_left = std::fabs(remaining) <= reach ? target : knob_left + std::copysign(reach, remaining);
    if (std::fabs(target - knob_left) < kArrivedDp) {
        knob_left = target;
    } else {
        queue_update();
    }
    knob->set_left(knob_left, Unit::Dp);
}

void Toggle::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            set_checked_internal(!checked, true, false, true);
        }
        break;
    case EventType::Focus:
        set_style_enabled("focus", std::get<EventFocus>(event.payload).active);
        break;
    case EventType::Hover: {
        // A hover that begins while disabled is not shown, but the end of a hover clears the look
        // in either state.
        const bool hovered = std::get<EventHover>(event.payload).active && is_enabled();
        set_style_enabled("hover", hovered);
        knob->set_style_enabled("hover", hovered);
        break;
    }
    case EventType::Enable: {
        const bool active = std::get<EventEnable>(event.payload).active;
        detail::show_enabled(*this, active);
        // The knob is an element with states of its own, so it has to be told as well.
        knob->set_style_enabled("disabled", !active);
        break;
    }
    case EventType::Update:
        slide();
        break;
    default:
        break;
    }
}

} // namespace plixoui
