#pragma once

// Running the signal-processor tasks that the renderer does not draw (the game's audio
// tasks). The OS services' SP Task Thread hands each one to the runtime's RSP callbacks;
// running one means asking the application which native microcode implements it, laying
// out the RSP data memory the way the console's boot microcode leaves it (the microcode's
// data at the bottom, the task record at the top) and calling the microcode.

#include <array>
#include <cstdint>
#include <span>

#include "thalvix/callbacks.h"

namespace plixo {

// A native microcode: runs the task whose microcode text is at guest address
// `ucode_address` and returns why it stopped; kMicrocodeFinished is the normal end.
using RspMicrocode = std::int32_t (*)(std::uint8_t* rdram, std::uint32_t ucode_address);
inline constexpr std::int32_t kMicrocodeFinished = 1;

// The application's table.
struct RspUcodeCallbacks {
    // The microcode for a task, or null for a task type the application does not run.
    RspMicrocode (*get_rsp_microcode)(const OSTask* task) = nullptr;
};

// Stored once at runtime start, before the services start.
void set_rsp_callbacks(const RspUcodeCallbacks& callbacks);

// The RSP data memory the microcode runs on (4 KiB of host-order words, byte address XOR
// 3): the application hands in the RSP interpreter's own before the services start.
inline constexpr std::size_t kRspDmemWords = 1024;
void set_rsp_dmem(std::span<std::uint32_t, kRspDmemWords> dmem);

// The runtime's table for the OS services: init_rsp and run_rsp_task below.
thalvix::RspCallbacks runtime_rsp_callbacks();

// Fills the reciprocal and inverse-square-root tables. Once, on the Gfx Thread.
void init_rsp();
// Runs one task on the SP Task Thread; true when its microcode ended normally. Failures
// print why and return false (the caller ends the program).
bool run_rsp_task(std::uint8_t* rdram, const OSTask* task);

// The contents of the console RSP's reciprocal ROMs, as init_rsp fills them.
inline constexpr std::size_t kRspRomEntries = 512;
const std::array<std::uint16_t, kRspRomEntries>& rsp_reciprocal_table();
const std::array<std::uint16_t, kRspRomEntries>& rsp_inverse_sqrt_table();

} // namespace plixo
