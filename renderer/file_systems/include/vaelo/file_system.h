#pragma once

// How the renderer reads texture packs: one interface over a pack folder and a pack archive.
// Callers address files by relative UTF-8 paths with "/" separators and never learn whether
// the bytes come from disk or from a compressed archive entry. A pack is outside input: no
// path, link or archive record in it makes a file system read outside the pack.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace Vaelo {

// Where a pack's file lies on the machine, the same whichever pack and whichever name reach it: a
// folder's file is its file on disk, an archive's member its archive and where its local header
// lies in it. Two packs of one load that name one file (hard links across pack folders, one
// archive under several names) name one identity.
struct PackFileIdentity {
    static constexpr std::uint64_t WholeFile = UINT64_MAX;
    platform::FileIdentity file;
    std::uint64_t offset = WholeFile;

    bool operator==(const PackFileIdentity&) const = default;
};

// Which bytes a pack's file holds: its identity with the size, last write and last status change
// of the file (for an archive's member, of the archive as it was opened). A file whose version
// equals one taken before holds the bytes it held then, so what was made of them then may serve
// again. The last write alone does not tell: copying tools and unpackers put it back on a file
// they write over. The status change moves on with any write, and nothing sets it back.
struct PackFileVersion {
    PackFileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const PackFileVersion&) const = default;
};

// One traversal position over a file system's files. A traversal takes `begin` and `end` once
// and calls `value` and `increment` until `equals(end)` holds; one thread at a time.
class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    // The current file's relative path, valid until the next `increment`.
    virtual const std::string& value() = 0;
    virtual void increment() = 0;
    // Whether both iterators, of the same file system, stand at the same position.
    virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

// `load`, `getSize`, `exists`, `fileVersion` and `makeCanonical` change nothing and may be called from any
// number of threads at once, without a lock; the file system must outlive those calls.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // A new iterator on the first file.
    virtual std::shared_ptr<FileSystemIteratorImplementation> begin() = 0;
    // The one end iterator, shared by every traversal.
    virtual std::shared_ptr<FileSystemIteratorImplementation> end() = 0;
    // Fills `destination` (room for `size` bytes) with the file's contents.
    virtual bool load(const std::string& path, uint8_t* destination, uint64_t size) const = 0;
    // Fills `destination` with at most the first `size` bytes of the file and returns how many
    // (fewer only for a shorter file; 0 when it cannot be read). The file systems of packs read
    // only so far; this default reads the whole file.
    virtual uint64_t loadHead(const std::string& path, uint8_t* destination, uint64_t size) const {
        const uint64_t total = getSize(path);
        std::vector<uint8_t> whole(total);
        if (total == 0 || !load(path, whole.data(), total)) {
            return 0;
        }
        const uint64_t head = std::min(size, total);
        std::copy_n(whole.data(), head, destination);
        return head;
    }
    // The file's size in bytes; 0 when there is no such file.
    virtual uint64_t getSize(const std::string& path) const = 0;
    // The bytes the file occupies on disk as the pack stores it (a folder's file, its allocated
    // bytes; an archive member, its packed data and headers as far as the archive stores them
    // rather than leaving holes); 0 when there is no such file. What a file stores is what it
    // may cost to read and use.
    virtual uint64_t getStoredSize(const std::string& path) const { return getSize(path); }
    // The file's identity, when the file system can tell it; nothing for a missing file.
    virtual std::optional<PackFileIdentity> identify(const std::string& path) const {
        (void)path;
        return std::nullopt;
    }
    virtual bool exists(const std::string& path) const = 0;
    // How the file stands now (one query of the system at the most); none when there is no such
    // file or the file system cannot tell.
    virtual std::optional<PackFileVersion> fileVersion(const std::string& path) const {
        (void)path;
        return std::nullopt;
    }
    // The file's path in the form the file system stores it; empty when it cannot be resolved.
    virtual std::string makeCanonical(const std::string& path) const = 0;
};

} // namespace Vaelo
