#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zip_archive {

// An entry as libzip lists it.
struct LibzipEntry {
    std::string name; // unconverted bytes (a Unicode path field that matches replaces them)
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint16_t method = 0; // for an AES-encrypted entry, the method inside the encryption
    bool encrypted = false;
};

// Opens the archive with libzip over `archive` in place and lists its entries in index order.
std::optional<std::vector<LibzipEntry>> list_with_libzip(std::span<const std::uint8_t> archive, std::string& error);

} // namespace zip_archive
