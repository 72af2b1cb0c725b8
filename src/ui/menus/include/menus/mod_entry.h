#pragma once

// The rows of the mod menu's list: the visual row of one mod (thumbnail, name, short
// description), the focusable, draggable list entry around it, and the gap before each entry
// that opens while another entry is dragged over it.

#include "plixo/mod_handle.h"
#include "plixoui/ui_element.h"
#include "plixoui/ui_label.h"

#include <cstdint>
#include <functional>
#include <string>

namespace plixoui {

class ModEntryView : public Element {
public:
    explicit ModEntryView(Element* parent);
    ~ModEntryView() override = default;

    void set_mod_details(const plixo::mods::ModDetails& details);
    void set_mod_thumbnail(const std::string& texture_name);
    // A disabled mod is drawn at half opacity.
    void set_mod_enabled(bool enabled);
    void set_selected(bool selected);
    void set_focused(bool focused);

    // While focused the text pulses, one colour step per frame.
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModEntryView"; }

    Image* thumbnail = nullptr;
    Element* body = nullptr;
    Label* name = nullptr;
    Label* description = nullptr;
    Style checked_style;
    Style hover_style;
    Style checked_hover_style;
    Style focus_style;
};

class ModEntryButton : public Element {
public:
    ModEntryButton(Element* parent, std::uint32_t index);
    ~ModEntryButton() override = default;

    void set_mod_selected_callback(std::function<void(std::uint32_t)> callback) {
        selected_callback = std::move(callback);
    }
    void set_mod_drag_callback(std::function<void(std::uint32_t, const EventDrag&)> callback) {
        dragged_callback = std::move(callback);
    }
    void set_mod_details(const plixo::mods::ModDetails& details) { view->set_mod_details(details); }
    void set_mod_thumbnail(const std::string& texture_name) { view->set_mod_thumbnail(texture_name); }
    void set_mod_enabled(bool enabled) { view->set_mod_enabled(enabled); }
    void set_selected(bool selected) { view->set_selected(selected); }
    // Also starts the view's pulse.
    void set_focused(bool focused);

    // Focus selects the entry (keyboard, controller and mouse alike); drags go to the menu.
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModEntryButton"; }

    std::uint32_t index = 0; // the entry's position in the menu's list of mods
    ModEntryView* view = nullptr;
    std::function<void(std::uint32_t)> selected_callback;
    std::function<void(std::uint32_t, const EventDrag&)> dragged_callback;
};

class ModEntrySpacer : public Element {
public:
    // The gap a dragged entry opens: an entry's height.
    static constexpr float kOpenHeightDp = 128.0f;
    static constexpr float kSpeedDpPerSecond = 1000.0f;

    explicit ModEntrySpacer(Element* parent);
    ~ModEntrySpacer() override = default;

    // Without animation the gap takes the height at once; with it the gap grows or shrinks
    // toward it frame by frame at kSpeedDpPerSecond.
    void set_target_height(float height_dp, bool animate);

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModEntrySpacer"; }

    float current_height = 0.0f;      // dp
    float target_height = 0.0f;       // dp
    std::uint64_t last_step_time = 0; // nanoseconds since the runtime's start

private:
    void check_step();
};

} // namespace plixoui
