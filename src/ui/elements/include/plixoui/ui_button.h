#pragma once

// Three small kinds: Button, a focusable labelled button in a fixed look; Clickable, a box that
// reports clicks, left presses and (when draggable) drags to callbacks; Container, a flex box.

#include "plixoui/ui_element.h"

#include <functional>
#include <list>
#include <string>
#include <vector>

namespace plixoui {

// The colour scheme of a button: 0 purple (185, 125, 242), 1 cyan (23, 214, 232), 2 white
// (242, 242, 242), 3 green (69, 208, 67), 4 red (248, 96, 57), 5 yellow (233, 205, 53). A
// Button colours its border and background itself only for the first two.
enum class ButtonStyle : std::uint32_t {
    Primary = 0,
    Secondary = 1,
    Tertiary = 2,
    Success = 3,
    Danger = 4,
    Warning = 5
};

class Button : public Element {
public:
    Button(Element* parent, const std::string& text, ButtonStyle style);

    void add_pressed_callback(std::function<void()> callback) { pressed_callbacks.push_back(std::move(callback)); }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Button"; }

    ButtonStyle button_style;
    // Public so that the prompt can recolour its buttons' looks.
    Style hover_style;
    Style focus_style;
    Style disabled_style;
    Style hover_disabled_style;
    std::list<std::function<void()>> pressed_callbacks;
};

class Clickable : public Element {
public:
    Clickable(Element* parent, bool draggable);

    void add_clicked_callback(std::function<void(float, float)> callback) {
        clicked_callbacks.push_back(std::move(callback));
    }
    void add_pressed_callback(std::function<void(float, float)> callback) {
        pressed_callbacks.push_back(std::move(callback));
    }
    void add_dragged_callback(std::function<void(float, float, DragPhase)> callback) {
        dragged_callbacks.push_back(std::move(callback));
    }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Clickable"; }

    std::vector<std::function<void(float, float)>> clicked_callbacks;
    // Presses of the left button only.
    std::vector<std::function<void(float, float)>> pressed_callbacks;
    std::vector<std::function<void(float, float, DragPhase)>> dragged_callbacks;
};

class Container : public Element {
public:
    Container(Element* parent, FlexDirection direction, JustifyContent justify, Events events);

    std::string_view get_type_name() const override { return "Container"; }
};

} // namespace plixoui
