/*
 * Builds random MIPS instruction sequences from a seed, runs each on qemu-mips and on the
 * interpreter, and reports the first word in which the final states differ. Both runs wrap the
 * same body in their own epilogue that stores registers 1 to 25, so the two outcomes have one
 * layout and compare byte for byte. The qemu side sends the whole batch through one process by way
 * of temporary files; the interpreter side loads IMEM afresh for each sequence. compare_with_qemu
 * drives both and separates a missing reference from a difference.
 */
#include "scalar_sequences.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "microcode_program.h"
#include "rsp/interpreter.h"
#include "rsp/memories.h"
#include "test_support/build_path.h"

namespace rsp_test {
namespace {

// The registers above 25 stay out of the random draw because the wrappers need them: 27 as the
// scratch base, 30 as the qemu register save pointer and 31 as the return address. Register 0 can
// be drawn, also as a destination, where the write has no effect.
constexpr unsigned kRegisterCount = 26; // registers 0..25 take part
constexpr unsigned kScratchBase = 27;   // holds the scratch address, never written
// Clear of the register save area at the start of DMEM, and small enough for the single ORI that
// loads it.
constexpr std::uint32_t kRspScratch = 0x800;

std::uint32_t r_type(unsigned funct, unsigned rs, unsigned rt, unsigned rd, unsigned sa) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
std::uint32_t i_type(unsigned op, unsigned rs, unsigned rt, std::uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}

// One random stream feeds all choices, so an added or removed draw changes everything generated
// after it for the same seed.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    ScalarSequence sequence(std::size_t length) {
        ScalarSequence s;
        for (unsigned r = 1; r < kRegisterCount; r++) {
            const std::uint32_t v = interesting_value();
            // LUI sets the upper half and ORI fills the lower without sign extension: 0x80018000
            // becomes LUI 0x8001, ORI 0x8000. i_type cuts v to its low 16 bits.
            s.body.push_back(i_type(15, 0, r, v >> 16));
            s.body.push_back(i_type(13, r, r, v));
        }
        bool delay_slot = false;
        for (std::size_t i = 0; i < length; i++) {
            const std::size_t remaining = length - i - 1;
            // A branch needs a following instruction for its delay slot and may not sit in one
            // itself. The offset counts from the delay slot, so with 3 instructions left it is at
            // most 2 and the target is at the latest the last instruction of the body.
            if (!delay_slot && remaining >= 1 && pick(8) == 0) {
                s.body.push_back(branch(static_cast<unsigned>(pick(std::min<std::size_t>(remaining, 9)))));
                delay_slot = true;
                continue;
            }
            delay_slot = false;
            s.body.push_back(pick(5) == 0 ? memory_access() : alu());
        }
        return s;
    }

private:
    // Uniform over 0 to n - 1. n must be at least 1, as n - 1 wraps for zero.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    unsigned reg() { return static_cast<unsigned>(pick(kRegisterCount)); }
    std::uint32_t word() { return static_cast<std::uint32_t>(rng_()); }

    std::uint32_t interesting_value() {
        static constexpr std::uint32_t kEdges[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x8000, 0xFFFF, 31, 32};
        switch (pick(4)) {
        case 0:
            return kEdges[pick(std::size(kEdges))];
        case 1:
            // Small values from -32 to 31; a pick of 0 wraps to 0xFFFFFFE0.
            return static_cast<std::uint32_t>(pick(64)) - 32;
        default:
            return word();
        }
    }

    std::uint32_t immediate() {
        static constexpr std::uint32_t kEdges[] = {0, 1, 0xFFFF, 0x8000, 0x7FFF};
        return pick(3) == 0 ? kEdges[pick(std::size(kEdges))] : word() & 0xFFFF;
    }

    std::uint32_t alu() {
        // Functions 32 and 34, the ADD and SUB that trap on overflow on a MIPS CPU, are absent, as
        // is opcode 8 (ADDI) below.
        static constexpr unsigned kSpecial[] = {0, 2, 3, 4, 6, 7, 33, 35, 36, 37, 38, 39, 42, 43};
        static constexpr unsigned kImmediate[] = {9, 10, 11, 12, 13, 14, 15};
        if (pick(2) == 0) {
            // Shifts by sa have rs = 0 and the others sa = 0: on a MIPS32r2 reference other
            // values are different instructions (ROTR, ROTRV).
            const unsigned funct = kSpecial[pick(std::size(kSpecial))];
            const bool by_sa = funct <= 3;
            return r_type(funct, by_sa ? 0 : reg(), reg(), reg(), by_sa ? static_cast<unsigned>(pick(32)) : 0);
        }
        const unsigned op = kImmediate[pick(std::size(kImmediate))];
        return i_type(op, op == 15 ? 0 : reg(), reg(), immediate());
    }

    std::uint32_t memory_access() {
        struct Access {
            unsigned op;
            unsigned size;
        };
        static constexpr Access kAccesses[] = {{32, 1}, {33, 2}, {35, 4}, {36, 1}, {37, 2}, {40, 1}, {41, 2}, {43, 4}};
        const Access a = kAccesses[pick(std::size(kAccesses))];
        // A multiple of the access size below 256, so a word access gets 0 to 252 and stays inside
        // the scratch area. An unaligned address would trap on the MIPS side.
        const auto offset = static_cast<std::uint32_t>(pick(256 / a.size) * a.size);
        return i_type(a.op, kScratchBase, reg(), offset);
    }

    // A forward branch over `skip` instructions after its delay slot.
    std::uint32_t branch(unsigned skip) {
        const unsigned rs = reg();
        switch (pick(6)) {
        case 0:
            // Half of the BEQs compare a register with itself and are surely taken; two random
            // registers are seldom equal.
            return i_type(4, rs, pick(2) ? rs : reg(), skip);
        case 1:
            return i_type(5, rs, reg(), skip);
        case 2:
            return i_type(6, rs, 0, skip);
        case 3:
            return i_type(7, rs, 0, skip);
        case 4:
            return i_type(1, rs, 0, skip); // BLTZ
        default:
            return i_type(1, rs, 1, skip); // BGEZ
        }
    }

    std::mt19937_64 rng_;
};

void append_word(std::string& out, std::uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(w >> shift));
    }
}

std::string describe(const ScalarSequence& s) {
    std::ostringstream out;
    for (std::size_t i = 0; i < s.body.size(); i++) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%08X%s", s.body[i], (i % 8 == 7) ? "\n" : " ");
        out << buffer;
    }
    return out.str();
}

} // namespace

std::vector<ScalarSequence> generate_scalar_sequences(std::uint64_t seed, std::size_t count, std::size_t length) {
    Generator generator(seed);
    std::vector<ScalarSequence> sequences;
    for (std::size_t i = 0; i < count; i++) {
        sequences.push_back(generator.sequence(length));
    }
    return sequences;
}

// Each sequence goes out as a word count followed by its code, and a zero count ends the input.
// The code sent does not set $27, $30 or $31, so they must hold the scratch address, the save area
// and the return address on entry.
std::optional<std::vector<ScalarOutcome>> run_on_qemu(const std::vector<ScalarSequence>& sequences,
                                                      std::string& error) {
    const std::string qemu = RSP_QEMU_MIPS;
    if (qemu.empty() || qemu.find("NOTFOUND") != std::string::npos) {
        error = "qemu-mips is not installed";
        return std::nullopt;
    }
    std::string input;
    for (const ScalarSequence& s : sequences) {
        std::vector<std::uint32_t> code = s.body;
        for (unsigned r = 1; r < kRegisterCount; r++) {
            code.push_back(i_type(43, 30, r, 4 * r)); // sw r, 4r($30)
        }
        code.push_back(r_type(8, 31, 0, 0, 0)); // jr $31
        // Fills the delay slot of the jump with a NOP.
        code.push_back(0);
        append_word(input, static_cast<std::uint32_t>(code.size()));
        for (std::uint32_t w : code) {
            append_word(input, w);
        }
    }
    append_word(input, 0);

    static int batch = 0;
    // The random number keeps concurrent processes apart, the counter keeps batches within one
    // process apart.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("rsp_scalar_" + std::to_string(std::random_device{}()) + "_" + std::to_string(batch++));
    std::filesystem::create_directories(dir);
    const auto in_path = dir / "in.bin";
    const auto out_path = dir / "out.bin";
    // The temporary stream closes at the end of this statement, so the data is on file before the
    // command reads it.
    std::ofstream(in_path, std::ios::binary) << input;
    const std::string command = "'" + qemu + "' '" + test_support::build_path(RSP_QEMU_HARNESS).string() + "' < '" +
                                in_path.string() + "' > '" + out_path.string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream out_file(out_path, std::ios::binary);
    const std::string output{std::istreambuf_iterator<char>(out_file), std::istreambuf_iterator<char>()};
    std::filesystem::remove_all(dir);
    // A run that stops partway leaves fewer than 384 bytes per sequence, so the exact size is
    // checked along with the status.
    if (status != 0 || output.size() != sequences.size() * sizeof(ScalarOutcome)) {
        error = "qemu-mips run failed (status " + std::to_string(status) + ", " + std::to_string(output.size()) +
                " bytes of output)";
        return std::nullopt;
    }
    std::vector<ScalarOutcome> outcomes(sequences.size());
    for (std::size_t i = 0; i < sequences.size(); i++) {
        std::copy_n(output.begin() + static_cast<std::ptrdiff_t>(i * sizeof(ScalarOutcome)), sizeof(ScalarOutcome),
                    outcomes[i].begin());
    }
    return outcomes;
}

ScalarOutcome run_on_interpreter(const ScalarSequence& s) {
    static TestRdram rdram;
    // Loads ahead of the first store must read zero, not what the previous sequence left.
    rsp_imem.fill(0);
    rsp_dmem.fill(0);
    std::vector<std::uint32_t> code;
    code.push_back(i_type(13, 0, kScratchBase, kRspScratch)); // ori $27, $0, 0x800
    code.insert(code.end(), s.body.begin(), s.body.end());
    for (unsigned r = 1; r < kRegisterCount; r++) {
        code.push_back(i_type(43, 0, r, 4 * r)); // sw r, 4r($0)
    }
    code.push_back(13); // break
    for (std::size_t i = 0; i < code.size(); i++) {
        // The code is the random length plus 77 words: one for the base, 50 of set-up, 25 stores
        // and the break. A length of 600 takes 677 words of IMEM.
        rsp_imem[i] = code[i];
    }
    ScalarOutcome outcome{};
    if (rsp::run_resident(rdram.data(), {}) != rsp::kResultBreak) {
        // A run that does not end at the break gives all zeros, which then shows as a mismatch
        // against any reference outcome that is not all zero.
        return outcome;
    }
    const auto registers = dmem_bytes(0, 128);
    const auto scratch = dmem_bytes(kRspScratch, 256);
    std::copy(registers.begin(), registers.end(), outcome.begin());
    std::copy(scratch.begin(), scratch.end(), outcome.begin() + 128);
    return outcome;
}

std::string compare_with_qemu(std::uint64_t seed, std::size_t count, std::size_t length, bool& reference_missing) {
    const auto sequences = generate_scalar_sequences(seed, count, length);
    std::string error;
    const auto expected = run_on_qemu(sequences, error);
    // Also set when qemu-mips was started but its run failed; the returned string is then the
    // reason, not a difference.
    reference_missing = !expected.has_value();
    if (!expected) {
        return error;
    }
    for (std::size_t i = 0; i < sequences.size(); i++) {
        const ScalarOutcome actual = run_on_interpreter(sequences[i]);
        // Steps by whole words so that the message can name a register: byte 12 is register 3, and
        // byte 132 is scratch byte 4.
        for (std::size_t b = 0; b < actual.size(); b += 4) {
            if (!std::equal(actual.begin() + static_cast<std::ptrdiff_t>(b),
                            actual.begin() + static_cast<std::ptrdiff_t>(b + 4),
                            (*expected)[i].begin() + static_cast<std::ptrdiff_t>(b))) {
                std::ostringstream out;
                out << "seed " << seed << " sequence " << i << ": "
                    << (b < 128 ? "register " + std::to_string(b / 4) : "scratch byte " + std::to_string(b - 128))
                    << " differs from qemu-mips\n"
                    << describe(sequences[i]);
                return out.str();
            }
        }
    }
    return "";
}

} // namespace rsp_test
