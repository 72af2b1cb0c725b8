/*
 * Pins exact results for the float-to-integer conversions, the rounding-mode control, the status
 * register accessors and the hook trampolines. The cvt conversions and set_cop1_cs work on the
 * host thread's floating-point environment, so tests that change the mode save it first and
 * restore it at the end. Checks made while the mode is changed use EXPECT, which carries on after
 * a failure and so still reaches the restore.
 */
#include <N64Plixo/hook_trampoline.h>
#include <N64Plixo/live_runtime.h>

#include <gtest/gtest.h>

#include <test_support/exact_output.h>
#include <test_support/stdout_to_stderr.h>

#include <cfenv>
#include <cstdio>

namespace N64Plixo {
namespace {

TEST(LiveRuntime, RoundingFunctionsFollowTheCLibrary) {
    // Halves go away from zero here, whatever their sign.
    EXPECT_EQ(live_round_w_s(2.5f), 3);
    EXPECT_EQ(live_round_w_s(-2.5f), -3);
    EXPECT_EQ(live_round_w_d(-0.5), -1);
    // 2^52 + 1 is odd, and doubles of this size are 1 apart. Adding 0.5 and flooring would tie to
    // the even neighbour, ending in 498.
    EXPECT_EQ(live_round_l_d(4503599627370497.0), 4503599627370497);
    // The cvt forms use the current mode, here the default nearest-even: 2.5 gives 2 and 3.5 gives
    // 4.
    EXPECT_EQ(live_cvt_w_s(2.5f), 2);
    EXPECT_EQ(live_cvt_w_d(3.5), 4);
    EXPECT_EQ(live_cvt_l_s(-1.5f), -2);
    EXPECT_EQ(live_ceil_w_s(1.25f), 2);
    EXPECT_EQ(live_ceil_l_d(-1.75), -1);
    EXPECT_EQ(live_floor_w_d(-1.25), -2);
    EXPECT_EQ(live_floor_l_s(1.75f), 1);
    // Out of range and NaN give the hardware's integer indefinite.
    EXPECT_EQ(static_cast<uint32_t>(live_ceil_w_s(1e10f)), 0x80000000u);
    EXPECT_EQ(static_cast<uint32_t>(live_cvt_w_d(-1e12)), 0x80000000u);
    EXPECT_EQ(static_cast<uint32_t>(live_round_w_s(__builtin_nanf(""))), 0x80000000u);
    EXPECT_EQ(static_cast<uint64_t>(live_floor_l_d(1e300)), 0x8000000000000000u);
}

TEST(LiveRuntime, RoundEvenTakesHalvesToEvenInEveryRoundingMode) {
    const int saved = std::fegetround();
    // The result must not depend on the mode: under FE_DOWNWARD a mode-following conversion would
    // turn 2.75 into 2, not 3.
    for (const int mode : {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
        std::fesetround(mode);
        EXPECT_EQ(live_round_even_w_s(2.5f), 2);
        EXPECT_EQ(live_round_even_w_s(-3.5f), -4);
        EXPECT_EQ(live_round_even_w_d(-2.5), -2);
        EXPECT_EQ(live_round_even_w_d(0.5), 0);
        EXPECT_EQ(live_round_even_w_d(-0.5), 0);
        EXPECT_EQ(live_round_even_w_s(2.75f), 3);
        EXPECT_EQ(live_round_even_w_s(-2.25f), -2);
        EXPECT_EQ(live_round_even_l_s(1.5f), 2);
        EXPECT_EQ(live_round_even_l_d(4503599627370497.0), 4503599627370497);
        EXPECT_EQ(live_round_even_l_d(-5.5), -6);
    }
    std::fesetround(saved);
    EXPECT_EQ(static_cast<uint32_t>(live_round_even_w_s(__builtin_nanf(""))), 0x80000000u);
    EXPECT_EQ(static_cast<uint32_t>(live_round_even_w_d(3e9)), 0x80000000u);
    EXPECT_EQ(static_cast<uint64_t>(live_round_even_l_d(1e300)), 0x8000000000000000u);
}

TEST(LiveRuntime, TheGuestRoundingModeIsTheHostThreads) {
    const int saved = std::fegetround();
    set_cop1_cs(7); // only the low two bits count
    EXPECT_EQ(get_cop1_cs(), 3u);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    EXPECT_EQ(live_cvt_w_s(2.5f), 2);
    // Tells downward from the other modes, since nearest-even and truncation would both give -2.
    EXPECT_EQ(live_cvt_w_s(-2.5f), -3);
    set_cop1_cs(1);
    EXPECT_EQ(get_cop1_cs(), 1u);
    set_cop1_cs(2);
    EXPECT_EQ(live_cvt_w_d(2.1), 3);
    set_cop1_cs(0xFFFFFFFC);
    EXPECT_EQ(get_cop1_cs(), 0u);
    std::fesetround(saved);
}

TEST(LiveRuntime, StatusReadsSignExtendAndWritesSwitchTheFloatRegisterMode) {
    plixo_context ctx;
    plixo_context_init(&ctx);
    ctx.cop0_status = 0x80000000;
    EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000000);
    // Differs from the current value only in bit 26, the one that switches fr_mode.
    cop0_status_write(&ctx, 0x84000000);
    EXPECT_EQ(ctx.fr_mode, 1);
    // f_odd points into the context itself and moves by one 32-bit word, from byte 260 to 264,
    // when the mode is on.
    EXPECT_EQ(ctx.f_odd, reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&ctx) + 264));
    EXPECT_EQ(ctx.cop0_status, 0x84000000u);
    cop0_status_write(&ctx, 0x80000000);
    EXPECT_EQ(ctx.fr_mode, 0);
    EXPECT_EQ(ctx.f_odd, reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&ctx) + 260));
}

TEST(LiveRuntimeDeathTest, StatusBitsOtherThanFrEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    plixo_context ctx;
    plixo_context_init(&ctx);
    // Death tests match only stderr, so the child redirects stdout before the write. Bit 26 is
    // accepted, leaving just bit 0 in the message.
    EXPECT_EXIT(
        {
            test_support::stdout_to_stderr();
            cop0_status_write(&ctx, (1u << 26) | 1u);
        },
        ::testing::ExitedWithCode(1), test_support::exactly("Unhandled status register bits changed: 0x00000001\n"));
}

struct TrampolineCall {
    uint8_t* rdram;
    plixo_context* ctx;
    uint64_t constant;
    int calls;
};
TrampolineCall g_trampoline{};

void hook_target(uint8_t* rdram, plixo_context* ctx, uint64_t constant) {
    // The old count is read before the assignment replaces the struct, so calls keeps adding up.
    g_trampoline = {rdram, ctx, constant, g_trampoline.calls + 1};
}

TEST(HookTrampoline, PassesItsConstantAsTheThirdArgument) {
    g_trampoline = {};
    HookTrampoline five = create_hook_trampoline(&hook_target, 5);
    // Both 32-bit halves are non-zero, so a constant cut to 32 bits would arrive as 3.
    HookTrampoline wide = create_hook_trampoline(&hook_target, 0x0000000700000003);
    ASSERT_NE(five.entry, nullptr);
    uint8_t rdram[16];
    plixo_context ctx;
    five.entry(rdram, &ctx);
    EXPECT_EQ(g_trampoline.rdram, rdram);
    EXPECT_EQ(g_trampoline.ctx, &ctx);
    EXPECT_EQ(g_trampoline.constant, 5u);
    wide.entry(rdram, &ctx);
    EXPECT_EQ(g_trampoline.constant, 0x0000000700000003u);
    EXPECT_EQ(g_trampoline.calls, 2);
    free_hook_trampoline(five);
    free_hook_trampoline(wide);
    // Freeing also clears the caller's handle.
    EXPECT_EQ(five.code, nullptr);
    EXPECT_EQ(five.entry, nullptr);
}

} // namespace
} // namespace N64Plixo
