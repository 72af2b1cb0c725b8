/*
 * Samples running threads from outside and compares the result with what those threads recorded
 * about themselves. A worker publishes its state through atomics, the test waits for that signal,
 * takes the sample or the list of names, then lets the worker finish and joins it before checking.
 * The signal comes after the worker has named itself, so the name is in place when the sample is
 * taken.
 */
#include "platform/thread_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "platform/thread_id.h"
#include "platform/thread_name.h"

namespace {

std::atomic<std::uintptr_t> spinner_return{0};
std::atomic<bool> spinning{false};
std::atomic<bool> stop{false};

// Busy in its own code (not in a system call), so the sample's walk starts in a function of
// this program and must reach the caller's return address.
[[gnu::noipa]] void spin_until_stopped() {
    // Stored before the spinning flag is set, so whoever sees the flag also sees the address.
    spinner_return.store(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    spinning.store(true);
    while (!stop.load(std::memory_order_relaxed)) {
    }
}

TEST(ThreadSampler, SamplesAnotherThreadWithItsNameStackAndCallers) {
    // The flags are globals, so they are reset for a repeated run in the same process; a leftover
    // stop would end the spin at once.
    spinning = false;
    stop = false;
    std::thread worker([] {
        platform::set_current_thread_name("sampled worker with a name longer than fifteen bytes");
        spin_until_stopped();
    });
    while (!spinning.load()) {
        std::this_thread::yield();
    }
    const std::vector<platform::ThreadSample> samples = platform::sample_other_threads();
    // Set before the join, which would otherwise wait forever, and before any ASSERT, whose early
    // return would destroy a joinable thread and terminate the program.
    stop = true;
    worker.join();

    const auto self = static_cast<long>(platform::current_thread_id());
    EXPECT_TRUE(std::none_of(samples.begin(), samples.end(), [&](const auto& s) { return s.thread_id == self; }))
        << "the sampling thread is left out";
    const auto sample = std::find_if(samples.begin(), samples.end(), [](const auto& s) {
        return std::strcmp(s.name, "sampled worker with a name longer than fifteen bytes") == 0;
    });
    ASSERT_NE(sample, samples.end()) << samples.size() << " threads sampled, none by its full name";
    EXPECT_NE(sample->pc, 0u);
    // The stack copy starts at the stack pointer rounded down to 8 bytes: 0x1007 gives 0x1000.
    EXPECT_EQ(sample->stack_address, sample->sp & ~std::uintptr_t{7});
    EXPECT_FALSE(sample->stack.empty());
    EXPECT_NE(std::find(sample->return_addresses.begin(), sample->return_addresses.end(), spinner_return.load()),
              sample->return_addresses.end())
        << "the walk misses the spinning function's caller";
}

// Read without stopping anyone: the list holds a running thread by the name the system keeps
// (cut to its length), and the caller.
TEST(ThreadNames, ListsRunningThreadsByTheNameTheSystemKeeps) {
    const std::string full = "listed worker with a name longer than fifteen bytes";
    const std::string kept = full.substr(0, platform::kOsThreadNameLength);
    std::atomic<bool> named{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        platform::set_current_thread_name(full);
        named = true;
        while (!done.load()) {
            std::this_thread::yield();
        }
    });
    while (!named.load()) {
        std::this_thread::yield();
    }
    const std::vector<std::string> running = platform::thread_names();
    done = true;
    worker.join();
    // With a limit of 15 the entry sought is "listed worker w"; it must appear once, not once per
    // spelling.
    EXPECT_EQ(std::count(running.begin(), running.end(), kept), 1);
    EXPECT_GE(running.size(), 2u) << "the caller is listed too";
}

} // namespace
