// One guest function as the native-code generator receives it: the translator's operations
// recorded in order, so that the whole function can be planned (which guest registers live in
// host registers, where they are written back and reloaded) before any code is emitted.
#pragma once

#include <N64Plixo/mips/instr_id.h>
#include <N64Plixo/operations.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace N64Plixo {

enum class RecordedKind : uint8_t {
    // Data operations.
    binary,
    unary,
    store,
    mul_div,
    // Control flow.
    label,
    goto_,
    branch_open,
    branch_end,
    switch_,
    return_,
    // Calls of guest code or of anything that reads or writes the guest registers.
    direct_call,
    lookup_call,
    lookup_call_register,
    symbol_call,
    event_trigger,
    syscall,
    break_,
    // Calls of helpers that read and write no guest register in the context.
    status_read,
    status_write,
    get_cop1_cs,
    set_cop1_cs,
    pause_self,
    // The copy of a register jump's operand, taken before its delay slot.
    jump_register_copy,
};

inline constexpr uint32_t kNoLabel = UINT32_MAX;

// Every pass of the generator walks these records, so they hold the operation of their own
// kind only: read `binary`, `unary`, `store` or `branch` only for that kind.
struct RecordedOp {
    RecordedOp() : binary{} {}

    RecordedKind kind = RecordedKind::label;
    mips::InstrId id = mips::InstrId::invalid; // mul_div: the instruction
    // label, goto_: the label occurrence; branch_open: the index of its branch_end; switch_:
    // the index into the function's switches; the register of register operations; the vram
    // of lookup calls, syscalls and breaks; the event number; the direct call's function.
    uint32_t a = 0;
    // lookup_call_register: 1 when the call reads the jump-register copy; symbol calls: 1 for
    // an import.
    uint32_t b = 0;
    DecodedInstruction instr{};
    union {
        BinaryOperation binary; // binary
        UnaryOperation unary;   // unary
        StoreOperation store;   // store
        BranchCondition branch; // branch_open
    };
    // symbol calls: the import index or the reference key.
    uint64_t c = 0;
};
static_assert(sizeof(RecordedOp) <= 96);

// A jump through a table, with everything its code needs from the translation context.
struct RecordedSwitch {
    uint32_t reg = 0;
    bool reads_copy = false;
    uint32_t table_vram = 0;
    uint32_t jr_vram = 0;
    std::vector<uint32_t> entries;
    // Tables of relocatable sections are found through the section's current address.
    bool relocatable = false;
    uint32_t section_address_index = 0;
    uint32_t offset_in_section = 0;
    std::unique_ptr<uintptr_t[]> native_table; // one entry per table entry, filled by finish
    std::vector<uint32_t> entry_labels;        // label occurrences, resolved at function end
};

// The operations of the function being recorded. Label names become occurrences: a label
// defined twice is two occurrences, and a goto binds to the latest one defined before it or,
// when none is, to the next one defined.
struct RecordedFunction {
    std::string name;
    std::size_t index = 0;
    std::vector<RecordedOp> ops;
    std::vector<uint32_t> label_positions; // op index of each label occurrence
    std::vector<RecordedSwitch> switches;
    uint32_t open_branch = UINT32_MAX; // op index of the branch_open waiting for its end
    bool pending_copy = false;         // a jump-register copy waits for its jump
    uint32_t pending_copy_reg = 0;

    void clear() {
        name.clear();
        ops.clear();
        label_positions.clear();
        switches.clear();
        open_branch = UINT32_MAX;
        pending_copy = false;
    }
};

} // namespace N64Plixo
