#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_handle.h"

namespace Vaelo {

// A pack folder as one listing saw it: every entry below the folder, reached through folders
// that are not links, and the files a traversal yields. A large pack's entries name most of its
// files, so answering those names from the listing spares a query of the system per name.
//
// Names absent from the listing are known to be absent only from folders that match names
// exactly, as they stand: a folder whose names are all ASCII and whose system finds no entry
// under a listed name in the other letter case. Elsewhere (letter case or Unicode forms folded,
// names the listing cannot see) the listing does not know, and neither does it for links:
// callers ask the system.
//
// Immutable once built, so any number of threads may read it.
class PackListing {
public:
    // Folders this many levels below the pack folder are listed; those deeper are not (the
    // walk keeps one descriptor per level open).
    static constexpr std::size_t kMaxFolderDepth = 64;

    // Lists everything below `folder`, the pack folder, whose canonical path is
    // `canonicalFolder`, down to kMaxFolderDepth levels. A folder that cannot be listed throws
    // std::filesystem::filesystem_error; one that vanished or became a link since its parent was
    // read is left out.
    PackListing(const platform::FolderHandle& folder, const std::filesystem::path& canonicalFolder);

    // How many folders lay too deep to be listed; the listing does not know what they hold.
    std::size_t deepFoldersLeftOut() const { return foldersTooDeep; }

    // The files a traversal yields, in listing order, depth first, with "/" between
    // components: regular files, and links whose target is a regular file inside the pack,
    // named by that target.
    std::size_t fileCount() const { return files.size(); }
    std::string_view file(std::size_t index) const { return text(files[index]); }

    enum class Answer { Present, Absent, Unknown };
    // What the listing tells of `path` (relative, "/" between components, none of them empty,
    // "." or ".."): Present for a listed file or folder reached without links, Absent for a
    // name missing from a folder that matches names exactly.
    Answer find(std::string_view path) const;

private:
    struct Slice {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    struct Entry {
        Slice path;
        platform::EntryKind kind = platform::EntryKind::Other;
        bool exact = false; // folders: a name not listed in it is absent
    };
    // A listed folder whose exactness is decided once every name is indexed.
    struct FolderProbe {
        std::size_t entry;     // npos for the pack folder itself
        std::size_t nameStart; // where its entries' names begin after their folder's path
        bool empty = true;
        bool ascii = true;
        std::size_t lettered; // an entry whose name holds an ASCII letter, or npos
    };

    void listFolders(const platform::FolderHandle& root, std::vector<FolderProbe>& probes);
    void addLinkTarget(const std::string& relative);
    void buildIndex();
    bool probeExact(const platform::FolderHandle& folder, const FolderProbe& probe) const;
    std::size_t lookup(std::string_view path) const; // entry index or npos
    std::string_view text(Slice slice) const { return std::string_view(names).substr(slice.offset, slice.length); }

    std::filesystem::path canonicalFolder;
    std::string names; // every path of the listing, back to back
    std::vector<Entry> entries;
    std::vector<Slice> files;
    // Open addressing over `entries`: the entry index + 1 in the low half (0 for an empty slot),
    // the upper half of the path's hash in the high half.
    std::vector<std::uint64_t> slots;
    bool folderExact = false;
    std::size_t foldersTooDeep = 0;
};

} // namespace Vaelo
