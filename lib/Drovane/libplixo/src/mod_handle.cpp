#include "plixo/mod_handle.h"

#include <algorithm>

#include "N64Plixo/context.h"
#include "plixo/mod_context.h"

namespace plixo::mods {

ModHandle::ModHandle(const ModContext& context, ModManifest&& manifest_in, ConfigStorage&& config_storage_in,
                     std::vector<std::uint64_t>&& game_indexes_in, std::vector<std::uint64_t>&& content_types_in,
                     std::vector<char>&& thumbnail_in)
    : manifest(std::move(manifest_in)), config_storage(std::move(config_storage_in)),
      translator_context(std::make_unique<N64Plixo::Context>()), content_types(std::move(content_types_in)),
      thumbnail(std::move(thumbnail_in)), game_indexes(std::move(game_indexes_in)),
      runtime_toggleable(std::all_of(content_types.begin(), content_types.end(),
                                     [&](std::uint64_t id) { return context.is_content_runtime_toggleable(id); })) {}

ModHandle::~ModHandle() = default;
ModHandle::ModHandle(ModHandle&&) noexcept = default;
ModHandle& ModHandle::operator=(ModHandle&&) noexcept = default;

ModDetails ModHandle::get_details() const {
    return ModDetails{
        manifest.mod_id,  manifest.display_name, manifest.description, manifest.short_description,  manifest.version,
        manifest.authors, manifest.dependencies, runtime_toggleable,   manifest.enabled_by_default,
    };
}

} // namespace plixo::mods
