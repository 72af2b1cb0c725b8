#pragma once

// An open folder, and queries of the paths below it made from the folder itself. Such a lookup
// starts at the folder, not at the root, so renaming or linking the folders above changes
// nothing, and it passes no link on the way: what it reaches lies below the folder, however
// the folders below change meanwhile. Callers that accept links resolve them on their own and
// query the resolved path again.
//
// Names and relative paths are UTF-8 with "/" between components.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_identity.h"

namespace platform {

// What a folder entry is, links not followed.
enum class EntryKind { File, Folder, Link, Other };

struct EntryStatus {
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0; // in bytes, for files
    // The bytes the file occupies on disk, at most its size: fewer for a file with holes (or one
    // the file system compresses), which reads as zeros where nothing is stored.
    std::uint64_t stored = 0;
    // How many names the entry has (hard links), and the file they all name.
    std::uint64_t links = 1;
    FileIdentity identity;
    // The last write, in nanoseconds of the system's own epoch.
    std::int64_t modified = 0;
    // The last change of the file or its status (a write, its times set, a rename, a link), in the
    // same nanoseconds: no program sets it back as tools do the last write, so a file written over
    // with its size and last write put back still tells.
    std::int64_t changed = 0;
};

class FolderHandle {
public:
    // Not open.
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens the folder at `path`, following links on the way; on failure the result is not
    // open and `error` says why.
    static FolderHandle open(const std::filesystem::path& path, std::error_code& error);

    bool is_open() const { return handle_ != kClosed; }

    // Opens the subfolder `name` (one component). A link there is refused: the error is
    // too_many_symbolic_link_levels or not_a_directory.
    FolderHandle open_subfolder(std::string_view name, std::error_code& error) const;

    // Calls `visit` with the name and kind of every entry except "." and "..", in the system's
    // order. The kind comes with the listing where the file system records it, else from one
    // query per entry; entries that vanish meanwhile are left out.
    void list(const std::function<void(std::string_view name, EntryKind kind)>& visit, std::error_code& error) const;

    // The status of `relative`, reached without passing any link, itself included. A path
    // that meets a link fails with too_many_symbolic_link_levels; one with a missing component
    // with no_such_file_or_directory or not_a_directory. `relative` holds no "..".
    std::optional<EntryStatus> status_below(const std::string& relative, std::error_code& error) const;

    // Reads at most `size` bytes from the start of the file `relative`, reached as
    // status_below reaches it, into `destination`; returns the number read, fewer only at the
    // end of the file. `error` is set when the file cannot be opened (as status_below) or read.
    std::uint64_t read_below(const std::string& relative, void* destination, std::uint64_t size,
                             std::error_code& error) const;

private:
    // A file descriptor on POSIX systems, a HANDLE on Windows.
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kClosed = -1;

    explicit FolderHandle(NativeHandle handle) : handle_(handle) {}

    NativeHandle handle_ = kClosed;
};

} // namespace platform
