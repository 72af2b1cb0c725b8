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

// Renames the file `from` over `to` in one step: a reader sees either the old file at `to` or
// the new one, never neither and never a part. On Windows the rename is written through to
// the storage device before it returns. On failure `to` is untouched.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the file `from` to `to`, replacing a file there, with the system's own copy.
// (libstdc++'s copy_file of GCC 12 for Windows refuses to overwrite: it fails with "File
// exists" even when told to overwrite.)
std::error_code copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace platform
