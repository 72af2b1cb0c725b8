#pragma once

// The registry's record of one opened mod: its manifest (with the package's file handle), its
// stored configuration values, thumbnail, the content it carries and the games it is for, and
// the state the game-start loader fills for its code.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plixo/mod_config_storage.h"
#include "plixo/mod_manifest.h"
#include "plixo/version.h"

namespace N64Plixo {
struct Context;
}

namespace plixo::mods {

class ModContext;

// The mod menu's summary of one mod: copies that stay valid after a rescan.
struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    ModVersion version;
    std::vector<std::string> authors;
    std::vector<ModDependency> dependencies; // required ones first, as in the manifest
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
};

// Movable, not copyable: it owns the package's file handle and the mod's translator input.
class ModHandle {
public:
    // Asks `context` whether each content type may be switched while a game runs.
    ModHandle(const ModContext& context, ModManifest&& manifest, ConfigStorage&& config_storage,
              std::vector<std::uint64_t>&& game_indexes, std::vector<std::uint64_t>&& content_types,
              std::vector<char>&& thumbnail);
    ~ModHandle();
    ModHandle(ModHandle&&) noexcept;
    ModHandle& operator=(ModHandle&&) noexcept;
    ModHandle(const ModHandle&) = delete;
    ModHandle& operator=(const ModHandle&) = delete;

    ModDetails get_details() const;

    ModManifest manifest;
    ConfigStorage config_storage;
    // The mod's code handle and the tables other mods link against (exports, native-library
    // exports and handles, events) join the record with the code loader.
    // Filled from the mod's symbol file at game start; empty until then.
    std::unique_ptr<N64Plixo::Context> translator_context;
    // One load address per section of the mod's code, filled at game start.
    std::vector<std::int32_t> section_load_addresses;
    std::vector<std::uint64_t> content_types; // ids of the registered content types the package carries
    std::vector<char> thumbnail;              // "thumb.dds", else "thumb.png", else empty
    std::vector<std::uint64_t> game_indexes;  // one per manifest game id, in the same order
    // Every carried content type may be switched while a game runs (true with none carried).
    bool runtime_toggleable = true;
};

} // namespace plixo::mods
