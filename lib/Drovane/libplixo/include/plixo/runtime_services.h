#pragma once

// What the launcher, the menus and the mod system use of the runtime: starting the game,
// asking the program to quit, the mod folders, and the mod registry behind its mutex.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plixo/mod_context.h"

namespace plixo {

// Whether a game was launched. Once Running it stays Running for the rest of the process,
// except that a launch that could not boot goes back to Idle.
enum class GameStatus : std::int32_t {
    Idle = 0,    // nothing launched; the game start thread waits
    Running = 1, // a game was launched (and runs, or is being started)
    Quit = 2,    // the program quits before any game was launched
};

GameStatus game_status();

// Makes `game_id` the current game and wakes the game start thread. A second launch replaces
// the id; the status is Running either way.
void launch_game(std::string_view game_id);

// Asks the whole program to end: sets the exit flag, ends the game start thread's wait when
// no game was launched (Idle becomes Quit; Running stays), and clears the current game id.
void request_exit();

// True once a game was launched or the program is quitting (status other than Idle).
bool game_has_started();

// A copy of the current game id. Throws std::bad_optional_access when none is set.
std::string get_current_game_id();

// Creates the "mods" and "mod_config" folders under the data folder (throwing
// std::filesystem::filesystem_error when that fails) and gives the mod registry its paths.
// Called once at runtime start.
void prepare_mod_folders();
// <data folder>/"mods".
std::filesystem::path get_mods_folder();

namespace mods {

namespace detail {
// The one mod registry of the process and the mutex that every outside call holds. The
// mutex is never held together with another runtime mutex; content-type callbacks run
// under it, so they use the registry they are given and never come back through here.
std::unique_lock<std::mutex> lock_mod_context();
ModContext& mod_context();
} // namespace detail

// Runs `operation` on the mod registry with its mutex held, releasing it also when the
// operation throws, and returns a copy of what the operation returns: a reference into the
// registry would be read after the mutex is released, while another thread changes it.
template <class Operation> auto with_mod_context(Operation&& operation) {
    const auto lock = detail::lock_mod_context();
    return std::forward<Operation>(operation)(detail::mod_context());
}

// Opens the packages of the mods folder again, prints one line per refused package and
// applies "mods.json". Called at runtime start and by the mod menu, which tells the player of
// the refusals it returns (in the scan's order).
std::vector<ModOpenError> rescan_mod_folder();
// The refusals of the last rescan_mod_folder (none before the first, nor after close_mods): the
// mod menu tells those of the scan at start-up when it first opens.
std::vector<ModOpenError> last_mod_scan_refusals();

// The registry's operations of the same names, each under the registry's mutex. Results are
// copies, also where the registry itself hands out a reference.
void register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> bytes);
void close_mods();
std::uint64_t register_content_type(ModContentType type);
bool register_container_type(std::string_view extension, std::vector<std::uint64_t> content_types,
                             bool requires_manifest);
std::string get_mod_id(std::uint64_t index);
std::string get_mod_display_name(std::uint64_t index);
std::filesystem::path get_mod_file_path(std::uint64_t index);
ModVersion get_mod_version(std::uint64_t index);
std::uint64_t get_mod_order_index(std::uint64_t index);
std::pair<std::string, std::string> get_mod_dependency_id(std::uint64_t index, std::uint64_t import_index);
DependencyStatus is_dependency_met(std::uint64_t index, const std::string& dependency_id);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
std::string get_mod_id_from_filename(const std::filesystem::path& file_name);
std::filesystem::path get_mod_path(const std::string& mod_id);
std::uint64_t get_mod_order_index_by_id(const std::string& mod_id);
ConfigSchema get_mod_config_schema(const std::string& mod_id);
std::vector<char> get_mod_thumbnail(const std::string& mod_id, const ThumbnailCheck& check = {},
                                    std::size_t head_bytes = 0);
std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
std::vector<ModDetails> get_mod_details(const std::string& game_id);

// Always queues a write of "mods.json".
void enable_mod(const std::string& mod_id, bool enabled);
void set_mod_index(const std::string& game_id, const std::string& mod_id, std::uint64_t index);
void set_mod_config_value(std::uint64_t index, const std::string& option_id, ConfigValue value);
void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id, ConfigValue value);
ConfigValue get_mod_config_value(std::uint64_t index, const std::string& option_id);
ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id);
// At runtime shutdown: the registry's save thread writes what is pending and ends.
void end_config_thread();
// The registry's save thread writes what it holds now and goes on (tests call it before they
// change or remove the data folder, so no write of theirs lands there later).
void flush_config_saves();

} // namespace mods
} // namespace plixo
