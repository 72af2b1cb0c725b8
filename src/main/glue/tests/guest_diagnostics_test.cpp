/*
 * Checks the exact text the guest diagnostics write to stderr. Each test captures stderr around
 * its calls and compares the whole output, so a changed format or an extra line fails it. The dump
 * test also needs a real RDRAM reservation, because the dump reads its words from guest memory.
 */
#include "glue/guest_diagnostics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "platform/virtual_memory.h"
#include "plixo/rdram.h"

namespace glue {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(GuestDiagnostics, RdramBoundsReportRangesLeavingTheFirst8MiB) {
    struct Case {
        std::uint32_t address;
        std::uint32_t size;
        bool reported;
    };
    // A range may end at 0x80800000 but not pass it: 0x807FF000 + 0x1000 stops exactly there and
    // stays silent, one byte more is reported. An address below 0x80000000 is reported even with
    // size 0.
    const Case cases[] = {
        {0x807FF000, 0x1000, false},    {0x807FF000, 0x1001, true}, {0x80000000, 0x800000, false},
        {0x00001000, 0x10, true},       {0x00001000, 0, true},      {0xA0000000, 0x10, true},
        {0x80000000, 0xFFFFFFFF, true}, // the 32-bit end wraps into range; the size does not
        {0x80800000, 0, false},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        check_rdram_bounds("bzero", c.address, c.size, 0x80031234);
        const std::string output = GetCapturedStderr();
        if (c.reported) {
            char expected[128];
            std::snprintf(expected, sizeof(expected), "[qx] bzero(0x%08X, 0x%X) from ra 0x80031234 leaves RDRAM\n",
                          c.address, c.size);
            EXPECT_EQ(output, expected);
        } else {
            EXPECT_EQ(output, "") << std::hex << c.address << " " << c.size;
        }
    }
}

TEST(GuestDiagnostics, Printers) {
    CaptureStderr();
    log_guest_value("heap", 0x80100000, 0x20, 7);
    EXPECT_EQ(GetCapturedStderr(), "[qx] heap = 0x80100000, 0x20, 7\n");

    // Traced addresses are remembered between calls, so an earlier trace of 0x80200000 would
    // otherwise suppress the first expected line.
    forget_traced_addresses();
    CaptureStderr();
    trace_address_once(0x80200000);
    trace_address_once(0x80200000);
    trace_address_once(0x80200004);
    const std::string traced = GetCapturedStderr();
    std::ostringstream thread_id;
    thread_id << std::this_thread::get_id();
    EXPECT_EQ(traced,
              "[trace] 80200000 (thread " + thread_id.str() + ")\n[trace] 80200004 (thread " + thread_id.str() + ")\n");
    EXPECT_TRUE(!thread_id.str().empty() && thread_id.str().find_first_not_of("0123456789") == std::string::npos);
}

TEST(GuestDiagnostics, ViModeDumpReadsTwentyWordsThroughTranslation) {
    auto reservation = platform::RdramReservation::create();
    ASSERT_TRUE(reservation.valid());
    std::string expected = "[qx] OSViMode @A0300000:";
    for (std::uint32_t i = 0; i < 20; i++) {
        // Written through 0x80300000 but dumped through 0xA0300000, which must translate to the
        // same memory. The values run from 0x100 to 0x113 without repeats, so a skipped or swapped
        // word shows.
        plixo::mem_u32(reservation.rdram(), 0x80300000 + 4 * i) = 0x100 + i;
        char word[16];
        std::snprintf(word, sizeof(word), " %08X", 0x100 + i);
        expected += word;
    }
    CaptureStderr();
    dump_vi_mode(reservation.rdram(), 0xA0300000);
    EXPECT_EQ(GetCapturedStderr(), expected + "\n");
}

} // namespace
} // namespace glue
