#pragma once

// One display-list command as it lies in RDRAM, and the type of the handlers that run commands.

#include <cstdint>

namespace Vaelo {

class State;

// Two 32-bit words, each a native 32-bit value (RDRAM keeps words in host order); the command
// byte is the top byte of `w0`.
struct DisplayList {
    std::uint32_t w0;
    std::uint32_t w1;

    // `bits` bits of w0 (p0) or w1 (p1) from bit `shift` up.
    constexpr std::uint32_t p0(std::uint32_t shift, std::uint32_t bits) const { return field(w0, shift, bits); }
    constexpr std::uint32_t p1(std::uint32_t shift, std::uint32_t bits) const { return field(w1, shift, bits); }
    constexpr std::uint8_t command() const { return static_cast<std::uint8_t>(w0 >> 24); }

private:
    static constexpr std::uint32_t field(std::uint32_t word, std::uint32_t shift, std::uint32_t bits) {
        return (word >> shift) & (bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    }
};

static_assert(sizeof(DisplayList) == 8);

// A command handler. `command` points at the interpreter's current-command pointer: a handler
// that reads following commands leaves it at the last command it consumed, one that jumps
// stores the target minus one command, one that ends the list stores null.
using GBIFunction = void (*)(State* state, DisplayList** command);

} // namespace Vaelo
