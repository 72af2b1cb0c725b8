#pragma once

// The mod registry: one object for the process that knows which mod packages exist, which
// are enabled and in which order, and that loads the code of enabled mods at game start.
//
// Only what the runtime's start-up and game start use lives here so far: the registry's
// paths, the folder scan, "mods.json" and the game-start load. No package is opened yet, so
// a scan reports nothing and a game start loads no mod code.
//
// Every call from outside the registry goes through plixo::mods::with_mod_context, which
// holds the registry's mutex for the call (see runtime_services.h).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plixo/game_registry.h"
#include "plixo/mod_status.h"

namespace plixo {

// One package the scan refused.
struct ModOpenError {
    std::filesystem::path path;
    mods::ModOpenStatus status = mods::ModOpenStatus::Good;
    std::string error_param;
};

// One mod that could not be loaded at game start.
struct ModLoadFailure {
    std::string mod_id;
    mods::ModLoadStatus status = mods::ModLoadStatus::Good;
    std::string details;
};

class ModContext;

// A kind of content a mod package can carry besides code (texture packs): the file that
// marks it in a package and what to do when such a mod is enabled, disabled or the mod order
// changes. Callbacks run with the registry's mutex held and receive the registry and the mod
// (named by its id until packages are opened).
struct ModContentType {
    std::string content_filename;
    bool allow_runtime_toggle = false;
    void (*on_enabled)(ModContext& context, const std::string& mod_id) = nullptr;
    void (*on_disabled)(ModContext& context, const std::string& mod_id) = nullptr;
    void (*on_reordered)(ModContext& context, const std::string& mod_id) = nullptr;
};

// A package extension (without its dot) and the content types such a package may hold.
struct ModContainerType {
    std::vector<std::uint64_t> content_types;
    bool code_container = false;
};

class ModContext {
public:
    ModContext();

    // Returns the new type's id.
    std::uint64_t register_content_type(ModContentType type);
    // False for an id that is not registered or an extension that contains a dot.
    bool register_container_type(std::string_view extension, std::vector<std::uint64_t> content_types,
                                 bool code_container);
    const std::vector<ModContentType>& content_types() const { return content_types_; }
    const ModContainerType* find_container_type(std::string_view extension) const;

    void set_mods_json_path(std::filesystem::path path) { mods_json_path_ = std::move(path); }
    void set_mod_config_directory(std::filesystem::path path) { mod_config_directory_ = std::move(path); }
    const std::filesystem::path& mods_json_path() const { return mods_json_path_; }
    const std::filesystem::path& mod_config_directory() const { return mod_config_directory_; }

    // Opens every package in `mods_folder`; returns the refusals in the order they happened.
    std::vector<ModOpenError> scan_mod_folder(const std::filesystem::path& mods_folder);
    // Applies "mods.json": the mod order and the enabled mods.
    void load_mods_config();
    // Loads the code of the enabled mods for `entry` into guest memory from `load_address`
    // on and links it; `used` receives the guest bytes the mods take. Returns the refusals.
    std::vector<ModLoadFailure> load_mods(const GameEntry& entry, std::uint8_t* rdram, std::uint32_t load_address,
                                          std::uint32_t& used);

private:
    std::filesystem::path mods_json_path_;
    std::filesystem::path mod_config_directory_;
    std::vector<ModContentType> content_types_;
    std::map<std::string, ModContainerType, std::less<>> container_types_;
};

} // namespace plixo
