#pragma once

// Whole-file reads and writes of binary data (ROM images).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/read_only_file.h"

namespace plixo {

// Reads the file whole, telling a missing file apart from one that could not be read.
using platform::FileReadResult;
using platform::FileReadStatus;
using platform::read_whole_file;

// The file's bytes; empty when it is missing or could not be read completely.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// Replaces the file with `bytes` so that it holds either its old or its new contents at any
// moment (staged under the ".temp" name, flushed, then renamed into place). True only when
// every byte was written and the file is in place.
bool write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace plixo
