#pragma once

// Whole-file reads and writes of binary data (ROM images).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <vector>

namespace plixo {

enum class FileReadStatus {
    Read,     // the whole file was read
    Missing,  // no file of that name
    TooLarge, // the file is larger than the caller accepts; nothing was read
    Failed,   // the file exists but could not be opened or read completely
};

struct FileReadResult {
    FileReadStatus status = FileReadStatus::Failed;
    std::vector<std::uint8_t> bytes;
};

// Reads the file whole, telling a missing file apart from one that could not be read.
FileReadResult read_whole_file(const std::filesystem::path& path,
                               std::uintmax_t max_size = std::numeric_limits<std::uintmax_t>::max());

// The file's bytes; empty when it is missing or could not be read completely.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// Replaces the file with `bytes` so that it holds either its old or its new contents at any
// moment (staged under the ".temp" name, flushed, then renamed into place). True only when
// every byte was written and the file is in place.
bool write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace plixo
