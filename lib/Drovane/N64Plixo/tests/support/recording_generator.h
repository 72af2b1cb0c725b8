// A generator that writes down every call it receives, one line each, so tests can compare
// a translation against the expected sequence of operations.
#pragma once

#include <N64Plixo/context.h>
#include <N64Plixo/generator.h>

#include <fmt/core.h>

#include <string>
#include <vector>

namespace N64Plixo::test {

// Gives an empty string for an instruction without a relocation, so ordinary expected lines stay
// short. Otherwise the order is type, section, offset: " reloc=5/3/0x10".
inline std::string reloc_suffix(const DecodedInstruction& instr) {
    // The reference flag counts even when the type is none, so a stray flag still shows up in the
    // recorded line.
    if (instr.reloc_type == RelocType::R_MIPS_NONE && !instr.reloc_reference) {
        return {};
    }
    return fmt::format(" reloc={}/{}/0x{:X}{}", static_cast<int>(instr.reloc_type), instr.reloc_section,
                       instr.reloc_offset, instr.reloc_reference ? " ref" : "");
}

// Prints the raw fields whether or not the instruction uses them. In addiu $sp, $sp, -0x18 the
// immediate is 0xFFE8, and rd=31 is merely its top five bits.
inline std::string operand_fields(const DecodedInstruction& instr) {
    return fmt::format("rd={} rs={} rt={} imm=0x{:X}{}", instr.rd, instr.rs, instr.rt, instr.imm16,
                       reloc_suffix(instr));
}

// Enum values are written as numbers, so reordering an operation enum changes the expected strings
// in the tests. Nothing here resets between functions: lines pile up in call order until the
// caller clears them.
class RecordingGenerator final : public Generator {
public:
    // After a failed translation this still holds the operations emitted before the failure.
    std::vector<std::string> calls;

    // The calls without the comments, which only repeat the instruction text.
    std::vector<std::string> operations() const {
        std::vector<std::string> out;
        for (const auto& call : calls) {
            if (!call.starts_with("comment ")) {
                out.push_back(call);
            }
        }
        return out;
    }

    // The line names the operation and its output kind. The kinds of the two inputs and the unary
    // steps on them are not written, so a test cannot tell them apart from this line.
    void emit_binary_operation(const BinaryOperation& op, const DecodedInstruction& instr) override {
        add("binary op={} out={} {}", static_cast<uint32_t>(op.op), static_cast<uint32_t>(op.output),
            operand_fields(instr));
    }
    void emit_unary_operation(const UnaryOperation& op, const DecodedInstruction& instr) override {
        add("unary op={} out={} {}", static_cast<uint32_t>(op.op), static_cast<uint32_t>(op.output),
            operand_fields(instr));
    }
    void emit_store_operation(const StoreOperation& op, const DecodedInstruction& instr) override {
        add("store op={} {}", static_cast<uint32_t>(op.op), operand_fields(instr));
    }
    void emit_function_start(std::string_view name, std::size_t index) override { add("start {} {}", name, index); }
    void emit_function_end() override { add("end"); }
    void emit_lookup_call(uint32_t vram) override { add("lookup_call 0x{:08X}", vram); }
    void emit_lookup_call_register(uint32_t reg) override { add("lookup_call_register {}", reg); }
    void emit_jump_register_copy(uint32_t jump_vram, uint32_t reg) override {
        add("jump_register_copy 0x{:08X} {}", jump_vram, reg);
    }
    // Section and offset are written in hex and the symbol index in decimal, so "symbol_call 0x3 0
    // 0x20" is symbol 0 at offset 0x20.
    void emit_symbol_call(const Context&, uint16_t section, std::size_t symbol, uint32_t offset) override {
        add("symbol_call 0x{:X} {} 0x{:X}", section, symbol, offset);
    }
    // The callee's name is looked up instead of printing the index, which keeps expected lines
    // valid when functions are renumbered. The index must be in range.
    void emit_direct_call(const Context& context, std::size_t index) override {
        add("direct_call {}", context.functions[index].name);
    }
    void emit_named_call(std::string_view name) override { add("named_call {}", name); }
    void emit_goto(std::string_view label) override { add("goto {}", label); }
    void emit_label(std::string_view label) override { add("label {}", label); }
    void emit_jump_table_addend(const JumpTable& table, uint32_t reg) override {
        add("jump_table_addend 0x{:08X} {}", table.vram, reg);
    }
    void emit_branch_open(const BranchCondition& condition, const DecodedInstruction& instr) override {
        add("branch_open op={} {}", static_cast<uint32_t>(condition.op), operand_fields(instr));
    }
    void emit_branch_end() override { add("branch_end"); }
    // Only the table's address and the register are written; the entries show up through the
    // emit_case calls that follow.
    void emit_switch(const Context&, const JumpTable& table, uint32_t reg) override {
        add("switch 0x{:08X} {}", table.vram, reg);
    }
    void emit_case(uint32_t index, std::string_view label) override { add("case {} {}", index, label); }
    void emit_switch_default(uint32_t jump, uint32_t table) override {
        add("switch_default 0x{:08X} 0x{:08X}", jump, table);
    }
    void emit_switch_end() override { add("switch_end"); }
    void emit_return(const Context&, std::size_t) override { add("return"); }
    void emit_fr_check(uint32_t fpr) override { add("fr_check {}", fpr); }
    // fmt prints the bool as a word, so a single-precision check reads "nan_check 2 false".
    void emit_nan_check(uint32_t fpr, bool is_double) override { add("nan_check {} {}", fpr, is_double); }
    void emit_status_read(uint32_t reg) override { add("status_read {}", reg); }
    void emit_status_write(uint32_t reg) override { add("status_write {}", reg); }
    void emit_get_cop1_cs(uint32_t reg) override { add("get_cop1_cs {}", reg); }
    void emit_set_cop1_cs(uint32_t reg) override { add("set_cop1_cs {}", reg); }
    // The instruction id is the decoder's own number, so its enum order matters to the expected
    // lines as well.
    void emit_mul_div(mips::InstrId id, uint32_t a, uint32_t b) override {
        add("mul_div {} {} {}", static_cast<uint32_t>(id), a, b);
    }
    void emit_syscall(uint32_t vram) override { add("syscall 0x{:08X}", vram); }
    void emit_break(uint32_t vram) override { add("break 0x{:08X}", vram); }
    void emit_pause_self() override { add("pause_self"); }
    // The number is always decimal, whatever base the hook text used: "@event:0x10" is recorded as
    // "event 16".
    void emit_event_trigger(uint32_t event) override { add("event {}", event); }
    void emit_comment(std::string_view comment) override { add("comment {}", comment); }

private:
    // format_string ties the format to the argument types, so a line with too few arguments fails
    // to compile.
    template <typename... Args> void add(fmt::format_string<Args...> format, Args&&... args) {
        calls.push_back(fmt::format(format, std::forward<Args>(args)...));
    }
};

} // namespace N64Plixo::test
