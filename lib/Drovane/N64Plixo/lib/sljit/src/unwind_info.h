// DWARF call-frame information for generated code, in the .eh_frame layout the C++
// unwinder reads, and its registration with the unwinder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jit::detail {

// One function's frame. Offsets are from the start of the code.
struct CfiFunction {
    uint32_t start = 0; // the push of rbp
    uint32_t end = 0;   // one past the last byte
    uint8_t saved_count = 0;
    uint8_t saved_dwarf[5] = {};     // DWARF numbers of the saved registers in push order
    uint32_t saved_push_end[5] = {}; // offset just after each push
    uint32_t first_epilogue = 0;     // range of this function's epilogues
    uint32_t epilogue_count = 0;
};

// Where a function's frame is already torn down: from just after the pop of rbp to just
// after the ret or tail jump.
struct CfiEpilogue {
    uint32_t start = 0;
    uint32_t end = 0;
};

// One CIE, one FDE per function, a zero terminator. `code` is the address of offset 0.
std::vector<uint8_t> build_eh_frame(uintptr_t code, const std::vector<CfiFunction>& functions,
                                    const std::vector<CfiEpilogue>& epilogues);

// Hands the data to the unwinder; returns the registered copy, to be given back to
// deregister_eh_frame (null when there was nothing to register).
uint8_t* register_eh_frame(const std::vector<uint8_t>& data);
void deregister_eh_frame(uint8_t* registered);

} // namespace jit::detail
