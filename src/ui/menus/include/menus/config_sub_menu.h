#pragma once

// The mod configuration page: "Back" and the mod's name at the top, the mod's options as a
// scrolling column of rows on the left and, on the right, the description of the option under
// the pointer or in focus. The page is built once, when "config_sub_menu.rml" is loaded into a
// context of its own, and the mod menu refills it for each mod it configures. Every call needs
// the page's context open on the calling thread.

#include "menus/config_option_element.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_element.h"
#include "plixoui/ui_handles.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_scroll_container.h"
#include "ui_toolkit/element.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Rml {
class ElementDocument;
} // namespace Rml

namespace plixoui {

class ConfigSubMenu : public Element {
public:
    // Built in the calling thread's open context; "Back" becomes the context's autofocus element.
    explicit ConfigSubMenu(Element* parent);
    ~ConfigSubMenu() override = default;

    void set_display_name(std::string_view name);
    // Destroys the rows, forgets the hovered row and empties the description, so that a page
    // refilled for another mod never shows the previous mod's text.
    void clear_options();
    // `precision`: the digits after the point that the read-out shows; negative keeps the slider's.
    void add_slider_option(std::string_view id, std::string_view name, std::string_view description, double value,
                           double min, double max, double step, bool percent,
                           std::function<void(const std::string&, double)> callback, int precision = -1);
    void add_text_option(std::string_view id, std::string_view name, std::string_view description,
                         std::string_view text, std::function<void(const std::string&, const std::string&)> callback);
    void add_radio_option(std::string_view id, std::string_view name, std::string_view description, std::uint32_t index,
                          const std::vector<std::string>& names,
                          std::function<void(const std::string&, std::uint32_t)> callback);
    // The one rule for hover and focus: a row that becomes active shows its description; the
    // shown row going inactive empties it; any other row going inactive shows the shown row's
    // description again.
    void set_option_hovered(ConfigOptionElement* option, bool active);

    std::string_view get_type_name() const override { return "ConfigSubMenu"; }

    Container* header = nullptr;
    Button* back_button = nullptr;
    Label* title = nullptr;
    Container* body = nullptr;
    Label* description = nullptr;
    Container* options_column = nullptr;
    ScrollContainer* options_list = nullptr;
    std::vector<ConfigOptionElement*> options; // in order of addition; owned by the context
    ConfigOptionElement* hovered_option = nullptr;

private:
    // Names the new row, connects its hover and focus and chains its navigation after the
    // previous row (or "Back").
    void add_option(ConfigOptionElement* option, std::string_view id, std::string_view name,
                    std::string_view description_text);
};

// The toolkit element of the tag "plixo-config-sub-menu": fills its parent and holds the page,
// which it builds in the context whose document is being loaded.
class ElementConfigSubMenu : public Rml::Element {
public:
    explicit ElementConfigSubMenu(const Rml::String& tag);
    ~ElementConfigSubMenu() override;

    ConfigSubMenu* get_config_sub_menu() const { return config_sub_menu; }
    // The host's display keyword.
    void set_display(Display display);

private:
    ConfigSubMenu* config_sub_menu = nullptr;
};

} // namespace plixoui

namespace plixo::menus {

// The context of "config_sub_menu.rml"; kNoContext until the mod menu has loaded it.
plixoui::ContextId get_config_sub_menu_context_id();
void set_config_sub_menu_context_id(plixoui::ContextId id);
// "Back": hides the page, shows the configuration menu and puts the focus on the mod's
// "Configure" button.
void close_config_sub_menu();
// Makes Escape on the page's document (a controller's menu button sends it too) go "Back".
void listen_for_back_key(Rml::ElementDocument* document);

// The toolkit element of "plixo-config-sub-menu" (an ElementConfigSubMenu), made while the
// context of the document being loaded is open.
Rml::ElementPtr create_config_sub_menu_element(const std::string& tag);

} // namespace plixo::menus
