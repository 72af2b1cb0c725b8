#include "unwind_info.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#if !defined(_WIN32)
// The unwinder's registry of dynamically created frame information (libgcc). Given the
// start of an .eh_frame section, it walks the CIE and FDE records up to the terminator.
extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);
#endif

namespace jit::detail {

#if !defined(_WIN32)
namespace {

constexpr uint8_t kRsp = 7;
constexpr uint8_t kRbp = 6;
constexpr uint8_t kReturnAddress = 16;

constexpr uint8_t DW_CFA_advance_loc = 0x40;
constexpr uint8_t DW_CFA_offset = 0x80;
constexpr uint8_t DW_CFA_nop = 0x00;
constexpr uint8_t DW_CFA_advance_loc1 = 0x02;
constexpr uint8_t DW_CFA_advance_loc2 = 0x03;
constexpr uint8_t DW_CFA_advance_loc4 = 0x04;
constexpr uint8_t DW_CFA_remember_state = 0x0a;
constexpr uint8_t DW_CFA_restore_state = 0x0b;
constexpr uint8_t DW_CFA_def_cfa = 0x0c;
constexpr uint8_t DW_CFA_def_cfa_register = 0x0d;
constexpr uint8_t DW_CFA_def_cfa_offset = 0x0e;

// The CIE: augmentation "zR" with absolute 8-byte addresses in the FDEs, since the code and
// this data may lie more than 2 GiB apart. On entry the CFA is rsp + 8 and the return
// address sits just below it. Padded to 8 bytes; the length leaves out its own field.
// clang-format off
constexpr uint8_t kCie[] = {
    20, 0, 0, 0,                       // length
    0, 0, 0, 0,                        // CIE id
    1,                                 // version
    'z', 'R', 0,                       // augmentation
    1,                                 // code alignment factor (uleb)
    0x78,                              // data alignment factor -8 (sleb)
    kReturnAddress,                    // return address register
    1,                                 // augmentation data length
    0x00,                              // DW_EH_PE_absptr
    DW_CFA_def_cfa, kRsp, 8,           // CFA = rsp + 8
    DW_CFA_offset | kReturnAddress, 1, // the return address at CFA - 8
    DW_CFA_nop, DW_CFA_nop,
};
// clang-format on
static_assert(sizeof kCie % 8 == 0);

// push rbp; mov rbp, rsp: from there on the CFA is rbp + 16.
constexpr uint8_t kFrameSetUp[] = {DW_CFA_advance_loc | 1, DW_CFA_def_cfa_offset,   16,  DW_CFA_offset | kRbp, 2,
                                   DW_CFA_advance_loc | 3, DW_CFA_def_cfa_register, kRbp};
// Length, CIE pointer, the code's address and size, no augmentation data.
constexpr std::size_t kFdeHeader = 4 + 4 + 8 + 8 + 1;
// At an epilogue: remember the state, CFA = rsp + 8; restore the state after it.
constexpr std::size_t kEpilogueRules = 4 + 1;

// Bytes of a move of the location by `delta` (code alignment factor 1).
std::size_t advance_size(uint32_t delta) {
    return delta == 0 ? 0 : delta < 64 ? 1 : delta <= 0xFF ? 2 : delta <= 0xFFFF ? 3 : 5;
}

uint8_t* put_advance(uint8_t* out, uint32_t delta) {
    if (delta == 0) {
        return out;
    }
    if (delta < 64) {
        *out++ = static_cast<uint8_t>(DW_CFA_advance_loc | delta);
    } else if (delta <= 0xFF) {
        *out++ = DW_CFA_advance_loc1;
        *out++ = static_cast<uint8_t>(delta);
    } else if (delta <= 0xFFFF) {
        *out++ = DW_CFA_advance_loc2;
        *out++ = static_cast<uint8_t>(delta);
        *out++ = static_cast<uint8_t>(delta >> 8);
    } else {
        *out++ = DW_CFA_advance_loc4;
        std::memcpy(out, &delta, 4); // little-endian, like the unwinder's host
        out += 4;
    }
    return out;
}

// The epilogues of frame i: up to the next frame's first one.
uint32_t epilogues_end(std::span<const CfiFrame> frames, std::size_t i, std::size_t epilogue_count) {
    return i + 1 < frames.size() ? frames[i + 1].first_epilogue : static_cast<uint32_t>(epilogue_count);
}

// For each set of saved registers (bit n for Sn): the bytes their pushes take, and the bytes
// of their rules (each an advance of a byte, a push being one or two bytes long, and two
// bytes of rule).
struct SavedSet {
    uint8_t push_bytes = 0;
    uint8_t rule_bytes = 0;
};
using SavedSets = std::array<SavedSet, 1u << kPushable>;

SavedSets saved_sets(const CfiSavedRegisters& saved) {
    SavedSets sets{};
    for (unsigned mask = 0; mask < sets.size(); ++mask) {
        for (uint8_t s = 0; s < kPushable; ++s) {
            if ((mask & (1u << s)) != 0) {
                sets[mask].push_bytes = static_cast<uint8_t>(sets[mask].push_bytes + saved.push_length[s]);
                sets[mask].rule_bytes = static_cast<uint8_t>(sets[mask].rule_bytes + 3);
            }
        }
    }
    return sets;
}

// Bytes of the FDE of a frame, padded to 8.
std::size_t fde_size(const CfiFrame& frame, std::span<const CfiEpilogue> epilogues, uint32_t last_epilogue,
                     const SavedSets& sets) {
    const SavedSet& set = sets[frame.saved_mask & (sets.size() - 1)];
    std::size_t size = kFdeHeader + sizeof kFrameSetUp + set.rule_bytes;
    uint32_t at = frame.start + 4 + set.push_bytes;
    for (uint32_t e = frame.first_epilogue; e < last_epilogue; ++e) {
        const CfiEpilogue& epilogue = epilogues[e];
        size += advance_size(epilogue.start - at) + kEpilogueRules + advance_size(epilogue.end - epilogue.start);
        at = epilogue.end;
    }
    return (size + 7) & ~std::size_t{7};
}

} // namespace

uint8_t* register_eh_frame(uintptr_t code, uint32_t code_end, std::span<const CfiFrame> frames,
                           std::span<const CfiEpilogue> epilogues, const CfiSavedRegisters& saved) {
    if (frames.empty()) {
        return nullptr;
    }
    // Sizes first, so that the records are written once, into memory of exactly their size.
    const SavedSets sets = saved_sets(saved);
    std::size_t total = sizeof kCie + 4;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        total += fde_size(frames[i], epilogues, epilogues_end(frames, i, epilogues.size()), sets);
    }
    auto* data = new uint8_t[total];
    std::memcpy(data, kCie, sizeof kCie);
    uint8_t* out = data + sizeof kCie;

    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CfiFrame& f = frames[i];
        const uint32_t end = i + 1 < frames.size() ? frames[i + 1].start : code_end;
        uint8_t* const record = out;
        out += 4; // the length, filled in last
        const auto cie_distance = static_cast<uint32_t>(out - data);
        std::memcpy(out, &cie_distance, 4);
        const uint64_t address = code + f.start;
        const uint64_t size = end - f.start;
        std::memcpy(out + 4, &address, 8);
        std::memcpy(out + 12, &size, 8);
        out[20] = 0; // no augmentation data
        std::memcpy(out + 21, kFrameSetUp, sizeof kFrameSetUp);
        out += 21 + sizeof kFrameSetUp;

        uint32_t at = f.start + 4;
        uint8_t pushed = 0;
        for (uint8_t s = 0; s < kPushable; ++s) {
            if ((f.saved_mask & (1u << s)) == 0) {
                continue;
            }
            at += saved.push_length[s];
            *out++ = static_cast<uint8_t>(DW_CFA_advance_loc | saved.push_length[s]);
            *out++ = static_cast<uint8_t>(DW_CFA_offset | saved.dwarf[s]);
            *out++ = static_cast<uint8_t>(3u + pushed);
            ++pushed;
        }
        const uint32_t last_epilogue = epilogues_end(frames, i, epilogues.size());
        for (uint32_t e = f.first_epilogue; e < last_epilogue; ++e) {
            const CfiEpilogue& epilogue = epilogues[e];
            out = put_advance(out, epilogue.start - at);
            *out++ = DW_CFA_remember_state;
            *out++ = DW_CFA_def_cfa;
            *out++ = kRsp;
            *out++ = 8;
            out = put_advance(out, epilogue.end - epilogue.start);
            *out++ = DW_CFA_restore_state;
            at = epilogue.end;
        }
        while ((out - record) % 8 != 0) {
            *out++ = DW_CFA_nop;
        }
        const auto length = static_cast<uint32_t>(out - record - 4);
        std::memcpy(record, &length, 4);
    }
    std::memset(out, 0, 4); // terminator
    __register_frame(data);
    return data;
}

void deregister_eh_frame(uint8_t* registered) {
    if (registered == nullptr) {
        return;
    }
    __deregister_frame(registered);
    delete[] registered;
}
#endif

namespace {

// Windows x64 unwind operations (the low four bits of an unwind code's second byte).
constexpr uint8_t UWOP_PUSH_NONVOL = 0;
constexpr uint8_t UWOP_ALLOC_LARGE = 1;
constexpr uint8_t UWOP_ALLOC_SMALL = 2;
constexpr uint8_t UWOP_SET_FPREG = 3;
constexpr uint8_t UWOP_SAVE_XMM128 = 8;
constexpr uint8_t kWindowsRbp = 5;

// movaps [rsp + disp], xmm (store) or movaps xmm, [rsp + disp] (load).
uint8_t* put_xmm_slot(uint8_t* out, bool store, uint8_t xmm, uint32_t disp) {
    if ((xmm & 8) != 0) {
        *out++ = 0x44;
    }
    *out++ = 0x0F;
    *out++ = store ? 0x29 : 0x28;
    const uint8_t reg = static_cast<uint8_t>((xmm & 7) << 3);
    if (disp == 0) {
        *out++ = static_cast<uint8_t>(0x04 | reg);
        *out++ = 0x24;
    } else if (disp <= 127) {
        *out++ = static_cast<uint8_t>(0x44 | reg);
        *out++ = 0x24;
        *out++ = static_cast<uint8_t>(disp);
    } else {
        *out++ = static_cast<uint8_t>(0x84 | reg);
        *out++ = 0x24;
        std::memcpy(out, &disp, 4);
        out += 4;
    }
    return out;
}

void put_u16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(uint8_t* out, uint32_t value) {
    std::memcpy(out, &value, 4);
}

} // namespace

WindowsFrame windows_frame(const CfiFrame& frame) {
    // After the return address and rbp, rsp is 16-byte aligned; the pushes leave it 8 bytes
    // off when there is an odd number of them.
    const auto pushes = static_cast<uint32_t>(std::popcount(static_cast<unsigned>(frame.saved_mask)));
    WindowsFrame layout;
    layout.xmm_base = (frame.local_size + 15u) & ~15u;
    const auto xmm_count = static_cast<uint32_t>(std::popcount(static_cast<unsigned>(frame.xmm_mask)));
    layout.allocation = layout.xmm_base + 16u * xmm_count + (pushes % 2 != 0 ? 8u : 0u);
    return layout;
}

std::size_t put_windows_prologue(uint8_t* out, const CfiFrame& frame, const CfiSavedRegisters& saved,
                                 WindowsPrologueSteps* steps) {
    uint8_t* const begin = out;
    WindowsPrologueSteps local;
    WindowsPrologueSteps& s = steps != nullptr ? *steps : local;
    const WindowsFrame layout = windows_frame(frame);
    *out++ = 0x55; // push rbp
    s.push_end[0] = static_cast<uint8_t>(out - begin);
    int pushed = 0;
    for (int r = 0; r < kPushable; ++r) {
        if ((frame.saved_mask & (1u << r)) != 0) {
            out = put_push_or_pop(out, 0x50, saved.hardware[r]);
            s.push_end[++pushed] = static_cast<uint8_t>(out - begin);
        }
    }
    if (layout.allocation != 0) {
        out = put_rsp_adjust(out, false, layout.allocation);
    }
    s.allocation_end = static_cast<uint8_t>(out - begin);
    uint32_t slot = layout.xmm_base;
    int kept = 0;
    for (uint8_t x = 0; x < 16; ++x) {
        if ((frame.xmm_mask & (1u << x)) != 0) {
            out = put_xmm_slot(out, true, x, slot);
            s.xmm_end[kept++] = static_cast<uint8_t>(out - begin);
            slot += 16;
        }
    }
    *out++ = 0x48; // mov rbp, rsp
    *out++ = 0x89;
    *out++ = 0xE5;
    s.size = static_cast<uint8_t>(out - begin);
    return static_cast<std::size_t>(out - begin);
}

std::size_t put_windows_epilogue(uint8_t* out, const CfiFrame& frame, const CfiSavedRegisters& saved) {
    uint8_t* const begin = out;
    const WindowsFrame layout = windows_frame(frame);
    // rsp is back at the frame's base here. The unwinder takes code that starts with add rsp
    // (or lea rsp) and goes on with pops up to a ret or jmp for an epilogue; the restores of
    // the xmm registers come first, so that the instruction after a call (add rsp of the
    // shadow space) is never taken for one.
    uint32_t slot = layout.xmm_base;
    for (uint8_t x = 0; x < 16; ++x) {
        if ((frame.xmm_mask & (1u << x)) != 0) {
            out = put_xmm_slot(out, false, x, slot);
            slot += 16;
        }
    }
    if (layout.allocation != 0) {
        out = put_rsp_adjust(out, true, layout.allocation);
    }
    for (int r = kPushable - 1; r >= 0; --r) {
        if ((frame.saved_mask & (1u << r)) != 0) {
            out = put_push_or_pop(out, 0x58, saved.hardware[r]);
        }
    }
    *out++ = 0x5D; // pop rbp
    return static_cast<std::size_t>(out - begin);
}

std::vector<uint8_t> windows_unwind_data(uint32_t code_end, std::span<const CfiFrame> frames,
                                         const CfiSavedRegisters& saved, uint32_t table_offset) {
    // RUNTIME_FUNCTION: begin, end, unwind information; then one UNWIND_INFO per frame.
    std::vector<uint8_t> data(12 * frames.size());
    uint8_t scratch[kMaxWindowsPrologue];
    std::vector<uint8_t> codes;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CfiFrame& f = frames[i];
        const uint32_t end = i + 1 < frames.size() ? frames[i + 1].start : code_end;
        put_u32(data.data() + 12 * i, f.start);
        put_u32(data.data() + 12 * i + 4, end);
        put_u32(data.data() + 12 * i + 8, table_offset + static_cast<uint32_t>(data.size()));

        WindowsPrologueSteps steps;
        put_windows_prologue(scratch, f, saved, &steps);
        const WindowsFrame layout = windows_frame(f);
        // Unwind codes, the prologue's last step first.
        codes.clear();
        codes.push_back(steps.size);
        codes.push_back(UWOP_SET_FPREG);
        int kept = std::popcount(static_cast<unsigned>(f.xmm_mask));
        uint32_t slot = layout.xmm_base + 16u * static_cast<uint32_t>(kept);
        for (int x = 15; x >= 0; --x) {
            if ((f.xmm_mask & (1u << x)) != 0) {
                slot -= 16;
                codes.push_back(steps.xmm_end[--kept]);
                codes.push_back(static_cast<uint8_t>(UWOP_SAVE_XMM128 | (x << 4)));
                put_u16(codes, slot / 16);
            }
        }
        if (layout.allocation != 0) {
            codes.push_back(steps.allocation_end);
            if (layout.allocation <= 128) {
                codes.push_back(static_cast<uint8_t>(UWOP_ALLOC_SMALL | ((layout.allocation / 8 - 1) << 4)));
            } else if (layout.allocation / 8 <= 0xFFFF) {
                codes.push_back(UWOP_ALLOC_LARGE);
                put_u16(codes, layout.allocation / 8);
            } else {
                codes.push_back(static_cast<uint8_t>(UWOP_ALLOC_LARGE | (1 << 4)));
                put_u16(codes, layout.allocation & 0xFFFF);
                put_u16(codes, layout.allocation >> 16);
            }
        }
        int pushed = std::popcount(static_cast<unsigned>(f.saved_mask));
        for (int r = kPushable - 1; r >= 0; --r) {
            if ((f.saved_mask & (1u << r)) != 0) {
                codes.push_back(steps.push_end[pushed--]);
                codes.push_back(static_cast<uint8_t>(UWOP_PUSH_NONVOL | (saved.hardware[r] << 4)));
            }
        }
        codes.push_back(steps.push_end[0]);
        codes.push_back(static_cast<uint8_t>(UWOP_PUSH_NONVOL | (kWindowsRbp << 4)));
        const std::size_t slots = codes.size() / 2;
        if (slots % 2 != 0) {
            codes.push_back(0); // the codes fill a whole number of 4-byte words
            codes.push_back(0);
        }
        // Version 1, no handlers; the frame register rbp at offset 0 from the frame's base.
        data.push_back(1);
        data.push_back(steps.size);
        data.push_back(static_cast<uint8_t>(slots));
        data.push_back(kWindowsRbp);
        data.insert(data.end(), codes.begin(), codes.end());
    }
    return data;
}

#if defined(_WIN32)
void* register_function_table(uintptr_t code, void* table, uint32_t count) {
    if (count == 0) {
        return nullptr;
    }
    auto* functions = static_cast<RUNTIME_FUNCTION*>(table);
    return RtlAddFunctionTable(functions, count, static_cast<DWORD64>(code)) ? functions : nullptr;
}

void deregister_function_table(void* registered) {
    if (registered != nullptr) {
        RtlDeleteFunctionTable(static_cast<RUNTIME_FUNCTION*>(registered));
    }
}
#endif

} // namespace jit::detail
