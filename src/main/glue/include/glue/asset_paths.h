#pragma once

// Where the program's own files are: its folder, and the "assets" folder in it with the UI's
// documents, style sheets, fonts and images.

#include <filesystem>
#include <string_view>

namespace glue {

// The empty path: start-up makes the program's folder the current folder, so every path
// under it resolves against the program's folder.
std::filesystem::path get_program_base_path();

// get_program_base_path() / "assets" / name, the name read as UTF-8.
std::filesystem::path get_asset_path(std::string_view name);

} // namespace glue
