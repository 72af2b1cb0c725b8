/*
 * Sets up and tears down the mod context, keeps its registries of content types, container types,
 * games and embedded mods, and answers queries about opened mods. A mod is addressed by its index
 * in opened_mods_, and the maps keyed by id or file name lead to that index. loaded_mods_by_id_ is
 * a separate map, so an opened mod can still count as not loaded. Queries report an unknown mod
 * through an empty value, null or kNoIndex. The two path setters take mod_lock_; the registrations
 * and queries here take no lock.
 */
#include "plixo/mod_context.h"

#include <algorithm>
#include <functional>

#include "N64Plixo/context.h"
#include "config_save_queue.h"
#include "plixo/mod_patching.h"

namespace plixo::mods {

ModContext::ModContext(std::chrono::microseconds config_save_delay)
    : config_queue_(std::make_unique<ConfigSaveQueue>()), config_save_delay_(config_save_delay) {
    // Code mods: a package carries code when it holds the mod's symbol file. Code cannot be
    // swapped while the game runs, so such mods change state only before a game starts.
    register_content_type(ModContentType{"mod_syms.bin", false, &register_code_mod, nullptr, nullptr});
    register_container_type("pxm", {}, true);
    // The thread receives a reference to this object, so it starts last, once the queue, the delay
    // and the built-in types are in place.
    config_thread_ = std::thread(mod_config_thread_proc, std::ref(*this));
}

ModContext::~ModContext() {
    // The thread works on this object, so it ends before anything is undone. Destroying a
    // std::thread that is still joinable would also terminate the program.
    end_config_thread();
    // Game functions must not keep jumping into hook code that is freed with the registry.
    restore_hook_jumps(base_hook_jumps_);
    restore_hook_jumps(patch_hook_jumps_);
    for (N64Plixo::HookTrampoline& trampoline : hook_trampolines_) {
        N64Plixo::free_hook_trampoline(trampoline);
    }
}

void ModContext::set_mods_json_path(std::filesystem::path path) {
    std::lock_guard lock(mod_lock_);
    mods_json_path_ = std::move(path);
}

void ModContext::set_mod_config_directory(std::filesystem::path path) {
    std::lock_guard lock(mod_lock_);
    mod_config_directory_ = std::move(path);
}

// The id returned is the type's position in content_types_, which other methods use directly as a
// subscript. Types must therefore keep their places once registered.
std::uint64_t ModContext::register_content_type(ModContentType type) {
    content_types_.push_back(std::move(type));
    return content_types_.size() - 1;
}

bool ModContext::register_container_type(std::string_view extension, std::vector<std::uint64_t> content_types,
                                         bool requires_manifest) {
    // An empty list passes this test, which is how the constructor registers "pxm" without naming
    // content types. Otherwise each id must already be registered, so content types come first.
    const bool known_types = std::all_of(content_types.begin(), content_types.end(),
                                         [&](std::uint64_t id) { return id < content_types_.size(); });
    if (!known_types || extension.find('.') != std::string_view::npos) {
        return false;
    }
    // The key gets its dot here: "pxm" is stored as ".pxm", and an extension that brings its own
    // dot was refused above. A second registration of the same extension returns false and leaves
    // the first in place.
    return container_types_
        .try_emplace("." + std::string(extension), ModContainerType{std::move(content_types), requires_manifest})
        .second;
}

void ModContext::register_game(const std::string& game_id) {
    // The size is taken before the insertion, so the first game gets 0 and the second 1.
    // Registering a game again keeps its index, which mods hold in game_indexes.
    registered_games_.try_emplace(game_id, registered_games_.size());
}

void ModContext::register_embedded_mod(const std::string& mod_id, std::span<const std::uint8_t> bytes) {
    embedded_mods_.try_emplace(mod_id, bytes);
}

// The key includes the leading dot, so ".pxm" is found and "pxm" is not.
const ModContainerType* ModContext::find_container_type(std::string_view key) const {
    const auto it = container_types_.find(std::string(key));
    return it != container_types_.end() ? &it->second : nullptr;
}

bool ModContext::is_content_runtime_toggleable(std::uint64_t content_type) const {
    return content_type < content_types_.size() && content_types_[content_type].allow_runtime_toggle;
}

// Inverts mod_order_: an order of {2, 0, 1} gives the positions {1, 2, 0}, so mod 0 is second. It
// must run after each change to mod_order_, or get_mod_order_index answers from the old order. A
// mod the order leaves out keeps kNoIndex.
void ModContext::rebuild_mod_order_positions() {
    mod_order_positions_.assign(opened_mods_.size(), kNoIndex);
    for (std::size_t position = 0; position < mod_order_.size(); ++position) {
        if (mod_order_[position] < mod_order_positions_.size()) {
            mod_order_positions_[mod_order_[position]] = position;
        }
    }
}

void register_code_mod(ModContext& context, ModHandle& mod) {
    // The index comes from loaded_mods_by_id_, so the mod must be entered there before this runs;
    // otherwise nothing is added.
    const auto loaded = context.loaded_mods_by_id_.find(mod.manifest.mod_id);
    if (loaded != context.loaded_mods_by_id_.end()) {
        context.code_mods_.push_back(loaded->second);
    }
}

// Queries.

const ModHandle* ModContext::find_opened_mod(const std::string& mod_id) const {
    const auto it = opened_mods_by_id_.find(mod_id);
    return it != opened_mods_by_id_.end() ? &opened_mods_[it->second] : nullptr;
}

std::string ModContext::get_mod_id(std::uint64_t index) const {
    return index < opened_mods_.size() ? opened_mods_[index].manifest.mod_id : std::string();
}

std::string ModContext::get_mod_display_name(std::uint64_t index) const {
    return index < opened_mods_.size() ? opened_mods_[index].manifest.display_name : std::string();
}

std::filesystem::path ModContext::get_mod_file_path(std::uint64_t index) const {
    return index < opened_mods_.size() ? opened_mods_[index].manifest.mod_root_path : std::filesystem::path();
}

ModVersion ModContext::get_mod_version(std::uint64_t index) const {
    return index < opened_mods_.size() ? opened_mods_[index].manifest.version : ModVersion();
}

std::uint64_t ModContext::get_mod_order_index(std::uint64_t index) const {
    return index < mod_order_positions_.size() ? mod_order_positions_[index] : kNoIndex;
}

// Follows two links: the import symbol names a dependency by index, and that index selects the
// dependency's id. Each index is checked before use, and a bad one gives a pair of empty strings.
std::pair<std::string, std::string> ModContext::get_mod_dependency_id(std::uint64_t index,
                                                                      std::uint64_t import_index) const {
    if (index >= opened_mods_.size()) {
        return {};
    }
    const N64Plixo::Context& code = *opened_mods_[index].translator_context;
    if (import_index >= code.import_symbols.size()) {
        return {};
    }
    const N64Plixo::ImportSymbol& import = code.import_symbols[import_index];
    if (import.dependency_index >= code.dependencies.size()) {
        return {};
    }
    return {code.dependencies[import.dependency_index], import.name};
}

// The declaration is checked before the loaded state, so a loaded mod that the manifest does not
// mention gives NotDeclared. An opened dependency that has not been loaded gives NotLoaded.
DependencyStatus ModContext::is_dependency_met(std::uint64_t index, const std::string& dependency_id) const {
    if (index >= opened_mods_.size()) {
        return DependencyStatus::NotLoaded;
    }
    const ModManifest& manifest = opened_mods_[index].manifest;
    const auto declared = manifest.dependencies_by_id.find(dependency_id);
    if (declared == manifest.dependencies_by_id.end()) {
        return DependencyStatus::NotDeclared;
    }
    const auto loaded = loaded_mods_by_id_.find(dependency_id);
    if (loaded == loaded_mods_by_id_.end()) {
        return DependencyStatus::NotLoaded;
    }
    const ModVersion& required = manifest.dependencies[declared->second].version;
    // Only a strictly lower version fails: with 1.2.0 required, 1.1.0 is OlderVersion and 1.2.0
    // itself is Met.
    return opened_mods_[loaded->second].manifest.version < required ? DependencyStatus::OlderVersion
                                                                    : DependencyStatus::Met;
}

bool ModContext::is_mod_enabled(const std::string& mod_id) const {
    return enabled_mods_.contains(mod_id);
}

// Covers mods that an enabled mod requires. One that the player enabled as well is in both sets.
bool ModContext::is_mod_auto_enabled(const std::string& mod_id) const {
    return auto_enabled_mods_.contains(mod_id);
}

std::string ModContext::get_mod_id_from_filename(const std::filesystem::path& file_name) const {
    const auto it = opened_mods_by_filename_.find(file_name.native());
    return it != opened_mods_by_filename_.end() ? opened_mods_[it->second].manifest.mod_id : std::string();
}

std::filesystem::path ModContext::get_mod_path(const std::string& mod_id) const {
    const ModHandle* mod = find_opened_mod(mod_id);
    return mod != nullptr ? mod->manifest.mod_root_path : std::filesystem::path();
}

std::uint64_t ModContext::get_mod_order_index_by_id(const std::string& mod_id) const {
    const auto it = opened_mods_by_id_.find(mod_id);
    return it != opened_mods_by_id_.end() ? get_mod_order_index(it->second) : kNoIndex;
}

const ConfigSchema& ModContext::get_mod_config_schema(const std::string& mod_id) const {
    const ModHandle* mod = find_opened_mod(mod_id);
    // The return type is a reference, so an unknown mod needs a member to refer to; a temporary
    // schema would be gone on return.
    return mod != nullptr ? mod->manifest.config_schema : empty_config_schema_;
}

std::vector<char> ModContext::get_mod_thumbnail(const std::string& mod_id, const ThumbnailCheck& check,
                                                std::size_t head_bytes) const {
    const ModHandle* mod = find_opened_mod(mod_id);
    if (mod == nullptr || mod->manifest.file_handle == nullptr) {
        return {};
    }
    const auto passes = [&](std::uint64_t size, const std::vector<char>& bytes) {
        // A file may be shorter than head_bytes: with 128 asked for and 100 bytes present, the
        // check sees 100.
        const std::size_t head = std::min(bytes.size(), head_bytes);
        return check(size, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), head));
    };
    // The package stays open while the mod is; a damaged or oversized "thumb.dds" gives way to
    // "thumb.png" as a missing one does, while one the check refuses is the mod's thumbnail.
    ModFileHandle& package = *mod->manifest.file_handle;
    for (const char* name : {"thumb.dds", "thumb.png"}) {
        bool found = false;
        // With a check given, the head is tested first, so a refused image is not read in full.
        // Without one, the file is read straight away.
        if (check) {
            std::uint64_t size = 0;
            const std::vector<char> head = package.read_file_head(name, head_bytes, size, found);
            thumbnail_bytes_read_ += head.size();
            if (!found) {
                continue;
            }
            if (!passes(size, head)) {
                return {};
            }
        }
        std::vector<char> thumbnail = package.read_file(name, found);
        thumbnail_bytes_read_ += thumbnail.size();
        if (!found) {
            continue;
        }
        // The file is read a second time here and may have changed in between, so the check is
        // repeated on the bytes that will be returned.
        if (check && !passes(thumbnail.size(), thumbnail)) {
            return {};
        }
        return thumbnail;
    }
    return {};
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string& mod_id) const {
    const ModHandle* mod = find_opened_mod(mod_id);
    if (mod == nullptr) {
        return std::nullopt;
    }
    return mod->get_details();
}

std::vector<ModDetails> ModContext::get_mod_details(const std::string& game_id) const {
    // Stays unset for an empty game id, which selects mods of every game. An unregistered id gives
    // an empty list instead.
    std::optional<std::uint64_t> game;
    if (!game_id.empty()) {
        const auto registered = registered_games_.find(game_id);
        if (registered == registered_games_.end()) {
            return {};
        }
        game = registered->second;
    }
    std::vector<ModDetails> details;
    // Walking mod_order_ rather than opened_mods_ returns the details in the order in which mods
    // apply.
    for (const std::uint64_t index : mod_order_) {
        const ModHandle& mod = opened_mods_[index];
        if (!game || std::find(mod.game_indexes.begin(), mod.game_indexes.end(), *game) != mod.game_indexes.end()) {
            details.push_back(mod.get_details());
        }
    }
    return details;
}

} // namespace plixo::mods
