/*
 * Builds the page that shows a list of options beside a description, under a header with a back
 * button and a title. ElementConfigSubMenu makes the page available as an RmlUi element, and the
 * page's owner then fills it through the add functions, which create a row and pass it to
 * add_option. That step links the rows for navigation and lets hover and focus choose the
 * description shown. The back button and the Escape key both end in close_config_sub_menu, which
 * returns to the configuration menu.
 */
#include "menus/config_sub_menu.h"

#include "menus/mod_menu.h"
#include "mod_menu_support.h"
#include "plixoui/menu_controller.h"
#include "plixoui/prompt.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/event.h"
#include "ui_toolkit/event_listener.h"
#include "ui_toolkit/input.h"

#include <memory>

namespace plixoui {

// Lays out the header above the body, and in the body the scrolling list beside the description.
// The constructor registers the back button as the autofocus element of the current context, so
// the page must be built while its own context is open.
ConfigSubMenu::ConfigSubMenu(Element* parent) : Element(parent, 0u, "div", false) {
    set_display(Display::Flex);
    set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_height(100.0f, Unit::Percent);

    header = detail::make_child<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    header->set_flex_grow(0.0f);
    header->set_align_items(AlignItems::Center);
    header->set_padding(12.0f, Unit::Dp);
    header->set_gap(24.0f, Unit::Dp);
    back_button = detail::make_child<Button>(header, "Back", ButtonStyle::Secondary);
    title = detail::make_child<Label>(header, "Title", LabelStyle::Large);

    body = detail::make_child<Container>(this, FlexDirection::Row, JustifyContent::SpaceEvenly, 0u);
    body->set_padding(32.0f, Unit::Dp);
    // The rows scroll within the space below the header, which the body takes whole.
    body->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    options_column = detail::make_child<Container>(body, FlexDirection::Column, JustifyContent::Center, 0u);
    // Replaces the flex display that the container was created with, so the list is laid out as a
    // block inside this column.
    options_column->set_display(Display::Block);
    options_column->set_flex_basis(100.0f, Unit::Percent);
    options_column->set_align_items(AlignItems::Center);
    options_column->set_height(100.0f, Unit::Percent);
    options_list = detail::make_child<ScrollContainer>(options_column, ScrollDirection::Vertical);
    description = detail::make_child<Label>(body, "", LabelStyle::Small);
    description->set_min_width(800.0f, Unit::Dp);
    description->set_padding_left(16.0f, Unit::Dp);
    description->set_padding_right(16.0f, Unit::Dp);

    back_button->add_pressed_callback([] { plixo::menus::close_config_sub_menu(); });
    set_context_autofocus_element(get_current_context(), back_button);
}

void ConfigSubMenu::set_display_name(std::string_view name) {
    title->set_text(std::string(name));
}

// options and hovered_option hold plain pointers to rows parented to options_list, so they are
// reset together with the children. With options empty again, the next row added is linked to the
// back button as the first one.
void ConfigSubMenu::clear_options() {
    options_list->clear_children();
    options.clear();
    hovered_option = nullptr;
    description->set_text("");
}

// Creates the row inside the scrolling list and leaves the common setup to add_option, as the
// other two add functions do. The text parameter is called description_text because description is
// the label that shows it.
void ConfigSubMenu::add_slider_option(std::string_view id, std::string_view name, std::string_view description_text,
                                      double value, double min, double max, double step, bool percent,
                                      std::function<void(const std::string&, double)> callback, int precision) {
    auto* option = detail::make_child<ConfigOptionSlider>(options_list, value, min, max, step, percent,
                                                          std::move(callback), precision);
    add_option(option, id, name, description_text);
}

void ConfigSubMenu::add_text_option(std::string_view id, std::string_view name, std::string_view description_text,
                                    std::string_view text,
                                    std::function<void(const std::string&, const std::string&)> callback) {
    auto* option = detail::make_child<ConfigOptionTextInput>(options_list, text, std::move(callback));
    add_option(option, id, name, description_text);
}

void ConfigSubMenu::add_radio_option(std::string_view id, std::string_view name, std::string_view description_text,
                                     std::uint32_t index, const std::vector<std::string>& names,
                                     std::function<void(const std::string&, std::uint32_t)> callback) {
    auto* option = detail::make_child<ConfigOptionRadio>(options_list, index, names, std::move(callback));
    add_option(option, id, name, description_text);
}

// Finishes a new row and appends it to the navigation chain. Adding A and then B gives Back down
// to A, A up to Back, A down to B and B up to A. The links point at the focus elements inside the
// rows, not at the rows. The row must be new to the list, since its place is taken from
// options.back().
void ConfigSubMenu::add_option(ConfigOptionElement* option, std::string_view id, std::string_view name,
                               std::string_view description_text) {
    option->set_id(id);
    option->set_name(name);
    option->set_description(description_text);
    option->set_hover_callback([this](ConfigOptionElement* row, bool active) { set_option_hovered(row, active); });
    // The id passed to the callback isn't needed here; the row is captured instead, so focus and
    // hover both end in set_option_hovered with the same kind of argument.
    option->set_focus_callback([this, option](const std::string&, bool active) { set_option_hovered(option, active); });

    if (options.empty()) {
        back_button->set_nav(NavDirection::Down, *option->get_focus_element());
        option->set_nav(NavDirection::Up, *back_button);
    } else {
        ConfigOptionElement* previous = options.back();
        previous->set_nav(NavDirection::Down, *option->get_focus_element());
        option->set_nav(NavDirection::Up, *previous->get_focus_element());
    }
    options.push_back(option);
}

// Copes with the enter and leave events of two rows arriving in either order. Going from A to B,
// if B's enter comes first, A's later leave finds that B is the hovered row and shows B's text
// again. If A's leave comes first, the text is cleared and B's enter then fills it.
void ConfigSubMenu::set_option_hovered(ConfigOptionElement* option, bool active) {
    if (active) {
        hovered_option = option;
        description->set_text(option->get_description());
    } else if (option == hovered_option) {
        hovered_option = nullptr;
        description->set_text("");
    } else {
        description->set_text(hovered_option ? hovered_option->get_description() : std::string());
    }
}

ElementConfigSubMenu::ElementConfigSubMenu(const Rml::String& tag) : Rml::Element(tag) {
    SetProperty(Rml::PropertyId::Display, Rml::Property(static_cast<int>(Display::Flex), Rml::Unit::KEYWORD));
    SetProperty("width", "100%");
    SetProperty("height", "100%");
    // The wrapper lists the page among the context's top-level elements and leaves this
    // element alone when it goes.
    plixoui::Element wrapper(this);
    // The page is handed to the context that is open during loading, which takes the unique_ptr;
    // config_sub_menu only refers to it. That context therefore has to be current when the element
    // is created.
    const ContextId loading = get_current_context();
    config_sub_menu = add_resource(loading, std::make_unique<ConfigSubMenu>(&wrapper));
}

ElementConfigSubMenu::~ElementConfigSubMenu() = default;

// Stores the display as an RmlUi keyword by its number, so the enum's order has to match RmlUi's
// list up to TableCell. The unsigned cast sends a negative value to Block too, since it becomes a
// very large number.
void ElementConfigSubMenu::set_display(Display display) {
    // The keywords past the list store "block", as the element kinds do.
    const auto keyword = static_cast<std::uint32_t>(display) <= static_cast<std::uint32_t>(Display::TableCell)
                             ? static_cast<int>(display)
                             : static_cast<int>(Display::Block);
    SetProperty(Rml::PropertyId::Display, Rml::Property(keyword, Rml::Unit::KEYWORD));
}

} // namespace plixoui

namespace plixo::menus {

namespace {

// The context that holds the page, or kNoContext until the setter is called. The key listener and
// close_config_sub_menu read it at the time of the event, so setting it later is fine.
plixoui::ContextId config_sub_menu_context_id = plixoui::kNoContext;

} // namespace

plixoui::ContextId get_config_sub_menu_context_id() {
    return config_sub_menu_context_id;
}

void set_config_sub_menu_context_id(plixoui::ContextId id) {
    config_sub_menu_context_id = id;
}

// Hides the page without destroying it, so it can be shown again. The focus goes to the configure
// button last, once the configuration menu that holds it is back on screen.
void close_config_sub_menu() {
    const plixoui::ContextId config = plixoui::menus().get_config_context_id();
    plixoui::hide_context(config_sub_menu_context_id);
    plixoui::show_context(config);
    focus_mod_configure_button();
}

namespace {

// Acts as the back button when Escape is pressed. Other keys pass through untouched, and so does
// Escape while a prompt is open or the page is not shown.
class BackKeyListener final : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        if (event.GetId() != Rml::EventId::Keydown ||
            event.GetParameter<int>("key_identifier", 0) != Rml::Input::KI_ESCAPE || plixoui::is_prompt_open() ||
            !plixoui::is_context_shown(config_sub_menu_context_id)) {
            return;
        }
        // The event is stopped here so that a keydown listener further up doesn't act on the same
        // Escape and close something more.
        event.StopPropagation();
        close_config_sub_menu();
    }
};

} // namespace

void listen_for_back_key(Rml::ElementDocument* document) {
    // RmlUi keeps only a pointer to a listener and doesn't own it. The listener is static so that
    // it outlives the documents it is attached to, and having no state of its own, it can serve
    // several.
    static BackKeyListener listener;
    document->AddEventListener(Rml::EventId::Keydown, &listener);
}

// Creating the element builds the whole page in its constructor, so what is said there about the
// current context applies to this call.
Rml::ElementPtr create_config_sub_menu_element(const std::string& tag) {
    return std::make_unique<plixoui::ElementConfigSubMenu>(tag);
}

} // namespace plixo::menus
