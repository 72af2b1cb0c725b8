/*
 * Checks how guest addresses become 64-bit, sign-extended kseg0 addresses, both through entries
 * written with map_entry and through the natives that game code calls. The plain tests build their
 * own Tlb, so mappings and report counts start empty, while the TlbNatives fixture and
 * translate_virtual_address share one TLB that outlives a single test. An address that nothing
 * maps is expected to land in a scratch page and to be reported on stderr, so tests that miss on
 * purpose capture that stream.
 */
#include "glue/tlb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/virtual_memory.h"
#include "plixo/rdram.h"
#include "test_support/scoped_environment.h"

namespace glue {
namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Sign-extends from bit 31, the form in which translations come back: 0x80400010 becomes
// 0xFFFFFFFF80400010.
constexpr std::int64_t kseg0(std::uint32_t address) {
    return static_cast<std::int64_t>(plixo::sign_extend_32(address));
}
constexpr std::int64_t scratch(std::uint32_t address) {
    return kseg0(kUnmappedScratchPage | (address & 0xFFF));
}

// Translates with the unmapped-access report captured, so that expected misses stay quiet.
std::int64_t translate_quietly(Tlb& tlb, std::uint32_t address) {
    // googletest allows one stderr capture at a time, so this must not be called while a test
    // holds its own.
    CaptureStderr();
    const std::int64_t result = tlb.translate(address, nullptr);
    GetCapturedStderr();
    return result;
}

// A caller as the C library prints a pointer ("0x1234" with glibc, zero-filled hexadecimal
// digits without a prefix with Windows' C library).
std::string printed(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

std::size_t count_lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Tlb, Kseg1IsKseg0WithoutATableLookup) {
    Tlb tlb;
    // kseg1 lies 0x20000000 above kseg0: 0xA0001234 - 0x20000000 = 0x80001234. The next two lines
    // take the first and the last byte of the range.
    EXPECT_EQ(tlb.translate(0xA0001234, nullptr), static_cast<std::int64_t>(0xFFFFFFFF80001234ull));
    EXPECT_EQ(tlb.translate(0xA0000000, nullptr), kseg0(0x80000000));
    EXPECT_EQ(tlb.translate(0xBFFFFFFF, nullptr), kseg0(0x9FFFFFFF));
    EXPECT_EQ(translate_virtual_address(0xA0400000), kseg0(0x80400000));
}

TEST(Tlb, KusegIsUnmappedUntilAnEntryMapsIt) {
    Tlb tlb;
    EXPECT_EQ(tlb.page_entry(0x00000000), kUnmappedPage);
    EXPECT_EQ(tlb.page_entry(0x7FFFFFFF), kUnmappedPage);
    EXPECT_EQ(translate_quietly(tlb, 0x10000010), scratch(0x10000010));
}

TEST(Tlb, MapsTheEvenAndOddPagesOfAnEntry) {
    Tlb tlb;
    tlb.map_entry(nullptr, 3, 0, 0x10000000, 0x00400000, 0x00401000);
    struct Case {
        std::uint32_t address;
        std::int64_t expected;
    };
    // A zero mask gives two 4 KiB pages. Both sides of each border are tried: the last byte of the
    // even page, the first of the odd one, and the words just outside the entry. For 0x10001FFC
    // the odd page gives 0x00401000 + 0xFFC.
    const Case cases[] = {
        {0x10000000, kseg0(0x80400000)},   {0x10000010, kseg0(0x80400010)}, {0x10000FFF, kseg0(0x80400FFF)},
        {0x10001000, kseg0(0x80401000)},   {0x10001FFC, kseg0(0x80401FFC)}, {0x10002000, scratch(0x10002000)},
        {0x0FFFFFFC, scratch(0x0FFFFFFC)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translate_quietly(tlb, c.address), c.expected) << std::hex << c.address;
    }
    EXPECT_EQ(tlb.entry(3).vaddr, 0x10000000u);
    EXPECT_EQ(tlb.entry(3).size, 0x2000u);
}

TEST(Tlb, ReusingAnEntryUnmapsItsOldRangeFirst) {
    Tlb tlb;
    tlb.map_entry(nullptr, 3, 0, 0x10000000, 0x00400000, 0x00401000);
    // Without removing the old range, both of its pages would go on translating although no entry
    // describes them any more.
    tlb.map_entry(nullptr, 3, 0, 0x20000000, 0x00500000, 0x00501000);
    EXPECT_EQ(tlb.page_entry(0x10000010), kUnmappedPage);
    EXPECT_EQ(tlb.page_entry(0x10001010), kUnmappedPage);
    EXPECT_EQ(translate_quietly(tlb, 0x10000010), scratch(0x10000010));
    EXPECT_EQ(tlb.translate(0x20001004, nullptr), kseg0(0x80501004));
}

TEST(Tlb, AnUnmappedHalfKeepsWhatAnotherEntryMappedThere) {
    Tlb tlb;
    // Halves are counted from the entry's own start, so entry 1 has its even half at 0x30001000.
    // Entry 2 starts one page lower, and its odd half, which has no physical page, falls on that
    // same page and must not clear it.
    tlb.map_entry(nullptr, 1, 0, 0x30001000, 0x00500000, kNoPhysicalPage);
    tlb.map_entry(nullptr, 2, 0, 0x30000000, 0x00600000, kNoPhysicalPage);
    EXPECT_EQ(tlb.translate(0x30000008, nullptr), kseg0(0x80600008));
    EXPECT_EQ(tlb.translate(0x30001008, nullptr), kseg0(0x80500008));
    // Only the even half is mapped; the odd half past the other entry is unmapped.
    EXPECT_EQ(tlb.page_entry(0x30002000), kUnmappedPage);
}

TEST(Tlb, LargerPageMasksMapLargerHalves) {
    Tlb tlb;
    // The covered size is the mask plus 0x2000: 0x1E000 + 0x2000 = 0x20000 bytes, hence two halves
    // of 0x10000 each, the odd one starting at 0x40010000.
    tlb.map_entry(nullptr, 5, 0x1E000, 0x40000000, 0x00100000, 0x00200000);
    EXPECT_EQ(tlb.entry(5).size, 0x20000u);
    EXPECT_EQ(tlb.translate(0x4000FFFC, nullptr), kseg0(0x8010FFFC));
    EXPECT_EQ(tlb.translate(0x40010000, nullptr), kseg0(0x80200000));
    EXPECT_EQ(tlb.translate(0x4001FFFF, nullptr), kseg0(0x8020FFFF));
    EXPECT_EQ(tlb.page_entry(0x40020000), kUnmappedPage);
}

TEST(Tlb, IndexWrapsAndRangesStopAtTheTopOfKuseg) {
    Tlb tlb;
    tlb.map_entry(nullptr, 35, 0, 0x7FFFF000, 0x00300000, 0x00301000);
    EXPECT_EQ(tlb.entry(3).vaddr, 0x7FFFF000u);
    EXPECT_EQ(tlb.translate(0x7FFFF123, nullptr), kseg0(0x80300123));
    // The odd half would lie at 0x80000000: skipped, nothing wraps onto page 0.
    EXPECT_EQ(tlb.page_entry(0x00000000), kUnmappedPage);
    // Unmapping the same range later must stop at the same place.
    tlb.map_entry(nullptr, 3, 0, 0x00002000, 0x00000000, kNoPhysicalPage);
    EXPECT_EQ(tlb.page_entry(0x7FFFF000), kUnmappedPage);
}

TEST(Tlb, PhysicalPagesOutsideGuestMemoryStayUnmapped) {
    Tlb tlb;
    // Beyond the 512 MiB of guest memory: the page would otherwise become host memory outside
    // the RDRAM window.
    tlb.map_entry(nullptr, 0, 0, 0x10000000, 0x20000000, 0x40000000);
    EXPECT_EQ(tlb.page_entry(0x10000000), kUnmappedPage);
    EXPECT_EQ(tlb.page_entry(0x10001000), kUnmappedPage);
    EXPECT_EQ(translate_quietly(tlb, 0x10000004), scratch(0x10000004));
    // A 64 KiB half starting on the last page of guest memory maps only that page.
    tlb.map_entry(nullptr, 1, 0x1E000, 0x20000000, 0x1FFFF000, kNoPhysicalPage);
    // 0x1FFFF000 + 0xFFC is the last word of guest memory. The next page would start at
    // 0x20000000, so the limit has to hold for each page of a half, not just its first.
    EXPECT_EQ(tlb.translate(0x20000FFC, nullptr), kseg0(0x9FFFFFFC));
    EXPECT_EQ(tlb.page_entry(0x20001000), kUnmappedPage);
    // Physical addresses near 4 GiB do not wrap around onto low memory.
    tlb.map_entry(nullptr, 2, 0, 0x30000000, 0xFFFFE000, 0xFFFFF000);
    EXPECT_EQ(tlb.page_entry(0x30000000), kUnmappedPage);
    EXPECT_EQ(tlb.page_entry(0x30001000), kUnmappedPage);
}

// At namespace scope because the dumper is handed over as a bare function with no object to write
// to. It keeps its contents between tests, so a test clears it before use.
std::vector<const void*> dumped_code;
void record_call_stack(const void* code, const void* stack, std::size_t range) {
    dumped_code.push_back(code);
    EXPECT_NE(stack, nullptr);
    EXPECT_EQ(range, 0x4000u);
}

TEST(Tlb, ReportsEachUnmappedPageOnceAndLandsInTheScratchPage) {
    Tlb tlb;
    dumped_code.clear();
    // Set for the whole program, not for this Tlb, hence the reset to null below; otherwise misses
    // in later tests would be recorded too.
    set_game_call_stack_dumper(record_call_stack);
    const void* caller = reinterpret_cast<const void*>(0x1234);

    CaptureStderr();
    // 0x10 and 0x20 lie on the same page, so three misses make two reports, and page 0 is reported
    // with the address that came first. The page offset is kept: 0x00000010 lands at 0x9FFFE010.
    EXPECT_EQ(tlb.translate(0x00000010, caller), static_cast<std::int64_t>(0xFFFFFFFF9FFFE010ull));
    EXPECT_EQ(tlb.translate(0x00000020, caller), static_cast<std::int64_t>(0xFFFFFFFF9FFFE020ull));
    EXPECT_EQ(tlb.translate(0xC0000000, caller), static_cast<std::int64_t>(0xFFFFFFFF9FFFE000ull));
    const std::string output = GetCapturedStderr();
    set_game_call_stack_dumper(nullptr);

    EXPECT_EQ(output, "[qx] access to unmapped virtual address 0x00000010 (caller " + printed(caller) +
                          ")\n"
                          "[qx] access to unmapped virtual address 0xC0000000 (caller " +
                          printed(caller) + ")\n");
    EXPECT_EQ(dumped_code, (std::vector<const void*>{caller, caller}));
}

TEST(Tlb, ReportsAtMost63Pages) {
    Tlb tlb;
    CaptureStderr();
    // Each step touches a new page. Pages 0 to 62 use up the 63 reports, the last at 0x60000000 +
    // 62 * 0x1000 = 0x6003E000; page 63 gets no line.
    for (std::uint32_t page = 0; page < 100; page++) {
        tlb.translate(0x60000000 + page * kTlbPageSize, nullptr);
    }
    const std::string output = GetCapturedStderr();
    EXPECT_EQ(count_lines(output), kMaxReportedUnmappedPages);
    EXPECT_THAT(output, HasSubstr("0x6003E000"));
    EXPECT_THAT(output, testing::Not(HasSubstr("0x6003F000")));
}

TEST(Tlb, LogsMapsWhenAsked) {
    Tlb tlb(TlbOptions{.log_maps = true});
    CaptureStderr();
    // The log shows the index after wrapping, 36 - 32 = 4.
    tlb.map_entry(nullptr, 36, 0x1E000, 0x50000000, 0x00400000, kNoPhysicalPage);
    EXPECT_EQ(GetCapturedStderr(), "[qx] osMapTLB(4, mask 0x1E000, vaddr 0x50000000 -> 0x00400000 / 0xFFFFFFFF)\n");
}

TEST(Tlb, CallLogShowsTheTargetAndItsWordsOnceRdramIsKnown) {
    auto reservation = platform::RdramReservation::create();
    ASSERT_TRUE(reservation.valid());
    std::uint8_t* rdram = reservation.rdram();
    for (std::uint32_t i = 0; i < 6; i++) {
        plixo::mem_u32(rdram, 0x80400100 + 4 * i) = 0x27BD0000 + i;
    }
    Tlb tlb(TlbOptions{.log_calls = true});
    const void* caller = reinterpret_cast<const void*>(0xBEEF);

    CaptureStderr();
    // No map_entry has given this Tlb an RDRAM base yet, so the log can name the target but not
    // show its words.
    EXPECT_EQ(tlb.translate_call(0xA0400100, caller), kseg0(0x80400100));
    EXPECT_EQ(GetCapturedStderr(), "[qx] call via 0xA0400100 -> 0x80400100 (caller " + printed(caller) + ")\n");

    tlb.map_entry(rdram, 0, 0, 0x10000000, 0x00400000, kNoPhysicalPage);
    CaptureStderr();
    EXPECT_EQ(tlb.translate_call(0x10000100, caller), kseg0(0x80400100));
    EXPECT_EQ(GetCapturedStderr(), "[qx] call via 0x10000100 -> 0x80400100 (caller " + printed(caller) +
                                       ") words: 27BD0000 27BD0001 27BD0002 27BD0003 27BD0004 27BD0005\n");
}

TEST(Tlb, CallLogStopsAfter200Calls) {
    Tlb tlb(TlbOptions{.log_calls = true});
    CaptureStderr();
    // The result is checked in all 250 rounds: past the limit only the log line goes away, not the
    // translation.
    for (int i = 0; i < 250; i++) {
        EXPECT_EQ(tlb.translate_call(0xA0000040, nullptr), kseg0(0x80000040));
    }
    EXPECT_EQ(count_lines(GetCapturedStderr()), 200u);

    Tlb quiet;
    CaptureStderr();
    quiet.translate_call(0xA0000040, nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(Tlb, OptionsComeFromTheEnvironmentWhateverTheValue) {
    // "0" still asks: only the variable's presence counts.
    test_support::ScopedEnvironment maps("QX_LOG_TLB", nullptr);
    test_support::ScopedEnvironment calls("QX_LOG_TLB_CALLS", "0");
    TlbOptions options = TlbOptions::from_environment();
    EXPECT_FALSE(options.log_maps);
    EXPECT_TRUE(options.log_calls);
}

// The natives as the replacement table binds them, on the program's TLB.
class TlbNatives : public testing::Test {
protected:
    void SetUp() override {
        reservation_ = platform::RdramReservation::create();
        ASSERT_TRUE(reservation_.valid());
        plixo_context_init(&ctx_);
    }

    // Calls osMapTLB the way guest code does: four arguments in r4 to r7 and the fifth at sp + 16,
    // above the 16 bytes that the MIPS o32 convention keeps for the first four.
    void map(std::uint32_t index, std::uint32_t mask, std::uint32_t vaddr, std::uint32_t even, std::uint32_t odd,
             std::uint32_t sp = 0x803FF000) {
        ctx_.r4 = index;
        ctx_.r5 = mask;
        ctx_.r6 = plixo::sign_extend_32(vaddr);
        ctx_.r7 = even;
        ctx_.r29 = plixo::sign_extend_32(sp);
        // Stored through the guest address translation, so that sp may itself lie in a mapped
        // page.
        plixo::mem_u32(rdram(), resolve_guest_address(sp + 16)) = odd;
        osMapTLB(rdram(), &ctx_);
    }

    std::uint64_t physical_of(std::uint32_t address) {
        ctx_.r4 = plixo::sign_extend_32(address);
        qx_osVirtualToPhysical(rdram(), &ctx_);
        return ctx_.r2;
    }

    std::uint8_t* rdram() { return reservation_.rdram(); }

    platform::RdramReservation reservation_;
    plixo_context ctx_{};
};

TEST_F(TlbNatives, MapTlbReadsItsFifthArgumentFromTheStack) {
    // A marker: the native has no result to return, so r2 must come back unchanged.
    ctx_.r2 = 0x5555;
    map(3, 0, 0x10000000, 0x00400000, 0x00401000);
    EXPECT_EQ(ctx_.r2, 0x5555u) << "v0 untouched";
    EXPECT_EQ(translate_virtual_address(0x10000010), kseg0(0x80400010));
    EXPECT_EQ(translate_virtual_address(0x10001FFC), kseg0(0x80401FFC));
}

TEST_F(TlbNatives, MapTlbReadsAStackThatLiesInAMappedPage) {
    map(6, 0, 0x50000000, 0x00700000, 0x00701000);
    // The stack at 0x50000800 is guest 0x80700800.
    map(7, 0, 0x51000000, 0x00710000, 0x00720000, 0x50000800);
    // The address is in the odd half, whose physical page 0x00720000 is the argument read from
    // 0x50000810.
    EXPECT_EQ(translate_virtual_address(0x51001004), kseg0(0x80720004));
}

TEST_F(TlbNatives, VirtualToPhysical) {
    map(3, 0, 0x10000000, 0x00400000, 0x00401000);
    EXPECT_EQ(physical_of(0xA0001234), 0x00001234u);
    EXPECT_EQ(physical_of(0x80001234), 0x00001234u);
    EXPECT_EQ(physical_of(0x10000010), 0x00400010u);
    EXPECT_EQ(physical_of(0x10001010), 0x00401010u);
    CaptureStderr();
    // The miss goes to 0x9FFFE010, and dropping the segment bits leaves 0x1FFFE010.
    EXPECT_EQ(physical_of(0xC0000010), 0x1FFFE010u);
    GetCapturedStderr();
}

} // namespace
} // namespace glue
