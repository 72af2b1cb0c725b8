#pragma once

// A horizontal slider for a number between a minimum and a maximum, with an optional step and
// a read-out to its left. The pointer sets it anywhere on the bar, left and right step it, and
// the focused slider's handle pulses. Mods read and set the value as a double.

#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"

#include <functional>
#include <vector>

namespace plixoui {

// The read-out: 0 "%.1f", 1 "%d%%" and any other value "%d" of the value truncated.
enum class SliderType : std::uint32_t { Decimal = 0, Percent = 1, Integer = 2 };

class Slider : public Element {
public:
    Slider(Element* parent, SliderType type);

    // No callback runs for the setters. The value is not clamped to the range; only the handle is.
    void set_value(double new_value);
    double get_value() const { return value; }
    // Redraw the handle and the read-out, so that a value set before the range shows within it.
    void set_min_value(double new_min);
    void set_max_value(double new_max);
    void set_step_value(double new_step);
    // Digits after the point in the read-out of a Decimal or Percent slider (at most 9); a
    // negative count keeps the type's own read-out.
    void set_read_out_digits(int digits);
    double get_min_value() const { return min_value; }
    double get_max_value() const { return max_value; }
    double get_step_value() const { return step_value; }
    void add_value_changed_callback(std::function<void(double)> callback) {
        value_changed_callbacks.push_back(std::move(callback));
    }
    void set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }

    void process_event(const Event& event) override;
    ElementValue get_input_value() const override { return value; }
    void set_input_value(const ElementValue& new_value) override;
    std::string_view get_type_name() const override { return "Slider"; }

    SliderType type;
    Label* value_label = nullptr;
    Clickable* bar = nullptr;
    Clickable* track_line = nullptr;
    Clickable* circle = nullptr; // the handle
    double value = 50.0;
    double min_value = 0.0;
    double max_value = 100.0;
    double step_value = 0.0; // 0: no snapping
    int read_out_digits = -1; // the type's own read-out
    std::vector<std::function<void(double)>> value_changed_callbacks;
    std::function<void(bool)> focus_callback;

private:
    // Snaps to the step (a grid anchored at 0); a value that is not finite is ignored.
    void set_value_internal(double new_value, bool force, bool notify);
    void set_value_from_pointer(float x);
    void do_step(bool increase);
    void update_circle_position();
    void update_label_text();
};

} // namespace plixoui
