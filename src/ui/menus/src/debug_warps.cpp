/*
 * Keeps the debug menu's area, scene and entrance selections consistent with a static warp table.
 * A change event checks the new index, resets the selections below it to 0, rebuilds the name
 * lists and marks the affected model variables. The handlers share debug_menu_state, and its lists
 * have to be rebuilt after each index change, before the marks.
 */
#include "menus/debug_warps.h"

#include "model_support.h"

namespace plixo::menus {

// The table never changes after its first use, so pointers into it, as area_at and scene_of
// return, stay valid.
const std::vector<WarpArea>& warp_areas() {
    static const std::vector<WarpArea> areas = {{"Pellona", {{0, "(no warps)", {"(none)"}}}}};
    return areas;
}

namespace {

const WarpArea* area_at(std::int32_t index) {
    const auto& areas = warp_areas();
    return index >= 0 && static_cast<std::size_t>(index) < areas.size() ? &areas[static_cast<std::size_t>(index)]
                                                                        : nullptr;
}

// Accepts a null area, so it can be chained directly onto area_at.
const WarpScene* scene_of(const WarpArea* area, std::int32_t index) {
    if (!area || index < 0 || static_cast<std::size_t>(index) >= area->scenes.size())
        return nullptr;
    return &area->scenes[static_cast<std::size_t>(index)];
}

void rebuild_lists(DebugMenuState& state) {
    const WarpArea* area = area_at(state.area_index);
    // Both lists are emptied first, so an area or scene index outside the table leaves them empty
    // instead of showing the previous choice.
    state.scene_names.clear();
    state.entrance_names.clear();
    if (area)
        for (const WarpScene& scene : area->scenes)
            state.scene_names.push_back(scene.name);
    if (const WarpScene* scene = scene_of(area, state.scene_index))
        state.entrance_names = scene->entrances;
}

} // namespace

// The table is a function-local static, so the lists are filled before any UI exists whatever
// order the program's static initialisers run in.
DebugMenuState::DebugMenuState() {
    for (const WarpArea& area : warp_areas())
        area_names.push_back(area.name);
    rebuild_lists(*this);
}

DebugMenuState debug_menu_state;

void rebuild_warp_lists() {
    rebuild_lists(debug_menu_state);
}

void debug_warp(std::int32_t, std::int32_t, std::int32_t) {}

void debug_set_time(std::uint8_t, std::uint8_t, std::uint8_t) {}

void area_index_changed(const std::string&, Rml::Event& event) {
    // A missing parameter reads as 0, the first area. With the single area in the table, 1 is
    // already refused and the state stays untouched.
    const int value = event.GetParameter<int>("value", 0);
    if (value < 0 || static_cast<std::size_t>(value) >= warp_areas().size())
        return;
    debug_menu_state.area_index = value;
    debug_menu_state.scene_index = 0;
    debug_menu_state.entrance_index = 0;
    rebuild_warp_lists();
    mark(debug_menu_state.debug_model_handle, {"scene_index", "entrance_index", "scene_names", "entrance_names"});
}

void scene_index_changed(const std::string&, Rml::Event& event) {
    const int value = event.GetParameter<int>("value", 0);
    // The index is checked against the currently selected area, since each area has its own
    // scenes.
    if (!scene_of(area_at(debug_menu_state.area_index), value))
        return;
    debug_menu_state.scene_index = value;
    debug_menu_state.entrance_index = 0;
    rebuild_warp_lists();
    // The scene names depend on the area alone, so they need no mark here.
    mark(debug_menu_state.debug_model_handle, {"entrance_index", "entrance_names"});
}

void do_warp(const std::string&, Rml::Event&) {
    debug_warp(debug_menu_state.area_index, debug_menu_state.scene_index, debug_menu_state.entrance_index);
}

void set_time(const std::string&, Rml::Event&) {
    // The casts keep the low eight bits: a value of 256 would arrive as 0.
    debug_set_time(static_cast<std::uint8_t>(debug_menu_state.debug_time_day),
                   static_cast<std::uint8_t>(debug_menu_state.debug_time_hour),
                   static_cast<std::uint8_t>(debug_menu_state.debug_time_minute));
}

} // namespace plixo::menus
