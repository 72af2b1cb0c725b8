#pragma once

// A texture pack that is a folder on disk.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/folder_handle.h"
#include "vaelo/file_system.h"

namespace Vaelo {

class PackListing;

// Paths are looked up from the pack folder, opened once, passing no link on the way; a path
// that meets a link is resolved and used only when its target lies inside the folder, and what
// is read is reached from the folder without links, so no link placed or swapped in meanwhile
// leads a read out of the pack.
class FileSystemDirectory final : public FileSystem {
public:
    // Does not check that the folder exists.
    explicit FileSystemDirectory(const std::filesystem::path& basePath);
    ~FileSystemDirectory() override;

    // Every regular file below the folder, depth first in the platform's listing order, with
    // the platform's separator; folders never appear, nor links that lead out of the folder.
    // The folder is listed at once, down to 64 levels (deeper folders are left out with one
    // warning; their files are still found by name); a folder that cannot be listed throws
    // std::filesystem::filesystem_error.
    std::shared_ptr<FileSystemIteratorImplementation> begin() override;
    std::shared_ptr<FileSystemIteratorImplementation> end() override;

    // True only when exactly `size` bytes were read.
    bool load(const std::string& path, uint8_t* destination, uint64_t size) const override;
    uint64_t loadHead(const std::string& path, uint8_t* destination, uint64_t size) const override;
    uint64_t getSize(const std::string& path) const override;
    // The file's identity, size and last write.
    std::optional<PackFileVersion> fileVersion(const std::string& path) const override;
    // What the file occupies on disk, at most its size: a file with holes (a large file of zeros
    // that an archive tool extracted as such) stores far fewer bytes than it reads as.
    uint64_t getStoredSize(const std::string& path) const override;
    // The file on disk, whichever of its names is asked.
    std::optional<PackFileIdentity> identify(const std::string& path) const override;

    // Once the folder was listed (`begin`), `exists` and `makeCanonical` answer from that
    // listing for names missing from folders that match names exactly, and `exists` for the
    // names it holds too (see PackListing), without asking the system: a pack is listed once
    // before its files are looked up by name. `load` and `getSize` always ask the system.
    //
    // Every query takes a path with empty or "." components ("a//./b.png") for the path without
    // them, and looks it up as that path.
    //
    // A query that fails other than by not finding the file throws std::filesystem::filesystem_error.
    bool exists(const std::string& path) const override;
    // The path relative to the folder with links resolved and names as stored on disk, with
    // the platform's separator: one system query for a file that is there. A file of several
    // names (hard links) has one path whichever of them is asked: the first this file system
    // was asked for, so that its reads, its decoding and its account are one file's.
    std::string makeCanonical(const std::string& path) const override;

private:
    using BelowQuery =
        std::function<bool(const platform::FolderHandle& folder, const std::string& relative, std::error_code& error)>;

    // The status of the regular file `path` names; nothing for anything else.
    std::optional<platform::EntryStatus> fileStatus(const std::string& path) const;
    // The pack folder with links resolved.
    std::filesystem::path folder(std::error_code& error) const;
    // The open pack folder, or `temporary` opened now when the folder did not exist at construction.
    const platform::FolderHandle* folderHandle(platform::FolderHandle& temporary, std::error_code& error) const;
    // What the last listing says of `path`: present, absent, or nothing when it does not know.
    std::optional<bool> listedAnswer(const std::string& path) const;
    // Runs `query` on the path below the folder that `path` names: `path` itself when it is a
    // plain relative path, else (or when it meets a link) its canonical form when that lies
    // inside the folder. False when the path is refused or the query fails; `error` says why
    // when a query failed other than by meeting a link.
    bool queryBelow(const std::string& path, const BelowQuery& query, std::error_code& error) const;
    // The form of `path` relative to the folder with its links resolved, "/" separated, when `path`
    // is relative without ".." and its links stay inside the folder. Each component is looked up
    // once from the folder before it; the folders of paths that meet links are remembered.
    std::optional<std::string> resolveLinks(const std::string& path, std::error_code& error) const;

    std::filesystem::path basePath;
    // Resolved once, so every query compares against the same folder; empty when the folder
    // did not exist at construction (each query then resolves it itself).
    std::filesystem::path canonicalBase;
    // The folder's path made absolute, as it was given: an absolute link may name the pack by it.
    std::filesystem::path absoluteBase;
    // Opened at construction; not open when the folder did not exist then.
    platform::FolderHandle handle;
    mutable std::mutex listingLock;
    std::shared_ptr<const PackListing> listing; // the last, under listingLock
    std::shared_ptr<FileSystemIteratorImplementation> endIterator;
    // The path `makeCanonical` answers for each file of several names it met, by identity.
    mutable std::mutex namesLock;
    mutable std::map<platform::FileIdentity, std::string> fileNames; // under namesLock
    // The folders on the way of paths that met links (as asked, without empty and "." steps) and
    // what they resolved to; as many as a pack's database may name, up to a bound.
    static constexpr std::size_t kMaxResolvedFolders = 4096;
    mutable std::mutex linksLock;
    mutable std::unordered_map<std::string, std::vector<std::string>> resolvedFolders; // under linksLock
};

} // namespace Vaelo
