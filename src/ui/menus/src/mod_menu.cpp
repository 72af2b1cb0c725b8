#include "menus/mod_menu.h"

#include "glue/asset_paths.h"
#include "glue/file_dialog.h"
#include "glue/main_thread_tasks.h"
#include "glue/texture_pack_actions.h"
#include "menus/config_menu.h"
#include "mod_menu_support.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "plixo/mod_file_handle.h"
#include "plixo/runtime_services.h"
#include "plixoui/drop_files.h"
#include "plixoui/error_message.h"
#include "plixoui/prompt.h"
#include "plixoui/rml_render_interface_vaelo.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_state.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_tab_set.h"
#include "vaelo/texture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

namespace plixoui {

namespace {

constexpr int kModsTabIndex = 4;

// What a thumbnail takes once queued (see kThumbnailBudgetBytes), from its file's size and
// first bytes: the file, which stays queued under its name, and its image as the loader lays it
// out for upload. Nothing, with the reason, for a thumbnail the loader would refuse.
std::optional<std::uint64_t> thumbnail_cost(std::uint64_t file_bytes, std::span<const std::uint8_t> head,
                                            std::string& refusal) {
    std::uint64_t image_bytes = 0;
    if (!Vaelo::imageUploadBytes(head, Vaelo::DefaultMaxTextureSize, image_bytes, &refusal)) {
        return std::nullopt;
    }
    if (image_bytes > plixo::mods::kThumbnailDecodedByteLimit) {
        refusal = "its image takes " + std::to_string(image_bytes) + " bytes, more than the " +
                  std::to_string(plixo::mods::kThumbnailDecodedByteLimit) + " a thumbnail may";
        return std::nullopt;
    }
    return file_bytes + image_bytes;
}

// Set by ElementModMenu; cleared when the menu goes with its context, so the free functions
// never reach a menu that no longer exists.
ModMenu* mod_menu_instance = nullptr;

// The configuration menu's tab set, found in the document the menu lives in.
Rml::ElementTabSet* config_tabset(const ModMenu& menu) {
    Rml::ElementDocument* document = menu.element->GetOwnerDocument();
    return document ? dynamic_cast<Rml::ElementTabSet*>(document->GetElementById("config_tabset")) : nullptr;
}

// Runs `operation` with the menu's context open on the calling thread. Another context the
// thread has open (that of a toolkit event being handled) makes way and is open again after.
template <typename Operation> void with_menu_context(ModMenu& menu, Operation&& operation) {
    const ContextId previous = close_current_context();
    open_context(menu.context);
    operation();
    if (previous == menu.context) {
        return;
    }
    close_context(menu.context);
    if (previous != kNoContext) {
        open_context(previous);
    }
}

} // namespace

ModMenu* get_mod_menu() {
    return mod_menu_instance;
}

ModMenu::ModMenu(Element* parent) : Element(parent, 0u, "div", false), context(get_current_context()) {
    // Every opened mod: the program registers one game, and the registry refuses packages for
    // any other, so the empty id (all mods) lists exactly that game's mods whatever id the game
    // is registered under.
    game_id.clear();

    set_display(Display::Flex);
    // The drag preview is placed against the menu's own box (its left is measured from the
    // menu's left edge), so the menu is the preview's containing block.
    set_position(Position::Relative);
    set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::FlexStart);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);

    body = detail::make_child<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    body->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    body->set_width(100.0f, Unit::Percent);
    body->set_height(100.0f, Unit::Percent);

    list_column = detail::make_child<Container>(body, FlexDirection::Column, JustifyContent::Center, 0u);
    list_column->set_display(Display::Block);
    list_column->set_flex_basis(100.0f, Unit::Percent);
    list_column->set_align_items(AlignItems::Center);
    list_column->set_height(100.0f, Unit::Percent);
    list_column->set_background_color(detail::kModBarBackground);
    list_column->set_border_bottom_left_radius(16.0f, Unit::Dp);
    list = detail::make_child<ScrollContainer>(list_column, ScrollDirection::Vertical);

    details_panel = detail::make_child<ModDetailsPanel>(body);
    details_panel->set_mod_toggled_callback([this](bool enabled) { mod_toggled(enabled); });
    details_panel->set_mod_configure_pressed_callback([this] { mod_configure_requested(); });

    empty_view = detail::make_child<Container>(this, FlexDirection::Column, JustifyContent::SpaceBetween, 0u);
    empty_view->set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    empty_view->set_display(Display::None);
    detail::make_child<Element>(empty_view, 0u, "div", false);
    detail::make_child<Label>(empty_view, "You have no mods. Go get some!", LabelStyle::Large);
    detail::make_child<Element>(empty_view, 0u, "div", false);

    footer = detail::make_child<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    footer->set_width(100.0f, Unit::Percent);
    footer->set_align_items(AlignItems::Center);
    footer->set_background_color(detail::kModBarBackground);
    footer->set_border_top_width(1.1f, Unit::Dp);
    footer->set_border_top_color(detail::kModBarDivider);
    footer->set_padding(20.0f, Unit::Dp);
    footer->set_gap(20.0f, Unit::Dp);
    footer->set_border_bottom_left_radius(16.0f, Unit::Dp);
    footer->set_border_bottom_right_radius(16.0f, Unit::Dp);

    install_mods_button = detail::make_child<Button>(footer, "Install Mods", ButtonStyle::Primary);
    install_mods_button->add_pressed_callback([this] { open_install_dialog(); });
    Element* filler = detail::make_child<Element>(footer, 0u, "div", false);
    filler->set_flex(1.0f, 0.0f);
    refresh_button = detail::make_child<Button>(footer, "Refresh", ButtonStyle::Primary);
    refresh_button->add_pressed_callback([this] { refresh_mods(true); });
    refresh_button->set_nav_manual(NavDirection::Up, detail::kModsTabSelector);
    open_mods_folder_button = detail::make_child<Button>(footer, "Open Mods Folder", ButtonStyle::Primary);
    open_mods_folder_button->add_pressed_callback([] { plixo::menus::open_mods_folder(); });
    open_mods_folder_button->set_nav_manual(NavDirection::Up, detail::kModsTabSelector);

    drag_preview = detail::make_child<ModEntryView>(this);
    drag_preview->set_display(Display::None);
    drag_preview->set_position(Position::Absolute);
    drag_preview->set_selected(true);

    set_up_config_sub_menu();
}

ModMenu::~ModMenu() {
    if (mod_menu_instance == this) {
        mod_menu_instance = nullptr;
        plixo::menus::set_config_sub_menu_context_id(kNoContext);
    }
}

void ModMenu::set_up_config_sub_menu() {
    // The page's document is loaded into a context of its own, which no thread may have open
    // while it is made.
    const ContextId previous = close_current_context();
    const ContextId page_context = create_context_from_document(glue::get_asset_path("config_sub_menu.rml"));
    plixo::menus::set_config_sub_menu_context_id(page_context);

    open_context(page_context);
    Rml::ElementDocument* document = get_context_document(page_context);
    // A document that failed to load has been reported already; it leaves the context empty.
    const bool loaded = document && get_context_of_document(document) == page_context;
    auto* host = loaded ? dynamic_cast<ElementConfigSubMenu*>(document->GetElementById("config_sub_menu")) : nullptr;
    sub_menu = host ? host->get_config_sub_menu() : nullptr;
    if (sub_menu) {
        plixo::menus::listen_for_back_key(document);
    }
    close_context(page_context);

    if (loaded && !sub_menu) {
        // The documents are assets the player can edit: a page that cannot be found leaves
        // "Configure" disabled.
        show_error_message("The mod configuration page is missing: \"config_sub_menu.rml\" has no "
                           "<plixo-config-sub-menu> element with the id \"config_sub_menu\". Mods cannot be "
                           "configured.");
    }
    if (previous != kNoContext) {
        open_context(previous);
    }
}

void ModMenu::refresh_mods(bool rescan) {
    // The bytes kept under the names go too: the list below queues each mod's thumbnail again,
    // which may have changed with its package.
    for (const std::string& name : thumbnail_names) {
        queue_image_release(name);
    }
    // Without a rescan the refusals are those of the last scan: at the first refresh, those of
    // the scan at start-up, of packages put in the folder by hand or left from the last session.
    refusal_notices->scanned(rescan ? plixo::mods::rescan_mod_folder() : plixo::mods::last_mod_scan_refusals());
    mod_details = plixo::mods::get_mod_details(game_id);
    load_thumbnails();
    create_mod_list();
    tell_refusals();
}

bool ModMenu::mods_tab_active() const {
    const Rml::ElementTabSet* tabset = config_tabset(*this);
    return tabset && tabset->GetActiveTab() == kModsTabIndex;
}

void ModMenu::tell_refusals() {
    // The load of the texture packs runs on the Gfx Thread, whose news of a change brings an
    // update (texture_pack_refusals_changed); the menu reads what it left out here.
    glue::TexturePackRefusals packs = glue::texture_pack_refusals();
    if (packs.version != pack_refusals_version) {
        pack_refusals_version = packs.version;
        refusal_notices->packs_loaded(packs.packs);
    }
    // They are told in the mods tab, where the mods are listed: the tab's opening brings an
    // update (update_mod_menu) that tells them.
    if (!refusal_notices->has_untold() || !mods_tab_active()) {
        return;
    }
    // A prompt that is up (an install's own errors) is the player's to read first: this one waits
    // behind it, and its lines count as told once it is on screen. The menu's updates and the
    // prompt's showing both run with ui_mutex held.
    plixo::menus::ModRefusalNotices::Offer offer = refusal_notices->offer_untold();
    open_info_prompt("Error Opening Mods", join_prompt_lines(shorten_prompt_list(offer.lines)), "OK", {},
                     PromptColor::Grey, "", [notices = std::weak_ptr(refusal_notices), keys = std::move(offer.keys)] {
                         if (const std::shared_ptr<plixo::menus::ModRefusalNotices> alive = notices.lock()) {
                             alive->shown(keys);
                         }
                     });
}

void ModMenu::load_thumbnails() {
    // Past the list's budget the remaining mods show an empty image and their packages are not
    // read. A thumbnail's size and header decide before the rest of it is read.
    std::uint64_t thumbnail_budget = plixo::menus::kThumbnailBudgetBytes;
    for (const plixo::mods::ModDetails& mod : mod_details) {
        std::string refusal;
        bool over_budget = false;
        std::uint64_t cost = 0;
        const auto fits = [&](std::uint64_t size, std::span<const std::uint8_t> head) {
            const std::optional<std::uint64_t> needed = thumbnail_cost(size, head, refusal);
            over_budget = needed && *needed > thumbnail_budget;
            cost = needed.value_or(0);
            return needed && !over_budget;
        };
        const std::vector<char> bytes = plixo::mods::get_mod_thumbnail(mod.mod_id, fits, Vaelo::ImageFileHeaderBytes);
        if (over_budget) {
            std::fprintf(stderr,
                         "[WARN] Mod thumbnails from \"%s\" on are not shown: with the earlier ones they "
                         "would take more than %llu MiB\n",
                         mod.mod_id.c_str(),
                         static_cast<unsigned long long>(plixo::menus::kThumbnailBudgetBytes >> 20));
            break;
        }
        if (!refusal.empty()) {
            std::fprintf(stderr, "[WARN] The thumbnail of mod \"%s\" is not shown: %s\n", mod.mod_id.c_str(),
                         refusal.c_str());
            continue;
        }
        if (bytes.empty()) {
            continue;
        }
        // The bytes handed out passed the check last, so `cost` is theirs.
        thumbnail_budget -= cost;
        const std::string thumbnail = plixo::menus::get_mod_thumbnail_name(mod);
        queue_image_from_bytes(thumbnail, std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                               plixo::mods::kThumbnailDecodedByteLimit);
        thumbnail_names.insert(thumbnail);
    }
}

void ModMenu::create_mod_list() {
    // Every index into the old list is void from here on.
    selected_index = -1;
    list->clear_children();
    entries.clear();
    spacers.clear();

    // The thumbnails are those the last refresh queued: a rebuild reads no package.
    for (std::size_t i = 0; i < mod_details.size(); ++i) {
        const plixo::mods::ModDetails& mod = mod_details[i];
        const std::string thumbnail = plixo::menus::get_mod_thumbnail_name(mod);
        spacers.push_back(detail::make_child<ModEntrySpacer>(list));
        ModEntryButton* entry = detail::make_child<ModEntryButton>(list, static_cast<std::uint32_t>(i));
        entry->set_mod_selected_callback(
            [this](std::uint32_t index) { mod_selected(static_cast<std::int32_t>(index)); });
        entry->set_mod_drag_callback([this](std::uint32_t index, const EventDrag& drag) { mod_dragged(index, drag); });
        entry->set_mod_details(mod);
        entry->set_mod_thumbnail(thumbnail);
        entry->set_mod_enabled(plixo::menus::is_mod_enabled_or_auto(mod));
        entries.push_back(entry);
    }

    if (entries.empty()) {
        install_mods_button->set_nav_manual(NavDirection::Up, detail::kModsTabSelector);
    } else {
        entries.front()->set_nav_manual(NavDirection::Up, detail::kModsTabSelector);
        entries.back()->set_nav(NavDirection::Down, *install_mods_button);
        install_mods_button->set_nav(NavDirection::Up, *entries.back());
    }
    if (Rml::ElementTabSet* tabset = config_tabset(*this); tabset && tabset->GetActiveTab() == kModsTabIndex) {
        plixo::menus::fix_mods_tab_navigation();
    }
    spacers.push_back(detail::make_child<ModEntrySpacer>(list));
    entry_midpoints.resize(entries.size());

    if (!entries.empty()) {
        body->set_display(Display::Flex);
        empty_view->set_display(Display::None);
        mod_selected(0);
    } else {
        body->set_display(Display::None);
        empty_view->set_display(Display::Flex);
    }
}

void ModMenu::set_footer_nav_up(const Element* target) {
    for (Button* button : {refresh_button, open_mods_folder_button}) {
        if (target) {
            button->set_nav(NavDirection::Up, *target);
        } else {
            button->set_nav_manual(NavDirection::Up, detail::kModsTabSelector);
        }
    }
}

void ModMenu::mod_selected(std::int32_t index) {
    if (selected_index >= 0 && static_cast<std::size_t>(selected_index) < entries.size()) {
        entries[static_cast<std::size_t>(selected_index)]->set_selected(false);
    }
    // The list and the details are rebuilt together, so an index valid for one is valid for both.
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size() ||
        static_cast<std::size_t>(index) >= mod_details.size()) {
        selected_index = -1;
        return;
    }
    selected_index = index;
    const plixo::mods::ModDetails& mod = mod_details[static_cast<std::size_t>(index)];
    ModEntryButton* entry = entries[static_cast<std::size_t>(index)];

    const std::string thumbnail = plixo::menus::get_mod_thumbnail_name(mod);
    // A mod with options can be configured, unless the page could not be set up.
    const bool can_configure = sub_menu && !plixo::mods::get_mod_config_schema(mod.mod_id).options.empty();
    const bool shown_enabled = plixo::menus::is_mod_enabled_or_auto(mod);
    const bool auto_enabled = plixo::mods::is_mod_auto_enabled(mod.mod_id);
    const bool toggle_enabled = !auto_enabled && (mod.runtime_toggleable || !plixo::game_has_started());

    details_panel->set_mod_details(mod, thumbnail, shown_enabled, toggle_enabled, auto_enabled, can_configure);
    entry->set_selected(true);
    details_panel->setup_mod_navigation(entry);

    if (can_configure) {
        set_footer_nav_up(details_panel->configure_button);
        if (toggle_enabled) {
            entry->set_nav(NavDirection::Right, *details_panel->enable_toggle);
        } else {
            entry->set_nav(NavDirection::Right, *details_panel->configure_button);
        }
    } else if (toggle_enabled) {
        set_footer_nav_up(details_panel->enable_toggle);
        entry->set_nav(NavDirection::Right, *details_panel->enable_toggle);
    } else {
        set_footer_nav_up(nullptr);
        entry->set_nav_none(NavDirection::Right);
    }
}

void ModMenu::mod_toggled(bool enabled) {
    // The switch acts on the mod the panel shows, whatever entry holds the focus meanwhile.
    if (selected_index < 0 || details_panel->details.mod_id.empty()) {
        return;
    }
    plixo::mods::enable_mod(details_panel->details.mod_id, enabled);
    // Enabling one mod can enable the mods it needs.
    for (std::size_t i = 0; i < entries.size() && i < mod_details.size(); ++i) {
        entries[i]->set_mod_enabled(plixo::menus::is_mod_enabled_or_auto(mod_details[i]));
    }
}

void ModMenu::open_install_dialog() {
    glue::open_file_dialog_multiple([](bool chosen, const std::vector<std::filesystem::path>& paths) {
        if (!chosen || paths.empty()) {
            return;
        }
        // The installer shows prompts and contexts of its own, which it must open itself.
        const ContextId previous = close_current_context();
        drop_files(paths);
        if (previous != kNoContext) {
            open_context(previous);
        }
    });
}

void ModMenu::mod_configure_requested() {
    // The page is the one of the mod the panel shows, and only a mod with options has one.
    const plixo::mods::ModDetails mod = details_panel->details;
    const std::string& mod_id = mod.mod_id;
    if (!sub_menu || selected_index < 0 || mod_id.empty() ||
        plixo::mods::get_mod_config_schema(mod_id).options.empty()) {
        return;
    }
    const ContextId page_context = plixo::menus::get_config_sub_menu_context_id();
    const ContextId previous = close_current_context();
    open_context(page_context);
    sub_menu->clear_options();

    for (const plixo::mods::ConfigOption& option : plixo::mods::get_mod_config_schema(mod_id).options) {
        const plixo::mods::ConfigValue value = plixo::mods::get_mod_config_value_by_id(mod_id, option.id);
        if (std::holds_alternative<std::monostate>(value) || handle_special_config_options(option, value)) {
            continue;
        }
        // The mod system hands out values of the option's kind; anything else gets no row.
        switch (option.type) {
        case plixo::mods::ConfigOptionType::Enum: {
            const auto* choices = std::get_if<plixo::mods::ConfigOptionEnum>(&option.variant);
            const auto* index = std::get_if<std::uint32_t>(&value);
            if (choices && index) {
                sub_menu->add_radio_option(option.id, option.name, option.description, *index, choices->options,
                                           [mod_id](const std::string& id, std::uint32_t new_index) {
                                               plixo::mods::set_mod_config_value_by_id(mod_id, id, new_index);
                                           });
            }
            break;
        }
        case plixo::mods::ConfigOptionType::Number: {
            const auto* range = std::get_if<plixo::mods::ConfigOptionNumber>(&option.variant);
            const auto* number = std::get_if<double>(&value);
            if (range && number) {
                sub_menu->add_slider_option(
                    option.id, option.name, option.description, *number, range->min, range->max, range->step,
                    range->percent,
                    [mod_id](const std::string& id, double new_value) {
                        plixo::mods::set_mod_config_value_by_id(mod_id, id, new_value);
                    },
                    std::max(range->precision, 0));
            }
            break;
        }
        case plixo::mods::ConfigOptionType::String: {
            const auto* text = std::get_if<std::string>(&value);
            if (text) {
                sub_menu->add_text_option(option.id, option.name, option.description, *text,
                                          [mod_id](const std::string& id, const std::string& new_text) {
                                              plixo::mods::set_mod_config_value_by_id(mod_id, id, new_text);
                                          });
            }
            break;
        }
        }
    }
    sub_menu->set_display_name(mod.display_name);

    close_context(page_context);
    if (previous != kNoContext) {
        open_context(previous);
    }
    hide_context(context);
    show_context(page_context);
}

bool ModMenu::handle_special_config_options(const plixo::mods::ConfigOption& option,
                                            const plixo::mods::ConfigValue& value) {
    if (!glue::is_texture_pack_option_valid(option, true)) {
        return false;
    }
    const auto* choices = std::get_if<plixo::mods::ConfigOptionEnum>(&option.variant);
    const auto* index = std::get_if<std::uint32_t>(&value);
    const std::string mod_id = details_panel->details.mod_id;
    if (sub_menu && selected_index >= 0 && !mod_id.empty() && choices && index) {
        sub_menu->add_radio_option(option.id, option.name, option.description, *index, choices->options,
                                   [mod_id](const std::string& id, std::uint32_t new_index) {
                                       plixo::mods::set_mod_config_value_by_id(mod_id, id, new_index);
                                       // The pack switches in the renderer at once.
                                       if (new_index != 0) {
                                           glue::queue_texture_pack_secondary_enable(mod_id);
                                       } else {
                                           glue::queue_texture_pack_secondary_disable(mod_id);
                                       }
                                   });
    }
    return true;
}

ModEntrySpacer* ModMenu::spacer_at(std::uint32_t index) const {
    return index < spacers.size() ? spacers[index] : nullptr;
}

void ModMenu::mod_dragged(std::uint32_t index, const EventDrag& drag) {
    if (index >= entries.size() || index >= mod_details.size()) {
        return;
    }
    ModEntryButton* entry = entries[index];
    switch (drag.phase) {
    case DragPhase::Start: {
        entry_midpoints.resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entry_midpoints[i] = entries[i]->get_absolute_top() + entries[i]->get_client_height() * 0.5f;
        }
        const float width = entry->get_client_width();
        const float height = entry->get_client_height();
        const float left = entry->get_absolute_left();
        const float top = entry->get_absolute_top();
        const float menu_left = get_absolute_left();

        entry->set_display(Display::None);
        entry->set_focused(false);

        const plixo::mods::ModDetails& mod = mod_details[index];
        drag_preview->set_display(Display::Flex);
        drag_preview->set_mod_details(mod);
        drag_preview->set_mod_thumbnail(plixo::menus::get_mod_thumbnail_name(mod));
        drag_preview->set_mod_enabled(plixo::menus::is_mod_enabled_or_auto(mod));
        drag_preview_start_left = left - menu_left;
        drag_preview_start_top = top - height * 0.5f;
        drag_preview->set_left(drag_preview_start_left, Unit::Px);
        drag_preview->set_top(drag_preview_start_top, Unit::Px);
        drag_preview->set_width(width, Unit::Px);
        drag_preview->set_height(height, Unit::Px);

        drag_pointer_start_x = drag.x;
        drag_pointer_start_y = drag.y;
        drag_drop_index = index;
        // The gap takes the lifted entry's place at once, so nothing below it moves.
        if (ModEntrySpacer* spacer = spacer_at(index)) {
            spacer->set_target_height(ModEntrySpacer::kOpenHeightDp, false);
        }
        break;
    }
    case DragPhase::Move: {
        const auto above = std::upper_bound(entry_midpoints.begin(), entry_midpoints.end(), drag.y);
        const auto new_drop_index = static_cast<std::uint32_t>(above - entry_midpoints.begin());
        drag_preview->set_left(drag.x - drag_pointer_start_x + drag_preview_start_left, Unit::Px);
        drag_preview->set_top(drag.y - drag_pointer_start_y + drag_preview_start_top, Unit::Px);
        if (new_drop_index == drag_drop_index) {
            break;
        }
        if (ModEntrySpacer* spacer = spacer_at(drag_drop_index)) {
            spacer->set_target_height(0.0f, true);
        }
        if (ModEntrySpacer* spacer = spacer_at(new_drop_index)) {
            spacer->set_target_height(ModEntrySpacer::kOpenHeightDp, true);
        }
        drag_drop_index = new_drop_index;
        break;
    }
    case DragPhase::End: {
        entry->set_display(Display::Block);
        entry->set_selected(false);
        if (ModEntrySpacer* spacer = spacer_at(drag_drop_index)) {
            spacer->set_target_height(0.0f, false);
        }
        drag_preview->set_display(Display::None);

        // The lifted entry no longer counts among those above the drop point.
        const std::uint32_t position = index < drag_drop_index ? drag_drop_index - 1 : drag_drop_index;
        drag_drop_index = position;
        plixo::mods::set_mod_index(game_id, mod_details[index].mod_id, position);

        std::vector<plixo::mods::ModDetails> reloaded = plixo::mods::get_mod_details(game_id);
        if (reloaded.size() != entries.size()) {
            // The mods changed under the drag: the entries no longer match them one to one.
            mod_details = std::move(reloaded);
            create_mod_list();
            break;
        }
        mod_details = std::move(reloaded);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i]->set_mod_details(mod_details[i]);
            entries[i]->set_mod_thumbnail(plixo::menus::get_mod_thumbnail_name(mod_details[i]));
            entries[i]->set_mod_enabled(plixo::menus::is_mod_enabled_or_auto(mod_details[i]));
        }
        if (position < entries.size()) {
            entries[position]->set_selected(true);
            selected_index = static_cast<std::int32_t>(position);
            // The lifted entry now shows another mod: the focus moves with the dragged mod, so
            // that leaving the entry later selects the mod the panel shows.
            if (entry->element->IsPseudoClassSet("focus") && position != index) {
                entries[position]->focus();
            }
        }
        break;
    }
    case DragPhase::None:
        break;
    }
}

void ModMenu::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    if (refresh_pending) {
        refresh_mods(rescan_requested);
        refresh_pending = false;
    }
    tell_refusals();
    const bool game_started = plixo::game_has_started();
    if (game_started) {
        install_mods_button->set_enabled(false);
        refresh_button->set_enabled(false);
    }
    if (selected_index >= 0 && !details_panel->details.mod_id.empty()) {
        const plixo::mods::ModDetails& mod = details_panel->details;
        if (plixo::mods::is_mod_auto_enabled(mod.mod_id) || (!mod.runtime_toggleable && game_started)) {
            details_panel->disable_toggle();
        }
    }
}

ElementModMenu::ElementModMenu(const Rml::String& tag) : Rml::Element(tag) {
    SetProperty("width", "100%");
    SetProperty("height", "100%");
    plixoui::Element wrapper(this);
    const ContextId loading = get_current_context();
    mod_menu_instance = add_resource(loading, std::make_unique<ModMenu>(&wrapper));
}

ElementModMenu::~ElementModMenu() = default;

} // namespace plixoui

namespace plixo::menus {

using plixoui::get_mod_menu;

void request_mod_menu_refresh(bool rescan) {
    plixoui::ModMenu* menu = get_mod_menu();
    if (!menu) {
        return;
    }
    plixoui::with_menu_context(*menu, [&] {
        menu->refresh_pending = true;
        menu->rescan_requested = rescan;
        menu->queue_update();
    });
}

void update_mod_menu() {
    plixoui::ModMenu* menu = get_mod_menu();
    if (!menu) {
        return;
    }
    plixoui::with_menu_context(*menu, [&] { menu->queue_update(); });
}

void texture_pack_refusals_changed() {
    // The menu's context may be in the UI frame's hands, which the Gfx Thread must not wait for.
    glue::run_on_main_thread(&update_mod_menu);
}

void fix_mods_tab_navigation() {
    plixoui::ModMenu* menu = get_mod_menu();
    if (!menu) {
        return;
    }
    set_tab_headers_nav_down(plixoui::config_tabset(*menu),
                             menu->entries.empty() ? "auto" : "#" + menu->entries.front()->id);
}

void focus_mod_configure_button() {
    if (plixoui::ModMenu* menu = get_mod_menu()) {
        menu->details_panel->configure_button->focus();
    }
}

void open_mods_folder() {
    const std::filesystem::path folder = plixo::get_mods_folder();
    if (platform::open_folder(folder)) {
        return;
    }
    const std::string opener = platform::folder_opener_program();
    const std::string message =
        (opener.empty() ? std::string("The mods folder cannot be opened. Open it yourself:\n")
                        : "The mods folder cannot be opened: this needs the program " + opener +
                              ", which is not installed. Install it and try again, or open the folder yourself:\n") +
        platform::path_to_utf8(folder);
    plixoui::show_error_message(message.c_str());
}

bool is_mod_enabled_or_auto(const plixo::mods::ModDetails& details) {
    return plixo::mods::is_mod_enabled(details.mod_id) || plixo::mods::is_mod_auto_enabled(details.mod_id);
}

std::string get_mod_thumbnail_name(const plixo::mods::ModDetails& details) {
    return "?/mods/" + details.mod_id + "/thumb";
}

Rml::ElementPtr create_mod_menu_element(const std::string& tag) {
    return std::make_unique<plixoui::ElementModMenu>(tag);
}

} // namespace plixo::menus
