/*
 * Tests the two ways in which guest code is started. `prepare_boot` takes the current ROM image,
 * writes the boot globals, copies the boot code to the entry point and resets the floating-point
 * mode of the context. `run_thread_entry` calls a bound function with a fresh context that holds
 * just a stack pointer and an argument. The boot tests set the ROM image first and mark memory
 * with a filler word, so both missing and excess writes show.
 */
#include "plixo/game_start.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/virtual_memory.h"
#include "plixo/function_lookup.h"
#include "plixo/rdram.h"
#include "plixo/rom_image.h"

namespace {
// Names that other tests of this program also define.
namespace game_start {

// A 32-bit guest address sign-extended to 64 bits; the tests cut it back to 0x80000400 to index
// memory.
constexpr std::uint64_t kEntryPoint = 0xFFFFFFFF80000400ull;
constexpr std::uint32_t kFiller = 0xA5A5A5A5u;

// A ROM whose bytes differ from their neighbours, so a misplaced copy shows; shorter than
// the boot copy, so the copy's tail must read as zeros.
std::vector<std::uint8_t> patterned_rom(std::size_t size) {
    std::vector<std::uint8_t> rom(size);
    for (std::size_t i = 0; i < size; ++i) {
        // `i * 13` alone would repeat every 256 bytes. Adding `i >> 8` makes each 256-byte page
        // differ from the one before: byte 0 is 1 and byte 256 is 2, so a copy that is off by a
        // whole page is noticed too.
        rom[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8) + 1);
    }
    return rom;
}

TEST(BootSetUp, WritesTheBootGlobalsAndOnlyThem) {
    auto memory = platform::RdramReservation::create();
    ASSERT_TRUE(memory.valid());
    std::uint8_t* rdram = memory.rdram();
    for (std::uint32_t address = 0x800002F0u; address < 0x80000330u; address += 4) {
        plixo::mem_u32(rdram, address) = kFiller;
    }
    plixo::set_rom_image(patterned_rom(0x2000));
    plixo_context ctx{};
    // Set to the opposite of the expected result, so the check for 0 proves that `prepare_boot`
    // resets it.
    ctx.fr_mode = 1;

    plixo::prepare_boot(rdram, &ctx, kEntryPoint);

    struct Word {
        std::uint32_t address;
        std::uint32_t value;
    };
    // Words still holding the filler must not be written. The zero at 0x8000030C is a real store,
    // since that word held the filler as well.
    const Word expected[] = {
        {0x800002FCu, kFiller},     {0x80000300u, 1u},        {0x80000304u, kFiller},
        {0x80000308u, 0xB0000000u}, {0x8000030Cu, 0u},        {0x80000310u, kFiller},
        {0x80000314u, kFiller},     {0x80000318u, 0x800000u}, {0x8000031Cu, kFiller},
    };
    for (const Word& word : expected) {
        EXPECT_EQ(plixo::mem_u32(rdram, word.address), word.value) << std::hex << word.address;
    }
    // The guest reads osRomBase and osResetType as the doubleword the boot code stored.
    EXPECT_EQ(plixo::load_u64(rdram, 0x80000308u), 0xB000000000000000ull);
    EXPECT_EQ(ctx.fr_mode, 0);
    // `f_odd` points into the context itself, four bytes into `f0`, so it belongs to this one
    // object.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(ctx.f_odd), reinterpret_cast<std::uint8_t*>(&ctx.f0) + 4);
}

TEST(BootSetUp, CopiesOneMebibyteOfBootCodeToTheEntryPoint) {
    auto memory = platform::RdramReservation::create();
    ASSERT_TRUE(memory.valid());
    std::uint8_t* rdram = memory.rdram();
    const std::vector<std::uint8_t> rom = patterned_rom(0x3000);
    plixo::set_rom_image(std::vector<std::uint8_t>(rom));
    const std::uint32_t entry = static_cast<std::uint32_t>(kEntryPoint);
    // Marks just past the copy must survive; the copy's tail past the ROM's end is zeroed.
    plixo::mem_u32(rdram, entry + 0x100000u) = kFiller;
    plixo::mem_u32(rdram, entry + 0xFFFFCu) = kFiller;
    plixo_context ctx{};

    plixo::prepare_boot(rdram, &ctx, kEntryPoint);

    // The copy starts at ROM offset 0x1000, so a ROM of 0x3000 bytes supplies 0x2000 bytes and the
    // rest of the mebibyte has to be zero.
    for (std::uint32_t i = 0; i < 0x2000u; ++i) {
        ASSERT_EQ(plixo::mem_u8(rdram, entry + i), rom[0x1000u + i]) << "byte " << i;
    }
    EXPECT_EQ(plixo::mem_u32(rdram, entry + 0x2000u), 0u);
    EXPECT_EQ(plixo::mem_u32(rdram, entry + 0xFFFFCu), 0u);
    EXPECT_EQ(plixo::mem_u32(rdram, entry + 0x100000u), kFiller);
}

// Guest functions receive just memory and a context, so the recorder passes its findings to the
// test through these globals.
plixo_context seen_context;
int entered = 0;

void record_context(std::uint8_t*, plixo_context* ctx) {
    seen_context = *ctx;
    entered++;
}

TEST(ThreadEntry, StartsWithOnlyStackPointerAndArgumentSet) {
    auto memory = platform::RdramReservation::create();
    ASSERT_TRUE(memory.valid());
    constexpr std::uint32_t kFunction = 0x80246810u;
    plixo::overlays::bind_function_vram(kFunction, &record_context);
    entered = 0;

    const std::uint64_t stack = 0xFFFFFFFF80123450ull;
    // Uses both halves of the register, so an argument cut to 32 bits would be noticed.
    const std::uint64_t arg = 0x123456789ABCDEF0ull;
    plixo::run_thread_entry(memory.rdram(), kFunction, stack, arg);

    // Stops the test if the function did not run, as `seen_context` would then say nothing about
    // this call.
    ASSERT_EQ(entered, 1);
    for (unsigned n = 0; n < 32; ++n) {
        // The stack pointer is expected in r29 and the argument in r4; every other general
        // register must be zero.
        const std::uint64_t expected = n == 29 ? stack : n == 4 ? arg : 0;
        EXPECT_EQ(plixo::gpr_ref(seen_context, n), expected) << "r" << n;
        EXPECT_EQ(plixo::fpr_ref(seen_context, n).u64, 0u) << "f" << n;
    }
    EXPECT_EQ(seen_context.fr_mode, 0);
    EXPECT_EQ(seen_context.cop0_status, 0u);
    // The binding is process-wide, so it is removed before other tests run.
    plixo::overlays::bind_function_vram(kFunction, nullptr);
}

} // namespace game_start
} // namespace
