#pragma once

// A log of calls that fakes and mocks write into, so that a test can check the order of calls
// across several objects. Threads may add at once; read `calls` once they are done.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Vaelo::testing {

struct CallLog {
    std::vector<std::string> calls;

    void add(std::string call) {
        std::lock_guard lock(mutex_);
        if (keeping_) {
            calls.push_back(std::move(call));
        }
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls.clear();
    }
    // Off, calls are dropped as they come (`calls` keeps what it holds): a long run whose calls
    // nobody reads would otherwise hold every one of them, a line or more for each frame's upload,
    // until it ends.
    void keep(bool keeping) {
        std::lock_guard lock(mutex_);
        keeping_ = keeping;
    }
    // The calls kept, and about what they take of the heap (each block as glibc's malloc lays it
    // out), from any thread.
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return calls.size();
    }
    std::uint64_t heapBytes() const {
        std::lock_guard lock(mutex_);
        std::uint64_t bytes = calls.capacity() > 0 ? heapBlock(calls.capacity() * sizeof(std::string)) : 0;
        for (const std::string& call : calls) {
            // What a short string holds stays inside it.
            bytes += call.capacity() > std::string().capacity() ? heapBlock(call.capacity() + 1) : 0;
        }
        return bytes;
    }

private:
    // A block's bytes and its size word, in steps of 16 bytes, at least 32.
    static std::uint64_t heapBlock(std::uint64_t bytes) {
        return std::max<std::uint64_t>(32, (bytes + 8 + 15) / 16 * 16);
    }

    mutable std::mutex mutex_;
    bool keeping_ = true;
};

} // namespace Vaelo::testing
