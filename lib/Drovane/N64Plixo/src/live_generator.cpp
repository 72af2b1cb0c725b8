#include "N64Plixo/live_generator.h"

#include "N64Plixo/context.h"
#include "N64Plixo/live_runtime.h"
#include "N64Plixo/translate.h"
#include "live_generator_state.h"

#include <fmt/format.h>

#include <cstring>

namespace N64Plixo {

using jit::imm;
using jit::mem;
using jit::mem_abs;
using jit::Op1;
using jit::Op2;
using jit::R0;
using jit::R1;
using jit::R2;
using jit::R3;
using jit::reg;
using jit::S0;
using jit::S1;
using jit::S2;
using jit::S3;
using jit::S4;
using jit::SP;

namespace {

// S0 holds the RDRAM base plus 0x80000000; adding this gives the base back.
constexpr int64_t kKseg0Bias = static_cast<int64_t>(0xFFFFFFFF80000000ull);
constexpr int32_t kFOddOffset = PLIXO_CONTEXT_F_ODD_OFFSET;
// The local that keeps a register jump's operand across its delay slot.
constexpr int32_t kJumpRegisterCopy = 0;

int32_t gpr_offset(uint32_t reg) {
    return static_cast<int32_t>(PLIXO_CONTEXT_GPR_OFFSET(reg));
}

int32_t fpr_offset(uint32_t reg) {
    return static_cast<int32_t>(PLIXO_CONTEXT_FPR_OFFSET(reg));
}

template <typename F> int64_t address_of(F* function) {
    return reinterpret_cast<int64_t>(reinterpret_cast<void*>(function));
}

} // namespace

LiveGenerator::LiveGenerator(std::size_t function_count, const LiveGeneratorSetup& setup)
    : compiler_(std::make_unique<jit::Compiler>()), setup_(setup), state_(std::make_unique<LiveGeneratorState>()) {
    state_->function_starts.resize(function_count);
}

LiveGenerator::~LiveGenerator() = default;

jit::Operand LiveGenerator::gpr_operand(uint32_t reg) {
    return reg == 0 ? imm(0) : mem(S1, gpr_offset(reg));
}

jit::Operand LiveGenerator::jit_operand(OperandKind kind, const DecodedInstruction& instr, jit::Reg odd_scratch) {
    switch (kind) {
    case OperandKind::Rd:
        return gpr_operand(instr.rd);
    case OperandKind::Rs:
        return gpr_operand(instr.rs);
    case OperandKind::Rt:
        return gpr_operand(instr.rt);
    case OperandKind::FdFloat:
    case OperandKind::FdDouble:
    case OperandKind::FdU64:
        return mem(S1, fpr_offset(instr.fd));
    case OperandKind::FsFloat:
    case OperandKind::FsDouble:
    case OperandKind::FsU64:
        return mem(S1, fpr_offset(instr.fs));
    case OperandKind::FtFloat:
    case OperandKind::FtDouble:
    case OperandKind::FtU64:
        return mem(S1, fpr_offset(instr.ft));
    case OperandKind::FdU32L:
    case OperandKind::FsU32L:
    case OperandKind::FtU32L: {
        const uint32_t n = kind == OperandKind::FdU32L ? instr.fd : kind == OperandKind::FsU32L ? instr.fs : instr.ft;
        if (n % 2 == 0) {
            return mem(S1, fpr_offset(n));
        }
        compiler_->op1(Op1::MOV_P, reg(odd_scratch), mem(S1, kFOddOffset));
        return mem(odd_scratch, static_cast<int32_t>((n - 1) * 8));
    }
    case OperandKind::ImmU16:
        return imm(instr.imm16);
    case OperandKind::ImmS16:
        return imm(static_cast<int16_t>(instr.imm16));
    case OperandKind::Sa:
        return imm(instr.sa);
    case OperandKind::Sa32:
        return imm(instr.sa + 32);
    case OperandKind::Cop1cs:
        return reg(S2);
    case OperandKind::Hi:
        return reg(S3);
    case OperandKind::Lo:
        return reg(S4);
    case OperandKind::Zero:
        return imm(0);
    case OperandKind::FdReserved:
    case OperandKind::FsReserved:
    case OperandKind::FtReserved:
        break;
    }
    fail();
    return imm(0);
}

void LiveGenerator::load_rdram_and_context() {
    compiler_->op2(Op2::ADD, reg(R0), reg(S0), imm(kKseg0Bias));
    compiler_->op1(Op1::MOV, reg(R1), reg(S1));
}

void LiveGenerator::load_section_address(jit::Reg t, const int32_t* addresses, uint32_t section) {
    if (addresses == nullptr) {
        fail();
        return;
    }
    compiler_->op1(Op1::MOV_S32, reg(t), mem_abs(addresses + section));
}

void LiveGenerator::emit_function_start(std::string_view function_name, std::size_t function_index) {
    LiveGeneratorState& s = *state_;
    s.function_name.assign(function_name);
    s.function_index = function_index;
    s.transfer_end = SIZE_MAX;
    s.jump_copy_reg = kNoJumpCopy;
    const jit::Label start = compiler_->emit_label();
    if (function_index < s.function_starts.size()) {
        s.function_starts[function_index] = start;
    } else {
        fail();
    }
    compiler_->enter(
        {.args = 2, .args_in_scratch = false, .scratches = 4, .fscratches = 1, .saveds = 5, .local_size = 32});
    compiler_->op2(Op2::SUB, reg(S0), reg(S0), imm(kKseg0Bias));
    if (const auto hook = setup_.entry_hooks.find(function_index); hook != setup_.entry_hooks.end()) {
        if (setup_.run_hook == nullptr) {
            fail();
            return;
        }
        load_rdram_and_context();
        compiler_->op1(Op1::MOV, reg(R2), imm(static_cast<int64_t>(hook->second)));
        compiler_->icall({3}, imm(address_of(setup_.run_hook)));
    }
}

void LiveGenerator::emit_function_end() {
    LiveGeneratorState& s = *state_;
    if (!s.pending_gotos.empty() || s.open_branch) {
        fail();
    }
    // A function whose last instruction can fall through (a function with an empty body has
    // no instruction at all) returns instead of running into the next function's code.
    if (compiler_->buffer().size() != s.transfer_end) {
        emit_return_sequence(s.function_index);
    }
    for (std::size_t t = 0; t < s.jump_table_names.size(); ++t) {
        LiveGeneratorState::ResolvedJumpTable resolved;
        resolved.labels.reserve(s.jump_table_names[t].size());
        for (const std::string& name : s.jump_table_names[t]) {
            const auto label = s.labels.find(name);
            if (label == s.labels.end()) {
                fail();
                resolved.labels.push_back({});
            } else {
                resolved.labels.push_back(label->second);
            }
        }
        resolved.table = std::move(s.native_tables[t]);
        s.jump_tables.push_back(std::move(resolved));
    }
    s.jump_table_names.clear();
    s.native_tables.clear();
    s.labels.clear();
    s.pending_gotos.clear();
    s.goto_chain.clear();
    s.open_branch = {};
}

void LiveGenerator::emit_label(std::string_view name) {
    LiveGeneratorState& s = *state_;
    const jit::Label label = compiler_->emit_label();
    s.transfer_end = SIZE_MAX;
    if (const auto pending = s.pending_gotos.find(name); pending != s.pending_gotos.end()) {
        for (uint32_t i = pending->second; i != kNoGoto; i = s.goto_chain[i].next) {
            compiler_->set_label(s.goto_chain[i].jump, label);
        }
        s.pending_gotos.erase(pending);
    }
    if (const auto existing = s.labels.find(name); existing != s.labels.end()) {
        existing->second = label;
    } else {
        s.labels.emplace(std::string(name), label);
    }
}

void LiveGenerator::emit_goto(std::string_view name) {
    LiveGeneratorState& s = *state_;
    const jit::Jump jump = compiler_->jump();
    s.transfer_end = compiler_->buffer().size();
    if (const auto label = s.labels.find(name); label != s.labels.end()) {
        compiler_->set_label(jump, label->second);
        return;
    }
    const auto index = static_cast<uint32_t>(s.goto_chain.size());
    auto pending = s.pending_gotos.find(name);
    if (pending == s.pending_gotos.end()) {
        s.goto_chain.push_back({jump, kNoGoto});
        s.pending_gotos.emplace(std::string(name), index);
    } else {
        s.goto_chain.push_back({jump, pending->second});
        pending->second = index;
    }
}

void LiveGenerator::emit_branch_open(const BranchCondition& condition, const DecodedInstruction& instr) {
    LiveGeneratorState& s = *state_;
    const OperandPair& ops = condition.operands;
    const auto is_u32l = [](OperandKind k) {
        return k == OperandKind::FdU32L || k == OperandKind::FsU32L || k == OperandKind::FtU32L;
    };
    const bool is_signed = ops.wrap1 == UnaryOpKind::SIGNED;
    if (s.open_branch || (ops.wrap1 != UnaryOpKind::NONE && !is_signed) || ops.wrap2 != UnaryOpKind::NONE ||
        is_u32l(ops.kind1) || is_u32l(ops.kind2) || instr.reloc_type != RelocType::R_MIPS_NONE ||
        condition.op < BinaryOpKind::EQ || condition.op > BinaryOpKind::GE) {
        fail();
        return;
    }
    const jit::Operand a = jit_operand(ops.kind1, instr, R2);
    const jit::Operand b = jit_operand(ops.kind2, instr, R3);
    // The jump skips the branch's code, so it is taken when the condition does not hold.
    jit::Cond skip = jit::Cond::EQUAL;
    switch (condition.op) {
    case BinaryOpKind::EQ:
        skip = jit::Cond::NOT_EQUAL;
        break;
    case BinaryOpKind::NE:
        skip = jit::Cond::EQUAL;
        break;
    case BinaryOpKind::LT:
        skip = is_signed ? jit::Cond::SIG_GREATER_EQUAL : jit::Cond::GREATER_EQUAL;
        break;
    case BinaryOpKind::LE:
        skip = is_signed ? jit::Cond::SIG_GREATER : jit::Cond::GREATER;
        break;
    case BinaryOpKind::GT:
        skip = is_signed ? jit::Cond::SIG_LESS_EQUAL : jit::Cond::LESS_EQUAL;
        break;
    default: // GE
        skip = is_signed ? jit::Cond::SIG_LESS : jit::Cond::LESS;
        break;
    }
    s.open_branch = compiler_->cmp_jump(skip, a, b);
}

void LiveGenerator::emit_branch_end() {
    LiveGeneratorState& s = *state_;
    if (!s.open_branch) {
        fail();
        return;
    }
    const jit::Label label = compiler_->emit_label();
    s.transfer_end = SIZE_MAX;
    compiler_->set_label(s.open_branch, label);
    s.open_branch = {};
}

void LiveGenerator::emit_lookup_call(uint32_t target_vram) {
    compiler_->op1(Op1::MOV32, reg(R0), imm(target_vram));
    emit_call_by_lookup();
}

void LiveGenerator::emit_lookup_call_register(uint32_t reg_index) {
    compiler_->op1(Op1::MOV32, reg(R0), jump_register_operand(reg_index));
    emit_call_by_lookup();
}

void LiveGenerator::emit_jump_register_copy(uint32_t, uint32_t reg_index) {
    compiler_->op1(Op1::MOV, mem(SP, kJumpRegisterCopy), gpr_operand(reg_index));
    state_->jump_copy_reg = reg_index;
}

jit::Operand LiveGenerator::jump_register_operand(uint32_t reg_index) {
    if (state_->jump_copy_reg != reg_index) {
        return gpr_operand(reg_index);
    }
    state_->jump_copy_reg = kNoJumpCopy;
    return mem(SP, kJumpRegisterCopy);
}

void LiveGenerator::emit_call_by_lookup() {
    if (setup_.get_function == nullptr) {
        fail();
        return;
    }
    compiler_->icall({1}, imm(address_of(setup_.get_function)));
    compiler_->op1(Op1::MOV, reg(R3), reg(R0));
    load_rdram_and_context();
    compiler_->icall({2}, reg(R3));
}

void LiveGenerator::emit_symbol_call(const Context&, uint16_t section_index, std::size_t symbol_index,
                                     uint32_t section_offset) {
    LiveGeneratorState& s = *state_;
    load_rdram_and_context();
    if (section_index == import_section) {
        const jit::Jump call = compiler_->rewritable_call({2}, kUnboundImportTarget);
        s.import_calls.emplace(symbol_index, call);
    } else {
        const jit::Jump call = compiler_->rewritable_call({2}, kUnboundReferenceTarget);
        s.symbol_calls.push_back({uint64_t{section_index} | (uint64_t{section_offset} << 32), call});
    }
}

void LiveGenerator::emit_direct_call(const Context& context, std::size_t function_index) {
    if (function_index >= state_->function_starts.size() || function_index >= context.functions.size()) {
        fail();
        return;
    }
    const Function& target = context.functions[function_index];
    if (setup_.call_replaced_by_lookup && (target.ignored || target.native)) {
        emit_lookup_call(target.vram);
        return;
    }
    load_rdram_and_context();
    state_->direct_calls.push_back({function_index, compiler_->call({2})});
}

void LiveGenerator::emit_named_call(std::string_view) {
    fail();
}

void LiveGenerator::emit_jump_table_addend(const JumpTable&, uint32_t) {}

void LiveGenerator::emit_switch(const Context& context, const JumpTable& table, uint32_t reg_index) {
    LiveGeneratorState& s = *state_;
    std::vector<std::string> names;
    names.reserve(table.entries.size());
    for (uint32_t target : table.entries) {
        names.push_back(fmt::format("L_{:08X}", target));
    }
    s.jump_table_names.push_back(std::move(names));
    auto native = std::make_unique<uintptr_t[]>(table.entries.size()); // zero-filled
    const int64_t native_address = reinterpret_cast<int64_t>(native.get());
    s.native_tables.push_back(std::move(native));

    if (table.section_index >= context.sections.size()) {
        fail();
        return;
    }
    compiler_->op1(Op1::MOV, reg(R0), jump_register_operand(reg_index));
    const Section& section = context.sections[table.section_index];
    if (section.relocatable) {
        const uint32_t index = setup_.section_index_map.empty()
                                   ? table.section_index
                                   : static_cast<uint32_t>(setup_.section_index_map[table.section_index] & 0xFFFF);
        load_section_address(R1, setup_.section_addresses, index);
        const uint32_t offset = table.vram - section.ram;
        if (offset != 0) {
            compiler_->op2(Op2::ADD, reg(R1), reg(R1), imm(offset));
        }
        compiler_->op2(Op2::SUB, reg(R0), reg(R0), reg(R1));
    } else {
        compiler_->op2(Op2::SUB, reg(R0), reg(R0), imm(static_cast<int32_t>(table.vram)));
    }
    // Below the table the offset wraps to a large unsigned value and leaves too.
    const jit::Jump out_of_range =
        compiler_->cmp_jump(jit::Cond::GREATER_EQUAL, reg(R0), imm(static_cast<int64_t>(4 * table.entries.size())));
    s.switch_errors.push_back({table.jr_vram, table.vram, out_of_range, s.function_name});
    compiler_->op2(Op2::ADD, reg(R0), reg(R0), reg(R0));
    compiler_->op1(Op1::MOV_P, reg(R1), imm(native_address));
    compiler_->op1(Op1::MOV_P, reg(R0), mem(R1, R0, 0));
    compiler_->ijump(reg(R0));
    s.transfer_end = compiler_->buffer().size();
}

void LiveGenerator::emit_case(uint32_t, std::string_view) {}
void LiveGenerator::emit_switch_default(uint32_t, uint32_t) {}
void LiveGenerator::emit_switch_end() {}

void LiveGenerator::emit_return_sequence(std::size_t function_index) {
    if (const auto hook = setup_.return_hooks.find(function_index); hook != setup_.return_hooks.end()) {
        if (setup_.run_hook == nullptr) {
            fail();
        } else {
            load_rdram_and_context();
            compiler_->op1(Op1::MOV, reg(R2), imm(static_cast<int64_t>(hook->second)));
            compiler_->icall({3}, imm(address_of(setup_.run_hook)));
        }
    }
    compiler_->return_void();
    state_->transfer_end = compiler_->buffer().size();
}

void LiveGenerator::emit_return(const Context&, std::size_t function_index) {
    emit_return_sequence(function_index);
}

void LiveGenerator::emit_fr_check(uint32_t) {}
void LiveGenerator::emit_nan_check(uint32_t, bool) {}
void LiveGenerator::emit_comment(std::string_view) {}

void LiveGenerator::emit_status_read(uint32_t reg_index) {
    if (reg_index == 0) {
        return;
    }
    if (setup_.cop0_status_read == nullptr) {
        fail();
        return;
    }
    compiler_->op1(Op1::MOV, reg(R0), reg(S1));
    compiler_->icall({1}, imm(address_of(setup_.cop0_status_read)));
    compiler_->op1(Op1::MOV, mem(S1, gpr_offset(reg_index)), reg(R0));
}

void LiveGenerator::emit_status_write(uint32_t reg_index) {
    if (setup_.cop0_status_write == nullptr) {
        fail();
        return;
    }
    compiler_->op1(Op1::MOV, reg(R0), reg(S1));
    compiler_->op1(Op1::MOV, reg(R1), gpr_operand(reg_index));
    compiler_->icall({2}, imm(address_of(setup_.cop0_status_write)));
}

void LiveGenerator::emit_get_cop1_cs(uint32_t reg_index) {
    if (reg_index == 0) {
        return;
    }
    compiler_->icall({0}, imm(address_of(&get_cop1_cs)));
    compiler_->op1(Op1::MOV_S32, reg(R0), reg(R0));
    compiler_->op1(Op1::MOV, mem(S1, gpr_offset(reg_index)), reg(R0));
}

void LiveGenerator::emit_set_cop1_cs(uint32_t reg_index) {
    compiler_->op1(Op1::MOV, reg(R0), gpr_operand(reg_index));
    compiler_->icall({1}, imm(address_of(&set_cop1_cs)));
}

void LiveGenerator::emit_syscall(uint32_t instr_vram) {
    // Neither the game nor mods have a syscall handler; a guest syscall is refused here
    // rather than becoming a call of a null address.
    if (setup_.syscall_handler == nullptr) {
        fmt::print(stderr, "Unhandled instruction: syscall\n");
        fail();
        return;
    }
    load_rdram_and_context();
    compiler_->op1(Op1::MOV32, reg(R2), imm(instr_vram));
    compiler_->icall({3}, imm(address_of(setup_.syscall_handler)));
}

void LiveGenerator::emit_break(uint32_t instr_vram) {
    if (setup_.do_break == nullptr) {
        fail();
        return;
    }
    compiler_->op1(Op1::MOV32, reg(R0), imm(instr_vram));
    compiler_->icall({1}, imm(address_of(setup_.do_break)));
}

void LiveGenerator::emit_pause_self() {
    if (setup_.pause_self == nullptr) {
        fail();
        return;
    }
    compiler_->op2(Op2::ADD, reg(R0), reg(S0), imm(kKseg0Bias));
    compiler_->icall({1}, imm(address_of(setup_.pause_self)));
}

void LiveGenerator::emit_event_trigger(uint32_t event_index) {
    if (setup_.trigger_event == nullptr) {
        fail();
        return;
    }
    load_rdram_and_context();
    compiler_->op1(Op1::MOV32, reg(R2), imm(static_cast<uint32_t>(event_index + setup_.base_event_index)));
    compiler_->icall({3}, imm(address_of(setup_.trigger_event)));
}

void LiveGenerator::finish(LiveCodeModule& out) {
    out = LiveCodeModule{};
    LiveGeneratorState& s = *state_;
    const auto done = [&] {
        compiler_.reset();
        state_ = std::make_unique<LiveGeneratorState>();
        failed_ = false;
    };
    // Every jump-table exit calls switch_error, so a batch with tables needs one.
    if (failed_ || !compiler_ || (!s.switch_errors.empty() && setup_.switch_error == nullptr)) {
        done();
        return;
    }
    for (const auto& call : s.direct_calls) {
        const jit::Label start = s.function_starts[call.function_index];
        if (!start) {
            // A direct call of a function this batch did not translate.
            done();
            return;
        }
        compiler_->set_label(call.call, start);
    }

    emit_address_translation_stub();
    if (!s.switch_errors.empty()) {
        std::vector<jit::Jump> to_return;
        to_return.reserve(s.switch_errors.size());
        for (const auto& error : s.switch_errors) {
            compiler_->set_label(error.jump, compiler_->emit_label());
            auto name = std::make_unique<char[]>(error.function_name.size() + 1);
            std::memcpy(name.get(), error.function_name.c_str(), error.function_name.size() + 1);
            compiler_->op1(Op1::MOV_P, reg(R0), imm(reinterpret_cast<int64_t>(name.get())));
            out.owned_names.push_back(std::move(name));
            compiler_->op1(Op1::MOV32, reg(R1), imm(error.jump_vram));
            compiler_->op1(Op1::MOV32, reg(R2), imm(error.table_vram));
            compiler_->icall({3}, imm(address_of(setup_.switch_error)));
            to_return.push_back(compiler_->jump());
        }
        const jit::Label exit = compiler_->emit_label();
        for (const jit::Jump jump : to_return) {
            compiler_->set_label(jump, exit);
        }
        compiler_->return_void();
        s.switch_errors.clear();
    }

    out.code = compiler_->generate_code();
    if (out.code == nullptr) {
        out = LiveCodeModule{};
        done();
        return;
    }
    out.good = true;
    out.code_size = compiler_->code_size();

    out.functions.reserve(s.function_starts.size());
    for (const jit::Label start : s.function_starts) {
        out.functions.push_back(start ? reinterpret_cast<plixo_func*>(compiler_->label_addr(start)) : nullptr);
    }
    out.symbol_calls.reserve(s.symbol_calls.size());
    for (const auto& call : s.symbol_calls) {
        out.symbol_calls.push_back({call.key, compiler_->jump_addr(call.call)});
    }
    out.import_calls.reserve(s.import_calls.size());
    for (const auto& [index, call] : s.import_calls) {
        out.import_calls.emplace(index, compiler_->jump_addr(call));
    }
    for (auto& table : s.jump_tables) {
        for (std::size_t i = 0; i < table.labels.size(); ++i) {
            table.table[i] = compiler_->label_addr(table.labels[i]);
        }
        out.owned_tables.push_back(std::move(table.table));
    }
    out.executable_offset = compiler_->executable_offset();
    done();
}

bool translate_function_live(LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& output, std::span<std::vector<uint32_t>> static_funcs,
                             bool tag_reference_relocs) {
    return translate_function(generator, context, function_index, output, static_funcs, tag_reference_relocs);
}

} // namespace N64Plixo
