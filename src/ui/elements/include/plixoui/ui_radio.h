#pragma once

// A row of mutually exclusive text options, one of them selected (shown by the "checked" state
// of its option). Left and right move between the options, up and down leave the row; the
// focused option's text pulses. Mods read and set the selected index as the input value.

#include "plixoui/ui_button.h"

#include <functional>
#include <string_view>
#include <vector>

namespace plixoui {

class RadioOption : public Element {
public:
    // Made only by Radio::add_option, which sets both callbacks.
    RadioOption(Element* parent, std::string_view text, std::uint32_t index);

    void set_pressed_callback(std::function<void(std::uint32_t)> callback) { pressed_callback = std::move(callback); }
    void set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }
    void set_selected_style(bool selected) { set_style_enabled("checked", selected); }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "LabelRadioOption"; }

    Style hover_style;
    Style checked_style;
    Style focus_style; // its text colour follows the pulse while focused
    std::function<void(std::uint32_t)> pressed_callback;
    std::function<void(bool)> focus_callback;
    std::uint32_t index;
};

class Radio : public Container {
public:
    explicit Radio(Element* parent);

    // The new option goes last; the first one added is selected without any callback.
    void add_option(std::string_view text);
    // Selects without callbacks; an index that names no option is ignored.
    void set_index(std::uint32_t new_index);
    std::uint32_t get_index() const { return index; }
    void add_index_changed_callback(std::function<void(std::uint32_t)> callback) {
        index_changed_callbacks.push_back(std::move(callback));
    }
    void set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }

    // Set on the Radio, then passed on: up and down to every option, right to the last option,
    // left to the first.
    void set_nav_auto(NavDirection direction) override;
    void set_nav_none(NavDirection direction) override;
    void set_nav(NavDirection direction, const Element& target) override;
    void set_nav_manual(NavDirection direction, const std::string& target) override;

    void process_event(const Event& event) override;
    ElementValue get_input_value() const override { return index; }
    void set_input_value(const ElementValue& value) override;
    std::string_view get_type_name() const override { return "LabelRadio"; }

    std::vector<RadioOption*> options; // owned by the context
    std::uint32_t index = 0;
    std::vector<std::function<void(std::uint32_t)>> index_changed_callbacks;
    std::function<void(bool)> focus_callback;
    // The Radio hands its focus to the selected option at its next update.
    bool pending_focus = false;

private:
    void select_from_option(std::uint32_t option_index);
    void set_index_internal(std::uint32_t new_index, bool force, bool notify);
    template <typename Set> void forward_nav(NavDirection direction, Set set);
};

} // namespace plixoui
