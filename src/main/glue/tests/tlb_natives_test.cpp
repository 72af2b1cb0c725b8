/*
 * Checks that guest calls to two TLB functions, looked up by name in the native function table,
 * reach the emulated TLB once the natives are registered. One call maps a page pair, and
 * translations then read it back.
 */
#include "glue/tlb_natives.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "glue/tlb.h"
#include "platform/virtual_memory.h"
#include "plixo/native_table.h"
#include "plixo/rdram.h"

namespace glue {
namespace {

// Gives null for a name without a row, and callers here call the result unchecked.
plixo_func* row_native(std::string_view name) {
    for (const plixo::NativeFunctionRow& row : plixo::native_function_table) {
        if (row.name == name) {
            return row.func;
        }
    }
    return nullptr;
}

TEST(TlbNativeRows, RegistrationMakesTheRowsReachTheEmulatedTlb) {
    platform::RdramReservation reservation = platform::RdramReservation::create();
    ASSERT_TRUE(reservation.valid());
    std::uint8_t* const rdram = reservation.rdram();
    register_tlb_natives();

    // osMapTLB(entry 29, 4 KiB pages, 0x3F000000 -> even 0x00600000, odd from the stack).
    constexpr std::uint32_t kStack = 0x803FF000;
    plixo_context ctx;
    plixo_context_init(&ctx);
    ctx.r4 = 29;
    ctx.r5 = 0;
    ctx.r6 = 0x3F000000;
    ctx.r7 = 0x00600000;
    ctx.r29 = plixo::sign_extend_32(kStack);
    // The o32 convention keeps the first 16 stack bytes for the four register arguments, so the
    // fifth sits at sp + 16.
    plixo::mem_u32(rdram, kStack + 16) = 0x00601000;
    row_native("osMapTLB")(rdram, &ctx);
    EXPECT_EQ(translate_virtual_address(0x3F000010), static_cast<std::int64_t>(plixo::sign_extend_32(0x80600010)));
    // Bit 12 of the address picks the odd page: 0x00601000 plus offset 0x10, seen through KSEG0.
    EXPECT_EQ(translate_virtual_address(0x3F001010), static_cast<std::int64_t>(plixo::sign_extend_32(0x80601010)));

    ctx.r4 = 0x3F001010;
    row_native("qx_osVirtualToPhysical")(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x00601010u);
    plixo::set_tlb_natives(nullptr, nullptr);
}

} // namespace
} // namespace glue
