#pragma once

// Keeps the program's own file resident: it is mapped read-only and locked into memory, so the
// large program image (mostly generated code and tables) is never paged out. A failed preload
// only costs the locking; start-up goes on.

#include <filesystem>

#include "platform/locked_file.h"

namespace glue {

// The file descriptor, the file's size and the mapped view; all empty when the preload
// failed or after its release.
using ExecutablePreload = platform::LockedFileView;

// Maps and locks the running executable. On failure writes the reason to standard error
// (without a line feed, except for a failed lock) and leaves `out` empty.
bool preload_executable(ExecutablePreload& out);
// The same for any file; the texts still speak of the executable.
bool preload_file(const std::filesystem::path& path, ExecutablePreload& out);

// Undoes a successful preload at exit.
void release_preloaded_executable(ExecutablePreload& preload);

} // namespace glue
