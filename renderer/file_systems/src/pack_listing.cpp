#include "pack_listing.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <system_error>

#include "path_containment.h"
#include "utf8_path.h"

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

PackListing::PackListing(const platform::FolderHandle& folder, const fs::path& canonicalFolder)
    : canonicalFolder(canonicalFolder) {
    std::vector<FolderProbe> probes;
    listFolders(folder, probes);
    buildIndex();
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
    std::string prefix;
    std::size_t probe; // index into the probes
};

} // namespace

void PackListing::listFolders(const platform::FolderHandle& root, std::vector<FolderProbe>& probes) {
    using enum platform::EntryKind;
    std::vector<OpenFolder> path;
    const auto enter = [&](platform::FolderHandle handle, const std::string& prefix, std::size_t folderEntry) {
        OpenFolder& opened = path.emplace_back();
        opened.handle = std::move(handle);
        opened.prefix = prefix;
        opened.probe = probes.size();
        probes.push_back({folderEntry, prefix.size(), true, true, none});
        const platform::FolderHandle& folder = opened.handle.is_open() ? opened.handle : root;
        std::error_code error;
        folder.list(
            [&](std::string_view name, platform::EntryKind kind) {
                opened.listed.push_back({std::string(name), kind});
            },
            error);
        if (error) {
            throw fs::filesystem_error("cannot list folder", canonicalFolder / pathFromUtf8(prefix), error);
        }
    };
    enter({}, "", none);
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
        const Slice entryPath{names.size(), current.prefix.size() + listedEntry.name.size()};
        names += current.prefix;
        names += listedEntry.name;
        entries.push_back({entryPath, listedEntry.kind});
        if (probe.lettered == none && std::any_of(listedEntry.name.begin(), listedEntry.name.end(), isAsciiLetter)) {
            probe.lettered = index;
        }
        switch (listedEntry.kind) {
        case File:
            files.push_back(entryPath);
            break;
        case Folder: {
            const std::string folderPath(text(entryPath));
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
                enter(std::move(subfolder), folderPath + "/", index); // `current` may move here
            } else if (replacedSinceListed(openError)) {
                // Whatever stands there now, the system says.
                entries[index].kind = Other;
            } else {
                throw fs::filesystem_error("cannot open folder", canonicalFolder / pathFromUtf8(folderPath), openError);
            }
            break;
        }
        case Link:
            addLinkTarget(std::string(text(entryPath)));
            break;
        case Other:
            break;
        }
    }
}

void PackListing::addLinkTarget(const std::string& relative) {
    std::error_code error;
    const fs::path target = fs::canonical(canonicalFolder / pathFromUtf8(relative), error);
    if (error || !isInsideFolder(target, canonicalFolder) || !fs::is_regular_file(target, error)) {
        return;
    }
    const std::u8string name = target.lexically_relative(canonicalFolder).generic_u8string();
    files.push_back({names.size(), name.size()});
    names.append(name.begin(), name.end());
}

void PackListing::buildIndex() {
    // At most half full, so every probe sequence meets an empty slot.
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, entries.size() * 2));
    const std::size_t mask = capacity - 1;
    slots.assign(capacity, 0);
    for (std::size_t index = 0; index < entries.size(); index++) {
        const std::uint64_t hash = std::hash<std::string_view>{}(text(entries[index].path));
        std::size_t slot = hash & mask;
        while (slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = (hash & 0xFFFFFFFF00000000u) | (index + 1);
    }
}

std::size_t PackListing::lookup(std::string_view path) const {
    const std::uint64_t hash = std::hash<std::string_view>{}(path);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t value = slots[slot];
        if (value == 0) {
            return none;
        }
        const std::size_t index = (value & 0xFFFFFFFFu) - 1;
        if ((value >> 32) == (hash >> 32) && text(entries[index].path) == path) {
            return index;
        }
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
    std::string other(text(entries[probe.lettered].path));
    std::transform(other.begin() + static_cast<std::ptrdiff_t>(probe.nameStart), other.end(),
                   other.begin() + static_cast<std::ptrdiff_t>(probe.nameStart), otherCase);
    if (lookup(other) != none) {
        return true; // both spellings listed side by side
    }
    std::error_code error;
    folder.status_below(other, error);
    return error == std::errc::no_such_file_or_directory;
}

PackListing::Answer PackListing::find(std::string_view path) const {
    using enum platform::EntryKind;
    std::size_t index = lookup(path);
    if (index != none) {
        return entries[index].kind == File || entries[index].kind == Folder ? Answer::Present : Answer::Unknown;
    }
    // An ASCII name cannot be another spelling of a listed ASCII name in an exact folder.
    if (!isAscii(path)) {
        return Answer::Unknown;
    }
    // The nearest listed folder above the path decides.
    for (std::size_t end = path.rfind('/'); end != none && end > 0; end = path.rfind('/', end - 1)) {
        index = lookup(path.substr(0, end));
        if (index != none) {
            return entries[index].kind == Folder && entries[index].exact ? Answer::Absent : Answer::Unknown;
        }
    }
    return folderExact ? Answer::Absent : Answer::Unknown;
}

} // namespace Vaelo
