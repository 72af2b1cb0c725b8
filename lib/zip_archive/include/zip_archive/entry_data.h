#pragma once

// Reading one entry's data out of an archive whole. Every header, name and data range is checked
// against the archive's size first, so a lying record fails the read instead of reading
// elsewhere.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zip_archive/archive_bytes.h"
#include "zip_archive/central_directory.h"

namespace zip_archive {

// Where the entry's stored bytes begin: after its local header, name and extra field. Empty when
// the local header's signature is wrong, cannot be read, or any of the data lies outside the
// archive.
std::optional<std::uint64_t> locate_entry_data(const ArchiveBytes& archive, const EntryLocation& entry);

// Where an entry lies in the archive: from its local header to the end of its stored data.
struct EntrySpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Checks the entry's local header against its central-directory record. Tools that extract an
// archive by walking its local headers go by those, so a header that tells another story than
// the directory we checked unpacks to something else there: its name (or the name of its
// Unicode path field), method, encryption, and the CRC-32 and sizes unless a data descriptor
// carries them must all agree. The entry's span when they do; nothing, with what differs in
// `error`, when not or when the header cannot be read.
std::optional<EntrySpan> check_local_header(const ArchiveBytes& archive, const Entry& entry, std::string& error);

// Why a member cannot be read as the directory says.
enum class MemberFault {
    None,
    LocalHeader, // its local header tells another story (check_local_header)
    SharedData,  // its span overlaps another member's
};

struct MemberCheck {
    MemberFault fault = MemberFault::None;
    std::string error; // what differs, for LocalHeader
};

// Decides which of `members`, records of the archive's directory, can be read as the directory
// says: each one's local header must agree with its record, and no two of those that agree may
// share bytes. Records that name one stream many times (one local header, or headers nested in
// each other's extra field) unpack to far more than the archive holds, however honest each
// record looks on its own. One result per member, in order. Reads nothing but the local
// headers and no byte of them twice, however many records name one header or nest theirs in
// its extra field; the rest costs a sort of the members.
std::vector<MemberCheck> check_members(const ArchiveBytes& archive, std::span<const Entry* const> members);

// Decompresses the entry into the first uncompressed_size bytes of `destination` (stored by
// copy, deflate by raw inflate, zstd in one call). True only when the data lies inside the
// archive, could be read, and produced exactly uncompressed_size bytes; a stored entry must also
// have equal sizes. False for an unknown method and for a destination that is too small, in
// which case nothing is written, and for compressed data that claims to be larger than any
// encoder makes it (over 1/128 plus 64 KiB more than the data). Compressed data in a file is
// read whole first, so callers bound the entry sizes they accept. The method is taken as it is:
// callers skip encrypted entries.
bool extract_entry(const ArchiveBytes& archive, const EntryLocation& entry, std::span<std::uint8_t> destination);

} // namespace zip_archive
