/*
 * Reads the members of a mod package, either from a zip archive (on disk or in memory) or from a
 * plain folder, behind the same calls. Each constructor reports through its status whether the
 * package can be used. Members are then looked up by name, and one that is missing, damaged, too
 * large or outside the package reads as absent, with exists left false. In both readers read_file
 * is read_file_head with no limit on the count, so the checks live in one place.
 */
#include "plixo/mod_file_handle.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

#include "plain_file_name.h"
#include "platform/paths.h"
#include "zip_archive/entry_data.h"
#include "zip_archive/entry_stream.h"

namespace plixo::mods {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

void warn_member(const std::string& package, const std::string& name, const char* reason) {
    std::fprintf(stderr, "[WARN] Mod package %s: member %s %s; it reads as absent\n", package.c_str(), name.c_str(),
                 reason);
}

void warn_too_large(const std::string& package, const std::string& name, std::uint64_t size) {
    const std::string reason = "has " + std::to_string(size) + " bytes, more than the " +
                               std::to_string(member_read_limit(name)) + " a read takes";
    warn_member(package, name, reason.c_str());
}

// Whether the canonical `path` lies below the canonical `folder` (both free of links and dot
// components, so a component-wise prefix test is exact).
bool is_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // With the folder /mods/a, the path /mods/a/x.png passes and /mods/ab/x.png fails at its
    // second component, where comparing text would match. The folder itself is not below itself,
    // hence the test on path_end.
    const auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end() && path_end != path.end();
}

bool climbs_or_is_rooted(const std::filesystem::path& relative) {
    // Joining a rooted path onto the package folder would discard the folder, so such names are
    // refused beforehand. A ".." is refused wherever it stands, even in "a/../b".
    return relative.has_root_name() || relative.has_root_directory() ||
           std::any_of(relative.begin(), relative.end(),
                       [](const std::filesystem::path& part) { return part == ".."; });
}

} // namespace

// The limit goes by the exact name, so a "thumb.png" in a subfolder gets the general 256 MiB. A
// size equal to the limit is still read: 1048576 bytes pass for "mod.json", 1048577 do not.
std::uint64_t member_read_limit(std::string_view name) {
    if (name == "mod.json") {
        return 1 * kMiB;
    }
    if (name == "thumb.dds" || name == "thumb.png") {
        return 16 * kMiB;
    }
    return 256 * kMiB;
}

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpenStatus& status)
    : package_name_(platform::path_to_utf8(path)) {
    // Only a regular file is opened: a FIFO or a device could block or read forever.
    platform::FileOpenResult opened;
    file_ = platform::ReadOnlyFile::open(path, opened);
    if (!file_.is_open()) {
        status = ModOpenStatus::FileError;
        return;
    }
    if (file_.size() == 0) {
        file_.close();
        status = ModOpenStatus::InvalidZip; // shorter than any end record
        return;
    }
    archive_ = zip_archive::ArchiveBytes(file_);
    read_directory(status);
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenStatus& status)
    : archive_(bytes), package_name_("(in memory)") {
    read_directory(status);
}

ZipModFileHandle::~ZipModFileHandle() = default;

// Shared end of both constructors: reads the archive's directory and checks its file members once,
// so later lookups only consult checks_.
void ZipModFileHandle::read_directory(ModOpenStatus& status) {
    archive_.count_reads(bytes_read_);
    zip_archive::CentralDirectory directory = zip_archive::read_central_directory(archive_);
    if (!directory.valid) {
        // archive_ was made from file_, so it is replaced by an empty one before the file closes.
        archive_ = zip_archive::ArchiveBytes(std::span<const std::uint8_t>());
        file_.close();
        status = ModOpenStatus::InvalidZip;
        return;
    }
    // The entries move to their final place before pointers to them are taken; entries_ must not
    // change while files is in use.
    entries_ = std::move(directory.entries);
    std::vector<const zip_archive::Entry*> files;
    for (const zip_archive::Entry& entry : entries_) {
        if (is_file(entry)) {
            files.push_back(&entry);
        }
    }
    const std::vector<zip_archive::MemberCheck> checks = zip_archive::check_members(archive_, files);
    checks_.resize(entries_.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Results come back in the order of files, which skips folders and encrypted entries; the
        // pointer difference recovers the place in entries_. If entry 0 is a folder, files[0]
        // points to entry 1 and its result goes to checks_[1]. Skipped entries keep a default
        // result, so is_file has to be asked as well.
        checks_[static_cast<std::size_t>(files[i] - entries_.data())] = checks[i];
    }
    status = ModOpenStatus::Good;
}

bool ZipModFileHandle::is_file(const zip_archive::Entry& entry) {
    return !entry.is_folder() && !entry.encrypted();
}

// Returns the first entry of that name that passed its check, so a sound duplicate is found even
// behind a faulty one.
const zip_archive::Entry* ZipModFileHandle::find_member(std::string_view name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name == name && is_file(entries_[i]) && checks_[i].fault == zip_archive::MemberFault::None) {
            return &entries_[i];
        }
    }
    return nullptr;
}

// Explains a failed lookup when an entry of that name exists but was ruled out by its check. A
// name the package does not contain gives no warning, since optional members are probed for.
void ZipModFileHandle::warn_unreadable(const std::string& name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name != name || !is_file(entries_[i])) {
            continue;
        }
        if (checks_[i].fault == zip_archive::MemberFault::LocalHeader) {
            warn_member(package_name_, name,
                        ("is not what the package's directory lists (" + checks_[i].error + ")").c_str());
            return;
        }
        if (checks_[i].fault == zip_archive::MemberFault::SharedData) {
            warn_member(package_name_, name, "shares its stored data with another member");
            return;
        }
    }
}

std::vector<char> ZipModFileHandle::read_file(const std::string& name, bool& exists) {
    std::uint64_t size = 0;
    // With the largest possible count the stream is not stopped early, so the read reaches the
    // member's end, where its length and CRC are checked.
    return read_file_head(name, std::numeric_limits<std::size_t>::max(), size, exists);
}

bool ZipModFileHandle::file_exists(const std::string& name) {
    return find_member(name) != nullptr;
}

std::vector<char> ZipModFileHandle::read_file_head(const std::string& name, std::size_t count, std::uint64_t& size,
                                                   bool& exists) {
    exists = false;
    size = 0;
    const zip_archive::Entry* entry = find_member(name);
    if (entry == nullptr) {
        warn_unreadable(name);
        return {};
    }
    // Tested on the declared size before inflating and regardless of count, so even a short head
    // of an oversized member reads as absent.
    if (entry->uncompressed_size > member_read_limit(name)) {
        warn_too_large(package_name_, name, entry->uncompressed_size);
        return {};
    }
    // The stream refuses data beyond the declared size, so the reserved room is never outgrown;
    // it stops at the first piece that completes the head, so only that much is inflated.
    std::vector<char> head;
    head.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, entry->uncompressed_size)));
    const bool read_whole = zip_archive::stream_entry(archive_, *entry, [&](std::span<const std::uint8_t> piece) {
        // Takes no more than is still wanted: with a count of 100 and pieces of 64 bytes, it takes
        // 64, then 36, and the false returned below stops the stream.
        const std::size_t taken = std::min(piece.size(), count - head.size());
        head.insert(head.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
        return head.size() < count;
    });
    // Stopping the stream fails it; a member that failed before its head was complete is damaged
    // (its length and CRC are checked only where a read reaches its end).
    if (!read_whole && head.size() < count) {
        return {};
    }
    exists = true;
    // This is the size of the whole member, which can be larger than the head returned.
    size = entry->uncompressed_size;
    return head;
}

LooseModFileHandle::LooseModFileHandle(const std::filesystem::path& root_path, ModOpenStatus& status)
    : root_path_(root_path) {
    std::error_code error;
    // status follows links, so a link to a folder is accepted as the package root.
    const std::filesystem::file_status root_status = std::filesystem::status(root_path_, error);
    if (error) {
        status = ModOpenStatus::FileError;
    } else if (!std::filesystem::is_directory(root_status)) {
        status = ModOpenStatus::NotAFileOrFolder;
    } else {
        status = ModOpenStatus::Good;
    }
}

// Turns a member name into the resolved path of a regular file below the root, or an empty path.
// The name is checked as text first, then the file is resolved on disk, because a harmless name
// can still lead elsewhere through a link.
std::filesystem::path LooseModFileHandle::locate(const std::string& name) const {
    const std::optional<std::filesystem::path> relative = package_name_path(name);
    if (!relative || relative->empty()) {
        return {};
    }
    if (climbs_or_is_rooted(*relative)) {
        warn_member(platform::path_to_utf8(root_path_), name, "lies outside the package folder");
        return {};
    }
    const std::filesystem::path full = root_path_ / *relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(full, error)) {
        return {};
    }
    // The root is resolved too: if it is itself reached through a link, comparing the resolved
    // member with the unresolved root would refuse each member.
    const std::filesystem::path root = std::filesystem::canonical(root_path_, error);
    if (error) {
        return {};
    }
    std::filesystem::path member = std::filesystem::canonical(full, error);
    if (error) {
        return {};
    }
    if (!is_below(member, root)) {
        warn_member(platform::path_to_utf8(root_path_), name, "links outside the package folder");
        return {};
    }
    // Callers get the resolved path, so they open the file that was checked rather than following
    // the links again.
    return member;
}

std::vector<char> LooseModFileHandle::read_file(const std::string& name, bool& exists) {
    std::uint64_t size = 0;
    return read_file_head(name, std::numeric_limits<std::size_t>::max(), size, exists);
}

bool LooseModFileHandle::file_exists(const std::string& name) {
    return !locate(name).empty();
}

std::vector<char> LooseModFileHandle::read_file_head(const std::string& name, std::size_t count, std::uint64_t& size,
                                                     bool& exists) {
    exists = false;
    size = 0;
    const std::filesystem::path member = locate(name);
    if (member.empty()) {
        return {};
    }
    std::error_code error;
    const std::uintmax_t file_size = std::filesystem::file_size(member, error);
    if (error) {
        return {};
    }
    if (file_size > member_read_limit(name)) {
        warn_too_large(platform::path_to_utf8(root_path_), name, file_size);
        return {};
    }
    std::ifstream in(member, std::ios::binary);
    if (!in.is_open()) {
        return {};
    }
    // The buffer has the exact number of bytes expected: 128 for a count of 128 and a file of 300.
    // If the file has grown since, the extra bytes are not read.
    std::vector<char> head(static_cast<std::size_t>(std::min<std::uintmax_t>(count, file_size)));
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file that shrank since its size was taken is read as absent, never padded with zeros.
    if (static_cast<std::size_t>(in.gcount()) != head.size()) {
        return {};
    }
    exists = true;
    size = file_size;
    return head;
}

} // namespace plixo::mods
