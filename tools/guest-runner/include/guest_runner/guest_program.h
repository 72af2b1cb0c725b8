// A guest test program translated with the native-code generator and ready to run: the
// ELF's segments in an RDRAM window, one translation context built from its symbol table
// (every function symbol is a function), and the batch of native code for all of them.
#pragma once

#include <N64Plixo/live_code_module.h>
#include <platform/virtual_memory.h>
#include <test_support/guest_elf.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace guest_runner {

// A symbol's bytes to print after a run.
struct Dump {
    std::string symbol;
    uint32_t length = 0;
};

struct RunResult {
    uint64_t v0 = 0;
    uint64_t v1 = 0;
};

class GuestProgram {
public:
    // Reads, places and translates the program. Throws std::runtime_error naming what went
    // wrong (unreadable ELF, a function the translator refused, code generation failure).
    explicit GuestProgram(const std::filesystem::path& elf_path);
    ~GuestProgram();
    GuestProgram(const GuestProgram&) = delete;
    GuestProgram& operator=(const GuestProgram&) = delete;

    // Runs `function` on freshly placed segments with a0-a3 set from `args` (sign-extended
    // from 32 bits; missing ones are 0), sp at the top of a stack area and ra at a return
    // stub. Throws std::runtime_error for an unknown function and for guest failures (break,
    // jump-table overrun, an unmapped address or function).
    RunResult run(std::string_view function, std::span<const uint32_t> args);

    // The same call on guest memory as the last run left it: nothing is placed again and the
    // stack is not cleared. For benchmarks of functions that set up their own data, so that
    // the time measured is the function's alone. Throws as `run` does.
    RunResult call(std::string_view function, std::span<const uint32_t> args);

    // The bytes of a symbol in guest byte order, as lowercase hex, from the last run.
    // Throws std::runtime_error for an unknown symbol or a range outside the window.
    std::string dump(const Dump& dump) const;

    // The text guest-runner prints for one run: the register line and one line per dump.
    std::string run_and_format(std::string_view function, std::span<const uint32_t> args, std::span<const Dump> dumps);

private:
    test_support::GuestElf elf_;
    platform::RdramReservation rdram_;
    N64Plixo::LiveCodeModule module_;
    std::unordered_map<uint32_t, plixo_func*> functions_by_vram_;
    std::unordered_map<std::string, uint32_t> function_vrams_;
    std::array<int32_t, 1> section_addresses_{};

    friend plixo_func* lookup_function(uint32_t vram);
};

// Parses a guest-runner argument word: decimal (optionally negative) or 0x-hex, 32 bits.
std::optional<uint32_t> parse_word(std::string_view text);

// The whole command line: `guest-runner [--dump=SYMBOL:LEN]... ELF FUNCTION [A0 [A1 [A2 [A3]]]]`.
// Writes the result to `out` and returns 0, or a message to `err` and returns non-zero.
int run_command_line(std::span<const std::string_view> args, std::string& out, std::string& err);

} // namespace guest_runner
