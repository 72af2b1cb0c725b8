#include "glue/crash_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/thread_id.h"
#include "platform/virtual_memory.h"
#include "support/fake_game_code.h"
#include "test_support/exact_output.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A fake block of game code: only its addresses matter, nothing runs there.
alignas(64) const std::uint8_t fake_code[0x100] = {};
const auto kCodeBegin = reinterpret_cast<std::uintptr_t>(fake_code);

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST(GameCallStack, NamesTheCodeAndTheReturnAddressesOnTheStack) {
    glue_test::FakeGameCode names(kCodeBegin, kCodeBegin + sizeof(fake_code));
    // Offset 0 is the function's entry, a call target rather than a return address.
    const std::uint64_t stack[] = {0x1234, kCodeBegin + 0x18, kCodeBegin, 7, kCodeBegin + 0x2C};

    CaptureStderr();
    glue::dump_game_call_stack(fake_code + 0x10, stack, sizeof(stack));
    EXPECT_EQ(GetCapturedStderr(), "[qx]     in game code: func_80012340+0x10\n"
                                   "[qx]       called from func_80012340+0x18\n"
                                   "[qx]       called from func_80012340+0x2C\n");
}

TEST(GameCallStack, CodeOutsideTheGameIsSkippedButTheStackStillScanned) {
    glue_test::FakeGameCode names(kCodeBegin, kCodeBegin + sizeof(fake_code));
    const std::uint64_t stack[] = {kCodeBegin + 8};
    CaptureStderr();
    glue::dump_game_call_stack(reinterpret_cast<const void*>(&count_of), stack, sizeof(stack));
    EXPECT_EQ(GetCapturedStderr(), "[qx]       called from func_80012340+0x8\n");
}

TEST(GameCallStack, AtMostSixteenReturnAddresses) {
    glue_test::FakeGameCode names(kCodeBegin, kCodeBegin + sizeof(fake_code));
    std::vector<std::uint64_t> stack(20, kCodeBegin + 4);
    CaptureStderr();
    glue::dump_game_call_stack(nullptr, stack.data(), glue::kGameCallStackRange);
    EXPECT_EQ(count_of(GetCapturedStderr(), "called from"), 16u);
}

// The scan ends with the readable memory that holds the stack, even inside the range.
TEST(GameCallStack, StopsAtTheEndOfTheStackRegion) {
    glue_test::FakeGameCode names(kCodeBegin, kCodeBegin + sizeof(fake_code));
    const std::size_t page = platform::page_size();
    void* reservation = platform::reserve_address_space(2 * page);
    ASSERT_NE(reservation, nullptr);
    auto* base = static_cast<std::uint8_t*>(reservation);
    ASSERT_TRUE(platform::protect_read_write(base, page)); // the second page stays inaccessible
    auto* words = reinterpret_cast<std::uint64_t*>(base + page - 24);
    words[0] = kCodeBegin + 4;
    words[1] = kCodeBegin + 8;
    words[2] = kCodeBegin + 12;

    CaptureStderr();
    glue::dump_game_call_stack(nullptr, words, glue::kGameCallStackRange);
    EXPECT_EQ(GetCapturedStderr(), "[qx]       called from func_80012340+0x4\n"
                                   "[qx]       called from func_80012340+0x8\n"
                                   "[qx]       called from func_80012340+0xC\n");
    platform::release_address_space(reservation, 2 * page);
}

// A crashed thread's frames as generated code lays them out: rbp chains through saved frame
// pointers, each followed by its return address.
TEST(CrashStack, FollowsTheFrameChainAndNamesGameCode) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows walks stacks through the registered unwind tables, not along the rbp chain: a "
                    "chain laid out in an array has no tables to walk";
#endif
    glue_test::FakeGameCode names(kCodeBegin, kCodeBegin + sizeof(fake_code));
    std::uint64_t stack[8] = {};
    const auto at = [&](int i) { return reinterpret_cast<std::uint64_t>(&stack[i]); };
    stack[0] = at(4);             // frame 1: saved rbp
    stack[1] = kCodeBegin + 0x40; // frame 1: return into game code
    stack[4] = 0;                 // frame 2: the outermost frame
    stack[5] = 0x10;              // frame 2: return into no module

    platform::CrashContext context;
    context.signal = 11;
    context.pc = kCodeBegin + 0x24;
    context.fp = at(0);
    CaptureStderr();
    glue::dump_crash_stack(context);
    EXPECT_EQ(GetCapturedStderr(), "[qx]   at game code func_80012340+0x24\n"
                                   "[qx]   at game code func_80012340+0x40\n"
                                   "[qx]   at ?+0x10\n");
}

TEST(CrashStack, HostCodeIsNamedByModule) {
    platform::CrashContext context;
    context.pc = reinterpret_cast<std::uintptr_t>(&count_of);
    CaptureStderr();
    glue::dump_crash_stack(context);
    const std::string program = platform::executable_path().filename().string();
    EXPECT_THAT(GetCapturedStderr(),
                test_support::matches_whole("\\[qx\\]   at " + program + "(!.*)?\\+0x[0-9A-F]+\n"));
}

// A host thread that is inside a native routine called from game code: the game's return
// address sits in its innermost stack words.
class ThreadInGameCode {
public:
    ThreadInGameCode() {
        thread_ = std::thread([this] {
            volatile std::uint64_t frame[4] = {0, kCodeBegin + 0x30, 0, 0};
            ready_ = true;
            while (!stop_) {
                frame[2] = frame[2] + 1;
            }
        });
        while (!ready_) {
            std::this_thread::yield();
        }
    }
    ~ThreadInGameCode() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HostThreads, ReportsAThreadThatRunsGameCode) {
    glue_test::FakeGameCode names(kCodeBegin, kCodeBegin + sizeof(fake_code));
    ThreadInGameCode game_thread;
    CaptureStderr();
    glue::dump_host_threads();
    const std::string output = GetCapturedStderr();
    EXPECT_THAT(output, test_support::matches_whole("[\\s\\S]*\\[prof\\]   host thread [0-9]+ runs game code \\(first "
                                                    "frame \n\\[prof\\]       [\\s\\S]*"));
    EXPECT_THAT(output, HasSubstr("[qx]       called from func_80012340+0x30\n"));
}

TEST(HostThreads, ThreadsOutsideGameCodeAndTheRendererAreNotListed) {
    // The game code is the fake range alone: another test of this program may have left the
    // translated code's lookup installed, and threads of its own whose stacks still hold
    // addresses in that code.
    glue_test::FakeGameCode names(kCodeBegin, kCodeBegin + sizeof(fake_code));
    std::atomic<bool> stop{false};
    std::thread idle([&] {
        while (!stop) {
            std::this_thread::yield();
        }
    });
    CaptureStderr();
    glue::dump_host_threads();
    EXPECT_EQ(GetCapturedStderr(), "");
    stop = true;
    idle.join();
}

// Sampling must not stop a thread inside the allocator and then allocate itself: threads
// that allocate without pause are sampled many times over, and each dump names every one of
// them (a sampler that passed over a thread it could not stop would finish as well). A thread
// is waited for as long as a loaded machine may take to run it: with 200 ms, the freeze
// report's wait, one in five runs of this test left a thread out on a machine loaded twice over.
TEST(HostThreads, SamplingThreadsThatAllocateFinishes) {
    // Every address counts as game code, so a dump names each thread it sampled.
    glue_test::FakeGameCode names(1, UINTPTR_MAX);
    constexpr int kAllocators = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::uint32_t> ids(kAllocators);
    std::vector<std::thread> allocators;
    for (int i = 0; i < kAllocators; ++i) {
        allocators.emplace_back([&, i] {
            ids[static_cast<std::size_t>(i)] = platform::current_thread_id();
            ++started;
            std::vector<std::unique_ptr<std::string>> keep(64);
            for (std::size_t n = 0; !stop; ++n) {
                keep[n % keep.size()] = std::make_unique<std::string>(100 + n % 300, 'x');
            }
        });
    }
    while (started < kAllocators) {
        std::this_thread::yield();
    }
    for (int round = 0; round < 25; ++round) {
        CaptureStderr();
        glue::dump_host_threads(std::chrono::seconds(30));
        const std::string dump = GetCapturedStderr();
        for (const std::uint32_t id : ids) {
            EXPECT_THAT(dump, HasSubstr("[prof]   host thread " + std::to_string(id) + " runs game code"))
                << "dump " << round;
        }
    }
    stop = true;
    for (std::thread& thread : allocators) {
        thread.join();
    }
}

} // namespace
