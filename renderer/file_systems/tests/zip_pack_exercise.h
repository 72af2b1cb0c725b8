#pragma once

// What a hostile pack archive can make the renderer do: open it, list it and read every entry
// it lists. Shared by the robustness tests and the fuzz target, so it stops the program rather
// than reporting through a test framework.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vaelo/file_system_zip.h"
#include "zip_archive/testing/zip_writer.h"

namespace Vaelo::testing {

inline void requireThat(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "pack archive check failed: %s\n", what);
        std::abort();
    }
}

// Damaged archives easily declare sizes up to the 1 GiB limit; filling buffers that large would
// only slow the search down, and the small seed archives cannot hold such entries.
inline constexpr uint64_t kLargestExercisedEntry = uint64_t(16) << 20;

// Writes `archive` to `file`, opens it as a pack and loads every listed entry; returns the
// contents of those that loaded, by name.
inline std::map<std::string, std::vector<uint8_t>> exerciseZipPack(const std::filesystem::path& file,
                                                                   const std::vector<uint8_t>& archive) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    std::map<std::string, std::vector<uint8_t>> loaded;
    const auto fileSystem = FileSystemZip::create(file, "");
    if (!fileSystem) {
        return loaded;
    }
    const auto end = fileSystem->end();
    for (auto it = fileSystem->begin(); !it->equals(*end); it->increment()) {
        const std::string& name = it->value();
        const uint64_t size = fileSystem->getSize(name);
        requireThat(fileSystem->exists(name), "a listed entry exists");
        requireThat(size <= FileSystemZip::kMaxEntrySize, "no listed entry asks for more than 1 GiB");
        if (size > kLargestExercisedEntry) {
            continue;
        }
        std::vector<uint8_t> buffer(size);
        if (size > 0) {
            requireThat(!fileSystem->load(name, buffer.data(), size - 1), "a short buffer is refused");
        }
        if (fileSystem->load(name, buffer.data(), size)) {
            loaded[name] = std::move(buffer);
        }
    }
    return loaded;
}

// A small archive of every kind of entry the packs use, ordinary and with zip64 records.
struct SeedArchive {
    std::vector<uint8_t> archive;
    std::map<std::string, std::vector<uint8_t>> contents;
};

inline std::vector<SeedArchive> seedArchives() {
    using namespace zip_archive::testing;
    const std::map<std::string, std::vector<uint8_t>> contents{
        {"stored.png", to_bytes("stored stored stored")},
        {"sub/deflated.dds", to_bytes("deflate deflate deflate deflate deflate")},
        {"zstd.png", to_bytes("zstd zstd zstd zstd zstd zstd zstd")},
        {"empty.png", {}},
    };
    std::vector<SeedArchive> seeds;
    for (const bool zip64 : {false, true}) {
        std::vector<WriterEntry> entries{stored_entry("stored.png", contents.at("stored.png")),
                                         deflated_entry("sub/deflated.dds", contents.at("sub/deflated.dds")),
                                         zstd_entry("zstd.png", contents.at("zstd.png")),
                                         deflated_entry("empty.png", contents.at("empty.png"))};
        for (WriterEntry& entry : entries) {
            entry.zip64 = zip64;
        }
        seeds.push_back({write_zip(entries, {.comment = "pack", .zip64_end = zip64}), contents});
    }
    return seeds;
}

} // namespace Vaelo::testing
