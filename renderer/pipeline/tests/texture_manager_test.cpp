// The texture manager on a State with the real texture cache (recording mock device): which
// loads are queued and with what, forgetting evicted hashes, and the texture dumps with their
// files, JSON and the ranges taken from hostile load records.

#include "vaelo/texture_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <xxhash.h>

#include "platform/testing/scratch_folder.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/tmem_hash.h"

namespace Vaelo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The i * 37 term alone repeats every 256 bytes, so the (i >> 7) * 11 term shifts each 128-byte
// block: byte 0 is 3, byte 256 is 25. Ranges at different offsets thus hold different bytes. The
// golden hashes below are taken over this pattern, so changing the formula invalidates them.
std::uint8_t formulaByte(std::uint32_t i) {
    return static_cast<std::uint8_t>(i * 37 + (i >> 7) * 11 + 3);
}

// A file that can't be opened yields an empty vector rather than an error, so callers notice it
// through their size or content checks. Binary mode keeps the bytes as they are on disk.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string readText(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

// Copies the tile, then overwrites its size, so the caller's descriptor keeps its own. Tile and
// TLUT callers pass the coordinates in quarter texels (17 << 2 is texel 17); block callers pass
// lrs as a plain texel index. The record takes effect only once the test stores it in
// rdp().loadOperations at the TMEM word where the texture or palette starts.
LoadOperation loadOf(LoadOperation::Type type, std::uint32_t address, std::uint8_t imageSiz, std::uint16_t imageWidth,
                     const TileDescriptor& tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                     std::uint16_t lrt) {
    LoadOperation load;
    load.type = type;
    load.tile = tile;
    load.tile.setSize(uls, ult, lrs, lrt);
    load.texture.address = address;
    load.texture.siz = imageSiz;
    load.texture.width = imageWidth;
    return load;
}

// Fills TMEM and the first 64 KiB of RDRAM with known patterns before each test. Tests that
// inspect queued uploads call stopUploadThread() first, tests that inspect files call
// startDumping() first, and the two can be combined. Until startDumping() runs, folder is empty
// and the destructor has nothing to remove.
class TextureManagerTest : public ::testing::Test {
protected:
    TextureManagerTest() {
        for (std::uint32_t i = 0; i < RDP::tmemBytes; i++) {
            rdp().TMEM[i] = formulaByte(i);
        }
        // The i >> 8 term makes bytes 256 apart differ by one, so a dump that starts at the wrong
        // row or page doesn't match: 0x1000 holds 16 and 0x1100 holds 17.
        for (std::uint32_t i = 0; i < 0x10000; i++) {
            harness.rdram.data()[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
        }
    }
    ~TextureManagerTest() override {
        if (!folder.empty()) {
            // The overload with an error code reports failure without throwing, which matters
            // because an exception leaving a destructor ends the program.
            std::error_code error;
            fs::remove_all(folder, error);
        }
    }

    State& state() { return *harness.state; }
    RDP& rdp() { return *harness.state->rdp; }
    TextureManager& manager() { return harness.state->textureManager; }
    TextureCache& cache() { return *harness.textureCache; }

    // Keeps queued uploads in the queue, where the test reads them.
    void stopUploadThread() {
        {
            // The flag changes under the mutex so that the worker can't miss the wake-up between
            // checking it and going to sleep. The lock is released before the join, since a thread
            // waking from a condition variable needs the mutex back to go on. Call this before the
            // first upload, or the worker may already have taken entries the test wants to count.
            std::lock_guard lock(cache().uploadMutex);
            cache().uploadThreadRunning = false;
        }
        cache().uploadCondition.notify_all();
        cache().uploadThread.join();
    }

    std::vector<TextureUpload> takeQueue() {
        std::lock_guard lock(cache().uploadMutex);
        // Leaves an empty queue behind, so each call returns only what was queued since the
        // previous one.
        return std::exchange(cache().uploadQueue, {});
    }

    void startDumping() {
        // The optional keeps the scratch folder alive for the rest of the test. From here on
        // uploads also write dump files, while those made earlier wrote none.
        dumps.emplace("vaelo_texture_dumps");
        folder = dumps->path();
        state().textureDumpPath = folder;
    }

    std::vector<std::string> dumpedFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no specified order; sorting lets a test compare the whole list
        // with ElementsAre.
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string base(std::uint64_t hash) {
        char text[32];
        // The hash is padded to 16 lower-case hex digits, so 0xABCDEF gives "0000000000abcdef.v5".
        // With the terminator that takes 20 of the 32 characters.
        std::snprintf(text, sizeof(text), "%016llx.v5", static_cast<unsigned long long>(hash));
        return text;
    }

    // Declared before the harness, which is built with its address: members are constructed in
    // this order and destroyed in reverse, so the device outlives the harness.
    testing::MockRenderDevice device;
    testing::StateHarness harness{&device};
    std::optional<platform::testing::ScratchFolder> dumps;
    fs::path folder;
};

TEST_F(TextureManagerTest, UploadTMEMHashesTheRangeAndItsBoundsAndQueuesNewHashesOnce) {
    stopUploadThread();
    const TileDescriptor tile = TileDescriptor{.fmt = 2, .siz = 0, .line = 2, .tmem = 0, .palette = 15};
    // Golden values: XXH3-64 of the TMEM bytes and the little-endian start and size, cross-checked
    // by hashing files of the same bytes with Debian's `xxhsum -H3` (xxHash 0.8.1).
    const std::uint64_t whole = manager().uploadTMEM(state(), tile, &cache(), 7, 0, 4096, 32, 32, 0);
    EXPECT_EQ(whole, 0xcf49d1e0fea48fe6u);
    // This range is the upper half of TMEM. The next one starts at 2048 + 15 * 128 = 3968, where
    // 256 bytes would reach 4224, so only 128 bytes are left to hash.
    EXPECT_EQ(manager().uploadTMEM(state(), tile, &cache(), 7, 2048, 2048, 0, 0, 0x8000), 0x86267b99d1ecd51du);
    // A 4-bit palette group 15 of 256 bytes: the bytes stop at the end of TMEM.
    EXPECT_EQ(manager().uploadTMEM(state(), tile, &cache(), 7, 3968, 256, 0, 0, 0x8000), 0xa4251ad8fe4faf08u);

    // The same bytes named by another start or size hash differently.
    std::fill(rdp().TMEM, rdp().TMEM + 32, 0x44);
    // After the fill, a and b cover identical bytes and differ only in their start; c has the same
    // start as a but twice the size. If the start were not hashed, a and b would be taken for one
    // texture.
    const std::uint64_t a = manager().uploadTMEM(state(), tile, &cache(), 7, 0, 16, 4, 4, 0);
    const std::uint64_t b = manager().uploadTMEM(state(), tile, &cache(), 7, 16, 16, 4, 4, 0);
    const std::uint64_t c = manager().uploadTMEM(state(), tile, &cache(), 7, 0, 32, 4, 4, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);

    std::vector<TextureUpload> queued = takeQueue();
    // One entry for each distinct hash so far: the three golden ranges, then a, b and c, with the
    // first upload at the front.
    ASSERT_EQ(queued.size(), 6u);
    EXPECT_EQ(queued[0].hash, whole);
    EXPECT_EQ(queued[0].creationFrame, 7u);
    EXPECT_EQ(queued[0].bytes.size(), 4096u);
    EXPECT_EQ(queued[0].width, 32u);
    EXPECT_EQ(queued[0].tlut, 0u);
    // An upload of a plain range carries no tile bytes and can't be rehashed, unlike the row
    // uploads in the next test.
    EXPECT_EQ(queued[0].loadTile, (std::array<std::uint8_t, 22>{}));
    EXPECT_FALSE(queued[0].rehashable);

    // Known hashes queue nothing.
    EXPECT_EQ(manager().uploadTMEM(state(), tile, &cache(), 8, 0, 16, 4, 4, 0), a);
    // That call passed frame 8 instead of 7 and still got the same hash, so the frame number takes
    // no part in deciding what is new.
    EXPECT_TRUE(takeQueue().empty());
}

TEST_F(TextureManagerTest, RowsQueueTheTileRehashableAndForgottenHashesQueueAgain) {
    stopUploadThread();
    const TileDescriptor tile = TileDescriptor{.fmt = 2, .siz = 1, .line = 4, .tmem = 0};
    const std::uint64_t hash = manager().uploadTMEMRows(state(), tile, &cache(), 3, 32, 8, 0x8000);
    EXPECT_EQ(hash, computeTMEMHash(std::span<const std::uint8_t, 4096>(rdp().TMEM, 4096), tile, 32, 8, 0x8000, 5));
    EXPECT_EQ(manager().uploadTMEMRows(state(), tile, &cache(), 4, 32, 8, 0x8000), hash);
    std::vector<TextureUpload> queued = takeQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].tlut, 0x8000u);
    // All of TMEM is queued although 32 x 8 texels of 8 bits fill only 256 bytes; the hash is
    // computed over the same 4096 bytes.
    EXPECT_EQ(queued[0].bytes.size(), 4096u);
    // Byte 1 of the packed tile is siz and byte 2 is line.
    EXPECT_EQ(queued[0].loadTile[1], 1u);
    EXPECT_EQ(queued[0].loadTile[2], 4u);
    EXPECT_TRUE(queued[0].rehashable);

    // 12345 was never uploaded: forgetting an unknown hash must be harmless. Once forgotten, the
    // same upload is queued again, now with frame 5.
    const std::uint64_t others[] = {hash, 12345};
    manager().forgetHashes(others);
    manager().uploadTMEMRows(state(), tile, &cache(), 5, 32, 8, 0x8000);
    queued = takeQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].creationFrame, 5u);

    // A known hash is queued once, without TMEM.
    manager().useKnownHash(state(), &cache(), 6, 16, 16, 0xABCDEF);
    manager().useKnownHash(state(), &cache(), 7, 16, 16, 0xABCDEF);
    // This hash became known through uploadTMEMRows, and useKnownHash respects that, so the three
    // calls leave a single entry.
    manager().useKnownHash(state(), &cache(), 7, 16, 16, hash);
    queued = takeQueue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].hash, 0xABCDEFu);
    EXPECT_TRUE(queued[0].bytes.empty());
    EXPECT_FALSE(queued[0].rehashable);
}

TEST_F(TextureManagerTest, AfterTheUploadWaitTheHashHasASlot) {
    const std::uint64_t hash = manager().uploadTMEM(state(), TileDescriptor{.fmt = 0, .siz = 2, .line = 4, .tmem = 0},
                                                    &cache(), 1, 0, 4096, 16, 16, 0);
    // The upload thread has to keep running in this test, and the wait must come before the
    // lookup, because the upload is handled on that thread.
    cache().waitForGPUUploads();
    std::uint32_t index = 0;
    EXPECT_TRUE(cache().useTextureIndex(hash, 2, index));
    EXPECT_NE(cache().getTexture(index), nullptr);
}

TEST_F(TextureManagerTest, DumpsOnlyTexturesOfDumpableSizeAndEachHashOnce) {
    stopUploadThread();
    const TileDescriptor tile = TileDescriptor{.fmt = 0, .siz = 2, .line = 4, .tmem = 0};
    // Queued before dumping starts: known afterwards, yet still dumped.
    const std::uint64_t known = manager().uploadTMEM(state(), tile, &cache(), 1, 0, 4096, 16, 16, 0);
    startDumping();
    struct Size {
        std::uint16_t width, height;
    };
    // uploadTMEM hashes the bytes, start and size but not the width and height. Moving the start
    // gives each case its own hash, so none is skipped merely as a repeat of another.
    std::uint16_t start = 0;
    for (const Size size : {Size{0, 16}, Size{16, 0}, Size{4097, 16}, Size{16, 4097}}) {
        manager().uploadTMEM(state(), tile, &cache(), 1, start++, 64, size.width, size.height, 0);
    }
    EXPECT_TRUE(dumpedFiles().empty());
    // 4096 is still accepted and 4097 above is not, so the limit is inclusive.
    const std::uint64_t largest = manager().uploadTMEM(state(), tile, &cache(), 1, 100, 64, 4096, 1, 0);
    // The hash is already known to the queue, yet this call dumps it: queued and dumped hashes are
    // tracked separately.
    EXPECT_EQ(manager().uploadTMEM(state(), tile, &cache(), 2, 0, 4096, 16, 16, 0), known);
    takeQueue();
    EXPECT_THAT(dumpedFiles(), ::testing::Contains(base(largest) + ".tmem"));
    EXPECT_THAT(dumpedFiles(), ::testing::Contains(base(known) + ".tile.json"));

    // The same hash again writes nothing.
    fs::remove_all(folder);
    // The folder must exist again, both for directory_iterator and so that an unwanted dump could
    // really be written and be noticed.
    fs::create_directory(folder);
    manager().uploadTMEM(state(), tile, &cache(), 3, 0, 4096, 16, 16, 0);
    manager().dumpTexture(known, state(), tile, 16, 16, 0);
    EXPECT_TRUE(dumpedFiles().empty());
}

TEST_F(TextureManagerTest, DumpOfATileLoadWritesTMEMRDRAMAndJson) {
    startDumping();
    // A 16-bit image 32 texels wide at 0x1000; the load took rows 1 to 3, texels 2 onward.
    const TileDescriptor tile = TileDescriptor{.fmt = 0, .siz = 2, .line = 4, .tmem = 10};
    // The record's index equals tile.tmem; that is how the dump finds the load behind a texture.
    rdp().loadOperations[10] = loadOf(LoadOperation::Type::Tile, 0x1000, 2, 32, tile, 2 << 2, 1 << 2, 17 << 2, 3 << 2);
    // Without a cache nothing is queued, but the hash is still returned and the dump still
    // written.
    const std::uint64_t hash = manager().uploadTMEMRows(state(), tile, nullptr, 1, 16, 2, 0);
    const std::string b = base(hash);
    EXPECT_THAT(dumpedFiles(),
                ::testing::ElementsAre(b + ".rice.json", b + ".rice.rdram", b + ".tile.json", b + ".tmem"));
    EXPECT_EQ(readFile(folder / (b + ".tmem")), std::vector<std::uint8_t>(rdp().TMEM, rdp().TMEM + 4096));
    // Start: image + 4 bytes of skipped texels + one row of 64 bytes; three rows.
    const std::uint8_t* rdram = harness.rdram.data();
    // The start is 0x1000 + 1 * 64 + 2 * 2 = 0x1044. Rows 1 to 3 are inclusive, and each counts
    // with the full 64-byte image stride rather than the 32 bytes loaded from it, giving 192.
    EXPECT_EQ(readFile(folder / (b + ".rice.rdram")), std::vector<std::uint8_t>(rdram + 0x1044, rdram + 0x1044 + 192));
    EXPECT_EQ(readText(folder / (b + ".rice.json")), R"({
    "texture": {
        "address": 4096,
        "fmt": 0,
        "siz": 2,
        "width": 32
    },
    "tile": {
        "cms": 0,
        "cmt": 0,
        "fmt": 0,
        "line": 4,
        "lrs": 68,
        "lrt": 12,
        "masks": 0,
        "maskt": 0,
        "palette": 0,
        "shifts": 0,
        "shiftt": 0,
        "siz": 2,
        "tmem": 10,
        "uls": 8,
        "ult": 4
    },
    "type": "Tile"
}
)");
    // This is the tile used for drawing, whose size was never set, hence the zero coordinates; the
    // load's own coordinates appear only in the ".rice.json" file.
    EXPECT_EQ(readText(folder / (b + ".tile.json")), R"({
    "height": 2,
    "tile": {
        "cms": 0,
        "cmt": 0,
        "fmt": 0,
        "line": 4,
        "lrs": 0,
        "lrt": 0,
        "masks": 0,
        "maskt": 0,
        "palette": 0,
        "shifts": 0,
        "shiftt": 0,
        "siz": 2,
        "tmem": 10,
        "uls": 0,
        "ult": 0
    },
    "tlut": "None",
    "width": 16
}
)");
}

TEST_F(TextureManagerTest, DumpRangesOfBlockAndPaletteLoads) {
    startDumping();
    const std::uint8_t* rdram = harness.rdram.data();
    // A block of 2048 16-bit texels: 4096 bytes.
    const TileDescriptor block = TileDescriptor{.fmt = 0, .siz = 2, .line = 0, .tmem = 0};
    // For a block, lrt is not a last row: 0x800 here adds nothing to the range, which is (2047 +
    // 1) * 2 bytes.
    rdp().loadOperations[0] = loadOf(LoadOperation::Type::Block, 0x2000, 2, 0, block, 0, 0, 2047, 0x800);
    std::uint64_t hash = manager().uploadTMEMRows(state(), block, nullptr, 1, 32, 2, 0);
    EXPECT_EQ(readFile(folder / (base(hash) + ".rice.rdram")).size(), 4096u);
    EXPECT_THAT(readText(folder / (base(hash) + ".rice.json")), HasSubstr("\"type\": \"Block\""));

    // An 8-bit palette texture takes its palette from the load at word 256 whatever its palette
    // number; a 4-bit one from its group's word.
    const TileDescriptor tlutTile = TileDescriptor{.fmt = 0, .siz = 0, .line = 0, .tmem = 256};
    rdp().loadOperations[256] = loadOf(LoadOperation::Type::TLUT, 0x3000, 2, 256, tlutTile, 0, 0, 255 << 2, 0);
    // Palette 5 starts at word 256 + 16 * 5 = 336. Its different address, 0x3800, shows which of
    // the two records a dump picked.
    rdp().loadOperations[256 + 16 * 5] = loadOf(LoadOperation::Type::TLUT, 0x3800, 2, 16, tlutTile, 0, 0, 15 << 2, 0);
    const TileDescriptor ci8 = TileDescriptor{.fmt = 2, .siz = 1, .line = 4, .tmem = 0, .palette = 5};
    rdp().loadOperations[0] = loadOf(LoadOperation::Type::Tile, 0x4000, 1, 32, ci8, 0, 0, 31 << 2, 7 << 2);
    hash = manager().uploadTMEMRows(state(), ci8, nullptr, 1, 32, 8, 0x8000);
    std::string b = base(hash);
    // The expected range has 8 bytes per palette entry: 256 entries give 0x800 bytes here, and the
    // 16 entries of the 4-bit palette below give 0x80.
    EXPECT_EQ(readFile(folder / (b + ".rice.palette.rdram")),
              std::vector<std::uint8_t>(rdram + 0x3000, rdram + 0x3800));
    EXPECT_THAT(readText(folder / (b + ".rice.palette.json")), HasSubstr("\"address\": 12288"));
    EXPECT_THAT(readText(folder / (b + ".rice.palette.json")), HasSubstr("\"type\": \"TLUT\""));
    EXPECT_THAT(readText(folder / (b + ".tile.json")), HasSubstr("\"tlut\": \"RGBA16\""));

    const TileDescriptor ci4 = TileDescriptor{.fmt = 2, .siz = 0, .line = 1, .tmem = 0, .palette = 5};
    hash = manager().uploadTMEMRows(state(), ci4, nullptr, 1, 16, 16, 0xC000);
    b = base(hash);
    EXPECT_EQ(readFile(folder / (b + ".rice.palette.rdram")),
              std::vector<std::uint8_t>(rdram + 0x3800, rdram + 0x3880));
    EXPECT_THAT(readText(folder / (b + ".tile.json")), HasSubstr("\"tlut\": \"IA16\""));

    // tlut 0x4000 is no palette mode by name ("None"), but any non-zero field still dumps the
    // palette load.
    hash = manager().uploadTMEMRows(state(), ci4, nullptr, 1, 16, 15, 0x4000);
    b = base(hash);
    EXPECT_THAT(readText(folder / (b + ".tile.json")), HasSubstr("\"tlut\": \"None\""));
    EXPECT_TRUE(fs::exists(folder / (b + ".rice.palette.json")));

    // A texture whose load is a TLUT load, height 0: no texture ".rice" files.
    const TileDescriptor fromTLUT = TileDescriptor{.fmt = 0, .siz = 2, .line = 4, .tmem = 256};
    // Word 256 still holds the TLUT record stored above. Unlike uploadTMEM, which dumps nothing at
    // height 0, the row upload still writes the TMEM and tile files.
    hash = manager().uploadTMEMRows(state(), fromTLUT, nullptr, 1, 16, 0, 0);
    b = base(hash);
    EXPECT_THAT(dumpedFiles(), ::testing::IsSupersetOf({b + ".tmem", b + ".tile.json"}));
    EXPECT_FALSE(fs::exists(folder / (b + ".rice.rdram")));
    EXPECT_FALSE(fs::exists(folder / (b + ".rice.json")));
}

TEST_F(TextureManagerTest, HostileLoadRecordsAreClampedToRDRAM) {
    startDumping();
    const std::uint32_t size = testing::RDRAMImage::Size;
    const std::uint8_t* rdram = harness.rdram.data();
    struct Case {
        const char* name;
        LoadOperation load;
        std::uint16_t tileTMEM;
        std::uint16_t width, height;
        // Bytes of ".rice.rdram" expected, -1 for no file.
        std::int64_t bytes;
        // Offset in RDRAM of the first byte expected in the file; not looked at when no file is
        // expected.
        std::uint32_t firstByte;
    };
    const TileDescriptor t16 = TileDescriptor{.fmt = 0, .siz = 2, .line = 4, .tmem = 0};
    // Examples: four rows of 64 bytes from size - 16 would be 256 bytes, but only 16 exist. An
    // address 16 below 2^32 plus a large offset exceeds 32 bits and must not wrap round into
    // RDRAM. A tile address of 0xFFFF selects record 511.
    const Case cases[] = {
        // lrt < ult: no rows loaded; the texture's own rows remain (2 rows of 64 bytes).
        {"inverted rows", loadOf(LoadOperation::Type::Tile, 0x1000, 2, 32, t16, 0, 9 << 2, 31 << 2, 1 << 2), 0, 16, 2,
         128, 0x1000 + 9 * 64},
        // A block whose lrs is below uls loads nothing.
        {"inverted block", loadOf(LoadOperation::Type::Block, 0x1000, 2, 0, t16, 100, 0, 4, 0), 0, 16, 1, 32,
         0x1000 + 50},
        // The range runs past the end of RDRAM: cut at the end.
        {"end of RDRAM", loadOf(LoadOperation::Type::Tile, size - 16, 2, 32, t16, 0, 0, 31 << 2, 3 << 2), 0, 16, 4, 16,
         size - 16},
        // Starting past the end: no file.
        {"outside RDRAM",
         loadOf(LoadOperation::Type::Tile, 0xFFFFFFF0u, 3, 0xFFFF, t16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), 0, 16, 4, -1,
         0},
        // The tile's TMEM address names record (0xFFFF mod 512).
        {"record index masked", loadOf(LoadOperation::Type::Tile, 0x100, 2, 8, t16, 0, 0, 7 << 2, 0), 0xFFFF, 8, 1, 16,
         0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileDescriptor tile = t16;
        tile.tmem = c.tileTMEM;
        rdp().loadOperations[c.tileTMEM % 512] = c.load;
        // A distinct TMEM per case gives each its own hash.
        rdp().TMEM[0]++;
        // A hash that was already dumped writes nothing, so a repeated one would make this case
        // read the file of an earlier case.
        const std::uint64_t hash = manager().uploadTMEMRows(state(), tile, nullptr, 1, c.width, c.height, 0);
        const fs::path rdramFile = folder / (base(hash) + ".rice.rdram");
        if (c.bytes < 0) {
            EXPECT_FALSE(fs::exists(rdramFile));
            continue;
        }
        const std::vector<std::uint8_t> bytes = readFile(rdramFile);
        // Must be an ASSERT: front() on an empty vector is undefined.
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.bytes));
        EXPECT_EQ(bytes.front(), rdram[c.firstByte]);
    }
}

TEST_F(TextureManagerTest, AnUnwritableFolderWarnsPerFileAndStaysDumped) {
    startDumping();
    const fs::path notAFolder = folder / "file";
    std::ofstream(notAFolder) << "x";
    // A path below a regular file can't be created whatever the user's permissions, so each write
    // fails even for root. folder still names the scratch folder, so cleanup is unaffected.
    state().textureDumpPath = notAFolder;
    const TileDescriptor tile = TileDescriptor{.fmt = 2, .siz = 1, .line = 4, .tmem = 0};
    // The Tile record brings in the ".rice" texture files and the non-zero tlut the palette files,
    // so all six kinds of file are attempted.
    rdp().loadOperations[0] = loadOf(LoadOperation::Type::Tile, 0x1000, 1, 32, tile, 0, 0, 31 << 2, 7 << 2);
    ::testing::internal::CaptureStderr();
    const std::uint64_t hash = manager().uploadTMEMRows(state(), tile, nullptr, 1, 32, 8, 0x8000);
    std::string output = ::testing::internal::GetCapturedStderr();
    for (const char* extension :
         {".tmem", ".rice.rdram", ".rice.json", ".rice.palette.rdram", ".rice.palette.json", ".tile.json"}) {
        EXPECT_THAT(output, HasSubstr("[WARN] Texture dump: could not write " +
                                      (notAFolder / (base(hash) + extension)).string()));
    }
    // The hash counts as dumped even though every write failed. A bad folder therefore warns once
    // per texture instead of at each later upload.
    EXPECT_TRUE(manager().dumpedHashes.contains(hash));
    ::testing::internal::CaptureStderr();
    manager().uploadTMEMRows(state(), tile, nullptr, 2, 32, 8, 0x8000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace Vaelo
