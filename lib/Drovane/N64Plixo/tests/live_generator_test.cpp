/*
 * Checks generated host code by running it: a test drives a LiveGenerator through emit calls,
 * finish() puts the result in a LiveCodeModule, and the test calls the module's functions with a
 * small RDRAM buffer and a register context. The handlers given to the generator append text to
 * g_events, so a test reads which path ran, and in what order, from that list and from the
 * registers. The fixture resets the shared globals before each test. The order matters: emit the
 * functions, finish, patch calls where a test needs it, then run.
 */
#include <N64Plixo/context.h>
#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <test_support/exact_output.h>
#include <test_support/stdout_to_stderr.h>

#include "support/recorded_operations.h"

#include <cfenv>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace N64Plixo {
namespace {

using ::testing::ElementsAre;

// What the natives that generated code reaches have seen, in order.
std::vector<std::string> g_events;
// Set by the fixture to its own buffer. The natives compare the pointer they receive with it, so
// generated code that passes on a wrong RDRAM base shows up as a different event text.
uint8_t* g_expected_rdram = nullptr;

void record(const std::string& event) {
    g_events.push_back(event);
}

// Adds one to r2 on each call, so r2 doubles as a count of native calls. Loops and call tests
// below rely on that count starting from 0.
void called_native(uint8_t* rdram, plixo_context* ctx) {
    record(rdram == g_expected_rdram ? "native" : "native with a wrong RDRAM base");
    ctx->r2 += 1;
}

// Answers any address with the same native, so targets need not exist and odd values such as
// 0x80000001 can serve as plain markers. One lookup call that runs therefore leaves two events:
// "lookup XXXXXXXX", then "native".
plixo_func* lookup(uint32_t vram) {
    char text[32];
    std::snprintf(text, sizeof text, "lookup %08X", vram);
    record(text);
    return &called_native;
}

void record_hook(uint8_t*, plixo_context*, uintptr_t slot) {
    record("hook " + std::to_string(slot));
}

void record_event(uint8_t*, plixo_context*, uint32_t index) {
    record("event " + std::to_string(index));
}

void record_pause(uint8_t* rdram) {
    record(rdram == g_expected_rdram ? "pause" : "pause with a wrong RDRAM base");
}

void record_syscall(uint8_t*, plixo_context*, uint32_t vram) {
    char text[32];
    std::snprintf(text, sizeof text, "syscall %08X", vram);
    record(text);
}

// Thrown in place of ending the process when a jump leaves its table. The function name is copied
// into a string, so the exception does not depend on the lifetime of the pointer it was given.
struct SwitchLeft {
    std::string function;
    uint32_t jump_vram, table_vram;
};

// Never returns to the generated code that called it; the exception has to unwind through that
// code to reach the test's catch.
void throwing_switch_error(const char* function, uint32_t jump_vram, uint32_t table_vram) {
    throw SwitchLeft{function, jump_vram, table_vram};
}

// Leaves the hook lists and the syscall handler unset. run_hook is thus reached only in tests that
// fill entry_hooks or return_hooks, and a syscall is refused unless a test supplies
// syscall_handler.
LiveGeneratorSetup test_setup() {
    LiveGeneratorSetup setup;
    setup.cop0_status_write = &cop0_status_write;
    setup.cop0_status_read = &cop0_status_read;
    setup.switch_error = &throwing_switch_error;
    setup.do_break = &do_break;
    setup.get_function = &lookup;
    setup.pause_self = &record_pause;
    setup.trigger_event = &record_event;
    setup.run_hook = &record_hook;
    return setup;
}

// Puts the functions 0x100 bytes apart from 0x80000400, so index 2 is at 0x80000600. Tests that
// expect a call to be looked up by address depend on this spacing.
Context context_with(std::size_t function_count) {
    Context context;
    context.sections.push_back({});
    context.sections[0].ram = 0x80000000;
    for (std::size_t i = 0; i < function_count; ++i) {
        Function f;
        f.vram = 0x80000400 + 0x100 * static_cast<uint32_t>(i);
        f.name = "func_" + std::to_string(i);
        context.functions.push_back(f);
    }
    return context;
}

// Fills in the two source registers alone; rd, the immediate and the relocation keep their
// defaults, which is enough for a branch on registers.
DecodedInstruction regs(uint32_t rs, uint32_t rt) {
    DecodedInstruction instr;
    instr.rs = rs;
    instr.rt = rt;
    return instr;
}

class LiveGeneratorTest : public ::testing::Test {
protected:
    // The globals outlive a test, so both are renewed here: the events would otherwise carry over,
    // and the expected base would point into the buffer of a fixture that is gone.
    void SetUp() override {
        g_events.clear();
        g_expected_rdram = rdram_;
        plixo_context_init(&ctx_);
    }

    // An index past the end throws from at(). A function that was reserved but not emitted has a
    // null entry, so it must not be run.
    void run(std::size_t index) { module_.functions.at(index)(rdram_, &ctx_); }

    // Call it once, after the last emit_function_end. Tests wrap it in ASSERT_TRUE because a
    // failed batch has no functions, and a run after it would have nothing to call.
    bool finish(LiveGenerator& generator) {
        generator.finish(module_);
        return module_.good;
    }

    // The natives here compare or ignore this pointer and do not read through it, so a few bytes
    // are enough.
    uint8_t rdram_[64] = {};
    plixo_context ctx_{};
    LiveCodeModule module_;
    // Four functions, at 0x80000400 to 0x80000700. A test that changes the context, such as
    // marking a function ignored, must do so before it emits the code that depends on it.
    Context context_ = context_with(4);
};

// Each case becomes its own function whose only work is a lookup inside the branch. Two events
// mean the condition held; none means the body was skipped.
TEST_F(LiveGeneratorTest, BranchesFollowEveryConditionSignedAndUnsigned) {
    struct Case {
        BinaryOpKind op;
        UnaryOpKind wrap;
        int64_t a, b;
        bool holds;
    };
    // The same operands appear with and without the SIGNED wrap to separate the two orders. As
    // signed values -1 < 0 holds; unwrapped, -1 is 0xFFFFFFFFFFFFFFFF and the same LT fails, while
    // GE holds.
    const Case cases[] = {
        {BinaryOpKind::EQ, UnaryOpKind::NONE, 3, 3, true},     {BinaryOpKind::NE, UnaryOpKind::NONE, 3, 3, false},
        {BinaryOpKind::LT, UnaryOpKind::SIGNED, -1, 0, true},  {BinaryOpKind::LT, UnaryOpKind::NONE, -1, 0, false},
        {BinaryOpKind::LE, UnaryOpKind::SIGNED, 0, 0, true},   {BinaryOpKind::GT, UnaryOpKind::SIGNED, 0, -1, true},
        {BinaryOpKind::GT, UnaryOpKind::NONE, 0, -1, false},   {BinaryOpKind::GE, UnaryOpKind::NONE, -1, 0, true},
        {BinaryOpKind::GE, UnaryOpKind::SIGNED, -1, 0, false},
    };
    LiveGenerator generator(std::size(cases), test_setup());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        generator.emit_function_start("branch", i);
        // The wrap is placed on the first operand only, the second stays NONE, so the first one
        // has to decide whether the whole comparison is signed.
        BranchCondition condition{
            cases[i].op, {cases[i].wrap, UnaryOpKind::NONE, OperandKind::Rs, OperandKind::Rt}, false, false};
        generator.emit_branch_open(condition, regs(4, 5));
        generator.emit_lookup_call(0x80001000);
        generator.emit_branch_end();
        generator.emit_return(context_, i);
        generator.emit_function_end();
    }
    ASSERT_TRUE(finish(generator));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        g_events.clear();
        ctx_.r4 = static_cast<uint64_t>(cases[i].a);
        ctx_.r5 = static_cast<uint64_t>(cases[i].b);
        run(i);
        EXPECT_EQ(g_events.size(), cases[i].holds ? 2u : 0u) << "case " << i;
    }
}

// Covers a goto emitted before its label, which must be resolved later, and one emitted after it,
// which can bind at once.
TEST_F(LiveGeneratorTest, GotosReachLabelsDefinedBeforeAndAfterThem) {
    LiveGenerator generator(1, test_setup());
    // r2 counts down from r4 through a backward goto; the forward goto skips a lookup.
    generator.emit_function_start("loop", 0);
    generator.emit_goto("L_80000420");
    // Lies between the goto and its label, so it must not run. A lookup of DEAD0000 among the
    // events would mean that the forward goto fell through.
    generator.emit_lookup_call(0xDEAD0000);
    generator.emit_label("L_80000420");
    // Two labels with no code between them share one position, and both names have to work: the
    // forward goto uses the first, the loop uses this one.
    generator.emit_label("L_80000424");
    generator.emit_lookup_call(0x80001000); // r2 += 1 in the native
    BranchCondition condition{
        BinaryOpKind::NE, {UnaryOpKind::NONE, UnaryOpKind::NONE, OperandKind::Rs, OperandKind::Rt}, false, false};
    DecodedInstruction instr = regs(2, 4);
    // Jumps back while r2 differs from r4. With r4 = 3 the native raises r2 to 1, 2 and 3, so the
    // body runs three times and the branch is not taken on the third.
    generator.emit_branch_open(condition, instr);
    generator.emit_goto("L_80000424");
    generator.emit_branch_end();
    generator.emit_return(context_, 0);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));
    ctx_.r4 = 3;
    run(0);
    EXPECT_EQ(ctx_.r2, 3u);
    EXPECT_THAT(g_events,
                ElementsAre("lookup 80001000", "native", "lookup 80001000", "native", "lookup 80001000", "native"));
}

TEST_F(LiveGeneratorTest, ManyLabelsBindInTheirOwnFunction) {
    // 200 labels visited in the order 0, 7, 14, ... (mod 200): most gotos wait for a label
    // further on, the others bind to one already placed. The second function reuses a name of
    // the first and must bind to its own label.
    constexpr uint32_t kLabels = 200;
    // Shares no factor with 200, so stepping by it modulo 200 visits each label exactly once
    // before it would return to label 0. A new label count or stride must keep that property.
    constexpr uint32_t kStride = 7;
    const auto name = [](uint32_t i) {
        char text[16];
        std::snprintf(text, sizeof text, "L_%08X", 0x80000400 + 4 * i);
        return std::string(text);
    };
    LiveGenerator generator(2, test_setup());
    generator.emit_function_start("chain", 0);
    generator.emit_goto(name(0));
    // The label visited last: 7 * 199 mod 200 = 193. Its regular successor would be (193 + 7) mod
    // 200 = 0, which would start the chain again without end, so this one leaves to "end" instead.
    const uint32_t last = (kStride * (kLabels - 1)) % kLabels;
    for (uint32_t i = 0; i < kLabels; ++i) {
        generator.emit_label(name(i));
        generator.emit_lookup_call(0x80100000 + i);
        // For i up to 192 the target lies further on, as 0 goes to 7. From 194 on it wraps to a
        // label already placed: 194 goes to 1.
        generator.emit_goto(i == last ? std::string("end") : name((i + kStride) % kLabels));
    }
    generator.emit_label("end");
    generator.emit_return(context_, 0);
    generator.emit_function_end();

    generator.emit_function_start("reuse", 1);
    // "chain" has a label of this name too. Binding to that one would run lookups of the first
    // function, and falling through would record DEAD0000; the single lookup of 80200000 rules out
    // both.
    generator.emit_goto(name(5));
    generator.emit_lookup_call(0xDEAD0000);
    generator.emit_label(name(5));
    generator.emit_lookup_call(0x80200000);
    generator.emit_return(context_, 1);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));

    std::vector<std::string> expected;
    for (uint32_t k = 0; k < kLabels; ++k) {
        char text[32];
        // The k-th label visited is 7k mod 200, so the expected addresses follow the path of the
        // gotos, not the order in which the labels were emitted.
        std::snprintf(text, sizeof text, "lookup %08X", 0x80100000 + (kStride * k) % kLabels);
        expected.emplace_back(text);
        expected.emplace_back("native");
    }
    run(0);
    EXPECT_EQ(g_events, expected);
    g_events.clear();
    run(1);
    EXPECT_THAT(g_events, ElementsAre("lookup 80200000", "native"));
}

TEST_F(LiveGeneratorTest, LabelNamesAlikeInTheirFirstSixteenBytesBindToTheirOwnLabels) {
    // Names of 8, 9, 16 bytes and more that share all but their last byte, and longer ones that
    // share their first 16 bytes, some with the same length and differing only at the end,
    // enough of them that the table grows; visited in a
    // stride order so that gotos wait for labels and bind to placed ones. r2 counts the
    // labels visited: a goto bound to the wrong label cannot loop for long.
    std::vector<std::string> names = {"L_80000400",        "eight_ch",          "eight_cx",         "nine_char",
                                      "nine_chax",         "sixteen_chars_xx",  "sixteen_chars_xy", "sixteen_chars_xx1",
                                      "sixteen_chars_xx2", "sixteen_chars_xx12"};
    for (uint32_t i = 0; i < 40; ++i) {
        names.push_back(fmt::format("a_label_name_longer_than_sixteen_bytes_{:02}", i));
    }
    // Ten names plus forty gives 50, which shares no factor with the stride of 7. Adding names
    // must keep it so, or the chain would close before it has visited them all.
    const auto count = static_cast<uint32_t>(names.size());
    constexpr uint32_t kStride = 7;
    LiveGenerator generator(1, test_setup());
    generator.emit_function_start("alike", 0);
    generator.emit_goto(names[0]);
    // 7 * 49 mod 50 = 43, and 43 + 7 would wrap to label 0, so label 43 is the one that goes to
    // "end".
    const uint32_t last = (kStride * (count - 1)) % count;
    const BranchCondition at_limit{
        BinaryOpKind::EQ, {UnaryOpKind::NONE, UnaryOpKind::NONE, OperandKind::Rs, OperandKind::Rt}, false, false};
    for (uint32_t i = 0; i < count; ++i) {
        generator.emit_label(names[i]);
        generator.emit_lookup_call(0x80100000 + i);
        // Leaves as soon as r2 reaches the limit in r3. A goto bound to the wrong label could
        // otherwise form a cycle and hang the test; this way it stops after 50 lookups and the
        // comparison of events fails.
        generator.emit_branch_open(at_limit, regs(2, 3));
        generator.emit_goto("end");
        generator.emit_branch_end();
        generator.emit_goto(i == last ? std::string("end") : names[(i + kStride) % count]);
    }
    generator.emit_label("end");
    generator.emit_return(context_, 0);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));
    // Equal to the number of labels, so a correct chain reaches the limit exactly at its last
    // label. A smaller value would cut the expected events short.
    ctx_.r3 = count;

    std::vector<std::string> expected;
    for (uint32_t k = 0; k < count; ++k) {
        expected.push_back(fmt::format("lookup {:08X}", 0x80100000 + (kStride * k) % count));
        expected.emplace_back("native");
    }
    run(0);
    EXPECT_EQ(g_events, expected);
}

// The cases choose operands for which running the slot too early would flip the branch or change a
// register, so an error in the order is visible in v0 and v1 without inspecting the code.
TEST_F(LiveGeneratorTest, ADelaySlotOnBothPathsRunsOnceBeforeItsBranchOnlyWhenTheTestCannotSeeIt) {
    // Each function: a branch whose delay slot is copied onto both paths, then 100 into v0 on
    // the path falling through only. The slot runs before the branch's test where it writes
    // nothing the test reads; where it does, the test still sees the old value.
    using B = BinaryOpKind;
    using U = UnaryOpKind;
    using K = OperandKind;
    // Applies the wrap to both operands, unlike the branch conditions elsewhere, which wrap just
    // the first. It matters for the unsigned compare in function 2.
    const auto op = [](B kind, K out, K a, K b, U wrap = U::NONE) {
        return BinaryOperation{kind, out, {wrap, wrap, a, b}, false, false};
    };
    // Stores a negative immediate as its 16-bit pattern, so -3 becomes 0xFFFD. The ImmS16 operand
    // has to sign-extend it again for the addition to subtract 3.
    const auto ri = [](uint32_t rs, uint32_t rt, uint32_t rd = 0, int16_t imm = 0) {
        DecodedInstruction i = regs(rs, rt);
        i.rd = rd;
        i.imm16 = static_cast<uint16_t>(imm);
        return i;
    };
    const BranchCondition bne{B::NE, {U::NONE, U::NONE, K::Rs, K::Rt}, false, false};
    LiveGenerator generator(4, test_setup());
    // The branch, the slot on both paths, v0 = 100 when not taken, the label, then `after`.
    const auto shape = [&](std::size_t index, const DecodedInstruction& test, const std::function<void()>& slot,
                           const std::function<void()>& after) {
        const std::string label = "L_" + std::to_string(index);
        generator.emit_function_start("shape_" + std::to_string(index), index);
        generator.emit_branch_open(bne, test);
        // Emitted here for the taken path and again after the branch end for the other. At run
        // time one of the two copies takes effect, so the slot's addition must show exactly once.
        slot();
        generator.emit_goto(label);
        generator.emit_branch_end();
        slot();
        // Rs is r0, so this loads 100. Since it stands before the label, v0 tells the paths apart:
        // 100 when the branch fell through, still 0 when it was taken.
        generator.emit_binary_operation(op(B::ADD32, K::Rt, K::Rs, K::ImmS16), ri(0, 2, 0, 100));
        generator.emit_label(label);
        after();
        generator.emit_return(context_, index);
        generator.emit_function_end();
    };
    // 0: bne a0, a1; addiu a2, a2, 1 (nothing the test reads); v1 = a2 + a2.
    shape(
        0, regs(4, 5), [&] { generator.emit_binary_operation(op(B::ADD32, K::Rt, K::Rs, K::ImmS16), ri(6, 6, 0, 1)); },
        [&] { generator.emit_binary_operation(op(B::ADD32, K::Rd, K::Rs, K::Rt), ri(6, 6, 3)); });
    // 1: bne a0, a1; addiu a0, a0, 1 (the tested register); v1 = a0 + a0.
    shape(
        1, regs(4, 5), [&] { generator.emit_binary_operation(op(B::ADD32, K::Rt, K::Rs, K::ImmS16), ri(4, 4, 0, 1)); },
        [&] { generator.emit_binary_operation(op(B::ADD32, K::Rd, K::Rs, K::Rt), ri(4, 4, 3)); });
    // 2: sltu t0, a0, a1; bnez t0; addiu a1, a1, -3 (an operand of the compare the branch
    // makes itself: t0 is written again before anything reads it); v1 = a1.
    generator.emit_function_start("shape_2", 2);
    // Puts the result of the compare in t0, which the branch then tests against r0. The slot
    // changes a1, an operand of this compare, so the compare has to use a1 as it was before the
    // slot.
    generator.emit_binary_operation(op(B::LT, K::Rd, K::Rs, K::Rt, U::UNSIGNED), ri(4, 5, 8));
    generator.emit_branch_open(bne, regs(8, 0));
    generator.emit_binary_operation(op(B::ADD32, K::Rt, K::Rs, K::ImmS16), ri(5, 5, 0, -3));
    generator.emit_goto("L_2");
    generator.emit_branch_end();
    generator.emit_binary_operation(op(B::ADD32, K::Rt, K::Rs, K::ImmS16), ri(5, 5, 0, -3));
    generator.emit_binary_operation(op(B::ADD32, K::Rt, K::Rs, K::ImmS16), ri(0, 2, 0, 100));
    generator.emit_label("L_2");
    // Clears t0 on both paths, since it follows the label. The value of the compare is then not
    // needed after the branch.
    generator.emit_binary_operation(op(B::ADD32, K::Rd, K::Rs, K::Rt), ri(0, 0, 8));
    generator.emit_binary_operation(op(B::ADD32, K::Rd, K::Rs, K::Rt), ri(5, 0, 3));
    generator.emit_return(context_, 2);
    generator.emit_function_end();
    // 3: a loop, do { t1 += 1; } while (t1 != t2) with v0 += t1 in the slot (on the jump back
    // and once more on the way out).
    generator.emit_function_start("shape_3", 3);
    generator.emit_label("L_3");
    generator.emit_binary_operation(op(B::ADD32, K::Rt, K::Rs, K::ImmS16), ri(9, 9, 0, 1));
    generator.emit_branch_open(bne, regs(9, 10));
    // Adds the already raised t1 to v0 before the jump back. The copy after the branch end does
    // the same for the last round, so each value of t1 is added once.
    generator.emit_binary_operation(op(B::ADD32, K::Rd, K::Rs, K::Rt), ri(2, 9, 2));
    generator.emit_goto("L_3");
    generator.emit_branch_end();
    generator.emit_binary_operation(op(B::ADD32, K::Rd, K::Rs, K::Rt), ri(2, 9, 2));
    generator.emit_return(context_, 3);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));

    // 32-bit results are kept sign-extended in the 64-bit registers: 0x80000000 becomes
    // 0xFFFFFFFF80000000. Inputs and expected values both go through this, so a result left with a
    // wrong upper half fails.
    const auto sext = [](uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); };
    struct Case {
        std::size_t function;
        uint32_t a0, a1, a2, t1, t2;
        uint64_t v0, v1;
    };
    // Columns give the inputs, then v0 and v1. In {2, 5, 7, ...} 5 < 7 is taken, a1 then drops to
    // 4 and v1 is 4; testing after the slot would compare 5 < 4 and leave 100 in v0. In the last
    // row t1 becomes 0x7FFFFFFF, 0x80000000 and 0x80000001, where it equals t2 and the loop ends.
    const Case cases[] = {
        {0, 1, 2, 0x7FFFFFFF, 0, 0, 0, sext(0)},            // taken; a2 + 1 = 0x80000000, doubled wraps
        {0, 2, 2, 0x3FFFFFFF, 0, 0, 100, sext(0x80000000)}, // not taken
        {1, 1, 2, 0, 0, 0, 0, 4},                           // taken on the old a0 (a0 + 1 = a1)
        {1, 1, 1, 0, 0, 0, 100, 4},                         // not taken although a0 + 1 != a1
        {2, 5, 7, 0, 0, 0, 0, 4},                           // 5 < 7 taken, though 5 < 7 - 3 would not be
        {2, 5, 5, 0, 0, 0, 100, 2},                         // not taken, though 5 < 5 - 3 (unsigned wrap)
        {3, 0, 0, 0, 0x7FFFFFFE, 0x80000001, sext(0x7FFFFFFF) + sext(0x80000000) + sext(0x80000001),
         0}, // three rounds across the sign of the low word
    };
    for (const Case& c : cases) {
        // The taken path writes nothing to v0, so the 100 left by an earlier case would spoil the
        // 0 expected in a later one.
        plixo_context_init(&ctx_);
        ctx_.r4 = sext(c.a0);
        ctx_.r5 = sext(c.a1);
        ctx_.r6 = sext(c.a2);
        ctx_.r9 = sext(c.t1);
        ctx_.r10 = sext(c.t2);
        run(c.function);
        const std::string which = "function " + std::to_string(c.function) + " a0 " + std::to_string(c.a0);
        // The loop adds in 32 bits, so its sum is compared as a sign-extended low word: the three
        // values of t1 add up to 0x80000000 after wrapping.
        EXPECT_EQ(ctx_.r2, c.function == 3 ? sext(static_cast<uint32_t>(c.v0)) : c.v0) << which;
        if (c.function == 0) {
            EXPECT_EQ(ctx_.r6, sext(c.a2 + 1)) << which; // sign-extended although left as a low word
        }
        if (c.function != 3) {
            EXPECT_EQ(ctx_.r3, c.v1) << which;
        } else {
            // Function 3 does not write v1. What shows that the loop stopped in the right round is
            // t1 having reached t2.
            EXPECT_EQ(ctx_.r9, sext(c.t2)) << which;
        }
    }
}

TEST_F(LiveGeneratorTest, DelaySlotShapesRunTheSlotOnTheRightPaths) {
    // A branch-likely: the delay slot runs only when taken; a plain branch: the slot runs on
    // both paths through the "after" label.
    LiveGenerator generator(2, test_setup());
    BranchCondition taken_when_equal{
        BinaryOpKind::EQ, {UnaryOpKind::NONE, UnaryOpKind::NONE, OperandKind::Rs, OperandKind::Zero}, false, false};
    // The slot is emitted inside the branch alone, which is what makes it a branch-likely. The
    // path not taken jumps over the target through skip_0, so with r4 = 1 nothing is recorded.
    generator.emit_function_start("likely", 0);
    generator.emit_branch_open(taken_when_equal, regs(4, 0));
    generator.emit_lookup_call(0x80000001); // delay slot
    generator.emit_goto("L_80000500");
    generator.emit_branch_end();
    generator.emit_goto("skip_0");
    generator.emit_label("L_80000500");
    generator.emit_lookup_call(0x80000500);
    generator.emit_label("skip_0");
    generator.emit_return(context_, 0);
    generator.emit_function_end();

    generator.emit_function_start("plain", 1);
    generator.emit_branch_open(taken_when_equal, regs(4, 0));
    generator.emit_lookup_call(0x80000002); // delay slot copy on the taken path
    generator.emit_goto("L_80000600");
    generator.emit_branch_end();
    generator.emit_lookup_call(0x80000003); // delay slot on the fall-through path
    // No goto names this label; placing one that is unused must not fail the batch.
    generator.emit_label("after_0");
    // Ends the fall-through path. Without this return it would run on into the code at L_80000600,
    // and the last check would see an extra lookup.
    generator.emit_return(context_, 1);
    generator.emit_label("L_80000600");
    generator.emit_lookup_call(0x80000600);
    generator.emit_return(context_, 1);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));

    // Drops the "native" entries, so the expectations list just the addresses, one for each copy
    // of the slot or target that ran.
    const auto lookups = [&](std::size_t index, uint64_t r4) {
        g_events.clear();
        ctx_.r4 = r4;
        run(index);
        std::vector<std::string> only;
        for (const auto& e : g_events) {
            if (e != "native") {
                only.push_back(e);
            }
        }
        return only;
    };
    EXPECT_THAT(lookups(0, 0), ElementsAre("lookup 80000001", "lookup 80000500"));
    EXPECT_THAT(lookups(0, 1), ElementsAre());
    EXPECT_THAT(lookups(1, 0), ElementsAre("lookup 80000002", "lookup 80000600"));
    EXPECT_THAT(lookups(1, 1), ElementsAre("lookup 80000003"));
}

// jr_vram is the address of the jump instruction. It plays no part in choosing a target and is
// passed on to the switch error together with the table's address.
JumpTable table_at(uint32_t vram, uint32_t jr_vram, std::vector<uint32_t> entries) {
    JumpTable table;
    table.vram = vram;
    table.jr_vram = jr_vram;
    table.entries = std::move(entries);
    return table;
}

// A function that jumps through `table` with the entry address in r8; each target looks up
// its own address.
void emit_switch_function(LiveGenerator& generator, const Context& context, std::size_t index, const char* name,
                          const JumpTable& table) {
    generator.emit_function_start(name, index);
    // The 8 is the register that holds the address of the table entry, not the case number or the
    // target. Entry 1 of a table at 0x80010000 is chosen with 0x80010004.
    generator.emit_switch(context, table, 8);
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        // The label argument is empty, so it cannot name the target. The targets come from the
        // table's entries, which is why the labels below are spelled from those addresses as
        // L_XXXXXXXX.
        generator.emit_case(static_cast<uint32_t>(i), "");
    }
    generator.emit_switch_default(table.jr_vram, table.vram);
    generator.emit_switch_end();
    for (uint32_t target : table.entries) {
        char label[16];
        std::snprintf(label, sizeof label, "L_%08X", target);
        // A target that the table lists twice gets its label emitted twice, with the same lookup
        // and return after each, so the events are the same whichever of them the jump reaches.
        generator.emit_label(label);
        generator.emit_lookup_call(target);
        generator.emit_return(context, index);
    }
    generator.emit_function_end();
}

// Gives an address the form it has in a 64-bit guest register: 0x80010000 becomes
// 0xFFFFFFFF80010000. Table and call addresses must be loaded into the context this way.
uint64_t guest(uint32_t address) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(address)));
}

// Two switches in one batch check that each keeps its own table and its own error details. The
// first table repeats a target, so entries 0 and 2 must end at the same place.
TEST_F(LiveGeneratorTest, JumpTablesJumpToTheirEntriesAndLeaveThroughSwitchError) {
    const JumpTable first = table_at(0x80010000, 0x80000410, {0x80000420, 0x80000440, 0x80000420});
    const JumpTable second = table_at(0x80020000, 0x80000510, {0x80000520});
    LiveGenerator generator(2, test_setup());
    emit_switch_function(generator, context_, 0, "first_switch", first);
    emit_switch_function(generator, context_, 1, "second_switch", second);
    ASSERT_TRUE(finish(generator));
    // Each switch leaves one table in the module, which holds it for as long as the generated code
    // may jump through it.
    EXPECT_EQ(module_.owned_tables.size(), 2u);

    for (auto [entry, target] : {std::pair{0u, "lookup 80000420"}, {1u, "lookup 80000440"}, {2u, "lookup 80000420"}}) {
        g_events.clear();
        ctx_.r8 = guest(first.vram + 4 * entry);
        run(0);
        EXPECT_THAT(g_events, ElementsAre(target, "native"));
    }
    // Past the end, below the start (wraps to a large offset): each reports its own function.
    for (auto [index, address, name, jr, vram] :
         {std::tuple{0u, first.vram + 12, "first_switch", first.jr_vram, first.vram},
          {0u, first.vram - 4, "first_switch", first.jr_vram, first.vram},
          {1u, second.vram + 4, "second_switch", second.jr_vram, second.vram}}) {
        // The first table has three entries, so offset 12 is the first one outside. An address 4
        // below the start gives 0xFFFFFFFC as an unsigned 32-bit offset, so one upper bound
        // catches both sides.
        ctx_.r8 = guest(address);
        try {
            // Must not return: the error handler throws, and the exception passes through the
            // generated function into the catch below. An ordinary return means that the bounds
            // check let the address through.
            run(index);
            ADD_FAILURE() << "stayed inside the table";
        } catch (const SwitchLeft& left) {
            EXPECT_EQ(left.function, name);
            EXPECT_EQ(left.jump_vram, jr);
            EXPECT_EQ(left.table_vram, vram);
        }
    }
}

TEST_F(LiveGeneratorTest, JumpTablesOfRelocatableSectionsReadTheSectionAddressAtRunTime) {
    context_.sections.push_back({});
    context_.sections[1].ram = 0x80100000;
    context_.sections[1].relocatable = true;
    // Still zero while the code is generated and filled in after finish(), so an address read at
    // translation time would make the jump miss its table.
    static int32_t section_addresses[3] = {0, 0, 0};
    LiveGeneratorSetup setup = test_setup();
    setup.section_addresses = section_addresses;
    setup.section_index_map = {0, 2}; // section 1 lives at index 2
    // The table lies 0x40 into its section, which is linked at 0x80100000. Both figures matter:
    // the offset is kept when the section moves, the base is replaced.
    JumpTable table = table_at(0x80100040, 0x80100000, {0x80100010, 0x80100020});
    table.section_index = 1;
    LiveGenerator generator(1, setup);
    emit_switch_function(generator, context_, 0, "moved", table);
    ASSERT_TRUE(finish(generator));

    section_addresses[2] = static_cast<int32_t>(0x80400000); // the section was loaded here
    // With the section at 0x80400000 the table starts at 0x80400040, and 4 bytes on is entry 1.
    // The target is still labelled by its linked address, 80100020.
    ctx_.r8 = guest(0x80400040 + 4);
    run(0);
    EXPECT_THAT(g_events, ElementsAre("lookup 80100020", "native"));
}

TEST_F(LiveGeneratorTest, DirectCallsTailCallsAndLookupReplacements) {
    context_.functions[2].ignored = true;
    LiveGeneratorSetup setup = test_setup();
    // Lets a direct call that cannot be bound become a lookup. Function 1 is still called
    // directly, as no lookup of 80000500 appears; without this flag, a call of a function that is
    // not emitted fails the batch.
    setup.call_replaced_by_lookup = true;
    LiveGenerator generator(4, setup);
    generator.emit_function_start("caller", 0);
    // Functions 1 and 3 are emitted after their caller, so these calls have to be resolved once
    // the whole batch is known.
    generator.emit_direct_call(context_, 1);
    generator.emit_direct_call(context_, 2); // ignored: found at run time
    generator.emit_lookup_call_register(9);
    generator.emit_direct_call(context_, 3); // a tail call: call, then return
    generator.emit_return(context_, 0);
    generator.emit_function_end();
    generator.emit_function_start("callee", 1);
    generator.emit_lookup_call(0x80009000);
    generator.emit_return(context_, 1);
    generator.emit_function_end();
    generator.emit_function_start("tail", 3);
    generator.emit_lookup_call(0x8000A000);
    generator.emit_return(context_, 3);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));
    // The module keeps a slot for each of the four functions reserved. The one that was not
    // emitted stays null, so the indices of the others do not shift.
    EXPECT_EQ(module_.functions[2], nullptr);
    ctx_.r9 = guest(0x8000B000);
    run(0);
    EXPECT_THAT(g_events, ElementsAre("lookup 80009000", "native", "lookup 80000600", "native", "lookup 8000B000",
                                      "native", "lookup 8000A000", "native"));
    // One native call from each of: callee, the ignored function, the register call and the tail
    // function.
    EXPECT_EQ(ctx_.r2, 4u);
}

// A native that reads a register the calling function keeps in a host register, and
// changes it.
uint64_t g_native_saw = 0;
// Both halves are needed: the read fails if the caller did not store r5 in the context before the
// call, and the change is lost if the caller does not reload r5 afterwards.
void reads_and_changes_r5(uint8_t*, plixo_context* ctx) {
    g_native_saw = ctx->r5;
    ctx->r5 += 1000;
}

uint64_t g_hook_saw[2] = {};
// Reads the context at the return, so it sees stale values if registers are written back only
// after the hook has run.
void hook_reads_registers(uint8_t*, plixo_context* ctx, uintptr_t) {
    g_hook_saw[0] = ctx->r5;
    g_hook_saw[1] = ctx->r6;
}

struct NativeFailure {};
void throwing_native(uint8_t*, plixo_context*) {
    throw NativeFailure{};
}

using test::add32;
using test::rd_rs_rt;

// r5 := ((r4 + 1) * 2) + 1, a call of the function at 0x80001000, then r6 := 2 * r5 and the
// return: r5 and r6 are used enough to live in host registers.
void emit_cached_then_call(LiveGenerator& generator, const Context& context) {
    // With r4 = 3, r5 goes 4, 8, 9 before the call. If the native adds 1000, r5 is 1009 after it,
    // and r6 is set to 1009 and then to 2018.
    generator.emit_function_start("cached", 0);
    generator.emit_binary_operation(add32(OperandKind::Rt, OperandKind::Rs, OperandKind::ImmS16), rd_rs_rt(0, 4, 5, 1));
    generator.emit_binary_operation(add32(OperandKind::Rd, OperandKind::Rs, OperandKind::Rt), rd_rs_rt(5, 5, 5));
    generator.emit_binary_operation(add32(OperandKind::Rt, OperandKind::Rs, OperandKind::ImmS16), rd_rs_rt(0, 5, 5, 1));
    generator.emit_lookup_call(0x80001000);
    generator.emit_binary_operation(add32(OperandKind::Rt, OperandKind::Rs, OperandKind::Zero), rd_rs_rt(0, 5, 6));
    generator.emit_binary_operation(add32(OperandKind::Rd, OperandKind::Rs, OperandKind::Rt), rd_rs_rt(6, 6, 5));
    generator.emit_return(context, 0);
    generator.emit_function_end();
}

TEST_F(LiveGeneratorTest, NativesAndHooksSeeAndChangeRegistersKeptInHostRegisters) {
    LiveGeneratorSetup setup = test_setup();
    setup.get_function = [](uint32_t) { return &reads_and_changes_r5; };
    // Pairs a function index with the slot number that is passed to run_hook: function 0, slot 7.
    setup.return_hooks = {{0, 7}};
    setup.run_hook = &hook_reads_registers;
    LiveGenerator generator(1, setup);
    emit_cached_then_call(generator, context_);
    ASSERT_TRUE(finish(generator));
    ctx_.r4 = 3;
    run(0);
    EXPECT_EQ(g_native_saw, 9u) << "the native reads the value written before the call";
    EXPECT_EQ(ctx_.r5, 1009u);
    EXPECT_EQ(ctx_.r6, 2018u) << "the function reads the native's change";
    EXPECT_EQ(g_hook_saw[0], 1009u);
    EXPECT_EQ(g_hook_saw[1], 2018u) << "the return hook reads the context as the function left it";
}

// A throw skips whatever the function would do after the call, including any late write-back of
// registers, so r5 has to be in the context before the native starts.
TEST_F(LiveGeneratorTest, ExceptionsFromNativesUnwindThroughFunctionsWithCachedRegisters) {
    LiveGeneratorSetup setup = test_setup();
    setup.get_function = [](uint32_t) { return &throwing_native; };
    LiveGenerator generator(1, setup);
    emit_cached_then_call(generator, context_);
    ASSERT_TRUE(finish(generator));
    // Runs more than once to show that an unwound call leaves the module usable. Round 1 gives ((1
    // + 1) * 2) + 1 = 5, which is 2 * 1 + 3.
    for (int round = 0; round < 3; ++round) {
        ctx_.r4 = static_cast<uint64_t>(round);
        EXPECT_THROW(run(0), NativeFailure);
        // What the function wrote before the call is in the context; nothing after it ran.
        EXPECT_EQ(ctx_.r5, static_cast<uint64_t>(2 * round + 3));
        EXPECT_EQ(ctx_.r6, 0u);
    }
}

TEST_F(LiveGeneratorTest, HooksRunAtEntryAndBeforeEveryReturn) {
    LiveGeneratorSetup setup = test_setup();
    // The two slots have different numbers, so the events tell an entry hook from a return hook.
    setup.entry_hooks = {{0, 11}};
    setup.return_hooks = {{0, 22}};
    LiveGenerator generator(1, setup);
    generator.emit_function_start("hooked", 0);
    BranchCondition condition{
        BinaryOpKind::EQ, {UnaryOpKind::NONE, UnaryOpKind::NONE, OperandKind::Rs, OperandKind::Zero}, false, false};
    generator.emit_branch_open(condition, regs(4, 0));
    // An early return inside the branch. The return hook has to be emitted at this one as well as
    // at the final return, yet a single run must record it once.
    generator.emit_return(context_, 0);
    generator.emit_branch_end();
    generator.emit_lookup_call(0x80001000);
    generator.emit_return(context_, 0);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));
    run(0);
    EXPECT_THAT(g_events, ElementsAre("hook 11", "hook 22"));
    g_events.clear();
    ctx_.r4 = 1;
    run(0);
    EXPECT_THAT(g_events, ElementsAre("hook 11", "lookup 80001000", "native", "hook 22"));
}

TEST_F(LiveGeneratorTest, EventsPauseSyscallStatusAndRoundingModeCallsReachTheirHandlers) {
    LiveGeneratorSetup setup = test_setup();
    // Added to the index given to emit_event_trigger, so trigger 3 reaches the handler as event
    // 13.
    setup.base_event_index = 10;
    setup.syscall_handler = &record_syscall;
    LiveGenerator generator(1, setup);
    generator.emit_function_start("services", 0);
    generator.emit_event_trigger(3);
    generator.emit_pause_self();
    generator.emit_syscall(0x80000444);
    generator.emit_status_read(5);
    // Reads into r0, which must stay zero. The same holds for the second emit_get_cop1_cs below.
    generator.emit_status_read(0);
    generator.emit_status_write(6);
    generator.emit_set_cop1_cs(7);
    generator.emit_get_cop1_cs(8);
    generator.emit_get_cop1_cs(0);
    generator.emit_return(context_, 0);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));
    ctx_.cop0_status = 0x80000001;
    // Differs from the old status in bit 26 alone. Writing it has to update fr_mode along with the
    // stored status.
    ctx_.r6 = 0x84000001; // only FR changes
    // Just the low two bits survive the round trip through the control register: 7 is written and
    // 3 is read back into r8.
    ctx_.r7 = 7;
    // The generated code sets the rounding mode of the host thread, so it is saved here and
    // restored right after the run, before it can affect other tests.
    const int rounding = std::fegetround();
    run(0);
    std::fesetround(rounding);
    EXPECT_THAT(g_events, ElementsAre("event 13", "pause", "syscall 80000444"));
    EXPECT_EQ(ctx_.r5, 0xFFFFFFFF80000001);
    EXPECT_EQ(ctx_.r0, 0u);
    EXPECT_EQ(ctx_.cop0_status, 0x84000001u);
    EXPECT_EQ(ctx_.fr_mode, 1);
    EXPECT_EQ(ctx_.r8, 3u);
}

// No return is emitted for the first function. It must still return by itself; running on into
// "next" would record a lookup.
TEST_F(LiveGeneratorTest, AFunctionWithAnEmptyBodyReturns) {
    LiveGenerator generator(2, test_setup());
    generator.emit_function_start("empty", 0);
    generator.emit_function_end();
    generator.emit_function_start("next", 1);
    generator.emit_lookup_call(0x80001000);
    generator.emit_return(context_, 1);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));
    run(0);
    EXPECT_TRUE(g_events.empty());
}

// Import calls are grouped by symbol and patched together, while other symbol calls are numbered
// in the order they were emitted and patched one at a time. The code is run only after each call
// has a target.
TEST_F(LiveGeneratorTest, ImportAndReferenceCallsArePatchedAfterLoading) {
    LiveGenerator generator(1, test_setup());
    generator.emit_function_start("mod_code", 0);
    generator.emit_symbol_call(context_, import_section, 4, 0);
    generator.emit_symbol_call(context_, 7, 0, 0x120);
    generator.emit_symbol_call(context_, import_section, 4, 0);
    generator.emit_symbol_call(context_, event_section, 2, 0);
    generator.emit_symbol_call(context_, import_section, 4, 0);
    generator.emit_return(context_, 0);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));
    ASSERT_EQ(module_.symbol_call_count(), 2u);
    // The low half of the key is the section and the high half the offset, so section 7 with
    // offset 0x120 can be told from other places in the same section.
    EXPECT_EQ(module_.symbol_call_key(0), 7u | (uint64_t{0x120} << 32));
    EXPECT_EQ(module_.symbol_call_key(1), uint64_t{event_section});
    EXPECT_EQ(module_.import_calls.count(4), 3u);

    // One patch covers all three calls of import 4. With the two symbol calls that makes five
    // calls of the native, as r2 confirms at the end.
    module_.patch_import_calls(4, reinterpret_cast<const void*>(&called_native));
    module_.patch_import_calls(99, nullptr); // no calls: nothing changes
    module_.patch_symbol_call(0, reinterpret_cast<const void*>(&called_native));
    module_.patch_symbol_call(1, reinterpret_cast<const void*>(&called_native));
    run(0);
    EXPECT_EQ(ctx_.r2, 5u);
}

TEST_F(LiveGeneratorTest, ModulesMoveWithTheirCode) {
    LiveGenerator generator(1, test_setup());
    generator.emit_function_start("f", 0);
    generator.emit_lookup_call(0x80001000);
    generator.emit_return(context_, 0);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));
    // The code passes to the new module and the old one is left without it, so the checks on
    // module_ below read the moved-from object on purpose.
    LiveCodeModule moved = std::move(module_);
    EXPECT_EQ(module_.code, nullptr);
    EXPECT_FALSE(module_.good);
    ASSERT_TRUE(moved.good);
    EXPECT_GT(moved.code_size, 0u);
    // The function pointer has to stay valid after the move, as it leads into the code that the
    // new module now holds.
    moved.functions[0](rdram_, &ctx_);
    EXPECT_EQ(ctx_.r2, 1u);
}

// One bad construct makes the whole module unusable: no code, no functions, and good is false. The
// generator keeps accepting calls after the error, so callers learn of it at finish().
TEST_F(LiveGeneratorTest, UnexpressibleInputFailsTheWholeBatch) {
    struct Case {
        const char* what;
        std::function<void(LiveGenerator&, const Context&)> body;
    };
    const Case cases[] = {
        {"goto without its label", [](LiveGenerator& g, const Context&) { g.emit_goto("L_80000000"); }},
        {"direct call of a function not translated",
         [](LiveGenerator& g, const Context& c) { g.emit_direct_call(c, 1); }},
        {"named call", [](LiveGenerator& g, const Context&) { g.emit_named_call("osCreateThread"); }},
        {"jump table target without a label",
         [](LiveGenerator& g, const Context& c) { g.emit_switch(c, table_at(0x80010000, 0, {0x80000420}), 8); }},
        {"branch end without a branch", [](LiveGenerator& g, const Context&) { g.emit_branch_end(); }},
        {"branch on a relocated operand",
         [](LiveGenerator& g, const Context&) {
             DecodedInstruction instr;
             instr.reloc_type = RelocType::R_MIPS_LO16;
             // The register fields are left at their defaults; the relocation on the instruction
             // is what makes the operand impossible to express.
             g.emit_branch_open({BinaryOpKind::EQ, {}, false, false}, instr);
             g.emit_branch_end();
         }},
        {"branch with a 32-bit float operand",
         [](LiveGenerator& g, const Context&) {
             g.emit_branch_open({BinaryOpKind::EQ,
                                 {UnaryOpKind::NONE, UnaryOpKind::NONE, OperandKind::FsU32L, OperandKind::Zero},
                                 false,
                                 false},
                                {});
             g.emit_branch_end();
         }},
        {"nested branches",
         [](LiveGenerator& g, const Context&) {
             g.emit_branch_open({BinaryOpKind::EQ, {}, false, false}, {});
             // Opens a second branch while the first is still open. The generator handles one
             // level at a time, so this is refused.
             g.emit_branch_open({BinaryOpKind::EQ, {}, false, false}, {});
             g.emit_branch_end();
         }},
    };
    for (const auto& t : cases) {
        // A fresh generator for each case keeps one failure from hiding the next. It reserves two
        // functions but only function 0 is emitted, which leaves the direct call of function 1
        // without a target.
        LiveGenerator generator(2, test_setup());
        generator.emit_function_start("f", 0);
        t.body(generator, context_);
        generator.emit_return(context_, 0);
        generator.emit_function_end();
        generator.finish(module_);
        EXPECT_FALSE(module_.good) << t.what;
        EXPECT_EQ(module_.code, nullptr) << t.what;
        EXPECT_TRUE(module_.functions.empty()) << t.what;
    }
}

// The refusal happens while emitting, with a message on stderr, and failed() already reports it
// before finish() is called.
TEST_F(LiveGeneratorTest, ASyscallWithoutAHandlerIsRefusedAtTranslation) {
    LiveGenerator generator(1, test_setup());
    generator.emit_function_start("f", 0);
    // Capture starts just before the emit and ends with the check, so the text compared comes from
    // this one call.
    testing::internal::CaptureStderr();
    generator.emit_syscall(0x80000400);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unhandled instruction: syscall\n");
    generator.emit_return(context_, 0);
    generator.emit_function_end();
    EXPECT_TRUE(generator.failed());
    EXPECT_FALSE(finish(generator));
}

// In the threadsafe style the child process starts the test binary again and runs this test from
// the top, so the code is generated anew there. The style must be set before the first
// EXPECT_EXIT, hence in SetUp.
class LiveGeneratorDeathTest : public LiveGeneratorTest {
protected:
    void SetUp() override {
        LiveGeneratorTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(LiveGeneratorDeathTest, SwitchErrorsAndBreaksEndTheProcessWithTheirMessages) {
    LiveGeneratorSetup setup = test_setup();
    // Swaps the throwing handler for the real one, which prints its message and ends the process.
    setup.switch_error = &switch_error;
    LiveGenerator generator(2, setup);
    emit_switch_function(generator, context_, 0, "func_80000400", table_at(0x80010000, 0x80000410, {0x80000420}));
    generator.emit_function_start("breaks", 1);
    generator.emit_break(0x80000504);
    generator.emit_return(context_, 1);
    generator.emit_function_end();
    ASSERT_TRUE(finish(generator));
    // The table has a single entry, so 4 bytes past its start is already out of bounds. Set
    // outside the EXPECT_EXIT statement, it is also executed by the child on its way there.
    ctx_.r8 = guest(0x80010004);
    // Death tests match what the child writes to stderr, so stdout is sent there first. The
    // message names the function, the jump and the table as they were passed while emitting.
    EXPECT_EXIT(
        {
            test_support::stdout_to_stderr();
            run(0);
        },
        ::testing::ExitedWithCode(1),
        test_support::exactly("Switch-case out of bounds in func_80000400 at 0x80000410 for jump table at "
                              "0x80010000\n"));
    // The address printed is the one given to emit_break, so it must be the guest address of the
    // instruction and not a host address.
    EXPECT_EXIT(
        {
            test_support::stdout_to_stderr();
            run(1);
        },
        ::testing::ExitedWithCode(1), test_support::exactly("Encountered break at original vram 0x80000504\n"));
}

} // namespace
} // namespace N64Plixo
