#pragma once

#include <filesystem>

namespace plixo {

// The data folder: every file the runtime keeps between runs (stored ROMs, saves, mods and
// their configuration) lives under it. The application sets it once at start-up, before the
// runtime starts; until then it is empty, so paths resolve against the current folder.
void set_config_path(std::filesystem::path path);
std::filesystem::path config_path();

} // namespace plixo
