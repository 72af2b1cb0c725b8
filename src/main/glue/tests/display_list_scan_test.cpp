/*
 * Checks the scan that finds a picture boxed to 304 by 224 pixels in a game's display list and
 * patches the list in memory to centre it in a frame 384 wide. The scan moves the box's scissor,
 * rectangles and viewport 40 pixels right, calls a separate list that fills the side bars, and
 * reports a vertical crop. Most tests write a list into synthetic memory, scan it and compare the
 * words afterwards, often scanning again because a patched list must survive resubmission
 * unchanged. Others drive the list walker directly, and the last goes through the game hooks on a
 * real RDRAM window.
 */
#include "glue/display_list_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "glue/aspect_correction.h"
#include "glue/display_list_dump.h"
#include "glue/game_hooks.h"
#include "platform/virtual_memory.h"
#include "plixo/plixo_context.h"
#include "plixo/rdram.h"
#include "support/synthetic_display_list.h"

namespace glue {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using thalvix::renderer::AspectRatio;

struct Crop {
    float top;
    float bottom;
    bool operator==(const Crop&) const = default;
};
// Kept at file scope because the callbacks that fill these are free functions; SetUp empties them
// so that each test sees its own scans alone.
std::vector<Crop> crops;
int frame_checks = 0;

void record_crop(float top, float bottom) {
    crops.push_back({top, bottom});
}
void count_frame_check() {
    frame_checks++;
}

constexpr std::uint32_t kList = 0x100000;
constexpr std::uint32_t kViewport = 0x200000;
// The cut is equal at top and bottom, and the share kept, 0.8958333 - 0.1041667 = 0.7916667,
// equals 304 / 384, the box's width over the frame's. The height is thus cropped in the same
// proportion as the width.
constexpr Crop kBoxedCrop{0.104166664f, 0.8958333f};
constexpr Crop kFullFrame{0.0f, 1.0f};

// The side-bar list with `w0`, `w1` as the displaced command.
std::vector<std::uint32_t> side_bar_list(std::uint32_t w0, std::uint32_t w1) {
    // Coordinates are in quarter pixels with inclusive right and bottom edges. The first fill
    // covers x 0 to 39 (0x09C / 4) and rows 0 to 223, the second x 344 to 383, which leaves the
    // 304 columns from 40 to 343 for the picture. The displaced command runs after the bars, then
    // the list returns to its caller.
    return {0xF7000000, 0x00010001, 0xF609C37C, 0x00000000, 0xF65FC37C, 0x00560000, w0, w1, 0xDF000000, 0x00000000};
}

class DisplayListScanTest : public testing::Test {
protected:
    void SetUp() override {
        crops.clear();
        frame_checks = 0;
        set_display_list_scan_services({.prof_frame_check = count_frame_check, .set_vertical_crop = record_crop});
    }
    // The services outlive the fixture, so they are reset to keep later tests from calling these
    // recorders.
    void TearDown() override { set_display_list_scan_services({}); }

    void scan() { scanner_.scan(rdram_.memory(), task_); }

    test::SyntheticRdram rdram_;
    // Initialised from rdram_, which therefore has to be declared first. The task holds the list's
    // address, so a test may write the list afterwards.
    std::uint32_t task_ = rdram_.task_for(kList);
    DisplayListScanner scanner_;
};

TEST(BoxedScissor, MatchesTheBoxBeforeAndAfterTheMoveWhateverItsRows) {
    struct Case {
        std::uint32_t w0, w1;
        bool matches;
    };
    // The left edge may be 0 or 40 and the right edge 304 or 344, in whatever pairing, so a list
    // that was already moved still counts as boxed. The rows are ignored, but a single quarter
    // pixel in x (0x001 or 0x4C1) is enough to refuse the match.
    const Case cases[] = {
        {0xED000000, 0x004C0380, true},  {0xED0A0000, 0x00560380, true},  {0xED000000, 0x00560000, true},
        {0xED0A0123, 0x004C0FFF, true},  {0xED028000, 0x004C0380, false}, {0xED000000, 0x00500380, false},
        {0xED001000, 0x004C0380, false}, {0xED000000, 0x004C1380, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boxed_scissor_matches(c.w0, c.w1), c.matches) << std::hex << c.w0 << " " << c.w1;
    }
}

TEST(BoxedScissor, RectangleXMovesFortyPixelsAndStopsAtTheFieldsEnd) {
    struct Case {
        std::uint32_t word, moved;
    };
    // The x field is bits 12 to 23, and 40 pixels are 0xA0 quarters: 0x4C0 becomes 0x560. 0xF5F
    // reaches 0xFFF exactly, and 0xF80 would pass it and is held there, since a carry would run
    // into the opcode byte. The bits on either side stay as they were.
    const Case cases[] = {
        {0xE4000000, 0xE40A0000}, {0x00000380, 0x000A0380}, {0xE44C0380, 0xE4560380}, {0x00F5F000, 0x00FFF000},
        {0x00F80000, 0x00FFF000}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x12345678, 0x123E5678},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shift_rect_x(c.word), c.moved) << std::hex << c.word;
    }
}

TEST_F(DisplayListScanTest, BoxedScissorAloneIsCroppedAndWidened) {
    rdram_.put(kList, {0xED000000, 0x004C0380, 0xDF000000, 0});
    scan();
    EXPECT_THAT(rdram_.words(kList, 4), ElementsAre(0xED0A0000, 0x00560380, 0xDF000000, 0));
    EXPECT_THAT(crops, ElementsAre(kBoxedCrop));
    EXPECT_EQ(frame_checks, 1);
    // No fill and colour image, so no bars.
    EXPECT_THAT(rdram_.words(kSideBarListAddress, 2), ElementsAre(0, 0));
}

TEST_F(DisplayListScanTest, NonMatchingScissorLeavesTheWholeListAlone) {
    // Holds everything the scan would patch in a boxed frame, so the scissor's left edge of 0x028
    // / 4 = 10 pixels is what has to keep it from acting.
    rdram_.put(kList, {
                          0xDB060004, 0x00200000,                               // segment 1
                          0xF64FC3BC, 0x00000000,                               // fill
                          0xFF10017F, 0x00300000,                               // colour image
                          0xED028000, 0x004C0380,                               // left x 10 pixels: not the box
                          0xF7000000, 0xFFFFFFFF,                               // fill colour
                          0xDC080008, 0x01000000,                               // viewport
                          0xE44C0380, 0x00000000, 0xE1000000, 0, 0xF1000000, 0, // texture rectangle
                          0xF64BC37C, 0x00000000,                               // fill
                          0xDF000000, 0x00000000,
                      });
    rdram_.put(kViewport, {0x028001E0, 0x01FF0000, 0x026001E0, 0x01FF0000});
    // Comparing the whole memory also covers the viewport data and the place of the side-bar list,
    // which lie outside the display list.
    const std::vector<std::uint8_t> before = rdram_.bytes();
    scan();
    EXPECT_TRUE(rdram_.bytes() == before);
    EXPECT_THAT(crops, ElementsAre(kFullFrame));
    EXPECT_TRUE(scanner_.patched_rect_commands().empty());
}

// A frame as the game builds it: a clear, the colour image, then the boxed picture.
TEST_F(DisplayListScanTest, BoxedFrameIsCentredWithSideBarsAndASecondSubmissionChangesNothing) {
    // The clear at +08 comes before the box and must stay where it is. The scissor at +18 is the
    // first displaceable command after both the fill and the colour image, so the bars take its
    // place.
    rdram_.put(kList, {
                          0xDB060004, 0x00200000,                               // +00 segment 1
                          0xF64FC3BC, 0x00000000,                               // +08 clear
                          0xFF10017F, 0x00300000,                               // +10 colour image
                          0xED000000, 0x004C0380,                               // +18 the box
                          0xDC080008, 0x01000000,                               // +20 viewport
                          0xE44C0380, 0x00000000, 0xE1000000, 0, 0xF1000000, 0, // +28 texture rectangle
                          0xE5F80380, 0x00F80000, 0xE1000000, 0, 0xF1000000, 0, // +40 flipped, x 0xF80
                          0xF64BC37C, 0x00000000,                               // +58 fill inside the box
                          0xDF000000, 0x00000000,                               // +60
                      });
    rdram_.put(kViewport, {0x028001E0, 0x01FF0000, 0x026001E0, 0x01FF0000});
    scan();

    EXPECT_THAT(crops, ElementsAre(kBoxedCrop));
    // The scissor is moved first and then carried to the end of the bar list, so here the bars are
    // filled before it limits drawing to the box. For the fill at +58, 0x4BC + 0xA0 = 0x55C, and
    // the flipped rectangle's 0xF80 stops at 0xFFF in both words.
    EXPECT_THAT(rdram_.words(kList, 26), ElementsAreArray<std::uint32_t>({
                                             0xDB060004, 0x00200000, 0xF64FC3BC, 0x00000000, 0xFF10017F, 0x00300000,
                                             0xDE000000, 0x80FFFC00, // the scissor's place calls the bars
                                             0xDC080008, 0x01000000, 0xE4560380, 0x000A0000, 0xE1000000, 0,
                                             0xF1000000, 0,          0xE5FFF380, 0x00FFF000, 0xE1000000, 0,
                                             0xF1000000, 0,          0xF655C37C, 0x000A0000, 0xDF000000, 0,
                                         }));
    EXPECT_THAT(rdram_.words(kSideBarListAddress, 10), ElementsAreArray(side_bar_list(0xED0A0000, 0x00560380)));
    // The viewport's centre goes from 0x260 to 0x300 quarter pixels, from 152 to 192, the middle
    // of 384. Its scale is untouched.
    EXPECT_THAT(rdram_.words(kViewport, 4), ElementsAre(0x028001E0, 0x01FF0000, 0x030001E0, 0x01FF0000));

    const std::vector<std::uint8_t> after_first = rdram_.bytes();
    // Now the scissor is reached through the call to the bar list. The rectangles give no sign in
    // their words of having been moved, so the scanner must remember them or they would drift 40
    // pixels with each submission.
    scan();
    EXPECT_TRUE(rdram_.bytes() == after_first);
    EXPECT_THAT(crops, ElementsAre(kBoxedCrop, kBoxedCrop));
}

// The bars may displace a rectangle inside the box; walking into the bar list inside the box
// must move neither the bars nor that rectangle a second time.
TEST_F(DisplayListScanTest, SideBarListWalkedInsideTheBoxIsNotMovedAgain) {
    rdram_.put(kList, {
                          0xED000000,
                          0x004C0380, // +00 the box
                          0xF64FC37C,
                          0x00000000, // +08 fill inside the box
                          0xFF10017F,
                          0x00300000, // +10 colour image
                          0xF6200000,
                          0x00100000, // +18 fill inside the box, displaced by the bars
                          0xDF000000,
                          0x00000000,
                      });
    scan();
    // The box comes before the colour image here, so its scissor is patched in place. The fill at
    // +08 lies inside the box and is moved, yet it also serves as the fill that must precede the
    // bars.
    EXPECT_THAT(rdram_.words(kList, 10), ElementsAre(0xED0A0000, 0x00560380, 0xF659C37C, 0x000A0000, 0xFF10017F,
                                                     0x00300000, 0xDE000000, 0x80FFFC00, 0xDF000000, 0));
    // The displaced fill was shifted before it was copied: 0x200 + 0xA0 = 0x2A0 and 0x100 + 0xA0 =
    // 0x1A0.
    EXPECT_THAT(rdram_.words(kSideBarListAddress, 10), ElementsAreArray(side_bar_list(0xF62A0000, 0x001A0000)));

    const std::vector<std::uint8_t> after_first = rdram_.bytes();
    scan();
    // Two more scans, both entering the bar list while the box is in force, where its fills look
    // like ordinary rectangles of the picture.
    scan();
    EXPECT_TRUE(rdram_.bytes() == after_first);
}

TEST_F(DisplayListScanTest, BarsGoOnTheFirstDisplaceableCommandInsideACalledList) {
    constexpr std::uint32_t kCalled = 0x100800;
    rdram_.put(kList, {0xED000000, 0x004C0380, 0xF64FC3BC, 0, 0xFF10017F, 0x00300000, 0xDE000000, 0x80000000 | kCalled,
                       0xDF000000, 0});
    rdram_.put(kCalled, {0xE44C0380, 0x00000000, 0xE1000000, 0, 0xF1000000, 0, // texture rectangles stay
                         0xF7000000, 0xFFFFFFFF, 0xDF000000, 0});
    scan();
    // The call itself is not displaced, although it is the first command after the colour image;
    // the walk goes on into the called list.
    EXPECT_THAT(rdram_.words(kList + 0x18, 2), ElementsAre(0xDE000000, 0x80000000 | kCalled));
    // The texture rectangle is moved but keeps its place, as it spans three commands and replacing
    // the first would separate it from its other two. The fill colour at +18 is the first command
    // that can give way.
    EXPECT_THAT(rdram_.words(kCalled, 10), ElementsAre(0xE4560380, 0x000A0000, 0xE1000000, 0, 0xF1000000, 0, 0xDE000000,
                                                       0x80FFFC00, 0xDF000000, 0));
    EXPECT_THAT(rdram_.words(kSideBarListAddress, 10), ElementsAreArray(side_bar_list(0xF7000000, 0xFFFFFFFF)));
}

TEST_F(DisplayListScanTest, RectanglesAfterANonMatchingScissorAndOtherViewportsStay) {
    rdram_.put(kList, {
                          0xED000000, 0x004C0380,                               // the box
                          0xDC080008, 0x00200000,                               // viewport at x 640
                          0xE4100100, 0x00000000, 0xE1000000, 0, 0xF1000000, 0, // moved
                          0xED000000, 0x00500380,                               // the full frame
                          0xE4100100, 0x00000000, 0xE1000000, 0, 0xF1000000, 0, // stays
                          0xF6100100, 0x00000000,                               // stays
                          0xDF000000, 0,
                      });
    // An x translation of 0x280 is 160 pixels, the centre of a 320-wide picture and not of the
    // 304-wide box, so the viewport stays even though it is loaded while the box is in force.
    rdram_.put(kViewport, {0x028001E0, 0x01FF0000, 0x028001E0, 0x01FF0000});
    scan();
    EXPECT_THAT(rdram_.words(kList + 0x10, 2), ElementsAre(0xE41A0100, 0x000A0000));
    // The scissor at +28 with right edge 0x500 / 4 = 320 ends the box, so an identical rectangle
    // that moved at +10 is left alone here.
    EXPECT_THAT(rdram_.words(kList + 0x30, 2), ElementsAre(0xE4100100, 0x00000000));
    EXPECT_THAT(rdram_.words(kList + 0x48, 2), ElementsAre(0xF6100100, 0x00000000));
    EXPECT_THAT(rdram_.words(kViewport, 4), ElementsAre(0x028001E0, 0x01FF0000, 0x028001E0, 0x01FF0000));
}

TEST_F(DisplayListScanTest, ASelfLoopingListIsCutAtTheCommandCap) {
    for (const std::uint32_t call : {0xDE000000u, 0xDE010000u}) { // call (fills the stack) and branch
        rdram_.put(kList, {call, 0x80000000 | kList});
        const WalkResult result =
            walk_display_list(rdram_.memory(), kList, TexRectFlipForm::WithContinuation,
                              [](const DisplayListCommand&, const DisplayListWalkState&) { return true; });
        // The visitor accepts each command and the list has no end, so the cap alone stops the
        // walk, whether the return stack is full or never used.
        EXPECT_EQ(result.end, WalkEnd::CommandCap);
        EXPECT_EQ(result.commands, kDisplayListCommandCap);
    }
    // Scans the branching form, left in memory by the last pass of the loop. It has no scissor, so
    // the full frame is reported.
    scan();
    EXPECT_THAT(crops, ElementsAre(kFullFrame));
}

TEST_F(DisplayListScanTest, ReadsOutsideTheMemoryEndTheWalk) {
    // A call past the end of the memory (through a segment base), and a list running into the
    // end of it.
    rdram_.put(kList, {0xDB060004, 0x01000000, 0xDE000000, 0x01000008});
    const auto visit_all = [](const DisplayListCommand&, const DisplayListWalkState&) { return true; };
    WalkResult result = walk_display_list(rdram_.memory(), kList, TexRectFlipForm::WithContinuation, visit_all);
    EXPECT_EQ(result.end, WalkEnd::OutsideMemory);
    // Counts the segment command and the call; the read that fails at the call's target is not
    // counted.
    EXPECT_EQ(result.commands, 2u);

    result = walk_display_list(rdram_.memory(), test::kSyntheticRdramSize - 16, TexRectFlipForm::WithContinuation,
                               visit_all);
    EXPECT_EQ(result.end, WalkEnd::OutsideMemory);
    // The 16 bytes before the end hold exactly two commands, and the third read is the one
    // refused.
    EXPECT_EQ(result.commands, 2u);

    const DisplayListMemory memory = rdram_.memory();
    EXPECT_FALSE(read_dl_word(memory, test::kSyntheticRdramSize - 2));
    // Four bytes from 0xFFFFFFFC wrap to 0 in 32 bits, so a bounds check that adds the size to the
    // address without care would let this write through.
    EXPECT_FALSE(write_dl_word(memory, 0xFFFFFFFC, 1));
    EXPECT_TRUE(read_dl_half(memory, test::kSyntheticRdramSize - 2)); // the last halfword
    EXPECT_FALSE(read_dl_half(memory, test::kSyntheticRdramSize));

    // A task whose data pointer lies outside is no list at all.
    rdram_.put(test::kTaskAddress + kOsTaskDataPointerOffset, {0x90000000});
    // The scan still reports a crop without a list to walk, so a crop from an earlier frame does
    // not stay in force.
    scan();
    EXPECT_THAT(crops, ElementsAre(kFullFrame));
}

TEST(DisplayListWalk, CallsBeyondTheStackDepthLoseTheirReturnAddress) {
    DisplayListWalkState state;
    for (std::uint32_t i = 0; i < kDisplayListStackDepth + 1; i++) {
        EXPECT_EQ(state.advance({0x1000 + 8 * i, 0xDE000000, 0x80002000}, TexRectFlipForm::WithContinuation), 0x2000u);
    }
    EXPECT_EQ(state.depth(), kDisplayListStackDepth);
    // The calls at i = 0 to 31 fill the 32 entries and the one at i = 32 finds no room. The first
    // return therefore goes behind call 31, to 0x1000 + 248 + 8 = 0x1100, rather than to 0x1108.
    EXPECT_EQ(state.advance({0x2000, 0xDF000000, 0}, TexRectFlipForm::WithContinuation), 0x1000u + 8 * 31 + 8);
    // Segment bases come from G_MOVEWORD and resolve segmented addresses.
    state.advance({0x3000, 0xDB06003C, 0x80123456}, TexRectFlipForm::WithContinuation);
    // 0x3C / 4 selects segment 15. The base loses its KSEG0 bits, and 0x123456 + 0x10 = 0x123466.
    EXPECT_EQ(state.resolve(0x0F000010), 0x00123466u);
    EXPECT_EQ(state.advance({0x3000, 0xE5000000, 0}, TexRectFlipForm::SingleCommand), 0x3008u);
    // With its continuation a flipped rectangle takes 24 bytes instead of 8. The dumper walks the
    // short form and the scanner the long one, so the caller has to choose.
    EXPECT_EQ(state.advance({0x3000, 0xE5000000, 0}, TexRectFlipForm::WithContinuation), 0x3018u);
}

// The program's handlers behind the graphics-task and aspect hooks, on the real RDRAM window
// and with the task given through KSEG1.
TEST(DisplayListHooks, GraphicsTaskHookPatchesAndTheAspectHooksScale) {
    auto reservation = platform::RdramReservation::create();
    ASSERT_TRUE(reservation.valid());
    std::uint8_t* rdram = reservation.rdram();
    constexpr std::uint32_t kHookList = 0x80140000;
    plixo::mem_u32(rdram, kHookList) = 0xED000000;
    plixo::mem_u32(rdram, kHookList + 4) = 0x004C0380;
    plixo::mem_u32(rdram, kHookList + 8) = 0xDF000000;
    // The data pointer field of a task at 0x80090000, at offset 0x30.
    plixo::mem_u32(rdram, 0x80090030) = kHookList;

    set_game_hook_handlers({.scan_display_list = scan_display_list,
                            .dump_display_list = dump_display_list,
                            .get_aspect_scale = get_aspect_scale});
    set_aspect_correction_sources({.aspect_ratio_option = [] { return AspectRatio::Expand; },
                                   .window_size_in_pixels =
                                       [](int* width, int* height) {
                                           *width = 1920;
                                           *height = 1080;
                                       }});
    plixo_context ctx{};
    plixo_context_init(&ctx);
    // The KSEG1 alias of the same task, so the hook must reduce the address to a physical one
    // before reading. Registers hold 32-bit addresses sign-extended.
    ctx.r4 = plixo::sign_extend_32(0xA0090000);
    dispatch_game_hook(rdram, &ctx, 4);
    EXPECT_EQ(plixo::mem_u32(rdram, kHookList), 0xED0A0000u);
    EXPECT_EQ(plixo::mem_u32(rdram, kHookList + 4), 0x00560380u);

    ctx.f0.fl = 1.3333334f;
    dispatch_game_hook(rdram, &ctx, 5);
    // A 1920 by 1080 window is 16:9, and 4:3 over 16:9 is 0.75, which turns the 1.3333334 in f0
    // into 1.
    EXPECT_EQ(ctx.f0.fl, 1.0f);

    set_game_hook_handlers({});
    set_aspect_correction_sources({});
    // Has to come after the sources are cleared, so that the scale for the 16:9 window does not
    // carry over into later tests.
    update_aspect_scale();
}

} // namespace
} // namespace glue
