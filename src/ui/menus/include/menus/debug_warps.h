#pragma once

// The debug page: a table of named places (areas, their scenes, each scene's entrances) that
// the page offers as lists, the chosen indices and time of day, and the two game hooks that
// receive them. This game offers one placeholder place and its hooks do nothing.

#include "ui_toolkit/data_model.h"
#include "ui_toolkit/event.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plixo::menus {

struct WarpScene {
    std::int32_t number;
    std::string name;
    std::vector<std::string> entrances;
};

struct WarpArea {
    std::string name;
    std::vector<WarpScene> scenes;
};

const std::vector<WarpArea>& warp_areas();

struct DebugMenuState {
    Rml::DataModelHandle debug_model_handle;
    std::vector<std::string> area_names;
    std::vector<std::string> scene_names;
    std::vector<std::string> entrance_names;
    std::int32_t area_index = 0;
    std::int32_t scene_index = 0;
    std::int32_t entrance_index = 0;
    int debug_time_day = 1;
    int debug_time_hour = 12;
    int debug_time_minute = 0;
    bool debug_enabled = false;

    DebugMenuState();
};

extern DebugMenuState debug_menu_state;

// The scene names of the selected area and the entrances of its selected scene; empty lists
// when an index lies outside the table. Marks nothing: the callers do.
void rebuild_warp_lists();

// Game hooks.
void debug_warp(std::int32_t area, std::int32_t scene, std::int32_t entrance);
void debug_set_time(std::uint8_t day, std::uint8_t hour, std::uint8_t minute);

// Document events; "value" is the chosen index (0 when absent). An index outside the table is
// ignored.
void area_index_changed(const std::string& parameters, Rml::Event& event);
void scene_index_changed(const std::string& parameters, Rml::Event& event);
void do_warp(const std::string& parameters, Rml::Event& event);
void set_time(const std::string& parameters, Rml::Event& event);

} // namespace plixo::menus
