#pragma once

// Reading one entry's data straight out of an archive held in memory. Every header, name and
// data range is checked against the archive's bytes first, so a lying record fails the read
// instead of reading elsewhere.

#include <cstdint>
#include <optional>
#include <span>

#include "zip_archive/central_directory.h"

namespace zip_archive {

// The entry's stored bytes: those after its local header, name and extra field. Empty when the
// local header's signature is wrong or any of it lies outside `archive`.
std::optional<std::span<const std::uint8_t>> locate_entry_data(std::span<const std::uint8_t> archive,
                                                               const EntryLocation& entry);

// Decompresses the entry into the first uncompressed_size bytes of `destination`, straight from
// `archive` (stored by copy, deflate by raw inflate, zstd in one call). True only when the data
// lies inside the archive and produced exactly uncompressed_size bytes; a stored entry must also
// have equal sizes. False for an unknown method and for a destination that is too small, in
// which case nothing is written. The method is taken as it is: callers skip encrypted entries.
bool extract_entry(std::span<const std::uint8_t> archive, const EntryLocation& entry,
                   std::span<std::uint8_t> destination);

} // namespace zip_archive
