#include "N64Plixo/live_generator.h"

#include "N64Plixo/context.h"
#include "N64Plixo/live_runtime.h"
#include "N64Plixo/translate.h"
#include "live_generator_state.h"
#include "operand_kinds.h"
#include "translated_code.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

namespace N64Plixo {

using jit::freg;
using jit::imm;
using jit::mem;
using jit::mem_abs;
using jit::Op1;
using jit::Op2;
using jit::R0;
using jit::R1;
using jit::R2;
using jit::R3;
using jit::R4;
using jit::reg;
using jit::S0;
using jit::S1;
using jit::SP;

namespace {

constexpr int32_t kFOddOffset = PLIXO_CONTEXT_F_ODD_OFFSET;
// The function's locals: a register jump's operand across its delay slot, then the memory of
// hi, lo and the condition bit.
constexpr int32_t kJumpRegisterCopy = 0;
constexpr int32_t kHiLocal = 8;
constexpr int32_t kLoLocal = 16;
constexpr int32_t kCondLocal = 24;
constexpr uint32_t kLocalSize = 32;
// Room reserved per function for its code, so that a batch rarely moves its buffer.
constexpr std::size_t kCodeBytesPerFunction = 1024;
// Bytes from a function's body entry that stay inside its code, for a patch of the entry.
constexpr std::size_t kEntryPatchRoom = 16;

int32_t gpr_offset(uint32_t reg) {
    return static_cast<int32_t>(PLIXO_CONTEXT_GPR_OFFSET(reg));
}

int32_t fpr_offset(uint32_t reg) {
    return static_cast<int32_t>(PLIXO_CONTEXT_FPR_OFFSET(reg));
}

template <typename F> int64_t address_of(F* function) {
    return reinterpret_cast<int64_t>(reinterpret_cast<void*>(function));
}

// The bits that find a byte or half within its byte-swapped word, by the width its access
// moves.
int32_t lane_xor(Op1 op) {
    switch (op) {
    case Op1::MOV_U8:
    case Op1::MOV_S8:
        return 3;
    case Op1::MOV_U16:
    case Op1::MOV_S16:
        return 2;
    default:
        return 0;
    }
}

// Whether two recorded operations are the same instruction (the copies of a delay slot).
bool same_operation(const RecordedOp& x, const RecordedOp& y) {
    const DecodedInstruction& i = x.instr;
    const DecodedInstruction& j = y.instr;
    const bool same_instr = i.rd == j.rd && i.rs == j.rs && i.rt == j.rt && i.sa == j.sa && i.fd == j.fd &&
                            i.fs == j.fs && i.ft == j.ft && i.cop1cs == j.cop1cs && i.imm16 == j.imm16 &&
                            i.reloc_reference == j.reloc_reference && i.reloc_type == j.reloc_type &&
                            i.reloc_section == j.reloc_section && i.reloc_offset == j.reloc_offset;
    if (x.kind != y.kind || x.id != y.id || x.a != y.a || x.b != y.b || !same_instr) {
        return false;
    }
    switch (x.kind) {
    case RecordedKind::binary:
        return x.binary == y.binary;
    case RecordedKind::unary:
        return x.unary == y.unary;
    case RecordedKind::store:
        return x.store == y.store;
    default:
        return true; // mul_div: the instruction says it all
    }
}

// A branch, the jump to its label and the branch's end, in the shape a delay slot copied onto
// both paths leaves them: the slot, the jump, the end, the slot again.
bool slot_shape(const RecordedFunction& f, std::size_t branch) {
    return branch + 4 < f.ops.size() && f.ops[branch].kind == RecordedKind::branch_open &&
           f.ops[branch].a == branch + 3 && f.ops[branch + 2].kind == RecordedKind::goto_ &&
           f.ops[branch + 3].kind == RecordedKind::branch_end;
}

// A branch whose delay slot runs on both of its paths can run the slot once, before the
// branch tests: then the branch is one conditional jump to its label, taken when the
// condition holds. That is sound when the slot writes nothing the test reads (the compare
// the branch makes itself included), is the same operation on both paths, both copies are
// emitted, and the slot needs no scratch registers of homes. The test's reads leave out the
// registers known where the branch stands: the test made after the slot reads those as the
// values known there (known_at_moved_branch), whatever the slot wrote into them.
bool slot_runs_first(const RecordedFunction& f, const RegisterCachePlan& plan, std::span<const OpEffects> effects,
                     std::size_t branch) {
    if (!slot_shape(f, branch)) {
        return false;
    }
    const std::size_t slot = branch + 1;
    const RecordedKind kind = f.ops[slot].kind;
    if ((kind != RecordedKind::binary && kind != RecordedKind::unary && kind != RecordedKind::store &&
         kind != RecordedKind::mul_div) ||
        plan.dead[slot] || plan.dead[slot + 3] || !same_operation(f.ops[slot], f.ops[slot + 3])) {
        return false;
    }
    const OpEffects& fx = effects[slot];
    if (fx.clobbers != 0 || fx.barrier != Barrier::none) {
        return false;
    }
    // A compare just before whose flags the branch can test directly is worth more than the
    // jump saved: the slot's code would change the flags.
    if (branch > 0 && !plan.dead[branch - 1]) {
        const RecordedOp& before = f.ops[branch - 1];
        const uint32_t tested_reg = register_tested(f.ops[branch]);
        if (before.kind == RecordedKind::binary && before.binary.op >= BinaryOpKind::EQ &&
            before.binary.op <= BinaryOpKind::GE && is_gpr(before.binary.output) && tested_reg != 0 &&
            gpr_number(before.binary.output, before.instr) == tested_reg) {
            return false;
        }
    }
    EntitySet tested = effects[branch].reads | effects[branch].late_reads;
    if (const uint32_t compare = plan.fused_compare[branch]; compare != kNoCompare) {
        tested |= effects[compare].reads | effects[compare].late_reads;
    }
    return (tested & fx.writes).empty();
}

// The switch that reads the jump-register copy made by operation `copy`, when it comes
// next with nothing emitted in between (only operations left out, none a label), or 0.
// The copy then stays in R0, where the switch takes it.
std::size_t switch_taking_copy_in_r0(const RecordedFunction& f, const RegisterCachePlan& plan, std::size_t copy) {
    if (f.ops[copy].kind != RecordedKind::jump_register_copy) {
        return 0;
    }
    std::size_t j = copy + 1;
    while (j < f.ops.size() && plan.dead[j] && f.ops[j].kind != RecordedKind::label) {
        ++j;
    }
    return j < f.ops.size() && f.ops[j].kind == RecordedKind::switch_ && f.switches[f.ops[j].a].reads_copy ? j : 0;
}

// mult or multu, mfhi rd, srl rd, rd, k (k 1 to 31), with lo unread: rd is the product's bits
// from 32 + k on, taken straight from R0 where the multiply leaves the product, so that the
// shift does not wait for hi (a checksum's modulo by a reciprocal is this). `move` is the mfhi.
bool high_shift_follows(const RecordedFunction& f, const RegisterCachePlan& plan, std::size_t move) {
    if (move == 0 || move + 1 >= f.ops.size()) {
        return false;
    }
    const RecordedOp& mul = f.ops[move - 1];
    const RecordedOp& mfhi = f.ops[move];
    const RecordedOp& srl = f.ops[move + 1];
    if (mul.kind != RecordedKind::mul_div || (mul.id != mips::InstrId::mult && mul.id != mips::InstrId::multu) ||
        plan.dead[move - 1] || !plan.unread_writes[move - 1].contains(kLoEntity)) {
        return false;
    }
    if (mfhi.kind != RecordedKind::unary || mfhi.unary.op != UnaryOpKind::NONE || mfhi.unary.input != OperandKind::Hi ||
        mfhi.unary.output != OperandKind::Rd || mfhi.instr.rd == 0 || plan.dead[move] ||
        mfhi.instr.reloc_type != RelocType::R_MIPS_NONE) {
        return false;
    }
    const OperandPair& shift = srl.binary.operands;
    return srl.kind == RecordedKind::binary && srl.binary.op == BinaryOpKind::SRL32 &&
           srl.binary.output == OperandKind::Rd && shift.kind1 == OperandKind::Rt && shift.kind2 == OperandKind::Sa &&
           (shift.wrap1 == UnaryOpKind::NONE || shift.wrap1 == UnaryOpKind::U32) && shift.wrap2 == UnaryOpKind::NONE &&
           srl.instr.rd == mfhi.instr.rd && srl.instr.rt == mfhi.instr.rd && srl.instr.sa >= 1 && srl.instr.sa <= 31 &&
           srl.instr.reloc_type == RelocType::R_MIPS_NONE && !plan.dead[move + 1];
}

// A multiply by a constant that the guest's compiler wrote as shifts and adds: within a block,
// a 32-bit result k * q (mod 2^32) of one register q made by sll by a constant and addu/subu
// of such values (q itself is 1 * q), as x * 65521 = (((x << 12) - x) << 4) + x. It is made
// by one multiply of q, off the chain's latency, when the chain has at least three steps and
// nothing from its first step up to its last writes q (q may be the last step's destination).
bool multiple_step(const BinaryOperation& operation, const DecodedInstruction& instr) {
    const OperandPair& ops = operation.operands;
    switch (operation.op) {
    case BinaryOpKind::SLL32:
        if (ops.kind1 != OperandKind::Rt || ops.kind2 != OperandKind::Sa) {
            return false;
        }
        break;
    case BinaryOpKind::ADD32:
    case BinaryOpKind::SUB32:
        if (ops.kind1 != OperandKind::Rs || ops.kind2 != OperandKind::Rt) {
            return false;
        }
        break;
    default:
        return false;
    }
    return operation.output == OperandKind::Rd && instr.rd != 0 && instr.reloc_type == RelocType::R_MIPS_NONE &&
           ops.wrap1 == UnaryOpKind::NONE && ops.wrap2 == UnaryOpKind::NONE;
}

// Whether a binary operation may be a step (multiple_step): cheap enough for every one
// recorded.
bool may_be_multiple_step(const BinaryOperation& operation) {
    const OperandKind second = operation.operands.kind2;
    return ((operation.op == BinaryOpKind::ADD32 || operation.op == BinaryOpKind::SUB32) &&
            second == OperandKind::Rt) ||
           (operation.op == BinaryOpKind::SLL32 && second == OperandKind::Sa);
}

// One pass over the function's possible steps (`steps`, in order, each accepted by
// may_be_multiple_step) marks each step that ends such a chain: its `a` (otherwise unused by
// a binary operation) becomes q + 1 and its `b` k. The step then reads q alone, so the steps
// before it are left out when nothing else reads them. The operations between two possible
// steps are looked at only while a multiple is held, for the writes and barriers that end it.
void find_constant_multiples(RecordedFunction& f, const ControlFlow& flow, std::span<OpEffects> effects,
                             std::span<const uint32_t> steps, HeldMultiples& multiples) {
    using Multiple = HeldMultiples::Multiple;
    if (steps.empty()) {
        return;
    }
    // A new stretch for the function: what the last one left is stale.
    if (multiples.stretch >= UINT32_MAX / 2) {
        multiples = {};
    }
    std::array<Multiple, 32>& held = multiples.held;
    std::array<uint32_t, 32>& version = multiples.version;
    uint32_t& stretch = multiples.stretch;
    ++stretch;
    const auto as_multiple = [&](uint32_t reg) {
        const Multiple& m = held[reg];
        return m.stretch == stretch && version[m.q] == m.version ? m : Multiple{reg, version[reg], 1, 0, stretch};
    };
    uint32_t tracked = 0; // the registers held multiples and their q: all a write may change
    // What operation i does to the multiples held (while some are).
    const auto forget = [&](std::size_t i) {
        const OpEffects& fx = effects[i];
        if (fx.barrier != Barrier::none) {
            ++stretch;
            tracked = 0;
        }
        for (uint32_t bits = fx.writes.gpr_bits() & tracked; bits != 0; bits &= bits - 1) {
            const auto reg = static_cast<uint32_t>(std::countr_zero(bits));
            ++version[reg];
            held[reg].stretch = 0;
        }
    };
    uint32_t block = UINT32_MAX;
    std::size_t next = 0; // the first operation after the last step looked at
    for (const uint32_t i : steps) {
        if (flow.block_of[i] != block) {
            block = flow.block_of[i];
            if (tracked != 0) {
                ++stretch;
                tracked = 0;
            }
        } else {
            for (std::size_t j = next; j < i && tracked != 0; ++j) {
                forget(j);
            }
        }
        next = i + 1;
        RecordedOp& op = f.ops[i];
        // An addu/subu of two registers that hold no multiple is none unless they are one.
        const uint32_t operands = (1u << op.instr.rs) | (1u << op.instr.rt);
        if (!multiple_step(op.binary, op.instr) ||
            (op.binary.op != BinaryOpKind::SLL32 && op.instr.rs != op.instr.rt && (tracked & operands) == 0)) {
            if (tracked != 0) {
                forget(i);
            }
            continue;
        }
        op.a = 0;
        op.b = 0;
        Multiple result;
        const uint32_t rd = op.instr.rd;
        if (op.binary.op == BinaryOpKind::SLL32) {
            const Multiple x = as_multiple(op.instr.rt);
            if (x.q != 0) {
                result = {x.q, x.version, x.k << op.instr.sa, x.steps + 1, stretch};
            }
        } else if (op.instr.rs != 0 && op.instr.rt != 0) {
            const Multiple x = as_multiple(op.instr.rs);
            const Multiple y = as_multiple(op.instr.rt);
            if (x.q == y.q && x.version == y.version) {
                const uint32_t k = op.binary.op == BinaryOpKind::ADD32 ? x.k + y.k : x.k - y.k;
                result = {x.q, x.version, k, x.steps + y.steps + 1, stretch};
            }
        }
        if (result.q != 0 && result.steps >= 3) {
            op.a = result.q + 1;
            op.b = result.k;
            effects[i].reads = {};
            effects[i].reads.add(result.q);
            effects[i].late_reads = {};
        }
        ++version[rd];
        // A result of a step of other registers is a q of its own.
        held[rd] = result; // stretch 0 when it is none
        tracked |= (1u << rd) | (1u << result.q);
    }
}

// Whether hi may be read after operation `index` before every path writes it again.
bool hi_read_after(const LiveGeneratorState& s, std::size_t index) {
    const uint32_t block = s.flow.block_of[index];
    for (std::size_t j = index + 1; j <= s.flow.last[block]; ++j) {
        if (s.plan.dead[j]) {
            continue;
        }
        const OpEffects& fx = s.effects[j];
        if (fx.barrier != Barrier::none || fx.reads.contains(kHiEntity) || fx.late_reads.contains(kHiEntity)) {
            return true;
        }
        if (fx.full_writes.contains(kHiEntity)) {
            return false;
        }
    }
    return std::ranges::any_of(s.flow.successors(block),
                               [&](uint32_t next) { return s.plan.scratch.live_in[next].contains(kHiEntity); });
}

// The name of the function being emitted, as it lives as long as its code, for the error
// reports.
const char* function_name(LiveGeneratorState& s) {
    const char*& name = s.name_of[s.function.index];
    if (name == nullptr) {
        name = s.names.keep(s.function.name);
    }
    return name;
}

// Whether a function's code calls nothing: each of its operations is free of memory
// accesses and calls, or only moves control inside the function.
bool calls_nothing(const RecordedFunction& f, std::span<const OpEffects> effects) {
    for (std::size_t i = 0; i < f.ops.size(); ++i) {
        switch (f.ops[i].kind) {
        case RecordedKind::label:
        case RecordedKind::goto_:
        case RecordedKind::branch_open:
        case RecordedKind::branch_end:
        case RecordedKind::return_:
            break;
        default:
            if (!effects[i].pure) {
                return false;
            }
            break;
        }
    }
    return true;
}

// R1 := the position of the named function's name in the table of the batch's error stubs.
void error_name_to_r1(jit::Compiler& compiler, LiveGeneratorState& s, const char* name) {
    compiler.op1(Op1::MOV32, reg(R1), imm(static_cast<int64_t>(s.error_names.size())));
    s.error_names.push_back(name);
}

// A call of the batch's stack-error stub that reports the named function.
void call_stack_error_stub(jit::Compiler& compiler, LiveGeneratorState& s, const char* name) {
    error_name_to_r1(compiler, s, name);
    s.stack_error_calls.push_back(compiler.call({0}));
}

// A compare that reads a register kept as its low word looks at 32 bits when every register
// it reads holds a sign-extended word (kept as its low word, or a known constant in that
// range): such values are ordered, signed and unsigned, as their low words are. `low_words`
// gets the registers it reads that are kept as low words.
jit::Size compare_size(const OperandPair& ops, const DecodedInstruction& instr, const EntitySet& narrow,
                       const KnownConstants& known, EntitySet& low_words) {
    bool whole = false; // some operand may hold any 64-bit value
    for (const OperandKind kind : {ops.kind1, ops.kind2}) {
        if (is_gpr(kind)) {
            // A known register is read as an immediate.
            const uint32_t reg = gpr_number(kind, instr);
            if (known.known(reg)) {
                whole = whole || known.value(reg) != static_cast<int32_t>(known.value(reg));
            } else if (narrow.contains(reg)) {
                low_words.add(reg);
            } else {
                whole = true;
            }
        } else if (kind != OperandKind::ImmS16 && kind != OperandKind::ImmU16 && kind != OperandKind::Zero) {
            whole = true;
        }
    }
    return !whole && !low_words.empty() ? jit::Size::bits32 : jit::Size::bits64;
}

// Where an entity lives when no host register keeps it: its context slot, or the function's
// locals for hi, lo and the condition bit.
jit::Operand memory_home_of(uint32_t entity) {
    if (entity < kFprEntity) {
        return mem(S1, gpr_offset(entity) - kContextBias);
    }
    if (entity < kHiEntity) {
        return mem(S1, fpr_offset(entity - kFprEntity) - kContextBias);
    }
    return mem(SP, entity == kHiEntity ? kHiLocal : entity == kLoEntity ? kLoLocal : kCondLocal);
}

} // namespace

LiveGenerator::LiveGenerator(std::size_t function_count, const LiveGeneratorSetup& setup)
    : compiler_(std::make_unique<jit::Compiler>()), setup_(setup), state_(std::make_unique<LiveGeneratorState>()) {
    state_->function_starts.resize(function_count);
    state_->plixo_entries.resize(function_count);
    state_->name_of.resize(function_count);
    for (uint32_t e = 0; e < kEntityCount; ++e) {
        state_->memory_homes[e] = memory_home_of(e);
    }
    state_->home_operands = state_->memory_homes;
    state_->own_effects.resize(function_count);
    compiler_->reserve(function_count * kCodeBytesPerFunction);
}

LiveGenerator::~LiveGenerator() = default;

// ---- Recording ----

[[gnu::always_inline]] inline RecordedOp& LiveGenerator::record(RecordedKind kind) {
    LiveGeneratorState& s = *state_;
    s.kinds_recorded |= kind_bit(kind);
    RecordedOp& op = s.function.ops.emplace_back();
    op.kind = kind;
    return op;
}

void LiveGenerator::emit_binary_operation(const BinaryOperation& operation, const DecodedInstruction& instr) {
    LiveGeneratorState& s = *state_;
    if (may_be_multiple_step(operation)) {
        s.multiple_steps.push_back(static_cast<uint32_t>(s.function.ops.size()));
    }
    RecordedOp& op = record(RecordedKind::binary);
    op.binary = operation;
    op.instr = instr;
}

void LiveGenerator::emit_unary_operation(const UnaryOperation& operation, const DecodedInstruction& instr) {
    RecordedOp& op = record(RecordedKind::unary);
    op.unary = operation;
    op.instr = instr;
}

void LiveGenerator::emit_store_operation(const StoreOperation& operation, const DecodedInstruction& instr) {
    RecordedOp& op = record(RecordedKind::store);
    op.store = operation;
    op.instr = instr;
}

void LiveGenerator::emit_mul_div(mips::InstrId instruction, uint32_t reg1, uint32_t reg2) {
    RecordedOp& op = record(RecordedKind::mul_div);
    op.id = instruction;
    op.instr.rs = reg1;
    op.instr.rt = reg2;
}

void LiveGenerator::emit_function_start(std::string_view function_name, std::size_t function_index) {
    LiveGeneratorState& s = *state_;
    s.function.clear();
    s.labels.clear();
    s.pending_names = 0;
    s.multiple_steps.clear();
    s.kinds_recorded = 0;
    s.direct_call_ops.clear();
    s.function.name.assign(function_name);
    s.function.index = function_index;
    if (function_index >= s.function_starts.size()) {
        fail();
    }
}

void LiveGenerator::emit_label(std::string_view name) {
    LiveGeneratorState& s = *state_;
    RecordedFunction& f = s.function;
    const auto occurrence = static_cast<uint32_t>(f.label_positions.size());
    f.label_positions.push_back(static_cast<uint32_t>(f.ops.size()));
    record(RecordedKind::label).a = occurrence;
    LabelNames::Entry& entry = s.labels.at(name);
    if (entry.pending != kNoGoto) {
        for (uint32_t i = entry.pending; i != kNoGoto; i = f.ops[i].b) {
            f.ops[i].a = occurrence;
        }
        entry.pending = kNoGoto;
        --s.pending_names;
    }
    entry.label = occurrence;
}

void LiveGenerator::emit_goto(std::string_view name) {
    LiveGeneratorState& s = *state_;
    const auto index = static_cast<uint32_t>(s.function.ops.size());
    RecordedOp& op = record(RecordedKind::goto_);
    op.b = kNoGoto;
    LabelNames::Entry& entry = s.labels.at(name);
    if (entry.label != kNoLabel) {
        op.a = entry.label;
        return;
    }
    op.a = kNoLabel;
    if (entry.pending == kNoGoto) {
        ++s.pending_names;
    }
    op.b = entry.pending;
    entry.pending = index;
}

void LiveGenerator::emit_branch_open(const BranchCondition& condition, const DecodedInstruction& instr) {
    RecordedFunction& f = state_->function;
    if (f.open_branch != UINT32_MAX) {
        fail(); // branches do not nest
        return;
    }
    f.open_branch = static_cast<uint32_t>(f.ops.size());
    RecordedOp& op = record(RecordedKind::branch_open);
    op.branch = condition;
    op.instr = instr;
}

void LiveGenerator::emit_branch_end() {
    RecordedFunction& f = state_->function;
    if (f.open_branch == UINT32_MAX) {
        fail();
        return;
    }
    f.ops[f.open_branch].a = static_cast<uint32_t>(f.ops.size());
    f.open_branch = UINT32_MAX;
    record(RecordedKind::branch_end);
}

void LiveGenerator::emit_lookup_call(uint32_t target_vram) {
    record(RecordedKind::lookup_call).a = target_vram;
}

void LiveGenerator::emit_lookup_call_register(uint32_t reg_index) {
    RecordedFunction& f = state_->function;
    const bool copied = f.pending_copy && f.pending_copy_reg == reg_index;
    f.pending_copy = false;
    RecordedOp& op = record(RecordedKind::lookup_call_register);
    op.a = reg_index;
    op.b = copied ? 1 : 0;
}

void LiveGenerator::emit_jump_register_copy(uint32_t, uint32_t reg_index) {
    RecordedFunction& f = state_->function;
    f.pending_copy = true;
    f.pending_copy_reg = reg_index;
    record(RecordedKind::jump_register_copy).a = reg_index;
}

void LiveGenerator::emit_symbol_call(const Context&, uint16_t section_index, std::size_t symbol_index,
                                     uint32_t section_offset) {
    RecordedOp& op = record(RecordedKind::symbol_call);
    if (section_index == import_section) {
        op.b = 1;
        op.c = symbol_index;
    } else {
        op.c = uint64_t{section_index} | (uint64_t{section_offset} << 32);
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
    state_->direct_call_ops.push_back(static_cast<uint32_t>(state_->function.ops.size()));
    record(RecordedKind::direct_call).a = static_cast<uint32_t>(function_index);
}

void LiveGenerator::emit_named_call(std::string_view) {
    fail();
}

void LiveGenerator::emit_jump_table_addend(const JumpTable&, uint32_t) {}

void LiveGenerator::emit_switch(const Context& context, const JumpTable& table, uint32_t reg_index) {
    RecordedFunction& f = state_->function;
    RecordedSwitch sw;
    sw.reg = reg_index;
    sw.reads_copy = f.pending_copy && f.pending_copy_reg == reg_index;
    f.pending_copy = false;
    sw.table_vram = table.vram;
    sw.jr_vram = table.jr_vram;
    sw.entries = table.entries;
    sw.native_table = std::make_unique<uintptr_t[]>(table.entries.size()); // zero-filled
    if (table.section_index >= context.sections.size()) {
        fail();
    } else {
        const Section& section = context.sections[table.section_index];
        sw.relocatable = section.relocatable;
        sw.section_address_index = setup_.section_index_map.empty()
                                       ? table.section_index
                                       : static_cast<uint32_t>(setup_.section_index_map[table.section_index] & 0xFFFF);
        sw.offset_in_section = table.vram - section.ram;
    }
    record(RecordedKind::switch_).a = static_cast<uint32_t>(f.switches.size());
    f.switches.push_back(std::move(sw));
}

void LiveGenerator::emit_case(uint32_t, std::string_view) {}
void LiveGenerator::emit_switch_default(uint32_t, uint32_t) {}
void LiveGenerator::emit_switch_end() {}

void LiveGenerator::emit_return(const Context&, std::size_t) {
    record(RecordedKind::return_);
}

void LiveGenerator::emit_fr_check(uint32_t) {}
void LiveGenerator::emit_nan_check(uint32_t, bool) {}
void LiveGenerator::emit_comment(std::string_view) {}

void LiveGenerator::emit_status_read(uint32_t reg_index) {
    if (reg_index != 0) {
        record(RecordedKind::status_read).a = reg_index;
    }
}

void LiveGenerator::emit_status_write(uint32_t reg_index) {
    record(RecordedKind::status_write).a = reg_index;
}

void LiveGenerator::emit_get_cop1_cs(uint32_t reg_index) {
    if (reg_index != 0) {
        record(RecordedKind::get_cop1_cs).a = reg_index;
    }
}

void LiveGenerator::emit_set_cop1_cs(uint32_t reg_index) {
    record(RecordedKind::set_cop1_cs).a = reg_index;
}

void LiveGenerator::emit_syscall(uint32_t instr_vram) {
    // Neither the game nor mods have a syscall handler; a guest syscall is refused here
    // rather than becoming a call of a null address.
    if (setup_.syscall_handler == nullptr) {
        fmt::print(stderr, "Unhandled instruction: syscall\n");
        fail();
        return;
    }
    record(RecordedKind::syscall).a = instr_vram;
}

void LiveGenerator::emit_break(uint32_t instr_vram) {
    record(RecordedKind::break_).a = instr_vram;
}

void LiveGenerator::emit_pause_self() {
    record(RecordedKind::pause_self);
}

void LiveGenerator::emit_event_trigger(uint32_t event_index) {
    record(RecordedKind::event_trigger).a = event_index;
}

void LiveGenerator::emit_function_end() {
    LiveGeneratorState& s = *state_;
    RecordedFunction& f = s.function;
    if (s.pending_names != 0 || f.open_branch != UINT32_MAX) {
        fail();
    }
    // A function whose last operation can fall through (a function with an empty body has
    // none at all) returns instead of running into the next function's code.
    if (f.ops.empty() || (f.ops.back().kind != RecordedKind::return_ && f.ops.back().kind != RecordedKind::goto_ &&
                          f.ops.back().kind != RecordedKind::switch_)) {
        record(RecordedKind::return_);
    }
    for (RecordedSwitch& sw : f.switches) {
        for (const uint32_t target : sw.entries) {
            char name[16];
            std::snprintf(name, sizeof name, "L_%08X", target);
            const LabelNames::Entry* label = s.labels.find(std::string_view(name));
            if (label == nullptr || label->label == kNoLabel) {
                fail();
                sw.entry_labels.push_back(kNoLabel);
            } else {
                sw.entry_labels.push_back(label->label);
            }
        }
    }
    // A batch that already failed produces nothing, so its functions need no code.
    if (!failed_) {
        emit_recorded_function();
    }
}

// ---- Emission ----

void LiveGenerator::emit_recorded_function() {
    LiveGeneratorState& s = *state_;
    RecordedFunction& f = s.function;
    control_flow(f, s.flow);
    analyze_operations(f, s.flow, s.joins, s.effects);
    find_constant_multiples(f, s.flow, s.effects, s.multiple_steps, s.held_multiples);
    plan_register_cache(f, s.flow, s.effects, s.plan);
    analyze_low_words(f, s.flow, s.effects, s.joins.steps, s.plan, setup_.address_translator != nullptr, s.narrow_at);
    const RegisterCachePlan& plan = s.plan;
    // The function's hook slots, if any (most batches have no hooks at all).
    const auto hook_of = [&](const std::unordered_map<std::size_t, uintptr_t>& hooks) -> const uintptr_t* {
        if (hooks.empty()) {
            return nullptr;
        }
        const auto hook = hooks.find(f.index);
        return hook != hooks.end() ? &hook->second : nullptr;
    };
    const uintptr_t* entry_hook = hook_of(setup_.entry_hooks);
    s.return_hook = hook_of(setup_.return_hooks);
    s.hooked = entry_hook != nullptr || s.return_hook != nullptr;
    note_own_effects();

    // Translated code keeps the RDRAM base (less the KSEG0 bias) in S0 and the context in S1
    // throughout, so a direct call of the batch enters the function's body with nothing to set
    // up or keep. Outside callers (C++ code, lookups, natives, the mod system) go through its
    // plixo_func entry, which makes S0 and S1 from its arguments and calls the body. A patch
    // of the function (a mod's replacement) is written at the body's entry, which every
    // caller reaches.
    s.plixo_entries[f.index] = compiler_->emit_label();
    compiler_->enter({.args = 0,
                      .args_in_scratch = false,
                      .scratches = 2,
                      .fscratches = 0,
                      .saveds = 0,
                      .local_size = 0,
                      .saved_mask = 0b11});
    compiler_->op2(Op2::SUB, reg(S0), reg(R4), imm(kKseg0Bias));
    compiler_->op2(Op2::ADD, reg(S1), reg(R1), imm(kContextBias));
    const jit::Jump to_body = compiler_->call({0});
    compiler_->return_void();
    const jit::Label body = compiler_->emit_label();
    compiler_->set_label(to_body, body);
    s.function_starts[f.index] = body;
    compiler_->enter({.args = 0,
                      .args_in_scratch = false,
                      .scratches = 7,
                      .fscratches = jit::kFloatCount,
                      .saveds = 0,
                      .local_size = plan.needs_locals ? kLocalSize : 0,
                      .saved_mask = plan.saved_mask,
                      .leaf = !s.hooked && calls_nothing(f, s.effects)});
    if (entry_hook != nullptr) {
        emit_hook_call(*entry_hook);
    }
    s.homes_in_registers.for_each([&](uint32_t e) { s.home_operands[e] = s.memory_homes[e]; });
    s.homes_in_registers = plan.cached;
    plan.cached.for_each([&](uint32_t e) {
        const RegisterCachePlan::Home& home = plan.homes[e];
        s.home_operands[e] = home.is_float ? freg(home.freg) : reg(home.reg);
    });
    plan.entry_loads.for_each([&](uint32_t e) { reload(e); });

    s.label_marks.assign(f.label_positions.size(), {});
    s.label_jumps.clear();
    s.branch_skips.assign(f.ops.size() + 1, {});
    s.cold_paths.clear();
    s.flags_from = SIZE_MAX;
    s.narrow = {};
    s.goto_taken_over = SIZE_MAX;
    s.stack_checked = false;
    s.stack_checked_at_end.assign(s.flow.first.size(), 0);
    s.stack_errors.clear();
    s.frame_exit = {};
    const auto block_count = static_cast<uint32_t>(s.flow.first.size());
    for (uint32_t block = 0; block < block_count; ++block) {
        const uint32_t first = s.flow.first[block];
        // The walk of the known values, as the analysis made it (the same joins, and the
        // steps it recorded, applied per operation below).
        s.known.set_values(s.joins.at_block[block]);
        // sp stays checked into a block only when every path into it has checked it (a block
        // no path reaches never runs). The blocks are emitted in order, so a later predecessor
        // (a jump back) is not known yet.
        const auto checked = [&](uint32_t p) { return p < block && s.stack_checked_at_end[p] != 0; };
        s.stack_checked = block != 0 && std::ranges::all_of(s.flow.predecessors(block), checked);
        // A block takes as low words only what analyze_low_words found for it: the path
        // falling into it extends the others first, as jumps do.
        if (first > 0 && !ends_stretch(f.ops[first - 1].kind)) {
            extend_low_words(s.narrow - s.narrow_at.at_block[block]);
        }
        s.narrow = s.narrow_at.at_block[block];
        const uint32_t last = s.flow.last[block];
        for (std::size_t i = first; i <= last; ++i) {
            s.current_op = i;
            const OpEffects& fx = s.effects[i];
            if (!plan.dead[i]) {
                if (!s.narrow.empty()) {
                    extend_narrow_registers(i, fx);
                }
                s.narrow_result = false;
                if (fx.clobbers != 0 && fx.barrier == Barrier::none) {
                    // The operation needs scratch registers that may be homes.
                    before_call();
                    s.memory_view = fx.clobbers;
                    emit_operation(i);
                    s.memory_view = 0;
                    if (f.ops[i].kind != RecordedKind::switch_) { // it restores them before it jumps
                        after_call();
                    }
                } else {
                    emit_operation(i);
                }
                s.narrow -= fx.writes;
                if (s.narrow_result) {
                    s.narrow.add(gpr_number(f.ops[i].binary.output, f.ops[i].instr));
                }
            }
            if (fx.writes.contains(LiveGeneratorState::kStackPointer) ||
                (fx.barrier == Barrier::guest_call && !s.call_keeps_stack_check)) {
                s.stack_checked = false;
            }
            s.call_keeps_stack_check = false;
            s.known.apply(s.joins.steps[i]);
        }
        s.stack_checked_at_end[block] = s.stack_checked ? 1 : 0;
    }
    emit_cold_paths();
    compiler_->keep_room_after(body, kEntryPatchRoom);
    for (const auto& [jump, occurrence] : s.label_jumps) {
        compiler_->set_label(jump, s.label_marks[occurrence]);
    }
    for (RecordedSwitch& sw : f.switches) {
        LiveGeneratorState::ResolvedJumpTable resolved;
        resolved.labels.reserve(sw.entry_labels.size());
        for (const uint32_t occurrence : sw.entry_labels) {
            resolved.labels.push_back(s.label_marks[occurrence]);
        }
        resolved.table = std::move(sw.native_table);
        s.jump_tables.push_back(std::move(resolved));
    }
}

// Inlined into emit_recorded_function's loop, its only caller.
[[gnu::always_inline]] inline void LiveGenerator::extend_narrow_registers(std::size_t index, const OpEffects& fx) {
    LiveGeneratorState& s = *state_;
    const RecordedOp& op = s.function.ops[index];
    EntitySet extend = low_words_to_extend(op, index, fx, s.plan, s.narrow, setup_.address_translator != nullptr);
    // A jump inside the function brings no more low words than its target expects.
    const ControlFlow& flow = s.flow;
    if (op.kind == RecordedKind::goto_ || op.kind == RecordedKind::branch_open) {
        for (const uint32_t target : flow.successors(flow.block_of[index])) {
            extend |= s.narrow - s.narrow_at.at_block[target];
        }
    }
    if (const std::size_t jump = op.kind == RecordedKind::branch_open ? branch_only_jumps(index) : 0; jump != 0) {
        for (const uint32_t target : flow.successors(flow.block_of[jump])) {
            extend |= s.narrow - s.narrow_at.at_block[target];
        }
    }
    extend_low_words(extend);
}

void LiveGenerator::extend_low_words(const EntitySet& registers) {
    if (registers.empty()) {
        return;
    }
    registers.for_each([&](uint32_t e) { compiler_->op1(Op1::MOV_S32, home_operand(e), home_operand(e)); });
    state_->narrow -= registers;
}

// Inlined into emit_recorded_function's loop, its only caller: most operations take the
// first few cases.
[[gnu::always_inline]] inline void LiveGenerator::emit_operation(std::size_t index) {
    LiveGeneratorState& s = *state_;
    const RecordedOp& op = s.function.ops[index];
    if (s.goto_taken_over == index && index >= 4 && s.function.ops[index - 4].kind == RecordedKind::branch_open) {
        // The delay slot's copy on the path falling through of a branch that ran its slot
        // first (record_branch_jump): its result is as the copy would have left it.
        s.narrow_result = low_word_result(op, s.plan) != 0;
        return;
    }
    switch (op.kind) {
    case RecordedKind::binary:
        if (index >= 2 && s.function.ops[index - 2].kind == RecordedKind::mul_div &&
            high_shift_follows(s.function, s.plan, index - 1)) {
            return; // the mfhi before made the shift's result (below)
        }
        if (op.a != 0) {
            // The end of a chain of shifts and adds (find_constant_multiples): made from q
            // alone, as the steps before may have been left out.
            const uint32_t q = op.a - 1;
            const jit::Operand out = write_gpr(op.instr.rd);
            if (s.known.known(q)) {
                const auto value = static_cast<uint32_t>(s.known.value(q)) * op.b;
                compiler_->op1(Op1::MOV, out, imm(static_cast<int32_t>(value)));
                return;
            }
            // A 32-bit result: sign-extended into memory, left as a low word in a register.
            const jit::Operand k = imm(static_cast<int32_t>(op.b));
            if (out.is_reg()) {
                compiler_->op2(Op2::MUL, out, read_gpr(q), k, jit::Size::bits32);
                s.narrow_result = true;
            } else {
                compiler_->op2(Op2::MUL, out, read_gpr(q), k, jit::Size::bits32_sext);
            }
            return;
        }
        emit_binary_code(op);
        return;
    case RecordedKind::unary:
        if (index >= 1 && s.function.ops[index - 1].kind == RecordedKind::mul_div &&
            high_shift_follows(s.function, s.plan, index)) {
            // srl rd, rd, k of hi is a logical shift of the whole product by 32 + k: below
            // 2^31, so the result is sign-extended as it stands.
            const uint32_t k = s.function.ops[index + 1].instr.sa;
            compiler_->op2(Op2::LSHR, write_gpr(op.instr.rd), reg(R0), imm(32 + k));
            return;
        }
        emit_unary_code(op);
        return;
    case RecordedKind::store:
        emit_store_code(op);
        return;
    case RecordedKind::mul_div:
        // The mfhi of the shift pattern takes the product from R0: hi itself may be unread.
        emit_mul_div_code(op, high_shift_follows(s.function, s.plan, index + 1) && !hi_read_after(s, index + 2));
        return;
    case RecordedKind::label:
        s.label_marks[op.a] = compiler_->emit_label();
        return;
    case RecordedKind::goto_:
        if (index >= 2 && slot_shape(s.function, index - 2) && !s.plan.dead[index - 2] && s.goto_taken_over != index &&
            !s.branch_skips[index + 1]) {
            // The branch made no code of its own: its delay slot has run (slot_runs_first).
            // The branch now, as a jump to this label, testing its operands as they were
            // where it stands: a register known there reads as that value, though the slot
            // may have written it since. Then the path falling through gives its block only
            // the low words that block takes.
            const KnownValues after_slot = s.known.values();
            s.known.set_values(s.known_at_moved_branch);
            emit_branch_code(index - 2);
            s.known.set_values(after_slot);
            extend_low_words(s.narrow - s.narrow_at.at_block[s.flow.block_of[index + 1]]);
            return;
        }
        if (s.goto_taken_over == index || jumps_to_next(index)) {
            return; // the branch before jumps to the label itself, or the label follows
        }
        s.label_jumps.emplace_back(compiler_->jump(), op.a);
        return;
    case RecordedKind::branch_open:
        emit_branch_code(index);
        return;
    case RecordedKind::branch_end:
        if (s.branch_skips[index]) {
            compiler_->set_label(s.branch_skips[index], compiler_->emit_label());
        }
        return;
    case RecordedKind::switch_:
        emit_switch_code(op);
        return;
    case RecordedKind::return_:
        before_call();
        if (s.return_hook != nullptr) {
            emit_hook_call(*s.return_hook);
        }
        if (s.frame_exit) {
            compiler_->set_label(compiler_->jump(), s.frame_exit);
        } else {
            s.frame_exit = compiler_->emit_label();
            compiler_->return_void();
        }
        return;
    case RecordedKind::direct_call:
        before_call();
        s.direct_calls.push_back({op.a, compiler_->call({0})});
        after_direct_call(op.a);
        return;
    case RecordedKind::lookup_call:
        before_call();
        compiler_->op1(Op1::MOV32, reg(R0), imm(op.a));
        emit_call_by_lookup();
        after_call();
        return;
    case RecordedKind::lookup_call_register:
        before_call();
        compiler_->op1(Op1::MOV32, reg(R0), op.b != 0 ? mem(SP, kJumpRegisterCopy) : read_gpr(op.a));
        emit_call_by_lookup();
        after_call();
        return;
    case RecordedKind::symbol_call: {
        before_call();
        load_rdram(R4);
        load_context(R1);
        if (op.b != 0) {
            s.import_calls.emplace(op.c, compiler_->rewritable_call({0}, kUnboundImportTarget));
        } else {
            s.symbol_calls.push_back({op.c, compiler_->rewritable_call({0}, kUnboundReferenceTarget)});
        }
        after_call();
        return;
    }
    case RecordedKind::event_trigger:
        if (setup_.trigger_event == nullptr) {
            fail();
            return;
        }
        before_call();
        load_rdram_and_context();
        compiler_->op1(Op1::MOV32, reg(R2), imm(static_cast<uint32_t>(op.a + setup_.base_event_index)));
        compiler_->icall({3}, imm(address_of(setup_.trigger_event)));
        after_call();
        return;
    case RecordedKind::syscall:
        before_call();
        load_rdram_and_context();
        compiler_->op1(Op1::MOV32, reg(R2), imm(op.a));
        compiler_->icall({3}, imm(address_of(setup_.syscall_handler)));
        after_call();
        return;
    case RecordedKind::break_:
        if (setup_.do_break == nullptr) {
            fail();
            return;
        }
        before_call();
        compiler_->op1(Op1::MOV32, reg(R0), imm(op.a));
        compiler_->icall({1}, imm(address_of(setup_.do_break)));
        after_call();
        return;
    case RecordedKind::status_read:
        if (setup_.cop0_status_read == nullptr) {
            fail();
            return;
        }
        before_call();
        load_context(R0);
        compiler_->icall({1}, imm(address_of(setup_.cop0_status_read)));
        after_call();
        compiler_->op1(Op1::MOV, write_gpr(op.a), reg(R0));
        return;
    case RecordedKind::status_write:
        if (setup_.cop0_status_write == nullptr) {
            fail();
            return;
        }
        compiler_->op1(Op1::MOV, reg(R1), read_gpr(op.a));
        before_call();
        load_context(R0);
        compiler_->icall({2}, imm(address_of(setup_.cop0_status_write)));
        after_call();
        return;
    case RecordedKind::get_cop1_cs:
        before_call();
        compiler_->icall({0}, imm(address_of(&get_cop1_cs)));
        after_call();
        compiler_->op1(Op1::MOV_S32, reg(R0), reg(R0));
        compiler_->op1(Op1::MOV, write_gpr(op.a), reg(R0));
        return;
    case RecordedKind::set_cop1_cs:
        compiler_->op1(Op1::MOV, reg(R0), read_gpr(op.a));
        before_call();
        compiler_->icall({1}, imm(address_of(&set_cop1_cs)));
        after_call();
        return;
    case RecordedKind::pause_self:
        if (setup_.pause_self == nullptr) {
            fail();
            return;
        }
        before_call();
        load_rdram(R0);
        compiler_->icall({1}, imm(address_of(setup_.pause_self)));
        after_call();
        return;
    case RecordedKind::jump_register_copy:
        if (const std::size_t sw = switch_taking_copy_in_r0(s.function, s.plan, index); sw != 0) {
            // R0 takes the offset into the table (see emit_switch_code).
            const RecordedSwitch& table = s.function.switches[s.function.ops[sw].a];
            const jit::Operand value = read_gpr(op.a);
            const int64_t start = table.relocatable ? 0 : static_cast<int32_t>(table.table_vram);
            if (value.is_imm()) {
                compiler_->op1(Op1::MOV, reg(R0), imm(value.value - start));
            } else if (start == 0) {
                compiler_->op1(Op1::MOV, reg(R0), value);
            } else {
                compiler_->op2(Op2::ADD, reg(R0), value, imm(-start));
            }
            return;
        }
        compiler_->op1(Op1::MOV, mem(SP, kJumpRegisterCopy), read_gpr(op.a));
        return;
    }
}

void LiveGenerator::emit_branch_code(std::size_t index) {
    LiveGeneratorState& s = *state_;
    const RecordedOp& op = s.function.ops[index];
    const bool after_slot = s.current_op != index; // emitted by the goto after the slot
    if (!after_slot && slot_runs_first(s.function, s.plan, s.effects, index)) {
        s.known_at_moved_branch = s.known.values(); // for the test made after the slot
        return;
    }
    if (s.plan.fused_compare[index] != kNoCompare) {
        emit_fused_branch(s.function.ops[s.plan.fused_compare[index]], index, false);
        return;
    }
    if (!after_slot && index > 0 && s.flags_from == index - 1 && register_tested(op) != 0) {
        // The compare just before set the register this branch tests: its flags decide.
        const RecordedOp& compare = s.function.ops[index - 1];
        const OperandKind out = compare.binary.output;
        const uint32_t out_reg = out == OperandKind::Rd   ? compare.instr.rd
                                 : out == OperandKind::Rt ? compare.instr.rt
                                                          : compare.instr.rs;
        if (out_reg == register_tested(op)) {
            emit_fused_branch(compare, index, true);
            return;
        }
    }
    const OperandPair& ops = op.branch.operands;
    const bool is_signed = ops.wrap1 == UnaryOpKind::SIGNED;
    if ((ops.wrap1 != UnaryOpKind::NONE && !is_signed) || ops.wrap2 != UnaryOpKind::NONE || is_u32l(ops.kind1) ||
        is_u32l(ops.kind2) || op.instr.reloc_type != RelocType::R_MIPS_NONE || op.branch.op < BinaryOpKind::EQ ||
        op.branch.op > BinaryOpKind::GE) {
        fail();
        return;
    }
    const jit::Size size = branch_compare_size(ops, op.instr);
    const jit::Operand a = read_operand(ops.kind1, op.instr, R2);
    const jit::Operand b = read_operand(ops.kind2, op.instr, R3);
    // The jump skips the branch's code, so it is taken when the condition does not hold.
    jit::Cond skip = jit::Cond::EQUAL;
    switch (op.branch.op) {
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
    record_branch_jump(index, skip, [&](jit::Cond cond) { return compiler_->cmp_jump(cond, a, b, size); });
}

void LiveGenerator::emit_fused_branch(const RecordedOp& compare, std::size_t index, bool flags_set) {
    const RecordedOp& branch = state_->function.ops[index];
    const OperandPair& ops = compare.binary.operands;
    const bool is_signed = ops.wrap1 == UnaryOpKind::SIGNED;
    // The relation the compare sets its register to 1 for, and its opposite.
    jit::Cond holds = jit::Cond::EQUAL;
    jit::Cond fails = jit::Cond::NOT_EQUAL;
    switch (compare.binary.op) {
    case BinaryOpKind::EQ:
        break;
    case BinaryOpKind::NE:
        std::swap(holds, fails);
        break;
    case BinaryOpKind::LT:
        holds = is_signed ? jit::Cond::SIG_LESS : jit::Cond::LESS;
        fails = is_signed ? jit::Cond::SIG_GREATER_EQUAL : jit::Cond::GREATER_EQUAL;
        break;
    case BinaryOpKind::LE:
        holds = is_signed ? jit::Cond::SIG_LESS_EQUAL : jit::Cond::LESS_EQUAL;
        fails = is_signed ? jit::Cond::SIG_GREATER : jit::Cond::GREATER;
        break;
    case BinaryOpKind::GT:
        holds = is_signed ? jit::Cond::SIG_GREATER : jit::Cond::GREATER;
        fails = is_signed ? jit::Cond::SIG_LESS_EQUAL : jit::Cond::LESS_EQUAL;
        break;
    default: // GE
        holds = is_signed ? jit::Cond::SIG_GREATER_EQUAL : jit::Cond::GREATER_EQUAL;
        fails = is_signed ? jit::Cond::SIG_LESS : jit::Cond::LESS;
        break;
    }
    // bne r, zero is taken when the relation holds, so its code is skipped when it fails.
    const jit::Cond skip = branch.branch.op == BinaryOpKind::NE ? fails : holds;
    if (flags_set) {
        record_branch_jump(index, skip, [&](jit::Cond cond) { return compiler_->jump_if(cond); });
        return;
    }
    const jit::Size size = branch_compare_size(ops, compare.instr);
    const jit::Operand a = read_operand(ops.kind1, compare.instr, R2);
    const jit::Operand b = read_operand(ops.kind2, compare.instr, R3);
    record_branch_jump(index, skip, [&](jit::Cond cond) { return compiler_->cmp_jump(cond, a, b, size); });
}

jit::Size LiveGenerator::branch_compare_size(const OperandPair& ops, const DecodedInstruction& instr) {
    LiveGeneratorState& s = *state_;
    EntitySet low_words;
    const jit::Size size = compare_size(ops, instr, s.narrow, s.known, low_words);
    if (size == jit::Size::bits64) {
        // A register kept narrow beside one that may hold any 64-bit value, or a constant
        // outside the words' range: the whole compare, on the extended register.
        extend_low_words(low_words);
    }
    return size;
}

std::size_t LiveGenerator::branch_only_jumps(std::size_t index) const {
    const LiveGeneratorState& s = *state_;
    const RecordedFunction& f = s.function;
    std::size_t j = index + 1;
    while (j < f.ops.size() && s.plan.dead[j]) {
        ++j; // a delay slot whose result the branch's target does not read
    }
    return j + 1 < f.ops.size() && f.ops[j].kind == RecordedKind::goto_ && f.ops[index].a == j + 1 ? j : 0;
}

bool LiveGenerator::jumps_to_next(std::size_t index) const {
    const LiveGeneratorState& s = *state_;
    const RecordedFunction& f = s.function;
    const uint32_t target = f.label_positions[f.ops[index].a];
    if (target <= index) {
        return false;
    }
    // Labels and left-out operations make no code. Falling through is sound for low words:
    // the goto has already extended those its label does not take, and a label in between
    // only extends more (a no-op on a sign-extended register).
    for (std::size_t j = index + 1; j < target; ++j) {
        if (f.ops[j].kind != RecordedKind::label && !s.plan.dead[j]) {
            return false;
        }
    }
    return true;
}

template <typename MakeJump>
void LiveGenerator::record_branch_jump(std::size_t index, jit::Cond skip, MakeJump&& make_jump) {
    LiveGeneratorState& s = *state_;
    const bool slot_first = s.current_op != index; // emitted after its delay slot (slot_runs_first)
    if (const std::size_t jump = slot_first ? index + 2 : branch_only_jumps(index); jump != 0) {
        // The branch's code is just the jump: one conditional jump to its label, taken when
        // the skip's condition fails (the conditions come in opposite pairs).
        static_assert(
            (static_cast<uint8_t>(jit::Cond::EQUAL) ^ 1) == static_cast<uint8_t>(jit::Cond::NOT_EQUAL) &&
            (static_cast<uint8_t>(jit::Cond::LESS) ^ 1) == static_cast<uint8_t>(jit::Cond::GREATER_EQUAL) &&
            (static_cast<uint8_t>(jit::Cond::GREATER) ^ 1) == static_cast<uint8_t>(jit::Cond::LESS_EQUAL) &&
            (static_cast<uint8_t>(jit::Cond::SIG_LESS) ^ 1) == static_cast<uint8_t>(jit::Cond::SIG_GREATER_EQUAL) &&
            (static_cast<uint8_t>(jit::Cond::SIG_GREATER) ^ 1) == static_cast<uint8_t>(jit::Cond::SIG_LESS_EQUAL));
        const auto taken = static_cast<jit::Cond>(static_cast<uint8_t>(skip) ^ 1);
        s.label_jumps.emplace_back(make_jump(taken), s.function.ops[jump].a);
        // After a slot run first, the mark moves on to the slot's copy past the branch's end,
        // which emit_operation then leaves out.
        s.goto_taken_over = slot_first ? index + 4 : jump;
        return;
    }
    s.branch_skips[s.function.ops[index].a] = make_jump(skip);
}

void LiveGenerator::emit_switch_code(const RecordedOp& op) {
    LiveGeneratorState& s = *state_;
    const RecordedSwitch& sw = s.function.switches[op.a];
    // A copy made just before is in R0 already, less the table's address when that is fixed.
    std::size_t copy = s.current_op;
    while (copy > 0 && s.plan.dead[copy - 1] && s.function.ops[copy - 1].kind != RecordedKind::label) {
        --copy;
    }
    const bool in_r0 =
        sw.reads_copy && copy > 0 && switch_taking_copy_in_r0(s.function, s.plan, copy - 1) == s.current_op;
    if (!in_r0) {
        compiler_->op1(Op1::MOV, reg(R0), sw.reads_copy ? mem(SP, kJumpRegisterCopy) : read_gpr(sw.reg));
    }
    if (sw.relocatable) {
        load_section_address(R1, setup_.section_addresses, sw.section_address_index);
        if (sw.offset_in_section != 0) {
            compiler_->op2(Op2::ADD, reg(R1), reg(R1), imm(sw.offset_in_section));
        }
        compiler_->op2(Op2::SUB, reg(R0), reg(R0), reg(R1));
    } else if (!in_r0) {
        compiler_->op2(Op2::SUB, reg(R0), reg(R0), imm(static_cast<int32_t>(sw.table_vram)));
    }
    // Below the table the offset wraps to a large unsigned value and leaves too.
    const jit::Jump out_of_range =
        compiler_->cmp_jump(jit::Cond::GREATER_EQUAL, reg(R0), imm(static_cast<int64_t>(4 * sw.entries.size())));
    s.cold_paths.push_back(LiveGeneratorState::ColdPath::to(LiveGeneratorState::ColdPath::Kind::switch_exit,
                                                            out_of_range, {}, static_cast<uint32_t>(s.current_op)));
    compiler_->op2(Op2::ADD, reg(R0), reg(R0), reg(R0)); // entries are 8 bytes here, 4 in the guest's table
    compiler_->op2(Op2::ADD, reg(R0), reg(R0), imm(reinterpret_cast<int64_t>(sw.native_table.get())));
    if (sw.relocatable) {
        after_call(); // the homes the section's address displaced, before leaving
    }
    compiler_->ijump(mem(R0, 0));
}

void LiveGenerator::emit_cold_paths() {
    LiveGeneratorState& s = *state_;
    if (!s.stack_errors.empty()) {
        // A failed stack check left sp's low word minus 0x80000000 in R0.
        const jit::Label error = compiler_->emit_label();
        for (const jit::Jump jump : s.stack_errors) {
            compiler_->set_label(jump, error);
        }
        call_stack_error_stub(*compiler_, s, function_name(s));
    }
    // The calls of the function's translation entry (below).
    std::vector<jit::Jump>& translations = s.function_translation_calls;
    translations.clear();
    for (const LiveGeneratorState::ColdPath& path : s.cold_paths) {
        compiler_->set_label(path.from, compiler_->emit_label());
        if (path.kind == LiveGeneratorState::ColdPath::Kind::translation) {
            translations.push_back(compiler_->call({0}));
            compiler_->set_label(compiler_->jump(), path.back);
            continue;
        }
        if (path.kind == LiveGeneratorState::ColdPath::Kind::translated_access) {
            if (path.word_address) {
                compiler_->op1(Op1::MOV_S32, reg(R0), path.base);
                compiler_->op2(Op2::ADD, reg(R0), reg(R0), imm(path.offset));
            } else {
                compiler_->op2(Op2::ADD, reg(R0), path.base, imm(path.offset));
            }
            translations.push_back(compiler_->call({0}));
            if (const int32_t lane = lane_xor(path.access.op); lane != 0) {
                compiler_->op2(Op2::XOR, reg(R0), reg(R0), imm(lane));
            }
            const jit::Operand at = mem(S0, R0, 0);
            if (!path.access.store) {
                compiler_->op1(path.access.op, path.access.value, at);
            } else if (path.access.rotate) {
                compiler_->op2(Op2::ROTL, at, path.access.value, imm(32));
            } else {
                compiler_->op1(path.access.op, at, path.access.value);
            }
            compiler_->set_label(compiler_->jump(), path.back);
            continue;
        }
        // An entry outside the table ends the process in switch_error, which reports from the
        // context.
        if (setup_.switch_error == nullptr) {
            fail();
            continue;
        }
        const RecordedSwitch& sw = s.function.switches[s.function.ops[path.op].a];
        s.plan.error_flush[path.op].for_each([&](uint32_t e) { write_back(e); });
        compiler_->op1(Op1::MOV_P, reg(R0), imm(reinterpret_cast<int64_t>(function_name(s))));
        compiler_->op1(Op1::MOV32, reg(R1), imm(sw.jr_vram));
        compiler_->op1(Op1::MOV32, reg(R2), imm(sw.table_vram));
        compiler_->icall({3}, imm(address_of(setup_.switch_error)));
        compiler_->return_void();
    }
    if (!translations.empty()) {
        // The function's translation entry: an address in R0 that is no sign-extended word
        // (its upper word differs from its low word's sign extension) is an address error,
        // reported with the function's name; any other goes on to the batch's translation
        // stub, which returns to the cold path. Entered by a call, it jumps on like one.
        const jit::Label entry = compiler_->emit_label();
        for (const jit::Jump call : translations) {
            compiler_->set_label(call, entry);
        }
        compiler_->compare_with_sign_extended_word(R0);
        const jit::Jump error = compiler_->jump_if(jit::Cond::NOT_EQUAL);
        s.translation_calls.push_back(compiler_->jump());
        compiler_->set_label(error, compiler_->emit_label());
        error_name_to_r1(*compiler_, s, function_name(s));
        s.address_error_jumps.push_back(compiler_->jump());
    }
}

// ---- Operands ----

void LiveGenerator::set_sign_extended_word(jit::Operand dst, jit::Reg src) {
    if (dst.is_reg()) {
        compiler_->op1(Op1::MOV_S32, dst, reg(src));
    } else {
        compiler_->op1(Op1::MOV_S32, reg(src), reg(src));
        compiler_->op1(Op1::MOV, dst, reg(src));
    }
}

jit::Operand LiveGenerator::operand_of(OperandKind kind, const DecodedInstruction& instr, jit::Reg odd_scratch,
                                       bool read) {
    switch (kind) {
    case OperandKind::Rd:
        return read ? read_gpr(instr.rd) : write_gpr(instr.rd);
    case OperandKind::Rs:
        return read ? read_gpr(instr.rs) : write_gpr(instr.rs);
    case OperandKind::Rt:
        return read ? read_gpr(instr.rt) : write_gpr(instr.rt);
    case OperandKind::FdFloat:
    case OperandKind::FdDouble:
    case OperandKind::FdU64:
        return entity_operand(kFprEntity + instr.fd);
    case OperandKind::FsFloat:
    case OperandKind::FsDouble:
    case OperandKind::FsU64:
        return entity_operand(kFprEntity + instr.fs);
    case OperandKind::FtFloat:
    case OperandKind::FtDouble:
    case OperandKind::FtU64:
        return entity_operand(kFprEntity + instr.ft);
    case OperandKind::FdU32L:
    case OperandKind::FsU32L:
    case OperandKind::FtU32L: {
        const uint32_t n = kind == OperandKind::FdU32L ? instr.fd : kind == OperandKind::FsU32L ? instr.fs : instr.ft;
        if (n % 2 == 0) {
            return entity_operand(kFprEntity + n);
        }
        compiler_->op1(Op1::MOV_P, reg(odd_scratch), mem(S1, kFOddOffset - kContextBias));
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
        return entity_operand(kCondEntity);
    case OperandKind::Hi:
        return entity_operand(kHiEntity);
    case OperandKind::Lo:
        return entity_operand(kLoEntity);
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

void LiveGenerator::before_call() {
    const LiveGeneratorState& s = *state_;
    s.plan.flush[s.current_op].for_each([&](uint32_t e) { write_back(e); });
}

void LiveGenerator::after_call() {
    const LiveGeneratorState& s = *state_;
    s.plan.reload[s.current_op].for_each([&](uint32_t e) { reload(e); });
}

void LiveGenerator::after_direct_call(uint32_t callee) {
    LiveGeneratorState& s = *state_;
    // A callee that gives sp back as it found it leaves sp's check holding. Callees not yet
    // emitted are taken to; finish sends the calls of those that do not through an entry
    // that checks sp after them.
    if (s.stack_checked && (!s.function_starts[callee] || s.own_effects[callee].gives_stack_back)) {
        s.call_keeps_stack_check = true;
        s.direct_calls.back().keeps_stack_check = true;
    }
    const LiveGeneratorState::OwnEffects& reach = s.own_effects[callee];
    s.plan.reload[s.current_op].for_each([&](uint32_t e) {
        const std::size_t start = compiler_->offset();
        const bool blankable =
            e < kFprEntity && !s.plan.caller_saved.contains(e) && s.in_step[s.current_op].contains(e);
        if (blankable && reach.reach_settled && ((reach.reach_written >> e) & 1) == 0) {
            s.call_reloads.push_back({callee, e, static_cast<uint32_t>(start), 0}); // for the contract
            return;
        }
        if (blankable && e == LiveGeneratorState::kStackPointer && !s.sp_kept_at.empty() &&
            s.sp_kept_at[s.current_op] != 0) {
            s.stack_relied_on.push_back(callee); // whatever replaces it must give sp back too
            return;
        }
        reload(e);
        if (blankable) {
            s.call_reloads.push_back(
                {callee, e, static_cast<uint32_t>(start), static_cast<uint32_t>(compiler_->offset() - start)});
        }
    });
}

void LiveGenerator::note_own_effects() {
    LiveGeneratorState& s = *state_;
    const RecordedFunction& f = s.function;
    // Guest code the batch cannot follow, helpers given the context, and jump tables whose
    // error exits run the runtime's handler may write any register.
    constexpr uint32_t kFollowed =
        kind_bit(RecordedKind::binary) | kind_bit(RecordedKind::unary) | kind_bit(RecordedKind::store) |
        kind_bit(RecordedKind::mul_div) | kind_bit(RecordedKind::label) | kind_bit(RecordedKind::goto_) |
        kind_bit(RecordedKind::branch_open) | kind_bit(RecordedKind::branch_end) | kind_bit(RecordedKind::return_) |
        kind_bit(RecordedKind::jump_register_copy) | kind_bit(RecordedKind::direct_call);
    LiveGeneratorState::OwnEffects own;
    own.clobbers_all = (s.kinds_recorded & ~kFollowed) != 0 || s.hooked;
    for (const OpEffects& fx : s.effects) {
        own.written |= fx.writes.gpr_bits();
    }
    // Whether a direct call is followed by a reload into a saved host register, which the
    // callee may make unnecessary.
    bool saved_reloads = false;
    const std::size_t first_edge = s.call_edges.size();
    for (const uint32_t i : s.direct_call_ops) {
        s.call_edges.emplace_back(static_cast<uint32_t>(f.index), f.ops[i].a);
        saved_reloads = saved_reloads || (s.plan.reload[i] - s.plan.caller_saved).gpr_bits() != 0;
    }
    if (setup_.address_translator != nullptr) {
        // Only batches with a translator check sp.
        own.gives_stack_back = !own.clobbers_all && gives_stack_pointer_back(f, s.flow, s.effects, s.plan.scratch);
        function_name(s); // for the stack errors of its callers' checking entries
    }
    own.reach_settled = !own.clobbers_all;
    own.reach_written = own.written;
    for (std::size_t k = first_edge; k < s.call_edges.size() && own.reach_settled; ++k) {
        const uint32_t callee = s.call_edges[k].second;
        if (callee != f.index) {
            own.reach_settled = s.own_effects[callee].reach_settled;
            own.reach_written |= s.own_effects[callee].reach_written;
        }
    }
    own.stack_back_settled = own.gives_stack_back;
    for (std::size_t k = first_edge; k < s.call_edges.size() && own.stack_back_settled; ++k) {
        if (const uint32_t callee = s.call_edges[k].second; callee != f.index) {
            own.stack_back_settled = s.own_effects[callee].stack_back_settled;
        }
    }
    s.own_effects[f.index] = own;
    // What its callers may leave unwritten-back at a call of it (see entry_reads_of): a
    // callee not emitted yet counts as reading everything.
    std::vector<uint32_t>& entry_reads_of = s.plan.entry_reads_of;
    if (entry_reads_of.size() < s.own_effects.size()) {
        entry_reads_of.resize(s.own_effects.size(), kCallerScratchRegisters);
    }
    uint32_t entry_reads = own.clobbers_all ? kCallerScratchRegisters : s.plan.own_entry_reads;
    for (std::size_t k = first_edge; k < s.call_edges.size(); ++k) {
        if (const uint32_t callee = s.call_edges[k].second; callee != f.index) {
            entry_reads |= entry_reads_of[callee];
        }
    }
    entry_reads_of[f.index] = entry_reads;
    std::vector<uint32_t>& must_writes_of = s.plan.must_writes_of;
    if (must_writes_of.size() < s.own_effects.size()) {
        must_writes_of.resize(s.own_effects.size(), 0);
    }
    must_writes_of[f.index] = own.clobbers_all ? 0 : s.plan.own_must_writes;
    s.sp_kept_at.clear();
    if (saved_reloads) {
        homes_in_step_at_direct_calls(f, s.flow, s.effects, s.plan, s.in_step);
        // sp in a saved register need not be read again after a call when the home already
        // holds what a callee that gives sp back leaves in the context: which holds when every
        // direct callee does (self-recursion included) and the home is sign-extended.
        const auto settled = [&](uint32_t callee) {
            return callee == f.index ? own.stack_back_settled : s.own_effects[callee].stack_back_settled;
        };
        constexpr uint32_t kSp = LiveGeneratorState::kStackPointer;
        if (s.plan.cached.contains(kSp) && !s.plan.caller_saved.contains(kSp) &&
            std::all_of(s.call_edges.begin() + static_cast<std::ptrdiff_t>(first_edge), s.call_edges.end(),
                        [&](const auto& edge) { return settled(edge.second); }) &&
            !sp_sign_extended_at_direct_calls(f, s.flow, s.effects, s.plan, s.sp_kept_at)) {
            s.sp_kept_at.clear();
        }
    }
}

void LiveGenerator::resolve_call_contracts(std::vector<uint32_t>& kept_for_callers) {
    LiveGeneratorState& s = *state_;
    const std::size_t n = s.own_effects.size();
    // Which functions give sp back, now that every callee is known: those whose own code
    // does and whose direct callees all do, the greatest fixed point (a recursive call
    // returns what a shallower one did).
    std::vector<uint8_t> gives_stack_back(n);
    for (std::size_t i = 0; i < n; ++i) {
        gives_stack_back[i] = s.own_effects[i].gives_stack_back ? 1 : 0;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [caller, callee] : s.call_edges) {
            if (gives_stack_back[caller] != 0 && gives_stack_back[callee] == 0) {
                gives_stack_back[caller] = 0;
                changed = true;
            }
        }
    }
    kept_for_callers.assign(n, 0);
    std::vector<jit::Label> checking_entries;
    for (const LiveGeneratorState::DirectCall& call : s.direct_calls) {
        const jit::Label start = s.function_starts[call.function_index];
        if (!call.keeps_stack_check) {
            compiler_->set_label(call.call, start);
        } else if (gives_stack_back[call.function_index] != 0) {
            compiler_->set_label(call.call, start);
            // Whatever replaces the callee must give sp back too.
            kept_for_callers[call.function_index] |= uint32_t{1} << LiveGeneratorState::kStackPointer;
        } else {
            checking_entries.resize(n);
            jit::Label& entry = checking_entries[call.function_index];
            if (!entry) {
                entry = emit_stack_checking_entry(call.function_index);
            }
            compiler_->set_label(call.call, entry);
        }
    }
    // What each function and everything it calls directly may write, growing to the least
    // fixed point: recursion adds nothing a function does not write on some finite path.
    std::vector<LiveGeneratorState::OwnEffects> reach = s.own_effects;
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [caller, callee] : s.call_edges) {
            LiveGeneratorState::OwnEffects& r = reach[caller];
            const LiveGeneratorState::OwnEffects& c = reach[callee];
            const uint32_t written = r.written | c.written;
            const bool clobbers_all = r.clobbers_all || c.clobbers_all;
            if (written != r.written || clobbers_all != r.clobbers_all) {
                r.written = written;
                r.clobbers_all = clobbers_all;
                changed = true;
            }
        }
    }
    const auto keeps = [&](uint32_t function, uint32_t entity) {
        return !reach[function].clobbers_all && ((reach[function].written >> entity) & 1) == 0;
    };
    for (const LiveGeneratorState::CallReload& reload : s.call_reloads) {
        if (keeps(reload.callee, reload.entity)) {
            if (reload.length != 0) {
                compiler_->fill_nops(reload.offset, reload.length);
            }
            kept_for_callers[reload.callee] |= uint32_t{1} << reload.entity;
        }
    }
    for (const uint32_t callee : s.stack_relied_on) {
        kept_for_callers[callee] |= uint32_t{1} << LiveGeneratorState::kStackPointer;
    }
    // A function keeps a register for its callers only because its direct callees keep it
    // too: they must go on keeping it whatever replaces them.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [caller, callee] : s.call_edges) {
            const uint32_t kept = kept_for_callers[callee] | kept_for_callers[caller];
            if (kept != kept_for_callers[callee]) {
                kept_for_callers[callee] = kept;
                changed = true;
            }
        }
    }
}

jit::Label LiveGenerator::emit_stack_checking_entry(std::size_t callee) {
    LiveGeneratorState& s = *state_;
    // The callee's body entry, then the check its callers skip.
    const jit::Label entry = compiler_->emit_label();
    compiler_->enter(
        {.args = 0, .args_in_scratch = false, .scratches = 2, .fscratches = 0, .saveds = 0, .local_size = 0});
    compiler_->set_label(compiler_->call({0}), s.function_starts[callee]);
    compiler_->op2(Op2::ADD, reg(R0), memory_home(LiveGeneratorState::kStackPointer), imm(kStackCheckBias));
    const jit::Jump bad = compiler_->cmp_jump(jit::Cond::LESS, reg(R0), imm(kStackCheckLowest));
    compiler_->return_void();
    // The stack error names the callee, which gave back the bad sp.
    compiler_->set_label(bad, compiler_->emit_label());
    call_stack_error_stub(*compiler_, s, s.name_of[callee]);
    return entry;
}

// ---- Calls ----

void LiveGenerator::load_rdram(jit::Reg t) {
    compiler_->op2(Op2::ADD, reg(t), reg(S0), imm(kKseg0Bias));
}

void LiveGenerator::load_context(jit::Reg t) {
    compiler_->op2(Op2::ADD, reg(t), reg(S1), imm(-kContextBias));
}

void LiveGenerator::load_rdram_and_context() {
    load_rdram(R0);
    load_context(R1);
}

void LiveGenerator::load_section_address(jit::Reg t, const int32_t* addresses, uint32_t section) {
    if (addresses == nullptr) {
        fail();
        return;
    }
    compiler_->op1(Op1::MOV_S32, reg(t), mem_abs(addresses + section));
}

void LiveGenerator::emit_call_by_lookup() {
    if (setup_.get_function == nullptr) {
        fail();
        return;
    }
    compiler_->icall({1}, imm(address_of(setup_.get_function)));
    load_rdram(R4);
    load_context(R1);
    compiler_->icall({0}, reg(R0));
}

void LiveGenerator::emit_hook_call(uintptr_t slot) {
    if (setup_.run_hook == nullptr) {
        fail();
        return;
    }
    load_rdram_and_context();
    compiler_->op1(Op1::MOV, reg(R2), imm(static_cast<int64_t>(slot)));
    compiler_->icall({3}, imm(address_of(setup_.run_hook)));
}

// ---- The batch ----

void LiveGenerator::finish(LiveCodeModule& out) {
    out = LiveCodeModule{};
    LiveGeneratorState& s = *state_;
    const auto done = [&] {
        compiler_.reset();
        state_ = std::make_unique<LiveGeneratorState>();
        failed_ = false;
    };
    if (failed_ || !compiler_) {
        done();
        return;
    }
    for (const auto& call : s.direct_calls) {
        if (!s.function_starts[call.function_index]) {
            // A direct call of a function this batch did not translate.
            done();
            return;
        }
    }
    std::vector<uint32_t> kept_for_callers;
    resolve_call_contracts(kept_for_callers);
    emit_address_translation_stub();
    emit_error_stubs();
    // The batch's calls, effects and names are settled: their memory goes back before the
    // code and its unwind records are made, the batch's peak.
    const auto release = [](auto& records) { std::remove_reference_t<decltype(records)>().swap(records); };
    release(s.direct_calls);
    release(s.own_effects);
    release(s.call_edges);
    release(s.call_reloads);
    release(s.stack_relied_on);
    release(s.name_of);
    release(s.translation_calls);
    release(s.stack_error_calls);
    release(s.address_error_jumps);
    release(s.error_names);
    release(s.function_translation_calls);
    release(s.plan.entry_reads_of);
    release(s.plan.must_writes_of);

    out.code = compiler_->generate_code();
    if (out.code == nullptr) {
        out = LiveCodeModule{};
        done();
        return;
    }
    out.good = true;
    out.code_size = compiler_->code_size();
    out.owned_names = s.names.take();

    out.functions.reserve(s.plixo_entries.size());
    for (const jit::Label start : s.plixo_entries) {
        out.functions.push_back(start ? reinterpret_cast<plixo_func*>(compiler_->label_addr(start)) : nullptr);
    }
    out.body_entries.reserve(s.function_starts.size());
    for (const jit::Label start : s.function_starts) {
        out.body_entries.push_back(start ? compiler_->label_addr(start) : 0);
    }
    out.symbol_calls.reserve(s.symbol_calls.size());
    for (const auto& call : s.symbol_calls) {
        out.symbol_calls.push_back({call.key, compiler_->jump_addr(call.call)});
    }
    out.import_calls.reserve(s.import_calls.size());
    for (const auto& [index, call] : s.import_calls) {
        out.import_calls.emplace(index, compiler_->jump_addr(call));
    }
    if (s.error_table) {
        out.owned_tables.push_back(std::move(s.error_table));
    }
    for (auto& table : s.jump_tables) {
        for (std::size_t i = 0; i < table.labels.size(); ++i) {
            table.table[i] = compiler_->label_addr(table.labels[i]);
        }
        out.owned_tables.push_back(std::move(table.table));
    }
    out.executable_offset = compiler_->executable_offset();
    out.kept_for_callers = std::move(kept_for_callers);
    done();
}

bool translate_function_live(LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& output, std::span<std::vector<uint32_t>> static_funcs,
                             bool tag_reference_relocs) {
    return translate_function(generator, context, function_index, output, static_funcs, tag_reference_relocs);
}

} // namespace N64Plixo
