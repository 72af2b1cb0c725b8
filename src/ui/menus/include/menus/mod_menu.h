#pragma once

// The mods tab of the configuration menu: the installed mods in their load order, the selected
// mod's details, enabling, reordering by drag and drop, installing packages, rescanning the
// mods folder and opening it. The mod data itself (registry, enabled set, order, thumbnails)
// is the mod system's; the menu asks it and hands it the player's changes. "Configure" fills the
// mod configuration page, which lives in a context of its own, with the selected mod's options.
//
// The free functions are how the rest of the program reaches the tab. Every function runs on
// the UI thread; the first four do nothing while no mod menu exists.

#include "menus/config_sub_menu.h"
#include "menus/mod_details_panel.h"
#include "menus/mod_entry.h"
#include "menus/mod_refusal_notices.h"
#include "plixo/mod_handle.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_element.h"
#include "plixoui/ui_scroll_container.h"
#include "ui_toolkit/element.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace plixoui {

class ModMenu : public Element {
public:
    // Built in the calling thread's open context; the list is filled by the first refresh.
    explicit ModMenu(Element* parent);
    ~ModMenu() override;

    // Reads the mods and their thumbnails again (after rescanning the mods folder when
    // `rescan`) and rebuilds the list.
    void refresh_mods(bool rescan);
    // Rebuilds the list from `mod_details` with the thumbnails the last refresh queued, reading
    // no package; the selection becomes the first mod, or none.
    void create_mod_list();
    // A negative or unknown index selects nothing.
    void mod_selected(std::int32_t index);
    void mod_toggled(bool enabled);
    void open_install_dialog();
    void mod_dragged(std::uint32_t index, const EventDrag& drag);
    // Fills the configuration page with the selected mod's options and shows it in place of
    // the configuration menu. Every change is stored in the mod system at once.
    void mod_configure_requested();
    // Takes the texture-pack switch of a pack mod: a two-valued enum whose change also switches
    // the pack in the renderer. False for every other option.
    bool handle_special_config_options(const plixo::mods::ConfigOption& option, const plixo::mods::ConfigValue& value);

    // Update events: a requested refresh, the refusals to tell, and the lock once the game runs.
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModMenu"; }

    // The context the menu's elements live in (the configuration menu's).
    ContextId context = kNoContext;
    Container* body = nullptr;
    Container* list_column = nullptr;
    ScrollContainer* list = nullptr;
    ModDetailsPanel* details_panel = nullptr;
    Container* empty_view = nullptr;
    Container* footer = nullptr;
    Button* install_mods_button = nullptr;
    Button* refresh_button = nullptr;
    Button* open_mods_folder_button = nullptr;
    ModEntryView* drag_preview = nullptr;

    std::int32_t selected_index = -1;
    std::vector<ModEntryButton*> entries;
    // One before each entry and one after the last.
    std::vector<ModEntrySpacer*> spacers;
    // Measured when a drag starts, in entry order.
    std::vector<float> entry_midpoints;
    float drag_pointer_start_x = 0.0f;
    float drag_pointer_start_y = 0.0f;
    float drag_preview_start_left = 0.0f;
    float drag_preview_start_top = 0.0f;
    std::uint32_t drag_drop_index = 0;
    std::vector<plixo::mods::ModDetails> mod_details;
    std::set<std::string> thumbnail_names;
    std::string game_id; // the game whose mods are listed and reordered; empty: all opened mods
    bool refresh_pending = false;
    bool rescan_requested = false;
    // The packages the scans and the texture packs the renderer's loads refused, and which of
    // them the player was told of; the prompt that tells them marks them once it is shown, which
    // may be after the menu has gone.
    std::shared_ptr<plixo::menus::ModRefusalNotices> refusal_notices =
        std::make_shared<plixo::menus::ModRefusalNotices>();
    // The version of glue::texture_pack_refusals taken into `refusal_notices`.
    std::uint64_t pack_refusals_version = 0;
    // The configuration page; null when its document could not be set up, and then "Configure"
    // stays disabled.
    ConfigSubMenu* sub_menu = nullptr;

private:
    void set_up_config_sub_menu();
    // Takes in what the last texture-pack load left out, then shows the refusals the player has
    // not read yet in a prompt, while the mods tab is the active tab (after any prompt before it).
    void tell_refusals();
    bool mods_tab_active() const;
    // Queues the thumbnails of `mod_details` within kThumbnailBudgetBytes.
    void load_thumbnails();
    ModEntrySpacer* spacer_at(std::uint32_t index) const;
    void set_footer_nav_up(const Element* target);
};

// The toolkit element of the tag "plixo-mod-menu": fills its parent and holds the mod menu,
// which it builds in the context whose document is being loaded.
class ElementModMenu : public Rml::Element {
public:
    explicit ElementModMenu(const Rml::String& tag);
    ~ElementModMenu() override;
};

// The one mod menu of the process; null before a document with the tag was loaded.
ModMenu* get_mod_menu();

} // namespace plixoui

namespace plixo::menus {

// Asks the mod menu to read the mods again at its next update (after a rescan of the mods
// folder when `rescan`). Opens the menu's context when the calling thread does not have it open.
void request_mod_menu_refresh(bool rescan);
// An update without a refresh: once the game runs the menu locks what may no longer change, and
// refusals the player has yet to read are told when the mods tab is the active tab (the tab set
// asks for one when the mods tab becomes active).
void update_mod_menu();
// The texture-pack loads' listener (glue::set_texture_pack_refusals_listener), on the Gfx Thread:
// the main thread updates the menu, which tells what the load left out.
void texture_pack_refusals_changed();
// While the list has entries, down from every tab header of the configuration menu goes to the
// first entry; otherwise the headers navigate automatically.
void fix_mods_tab_navigation();
void focus_mod_configure_button();
// Shows the mods folder in the desktop's file browser.
void open_mods_folder();

bool is_mod_enabled_or_auto(const plixo::mods::ModDetails& details);
// The texture name a mod's thumbnail is queued under.
std::string get_mod_thumbnail_name(const plixo::mods::ModDetails& details);
// The most the list's thumbnails take together once queued, their files and their decoded
// images: hundreds of packages with large thumbnails would otherwise hold gigabytes while the
// menu is open. Each one counts its file's bytes and what its image takes to upload, both
// known from the file's stated size and header before the rest of it is read.
inline constexpr std::uint64_t kThumbnailBudgetBytes = std::uint64_t{128} << 20;

// The toolkit element of "plixo-mod-menu" (an ElementModMenu), made while the context of the
// document being loaded is open.
Rml::ElementPtr create_mod_menu_element(const std::string& tag);

} // namespace plixo::menus
