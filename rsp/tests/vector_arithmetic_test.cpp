// The console's documented results of the vector arithmetic, one lane value at a time,
// checked on the interpreter and on the per-lane reference model alike.

#include <gtest/gtest.h>

#include <array>

#include "vector_differential.h"
#include "vector_reference.h"

namespace rsp_test {
namespace {

// Flag bits of one lane.
constexpr unsigned CO = 1, NE = 2, LE = 4, GE = 8, CE = 16;

// Lies outside both 0..0xFFFF and the flag masks 0..31, so it cannot collide with a real
// expectation. This is why the expected slices and flags are int.
constexpr int kAny = -1;
using Acc = std::array<int, 3>; // acc_high, acc_mid, acc_low; kAny where not checked
constexpr Acc kNoAcc = {kAny, kAny, kAny};

// One row of a table: the inputs, the expected vd and, where given, the expected accumulator and
// flags. The tables fill it by position, with the expected state ahead of the starting state, so
// reordering the members would silently change what the rows mean. A row that stops after vd
// checks only vd and starts from a zero accumulator and clear flags.
struct LaneCase {
    const char* what;
    unsigned funct;
    std::uint16_t s;
    std::uint16_t t;
    std::uint16_t vd;
    Acc acc_after = kNoAcc;
    int flags_after = kAny;
    Acc acc_before = {0, 0, 0};
    unsigned flags_before = 0;
};

// Packs the five flags into one mask, so a single comparison covers them all and a mismatch shows
// up as a sum of the bits above.
unsigned flags_of_lane(const ReferenceVectorUnit& u, unsigned k) {
    return (u.vco_low[k] ? CO : 0) | (u.vco_high[k] ? NE : 0) | (u.vcc_low[k] ? LE : 0) | (u.vcc_high[k] ? GE : 0) |
           (u.vce[k] ? CE : 0);
}

// Puts the same operands, accumulator and flags into all eight lanes, so one row exercises each
// lane alike. The tables therefore cannot show lanes being mixed up; the tests on VMRG and on
// element selection use different values per lane.
ReferenceVectorUnit case_input(const LaneCase& c) {
    ReferenceVectorUnit u;
    u.regs[1].fill(c.s);
    u.regs[2].fill(c.t);
    // A filler for the destination that no table expects, so an operation that leaves vd unwritten
    // shows up.
    u.regs[3].fill(0x5A5A);
    for (unsigned k = 0; k < 8; k++) {
        // kAny has no special meaning in a starting state: the cast would turn it into 0xFFFF.
        u.acc[k] = acc_of(static_cast<std::uint16_t>(c.acc_before[0]), static_cast<std::uint16_t>(c.acc_before[1]),
                          static_cast<std::uint16_t>(c.acc_before[2]));
        u.vco_low[k] = c.flags_before & CO;
        u.vco_high[k] = c.flags_before & NE;
        u.vcc_low[k] = c.flags_before & LE;
        u.vcc_high[k] = c.flags_before & GE;
        u.vce[k] = c.flags_before & CE;
    }
    return u;
}

// Works on the reference layout for both sides; the interpreter's state is converted before it
// gets here. Register 3 must be the destination used by the caller.
void expect_case(const LaneCase& c, const ReferenceVectorUnit& after, const char* side) {
    for (unsigned k = 0; k < 8; k++) {
        SCOPED_TRACE(::testing::Message() << side << ": " << c.what << ", lane " << k);
        EXPECT_EQ(after.regs[3][k], c.vd);
        const std::uint16_t slices[3] = {acc_high_of(after.acc[k]), acc_mid_of(after.acc[k]), acc_low_of(after.acc[k])};
        for (unsigned i = 0; i < 3; i++) {
            // Slices are skipped one by one, so a row can pin acc_low alone, as {kAny, kAny,
            // 0x8000} does for VLT.
            if (c.acc_after[i] != kAny) {
                EXPECT_EQ(slices[i], c.acc_after[i]) << "accumulator slice " << i << " (0 high, 1 mid, 2 low)";
            }
        }
        // All five flags are compared at once, so a row that gives flags also states which of the
        // old ones survive.
        if (c.flags_after != kAny) {
            EXPECT_EQ(flags_of_lane(after, k), static_cast<unsigned>(c.flags_after))
                << "flags (1 VCO carry, 2 VCO ne, 4 VCC low, 8 VCC high, 16 VCE)";
        }
    }
}

// Runs each row twice from the same input, once on the interpreter and once on the model, and
// holds both to the same literal values. A mistake shared by the two would still fail against the
// table. ASSERT_TRUE returns from this function, so a rejected operation ends the remaining rows
// of the table.
void check_cases(const std::vector<LaneCase>& cases) {
    for (const LaneCase& c : cases) {
        const ReferenceVectorUnit input = case_input(c);

        rsp::RspVectorUnit unit = to_interpreter(input);
        // Destination 3, sources 1 and 2 as filled by case_input, and selector 0, which pairs lane
        // k with lane k.
        ASSERT_TRUE(interpreter_vector_op(unit, vector_word(c.funct, 3, 1, 2, 0))) << c.what;
        expect_case(c, to_reference(unit), "interpreter");

        // The model changes its unit in place, so it gets a copy of its own.
        ReferenceVectorUnit model = input;
        ASSERT_TRUE(reference_vector_op(model, c.funct, 3, 1, 2, 0)) << c.what;
        expect_case(c, model, "reference");
    }
}

TEST(VectorMultiplyTest, DocumentedProducts) {
    // VMULF and VMULU build the same accumulator and differ in the clamp: 0x80008000 gives 0x7FFF
    // signed and 0xFFFF unsigned. For -1 x 1 the rounded product is -2 + 32768 = 0x7FFE, so
    // acc_mid and both results are 0. VMUDM and VMUDN also share a product here, -65535, but take
    // acc_mid (0xFFFF) and acc_low (0x0001). The last row sets all flags and expects them back.
    check_cases({
        {"VMULF 0x8000 x 0x8000 clamps", VMULF, 0x8000, 0x8000, 0x7FFF, {0x0000, 0x8000, 0x8000}},
        {"VMULU 0x8000 x 0x8000", VMULU, 0x8000, 0x8000, 0xFFFF, {0x0000, 0x8000, 0x8000}},
        {"VMULF 0x8000 x 0x7FFF", VMULF, 0x8000, 0x7FFF, 0x8001, {0xFFFF, 0x8001, 0x8000}},
        {"VMULF -1 x 1", VMULF, 0xFFFF, 0x0001, 0x0000, {0x0000, 0x0000, 0x7FFE}},
        {"VMULU -1 x 1", VMULU, 0xFFFF, 0x0001, 0x0000, {0x0000, 0x0000, 0x7FFE}},
        {"VMULF 0 x 0 keeps the rounding constant", VMULF, 0, 0, 0, {0x0000, 0x0000, 0x8000}},
        {"VMUDL 0xFFFF x 0xFFFF", VMUDL, 0xFFFF, 0xFFFF, 0xFFFE, {0x0000, 0x0000, 0xFFFE}},
        {"VMUDL 0x0100 x 0x0100", VMUDL, 0x0100, 0x0100, 0x0001, {0x0000, 0x0000, 0x0001}},
        {"VMUDM -1 x 65535", VMUDM, 0xFFFF, 0xFFFF, 0xFFFF, {0xFFFF, 0xFFFF, 0x0001}},
        {"VMUDN 65535 x -1", VMUDN, 0xFFFF, 0xFFFF, 0x0001, {0xFFFF, 0xFFFF, 0x0001}},
        {"VMUDH 0x0100 x 0x0100 clamps", VMUDH, 0x0100, 0x0100, 0x7FFF, {0x0001, 0x0000, 0x0000}},
        {"VMUDH 0x8000 x 1", VMUDH, 0x8000, 0x0001, 0x8000, {0xFFFF, 0x8000, 0x0000}},
        {"VMUDH 0x8000 x 0x8000", VMUDH, 0x8000, 0x8000, 0x7FFF, {0x4000, 0x0000, 0x0000}},
        {"multiplies keep the flags",
         VMULF,
         3,
         4,
         0,
         kNoAcc,
         CO | NE | LE | GE | CE,
         {1, 2, 3},
         CO | NE | LE | GE | CE},
    });
}

TEST(VectorMultiplyTest, VmulqRoundsNegativeProductsAndClearsTheLowBits) {
    // The accumulator holds the adjusted product in its upper two slices, while vd holds half of
    // it, clamped, with the low four bits cleared. 100 x 3 leaves 300 = 0x012C in acc_mid; half is
    // 150 = 0x96, which becomes 0x90. For -32 x 1 the adjusted product is -1, its half rounds down
    // to -1, and clearing the bits gives 0xFFF0.
    check_cases({
        {"0x8000 x 0x8000 saturates", VMULQ, 0x8000, 0x8000, 0x7FF0, {0x4000, 0x0000, 0x0000}},
        {"0x8000 x 0x7FFF", VMULQ, 0x8000, 0x7FFF, 0x8000, {0xC000, 0x801F, 0x0000}},
        {"-1 x 1 rounds to 30", VMULQ, 0xFFFF, 0x0001, 0x0000, {0x0000, 0x001E, 0x0000}},
        {"-32 x 1 rounds to -1", VMULQ, 0xFFE0, 0x0001, 0xFFF0, {0xFFFF, 0xFFFF, 0x0000}},
        {"100 x 3", VMULQ, 100, 3, 0x0090, {0x0000, 0x012C, 0x0000}},
        {"flags untouched, acc_low cleared", VMULQ, 7, 7, 0x0010, {0, 49, 0}, CO | LE | CE, {9, 9, 9}, CO | LE | CE},
    });
}

TEST(VectorMultiplyAccumulateTest, DocumentedSums) {
    // Rows with zero operands add nothing, so they test the clamp on a chosen accumulator, at and
    // beside its limits. The others follow the sum: VMADL 0x0100 x 0x0100 adds 1 to
    // 0x0000FFFFFFFF, which carries into acc_high and lands above 2^31, so vd is 0xFFFF. VMADM
    // adds 0x7FFE8001 to 0x7FFF0000 and gets 0xFFFD8001, which clamps to 0x7FFF. VMADH adds at bit
    // 16 and up, so acc_low stays 0x1234.
    check_cases({
        {"VMACF 0x8000 x 0x8000 adds +2^31", VMACF, 0x8000, 0x8000, 0x7FFF, {0x0000, 0x8000, 0x0000}},
        {"VMACU 0x8000 x 0x8000", VMACU, 0x8000, 0x8000, 0xFFFF, {0x0000, 0x8000, 0x0000}},
        {"VMACF -1 x 1 has no rounding", VMACF, 0xFFFF, 0x0001, 0xFFFF, {0xFFFF, 0xFFFF, 0xFFFE}},
        {"VMACU -1 x 1", VMACU, 0xFFFF, 0x0001, 0x0000, {0xFFFF, 0xFFFF, 0xFFFE}},
        {"VMACF wraps the accumulator", VMACF, 1, 1, 0x8000, {0x8000, 0x0000, 0x0001}, kAny, {0x7FFF, 0xFFFF, 0xFFFF}},
        {"VMADH wraps", VMADH, 0x8000, 0x8000, 0x8000, {0x8000, 0x0000, 0x0000}, kAny, {0x4000, 0, 0}},
        {"VMADH keeps acc_low", VMADH, 1, 1, 0x7FFF, {0x0000, 0x8000, 0x1234}, kAny, {0x0000, 0x7FFF, 0x1234}},
        {"VMADL carries through both slices",
         VMADL,
         0x0100,
         0x0100,
         0xFFFF,
         {0x0001, 0x0000, 0x0000},
         kAny,
         {0x0000, 0xFFFF, 0xFFFF}},
        {"VMADL adds 0xFFFE", VMADL, 0xFFFF, 0xFFFF, 0xFFFE, {0x0000, 0x7FFF, 0xFFFE}, kAny, {0x0000, 0x7FFF, 0x0000}},
        {"low clamp above 2^31", VMADL, 0, 0, 0xFFFF, {0x0000, 0x8000, 0x1234}, kAny, {0x0000, 0x8000, 0x1234}},
        {"low clamp at -2^31", VMADL, 0, 0, 0x1234, {0xFFFF, 0x8000, 0x1234}, kAny, {0xFFFF, 0x8000, 0x1234}},
        {"low clamp below -2^31", VMADL, 0, 0, 0x0000, {0xFFFF, 0x7FFF, 0x1234}, kAny, {0xFFFF, 0x7FFF, 0x1234}},
        {"VMADN low clamp above 2^31", VMADN, 0, 0, 0xFFFF, kNoAcc, kAny, {0x0000, 0x8000, 0x1234}},
        {"VMADN low clamp at -2^31", VMADN, 0, 0, 0x1234, kNoAcc, kAny, {0xFFFF, 0x8000, 0x1234}},
        {"VMADN low clamp below -2^31", VMADN, 0, 0, 0x0000, kNoAcc, kAny, {0xFFFF, 0x7FFF, 0x1234}},
        {"VMADN carries into the middle",
         VMADN,
         1,
         1,
         0xFFFF,
         {0x0000, 0x8000, 0x0000},
         kAny,
         {0x0000, 0x7FFF, 0xFFFF}},
        {"unsigned clamp, high positive", VMACU, 0, 0, 0xFFFF, kNoAcc, kAny, {0x0001, 0x0000, 0x0000}},
        {"unsigned clamp, negative", VMACU, 0, 0, 0x0000, kNoAcc, kAny, {0xFFFF, 0x0000, 0x0000}},
        {"unsigned clamp, 2^31", VMACU, 0, 0, 0xFFFF, kNoAcc, kAny, {0x0000, 0x8000, 0x0000}},
        {"unsigned clamp, in range", VMACU, 0, 0, 0x7FFF, kNoAcc, kAny, {0x0000, 0x7FFF, 0x0000}},
        {"VMADM signed clamp", VMADM, 0x7FFF, 0xFFFF, 0x7FFF, {0x0000, 0xFFFD, 0x8001}, kAny, {0x0000, 0x7FFF, 0x0000}},
        {"accumulating keeps the flags", VMADN, 1, 1, 1, kNoAcc, NE | GE, {0, 0, 0}, NE | GE},
    });
}

TEST(VectorAddSubtractTest, DocumentedSumsAndCarries) {
    // Expects the upper two slices to be those of `before`: these operations may replace acc_low
    // only.
    auto low = [](int value) { return Acc{0x1111, 0x2222, value}; };
    const Acc before = {0x1111, 0x2222, 0x3333};
    // vd and acc_low are given separately because VADD, VSUB and VABS clamp the first and wrap the
    // second: 0x8000 - 1 with a borrow leaves 0x7FFE in acc_low and 0x8000 in vd. VADD and VSUB
    // use the carry and clear VCO, and VABS leaves it alone. VADDC and VSUBC replace VCO without
    // reading it: 0x7FFF + 1 with the carry set is still 0x8000.
    check_cases({
        {"VADD saturates", VADD, 0x7FFF, 0x0001, 0x7FFF, low(0x8000), 0, before},
        {"VADD with carry saturates", VADD, 0x7FFF, 0x7FFF, 0x7FFF, low(0xFFFF), LE | GE | CE, before,
         CO | NE | LE | GE | CE},
        {"VADD saturates below", VADD, 0x8000, 0x8000, 0x8000, low(0x0000), 0, before},
        {"VADD with carry below", VADD, 0xFFFF, 0x8000, 0x8000, low(0x8000), 0, before, CO},
        {"VSUB with borrow saturates", VSUB, 0x0000, 0x7FFF, 0x8000, low(0x8000), 0, before, CO},
        {"VSUB 0x7FFF - 0x8000", VSUB, 0x7FFF, 0x8000, 0x7FFF, low(0xFFFF), 0, before},
        {"VSUB with borrow", VSUB, 0x7FFF, 0x7FFF, 0xFFFF, low(0xFFFF), LE, before, CO | NE | LE},
        {"VSUB with borrow below", VSUB, 0x8000, 0x0001, 0x8000, low(0x7FFE), 0, before, CO},
        {"VABS negative of 0x8000", VABS, 0xFFFF, 0x8000, 0x7FFF, low(0x8000), CO | NE, before, CO | NE},
        {"VABS negates", VABS, 0x8000, 5, 0xFFFB, low(0xFFFB), 0, before},
        {"VABS zero", VABS, 0, 0x1234, 0, low(0), CO, before, CO},
        {"VABS keeps", VABS, 1, 0x8000, 0x8000, low(0x8000), 0, before},
        {"VADDC carries", VADDC, 0xFFFF, 0x0001, 0x0000, low(0), CO | LE, before, NE | LE},
        {"VADDC 0x8000 + 0x8000", VADDC, 0x8000, 0x8000, 0x0000, low(0), CO, before},
        {"VADDC does not clamp", VADDC, 0x7FFF, 0x0001, 0x8000, low(0x8000), 0, before, CO | NE},
        {"VSUBC borrows", VSUBC, 0x0000, 0x0001, 0xFFFF, low(0xFFFF), CO | NE, before},
        {"VSUBC not equal", VSUBC, 0x0001, 0x0000, 0x0001, low(1), NE, before, CO},
        {"VSUBC equal", VSUBC, 0x4321, 0x4321, 0x0000, low(0), GE | CE, before, CO | NE | GE | CE},
        {"VSUBC compares unsigned", VSUBC, 0x7FFF, 0x8000, 0xFFFF, low(0xFFFF), CO | NE, before},
    });
}

TEST(VectorCompareTest, DocumentedOutcomes) {
    // Where S equals T, vd is the same whichever way the comparison goes, so the flags carry the
    // check. The rows with 5 and 5 step through the carry and ne combinations: VLT is true only
    // with both set, and VGE is false only then. VCO and the high VCC bit end clear even if they
    // were set, while VCE comes through unchanged.
    check_cases({
        {"VLT is signed", VLT, 0x8000, 0x7FFF, 0x8000, {kAny, kAny, 0x8000}, LE},
        {"VGE is signed", VGE, 0x8000, 0x7FFF, 0x7FFF, {kAny, kAny, 0x7FFF}, 0},
        {"VLT equal, carry and ne", VLT, 5, 5, 5, kNoAcc, LE | CE, {0, 0, 0}, CO | NE | GE | CE},
        {"VLT equal, carry only", VLT, 5, 5, 5, kNoAcc, CE, {0, 0, 0}, CO | CE},
        {"VLT equal, ne only", VLT, 5, 5, 5, kNoAcc, 0, {0, 0, 0}, NE | LE},
        {"VLT equal, no flags", VLT, 5, 5, 5, kNoAcc, 0},
        {"VGE equal, carry and ne", VGE, 5, 5, 5, kNoAcc, 0, {0, 0, 0}, CO | NE},
        {"VGE equal, ne only", VGE, 5, 5, 5, kNoAcc, LE, {0, 0, 0}, NE},
        {"VGE equal, no flags", VGE, 5, 5, 5, kNoAcc, LE},
        {"VEQ equal with ne", VEQ, 7, 7, 7, kNoAcc, 0, {0, 0, 0}, NE},
        {"VEQ equal, carry only", VEQ, 7, 7, 7, kNoAcc, LE, {0, 0, 0}, CO},
        {"VEQ unequal gives T", VEQ, 7, 8, 8, kNoAcc, 0},
        {"VNE equal with ne", VNE, 7, 7, 7, kNoAcc, LE, {0, 0, 0}, NE},
        {"VNE equal", VNE, 7, 7, 7, kNoAcc, 0, {0, 0, 0}, CO | GE},
        {"VNE unequal gives S", VNE, 7, 8, 7, kNoAcc, LE},
        {"VLT -1 < 1", VLT, 0xFFFF, 0x0001, 0xFFFF, kNoAcc, LE},
        {"VGE -1 < 1", VGE, 0xFFFF, 0x0001, 0x0001, kNoAcc, 0},
    });
}

TEST(VectorClipTest, VchSetsUpTheTest) {
    // With opposite signs the bound is -T: 0 against -1 sums to -1, so VCE is set, ne stays clear
    // and vd becomes 1. For 5 against 0x8000 the bound 32768 does not fit and wraps back to
    // 0x8000. With equal signs LE just reports a negative T: -7 against -3 sets it although S is
    // kept, because GE decides there.
    check_cases({
        {"1 against -1", VCH, 1, 0xFFFF, 1, {kAny, kAny, 1}, CO | LE | GE},
        {"0 against -1", VCH, 0, 0xFFFF, 1, kNoAcc, CO | LE | GE | CE},
        {"5 against 0x8000", VCH, 5, 0x8000, 0x8000, kNoAcc, CO | NE | LE | GE},
        {"0x7FFF against 0x8000", VCH, 0x7FFF, 0x8000, 0x8000, kNoAcc, CO | LE | GE | CE},
        {"0x8000 against 5", VCH, 0x8000, 5, 0xFFFB, kNoAcc, CO | NE | LE},
        {"100 against 50", VCH, 100, 50, 50, kNoAcc, NE | GE},
        {"30 against 50", VCH, 30, 50, 30, kNoAcc, NE},
        {"50 against 50", VCH, 50, 50, 50, kNoAcc, GE},
        {"-7 against -3", VCH, 0xFFF9, 0xFFFD, 0xFFF9, kNoAcc, NE | LE},
        {"input flags are ignored", VCH, 30, 50, 30, kNoAcc, NE, {0, 0, 0}, CO | LE | GE | CE},
    });
}

TEST(VectorClipTest, VclCompletesTheTest) {
    // The starting flags stand for what VCH would have left. For 3 and 1 with the carry, S + T = 4
    // is not zero, so S stays; with VCE added, a sum without carry-out is enough and vd becomes -1
    // = 0xFFFF. 0x8000 + 0x8000 wraps to zero but carries out, so LE stays clear. With ne set the
    // old decision stands: 5 against 6 gives 6 if GE was set. VCO and VCE end clear in each row.
    check_cases({
        {"carry, 3 and 1", VCL, 3, 1, 3, kNoAcc, 0, {0, 0, 0}, CO},
        {"carry and ext, 3 and 1", VCL, 3, 1, 0xFFFF, kNoAcc, LE, {0, 0, 0}, CO | CE},
        {"carry, 0xFFFE and 1", VCL, 0xFFFE, 1, 0xFFFE, kNoAcc, 0, {0, 0, 0}, CO},
        {"carry and ext, 0xFFFE and 1", VCL, 0xFFFE, 1, 0xFFFF, kNoAcc, LE, {0, 0, 0}, CO | CE},
        {"carry out of a zero sum", VCL, 0x8000, 0x8000, 0x8000, kNoAcc, 0, {0, 0, 0}, CO},
        {"no flags: unsigned ge", VCL, 0x8000, 0x7FFF, 0x7FFF, kNoAcc, GE},
        {"no flags: 1 below 0xFFFF", VCL, 1, 0xFFFF, 1, kNoAcc, 0},
        {"ne keeps a clear ge", VCL, 5, 6, 5, kNoAcc, 0, {0, 0, 0}, NE},
        {"ne keeps a set ge", VCL, 5, 6, 6, kNoAcc, GE, {0, 0, 0}, NE | GE},
        {"carry and ne keep le", VCL, 5, 6, 0xFFFA, kNoAcc, LE, {0, 0, 0}, CO | NE | LE},
    });
}

TEST(VectorClipTest, VcrUsesTheOnesComplement) {
    // For negative T and non-negative S the bound is ~T, one less than the -T of VCH: 2 against -5
    // gives 4, and 0 against 0x8000 gives 0x7FFF with no wrap. The first row starts with VCO and
    // VCE set to show that they are neither used nor kept.
    check_cases({
        {"5 against -3", VCR, 5, 0xFFFD, 5, kNoAcc, GE, {0, 0, 0}, CO | NE | CE},
        {"2 against -5", VCR, 2, 0xFFFB, 4, kNoAcc, LE | GE},
        {"7 against 3", VCR, 7, 3, 3, kNoAcc, GE},
        {"2 against 3", VCR, 2, 3, 2, kNoAcc, 0},
        {"-7 against -3", VCR, 0xFFF9, 0xFFFD, 0xFFF9, kNoAcc, LE},
        {"0 against 0x8000", VCR, 0, 0x8000, 0x7FFF, kNoAcc, LE | GE},
        {"0 against -1", VCR, 0, 0xFFFF, 0, kNoAcc, LE | GE},
    });
}

TEST(VectorLogicTest, ResultsAndWhatTheyLeave) {
    const Acc before = {0x1111, 0x2222, 0x3333};
    // A mixture with GE left out, so that setting a flag and clearing one would both be noticed.
    const unsigned flags = CO | NE | LE | CE;
    auto low = [](int value) { return Acc{0x1111, 0x2222, value}; };
    // The logic operations must return the flags as they were. The VMRG rows differ: VMRG picks S
    // where the low VCC bit is set, clears both VCO bits and keeps VCC and VCE.
    check_cases({
        {"VNAND", VNAND, 0xFFFF, 0xFFFF, 0, low(0), flags, before, flags},
        {"VNOR", VNOR, 0, 0, 0xFFFF, low(0xFFFF), flags, before, flags},
        {"VNXOR of equal values", VNXOR, 0x1234, 0x1234, 0xFFFF, low(0xFFFF), flags, before, flags},
        {"VXOR of equal values", VXOR, 0x1234, 0x1234, 0, low(0), flags, before, flags},
        {"VAND", VAND, 0x0FF0, 0x3C3C, 0x0C30, low(0x0C30), flags, before, flags},
        {"VOR", VOR, 0x0FF0, 0x3C3C, 0x3FFC, low(0x3FFC), flags, before, flags},
        {"VMRG after task start takes T", VMRG, 1, 2, 2, low(2), 0, before},
        {"VMRG clears VCO only", VMRG, 1, 2, 1, low(1), LE | GE | CE, before, CO | NE | LE | GE | CE},
    });
}

TEST(VectorLogicTest, VmrgChoosesLaneByLane) {
    ReferenceVectorUnit input;
    // The upper digit names the source and the lower one the lane, so a wrong result shows which
    // register and lane it came from.
    input.regs[1] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    input.regs[2] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
    input.vcc_low = {true, false, true, false, false, false, false, true};
    // Set in all lanes, so choosing by the high VCC bits would give S everywhere and fail.
    input.vcc_high.fill(true);
    input.vce[4] = true;
    input.vco_low.fill(true);
    input.vco_high.fill(true);

    rsp::RspVectorUnit unit = to_interpreter(input);
    ASSERT_TRUE(interpreter_vector_op(unit, vector_word(VMRG, 3, 1, 2, 0)));
    ReferenceVectorUnit model = input;
    ASSERT_TRUE(reference_vector_op(model, VMRG, 3, 1, 2, 0));

    // Both sides are held to the same literals, here with a different choice in neighbouring
    // lanes.
    for (const ReferenceVectorUnit& after : {to_reference(unit), model}) {
        EXPECT_EQ(after.regs[3], (LaneVector{0x10, 0x21, 0x12, 0x23, 0x24, 0x25, 0x26, 0x17}));
        for (unsigned k = 0; k < 8; k++) {
            EXPECT_EQ(acc_low_of(after.acc[k]), after.regs[3][k]);
        }
        EXPECT_EQ(after.vco_low, (std::array<bool, 8>{}));
        EXPECT_EQ(after.vco_high, (std::array<bool, 8>{}));
        EXPECT_EQ(after.vcc_low, input.vcc_low);
        EXPECT_EQ(after.vcc_high, input.vcc_high);
        EXPECT_EQ(after.vce, input.vce);
    }
}

// vd may name a source: every operation gives the same result as with a third register.
TEST(VectorArithmeticTest, DestinationMayNameASource) {
    ReferenceVectorUnit input;
    // Each lane pairs different values, among them the signed extremes in both orders, -1 with 1,
    // and zero.
    input.regs[1] = {0x8000, 0x7FFF, 0xFFFF, 0x0001, 0x1234, 0xFEDC, 0x0000, 0x4000};
    input.regs[2] = {0x7FFF, 0x8000, 0x0001, 0xFFFF, 0xFEDC, 0x1234, 0x4000, 0x0000};
    // The three low bits of k drive three flags, so the eight lanes cover all their combinations.
    for (unsigned k = 0; k < 8; k++) {
        // 0x7FFF in acc_mid puts the accumulator just under 2^31, where small additions reach the
        // clamps.
        input.acc[k] = acc_of(0x0000, 0x7FFF, static_cast<std::uint16_t>(0x1111 * k));
        input.vco_low[k] = k & 1;
        input.vco_high[k] = k & 2;
        input.vcc_low[k] = k & 4;
    }
    for (const unsigned funct : computational_functs()) {
        if (funct == VMOV || funct == VNOP) {
            continue; // VMOV writes one lane and has no vs register; VNOP writes nothing
        }
        // Straight lanes, the odd lane of each pair, and lane 1 for all. In the last two a lane of
        // vt feeds several results, so writing vd too early would spoil later lanes when vd is 2.
        for (const unsigned e : {0u, 3u, 9u}) {
            rsp::RspVectorUnit separate = to_interpreter(input);
            ASSERT_TRUE(interpreter_vector_op(separate, vector_word(funct, 3, 1, 2, e)));
            // The runs with vd 1 and 2 start from the same input as the run with register 3, whose
            // result is the yardstick.
            for (const unsigned vd : {1u, 2u}) {
                rsp::RspVectorUnit aliased = to_interpreter(input);
                aliased.vregs[3] = aliased.vregs[vd];
                ASSERT_TRUE(interpreter_vector_op(aliased, vector_word(funct, vd, 1, 2, e)));
                EXPECT_EQ(aliased.vregs[vd], separate.vregs[3]) << "funct " << funct << " e " << e << " vd " << vd;
                EXPECT_EQ(aliased.acc_low, separate.acc_low) << "funct " << funct << " e " << e << " vd " << vd;
            }
        }
    }
}

TEST(VectorArithmeticTest, ElementSelectionBroadcastsAndPairs) {
    ReferenceVectorUnit input;
    // Both registers differ in each lane, so reading a wrong lane changes the product.
    input.regs[1] = {100, 200, 300, 400, 500, 600, 700, 800};
    input.regs[2] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        unsigned e;
        LaneVector expected; // VMULQ: s * t / 2, low bits cleared
    };
    // With selector 9 each lane multiplies by 2, so lane 0 is 100 * 2 / 2 = 0x64, cut to 0x60.
    // With selector 2 each pair uses its even lane: lane 3 takes the 3 from lane 2, and 400 * 3 /
    // 2 = 600 = 0x258 becomes 0x250.
    for (const Case& c : {Case{9, {0x0060, 0x00C0, 0x0120, 0x0190, 0x01F0, 0x0250, 0x02B0, 0x0320}},
                          Case{2, {0x0030, 0x0060, 0x01C0, 0x0250, 0x04E0, 0x05D0, 0x0990, 0x0AF0}}}) {
        rsp::RspVectorUnit unit = to_interpreter(input);
        ASSERT_TRUE(interpreter_vector_op(unit, vector_word(VMULQ, 3, 1, 2, c.e)));
        EXPECT_EQ(to_reference(unit).regs[3], c.expected) << "selector " << c.e;
    }
}

} // namespace
} // namespace rsp_test
