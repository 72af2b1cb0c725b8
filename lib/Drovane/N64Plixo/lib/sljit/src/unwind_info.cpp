#include "unwind_info.h"

#include <array>
#include <cstring>

// The unwinder's registry of dynamically created frame information (libgcc). Given the
// start of an .eh_frame section, it walks the CIE and FDE records up to the terminator.
extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace jit::detail {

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
using SavedSets = std::array<SavedSet, 32>;

SavedSets saved_sets(const CfiSavedRegisters& saved) {
    SavedSets sets{};
    for (unsigned mask = 0; mask < sets.size(); ++mask) {
        for (uint8_t s = 0; s < 5; ++s) {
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
    const SavedSet& set = sets[frame.saved_mask & 31];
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
        for (uint8_t s = 0; s < 5; ++s) {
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

} // namespace jit::detail
