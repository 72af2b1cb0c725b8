// Framebuffer records, RDRAM change detection and TMEM tracking of the framebuffer manager, on
// the CPU (copy-target textures come from the recording mock).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vaelo/framebuffer_manager.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/rdram_image.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace framebuffer_manager {

using testing::RDRAMImage;

// Drives the framebuffer manager directly and checks the state it leaves behind. The tests follow
// three linked stores: records keyed by start address, TMEM entries that remember which
// framebuffer a load came from, and numbered copy targets that those entries name.
// `updateFramebuffer` has to make a record first, because hashing, overlap searches and tile
// mapping work on its span. TMEM entries are inserted, then given a region and a target id by
// hand, and lookups read them back. Every test builds its own managers, so no state passes between
// tests.
constexpr std::uint32_t Address = 0x100000;

// `maxHeight` is the largest height asked for since the last reset, and `height` follows it. After
// 100 rows a request for 80 leaves 100; once the reset has cleared `maxHeight`, the same request
// gives 80, and 90 then raises it. At a new width the request for 50 replaces 90 and the loaded
// rows start again at 0.
TEST(FramebufferManagerRecords, HeightGrowsWithinAFrameAndRestartsOnAWidthChange) {
    FramebufferManager manager(RDRAMImage::Size);
    Framebuffer& framebuffer = manager.updateFramebuffer(Address, 2, 320, 100);
    EXPECT_TRUE(framebuffer.widthChanged);
    EXPECT_TRUE(framebuffer.sizChanged);
    framebuffer.loadedRows = 100;

    const struct {
        const char* step;
        bool resetFirst;
        std::uint32_t width, height;
        std::uint32_t expectedHeight, loadedRows;
        bool widthChanged;
    } steps[] = {
        {"a smaller height in the same frame keeps the larger", false, 320, 80, 100, 100, false},
        {"after the frame reset the request holds", true, 320, 80, 80, 100, false},
        {"a larger height grows", false, 320, 90, 90, 100, false},
        {"a width change restarts at the request", false, 300, 50, 50, 0, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        if (step.resetFirst) {
            manager.resetFrameStatistics();
        }
        Framebuffer& updated = manager.updateFramebuffer(Address, 2, step.width, step.height);
        EXPECT_EQ(&updated, &framebuffer);
        EXPECT_EQ(updated.height, step.expectedHeight);
        EXPECT_EQ(updated.maxHeight, step.expectedHeight);
        EXPECT_EQ(updated.loadedRows, step.loadedRows);
        EXPECT_EQ(updated.widthChanged, step.widthChanged);
        EXPECT_FALSE(updated.sizChanged);
        EXPECT_EQ(updated.addressEnd, Address + step.width * 2 * step.expectedHeight);
    }
    EXPECT_EQ(manager.findFramebuffer(Address), &framebuffer);
    EXPECT_EQ(manager.findFramebuffer(Address + 2), nullptr);

    // An end past 4 GiB saturates instead of wrapping below the start.
    const Framebuffer& huge = manager.updateFramebuffer(0xFFFF0000u, 3, 0xFFFF, 0xFFFF);
    // At four bytes per pixel the size alone, 65535 * 65535 * 4, is more than 32 bits hold, so a
    // 32-bit product would already have wrapped.
    EXPECT_EQ(huge.addressEnd, 0xFFFFFFFFu);
}

// The reset clears the per-frame tallies but keeps `height`, so a framebuffer that is not drawn
// again still has its size.
TEST(FramebufferManagerRecords, ResetClearsRowsAndDitherCountsOfEveryRecord) {
    FramebufferManager manager(RDRAMImage::Size);
    for (std::uint32_t address : {Address, Address + 0x40000}) {
        Framebuffer& framebuffer = manager.updateFramebuffer(address, 2, 320, 240);
        framebuffer.addDitherCounts({1, 2, 3, 4});
    }
    manager.resetFrameStatistics();
    for (const auto& [address, framebuffer] : manager.framebuffers) {
        EXPECT_EQ(framebuffer->maxHeight, 0u);
        EXPECT_EQ(framebuffer->ditherCounts, (std::array<std::uint32_t, 4>{}));
        EXPECT_EQ(framebuffer->height, 240u);
    }
}

// Ranges are half-open on both sides of the comparison: a query that starts at the record's end or
// ends at its start misses, while the last byte alone hits. Among the hits the highest
// `writeCounter` wins.
TEST(FramebufferManagerRecords, MostRecentOverlappingUsesExclusiveEndsAndTheHighestStamp) {
    FramebufferManager manager(RDRAMImage::Size);
    Framebuffer& older = manager.updateFramebuffer(Address, 2, 320, 100);
    older.writeCounter = manager.nextWriteCounter();
    const std::uint32_t end = older.addressEnd;
    EXPECT_EQ(manager.findMostRecentOverlapping(end, end + 16), nullptr);
    EXPECT_EQ(manager.findMostRecentOverlapping(Address - 16, Address), nullptr);
    EXPECT_EQ(manager.findMostRecentOverlapping(end - 1, end), &older);

    Framebuffer& newer = manager.updateFramebuffer(Address + 640 * 50, 2, 320, 100);
    newer.writeCounter = manager.nextWriteCounter();
    EXPECT_EQ(newer.writeCounter, 2u);
    EXPECT_EQ(manager.findMostRecentOverlapping(Address + 640 * 60, Address + 640 * 61), &newer);
    EXPECT_EQ(manager.findMostRecentOverlapping(Address, Address + 640), &older);

    // A pair's colour and depth images share a stamp: the one met later in the map wins.
    older.writeCounter = newer.writeCounter;
    // The expected winner comes from the map's own walk, so the check holds whatever order the
    // container uses. The search has to let an equal stamp replace an earlier find.
    Framebuffer* lastMet = nullptr;
    for (const auto& [address, framebuffer] : manager.framebuffers) {
        lastMet = framebuffer.get();
    }
    EXPECT_EQ(manager.findMostRecentOverlapping(Address + 640 * 60, Address + 640 * 61), lastMet);

    const std::uint32_t erased[] = {Address, 0x12345678};
    manager.eraseFramebuffers(erased);
    EXPECT_EQ(manager.findFramebuffer(Address), nullptr);
    EXPECT_EQ(manager.framebuffers.size(), 1u);
}

// At 640 bytes per row the drawn record ends at row 100. The record at row 99 shares one row and
// is flagged; the one at row 100 begins on the exclusive end and is not. The drawn record has to
// be passed over, since its own span overlaps the range.
TEST(FramebufferManagerRecords, MarkOverlappingFlagsOnlyTheOtherOverlappingRecords) {
    FramebufferManager manager(RDRAMImage::Size);
    Framebuffer& drawn = manager.updateFramebuffer(Address, 2, 320, 100);
    manager.updateFramebuffer(Address + 640 * 99, 2, 320, 10);
    manager.updateFramebuffer(Address + 640 * 100, 2, 320, 10);
    manager.markOverlapping(drawn, drawn.addressStart, drawn.addressEnd);
    EXPECT_FALSE(drawn.overlapped);
    EXPECT_TRUE(manager.findFramebuffer(Address + 640 * 99)->overlapped);
    EXPECT_FALSE(manager.findFramebuffer(Address + 640 * 100)->overlapped) << "touching is not overlapping";
}

// Detection hashes `rdramByteSize` bytes from a record's start and reports the record when the
// result differs from the stored hash. The last argument decides whether the new hash is stored;
// without it the same change is reported again by the next call. The output list is refilled, not
// appended to.
TEST(FramebufferManagerChanges, DetectionHashesSpansInsideRDRAMAndSkipsOthersWithAWarning) {
    auto rdram = std::make_unique<RDRAMImage>();
    constexpr std::uint32_t RDRAMSize = 0x200000;
    FramebufferManager manager(RDRAMSize);
    Framebuffer& inside = manager.updateFramebuffer(Address + 2, 2, 320, 240);
    inside.rdramByteSize = 640 * 240;
    // Starts 640 bytes before the end of the manager's RDRAM and asks for 1280, so half of its
    // span lies past the end.
    Framebuffer& outside = manager.updateFramebuffer(RDRAMSize - 640, 2, 320, 2);
    outside.rdramByteSize = 1280;

    std::vector<Framebuffer*> changed;
    ::testing::internal::CaptureStderr();
    manager.detectRDRAMChanges(rdram->data(), changed, true);
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&inside});
    EXPECT_EQ(warnings.rfind("[WARN] ", 0), 0u) << warnings;
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1);

    ::testing::internal::CaptureStderr();
    manager.detectRDRAMChanges(rdram->data(), changed, false);
    EXPECT_TRUE(changed.empty()) << "the stored hash matches";
    // The last pixel of the span, in the console's byte order.
    rdram->writeHalf(Address + 2 + 640 * 240 - 2, 0x1234);
    manager.detectRDRAMChanges(rdram->data(), changed, false);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&inside});
    manager.detectRDRAMChanges(rdram->data(), changed, false);
    EXPECT_EQ(changed.size(), 1u) << "without store the old hash stays";

    manager.hashUsedFramebuffers(rdram->data());
    EXPECT_EQ(inside.rdramHash, manager.hashSpan(rdram->data(), inside.addressStart, inside.rdramByteSize));
    // Both spans begin at or past the end of RDRAM, so both are clipped to nothing and hash alike
    // despite their different lengths.
    EXPECT_EQ(manager.hashSpan(rdram->data(), RDRAMSize + 64, 16), manager.hashSpan(rdram->data(), RDRAMSize, 4))
        << "nothing past RDRAM is read";
    ::testing::internal::GetCapturedStderr();
    manager.detectRDRAMChanges(rdram->data(), changed, false);
    EXPECT_TRUE(changed.empty()) << "a record drawn this frame was hashed";
}

// A framebuffer of 320 x 240 16-bit pixels: 640 bytes per row.
struct TileCopyCase {
    const char* name;
    std::uint8_t siz;
    std::uint32_t width;
    // Bytes relative to the framebuffer's start; signed, because a load may begin before it.
    std::int64_t start, length;
    // Zero in both leaves the mapping to work from the byte length alone.
    std::uint32_t lineWidth, rows;
    bool ok;
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0, copyLineWidth = 0;
};

// `computeTileCopy` turns a byte range into a pixel rectangle, or refuses when no such rectangle
// describes it. Byte 660 is row 1 (640) plus 20 bytes, so pixel 10. With no line width given, a
// load within one row is widened to the row's end: 320 - 10 = 310 pixels, although 100 bytes are
// 50. The same start with 1280 bytes is refused, because it would cover several rows from mid-row.
TEST(FramebufferManagerTMEM, TileCopyMapsLoadsOntoWholePixels) {
    // Clipping cuts the rectangle but keeps the line width given: from pixel 300, 64 pixels would
    // reach 364, so `right` stops at 320 while `lineWidth` stays 64. A start before the
    // framebuffer is moved up to row 0, and the end stays where it was.
    const TileCopyCase cases[] = {
        {"two rows early starts at row 0", 2, 320, -1280, 2560, 0, 0, true, 0, 0, 320, 2, 320},
        {"misaligned start", 2, 320, 1, 640, 0, 0, false},
        {"several rows from mid-row", 2, 320, 660, 1280, 0, 0, false},
        {"part of one row", 2, 320, 660, 100, 0, 0, true, 10, 1, 320, 2, 310},
        {"line width and rows given", 2, 320, 640 * 4 + 16, 640 * 20, 16, 8, true, 8, 4, 24, 12, 16},
        {"line width clipped to the row", 2, 320, 600, 640 * 2, 64, 1, true, 300, 0, 320, 1, 64},
        {"rows clipped to the height", 2, 320, 640 * 238, 640 * 10, 0, 0, true, 0, 238, 320, 240, 320},
        {"starting at the end", 2, 320, 640 * 240, 640, 0, 0, false},
        {"4-bit of width 1: no bytes per row", 0, 1, 0, 64, 0, 0, false},
        {"4-bit: no whole byte per pixel", 0, 320, 0, 64, 0, 0, false},
        {"8-bit of width 1", 1, 1, 3, 1, 0, 0, true, 0, 3, 1, 4, 1},
        {"32-bit, start between pixels", 3, 320, 2, 8, 0, 0, false},
    };
    for (const TileCopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager(RDRAMImage::Size);
        Framebuffer& framebuffer = manager.updateFramebuffer(Address, c.siz, c.width, 240);
        framebuffer.lastFormat = 3;
        framebuffer.ditherCounts = {0, 0, 5, 1};
        const std::uint32_t start = static_cast<std::uint32_t>(Address + c.start);
        FramebufferTileCopy copy;
        ASSERT_EQ(manager.computeTileCopy(framebuffer, start, static_cast<std::uint32_t>(start + c.length), c.lineWidth,
                                          c.rows, copy),
                  c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(copy.address, Address);
        EXPECT_EQ(copy.siz, c.siz);
        EXPECT_EQ(copy.format, 3);
        EXPECT_EQ(copy.left, c.left);
        EXPECT_EQ(copy.top, c.top);
        EXPECT_EQ(copy.right, c.right);
        EXPECT_EQ(copy.bottom, c.bottom);
        EXPECT_EQ(copy.lineWidth, c.copyLineWidth);
        // The pattern is the index with the most counts: of {0, 0, 5, 1} that is 2.
        EXPECT_EQ(copy.ditherPattern, 2u);
    }
}

struct Range {
    std::uint32_t start, end;
    bool hasCopy;
    bool operator==(const Range&) const = default;
};

std::vector<Range> rangesOf(const FramebufferManager& manager) {
    std::vector<Range> ranges;
    for (const TMEMFramebufferLoad& load : manager.tmemLoads) {
        ranges.push_back({load.tmemStart, load.tmemEnd, !load.tileCopy.isEmpty()});
    }
    return ranges;
}

// An entry with a copy of region (0, 0)-(8, 4).
void addLoad(FramebufferManager& manager, std::uint32_t start, std::uint32_t end, std::uint64_t id = 1) {
    std::vector<TMEMFramebufferLoad*> added;
    // Takes an end but passes a count. The new entry has no region until it is filled in through
    // `added` below.
    manager.insertTMEMCopies(Address, start, end - start, 511, false, true, &added);
    ASSERT_EQ(added.size(), 1u);
    added[0]->tileCopy = {Address, 2, 0, 0, 0, 8, 4, 8, 0};
    added[0]->copyTargetId = id;
}

// An entry that a discard cuts keeps the words outside the range but loses its region, since the
// copied rectangle no longer matches what TMEM holds; an entry it does not touch keeps both.
// Taking 12 words from 505 runs to 517, so words 505 to 511 and 0 to 4 go, leaving 500-505 and
// 5-10.
TEST(FramebufferManagerTMEM, DiscardSplitsTrimsRemovesAndWraps) {
    const struct {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> loads;
        std::uint32_t start, count;
        std::vector<Range> expected;
    } cases[] = {
        {"middle split", {{0, 100}}, 40, 20, {{0, 40, false}, {60, 100, false}}},
        {"whole entry", {{0, 100}}, 0, 100, {}},
        {"start inside", {{50, 100}}, 40, 20, {{60, 100, false}}},
        {"end inside", {{0, 50}}, 40, 20, {{0, 40, false}}},
        {"touching ranges stay", {{100, 200}, {0, 40}}, 40, 60, {{100, 200, true}, {0, 40, true}}},
        {"wrap past mask + 1", {{500, 512}, {0, 10}}, 505, 12, {{500, 505, false}, {5, 10, false}}},
        {"masked start", {{0, 100}}, 512 + 90, 20, {{0, 90, false}}},
        {"the wrapped part stops at the start", {{0, 512}}, 256, 1024, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager(RDRAMImage::Size);
        for (const auto& [start, end] : c.loads) {
            addLoad(manager, start, end);
        }
        // The start is masked first: 602 & 511 = 90. With a count beyond 512, the wrapped part
        // ends where the range began: 256 to 512, then 0 to 256.
        manager.discardTMEMRange(c.start, c.count, 511);
        EXPECT_EQ(rangesOf(manager), c.expected);
    }
}

// The fifth argument asks for a second entry 256 words up. The start is masked, 528 & 511 = 16, so
// 32 words give 16-48 and 272-304.
TEST(FramebufferManagerTMEM, InsertRecordsBothHalvesAndListsTheNewEntries) {
    FramebufferManager manager(RDRAMImage::Size);
    // The null left in the list shows that the call replaces its contents.
    std::vector<TMEMFramebufferLoad*> added = {nullptr};
    manager.insertTMEMCopies(Address, 512 + 16, 32, 511, true, false, &added);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(rangesOf(manager), (std::vector<Range>{{16, 48, false}, {272, 304, false}}));
    EXPECT_EQ(added[1]->tileCopy.address, Address);
    EXPECT_FALSE(added[1]->overlapsFramebuffer);
    manager.insertTMEMCopies(Address, 0, 8, 511, false, true, nullptr);
    EXPECT_EQ(manager.tmemLoads.size(), 3u);
}

struct CopyQuery {
    const char* name;
    // The copied region's size and format.
    std::uint8_t sourceSiz, sourceFormat;
    std::uint32_t sourceLineWidth;
    // The draw's tile.
    std::uint32_t lineWidth;
    std::uint8_t siz, format;
    std::uint64_t id;
    std::uint32_t width, matchLineWidth;
    bool reinterpret;
};

// Line widths have to agree in bytes, not pixels. A 16-bit line of 32 pixels and an 8-bit line of
// 64 are both 64 bytes, so the 32-pixel region is 64 texels wide when read as 8-bit; the other way
// round 32 becomes 16. An 8-bit line of 48 is refused. The match reports the source's own line
// width, size and format.
TEST(FramebufferManagerTMEM, FindCopyConvertsSizesAndDecidesReinterpretation) {
    const CopyQuery cases[] = {
        {"same size and format", 2, 0, 32, 32, 2, 0, 7, 32, 32, false},
        {"16-bit colour read as depth", 2, 0, 32, 32, 2, 5, 7, 32, 32, false},
        {"16-bit depth read as colour", 2, 5, 32, 32, 2, 0, 7, 32, 32, false},
        {"16-bit colour read as IA", 2, 0, 32, 32, 2, 3, 7, 32, 32, true},
        {"8-bit source is always reinterpreted", 1, 4, 32, 32, 1, 4, 7, 32, 32, true},
        {"32-bit read as 16-bit", 3, 0, 32, 32, 3, 3, 7, 32, 32, true},
        {"16-bit read as 8-bit", 2, 0, 32, 64, 1, 2, 7, 64, 32, true},
        {"8-bit read as 16-bit", 1, 2, 64, 32, 2, 0, 7, 16, 32, true},
        {"line widths that do not fit", 2, 0, 32, 48, 1, 2, 0, 0, 0, false},
        {"same size, other line width", 2, 0, 32, 16, 2, 0, 0, 0, 0, false},
    };
    for (const CopyQuery& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager(RDRAMImage::Size);
        std::vector<TMEMFramebufferLoad*> added;
        manager.insertTMEMCopies(Address, 0, 64, 511, false, true, &added);
        // 32 pixels wide, 8 rows.
        added[0]->tileCopy = {Address, c.sourceSiz, c.sourceFormat, 4, 2, 36, 10, c.sourceLineWidth, 1};
        added[0]->copyTargetId = 7;
        const TMEMCopyMatch match = manager.findTMEMCopy(10, c.lineWidth, c.siz, c.format);
        // Set when no copy matches too, so a caller can tell an unsuitable framebuffer copy from
        // TMEM that no framebuffer reached.
        EXPECT_TRUE(match.framebufferSeen);
        EXPECT_EQ(match.copyTargetId, c.id);
        if (c.id == 0) {
            continue;
        }
        EXPECT_EQ(match.width, c.width);
        EXPECT_EQ(match.height, 8u);
        EXPECT_EQ(match.lineWidth, c.matchLineWidth);
        EXPECT_EQ(match.siz, c.sourceSiz);
        EXPECT_EQ(match.format, c.sourceFormat);
        EXPECT_EQ(match.needsReinterpretation, c.reinterpret);
    }
}

TEST(FramebufferManagerTMEM, FindCopySkipsEmptyEntriesAndNeedsTheRGBA32Partner) {
    FramebufferManager manager(RDRAMImage::Size);
    // A load that read a framebuffer but could not be mapped, then a mapped one.
    manager.insertTMEMCopies(Address, 0, 64, 511, false, true, nullptr);
    addLoad(manager, 0, 64, 3);
    const TMEMCopyMatch behindEmpty = manager.findTMEMCopy(8, 8, 2, 0);
    EXPECT_EQ(behindEmpty.copyTargetId, 3u);
    EXPECT_EQ(manager.findTMEMCopy(64, 8, 2, 0).framebufferSeen, false) << "ends are exclusive";

    // RGBA32: red and green at the address, blue and alpha 256 words above.
    FramebufferManager rgba(RDRAMImage::Size);
    std::vector<TMEMFramebufferLoad*> added;
    rgba.insertTMEMCopies(Address, 0, 64, 511, false, true, &added);
    added[0]->tileCopy = {Address, 3, 0, 0, 0, 16, 4, 16, 0};
    added[0]->copyTargetId = 5;
    // Word 264 has no entry of its own, but its partner, (264 + 256) & 511 = 8, has one. That is
    // enough to set `framebufferSeen` but not to give a target.
    const TMEMCopyMatch alone = rgba.findTMEMCopy(256 + 8, 16, 3, 0);
    EXPECT_EQ(alone.copyTargetId, 0u);
    EXPECT_TRUE(alone.framebufferSeen);

    rgba.insertTMEMCopies(Address, 256, 64, 511, false, true, &added);
    // `added` was refilled, so its first element is now the upper entry, 256-320.
    added[0]->tileCopy = {Address, 3, 0, 0, 0, 16, 4, 16, 0};
    added[0]->copyTargetId = 5;
    const TMEMCopyMatch paired = rgba.findTMEMCopy(256 + 8, 16, 3, 0);
    EXPECT_EQ(paired.copyTargetId, 5u);
    EXPECT_FALSE(paired.needsReinterpretation);
}

// A target handed out stays claimed until `nextFrame`, so two requests of the same size within a
// frame get different ids.
TEST(FramebufferManagerCopyTargets, ClaimedTargetsWaitForTheNextFrameAndUntexturedOnesAreReused) {
    testing::MockRenderDevice device;
    FramebufferManager manager(RDRAMImage::Size);
    const std::uint64_t first = manager.acquireCopyTarget(100, 50);
    const std::uint64_t second = manager.acquireCopyTarget(100, 50);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    const FramebufferCopyTarget* target = manager.findCopyTarget(first);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->width, 100u);
    EXPECT_EQ(target->height, 50u);
    EXPECT_EQ(target->textureWidth, 0u);
    EXPECT_TRUE(target->scaleXApplies && target->scaleYApplies);
    EXPECT_EQ(target->texelStride, -1);
    EXPECT_EQ(target->sampleScale, 1.0f);

    // A copy that never ran leaves its target without a texture: the next frame takes it again
    // instead of adding one.
    manager.nextFrame();
    // Without a texture the old size does not matter: target 2 was made for 100 x 50 and now
    // serves 60 x 20. The third request finds both claimed and adds target 3.
    EXPECT_EQ(manager.acquireCopyTarget(100, 50), first);
    EXPECT_EQ(manager.acquireCopyTarget(60, 20), second);
    EXPECT_EQ(manager.acquireCopyTarget(60, 20), 3u);

    // With textures, the size class decides.
    for (auto& [id, copyTarget] : manager.copyTargets) {
        copyTarget->textureWidth = id == 2 ? 128 : 64;
        copyTarget->textureHeight = 64;
        copyTarget->texture = device.createTexture({});
    }
    manager.nextFrame();
    // A 100 x 50 request belongs to the 128 x 64 class, which target 2 alone has. The next one
    // finds it claimed and adds target 4 rather than take a 64 x 64 texture; a 64 x 64 request
    // then takes target 1.
    EXPECT_EQ(manager.acquireCopyTarget(100, 50), 2u);
    EXPECT_EQ(manager.acquireCopyTarget(100, 50), 4u);
    EXPECT_EQ(manager.acquireCopyTarget(64, 64), 1u);

    manager.clearCopyTargets();
    EXPECT_TRUE(manager.copyTargets.empty());
}

TEST(FramebufferManagerCopyTargets, OperationsCarryTheirFields) {
    const FramebufferTileCopy tile{Address, 2, 0, 1, 2, 3, 4, 5, 6};
    const FramebufferOperation copy = FramebufferManager::makeCopyOperation(9, tile);
    EXPECT_EQ(copy.type, FramebufferOperation::RegionCopy);
    EXPECT_EQ(copy.regionCopy.address, Address);
    EXPECT_EQ(copy.regionCopy.copyTargetId, 9u);
    EXPECT_EQ(copy.regionCopy.tileCopy.bottom, 4u);

    FramebufferReinterpretation fields;
    fields.sourceId = 1;
    fields.destinationId = 2;
    fields.paletteHash = 0x55;
    const FramebufferOperation reinterpretation = FramebufferManager::makeReinterpretOperation(fields);
    EXPECT_EQ(reinterpretation.type, FramebufferOperation::Reinterpretation);
    EXPECT_EQ(reinterpretation.reinterpretation.destinationId, 2u);
    EXPECT_EQ(reinterpretation.reinterpretation.paletteHash, 0x55u);
    // The default, left unset above, has to survive the conversion.
    EXPECT_EQ(reinterpretation.reinterpretation.texelStride, -1);
}

} // namespace framebuffer_manager
} // namespace
} // namespace Vaelo
