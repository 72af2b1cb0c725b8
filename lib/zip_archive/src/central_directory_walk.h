#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zip_archive/archive_bytes.h"
#include "zip_archive/central_directory.h"

namespace zip_archive {

// Our own reading of the central directory: the end record, the zip64 end record when its
// locator is present, and every 46-byte record with its zip64 and Unicode-path extra fields.
// Every read is bounds-checked; on a malformed archive `error` says what was wrong.
std::optional<std::vector<Entry>> walk_central_directory(const ArchiveBytes& archive, std::string& error);

} // namespace zip_archive
