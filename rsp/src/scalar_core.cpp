// The signal processor's scalar core: fetch, decode and execute with branch delay slots,
// DMEM loads and stores, coprocessor-0 DMA; coprocessor 2 goes to the vector unit.

#include <cstdio>

#include "cop2.h"
#include "dma.h"
#include "microcode_loader.h"
#include "rsp/interpreter.h"
#include "rsp/memories.h"
#include "task_state.h"
#include "vector_memory.h"

namespace rsp {
namespace {

constexpr std::uint32_t kPcMask = 0xFFF;
// Link values carry bit 12 as the console's 13-bit program counter does for IMEM.
constexpr std::uint32_t kLinkImemBit = 0x1000;
// Handed to the microcode in r1; the size word that load_microcode reads at 0xFD4 lies 0x14 bytes
// into this record.
constexpr std::uint32_t kTaskRecordAddress = 0xFC0;

// Scalar loads and stores: big-endian, each byte's address reduced on its own, so an access
// may be unaligned and wrap from 0xFFF to 0x000. Aligned words and halfwords, which never
// wrap, are read in one piece.
std::uint32_t load_word(std::uint32_t a) {
    if ((a & 3) == 0) {
        return rsp_dmem[(a & kMemoryMask) >> 2];
    }
    return std::uint32_t{dmem_byte(a)} << 24 | std::uint32_t{dmem_byte(a + 1)} << 16 |
           std::uint32_t{dmem_byte(a + 2)} << 8 | dmem_byte(a + 3);
}
std::uint16_t load_half(std::uint32_t a) {
    if ((a & 1) == 0) {
        // DMEM holds host-order words, so on a little-endian host the first big-endian halfword is
        // the upper one. With the word 0x11223344 at address 0, offset 0 ^ 2 = 2 yields 0x1122.
        return *reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(rsp_dmem.data()) +
                                                       ((a & kMemoryMask) ^ 2u));
    }
    return static_cast<std::uint16_t>(dmem_byte(a) << 8 | dmem_byte(a + 1));
}
void store_word(std::uint32_t a, std::uint32_t value) {
    if ((a & 3) == 0) {
        rsp_dmem[(a & kMemoryMask) >> 2] = value;
        return;
    }
    dmem_byte(a) = static_cast<std::uint8_t>(value >> 24);
    dmem_byte(a + 1) = static_cast<std::uint8_t>(value >> 16);
    dmem_byte(a + 2) = static_cast<std::uint8_t>(value >> 8);
    dmem_byte(a + 3) = static_cast<std::uint8_t>(value);
}
// Takes the whole register and keeps its low 16 bits. Two byte stores cover aligned, unaligned and
// wrapping addresses alike.
void store_half(std::uint32_t a, std::uint32_t value) {
    dmem_byte(a) = static_cast<std::uint8_t>(value >> 8);
    dmem_byte(a + 1) = static_cast<std::uint8_t>(value);
}

std::int32_t as_signed(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

} // namespace

// The program counters and the count live in locals and are written back only at `stop`, so every
// exit has to go through that label. Registers, DMA addresses and vector state are changed in
// place.
std::uint32_t run_task(RspTaskState& state, std::uint8_t* rdram, std::uint64_t instruction_limit) {
    auto& r = state.regs;
    std::uint32_t pc = state.pc;
    std::uint32_t next_pc = state.next_pc;
    std::uint64_t count = state.instruction_count;
    std::uint32_t result = kResultInstructionLimit;
    std::uint32_t w = 0;

    for (;;) {
        w = rsp_imem[(pc & kPcMask) >> 2];
        const unsigned rs = (w >> 21) & 31;
        const unsigned rt = (w >> 16) & 31;
        const unsigned rd = (w >> 11) & 31;
        const unsigned sa = (w >> 6) & 31;
        const std::uint32_t imm = w & 0xFFFF;
        // Sign-extended but held unsigned, so address and add arithmetic wraps modulo 2^32.
        const std::uint32_t simm = static_cast<std::uint32_t>(static_cast<std::int16_t>(w));
        // Relative to the delay slot, not the branch: at 0x100, next_pc is 0x104, and an immediate
        // of 0xFFFF adds -4 and leads back to 0x100. Excess high bits go when the value reaches
        // pc.
        const std::uint32_t branch_target = next_pc + (simm << 2);
        // Return address past the delay slot: a call at 0x100 links 0x104 + 4 with bit 12 set,
        // 0x1108.
        const std::uint32_t link = ((next_pc + 4) & kPcMask) | kLinkImemBit;
        // Where execution goes once the instruction at next_pc has run; branches and jumps replace
        // this value and leave next_pc alone.
        std::uint32_t after = next_pc + 4;

        switch (w >> 26) {
        case 0: // SPECIAL
            switch (w & 63) {
            case 0:
                r[rd] = r[rt] << sa;
                break;
            case 2:
                r[rd] = r[rt] >> sa;
                break;
            case 3:
                r[rd] = static_cast<std::uint32_t>(as_signed(r[rt]) >> sa);
                break;
            case 4:
                r[rd] = r[rt] << (r[rs] & 31);
                break;
            case 6:
                r[rd] = r[rt] >> (r[rs] & 31);
                break;
            case 7:
                r[rd] = static_cast<std::uint32_t>(as_signed(r[rt]) >> (r[rs] & 31));
                break;
            case 8:
                // May still carry the link's bit 12, which the mask on pc removes later.
                after = r[rs];
                break;
            case 9: {
                // Read before the link is written, because rd and rs may be the same register.
                const std::uint32_t target = r[rs];
                r[rd] = link;
                after = target;
                break;
            }
            case 13:
                // Leaves before the counters advance, so state.pc stays on the BREAK and the BREAK
                // itself is not counted.
                result = kResultBreak;
                goto stop;
            case 32:
            // The signed and unsigned forms share one body: nothing traps on overflow, the sum
            // just wraps.
            case 33:
                r[rd] = r[rs] + r[rt];
                break;
            case 34:
            case 35:
                r[rd] = r[rs] - r[rt];
                break;
            case 36:
                r[rd] = r[rs] & r[rt];
                break;
            case 37:
                r[rd] = r[rs] | r[rt];
                break;
            case 38:
                r[rd] = r[rs] ^ r[rt];
                break;
            case 39:
                r[rd] = ~(r[rs] | r[rt]);
                break;
            case 42:
                r[rd] = as_signed(r[rs]) < as_signed(r[rt]) ? 1 : 0;
                break;
            case 43:
                r[rd] = r[rs] < r[rt] ? 1 : 0;
                break;
            default:
                goto unsupported;
            }
            break;
        case 1: { // REGIMM: the condition reads rs before any link write
            const bool negative = as_signed(r[rs]) < 0;
            switch (rt) {
            case 0:
                after = negative ? branch_target : after;
                break;
            case 1:
                after = negative ? after : branch_target;
                break;
            case 16:
                // The link is written whether or not the branch is taken.
                r[31] = link;
                after = negative ? branch_target : after;
                break;
            case 17:
                r[31] = link;
                after = negative ? after : branch_target;
                break;
            default:
                goto unsupported;
            }
            break;
        }
        case 2:
            // Of the 26-bit word index only the low ten bits survive the mask, so a jump stays
            // inside IMEM.
            after = (w << 2) & kPcMask;
            break;
        case 3:
            r[31] = link;
            after = (w << 2) & kPcMask;
            break;
        case 4:
            after = r[rs] == r[rt] ? branch_target : after;
            break;
        case 5:
            after = r[rs] != r[rt] ? branch_target : after;
            break;
        case 6:
            after = as_signed(r[rs]) <= 0 ? branch_target : after;
            break;
        case 7:
            after = as_signed(r[rs]) > 0 ? branch_target : after;
            break;
        case 8:
        case 9:
            r[rt] = r[rs] + simm;
            break;
        case 10:
            r[rt] = as_signed(r[rs]) < as_signed(simm) ? 1 : 0;
            break;
        case 11:
            // The immediate is sign-extended first and then compared unsigned: 0xFFFF becomes
            // 0xFFFFFFFF, which is above every other value.
            r[rt] = r[rs] < simm ? 1 : 0;
            break;
        case 12:
            r[rt] = r[rs] & imm;
            break;
        case 13:
            r[rt] = r[rs] | imm;
            break;
        case 14:
            r[rt] = r[rs] ^ imm;
            break;
        case 15:
            r[rt] = imm << 16;
            break;
        case 16: // COP0: status and semaphore registers read as 0, which means idle and free
            if (rs == 0) {
                r[rt] = 0;
            } else if (rs == 4) {
                switch (rd) {
                case 0:
                    // Only latched here. A transfer starts when a length register is written, so
                    // both addresses must be set before that.
                    state.dma_dmem_address = r[rt];
                    break;
                case 1:
                    state.dma_dram_address = r[rt];
                    break;
                case 2:
                    // Runs to its end within this instruction, which is why a status read can
                    // report idle. A transfer into IMEM is seen by the very next fetch.
                    run_dma(DmaDirection::RdramToSp, r[rt], state.dma_dmem_address, state.dma_dram_address, rdram);
                    break;
                case 3:
                    run_dma(DmaDirection::SpToRdram, r[rt], state.dma_dmem_address, state.dma_dram_address, rdram);
                    break;
                // Writes to the other registers are ignored and the task goes on.
                default:
                    break;
                }
            } else {
                goto unsupported;
            }
            break;
        case 18:
            // Gets the whole register array, since moves go both ways between scalar and vector
            // registers.
            if (!execute_cop2(w, r.data(), state.vu)) {
                goto unsupported;
            }
            break;
        case 32:
            r[rt] = static_cast<std::uint32_t>(static_cast<std::int8_t>(dmem_byte(r[rs] + simm)));
            break;
        case 33:
            r[rt] = static_cast<std::uint32_t>(static_cast<std::int16_t>(load_half(r[rs] + simm)));
            break;
        case 35:
            r[rt] = load_word(r[rs] + simm);
            break;
        case 36:
            r[rt] = dmem_byte(r[rs] + simm);
            break;
        case 37:
            r[rt] = load_half(r[rs] + simm);
            break;
        case 40:
            dmem_byte(r[rs] + simm) = static_cast<std::uint8_t>(r[rt]);
            break;
        case 41:
            store_half(r[rs] + simm, r[rt]);
            break;
        case 43:
            store_word(r[rs] + simm, r[rt]);
            break;
        case 50:
        case 58:
            if (!execute_vector_memory(w, r.data(), state.vu)) {
                goto unsupported;
            }
            break;
        default:
            goto unsupported;
        }

        // This shift makes the delay slot. A jump at 0x100 to 0x200 leaves pc at 0x104 and next_pc
        // at 0x200, so the slot runs before the target.
        pc = next_pc & kPcMask;
        next_pc = after;
        // Instructions may write r0 like any other register; clearing it here restores the
        // constant zero before the next one reads it.
        r[0] = 0;
        // Checked after execution, so even a limit of 0 runs one instruction. The count starts
        // from the state's own value, not from zero.
        if (++count >= instruction_limit) {
            std::fprintf(stderr, "[qx] RSP interpreter: task did not finish (pc 0x%03X)\n", pc);
            result = kResultInstructionLimit;
            goto stop;
        }
    }

unsupported:
    // pc and count have not advanced, so the message and the saved state both point at the
    // rejected instruction.
    std::fprintf(stderr, "[qx] RSP interpreter: unsupported instruction %08X at IMEM 0x%03X\n", w, pc);
    result = kResultUnsupported;
stop:
    state.pc = pc;
    state.next_pc = next_pc;
    state.instruction_count = count;
    return result;
}

// Runs whatever IMEM already holds, from a fresh state: scalar registers other than r1 start at
// zero, while IMEM and DMEM keep their contents between calls.
std::uint32_t run_resident(std::uint8_t* rdram, const RunOptions& options) {
    RspTaskState state;
    state.pc = options.start_pc & kPcMask;
    state.next_pc = state.pc + 4;
    state.regs[1] = options.initial_r1;
    return run_task(state, rdram, options.instruction_limit);
}

} // namespace rsp

// The task record must already be in DMEM, since the loader takes the microcode size from it, and
// loading has to come before the run that fetches the code.
std::uint32_t run_rsp_interpreter(std::uint8_t* rdram, std::uint32_t ucode_address) {
    rsp::load_microcode(rdram, ucode_address);
    return rsp::run_resident(rdram, {.start_pc = rsp::kMicrocodeStart,
                                     .initial_r1 = rsp::kTaskRecordAddress,
                                     .instruction_limit = rsp::kTaskInstructionLimit});
}
