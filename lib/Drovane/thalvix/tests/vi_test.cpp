/*
 * Checks how video interface state is kept and turned into register values. The state lives in two
 * records: the vi_ calls write the next one, and a swap makes it current and starts the new next
 * record as a copy. build_vi_registers then combines one record with its mode, or with the default
 * mode when it has none. The records are shared by the whole program, so the fixture resets them
 * around each test and takes the events mutex whenever it reaches them directly.
 */
#include "thalvix/vi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "events_mutex.h"
#include "events_state.h"
#include "platform/virtual_memory.h"
#include "test_support/scoped_environment.h"
#include "vi_records.h"

namespace {

constexpr std::uint32_t kModeAddress = 0x80080000u;

// A guest mode in which every register differs, and field 1 differs from field 0.
OSViMode distinct_mode() {
    OSViMode mode{};
    mode.type = 7;
    // The last value, 0x17, must not show up in the built registers: the current line is expected
    // to be 0 whatever the mode holds.
    mode.comRegs = {0x00000202, 640, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    // Field 0 uses 0x2x and field 1 uses 0x3x, so a register taken from the wrong field shows at
    // once.
    mode.fldRegs[0] = {0x21, 0x22, 0x23, 0x24, 0x25};
    mode.fldRegs[1] = {0x31, 0x32, 0x33, 0x34, 0x35};
    return mode;
}

class Vi : public ::testing::Test {
protected:
    void SetUp() override { thalvix::detail::reset_vi_state(); }
    // The records outlive the fixture and may point at a mode inside its RDRAM, so they are reset
    // here, before rdram_ is destroyed.
    void TearDown() override { thalvix::detail::reset_vi_state(); }

    std::uint8_t* rdram() { return rdram_.rdram(); }
    void place_distinct_mode() { thalvix::guest_struct<OSViMode>(rdram(), kModeAddress) = distinct_mode(); }
    // Returns a copy made under the lock, so a test can look at it after the mutex is released.
    thalvix::ViState next() {
        std::lock_guard lock(thalvix::detail::events_mutex());
        return thalvix::detail::vi_next();
    }
    void swap() {
        std::lock_guard lock(thalvix::detail::events_mutex());
        thalvix::detail::vi_swap_records();
    }

    platform::RdramReservation rdram_ = platform::RdramReservation::create();
};

TEST_F(Vi, DefaultModeIsNtscLan1) {
    const OSViMode& mode = thalvix::default_vi_mode();
    EXPECT_EQ(mode.type, 2);
    EXPECT_EQ(mode.comRegs.ctrl, 0x311Eu);
    EXPECT_EQ(mode.comRegs.width, 320u);
    EXPECT_EQ(mode.comRegs.hStart, 0x006C02ECu);
    // Both fields hold the same values in this mode, so a build that reads only field 0 loses
    // nothing.
    for (const OSViFieldRegs& field : mode.fldRegs) {
        EXPECT_EQ(field.origin, 640u);
        EXPECT_EQ(field.yScale, 0x400u);
        EXPECT_EQ(field.vStart, 0x002501FFu);
        EXPECT_EQ(field.vBurst, 0x000E0204u);
        EXPECT_EQ(field.vIntr, 2u);
    }
}

// The last three members are expected results, the only registers that differ between the cases;
// the other expectations are fixed in the test body.
struct RegisterCase {
    const char* name;
    std::uint32_t framebuffer;
    std::uint32_t flags;
    std::uint32_t origin;
    std::uint32_t h_start;
    std::uint32_t y_scale;
};

class ViRegisterBuild : public Vi, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(ViRegisterBuild, TakesFieldZeroOfTheModeWithBlackAndRepeatLine) {
    const RegisterCase& c = GetParam();
    place_distinct_mode();
    thalvix::ViState state;
    state.mode = &thalvix::guest_struct<OSViMode>(rdram(), kModeAddress);
    state.framebuffer = c.framebuffer;
    state.flags = c.flags;
    // Differs from the mode's own ctrl of 0x202, which shows that the status register comes from
    // the record and not from the mode.
    state.control = 0xABCD;

    thalvix::ViRegisters expected;
    expected.status = 0xABCD;
    expected.origin = c.origin;
    expected.width = 640;
    expected.intr = 0x25;
    expected.current = 0;
    expected.burst = 0x11;
    expected.v_sync = 0x12;
    expected.h_sync = 0x13;
    expected.leap = 0x14;
    expected.h_start = c.h_start;
    expected.v_start = 0x23;
    expected.v_burst = 0x24;
    expected.x_scale = 0x16;
    expected.y_scale = c.y_scale;
    EXPECT_EQ(thalvix::build_vi_registers(state), expected);
}

// A plain framebuffer at 0x80100000 becomes physical 0x00100000 plus field 0's origin 0x21, giving
// 0x00100021; the Kseg1 address ends at the same place. Black zeroes only h_start. Repeat line
// drops the origin offset and zeroes y_scale. The two flags act independently, so together they do
// both.
INSTANTIATE_TEST_SUITE_P(
    Vi, ViRegisterBuild,
    ::testing::Values(RegisterCase{"Plain", 0x80100000u, 0, 0x00100000u + 0x21, 0x15, 0x22},
                      RegisterCase{"Kseg1Framebuffer", 0xA0100000u, 0, 0x00100000u + 0x21, 0x15, 0x22},
                      RegisterCase{"Black", 0x80100000u, thalvix::kViBlack, 0x00100000u + 0x21, 0, 0x22},
                      RegisterCase{"RepeatLine", 0x80100000u, thalvix::kViRepeatLine, 0x00100000u, 0x15, 0},
                      RegisterCase{"BlackAndRepeatLine", 0x80100000u, thalvix::kViBlack | thalvix::kViRepeatLine,
                                   0x00100000u, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With the mode left unset, the default mode supplies the origin offset too: 0x00100000 + 640 is
// 0x00100280.
TEST_F(Vi, ARecordWithoutAModeShowsTheDefaultMode) {
    thalvix::ViState state;
    state.framebuffer = 0x80100000u;
    const thalvix::ViRegisters regs = thalvix::build_vi_registers(state);
    EXPECT_EQ(regs.origin, 0x00100000u + 640);
    EXPECT_EQ(regs.width, 320u);
    EXPECT_EQ(regs.y_scale, 0x400u);
}

struct FeatureCase {
    std::uint32_t features;
    std::uint32_t control;
};

class ViSpecialFeatures : public Vi, public ::testing::WithParamInterface<FeatureCase> {};

// Feature bits come in on/off pairs, with off applied after on: 0x01 sets control bit 0x8, while
// 0x03 sets and clears it again, leaving 0x202. Dither filter on, 0x40, swaps the 0x200 bits for
// 0x10000, so 0x202 becomes 0x10002.
TEST_P(ViSpecialFeatures, ChangeTheControlWordInTheConsolesOrder) {
    place_distinct_mode(); // ctrl 0x202: anti-alias bits 0x200
    // Setting the mode comes first because it loads the control word from the mode's ctrl, and the
    // features then modify that word.
    thalvix::vi_set_mode(rdram(), kModeAddress);
    thalvix::vi_set_special_features(GetParam().features);
    EXPECT_EQ(next().control, GetParam().control);
}

// The test names use the decimal value, so the 0x41 case is called Features65.
INSTANTIATE_TEST_SUITE_P(Vi, ViSpecialFeatures,
                         ::testing::Values(FeatureCase{0x01, 0x20A}, FeatureCase{0x02, 0x202}, FeatureCase{0x03, 0x202},
                                           FeatureCase{0x04, 0x206}, FeatureCase{0x0C, 0x202}, FeatureCase{0x10, 0x212},
                                           FeatureCase{0x30, 0x202},
                                           // Dither filter on: anti-aliasing goes, the filter bit comes.
                                           FeatureCase{0x40, 0x10002}, FeatureCase{0x41, 0x1000A},
                                           FeatureCase{0x50, 0x10012},
                                           // Off (tested after on): the mode's anti-alias bits come back.
                                           FeatureCase{0x80, 0x202}, FeatureCase{0xC0, 0x202}),
                         [](const auto& info) { return "Features" + std::to_string(info.param.features); });

// Here on and off are separate calls, so the control word has already lost the 0x200 bits when off
// arrives. They can only come back from the mode, which the record must still refer to.
TEST_F(Vi, DitherFilterOffRestoresTheModesAntiAliasing) {
    place_distinct_mode();
    thalvix::vi_set_mode(rdram(), kModeAddress);
    thalvix::vi_set_special_features(0x40);
    EXPECT_EQ(next().control, 0x10002u);
    thalvix::vi_set_special_features(0x80);
    EXPECT_EQ(next().control, 0x202u);
}

TEST_F(Vi, CallsWriteTheNextRecordAndTheGettersReadBothRecords) {
    place_distinct_mode();
    thalvix::vi_set_mode(rdram(), kModeAddress);
    thalvix::vi_swap_buffer(0x80200000u);
    thalvix::vi_black(true);
    thalvix::vi_repeat_line(true);
    // Clearing repeat line must leave the black flag set a moment earlier alone, as the flags
    // check below shows.
    thalvix::vi_repeat_line(false);
    thalvix::vi_set_event(0x80020000u, 0x55, 3);

    const thalvix::ViState state = next();
    EXPECT_EQ(state.mode, &thalvix::guest_struct<OSViMode>(rdram(), kModeAddress));
    EXPECT_EQ(state.control, 0x202u);
    EXPECT_EQ(state.flags, thalvix::kViBlack);
    EXPECT_EQ(state.queue, 0x80020000u);
    EXPECT_EQ(state.message, 0x55u);
    EXPECT_EQ(state.retrace_count, 3u);
    EXPECT_EQ(thalvix::vi_get_next_framebuffer(), 0x80200000u);
    // Nothing has been swapped yet, so the current record still has the framebuffer of the reset
    // state, 0.
    EXPECT_EQ(thalvix::vi_get_current_framebuffer(), 0u);

    swap();
    EXPECT_EQ(thalvix::vi_get_current_framebuffer(), 0x80200000u);
    // The new next record starts as a copy of the new current one.
    EXPECT_EQ(thalvix::vi_get_next_framebuffer(), 0x80200000u);
    // The event settings are carried over by the swap as well, so they need not be set again for
    // each frame.
    EXPECT_EQ(next().retrace_count, 3u);
}

// Before an event is set the count is 1, not 0, and a swap keeps it.
TEST_F(Vi, RetraceCountStartsAtOneInBothRecords) {
    EXPECT_EQ(next().retrace_count, 1u);
    swap();
    EXPECT_EQ(next().retrace_count, 1u);
}

TEST_F(Vi, SetEventLogsWithProfilingOn) {
    test_support::ScopedEnvironment profiling("QX_PROF", "1");
    ::testing::internal::CaptureStderr();
    thalvix::vi_set_event(0x80020040u, 1, 1);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    profiling.set(nullptr);
    // The line names only the queue, in hex; the message and the retrace count are not logged.
    EXPECT_EQ(logged, "[prof] osViSetEvent -> mq 80020040\n");
}

struct PhysicalCase {
    std::uint32_t address;
    std::uint32_t physical;
};

class VirtualToPhysical : public ::testing::TestWithParam<PhysicalCase> {};

// Addresses from 0x80000000 to 0xBFFFFFFF lose their top three bits, so 0xA0000400 becomes 0x400.
// Others come back unchanged, including 0x7FFFFFFF and 0xC0000000, the nearest neighbours of that
// range on either side.
TEST_P(VirtualToPhysical, MasksKseg0AndKseg1Only) {
    EXPECT_EQ(thalvix::virtual_to_physical(GetParam().address), GetParam().physical);
}

INSTANTIATE_TEST_SUITE_P(Vi, VirtualToPhysical,
                         ::testing::Values(PhysicalCase{0x80000000u, 0}, PhysicalCase{0x80100000u, 0x00100000u},
                                           PhysicalCase{0x9FFFFFFFu, 0x1FFFFFFFu}, PhysicalCase{0xA0000400u, 0x400u},
                                           PhysicalCase{0xBFFFFFFFu, 0x1FFFFFFFu},
                                           PhysicalCase{0x7FFFFFFFu, 0x7FFFFFFFu},
                                           PhysicalCase{0xC0000000u, 0xC0000000u},
                                           PhysicalCase{0x00100000u, 0x00100000u}));

} // namespace
