// Static facts about every instruction id: mnemonic, operand layout and descriptors.
#pragma once

#include <N64Plixo/mips/instr_id.h>
#include <N64Plixo/mips/instruction.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace N64Plixo::mips {

namespace instr_flag {
// Each flag has its own bit, so one entry can combine several and a single mask tests one of them.
inline constexpr uint16_t branch = 1 << 0;
inline constexpr uint16_t jump = 1 << 1;
inline constexpr uint16_t link = 1 << 2;
inline constexpr uint16_t likely = 1 << 3;
inline constexpr uint16_t modifies_rd = 1 << 4;
inline constexpr uint16_t modifies_rt = 1 << 5;
// Instruction::branch_target() tests this bit before branch, so it decides the formula when both
// are set.
inline constexpr uint16_t jump_field = 1 << 6;
} // namespace instr_flag

struct InstrInfo {
    InstrId id;
    std::string_view mnemonic;
    std::array<OperandType, 3> operands;
    // Entries of operands past this count are not part of the layout.
    uint8_t operand_count;
    uint16_t flags;
};

const InstrInfo& instr_info(InstrId id) noexcept;

} // namespace N64Plixo::mips
