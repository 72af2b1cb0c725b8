#pragma once

// The most a piece of work holds on the heap at once, read through the address sanitizer's
// allocation hooks: they see every allocation of every thread (malloc and operator new alike)
// without replacing the program's operator new, which would take the sanitizer's own new and
// delete checks away from every other test of the program. Available in the sanitised build only.

#if defined(__SANITIZE_ADDRESS__)
#define VAELO_ALLOCATION_PEAK 1

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}

namespace Vaelo::testing {
namespace allocation_peak {

inline std::atomic<bool> metering = false;
inline std::atomic<std::int64_t> held = 0;
inline std::atomic<std::int64_t> peak = 0;

inline void allocated(const volatile void*, std::size_t size) {
    if (!metering.load(std::memory_order_relaxed)) {
        return;
    }
    const std::int64_t now = held.fetch_add(std::int64_t(size), std::memory_order_relaxed) + std::int64_t(size);
    for (std::int64_t seen = peak.load(std::memory_order_relaxed);
         now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed);) {
    }
}

// Called before the block is released, while its size can still be asked.
inline void freed(const volatile void* pointer) {
    if (pointer != nullptr && metering.load(std::memory_order_relaxed)) {
        held.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(pointer)), std::memory_order_relaxed);
    }
}

} // namespace allocation_peak

// The most that `run` held at once beyond what was held before it (blocks it frees that were
// allocated before count against it).
template <typename Run> std::int64_t allocationPeak(Run run) {
    // The sanitizer keeps a few hooks for the life of the process: installed once.
    static std::once_flag installed;
    std::call_once(installed, [] {
        __sanitizer_install_malloc_and_free_hooks(allocation_peak::allocated, allocation_peak::freed);
    });
    allocation_peak::held = 0;
    allocation_peak::peak = 0;
    allocation_peak::metering = true;
    try {
        run();
    } catch (...) {
        allocation_peak::metering = false;
        throw;
    }
    allocation_peak::metering = false;
    return allocation_peak::peak;
}

} // namespace Vaelo::testing

#endif
