#pragma once

// A texture pack that is a zip archive (".vlz"), read at offsets: another program that truncates
// the archive meanwhile makes loads fail, never the process.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "vaelo/file_system.h"

namespace Vaelo {

// How an entry is stored and where its local header lies in the archive.
struct FileSystemZipEntry {
    enum Kind : uint32_t {
        Stored = 0,
        Deflate = 1,
        Zstd = 2,
    };
    uint64_t offset = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t crc32 = 0; // kept, never verified
    uint32_t kind = Stored;
    // The packed data with the member's local header and directory record, their fixed parts
    // and the name in each (extra fields are not counted), less what of its part of the archive
    // is a hole.
    uint64_t storedSize = 0;
};

class FileSystemZip final : public FileSystem {
public:
    // Entries that declare more than this are not listed, so no reader is ever asked to
    // allocate a buffer for a size an archive may be lying about.
    static constexpr uint64_t kMaxEntrySize = uint64_t(1) << 30;
    // How far an entry unpacks past its packed size is for the reader to bound: a large image of
    // one colour packs a thousand times, and the texture packs' work meter charges every read at
    // what it unpacks to.

    // Entries whose local header tells another story than the directory, or whose stored data
    // overlaps another listed entry's (records naming one stream many times), are not listed
    // either: see zip_archive::check_members.

    // A file system over the archive at `archivePath`, restricted to the entries under
    // `basePath` inside it (none when empty) and named relative to it; null when the archive
    // cannot be opened (it is missing, empty or no regular file) or is not a valid zip archive.
    static std::unique_ptr<FileSystemZip> create(const std::filesystem::path& archivePath, const std::string& basePath);
    ~FileSystemZip() override;

    // Entries in the order of the entry table, names with "/" separators.
    std::shared_ptr<FileSystemIteratorImplementation> begin() override;
    std::shared_ptr<FileSystemIteratorImplementation> end() override;
    // Reads and decompresses the entry; false for a missing entry, a buffer smaller than the
    // entry, or entry data that is out of bounds, cannot be read (the archive shrank since it
    // was opened) or does not decompress to its size.
    bool load(const std::string& path, uint8_t* destination, uint64_t size) const override;
    // Decompresses only as much of the entry as the head takes.
    uint64_t loadHead(const std::string& path, uint8_t* destination, uint64_t size) const override;
    uint64_t getSize(const std::string& path) const override;
    uint64_t getStoredSize(const std::string& path) const override;
    // The archive and where the entry's local header lies in it.
    std::optional<PackFileIdentity> identify(const std::string& path) const override;
    // The member's identity with the archive's size and last write as it was opened: no query of
    // the system, since every read of the member comes from that opened archive.
    std::optional<PackFileVersion> fileVersion(const std::string& path) const override;
    // Exact, case-sensitive names.
    bool exists(const std::string& path) const override;
    // Returns `path` unchanged: archive names have no other form.
    std::string makeCanonical(const std::string& path) const override;
    // Bytes read from the archive so far: its directory and the local headers of the entries
    // when it was opened, then what loads took.
    uint64_t bytesRead() const;

private:
    struct State;
    explicit FileSystemZip(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};

} // namespace Vaelo
