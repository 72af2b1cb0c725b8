/*
 * Runs the display list dumper on small hand-written command lists in synthetic memory and
 * compares its text line by line. The harness supplies both of the dumper's outside connections, a
 * lookup for environment variables and a sink for output lines, and records what passes through
 * each. Tests reach the dumper through the address of a task that points at the list, as a
 * submitted graphics task would. They cover which tasks get dumped, how often the settings are
 * read, the full text for a list with calls and state changes, and a list without an end.
 */
#include "glue/display_list_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/synthetic_display_list.h"

namespace glue {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

constexpr std::uint32_t kDumpedList = 0x100000;
// Lies 0x100 into segment 2, whose base the summary test sets to 0x200000, so the segmented call
// target 0x02000100 resolves to it.
constexpr std::uint32_t kCalled = 0x200100;

// A dumper over a fixed environment that records its output lines and its lookups.
struct DumpHarness {
    // Both callbacks capture this and write into the harness's own vectors, so a harness has to
    // stay where it was built; a copy's callbacks would still fill the first object. The
    // environment is captured by value and outlives the constructor argument.
    explicit DumpHarness(std::map<std::string, std::string> environment)
        : dumper(
              [this, environment](const char* name) -> std::optional<std::string> {
                  lookups.push_back(name);
                  const auto found = environment.find(name);
                  return found == environment.end() ? std::nullopt : std::optional(found->second);
              },
              [this](const std::string& line) { lines.push_back(line); }) {}

    // The numbers of the tasks dumped among the first `tasks`.
    std::vector<int> dumped_tasks(int tasks) {
        const std::uint32_t task = rdram.task_for(kDumpedList);
        // A list holding just the end command is enough here, because the task line is printed
        // even when nothing was drawn.
        rdram.put(kDumpedList, {0xDF000000, 0});
        for (int n = 0; n < tasks; n++) {
            dumper.dump(rdram.memory(), task);
        }
        std::vector<int> numbers;
        for (const std::string& line : lines) {
            int number;
            // Other output lines begin with the same [dl] but differ in the word after it, so the
            // conversion fails and they are passed over.
            if (std::sscanf(line.c_str(), "[dl] task %d", &number) == 1) {
                numbers.push_back(number);
            }
        }
        return numbers;
    }

    test::SyntheticRdram rdram;
    std::vector<std::string> lookups;
    std::vector<std::string> lines;
    // Declared last so that the vectors its callbacks write to are constructed before it and
    // destroyed after it.
    DisplayListDumper dumper;
};

TEST(DisplayListDump, SelectionFollowsFirstCountAndStep) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<int> dumped;
    };
    // With QX_DUMP_DL alone, tasks 0 and 1 are dumped, so the count falls back to 2 and the step
    // to 1. First 10, count 3 and step 5 give 10, 15 and 20. A step of zero or less selects
    // nothing, and without QX_DUMP_DL a count has no effect.
    const Case cases[] = {
        {{{"QX_DUMP_DL", "0"}}, {0, 1}},
        {{{"QX_DUMP_DL", "10"}, {"QX_DUMP_DL_COUNT", "3"}, {"QX_DUMP_DL_STEP", "5"}}, {10, 15, 20}},
        {{{"QX_DUMP_DL", "3"}, {"QX_DUMP_DL_COUNT", "4"}}, {3, 4, 5, 6}},
        {{{"QX_DUMP_DL", "0"}, {"QX_DUMP_DL_STEP", "0"}}, {}},
        {{{"QX_DUMP_DL", "0"}, {"QX_DUMP_DL_STEP", "-2"}}, {}},
        {{{"QX_DUMP_DL", "x"}, {"QX_DUMP_DL_COUNT", "1"}}, {0}}, // atoi reads no digits as 0
        {{{"QX_DUMP_DL", "2"}, {"QX_DUMP_DL_COUNT", "0"}}, {}},
        {{{"QX_DUMP_DL_COUNT", "5"}}, {}},
    };
    for (const Case& c : cases) {
        DumpHarness harness(c.environment);
        EXPECT_EQ(harness.dumped_tasks(25), c.dumped) << ::testing::PrintToString(c.environment);
        // The counter advances at every task, dumped or not.
        EXPECT_EQ(harness.dumper.task_count(), 25);
    }
    // The last selected task of a huge range: 3999999998 / 2 = 1999999999, one below the count.
    // Both the task number and count times step exceed a signed 32-bit int, so the selection has
    // to be computed in a wider type.
    EXPECT_TRUE(dl_dump_selects(3'999'999'998LL, 0, 2'000'000'000, 2));
}

// Three tasks are dumped against one expected entry per variable, so a value looked up again for
// each task would show as a repeated name.
TEST(DisplayListDump, EachVariableIsLookedUpOnceAndTheStepOnlyWhenDumping) {
    DumpHarness off(std::map<std::string, std::string>{});
    off.dumped_tasks(3);
    EXPECT_THAT(off.lookups, ElementsAre("QX_DUMP_DL", "QX_DUMP_DL_COUNT"));

    DumpHarness on(std::map<std::string, std::string>{{"QX_DUMP_DL", "1"}});
    on.dumped_tasks(3);
    EXPECT_THAT(on.lookups, ElementsAre("QX_DUMP_DL", "QX_DUMP_DL_COUNT", "QX_DUMP_DL_STEP"));
}

TEST(DisplayListDump, SummaryListsCommandsAsMetThenRenderStatesInOrder) {
    DumpHarness harness({{"QX_DUMP_DL", "0"}, {"QX_DUMP_DL_COUNT", "1"}});
    test::SyntheticRdram& rdram = harness.rdram;
    // The words after each opcode are chosen to expose a wrong walk. The scissor at +30 sits in
    // the continuation of the texture rectangle and must not be printed, while the one at +48
    // follows a flipped rectangle taken as 8 bytes and must be. The call at +70 draws first with
    // its own othermode, and the commands after it change the state for the last triangle.
    rdram.put(kDumpedList, {
                               0xDB060008, 0x00200000,                                        // +00 segment 2
                               0xFF10013F, 0x00300000,                                        // +08 colour image
                               0xED000000, 0x004C0380,                                        // +10 scissor
                               0xF64FC3BC, 0x00000000,                                        // +18 fill
                               0xDC080008, 0x02000000,                                        // +20 viewport
                               0xE44C0380, 0x00028040, 0xED000000, 0x00500320, 0xF1000000, 0, // +28 texrect
                               0xE5000000, 0x00000000,                                        // +40 flipped: 8 bytes
                               0xED000000, 0x00500320,                                        // +48 walked as a command
                               0xF1000000, 0x00000000,                                        // +50
                               0xFA000000, 0xFF8000FF,                                        // +58 primitive
                               0xFB000000, 0x10203040,                                        // +60 environment
                               0xF9000000, 0x00000001,                                        // +68 blend
                               0xDE000000, 0x02000100,                                        // +70 call
                               0xE200001F, 0x00442078,                                        // +78 othermode L, all
                               0xE2001D00, 0x00000004,                                        // +80 othermode L, bit 2
                               0xD9FFFFFF, 0x00220405,                                        // +88 geometry mode
                               0x05000204, 0x00000000,                                        // +90 one triangle
                               0xDF000000, 0x00000000,                                        // +98
                           });
    rdram.put(kCalled, {
                           0xEF080CF0, 0x00552078, // othermode H and L
                           0xFC121824, 0xFF33FFFF, // combine
                           0x01020040, 0x02000400, // vertices
                           0x06000204, 0x00060A0C, // two triangles
                           0x06000204, 0x00060A0C, // two more
                           0xDF000000, 0x00000000, // back to the caller
                       });
    // Signed halfwords: 0xFE20 prints as -480, and the viewport values are shown without scaling,
    // unlike the rectangles, whose coordinates are divided by four (0x4C0 becomes 304).
    rdram.put(0x200000, {0x0280FE20, 0x01FF0000, 0x026001E0, 0x01FF0000});
    harness.dumper.dump(rdram.memory(), rdram.task_for(kDumpedList));

    // The single triangle comes second in the walk but is listed first, so states are not listed
    // in drawing order. Its othermode L is 00442078 with bit 2 set by the command at +80, giving
    // 0044207C, and its H, combine and vertex address are still those loaded in the called list.
    EXPECT_THAT(harness.lines,
                ElementsAreArray<std::string>({
                    "[dl]   color image 0x300000 width 320\n",
                    "[dl]   scissor 0,0 - 304,224\n",
                    "[dl]   fillrect 0,0 - 319,239\n",
                    "[dl]   viewport @200000 scale 640,-480 trans 608,480 (dl 0x100020)\n",
                    "[dl]   texrect 10,16 - 304,224 (dl 0x100028)\n",
                    "[dl]   scissor 0,0 - 320,200\n",
                    "[dl] task 0 dl 0x00100000: 2 render states\n",
                    "[dl]   tris     1  othermodeL 0044207C H 00080CF0  combine 121824:FF33FFFF  prim FF8000FF env "
                    "10203040 blend 00000001 geom 00220405  (first at dl 0x100090 vtx 0x200400)\n",
                    "[dl]   tris     4  othermodeL 00552078 H 00080CF0  combine 121824:FF33FFFF  prim FF8000FF env "
                    "10203040 blend 00000001 geom 00000000  (first at dl 0x200118 vtx 0x200400)\n",
                }));
}

TEST(DisplayListDump, AnEndlessListIsSummarisedAtTheCommandCap) {
    DumpHarness harness({{"QX_DUMP_DL", "0"}, {"QX_DUMP_DL_COUNT", "1"}});
    // One triangle, then a branch back to the start through a KSEG0 address. Each pass takes two
    // commands, so 200000 triangles mean that the walk stopped at about 400000 commands and still
    // printed its summary.
    harness.rdram.put(kDumpedList, {0x05000204, 0, 0xDE010000, 0x80000000 | kDumpedList});
    harness.dumper.dump(harness.rdram.memory(), harness.rdram.task_for(kDumpedList));
    ASSERT_EQ(harness.lines.size(), 2u);
    EXPECT_EQ(harness.lines[0], "[dl] task 0 dl 0x00100000: 1 render states\n");
    EXPECT_THAT(harness.lines[1], StartsWith("[dl]   tris 200000  othermodeL 00000000"));
}

} // namespace
} // namespace glue
