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
    // `canonicalFolder` and absolute path as given `givenFolder`, down to kMaxFolderDepth levels. A folder that cannot
    // be listed throws std::filesystem::filesystem_error; one that vanished or became a link since its parent was read
    // is left out.
    PackListing(const platform::FolderHandle& folder, const std::filesystem::path& canonicalFolder,
                const std::filesystem::path& givenFolder);

    // How many folders lay too deep to be listed; the listing does not know what they hold.
    std::size_t deepFoldersLeftOut() const { return foldersTooDeep; }

    // The files a traversal yields, in listing order, depth first, with "/" between
    // components: regular files, and links whose target is a listed regular file inside the
    // pack, named by that target. Each path is put together when asked for.
    std::size_t fileCount() const { return files.size(); }
    std::string file(std::size_t index) const { return pathOf(files[index]); }

    enum class Answer { Present, Absent, Unknown };
    // What the listing tells of `path` (relative, "/" between components, none of them empty,
    // "." or ".."): Present for a listed file or folder reached without links, Absent for a
    // name missing from a folder that matches names exactly.
    Answer find(std::string_view path) const;

private:
    // An entry keeps its own name and the folder entry it lies in, never its folder's path: a
    // pack of deep folders with long names would otherwise hold that path once per entry.
    struct Entry {
        std::size_t parent; // entry index of its folder, npos for the pack folder
        std::size_t nameOffset;
        std::size_t nameLength;
        platform::EntryKind kind = platform::EntryKind::Other;
        bool exact = false; // folders: a name not listed in it is absent
    };
    // A listed folder whose exactness is decided once every name is indexed.
    struct FolderProbe {
        std::size_t entry; // npos for the pack folder itself
        bool empty = true;
        bool ascii = true;
        std::size_t lettered; // an entry whose name holds an ASCII letter, or npos
    };

    void listFolders(const platform::FolderHandle& root, std::vector<FolderProbe>& probes);
    void resolveLinkTargets(const platform::FolderHandle& folder, const std::filesystem::path& givenFolder);
    void buildIndex();
    bool probeExact(const platform::FolderHandle& folder, const FolderProbe& probe) const;
    std::string_view name(std::size_t entry) const {
        return std::string_view(names).substr(entries[entry].nameOffset, entries[entry].nameLength);
    }
    // The entry's path below the pack folder, "/" between components; empty for npos.
    std::string pathOf(std::size_t entry) const;
    std::size_t child(std::size_t folder, std::string_view childName) const; // entry index or npos
    std::size_t lookup(std::string_view path) const;                         // entry index or npos

    std::filesystem::path canonicalFolder;
    std::string names; // the name of every entry, back to back
    std::vector<Entry> entries;
    // Entry indices: the files, and in place of each link the file it leads to.
    std::vector<std::size_t> files;
    // Open addressing over `entries` by (folder, name): the entry index + 1 in the low half (0
    // for an empty slot), the upper half of the key's hash in the high half.
    std::vector<std::uint64_t> slots;
    bool folderExact = false;
    std::size_t foldersTooDeep = 0;
};

} // namespace Vaelo
