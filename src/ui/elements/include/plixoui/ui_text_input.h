#pragma once

// A one-line text field, plain or masked; what the user types reaches the text-changed
// callbacks, what code sets does not.

#include "plixoui/ui_element.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plixoui {

class TextInput : public Element {
public:
    // `text` false masks the characters (a password field).
    TextInput(Element* parent, bool text);

    // Shows the text; no callback runs.
    void set_text(std::string_view new_text);
    const std::string& get_text() const { return text; }
    void add_text_changed_callback(std::function<void(const std::string&)> callback) {
        text_changed_callbacks.push_back(std::move(callback));
    }
    void set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "TextInput"; }

    std::string text; // the last text set or typed
    std::vector<std::function<void(const std::string&)>> text_changed_callbacks;
    std::function<void(bool)> focus_callback;
};

} // namespace plixoui
