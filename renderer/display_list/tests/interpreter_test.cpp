/*
 * Runs small display lists through a real Interpreter over the harness's RDRAM and checks which
 * commands ran, in what order, and what state they left. The fixture installs a hand-made F3D
 * table in which a few bytes run `record`, so a list can carry numbered markers whose values show
 * the path taken through calls, branches and multi-command operations. Tests write commands at an
 * address, run that address, then read the recorded values, the RSP state or the captured output.
 * Microcode detection, endless or cut lists and raw RDP buffers that arrive in pieces are covered
 * too.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vaelo/extended_commands.h"
#include "vaelo/f3d_commands.h"
#include "vaelo/gbi.h"
#include "vaelo/interpreter.h"
#include "vaelo/rdp.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/game_list_encoders.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/time_source.h"

namespace Vaelo {
namespace {

using testing::DisplayListBuilder;
using testing::EncodedCommand;
using testing::RDPNumbering;
namespace enc = testing;

// Commands a test GBI records instead of running: their words, in the order run.
std::vector<DisplayList> recorded;
// Table handlers are plain function pointers and cannot capture a test's variables, which is why
// the record is global. It leaves the command pointer alone, so a marker counts as one command and
// the interpreter steps past it.
void record(State*, DisplayList** command) {
    recorded.push_back(**command);
}
// Bytes for markers. The fixture's table handles only the first; the second is recorded once a
// test puts it into another GBI, which shows which table ran the command.
constexpr std::uint8_t recordByte = 0x20;
constexpr std::uint8_t otherRecordByte = 0x21;
// The byte goes into the top eight bits of w0 and the value into w1: marker(5) is 20000000
// 00000005.
DisplayList marker(std::uint32_t value, std::uint8_t byte = recordByte) {
    return {std::uint32_t{byte} << 24, value};
}

// Each reading moves the clock on by 100 ms.
class SteppingClock final : public TimeSource {
public:
    // Advances before returning, so two successive readings differ by exactly one step, and a
    // measured time tells how many readings lie between its ends.
    std::int64_t nowNanoseconds() override { return now += step; }
    void sleepForNanoseconds(std::int64_t) override {}
    std::int64_t now = 0;
    std::int64_t step = 100000000;
};

// Counts matches from each position, overlapping ones included; the search resumes one character
// after the last match.
std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        count++;
    }
    return count;
}

class InterpreterTest : public ::testing::Test {
protected:
    // Interpreter and state point at each other, as handlers get only the state while the
    // interpreter needs it to run lists. `recorded` outlives each test and is cleared here.
    InterpreterTest() : harness(std::make_unique<testing::StateHarness>(&device)), state(*harness->state) {
        state.setupInfo.interpreter = &interpreter;
        interpreter.setState(&state);
        recorded.clear();
        gbi.type = GBIUCode::F3D;
        GBI::setupCommonRDP(gbi, true);
        gbi.table[0x00] = gbiSpNoop;
        gbi.table[0x03] = gbiMoveMemF3D;
        gbi.table[0x06] = gbiDisplayList;
        gbi.table[0xAF] = gbiLoadUCode;
        gbi.table[0xB1] = gbiTriangle4;
        gbi.table[0xB4] = gbiRDPHalf1;
        gbi.table[0xB8] = gbiEndDisplayList;
        gbi.table[0xBC] = gbiMoveWordF3D;
        // Both bytes record. 0x64 is also the byte the tests give to extended commands, so a
        // record from it proves that the extended handling was off.
        gbi.table[recordByte] = record;
        gbi.table[0x64] = record;
        // Installed directly, without detection, so the lists run on this table until a test loads
        // another microcode or sets null.
        interpreter.currentGBI = &gbi;
    }

    // Writes the commands at `address` of RDRAM.
    void write(std::uint32_t address, const std::vector<EncodedCommand>& commands) {
        for (const EncodedCommand& command : commands) {
            harness->rdram.writeWord(address, command.w0);
            harness->rdram.writeWord(address + 4, command.w1);
            address += 8;
        }
    }
    void write(std::uint32_t address, const std::vector<DisplayList>& commands) {
        std::vector<EncodedCommand> encoded;
        for (const DisplayList& command : commands) {
            encoded.push_back({command.w0, command.w1});
        }
        write(address, encoded);
    }
    // Host pointer to an RDRAM address. Lists need both: the address for range checks and
    // messages, the pointer for reading.
    DisplayList* at(std::uint32_t address) { return reinterpret_cast<DisplayList*>(harness->rdram.data() + address); }
    void run(std::uint32_t address) { interpreter.processDisplayLists(address, at(address)); }
    // Runs the list and returns what it printed on standard error.
    std::string runCapturingErrors(std::uint32_t address) {
        ::testing::internal::CaptureStderr();
        run(address);
        return ::testing::internal::GetCapturedStderr();
    }
    std::vector<std::uint32_t> recordedValues() const {
        std::vector<std::uint32_t> values;
        for (const DisplayList& command : recorded) {
            values.push_back(command.w1);
        }
        return values;
    }

    static EncodedCommand e(const DisplayList& command) { return {command.w0, command.w1}; }

    // Members are built in this order, and it matters: the harness takes the device's address, and
    // the `state` reference is bound through the harness.
    testing::MockRenderDevice device;
    std::unique_ptr<testing::StateHarness> harness;
    State& state;
    Interpreter interpreter;
    GBI gbi;
};

using Values = std::vector<std::uint32_t>;

TEST_F(InterpreterTest, CommandCountsAndTheSlowListReport) {
    SteppingClock clock;
    interpreter.profile = true;
    interpreter.clock = &clock;
    // The marker after the end must not run, so the report below counts one command.
    write(0x1000, {enc::endList(), e(marker(1))});
    ::testing::internal::CaptureStderr();
    run(0x1000);
    // A null list runs nothing (and is slow only by this clock).
    clock.step = 300000000;
    interpreter.processDisplayLists(0x2000, nullptr);
    // Not above 200 ms: no report.
    clock.step = 200000000;
    interpreter.processDisplayLists(0x2000, nullptr);
    // The first run takes three steps of 100 ms, one of them around its single command. The null
    // list takes one step of 300 ms and has no slowest command. Comparing the whole text also
    // proves that the 200 ms run printed nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[prof] Vaelo display list: 300 ms, 1 commands, slowest 100 ms = B8000000 00000000\n"
              "[prof] Vaelo display list: 300 ms, 0 commands, slowest 0 ms = 00000000 00000000\n");
    EXPECT_TRUE(recorded.empty());
    // Null lists count as well: one real list and two null ones.
    EXPECT_EQ(state.displayListCount, 3u);
}

TEST_F(InterpreterTest, CallsReturnAndBranchesDoNot) {
    // Main calls A; A branches to B; B's end returns to main, after the call.
    write(0x1000, {enc::callList(0x2000), e(marker(1)), enc::endList()});
    // Markers 99 and 98 stand where execution must not arrive: after a branch, which saves no
    // return address, and after an end.
    write(0x2000, {e(marker(2)), enc::branchList(0x3000), e(marker(99))});
    write(0x3000, {e(marker(3)), enc::endList(), e(marker(98))});
    run(0x1000);
    EXPECT_EQ(recordedValues(), (Values{2, 3, 1}));
    EXPECT_TRUE(state.returnStack.empty());
}

TEST_F(InterpreterTest, ExtendedCommandsTakeTheirByteFromTheGBI) {
    write(0x1000, {enc::extendedEnable(0x64), enc::extendedOperation(0x64, 9, 30), enc::extendedDisable(),
                   enc::extendedOperation(0x64, 9, 45), enc::endList()});
    // The same operation is sent twice. The first, while enabled, sets 30; the second, after the
    // disable, is recorded with its 45 and leaves the override at 30.
    run(0x1000);
    EXPECT_EQ(state.framerateOverride, 30);
    // Once disabled, the byte runs the GBI's own handler again.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].w1, 45u);
    EXPECT_EQ(interpreter.extendedOpcode, 0);

    // Any byte, even one the GBI uses, goes to the extended commands while enabled.
    interpreter.extendedOpcode = recordByte;
    write(0x1000, {enc::extendedOperation(recordByte, 9, 20), enc::endList()});
    run(0x1000);
    EXPECT_EQ(state.framerateOverride, 20);
    // Still the one record from before: the extended commands took the byte ahead of the table's
    // `record`.
    EXPECT_EQ(recorded.size(), 1u);
}

TEST_F(InterpreterTest, ExtendedCallsReturnAfterTheControlCommand) {
    // No enable comes first, so the extended call and branch must work while the extended byte is
    // still 0.
    write(0x1000, {enc::extendedCall(0x2000), e(marker(1)), enc::endList()});
    write(0x2000, {{0, 0}, e(marker(2)), enc::endList()});
    run(0x1000);
    EXPECT_EQ(recordedValues(), (Values{2, 1}));
    // Same target, but by a branch: the end at 0x2000 now ends the whole list, and marker 1 is not
    // reached.
    write(0x1000, {enc::extendedBranch(0x2000), e(marker(1)), enc::endList()});
    recorded.clear();
    run(0x1000);
    EXPECT_EQ(recordedValues(), (Values{2}));
}

TEST_F(InterpreterTest, ExtendedOperationsConsumeTheirArguments) {
    struct Case {
        std::uint32_t index;
        // Commands the operation takes up in all, itself included: 1 means that it has no
        // arguments.
        std::size_t commands;
    };
    const Case cases[] = {{0, 1}, {2, 3},  {3, 2},  {4, 2},  {5, 2},  {6, 2},  {7, 2},  {8, 3},
                          {9, 1}, {12, 2}, {13, 1}, {19, 2}, {20, 2}, {21, 1}, {45, 1}, {46, 1}};
    for (const Case& c : cases) {
        recorded.clear();
        // Set again for each case, so that none depends on what the previous operation left
        // behind.
        interpreter.extendedOpcode = 0x64;
        write(0x1000,
              {enc::extendedOperation(0x64, c.index, 0), e(marker(1)), e(marker(2)), e(marker(3)), enc::endList()});
        run(0x1000);
        // The operation and three markers make four commands, and markers taken as arguments are
        // not recorded. Operation 2 takes three and leaves one record; operation 0 takes one and
        // leaves three.
        EXPECT_EQ(recorded.size(), 4 - c.commands) << "operation " << c.index;
    }
}

TEST_F(InterpreterTest, ExtendedMatrixGroupsAndStacks) {
    interpreter.extendedOpcode = 0x64;
    RSP& rsp = *state.rsp;
    // Marks the stack as full without pushing 256 groups, so the next push has no free entry.
    rsp.transformGroups.count = 256;
    const std::array<std::uint8_t, 10> attributes{1, 2, 1, 0, 2, 1, 1, 0, 1, 1};
    auto commands = enc::extendedSetMatrixGroup(0x64, 0x1234, true, false, attributes);
    commands.push_back(enc::endList());
    write(0x1000, commands);
    run(0x1000);
    // Full: the push overwrites the top entry.
    EXPECT_EQ(rsp.transformGroups.count, 256);
    const MatrixGroup& top = rsp.transformGroups.entries[255];
    EXPECT_EQ(top.id, 0x1234u);
    const std::uint8_t decoded[10] = {top.decompose,   top.position, top.rotation, top.scale, top.skew,
                                      top.perspective, top.vertices, top.tiles,    top.order, top.editable};
    for (std::size_t i = 0; i < 10; i++) {
        EXPECT_EQ(decoded[i], attributes[i]) << "attribute " << i + 1;
    }

    rsp.projectionGroups.count = 3;
    // Bit 8 of w0 picks the stack. Each pop asks for five: the transforms go from 256 to 251,
    // while the projections hold only three and stop at 1, since the last entry is kept.
    write(0x1000, {enc::extendedOperation(0x64, 13, 5), {0x64000000 | 13 | 1u << 8, 5}, enc::endList()});
    run(0x1000);
    EXPECT_EQ(rsp.projectionGroups.count, 1);
    EXPECT_EQ(rsp.transformGroups.count, 251);
}

TEST_F(InterpreterTest, LoadUCodeSwitchesTheGBIAndRunsItsHook) {
    // Static because the hook below must convert to a plain function pointer and so cannot
    // capture; zeroed by hand because it keeps its value if the test is repeated in one process.
    static int hookRuns = 0;
    hookRuns = 0;
    // A second microcode's segments, detected through tables of their own.
    const std::uint32_t text = 0x40000;
    const std::uint32_t data = 0x48000;
    for (std::uint32_t i = 0; i < 0x2000; i += 4) {
        harness->rdram.writeWord(text + i, i * 2654435761u);
        harness->rdram.writeWord(data + i, i * 40503u + 7);
    }
    const GBIInfo* f3dex = findGBIInfo("F3DEX 1.23");
    // Hashes the segments as they now lie in RDRAM, so the fill must come first. Only the first
    // 0x1400 bytes of text and 0x800 of data count, well inside the 0x2000 written to each.
    interpreter.gbiManager.setSegmentTables({{0x1400, XXH3_64bits(harness->rdram.data() + text, 0x1400), {f3dex}}},
                                            {{0x800, XXH3_64bits(harness->rdram.data() + data, 0x800), {f3dex}}});
    GBI& next = interpreter.gbiManager.gbis[static_cast<std::size_t>(GBIUCode::F3DEX)];
    // Filled by hand, type included; the test relies on the manager using the slot as it stands,
    // since the marker byte exists only in this table.
    next.type = GBIUCode::F3DEX;
    next.table[otherRecordByte] = record;
    next.table[0xB8] = gbiEndDisplayList;
    next.loadUCodeReset = [](State*) { hookRuns++; };

    auto commands = enc::loadUCode(text, data);
    // This marker's byte is absent from the fixture's table, so its record shows that the switch
    // took effect within the same list.
    commands.push_back(e(marker(1, otherRecordByte)));
    commands.push_back(enc::endList());
    write(0x1000, commands);
    run(0x1000);
    EXPECT_EQ(interpreter.currentGBI, &next);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(recordedValues(), (Values{1}));
}

TEST_F(InterpreterTest, DetectionRunsWhenTheMicrocodeAddressesChange) {
    // An entry with a length but no measured hash and no build: the segments get hashed and
    // printed, yet nothing can match.
    GBISegmentEntry unmeasured{0x10, GBISegmentEntry::unmeasured, {}};
    interpreter.gbiManager.setSegmentTables({unmeasured}, {unmeasured});
    // Removes the fixture's table, as the test needs an interpreter with no microcode to run lists
    // on.
    interpreter.currentGBI = nullptr;
    const auto detections = [&](std::uint32_t text, std::uint32_t data) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        interpreter.loadUCodeGBI(text, data, true);
        ::testing::internal::GetCapturedStderr();
        // One detection prints a hash line for the text and one for the data, hence the division
        // by two.
        return countOf(::testing::internal::GetCapturedStdout(), "HASH: ") / 2;
    };
    // Masked to 0 and 0, the addresses a fresh interpreter holds: nothing to detect.
    EXPECT_EQ(detections(0x80000000, 0x7), 0u);
    EXPECT_EQ(detections(0x1000, 0x2000), 1u);
    EXPECT_EQ(detections(0x1000, 0x2000), 0u);
    // A change of the data address alone is enough to detect again.
    EXPECT_EQ(detections(0x1000, 0x3000), 1u);
    EXPECT_EQ(interpreter.currentGBI, nullptr);

    // Without a GBI lists are skipped, with one warning per pair of addresses.
    write(0x1000, {e(marker(1)), enc::endList()});
    std::string errors = runCapturingErrors(0x1000) + runCapturingErrors(0x1000);
    EXPECT_EQ(countOf(errors, "[WARN] "), 1u);
    // A new pair of addresses allows the warning once more, even though detection fails again.
    detections(0x1000, 0x4000);
    EXPECT_EQ(countOf(runCapturingErrors(0x1000), "[WARN] "), 1u);
    EXPECT_TRUE(recorded.empty());
}

TEST_F(InterpreterTest, F3DMoveMemAndMoveWord) {
    // A forced matrix takes four commands in all.
    auto commands = enc::f3dMoveMem(0x9E, 0x8000);
    for (std::uint32_t value : {1u, 2u}) {
        commands.push_back(e(marker(value)));
    }
    commands.push_back(enc::endList());
    write(0x1000, commands);
    run(0x1000);
    // Both markers must survive: a handler that skipped one command too many would swallow marker
    // 1.
    EXPECT_EQ(recordedValues(), (Values{1, 2}));
    EXPECT_EQ(state.rsp->mvpForced, 1);

    // Light colours start at multiples of 32 only.
    RSP& rsp = *state.rsp;
    std::uint8_t before[RSP::lightRecordCount][RSP::lightRecordSize];
    std::memcpy(before, rsp.lights, sizeof(before));
    // Offset 0x24 is 4 bytes into the record at 32, so nothing may change. Offset 0x20 is 1 x 32
    // and must change record 1 but not record 0. One snapshot serves both steps because the first
    // leaves the lights as they were.
    write(0x1000, {enc::f3dMoveWord(10, 0x24, 0xFF0000FF), enc::endList()});
    run(0x1000);
    EXPECT_EQ(std::memcmp(before, rsp.lights, sizeof(before)), 0);
    write(0x1000, {enc::f3dMoveWord(10, 0x20, 0xFF0000FF), enc::endList()});
    run(0x1000);
    EXPECT_NE(std::memcmp(before[1], rsp.lights[1], sizeof(before[1])), 0);
    EXPECT_EQ(std::memcmp(before[0], rsp.lights[0], sizeof(before[0])), 0);
}

// Lists that would never end or would read what they must not: each ends with one warning and
// leaves nothing behind.
TEST_F(InterpreterTest, HostileListsEndWithOneWarning) {
    // 8 MiB, so addresses from 0x800000 on are outside. Cases starting 16 bytes before that have
    // room for exactly two commands, and whatever a second command needs after it falls beyond the
    // end.
    state.rdramSize = 8u << 20;
    struct Case {
        const char* name;
        std::uint32_t address;
        std::vector<EncodedCommand> list;
        const char* reason;
    };
    const Case cases[] = {
        {"a list branching to itself", 0x1000, {enc::branchList(0x1000)}, "more than 400000 commands"},
        {"a list calling itself", 0x1000, {enc::callList(0x1000)}, "nest deeper"},
        {"a list running off the end of RDRAM", (8u << 20) - 16, {e(marker(1)), e(marker(2))}, "lies outside RDRAM"},
        {"a forced matrix cut by the end of RDRAM",
         (8u << 20) - 16,
         {e(marker(1)), enc::f3dMoveMem(0x9E, 0)[0]},
         "reads past the end of RDRAM"},
        {"a call leaving RDRAM", 0x1000, {enc::callList(0x00C00000)}, "leaves RDRAM"},
        {"a texture rectangle cut by the end of RDRAM",
         (8u << 20) - 16,
         {e(marker(1)), {0xE4000000, 0}},
         "reads past the end of RDRAM"},
    };
    for (const Case& c : cases) {
        write(c.address, c.list);
        const std::string errors = runCapturingErrors(c.address);
        EXPECT_EQ(countOf(errors, "[WARN] "), 1u) << c.name << ": " << errors;
        EXPECT_NE(errors.find("Display list 0x"), std::string::npos) << c.name;
        EXPECT_NE(errors.find(c.reason), std::string::npos) << c.name << ": " << errors;
        // The list calling itself is abandoned with calls still open; their return addresses must
        // go, or the next list would return into them.
        EXPECT_TRUE(state.returnStack.empty()) << c.name;
    }

    // An acknowledge outside RDRAM is ignored; the list goes on.
    recorded.clear();
    // The marker between the two acknowledges shows that the list continued after the ignored one,
    // and the second still writes its 1 to RDRAM.
    write(0x1000,
          {enc::extendedAcknowledge(0x00C00000), e(marker(1)), enc::extendedAcknowledge(0x2000), enc::endList()});
    const std::string errors = runCapturingErrors(0x1000);
    EXPECT_EQ(countOf(errors, "[WARN] "), 1u) << errors;
    EXPECT_EQ(recordedValues(), (Values{1}));
    EXPECT_EQ(harness->rdram.readWord(0x2000), 1u);
}

TEST_F(InterpreterTest, SplitRawCommandsRunOnceWhole) {
    static std::vector<std::uint8_t> triangleBytes;
    static int triangles = 0;
    triangleBytes.clear();
    triangles = 0;
    GBI* rdpGBI = interpreter.gbiManager.getRDPGBI();
    // The handler copies 176 bytes straight from the command pointer, so it sees the right data
    // only if the interpreter has joined the pieces into one contiguous block.
    rdpGBI->table[0x0F] = [](State*, DisplayList** command) {
        triangles++;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(*command);
        triangleBytes.assign(bytes, bytes + 176);
    };
    // A shaded, textured, depth-buffered triangle: 22 words.
    std::vector<std::uint8_t> stream(176);
    // Multiplying by an odd number keeps all 176 byte values distinct before the command byte is
    // set, so a piece joined at the wrong offset would show.
    for (std::size_t i = 0; i < stream.size(); i++) {
        stream[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    // On a little-endian host byte 3 is the top byte of the first word, where the command id lies.
    stream[3] = 0x0F;
    alignas(8) std::uint8_t buffer[176];
    std::memcpy(buffer, stream.data(), 176);
    const auto run = [&](std::size_t from, std::size_t to) {
        interpreter.processRDPLists(0, reinterpret_cast<DisplayList*>(buffer + from),
                                    reinterpret_cast<DisplayList*>(buffer + to));
    };
    // 100 bytes is twelve and a half 8-byte commands, so the cut falls inside one. The triangle
    // must wait for the other 76 bytes.
    run(0, 100);
    EXPECT_EQ(triangles, 0);
    run(100, 176);
    EXPECT_EQ(triangles, 1);
    EXPECT_EQ(triangleBytes, stream);

    // A second buffer shorter than what is missing keeps accumulating.
    run(0, 100);
    // 140 of 176 bytes have arrived, 36 too few, so the count stays at 1. Starting again from 0
    // also checks that nothing of the first triangle was kept.
    run(100, 140);
    EXPECT_EQ(triangles, 1);
    run(140, 176);
    EXPECT_EQ(triangles, 2);
    EXPECT_EQ(triangleBytes, stream);
}

TEST_F(InterpreterTest, RawExtendedOperationsWithoutTheirArgumentsAreOneCommand) {
    interpreter.extendedOpcode = 0x24 & 0x3F;
    alignas(8) std::uint32_t words[] = {0x24000003, 0, 0x3B000000, 0x11223344};
    // Operation 3 takes two commands, but the end pointer comes after two words, which is one
    // command. The second command is in the array yet outside the list, so reading it would be an
    // overrun.
    interpreter.processRDPLists(0, reinterpret_cast<DisplayList*>(words), reinterpret_cast<DisplayList*>(words + 2));
    // The operation's corners are not in the buffer: nothing was drawn, nothing read past it.
    EXPECT_EQ(state.currentWorkload().pairCount, 0u);
}

} // namespace
} // namespace Vaelo
