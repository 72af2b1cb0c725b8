/*
 * Checks how a GBIManager picks a command table from the text and data segments of a microcode in
 * RDRAM. The fixture fills a small memory with pseudo-random bytes, hashes prefixes of it into
 * table entries and hands those to the manager, so detection at the same addresses matches by
 * construction. An entry keeps the hash its bytes had when it was built, so that memory must not
 * change before detection. Results are compared as pointers with the manager's own slots, and
 * messages as the whole captured output. The last test reads the built-in tables instead.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vaelo/f3d_commands.h"
#include "vaelo/gbi_manager.h"
#include "vaelo/rdp_commands.h"
#include "vaelo/ucode_database.h"

namespace Vaelo {
namespace {

// Synthetic microcode segments in a small RDRAM (words in host order, like the real window).
class UCodeDetectionTest : public ::testing::Test {
protected:
    // The segments lie far enough apart not to overlap: the longest text entry, 0x1408 bytes from
    // 0x1000, ends at 0x2408, below dataA.
    static constexpr std::uint32_t rdramSize = 0x20000;
    static constexpr std::uint32_t textA = 0x1000;
    static constexpr std::uint32_t dataA = 0x4000;
    static constexpr std::uint32_t textB = 0x8000;
    static constexpr std::uint32_t dataB = 0xC000;

    // The fixed seed gives the same bytes on every run, and the random content makes equal-sized
    // segments at different addresses hash differently.
    UCodeDetectionTest() : rdram(rdramSize) {
        std::mt19937 random(53);
        for (std::uint8_t& byte : rdram) {
            byte = static_cast<std::uint8_t>(random());
        }
    }

    std::uint64_t hashOf(std::uint32_t address, std::uint32_t size) const {
        return XXH3_64bits(rdram.data() + address, size);
    }
    // The order of `names` is kept in `infos`, and the choice between several shared builds
    // depends on it. An unknown name fails the test but is still pushed as null.
    GBISegmentEntry entry(std::uint32_t address, std::uint32_t size, std::vector<const char*> names) const {
        GBISegmentEntry made{size, hashOf(address, size), {}};
        for (const char* name : names) {
            const GBIInfo* record = findGBIInfo(name);
            EXPECT_NE(record, nullptr) << name;
            made.infos.push_back(record);
        }
        return made;
    }
    GBI* detect(std::uint32_t text, std::uint32_t data) {
        return manager.getGBIForUCode(rdram.data(), rdramSize, text, data);
    }
    // There is one GBI per microcode type, so builds of the same family yield the same pointer.
    GBI* slot(GBIUCode type) { return &manager.gbis[static_cast<std::size_t>(type)]; }
    // Writes console bytes: byte k of the console's order lies at host address k ^ 3.
    void writeConsole(std::uint32_t address, const std::string& bytes) {
        for (std::size_t k = 0; k < bytes.size(); k++) {
            // The XOR applies to the whole address, so a name may start at any offset: for address
            // 0x4100, the first character lands at 0x4103.
            rdram[(address + k) ^ 3] = static_cast<std::uint8_t>(bytes[k]);
        }
    }
    // A word aligned to 4 bytes needs no swap, because the window keeps words in host order.
    void writeConsoleWord(std::uint32_t address, std::uint32_t value) { std::memcpy(&rdram[address], &value, 4); }
    // Halves trade places within their word: the console's half at 0x414 lies at host offset
    // 0x416.
    void writeConsoleHalf(std::uint32_t address, std::uint16_t value) { std::memcpy(&rdram[address ^ 2], &value, 2); }

    std::vector<std::uint8_t> rdram;
    GBIManager manager;
};

constexpr const char* f3dName = "2.0D, 04-01-96 (F3D SDK 2.0F)";
constexpr const char* f3dexName = "F3DEX 1.21";
constexpr const char* f3dex2Name = "F3DEX2.fifo 2.08";

TEST_F(UCodeDetectionTest, TheLongestMatchingPrefixWins) {
    // Both text entries match and the data entry lists both builds, so the size decides. The
    // longer one stands first, so simply keeping the last match would give F3D.
    manager.setSegmentTables({entry(textA, 0x1408, {f3dexName}), entry(textA, 0x1400, {f3dName})},
                             {entry(dataA, 0x800, {f3dName, f3dexName})});
    EXPECT_EQ(detect(textA, dataA), slot(GBIUCode::F3DEX));
}

TEST_F(UCodeDetectionTest, TheLastTextBuildTheDataSegmentAlsoListsIsChosen) {
    const auto text = entry(textA, 0x1400, {f3dName, f3dexName, f3dex2Name});
    // F3D and F3DEX2 are shared. The data entry lists them in the opposite order, so taking its
    // last name would give F3D; the text entry's order gives F3DEX2.
    manager.setSegmentTables({text}, {entry(dataA, 0x800, {f3dex2Name, f3dName})});
    EXPECT_EQ(detect(textA, dataA), slot(GBIUCode::F3DEX2));
    manager.setSegmentTables({text}, {entry(dataA, 0x800, {f3dexName})});
    EXPECT_EQ(detect(textA, dataA), slot(GBIUCode::F3DEX));
}

TEST_F(UCodeDetectionTest, BuildsSharingASlotCarryTheirOwnFlags) {
    manager.setSegmentTables({entry(textA, 0x1390, {"F3DEX2.NoN.fifo 2.08H"}), entry(textB, 0x1388, {f3dex2Name})},
                             {entry(dataA, 0x420, {"F3DEX2.NoN.fifo 2.08H"}), entry(dataB, 0x410, {f3dex2Name})});
    GBI* first = detect(textA, dataA);
    ASSERT_EQ(first, slot(GBIUCode::F3DEX2));
    EXPECT_EQ(first->flags[GBI::flagNoN], 1);
    EXPECT_EQ(first->flags[GBI::flagH], 1);
    // This detection rewrites the flags in the object `first` also points to, so the checks for
    // the first build have to come before it.
    GBI* second = detect(textB, dataB);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->flags[GBI::flagNoN], 0);
    EXPECT_EQ(second->flags[GBI::flagH], 0);
    EXPECT_EQ(second->type, GBIUCode::F3DEX2);
    // The family's slot was set up once: the common RDP commands, then the family's own (its
    // image commands take segmented addresses).
    EXPECT_EQ(second->table[0xFD], gbiSetTextureImage);
    EXPECT_EQ(second->table[0xF6], gbiFillRectangle);
}

TEST_F(UCodeDetectionTest, UnsupportedBuildsGetTheCommonRDPCommandsOnly) {
    manager.setSegmentTables({entry(textA, 0x1000, {"ZSortp 0.33"})}, {entry(dataA, 0x400, {"ZSortp 0.33"})});
    GBI* gbi = detect(textA, dataA);
    ASSERT_EQ(gbi, slot(GBIUCode::Unsupported));
    EXPECT_EQ(gbi->type, GBIUCode::Unsupported);
    EXPECT_EQ(gbi->table[0xE4], gbiTextureRectangle);
    // Opcodes without a handler stay null in the table.
    EXPECT_EQ(gbi->table[0x24], nullptr);
    EXPECT_EQ(gbi->table[0xF1], nullptr);
}

TEST_F(UCodeDetectionTest, UnmeasuredEntriesPrintTheirHash) {
    // The sentinel in place of a hash makes detection print the hash of the first 0x1200 text
    // bytes, while the measured entry still decides the result.
    GBISegmentEntry unmeasured{0x1200, GBISegmentEntry::unmeasured, {}};
    manager.setSegmentTables({entry(textA, 0x1400, {f3dName}), unmeasured}, {entry(dataA, 0x800, {f3dName})});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(detect(textA, dataA), slot(GBIUCode::F3D));
    char expected[64];
    std::snprintf(expected, sizeof(expected), "HASH: 0x%016llXULL SIZE: 0x1200\n",
                  static_cast<unsigned long long>(hashOf(textA, 0x1200)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

TEST_F(UCodeDetectionTest, FailuresSayWhy) {
    // Each segment matches an entry, but the two entries have no build in common.
    manager.setSegmentTables({entry(textA, 0x1400, {f3dName})}, {entry(dataA, 0x800, {f3dexName})});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(detect(textA, dataA), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to find a GBI that is shared between the text and data segment. Is the GBI database configured "
              "incorrectly?\n");
    // No match at all; a data segment without a name gives no hints.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(detect(textB, dataB), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
}

TEST_F(UCodeDetectionTest, HintsNameTheMicrocodeAndItsSizes) {
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"RSP SW Version: 2.0D, 04-01-96", "Detected name in data: RSP SW Version: 2.0D, 04-01-96\n"},
        {"RSP Gfx ucode F3DEX       fifo 2.08  test build",
         "Detected name in data: RSP Gfx ucode F3DEX       fifo 2.08  test build\n"
         "Detected text size is 0x1390\nEstimated data size is 0x420\n"},
        {"RSP Gfx ucode S2DEX  fifo 2.05", "Detected name in data: RSP Gfx ucode S2DEX  fifo 2.05\n"
                                           "Detected text size is 0x18C0\n"},
    };
    for (const Case& c : cases) {
        // Clears the previous case's name and the random bytes, so only the values written below
        // can be found.
        std::fill(rdram.begin() + dataA, rdram.begin() + dataA + 0x800, 0);
        writeConsole(dataA + 0x100, std::string(c.name) + "\n");
        // All cases get the same numbers; the name decides which are reported. F3DEX text size:
        // 0x1000 + 0x38F + 1 = 0x1390. S2DEX: 0x1800 + 0xBF + 1 = 0x18C0. The data size 0x420 is
        // stored as it is.
        writeConsoleWord(dataA + 0x410, 0x1000);
        writeConsoleHalf(dataA + 0x414, 0x38F);
        writeConsoleHalf(dataA + 0x380, 0x420);
        writeConsoleWord(dataA + 0x31C, 0x1800);
        writeConsoleHalf(dataA + 0x320, 0xBF);
        ::testing::internal::CaptureStderr();
        GBIManager::printUCodeHints(rdram.data(), rdramSize, dataA);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << c.name;
    }
}

TEST_F(UCodeDetectionTest, HintsStayInsideTheirCopyAndRDRAM) {
    // A name running to the end of the 2048 bytes looked at, with no terminator.
    std::fill(rdram.begin() + dataA, rdram.begin() + dataA + 0x1000, 'A');
    // The name starts 8 bytes before the limit, so three letters and five of the filler fit. The
    // filler goes on past the limit, so reading further would lengthen the printed name.
    writeConsole(dataA + 2040, "RSP");
    ::testing::internal::CaptureStderr();
    GBIManager::printUCodeHints(rdram.data(), rdramSize, dataA);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Detected name in data: RSPAAAAA\n");

    // Segments at the very end of RDRAM: nothing is read past it.
    manager.setSegmentTables({entry(textA, 0x1400, {f3dName})}, {entry(dataA, 0x800, {f3dName})});
    ::testing::internal::CaptureStderr();
    // Only 8 bytes remain here, fewer than either entry's size, so neither can match.
    EXPECT_EQ(detect(rdramSize - 8, rdramSize - 8), nullptr);
    ::testing::internal::GetCapturedStderr();
}

TEST(UCodeDatabase, RecordsAndTables) {
    EXPECT_EQ(GBIInfos().size(), 110u);
    const GBIInfo* poslight = findGBIInfo("F3DEX2.fifo 2.08 (POSLIGHT)");
    ASSERT_NE(poslight, nullptr);
    EXPECT_TRUE(poslight->pointLighting);
    for (const auto table : {GBITextSegments(), GBIDataSegments()}) {
        for (std::size_t i = 0; i < table.size(); i++) {
            EXPECT_NE(table[i].hash, GBISegmentEntry::unmeasured);
            EXPECT_FALSE(table[i].infos.empty());
            for (const GBIInfo* record : table[i].infos) {
                EXPECT_NE(record, nullptr);
            }
            // Sizes must not decrease from one entry to the next; equal sizes are allowed.
            if (i > 0) {
                EXPECT_LE(table[i - 1].size, table[i].size);
            }
        }
    }
}

} // namespace
} // namespace Vaelo
