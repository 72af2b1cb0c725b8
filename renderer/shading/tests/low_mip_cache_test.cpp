/*
 * Builds low mip cache files byte by byte in memory and loads them through a mock device whose
 * call log shows which resources and copies each file leads to. A `LowMipEntry` describes one
 * entry, `append` and `fileOf` serialise it, and `MockList::load` hands the bytes to
 * `loadLowMipCache` with a map, a running byte total and an upload buffer. Successful loads are
 * checked against exact offsets and logged calls. Refused loads must leave the map empty, the
 * total unchanged and the device untouched, even when the first entry was valid.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "texture_file_fixtures.h"
#include "vaelo/low_mip_cache.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace low_mip_cache {

using texture_fixtures::expectCopiesInsideTheirBuffers;

// One row of the two tables that follow the header. `size` is also the number of data bytes
// `append` writes for the mip.
struct Mip {
    std::uint32_t size;
    std::uint32_t pitch;
};

// The defaults form a valid entry, so a test changes only what it is about. Both mips are R8: 20
// by 15 texels need 300 bytes, and 10 by 7 need 70, so the 80 given here also shows that a size
// may exceed pitch times rows.
struct LowMipEntry {
    std::uint32_t width = 20;
    std::uint32_t height = 15;
    // R8 unorm: one byte per texel.
    std::uint32_t format = 61;
    std::string path = "textures/abcdefgh.dds";
    std::vector<Mip> mips = {{300, 20}, {80, 10}};
    std::uint32_t version = 3;
    std::uint32_t magic = LowMipCacheMagic;
    // Overrides of the header's M and L; the tables and path written stay as above.
    std::optional<std::uint32_t> mipCountField = {};
    // Lets the length in the header disagree with the path bytes that are really written, which a
    // count taken from `path` could not do.
    std::optional<std::uint32_t> pathLengthField = {};
};

// Writes the lowest byte first whatever the host's byte order: 300 is 0x12C and becomes 2C 01 00
// 00.
void put(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Appends an entry; returns the offsets of its mips' data.
std::vector<std::uint64_t> append(std::vector<std::uint8_t>& file, const LowMipEntry& entry) {
    // The order of these seven words is the file layout. All sizes come next, then all pitches,
    // then the path without a terminator, so a default entry has 28 + 16 + 21 = 65 bytes before
    // its first padding.
    put(file, entry.magic);
    put(file, entry.version);
    put(file, entry.width);
    put(file, entry.height);
    put(file, entry.format);
    put(file, entry.mipCountField.value_or(static_cast<std::uint32_t>(entry.mips.size())));
    put(file, entry.pathLengthField.value_or(static_cast<std::uint32_t>(entry.path.size())));
    for (const Mip& mip : entry.mips) {
        put(file, mip.size);
    }
    for (const Mip& mip : entry.mips) {
        put(file, mip.pitch);
    }
    file.insert(file.end(), entry.path.begin(), entry.path.end());
    std::vector<std::uint64_t> offsets;
    for (const Mip& mip : entry.mips) {
        // The alignment counts from the start of the file, not of the entry, so `file` must
        // already hold every earlier entry. The filler differs from zero, and nothing is added
        // when the size is already a multiple of 512.
        file.resize(alignUp(file.size(), 512), 0xEE);
        offsets.push_back(file.size());
        for (std::uint32_t i = 0; i < mip.size; ++i) {
            file.push_back(static_cast<std::uint8_t>(i));
        }
    }
    return offsets;
}

// Entries are joined without padding between them: the next header starts right after the last
// mip's final byte.
std::vector<std::uint8_t> fileOf(const std::vector<LowMipEntry>& entries) {
    std::vector<std::uint8_t> file;
    for (const LowMipEntry& entry : entries) {
        append(file, entry);
    }
    return file;
}

// The budget is a member, so successive loads through one `MockList` draw on the same budget,
// while a new `MockList` starts with a fresh one.
struct MockList : texture_fixtures::MockCopyList {
    bool load(const std::vector<std::uint8_t>& file, LowMipTextureMap& map, std::uint64_t& total,
              std::unique_ptr<RenderBuffer>& upload, std::string* error = nullptr) {
        return loadLowMipCache(device, *list, file.data(), file.size(), upload, map, budget, total, error);
    }
    // Room for what these files hold.
    PermanentTextureBudget budget{std::uint64_t(1) << 30, 1000};
};

TEST(LowMipCache, MipsLieOn512ByteBoundariesAndTheNextEntryFollowsTheLastMip) {
    std::vector<std::uint8_t> file;
    LowMipEntry first;
    first.path = "textures/abcdefgh.dd"; // 20 bytes
    // The header, tables and path take 64 bytes, so mip 0 goes to 512 and ends at 812. Mip 1 goes
    // to the next boundary, 1024, and ends at 1104, where the second entry begins.
    EXPECT_EQ(append(file, first), (std::vector<std::uint64_t>{512, 1024}));
    ASSERT_EQ(file.size(), 1104u);
    LowMipEntry second;
    // Written with a backslash but looked up below with a forward slash, so the loader has to
    // normalise separators in its keys.
    second.path = "textures\\second.dds";
    second.width = 4;
    second.height = 4;
    second.format = 77; // BC3: 16 bytes a block
    second.mips = {{16, 16}};
    append(file, second);

    MockList mock;
    LowMipTextureMap map;
    // Starts above zero to show that loading adds to the total instead of replacing it.
    std::uint64_t total = 5;
    std::unique_ptr<RenderBuffer> upload;
    ASSERT_TRUE(mock.load(file, map, total, upload));
    // Each texture counts its texels (the device cannot tell its memory) and its objects.
    EXPECT_EQ(total, 5u + (380 + TextureObjectBytes) + (16 + TextureObjectBytes));
    const std::vector<std::string> expected = {
        "device#1 createBuffer size=" + std::to_string(file.size()) + " heap=UPLOAD flags=0x0 -> buffer#1",
        "buffer#1 map 0",
        "buffer#1 unmap 0",
        "device#1 createTexture 2D 20x15x1 mips=2 samples=1 format=R8_UNORM flags=0x0 -> texture#1",
        "device#1 createTexture 2D 4x4x1 mips=1 samples=1 format=BC3_UNORM flags=0x0 -> texture#2",
        "list#1 barriers stages=0x4 texture#1:COPY_DEST texture#2:COPY_DEST",
        "list#1 copyTextureRegion texture#1[0] at 0,0,0 buffer#1+512(R8_UNORM 20x15x1 row=20)",
        "list#1 copyTextureRegion texture#1[1] at 0,0,0 buffer#1+1024(R8_UNORM 10x7x1 row=10)",
        "list#1 copyTextureRegion texture#2[0] at 0,0,0 buffer#1+1536(BC3_UNORM 4x4x1 row=4)",
    };
    // The full ordered log is compared, so an extra, missing or reordered device call fails. The
    // second entry's header ends at 1104 + 55 = 1159, which puts its data at 1536. Its row is 4
    // because a pitch of 16 bytes is one block, four texels wide.
    EXPECT_EQ(mock.device.log().calls, expected);
    ASSERT_EQ(map.size(), 2u);
    const Texture& texture = *map.at("textures/abcdefgh.dd").texture;
    EXPECT_EQ(texture.mipmaps, 2u);
    EXPECT_EQ(texture.byteSize, 380u);
    EXPECT_EQ(texture.format, RenderFormat::R8_UNORM);
    EXPECT_FALSE(map.at("textures/second.dds").readable);
    // The upload buffer holds the file unchanged, which is why the copies above can use file
    // offsets as buffer offsets.
    EXPECT_EQ(0,
              std::memcmp(dynamic_cast<testing::MockRenderBuffer&>(*upload).bytes().data(), file.data(), file.size()));
}

TEST(LowMipCache, BlockPitchOf512BytesGives128TexelRows) {
    LowMipEntry entry;
    entry.width = 128;
    entry.height = 4;
    entry.format = 77;
    // 512 bytes at 16 bytes a block are 32 blocks, and 32 blocks of 4 texels give the row of 128
    // expected in the copy.
    entry.mips = {{512, 512}};
    MockList mock;
    LowMipTextureMap map;
    std::uint64_t total = 0;
    std::unique_ptr<RenderBuffer> upload;
    ASSERT_TRUE(mock.load(fileOf({entry}), map, total, upload));
    EXPECT_NE(mock.device.log().calls.back().find("row=128"), std::string::npos) << mock.device.log().calls.back();
}

TEST(LowMipCache, AVersion4SecondEntryVoidsTheWholeFile) {
    LowMipEntry second;
    second.path = "b.dds";
    second.version = 4;
    MockList mock;
    LowMipTextureMap map;
    std::uint64_t total = 7;
    std::unique_ptr<RenderBuffer> upload;
    std::string error;
    // The valid default entry comes first and ends at 1104, the offset the error names. Its
    // texture must not survive the failure of the second entry.
    const auto file = fileOf({LowMipEntry{}, second});
    EXPECT_FALSE(mock.load(file, map, total, upload, &error));
    EXPECT_EQ(error, "entry at offset 1104: unknown version 4");
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(upload, nullptr);
    EXPECT_TRUE(mock.device.log().calls.empty());
}

TEST(LowMipCache, APathKeepsTheTextureReadFirst) {
    MockList mock;
    LowMipTextureMap map;
    std::uint64_t total = 0;
    std::unique_ptr<RenderBuffer> laterLayer;
    std::unique_ptr<RenderBuffer> earlierLayer;
    LowMipEntry a;
    a.path = "textures/a.dds";
    // Read first: the later layer of the source list.
    ASSERT_TRUE(mock.load(fileOf({a}), map, total, laterLayer));
    // The texture's address is remembered because a replacement with equal dimensions would look
    // the same by its fields.
    RenderTexture* kept = map.at("textures/a.dds").texture->texture.get();
    LowMipEntry other;
    other.path = "textures/b.dds";
    // Now spelled with a backslash, so the duplicate is recognised only if paths are compared
    // after normalisation.
    a.path = "textures\\a.dds";
    ASSERT_TRUE(mock.load(fileOf({a, other}), map, total, earlierLayer));
    EXPECT_EQ(map.at("textures/a.dds").texture->texture.get(), kept);
    EXPECT_EQ(map.size(), 2u);
    // Two entries' worth, not three: the skipped duplicate adds neither bytes nor object cost.
    EXPECT_EQ(total, (380u + TextureObjectBytes) * 2);

    // The same path twice in one file: the first entry is kept, the later skipped.
    MockList single;
    LowMipTextureMap fresh;
    std::uint64_t freshTotal = 0;
    std::unique_ptr<RenderBuffer> upload;
    LowMipEntry small;
    small.path = "textures/a.dds";
    small.width = 4;
    small.height = 4;
    small.mips = {{16, 4}};
    // The two entries share a path but differ in size, so the width of 4 below tells which one was
    // kept.
    ASSERT_TRUE(single.load(fileOf({small, a}), fresh, freshTotal, upload));
    EXPECT_EQ(fresh.at("textures/a.dds").texture->width, 4u);
    EXPECT_EQ(freshTotal, 16u + TextureObjectBytes);
    // The last call belongs to the first entry's only mip, so the skipped entry recorded no copy
    // after it.
    EXPECT_EQ(single.device.log().calls.back(),
              "list#1 copyTextureRegion texture#1[0] at 0,0,0 buffer#1+512(R8_UNORM 4x4x1 row=4)");
}

// A texture counts at the memory the device says it takes, and its objects; a file whose textures
// do not fit what is left of the budget, in bytes or in number, is refused whole before anything
// is made (the count as soon as the reading passes it).
TEST(LowMipCache, TexturesCountAtWhatTheDeviceTakesWithinTheBudget) {
    LowMipEntry a;
    a.path = "a.dds";
    LowMipEntry b = a;
    b.path = "b.dds";
    LowMipEntry c = a;
    c.path = "c.dds";
    constexpr std::uint64_t pageBytes = 65536;
    constexpr std::uint64_t entryBytes = pageBytes + TextureObjectBytes;
    // Each refusing row breaks one limit only: the byte case still has room for three textures,
    // and the count case has exactly enough bytes.
    const struct {
        const char* what;
        std::uint64_t byteLimit;
        std::uint64_t textureLimit;
        std::string error; // empty: loads
    } cases[] = {
        {"room for all", 3 * entryBytes, 3, ""},
        {"a byte short", 3 * entryBytes - 1, 3,
         "its 3 textures cannot stay resident: " + std::to_string(3 * entryBytes) + " bytes are more than the " +
             std::to_string(3 * entryBytes - 1) + " left of the replacement memory budget of " +
             std::to_string(3 * entryBytes - 1)},
        {"one texture short", 3 * entryBytes, 2,
         "its textures cannot stay resident: the packs keep 0 textures resident for good, and 3 more would pass "
         "the limit of 2"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        MockList mock;
        // A fixed answer larger than the 380 bytes of mip data, so the totals reveal whether the
        // device's figure or the file's sizes were counted.
        mock.device.textureAllocationSize = [](const RenderTextureDesc&) { return pageBytes; };
        mock.budget.reset(test.byteLimit, test.textureLimit);
        LowMipTextureMap map;
        std::uint64_t total = 0;
        std::unique_ptr<RenderBuffer> upload;
        std::string error;
        EXPECT_EQ(mock.load(fileOf({a, b, c}), map, total, upload, &error), test.error.empty());
        EXPECT_EQ(error, test.error);
        if (test.error.empty()) {
            EXPECT_EQ(total, 3 * entryBytes);
            EXPECT_EQ(mock.budget.bytes(), 3 * entryBytes);
            EXPECT_EQ(map.at("b.dds").texture->residentBytes, entryBytes);
        } else {
            EXPECT_EQ(total, 0u);
            // A refusal must also leave the budget unspent, or later files would be turned away
            // for textures that were never made.
            EXPECT_EQ(mock.budget.bytes(), 0u);
            EXPECT_EQ(mock.budget.textures(), 0u);
            EXPECT_TRUE(map.empty());
            EXPECT_TRUE(mock.calls().empty());
        }
    }
}

TEST(LowMipCache, FaultyEntriesVoidTheFile) {
    struct Case {
        const char* name;
        LowMipEntry entry;
        // Searched for within the error. When empty, any non-empty message will do.
        std::string reason;
    };
    // Applies one change to a fresh default entry, so everything not touched stays valid and the
    // fault under test is the one that is found.
    const auto with = [](auto change) {
        LowMipEntry entry;
        change(entry);
        return entry;
    };
    // Several rows sit just past a limit: a pitch of 19 for 20 one-byte texels, or 69 bytes where
    // 7 rows of 10 need 70. The length of 4000 is below the path limit that 4097 breaks, so it has
    // to be caught against the end of the file.
    const Case cases[] = {
        {"bad magic", with([](LowMipEntry& e) { e.magic = 0x434D4F4D; }), "bad magic"},
        {"M of 0", with([](LowMipEntry& e) { e.mipCountField = 0; }), "mip count 0 out of range"},
        {"M of 0xFFFFFFFF", with([](LowMipEntry& e) { e.mipCountField = 0xFFFFFFFF; }),
         "mip count 4294967295 out of range"},
        {"M of 17", with([](LowMipEntry& e) {
             // A width of 65536 has a full chain of 17 levels, so the chain length alone would not
             // rule out this count. The width is out of range too, so the row does not fix which
             // check answers.
             e.width = 1u << 16;
             e.mipCountField = 17;
         }),
         ""},
        {"M past the chain", with([](LowMipEntry& e) {
             // A 2 by 2 texture has only the levels 2 by 2 and 1 by 1, so a third is one too many.
             e.width = 2;
             e.height = 2;
             e.mips = {{4, 2}, {1, 1}, {1, 1}};
         }),
         "mip count 3 out of range"},
        {"L of 0xFFFFFFFF", with([](LowMipEntry& e) { e.pathLengthField = 0xFFFFFFFF; }),
         "path of 4294967295 bytes is too long"},
        {"L past the file", with([](LowMipEntry& e) { e.pathLengthField = 4000; }), ""},
        {"path of 4097 bytes", with([](LowMipEntry& e) { e.path = std::string(4097, 'a'); }),
         "path of 4097 bytes is too long"},
        {"zero width", with([](LowMipEntry& e) { e.width = 0; }), "size 0x15 out of range"},
        {"too wide", with([](LowMipEntry& e) { e.width = 16385; }), "size 16385x15 out of range"},
        {"no format", with([](LowMipEntry& e) { e.format = 0; }), "format 0 cannot be sampled"},
        {"unmapped format", with([](LowMipEntry& e) { e.format = 200; }), "format 200 cannot be sampled"},
        {"typeless", with([](LowMipEntry& e) {
             // Size and pitch suit one 16-byte block, which leaves the format as the only thing to
             // refuse.
             e.format = 76;
             e.width = 4;
             e.height = 4;
             e.mips = {{16, 16}};
         }),
         "format 76 cannot be sampled"},
        {"pitch below a row", with([](LowMipEntry& e) { e.mips[0].pitch = 19; }), ""},
        {"pitch not whole blocks", with([](LowMipEntry& e) {
             // One block of this format takes 8 bytes, so a pitch of 12 is long enough for the row
             // but is not a whole number of blocks.
             e.format = 71;
             e.width = 4;
             e.height = 4;
             e.mips = {{20, 12}};
         }),
         "mip 0 pitch 12 or size 20 does not hold its rows"},
        {"size below pitch times rows", with([](LowMipEntry& e) { e.mips[1].size = 69; }),
         "mip 1 pitch 10 or size 69 does not hold its rows"},
        {"sizes past 2^32", with([](LowMipEntry& e) {
             e.mips = {{0xFFFFFF00, 20}, {0x200, 10}};
         }),
         ""},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> file;
        if (c.entry.mips[0].size > 0x10000000) {
            // A header that claims more than it holds: the data are not written.
            LowMipEntry header = c.entry;
            header.mips = {};
            header.mipCountField = 2;
            append(file, header);
            for (const Mip& mip : c.entry.mips) {
                put(file, mip.size);
            }
            for (const Mip& mip : c.entry.mips) {
                put(file, mip.pitch);
            }
            file.resize(4096, 0);
        } else {
            // The faulty entry goes second, behind a valid one with another path, so it cannot be
            // skipped as a duplicate and the first must be given up with it.
            file = fileOf({LowMipEntry{.path = "first.dds"}, c.entry});
        }
        MockList mock;
        LowMipTextureMap map;
        std::uint64_t total = 0;
        std::unique_ptr<RenderBuffer> upload;
        std::string error;
        EXPECT_FALSE(mock.load(file, map, total, upload, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        if (!c.reason.empty()) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        }
        EXPECT_TRUE(map.empty()) << c.name;
        EXPECT_EQ(total, 0u) << c.name;
        EXPECT_TRUE(mock.device.log().calls.empty()) << c.name;
    }
}

TEST(LowMipCache, HostileFilesAreRefusedWholeOrReadInside) {
    LowMipEntry bc;
    bc.path = "textures/bc.dds";
    bc.width = 8;
    bc.height = 8;
    bc.format = 71;
    // Blocks of 8 bytes: 8 by 8 texels are two rows of two blocks, 32 bytes with a pitch of 16,
    // and the 4 by 4 level is a single block.
    bc.mips = {{32, 16}, {8, 8}};
    std::vector<std::uint8_t> file;
    append(file, LowMipEntry{});
    // The offset where the first entry ends, 1104. It is the one cut inside the file that still
    // leaves only whole entries.
    const std::size_t boundary = file.size();
    append(file, bc);

    MockList mock;
    std::uint64_t total = 0;
    for (std::size_t length = 0; length < file.size(); ++length) {
        // The mock is reused for every cut, so calls logged by an earlier successful load would
        // otherwise fail the check for an empty log.
        mock.device.log().clear();
        LowMipTextureMap map;
        std::unique_ptr<RenderBuffer> upload;
        std::string error;
        const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        const bool loaded = mock.load(cut, map, total, upload, &error);
        // No bytes at all is a valid file with no entries. Every other cut, even one that falls in
        // padding or one byte before the end, leaves an entry incomplete.
        EXPECT_EQ(loaded, length == 0 || length == boundary) << "cut at " << length;
        if (!loaded) {
            EXPECT_TRUE(mock.device.log().calls.empty()) << "cut at " << length;
            EXPECT_TRUE(map.empty());
        }
    }

    // The fixed seed makes a failing round repeatable, so the round number in the message is
    // enough to find it again.
    std::mt19937 random(111);
    int loadedCount = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes = file;
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < flips; ++i) {
            // Mostly the two headers and tables.
            const std::size_t at = random() % 2 != 0 ? random() % 64 : boundary + random() % 64;
            bytes[at % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        mock.device.log().clear();
        LowMipTextureMap map;
        std::unique_ptr<RenderBuffer> upload;
        std::string error;
        // Some flips, such as one in a path, still give a loadable file, so either result is
        // accepted. A load must keep its copies inside their buffers, and a refusal must give a
        // reason and leave nothing behind.
        if (mock.load(bytes, map, total, upload, &error)) {
            ++loadedCount;
            expectCopiesInsideTheirBuffers(mock.device.log().calls, "round " + std::to_string(round), false);
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(mock.device.log().calls.empty()) << "round " << round;
            EXPECT_TRUE(map.empty());
        }
    }
    // Without this, a loader that refused every altered file would pass and the copy bounds would
    // never be checked.
    EXPECT_GT(loadedCount, 0);
}

} // namespace low_mip_cache
} // namespace
} // namespace Vaelo
