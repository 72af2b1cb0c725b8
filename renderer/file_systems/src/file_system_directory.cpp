#include "vaelo/file_system_directory.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "file_system_directory_iterator.h"
#include "link_walk.h"
#include "pack_listing.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace Vaelo {
namespace {

// Pack paths are relative and stay inside the pack: no root and no step up.
bool isPlainRelative(const fs::path& path) {
    if (path.empty() || path.has_root_path()) {
        return false;
    }
    return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// A path that names what it names as it stands: components separated by single "/", none of
// them empty, "." or "..", and nothing the platform's path type might read otherwise
// (backslashes, drive colons, an embedded NUL). Other paths take the canonical walk.
bool isSimple(std::string_view path) {
    if (path.empty() || std::any_of(path.begin(), path.end(), [](char c) { return c == '\\' || c == ':' || c == 0; })) {
        return false;
    }
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

// `path` without its empty and "." components, which name nothing: "a//./b.png" names what
// "a/b.png" names, and is looked up as that plain path is, in one step, rather than resolved
// through the system folder by folder. A path with a root, one that ends in "/" or "." (which ask
// for a folder), or one with anything else isSimple refuses ("..", backslashes, drive colons,
// NUL) stays as it is.
std::string withoutEmptySteps(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/' || path == "." || path.ends_with("/.") ||
        std::any_of(path.begin(), path.end(), [](char c) { return c == '\\' || c == ':' || c == 0; })) {
        return path;
    }
    std::string simple;
    simple.reserve(path.size());
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, slash - start);
        if (!part.empty() && part != ".") {
            if (!simple.empty()) {
                simple.push_back('/');
            }
            simple.append(part);
        }
        start = slash + 1;
    }
    return simple.empty() ? path : simple;
}

bool metALink(const std::error_code& error) {
    return error == std::errc::too_many_symbolic_link_levels || error == std::errc::cross_device_link;
}

// A path whose links could not be followed: one that met links in a loop, or a link put in place
// of a folder since it was resolved, names nothing, as if it led out of the pack.
std::nullopt_t unresolved(std::error_code& error) {
    if (metALink(error)) {
        error.clear();
    }
    return std::nullopt;
}

std::string withPlatformSeparators(std::string path) {
    if constexpr (fs::path::preferred_separator != '/') {
        std::replace(path.begin(), path.end(), '/', static_cast<char>(fs::path::preferred_separator));
    }
    return path;
}

} // namespace

FileSystemDirectory::FileSystemDirectory(const fs::path& basePath)
    : basePath(basePath), endIterator(std::make_shared<FileSystemDirectoryIterator>()) {
    std::error_code error;
    canonicalBase = fs::canonical(basePath, error);
    if (error) {
        canonicalBase.clear();
    }
    absoluteBase = fs::absolute(basePath, error).lexically_normal();
    if (error) {
        absoluteBase.clear();
    }
    handle = platform::FolderHandle::open(basePath, error);
}

FileSystemDirectory::~FileSystemDirectory() = default;

std::shared_ptr<FileSystemIteratorImplementation> FileSystemDirectory::begin() {
    std::error_code error;
    platform::FolderHandle temporary;
    const platform::FolderHandle* folderNow = folderHandle(temporary, error);
    const fs::path base = folderNow != nullptr ? folder(error) : fs::path();
    if (error) {
        throw fs::filesystem_error("cannot list folder", basePath, error);
    }
    auto listed = std::make_shared<const PackListing>(*folderNow, base, absoluteBase);
    if (listed->deepFoldersLeftOut() > 0) {
        fprintf(stderr, "[WARN] %zu folders of %s lie more than %zu levels deep and are not listed.\n",
                listed->deepFoldersLeftOut(), platform::path_to_utf8(basePath).c_str(), PackListing::kMaxFolderDepth);
    }
    {
        const std::lock_guard lock(listingLock);
        listing = listed;
    }
    return std::make_shared<FileSystemDirectoryIterator>(std::move(listed));
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemDirectory::end() {
    return endIterator;
}

fs::path FileSystemDirectory::folder(std::error_code& error) const {
    return canonicalBase.empty() ? fs::canonical(basePath, error) : canonicalBase;
}

const platform::FolderHandle* FileSystemDirectory::folderHandle(platform::FolderHandle& temporary,
                                                                std::error_code& error) const {
    if (handle.is_open()) {
        return &handle;
    }
    temporary = platform::FolderHandle::open(basePath, error);
    return error ? nullptr : &temporary;
}

std::optional<bool> FileSystemDirectory::listedAnswer(const std::string& path) const {
    if (!isSimple(path)) {
        return std::nullopt;
    }
    std::shared_ptr<const PackListing> listed;
    {
        const std::lock_guard lock(listingLock);
        listed = listing;
    }
    if (listed == nullptr) {
        return std::nullopt;
    }
    switch (listed->find(path)) {
    case PackListing::Answer::Present:
        return true;
    case PackListing::Answer::Absent:
        return false;
    case PackListing::Answer::Unknown:
        break;
    }
    return std::nullopt;
}

bool FileSystemDirectory::queryBelow(const std::string& path, const BelowQuery& query, std::error_code& error) const {
    error.clear();
    platform::FolderHandle temporary;
    const platform::FolderHandle* folderNow = folderHandle(temporary, error);
    if (folderNow == nullptr) {
        return false;
    }
    // Most pack paths are plain names without links, which one lookup from the folder settles.
    const bool simple = isSimple(path);
    if (simple && query(*folderNow, path, error)) {
        return true;
    }
    if (simple && !metALink(error)) {
        return false;
    }
    error.clear();
    const std::optional<std::string> canonical = resolveLinks(path, error);
    if (!canonical) {
        return false;
    }
    if (query(*folderNow, *canonical, error)) {
        return true;
    }
    // A link put in place since the path was resolved: as if the path led out.
    if (metALink(error)) {
        error.clear();
    }
    return false;
}

std::optional<std::string> FileSystemDirectory::resolveLinks(const std::string& path, std::error_code& error) const {
    const fs::path relative = platform::path_from_utf8(path);
    if (!isPlainRelative(relative)) {
        return std::nullopt;
    }
    platform::FolderHandle temporary;
    const platform::FolderHandle* folderNow = folderHandle(temporary, error);
    const fs::path base = folderNow != nullptr ? folder(error) : fs::path();
    if (error) {
        return std::nullopt;
    }
    const LinkWalkFolder from{*folderNow, base, absoluteBase};
    // "a/" and "a/." ask for a folder, and so does what they resolve to.
    const fs::path last = *std::prev(relative.end());
    const char* const folderWanted = last.empty() || last == "." ? "/" : "";
    std::deque<std::string> components = pathComponents(relative);
    if (components.empty()) {
        return ".";
    }
    const std::string leaf = std::move(components.back());
    components.pop_back();
    // The folders on the way are resolved once for every path that passes them (a pack names
    // many files of one folder): a link there, or the links of a path of many folders, cost one
    // walk for them all.
    std::vector<std::string> folders;
    if (!components.empty()) {
        const std::string given = joinComponents({components.begin(), components.end()});
        bool known = false;
        {
            const std::lock_guard lock(linksLock);
            if (const auto found = resolvedFolders.find(given); found != resolvedFolders.end()) {
                folders = found->second;
                known = true;
            }
        }
        if (!known) {
            std::optional<std::vector<std::string>> walked = walkLinksBelow(from, {}, std::move(components), error);
            if (!walked) {
                return unresolved(error);
            }
            folders = std::move(*walked);
            const std::lock_guard lock(linksLock);
            if (resolvedFolders.size() < kMaxResolvedFolders) {
                resolvedFolders.emplace(given, folders);
            }
        }
    }
    std::string resolved = folders.empty() ? leaf : joinComponents(folders) + "/" + leaf;
    // The file itself, in one lookup from the pack folder; a link there is followed on.
    std::error_code leafError;
    folderNow->status_below(resolved, leafError);
    if (leafError == std::errc::too_many_symbolic_link_levels) {
        std::optional<std::vector<std::string>> walked = walkLinksBelow(from, std::move(folders), {leaf}, error);
        if (!walked) {
            return unresolved(error);
        }
        resolved = walked->empty() ? "." : joinComponents(*walked);
    }
    return resolved + folderWanted;
}

bool FileSystemDirectory::load(const std::string& given, uint8_t* destination, uint64_t size) const {
    const std::string path = withoutEmptySteps(given);
    std::error_code error;
    return queryBelow(
        path,
        [&](const platform::FolderHandle& folderNow, const std::string& relative, std::error_code& queryError) {
            return folderNow.read_below(relative, destination, size, queryError) == size && !queryError;
        },
        error);
}

uint64_t FileSystemDirectory::loadHead(const std::string& given, uint8_t* destination, uint64_t size) const {
    const std::string path = withoutEmptySteps(given);
    std::error_code error;
    uint64_t read = 0;
    queryBelow(
        path,
        [&](const platform::FolderHandle& folderNow, const std::string& relative, std::error_code& queryError) {
            read = folderNow.read_below(relative, destination, size, queryError);
            return !queryError;
        },
        error);
    return error ? 0 : read;
}

uint64_t FileSystemDirectory::getSize(const std::string& given) const {
    const std::optional<platform::EntryStatus> status = fileStatus(given);
    return status ? status->size : 0;
}

uint64_t FileSystemDirectory::getStoredSize(const std::string& given) const {
    const std::optional<platform::EntryStatus> status = fileStatus(given);
    return status ? status->stored : 0;
}

std::optional<PackFileIdentity> FileSystemDirectory::identify(const std::string& given) const {
    const std::optional<platform::EntryStatus> status = fileStatus(given);
    if (!status) {
        return std::nullopt;
    }
    return PackFileIdentity{status->identity};
}

std::optional<platform::EntryStatus> FileSystemDirectory::fileStatus(const std::string& given) const {
    const std::string path = withoutEmptySteps(given);
    std::error_code error;
    std::optional<platform::EntryStatus> status;
    queryBelow(
        path,
        [&](const platform::FolderHandle& folderNow, const std::string& relative, std::error_code& queryError) {
            status = folderNow.status_below(relative, queryError);
            return status.has_value();
        },
        error);
    if (status && status->kind != platform::EntryKind::File) {
        status.reset();
    }
    return status;
}

std::optional<PackFileVersion> FileSystemDirectory::fileVersion(const std::string& given) const {
    const std::string path = withoutEmptySteps(given);
    std::error_code error;
    std::optional<PackFileVersion> version;
    queryBelow(
        path,
        [&](const platform::FolderHandle& folderNow, const std::string& relative, std::error_code& queryError) {
            const auto status = folderNow.status_below(relative, queryError);
            if (status && status->kind == platform::EntryKind::File) {
                version = PackFileVersion{{status->identity}, status->size, status->modified, status->changed};
            }
            return status.has_value();
        },
        error);
    return version;
}

bool FileSystemDirectory::exists(const std::string& given) const {
    const std::string path = withoutEmptySteps(given);
    if (const std::optional<bool> listed = listedAnswer(path)) {
        return *listed;
    }
    std::error_code error;
    const bool found = queryBelow(
        path,
        [](const platform::FolderHandle& folderNow, const std::string& relative, std::error_code& queryError) {
            return folderNow.status_below(relative, queryError).has_value();
        },
        error);
    if (!found && error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        throw fs::filesystem_error("exists", basePath / platform::path_from_utf8(path), error);
    }
    return found;
}

std::string FileSystemDirectory::makeCanonical(const std::string& given) const {
    const std::string path = withoutEmptySteps(given);
    if (listedAnswer(path) == false) {
        return {};
    }
    std::error_code error;
    std::string canonical;
    platform::EntryStatus status;
    queryBelow(
        path,
        [&](const platform::FolderHandle& folderNow, const std::string& relative, std::error_code& queryError) {
            const std::optional<platform::EntryStatus> found = folderNow.status_below(relative, queryError);
            if (!found) {
                return false;
            }
            canonical = relative;
            status = *found;
            return true;
        },
        error);
    if (canonical.empty() || status.kind != platform::EntryKind::File || status.links < 2) {
        return withPlatformSeparators(std::move(canonical));
    }
    // A file of several names is one file: every name of it answers with the first one asked.
    const std::lock_guard lock(namesLock);
    const auto named = fileNames.try_emplace(status.identity, canonical).first;
    return withPlatformSeparators(named->second);
}

} // namespace Vaelo
