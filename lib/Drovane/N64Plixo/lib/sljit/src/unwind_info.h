// The frames of generated functions and the unwind information that describes them: DWARF
// call-frame information in the .eh_frame layout (System V), or Windows x64 UNWIND_INFO and
// RUNTIME_FUNCTION records, and their registration with the system's unwinder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace jit::detail {

// Registers a frame may push, in push order: S0 to S4, then (Windows x64 only, where they are
// callee-saved) the scratch registers R5 and R6.
inline constexpr int kPushable = 7;

// One function's frame as the compiler lays it out. It runs up to the next frame's start
// (the last one up to the end of the code). Offsets are from the start of the code.
//
// System V: push rbp; mov rbp, rsp; a push of each register of `saved_mask` (bit n for entry
// n of CfiSavedRegisters); sub rsp for the locals. The CFA follows rbp.
//
// Windows x64 (see put_windows_prologue): push rbp; the pushes; sub rsp, allocation; a movaps
// of each xmm register of `xmm_mask` into its slot; mov rbp, rsp. rbp is the frame's base
// from there on, so the body may move rsp (around calls) and the unwinder still finds
// everything.
struct CfiFrame {
    uint32_t start = 0;          // the push of rbp
    uint32_t first_epilogue = 0; // its epilogues run up to the next frame's first
    uint32_t jumps_before = 0;   // the compiler's own: jumps emitted before the frame
    uint8_t saved_mask = 0;
    uint16_t xmm_mask = 0;    // Windows: xmm registers kept in the frame, bit n for xmmn
    uint32_t local_size = 0;  // Windows: bytes of locals at the frame's base, a multiple of 8
};

// Where a frame is already torn down: from just after the pop of rbp to just after the ret
// or tail jump.
struct CfiEpilogue {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t jumps_before = 0; // the compiler's own
};

// The pushable registers on the hardware: DWARF numbers, push lengths and hardware numbers.
struct CfiSavedRegisters {
    uint8_t dwarf[kPushable] = {};
    uint8_t push_length[kPushable] = {};
    uint8_t hardware[kPushable] = {};
};

#if !defined(_WIN32)
// Builds one CIE, one FDE per frame and a zero terminator straight into the memory the
// unwinder keeps, and hands it over; `code` is the address of offset 0 and `code_end` the
// offset just past the code. Returns the registered data, to be given back to
// deregister_eh_frame (null when there are no frames).
uint8_t* register_eh_frame(uintptr_t code, uint32_t code_end, std::span<const CfiFrame> frames,
                           std::span<const CfiEpilogue> epilogues, const CfiSavedRegisters& saved);
void deregister_eh_frame(uint8_t* registered);
#endif

// The encodings frames are made of: a push (0x50) or pop (0x58) of a whole register, and
// add or sub rsp, bytes (the 8-bit immediate form up to 127).
constexpr uint8_t* put_push_or_pop(uint8_t* out, uint8_t opcode, uint8_t reg) {
    if ((reg & 8) != 0) {
        *out++ = 0x41;
    }
    *out++ = static_cast<uint8_t>(opcode | (reg & 7));
    return out;
}

inline uint8_t* put_rsp_adjust(uint8_t* out, bool add, uint32_t bytes) {
    const uint8_t modrm = add ? 0xC4 : 0xEC;
    *out++ = 0x48;
    if (bytes <= 127) {
        *out++ = 0x83;
        *out++ = modrm;
        *out++ = static_cast<uint8_t>(bytes);
    } else {
        *out++ = 0x81;
        *out++ = modrm;
        std::memcpy(out, &bytes, 4);
        out += 4;
    }
    return out;
}

// Windows x64 frames. The fixed allocation holds the locals at [rsp, local_size), then the
// xmm slots, 16-byte aligned, from xmm_base; it leaves rsp 16-byte aligned.
struct WindowsFrame {
    uint32_t allocation = 0;
    uint32_t xmm_base = 0;
};
WindowsFrame windows_frame(const CfiFrame& frame);

// Where each step of a Windows prologue ends, from the frame's start.
struct WindowsPrologueSteps {
    uint8_t push_end[kPushable + 1] = {}; // rbp, then each pushed register in order
    uint8_t allocation_end = 0;
    uint8_t xmm_end[16] = {}; // each kept xmm register in order
    uint8_t size = 0;         // the end of mov rbp, rsp: the whole prologue
};
inline constexpr std::size_t kMaxWindowsPrologue = 1 + 2 * kPushable + 7 + 10 * 9 + 3;
inline constexpr std::size_t kMaxWindowsEpilogue = 10 * 9 + 7 + 2 * kPushable + 1;

// Writes the frame's prologue (its size returned) and tells where its steps end.
std::size_t put_windows_prologue(uint8_t* out, const CfiFrame& frame, const CfiSavedRegisters& saved,
                                 WindowsPrologueSteps* steps);
// Writes the frame's exit up to and with the pop of rbp: the xmm registers back, then the
// epilogue the Windows unwinder recognises (add rsp; pops). Returns its size.
std::size_t put_windows_epilogue(uint8_t* out, const CfiFrame& frame, const CfiSavedRegisters& saved);

// The RUNTIME_FUNCTION table of the frames (one entry per frame) followed by each frame's
// UNWIND_INFO, with addresses relative to the start of the code, for data placed at
// `table_offset` (a multiple of 4, past `code_end`) from it.
std::vector<uint8_t> windows_unwind_data(uint32_t code_end, std::span<const CfiFrame> frames,
                                         const CfiSavedRegisters& saved, uint32_t table_offset);

#if defined(_WIN32)
// Hands the table (`count` entries, relative to `code`) to the system's unwinder; returns
// what deregister_function_table takes back (null when the system refused).
void* register_function_table(uintptr_t code, void* table, uint32_t count);
void deregister_function_table(void* registered);
#endif

} // namespace jit::detail
