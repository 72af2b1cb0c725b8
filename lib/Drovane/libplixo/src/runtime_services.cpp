#include "plixo/runtime_services.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "N64Plixo/mips/pseudo_instructions.h"
#include "current_game.h"
#include "plain_file_name.h"
#include "platform/atomic_wait.h"
#include "platform/paths.h"
#include "plixo/config_path.h"
#include "thalvix/error.h"
#include "thalvix/exit_flag.h"

namespace plixo {
namespace {

std::atomic<std::int32_t> game_status_value{detail::kStatusIdle};

struct CurrentGame {
    // Guards both members. Never held together with the registry or mod-context mutexes.
    std::mutex mutex;
    std::optional<std::string> id;
    std::optional<GameEntry> launched_entry;
};

// Never destroyed: a console thread that starts while the process ends still reads it.
CurrentGame& current_game() {
    static auto* const state = new CurrentGame;
    return *state;
}

struct ModRegistry {
    std::mutex mutex;
    mods::ModContext context;
    // What the last scan refused; the registry itself keeps no trace of a refused package.
    std::vector<mods::ModOpenError> last_scan_refusals;
};

// Never destroyed: threads that outlive the runtime (parked console threads, a late menu
// callback) may still reach it while static objects are torn down.
ModRegistry& mod_registry() {
    static auto* const registry = new ModRegistry;
    return *registry;
}

void create_folder(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        throw std::filesystem::filesystem_error("create_directories", path, error);
    }
}

} // namespace

namespace detail {

std::atomic<std::int32_t>& game_status_word() {
    return game_status_value;
}

std::optional<std::string> current_game_id_copy() {
    CurrentGame& game = current_game();
    std::lock_guard lock(game.mutex);
    return game.id;
}

void set_launched_entry(const GameEntry& entry) {
    CurrentGame& game = current_game();
    std::lock_guard lock(game.mutex);
    game.launched_entry = entry;
}

std::optional<GameEntry> launched_entry() {
    CurrentGame& game = current_game();
    std::lock_guard lock(game.mutex);
    return game.launched_entry;
}

} // namespace detail

GameStatus game_status() {
    return static_cast<GameStatus>(game_status_value.load());
}

void launch_game(std::string_view game_id) {
    CurrentGame& game = current_game();
    std::lock_guard lock(game.mutex);
    game.id = std::string(game_id);
    game_status_value.exchange(detail::kStatusRunning);
    platform::wake_all_waiters(game_status_value);
}

void request_exit() {
    thalvix::exit_flag().exchange(true);
    std::int32_t expected = detail::kStatusIdle;
    game_status_value.compare_exchange_strong(expected, detail::kStatusQuit);
    platform::wake_all_waiters(game_status_value);
    CurrentGame& game = current_game();
    std::lock_guard lock(game.mutex);
    game.id.reset();
}

bool game_has_started() {
    return game_status_value.load() != detail::kStatusIdle;
}

std::string get_current_game_id() {
    std::optional<std::string> id = detail::current_game_id_copy();
    return id.value();
}

void prepare_mod_folders() {
    // Mods and the game are translated with the decoder's real instruction names, never its
    // pseudo-instruction forms; nothing is translated before this point.
    N64Plixo::disable_decoder_pseudo_instructions();
    const std::filesystem::path data = config_path();
    create_folder(data / "mods");
    create_folder(data / "mod_config");
    mods::with_mod_context([&](mods::ModContext& context) {
        context.set_mods_json_path(data / "mods.json");
        context.set_mod_config_directory(data / "mod_config");
    });
    // The forced end (a termination signal the orderly end did not answer in time, or a fatal
    // error) writes a mod option, an enable or a reorder made just before, as it writes the saves
    // and the settings. Without the registry's mutex, which the failing thread may hold.
    static std::once_flag flush_registered;
    std::call_once(flush_registered, [] {
        thalvix::register_pre_exit_flush([] { mods::detail::mod_context().flush_config_saves(true); });
    });
}

std::filesystem::path get_mods_folder() {
    return config_path() / "mods";
}

namespace mods {

namespace detail {

std::unique_lock<std::mutex> lock_mod_context() {
    return std::unique_lock(mod_registry().mutex);
}

ModContext& mod_context() {
    return mod_registry().context;
}

} // namespace detail

// Runs the registry's `Method` with `arguments` under the registry's mutex.
template <auto Method, class... Arguments> auto call_registry(Arguments&&... arguments) {
    return with_mod_context(
        [&](ModContext& context) { return (context.*Method)(std::forward<Arguments>(arguments)...); });
}

std::vector<ModOpenError> rescan_mod_folder() {
    std::vector<ModOpenError> errors = with_mod_context([](ModContext& context) {
        std::vector<ModOpenError> refused = context.scan_mod_folder(get_mods_folder());
        // Under the same hold as the scan: the order and enabled set must match the mods
        // just opened, and a menu thread may call into the registry at any time.
        context.load_mods_config();
        mod_registry().last_scan_refusals = refused;
        return refused;
    });
    for (const ModOpenError& error : errors) {
        // The path and the failing value come from the package: shown, never sent to the terminal.
        std::printf("Error opening mod %s: %s (%s)\n", printable_name(platform::path_to_utf8(error.path)).c_str(),
                    describe_mod_open_status(error.status).c_str(), printable_name(error.error_param).c_str());
    }
    return errors;
}

std::vector<ModOpenError> last_mod_scan_refusals() {
    const auto lock = detail::lock_mod_context();
    return mod_registry().last_scan_refusals;
}

void register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> bytes) {
    call_registry<&ModContext::register_embedded_mod>(mod_id, bytes);
}

void close_mods() {
    with_mod_context([](ModContext& context) {
        context.close_mods();
        // The refusals were of a scan whose packages are gone: a menu opened before the next
        // scan must not tell them as news of the folder.
        mod_registry().last_scan_refusals.clear();
    });
}

std::uint64_t register_content_type(ModContentType type) {
    return call_registry<&ModContext::register_content_type>(std::move(type));
}

bool register_container_type(std::string_view extension, std::vector<std::uint64_t> content_types,
                             bool requires_manifest) {
    return call_registry<&ModContext::register_container_type>(extension, std::move(content_types), requires_manifest);
}

std::string get_mod_id(std::uint64_t index) {
    return call_registry<&ModContext::get_mod_id>(index);
}

std::string get_mod_display_name(std::uint64_t index) {
    return call_registry<&ModContext::get_mod_display_name>(index);
}

std::filesystem::path get_mod_file_path(std::uint64_t index) {
    return call_registry<&ModContext::get_mod_file_path>(index);
}

ModVersion get_mod_version(std::uint64_t index) {
    return call_registry<&ModContext::get_mod_version>(index);
}

std::uint64_t get_mod_order_index(std::uint64_t index) {
    return call_registry<&ModContext::get_mod_order_index>(index);
}

std::pair<std::string, std::string> get_mod_dependency_id(std::uint64_t index, std::uint64_t import_index) {
    return call_registry<&ModContext::get_mod_dependency_id>(index, import_index);
}

DependencyStatus is_dependency_met(std::uint64_t index, const std::string& dependency_id) {
    return call_registry<&ModContext::is_dependency_met>(index, dependency_id);
}

bool is_mod_enabled(const std::string& mod_id) {
    return call_registry<&ModContext::is_mod_enabled>(mod_id);
}

bool is_mod_auto_enabled(const std::string& mod_id) {
    return call_registry<&ModContext::is_mod_auto_enabled>(mod_id);
}

std::string get_mod_id_from_filename(const std::filesystem::path& file_name) {
    return call_registry<&ModContext::get_mod_id_from_filename>(file_name);
}

std::filesystem::path get_mod_path(const std::string& mod_id) {
    return call_registry<&ModContext::get_mod_path>(mod_id);
}

std::uint64_t get_mod_order_index_by_id(const std::string& mod_id) {
    return call_registry<&ModContext::get_mod_order_index_by_id>(mod_id);
}

ConfigSchema get_mod_config_schema(const std::string& mod_id) {
    return call_registry<&ModContext::get_mod_config_schema>(mod_id);
}

std::vector<char> get_mod_thumbnail(const std::string& mod_id, const ThumbnailCheck& check, std::size_t head_bytes) {
    return call_registry<&ModContext::get_mod_thumbnail>(mod_id, check, head_bytes);
}

std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) {
    return call_registry<&ModContext::get_details_for_mod>(mod_id);
}

std::vector<ModDetails> get_mod_details(const std::string& game_id) {
    return call_registry<&ModContext::get_mod_details>(game_id);
}

void enable_mod(const std::string& mod_id, bool enabled) {
    call_registry<&ModContext::enable_mod>(mod_id, enabled, true);
}

void set_mod_index(const std::string& game_id, const std::string& mod_id, std::uint64_t index) {
    call_registry<&ModContext::set_mod_index>(game_id, mod_id, index);
}

void set_mod_config_value(std::uint64_t index, const std::string& option_id, ConfigValue value) {
    call_registry<&ModContext::set_mod_config_value>(index, option_id, std::move(value));
}

void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id, ConfigValue value) {
    call_registry<&ModContext::set_mod_config_value_by_id>(mod_id, option_id, std::move(value));
}

ConfigValue get_mod_config_value(std::uint64_t index, const std::string& option_id) {
    return call_registry<&ModContext::get_mod_config_value>(index, option_id);
}

ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id) {
    return call_registry<&ModContext::get_mod_config_value_by_id>(mod_id, option_id);
}

void end_config_thread() {
    call_registry<&ModContext::end_config_thread>();
}

void flush_config_saves() {
    call_registry<&ModContext::flush_config_saves>(false);
}

} // namespace mods
} // namespace plixo
