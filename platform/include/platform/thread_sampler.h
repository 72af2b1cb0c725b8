#pragma once

// Snapshots of the other threads of this process, for the freeze report. Each thread is
// interrupted by a signal directed at it; the handler copies its registers, its frame chain
// and the top of its stack into memory prepared beforehand and returns at once. Symbols are
// looked up later from the copies, while every thread runs again, so a sampled thread that
// holds the heap or loader lock cannot stall the sampler.
// On Windows each thread is suspended instead, its context read and its stack walked through
// the unwind tables and copied, and then resumed; its name is read after it runs again. The
// walk looks up unwind tables while the thread is stopped, so a thread stopped while it adds
// or removes a table (or, under Wine, holds the loader's lock) can stall the sampler.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ThreadSample {
    long thread_id = 0;
    char name[256] = {};                   // the thread's full name (see thread_name.h), or ""
    std::uintptr_t pc = 0, fp = 0, sp = 0; // rip, rbp, rsp when the signal arrived
    std::vector<std::uintptr_t> return_addresses;
    // The words from sp (rounded down to 8 bytes) upward, as far as they could be read.
    std::vector<std::uint64_t> stack;
    std::uintptr_t stack_address = 0; // the address of stack[0]
};

struct ThreadSamplingLimits {
    std::size_t max_return_addresses = 32;
    std::size_t stack_bytes = 0x4000;
    // A thread that blocks the sampling signal (or is stuck in the kernel) is skipped after
    // this long. (Windows suspends threads, which always answer.)
    std::chrono::milliseconds answer_timeout{200};
};

// Samples every thread of the process except the calling one, one after the other. Threads
// that end or do not answer in time are left out. One sampling runs at a time; concurrent
// callers wait for each other.
std::vector<ThreadSample> sample_other_threads(const ThreadSamplingLimits& limits = {});

// The names the system keeps for this process's threads, the calling one included (15 bytes of
// each on Linux, the whole description on Windows; "" for a thread without one), read without
// stopping them. A thread that ends meanwhile may be left out.
std::vector<std::string> thread_names();

} // namespace platform
