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

// The extra field with this id in a header's extra fields, the first when there are several;
// nothing when there is none or the fields run past their end before it.
std::optional<std::span<const std::uint8_t>> find_extra_field(std::span<const std::uint8_t> extra, std::uint16_t id);

// The UTF-8 name of a Unicode path field's `data`, when the field is one we read and belongs to
// `raw_name`: it stands for the stored name only while the stored name is unchanged.
std::optional<std::string> unicode_path_name(std::span<const std::uint8_t> data,
                                             std::span<const std::uint8_t> raw_name);

// General-purpose flags.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
// Extra-field ids.
inline constexpr std::uint16_t kZip64Field = 0x0001;
inline constexpr std::uint16_t kUnicodePathField = 0x7075;

} // namespace zip_archive
