/*
 * Parses a real cross-built guest program, places it in RDRAM and reads it back both as host words
 * and by guest address. A second test feeds the parser unusable input and expects exceptions.
 */
#include "test_support/build_path.h"
#include "test_support/guest_elf.h"

#include "platform/virtual_memory.h"
#include "plixo/rdram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

TEST(GuestElf, TinyProgramLandsAtItsHostAddresses) {
    const auto elf = test_support::read_guest_elf(test_support::build_path(GUEST_TINY_ELF));
    EXPECT_EQ(elf.entry, 0x80000400u);
    const auto functions = elf.functions();
    ASSERT_GE(functions.size(), 2u);
    // functions() sorts by address, so the front entry is the lowest one.
    EXPECT_EQ(functions.front().name, "_start");
    EXPECT_EQ(functions.front().address, 0x80000400u);
    ASSERT_TRUE(elf.address_of("add_two").has_value());
    ASSERT_TRUE(elf.address_of("guest_marker").has_value());

    auto rdram = platform::RdramReservation::create();
    ASSERT_TRUE(rdram.valid());
    // Filled with a non-zero pattern so that the zero checks at the end prove the clearing, not
    // memory that was zero already.
    std::memset(rdram.rdram(), 0xEE, 0x10000);
    test_support::place_in_rdram(elf, rdram.rdram());

    // The marker word reads back whole in host order, and its first guest byte is the MSB.
    const std::uint32_t marker = *elf.address_of("guest_marker");
    EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(rdram.rdram() + (marker - 0x80000000u)), 0x12345678u);
    EXPECT_EQ(plixo::mem_u8(rdram.rdram(), marker), 0x12);
    // add_two ends in "jr ra" (0x03E00008) followed by its delay slot.
    const std::uint32_t add_two = *elf.address_of("add_two");
    bool found_return = false;
    // Looks through the first four instructions, so the return need not sit at an exact position.
    for (std::uint32_t a = add_two; a < add_two + 16; a += 4) {
        found_return |= plixo::mem_u32(rdram.rdram(), a) == 0x03E00008u;
    }
    EXPECT_TRUE(found_return);
    // Zero-initialised data is cleared over whatever was there.
    const std::uint32_t zeroed = *elf.address_of("guest_zeroed");
    EXPECT_EQ(plixo::mem_u32(rdram.rdram(), zeroed), 0u);
    // Offset 12 is the last of the array's four words.
    EXPECT_EQ(plixo::mem_u32(rdram.rdram(), zeroed + 12), 0u);
}

TEST(GuestElf, MalformedFilesAreRejected) {
    EXPECT_THROW(test_support::parse_guest_elf({}), std::runtime_error);
    // Long enough to pass the 52-byte header check, so it is the magic number that fails.
    std::vector<std::uint8_t> not_elf(64, 0);
    EXPECT_THROW(test_support::parse_guest_elf(not_elf), std::runtime_error);
    EXPECT_THROW(test_support::read_guest_elf("/nonexistent.elf"), std::runtime_error);
}

} // namespace
