#pragma once

// An on/off switch whose knob slides between two positions, one step per frame through queued
// updates, on the runtime's host clock.

#include "plixoui/ui_element.h"

#include <cstdint>
#include <functional>
#include <list>

namespace plixoui {

class Toggle : public Element {
public:
    explicit Toggle(Element* parent);

    // The knob jumps; no callback runs.
    void set_checked(bool value) { set_checked_internal(value, false, false, false); }
    bool get_checked() const { return checked; }
    void add_checked_callback(std::function<void(bool)> callback) { checked_callbacks.push_back(std::move(callback)); }

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Toggle"; }

    // The knob's left offset in dp at rest.
    static float floater_target_left(bool checked_state) { return checked_state ? 78.0f : 4.0f; }

    Element* knob = nullptr;            // a child, owned by the context
    float knob_left = 4.0f;             // dp; what the slide animates
    std::uint64_t last_update_time = 0; // nanoseconds since the runtime's start
    std::list<std::function<void(bool)>> checked_callbacks;
    Style checked_style;
    Style hover_style;
    Style focus_style;
    Style checked_hover_style;
    Style checked_focus_style;
    Style disabled_style;
    Style checked_disabled_style;
    Style knob_checked_style;
    Style knob_disabled_style;
    Style knob_checked_disabled_style;
    bool checked = false;

private:
    // An animated change starts the slide from where the knob is.
    void set_checked_internal(bool value, bool animate, bool force, bool notify);
    void slide();
};

} // namespace plixoui
