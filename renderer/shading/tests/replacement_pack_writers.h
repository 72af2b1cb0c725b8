#pragma once

// The parts of a texture pack that the tests and the benchmarks write alike: a database's text and
// a low-mip cache's entries. Free of the test framework, so that benchmarks can use them too.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string>
#include <vector>

#include "vaelo/low_mip_cache.h"
#include "vaelo/replacement_database.h"
#include "vaelo/texture.h"

namespace Vaelo::pack_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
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

// One entry of a low-mip cache file: RGBA8 mips whose bytes `texel` gives in turn.
template <std::invocable Texel>
void appendLowMipEntry(Bytes& file, const std::string& path, std::uint32_t width, std::uint32_t height,
                       std::uint32_t mips, Texel texel) {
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
        const std::size_t bytes = std::size_t{std::max(1u, width >> i)} * std::max(1u, height >> i) * 4;
        for (std::size_t b = 0; b < bytes; ++b) {
            file.push_back(texel());
        }
    }
}

// The same of a solid shade.
inline void appendLowMipEntry(Bytes& file, const std::string& path, std::uint32_t width, std::uint32_t height,
                              std::uint32_t mips, std::uint8_t shade) {
    appendLowMipEntry(file, path, width, height, mips, [shade] { return shade; });
}

} // namespace Vaelo::pack_fixtures
