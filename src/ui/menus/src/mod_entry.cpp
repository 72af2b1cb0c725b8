/*
 * Builds the rows of the mod list and the gaps that open between them while an entry is dragged. A
 * button element takes the focus, hover and drag events, passes the visual part to the view it
 * holds, and reports selection and dragging through callbacks with its index, leaving changes to
 * the list to the owner. The focus colour and the gap height are both animated by updates that
 * queue the next one, so each animation runs only until its own end condition holds.
 */
#include "menus/mod_entry.h"

#include "mod_menu_support.h"
#include "plixoui/ui_color.h"
#include "plixoui/ui_context.h"
#include "thalvix/count.h"

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <memory>

namespace plixoui {

namespace {

constexpr std::uint32_t kFocusPulsePeriodMs = 750;
// Below this the gap counts as arrived; it ends the frame-by-frame steps.
constexpr float kArrivedDp = 0.01f;
constexpr float kThumbnailDp = 120.0f;

constexpr Color kTextColor{242, 242, 242, 255};
constexpr Color kRowColor{242, 242, 242, 12};
constexpr Color kThumbnailBackground{190, 184, 219, 25};

} // namespace

ModEntryView::ModEntryView(Element* parent) : Element(parent, event_bit(EventType::Update), "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100.0f, Unit::Percent);
    set_height_auto();
    set_padding(4.0f, Unit::Dp);
    set_border_left_width(2.0f, Unit::Dp);
    set_border_color(kRowColor);
    set_background_color(kRowColor);
    set_cursor(Cursor::Pointer);
    set_color(kTextColor);

    checked_style.set_border_color(Color{242, 242, 242, 160});
    checked_style.set_color(Color{255, 255, 255, 255});
    checked_style.set_background_color(Color{26, 24, 32, 255});
    hover_style.set_border_color(Color{242, 242, 242, 64});
    checked_hover_style.set_border_color(Color{242, 242, 242, 255});
    focus_style.set_border_color(Color{23, 214, 232, 244});
    // These names are the switches used elsewhere: set_selected flips "checked", set_focused flips
    // "focus", and the button's Hover event flips "hover". A name changed here must change there
    // too.
    add_style(&checked_style, "checked");
    add_style(&hover_style, "hover");
    add_style(&checked_hover_style, {"checked", "hover"});
    add_style(&focus_style, "focus");

    thumbnail = detail::make_child<Image>(this, "");
    thumbnail->set_width(kThumbnailDp, Unit::Dp);
    thumbnail->set_height(kThumbnailDp, Unit::Dp);
    // The minimum size keeps the flex row from squeezing the image when the text beside it is
    // wide.
    thumbnail->set_min_width(kThumbnailDp, Unit::Dp);
    thumbnail->set_min_height(kThumbnailDp, Unit::Dp);
    thumbnail->set_background_color(kThumbnailBackground);

    body = detail::make_child<Element>(this, 0u, "div", false);
    body->set_width_auto();
    body->set_margin_left(16.0f, Unit::Dp);
    body->set_padding_top(8.0f, Unit::Dp);
    body->set_padding_bottom(8.0f, Unit::Dp);
    // Capped at the thumbnail's height, so a long description is cut off instead of making the row
    // taller.
    body->set_max_height(kThumbnailDp, Unit::Dp);
    body->set_overflow_y(Overflow::Hidden);

    name = detail::make_child<Label>(body, LabelStyle::Normal);
    description = detail::make_child<Label>(body, LabelStyle::Small);
    description->set_margin_top(4.0f, Unit::Dp);
    description->set_color(Color{204, 204, 204, 255});

    // A press focuses the nearest focusable element under the pointer: the view and what it
    // holds take no focus, so a press anywhere on the row focuses, and selects, its entry.
    for (Element* part : std::initializer_list<Element*>{this, thumbnail, body, name, description}) {
        part->set_focusable(false);
    }
}

void ModEntryView::set_mod_details(const plixo::mods::ModDetails& details) {
    name->set_text(details.display_name);
    description->set_text(details.short_description);
}

void ModEntryView::set_mod_thumbnail(const std::string& texture_name) {
    thumbnail->set_src(texture_name);
}

void ModEntryView::set_mod_enabled(bool enabled) {
    set_opacity(enabled ? 1.0f : 0.5f);
}

void ModEntryView::set_selected(bool selected) {
    set_style_enabled("checked", selected);
}

void ModEntryView::set_focused(bool focused) {
    set_style_enabled("focus", focused);
}

// Each update queues the next while the "focus" style is on. Once it is off, the next update
// returns early and the pulse ends.
void ModEntryView::process_event(const Event& event) {
    if (event.type != EventType::Update || !is_style_enabled("focus")) {
        return;
    }
    focus_style.set_color(pulse_color(kFocusPulsePeriodMs));
    apply_styles();
    queue_update();
}

ModEntryButton::ModEntryButton(Element* parent, std::uint32_t entry_index)
    : Element(parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Drag),
              "div", false),
      index(entry_index) {
    set_drag(Drag::Drag);
    enable_focus();
    view = detail::make_child<ModEntryView>(this);
}

void ModEntryButton::set_focused(bool focused) {
    view->set_focused(focused);
    // The pulse does not start by itself: this first update sets it going.
    view->queue_update();
}

void ModEntryButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.payload).active;
        // Runs when focus is lost as well as gained, so leaving an entry also reports its index.
        if (selected_callback) {
            selected_callback(index);
        }
        set_focused(active);
        break;
    }
    case EventType::Hover:
        view->set_style_enabled("hover", std::get<EventHover>(event.payload).active);
        break;
    case EventType::Drag:
        if (dragged_callback) {
            dragged_callback(index, std::get<EventDrag>(event.payload));
        }
        break;
    default:
        break;
    }
}

ModEntrySpacer::ModEntrySpacer(Element* parent) : Element(parent, 0u, "div", false) {
    set_height(0.0f, Unit::Dp);
}

// Without animation both heights are set together, so an update still queued from an earlier
// animation finds nothing left to move. With it, the clock restarts here, so that the first step
// does not count the idle time before.
void ModEntrySpacer::set_target_height(float height_dp, bool animate) {
    target_height = height_dp;
    if (!animate) {
        current_height = height_dp;
        set_height(current_height, Unit::Dp);
        return;
    }
    last_step_time = thalvix::elapsed_since_start();
    check_step();
}

// Either snaps to the exact target and stops, or asks for one more update.
void ModEntrySpacer::check_step() {
    if (std::fabs(target_height - current_height) < kArrivedDp) {
        current_height = target_height;
        set_height(current_height, Unit::Dp);
    } else {
        queue_update();
    }
}

void ModEntrySpacer::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    const std::uint64_t now = thalvix::elapsed_since_start();
    // A clock that reads earlier than the last step moves nothing.
    const double seconds = now > last_step_time ? static_cast<double>(now - last_step_time) / 1e9 : 0.0;
    last_step_time = now;
    // The step follows elapsed time, not the number of frames: 16,000,000 ns gives 0.016 s of
    // travel.
    const float allowed = static_cast<float>(kSpeedDpPerSecond * seconds);
    const float remaining = target_height - current_height;
    // The smaller of distance and step is taken, with the sign of the distance, so the gap never
    // overshoots. Closing from 100 to 0 with 8 allowed gives -8, thus 92; with 3 left it moves
    // just 3.
    current_height += std::copysign(std::min(std::fabs(remaining), allowed), remaining);
    set_height(current_height, Unit::Dp);
    check_step();
}

} // namespace plixoui
