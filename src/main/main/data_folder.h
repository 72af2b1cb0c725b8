#pragma once

// The data folder, which start-up makes before anything is read from it or written to it.

#include <optional>
#include <string>

namespace platform {
class ExclusiveLockFile;
}

namespace app {

// The file in the data folder whose lock says which program uses the folder.
inline constexpr const char* kDataFolderLockName = "PellonaPlixoiled.lock";

// Makes the data folder (the runtime's config path) with the folders the runtime keeps in it.
// Nothing when they exist or were made; otherwise the text that tells the player which folder
// could not be made and why.
std::optional<std::string> prepare_data_folder();

// Takes the data folder for this program into `lock`, which the caller keeps for as long as the
// program may read or write the folder. Nothing when it was taken, or when the folder cannot be
// locked at all (a warning is printed: a folder no one can write needs no guard, and the
// program still runs); otherwise, when another program holds it, the text that tells the player
// which folder is in use.
std::optional<std::string> lock_data_folder(platform::ExclusiveLockFile& lock);

} // namespace app
