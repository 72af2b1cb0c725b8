/*
 * Exercises the guest heap from both sides: through the exported alloc and free functions with a
 * register context, and through the native calls on the same memory. Each test first places a heap
 * with setup, which also captures the printed line, then makes calls and reads the heap's own
 * counters through a view attached at the same start. Expected addresses and sizes are exact, so
 * they pin the heap's layout and rounding as well as its behaviour.
 */
#include "plixo/guest_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/virtual_memory.h"
#include "plixo/export_registry.h"
#include "plixo/guest_heap_allocator.h"
#include "plixo/rdram.h"

namespace plixo {
namespace {

// The heap runs to the end of the real 512 MiB window; pages are only backed when touched.
class GuestHeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        reservation_ = platform::RdramReservation::create();
        ASSERT_TRUE(reservation_.valid());
        rdram_ = reservation_.rdram();
        // Registration comes before the lookups below, which find the exports by name.
        register_heap_exports();
        alloc_ = overlays::find_export("plixo_alloc");
        free_ = overlays::find_export("plixo_free");
        ASSERT_NE(alloc_, nullptr);
        ASSERT_NE(free_, nullptr);
        plixo_context_init(&ctx_);
    }

    void setup(std::uint32_t start) {
        ::testing::internal::CaptureStdout();
        setup_guest_heap(rdram_, start);
        init_line_ = ::testing::internal::GetCapturedStdout();
    }

    // Calls an export the way translated code does: argument in a0, result in v0.
    std::uint64_t call(plixo_func* func, std::uint64_t a0) {
        ctx_.r4 = a0;
        // Presetting v0 to a recognisable value shows whether the export wrote a result: a
        // function that returns nothing leaves it in place.
        ctx_.r2 = 0xBADBADBADull;
        func(rdram_, &ctx_);
        return ctx_.r2;
    }

    // Expects the start after rounding, since the view must begin where the heap header lies; the
    // size is whatever remains of the window from there.
    Heap heap_at(std::uint32_t start) const {
        return heap_attach(rdram_ + rdram_offset(start), platform::kRdramWindowSize - rdram_offset(start));
    }

    // Holds the memory that rdram_ points into, so it has to live as long as the fixture uses that
    // pointer.
    platform::RdramReservation reservation_;
    std::uint8_t* rdram_ = nullptr;
    plixo_func* alloc_ = nullptr;
    plixo_func* free_ = nullptr;
    plixo_context ctx_{};
    std::string init_line_;
};

TEST_F(GuestHeapTest, SetUpAfterTheModAreaAndServesTheExports) {
    setup(0x81000000);
    EXPECT_EQ(init_line_, "Initializing plixo heap at offset 0x01000000 with size 0x1F000000\n");
    const Heap heap = heap_at(0x81000000);
    // The window's 0x1F000000 remaining bytes less the 0xA0-byte header.
    EXPECT_EQ(heap_diagnostics(heap).capacity, 0x1EFFFF60u);

    // The first block follows the 160-byte header and its own 16-byte fragment header;
    // the address comes back sign-extended like every 32-bit guest value.
    EXPECT_EQ(call(alloc_, 1), 0xFFFFFFFF810000B0ull);
    // Only the low 32 bits of a0 are the amount.
    const std::uint64_t second = call(alloc_, 0xFFFFFFFF00000011ull);
    // Fragments are powers of two including their 16-byte header: 1 + 16 takes 32 bytes, putting
    // this block 0x20 after the first, and 17 + 16 takes 64.
    EXPECT_EQ(second, 0xFFFFFFFF810000D0ull);
    EXPECT_EQ(heap_diagnostics(heap).allocated, 32u + 64u);

    // The block is ordinary guest memory.
    mem_u32(rdram_, second) = 0x12345678;
    // Guest memory reads as big-endian, so the lowest address gives the top byte of the word.
    EXPECT_EQ(mem_u8(rdram_, second), 0x12);

    EXPECT_EQ(call(free_, 0xFFFFFFFF810000B0ull), 0xBADBADBADull); // plixo_free returns nothing
    call(free_, second);
    EXPECT_EQ(heap_diagnostics(heap).allocated, 0u);
    EXPECT_TRUE(heap_invariants_hold(heap));

    EXPECT_EQ(call(alloc_, 0), 0u);
    EXPECT_EQ(call(alloc_, 0x1F000000), 0u);
    // Only the oversized request counts as out of memory; the request for zero bytes returns 0
    // without being counted.
    EXPECT_EQ(heap_diagnostics(heap).out_of_memory_count, 1u);
}

TEST_F(GuestHeapTest, NativeAllocationsShareTheHeap) {
    setup(0x81000000);
    void* block = guest_alloc(rdram_, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block, rdram_ + 0x010000B0);
    // 64 + 16 bytes round up to a 128-byte fragment, so the next block is 0x80 after 0x810000B0.
    EXPECT_EQ(call(alloc_, 8), 0xFFFFFFFF81000130ull);
    guest_free(rdram_, block);
    guest_free(rdram_, nullptr);
    EXPECT_EQ(heap_diagnostics(heap_at(0x81000000)).allocated, 32u);
}

TEST_F(GuestHeapTest, FreeOfZeroDoesNothing) {
    setup(0x81000000);
    call(alloc_, 40);
    const Heap heap = heap_at(0x81000000);
    // The snapshot covers the heap header and the first fragments, so a change to a counter or
    // link there would show up too.
    const std::vector<std::uint8_t> before(heap.base, heap.base + 4096);
    ::testing::internal::CaptureStderr();
    call(free_, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), heap.base));
}

TEST_F(GuestHeapTest, BadFreesAreLoggedAndIgnored) {
    setup(0x81000000);
    const std::uint64_t block = call(alloc_, 40);
    const std::uint64_t other = call(alloc_, 40);
    // Freed once here so that the last case below is a second free.
    call(free_, other);
    struct Case {
        std::uint64_t address;
        const char* line;
    };
    // The third address differs from the live block only in its top bits, and is still refused
    // rather than mapped onto it.
    const Case cases[] = {
        {0x80000400, "[WARN] Ignoring free of 0x80000400: not inside the guest heap\n"},
        {0x00001000, "[WARN] Ignoring free of 0x00001000: not inside the guest heap\n"},
        {0xA10000B0, "[WARN] Ignoring free of 0xA10000B0: not inside the guest heap\n"},
        {block + 4, "[WARN] Ignoring free of 0x810000B4: not the start of a heap block\n"},
        {other, "[WARN] Ignoring free of 0x810000F0: the block is not in use (freed twice?)\n"},
    };
    const Heap heap = heap_at(0x81000000);
    const std::vector<std::uint8_t> before(heap.base, heap.base + 4096);
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        call(free_, c.address);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), heap.base));
    EXPECT_TRUE(heap_invariants_hold(heap));
    call(free_, block);
    EXPECT_EQ(heap_diagnostics(heap).allocated, 0u);
}

TEST_F(GuestHeapTest, SetUpAgainRoundsTheStartAndForgetsEveryBlock) {
    setup(0x81000000);
    call(alloc_, 100);
    setup(0x81234561);
    // The start rounds up to a multiple of 16, 0x81234561 to 0x81234570, and the size shrinks to
    // match.
    EXPECT_EQ(init_line_, "Initializing plixo heap at offset 0x01234570 with size 0x1EDCBA90\n");
    EXPECT_EQ(call(alloc_, 1), sign_extend_32(0x81234570 + 176));
    EXPECT_EQ(heap_diagnostics(heap_at(0x81234570)).allocated, 32u);
}

TEST_F(GuestHeapTest, StartOutsideTheWindowLeavesNoHeap) {
    ::testing::internal::CaptureStderr();
    // The first address past the 512 MiB window that begins at 0x80000000.
    setup(0xA0000000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] No guest heap: 0xA0000000 is not a usable heap start\n");
    EXPECT_EQ(call(alloc_, 16), 0u);
    EXPECT_EQ(guest_alloc(rdram_, 16), nullptr);
}

} // namespace
} // namespace plixo
