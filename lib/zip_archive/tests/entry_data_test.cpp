#include "zip_archive/entry_data.h"

#include <gtest/gtest.h>

#include "zip_archive/testing/zip_writer.h"

namespace {

using namespace zip_archive;
using namespace zip_archive::testing;

Bytes content(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    }
    return bytes;
}

// The one entry of an archive written from `entry`, with the location its central record gives.
struct Written {
    Bytes archive;
    EntryLocation location;
};

Written write_one(const WriterEntry& entry) {
    Written written{write_zip({entry}), {}};
    written.location = {entry.central_header_offset.value_or(0), entry.compressed_size, entry.uncompressed_size,
                        entry.method};
    return written;
}

TEST(EntryData, DecompressesEachMethodExactlyIntoTheDestination) {
    for (const std::size_t size : {0, 1, 1000, 200000}) {
        const Bytes data = content(size);
        for (const WriterEntry& entry : {stored_entry("s", data), deflated_entry("d", data), zstd_entry("z", data)}) {
            const Written written = write_one(entry);
            Bytes out(size + 3, 0xEE);
            ASSERT_TRUE(extract_entry(written.archive, written.location, out)) << entry.method << " " << size;
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
            EXPECT_EQ(out[size], 0xEE) << "wrote past the entry";
        }
    }
}

TEST(EntryData, TooSmallDestinationIsRefusedUntouched) {
    const Written written = write_one(deflated_entry("d", content(100)));
    Bytes out(99, 0xEE);
    EXPECT_FALSE(extract_entry(written.archive, written.location, out));
    EXPECT_EQ(out, Bytes(99, 0xEE));
}

// Each case changes one thing about a valid entry; every one must be refused.
TEST(EntryData, RefusesLyingEntries) {
    const Bytes data = content(4000);
    const auto with = [](WriterEntry entry, auto change) {
        change(entry);
        return entry;
    };
    struct Case {
        const char* what;
        WriterEntry entry;
    };
    const Case cases[] = {
        {"bad local signature", with(stored_entry("s", data), [](WriterEntry& e) { e.local_signature = 0x04034B51; })},
        {"local header offset past the end",
         with(stored_entry("s", data), [](WriterEntry& e) { e.central_header_offset = 1ull << 40; })},
        {"local header offset near 2^64",
         with(stored_entry("s", data), [](WriterEntry& e) { e.central_header_offset = ~0ull - 10; })},
        {"name length runs past the end",
         with(stored_entry("s", data), [](WriterEntry& e) { e.local_name_length = 0xFFFF; })},
        {"extra length runs past the end",
         with(stored_entry("s", data), [](WriterEntry& e) { e.local_extra_length = 0xFFFF; })},
        {"compressed size past the end",
         with(deflated_entry("d", data), [](WriterEntry& e) { e.compressed_size = 1u << 20; })},
        {"compressed size near 2^64",
         with(deflated_entry("d", data), [](WriterEntry& e) { e.compressed_size = ~0ull; })},
        {"stored sizes differ", with(stored_entry("s", data), [](WriterEntry& e) { e.uncompressed_size -= 1; })},
        {"deflate ends early", with(deflated_entry("d", data), [](WriterEntry& e) { e.uncompressed_size += 1; })},
        {"deflate overflows", with(deflated_entry("d", data), [](WriterEntry& e) { e.uncompressed_size -= 1; })},
        {"deflate cut short", with(deflated_entry("d", data),
                                   [&](WriterEntry& e) {
                                       e.data.resize(e.data.size() / 2);
                                       e.compressed_size = e.data.size();
                                   })},
        {"deflate garbage",
         with(deflated_entry("d", data), [](WriterEntry& e) { e.data.assign(e.data.size(), 0xFF); })},
        {"zstd too long", with(zstd_entry("z", data), [](WriterEntry& e) { e.uncompressed_size += 1; })},
        {"zstd too short", with(zstd_entry("z", data), [](WriterEntry& e) { e.uncompressed_size -= 1; })},
        {"zstd garbage", with(zstd_entry("z", data), [](WriterEntry& e) { e.data[0] ^= 0xFF; })},
        {"unknown method", with(deflated_entry("d", data), [](WriterEntry& e) { e.method = 12; })},
    };
    for (const Case& c : cases) {
        const Written written = write_one(c.entry);
        Bytes out(c.entry.uncompressed_size);
        EXPECT_FALSE(extract_entry(written.archive, written.location, out)) << c.what;
    }
}

} // namespace
