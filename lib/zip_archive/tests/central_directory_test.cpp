/*
 * Checks reading of the central directory against archives built by the hand-made writer. Honest
 * archives, plain and zip64, must give back their names, methods and contents. Falsified ones must
 * be refused with a message, both by read_central_directory and by walk_central_directory called
 * alone.
 */
#include "zip_archive/central_directory.h"

#include <gtest/gtest.h>

#include "central_directory_walk.h"
#include "zip_archive/entry_data.h"
#include "zip_archive/testing/zip_writer.h"

namespace {

using namespace zip_archive;
using namespace zip_archive::testing;

// A repeatable pattern: the i / 13 term keeps it from simply recurring every 256 bytes, so data
// read from a wrong offset is likely to differ.
Bytes content(std::size_t size, std::uint8_t seed = 1) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 13);
    }
    return bytes;
}

Bytes extracted(const Bytes& archive, const Entry& entry) {
    // Sized from the directory's own claim. If extraction fails, the check below records it and
    // the buffer is still returned for the caller's comparison.
    Bytes out(entry.uncompressed_size);
    EXPECT_TRUE(extract_entry(archive, entry, out)) << entry.name;
    return out;
}

TEST(CentralDirectory, FindsEveryEntrysDataInOrdinaryAndZip64Archives) {
    const Bytes a = content(300), b = content(5000, 9), c = content(70, 3);
    // The second round sends entry sizes and offsets through zip64 fields and the counts through
    // the zip64 end record; the results must be the same.
    for (const bool zip64 : {false, true}) {
        std::vector<WriterEntry> entries{stored_entry("a.bin", a), deflated_entry("dir/b.bin", b),
                                         zstd_entry("c.bin", c)};
        for (WriterEntry& entry : entries) {
            entry.zip64 = zip64;
        }
        const Bytes archive = write_zip(entries, {.comment = "made by hand", .zip64_end = zip64});
        const CentralDirectory directory = read_central_directory(archive);
        ASSERT_TRUE(directory.valid) << directory.error;
        ASSERT_EQ(directory.entries.size(), 3u);
        EXPECT_EQ(directory.entries[1].name, "dir/b.bin");
        EXPECT_EQ(directory.entries[1].method, kMethodDeflate);
        EXPECT_EQ(directory.entries[2].method, kMethodZstd);
        EXPECT_EQ(extracted(archive, directory.entries[0]), a);
        EXPECT_EQ(extracted(archive, directory.entries[1]), b);
        EXPECT_EQ(extracted(archive, directory.entries[2]), c);
    }
}

TEST(CentralDirectory, FindsTheEndRecordBehindTheLongestComment) {
    // 65535 is the most the comment length field can state. The end record then starts 22 + 65535
    // = 65557 bytes before the end, the farthest back a reader has to search.
    const Bytes archive = write_zip({stored_entry("x", content(10))}, {.comment = std::string(0xFFFF, 'c')});
    const CentralDirectory directory = read_central_directory(archive);
    ASSERT_TRUE(directory.valid) << directory.error;
    EXPECT_EQ(directory.entries.at(0).name, "x");
}

TEST(CentralDirectory, ReadsNamesFlagsAndEncryption) {
    WriterEntry unicode = stored_entry("caf\x82.png", content(4));
    // With flag bit 11 clear the stored name does not count as UTF-8, and byte 0x82 is an accented
    // e in code page 437.
    unicode.flags = 0; // stored in the DOS code page, with the UTF-8 name beside it
    unicode.central_extra = unicode_path_field("caf\x82.png", "caf\xC3\xA9.png");
    WriterEntry stale = stored_entry("old.png", content(4));
    // The field's checksum is that of "renamed.png", so it does not fit "old.png" and the stored
    // name must stand.
    stale.central_extra = unicode_path_field("renamed.png", "other.png"); // belongs to another name
    WriterEntry aes = stored_entry("secret.png", content(4));
    aes.method = 99;
    // Bit 0 marks an encrypted entry; method 99 says that the real method is in the extra field.
    aes.flags |= 1;
    aes.central_extra = aes_extra_field(kMethodDeflate);
    aes.local_extra = aes_extra_field(kMethodDeflate);
    // A trailing backslash must count as a folder as well as a slash does.
    WriterEntry folder = stored_entry("textures\\", {});

    const CentralDirectory directory = read_central_directory(write_zip({unicode, stale, aes, folder}));
    ASSERT_TRUE(directory.valid) << directory.error;
    EXPECT_EQ(directory.entries[0].name, "caf\xC3\xA9.png");
    EXPECT_EQ(directory.entries[1].name, "old.png");
    EXPECT_TRUE(directory.entries[2].encrypted());
    EXPECT_FALSE(directory.entries[0].encrypted());
    EXPECT_TRUE(directory.entries[3].is_folder());
    EXPECT_FALSE(directory.entries[0].is_folder());
}

TEST(CentralDirectory, RefusesArchivesWhoseDirectoryLies) {
    const std::vector<WriterEntry> two{stored_entry("a", content(40)), stored_entry("b", content(40))};
    const Bytes good = write_zip(two);
    // Counts back over the 22-byte end record and two central records of 46 bytes plus a
    // one-letter name. Here that gives 258 - 22 - 94 = 142, which is also two local records of 30
    // + 1 + 40 bytes.
    const std::uint64_t directory_offset = good.size() - 22 - 2 * (46 + 1);
    WriterEntry short_zip64 = stored_entry("a", content(40));
    short_zip64.zip64 = true;
    short_zip64.central_extra = {}; // the writer's zip64 field goes first; cut it below
    Bytes cut_zip64 = write_zip({short_zip64});
    // The central zip64 field's length 24 becomes 8: two of the three saturated values vanish.
    for (std::size_t i = 0; i + 4 < cut_zip64.size(); ++i) {
        // Looks for field id 1 followed by length 24. The local zip64 field has length 16, so its
        // header does not match.
        if (cut_zip64[i] == 0x01 && cut_zip64[i + 1] == 0 && cut_zip64[i + 2] == 24 && cut_zip64[i + 3] == 0) {
            cut_zip64[i + 2] = 8;
        }
    }

    struct Case {
        const char* what;
        Bytes archive;
    };
    // Most cases change one declared value and leave the records intact. A count of 1 leaves a
    // 47-byte record over, and a count of 3 asks for one beyond the two that exist.
    const Case cases[] = {
        {"no end record", Bytes(100, 0)},
        {"shorter than an end record", Bytes{0x50, 0x4B, 0x05, 0x06}},
        {"count larger than the directory", write_zip(two, {.declared_count = 3})},
        {"count smaller than the directory", write_zip(two, {.declared_count = 1})},
        {"directory past the end", write_zip(two, {.declared_directory_offset = good.size()})},
        {"directory size past the end record", write_zip(two, {.declared_directory_size = 1u << 20})},
        {"directory offset inside a header", write_zip(two, {.declared_directory_offset = directory_offset + 1})},
        {"zip64 count of 2^64-1", write_zip(two, {.zip64_end = true, .declared_count = ~0ull})},
        {"zip64 field too short", cut_zip64},
    };
    for (const Case& c : cases) {
        const CentralDirectory directory = read_central_directory(c.archive);
        EXPECT_FALSE(directory.valid) << c.what;
        EXPECT_FALSE(directory.error.empty()) << c.what;
        // Our own walk must refuse each on its own, not rely on libzip doing so.
        std::string error;
        EXPECT_FALSE(walk_central_directory(c.archive, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

} // namespace
