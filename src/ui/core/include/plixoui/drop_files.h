#pragma once

// Installing mods from files the player drops on the window or picks in the mod menu's install
// dialog: the mods tab is shown, the files are staged under a wait prompt, then the errors are
// reported and the staging thrown away (the prompt says that nothing was installed and names
// the packages that were ready), or the player is asked before installed files are replaced,
// or the files are put in place at once; the mod menu then rescans the mods folder. Only before
// the game starts: a drop in the game is told that mods are installed before it starts.
//
// Drops are taken up one at a time, in the order they were made: one made while another is
// being installed, or while a prompt waits for the player's answer (a question, a message),
// waits and is taken up once the player has answered, on the main thread, as a drop at any other
// time; the question keeps its answer.
//
// What became of a drop is told to whoever handed it over (the window's drop target, which tells
// the program the files were dragged from): installed only when its files were put in place; not
// installed when it was refused (the game runs, a file cannot be installed, the player cancelled
// the question, nothing was dropped) or still waited when the UI ended.

#include "plixo/version.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plixoui {

// Told once whether a drop's files were installed, on the thread that settles it (the one that
// drops, or the UI frame's when the player answers a question, or the one that ends the UI).
using DropAnswer = std::function<void(bool installed)>;

// The calling thread must have no UI context open. Everything the player needs to know is
// shown in prompts; the overwrite question is answered after this returns, and a drop that waits
// is taken up after it. `answer`, when given, is told what became of the drop.
void drop_files(const std::vector<std::filesystem::path>& files, const DropAnswer& answer = {});

// A drop made while a box or a file dialog held the program is not installed, as nothing else
// the player did meanwhile is acted on after the box closed; its files may never even have
// arrived (on X11 they come from the program they were dragged from, which may have quit
// meanwhile). This tells the player so over the mods tab, as the installer's own errors are told,
// in its turn among the drops (once per drop); in the game, as a drop there is told. The calling
// thread must have no UI context open.
void tell_drop_during_box();

// A drop from a program that still waited to hear what became of its earlier drop on the window
// is not installed: that program would have taken the answer for either drop as the later one's,
// and was told at once that this one was not taken. This tells the player so, as a drop made
// while a box was open is told.
void tell_drop_behind_unanswered_drop();

// "major.minor.patch" as signed numbers, directly followed by the label.
std::string version_to_string(const plixo::ModVersion& version);

} // namespace plixoui
