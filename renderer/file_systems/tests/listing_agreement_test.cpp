/*
 * Compares what the pack file system lists and loads with what libzip reads from the same archive.
 * Each of ten random archives is written once, then read back through both routes into maps from
 * name to contents. Comparing maps leaves the listing order out of the result.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <map>
#include <random>

#include "pack_fixtures.h"
#include "vaelo/file_system_zip.h"
#include "zip_archive/testing/libzip_writer.h"

namespace Vaelo::testing {
namespace {

using namespace zip_archive::testing;

// Every file of the archive as libzip itself reads it: name -> contents.
std::map<std::string, Bytes> readWithLibzip(const std::filesystem::path& path) {
    std::map<std::string, Bytes> files;
    int error = 0;
    // libzip takes UTF-8 names on every system.
    const std::u8string name = path.u8string();
    zip_t* archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr);
    if (archive == nullptr) {
        // The failure is already recorded above, so two empty maps comparing equal cannot hide an
        // archive that neither side opened.
        return files;
    }
    for (zip_int64_t index = 0; index < zip_get_num_entries(archive, 0); ++index) {
        zip_stat_t stat;
        EXPECT_EQ(zip_stat_index(archive, index, 0, &stat), 0);
        Bytes contents(stat.size);
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(zip_fread(file, contents.data(), contents.size()), static_cast<zip_int64_t>(contents.size()));
        zip_fclose(file);
        // The name belongs to the open archive, so it is copied into the map key before
        // zip_discard frees it.
        files[stat.name] = std::move(contents);
    }
    zip_discard(archive);
    return files;
}

std::map<std::string, Bytes> readWithFileSystem(const std::filesystem::path& path) {
    std::map<std::string, Bytes> files;
    const auto fileSystem = FileSystemZip::create(path, "");
    EXPECT_NE(fileSystem, nullptr);
    if (fileSystem != nullptr) {
        for (const std::string& name : listFiles(*fileSystem)) {
            const auto contents = loadFile(*fileSystem, name);
            EXPECT_TRUE(contents) << name;
            // A file that is listed but fails to load keeps its name here with empty contents,
            // after the failure is recorded.
            files[name] = contents.value_or(Bytes{});
        }
    }
    return files;
}

// Random archives as real tools write them: nested names, empty to mid-sized files, text-like
// (compressible) and noise contents, stored and deflated.
TEST(ZipListingAgreement, ArchivesWrittenByLibzipListAndLoadAlike) {
    ScratchFolder scratch;
    std::mt19937_64 random(5520);
    // Yields 0 to bound - 1; a bound of 0 would wrap around, so callers pass at least 1.
    const auto below = [&](uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(random); };
    const char* const parts[] = {"textures", "ui", "Sub Folder", "a", "0123456789abcdef", "caf\xC3\xA9"};
    for (int archive = 0; archive < 10; ++archive) {
        std::vector<LibzipFile> files;
        std::map<std::string, bool> used;
        const uint64_t count = 1 + below(30);
        while (files.size() < count) {
            std::string name;
            // Zero to two folders deep: the test comes before the decrement, so a depth of 0 adds
            // none.
            for (uint64_t depth = below(3); depth-- > 0;) {
                name += std::string(parts[below(std::size(parts))]) + "/";
            }
            name += std::to_string(below(1000)) + (below(2) ? ".png" : ".dds");
            // The lookup inserts false for a new name; a repeated one is drawn again without
            // counting towards the total, since the maps hold one entry per name.
            if (used[name]) {
                continue;
            }
            used[name] = true;
            // A quarter of the draws force an empty file; the rest give 0 to 19999 bytes.
            Bytes contents(below(4) == 0 ? 0 : below(20000));
            const bool noise = below(2) == 0;
            for (size_t i = 0; i < contents.size(); ++i) {
                contents[i] = static_cast<uint8_t>(noise ? below(256) : "pack "[i % 5]);
            }
            // 8 is the ZIP method number for deflate and 0 the one for stored.
            files.push_back({name, std::move(contents), static_cast<uint16_t>(below(2) ? 8 : 0)});
        }
        const auto path = scratch / ("random" + std::to_string(archive) + ".vlz");
        write_with_libzip(path, files);
        EXPECT_EQ(readWithFileSystem(path), readWithLibzip(path)) << "archive " << archive;
    }
}

} // namespace
} // namespace Vaelo::testing
