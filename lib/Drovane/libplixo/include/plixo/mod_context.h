#pragma once

// The mod registry: the one object of the process that knows which kinds of mod content and
// package exist, which games mods may target, which packages were opened (one ModHandle per
// mod), the user's mod order and the enabled mods, and the state of mod code loaded at game
// start.
//
// Every call from outside the registry goes through the plixo::mods forwarders of
// runtime_services.h, which hold the runtime's mods mutex for the call; nothing here takes
// that mutex. Locks nest as: the mods mutex, then mod_lock (which guards the opened mods,
// their indexes, the order and the enabled sets against the configuration save thread), then
// config_lock (which guards the mods' configuration values). Content-type callbacks run under
// the mods mutex and call the registry they are given directly, never a forwarder.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <N64Plixo/hook_trampoline.h>

#include "platform/paths.h"
#include "plixo/game_registry.h"
#include "plixo/mod_config_storage.h"
#include "plixo/mod_handle.h"
#include "plixo/mod_manifest.h"
#include "plixo/mod_status.h"
#include "plixo/overlays.h"

namespace plixo::mods {

class ModContext;

// A kind of mod content (code, texture packs): the member whose presence in a package marks
// it, and what to do when a mod carrying it is switched on or off, or the mod order changes.
// Null callbacks are skipped.
struct ModContentType {
    std::string content_filename;
    bool allow_runtime_toggle = false; // may change state while mods are loaded for a game
    void (*on_enabled)(ModContext& context, ModHandle& mod) = nullptr;
    void (*on_disabled)(ModContext& context, ModHandle& mod) = nullptr;
    void (*on_reordered)(ModContext& context) = nullptr;
};

// Decides from a thumbnail's size as its package states it and the thumbnail's first bytes
// whether the thumbnail is read (and handed out) whole.
using ThumbnailCheck = std::function<bool(std::uint64_t size, std::span<const std::uint8_t> head)>;

// A package file extension: the content types such a package may carry (empty: every
// registered one) and whether it is refused without a "mod.json".
struct ModContainerType {
    std::vector<std::uint64_t> supported_content_types;
    bool requires_manifest = true;
};

// One package a scan refused.
struct ModOpenError {
    std::filesystem::path path; // for a package registered in memory: its mod id
    ModOpenStatus status = ModOpenStatus::Good;
    std::string error_param;
};

// The refusal as the player reads it: the package's file name (for a package registered in
// memory, its mod id), the status text and, when there is one, the failing value in brackets,
// as in "other.pxm: Mod is for a different game (other.game)". Control characters of the name and
// the value are escaped.
std::string describe_mod_open_error(const ModOpenError& error);

// One mod that could not be loaded at game start.
struct ModLoadFailure {
    std::string mod_id;
    ModLoadStatus status = ModLoadStatus::Good;
    std::string details;
};

// One hook point of the game: the entry or the return of a function, named by its section's
// ROM address and its address as linked (not where it was loaded).
struct HookDefinition {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;
    friend bool operator==(const HookDefinition&, const HookDefinition&) = default;
};

struct HookDefinitionHash {
    std::size_t operator()(const HookDefinition& hook) const {
        return std::hash<std::uint64_t>{}((std::uint64_t{hook.section_rom} << 32 | hook.function_vram) * 2 +
                                          (hook.at_return ? 1 : 0));
    }
};

// A game function whose translated entry a mod's replacement overwrote: the bytes that stood
// there, to restore them, and the mod that replaced it.
struct PatchedFunction {
    std::array<std::uint8_t, 16> saved_bytes{};
    std::string mod_id;
};

// Game function entries patched with a jump into functions translated again for hooks, each
// with the bytes that stood there before.
using HookJumps = std::unordered_map<plixo_func*, std::array<std::uint8_t, 16>>;

// Whether a dependency of a mod was loaded for the running game in a version it accepts.
enum class DependencyStatus : std::int32_t {
    Met = 0,
    NotDeclared = 1,  // the asking mod's manifest does not list it
    NotLoaded = 2,    // no mod with that id was loaded at game start
    OlderVersion = 3, // loaded, but older than the manifest asks for
};

inline constexpr std::uint64_t kNoIndex = ~std::uint64_t{0};

// How long the configuration save thread waits after the last request of a burst before it
// writes: a slider dragged through many values costs one write per file.
inline constexpr std::chrono::microseconds kConfigSaveDelay{1'000'000};

struct ConfigSaveQueue;

class ModContext {
public:
    // An empty registry that knows the code content type (id 0, "mod_syms.bin") and the
    // ".pxm" container, which carries any content and needs a manifest, with its
    // configuration save thread running. Throws std::system_error when the thread cannot start.
    explicit ModContext(std::chrono::microseconds config_save_delay = kConfigSaveDelay);
    // Ends the save thread (end_config_thread) and frees everything.
    ~ModContext();
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;

    // Registration, before the first scan.

    // Returns the new type's id: its position in registration order.
    std::uint64_t register_content_type(ModContentType type);
    // Registers the package extension `extension` (without its dot; stored as "." + extension).
    // False, with nothing changed, for an unknown content type id, an extension holding a dot,
    // or one registered before.
    bool register_container_type(std::string_view extension, std::vector<std::uint64_t> content_types,
                                 bool requires_manifest);
    // The next game index for a new id; a repeated id keeps its first index.
    void register_game(const std::string& game_id);
    // A zip archive in memory opened at the end of every scan; `bytes` must outlive the
    // registry. A repeated id keeps its first archive.
    void register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> bytes);
    // Where "mods.json" and the mods' configuration files are written; until they are set,
    // nothing is written. The save thread reads them under mod_lock.
    void set_mods_json_path(std::filesystem::path path);
    void set_mod_config_directory(std::filesystem::path path);

    // How this system's file names compare (platform::file_name_key); a test gives the
    // comparison of another system. Set before a scan.
    using FileNameKey = std::filesystem::path (*)(const std::filesystem::path&);
    void set_file_name_key(FileNameKey key) { file_name_key_ = key; }

    const std::filesystem::path& mods_json_path() const { return mods_json_path_; }
    const std::filesystem::path& mod_config_directory() const { return mod_config_directory_; }
    const std::vector<ModContentType>& content_types() const { return content_types_; }
    // The container registered under `key` ("." + extension), or null.
    const ModContainerType* find_container_type(std::string_view key) const;
    bool is_content_runtime_toggleable(std::uint64_t content_type) const;
    const std::vector<ModHandle>& opened_mods() const { return opened_mods_; }
    std::uint64_t active_game_index() const { return active_game_index_; }
    std::uint64_t num_events() const { return num_events_; }

    // Opening packages. Each returns Good or why the package was refused, with `error_param`
    // naming the failing manifest field or value, the duplicate mod id or the unknown game id.
    // `content_types` lists the content types such a package may carry (empty: all).

    ModOpenStatus open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                     const std::vector<std::uint64_t>& content_types, bool requires_manifest);
    // `bytes` must stay alive while the mod stays opened.
    ModOpenStatus open_mod_from_memory(std::span<const std::uint8_t> bytes, std::string& error_param,
                                       const std::vector<std::uint64_t>& content_types, bool requires_manifest);
    // The common part: `manifest` carries the package's path and file handle.
    ModOpenStatus open_mod(ModManifest&& manifest, std::string& error_param,
                           const std::vector<std::uint64_t>& content_types, bool requires_manifest);
    // The opener's last step: appends the mod's record and indexes it by id and file name.
    void add_opened_mod(ModManifest&& manifest, ConfigStorage&& config_storage,
                        std::vector<std::uint64_t>&& game_indexes, std::vector<std::uint64_t>&& content_types);

    // Forgets every opened mod, releasing the package files; registrations and paths stay.
    void close_mods();
    // Forgets the opened mods, then opens every package directly in `mods_folder` (in the
    // order the folder lists them), then the packages registered in memory whose id no
    // package of the folder took. Prints one line per entry; returns the refusals in the order
    // they happened. A folder or entry that cannot be read is named on one line and opens
    // nothing.
    std::vector<ModOpenError> scan_mod_folder(const std::filesystem::path& mods_folder);
    // Applies "mods.json" after a scan: mods it does not list come first in scan order, then
    // the listed ones in its order; the mods it lists as enabled are enabled, and so is every
    // mod it does not list whose manifest enables it by default. Nothing is saved.
    void load_mods_config();
    // Fills the order positions anew from the mod order.
    void rebuild_mod_order_positions();

    // Enabling and ordering (by mod id; an id that is not opened changes nothing). While mods
    // are loaded for a game only mods whose content can all be switched at run time, and that
    // are for that game, change state. Content-type callbacks run while mods are loaded, and
    // for content that can be switched at run time also before (so texture packs follow at
    // once). `save` queues a write of "mods.json", also when nothing changed.
    void enable_mod(const std::string& mod_id, bool enabled, bool save);
    // Moves the mod before the mod that is now at `index` among the mods visible for
    // `game_id` (all mods when it is empty), or last; then runs the reorder callbacks of its
    // content types and queues a write of "mods.json".
    void set_mod_index(const std::string& game_id, const std::string& mod_id, std::uint64_t index);
    // The game-start loader's step for one mod it loads: checks the program version against
    // the mod's minimum (MinimumVersionNotMet with that version's text in `error_param`),
    // then runs the enable callbacks of the mod's content.
    ModLoadStatus load_mod(ModHandle& mod, std::string& error_param);

    // Configuration values. The setters store a value only when it fits the option (the
    // alternative of its type; an Enum index below its number of choices) and always queue a
    // write of the mod's configuration file. The getters answer the stored value, else the
    // option's default, else none. Indexes beyond the opened mods and unknown ids do nothing
    // or answer none.
    void set_mod_config_value(std::uint64_t index, const std::string& option_id, ConfigValue value);
    void set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id, ConfigValue value);
    ConfigValue get_mod_config_value(std::uint64_t index, const std::string& option_id) const;
    ConfigValue get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id) const;

    // Ends the configuration save thread once it has written what is pending; requests made
    // afterwards are not written. The runtime calls it at shutdown; later calls do nothing.
    void end_config_thread();
    // Writes what the save thread holds now (every request queued before this call, from any
    // thread), without its quiet period, and returns once it is written (or has failed, and stays
    // pending); the thread goes on. Does nothing once the thread has ended. Safe beside
    // end_config_thread without the registry's mutex: the forced end calls it so, as the `last`
    // write, whose failure is told as changes lost rather than kept for a later write.
    void flush_config_saves(bool last = false);

    // Loads the code of the enabled mods for `entry` into guest memory from `load_address`
    // on and links it; `used` receives the guest bytes the mods take. Returns the refusals,
    // all of one step, after undoing what the load had done (unload_mods); empty on success.
    // After a load that replaced a game function a further one is refused with the line
    // "Mods already loaded!" and changes nothing.
    std::vector<ModLoadFailure> load_mods(const GameEntry& entry, std::uint8_t* rdram, std::uint32_t load_address,
                                          std::uint32_t& used);
    // Undoes a load: restores every replaced game function's entry, unbinds the mod functions
    // from the function lookup (giving back what was bound there before), empties the hook
    // slots, the event table and the trampolines, then frees the mods' code and libraries,
    // which nothing reaches any more.
    void unload_mods();

    // The load's steps, one mod at a time; each answers Good or why the mod failed.

    // The missing and too old required dependencies of `mod` among the mods chosen for this
    // game, each with the dependency's id or the versions compared.
    void check_dependencies(ModHandle& mod, std::vector<std::pair<ModLoadStatus, std::string>>& out);
    // Reads the mod's symbol file and binary and places its sections in guest memory from
    // `load_address` on; `ram_used` receives the bytes taken. Everything the files say about
    // where bytes go is checked first: on FailedToParseSyms `error_param` names the section
    // (or is empty when the symbol file itself was refused) and nothing was written.
    CodeModLoadStatus load_mod_code(std::uint8_t* rdram, const overlays::SectionVromMap& section_map, ModHandle& mod,
                                    std::uint32_t load_address, bool rom_available, std::uint32_t& ram_used,
                                    std::string& error_param);
    // Creates the mod's code (translated now, or its offline library), loads its native
    // libraries and binds each of its functions at its loaded address in the function lookup.
    CodeModLoadStatus init_mod_code(ModHandle& mod, std::uint32_t base_event_index, std::string& error_param);
    // Links the mod: its calls of game functions, imports, event callbacks, hooks, section
    // addresses, and replacements of game functions (their entries patched with a jump).
    CodeModLoadStatus resolve_mod_code_links(ModHandle& mod, std::uint64_t mod_index,
                                             const overlays::PatchedFunctionMap& base_patched,
                                             std::string& error_param);
    // Hooks the game functions that mods hook and no mod replaces: translates them again with
    // the hook calls and patches their entries with jumps to the new code (recorded, and undone
    // by unload_mods). Hooks on functions the runtime's patch code replaces go to that code.
    // `base_hooks` is sorted by section ROM address, then function address. On failure no
    // entry is left jumping into hook code.
    std::vector<ModLoadFailure>
    apply_mod_patches(const std::vector<std::pair<HookDefinition, std::uint64_t>>& base_hooks,
                      const overlays::SectionVromMap& section_map, const overlays::PatchedFunctionMap& base_patched,
                      std::span<const std::uint8_t> code_image);

    // What a load established, for the queries of the runtime and the tests.
    const std::unordered_map<plixo_func*, PatchedFunction>& patched_functions() const { return patched_functions_; }
    std::size_t hook_slot_count() const { return hook_slots_.size(); }
    const std::vector<std::uint64_t>& code_mods() const { return code_mods_; }
    // The game functions translated again for hooks (null when none), and the entries that
    // jump into them.
    const LivePlixoilerCodeHandle* base_hook_code() const { return base_hook_code_.get(); }
    const LivePlixoilerCodeHandle* patch_hook_code() const { return patch_hook_code_.get(); }
    const HookJumps& base_hook_jumps() const { return base_hook_jumps_; }

    // Queries. By index (a mod's row in the opened mods): an index beyond them gets the empty
    // answer (empty text or path, the invalid version, kNoIndex, NotLoaded). By id: an id that
    // is not opened gets the empty answer stated.

    std::size_t get_mod_count() const { return opened_mods_.size(); }
    std::string get_mod_id(std::uint64_t index) const;
    std::string get_mod_display_name(std::uint64_t index) const;
    std::filesystem::path get_mod_file_path(std::uint64_t index) const;
    ModVersion get_mod_version(std::uint64_t index) const;
    std::uint64_t get_mod_order_index(std::uint64_t index) const;
    // The mod an import of the mod's code comes from, and the import's name.
    std::pair<std::string, std::string> get_mod_dependency_id(std::uint64_t index, std::uint64_t import_index) const;
    DependencyStatus is_dependency_met(std::uint64_t index, const std::string& dependency_id) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    // The id of the mod opened from the package file `file_name` (extension included, letter
    // case exact); empty when none.
    std::string get_mod_id_from_filename(const std::filesystem::path& file_name) const;
    std::filesystem::path get_mod_path(const std::string& mod_id) const;
    std::uint64_t get_mod_order_index_by_id(const std::string& mod_id) const;
    // References into the registry, valid until the next scan.
    const ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    // The thumbnail's encoded bytes ("thumb.dds", else "thumb.png"), read from the package when
    // asked: a registry of hundreds of packages holds none of them. Empty when there is none.
    // With a `check`, only the member's stated size and first `head_bytes` bytes are read before
    // it decides: a thumbnail it refuses reads as empty and nothing more of it is read, and the
    // bytes read whole are handed out only when they pass it too (a package may change between
    // the two reads).
    std::vector<char> get_mod_thumbnail(const std::string& mod_id, const ThumbnailCheck& check = {},
                                        std::size_t head_bytes = 0) const;
    // Bytes of thumbnails read from packages since the registry was made, first bytes included.
    std::uint64_t get_thumbnail_bytes_read() const { return thumbnail_bytes_read_; }
    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id) const;
    // Every mod for `game_id` (all mods when it is empty; none when it is not registered), in
    // the mod order.
    std::vector<ModDetails> get_mod_details(const std::string& game_id) const;

private:
    friend void register_code_mod(ModContext& context, ModHandle& mod);
    friend void mod_config_thread_proc(ModContext& context);

    const ModHandle* find_opened_mod(const std::string& mod_id) const;
    // The content-type callbacks of a mod, for the types whose callbacks may run now.
    void run_enabled_callbacks(ModHandle& mod);
    void run_disabled_callbacks(ModHandle& mod);
    // Adds the required dependencies of `mod_id`, transitively through opened mods, to `into`;
    // `on_added` (when set) gets each newly added one that is opened.
    template <class OnAdded>
    void collect_required_dependencies(const std::string& mod_id, std::unordered_set<std::string>& into,
                                       OnAdded&& on_added);
    // The save thread's step after a burst: writes the pending mods' files and "mods.json".
    // What could not be written stays pending; returns the path of the first file that failed
    // and why, for the player (empty when everything was written).
    std::string write_pending_config(std::unordered_set<std::string>& pending_mods, bool& save_mods_json);

    std::vector<ModContentType> content_types_;
    std::unordered_map<std::string, ModContainerType> container_types_;
    std::unordered_map<std::string, std::uint64_t> registered_games_;
    std::unordered_map<std::string, std::span<const std::uint8_t>> embedded_mods_;
    std::vector<ModHandle> opened_mods_; // a mod's position here is its index
    std::unordered_map<std::string, std::uint64_t> opened_mods_by_id_;
    // By the last component of the package path; packages opened from memory share the empty name.
    std::unordered_map<std::filesystem::path::string_type, std::uint64_t> opened_mods_by_filename_;
    std::vector<std::uint64_t> mod_order_;           // every mod index once, in the user's order
    std::vector<std::uint64_t> mod_order_positions_; // mod index to its position in mod_order
    std::mutex mod_lock_;
    // Ids the opener's duplicate check accepted, including those refused afterwards.
    std::unordered_set<std::string> opened_mod_ids_;
    // The same ids by their configuration file's name as the file system compares names.
    std::map<std::filesystem::path, std::string> opened_config_names_;
    FileNameKey file_name_key_ = platform::file_name_key;
    std::unordered_set<std::string> enabled_mods_;
    std::unordered_set<std::string> auto_enabled_mods_; // required dependencies of enabled mods
    // What the code loader fills at game start: the mods loaded and those with code among
    // them. The patched functions, hook slots, trampolines and regenerated code join them.
    std::unordered_map<std::string, std::uint64_t> loaded_mods_by_id_;
    // Guards config_thread_: the forced end's flush reaches it without the registry's mutex,
    // while the orderly end may be ending the thread.
    std::mutex config_thread_mutex_;
    std::thread config_thread_;
    std::unique_ptr<ConfigSaveQueue> config_queue_;
    std::filesystem::path mods_json_path_;
    std::filesystem::path mod_config_directory_;
    mutable std::mutex config_lock_; // guards every opened mod's config_storage
    std::chrono::microseconds config_save_delay_;
    std::vector<std::uint64_t> code_mods_;
    std::unordered_map<plixo_func*, PatchedFunction> patched_functions_;
    std::unordered_map<HookDefinition, std::uint64_t, HookDefinitionHash> hook_slots_; // to the slot index
    std::vector<bool> processed_hook_slots_; // the slot is served by a mod's replacement function
    std::vector<N64Plixo::HookTrampoline> hook_trampolines_;
    // Each guest address init_mod_code bound, with what the function lookup held there before.
    std::vector<std::pair<std::uint32_t, plixo_func*>> bound_functions_;
    // Hooked game functions translated again: over the game's code, and over the runtime's
    // patch code. Each handle lives while any entry in its jumps table points into it.
    std::unique_ptr<LivePlixoilerCodeHandle> base_hook_code_;
    std::unique_ptr<LivePlixoilerCodeHandle> patch_hook_code_;
    HookJumps base_hook_jumps_;
    HookJumps patch_hook_jumps_;
    const ConfigSchema empty_config_schema_{};
    mutable std::uint64_t thumbnail_bytes_read_ = 0; // counted under the mods mutex, as every query
    std::uint64_t num_events_ = 0;
    std::uint64_t active_game_index_ = kNoIndex; // kNoIndex while no mods are loaded
};

// The code content type's enable callback: during the game-start load it lists the mod among
// the mods whose code is loaded; at any other time it does nothing.
void register_code_mod(ModContext& context, ModHandle& mod);

// "section: 0x" + the section's ROM address in lower-case hexadecimal + " func: 0x" + the
// function's address in lower-case hexadecimal of 8 digits: how a replaced or hooked game
// function is named in load failures.
std::string describe_function_location(std::uint32_t section_rom, std::uint32_t function_vram);

// Where an import from an optional dependency that is absent is bound (through a trampoline
// whose constant holds the import index in its upper and the mod index in its lower 32 bits):
// reports that the mod called it and ends the program with status 1.
[[noreturn]] void unmet_dependency_handler(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t constant);

// The configuration save thread's body: collects requests until one second (the registry's
// save delay) passes without one, writes each requested mod's configuration file once and
// "mods.json" when asked, and goes back to waiting. A file that cannot be written stays
// pending and is tried again after a pause (one save delay, doubling with every further
// failure up to 30 of them), whether or not another request comes; the player is told once,
// through report_error, when a run of failures begins. At the end request it writes what is
// pending, then returns.
void mod_config_thread_proc(ModContext& context);

} // namespace plixo::mods
