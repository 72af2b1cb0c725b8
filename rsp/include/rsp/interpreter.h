#pragma once

// The signal-processor interpreter that runs the game's audio microcode: scalar core, DMA
// and vector unit. It reports through result codes and messages on the error stream, never
// exceptions.

#include <cstdint>

namespace rsp {

// Result codes of a run.
inline constexpr std::uint32_t kResultInstructionLimit = 0; // stopped after the instruction budget
inline constexpr std::uint32_t kResultBreak = 1;            // the microcode executed BREAK
inline constexpr std::uint32_t kResultUnsupported = 4;      // stopped before an unsupported instruction

// Budget of one task: audio microcode finishes far sooner, so a task that reaches it is stuck.
inline constexpr std::uint64_t kTaskInstructionLimit = 50'000'000;

// The signal processor's DMA address register holds a 24-bit RDRAM address, so the
// interpreter touches at most this many bytes behind the RDRAM pointer it is given.
inline constexpr std::uint32_t kDmaRdramSpan = 0x1000000;

// Where a run starts. Everything not named here (registers, DMA registers, vector unit)
// starts at zero.
struct RunOptions {
    std::uint32_t start_pc = 0;
    std::uint32_t initial_r1 = 0;
    std::uint64_t instruction_limit = kTaskInstructionLimit;
};

// Runs the microcode that IMEM holds now, on DMEM as it is, without loading anything.
// `rdram` must cover kDmaRdramSpan bytes.
std::uint32_t run_resident(std::uint8_t* rdram, const RunOptions& options);

} // namespace rsp

// Runs one audio task: loads the microcode at `ucode_address` into IMEM when IMEM does not
// already hold exactly those bytes, then runs it from IMEM 0x080 with register 1 pointing at
// the task record at DMEM 0xFC0. `rdram` is the runtime's 512 MiB RDRAM window (the
// microcode address is taken as a 29-bit physical address). Returns an rsp::kResult code.
std::uint32_t run_rsp_interpreter(std::uint8_t* rdram, std::uint32_t ucode_address);
