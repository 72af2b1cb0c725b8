// The pass that runs before a function is translated: it follows how every register and
// stack slot was formed, finds the jumps through tables of code addresses, and rejects
// stack accesses the translation cannot represent.
#pragma once

#include <N64Plixo/jump_table.h>
#include <N64Plixo/mips/instruction.h>

#include <cstdint>
#include <span>
#include <vector>

namespace N64Plixo {

struct Context;
struct Function;

// How one register (or one word of the stack frame) was formed, as far as the jump-table
// patterns need to know.
struct RegState {
    uint32_t lui_value = 0;   // set by lui
    uint32_t addiu_value = 0; // sign-extended immediate of an addiu after the lui
    uint32_t addu_vram = 0;   // the addu that added an index register
    uint8_t addend_reg = 0;   // the register that addu added
    uint32_t gp_offset = 0;   // offset of a load from $gp
    bool valid_lui = false;
    bool valid_addiu = false;
    bool valid_addend = false;
    bool valid_gp_offset = false;
    uint32_t loaded_lw_vram = 0;   // the lw that loaded a table entry into the register
    uint32_t loaded_addu_vram = 0; // addu_vram of that lw's base register
    uint32_t loaded_address = 0;   // the table address (gp form: the lw immediate)
    uint8_t loaded_addend_reg = 0; // addend_reg of that lw's base register
    bool valid_loaded = false;     // holds an entry of a table at an absolute address
    bool valid_gp_loaded = false;  // holds an entry of a table reached through $gp

    void clear() { *this = RegState{}; }
};

// One step of the scan. False when the instruction accesses the stack at a negative or
// unaligned offset (the message is on standard error).
bool track_instruction(const mips::Instruction& instr, std::vector<JumpTable>& jump_tables,
                       std::span<RegState, 32> reg_states, std::vector<RegState>& stack_states, bool has_gp);

// Finds the function's jump tables: sorted by address, each with at least one entry. Two
// jumps through one table give two records that share the table's entries. False when a
// stack check fails or a table has no entry; the output is then to be discarded.
bool analyze_function(const Context& context, const Function& function, std::span<const mips::Instruction> instrs,
                      std::vector<JumpTable>& jump_tables);

} // namespace N64Plixo
