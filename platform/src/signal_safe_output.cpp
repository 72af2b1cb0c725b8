/*
 * Formats text and numbers into a fixed buffer without allocating; each character goes through
 * put, which flushes a full buffer first.
 */
#include "platform/signal_safe_output.h"

// The line building both systems share; only the write itself (flush) is the system's own.

namespace platform {

void SignalSafeLine::put(char c) {
    if (length_ == kCapacity) {
        flush();
    }
    buffer_[length_++] = c;
}

SignalSafeLine& SignalSafeLine::text(const char* s) {
    if (s != nullptr) {
        for (; *s != '\0'; ++s) {
            put(*s);
        }
    }
    return *this;
}

void SignalSafeLine::put_hex(std::uint64_t value, int min_digits, const char* digits) {
    // Sixteen digits cover 64 bits. They come out lowest first and are put in reverse; the
    // do-while gives zero one digit.
    char reversed[16];
    int count = 0;
    do {
        reversed[count++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    // Value 0x2A with min_digits 4 has count 2, so two zeros go before "2A".
    for (int i = count; i < min_digits && i < 16; ++i) {
        put('0');
    }
    while (count > 0) {
        put(reversed[--count]);
    }
}

SignalSafeLine& SignalSafeLine::hex(std::uint64_t value, int min_digits) {
    put_hex(value, min_digits, "0123456789ABCDEF");
    return *this;
}

SignalSafeLine& SignalSafeLine::pointer(std::uintptr_t value) {
    if (value == 0) {
        return text("(nil)");
    }
    text("0x");
    put_hex(value, 1, "0123456789abcdef");
    return *this;
}

SignalSafeLine& SignalSafeLine::decimal(std::int64_t value) {
    // Negating as unsigned also works for the lowest int64_t, whose magnitude 2^63 has no positive
    // int64_t; its 19 digits fit reversed.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (value < 0) {
        put('-');
    }
    char reversed[20];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) {
        put(reversed[--count]);
    }
    return *this;
}

} // namespace platform
