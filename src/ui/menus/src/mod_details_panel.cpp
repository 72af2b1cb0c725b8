/*
 * Builds and updates the panel that shows one mod: a header with thumbnail, title and version, a
 * scrolling body, and a bar with the enable toggle and the configure button. The constructor
 * creates the elements once, and set_mod_details then refills them for each mod. User actions
 * leave through two optional callbacks. Call setup_mod_navigation after set_mod_details, because
 * its links depend on whether the toggle is enabled.
 */
#include "menus/mod_details_panel.h"

#include "mod_menu_support.h"
#include "plixoui/drop_files.h"
#include "plixoui/ui_context.h"

#include <memory>

namespace plixoui {

namespace {

constexpr Color kPanelBackground{190, 184, 219, 25};

} // namespace

// Two authors A and B give "Authors: A, B"; an empty list leaves just "Authors:".
std::string authors_text(const std::vector<std::string>& authors) {
    std::string text = "Authors:";
    for (std::size_t i = 0; i < authors.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += authors[i];
    }
    return text;
}

ModDetailsPanel::ModDetailsPanel(Element* parent) : Element(parent, 0u, "div", false) {
    set_flex(1.0f, 1.0f, 200.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color(kPanelBackground);

    header = detail::make_child<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    // Header and bottom bar neither grow nor shrink, so the scrolling body between them takes up
    // the height changes and a long description does not push the toggle out of view.
    header->set_flex(0.0f, 0.0f);
    header->set_padding(16.0f, Unit::Dp);
    header->set_gap(16.0f, Unit::Dp);
    header->set_background_color(detail::kModBarBackground);
    header->set_border_bottom_width(1.1f, Unit::Dp);
    header->set_border_bottom_color(detail::kModBarDivider);

    thumbnail_box = detail::make_child<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly, 0u);
    thumbnail_box->set_flex(0.0f, 0.0f);
    thumbnail = detail::make_child<Image>(thumbnail_box, "");
    thumbnail->set_width(100.0f, Unit::Dp);
    thumbnail->set_height(100.0f, Unit::Dp);
    thumbnail->set_background_color(kPanelBackground);

    header_details = detail::make_child<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly, 0u);
    // Takes the width that the fixed thumbnail box leaves in the row.
    header_details->set_flex(1.0f, 1.0f);
    header_details->set_flex_basis(100.0f, Unit::Percent);
    header_details->set_text_align(TextAlign::Left);
    title = detail::make_child<Label>(header_details, LabelStyle::Large);
    version = detail::make_child<Label>(header_details, LabelStyle::Normal);

    body = detail::make_child<ScrollContainer>(this, ScrollDirection::Vertical);
    body->set_text_align(TextAlign::Left);
    body->set_padding(16.0f, Unit::Dp);
    authors = detail::make_child<Label>(body, LabelStyle::Normal);
    authors->set_margin_bottom(16.0f, Unit::Dp);
    description = detail::make_child<Label>(body, LabelStyle::Normal);

    bottom_bar = detail::make_child<Container>(this, FlexDirection::Row, JustifyContent::SpaceBetween, 0u);
    bottom_bar->set_flex(0.0f, 0.0f);
    bottom_bar->set_padding(16.0f, Unit::Dp);
    bottom_bar->set_border_top_width(1.1f, Unit::Dp);
    bottom_bar->set_border_top_color(detail::kModBarDivider);
    bottom_bar->set_background_color(detail::kModBarBackground);

    enable_box = detail::make_child<Container>(bottom_bar, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    enable_box->set_align_items(AlignItems::Center);
    enable_box->set_gap(16.0f, Unit::Dp);
    enable_toggle = detail::make_child<Toggle>(enable_box);
    enable_toggle->add_checked_callback([this](bool checked) {
        // Tested at the time of the event, so the callback may be set after construction or not at
        // all. The lambda captures this, so the panel has to live as long as the toggle can fire.
        if (toggled_callback) {
            toggled_callback(checked);
        }
    });
    enable_toggle->set_nav_manual(NavDirection::Up, detail::kModsTabSelector);
    // There is no list entry to go to yet; setup_mod_navigation replaces this link and the
    // configure button's.
    enable_toggle->set_nav_none(NavDirection::Left);
    // The text is fixed; set_mod_details only shows or hides the note.
    dependency_note =
        detail::make_child<Label>(enable_box, "A currently enabled mod requires this mod", LabelStyle::Annotation);

    configure_button = detail::make_child<Button>(bottom_bar, "Configure", ButtonStyle::Secondary);
    configure_button->add_pressed_callback([this] {
        if (configure_callback) {
            configure_callback();
        }
    });
    configure_button->set_nav_manual(NavDirection::Up, detail::kModsTabSelector);
    configure_button->set_nav_none(NavDirection::Left);
}

void ModDetailsPanel::set_mod_details(const plixo::mods::ModDetails& mod, const std::string& thumbnail_name,
                                      bool toggle_checked, bool toggle_enabled, bool show_dependency_note,
                                      bool configure_enabled) {
    details = mod;
    thumbnail->set_src(thumbnail_name);
    title->set_text(mod.display_name);
    version->set_text(version_to_string(mod.version));
    authors->set_text(authors_text(mod.authors));
    description->set_text(mod.description);
    enable_toggle->set_checked(toggle_checked);
    enable_toggle->set_enabled(toggle_enabled);
    configure_button->set_enabled(configure_enabled);
    // Display::None takes the note out of the layout, so it leaves no empty space beside the
    // toggle.
    dependency_note->set_display(show_dependency_note ? Display::Block : Display::None);
    // The link to the right exists only while the button can be used; otherwise the focus could
    // move onto a disabled button. It is set both ways because the panel is reused and would keep
    // the link of the previous mod.
    if (configure_enabled) {
        enable_toggle->set_nav(NavDirection::Right, *configure_button);
    } else {
        enable_toggle->set_nav_none(NavDirection::Right);
    }
}

// Links the panel back to the list entry of the shown mod. With the toggle enabled, going left
// runs from configure to toggle to entry; with it disabled, configure skips straight to the entry.
void ModDetailsPanel::setup_mod_navigation(Element* entry) {
    enable_toggle->set_nav(NavDirection::Left, *entry);
    if (enable_toggle->is_enabled()) {
        configure_button->set_nav(NavDirection::Left, *enable_toggle);
    } else {
        configure_button->set_nav(NavDirection::Left, *entry);
    }
}

// Changes the enabled state only. The links stay as they were, so setup_mod_navigation has to run
// again for the configure button to pass over the toggle.
void ModDetailsPanel::disable_toggle() {
    enable_toggle->set_enabled(false);
}

} // namespace plixoui
