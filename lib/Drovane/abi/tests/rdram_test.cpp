/*
 * Pins how guest addresses map to host bytes: first the bare address arithmetic, then values
 * written at one width and read at another, then buffer copies. Each test uses its own small
 * window, so guest addresses stay just above 0x80000000. The expected values assume a
 * little-endian host.
 */
#include "plixo/rdram.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Bit 31 decides the upper half: set gives all ones, clear gives zeros.
TEST(Rdram, SignExtension) {
    EXPECT_EQ(plixo::sign_extend_32(0x80000010u), 0xFFFFFFFF80000010ull);
    EXPECT_EQ(plixo::sign_extend_32(0x7FFFFFFFu), 0x7FFFFFFFull);
    EXPECT_EQ(plixo::sign_extend_32(0u), 0u);
}

struct AccessCase {
    std::uint64_t address;
    std::uint32_t host_offset;
};

TEST(Rdram, BytesAndHalvesUseTheXorRuleOnEitherAddressForm) {
    std::vector<std::uint8_t> rdram(64);
    const std::array<AccessCase, 6> bytes{{
        {0x80000010u, 0x13},
        {0xFFFFFFFF80000010ull, 0x13},
        {0x80000011u, 0x12},
        {0x80000012u, 0x11},
        {0x80000013u, 0x10},
        {0x80000001u, 0x02},
    }};
    // Compares addresses, not contents: guest offset 0x11 ^ 3 is host offset 0x12, in both address
    // forms.
    for (const auto& c : bytes) {
        EXPECT_EQ(&plixo::mem_u8(rdram.data(), c.address), rdram.data() + c.host_offset) << std::hex << c.address;
    }
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&plixo::mem_u16(rdram.data(), 0x80000010u)), rdram.data() + 0x12);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&plixo::mem_u16(rdram.data(), 0xFFFFFFFF80000012ull)),
              rdram.data() + 0x10);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&plixo::mem_u32(rdram.data(), 0x80000010u)), rdram.data() + 0x10);
}

TEST(Rdram, GuestViewsAgreeWithEachOther) {
    // The word accessors cast into this byte array, which by itself promises no alignment.
    alignas(8) std::array<std::uint8_t, 16> rdram{};
    plixo::mem_u32(rdram.data(), 0x80000000u) = 0x11223344u;
    // Guest byte 0 is host byte 3, where a little-endian word keeps its top byte, 0x11.
    EXPECT_EQ(plixo::mem_u8(rdram.data(), 0x80000000u), 0x11);
    EXPECT_EQ(plixo::mem_u8(rdram.data(), 0x80000003u), 0x44);
    EXPECT_EQ(plixo::mem_u16(rdram.data(), 0x80000000u), 0x1122);
    EXPECT_EQ(plixo::mem_u16(rdram.data(), 0x80000002u), 0x3344);

    plixo::store_u64(rdram.data(), 0x80000008u, 0xAABBCCDD'EEFF0011ull);
    EXPECT_EQ(plixo::mem_u32(rdram.data(), 0x80000008u), 0xAABBCCDDu);
    EXPECT_EQ(plixo::mem_u32(rdram.data(), 0x8000000Cu), 0xEEFF0011u);
    EXPECT_EQ(plixo::load_u64(rdram.data(), 0x80000008u), 0xAABBCCDD'EEFF0011ull);
}

TEST(Rdram, ByteCopiesRoundTripAtAnyAlignment) {
    std::array<std::uint8_t, 32> rdram{};
    const std::array<std::uint8_t, 7> data{1, 2, 3, 4, 5, 6, 7};
    // Offsets 5 to 11 start mid-word and cross into the next word, landing on host bytes 6, 5, 4,
    // 11, 10, 9, 8.
    plixo::copy_to_rdram(rdram.data(), 0x80000005u, data.data(), data.size());
    for (std::size_t i = 0; i < data.size(); i++) {
        EXPECT_EQ(plixo::mem_u8(rdram.data(), 0x80000005u + i), data[i]);
    }
    std::array<std::uint8_t, 7> back{};
    // Reads back through the sign-extended form, which must reach the same bytes.
    plixo::copy_from_rdram(back.data(), rdram.data(), 0xFFFFFFFF80000005ull, back.size());
    EXPECT_EQ(back, data);
    // The bytes just outside the copied range are untouched.
    EXPECT_EQ(plixo::mem_u8(rdram.data(), 0x80000004u), 0);
    EXPECT_EQ(plixo::mem_u8(rdram.data(), 0x8000000Cu), 0);
}

} // namespace
