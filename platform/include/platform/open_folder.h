#pragma once

// Showing a folder to the player in the system's file browser.

#include <filesystem>

namespace platform {

// Opens `folder` the way the system opens a folder the player clicks: on Windows the shell's
// "open" verb (no parameters, no working folder, the default way of showing); elsewhere the
// desktop's opener xdg-open, started as a helper program with the folder as its one argument.
// Does not wait for the browser. False when the system reports that it could not open it (on
// Windows, say, a folder that does not exist; elsewhere xdg-open could not be started).
bool open_folder(const std::filesystem::path& folder);

// What open_folder needs, for the message that says it failed: empty where the system itself
// opens folders, else the program it starts ("xdg-open").
const char* folder_opener_program();

} // namespace platform
