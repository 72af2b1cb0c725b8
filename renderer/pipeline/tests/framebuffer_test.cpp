// The framebuffer record, the change pool, the RDRAM snapshots and the RDRAM byte order, with the
// GPU transfers recorded on the mock render device.

#include "vaelo/framebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vaelo/descriptor_sets.h"
#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/rdram_range.h"
#include "vaelo/rdram_snapshot.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace framebuffer {

using testing::mockNameOf;
using testing::MockRenderBuffer;
using testing::MockRenderDevice;

// Drives framebuffer uploads, write-backs and their helpers without a GPU and judges them by
// return values, record state and the text log of the mock device. Log checks are substring
// searches, so they depend on the exact wording and spacing of the logged calls. MockFixture keeps
// a command list open for recording, and TransferFixture adds the change pool and a full-size
// RDRAM. An upload writes into a change taken from the pool and leaves its bytes as a new entry in
// the framebuffer's storage, which the next unforced upload compares against. Tests clear the log
// before a step whose calls they count, so earlier setup doesn't show up.
std::vector<std::string> callsContaining(const MockRenderDevice& device, const std::string& text) {
    std::vector<std::string> calls;
    for (const std::string& call : device.log().calls) {
        if (call.find(text) != std::string::npos) {
            calls.push_back(call);
        }
    }
    return calls;
}

// The end address is computed last because pixelsToBytes depends on siz. With siz 2 and 320 x 240
// pixels a row is 640 bytes, so the end lies 153,600 bytes after the start.
void place(Framebuffer& framebuffer, std::uint32_t address, std::uint8_t siz, std::uint32_t width,
           std::uint32_t height) {
    framebuffer.addressStart = address;
    framebuffer.siz = siz;
    framebuffer.width = width;
    framebuffer.height = height;
    framebuffer.maxHeight = height;
    framebuffer.addressEnd = address + framebuffer.pixelsToBytes(width) * height;
}

TEST(FramebufferRecord, QueriesFollowTheConsoleSizesAndRanges) {
    const struct {
        std::uint8_t siz;
        std::uint32_t bytesOfFive;
    } sizes[] = {{0, 2}, {1, 5}, {2, 10}, {3, 20}};
    // Each step of siz doubles the pixel size, from half a byte at 0 to four bytes at 3. Five
    // pixels of siz 0 take 2.5 bytes, and the result is rounded down to 2.
    for (const auto& c : sizes) {
        Framebuffer framebuffer;
        framebuffer.siz = c.siz;
        EXPECT_EQ(framebuffer.pixelsToBytes(5), c.bytesOfFive) << int(c.siz);
    }

    Framebuffer framebuffer;
    place(framebuffer, 0x100000, 2, 320, 240);
    EXPECT_EQ(framebuffer.addressEnd, 0x100000u + 153600u);
    const struct {
        std::uint32_t start, end;
        bool overlaps;
    } ranges[] = {
        {0x0F0000, 0x100000, false},                 // ends where the framebuffer begins
        {0x100000 + 153600, 0x200000, false},        // begins where it ends
        {0x0F0000, 0x100001, true},                  // one byte in
        {0x100000 + 153599, 0x100000 + 153600, true} // its last byte
    };
    // Both ranges are half-open: the end address is the first byte that no longer belongs. Ranges
    // that merely touch therefore don't overlap, while a single shared byte at either end does.
    for (const auto& c : ranges) {
        EXPECT_EQ(framebuffer.overlaps(c.start, c.end), c.overlaps) << std::hex << c.start << "-" << c.end;
    }

    const struct {
        std::array<std::uint32_t, 4> counts;
        std::uint32_t dominant;
    } dithers[] = {{{3, 7, 7, 0}, 1}, {{0, 0, 0, 0}, 0}, {{0, 0, 0, 9}, 3}, {{5, 5, 5, 5}, 0}};
    // The index of the largest count wins, and a tie goes to the lower index: {3, 7, 7, 0} gives
    // 1, not 2. With no counts at all the result is 0.
    for (const auto& c : dithers) {
        Framebuffer record;
        record.addDitherCounts(c.counts);
        EXPECT_EQ(record.dominantDitherPattern(), c.dominant);
    }
    // Counts add up across calls. After the first call slot 3 leads with 2 against 1; the second
    // raises slot 0 to 1 + 2 = 3, so the dominant pattern moves to 0.
    Framebuffer summed;
    summed.addDitherCounts({1, 0, 0, 2});
    summed.addDitherCounts({2, 0, 0, 0});
    EXPECT_EQ(summed.dominantDitherPattern(), 0u);
}

// A record with no content type holds no other content, whichever type is asked about. Once it
// holds depth, asking for colour reports a conflict and asking for depth doesn't.
TEST(FramebufferRecord, ContentsCycleBetweenNothingColourAndDepth) {
    Framebuffer framebuffer;
    EXPECT_TRUE(framebuffer.modifiedRect.isNull());
    EXPECT_FALSE(framebuffer.holdsOtherContent(Framebuffer::ColorContent));
    framebuffer.contentType = Framebuffer::DepthContent;
    // Gives the record a non-null rectangle, so that discardContents has something to reset
    // besides the content type.
    framebuffer.modifiedRect.merge(FixedRect(0, 0, 40, 40));
    EXPECT_TRUE(framebuffer.holdsOtherContent(Framebuffer::ColorContent));
    EXPECT_FALSE(framebuffer.holdsOtherContent(Framebuffer::DepthContent));
    framebuffer.discardContents();
    EXPECT_EQ(framebuffer.contentType, Framebuffer::NoContent);
    EXPECT_TRUE(framebuffer.modifiedRect.isNull());

    framebuffer.widthChanged = framebuffer.sizChanged = true;
    framebuffer.clearChangeFlags();
    EXPECT_FALSE(framebuffer.widthChanged || framebuffer.sizChanged);
}

// The device is declared first because the worker keeps working with its address; members are
// destroyed in reverse order, so the device outlives the worker.
struct MockFixture {
    MockRenderDevice device;
    RenderWorker worker{&device, "Framebuffer Graphics", RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};

    // Uploads and write-backs record into this list, so it must be open for the whole test. A test
    // that executes its work has to end the list first and begin it again afterwards, since the
    // destructor ends it once more.
    MockFixture() { worker.commandList->begin(); }
    ~MockFixture() { worker.commandList->end(); }
};

// Requested sizes are rounded up to a size class before the pool looks for a match: 237 rows
// become 256, and a width of 300 falls into the class of 320. An entry is handed out again only if
// it is free, of the same class and of the same kind, colour or depth.
TEST(FramebufferChangePool, SizeClassesShareEntriesOnlyWhenFree) {
    MockFixture gpu;
    FramebufferChangePool pool;
    FramebufferChange* first = pool.acquire(&gpu.worker, false, 320, 237, false);
    ASSERT_NE(first, nullptr);
    // Ids start at 1, which leaves 0 as an id that belongs to no entry.
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(first->width, 320u);
    EXPECT_EQ(first->height, 256u);
    EXPECT_EQ(first->depth, 0u);

    // Still in use: the same size class makes a new entry.
    FramebufferChange* second = pool.acquire(&gpu.worker, false, 300, 240, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, 2u);

    pool.releaseAll();
    // Both colour entries are free and fit here; the one created earlier is taken. It stays in use
    // from now on, which the next colour request relies on.
    EXPECT_EQ(pool.acquire(&gpu.worker, false, 300, 240, false), first);
    // Colour never takes a depth entry and depth never a colour one.
    FramebufferChange* depth = pool.acquire(&gpu.worker, true, 320, 256, false);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->id, 3u);
    // Frees the depth entry alone. The colour request that follows must skip it despite the equal
    // size and take the second colour entry, still free since releaseAll.
    pool.release(3);
    EXPECT_EQ(pool.acquire(&gpu.worker, false, 320, 256, false), second);
    EXPECT_EQ(pool.acquire(&gpu.worker, true, 320, 256, false), depth);

    // An id the pool never issued changes nothing.
    pool.release(99);
    pool.release(0);
    // All three entries were acquired again by now, so a release that hit a wrong entry would show
    // as a cleared flag.
    EXPECT_TRUE(first->inUse && second->inUse && depth->inUse);
    EXPECT_EQ(pool.find(2), second);
    EXPECT_EQ(pool.find(4), nullptr);

    const std::vector<std::string> textures = callsContaining(gpu.device, "createTexture");
    // Value and boolean images; colour entries add a 1 x 1 image for the unused depth output.
    ASSERT_EQ(textures.size(), 8u);
    // Textures are logged in creation order: 0 to 2 belong to the first colour entry, 3 to 5 to
    // the second, 6 and 7 to the depth entry. The total of 3 + 3 + 2 = 8 also proves that the
    // reused entries created no new textures.
    EXPECT_NE(textures[0].find("320x256x1 mips=1 samples=1 format=R8G8B8A8_UNORM flags=0xc"), std::string::npos)
        << textures[0];
    EXPECT_NE(textures[1].find("320x256x1 mips=1 samples=1 format=R8_UINT"), std::string::npos) << textures[1];
    EXPECT_NE(textures[2].find("1x1x1 mips=1 samples=1 format=R32_FLOAT"), std::string::npos) << textures[2];
    EXPECT_NE(textures[6].find("320x256x1 mips=1 samples=1 format=R32_FLOAT"), std::string::npos) << textures[6];
    EXPECT_NE(textures[7].find("format=R8_UINT"), std::string::npos) << textures[7];
}

TEST(FramebufferChangePool, EmptySizesCreateNothing) {
    MockFixture gpu;
    FramebufferChangePool pool;
    EXPECT_EQ(pool.acquire(&gpu.worker, false, 0, 240, false), nullptr);
    EXPECT_EQ(pool.acquire(&gpu.worker, true, 320, 0, false), nullptr);
    EXPECT_TRUE(callsContaining(gpu.device, "createTexture").empty());
    // A refused request leaves no entry behind, so the first id is still unissued.
    EXPECT_EQ(pool.find(1), nullptr);

    // A framebuffer without rows or without width yields no image either.
    Framebuffer framebuffer;
    // With width 0 a row has no bytes, so the start and end addresses are equal and the small
    // RDRAM below is enough.
    place(framebuffer, 0x1000, 2, 0, 240);
    std::vector<std::uint8_t> rdram(0x2000);
    EXPECT_EQ(framebuffer.uploadRDRAMImage(&gpu.worker, pool, 1, 0, rdram.data() + 0x1000, 240, &gpu.library), nullptr);
    EXPECT_TRUE(callsContaining(gpu.device, "createTexture").empty());
}

// A lookup takes a pair index and a start address. Among captures of that address it returns the
// one with the highest index not above the one asked for, or null if there is none.
TEST(RDRAMSnapshotBuffer, FindsTheNewestCaptureAtOrBeforeAPair) {
    std::vector<std::uint8_t> rdram(0x1000, 0xAB);
    RDRAMSnapshotBuffer snapshots;
    const std::uint32_t a = 0x100;
    snapshots.append(2, a, rdram.data() + a, 16);
    // A capture of another address sits between the two at `a`. A lookup for index 4 at `a` must
    // pass over it, although its index 3 is nearer than 2.
    snapshots.append(3, 0x200, rdram.data() + 0x200, 16);
    snapshots.append(5, a, rdram.data() + a, 32);
    const struct {
        std::uint32_t index;
        std::int32_t found; // snapshot number or -1
    } cases[] = {{4, 0}, {5, 2}, {9, 2}, {1, -1}, {2, 0}};
    // Index 4 finds snapshot 0, taken at 2, because the next one at `a` comes at 5. Index 5 finds
    // snapshot 2 at once, so a capture made at the very index counts. Index 1 precedes the first
    // capture and finds nothing.
    for (const auto& c : cases) {
        const RDRAMSnapshot* found = snapshots.find(c.index, a);
        if (c.found < 0) {
            EXPECT_EQ(found, nullptr) << c.index;
        } else {
            EXPECT_EQ(found, &snapshots.snapshots()[c.found]) << c.index;
        }
    }
    // The address must equal the start of a capture. `a + 4` lies inside both captured ranges at
    // `a` and is still not found.
    EXPECT_EQ(snapshots.find(9, a + 4), nullptr);

    // After a reset the captures of both addresses must be gone; a leftover lookup entry would
    // point at data that the next captures overwrite.
    snapshots.reset();
    EXPECT_EQ(snapshots.find(9, a), nullptr);
    EXPECT_EQ(snapshots.find(9, 0x200), nullptr);
    EXPECT_EQ(snapshots.usedBytes(), 0u);
}

TEST(RDRAMSnapshotBuffer, GrowsByHalfAndKeepsItsSizeAcrossResets) {
    std::vector<std::uint8_t> rdram(0x1000);
    RDRAMSnapshotBuffer snapshots;
    EXPECT_EQ(snapshots.capacity(), 0u);
    snapshots.append(0, 0, rdram.data(), 1000);
    // The buffer is empty until the first append, which reserves half as much again as it needs:
    // 1000 x 1.5 = 1500.
    EXPECT_EQ(snapshots.capacity(), 1500u);
    snapshots.append(0, 1000, rdram.data() + 1000, 400);
    // 1000 + 400 = 1400 bytes still fit into 1500, so the second append doesn't grow the buffer.
    EXPECT_EQ(snapshots.capacity(), 1500u);
    EXPECT_EQ(snapshots.usedBytes(), 1400u);
    snapshots.reset();
    // A reset drops the contents but keeps the allocation, so later captures of similar size need
    // no new one.
    EXPECT_EQ(snapshots.capacity(), 1500u);
}

TEST(RDRAMSnapshotBuffer, CapturesConsoleBytesAtAnyAlignmentWithinRDRAM) {
    // Exactly the console's RDRAM, so a capture past its end is an overrun the sanitizer sees.
    std::vector<std::uint8_t> rdram(ConsoleRDRAMSize);
    for (std::size_t i = 0; i < rdram.size(); ++i) {
        // Neighbouring bytes get different values, since each is 7 more than the last modulo 256.
        // A byte read from a wrong place inside its word is therefore noticed.
        rdram[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    RDRAMSnapshotBuffer snapshots;
    // The first four addresses cover each position within a word. The last one starts at position
    // 3 and ends exactly at the end of RDRAM.
    for (std::uint32_t address : {0x1000u, 0x1001u, 0x1002u, 0x1003u, ConsoleRDRAMSize - 5}) {
        snapshots.reset();
        snapshots.append(0, address, rdram.data() + address, 5);
        const RDRAMSnapshot* snapshot = snapshots.find(0, address);
        ASSERT_NE(snapshot, nullptr);
        // The snapshot reports the five bytes asked for, not the size of the whole words they lie
        // in.
        ASSERT_EQ(snapshot->size, 5u);
        // Console byte A + i lies at host byte (A + i) XOR 3, in the snapshot as in RDRAM.
        const std::uint8_t* words = snapshots.data(*snapshot) - (address & 3);
        for (std::uint32_t i = 0; i < 5; ++i) {
            // For address 0x1001 the first byte has host address 0x1001 XOR 3 = 0x1002. `words`
            // was moved back by address & 3 = 1 to the start of the word, so the byte is words[2].
            const std::uint32_t host = (address + i) ^ 3;
            EXPECT_EQ(words[host - (address & ~3u)], rdram[host]) << std::hex << address << "+" << i;
        }
    }
    // Ranges past the end are cut at it.
    snapshots.append(1, ConsoleRDRAMSize - 6, rdram.data() + ConsoleRDRAMSize - 6, 100);
    EXPECT_EQ(snapshots.find(1, ConsoleRDRAMSize - 6)->size, 6u);
    // The address lies past the end, so the start of RDRAM is passed as a valid pointer instead.
    // The capture is still recorded and can be found, but with size 0.
    snapshots.append(2, ConsoleRDRAMSize + 1, rdram.data(), 100);
    EXPECT_EQ(snapshots.find(2, ConsoleRDRAMSize + 1)->size, 0u);
}

// Reads and writes are checked for every start position in a word and for lengths from 0 to 45,
// which covers empty ranges, parts of one word and runs of several whole words with partial ends.
TEST(RDRAMRange, ConsoleBytesMoveThroughTheWordOrderAtEveryAlignment) {
    // Words 0xW0W1W2W3 in host order; console byte k of word w is host byte 4w + (k XOR 3).
    std::vector<std::uint8_t> memory(64);
    // Memory holds 0x40 to 0x7F, the written bytes are 0x90 to 0xBC and the guard bytes 0xEE. No
    // two of these sets overlap, so a misplaced byte can't pass for a right one.
    for (std::size_t i = 0; i < memory.size(); ++i) {
        memory[i] = static_cast<std::uint8_t>(0x40 + i);
    }
    for (std::uint32_t firstByte = 0; firstByte < 4; ++firstByte) {
        for (std::uint32_t size = 0; size <= 45; ++size) {
            // One guard byte on each side of the output shows a read that writes too much.
            std::vector<std::uint8_t> out(size + 2, 0xEE);
            readConsoleBytes(out.data() + 1, memory.data() + 4, firstByte, size);
            for (std::uint32_t i = 0; i < size; ++i) {
                // With firstByte 1 the first byte comes from 4 + (1 XOR 3) = 6, so it must be
                // 0x46.
                ASSERT_EQ(out[i + 1], memory[4 + ((firstByte + i) ^ 3)]) << firstByte << " " << size << " " << i;
            }
            ASSERT_EQ(out.front(), 0xEE);
            ASSERT_EQ(out.back(), 0xEE);

            // Each write starts from a fresh copy, so that bytes written for an earlier length
            // can't hide a missing one.
            std::vector<std::uint8_t> written = memory;
            std::vector<std::uint8_t> source(size);
            for (std::uint32_t i = 0; i < size; ++i) {
                source[i] = static_cast<std::uint8_t>(0x90 + i);
            }
            writeConsoleBytes(written.data() + 4, firstByte, source.data(), size);
            std::vector<std::uint8_t> expected = memory;
            for (std::uint32_t i = 0; i < size; ++i) {
                expected[4 + ((firstByte + i) ^ 3)] = source[i];
            }
            // The whole memory is compared, not just the range. This also checks that the other
            // bytes of partly written words are kept and that a length of 0 changes nothing.
            ASSERT_EQ(written, expected) << firstByte << " " << size;
        }
    }

    const struct {
        std::uint32_t address;
        std::uint64_t rowBytes;
        std::uint32_t rows, within;
    } bounds[] = {
        {0, 640, 240, 240},
        {ConsoleRDRAMSize - 640 * 10 + 1, 640, 240, 9},
        {ConsoleRDRAMSize - 640 * 10, 640, 240, 10},
        {ConsoleRDRAMSize, 640, 240, 0},
        {0xFFFFFFF0u, 640, 240, 0},
        {0, std::uint64_t{0xFFFFFFFFu} << 2, 240, 0},
        {0x1000, 0, 240, 240},
    };
    // Only whole rows count: with 6399 bytes left, nine rows of 640 fit and the tenth is one byte
    // short. The address near 2^32 would wrap in 32-bit sums, and the huge row size needs more
    // than 32 bits. Rows of zero bytes all fit, so the row size can't be used as a divisor
    // unchecked.
    for (const auto& c : bounds) {
        EXPECT_EQ(rowsWithinRDRAM(c.address, c.rowBytes, c.rows), c.within) << std::hex << c.address;
    }
}

// Render-target rows written back into RDRAM through the storage, on the mock device.
struct TransferFixture : MockFixture {
    FramebufferChangePool pool;
    // Exactly the console's size and filled with zeros. Unless a test writes to it, repeated
    // uploads see the same bytes.
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(ConsoleRDRAMSize);

    // Colour rows from the framebuffer's RDRAM into `change`.
    std::uint32_t upload(Framebuffer& framebuffer, FramebufferChange* change, std::uint32_t rows, bool force) {
        // The source pointer is that of the framebuffer's first byte, not the start of RDRAM.
        // Format 0 makes this a colour upload.
        return framebuffer.uploadRDRAM(&worker, change, rdram.data() + framebuffer.addressStart, rows, 0, force,
                                       &library);
    }
};

TEST(FramebufferTransfers, FirstAndForcedUploadsConvertEveryPixelWithoutACounterRead) {
    TransferFixture gpu;
    Framebuffer framebuffer;
    place(framebuffer, 0x100000, 2, 320, 240);
    FramebufferChange* change = gpu.pool.acquire(&gpu.worker, false, 320, 240, false);
    EXPECT_EQ(gpu.upload(framebuffer, change, 240, false), 320u * 240u);
    EXPECT_EQ(gpu.upload(framebuffer, change, 240, true), 320u * 240u);
    // The space after copyBuffer keeps the search from matching copyBufferRegion. No counter has
    // to be read here, because without a compare the changed pixels are known: 320 x 240 = 76,800.
    EXPECT_TRUE(callsContaining(gpu.device, "copyBuffer ").empty());
    EXPECT_TRUE(callsContaining(gpu.device, "executeCommandLists").empty());
    // 153,600 bytes up, into one history entry each.
    EXPECT_EQ(callsContaining(gpu.device, "copyBufferRegion").size(), 2u);
    EXPECT_NE(callsContaining(gpu.device, "copyBufferRegion")[0].find(" 153600"), std::string::npos);
    EXPECT_EQ(framebuffer.storage.changeCount, 2u);

    // Unforced with a previous image of the same bytes: the counter is cleared, read back at once.
    gpu.device.log().clear();
    EXPECT_EQ(gpu.upload(framebuffer, change, 240, false), 0u);
    EXPECT_EQ(callsContaining(gpu.device, "copyBuffer ").size(), 1u);
    EXPECT_EQ(callsContaining(gpu.device, "executeCommandLists").size(), 1u);
    EXPECT_EQ(callsContaining(gpu.device, "dispatch 1 1 1").size(), 1u);
    // The 320 x 240 pixels are covered in groups of 8 x 8, which gives 40 x 30.
    EXPECT_EQ(callsContaining(gpu.device, "dispatch 40 30 1").size(), 1u);
    EXPECT_TRUE(gpu.device.breaches().empty());
}

TEST(FramebufferTransfers, ComparesOnlyAgainstAnImageHoldingTheNewBytes) {
    TransferFixture gpu;
    Framebuffer framebuffer;
    place(framebuffer, 0x100000, 2, 320, 120);
    FramebufferChange* change = gpu.pool.acquire(&gpu.worker, false, 320, 240, false);
    // The latest image now holds 120 rows of 640 bytes, 76,800 in all.
    gpu.upload(framebuffer, change, 120, true);

    // Twice the rows of the latest image: no compare, every pixel changed, no stall.
    framebuffer.height = 240;
    EXPECT_EQ(gpu.upload(framebuffer, change, 240, false), 320u * 240u);
    EXPECT_TRUE(callsContaining(gpu.device, "executeCommandLists").empty());

    // The same bytes seen as 32-bit pixels still compare, through a view for that size.
    framebuffer.siz = 3;
    // Half the width at twice the pixel size keeps a row at 640 bytes, so 240 rows are again
    // 153,600 bytes and the latest image is long enough to compare with.
    framebuffer.width = 160;
    gpu.device.log().clear();
    EXPECT_EQ(gpu.upload(framebuffer, change, 240, false), 0u);
    EXPECT_EQ(callsContaining(gpu.device, "executeCommandLists").size(), 1u);
    // A compare reads two images, the new bytes and the latest ones, and each needs a view in the
    // new pixel format.
    EXPECT_EQ(callsContaining(gpu.device, "createBufferFormattedView R32_UINT").size(), 2u);
    EXPECT_TRUE(gpu.device.breaches().empty());
}

TEST(FramebufferTransfers, DepthPixelsGoOnlyToDepthEntries) {
    TransferFixture gpu;
    Framebuffer framebuffer;
    place(framebuffer, 0x100000, 2, 64, 32);
    // A colour entry has no image for depth values: nothing is uploaded into it.
    FramebufferChange* color = gpu.pool.acquire(&gpu.worker, false, 64, 32, false);
    EXPECT_EQ(framebuffer.uploadRDRAM(&gpu.worker, color, gpu.rdram.data() + framebuffer.addressStart, 32,
                                      Framebuffer::DepthFormat, true, &gpu.library),
              0u);
    EXPECT_TRUE(callsContaining(gpu.device, "dispatch").empty());
    // Here the content type selects the pool entry, so the depth values get a depth entry of their
    // own.
    FramebufferChange* depth =
        framebuffer.uploadRDRAMImage(&gpu.worker, gpu.pool, Framebuffer::DepthContent, Framebuffer::DepthFormat,
                                     gpu.rdram.data() + framebuffer.addressStart, 32, &gpu.library);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->depth, 1u);
    // 64 x 32 pixels in groups of 8 x 8 make 8 x 4. The refused colour entry recorded no dispatch,
    // so this one belongs to the depth upload.
    EXPECT_EQ(callsContaining(gpu.device, "dispatch 8 4 1").size(), 1u);
}

TEST(FramebufferTransfers, TidyKeepsTheLatestImageForTheNextCompare) {
    TransferFixture gpu;
    Framebuffer framebuffer;
    place(framebuffer, 0x100000, 2, 320, 240);
    FramebufferChange* change = gpu.pool.acquire(&gpu.worker, false, 320, 240, false);
    FramebufferStorage& storage = framebuffer.storage;
    // Three entries, then a frame that uses only two: entry 2 is a spare past the latest image.
    for (bool force : {true, false, false}) {
        gpu.upload(framebuffer, change, 240, force);
    }
    // Tidying lowers changeCount to 1 but leaves the three entries in the vector. The upload below
    // fills entry 1, so changeCount becomes 2 while entry 2 holds an older image.
    storage.tidy();
    gpu.upload(framebuffer, change, 240, false);
    ASSERT_EQ(storage.changeCount, 2u);
    ASSERT_EQ(storage.changes.size(), 3u);
    // The name is taken before tidying, since that moves the image to entry 0. The latest image is
    // the last one counted by changeCount; the last one in the vector would be the stale spare.
    const std::string latest = mockNameOf(storage.changes[1].gpuBuffer.get());
    storage.tidy();
    EXPECT_EQ(storage.changeCount, 1u);
    EXPECT_EQ(mockNameOf(storage.changes[0].gpuBuffer.get()), latest);

    // The next upload binds the latest image as the current input of its compare.
    gpu.device.log().clear();
    gpu.upload(framebuffer, change, 240, false);
    const std::vector<std::string> bindings = callsContaining(gpu.device, "setBuffer");
    // The input set is built only to learn the binding number of gCurInput. The spaces around the
    // number and the name keep a number such as 1 from matching 12.
    EXPECT_TRUE(std::any_of(bindings.begin(), bindings.end(), [&](const std::string& call) {
        return call.find(" " + latest + " size=153600") != std::string::npos &&
               call.find("setBuffer " + std::to_string(FramebufferChangeInputSet(nullptr).gCurInput) + " ") !=
                   std::string::npos;
    })) << latest;
}

TEST(FramebufferTransfers, WriteBackSizesItsBuffersFromRowZeroAndCopiesOnlyItsRows) {
    TransferFixture gpu;
    Framebuffer framebuffer;
    place(framebuffer, 0x100000, 2, 320, 120);
    RenderTarget target(0x100000, RenderTarget::ColorType, RenderMultisampling{}, false);
    target.setupColor(&gpu.worker, 320, 240);
    // Drops the calls of the target's setup, so that the counts below cover the write-back alone.
    gpu.device.log().clear();
    framebuffer.recordWriteToRDRAM(&gpu.worker, &target, 320, 100, 120, 0, 1, &gpu.library);
    const std::vector<std::string> readbackBuffers = callsContaining(gpu.device, "heap=READBACK");
    ASSERT_EQ(readbackBuffers.size(), 1u);
    // The buffer is sized by the end row, 120 x 640 = 76,800 bytes, although 20 rows are written.
    // Each row thus keeps the offset it has in the framebuffer.
    EXPECT_NE(readbackBuffers[0].find("size=76800"), std::string::npos) << readbackBuffers[0];
    const std::vector<std::string> copies = callsContaining(gpu.device, "copyBufferRegion");
    ASSERT_EQ(copies.size(), 1u);
    // Row 100 starts at 100 x 640 = 64,000, and the rows 100 to 119 take 20 x 640 = 12,800 bytes.
    EXPECT_NE(copies[0].find("+64000 "), std::string::npos) << copies[0];
    EXPECT_NE(copies[0].find(" 12800"), std::string::npos) << copies[0];
    // Twenty rows need 20 / 8 = 2.5 groups, rounded up to 3.
    EXPECT_EQ(callsContaining(gpu.device, "dispatch 40 3 1").size(), 1u);

    // A longer write-back outgrows the latest image: a new entry starts as a copy of it.
    const std::string latest = mockNameOf(framebuffer.storage.changes[0].gpuBuffer.get());
    gpu.device.log().clear();
    // 240 rows need 153,600 bytes, twice what the latest image holds.
    framebuffer.recordWriteToRDRAM(&gpu.worker, &target, 320, 200, 240, 0, 2, &gpu.library);
    EXPECT_EQ(framebuffer.storage.changeCount, 2u);
    const std::vector<std::string> grown = callsContaining(gpu.device, "copyBufferRegion");
    // The first copy carries the old 76,800 bytes into the new entry, the second takes the written
    // rows to the read-back buffer.
    ASSERT_EQ(grown.size(), 2u);
    EXPECT_NE(grown[0].find(" " + latest + "+0 76800"), std::string::npos) << grown[0];

    // Read-backs are taken in recording order, each from its own buffer.
    gpu.worker.commandList->end();
    // The copies into the read-back buffers must have finished before the CPU reads them, hence
    // execute and wait after the list was ended.
    gpu.worker.execute();
    gpu.worker.wait();
    gpu.worker.commandList->begin();
    framebuffer.readbackToRDRAM(gpu.rdram.data() + framebuffer.addressStart, 320, 100, 120);
    framebuffer.readbackToRDRAM(gpu.rdram.data() + framebuffer.addressStart, 320, 200, 240);
    EXPECT_EQ(framebuffer.storage.readbackRead, 2u);
    // Once more than recorded: nothing to read, nothing written.
    framebuffer.readbackToRDRAM(gpu.rdram.data() + framebuffer.addressStart, 320, 200, 240);
    EXPECT_EQ(framebuffer.storage.readbackRead, 2u);
    EXPECT_TRUE(gpu.device.breaches().empty());
}

TEST(FramebufferTransfers, HostileGeometryStaysWithinRDRAM) {
    TransferFixture gpu;
    // Ends past 8 MiB: only the rows below it are taken.
    Framebuffer crossing;
    place(crossing, ConsoleRDRAMSize - 640 * 10, 2, 320, 240);
    FramebufferChange* image = crossing.uploadRDRAMImage(&gpu.worker, gpu.pool, 1, 0,
                                                         gpu.rdram.data() + crossing.addressStart, 240, &gpu.library);
    ASSERT_NE(image, nullptr);
    // Ten rows of 640 bytes are left below the end; the pool rounds that height up to 32.
    EXPECT_EQ(image->height, 32u);
    // Ten rows need two groups of eight. The height of the record would have given 30, that of the
    // pool entry 4.
    EXPECT_EQ(callsContaining(gpu.device, "dispatch 40 2 1").size(), 1u);

    // Starts past it: nothing at all.
    Framebuffer outside;
    place(outside, ConsoleRDRAMSize + 0x100, 2, 320, 240);
    EXPECT_EQ(outside.uploadRDRAMImage(&gpu.worker, gpu.pool, 1, 0, gpu.rdram.data(), 240, &gpu.library), nullptr);

    // A snapshot shorter than the rows asked for, and one of a row never captured.
    Framebuffer framebuffer;
    place(framebuffer, 0x2000, 2, 320, 240);
    RDRAMSnapshotBuffer snapshots;
    // The capture starts at row 10 and holds five rows of 640 bytes.
    snapshots.append(0, 0x2000 + 640 * 10, gpu.rdram.data() + 0x2000 + 640 * 10, 640 * 5);
    gpu.device.log().clear();
    // Six rows would need 3840 bytes of the 3200 captured. Row 11 lies inside the capture but
    // doesn't start it, so the lookup finds nothing there.
    EXPECT_EQ(framebuffer.uploadSnapshot(&gpu.worker, snapshots, gpu.pool, 1, 0, 0, 10, 6, &gpu.library), nullptr);
    EXPECT_EQ(framebuffer.uploadSnapshot(&gpu.worker, snapshots, gpu.pool, 1, 0, 0, 11, 1, &gpu.library), nullptr);
    // In 32 bits, 0x2000 + 640 x 0xFFFFFFFF would wrap to 0x1D80; no capture starts there either.
    EXPECT_EQ(framebuffer.uploadSnapshot(&gpu.worker, snapshots, gpu.pool, 1, 0, 0, 0xFFFFFFFFu, 1, &gpu.library),
              nullptr);
    // Requests that can't be met are refused before the pool creates an entry for them.
    EXPECT_TRUE(callsContaining(gpu.device, "createTexture").empty());
    FramebufferChange* rows =
        framebuffer.uploadSnapshot(&gpu.worker, snapshots, gpu.pool, 1, 0, 0, 10, 5, &gpu.library);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->width, 320u);
    EXPECT_EQ(rows->height, 32u);

    // A write-back of rows past 8 MiB records no conversion and writes nothing.
    Framebuffer high;
    // One row of 640 bytes is left below the end, so row 0 fits and the rows from 1 on, which are
    // written back below, don't.
    place(high, ConsoleRDRAMSize - 640, 2, 320, 240);
    RenderTarget target(high.addressStart, RenderTarget::ColorType, RenderMultisampling{}, false);
    target.setupColor(&gpu.worker, 320, 240);
    gpu.device.log().clear();
    high.recordWriteToRDRAM(&gpu.worker, &target, 320, 1, 240, 0, 0, &gpu.library);
    EXPECT_TRUE(callsContaining(gpu.device, "dispatch").empty());
    high.readbackToRDRAM(gpu.rdram.data() + high.addressStart, 320, 1, 240);
    // The empty write-back still takes its turn in the read-back order. Recording and reading stay
    // paired, so a later read-back doesn't get the rows of another one.
    EXPECT_EQ(high.storage.readbackRead, 1u);
    EXPECT_TRUE(gpu.device.breaches().empty());
}

} // namespace framebuffer
} // namespace
} // namespace Vaelo
