#pragma once

// How the mod system reads the members of a mod package (a zip archive or a plain folder) by
// their relative names: "mod.json", the thumbnails, the code files and content files.
//
// Package contents are outside input. Reads never allocate on a size a package declares
// beyond member_read_limit, and a folder package never reads outside its own folder.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_only_file.h"
#include "plixo/mod_status.h"
#include "zip_archive/archive_bytes.h"
#include "zip_archive/central_directory.h"
#include "zip_archive/entry_data.h"

namespace plixo::mods {

class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The member's bytes; `exists` says whether it was found and read whole. A member that is
    // missing, damaged, refused or larger than its limit reads as absent with no bytes.
    virtual std::vector<char> read_file(const std::string& name, bool& exists) = 0;
    virtual bool file_exists(const std::string& name) = 0;
    // The member's first `count` bytes (all of a shorter member), and in `size` the size of the
    // whole as the package states it (a zip's directory entry, a file's size), without reading
    // the rest. A member that read_file takes as absent for its name or its stated size (larger
    // than its limit) is absent here too, so that what its head decides holds for the whole.
    virtual std::vector<char> read_file_head(const std::string& name, std::size_t count, std::uint64_t& size,
                                             bool& exists) = 0;
};

// The largest member a read takes: 1 MiB for "mod.json", 16 MiB for the thumbnails "thumb.dds"
// and "thumb.png", 256 MiB for anything else (mod code and libraries stay far below).
std::uint64_t member_read_limit(std::string_view name);

// The most a thumbnail's image may take once decoded, as the renderer lays it out to upload it
// (8-bit RGBA in rows padded to 256 bytes for a PNG): 1024 x 1024 pixels. It is shown 100 dp
// wide; a small file may still describe a huge image.
inline constexpr std::uint64_t kThumbnailDecodedByteLimit = std::uint64_t{1024} * 1024 * 4;

// A zip archive in a file (kept open for the handle's life and read at offsets, so a file that
// another program truncates meanwhile reads as damaged rather than faulting) or in memory that
// the caller keeps alive and unchanged for the handle's life (never copied). Member names are
// matched exactly, letter case included; a name stored twice is found at its first record the
// archive bears out.
class ZipModFileHandle final : public ModFileHandle {
public:
    // FileError when the path is no regular file or cannot be read; InvalidZip when it holds no
    // valid archive (an empty file included).
    ZipModFileHandle(const std::filesystem::path& path, ModOpenStatus& status);
    // InvalidZip when `bytes` hold no valid archive.
    ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenStatus& status);
    ~ZipModFileHandle() override;
    ZipModFileHandle(const ZipModFileHandle&) = delete;
    ZipModFileHandle& operator=(const ZipModFileHandle&) = delete;

    std::vector<char> read_file(const std::string& name, bool& exists) override;
    bool file_exists(const std::string& name) override;
    std::vector<char> read_file_head(const std::string& name, std::size_t count, std::uint64_t& size,
                                     bool& exists) override;

    // The archive and its checked central directory, for readers that go through every member
    // (the installer). Both are empty unless the handle opened Good.
    const zip_archive::ArchiveBytes& archive() const { return archive_; }
    const std::vector<zip_archive::Entry>& entries() const { return entries_; }
    // The first readable file member named exactly `name`: no folder record, nothing encrypted,
    // and nothing the archive does not bear out (zip_archive::check_members over all its files).
    const zip_archive::Entry* find_member(std::string_view name) const;
    // Bytes read from the package so far: its directory and local headers when it was opened,
    // then what reads of members took.
    std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }

private:
    void read_directory(ModOpenStatus& status);
    static bool is_file(const zip_archive::Entry& entry);
    // Says why a member of this name that the archive does not bear out reads as absent.
    void warn_unreadable(const std::string& name) const;

    platform::ReadOnlyFile file_; // not open for an archive in memory
    std::atomic<std::uint64_t> bytes_read_ = 0;
    zip_archive::ArchiveBytes archive_{std::span<const std::uint8_t>()};
    std::vector<zip_archive::Entry> entries_;
    std::vector<zip_archive::MemberCheck> checks_; // one per entry; files only are checked
    std::string package_name_;                     // names the package in warnings
};

// A folder package. Members are read below the folder only: a name that is absolute, climbs
// with "..", or resolves through a link to a place outside the folder reads as absent.
class LooseModFileHandle final : public ModFileHandle {
public:
    // FileError when the path cannot be inspected, NotAFileOrFolder when it is no folder
    // (links followed).
    LooseModFileHandle(const std::filesystem::path& root_path, ModOpenStatus& status);

    std::vector<char> read_file(const std::string& name, bool& exists) override;
    bool file_exists(const std::string& name) override;
    std::vector<char> read_file_head(const std::string& name, std::size_t count, std::uint64_t& size,
                                     bool& exists) override;

private:
    // The member's canonical path when it is a regular file inside the folder, else empty.
    std::filesystem::path locate(const std::string& name) const;

    std::filesystem::path root_path_;
};

} // namespace plixo::mods
