#pragma once

// Random scalar instruction sequences run both on qemu-mips (the reference) and on the
// interpreter. The sequences use only what a MIPS CPU and the signal processor do alike:
// non-trapping ALU operations, aligned loads and stores off a base register the sequence
// never writes, and forward branches whose delay slots hold no branch. No trapping adds,
// no links (the signal processor's 12-bit program counter gives other link values), no
// absolute jumps.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rsp_test {

struct ScalarSequence {
    std::vector<std::uint32_t> body; // register set-up, then the random instructions
};

// What a run leaves: registers 1..25 at byte 4k of the first 128 bytes, then the 256-byte
// scratch area, all big-endian.
using ScalarOutcome = std::array<std::uint8_t, 384>;

std::vector<ScalarSequence> generate_scalar_sequences(std::uint64_t seed, std::size_t count, std::size_t length);

// Runs every sequence in one qemu-mips process; nullopt (with `error` set) when the
// reference could not run.
std::optional<std::vector<ScalarOutcome>> run_on_qemu(const std::vector<ScalarSequence>& sequences, std::string& error);

ScalarOutcome run_on_interpreter(const ScalarSequence& sequence);

// Runs a batch on both and returns a description of the first difference, or "".
std::string compare_with_qemu(std::uint64_t seed, std::size_t count, std::size_t length, bool& reference_missing);

} // namespace rsp_test
