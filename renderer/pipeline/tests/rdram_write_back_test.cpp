/*
 * Checks how rendered framebuffers get back into the console's memory without losing what the CPU
 * wrote meanwhile. A snapshot request is first clipped or refused, a framebuffer's rows are cut to
 * whole rows below 8 MiB, and the rendered image is then merged word by word against the snapshot.
 * The merge works only if the snapshot was copied before the CPU's writes, since a difference
 * between the two is what marks a word as the CPU's. The last test dumps the whole memory to a
 * file and reads it back.
 */
#include "vaelo/rdram_write_back.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "vaelo/rdram_range.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"

namespace {

using namespace Vaelo;

// Copies through memcpy, so the byte buffer needs no cast to a word pointer. Nothing checks
// bounds: address + 4 must not pass the end of the vector.
std::uint32_t word(const std::vector<std::uint8_t>& memory, std::uint32_t address) {
    std::uint32_t value;
    std::memcpy(&value, memory.data() + address, 4);
    return value;
}

void setWord(std::vector<std::uint8_t>& memory, std::uint32_t address, std::uint32_t value) {
    std::memcpy(memory.data() + address, &value, 4);
}

TEST(RDRAMWriteBackTest, SnapshotRequestsAreClippedOrRefused) {
    std::vector<RDRAMCopy> snapshots(1);
    snapshots[0].address = 0x100000;
    snapshots[0].bytes.resize(0x1000);
    struct Case {
        std::uint32_t address;
        std::uint32_t size;
        bool accepted;
        std::uint32_t takenAddress;
        std::uint32_t takenSize;
    };
    const Case cases[] = {
        {0x200000, 0x100, true, 0x200000, 0x100},
        // KSEG0 addresses name the same physical memory.
        {0x80200000, 0x100, true, 0x200000, 0x100},
        {0x200002, 0x100, false, 0, 0},
        {0x200000, 0, false, 0, 0},
        // Crossing the console's 8 MiB: only the part below it is taken.
        {0x7FF000, 0x2000, true, 0x7FF000, 0x1000},
        {0x800000, 0x100, false, 0, 0},
        // Covered by the same start and at least that size; a larger one is taken.
        {0x100000, 0x800, false, 0, 0},
        {0x100000, 0x1000, false, 0, 0},
        {0x100000, 0x1004, true, 0x100000, 0x1004},
    };
    for (const Case& c : cases) {
        // acceptSnapshot rewrites both arguments in place, so each case passes copies and the
        // table keeps the request for the failure message.
        std::uint32_t address = c.address;
        std::uint32_t size = c.size;
        ASSERT_EQ(acceptSnapshot(snapshots, address, size), c.accepted) << std::hex << c.address;
        if (c.accepted) {
            EXPECT_EQ(address, c.takenAddress) << std::hex << c.address;
            EXPECT_EQ(size, c.takenSize) << std::hex << c.address;
        }
    }
}

TEST(RDRAMWriteBackTest, RowRangesStopBelowEightMiB) {
    // 320 16-bit pixels per row.
    const RDRAMRowRange inside = clipRowsToRDRAM(0x100000, 640, 2, 240);
    EXPECT_EQ(inside.start, 0x100000u + 2 * 640);
    EXPECT_EQ(inside.end, 0x100000u + 240 * 640);
    EXPECT_EQ(inside.rowEnd, 240u);
    // A framebuffer whose rows cross 8 MiB: only whole rows below it.
    const RDRAMRowRange crossing = clipRowsToRDRAM(0x7FF000, 640, 0, 240);
    // 0x1000 bytes remain below 8 MiB, and 4096 / 640 is 6.4, so six whole rows fit and the range
    // ends at 0x7FFF00.
    EXPECT_EQ(crossing.rowEnd, 6u);
    EXPECT_EQ(crossing.end, 0x7FF000u + 6 * 640);
    EXPECT_LE(crossing.end, ConsoleRDRAMSize);
    const RDRAMRowRange beyond = clipRowsToRDRAM(0x800000, 640, 0, 240);
    EXPECT_EQ(beyond.start, beyond.end);
}

TEST(RDRAMWriteBackTest, MergeKeepsWordsTheCPUChanged) {
    std::vector<std::uint8_t> rdram(0x1000, 0);
    for (std::uint32_t address = 0; address < 0x1000; address += 4) {
        // Each word holds its index modulo 8 in every digit, so neighbours differ: 0x11C is word
        // 0x47 and holds 0x77777777, while 0x120 holds 0.
        setWord(rdram, address, 0x11111111u * ((address >> 2) & 7));
    }
    std::vector<RDRAMCopy> snapshots(1);
    snapshots[0].address = 0x100;
    snapshots[0].bytes.assign(rdram.begin() + 0x100, rdram.begin() + 0x200);
    // The CPU writes two words while the frame renders.
    setWord(rdram, 0x140, 0xCAFEF00D);
    // The last word of the merged range, which catches a loop that stops one word early.
    setWord(rdram, 0x1FC, 0x12345678);

    RDRAMCopy* snapshot = findCoveringSnapshot(snapshots, 0x120, 0x200);
    // Fatal on a mismatch, because the merges below dereference the pointer.
    ASSERT_EQ(snapshot, &snapshots[0]);
    // One word before the snapshot's start, then one word past its exclusive end: partial cover
    // does not count.
    EXPECT_EQ(findCoveringSnapshot(snapshots, 0xFC, 0x200), nullptr);
    EXPECT_EQ(findCoveringSnapshot(snapshots, 0x100, 0x204), nullptr);

    // The image begins at address 0x120, not at the snapshot's start, so offset 0x24 lands at
    // 0x144.
    std::vector<std::uint8_t> image(0xE0);
    for (std::uint32_t offset = 0; offset < image.size(); offset += 4) {
        setWord(image, offset, 0xA0000000u + offset);
    }
    // The result counts the words left to the CPU, here 0x140 and 0x1FC.
    EXPECT_EQ(mergeWordsIntoRDRAM(rdram.data(), *snapshot, image.data(), 0x120, 0x200), 2u);
    EXPECT_EQ(word(rdram, 0x11C), 0x11111111u * 7) << "before the range";
    EXPECT_EQ(word(rdram, 0x120), 0xA0000000u);
    EXPECT_EQ(word(rdram, 0x140), 0xCAFEF00Du);
    EXPECT_EQ(word(rdram, 0x144), 0xA0000024u);
    EXPECT_EQ(word(rdram, 0x1FC), 0x12345678u);
    EXPECT_EQ(word(rdram, 0x200), 0u) << "after the range";
    // The snapshot follows what was written, so a second write-back in the frame merges against
    // it: the words written first are replaced, the CPU's stay.
    EXPECT_EQ(word(snapshot->bytes, 0x20), 0xA0000000u);
    for (std::uint32_t offset = 0; offset < image.size(); offset += 4) {
        setWord(image, offset, 0xB0000000u + offset);
    }
    // With a stale snapshot, 0x120 would hold 0xA0000000 against the recorded 0, pass for a CPU
    // write and raise the count above 2.
    EXPECT_EQ(mergeWordsIntoRDRAM(rdram.data(), *snapshot, image.data(), 0x120, 0x200), 2u);
    EXPECT_EQ(word(rdram, 0x120), 0xB0000000u);
    EXPECT_EQ(word(rdram, 0x140), 0xCAFEF00Du);
}

TEST(RDRAMDump, HoldsTheWholeEightMiBAsStored) {
    Vaelo::testing::MockRenderDevice device;
    Vaelo::testing::StateHarness harness(&device);
    harness.rdram.data()[0] = 0x11;
    // Both marker bytes are below 0x80, so they compare equal after the trip through char, whether
    // it is signed or not.
    harness.rdram.data()[ConsoleRDRAMSize - 1] = 0x5A;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vaelo-rdram-dump-" + std::to_string(::getpid()) + ".bin");
    harness.state->dumpRDRAM(path.string());
    std::vector<char> bytes;
    {
        // Closed before the removal: Windows removes no file that is open.
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(path);
    // Must hold before front() and back(), which are undefined on an empty vector.
    ASSERT_EQ(bytes.size(), ConsoleRDRAMSize);
    EXPECT_EQ(bytes.front(), 0x11);
    EXPECT_EQ(bytes.back(), 0x5A);
}

} // namespace
