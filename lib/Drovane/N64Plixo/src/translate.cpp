/*
 * Turns the MIPS words of one guest function into calls on a Generator, with indentation and
 * comments going to a text stream. translate_function decodes the words, collects the labels and
 * walks the instructions in address order; a plain table row goes through emit_plain_row, anything
 * else through a short-lived InstructionTranslator. A jump, call or branch emits a copy of its
 * delay slot ahead of itself, and the walk then emits that instruction again at its own address,
 * for the path not taken and for jumps that land on it. Two flags carried from one step of the
 * walk to the next, link_pending and likely_pending, say how control gets around that second copy:
 * through an "after_" or a "skip_" label. A step that fails returns false, which ends the
 * translation of the function.
 */
#include <N64Plixo/analysis.h>
#include <N64Plixo/c_generator.h>
#include <N64Plixo/context.h>
#include <N64Plixo/operation_tables.h>
#include <N64Plixo/translate.h>

#include "instruction_operations.h"
#include "mips/instr_info.h"
#include "platform/thread_exit.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

namespace N64Plixo {
namespace {

using mips::InstrId;

// The guest's return address register: a jr through it is a return, and it is the one link
// register accepted for jalr.
constexpr uint32_t reg_ra = 31;
// A hook text that starts with this triggers the event whose number follows; other hook texts are
// copied into the output as they are.
constexpr std::string_view event_hook_prefix = "@event:";

void indent(std::ostream& output) {
    // The live generator's text goes to a stream with no buffer: skip formatting for it.
    if (output.rdbuf() != nullptr) {
        output << "    ";
    }
}

// A label name, formatted in place: labels are made for every branch of every function, so
// they take no allocation.
class LabelName {
public:
    // prefix, then the number: 8 upper-case hex digits, or decimal without leading zeros
    LabelName(std::string_view prefix, uint32_t number, bool hex) {
        // The prefix must leave room in text_ for the number: 8 bytes in hex, up to 10 in decimal.
        std::memcpy(text_, prefix.data(), prefix.size());
        size_ = prefix.size();
        if (hex) {
            // Each nibble spread to a byte of its own, the most significant last, then made
            // a digit ('0' + n, or 'A' + n - 10 from ten up) and the bytes put in text order.
            uint64_t v = number;
            // For 0x8000A1F4 the three steps give 0x000080000000A1F4, then 0x0080000000A100F4,
            // then 0x080000000A010F04: one nibble in each byte.
            v = (v | (v << 16)) & 0x0000FFFF0000FFFFu;
            v = (v | (v << 8)) & 0x00FF00FF00FF00FFu;
            v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Fu;
            // Adding 6 carries into bit 4 of a byte exactly when its nibble is ten or more (9 + 6
            // = 15, 10 + 6 = 16), so `letters` holds a 1 in the bytes that need a letter. No byte
            // overflows into the next, as 15 + 6 is only 21.
            const uint64_t letters = ((v + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
            // 7 is the gap between '9' + 1 and 'A'. The swap puts the top digit in the lowest
            // byte, which a little-endian host stores first, so 0x8000A1F4 reads "8000A1F4" in
            // memory.
            v = __builtin_bswap64(v + 0x3030303030303030u + 7 * letters);
            std::memcpy(text_ + size_, &v, 8);
            size_ += 8;
        } else {
            // to_chars writes no terminating zero; its end pointer gives the length, so "after_"
            // and 12 make a size of 8.
            size_ = static_cast<std::size_t>(std::to_chars(text_ + size_, std::end(text_), number).ptr - text_);
        }
    }
    // The view points into this object, so it is good only while the object lives. Passing a
    // temporary straight to a generator call is fine, since the temporary lasts until the call has
    // returned; a view kept longer would dangle.
    operator std::string_view() const { return {text_, size_}; }

private:
    // The longest name made here is "after_" or a shorter prefix with ten decimal digits, 16
    // bytes. The text has no terminating zero, so it must be read together with size_.
    char text_[24];
    std::size_t size_;
};

// The label of a guest address: 0x80001234 gives "L_80001234". The place that jumps and the walk
// that sets the label both build the name from the address alone, so they agree without sharing a
// table.
LabelName target_label(uint32_t target) {
    return {"L_", target, true};
}

// The label behind the walk's copy of a call's delay slot. The number is the walk's after_counter,
// so the first call of a function uses "after_0" and a later one gets a number of its own.
LabelName after_label(uint32_t after_index) {
    return {"after_", after_index, false};
}

// What the translation of an instruction starts from, per instruction id, worked out once
// from the decoder's descriptions and the operation tables.
namespace id_fact {
inline constexpr uint8_t label_target = 1 << 0; // a branch or j: its target inside the function gets a label
inline constexpr uint8_t control = 1 << 1;      // j, b, jal, jr, jalr
inline constexpr uint8_t table = 1 << 2;        // a row of the binary, unary or store table
inline constexpr uint8_t branch = 1 << 3;       // a row of the branch table
} // namespace id_fact

using IdFacts = std::array<uint8_t, mips::instr_id_count>;

// Gathers the answers of several table searches into one byte per instruction id, so that
// translating an instruction takes one array read. The bits may overlap: j has both label_target
// and control, which is why the users test them in a fixed order or under a mask.
[[gnu::noinline]] IdFacts make_id_facts() {
    IdFacts table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto id = static_cast<InstrId>(i);
        uint8_t f = 0;
        if ((mips::instr_info(id).flags & mips::instr_flag::branch) != 0 || id == InstrId::j) {
            f |= id_fact::label_target;
        }
        if (id == InstrId::j || id == InstrId::b || id == InstrId::jal || id == InstrId::jr || id == InstrId::jalr) {
            f |= id_fact::control;
        }
        if (binary_operation_table.find(id) != nullptr || unary_operation_table.find(id) != nullptr ||
            store_operation_table.find(id) != nullptr) {
            f |= id_fact::table;
        }
        if (branch_condition_table.find(id) != nullptr) {
            f |= id_fact::branch;
        }
        table[i] = f;
    }
    return table;
}

// Made before main: the descriptions and tables it reads are constants.
const IdFacts id_facts = make_id_facts();

inline uint8_t facts_of(InstrId id) {
    return id_facts[mips::index_of(id)];
}

// The number of an "@event:" hook: decimal, "0x" hex or "0" octal, the whole rest of the
// text, at most 32 bits. Anything else is a malformed hook.
std::optional<uint32_t> parse_event_number(std::string_view text) {
    int base = 10;
    // The length tests leave a lone "0" to the decimal case, where it is zero. "0x10" is 16, "010"
    // is 8, and a bare "0x" falls to the octal case, where its "x" is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    // The text is empty here only when nothing followed the hook's prefix, as "0x" and "0" are
    // taken off only when more follows. Signs are tested after that removal, so "0x-5" is refused
    // as well.
    if (text.empty() || text[0] == '+' || text[0] == '-') {
        return std::nullopt;
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A number above 32 bits, such as 4294967296, comes back as an error; trailing characters, as
    // in "12ab", show as an end pointer short of the text's end.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The relocation of an instruction; most instructions have none.
RelocationState relocation_at(const FunctionTranslation& t, const mips::Instruction& instr, std::size_t reloc_index) {
    // Looks at a single entry and does not search: the caller must have moved reloc_index to the
    // first relocation at or after the instruction, with the section's list in address order. The
    // exact address comparison is needed because that entry often belongs to a later instruction,
    // or, at the end of the list, to an earlier one.
    const Section& section = t.context.sections[t.function.section_index];
    const std::vector<Reloc>& relocs = section.relocs;
    return reloc_index < relocs.size() && relocs[reloc_index].address == instr.vram()
               ? relocation_state(t.context, section, reloc_index, instr.vram())
               : RelocationState{};
}

// One instruction's translation: the steps several instruction kinds share.
class InstructionTranslator {
public:
    InstructionTranslator(const FunctionTranslation& t, std::size_t index, uint32_t after_index,
                          std::size_t reloc_index, bool& link_pending)
        : t_(t), gen_(t.generator), out_(t.output), function_(t.function), instr_(t.instructions[index]), index_(index),
          after_index_(after_index), reloc_index_(reloc_index), link_pending_(link_pending),
          reloc_(relocation_at(t, instr_, reloc_index)),
          record_(operand_record(instr_, reloc_, t.tag_reference_relocs)) {}

    bool run(bool indent_text, bool emit_after_label, bool& likely_pending);

private:
    const Section& section() const { return t_.context.sections[function_.section_index]; }
    // The first address after the function's code, at four bytes per word; range checks against it
    // must exclude it.
    uint32_t function_end() const { return function_.vram + 4 * static_cast<uint32_t>(function_.words.size()); }
    bool has_function_at(uint32_t vram) const { return t_.context.functions_by_vram.contains(vram); }

    bool emit_hook_event();
    bool translate_control_transfer(InstrId id, bool& handled);
    bool translate_jump(uint32_t target);
    bool translate_jr();
    bool translate_delay_slot(bool indent_text);
    bool translate_call(uint32_t target, bool tail_call, bool indent_text);
    bool translate_register_call(uint32_t reg);
    // The jump's register as it is before the delay slot, which may overwrite it.
    void copy_jump_register(uint32_t reg);
    bool translate_branch_body(uint32_t target);
    void emit_after_goto();
    // Indentation of the text, for a generator that writes text.
    void indent() {
        if (t_.writes_text) {
            out_ << "    ";
        }
    }
    void indent_deeper() {
        if (t_.writes_text) {
            out_ << "        ";
        }
    }
    void emit_return() {
        indent();
        gen_.emit_return(t_.context, t_.function_index);
    }

    // The members are initialised in the order they are declared, so instr_ must stay before
    // reloc_, and both before record_, whose initialisers read them. Most are references into the
    // walk's data, which must outlive the translator.
    const FunctionTranslation& t_;
    Generator& gen_;
    std::ostream& out_;
    const Function& function_;
    const mips::Instruction& instr_;
    std::size_t index_;
    uint32_t after_index_;
    std::size_t reloc_index_;
    // The walk's own flag, written through the reference: when true after run, the next
    // instruction of the walk is followed by the "after_" label that the call jumps to.
    bool& link_pending_;
    RelocationState reloc_;
    DecodedInstruction record_;
};

// Emits the hook attached to this instruction index, if there is one, ahead of the instruction
// itself. It returns false only for a malformed event number. As a delay slot is translated twice,
// a hook on it comes out with both copies.
bool InstructionTranslator::emit_hook_event() {
    if (function_.hook_texts.empty()) {
        return true;
    }
    const auto hook = function_.hook_texts.find(static_cast<int32_t>(index_));
    if (hook == function_.hook_texts.end()) {
        return true;
    }
    const std::string& text = hook->second;
    if (text.size() >= event_hook_prefix.size() && text.starts_with(event_hook_prefix)) {
        // "@event:0x1F" triggers event 31.
        const auto event = parse_event_number(std::string_view(text).substr(event_hook_prefix.size()));
        if (!event) {
            fmt::print(stderr, "Invalid event hook \"{}\" at instruction {} of {}\n", text, index_, function_.name);
            return false;
        }
        gen_.emit_event_trigger(*event);
    } else {
        // This text reaches the output only with a generator that writes text; for the others
        // translate_function passes a stream without a buffer.
        out_ << fmt::format("    {}\n", text);
    }
    return true;
}

// Translates the instruction in a fixed order: hook, text comment, the operation itself, then the
// "after_" label when the previous instruction was a call. The two flags it hands back are cleared
// first, because later steps set them only where a call or a likely branch needs them.
bool InstructionTranslator::run(bool indent_text, bool emit_after_label, bool& likely_pending) {
    link_pending_ = false;
    likely_pending = false;
    const uint32_t address = instr_.vram();
    InstrId id = instr_.id();

    if (!emit_hook_event()) {
        return false;
    }
    if (indent_text && !function_.hook_texts.empty() && function_.hook_texts.contains(static_cast<int32_t>(index_))) {
        indent();
    }

    indent();
    // Building the text costs allocations, so it is done only when it will be written. Branches
    // and j show their target's label, jal the plain address of the function it calls.
    if (t_.writes_text) {
        std::string text;
        if (instr_.is_branch() || id == InstrId::j) {
            text = instr_.text(target_label(instr_.branch_target()));
        } else if (id == InstrId::jal) {
            text = instr_.text(fmt::format("0x{:08X}", instr_.branch_target()));
        } else {
            text = instr_.text();
        }
        gen_.emit_comment(fmt::format("0x{:08X}: {}", address, text));
    }

    // The table load becomes an address computation: the switch needs the entry's address.
    if (!t_.jump_table_loads.empty() && t_.jump_table_loads.contains(address)) {
        // Only the dispatch below sees the new id; record_ still comes from the load. That works
        // because a MIPS load and addiu keep their registers and 16-bit immediate in the same
        // fields.
        id = InstrId::addiu;
    }

    if (indent_text) {
        indent();
    }

    // An instruction is a control transfer, a branch, a table row or one of the instructions
    // translated by name; only add and addu are both (a jump table's index addition).
    bool handled = false;
    const uint8_t facts = facts_of(id);
    if ((facts & id_fact::control) != 0) {
        if (!translate_control_transfer(id, handled)) {
            return false;
        }
    } else if ((facts & id_fact::branch) != 0) {
        // Not null here: the branch bit was set by this same lookup in make_id_facts.
        const BranchCondition* branch = branch_condition_table.find(id);
        const uint32_t target = instr_.branch_target();
        indent();
        // The condition has to be evaluated before the delay slot runs, since the slot may
        // overwrite a register being compared. The slot's copy therefore goes inside the opened
        // branch.
        gen_.emit_branch_open(*branch, record_);
        indent();
        // A linking branch makes its call inside the taken arm and leaves it by a goto to the
        // "after_" label. The path not taken falls out of the arm, runs the walk's copy of the
        // delay slot and reaches the same label.
        const bool ok = branch->link ? translate_call(target, false, false) : translate_branch_body(target);
        if (!ok) {
            return false;
        }
        indent();
        gen_.emit_branch_end();
        // A likely branch runs its delay slot only when taken, so the walk must make the other
        // path jump over the next instruction.
        likely_pending = branch->likely;
        handled = true;
    } else {
        const bool table = (facts & id_fact::table) != 0;
        if (!table || ((id == InstrId::add || id == InstrId::addu) && !t_.jump_tables.empty())) {
            switch (emit_special_instruction(gen_, out_, t_.context, t_.function_index, t_.jump_tables, id, instr_,
                                             record_)) {
            case StepResult::failed:
                return false;
            case StepResult::handled:
                handled = true;
                break;
            case StepResult::not_handled:
                break;
            }
        }
        // An add or addu that the special step has handled for a jump table still gets its
        // ordinary row here, so its destination register receives the sum as well.
        if (table) {
            emit_table_operation(gen_, out_, id, record_);
            handled = true;
        }
    }

    if (!handled) {
        report_unhandled_instruction(id);
        return false;
    }
    // The label comes after the instruction because the call has already run its own copy of it;
    // returning to a point before it would run the delay slot twice.
    if (emit_after_label) {
        indent();
        gen_.emit_label(after_label(after_index_));
    }
    return true;
}

// The return value tells whether translation may go on, `handled` whether the id was one of these.
// An id that matches no case returns true with `handled` unset, and run then reports it.
bool InstructionTranslator::translate_control_transfer(InstrId id, bool& handled) {
    switch (id) {
    case InstrId::j:
    case InstrId::b:
        handled = true;
        return translate_jump(instr_.branch_target());
    case InstrId::jal:
        handled = true;
        return translate_call(instr_.branch_target(), false, false);
    case InstrId::jr:
        handled = true;
        return translate_jr();
    case InstrId::jalr:
        handled = true;
        // Returns are recognised only as a jr through ra, so a call that links to another register
        // is refused.
        if (record_.rd != reg_ra) {
            fmt::print(stderr, "Invalid return address reg for jalr: f{}\n", record_.rd);
            return false;
        }
        // Must be set before the call is emitted, as emit_after_goto reads it there.
        link_pending_ = true;
        return translate_register_call(record_.rs);
    default:
        return true;
    }
}

// Tries the targets in order: the jump itself, a place inside this function, the start of another
// function. Anything else is an error.
bool InstructionTranslator::translate_jump(uint32_t target) {
    // This test has to come before the range check, because the jump's own address also lies
    // inside the function and would become a plain goto.
    if (target == instr_.vram()) {
        // A jump to itself is the guest's idle loop: let other threads run.
        indent();
        gen_.emit_pause_self();
        return true;
    }
    if (target >= function_.vram && target < function_end()) {
        if (!translate_delay_slot(false)) {
            return false;
        }
        indent();
        gen_.emit_goto(target_label(target));
        emit_after_goto();
        return true;
    }
    // A jump to another function's start becomes a call followed by a return. With tail_call set,
    // link_pending_ stays false, so no goto comes between the call and that return.
    if (has_function_at(target)) {
        fmt::print("[Info] Tail call in {} to 0x{:08X}\n", function_.name, target);
        if (!translate_call(target, true, false)) {
            return false;
        }
        emit_return();
        return true;
    }
    fmt::print(stderr, "Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", function_.name, instr_.vram(), target);
    return false;
}

// Sorts a register jump into three cases: through ra it is a return; at the address of a known
// jump table it is a switch; otherwise it is a call through the register followed by a return. The
// delay slot comes before the transfer in each case.
bool InstructionTranslator::translate_jr() {
    if (record_.rs == reg_ra) {
        if (!translate_delay_slot(false)) {
            return false;
        }
        emit_return();
        emit_after_goto();
        return true;
    }
    for (const JumpTable& table : t_.jump_tables) {
        if (table.jr_vram != instr_.vram()) {
            continue;
        }
        copy_jump_register(record_.rs);
        if (!translate_delay_slot(false)) {
            return false;
        }
        indent();
        gen_.emit_switch(t_.context, table, record_.rs);
        for (std::size_t i = 0; i < table.entries.size(); ++i) {
            indent_deeper();
            // The case number is the entry's position in the table. The label exists because
            // translate_function adds the same entries to its label list; equal entries make
            // several cases that go to one label.
            gen_.emit_case(static_cast<uint32_t>(i), target_label(table.entries[i]));
        }
        indent_deeper();
        gen_.emit_switch_default(instr_.vram(), table.vram);
        indent();
        gen_.emit_switch_end();
        return true;
    }
    fmt::print("[Info] Indirect tail call in {}\n", function_.name);
    if (!translate_register_call(record_.rs)) {
        return false;
    }
    emit_return();
    return true;
}

// Emits the next instruction ahead of the jump, as the guest runs it before control moves. When
// the jump is the last instruction there is nothing to copy, and that counts as success.
bool InstructionTranslator::translate_delay_slot(bool indent_text) {
    if (index_ + 1 >= t_.instructions.size()) {
        return true;
    }
    std::size_t next_reloc = reloc_index_;
    const auto& relocs = section().relocs;
    // Moves past the jump's own relocation so that the slot finds its own. For a jal at 0x80001000
    // with a relocation and a slot at 0x80001004, the entry at 0x80001000 lies below the slot's
    // address, so the next one is used. A cursor already at or past the slot stays. One step is
    // enough as long as the jump has a single relocation.
    if (reloc_index_ + 1 < relocs.size() && relocs[reloc_index_].address < instr_.vram() + 4) {
        ++next_reloc;
    }
    // The copy's own flags are dropped: a delay slot never starts a call or a likely skip.
    bool slot_link = false;
    bool slot_likely = false;
    // The copy asks for no "after_" label: that label belongs behind the walk's copy, and emitting
    // it here too would define it twice.
    return emit_instruction(t_, index_ + 1, indent_text, false, after_index_, next_reloc, slot_link, slot_likely);
}

// Works in two stages: it first decides what kind of call this is and finds the callee, then emits
// the delay slot, the call and the jump past the walk's copy of the slot. An unresolved call thus
// fails before any of these is emitted. With tail_call the caller must emit a return afterwards.
bool InstructionTranslator::translate_call(uint32_t target, bool tail_call, bool indent_text) {
    enum class CallKind { event, direct, by_name, by_lookup, by_symbol } kind = CallKind::direct;
    std::size_t callee = 0;
    std::string callee_name;
    const Context& context = t_.context;
    // Tested first because an event also carries a symbol number, which is here the event's index
    // and not a function to look up.
    if (reloc_.has_reloc && reloc_.reloc_section == event_section) {
        kind = CallKind::event;
    } else if (reloc_.reloc_symbol == no_reloc_symbol) {
        // Without a relocation the target is looked up from the calling function's own section;
        // with one, from the section the relocation names.
        const auto search_section =
            static_cast<uint16_t>(reloc_.has_reloc ? reloc_.reloc_section : function_.section_index);
        switch (find_jal_target(context, search_section, target, callee)) {
        case JalTargetKind::SingleFunction:
            kind = CallKind::direct;
            break;
        case JalTargetKind::StaticFunction:
            // A mod batch has no static-function lists: such a call cannot be resolved.
            if (function_.section_index >= t_.static_funcs.size()) {
                fmt::print(stderr, "No function found for jal target: 0x{:08X}\n", target);
                return false;
            }
            // The call goes by a name made from section and address, such as "static_3_80001234",
            // and the address is recorded in that section's list for the caller of the
            // translation. Each translated call adds an entry, so the list may hold duplicates.
            kind = CallKind::by_name;
            callee_name = fmt::format("static_{}_{:08X}", function_.section_index, target);
            t_.static_funcs[function_.section_index].push_back(target);
            break;
        case JalTargetKind::Ambiguous:
            // When all calls go by lookup, find_jal_target answers Ambiguous for each of them, and
            // the message would say nothing.
            if (!context.all_calls_by_lookup) {
                fmt::print(stderr,
                           "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n",
                           target, function_.name);
            }
            kind = CallKind::by_lookup;
            break;
        case JalTargetKind::NoTarget:
            fmt::print(stderr, "No function found for jal target: 0x{:08X}\n", target);
            return false;
        }
    } else {
        if (reloc_.reloc_type != RelocType::R_MIPS_26) {
            fmt::print(stderr, "Unsupported reloc type {} on jal instruction in {}\n",
                       static_cast<uint32_t>(reloc_.reloc_type), function_.name);
            return false;
        }
        if (!context.skip_reference_symbol_checks) {
            const bool is_import = reloc_.reloc_section == import_section;
            const std::size_t symbol = reloc_.reloc_symbol;
            // The relocation must point at the symbol's own offset, since a call with an addend
            // cannot be expressed. A symbol number beyond its table gives no offset and is refused
            // by the same comparison.
            const std::optional<uint32_t> symbol_offset =
                is_import ? (symbol < context.import_symbols.size()
                                 ? std::optional(context.import_symbols[symbol].section_offset)
                                 : std::nullopt)
                          : (symbol < context.reference_symbols.size()
                                 ? std::optional(context.reference_symbols[symbol].section_offset)
                                 : std::nullopt);
            if (symbol_offset != reloc_.reloc_offset) {
                fmt::print(stderr, "Function {} uses a MIPS_R_26 addend, which is not supported yet\n", function_.name);
                return false;
            }
        }
        kind = CallKind::by_symbol;
    }

    // Set before the delay slot is emitted, which cannot disturb it because the slot's copy gets
    // flags of its own.
    link_pending_ = !tail_call;
    if (indent_text) {
        indent();
    }
    if (!translate_delay_slot(false)) {
        return false;
    }
    indent();
    switch (kind) {
    case CallKind::event:
        gen_.emit_event_trigger(static_cast<uint32_t>(reloc_.reloc_symbol));
        break;
    case CallKind::by_symbol:
        gen_.emit_symbol_call(context, static_cast<uint16_t>(reloc_.reloc_section), reloc_.reloc_symbol,
                              reloc_.reloc_offset);
        break;
    case CallKind::by_lookup:
        gen_.emit_lookup_call(target);
        break;
    case CallKind::by_name:
        gen_.emit_named_call(callee_name);
        break;
    case CallKind::direct:
        gen_.emit_direct_call(context, callee);
        break;
    }
    emit_after_goto();
    return true;
}

void InstructionTranslator::copy_jump_register(uint32_t reg) {
    indent();
    gen_.emit_jump_register_copy(instr_.vram(), reg);
}

// Whether control goes on to the "after_" label depends on link_pending_, which the caller sets
// beforehand: true for jalr, left false for a jr that becomes a tail call and is followed by a
// return.
bool InstructionTranslator::translate_register_call(uint32_t reg) {
    copy_jump_register(reg);
    if (!translate_delay_slot(false)) {
        return false;
    }
    indent();
    gen_.emit_lookup_call_register(reg);
    emit_after_goto();
    return true;
}

// Fills the taken arm that run has opened: a copy of the delay slot, then the jump. The path not
// taken skips the arm and meets the slot at its own address. A target at another function's start
// becomes a call and a return inside the arm, so the other path still continues in this function.
bool InstructionTranslator::translate_branch_body(uint32_t target) {
    if (target < function_.vram || target >= function_end()) {
        if (has_function_at(target)) {
            fmt::print("Tail call in {} to 0x{:08X}\n", function_.name, target);
            if (!translate_call(target, true, true)) {
                return false;
            }
            emit_return();
            return true;
        }
        fmt::print(stderr, "[Warn] Function {} is branching outside of the function (to 0x{:08X})\n", function_.name,
                   target);
    }
    if (!translate_delay_slot(true)) {
        return false;
    }
    indent_deeper();
    gen_.emit_goto(target_label(target));
    if (link_pending_) {
        indent_deeper();
        gen_.emit_goto(after_label(after_index_));
    }
    return true;
}

// Jumps over the walk's copy of the delay slot, which has already run. The number matches the
// label because the walk raises after_counter only once the following instruction and its label
// are out.
void InstructionTranslator::emit_after_goto() {
    if (link_pending_) {
        indent();
        gen_.emit_goto(after_label(after_index_));
    }
}

// Any instruction but a plain operation-table row.
[[gnu::noinline]] bool emit_instruction_in_full(const FunctionTranslation& translation, std::size_t index, bool indent,
                                                bool emit_after_label, uint32_t after_index, std::size_t reloc_index,
                                                bool& link_pending, bool& likely_pending) {
    InstructionTranslator translator(translation, index, after_index, reloc_index, link_pending);
    return translator.run(indent, emit_after_label, likely_pending);
}

// Most instructions are a row of an operation table with nothing around them that could make
// them something else (FunctionTranslation::plain_rows): translated here without the steps the
// others share. False, with nothing done, for any other instruction.
[[gnu::always_inline]] inline bool emit_plain_row(const FunctionTranslation& translation, std::size_t index,
                                                  bool emit_after_label, uint32_t after_index,
                                                  std::size_t reloc_index) {
    const mips::Instruction& instr = translation.instructions[index];
    const InstrId id = instr.id();
    // The mask demands a table row that is neither a control transfer nor a branch. plain_rows is
    // false when text is written or the function has hooks or jump tables, the cases in which even
    // a table row needs the full path.
    if (!translation.plain_rows ||
        (facts_of(id) & (id_fact::table | id_fact::control | id_fact::branch)) != id_fact::table) {
        return false;
    }
    const std::vector<Reloc>& relocs = translation.context.sections[translation.function.section_index].relocs;
    static constexpr RelocationState kNoRelocation{};
    // Must give the same record that InstructionTranslator would build, or an instruction would
    // depend on which path it took. The usual case of no relocation uses the constant state.
    const DecodedInstruction record =
        reloc_index < relocs.size() && relocs[reloc_index].address == instr.vram()
            ? operand_record(instr, relocation_at(translation, instr, reloc_index), translation.tag_reference_relocs)
            : operand_record(instr, kNoRelocation, translation.tag_reference_relocs);
    emit_table_operation(translation.generator, translation.output, id, record);
    if (emit_after_label) {
        translation.generator.emit_label(after_label(after_index));
    }
    return true;
}

// A type of its own, so that the per-thread object asked for by type is not shared with users of a
// plain vector.
struct JalCandidates {
    std::vector<std::size_t> functions;
};

// Where the text goes for a generator that keeps none: a stream without a buffer, whose
// writes cost nothing.
struct DiscardedText {
    // A stream built on a null buffer starts in a failed state, so insertions stop before
    // formatting anything.
    std::ostream stream{nullptr};
};

} // namespace

// The entry for a single instruction, which translate_delay_slot also comes back through. Both
// flags are written on either path, so the caller need not set them beforehand.
bool emit_instruction(const FunctionTranslation& translation, std::size_t index, bool indent, bool emit_after_label,
                      uint32_t after_index, std::size_t reloc_index, bool& link_pending, bool& likely_pending) {
    if (emit_plain_row(translation, index, emit_after_label, after_index, reloc_index)) {
        link_pending = false;
        likely_pending = false;
        return true;
    }
    return emit_instruction_in_full(translation, index, indent, emit_after_label, after_index, reloc_index,
                                    link_pending, likely_pending);
}

// Decides what a call to `target` means, seen from one section. A function of that section at the
// address wins at once; failing that, an address inside the section is a static function; outside
// it, exactly one candidate elsewhere is needed, and several make the call ambiguous.
// function_index is written only for SingleFunction.
JalTargetKind find_jal_target(const Context& context, uint16_t section_index, uint32_t target,
                              std::size_t& function_index) {
    if (context.all_calls_by_lookup) {
        return JalTargetKind::Ambiguous;
    }
    // A special section value names no section of the context: nothing can be inside it.
    if (section_index >= context.sections.size()) {
        return JalTargetKind::NoTarget;
    }
    const Section& section = context.sections[section_index];
    // Subtracting first avoids an overflow of ram + size near the top of the address space. With
    // ram 0x80001000 and size 0x200, 0x800011FC is inside and 0x80001200 is not.
    const bool inside = target >= section.ram && target - section.ram < section.size;
    std::vector<std::size_t>& jal_candidates = platform::thread_object<JalCandidates>().functions;
    jal_candidates.clear();
    const auto entry = context.functions_by_vram.find(target);
    if (entry == context.functions_by_vram.end()) {
        return inside ? JalTargetKind::StaticFunction : JalTargetKind::NoTarget;
    }
    for (const std::size_t candidate : entry->second) {
        const Function& function = context.functions[candidate];
        // Functions without code only count in the range where the runtime's own stand-ins
        // are declared.
        if (function.words.empty() && (function.vram < 0x8F000000 || function.vram > 0x8FFFFFFF)) {
            continue;
        }
        if (function.section_index == section_index) {
            jal_candidates.assign(1, candidate);
            function_index = candidate;
            return JalTargetKind::SingleFunction;
        }
        // A relocatable section need not be at its listed address when it runs, so a match there
        // does not identify the callee from another section.
        if (function.section_index < context.sections.size() && context.sections[function.section_index].relocatable) {
            continue;
        }
        jal_candidates.push_back(candidate);
    }
    // This outranks the candidates from other sections: sections may overlap in address, and a
    // target within the caller's own range is taken as code of that section.
    if (inside) {
        return JalTargetKind::StaticFunction;
    }
    switch (jal_candidates.size()) {
    case 0:
        return JalTargetKind::NoTarget;
    case 1:
        function_index = jal_candidates.front();
        return JalTargetKind::SingleFunction;
    default:
        return JalTargetKind::Ambiguous;
    }
}

// Runs in three stages: decode the words and note branch targets, let the analysis add the jump
// tables, then walk the instructions once with the sorted labels and relocations alongside. On
// failure it returns false without ending the function on the generator, so what was emitted up to
// then is incomplete.
bool translate_function(Generator& generator, const Context& context, std::size_t function_index,
                        std::ostream& text_output, std::span<std::vector<uint32_t>> static_funcs,
                        bool tag_reference_relocs) {
    std::ostream& output = generator.writes_text() ? text_output : platform::thread_object<DiscardedText>().stream;
    const Function& function = context.functions[function_index];
    generator.emit_function_start(function.name, function_index);
    if (context.trace_mode) {
        output << "    TRACE_ENTRY()\n";
    }
    if (function.empty_body) {
        // Even an empty function must return: generated code must not run on past its end.
        indent(output);
        generator.emit_return(context, function_index);
        generator.emit_function_end();
        return true;
    }
    // Index -1 marks the hook that goes ahead of the first instruction. A function with empty_body
    // has already returned above and does not get it.
    if (const auto start_hook = function.hook_texts.find(-1); start_hook != function.hook_texts.end()) {
        output << fmt::format("    {}\n", start_hook->second);
    }

    const uint32_t function_end = function.vram + 4 * static_cast<uint32_t>(function.words.size());
    // Kept from one function to the next (a translation does not start another one).
    std::vector<mips::Instruction>& instructions = platform::thread_object<std::vector<mips::Instruction>>();
    // Clearing keeps the capacity, so later functions on this thread seldom allocate. The walk
    // holds references into this vector, which must not change once it has been filled.
    instructions.clear();
    instructions.reserve(function.words.size());
    // Sorted and unique once the jump tables are in.
    std::vector<uint32_t>& labels = platform::thread_object<std::vector<uint32_t>>();
    labels.clear();
    const mips::PseudoInstructions forms = mips::pseudo_instructions();
    for (std::size_t k = 0; k < function.words.size(); ++k) {
        // The words are kept in the guest's big-endian byte order and are swapped before decoding.
        const mips::Instruction& instr = instructions.emplace_back(__builtin_bswap32(function.words[k]),
                                                                   function.vram + 4 * static_cast<uint32_t>(k), forms);
        // Only targets inside the function get a label: one outside could never be placed
        // at its own instruction and would shift every later label.
        if ((facts_of(instr.id()) & id_fact::label_target) != 0) {
            const uint32_t target = instr.branch_target();
            if (target >= function.vram && target < function_end) {
                labels.push_back(target);
            }
        }
    }

    std::vector<JumpTable> jump_tables;
    if (!analyze_function(context, function, instructions, jump_tables)) {
        fmt::print(stderr, "Failed to analyze {}\n", function.name);
        output.clear();
        return false;
    }
    std::unordered_set<uint32_t> jump_table_loads;
    for (const JumpTable& table : jump_tables) {
        jump_table_loads.insert(table.lw_vram);
        labels.insert(labels.end(), table.entries.begin(), table.entries.end());
    }
    std::sort(labels.begin(), labels.end());
    // The walk places at most one label per instruction. Were 0x80001010 listed twice, the second
    // one would still be waiting at 0x80001014 and be set there, and each later label could slip
    // in the same way.
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

    const FunctionTranslation translation{generator,
                                          context,
                                          function,
                                          function_index,
                                          jump_tables,
                                          jump_table_loads,
                                          instructions,
                                          output,
                                          tag_reference_relocs,
                                          static_funcs,
                                          generator.writes_text(),
                                          !generator.writes_text() && function.hook_texts.empty() &&
                                              jump_tables.empty()};
    const auto& relocs = context.sections[function.section_index].relocs;
    auto next_label = labels.begin();
    std::size_t reloc_index = 0;
    uint32_t skip_counter = 0;
    uint32_t after_counter = 0;
    bool link_pending = false;
    bool likely_pending = false;
    for (std::size_t k = 0; k < instructions.size(); ++k) {
        const uint32_t address = instructions[k].vram();
        // Copied now because translating this instruction overwrites link_pending with its own
        // answer.
        const bool had_link = link_pending;
        bool likely_out = false;
        if (likely_pending) {
            // Placed ahead of the instruction's own label: the untaken likely branch falls into
            // this goto and passes over the delay slot, while a jump to the slot's address lands
            // behind it and runs the slot.
            generator.emit_goto(LabelName("skip_", skip_counter, false));
        }
        if (next_label != labels.end() && *next_label <= address) {
            generator.emit_label(target_label(*next_label));
            ++next_label;
        }
        // Moves the cursor to the first relocation at or after this address, stopping on the last
        // entry so that the index stays in range. This relies on the relocations being in address
        // order.
        while (reloc_index + 1 < relocs.size() && relocs[reloc_index].address < address) {
            ++reloc_index;
        }
        if (emit_plain_row(translation, k, had_link, after_counter, reloc_index)) {
            link_pending = false;
        } else if (!emit_instruction_in_full(translation, k, false, had_link, after_counter, reloc_index, link_pending,
                                             likely_out)) {
            fmt::print(stderr, "Error in plixoiling {}, clearing output file\n", function.name);
            output.clear();
            return false;
        }
        // Closes the skip opened above for the same instruction. The counter goes up only
        // afterwards, so the goto and the label share one number.
        if (likely_pending) {
            indent(output);
            generator.emit_label(LabelName("skip_", skip_counter, false));
            ++skip_counter;
        }
        if (had_link) {
            ++after_counter;
        }
        // Kept in likely_out until here because the previous branch's flag was still needed after
        // the instruction was translated.
        likely_pending = likely_out;
    }
    generator.emit_function_end();
    return true;
}

bool translate_function_c(const Context& context, std::size_t function_index, std::ostream& output,
                          std::span<std::vector<uint32_t>> static_funcs, bool tag_reference_relocs) {
    // The generator and the walk write to the same stream, so the indentation written here lands
    // in front of the generator's statements.
    CGenerator generator(output);
    return translate_function(generator, context, function_index, output, static_funcs, tag_reference_relocs);
}

std::string_view gpr_prefix_text(bool with_context) {
    return with_context ? "ctx->r" : "";
}

} // namespace N64Plixo
