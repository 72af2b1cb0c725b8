#include "pack_listing.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <system_error>

#include "link_walk.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace Vaelo {
namespace {

constexpr std::size_t none = std::string_view::npos;

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char otherCase(char c) {
    return isAsciiLetter(c) ? static_cast<char>(c ^ 0x20) : c;
}

// A listed folder that cannot be opened any more has gone, or has been replaced by a file or a
// link, since its parent was read.
bool replacedSinceListed(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::too_many_symbolic_link_levels;
}

} // namespace

PackListing::PackListing(const platform::FolderHandle& folder, const fs::path& canonicalFolder,
                         const fs::path& givenFolder)
    : canonicalFolder(canonicalFolder) {
    std::vector<FolderProbe> probes;
    listFolders(folder, probes);
    buildIndex();
    resolveLinkTargets(folder, givenFolder);
    for (const FolderProbe& probe : probes) {
        const bool exact = probeExact(folder, probe);
        if (probe.entry == none) {
            folderExact = exact;
        } else {
            entries[probe.entry].exact = exact;
        }
    }
}

namespace {

struct ListedEntry {
    std::string name;
    platform::EntryKind kind;
};

// A folder on the way down: its entries, read whole before anything below it is opened (so
// that only the folders above stay open, one descriptor each, and none of their listings), and
// how far the walk has gone through them.
struct OpenFolder {
    platform::FolderHandle handle; // not open for the pack folder itself, which the caller holds
    std::vector<ListedEntry> listed;
    std::size_t next = 0;
    std::size_t entry; // the folder's entry, npos for the pack folder
    std::size_t probe; // index into the probes
};

} // namespace

void PackListing::listFolders(const platform::FolderHandle& root, std::vector<FolderProbe>& probes) {
    using enum platform::EntryKind;
    std::vector<OpenFolder> path;
    const auto enter = [&](platform::FolderHandle handle, std::size_t folderEntry) {
        OpenFolder& opened = path.emplace_back();
        opened.handle = std::move(handle);
        opened.entry = folderEntry;
        opened.probe = probes.size();
        probes.push_back({folderEntry, true, true, none});
        const platform::FolderHandle& folder = opened.handle.is_open() ? opened.handle : root;
        std::error_code error;
        folder.list(
            [&](std::string_view name, platform::EntryKind kind) {
                opened.listed.push_back({std::string(name), kind});
            },
            error);
        if (error) {
            throw fs::filesystem_error("cannot list folder",
                                       canonicalFolder / platform::path_from_utf8(pathOf(folderEntry)), error);
        }
    };
    enter({}, none);
    // Depth first: a folder's files come right after the folder, before the entries after it.
    while (!path.empty()) {
        OpenFolder& current = path.back();
        if (current.next == current.listed.size()) {
            path.pop_back();
            continue;
        }
        const ListedEntry& listedEntry = current.listed[current.next++];
        FolderProbe& probe = probes[current.probe];
        probe.empty = false;
        probe.ascii = probe.ascii && isAscii(listedEntry.name);
        const std::size_t index = entries.size();
        entries.push_back({current.entry, names.size(), listedEntry.name.size(), listedEntry.kind});
        names += listedEntry.name;
        if (probe.lettered == none && std::any_of(listedEntry.name.begin(), listedEntry.name.end(), isAsciiLetter)) {
            probe.lettered = index;
        }
        switch (listedEntry.kind) {
        case File:
        case Link: // resolved once everything is listed
            files.push_back(index);
            break;
        case Folder: {
            if (path.size() > kMaxFolderDepth) {
                // Not listed: what lies below it the system answers, name by name.
                entries[index].kind = Other;
                ++foldersTooDeep;
                break;
            }
            const platform::FolderHandle& parent = current.handle.is_open() ? current.handle : root;
            std::error_code openError;
            platform::FolderHandle subfolder = parent.open_subfolder(listedEntry.name, openError);
            if (!openError) {
                enter(std::move(subfolder), index); // `current` may move here
            } else if (replacedSinceListed(openError)) {
                // Whatever stands there now, the system says.
                entries[index].kind = Other;
            } else {
                throw fs::filesystem_error("cannot open folder",
                                           canonicalFolder / platform::path_from_utf8(pathOf(index)), openError);
            }
            break;
        }
        case Other:
            break;
        }
    }
}

void PackListing::resolveLinkTargets(const platform::FolderHandle& folder, const fs::path& givenFolder) {
    // A link is listed under the name of the file it leads to, when that file lies inside the
    // pack and was listed itself: its entry names it, so no target's path is kept.
    const LinkWalkFolder from{folder, canonicalFolder, givenFolder};
    std::size_t kept = 0;
    for (const std::size_t index : files) {
        std::size_t target = index;
        if (entries[index].kind == platform::EntryKind::Link) {
            std::error_code error;
            const std::optional<std::vector<std::string>> resolved =
                walkLinksBelow(from, {}, pathComponents(platform::path_from_utf8(pathOf(index))), error);
            target = none;
            if (resolved && !resolved->empty()) {
                const std::size_t found = lookup(joinComponents(*resolved));
                if (found != none && entries[found].kind == platform::EntryKind::File) {
                    target = found;
                }
            }
        }
        if (target != none) {
            files[kept++] = target;
        }
    }
    files.resize(kept);
    files.shrink_to_fit();
}

std::string PackListing::pathOf(std::size_t entry) const {
    std::size_t length = 0;
    for (std::size_t at = entry; at != none; at = entries[at].parent) {
        length += entries[at].nameLength + (at == entry ? 0 : 1);
    }
    std::string path(length, '/');
    for (std::size_t at = entry, end = length; at != none; at = entries[at].parent) {
        const std::string_view part = name(at);
        end -= part.size();
        std::copy(part.begin(), part.end(), path.begin() + static_cast<std::ptrdiff_t>(end));
        if (end > 0) {
            --end; // the "/" before it
        }
    }
    return path;
}

namespace {

std::uint64_t childHash(std::size_t folder, std::string_view name) {
    // The folder's index mixed in, so that equal names in different folders spread apart.
    const std::uint64_t mixed = (static_cast<std::uint64_t>(folder) + 1) * 0x9E3779B97F4A7C15u;
    return std::hash<std::string_view>{}(name) ^ (mixed >> 7) ^ (mixed << 29);
}

} // namespace

void PackListing::buildIndex() {
    // At most half full, so every probe sequence meets an empty slot.
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, entries.size() * 2));
    const std::size_t mask = capacity - 1;
    slots.assign(capacity, 0);
    for (std::size_t index = 0; index < entries.size(); index++) {
        const std::uint64_t hash = childHash(entries[index].parent, name(index));
        std::size_t slot = hash & mask;
        while (slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = (hash & 0xFFFFFFFF00000000u) | (index + 1);
    }
}

std::size_t PackListing::child(std::size_t folder, std::string_view childName) const {
    const std::uint64_t hash = childHash(folder, childName);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t value = slots[slot];
        if (value == 0) {
            return none;
        }
        const std::size_t index = (value & 0xFFFFFFFFu) - 1;
        if ((value >> 32) == (hash >> 32) && entries[index].parent == folder && name(index) == childName) {
            return index;
        }
    }
}

std::size_t PackListing::lookup(std::string_view path) const {
    std::size_t entry = none;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        entry = child(entry, path.substr(start, slash == none ? none : slash - start));
        if (entry == none || slash == none) {
            return entry;
        }
        start = slash + 1;
    }
}

bool PackListing::probeExact(const platform::FolderHandle& folder, const FolderProbe& probe) const {
    if (probe.empty) {
        return true;
    }
    if (!probe.ascii || probe.lettered == none) {
        return false;
    }
    // One listed name in the other letter case: a folder that folds case finds it.
    std::string other(name(probe.lettered));
    std::transform(other.begin(), other.end(), other.begin(), otherCase);
    if (child(probe.entry, other) != none) {
        return true; // both spellings listed side by side
    }
    std::error_code error;
    const std::string folderPath = pathOf(probe.entry);
    folder.status_below(folderPath.empty() ? other : folderPath + "/" + other, error);
    return error == std::errc::no_such_file_or_directory;
}

PackListing::Answer PackListing::find(std::string_view path) const {
    using enum platform::EntryKind;
    // Walked down from the pack folder: the deepest listed folder on the way decides a name
    // missing from it.
    std::size_t folder = none;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::size_t index = child(folder, path.substr(start, slash == none ? none : slash - start));
        if (index == none) {
            break;
        }
        if (slash == none) {
            return entries[index].kind == File || entries[index].kind == Folder ? Answer::Present : Answer::Unknown;
        }
        folder = index;
        start = slash + 1;
    }
    // An ASCII name cannot be another spelling of a listed ASCII name in an exact folder.
    if (!isAscii(path)) {
        return Answer::Unknown;
    }
    if (folder == none) {
        return folderExact ? Answer::Absent : Answer::Unknown;
    }
    return entries[folder].kind == Folder && entries[folder].exact ? Answer::Absent : Answer::Unknown;
}

} // namespace Vaelo
