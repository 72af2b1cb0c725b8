#pragma once

// Ordinary archives for test fixtures, written by libzip as real tools write them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zip_archive::testing {

struct LibzipFile {
    std::string name;
    std::vector<std::uint8_t> content;
    std::uint16_t method = 8; // what libzip should compress with: 0 stored, 8 deflate
};

// Writes `files` in order to a new archive at `path` (replacing any file there); a name ending
// in "/" becomes a folder record. Throws std::runtime_error on any libzip error.
void write_with_libzip(const std::filesystem::path& path, const std::vector<LibzipFile>& files);

} // namespace zip_archive::testing
