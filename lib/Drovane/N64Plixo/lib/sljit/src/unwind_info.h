// DWARF call-frame information for generated code, in the .eh_frame layout the C++
// unwinder reads, and its registration with the unwinder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jit::detail {

// One function's frame as the compiler lays it out: push rbp; mov rbp, rsp; then a push of
// each saved register of `saved_mask` (bit n for Sn, S0 first). It runs up to the next
// frame's start (the last one up to the end of the code). Offsets are from the start of
// the code.
struct CfiFrame {
    uint32_t start = 0;          // the push of rbp
    uint32_t first_epilogue = 0; // its epilogues run up to the next frame's first
    uint32_t jumps_before = 0;   // the compiler's own: jumps emitted before the frame
    uint8_t saved_mask = 0;
};

// Where a frame is already torn down: from just after the pop of rbp to just after the ret
// or tail jump.
struct CfiEpilogue {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t jumps_before = 0; // the compiler's own
};

// The saved registers S0 to S4 on the hardware: DWARF numbers and push lengths.
struct CfiSavedRegisters {
    uint8_t dwarf[5] = {};
    uint8_t push_length[5] = {};
};

// Builds one CIE, one FDE per frame and a zero terminator straight into the memory the
// unwinder keeps, and hands it over; `code` is the address of offset 0 and `code_end` the
// offset just past the code. Returns the registered data, to be given back to
// deregister_eh_frame (null when there are no frames).
uint8_t* register_eh_frame(uintptr_t code, uint32_t code_end, std::span<const CfiFrame> frames,
                           std::span<const CfiEpilogue> epilogues, const CfiSavedRegisters& saved);
void deregister_eh_frame(uint8_t* registered);

} // namespace jit::detail
