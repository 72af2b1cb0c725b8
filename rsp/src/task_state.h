#pragma once

// Per-task state of the interpreter and the loop that runs it.

#include <array>
#include <cstdint>

#include "vector_unit.h"

namespace rsp {

// Everything of a task that does not outlive it; a fresh one starts every task.
struct RspTaskState {
    std::array<std::uint32_t, 32> regs{};
    std::uint32_t pc = 0;      // address of the instruction being executed, below 0x1000
    std::uint32_t next_pc = 4; // the instruction after it: the delay slot after a branch
    std::uint32_t dma_dmem_address = 0;
    std::uint32_t dma_dram_address = 0;
    std::uint64_t instruction_count = 0;
    RspVectorUnit vu{};
};

// Runs from state.pc until BREAK, an unsupported instruction or `instruction_limit` counted
// instructions; returns the result code and leaves the final state in `state`.
std::uint32_t run_task(RspTaskState& state, std::uint8_t* rdram, std::uint64_t instruction_limit);

} // namespace rsp
