// Opening one mod package (a zip archive in a file or in memory, or a folder) into a record of
// the registry: file handle, manifest, duplicate and game checks, carried content, stored
// configuration values. The thumbnail stays in the package until it is asked for.

#include <algorithm>
#include <memory>
#include <system_error>

#include "package_mod_id.h"
#include "platform/paths.h"
#include "plixo/mod_context.h"

namespace plixo::mods {
namespace {

// A package without "mod.json" that may go without one (a texture pack): named after its
// package, for every registered game.
void fill_default_manifest(ModManifest& manifest, const std::unordered_map<std::string, std::uint64_t>& games) {
    std::vector<std::pair<std::uint64_t, std::string>> by_index;
    for (const auto& [game_id, index] : games) {
        by_index.emplace_back(index, game_id);
    }
    std::sort(by_index.begin(), by_index.end());
    for (auto& [index, game_id] : by_index) {
        manifest.mod_game_ids.push_back(std::move(game_id));
    }
    manifest.mod_id = package_mod_id(manifest.mod_root_path);
    manifest.display_name = manifest.mod_id;
    manifest.authors = {"Unknown"};
    manifest.minimum_plixo_version = ModVersion{0, 0, 0, {}};
    manifest.version = ModVersion{0, 0, 0, {}};
    manifest.enabled_by_default = true;
}

} // namespace

ModOpenStatus ModContext::open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                             const std::vector<std::uint64_t>& content_types, bool requires_manifest) {
    ModManifest manifest;
    manifest.mod_root_path = path;
    error_param.clear();

    // On Windows such a name opens a device, never the package; a pack made elsewhere under it
    // would break there, and its id would name a device as its configuration file.
    if (platform::is_device_name(platform::path_to_utf8(path.filename()))) {
        error_param = "a name Windows reserves for a device";
        return ModOpenStatus::NotAFileOrFolder;
    }

    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return ModOpenStatus::DoesNotExist;
    }
    ModOpenStatus handle_status = ModOpenStatus::Good;
    if (std::filesystem::is_regular_file(status)) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, handle_status);
    } else if (std::filesystem::is_directory(status)) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, handle_status);
    } else {
        return ModOpenStatus::NotAFileOrFolder;
    }
    if (handle_status != ModOpenStatus::Good) {
        return handle_status;
    }
    return open_mod(std::move(manifest), error_param, content_types, requires_manifest);
}

ModOpenStatus ModContext::open_mod_from_memory(std::span<const std::uint8_t> bytes, std::string& error_param,
                                               const std::vector<std::uint64_t>& content_types,
                                               bool requires_manifest) {
    ModManifest manifest;
    error_param.clear();
    ModOpenStatus handle_status = ModOpenStatus::Good;
    manifest.file_handle = std::make_unique<ZipModFileHandle>(bytes, handle_status);
    if (handle_status != ModOpenStatus::Good) {
        return handle_status;
    }
    return open_mod(std::move(manifest), error_param, content_types, requires_manifest);
}

ModOpenStatus ModContext::open_mod(ModManifest&& manifest, std::string& error_param,
                                   const std::vector<std::uint64_t>& content_types, bool requires_manifest) {
    ModFileHandle& handle = *manifest.file_handle;
    bool has_manifest = false;
    const std::vector<char> manifest_bytes = handle.read_file("mod.json", has_manifest);
    if (has_manifest) {
        if (const ModOpenStatus status = parse_mod_manifest(manifest, manifest_bytes, error_param);
            status != ModOpenStatus::Good) {
            return status;
        }
    } else if (requires_manifest) {
        return ModOpenStatus::NoManifest;
    } else {
        fill_default_manifest(manifest, registered_games_);
    }

    // The id stays taken even when a later step refuses the package, so a second package
    // with that id is refused as a duplicate whichever of them is at fault.
    if (!opened_mod_ids_.insert(manifest.mod_id).second) {
        error_param = manifest.mod_id;
        return ModOpenStatus::DuplicateMod;
    }
    // Ids the file system takes for one name ("Alpha" and "alpha" on Windows) would share one
    // configuration file and overwrite each other's values: the later one is a duplicate too.
    const std::filesystem::path config_name = mod_config_file_name(manifest.mod_id);
    if (const auto [taken, fresh] = opened_config_names_.try_emplace(file_name_key_(config_name), manifest.mod_id);
        !fresh) {
        error_param = manifest.mod_id + ", whose configuration file is that of " + taken->second;
        return ModOpenStatus::DuplicateMod;
    }

    std::vector<std::uint64_t> game_indexes;
    for (const std::string& game_id : manifest.mod_game_ids) {
        const auto game = registered_games_.find(game_id);
        if (game == registered_games_.end()) {
            error_param = game_id;
            return ModOpenStatus::WrongGame;
        }
        game_indexes.push_back(game->second);
    }

    std::vector<std::uint64_t> carried;
    auto probe = [&](std::uint64_t id) {
        if (handle.file_exists(content_types_[id].content_filename)) {
            carried.push_back(id);
        }
    };
    if (content_types.empty()) {
        for (std::uint64_t id = 0; id < content_types_.size(); ++id) {
            probe(id);
        }
    } else {
        for (const std::uint64_t id : content_types) {
            if (id < content_types_.size()) {
                probe(id);
            }
        }
    }

    // A missing, damaged or foreign configuration file leaves the options at their defaults.
    ConfigStorage storage;
    read_mod_config_storage(mod_config_directory_ / config_name, manifest.mod_id, storage, manifest.config_schema);

    add_opened_mod(std::move(manifest), std::move(storage), std::move(game_indexes), std::move(carried));
    return ModOpenStatus::Good;
}

} // namespace plixo::mods
