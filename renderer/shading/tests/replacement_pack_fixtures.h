#pragma once

// Texture packs written by the tests: a database, images and a low-mip cache, as a folder or as
// a ".vlz" archive written by libzip.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pack_fixtures.h"
#include "texture_file_fixtures.h"
#include "vaelo/low_mip_cache.h"
#include "vaelo/replacement_database.h"
#include "zip_archive/testing/libzip_writer.h"

namespace Vaelo::pack_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A solid RGBA8 PNG.
inline Bytes solidPNG(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
    return texture_fixtures::encodePNG(Bytes(std::size_t{width} * height * 4, shade), static_cast<int>(width),
                                       static_cast<int>(height));
}

// One database entry as the JSON form writes it.
struct PackEntry {
    std::string path;
    std::uint64_t hash = 0;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

inline std::string databaseText(std::uint32_t hashVersion, const std::vector<PackEntry>& entries,
                                const std::vector<ReplacementOperationFilter>& operationFilters = {}) {
    ReplacementDatabase database;
    database.configuration.hashVersion = hashVersion;
    for (const PackEntry& entry : entries) {
        database.textures.push_back({entry.path, {hashToString(entry.hash), ""}, entry.operation, entry.shift});
    }
    database.operationFilters = operationFilters;
    database.buildHashIndex();
    return writeReplacementDatabase(database);
}

// One entry of a low-mip cache file: RGBA8 mips of a solid shade.
inline void appendLowMipEntry(Bytes& file, const std::string& path, std::uint32_t width, std::uint32_t height,
                              std::uint32_t mips, std::uint8_t shade) {
    auto put = [&file](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    constexpr std::uint32_t dxgiR8G8B8A8Unorm = 28;
    put(LowMipCacheMagic);
    put(3);
    put(width);
    put(height);
    put(dxgiR8G8B8A8Unorm);
    put(mips);
    put(static_cast<std::uint32_t>(path.size()));
    for (std::uint32_t i = 0; i < mips; ++i) {
        put(std::max(1u, width >> i) * std::max(1u, height >> i) * 4);
    }
    for (std::uint32_t i = 0; i < mips; ++i) {
        put(std::max(1u, width >> i) * 4);
    }
    file.insert(file.end(), path.begin(), path.end());
    for (std::uint32_t i = 0; i < mips; ++i) {
        file.resize(alignUp(file.size(), 512), 0);
        file.insert(file.end(), std::size_t{std::max(1u, width >> i)} * std::max(1u, height >> i) * 4, shade);
    }
}

// The files of one pack, by relative path.
struct Pack {
    std::map<std::string, Bytes> files;

    Pack& add(const std::string& path, Bytes bytes) {
        files[path] = std::move(bytes);
        return *this;
    }
    Pack& database(std::uint32_t hashVersion, const std::vector<PackEntry>& entries,
                   const std::vector<ReplacementOperationFilter>& operationFilters = {}) {
        return add(std::string(replacementDatabaseFilename),
                   textBytes(databaseText(hashVersion, entries, operationFilters)));
    }

    std::filesystem::path writeFolder(const std::filesystem::path& folder) const {
        std::filesystem::create_directories(folder);
        for (const auto& [path, bytes] : files) {
            testing::writeFile(folder / path, bytes);
        }
        return folder;
    }
    std::filesystem::path writeArchive(const std::filesystem::path& archive) const {
        std::vector<zip_archive::testing::LibzipFile> entries;
        for (const auto& [path, bytes] : files) {
            entries.push_back({path, bytes});
        }
        zip_archive::testing::write_with_libzip(archive, entries);
        return archive;
    }
};

} // namespace Vaelo::pack_fixtures
