#pragma once

// Reading a file that other programs may change while we read it (packages and archives the
// player keeps in the mods folder). The bytes are read at offsets by system calls, not through
// a mapping, so a file that shrinks under a reader gives a failed read rather than a fault; and
// only regular files are opened, never a FIFO or a device a reader could wait on forever.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace platform {

// The step at which ReadOnlyFile::open gave up.
enum class FileOpenStep {
    None, // success
    Open,
    Size,
    NotAFile, // a folder, FIFO, device or socket: nothing that can be read as a file
};

struct FileOpenResult {
    FileOpenStep failed_step = FileOpenStep::None;
    int error = 0; // the system's error number of the failed step (0 for NotAFile)

    // The open failed because nothing of that name exists (or a folder on its way is missing).
    bool missing() const;
};

class ReadOnlyFile {
public:
    // Not open.
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens the file at `path` (links followed) when it is a regular file. Whatever else lies
    // there is refused at NotAFile without waiting on it.
    static ReadOnlyFile open(const std::filesystem::path& path, FileOpenResult& result);

    bool is_open() const { return handle_ >= 0; }
    // The size when it was opened; reads never reach past it.
    std::uint64_t size() const { return size_; }
    // The file's last write when it was opened, in nanoseconds of the system's own epoch.
    std::int64_t modified() const { return modified_; }
    // The file's last status change when it was opened, as EntryStatus::changed.
    std::int64_t changed() const { return changed_; }

    // The file it opened, whatever names lead to it.
    FileIdentity identity() const { return identity_; }
    // The bytes the file occupies on disk when it was opened, at most its size: fewer for a file
    // with holes (which read as zeros) or one the file system compresses.
    std::uint64_t stored_bytes() const { return stored_; }
    // The bytes of the range from `offset` that the file stores on disk (the range cut at the
    // opened size): the range less the holes in it, as far as the system tells them, and never
    // more than stored_bytes(). Where the system cannot tell where the holes lie, the range is
    // taken as stored up to stored_bytes().
    std::uint64_t stored_bytes(std::uint64_t offset, std::uint64_t length) const;

    // Fills `out` with the bytes from `offset`. False unless every byte was read: the range lies
    // past the opened size, the file has shrunk since (`error` then 0), or the system failed
    // (`error` its error number). Any number of threads may read at once.
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out, int* error = nullptr) const;

    void close();

private:
    // A file descriptor, or on Windows a HANDLE (INVALID_HANDLE_VALUE is -1 too).
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t modified_ = 0;
    std::int64_t changed_ = 0;
    std::uint64_t stored_ = 0;
    FileIdentity identity_;
};

enum class FileReadStatus {
    Read,     // the whole file was read
    Missing,  // no file of that name
    TooLarge, // the file is larger than the caller accepts; nothing was read
    Failed,   // the file exists but could not be opened or read completely
};

struct FileReadResult {
    FileReadStatus status = FileReadStatus::Failed;
    std::vector<std::uint8_t> bytes;
};

// Reads a regular file whole through a ReadOnlyFile and closes it again, telling a missing
// file apart from one that could not be read. This is how the program reads the files it also
// replaces (saves, settings, the mod list, mod configuration, preset libraries, the stored
// ROM): the handle shares deletion, and it is open only for the read, so it never holds up a
// replace for longer than that.
FileReadResult read_whole_file(const std::filesystem::path& path,
                               std::uintmax_t max_size = std::numeric_limits<std::uintmax_t>::max());
// The same read into a text, for readers that parse it (the bytes as they are on disk).
FileReadStatus read_whole_file(const std::filesystem::path& path, std::string& text,
                               std::uintmax_t max_size = std::numeric_limits<std::uintmax_t>::max());

} // namespace platform
