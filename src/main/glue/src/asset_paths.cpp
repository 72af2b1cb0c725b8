/*
 * Builds asset paths on an empty base, so relative names resolve against the working directory.
 */
#include "glue/asset_paths.h"

namespace glue {

std::filesystem::path get_program_base_path() {
    return {};
}

std::filesystem::path get_asset_path(std::string_view name) {
    return get_program_base_path() / "assets" / std::filesystem::path(name);
}

} // namespace glue
