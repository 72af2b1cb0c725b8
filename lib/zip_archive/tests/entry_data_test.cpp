/*
 * Exercises the ways of reading one entry's data, and the checks that decide whether a member may
 * be read at all. Fixtures come from the hand-made writer: an honest entry, or one with a single
 * falsehood, is written to an archive and passed to extract_entry, which fills a buffer, or
 * stream_entry, which feeds a sink. The local header tests compare headers with the directory. The
 * member tests then look at all the files of an archive together, since records that share data
 * can each look honest alone.
 */
#include "zip_archive/central_directory.h"
#include "zip_archive/entry_data.h"
#include "zip_archive/entry_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "zip_archive/testing/zip_writer.h"

namespace {

using namespace zip_archive;
using namespace zip_archive::testing;

// A repeatable pattern whose i / 7 term keeps it from recurring every 256 bytes, so misplaced
// output shows up in comparisons.
Bytes entry_content(std::size_t size) {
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
    // Taken from the entry and not read back from the archive, so that 64-bit lies reach the
    // reader whole. In the 32-bit field of a plain central record an offset of 2^40 would be
    // stored as 0 and look honest.
    written.location = {entry.central_header_offset.value_or(0), entry.compressed_size, entry.uncompressed_size,
                        entry.method};
    return written;
}

TEST(EntryData, DecompressesEachMethodExactlyIntoTheDestination) {
    // Size 0 covers an entry without content, and 200000 one that is larger than a 64 KiB buffer.
    for (const std::size_t size : {0, 1, 1000, 200000}) {
        const Bytes data = entry_content(size);
        for (const WriterEntry& entry : {stored_entry("s", data), deflated_entry("d", data), zstd_entry("z", data)}) {
            const Written written = write_one(entry);
            // Three spare bytes show that a larger destination is accepted and that the byte just
            // after the content keeps its marker.
            Bytes out(size + 3, 0xEE);
            ASSERT_TRUE(extract_entry(written.archive, written.location, out)) << entry.method << " " << size;
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
            EXPECT_EQ(out[size], 0xEE) << "wrote past the entry";
        }
    }
}

TEST(EntryData, TooSmallDestinationIsRefusedUntouched) {
    const Written written = write_one(deflated_entry("d", entry_content(100)));
    // One byte short of the content. The comparison below requires the refusal to come before
    // anything is written.
    Bytes out(99, 0xEE);
    EXPECT_FALSE(extract_entry(written.archive, written.location, out));
    EXPECT_EQ(out, Bytes(99, 0xEE));
}

// Works on its own copy, so a case can be built inside an initialiser list without touching the
// entry it starts from.
WriterEntry with(WriterEntry entry, const std::function<void(WriterEntry&)>& change) {
    change(entry);
    return entry;
}

struct LyingCase {
    const char* what;
    WriterEntry entry;
};

// Each case changes one thing about a valid entry of `data`; every reader must refuse each one.
std::vector<LyingCase> lying_entries(const Bytes& data) {
    // The changes leave the other declared values alone, so each case has one thing to refuse. An
    // offset of 2^64 - 11 plus a 30-byte header wraps to 19, which a bounds check by plain
    // addition would accept. The 0xFF fill of the garbage case begins with a reserved deflate
    // block type, and the zstd one breaks the first byte of the frame's signature.
    return {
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
                                       // Declared again after the cut, so that the size agrees
                                       // with the bytes present and only the unfinished stream is
                                       // wrong.
                                       e.compressed_size = e.data.size();
                                   })},
        {"deflate garbage",
         with(deflated_entry("d", data), [](WriterEntry& e) { e.data.assign(e.data.size(), 0xFF); })},
        {"zstd too long", with(zstd_entry("z", data), [](WriterEntry& e) { e.uncompressed_size += 1; })},
        {"zstd too short", with(zstd_entry("z", data), [](WriterEntry& e) { e.uncompressed_size -= 1; })},
        {"zstd garbage", with(zstd_entry("z", data), [](WriterEntry& e) { e.data[0] ^= 0xFF; })},
        {"unknown method", with(deflated_entry("d", data), [](WriterEntry& e) { e.method = 12; })},
    };
}

TEST(EntryData, RefusesLyingEntries) {
    for (const LyingCase& c : lying_entries(entry_content(4000))) {
        const Written written = write_one(c.entry);
        // Exactly the declared size, so a refusal cannot be put down to a destination that is too
        // small.
        Bytes out(c.entry.uncompressed_size);
        EXPECT_FALSE(extract_entry(written.archive, written.location, out)) << c.what;
    }
}

// Compressed data that claims to be far larger than any encoder makes it is refused before it
// is read (from a file it would be read whole); a little padding after the stream is not.
TEST(EntryData, CompressedDataClaimingFarMoreThanItsContentIsRefused) {
    const Bytes data = entry_content(4000);
    for (const std::size_t padding : {1000, 70000}) {
        WriterEntry entry = deflated_entry("d", data);
        entry.data.resize(entry.data.size() + padding, 0);
        // The padding counts as compressed data of the entry. With 70000 bytes of it, the entry
        // claims over seventeen times its 4000 bytes of content.
        entry.compressed_size = entry.data.size();
        const Written written = write_one(entry);
        Bytes out(data.size());
        EXPECT_EQ(extract_entry(written.archive, written.location, out), padding == 1000) << padding;
    }
}

// A local header that tells another story than the directory would unpack to something else in
// a tool that walks the local headers; a data descriptor may stand in for its sizes.
TEST(EntryData, LocalHeadersAreCheckedAgainstTheDirectory) {
    const Bytes data = entry_content(3000);
    // Offsets in the first local header.
    constexpr std::size_t kFlags = 6, kMethod = 8, kCrc = 14, kSizes = 18;
    // `damage` runs on the finished archive, for disagreements between the two headers that the
    // writer's entry fields cannot express: it writes method, checksum and sizes from the same
    // values in both.
    struct Case {
        const char* what;
        WriterEntry entry;
        std::function<void(Bytes&)> damage; // applied to the written archive
        const char* error;                  // null when the header agrees
    };
    const auto none = [](Bytes&) {};
    WriterEntry unicode_both = stored_entry("caf\xC3\xA9.pxm", data);
    // The field's checksum is for the name with byte 0x82. In the local header it fits the stored
    // name and turns it into the UTF-8 one; the central record stores the UTF-8 name already, so
    // both sides arrive at the same name.
    unicode_both.central_extra = unicode_path_field("caf\x82.pxm", "caf\xC3\xA9.pxm");
    unicode_both.local_extra = unicode_both.central_extra;
    unicode_both.local_name = "caf\x82.pxm";
    const Case cases[] = {
        {"stored", stored_entry("a.pxm", data), none, nullptr},
        {"deflated", deflated_entry("a.pxm", data), none, nullptr},
        {"zip64", with(zstd_entry("a.pxm", data), [](WriterEntry& e) { e.zip64 = true; }), none, nullptr},
        {"a Unicode path in both headers", unicode_both, none, nullptr},
        {"sizes left to a data descriptor", deflated_entry("a.pxm", data),
         [&](Bytes& archive) {
             // Bit 3 says that the values follow the data. The twelve bytes cleared next, from
             // offset 14, are the checksum and both sizes. The central record keeps its real
             // values.
             archive[kFlags] |= 0x08;
             std::fill_n(archive.begin() + kCrc, 12, 0);
         },
         nullptr},
        {"another name", with(stored_entry("a.pxm", data), [](WriterEntry& e) { e.local_name = "b.pxm"; }), none,
         "its local header names another file"},
        {"another method", deflated_entry("a.pxm", data), [&](Bytes& archive) { archive[kMethod] = 0; },
         "its local header gives another method"},
        {"another checksum", deflated_entry("a.pxm", data), [&](Bytes& archive) { archive[kCrc] ^= 1; },
         "its local header gives other sizes or another checksum"},
        {"another size", deflated_entry("a.pxm", data), [&](Bytes& archive) { archive[kSizes + 4] ^= 1; },
         "its local header gives other sizes or another checksum"},
        {"no header", with(stored_entry("a.pxm", data), [](WriterEntry& e) { e.local_signature = 0; }), none,
         "its local header cannot be read"},
    };
    for (const Case& c : cases) {
        Bytes archive = write_zip({c.entry});
        const CentralDirectory directory = read_central_directory(archive);
        ASSERT_TRUE(directory.valid) << c.what << ": " << directory.error;
        // Done after the directory is read, so the entry still describes the archive as written.
        // The offsets used by the damage hold because the only local header starts at 0.
        c.damage(archive);
        std::string error;
        const auto span = check_local_header(archive, directory.entries[0], error);
        if (c.error == nullptr) {
            ASSERT_TRUE(span) << c.what << ": " << error;
            EXPECT_EQ(span->begin, 0u) << c.what;
            // What remains after taking off the data is the length of the header: 30 + 5 = 35 for
            // a plain "a.pxm". The local zip64 field adds 20, four bytes of id and length and
            // sixteen of sizes.
            EXPECT_EQ(span->end - c.entry.data.size(), 30 + c.entry.local_name.value_or(c.entry.name).size() +
                                                           c.entry.local_extra.size() + (c.entry.zip64 ? 20 : 0))
                << c.what;
        } else {
            EXPECT_FALSE(span) << c.what;
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
}

// The pointers refer to the directory's own entries, so the directory must outlive the result and
// its entry list must not change. Folders are left out, so positions here need not match positions
// in the directory.
std::vector<const Entry*> files_of(const CentralDirectory& directory) {
    std::vector<const Entry*> files;
    for (const Entry& entry : directory.entries) {
        if (!entry.is_folder()) {
            files.push_back(&entry);
        }
    }
    return files;
}

std::vector<std::string> numbered_names(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        // The first name is "t/0.png", the same as that of the stream entry used with these lists,
        // so record 0 agrees with the header it reaches.
        names.push_back("t/" + std::to_string(i) + ".png");
    }
    return names;
}

// Real archives read as their directory says; records that reach one stream more than once do
// not, whether through one local header or headers nested in each other, and however honest
// each record looks on its own.
TEST(MemberCheck, MembersAreReadableOnlyWhereTheArchiveBearsThemOut) {
    const Bytes data = entry_content(5000);
    const WriterEntry stream = deflated_entry("t/0.png", data);
    WriterEntry outer = stored_entry("outer.pxm", data);
    const WriterEntry inner = stored_entry("inner.pxm", data);
    // Its declared bytes take in the next member's header and data.
    outer.compressed_size = outer.uncompressed_size = data.size() + 30 + inner.name.size() + data.size();
    struct Case {
        const char* what;
        Bytes archive;
        // The fault of each file member, in order; the last one stands for the rest.
        std::vector<MemberFault> faults;
    };
    // Turns an entry into one whose local header leaves its checksum and sizes to a descriptor;
    // with `zip64` the descriptor holds eight-byte sizes.
    const auto described = [](WriterEntry entry, bool zip64) {
        entry.data_descriptor = true;
        entry.zip64 = zip64;
        return entry;
    };
    // When the names are equal, all 1,000 records agree with the one header, and sharing faults
    // the first record too. When they differ, only the first record agrees; the others fail on the
    // name and so do not spoil it. Nested headers each bear out their own record, yet lead to the
    // same data. In the last case the fault stays with the two members that overlap, and their
    // neighbours remain readable.
    const Case cases[] = {
        {"real archive",
         write_zip({stored_entry("a.png", data), stored_entry("folder/", {}), deflated_entry("folder/b.dds", data),
                    zstd_entry("c\\d.png", data), stored_entry("empty.png", {}),
                    with(deflated_entry("big.png", data), [](WriterEntry& e) { e.zip64 = true; })},
                   {.zip64_end = true}),
         {MemberFault::None}},
        {"data descriptors",
         write_zip({described(deflated_entry("a.png", data), false), described(stored_entry("b.png", data), false),
                    described(zstd_entry("c.png", data), true), stored_entry("d.png", data)},
                   {.zip64_end = true}),
         {MemberFault::None}},
        {"one header named by 1,000 records of its name",
         write_shared_stream(stream, std::vector<std::string>(1000, stream.name), SharedStream::OneHeader),
         {MemberFault::SharedData}},
        {"one header named by 1,000 records of other names",
         write_shared_stream(stream, numbered_names(1000), SharedStream::OneHeader),
         {MemberFault::None, MemberFault::LocalHeader}},
        {"300 headers nested in each other",
         write_shared_stream(stream, numbered_names(300), SharedStream::NestedHeaders),
         {MemberFault::SharedData}},
        {"a member whose size takes in the next",
         write_zip({stored_entry("fine.pxm", data), outer, inner, stored_entry("after.pxm", data)}),
         {MemberFault::None, MemberFault::SharedData, MemberFault::SharedData, MemberFault::None}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CentralDirectory directory = read_central_directory(c.archive);
        ASSERT_TRUE(directory.valid) << directory.error;
        const std::vector<const Entry*> files = files_of(directory);
        const std::vector<MemberCheck> checks = check_members(c.archive, files);
        // The results are matched to `files` by position below, so the counts must agree first.
        ASSERT_EQ(checks.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Past the end of the list the last fault applies. With {None, LocalHeader}, record 0
            // expects None and records 1 to 999 expect LocalHeader.
            const MemberFault expected = c.faults[std::min(i, c.faults.size() - 1)];
            ASSERT_EQ(checks[i].fault, expected) << files[i]->name << ": " << checks[i].error;
            if (expected == MemberFault::LocalHeader) {
                EXPECT_EQ(checks[i].error, "its local header names another file");
            }
            // A member found without fault must also stream to its full size, so the check does
            // not merely promise what the reader then refuses.
            if (expected == MemberFault::None) {
                Bytes out;
                EXPECT_TRUE(stream_entry(c.archive, *files[i], [&](std::span<const std::uint8_t> piece) {
                    out.insert(out.end(), piece.begin(), piece.end());
                    return true;
                })) << files[i]->name;
                EXPECT_EQ(out.size(), files[i]->uncompressed_size) << files[i]->name;
            }
        }
    }
}

// Deciding reads the local headers alone, and no byte of them twice: a header named by many
// records, or nested in another's extra field, is read once.
TEST(MemberCheck, ReadsEachLocalHeaderOnce) {
    const Bytes data = entry_content(5000);
    const WriterEntry stream = deflated_entry("t/0.png", data);
    const Bytes nested = write_shared_stream(stream, numbered_names(300), SharedStream::NestedHeaders);
    const struct {
        const char* what;
        Bytes archive;
        // Fixed part and name, plus any extra field: three headers of 30 bytes with names of 5, 6
        // and 7 make 108. The shared header counts once, 30 + 7 = 37, however many records name
        // it. For the nested archive the start of the first entry's data serves as the total,
        // because that header begins at 0 and contains all the others.
        std::uint64_t headers; // the bytes of the local headers named
    } cases[] = {
        {"three members",
         write_zip({stored_entry("a.png", data), deflated_entry("bb.png", data), zstd_entry("ccc.png", data)}),
         3 * 30 + 5 + 6 + 7},
        {"one header named by 1,000 records",
         write_shared_stream(stream, std::vector<std::string>(1000, stream.name), SharedStream::OneHeader),
         30 + stream.name.size()},
        // The outermost header holds the others; the stream follows it.
        {"300 headers nested in each other", nested,
         *locate_entry_data(nested, read_central_directory(nested).entries[0])},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CentralDirectory directory = read_central_directory(c.archive);
        ASSERT_TRUE(directory.valid) << directory.error;
        std::atomic<std::uint64_t> read = 0;
        ArchiveBytes counted(c.archive);
        // The counter is attached after the directory has been read, so the total holds only what
        // check_members reads.
        counted.count_reads(read);
        check_members(counted, files_of(directory));
        EXPECT_EQ(read, c.headers);
    }
}

// The archive written from `written` and its one entry as the central record describes it,
// checksum included.
struct WrittenEntry {
    Bytes archive;
    Entry entry;
};

WrittenEntry written_entry(const WriterEntry& written) {
    const Written one = write_one(written);
    WrittenEntry result{one.archive, {}};
    // Assigns only the location part of the entry. The name and checksum lie outside it and are
    // set separately; without the checksum, streaming would refuse honest data.
    static_cast<EntryLocation&>(result.entry) = one.location;
    result.entry.crc32 = written.crc32;
    result.entry.name = written.name;
    return result;
}

// What a sink received: the joined bytes, to compare with the content, and the number and largest
// size of the pieces, to show that the data did not come all at once.
struct Collected {
    Bytes bytes;
    std::size_t pieces = 0;
    std::size_t largest_piece = 0;
};

bool stream_into(const WrittenEntry& written, Collected& collected) {
    return stream_entry(written.archive, written.entry, [&](std::span<const std::uint8_t> piece) {
        collected.bytes.insert(collected.bytes.end(), piece.begin(), piece.end());
        collected.pieces++;
        collected.largest_piece = std::max(collected.largest_piece, piece.size());
        // Accepts each piece, so a false result from stream_entry comes from the reader and not
        // from this sink.
        return true;
    });
}

TEST(EntryStream, HandsEachMethodsDataOverInBoundedPieces) {
    // 65536 is the largest piece allowed, so that size tests content that fits one piece exactly.
    for (const std::size_t size : {0, 1, 65536, 200000}) {
        const Bytes data = entry_content(size);
        for (const WriterEntry& entry : {stored_entry("s", data), deflated_entry("d", data), zstd_entry("z", data)}) {
            Collected collected;
            ASSERT_TRUE(stream_into(written_entry(entry), collected)) << entry.method << " " << size;
            EXPECT_EQ(collected.bytes, data) << entry.method << " " << size;
            EXPECT_LE(collected.largest_piece, 65536u);
            if (size == 200000) {
                // 200000 bytes in pieces of at most 65536 need four, as three hold only 196608.
                EXPECT_GE(collected.pieces, 4u) << "the data came in one piece";
            }
        }
    }
}

TEST(EntryStream, ASinkThatRefusesStopsTheRead) {
    // At most 65536 bytes a piece, this content would take five or more, so a count of 1 shows
    // that the read stopped at the refusal.
    const WrittenEntry written = written_entry(deflated_entry("d", entry_content(300000)));
    std::size_t pieces = 0;
    EXPECT_FALSE(stream_entry(written.archive, written.entry, [&](std::span<const std::uint8_t>) {
        pieces++;
        return false;
    }));
    EXPECT_EQ(pieces, 1u);
}

// Besides what every reader refuses, streaming checks the checksum and never trusts the size.
TEST(EntryStream, RefusesLyingEntries) {
    // More than one piece long, so some faults come to light only after the sink has already
    // received data.
    const Bytes data = entry_content(100000);
    std::vector<LyingCase> cases = lying_entries(data);
    // Faults that matter to streaming: a flipped byte in stored data leaves the sizes right and is
    // caught by the checksum alone, and 4 GiB is declared over a stream that holds 100000 bytes.
    const LyingCase stream_cases[] = {
        {"stored damaged", with(stored_entry("s", data), [](WriterEntry& e) { e.data[500] ^= 1; })},
        {"deflate declares 4 GiB",
         with(deflated_entry("d", data), [](WriterEntry& e) { e.uncompressed_size = 1ull << 32; })},
        {"deflate wrong crc", with(deflated_entry("d", data), [](WriterEntry& e) { e.crc32 ^= 1; })},
        {"zstd cut short", with(zstd_entry("z", data),
                                [](WriterEntry& e) {
                                    e.data.erase(e.data.end() - 3, e.data.end());
                                    // Keeps the declared size equal to what is stored, so the
                                    // missing end of the frame is the only fault.
                                    e.compressed_size = e.data.size();
                                })},
    };
    cases.insert(cases.end(), std::begin(stream_cases), std::end(stream_cases));
    for (const LyingCase& c : cases) {
        Collected collected;
        EXPECT_FALSE(stream_into(written_entry(c.entry), collected)) << c.what;
        // Pieces may reach the sink before a fault is known, so the test does not demand an empty
        // result. It limits the output to the real content and one more piece, 165536 bytes,
        // whatever size the entry declares.
        EXPECT_LE(collected.bytes.size(), data.size() + 65536) << c.what;
    }
}

} // namespace
