#pragma once

// The right-hand side of the mods tab: the selected mod's thumbnail, name, version, authors and
// description, the switch that enables it, the note shown when another enabled mod needs it, and
// the button to its configuration page. What the switch and the button do is the mod menu's.

#include "plixo/mod_handle.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_element.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_scroll_container.h"
#include "plixoui/ui_toggle.h"

#include <functional>
#include <string>

namespace plixoui {

class ModDetailsPanel : public Element {
public:
    // Built in the calling thread's open context.
    explicit ModDetailsPanel(Element* parent);
    ~ModDetailsPanel() override = default;

    // Shows the mod. The switch is set without running the toggled callback.
    void set_mod_details(const plixo::mods::ModDetails& details, const std::string& thumbnail, bool toggle_checked,
                         bool toggle_enabled, bool show_dependency_note, bool configure_enabled);
    void set_mod_toggled_callback(std::function<void(bool)> callback) { toggled_callback = std::move(callback); }
    void set_mod_configure_pressed_callback(std::function<void()> callback) {
        configure_callback = std::move(callback);
    }
    // Left from the switch goes to `entry` (the selected list entry); left from "Configure" to
    // the switch, or past a disabled switch to `entry`.
    void setup_mod_navigation(Element* entry);
    void disable_toggle();

    std::string_view get_type_name() const override { return "ModDetailsPanel"; }

    plixo::mods::ModDetails details;
    Container* header = nullptr;
    Container* thumbnail_box = nullptr;
    Image* thumbnail = nullptr;
    Container* header_details = nullptr;
    Label* title = nullptr;
    Label* version = nullptr;
    ScrollContainer* body = nullptr;
    Label* authors = nullptr;
    Label* description = nullptr;
    Container* bottom_bar = nullptr;
    Container* enable_box = nullptr;
    Toggle* enable_toggle = nullptr;
    Label* dependency_note = nullptr;
    Button* configure_button = nullptr;
    std::function<void(bool)> toggled_callback;
    std::function<void()> configure_callback;
};

// "Authors:" and the authors, the first after a space, the others after ", ".
std::string authors_text(const std::vector<std::string>& authors);

} // namespace plixoui
