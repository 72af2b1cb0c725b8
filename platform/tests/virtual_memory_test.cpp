/*
 * Reserves address ranges and checks which parts can be used: the opened part reads and writes,
 * and touching the rest kills the process. Those faults run inside death tests, in a child
 * process, so the test itself survives and goes on using the reservation.
 */
#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

TEST(RdramReservation, WindowIsReadWriteAndZeroFilled) {
    auto res = platform::RdramReservation::create();
    ASSERT_TRUE(res.valid());
    std::uint8_t* rdram = res.rdram();
    EXPECT_EQ(rdram[0], 0);
    EXPECT_EQ(rdram[platform::kRdramWindowSize - 1], 0);
    rdram[0] = 0x5A;
    rdram[platform::kRdramWindowSize - 1] = 0xA5;
    EXPECT_EQ(rdram[0], 0x5A);
    EXPECT_EQ(rdram[platform::kRdramWindowSize - 1], 0xA5);
}

TEST(RdramReservation, AccessPastTheWindowFaults) {
    auto res = platform::RdramReservation::create();
    ASSERT_TRUE(res.valid());
    volatile std::uint8_t* past = res.rdram() + platform::kRdramWindowSize;
    EXPECT_DEATH({ *past = 1; }, "");
    // The last byte of the whole guest range must fault too, not just the one after the window.
    // The volatile pointer keeps the compiler from dropping a read whose result is unused.
    volatile std::uint8_t* last = res.rdram() + platform::kGuestAddressSpaceSize - 1;
    EXPECT_DEATH({ (void)*last; }, "");
}

TEST(RdramReservation, MoveTransfersOwnershipAndReleaseIsIdempotent) {
    auto a = platform::RdramReservation::create();
    ASSERT_TRUE(a.valid());
    std::uint8_t* base = a.rdram();
    platform::RdramReservation b = std::move(a);
    // The moved-from object is read on purpose: it must be empty so that the base address has one
    // owner.
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.rdram(), base);
    EXPECT_TRUE(b.release());
    EXPECT_FALSE(b.valid());
    // A second release finds nothing to do and still reports success.
    EXPECT_TRUE(b.release());
}

TEST(VirtualMemory, ProtectsOnlyTheRequestedPrefix) {
    const std::size_t page = platform::page_size();
    void* base = platform::reserve_address_space(4 * page);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(platform::protect_read_write(base, page));
    std::memset(base, 0xCC, page);
    volatile auto* second = static_cast<std::uint8_t*>(base) + page;
    EXPECT_DEATH({ *second = 1; }, "");
    EXPECT_TRUE(platform::release_address_space(base, 4 * page));
}

} // namespace
