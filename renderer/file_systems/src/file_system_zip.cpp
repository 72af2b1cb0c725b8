#include "vaelo/file_system_zip.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/paths.h"
#include "platform/printable_text.h"
#include "platform/read_only_file.h"
#include "vaelo/pack_path.h"
#include "zip_archive/central_directory.h"
#include "zip_archive/entry_data.h"
#include "zip_archive/entry_stream.h"

namespace Vaelo {
namespace {

using EntryTable = std::unordered_map<std::string, FileSystemZipEntry>;

class FileSystemZipIterator final : public FileSystemIteratorImplementation {
public:
    explicit FileSystemZipIterator(EntryTable::const_iterator position) : position(position) {}

    const std::string& value() override { return position->first; }
    void increment() override { ++position; }
    bool equals(const FileSystemIteratorImplementation& other) const override {
        const auto* zip = dynamic_cast<const FileSystemZipIterator*>(&other);
        return zip != nullptr && position == zip->position;
    }

private:
    EntryTable::const_iterator position;
};

std::optional<uint32_t> kindOf(uint16_t method) {
    switch (method) {
    case zip_archive::kMethodStored:
        return FileSystemZipEntry::Stored;
    case zip_archive::kMethodDeflate:
        return FileSystemZipEntry::Deflate;
    case zip_archive::kMethodZstd:
        return FileSystemZipEntry::Zstd;
    default:
        return std::nullopt;
    }
}

// Opens the archive, saying on the error stream why it cannot be read.
platform::ReadOnlyFile openArchive(const std::filesystem::path& path) {
    platform::FileOpenResult result;
    platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path, result);
    const std::string utf8 = platform::path_to_utf8(path);
    const char* const name = utf8.c_str();
    const auto error = static_cast<unsigned long>(result.error);
    switch (result.failed_step) {
    case platform::FileOpenStep::None:
        if (file.size() == 0) {
            fprintf(stderr, "%s is empty.\n", name);
            file.close();
        }
        break;
    case platform::FileOpenStep::Open:
        fprintf(stderr, "open for %s failed with error %lu.\n", name, error);
        break;
    case platform::FileOpenStep::Size:
        fprintf(stderr, "fstat failed with error %lu.\n", error);
        break;
    case platform::FileOpenStep::NotAFile:
        fprintf(stderr, "%s is not a regular file.\n", name);
        break;
    }
    return file;
}

uint16_t methodOf(uint32_t kind) {
    switch (kind) {
    case FileSystemZipEntry::Deflate:
        return zip_archive::kMethodDeflate;
    case FileSystemZipEntry::Zstd:
        return zip_archive::kMethodZstd;
    default:
        return zip_archive::kMethodStored;
    }
}

} // namespace

// Immutable once built: loads from any number of threads read it without a lock (the archive
// is read at offsets, never through a shared position).
struct FileSystemZip::State {
    EntryTable entries;
    std::shared_ptr<FileSystemIteratorImplementation> endIterator;
    std::filesystem::path archivePath;
    platform::ReadOnlyFile file;
    std::string prefix;
    bool valid = false;

    mutable std::atomic<uint64_t> bytesRead = 0;

    zip_archive::ArchiveBytes bytes() const {
        zip_archive::ArchiveBytes archive(file);
        archive.count_reads(bytesRead);
        return archive;
    }

    // The bytes a member takes in the archive: its packed data, its local header and directory
    // record with their fixed parts and the name in each (extra fields are not counted). In an
    // archive with holes (one a tool extracted sparse, whose long runs of zeros take no room on
    // disk), as many of those as the archive stores in the member's own part of it: the holes in
    // the range from its local header, as long as its stored bytes, buy nothing. Members never
    // share data, so no stored byte counts for two members beyond the headers' few at a range's
    // end. The holes are found only in an archive that has some, one system call or two per
    // stored run of the range.
    uint64_t storedShare(const zip_archive::Entry& member) const {
        const uint64_t stored = member.compressed_size + zip_archive::kLocalHeaderFixedBytes +
                                zip_archive::kCentralRecordFixedBytes + 2 * member.name.size();
        if (file.stored_bytes() >= file.size()) {
            return stored;
        }
        return std::min(stored, file.stored_bytes(member.local_header_offset, stored));
    }

    void addEntries(const std::vector<zip_archive::Entry>& listed) {
        size_t oversized = 0;
        size_t escaping = 0;
        // The entries that would be listed, with their names in the table: checked against the
        // archive together once all are known.
        std::vector<const zip_archive::Entry*> candidates;
        std::vector<std::pair<std::string, uint32_t>> listings;
        for (const zip_archive::Entry& listedEntry : listed) {
            if (listedEntry.is_folder() || listedEntry.encrypted()) {
                continue;
            }
            std::string name = listedEntry.name;
            std::replace(name.begin(), name.end(), '\\', '/');
            if (!prefix.empty()) {
                if (!name.starts_with(prefix)) {
                    continue;
                }
                name.erase(0, prefix.size());
            }
            // "../x", "/x" or "base/../x": a name that would leave the pack (or its base folder)
            // is never listed, so no lookup can reach it.
            if (!isPackRelativePath(name)) {
                ++escaping;
                continue;
            }
            const std::optional<uint32_t> kind = kindOf(listedEntry.method);
            if (!kind) {
                continue;
            }
            if (listedEntry.uncompressed_size > kMaxEntrySize) {
                ++oversized;
                continue;
            }
            candidates.push_back(&listedEntry);
            listings.emplace_back(std::move(name), *kind);
        }
        const std::vector<zip_archive::MemberCheck> checks = zip_archive::check_members(bytes(), candidates);
        size_t unlike = 0;
        size_t sharing = 0;
        std::string firstUnlike;
        entries.reserve(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i) {
            const zip_archive::Entry& listedEntry = *candidates[i];
            switch (checks[i].fault) {
            case zip_archive::MemberFault::None:
                // A later record with the same name replaces the earlier one.
                entries[std::move(listings[i].first)] = {
                    listedEntry.local_header_offset,
                    listedEntry.compressed_size,
                    listedEntry.uncompressed_size,
                    listedEntry.crc32,
                    listings[i].second,
                    storedShare(listedEntry),
                };
                break;
            case zip_archive::MemberFault::LocalHeader:
                if (unlike++ == 0) {
                    firstUnlike = platform::printable_text(listedEntry.name, platform::Escaped::Controls, 256) + ": " +
                                  checks[i].error;
                }
                break;
            case zip_archive::MemberFault::SharedData:
                ++sharing;
                break;
            }
        }
        if (oversized > 0) {
            fprintf(stderr, "[WARN] %zu entries of %s declare more than 1 GiB and are not listed.\n", oversized,
                    platform::path_to_utf8(archivePath).c_str());
        }
        if (escaping > 0) {
            fprintf(stderr, "[WARN] %zu entries of %s name paths outside the pack and are not listed.\n", escaping,
                    platform::path_to_utf8(archivePath).c_str());
        }
        if (unlike > 0) {
            fprintf(stderr,
                    "[WARN] %zu entries of %s are not what the archive's directory lists (the first, %s) and are "
                    "not listed.\n",
                    unlike, platform::path_to_utf8(archivePath).c_str(), firstUnlike.c_str());
        }
        if (sharing > 0) {
            fprintf(stderr, "[WARN] %zu entries of %s share their stored data with other entries and are not listed.\n",
                    sharing, platform::path_to_utf8(archivePath).c_str());
        }
    }
};

FileSystemZip::FileSystemZip(std::unique_ptr<State> state) : state(std::move(state)) {}

FileSystemZip::~FileSystemZip() = default;

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path& archivePath,
                                                     const std::string& basePath) {
    auto state = std::make_unique<State>();
    state->archivePath = archivePath;
    state->prefix = basePath.empty() ? std::string() : basePath + "/";
    state->file = openArchive(archivePath);
    if (!state->file.is_open()) {
        return nullptr;
    }
    zip_archive::CentralDirectory directory = zip_archive::read_central_directory(state->bytes());
    state->valid = directory.valid;
    if (!state->valid) {
        return nullptr;
    }
    state->addEntries(directory.entries);
    state->endIterator = std::make_shared<FileSystemZipIterator>(state->entries.cend());
    return std::unique_ptr<FileSystemZip>(new FileSystemZip(std::move(state)));
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemZip::begin() {
    return std::make_shared<FileSystemZipIterator>(state->entries.cbegin());
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemZip::end() {
    return state->endIterator;
}

bool FileSystemZip::load(const std::string& path, uint8_t* destination, uint64_t size) const {
    const auto found = state->entries.find(path);
    if (found == state->entries.end() || size < found->second.uncompressedSize) {
        return false;
    }
    const FileSystemZipEntry& entry = found->second;
    const zip_archive::EntryLocation location{entry.offset, entry.compressedSize, entry.uncompressedSize,
                                              methodOf(entry.kind)};
    return zip_archive::extract_entry(state->bytes(), location, {destination, size});
}

uint64_t FileSystemZip::loadHead(const std::string& path, uint8_t* destination, uint64_t size) const {
    const auto found = state->entries.find(path);
    if (found == state->entries.end()) {
        return 0;
    }
    const FileSystemZipEntry& entry = found->second;
    zip_archive::Entry listed;
    listed.local_header_offset = entry.offset;
    listed.compressed_size = entry.compressedSize;
    listed.uncompressed_size = entry.uncompressedSize;
    listed.method = methodOf(entry.kind);
    listed.crc32 = entry.crc32;
    const uint64_t wanted = std::min(size, entry.uncompressedSize);
    uint64_t copied = 0;
    // The read stops at the first piece that fills the head; only a whole entry is checked
    // against its checksum.
    const bool whole = zip_archive::stream_entry(state->bytes(), listed, [&](std::span<const uint8_t> piece) {
        const uint64_t take = std::min<uint64_t>(piece.size(), wanted - copied);
        std::copy_n(piece.data(), take, destination + copied);
        copied += take;
        return copied < wanted;
    });
    return whole || copied == wanted ? copied : 0;
}

uint64_t FileSystemZip::getSize(const std::string& path) const {
    const auto found = state->entries.find(path);
    return found == state->entries.end() ? 0 : found->second.uncompressedSize;
}

uint64_t FileSystemZip::getStoredSize(const std::string& path) const {
    const auto found = state->entries.find(path);
    return found == state->entries.end() ? 0 : found->second.storedSize;
}

std::optional<PackFileIdentity> FileSystemZip::identify(const std::string& path) const {
    const auto found = state->entries.find(path);
    if (found == state->entries.end()) {
        return std::nullopt;
    }
    return PackFileIdentity{state->file.identity(), found->second.offset};
}

std::optional<PackFileVersion> FileSystemZip::fileVersion(const std::string& path) const {
    const std::optional<PackFileIdentity> identity = identify(path);
    if (!identity) {
        return std::nullopt;
    }
    return PackFileVersion{*identity, state->file.size(), state->file.modified(), state->file.changed()};
}

uint64_t FileSystemZip::bytesRead() const {
    return state->bytesRead.load(std::memory_order_relaxed);
}

bool FileSystemZip::exists(const std::string& path) const {
    return state->entries.contains(path);
}

std::string FileSystemZip::makeCanonical(const std::string& path) const {
    return path;
}

} // namespace Vaelo
