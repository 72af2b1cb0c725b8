/*
 * Checks the register record: C and C++ must agree on its layout, a new context must be zero apart
 * from f_odd, and f_odd must land on the right word in each FR mode. The tests share no state, and
 * each change of fr_mode is followed by a bind because the pointer does not follow the flag by
 * itself.
 */
#include "plixo/plixo_context.h"
#include "plixo/rdram.h"

#include <gtest/gtest.h>

#include <cstring>

// Defined in a C source, so the declarations need C linkage to link.
extern "C" size_t plixo_context_size_in_c(void);
extern "C" size_t plixo_context_f_odd_offset_in_c(void);
extern "C" size_t plixo_context_fr_mode_offset_in_c(void);

namespace {

std::uintptr_t offset_in(const plixo_context& ctx, const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(&ctx);
}

TEST(PlixoContext, CAndCppAgreeOnTheLayout) {
    EXPECT_EQ(plixo_context_size_in_c(), sizeof(plixo_context));
    EXPECT_EQ(plixo_context_f_odd_offset_in_c(), 528u);
    EXPECT_EQ(plixo_context_fr_mode_offset_in_c(), 540u);
}

TEST(PlixoContext, FreshContextIsZeroButForFOdd) {
    plixo_context ctx;
    // Garbage first, so that a byte the init skipped would show up as 0xAB.
    std::memset(&ctx, 0xAB, sizeof(ctx));
    plixo_context_init(&ctx);
    EXPECT_EQ(offset_in(ctx, ctx.f_odd), 260u);
    plixo_context copy = ctx;
    // f_odd is the one field that is not zero; clearing it in a copy lets the loop demand zero
    // everywhere.
    copy.f_odd = nullptr;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&copy);
    for (std::size_t i = 0; i < sizeof(copy); i++) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST(PlixoContext, FOddFollowsTheFrMode) {
    plixo_context ctx;
    plixo_context_init(&ctx);
    ctx.fr_mode = 1;
    plixo_context_bind_f_odd(&ctx);
    EXPECT_EQ(offset_in(ctx, ctx.f_odd), 264u);
    ctx.fr_mode = 0;
    plixo_context_bind_f_odd(&ctx);
    EXPECT_EQ(offset_in(ctx, ctx.f_odd), 260u);
}

TEST(PlixoContext, OddSinglesInPairedModeAreHighWordsOfEvenSlots) {
    plixo_context ctx;
    plixo_context_init(&ctx);
    ctx.f0.u64 = 0x11111111'22222222ull;
    ctx.f30.u64 = 0x33333333'44444444ull;
    EXPECT_EQ(ctx.f_odd[(1 - 1) * 2], 0x11111111u);
    EXPECT_EQ(ctx.f_odd[(31 - 1) * 2], 0x33333333u);
    // Index 60 is 240 bytes past 260, the high word of f30's slot at 496.
    EXPECT_EQ(offset_in(ctx, &ctx.f_odd[(31 - 1) * 2]), 500u);
    EXPECT_EQ(ctx.f0.u32l, 0x22222222u);

    ctx.fr_mode = 1;
    plixo_context_bind_f_odd(&ctx);
    ctx.f1.u64 = 0x55555555'66666666ull;
    // The same index now reads offset 264, the low word of f1.
    EXPECT_EQ(ctx.f_odd[(1 - 1) * 2], 0x66666666u);
}

TEST(PlixoContext, FloatViewsShareTheLowWord) {
    plixo_fpr f;
    f.u64 = 0;
    f.fl = 1.0f;
    EXPECT_EQ(f.u32l, 0x3F800000u);
    f.d = 1.0;
    EXPECT_EQ(f.u64, 0x3FF0000000000000ull);
}

TEST(PlixoContext, RegistersByNumberMatchNamedFields) {
    plixo_context ctx;
    plixo_context_init(&ctx);
    plixo::gpr_ref(ctx, 29) = plixo::sign_extend_32(0x803FFFF0u);
    plixo::fpr_ref(ctx, 12).u64 = 7;
    EXPECT_EQ(ctx.r29, 0xFFFFFFFF803FFFF0ull);
    EXPECT_EQ(ctx.f12.u64, 7u);
}

} // namespace
