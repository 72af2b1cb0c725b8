/*
 * Keeps a slider's value, handle position and read-out text in step. Pointer gestures, left and
 * right navigation and set_value all lead to set_value_internal, which rounds to the step, drops
 * values that are unchanged or not finite, redraws, and notifies listeners only for changes made
 * by the user. Changing a limit or the step redraws without touching the value. Focus starts a
 * colour pulse on the handle, which Update events keep going.
 */
#include "plixoui/ui_slider.h"

#include "kind_support.h"
#include "plixoui/ui_color.h"
#include "plixoui/ui_context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace plixoui {

namespace {

constexpr Events kSliderEvents = event_bit(EventType::Focus) | event_bit(EventType::Enable) |
                                 event_bit(EventType::Update) | event_bit(EventType::Navigate);
constexpr Color kCircleColor{204, 204, 204, 255};
constexpr Color kDisabledCircleColor{102, 102, 102, 255};

// Clamps to [0, 1]; NaN gives 0.
double unit_interval(double ratio) {
    // Negated on purpose: a comparison with NaN is false, so NaN takes this branch as well.
    if (!(ratio > 0.0)) {
        return 0.0;
    }
    return ratio > 1.0 ? 1.0 : ratio;
}

// Truncates toward zero into "%d"'s range.
int read_out_integer(double value) {
    const double whole = std::trunc(value);
    // Both bounds are tested before the cast, because casting a double outside the range of int is
    // undefined. 2.9 gives 2, -2.9 gives -2, and 1e12 gives the largest int.
    if (whole <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (whole >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(whole);
}

} // namespace

Slider::Slider(Element* parent, SliderType slider_type)
    : Element(parent, kSliderEvents, "div", false), type(slider_type) {
    set_cursor(Cursor::Pointer);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_text_align(TextAlign::Left);
    set_min_width(120.0f, Unit::Dp);
    enable_focus();
    // Left and right change the value instead of moving the focus.
    set_nav_none(NavDirection::Left);
    set_nav_none(NavDirection::Right);

    // The read-out and the bar lie side by side in the Slider, the track line lies in the bar, and
    // the handle in the track line. A parent has to exist before its child is made.
    const ContextId context = get_current_context();
    value_label = add_resource(context, std::make_unique<Label>(this, "0", LabelStyle::Small));
    value_label->set_margin_right(20.0f, Unit::Dp);
    // Equal minimum and maximum fix the width, so the bar does not move when the text grows.
    value_label->set_min_width(60.0f, Unit::Dp);
    value_label->set_max_width(60.0f, Unit::Dp);

    bar = add_resource(context, std::make_unique<Clickable>(this, true));
    bar->set_flex(1.0f, 0.0f);

    track_line = add_resource(context, std::make_unique<Clickable>(bar, true));
    track_line->set_width(100.0f, Unit::Percent);
    track_line->set_height(2.0f, Unit::Dp);
    track_line->set_margin_top(8.0f, Unit::Dp);
    track_line->set_background_color(Color{255, 255, 255, 50});

    // Placed by its left offset in percent of the track; the negative side margins centre it there.
    circle = add_resource(context, std::make_unique<Clickable>(track_line, true));
    circle->set_position(Position::Relative);
    circle->set_width(16.0f, Unit::Dp);
    circle->set_height(16.0f, Unit::Dp);
    circle->set_margin_top(-7.0f, Unit::Dp);
    circle->set_margin_right(-8.0f, Unit::Dp);
    circle->set_margin_left(-8.0f, Unit::Dp);
    circle->set_background_color(kCircleColor);
    circle->set_border_radius(8.0f, Unit::Dp);
    circle->set_cursor(Cursor::Pointer);

    // Presses and drag moves bubble from the handle to the track and the bar, so the value
    // follows the pointer wherever the gesture lands; only the first change notifies.
    for (Clickable* part : {bar, track_line}) {
        part->add_pressed_callback([this](float x, float) {
            set_value_from_pointer(x);
            focus();
        });
        part->add_dragged_callback([this](float x, float, DragPhase) {
            set_value_from_pointer(x);
            focus();
        });
    }
    circle->add_pressed_callback([this](float, float) { focus(); });
    circle->add_dragged_callback([this](float x, float, DragPhase) {
        set_value_from_pointer(x);
        focus();
    });
    // A press on the read-out focuses the Slider, as one on the other parts does.
    value_label->set_focusable(false);

    // Forced because the value equals itself here, and the handle and read-out still need their
    // first state.
    set_value_internal(value, true, false);
}

// The limits are not consulted: a value beyond them is kept and shown in the read-out, while the
// handle stops at the end of the track.
void Slider::set_value(double new_value) {
    set_value_internal(new_value, false, false);
}

void Slider::set_min_value(double new_min) {
    min_value = new_min;
    update_circle_position();
    update_label_text();
}

void Slider::set_max_value(double new_max) {
    max_value = new_max;
    update_circle_position();
    update_label_text();
}

// The current value is not rounded to the new step; rounding happens when a value is next set.
void Slider::set_step_value(double new_step) {
    step_value = new_step;
    update_circle_position();
    update_label_text();
}

// A negative count is kept and has its own meaning in update_label_text.
void Slider::set_read_out_digits(int digits) {
    read_out_digits = std::min(digits, 9);
    update_label_text();
}

// With a step of 0.25, 0.4 becomes round(1.6) * 0.25 = 0.5, and a step of 0 turns rounding off.
// force skips the comparison with the old value but not the test for finite numbers.
void Slider::set_value_internal(double new_value, bool force, bool notify) {
    if (step_value != 0.0) {
        // Halves away from zero; + 0.0 turns a -0 of a small negative value into 0.
        new_value = std::round(new_value / step_value) * step_value + 0.0;
    }
    // Tested after rounding, so a drag that stays within one step ends here without a redraw or a
    // notification.
    if (!std::isfinite(new_value) || (new_value == value && !force)) {
        return;
    }
    value = new_value;
    update_circle_position();
    update_label_text();
    if (notify) {
        for (const auto& callback : value_changed_callbacks) {
            callback(value);
        }
    }
}

// x has to be in the same absolute coordinates as the bar's left edge. For a bar at 100 that is
// 200 wide, x = 150 gives 0.25, which is 20 between limits of 0 and 80. A bar without width gives
// the minimum and avoids a division by zero.
void Slider::set_value_from_pointer(float x) {
    const float width = bar->get_client_width();
    const double ratio = width > 0.0f ? unit_interval((x - bar->get_absolute_left()) / width) : 0.0;
    set_value_internal(min_value + ratio * (max_value - min_value), false, true);
}

void Slider::do_step(bool increase) {
    double new_value = increase ? value + step_value : value - step_value;
    if (new_value > max_value) {
        new_value = max_value;
    } else if (new_value < min_value) {
        new_value = min_value;
    }
    // At a limit nothing is sent: with a maximum of 10, a step of 2 and the value at 10, 12 is cut
    // back to 10 and equals the old value.
    if (new_value != value) {
        set_value_internal(new_value, false, true);
    }
}

void Slider::update_circle_position() {
    // A range that is empty or reversed puts the handle at the start.
    const double range = max_value - min_value;
    // For limits 20 and 60, a value of 30 gives 10 / 40 = 0.25, so the handle sits at 25 percent.
    const double ratio = range > 0.0 ? unit_interval((value - min_value) / range) : 0.0;
    circle->set_left(static_cast<float>(ratio * 100.0), Unit::Percent);
}

// For a value of 7.25, Decimal with two digits shows 7.25, Percent without digits shows 7%, and
// the default shows 7. snprintf cuts the text to fit the buffer, so a huge value loses its tail.
void Slider::update_label_text() {
    char text[32];
    switch (type) {
    case SliderType::Decimal:
        // A negative count means one digit here, while 0 really shows none.
        std::snprintf(text, sizeof(text), "%.*f", read_out_digits < 0 ? 1 : read_out_digits, value);
        break;
    case SliderType::Percent:
        if (read_out_digits > 0) {
            std::snprintf(text, sizeof(text), "%.*f%%", read_out_digits, value);
        } else {
            std::snprintf(text, sizeof(text), "%d%%", read_out_integer(value));
        }
        break;
    default:
        std::snprintf(text, sizeof(text), "%d", read_out_integer(value));
        break;
    }
    value_label->set_text(text);
}

void Slider::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.payload).active;
        // This style is also the flag by which the Update case knows whether to go on pulsing.
        circle->set_style_enabled("focus", active);
        if (active) {
            queue_update();
        }
        if (focus_callback) {
            focus_callback(active);
        }
        break;
    }
    case EventType::Enable: {
        const bool active = std::get<EventEnable>(event.payload).active;
        circle->set_enabled(active);
        set_cursor(active ? Cursor::Pointer : Cursor::None);
        set_focusable(active);
        circle->set_background_color(active ? kCircleColor : kDisabledCircleColor);
        break;
    }
    case EventType::Update:
        if (is_enabled() && circle->is_style_enabled("focus")) {
            circle->set_background_color(pulse_color(detail::kFocusPulsePeriodMs));
            queue_update();
        } else {
            // The pulse writes straight to the handle's background, so the resting colour has to
            // be put back. The update queued by the last pulse step brings control here after the
            // focus is lost or the Slider is disabled.
            circle->set_background_color(is_enabled() ? kCircleColor : kDisabledCircleColor);
        }
        break;
    case EventType::Navigate:
        // Up and down are left to the toolkit's focus navigation.
        switch (std::get<EventNavigate>(event.payload).direction) {
        case NavDirection::Right:
            do_step(true);
            break;
        case NavDirection::Left:
            do_step(false);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

// Alternatives 0 to 2 are converted to double by the call and others are ignored. Listeners are
// not told, as with set_value.
void Slider::set_input_value(const ElementValue& new_value) {
    switch (new_value.index()) {
    case 0:
        set_value(std::get<0>(new_value));
        break;
    case 1:
        set_value(std::get<1>(new_value));
        break;
    case 2:
        set_value(std::get<2>(new_value));
        break;
    default:
        break;
    }
}

} // namespace plixoui
