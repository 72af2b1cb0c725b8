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
#include "replacement_pack_writers.h"
#include "texture_file_fixtures.h"
#include "vaelo/replacement_database.h"
#include "vaelo/texture_cache.h"
#include "zip_archive/testing/libzip_writer.h"

namespace Vaelo::pack_fixtures {

// Hands `sources` to the cache's pack-load thread and waits until the load is over: whether it was
// shown with every source opened.
inline bool loadAndShow(TextureCache& cache, const std::vector<ReplacementSource>& sources) {
    cache.loadReplacementDirectories(sources);
    return cache.waitForReplacementLoad();
}
inline bool loadAndShow(TextureCache& cache, const ReplacementSource& source) {
    return loadAndShow(cache, std::vector<ReplacementSource>{source});
}

// A solid RGBA8 PNG.
inline Bytes solidPNG(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
    return texture_fixtures::encodePNG(Bytes(std::size_t{width} * height * 4, shade), static_cast<int>(width),
                                       static_cast<int>(height));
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
