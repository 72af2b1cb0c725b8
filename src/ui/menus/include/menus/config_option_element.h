#pragma once

// One row of the mod configuration page: the option's name as a caption above the control that
// edits its value. The three kinds differ in the control: a Slider for numbers, a TextInput for
// strings and a Radio for enumerations. A row hands every change the player makes to its
// option callback with the option id, and reports hover and focus so that the page can show the
// option's description. Setting up a row calls none of its callbacks.

#include "plixoui/ui_element.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_radio.h"
#include "plixoui/ui_slider.h"
#include "plixoui/ui_text_input.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plixoui {

class ConfigOptionElement : public Element {
public:
    ~ConfigOptionElement() override = default;

    // The option id; the element's own id (Element::id) stays as its context named it.
    void set_id(std::string_view id_in_schema) { option_id = id_in_schema; }
    // Also the caption's text, shown from the next frame on.
    void set_name(std::string_view option_name);
    void set_description(std::string_view text) { description = text; }
    const std::string& get_description() const { return description; }
    void set_hover_callback(std::function<void(ConfigOptionElement*, bool)> callback) {
        hover_callback = std::move(callback);
    }
    void set_focus_callback(std::function<void(const std::string&, bool)> callback) {
        focus_callback = std::move(callback);
    }

    // The element that takes focus and navigation for the row: its control.
    virtual Element* get_focus_element() { return this; }

    // Navigation set on the row lands on its control.
    void set_nav_auto(NavDirection direction) override;
    void set_nav_none(NavDirection direction) override;
    void set_nav(NavDirection direction, const Element& target) override;
    void set_nav_manual(NavDirection direction, const std::string& target) override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigOptionElement"; }

    Label* label = nullptr;
    // The option's id in the mod's schema; named so as not to hide Element::id, the element id.
    std::string option_id;
    std::string name;
    std::string description;
    std::function<void(ConfigOptionElement*, bool)> hover_callback;
    std::function<void(const std::string&, bool)> focus_callback;

protected:
    // Built in the calling thread's open context, only as part of one of the kinds.
    explicit ConfigOptionElement(Element* parent);
    // Passes a focus change of the control on to the focus callback.
    void control_focus_changed(bool active);
};

class ConfigOptionSlider : public ConfigOptionElement {
public:
    // `precision`: digits after the point in the read-out; negative keeps the slider's own.
    ConfigOptionSlider(Element* parent, double value, double min, double max, double step, bool percent,
                       std::function<void(const std::string&, double)> callback, int precision = -1);

    Element* get_focus_element() override { return slider; }
    std::string_view get_type_name() const override { return "ConfigOptionSlider"; }

    Slider* slider = nullptr;
    std::function<void(const std::string&, double)> option_callback;

private:
    void slider_value_changed(double value);
};

class ConfigOptionTextInput : public ConfigOptionElement {
public:
    ConfigOptionTextInput(Element* parent, std::string_view text,
                          std::function<void(const std::string&, const std::string&)> callback);

    Element* get_focus_element() override { return text_input; }
    std::string_view get_type_name() const override { return "ConfigOptionTextInput"; }

    TextInput* text_input = nullptr;
    std::function<void(const std::string&, const std::string&)> option_callback;

private:
    void text_changed(const std::string& text);
};

class ConfigOptionRadio : public ConfigOptionElement {
public:
    // An index that names no option leaves the first one selected.
    ConfigOptionRadio(Element* parent, std::uint32_t index, const std::vector<std::string>& names,
                      std::function<void(const std::string&, std::uint32_t)> callback);

    Element* get_focus_element() override { return radio; }
    std::string_view get_type_name() const override { return "ConfigOptionRadio"; }

    Radio* radio = nullptr;
    std::function<void(const std::string&, std::uint32_t)> option_callback;

private:
    void index_changed(std::uint32_t index);
};

} // namespace plixoui
