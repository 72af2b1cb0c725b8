/*
 * Finds the jump tables that a MIPS function jumps through and reads their targets out of the code
 * bytes. analyze_function feeds the instructions in order to track_instruction, which keeps a
 * symbolic state for the 32 registers and the stack slots and records a JumpTable when a jr uses a
 * loaded table entry. It then resolves the gp-relative records, sorts by address and reads entries
 * until one falls outside the function. That order matters: sorting needs final addresses, and
 * sizing needs the sorted list. A false return means a stack offset the scan rejects, or a table
 * that could not be located or sized.
 */
#include <N64Plixo/analysis.h>
#include <N64Plixo/context.h>

#include "platform/thread_exit.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace N64Plixo {
namespace {

using mips::InstrId;

constexpr uint32_t reg_zero = 0;
constexpr uint32_t reg_gp = 28;
constexpr uint32_t reg_sp = 29;
constexpr uint32_t reg_ra = 31;

// Returned unsigned so that adding it wraps modulo 2^32: 0x8000 becomes 0xFFFF8000, and adding
// that subtracts 0x8000.
uint32_t sign_extend_16(uint16_t imm) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));
}

// The translation keeps stack slots as words at non-negative offsets from $sp; anything
// else would alias slots the scan cannot tell apart.
bool check_stack_offset(uint16_t imm, const char* alignment_message, const char* negative_message) {
    const int16_t offset = static_cast<int16_t>(imm);
    // Alignment is tested before sign, so -2 is reported as misaligned and -4 as negative. The low
    // two bits are the same whichever way the immediate is read.
    if ((imm & 3) != 0) {
        fmt::print(stderr, fmt::runtime(alignment_message), offset);
        return false;
    }
    if (offset < 0) {
        fmt::print(stderr, fmt::runtime(negative_message), offset);
        return false;
    }
    return true;
}

constexpr const char* lw_alignment = "Invalid alignment on offset for lw from stack: {}\n";
constexpr const char* lw_negative = "Negative offset for lw from stack: {}\n";
constexpr const char* sw_alignment = "Invalid alignment on offset for sw to stack: {}\n";
constexpr const char* sw_negative = "Negative offset for sw to stack: {}\n";

// Expects an offset that check_stack_offset accepted. A slot past the end is created in its
// default state, so loading a slot that was never stored is fine. The reference lasts until the
// next call that grows the vector.
RegState& stack_slot(std::vector<RegState>& stack_states, uint16_t imm) {
    const std::size_t slot = imm / 4;
    if (stack_states.size() <= slot) {
        stack_states.resize(slot + 1);
    }
    return stack_states[slot];
}

// An or, addu or daddu with $zero as one operand is a register move, so the other operand's state
// carries over. With two real operands the result is unknown.
void move_rule(const mips::Instruction& instr, std::span<RegState, 32> regs) {
    const uint32_t rd = instr.rd();
    if (instr.rs() == reg_zero) {
        regs[rd] = regs[instr.rt()];
    } else if (instr.rt() == reg_zero) {
        regs[rd] = regs[instr.rs()];
    } else {
        regs[rd].clear();
    }
}

// addu rd, rs, rt where exactly one operand state has `flag`: rd continues that operand's
// state and remembers the other operand as the table index.
template <typename Flag> bool add_index(const mips::Instruction& instr, std::span<RegState, 32> regs, Flag flag) {
    const RegState& rs_state = regs[instr.rs()];
    const RegState& rt_state = regs[instr.rt()];
    // Both operands flagged, or neither, leaves no way to tell base from index. The caller then
    // tries its next rule, with the registers untouched.
    if (flag(rs_state) == flag(rt_state)) {
        return false;
    }
    const bool base_is_rs = flag(rs_state);
    const uint32_t addend = base_is_rs ? instr.rt() : instr.rs();
    // Taken as a copy because rd is often the same register as rs or rt.
    RegState result = base_is_rs ? rs_state : rt_state;
    result.addu_vram = instr.vram();
    result.addend_reg = static_cast<uint8_t>(addend);
    result.valid_addend = true;
    regs[instr.rd()] = result;
    return true;
}

// Handles loads whose base is not $sp. Depending on the base's state, the result is a table entry
// at a known address, a table entry reached through $gp, a pointer fetched from $gp, or unknown.
void track_load(const mips::Instruction& instr, std::span<RegState, 32> regs, bool has_gp) {
    const uint16_t imm = instr.imm16();
    // A copy, since lw may load into its own base register and out is cleared before base is read
    // for the last time.
    const RegState base = regs[instr.rs()];
    RegState& out = regs[instr.rt()];
    if (base.valid_lui && base.valid_addend) {
        uint32_t table_address = 0;
        if (imm == 0) {
            table_address = base.lui_value + base.addiu_value;
        } else if (!base.valid_addiu) {
            // The low half of the address sits in the lw itself. For lui 0x8001 and an lw offset
            // of -0x1234 the table is at 0x80010000 + 0xFFFFEDCC = 0x8000EDCC.
            table_address = base.lui_value + sign_extend_16(imm);
        } else {
            // The address already has an addiu part and the lw adds a further offset, a shape the
            // scan does not follow.
            out.clear();
            return;
        }
        out.clear();
        out.loaded_lw_vram = instr.vram();
        out.loaded_addu_vram = base.addu_vram;
        out.loaded_address = table_address;
        out.loaded_addend_reg = base.addend_reg;
        out.valid_loaded = true;
    } else if (base.valid_gp_offset && base.valid_addend) {
        // The table's address is not known yet in this form. loaded_address holds just the lw
        // offset until analyze_function adds the pointer found through gp_offset.
        out.clear();
        out.gp_offset = base.gp_offset;
        out.loaded_lw_vram = instr.vram();
        out.loaded_addu_vram = base.addu_vram;
        out.loaded_address = imm;
        out.loaded_addend_reg = base.addend_reg;
        out.valid_gp_loaded = true;
    } else {
        out.clear();
        if (instr.rs() == reg_gp && has_gp) {
            out.gp_offset = imm;
            out.valid_gp_offset = true;
        }
    }
}

void append_table(const RegState& state, uint32_t jr_vram, bool gp_form, std::vector<JumpTable>& jump_tables) {
    JumpTable table;
    table.vram = state.loaded_address;
    table.addend_reg = state.loaded_addend_reg;
    table.lw_vram = state.loaded_lw_vram;
    table.addu_vram = state.loaded_addu_vram;
    table.jr_vram = jr_vram;
    // A set gp_offset is what later marks the record as gp-relative, both for resolving its
    // address and for reading its entries.
    if (gp_form) {
        table.gp_offset = state.gp_offset;
    }
    jump_tables.push_back(std::move(table));
}

// The code-byte word at a guest address of the function's image, or nothing when the
// address lies outside the code bytes.
std::optional<uint32_t> read_code_word(const Context& context, const Function& function, uint32_t address) {
    // Maps guest address to image offset by the function's own placement, so it holds for data
    // laid out at the same distance from the function in both. The subtraction may wrap for
    // addresses below the function; the sum wraps back.
    const uint32_t offset = address - function.vram + function.rom;
    // Widened to 64 bits so that an offset near 2^32 cannot wrap and pass the test.
    if (static_cast<uint64_t>(offset) + 4 > context.rom.size()) {
        return std::nullopt;
    }
    // Guest words are big-endian, so they are assembled byte by byte whatever the host's order.
    const uint8_t* bytes = context.rom.data() + offset;
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

} // namespace

// Applies one instruction to the tracked state and appends a record at a jr through a loaded
// entry. Instructions must arrive in program order with the same regs and stack_states. It returns
// false just for a rejected $sp offset.
bool track_instruction(const mips::Instruction& instr, std::vector<JumpTable>& jump_tables,
                       std::span<RegState, 32> regs, std::vector<RegState>& stack_states, bool has_gp) {
    const uint16_t imm = instr.imm16();
    switch (instr.id()) {
    case InstrId::addiu: {
        RegState state = regs[instr.rs()];
        // One state has room for one addiu, so a second one on top makes the value unknown.
        if (state.valid_addiu) {
            state.clear();
        } else {
            state.addiu_value = sign_extend_16(imm);
            state.valid_addiu = true;
        }
        regs[instr.rt()] = state;
        break;
    }
    case InstrId::lui:
        regs[instr.rt()].clear();
        regs[instr.rt()].lui_value = uint32_t{imm} << 16;
        regs[instr.rt()].valid_lui = true;
        break;
    case InstrId::lw:
        if (instr.rs() == reg_sp) {
            if (!check_stack_offset(imm, lw_alignment, lw_negative)) {
                return false;
            }
            regs[instr.rt()] = stack_slot(stack_states, imm);
        } else {
            track_load(instr, regs, has_gp);
        }
        break;
    case InstrId::sw:
        if (instr.rs() == reg_sp) {
            if (!check_stack_offset(imm, sw_alignment, sw_negative)) {
                return false;
            }
            // Spilling a register keeps its state, so a table address or entry that is reloaded
            // later is still recognised.
            stack_slot(stack_states, imm) = regs[instr.rt()];
        }
        break;
    case InstrId::jr: {
        const RegState& state = regs[instr.rs()];
        if (instr.rs() == reg_ra) {
            break;
        }
        // A jr whose register holds neither kind of loaded entry adds no record and does not fail
        // the scan.
        if (state.valid_loaded) {
            append_table(state, instr.vram(), false, jump_tables);
        } else if (state.valid_gp_loaded) {
            append_table(state, instr.vram(), true, jump_tables);
        }
        break;
    }
    case InstrId::addu: {
        if (add_index(instr, regs, [](const RegState& s) { return s.valid_gp_offset; })) {
            break;
        }
        const RegState& rs_state = regs[instr.rs()];
        const RegState& rt_state = regs[instr.rt()];
        // Entries of a gp-relative table are offsets from $gp. Adding $gp finishes the target, and
        // the loaded state moves to rd so that the following jr still finds it.
        if ((instr.rs() == reg_gp || instr.rt() == reg_gp) && rs_state.valid_gp_loaded != rt_state.valid_gp_loaded) {
            regs[instr.rd()] = rs_state.valid_gp_loaded ? rs_state : rt_state;
            break;
        }
        if (add_index(instr, regs, [](const RegState& s) { return s.valid_lui; })) {
            break;
        }
        move_rule(instr, regs);
        break;
    }
    case InstrId::or_:
    case InstrId::daddu:
        move_rule(instr, regs);
        break;
    default:
        // Whatever the scan does not model makes its destination unknown; a stale state here could
        // turn an unrelated jr into a table.
        if (instr.modifies_rd()) {
            regs[instr.rd()].clear();
        }
        if (instr.modifies_rt()) {
            regs[instr.rt()].clear();
        }
        break;
    }
    return true;
}

bool analyze_function(const Context& context, const Function& function, std::span<const mips::Instruction> instrs,
                      std::vector<JumpTable>& jump_tables) {
    const Section* section =
        function.section_index < context.sections.size() ? &context.sections[function.section_index] : nullptr;
    const bool has_gp = section != nullptr && section->gp_ram_addr.has_value();

    // Only a register jump other than jr $ra can go through a table. Until one turns up,
    // nothing the scan follows can matter and only its stack checks run; they fail at the
    // same instruction as the full scan would.
    bool may_have_table = !jump_tables.empty();
    // Records passed in by the caller skip this pre-scan, since they need sizing even without a
    // register jump.
    for (std::size_t i = 0; i < instrs.size() && !may_have_table; ++i) {
        const mips::Instruction& instr = instrs[i];
        const InstrId id = instr.id();
        if (id == InstrId::jr) {
            may_have_table = instr.rs() != reg_ra;
        } else if (instr.rs() == reg_sp && (id == InstrId::lw || id == InstrId::sw)) {
            const bool ok = id == InstrId::lw ? check_stack_offset(instr.imm16(), lw_alignment, lw_negative)
                                              : check_stack_offset(instr.imm16(), sw_alignment, sw_negative);
            if (!ok) {
                return false;
            }
        }
    }
    if (!may_have_table) {
        return true;
    }
    std::array<RegState, 32> regs{};
    // Kept from one function to the next.
    std::vector<RegState>& stack_states = platform::thread_object<std::vector<RegState>>();
    // Drops the slot states of the previous function, which would otherwise look like stores made
    // by this one.
    stack_states.clear();
    for (const mips::Instruction& instr : instrs) {
        if (!track_instruction(instr, jump_tables, regs, stack_states, has_gp)) {
            return false;
        }
    }

    if (has_gp) {
        for (JumpTable& table : jump_tables) {
            if (!table.gp_offset) {
                continue;
            }
            const auto pointer = read_code_word(context, function, *section->gp_ram_addr + *table.gp_offset);
            if (!pointer) {
                fmt::print("Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n",
                           table.vram, table.jr_vram);
                return false;
            }
            // vram held the lw offset until now. With offset 0x10, pointer 0x200 and section ram
            // 0x80100000 the table lands at 0x80100210.
            table.vram += *pointer + section->ram;
        }
    }

    // Stable, so two jumps through one table keep their order.
    std::stable_sort(jump_tables.begin(), jump_tables.end(),
                     [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });

    const uint32_t function_end = function.vram + 4 * static_cast<uint32_t>(function.words.size());
    // A table never runs past its section nor past the code bytes.
    const uint64_t section_end = section != nullptr ? uint64_t{section->ram} + section->size : uint64_t{0xFFFFFFFF};
    for (std::size_t i = 0; i < jump_tables.size(); ++i) {
        JumpTable& table = jump_tables[i];
        // Records of one table (several jumps through it) share its entries: the bound is
        // the next table at a higher address.
        uint64_t bound = 0xFFFFFFFF;
        // For tables at 0x80100000, 0x80100000 and 0x80100020 the first two records both get the
        // bound 0x80100020, at most 8 entries.
        for (std::size_t j = i + 1; j < jump_tables.size(); ++j) {
            if (jump_tables[j].vram != table.vram) {
                bound = jump_tables[j].vram;
                break;
            }
        }
        bound = std::min(bound, section_end);
        table.rom = table.vram - function.vram + function.rom;
        table.section_index = function.section_index;
        table.entries.clear();
        for (uint64_t address = table.vram; address < bound; address += 4) {
            const auto word = read_code_word(context, function, static_cast<uint32_t>(address));
            if (!word) {
                break;
            }
            uint32_t target = *word;
            if (has_gp && table.gp_offset) {
                target += *section->gp_ram_addr;
            }
            // The table has no stored length: the first word that is not an address inside the
            // function ends it.
            if (target < function.vram || target >= function_end) {
                break;
            }
            table.entries.push_back(target);
        }
        // Without a single valid target the address was not a usable table, so the whole function
        // is refused.
        if (table.entries.empty()) {
            fmt::print("Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n", table.vram,
                       table.jr_vram);
            return false;
        }
    }
    return true;
}

} // namespace N64Plixo
