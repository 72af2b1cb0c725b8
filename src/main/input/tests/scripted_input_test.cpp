/*
 * Runs ScriptedInput on short script strings and checks which buttons and stick positions apply at
 * a given time. An entry has the form start:tokens:duration, entries are separated by semicolons
 * and tokens by plus signs. The run helper passes in a starting stick position and returns what
 * apply left in it, so the tests can tell an axis that was set from one left alone.
 */
#include "input/scripted_input.h"

#include <gtest/gtest.h>

using namespace plixo;

namespace {

struct Result {
    std::uint16_t buttons;
    float x, y;
};

// The default stick position is off centre, so an axis the script does not name must come back as
// 0.25 or -0.25, not as zero.
Result run(const ScriptedInput& script, float t, float x = 0.25f, float y = -0.25f) {
    Result r{0, x, y};
    script.apply(t, r.buttons, r.x, r.y);
    return r;
}

TEST(ScriptedInput, TimelineOfEntries) {
    const ScriptedInput script("0:A+UP:1;1:B:0.5");
    // An entry includes its start and excludes its end: at 1 s A+UP is over and B begins, and at
    // 1.5 s B is over. UP sets y to 1 outright; adding it to -0.25 would give 0.75.
    const struct {
        float t;
        std::uint16_t buttons;
        float y;
    } cases[] = {{0, 0x8000, 1}, {0.999f, 0x8000, 1}, {1, 0x4000, -0.25f}, {1.49f, 0x4000, -0.25f}, {1.5f, 0, -0.25f}};
    for (const auto& c : cases) {
        const Result r = run(script, c.t);
        EXPECT_EQ(r.buttons, c.buttons) << c.t;
        EXPECT_EQ(r.y, c.y) << c.t;
        EXPECT_EQ(r.x, 0.25f) << c.t;
    }
}

TEST(ScriptedInput, EveryWord) {
    const struct {
        const char* token;
        std::uint16_t buttons;
        float x, y;
    } cases[] = {
        {"A", 0x8000, 0, 0},  {"B", 0x4000, 0, 0},  {"Z", 0x2000, 0, 0},  {"START", 0x1000, 0, 0}, {"L", 0x0020, 0, 0},
        {"R", 0x0010, 0, 0},  {"DU", 0x0800, 0, 0}, {"DD", 0x0400, 0, 0}, {"DL", 0x0200, 0, 0},    {"DR", 0x0100, 0, 0},
        {"CU", 0x0008, 0, 0}, {"CD", 0x0004, 0, 0}, {"CL", 0x0002, 0, 0}, {"CR", 0x0001, 0, 0},    {"UP", 0, 0, 1},
        {"DOWN", 0, 0, -1},   {"LEFT", 0, -1, 0},   {"RIGHT", 0, 1, 0},   {"a", 0, 0, 0},          {"Start", 0, 0, 0},
        {"", 0, 0, 0},        {"JUMP", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Makes a script such as "0:A:1" and samples it halfway through. Unknown words, wrong case
        // and an empty token press nothing and leave the stick centred.
        const ScriptedInput script(std::string("0:") + c.token + ":1");
        const Result r = run(script, 0.5f, 0, 0);
        EXPECT_EQ(r.buttons, c.buttons) << c.token;
        EXPECT_EQ(r.x, c.x) << c.token;
        EXPECT_EQ(r.y, c.y) << c.token;
    }
}

TEST(ScriptedInput, EntryParsing) {
    // Active entries and tokens combine by OR: A and Z give 0x8000 | 0x2000 = 0xA000, even with an
    // empty entry and a malformed one between them. "A:B" is looked up as one token and matches no
    // word. An entry with a missing or negative duration is not active at the sampled time.
    const struct {
        const char* script;
        float t;
        std::uint16_t buttons;
    } cases[] = {
        {"1:A", 1.5f, 0},           // one colon: skipped
        {"2.5:A:1", 2.4f, 0},       // starts at 2.5 s
        {"2.5:A:1", 2.5f, 0x8000},  //
        {":A:1", 0.5f, 0x8000},     // a missing start is 0
        {"x:A:1", 0.5f, 0x8000},    // so is one that is no number
        {"0:A:B:1", 0.5f, 0x0000},  // tokens between the first and last colon: "A:B"
        {"0:A+B+:1", 0.5f, 0xC000}, // empty tokens are ignored
        {"0:A:1;;junk;0:Z:1", 0.5f, 0xA000},
        {"0:A:", 0.5f, 0}, // no duration
        {"0:A:-1", 0.5f, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(ScriptedInput(c.script), c.t).buttons, c.buttons) << c.script << " at " << c.t;
    }
}

} // namespace
