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

// A drop made while a box or a file dialog held the program is not installed, as nothing else
// the player did meanwhile is acted on after the box closed; its files may never even have
// arrived (on X11 they come from the program they were dragged from, which may have quit
// meanwhile). This tells the player so over the mods tab, as the installer's own errors are told.
// Only before the game starts, as drop_files; the calling thread must have no UI context open.
void tell_drop_during_box();

// "major.minor.patch" as signed numbers, directly followed by the label.
std::string version_to_string(const plixo::ModVersion& version);

} // namespace plixoui
