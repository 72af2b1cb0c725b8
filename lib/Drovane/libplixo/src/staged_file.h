#pragma once

// Pieces of the safe write shared by the writers of this library.

#include <filesystem>

namespace plixo {

std::filesystem::path staging_path(const std::filesystem::path& path);
std::filesystem::path backup_path(const std::filesystem::path& path);

// Flushes the complete file `staged` to disk and renames it over `path` in one atomic step,
// then flushes the folder so the new name survives a power loss. False (and `path`
// untouched) when the flush or the rename fails.
bool install_staged_file(const std::filesystem::path& staged, const std::filesystem::path& path);

} // namespace plixo
