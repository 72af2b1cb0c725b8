#pragma once

// Reading one entry's data piece by piece, for entries that are written somewhere else (a file)
// and must never be held in memory whole.

#include <cstdint>
#include <functional>
#include <span>

#include "zip_archive/archive_bytes.h"
#include "zip_archive/central_directory.h"

namespace zip_archive {

// Receives the next piece of an entry's uncompressed data, in order; false stops the read.
using EntrySink = std::function<bool(std::span<const std::uint8_t> piece)>;

// Decompresses `entry` out of `archive` (stored, raw deflate or zstd) in pieces of at most 64 KiB
// and hands them to `sink`; compressed data in a file is read a piece at a time too. True only
// when the data lies inside the archive and could be read, produced exactly the declared
// uncompressed size, matches the entry's CRC-32 and the sink took every piece. The declared
// size is only compared against, never allocated, so a lying size costs nothing; on false the
// sink may have been given the pieces before the failure. Callers skip encrypted entries.
bool stream_entry(const ArchiveBytes& archive, const Entry& entry, const EntrySink& sink);

} // namespace zip_archive
