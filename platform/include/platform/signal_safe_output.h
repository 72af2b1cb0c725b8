#pragma once

// Text output that is safe inside a signal handler: no allocation, no locks, no stdio. Lines
// are built in a fixed buffer and written to a file descriptor with one system call per
// flush, so a crashing thread can still report while another holds the stdio or heap locks.

#include <cstddef>
#include <cstdint>

namespace platform {

class SignalSafeLine {
public:
    SignalSafeLine& text(const char* s);
    // Uppercase hexadecimal without prefix, zero-padded to at least `min_digits`.
    SignalSafeLine& hex(std::uint64_t value, int min_digits = 1);
    // Pointers as the C library prints them: "0x" and lowercase digits, "(nil)" for null.
    SignalSafeLine& pointer(std::uintptr_t value);
    SignalSafeLine& decimal(std::int64_t value);

    // Writes what was built to standard error and empties the buffer. Text longer than the
    // buffer is written in pieces as it is added.
    void flush();
    ~SignalSafeLine() { flush(); }

private:
    void put(char c);
    void put_hex(std::uint64_t value, int min_digits, const char* digits);

    static constexpr std::size_t kCapacity = 512;
    char buffer_[kCapacity];
    std::size_t length_ = 0;
};

} // namespace platform
