#pragma once

// Durability of files on disk. Writing and closing a file only hands its contents to the
// operating system's cache; after a power loss the file may be empty or torn. Code that
// replaces a file and must not lose it forces the data to the storage device first.

#include <filesystem>
#include <system_error>

namespace platform {

// Forces the contents and size of the file at `file` to the storage device. Returns the
// error of the open or of the flush; an empty error code on success.
std::error_code sync_file(const std::filesystem::path& file);

// Forces the folder's entries (created, renamed and removed names) to the storage device,
// so a rename inside it survives a power loss. The empty path means the current folder.
std::error_code sync_folder(const std::filesystem::path& folder);

} // namespace platform
