#pragma once

// Installing mods from files the player drops on the window or picks in the mod menu's install
// dialog: the mods tab is shown, the files are staged under a wait prompt, then the errors are
// reported and the staging thrown away (the prompt says that nothing was installed and names
// the packages that were ready), or the player is asked before installed files are replaced,
// or the files are put in place at once; the mod menu then rescans the mods folder. Only before
// the game starts.

#include "plixo/version.h"

#include <filesystem>
#include <string>
#include <vector>

namespace plixoui {

// The calling thread must have no UI context open. Everything the player needs to know is
// shown in prompts; the overwrite question is answered after this returns.
void drop_files(const std::vector<std::filesystem::path>& files);

// "major.minor.patch" as signed numbers, directly followed by the label.
std::string version_to_string(const plixo::ModVersion& version);

} // namespace plixoui
