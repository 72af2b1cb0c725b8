// Rebuilding the registry's opened mods from the mods folder and the packages registered in
// memory.

#include <cstdio>
#include <system_error>

#include "plain_file_name.h"
#include "platform/paths.h"
#include "plixo/mod_context.h"

namespace plixo::mods {
namespace {

namespace fs = std::filesystem;

// Folders are opened as packages that carry any content and need a manifest.
const ModContainerType kFolderPackage{{}, true};

} // namespace

std::string describe_mod_open_error(const ModOpenError& error) {
    std::string text =
        printable_name(platform::path_to_utf8(error.path.filename())) + ": " + describe_mod_open_status(error.status);
    if (!error.error_param.empty()) {
        text += " (" + printable_name(error.error_param) + ")";
    }
    return text;
}

void ModContext::close_mods() {
    std::lock_guard lock(mod_lock_);
    // Content that is on goes off before its mod is forgotten, so that what a rescan enables
    // again starts from a clean renderer.
    for (ModHandle& mod : opened_mods_) {
        const std::string& id = mod.manifest.mod_id;
        if (enabled_mods_.contains(id) || auto_enabled_mods_.contains(id)) {
            run_disabled_callbacks(mod);
        }
    }
    opened_mods_by_id_.clear();
    opened_mods_by_filename_.clear();
    opened_mods_.clear();
    mod_order_.clear();
    mod_order_positions_.clear();
    opened_mod_ids_.clear();
    opened_config_names_.clear();
    enabled_mods_.clear();
    auto_enabled_mods_.clear();
}

void ModContext::add_opened_mod(ModManifest&& manifest, ConfigStorage&& config_storage,
                                std::vector<std::uint64_t>&& game_indexes,
                                std::vector<std::uint64_t>&& content_types) {
    std::lock_guard lock(mod_lock_);
    const std::uint64_t index = opened_mods_.size();
    opened_mods_by_id_.try_emplace(manifest.mod_id, index);
    opened_mods_by_filename_.try_emplace(manifest.mod_root_path.filename().native(), index);
    opened_mods_.emplace_back(*this, std::move(manifest), std::move(config_storage), std::move(game_indexes),
                              std::move(content_types));
    mod_order_.push_back(index);
}

std::vector<ModOpenError> ModContext::scan_mod_folder(const fs::path& mods_folder) {
    close_mods();
    std::vector<ModOpenError> errors;
    std::string error_param;

    // A folder the system refuses to open for lack of permission lists as empty. Any other
    // failure to list it (it is missing, or is a file) is named and opens nothing more from it.
    std::error_code error;
    fs::directory_iterator entry(mods_folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const fs::path& path = entry->path();
        std::error_code status_error;
        const fs::file_status status = entry->status(status_error);
        // An entry that vanished since the listing, or a link to nothing, is simply no mod.
        if (status_error && status_error != std::errc::no_such_file_or_directory) {
            std::printf("Could not read mod %s: %s\n", printable_name(platform::path_to_utf8(path)).c_str(),
                        status_error.message().c_str());
            continue;
        }
        const ModContainerType* container = nullptr;
        if (fs::is_regular_file(status)) {
            container = find_container_type(platform::path_to_utf8(path.extension()));
        } else if (fs::is_directory(status)) {
            container = &kFolderPackage;
        }
        if (container == nullptr) {
            std::printf("Skipping non-mod %s\n", printable_name(platform::path_to_utf8(path.filename())).c_str());
            continue;
        }
        std::printf("Opening mod %s\n", printable_name(platform::path_to_utf8(path.stem())).c_str());
        const ModOpenStatus opened =
            open_mod_from_path(path, error_param, container->supported_content_types, container->requires_manifest);
        if (opened != ModOpenStatus::Good) {
            errors.push_back(ModOpenError{path, opened, error_param});
        }
    }
    if (error) {
        std::printf("Could not list the mods folder %s: %s\n", platform::path_to_utf8(mods_folder).c_str(),
                    error.message().c_str());
    }

    for (const auto& [mod_id, bytes] : embedded_mods_) {
        if (opened_mods_by_id_.contains(mod_id)) {
            continue;
        }
        const ModOpenStatus opened = open_mod_from_memory(bytes, error_param, {}, true);
        if (opened != ModOpenStatus::Good) {
            errors.push_back(ModOpenError{platform::path_from_utf8(mod_id), opened, error_param});
        }
    }
    return errors;
}

} // namespace plixo::mods
