#pragma once

// The list of files in a zip archive, read from its central directory.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zip_archive/archive_bytes.h"

namespace zip_archive {

// Compression methods the readers here can decompress.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodZstd = 93;
// WinZip AES encryption; the method inside it is named in the entry's extra field.
inline constexpr std::uint16_t kMethodAes = 99;

// The fixed parts of a member's local header and of its directory record; each is followed by
// the member's name and extra field (and the record by its comment).
inline constexpr std::uint64_t kLocalHeaderFixedBytes = 30;
inline constexpr std::uint64_t kCentralRecordFixedBytes = 46;

// Where an entry's data lies in the archive and how it is stored: all that reading it needs.
struct EntryLocation {
    std::uint64_t local_header_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint16_t method = 0;
};

// One central-directory record, with its zip64 sizes and offset applied.
struct Entry : EntryLocation {
    // The name as stored (a "\\" a Windows tool wrote stays), or the UTF-8 name of its Unicode
    // path field when that field belongs to this name.
    std::string name;
    std::uint32_t crc32 = 0;
    std::uint16_t flags = 0; // general-purpose bit flags
    std::uint16_t version_made_by = 0;
    std::uint32_t external_attributes = 0;

    // Encrypted data decompresses to garbage without the password, so no reader here takes it.
    bool encrypted() const;
    // A folder record: its name ends with a separator, or it carries the DOS folder attribute.
    bool is_folder() const;
};

struct CentralDirectory {
    bool valid = false;
    std::vector<Entry> entries; // in archive order; a name may appear more than once
    std::string error;          // why the archive was refused, when it was
};

// Lists the archive in `archive`. libzip reads the directory through `archive`; our own walk of
// the same records supplies each entry's local-header offset, which libzip does not tell. Both
// must agree on every entry's name, sizes and method, or the archive is refused: the two
// readers then disagree on where some entry's data lies. Never reads outside `archive`; an
// archive that cannot be read (a file that shrank) is refused too.
CentralDirectory read_central_directory(const ArchiveBytes& archive);

} // namespace zip_archive
