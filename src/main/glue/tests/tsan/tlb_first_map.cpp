// Threads that translate while a game thread maps for the first time. Built into its own test
// program with the label "tsan", so the ThreadSanitizer pass runs it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "glue/tlb.h"
#include "plixo/rdram.h"

namespace glue {
namespace {

constexpr std::int64_t kseg0(std::uint32_t address) {
    return static_cast<std::int64_t>(plixo::sign_extend_32(address));
}

// Readers poll one address while the main thread makes the first mapping; the only results allowed
// are the scratch address before it and 0x80400010 after it. A Tlb has just one first map, so each
// round builds a new one.
TEST(TlbThreads, TranslatingDuringTheFirstMapSeesUnmappedOrMappedOnly) {
    constexpr int kRounds = 8;
    constexpr int kReaders = 4;
    const std::int64_t mapped = kseg0(0x80400010);
    const std::int64_t unmapped = kseg0(kUnmappedScratchPage | 0x010);
    // One limit for all rounds together. It ends the readers' loops if the mapping never becomes
    // visible, so that shows as a failed check instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

    testing::internal::CaptureStderr(); // each round reports its unmapped page once
    for (int round = 0; round < kRounds; round++) {
        Tlb tlb;
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> bad_results{0};
        std::atomic<int> bad_entries{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; r++) {
            readers.emplace_back([&] {
                ready.fetch_add(1);
                while (!go.load()) {
                    std::this_thread::yield();
                }
                bool seen_mapping = false;
                while (!seen_mapping && std::chrono::steady_clock::now() < deadline) {
                    // Another page: it must read as unmapped whichever thread filled the table.
                    if (tlb.page_entry(0x20000000) != kUnmappedPage) {
                        bad_entries.fetch_add(1);
                    }
                    const std::int64_t result = tlb.translate(0x10000010, nullptr);
                    if (result == mapped) {
                        seen_mapping = true;
                    } else if (result != unmapped) {
                        bad_results.fetch_add(1);
                    }
                }
                if (!seen_mapping) {
                    // Adds 1000 so that a reader that ran out of time stands out from single wrong
                    // results: 2001 would be two such readers and one wrong address.
                    bad_results.fetch_add(1000);
                }
            });
        }
        // Waits until each reader has started, then opens the gate just before mapping, so that
        // their lookups can overlap with it.
        while (ready.load() != kReaders) {
            std::this_thread::yield();
        }
        go.store(true);
        tlb.map_entry(nullptr, 3, 0, 0x10000000, 0x00400000, 0x00401000);
        // The readers hold references to this round's objects, so they must end before the
        // counters are read and the Tlb goes out of scope.
        for (std::thread& reader : readers) {
            reader.join();
        }
        EXPECT_EQ(bad_results.load(), 0) << "round " << round;
        EXPECT_EQ(bad_entries.load(), 0) << "round " << round;
    }
    testing::internal::GetCapturedStderr();
}

TEST(TlbThreads, TheProcessTlbIsSharedByEveryThread) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 1000; i++) {
                // The addresses run from 0xA0001000 to 0xA0001F9C and need no entry. Nothing in
                // this program maps the process TLB, so page 0x00400000 stays unmapped for all
                // four threads.
                if (translate_virtual_address(0xA0001000 + 4 * static_cast<std::uint32_t>(i)) !=
                    kseg0(0x80001000 + 4 * static_cast<std::uint32_t>(i))) {
                    wrong.fetch_add(1);
                }
                if (process_tlb().page_entry(0x00400000) != kUnmappedPage) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace glue
