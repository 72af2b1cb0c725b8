// The debugger's texts and decisions without a UI: the VI dump, projection names and labels,
// the tint of a call in each view mode, and what a clicked warning selects.

#include "vaelo/debugger_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vaelo/color_conversions.h"
#include "vaelo/testing/workload_fixture.h"
#include "vaelo/vi.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {

using ::testing::Contains;

// Finds the first line whose whole text matches, whatever its indent, so "Burst:" does not match
// "V Burst:". A missing line is a non-fatal failure, and the 0 returned keeps the caller's reads
// of the next few lines inside the list, whose length was checked before.
std::uint32_t lineIndex(const TextLines& lines, const std::string& text) {
    for (std::uint32_t i = 0; i < lines.size(); i++) {
        if (lines[i].text == text) {
            return i;
        }
    }
    ADD_FAILURE() << "no line \"" << text << "\"";
    return 0;
}

// Each register gets a value whose fields differ from one another, so a wrong shift or mask shows
// up as a wrong number in the text.
TEST(DebuggerViews, VIDumpReadsEachFieldFromItsBits) {
    VI vi;
    // Type 32-bit, gamma dither, serrate, AA mode 2, diagnostics, pixel advance 0xA, dither filter.
    vi.status = 0x3 | 0x4 | 0x40 | (2u << 8) | (1u << 11) | (0xAu << 12) | (1u << 16);
    vi.origin = 0x100;
    // From the low end this splits into 0x39 = 57, 0x22 = 34, the four bits 0x5 = 5, and 0x3E = 62
    // above them. These are the four numbers expected under "Burst:".
    vi.burst = 0x03E52239;
    vi.hSync = 0x00150C69;
    // The upper half is 0xC6F = 3183 and the lower half 0xC6E = 3182, so swapping Leap A and Leap
    // B would be noticed.
    vi.leap = 0x0C6F0C6E;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    // V_BURST read as a burst register: not as the start and end of V Region.
    vi.vBurst = 0x000E0204;
    // The scale is shown inverted, 0x400 / 0x200 = 2.0, while the offset in the upper half is
    // shown directly, 0x100 / 0x400 = 0.25.
    vi.xScaleRegister = (0x100u << 16) | 0x200;
    vi.yScaleRegister = 0x400;

    const TextLines lines = viDumpLines(vi);
    const TextLines expected = {
        {0, "Status:"},
        {1, "Type: 'TYPE_32_BIT'"},
        {1, "Gamma Dither Enable: 1"},
        {1, "Gamma Correction Enable: 0"},
        {1, "Divot Enable: 0"},
        {1, "V Bus Clock Enable: 0"},
        {1, "Serrate: 1"},
        {1, "Test Mode: 0"},
        {1, "Anti-Aliasing Mode: RESAMP_ONLY"},
        {1, "Reserved: 0"},
        {1, "Diagnostics: 1"},
        {1, "Pixel Advance: 10"},
        {1, "Dither Filter: 1"},
        {0, "Origin: 256 / 0x100"},
    };
    // Stops the test if the dump is too short, since the loop below indexes the lines without a
    // check.
    ASSERT_GE(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(lines[i], expected[i]) << i;
    }
    // Both burst registers print the same four labels, so their lines are found by their distance
    // from the heading and not by text alone.
    const std::uint32_t burst = lineIndex(lines, "Burst:");
    EXPECT_EQ(lines[burst + 1], (TextLine{1, "H Sync Width: 57"}));
    EXPECT_EQ(lines[burst + 2], (TextLine{1, "Color Width: 34"}));
    EXPECT_EQ(lines[burst + 3], (TextLine{1, "V Sync Width: 5"}));
    EXPECT_EQ(lines[burst + 4], (TextLine{1, "Color Start: 62"}));
    const std::uint32_t vBurst = lineIndex(lines, "V Burst:");
    EXPECT_EQ(lines[vBurst + 1].text, "H Sync Width: 4");
    EXPECT_EQ(lines[vBurst + 2].text, "Color Width: 2");
    EXPECT_EQ(lines[vBurst + 3].text, "V Sync Width: 14");
    EXPECT_EQ(lines[vBurst + 4].text, "Color Start: 0");
    EXPECT_THAT(lines, Contains(TextLine{1, "Leap A: 3183"}));
    EXPECT_THAT(lines, Contains(TextLine{1, "Leap B: 3182"}));
    EXPECT_THAT(lines, Contains(TextLine{1, "H Start: 108"}));
    EXPECT_THAT(lines, Contains(TextLine{1, "H End: 748"}));
    EXPECT_THAT(lines, Contains(TextLine{1, "V End: 511"}));
    EXPECT_THAT(lines, Contains(TextLine{1, "Leap: 21"}));
    EXPECT_THAT(lines, Contains(TextLine{1, "X Scale: 2.000000"}));
    EXPECT_THAT(lines, Contains(TextLine{1, "X Offset: 0.250000"}));
    EXPECT_THAT(lines, Contains(TextLine{1, "Y Scale: 1.000000"}));
    EXPECT_EQ(lines.back(), (TextLine{1, "Y Offset: 0.000000"}));

    vi.status = 1 | (3u << 8);
    const TextLines other = viDumpLines(vi);
    EXPECT_EQ(other[1].text, "Type: 'RESERVED'");
    EXPECT_EQ(other[8].text, "Anti-Aliasing Mode: Unknown");
}

TEST(DebuggerViews, ProjectionNamesAndLabels) {
    const std::pair<std::uint32_t, const char*> names[] = {{0, "Unknown"},   {1, "Perspective"}, {2, "Orthographic"},
                                                           {3, "Rectangle"}, {4, "Triangle"},    {5, "Unknown"}};
    Workload workload;
    FramebufferPair& pair = testing::addPair(workload);
    // This extra projection takes index 0, so each one added below has an index one above its
    // type. Perspective, type 1, becomes "Perspective #2", and a label that printed the type
    // instead of the index would fail.
    testing::addProjection(pair, 9);
    for (const auto& [type, name] : names) {
        EXPECT_STREQ(projectionTypeName(type), name);
        // The count before the addition is the index the new projection will get.
        const std::uint32_t index = pair.projectionCount;
        testing::addProjection(pair, type);
        EXPECT_EQ(projectionLabel(workload, 0, index), std::string(name) + " #" + std::to_string(index));
    }
    EXPECT_EQ(framebufferPairLabel(12), "Framebuffers #12");
}

TEST(DebuggerViews, TintColoursArePackedOnce) {
    const DebuggerColors& colors = debuggerColors();
    EXPECT_EQ(colors.highlight, 0xFF00FF7Fu);
    EXPECT_EQ(colors.groupZero, 0x4040407Fu);
    EXPECT_EQ(colors.noTextureTiles, 0x4040407Fu);
    EXPECT_EQ(colors.noNativeSampler, 0xBF40407Fu);
    EXPECT_EQ(colors.someNativeSamplers, 0x4040BF7Fu);
    EXPECT_EQ(colors.allNativeSamplers, 0x40BF407Fu);
    // Both calls must return the same object, so holding the colours by reference, as these tests
    // do, is enough.
    EXPECT_EQ(&debuggerColors(), &colors);
}

// One perspective projection; model matrix m has group index groupOf[m].
struct TintFixture {
    TintFixture() {
        DrawData& data = workload.drawData;
        data.matrixGroups = {MatrixGroup{}, MatrixGroup{0}, MatrixGroup{77}};
        // Matrices 0 and 3 in the default group (id -1), 1 in group 0, 2 in group 77.
        data.worldTransformGroups = {0, 1, 2, 0};
        RDPTile native;
        native.nativeSampler = 1;
        // Only tile 1 is not native. The range 2 to 3 is then all native, 0 to 1 is mixed, and 1
        // alone has none.
        data.rdpTiles = {native, RDPTile{}, native, native};
        FramebufferPair& pair = testing::addPair(workload);
        // Projection 0 has transforms and projection 1 does not, and the tests choose between them
        // by index.
        testing::addProjection(pair, Projection::Perspective);
        testing::addProjection(pair, Projection::Rectangle);
    }

    // The call is passed straight to the tint function and never added to the workload, so one
    // constant fixture serves every combination of matrix and tiles.
    std::uint32_t tint(std::uint32_t projection, DrawCall call, bool groups, bool samplers) const {
        return drawCallTint(workload, workload.pairs[0].projections[projection], call, groups, samplers);
    }

    Workload workload;
};

// The model matrix decides the group through worldTransformGroups, and the tile index and count
// give the range the sampler view looks at. The other fields keep their defaults.
DrawCall callWith(std::uint16_t minModelMatrix, std::uint32_t tileIndex, std::uint32_t tileCount) {
    DrawCall call;
    call.minModelMatrix = minModelMatrix;
    call.rdpTileIndex = tileIndex;
    call.rdpTileCount = tileCount;
    return call;
}

TEST(DebuggerViews, SamplerViewTintsByNativeSamplersAndWinsOverGroups) {
    const TintFixture fixture;
    const DebuggerColors& colors = debuggerColors();
    struct Case {
        const char* name;
        std::uint32_t tileIndex;
        std::uint32_t tileCount;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"no tiles", 0, 0, colors.noTextureTiles},
        {"all native", 2, 2, colors.allNativeSamplers},
        {"some native", 0, 2, colors.someNativeSamplers},
        {"none native", 1, 1, colors.noNativeSampler},
    };
    for (const Case& c : cases) {
        for (const bool groups : {false, true}) {
            // Matrix 2 belongs to group 77, which has a colour of its own in the group view.
            // Getting the sampler colour with both flags on therefore shows that the sampler view
            // wins.
            EXPECT_EQ(fixture.tint(0, callWith(2, c.tileIndex, c.tileCount), groups, true), c.expected) << c.name;
        }
        // Rectangles too.
        EXPECT_EQ(fixture.tint(1, callWith(2, c.tileIndex, c.tileCount), false, true), c.expected) << c.name;
    }
}

TEST(DebuggerViews, GroupViewTintsTransformedCallsByGroup) {
    const TintFixture fixture;
    // Matrix 1 leads to matrix group 1, whose id is 0, and that id has a fixed colour instead of a
    // random one.
    EXPECT_EQ(fixture.tint(0, callWith(1, 0, 0), true, false), debuggerColors().groupZero);
    // The default group is coloured by the matrix index: the same index, the same colour.
    const std::uint32_t defaultGroup = fixture.tint(0, callWith(0, 0, 0), true, false);
    // Only the tile range differs from the call above, and it must not matter while the sampler
    // view is off.
    EXPECT_EQ(fixture.tint(0, callWith(0, 3, 1), true, false), defaultGroup);
    // Matrix 3 is in the default group as well, but its index seeds another colour.
    EXPECT_NE(fixture.tint(0, callWith(3, 0, 0), true, false), defaultGroup);
    // Blue-green for the default group, seeded by the matrix index: state 0 gives
    // r1 = 1013904223 & 0xFFFFFF, then r2 from the next step.
    std::uint32_t state = 0;
    // Each call advances the state, so the order counts. Written inside the braces below, the call
    // for the second channel would run before the one for the third and the two values would
    // change places.
    const float r1 = nextRandom(state);
    const float r2 = nextRandom(state);
    const std::array<float, 4> expected = {0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f};
    EXPECT_EQ(defaultGroup, packRGBA8(expected));
    // Other groups: reddish, seeded by the id.
    state = 77;
    const float g1 = nextRandom(state);
    const float g2 = nextRandom(state);
    // The roles differ from the default group: the second random number now drives the first
    // channel, and the first number the second channel.
    const std::array<float, 4> group77 = {0.25f + 0.75f * g2, 0.25f * g1, 0.0f, 0.5f};
    EXPECT_EQ(fixture.tint(0, callWith(2, 0, 0), true, false), packRGBA8(group77));
    // No view mode, or a projection without transforms: no tint.
    EXPECT_EQ(fixture.tint(0, callWith(2, 0, 0), false, false), 0u);
    EXPECT_EQ(fixture.tint(1, callWith(2, 0, 0), true, false), 0u);
}

// Two pairs; the calls' tile and load ranges overlap so that an index lies in several.
struct WarningFixture {
    WarningFixture() {
        for (int k = 0; k < 2; k++) {
            FramebufferPair& pair = testing::addPair(workload);
            Projection& projection = testing::addProjection(pair, Projection::Perspective);
            DrawCall call;
            call.rdpTileIndex = 4;
            call.rdpTileCount = 2;
            // The first pair's call covers loads 0 and 1, and the second pair's covers loads 3 and
            // 4. Both calls cover tiles 4 and 5.
            call.loadStart = static_cast<std::uint32_t>(3 * k);
            call.loadCount = 2;
            testing::addCall(workload, pair, projection, call);
            testing::addCall(workload, pair, projection);
        }
    }
    Workload workload;
};

// Kind 0 names a load, 1 a tile and 2 a draw call. Loads and tiles are looked up in the workload's
// calls, while a draw call is taken from the warning as it is: {1, 3, 4} is selected although the
// fixture has no such projection.
TEST(DebuggerViews, WarningsSelectWhatTheyReferTo) {
    struct Case {
        const char* name;
        WorkloadWarning warning;
        CallIndices call;
        std::int32_t load;
        std::int32_t tile;
        bool applied;
    };
    // A draw-call warning resets the load and tile selections to -1, while a tile or load warning
    // changes only its own. Tile 6 lies just past the range of 4 plus 2, so no call holds it and
    // nothing is selected.
    const Case cases[] = {
        {"draw call", {2, "", 1, (std::uint64_t{3} << 32) | 4}, {1, 3, 4}, -1, -1, true},
        // The later call that holds the tile wins; the load selection stays.
        {"texture tile", {1, "", 5, 0}, {1, 0, 0}, 9, 5, true},
        {"load operation", {0, "", 1, 0}, {0, 0, 0}, 1, 8, true},
        {"load in the second pair", {0, "", 4, 0}, {1, 0, 0}, 4, 8, true},
        {"tile no call holds", {1, "", 6, 0}, {7, 7, 7}, 9, 8, false},
        {"other kind", {3, "", 0, 0}, {7, 7, 7}, 9, 8, false},
    };
    const WarningFixture fixture;
    for (const Case& c : cases) {
        Debugger debugger;
        // The starting values 7, 9 and 8 differ from what a successful selection writes to those
        // fields, so a field that was left alone can be recognised.
        debugger.selectedCall = {7, 7, 7};
        debugger.selectedLoadOperation = 9;
        debugger.selectedTextureTile = 8;
        selectWarning(debugger, fixture.workload, c.warning);
        EXPECT_EQ(debugger.selectedCall, c.call) << c.name;
        EXPECT_EQ(debugger.selectedLoadOperation, c.load) << c.name;
        EXPECT_EQ(debugger.selectedTextureTile, c.tile) << c.name;
        // The flag is set only when something was selected, so a warning that matches nothing does
        // not make the tab apply an old selection.
        EXPECT_EQ(debugger.applySelection, c.applied) << c.name;
    }
}

TEST(DebuggerViews, FramebufferOperationLines) {
    FramebufferOperation copy;
    copy.type = FramebufferOperation::RegionCopy;
    copy.regionCopy.address = 0x1000;
    copy.regionCopy.copyTargetId = 5;
    copy.regionCopy.tileCopy.address = 0x2000;
    copy.regionCopy.tileCopy.right = 16;
    copy.regionCopy.tileCopy.siz = 2;
    copy.regionCopy.tileCopy.format = 1;
    const TextLines lines = framebufferOperationLines(copy);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0].text, "CreateTileCopy");
    EXPECT_EQ(lines[1].text, "Address (Operation): 0x00001000");
    EXPECT_EQ(lines[2].text, "Tile ID: 5");
    EXPECT_EQ(lines[3].text, "Address (Tile): 0x00002000");
    EXPECT_EQ(lines[6].text, "Right: 16");
    EXPECT_EQ(lines[8].text, "Pixel Size: G_IM_SIZ_16b");
    // A format without a name is printed with its raw number.
    EXPECT_EQ(lines[9].text, "Pixel Format: Unknown (1)");

    FramebufferOperation unknown;
    // A type that is not known gives a single line and none of the operation's fields.
    unknown.type = 9;
    EXPECT_EQ(framebufferOperationLines(unknown), (TextLines{{0, "Unknown"}}));
    FramebufferOperation write;
    write.type = FramebufferOperation::ChangeDraw;
    write.changeDraw.address = 0xABC;
    // The change's id is printed under the same "Tile ID" label as the copy's target id.
    write.changeDraw.changeId = 3;
    EXPECT_EQ(framebufferOperationLines(write),
              (TextLines{{0, "WriteChanges"}, {0, "Address: 0x00000ABC"}, {0, "Tile ID: 3"}}));
    EXPECT_STREQ(flushReasonText(5), "All display lists were processed.");
    // A reason without a text of its own gets this fallback string, not a null pointer.
    EXPECT_STREQ(flushReasonText(0), "No valid reason provided.");
}

} // namespace
} // namespace Vaelo
