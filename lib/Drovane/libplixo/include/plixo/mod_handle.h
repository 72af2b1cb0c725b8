#pragma once

// The registry's record of one opened mod: its manifest (with the package's file handle), its
// stored configuration values, the content it carries and the games it is for, and
// the state the game-start loader fills for its code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plixo/mod_code_handle.h"
#include "plixo/mod_config_storage.h"
#include "plixo/mod_manifest.h"
#include "plixo/mod_status.h"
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
              std::vector<std::uint64_t>&& game_indexes, std::vector<std::uint64_t>&& content_types);
    ~ModHandle();
    ModHandle(ModHandle&&) noexcept;
    ModHandle& operator=(ModHandle&&) noexcept;
    ModHandle(const ModHandle&) = delete;
    ModHandle& operator=(const ModHandle&) = delete;

    ModDetails get_details() const;

    // The linking tables, filled by the game-start loader from the mod's symbol file and
    // libraries, and read while other mods link against this one.

    std::size_t num_events() const;
    std::size_t num_exports() const;
    // The functions and events the symbol file exports, by name; a repeated name keeps its
    // first index.
    void populate_exports();
    void populate_events();
    // A function the mod exports: its translated code first, then its native libraries.
    // False for a name it does not export, or before its code was created.
    bool get_export_function(const std::string& name, GenericFunction& function) const;
    // The global index of an event the mod provides. False for a name it does not provide, or
    // before its code was created.
    bool get_global_event_index(const std::string& name, std::size_t& index) const;
    // Loads `library` (its name with the system's library extension) from the folder that
    // holds the package, checks its API version and adds its exports to the mod's native
    // exports, which all the mod's libraries share: a name exported twice, even by two
    // libraries, is DuplicateExport. The library stays in native_library_handles also when
    // this fails. The error parameter names the file, with ":" and the API version or the
    // missing export where that is what failed, or the duplicate name.
    CodeModLoadStatus load_native_library(const NativeLibraryManifest& library, std::string& error_param);

    // A replacement takes over a translated function by overwriting its entry with
    // mov rax, target; jmp rax (12 bytes) through the writable view of its code block; the
    // rest of the 16 bytes it claims is left as it was. InternalError, with nothing written,
    // when `code` is not in a live code block or its function has fewer than 16 bytes from
    // there. The caller keeps the 16 bytes from before to restore them.
    //
    // When direct callers of the function keep registers in host registers across their
    // calls because the function leaves them alone in the context, the jump goes to a stub
    // that calls the target and then puts those registers back as they were, so the callers
    // stay right whatever the target does with them.
    static CodeModLoadStatus patch_function_with_jump(plixo_func* code, GenericFunction target);
    static CodeModLoadStatus restore_function_bytes(plixo_func* code, const std::array<std::uint8_t, 16>& saved);
    // The bytes at the entry of `code` as they stand, read through the same checked view.
    static CodeModLoadStatus save_function_bytes(plixo_func* code, std::array<std::uint8_t, 16>& saved);

    ModManifest manifest;
    ConfigStorage config_storage;
    // The mod's code, created by the game-start loader; null until then.
    std::unique_ptr<ModCodeHandle> code_handle;
    // Filled from the mod's symbol file at game start; empty until then.
    std::unique_ptr<N64Plixo::Context> translator_context;
    // One load address per section of the mod's code, filled at game start.
    std::vector<std::int32_t> section_load_addresses;
    std::vector<std::uint64_t> content_types; // ids of the registered content types the package carries
    std::unordered_map<std::string, std::size_t> exports_by_name; // to the function index
    std::unordered_map<std::string, plixo_func*> native_library_exports;
    std::unordered_map<std::string, std::size_t> events_by_name; // to the mod's own event index
    // In load order. Declared after code_handle, so they are freed before it.
    std::vector<std::unique_ptr<DynamicLibrary>> native_library_handles;
    std::vector<std::uint64_t> game_indexes; // one per manifest game id, in the same order
    // Every carried content type may be switched while a game runs (true with none carried).
    bool runtime_toggleable = true;
};

} // namespace plixo::mods
