#include "register_cache.h"

#include "live_generator_state.h"
#include "operand_kinds.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace N64Plixo {
namespace {

using B = BinaryOpKind;
using U = UnaryOpKind;
using K = OperandKind;

constexpr uint32_t kNoEntity = UINT32_MAX;

// A cached entity pays for its loads and write-backs; below this many (loop-weighted) uses
// a memory operand costs less.
constexpr uint32_t kCacheThreshold = 2;
// Operations inside a loop count this much more per level of nesting (up to three).
constexpr uint32_t kLoopWeight = 8;

// The entity an operand kind names. A 32-bit word of an odd register goes through f_odd,
// which may reach either the slot below it (FR = 0) or its own (FR = 1): it names no entity
// and keeps both slots out of host registers.
[[gnu::always_inline]] inline uint32_t entity_of(OperandKind kind, const DecodedInstruction& instr,
                                                 EntitySet& excluded) {
    if (is_gpr(kind)) {
        const uint32_t n = gpr_number(kind, instr);
        return n == 0 ? kNoEntity : n;
    }
    switch (kind) {
    case K::Hi:
        return kHiEntity;
    case K::Lo:
        return kLoEntity;
    case K::Cop1cs:
        return kCondEntity;
    default:
        break;
    }
    const uint32_t n = fpr_number(kind, instr);
    if (n >= 32) {
        return kNoEntity;
    }
    if (is_u32l(kind) && n % 2 == 1) {
        excluded.add(kFprEntity + n - 1);
        excluded.add(kFprEntity + n);
        return kNoEntity;
    }
    return kFprEntity + n;
}

// A single's view or a 32-bit word replaces only part of its slot.
[[gnu::always_inline]] inline bool writes_whole(OperandKind kind) {
    return !is_float_view(kind) && !is_u32l(kind);
}

[[gnu::always_inline]] inline void add_read(OpEffects& fx, EntitySet& into, OperandKind kind,
                                            const DecodedInstruction& instr, const KnownConstants& known) {
    if (is_gpr(kind)) {
        if (const uint32_t n = gpr_number(kind, instr); !known.known(n)) {
            into.add_low(n); // a known one (register 0 included) is read as an immediate
        }
        return;
    }
    const uint32_t e = entity_of(kind, instr, fx.excluded);
    if (e != kNoEntity) {
        into.add(e);
    }
}

[[gnu::always_inline]] inline void add_gpr_read(EntitySet& into, uint32_t reg, const KnownConstants& known) {
    if (!known.known(reg)) {
        into.add_low(reg);
    }
}

// Returns whether the write names an entity.
[[gnu::always_inline]] inline bool add_write(OpEffects& fx, OperandKind kind, const DecodedInstruction& instr) {
    if (is_gpr(kind)) { // replaces the whole register
        const uint32_t n = gpr_number(kind, instr);
        if (n == 0) {
            return false;
        }
        fx.writes.add_low(n);
        fx.full_writes.add_low(n);
        return true;
    }
    const uint32_t e = entity_of(kind, instr, fx.excluded);
    if (e == kNoEntity) {
        return false;
    }
    fx.writes.add(e);
    if (writes_whole(kind)) {
        fx.full_writes.add(e);
    } else {
        fx.late_reads.add(e);
    }
    return true;
}

// A 32-bit word of an odd register: reached through f_odd, loaded into a scratch register.
[[gnu::always_inline]] inline bool is_odd_word(OperandKind kind, const DecodedInstruction& instr) {
    return is_u32l(kind) && fpr_number(kind, instr) % 2 == 1;
}

bool writes_gpr_zero(OperandKind output, const DecodedInstruction& instr) {
    return is_gpr(output) && gpr_number(output, instr) == 0;
}

bool is_unaligned_load(BinaryOpKind op) {
    return op == B::do_ldl || op == B::do_ldr || op == B::do_lwl || op == B::do_lwr;
}

int64_t sext32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The value an operand kind reads when every register it names is known; false otherwise.
[[gnu::always_inline]] inline bool operand_value(OperandKind kind, const DecodedInstruction& instr, const KnownConstants& known,
                                                int64_t& value) {
    switch (kind) {
    case K::Rd:
    case K::Rs:
    case K::Rt: {
        const uint32_t n = gpr_number(kind, instr);
        if (!known.known(n)) {
            return false;
        }
        value = known.value(n);
        return true;
    }
    case K::ImmU16:
        value = instr.imm16;
        return true;
    case K::ImmS16:
        value = static_cast<int16_t>(instr.imm16);
        return true;
    case K::Sa:
        value = instr.sa;
        return true;
    case K::Sa32:
        value = instr.sa + 32;
        return true;
    case K::Zero:
        value = 0;
        return true;
    default:
        return false;
    }
}

} // namespace

bool fold_known_binary(const BinaryOperation& op, const DecodedInstruction& instr, const KnownConstants& known,
                       int64_t& out) {
    int64_t a = 0;
    int64_t b = 0;
    if (instr.reloc_type != RelocType::R_MIPS_NONE || !operand_value(op.operands.kind1, instr, known, a) ||
        !operand_value(op.operands.kind2, instr, known, b)) {
        return false;
    }
    const auto ua = static_cast<uint64_t>(a);
    const auto ub = static_cast<uint64_t>(b);
    const bool is_signed = op.operands.wrap1 == U::SIGNED;
    const auto compare = [&](bool signed_result, bool unsigned_result) {
        return static_cast<int64_t>(is_signed ? signed_result : unsigned_result);
    };
    switch (op.op) {
    case B::ADD32:
        out = sext32(static_cast<int64_t>(ua + ub));
        return true;
    case B::SUB32:
        out = sext32(static_cast<int64_t>(ua - ub));
        return true;
    case B::ADD64:
        out = static_cast<int64_t>(ua + ub);
        return true;
    case B::SUB64:
        out = static_cast<int64_t>(ua - ub);
        return true;
    case B::AND:
        out = a & b;
        return true;
    case B::OR:
        out = a | b;
        return true;
    case B::XOR:
        out = a ^ b;
        return true;
    case B::NOR:
        out = ~(a | b);
        return true;
    case B::SLL32:
        out = sext32(static_cast<int64_t>(static_cast<uint32_t>(ua) << (ub & 31)));
        return true;
    case B::SRL32:
        out = sext32(static_cast<int64_t>(static_cast<uint32_t>(ua) >> (ub & 31)));
        return true;
    case B::SRA32:
        out = sext32(a >> (ub & 31));
        return true;
    case B::SLL64:
        out = static_cast<int64_t>(ua << (ub & 63));
        return true;
    case B::SRL64:
        out = static_cast<int64_t>(ua >> (ub & 63));
        return true;
    case B::SRA64:
        out = a >> (ub & 63);
        return true;
    case B::EQ:
        out = a == b;
        return true;
    case B::NE:
        out = a != b;
        return true;
    case B::LT:
        out = compare(a < b, ua < ub);
        return true;
    case B::LE:
        out = compare(a <= b, ua <= ub);
        return true;
    case B::GT:
        out = compare(a > b, ua > ub);
        return true;
    case B::GE:
        out = compare(a >= b, ua >= ub);
        return true;
    default:
        return false;
    }
}

namespace {

bool fold_unary(const UnaryOperation& op, const DecodedInstruction& instr, const KnownConstants& known, int64_t& out) {
    if (instr.reloc_type != RelocType::R_MIPS_NONE) {
        return false;
    }
    int64_t in = 0;
    switch (op.op) {
    case U::LUI:
        if (op.input != K::ImmU16 && op.input != K::ImmS16) {
            return false;
        }
        out = sext32(static_cast<int64_t>(static_cast<uint32_t>(instr.imm16) << 16));
        return true;
    case U::NONE:
        if (!operand_value(op.input, instr, known, in)) {
            return false;
        }
        out = in;
        return true;
    case U::S32:
    case U::CAST_INT32:
        if (!operand_value(op.input, instr, known, in)) {
            return false;
        }
        out = sext32(in);
        return true;
    default:
        return false;
    }
}

bool is_guest_call(RecordedKind kind) {
    switch (kind) {
    case RecordedKind::direct_call:
    case RecordedKind::lookup_call:
    case RecordedKind::lookup_call_register:
    case RecordedKind::symbol_call:
    case RecordedKind::event_trigger:
    case RecordedKind::syscall:
    case RecordedKind::break_:
        return true;
    default:
        return false;
    }
}

// The entities kept in the scratch registers of `regs` (bit n for jit register n).
[[gnu::always_inline]] inline EntitySet entities_homed_in(const RegisterCachePlan& plan, uint8_t regs) {
    EntitySet set;
    for (uint32_t bits = regs; bits != 0; bits &= bits - 1) {
        if (const uint32_t e = plan.entity_in[static_cast<uint32_t>(__builtin_ctz(bits))]; e != kNoHome) {
            set.add(e);
        }
    }
    return set;
}

EntitySet context_entities() {
    static const EntitySet entities = [] {
        EntitySet set;
        for (uint32_t e = 1; e < kHiEntity; ++e) {
            set.add(e);
        }
        return set;
    }();
    return entities;
}

// `v` holding n default records, reusing its storage: the records are plain bits, zero by
// default (or every byte `byte`: all ones for a "none" of UINT32_MAX), so they are cleared in
// one go rather than one by one.
template <typename T>
[[gnu::always_inline]] inline void reset_records(std::vector<T>& v, std::size_t n, uint8_t byte = 0) {
    static_assert(std::is_trivially_copyable_v<T>);
    v.resize(n);
    if (n != 0) {
        std::memset(static_cast<void*>(v.data()), byte, n * sizeof(T));
    }
}

} // namespace

void control_flow(const RecordedFunction& f, ControlFlow& b) {
    const std::size_t n = f.ops.size();
    b.first.clear();
    b.last.clear();
    b.block_of.resize(n);
    // A block begins at a label or a branch's end, and after a jump, switch, return or branch.
    constexpr uint32_t begins = kind_bit(RecordedKind::label) | kind_bit(RecordedKind::branch_end);
    constexpr uint32_t ends = kind_bit(RecordedKind::goto_) | kind_bit(RecordedKind::switch_) |
                              kind_bit(RecordedKind::return_) | kind_bit(RecordedKind::branch_open);
    static_assert(static_cast<uint32_t>(RecordedKind::jump_register_copy) < 32);
    uint32_t after = ends; // the first operation begins a block
    uint32_t* const block_of = b.block_of.data();
    uint32_t block = UINT32_MAX; // the block of operation i, once it has one
    const RecordedOp* const ops = f.ops.data();
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t kind = kind_bit(ops[i].kind);
        const bool leader = ((begins & kind) | (after & ends)) != 0;
        after = kind;
        if (leader) {
            if (i != 0) {
                b.last.push_back(static_cast<uint32_t>(i - 1));
            }
            b.first.push_back(static_cast<uint32_t>(i));
            ++block;
        }
        block_of[i] = block;
    }
    if (n != 0) {
        b.last.push_back(static_cast<uint32_t>(n - 1));
    }
    const auto count = static_cast<uint32_t>(b.first.size());
    const auto block_of_label = [&](uint32_t occurrence) { return b.block_of[f.label_positions[occurrence]]; };
    // Successors in one array, block after block; predecessors gathered from them by counting.
    reset_records(b.succ_start, count + 1);
    b.succ.clear();
    bool loops = false; // some block jumps back to itself or an earlier one
    for (uint32_t block = 0; block < count; ++block) {
        b.succ_start[block] = static_cast<uint32_t>(b.succ.size());
        const RecordedOp& op = f.ops[b.last[block]];
        switch (op.kind) {
        case RecordedKind::goto_:
            b.succ.push_back(block_of_label(op.a));
            loops = loops || b.succ.back() <= block;
            break;
        case RecordedKind::switch_:
            for (const uint32_t occurrence : f.switches[op.a].entry_labels) {
                b.succ.push_back(block_of_label(occurrence));
                loops = loops || b.succ.back() <= block;
            }
            break;
        case RecordedKind::return_:
            break;
        case RecordedKind::branch_open:
            b.succ.push_back(block + 1);
            b.succ.push_back(b.block_of[op.a]);
            loops = loops || b.succ.back() <= block;
            break;
        default:
            if (block + 1 < count) {
                b.succ.push_back(block + 1);
            }
            break;
        }
    }
    b.succ_start[count] = static_cast<uint32_t>(b.succ.size());
    b.loops = loops;
    reset_records(b.pred_start, count + 1);
    for (const uint32_t s : b.succ) {
        ++b.pred_start[s + 1];
    }
    for (uint32_t block = 0; block < count; ++block) {
        b.pred_start[block + 1] += b.pred_start[block];
    }
    b.pred.resize(b.succ.size());
    b.fill_.assign(b.pred_start.begin(), b.pred_start.end() - 1);
    for (uint32_t block = 0; block < count; ++block) {
        for (const uint32_t s : b.successors(block)) {
            b.pred[b.fill_[s]++] = block;
        }
    }
}

namespace {

// A guest call or an exit: what the context holds is seen (and, after a call, changed).
[[gnu::always_inline]] inline bool reads_context(Barrier barrier) {
    constexpr uint32_t context_barriers =
        (1u << static_cast<uint32_t>(Barrier::guest_call)) | (1u << static_cast<uint32_t>(Barrier::exit));
    return (context_barriers >> static_cast<uint32_t>(barrier)) & 1;
}

// Liveness before an operation from liveness after it. `observed` counts what calls and
// exits may read from the context; otherwise a call redefines the guest registers (they
// are read again from the context after it).
[[gnu::always_inline]] inline EntitySet live_before(const OpEffects& fx, EntitySet live, const EntitySet& context,
                                                    bool observed) {
    live -= fx.full_writes;
    live |= fx.late_reads;
    if (reads_context(fx.barrier)) {
        if (observed) {
            live |= context;
        } else {
            live -= context;
        }
    }
    live |= fx.reads;
    return live;
}

} // namespace

namespace {

// What operation `op` does to the values `known` holds before it.
[[gnu::always_inline]] inline KnownStep known_step(const RecordedOp& op, const KnownConstants& known) {
    KnownStep step;
    const auto result = [&](uint32_t reg, bool folded) {
        step.action = folded ? KnownStep::set : KnownStep::forget;
        step.reg = static_cast<uint8_t>(reg);
    };
    switch (op.kind) {
    case RecordedKind::binary:
        if (is_gpr(op.binary.output)) {
            result(gpr_number(op.binary.output, op.instr), fold_binary(op.binary, op.instr, known, step.value));
        }
        break;
    case RecordedKind::unary:
        if (is_gpr(op.unary.output)) {
            result(gpr_number(op.unary.output, op.instr), fold_unary(op.unary, op.instr, known, step.value));
        }
        break;
    case RecordedKind::status_read:
    case RecordedKind::get_cop1_cs:
        result(op.a, false);
        break;
    default:
        if (is_guest_call(op.kind)) {
            step.action = KnownStep::forget_all;
        }
        break;
    }
    return step;
}

// The effects of operation `op` of `function`, with what is known before it; returns its
// known_step (worked out in the same dispatch).
[[gnu::always_inline]] inline KnownStep effects_of(const RecordedFunction& function, const RecordedOp& op,
                                                   const KnownConstants& known, OpEffects& fx) {
    KnownStep step;
    // Field by field: plain stores (a whole-record clear becomes a string operation).
    fx.reads = {};
    fx.barrier = Barrier::none;
    fx.late_reads = {};
    fx.writes = {};
    fx.full_writes = {};
    fx.excluded = {};
    fx.pure = false;
    fx.clobbers = 0;
    fx.kind = op.kind;
    const DecodedInstruction& instr = op.instr;
    switch (op.kind) {
    case RecordedKind::binary: {
        const BinaryOperation& b = op.binary;
        const bool gpr_output = is_gpr(b.output);
        const uint32_t output = gpr_output ? gpr_number(b.output, instr) : 0;
        if (gpr_output) {
            step.action = fold_binary(b, instr, known, step.value) ? KnownStep::set : KnownStep::forget;
            step.reg = static_cast<uint8_t>(output);
            if (output == 0) {
                break; // writes nothing
            }
        }
        add_read(fx, fx.reads, b.operands.kind1, instr, known);
        add_read(fx, fx.reads, b.operands.kind2, instr, known);
        const bool unaligned = is_unaligned_load(b.op);
        if (unaligned) {
            // The loaded bytes are merged into the register's old value.
            add_read(fx, fx.late_reads, b.output, instr, known);
        }
        bool whole = true;
        if (gpr_output) { // replaces the whole register
            fx.writes.add_low(output);
            fx.full_writes.add_low(output);
        } else {
            whole = add_write(fx, b.output, instr) && writes_whole(b.output);
            if (is_odd_word(b.output, instr)) {
                fx.clobbers |= reg_bit(jit::R1);
            }
        }
        fx.pure = whole && !is_load(b.op) && instr.reloc_type == RelocType::R_MIPS_NONE;
        if (unaligned) {
            fx.clobbers |= reg_bit(jit::R1) | reg_bit(jit::R2);
        }
        break;
    }
    case RecordedKind::unary: {
        const UnaryOperation& u = op.unary;
        if (is_gpr(u.output)) {
            step.action = fold_unary(u, instr, known, step.value) ? KnownStep::set : KnownStep::forget;
            step.reg = static_cast<uint8_t>(gpr_number(u.output, instr));
        }
        if (writes_gpr_zero(u.output, instr)) {
            break;
        }
        add_read(fx, fx.reads, u.input, instr, known);
        const bool calls = unary_calls_helper(u.op);
        if (calls) {
            fx.barrier = Barrier::helper_call;
        }
        const bool whole = add_write(fx, u.output, instr) && writes_whole(u.output);
        fx.pure = whole && !calls && instr.reloc_type == RelocType::R_MIPS_NONE;
        if (is_odd_word(u.output, instr) || is_odd_word(u.input, instr)) {
            fx.clobbers |= reg_bit(jit::R2);
        }
        if (instr.reloc_type != RelocType::R_MIPS_NONE) {
            fx.clobbers |= reg_bit(jit::R1);
        }
        break;
    }
    case RecordedKind::store:
        add_read(fx, fx.reads, op.store.value, instr, known);
        add_gpr_read(fx.reads, instr.rs, known);
        if (is_odd_word(op.store.value, instr)) {
            fx.clobbers |= reg_bit(jit::R1);
        }
        if (op.store.op == StoreOpKind::SDL || op.store.op == StoreOpKind::SDR || op.store.op == StoreOpKind::SWL ||
            op.store.op == StoreOpKind::SWR) {
            fx.clobbers |= reg_bit(jit::R1) | reg_bit(jit::R2) | reg_bit(jit::R3);
        }
        break;
    case RecordedKind::mul_div:
        add_gpr_read(fx.reads, op.instr.rs, known);
        add_gpr_read(fx.reads, op.instr.rt, known);
        fx.writes.add(kHiEntity);
        fx.writes.add(kLoEntity);
        fx.full_writes.add(kHiEntity);
        fx.full_writes.add(kLoEntity);
        fx.clobbers = reg_bit(jit::R1);
        if (op.id == mips::InstrId::ddiv) {
            fx.clobbers |= reg_bit(jit::R2) | reg_bit(jit::R3);
        }
        break;
    case RecordedKind::branch_open:
        add_read(fx, fx.reads, op.branch.operands.kind1, instr, known);
        add_read(fx, fx.reads, op.branch.operands.kind2, instr, known);
        break;
    case RecordedKind::switch_:
        if (!function.switches[op.a].reads_copy) {
            add_gpr_read(fx.reads, function.switches[op.a].reg, known);
        }
        if (function.switches[op.a].relocatable) {
            fx.clobbers = reg_bit(jit::R1); // the section's address
        }
        break;
    case RecordedKind::jump_register_copy:
        add_gpr_read(fx.reads, op.a, known);
        break;
    case RecordedKind::lookup_call_register:
        if (op.b == 0) {
            add_gpr_read(fx.reads, op.a, known);
        }
        fx.barrier = Barrier::guest_call;
        step.action = KnownStep::forget_all;
        break;
    case RecordedKind::status_read:
    case RecordedKind::get_cop1_cs:
        step.action = KnownStep::forget;
        step.reg = static_cast<uint8_t>(op.a);
        fx.barrier = Barrier::helper_call;
        if (op.a != 0) {
            fx.writes.add(op.a);
            fx.full_writes.add(op.a);
        }
        break;
    case RecordedKind::status_write:
    case RecordedKind::set_cop1_cs:
        add_gpr_read(fx.reads, op.a, known);
        fx.barrier = Barrier::helper_call;
        break;
    case RecordedKind::pause_self:
        fx.barrier = Barrier::helper_call;
        break;
    case RecordedKind::return_:
        fx.barrier = Barrier::exit;
        break;
    default:
        if (is_guest_call(op.kind)) {
            fx.barrier = Barrier::guest_call;
            step.action = KnownStep::forget_all;
        }
        break;
    }
    fx.plain = (fx.barrier == Barrier::none) & (fx.clobbers == 0) & (op.kind != RecordedKind::switch_);
    return step;
}

} // namespace

void analyze_operations(const RecordedFunction& function, const ControlFlow& flow, KnownAtJoins& joins,
                        std::vector<OpEffects>& effects) {
    const std::size_t n = function.ops.size();
    effects.resize(n);     // effects_of fills every record
    joins.steps.resize(n); // and the walk that works them out every step
    static_assert(KnownAtJoins::kNoBlock == UINT32_MAX);
    reset_records(joins.block_of_op, n, 0xFF);
    if (n == 0) {
        joins.at_block.clear();
        return;
    }
    const ControlFlow& blocks = flow;
    const std::size_t count = blocks.first.size();
    for (uint32_t b = 0; b < count; ++b) {
        joins.block_of_op[blocks.first[b]] = b;
    }
    // Values are read only under their known bits, and a block's out only once it is
    // visited: the records need no clearing beyond that.
    joins.at_block.resize(count);
    for (KnownValues& v : joins.at_block) {
        v.known = 0;
    }
    std::vector<KnownValues>& out = joins.out_;
    out.resize(count);
    std::vector<uint8_t>& visited = joins.visited_;
    reset_records(visited, count);
    // Without a jump back every block's predecessors come before it: one pass settles all,
    // and it sees each operation with what is known before it, so it works out the effects
    // on the way. With loops they wait until the joins are settled.
    const bool loops = blocks.loops;
    KnownConstants walk;
    // Through local pointers: the records' byte-sized stores could otherwise change the
    // vectors' own pointers, as far as the compiler knows.
    const RecordedOp* const ops = function.ops.data();
    OpEffects* const fxs = effects.data();
    KnownStep* const steps = joins.steps.data();
    const auto walk_block = [&](uint32_t b, const KnownValues& in) -> const KnownValues& {
        walk.set_values(in);
        const uint32_t last = blocks.last[b];
        if (loops) {
            for (uint32_t i = blocks.first[b]; i <= last; ++i) {
                walk.apply(known_step(ops[i], walk));
            }
        } else {
            for (uint32_t i = blocks.first[b]; i <= last; ++i) {
                const KnownStep step = effects_of(function, ops[i], walk, fxs[i]);
                steps[i] = step;
                walk.apply(step);
            }
        }
        return walk.values();
    };
    // Blocks not yet visited bring no knowledge to a join (they can only take some away
    // later), so a loop starts from what its entry path knows and loses what changes in it.
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t b = 0; b < count; ++b) {
            // Built in place; a block no visited block reaches keeps it empty.
            KnownValues& in = joins.at_block[b];
            if (b != 0) {
                bool any = false;
                for (const uint32_t p : blocks.predecessors(b)) {
                    if (!visited[p]) {
                        continue;
                    }
                    if (!any) {
                        in.assign(out[p]);
                        any = true;
                        continue;
                    }
                    uint32_t keep = in.known & out[p].known;
                    for (uint32_t bits = keep; bits != 0; bits &= bits - 1) {
                        const auto r = static_cast<uint32_t>(__builtin_ctz(bits));
                        if (in.values[r] != out[p].values[r]) {
                            keep &= ~(uint32_t{1} << r);
                        }
                    }
                    in.known = keep;
                }
                if (!any) {
                    // Reached by no visited block yet (or never: then nothing is known).
                    if (!loops) {
                        walk_block(b, in);
                    }
                    continue;
                }
            }
            const KnownValues& result = walk_block(b, in);
            bool same = visited[b] && result.known == out[b].known;
            for (uint32_t bits = same ? result.known : 0; bits != 0 && same; bits &= bits - 1) {
                const auto r = static_cast<uint32_t>(__builtin_ctz(bits));
                same = result.values[r] == out[b].values[r];
            }
            if (!same) {
                out[b].assign(result);
                visited[b] = 1;
                changed = loops;
            }
        }
    }
    if (loops) {
        KnownConstants known(&joins);
        for (std::size_t i = 0; i < n; ++i) {
            known.before(i);
            joins.steps[i] = effects_of(function, ops[i], known, fxs[i]);
            known.apply(joins.steps[i]);
        }
    }
}

namespace {

// The operations whose result the emitter may leave as a low word (low_word_operation).
bool low_word_kind(BinaryOpKind kind) {
    return kind == BinaryOpKind::ADD32 || kind == BinaryOpKind::SUB32 || kind == BinaryOpKind::SLL32 ||
           kind == BinaryOpKind::SRL32;
}

[[gnu::always_inline]] inline bool is_low_word_operation(const RecordedOp& op) {
    return op.kind == RecordedKind::binary && op.instr.reloc_type == RelocType::R_MIPS_NONE &&
           low_word_kind(op.binary.op);
}

} // namespace

bool low_word_operation(const RecordedOp& op) {
    return is_low_word_operation(op);
}

namespace {

constexpr uint32_t kSp = LiveGeneratorState::kStackPointer;

// Operation `op`'s part in giving sp back (gives_stack_pointer_back): false where it calls
// other guest code than by a direct call, returns with sp moved, or writes sp otherwise than
// by adding an immediate to it (`moved` follows sp's move from the entry, mod 2^32). Only
// calls, exits and writes of sp need asking.
[[gnu::always_inline]] inline bool keeps_stack_move(const RecordedOp& op, const OpEffects& fx, uint32_t& moved) {
    if (fx.barrier == Barrier::guest_call && op.kind != RecordedKind::direct_call) {
        return false;
    }
    if (op.kind == RecordedKind::return_ && moved != 0) {
        return false;
    }
    if (fx.writes.contains(kSp)) {
        const BinaryOperation& add = op.binary;
        if (op.kind != RecordedKind::binary || (add.op != BinaryOpKind::ADD32 && add.op != BinaryOpKind::ADD64) ||
            add.output != OperandKind::Rt || op.instr.rt != kSp || add.operands.kind1 != OperandKind::Rs ||
            op.instr.rs != kSp || add.operands.kind2 != OperandKind::ImmS16 || add.operands.wrap1 != UnaryOpKind::NONE ||
            add.operands.wrap2 != UnaryOpKind::NONE || op.instr.reloc_type != RelocType::R_MIPS_NONE) {
            return false;
        }
        moved += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(op.instr.imm16)));
    }
    return true;
}

[[gnu::always_inline]] inline bool asks_stack_move(const OpEffects& fx) {
    return fx.barrier != Barrier::none || fx.writes.contains(kSp);
}

// The end of block b in giving sp back: false where the block runs off the end of the
// function or a path brings sp moved otherwise than another did. Its successors not reached
// before find sp moved by `moved`; `changed` tells whether one of them comes before b.
[[gnu::always_inline]] inline bool passes_stack_move(const RecordedFunction& function, const ControlFlow& flow,
                                                    uint32_t b, uint32_t moved, RegisterCachePlan::Scratch& work,
                                                    bool& changed) {
    const auto successors = flow.successors(b);
    if (successors.empty() && !ends_stretch(function.ops[flow.last[b]].kind)) {
        return false; // runs off the end of the function
    }
    for (const uint32_t next : successors) {
        if (work.stack_reached[next] == 0) {
            work.stack_reached[next] = 1;
            work.stack_moved_in[next] = moved;
            // Without a jump back, blocks come after their predecessors: one pass.
            changed = changed || next <= b;
        } else if (work.stack_moved_in[next] != moved) {
            return false;
        }
    }
    return true;
}

// How far each block finds sp moved from the entry (mod 2^32), once some path reaches it:
// nothing reached but the entry.
void start_stack_moves(std::size_t block_count, RegisterCachePlan::Scratch& work) {
    reset_records(work.stack_moved_in, block_count);
    reset_records(work.stack_reached, block_count);
    work.stack_reached[0] = 1;
}

} // namespace

bool gives_stack_pointer_back(const RecordedFunction& function, const ControlFlow& flow,
                              std::span<const OpEffects> effects, RegisterCachePlan::Scratch& work) {
    const auto block_count = static_cast<uint32_t>(flow.first.size());
    if (block_count == 0) {
        return false;
    }
    start_stack_moves(block_count, work);
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t b = 0; b < block_count; ++b) {
            if (work.stack_reached[b] == 0) {
                continue;
            }
            uint32_t moved = work.stack_moved_in[b];
            for (uint32_t i = flow.first[b]; i <= flow.last[b]; ++i) {
                if (asks_stack_move(effects[i]) && !keeps_stack_move(function.ops[i], effects[i], moved)) {
                    return false;
                }
            }
            if (!passes_stack_move(function, flow, b, moved, work, changed)) {
                return false;
            }
        }
    }
    return true;
}

uint32_t register_tested(const RecordedOp& branch) {
    const OperandPair& b = branch.branch.operands;
    if ((branch.branch.op != B::EQ && branch.branch.op != B::NE) || b.wrap1 != U::NONE || b.wrap2 != U::NONE ||
        branch.instr.reloc_type != RelocType::R_MIPS_NONE) {
        return 0;
    }
    const auto reg_of = [&](OperandKind kind) { return is_gpr(kind) ? gpr_number(kind, branch.instr) : 0u; };
    const auto zero = [&](OperandKind kind) { return kind == K::Zero || (is_gpr(kind) && reg_of(kind) == 0); };
    if (zero(b.kind2)) {
        return reg_of(b.kind1);
    }
    return zero(b.kind1) ? reg_of(b.kind2) : 0;
}

namespace {

// A set-on-compare into `reg` that a branch can make itself: an integer compare of
// operands other than `reg`.
bool is_fusable_compare(const RecordedOp& op, uint32_t reg) {
    if (op.kind != RecordedKind::binary) {
        return false;
    }
    const BinaryOperation& c = op.binary;
    const auto names_reg = [&](OperandKind kind) { return is_gpr(kind) && gpr_number(kind, op.instr) == reg; };
    return c.op >= B::EQ && c.op <= B::GE && names_reg(c.output) && !names_reg(c.operands.kind1) &&
           !names_reg(c.operands.kind2) && op.instr.reloc_type == RelocType::R_MIPS_NONE &&
           !is_u32l(c.operands.kind1) && !is_u32l(c.operands.kind2);
}

} // namespace

namespace {

// Per direct call (work.unflushed): the registers its write-back may leave out, those of
// kCallerScratchRegisters that the callee does not read before writing them and either
// writes on every path or nothing after the call sees (the caller writes them again before
// any read, call or exit). Those nothing sees are not read again either (work.unreloaded).
void leave_unread_registers_to_callees(const RecordedFunction& function, const RegisterCachePlan& plan,
                                       RegisterCachePlan::Scratch& work) {
    const auto reads_of = [&](uint32_t callee) {
        return callee < plan.entry_reads_of.size() ? plan.entry_reads_of[callee] : kCallerScratchRegisters;
    };
    // A recursive call: the function itself reads what its own code and its other callees do.
    uint32_t own = plan.own_entry_reads;
    for (const auto& [i, seen] : work.calls_observing) {
        if (function.ops[i].a != function.index) {
            own |= reads_of(function.ops[i].a);
        }
    }
    const auto writes_of = [&](uint32_t callee) {
        return callee == function.index      ? plan.own_must_writes
               : callee < plan.must_writes_of.size() ? plan.must_writes_of[callee]
                                                      : 0u;
    };
    // Only the direct calls' records are written, and only theirs are read.
    work.unflushed.resize(function.ops.size());
    work.unreloaded.resize(function.ops.size());
    for (const auto& [i, seen] : work.calls_observing) {
        work.unflushed[i] = {};
        work.unreloaded[i] = {};
        const uint32_t callee = function.ops[i].a;
        const uint32_t unread = kCallerScratchRegisters & ~(callee == function.index ? own : reads_of(callee));
        const uint32_t unseen = unread & ~seen;
        for (uint32_t b = unread & (~seen | writes_of(callee)); b != 0; b &= b - 1) {
            const auto e = static_cast<uint32_t>(__builtin_ctz(b));
            work.unflushed[i].add(e);
            if ((unseen >> e) & 1) {
                work.unreloaded[i].add(e);
            }
        }
    }
}

} // namespace

void plan_register_cache(const RecordedFunction& function, const ControlFlow& flow, std::span<OpEffects> effects,
                         RegisterCachePlan& plan) {
    const std::size_t n = function.ops.size();
    RegisterCachePlan::Scratch& work = plan.scratch;
    // Everything is planned anew; the vectors keep their storage from the last function.
    plan.homes = {};
    plan.cached = {};
    plan.caller_saved = {};
    plan.entry_loads = {};
    plan.saved_mask = 0;
    plan.needs_locals = false;
    plan.needs_rdram = true;
    static_assert(kNoCompare == UINT32_MAX);
    reset_records(plan.fused_compare, n, 0xFF);
    reset_records(plan.unread_writes, n);
    plan.entity_in.fill(kNoHome);
    reset_records(plan.flush, n);
    reset_records(plan.reload, n);
    reset_records(plan.error_flush, n);
    reset_records(plan.dead, n);
    if (n == 0) {
        return;
    }
    const EntitySet context = context_entities();
    const ControlFlow& blocks = flow;
    const std::size_t block_count = blocks.first.size();
    // Without a jump back, one pass in block order (backward for liveness, forward for what
    // is dirty) sees every block's neighbours final: the flow problems below need no second.
    const bool loops = blocks.loops;

    // Liveness as calls and exits observe it: results nobody can see are left out.
    std::vector<EntitySet>& observed_in = work.observed_in;
    reset_records(observed_in, block_count);
    const auto observed_out = [&](uint32_t block) {
        EntitySet out;
        for (const uint32_t s : blocks.successors(block)) {
            out |= observed_in[s];
        }
        return out;
    };
    const auto observe_switch = [&](uint32_t i, EntitySet& live) {
        if (effects[i].kind == RecordedKind::switch_) {
            live |= context; // its error exit reports from the context
        }
    };
    // Operations whose results nothing observes are dead. Within a block that is seen from the
    // observed liveness where the block ends, with the dead operations' reads left out.
    std::vector<std::pair<uint32_t, uint32_t>>& calls_observing = work.calls_observing;
    calls_observing.clear();
    const auto mark_dead = [&](uint32_t i, EntitySet & live) __attribute__((always_inline)) {
        const OpEffects& fx = effects[i];
        if (fx.pure && !fx.full_writes.empty() && (fx.full_writes & live).empty()) {
            plan.dead[i] = true;
            return;
        }
        if (fx.kind == RecordedKind::mul_div) {
            // mfhi after a multiply by a constant leaves lo unread, and the other way round.
            plan.unread_writes[i] = fx.full_writes - live;
        }
        observe_switch(i, live);
        live = live_before(fx, live, context, true);
    };
    // On the way, what the function may read of kCallerScratchRegisters before writing it
    // (plan.own_entry_reads): the same backward walk, but a direct call reads none of them
    // (its callee's reads are added by whoever asks) and any other call out all of them.
    std::vector<uint32_t>& entry_reads_in = work.entry_reads_in;
    reset_records(entry_reads_in, block_count);
    const auto entry_reads_out = [&](uint32_t block) {
        uint32_t out = 0;
        for (const uint32_t s : blocks.successors(block)) {
            out |= entry_reads_in[s];
        }
        return out;
    };
    const auto entry_reads_before = [&](uint32_t i, uint32_t t) __attribute__((always_inline)) {
        const OpEffects& fx = effects[i];
        t = (t & ~fx.full_writes.gpr_bits()) | fx.late_reads.gpr_bits() | fx.reads.gpr_bits();
        const RecordedKind kind = fx.kind;
        if ((fx.barrier == Barrier::guest_call && kind != RecordedKind::direct_call) || kind == RecordedKind::switch_) {
            t = kCallerScratchRegisters; // a switch's error exit reports from the context
        }
        return t; // bits outside kCallerScratchRegisters never reach those inside: masked per block
    };
    // Compares whose result only steers a branch later in the same stretch: the branch
    // compares the operands itself. Only stores may stand between (they change no register),
    // and they must not read the result. A branch ends its block; the block's observed
    // liveness and dead operations must be settled.
    const auto fuse_compare = [&](uint32_t block) __attribute__((always_inline)) {
        const std::size_t j = blocks.last[block];
        const uint32_t reg =
            j != 0 && function.ops[j].kind == RecordedKind::branch_open ? register_tested(function.ops[j]) : 0;
        if (reg == 0 || observed_out(block).contains(reg)) {
            return;
        }
        for (std::size_t i = j; i-- > blocks.first[block];) {
            if (function.ops[i].kind == RecordedKind::store && !effects[i].reads.contains(reg)) {
                continue;
            }
            if (is_fusable_compare(function.ops[i], reg) && !plan.dead[i]) {
                plan.dead[i] = true;
                plan.fused_compare[j] = static_cast<uint32_t>(i);
                OpEffects& branch = effects[j];
                branch.reads.remove(reg);
                branch.reads |= effects[i].reads;
                branch.excluded |= effects[i].excluded;
            }
            break;
        }
    };

    // Liveness of the values themselves, without the dead operations.
    std::vector<EntitySet>& live_in = work.live_in;
    reset_records(live_in, block_count);
    const auto live_out = [&](uint32_t block) {
        EntitySet out;
        for (const uint32_t s : blocks.successors(block)) {
            out |= live_in[s];
        }
        return out;
    };
    // What each call's code reads after it: noted on the way when one pass settles the
    // liveness (no loops), in a pass of its own afterwards otherwise. `each` sees every
    // operation of the block, the dead ones included. Only the records of calls, exits and
    // operations with scratch registers are written, and only theirs are read.
    std::vector<EntitySet>& live_after_call = work.live_after_call;
    live_after_call.resize(n);
    const auto walk_live = [&](std::size_t b, bool note, auto&& each) __attribute__((always_inline)) {
        EntitySet live = live_out(static_cast<uint32_t>(b));
        for (uint32_t i = blocks.last[b] + 1; i-- > blocks.first[b];) {
            each(i);
            if (plan.dead[i]) {
                continue;
            }
            const OpEffects& fx = effects[i];
            if (note) {
                if (fx.barrier != Barrier::none) {
                    live_after_call[i] = (live - fx.full_writes) | fx.late_reads;
                } else if (fx.clobbers != 0) {
                    live_after_call[i] = live;
                }
            }
            live = live_before(fx, live, context, false);
        }
        return live;
    };
    const auto no_count = [](uint32_t) {};

    // Uses, weighted by loop nesting: a jump back to an earlier block closes a loop, which
    // spans from that block to the last jump back to it.
    std::array<uint32_t, kEntityCount> uses{};
    EntitySet excluded;
    bool calls = false;
    bool copies_jump_register = false;
    // Whether the function reaches guest memory or calls out.
    bool rdram = false;
    const auto count_uses = [&](uint32_t i, uint32_t weight) __attribute__((always_inline)) {
        const OpEffects& fx = effects[i];
        excluded |= fx.excluded;
        copies_jump_register = copies_jump_register || fx.kind == RecordedKind::jump_register_copy;
        if (plan.dead[i]) {
            return;
        }
        if (fx.kind == RecordedKind::direct_call) {
            calls_observing.emplace_back(i, 0); // what it sees is filled in below
        }
        calls = calls || fx.barrier == Barrier::guest_call || fx.barrier == Barrier::helper_call;
        rdram = rdram || fx.kind == RecordedKind::store ||
                (fx.kind == RecordedKind::binary && is_load(function.ops[i].binary.op)) ||
                (fx.barrier != Barrier::none && fx.barrier != Barrier::exit);
        (fx.reads | fx.late_reads | fx.writes).for_each([&](uint32_t e) { uses[e] += weight; });
    };

    if (!loops) {
        // One backward pass settles everything, block by block: the observed liveness (the
        // dead operations are found on the way), the block's fused compare, the liveness of
        // the values, and the uses (all of weight 1).
        for (std::size_t b = block_count; b-- > 0;) {
            EntitySet live = observed_out(static_cast<uint32_t>(b));
            EntitySet live_kept = live;
            uint32_t t = entry_reads_out(static_cast<uint32_t>(b));
            for (uint32_t i = blocks.last[b] + 1; i-- > blocks.first[b];) {
                observe_switch(i, live);
                live = live_before(effects[i], live, context, true);
                mark_dead(i, live_kept);
                t = entry_reads_before(i, t);
            }
            observed_in[b] = live;
            entry_reads_in[b] = t & kCallerScratchRegisters;
            fuse_compare(static_cast<uint32_t>(b));
            live_in[b] = walk_live(b, true, [&](uint32_t i) __attribute__((always_inline)) { count_uses(i, 1); });
        }
        std::reverse(calls_observing.begin(), calls_observing.end()); // in the order of the calls
    } else {
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t b = block_count; b-- > 0;) {
                EntitySet live = observed_out(static_cast<uint32_t>(b));
                uint32_t t = entry_reads_out(static_cast<uint32_t>(b));
                for (uint32_t i = blocks.last[b] + 1; i-- > blocks.first[b];) {
                    observe_switch(i, live);
                    live = live_before(effects[i], live, context, true);
                    t = entry_reads_before(i, t);
                }
                t &= kCallerScratchRegisters;
                if (!(live == observed_in[b]) || t != entry_reads_in[b]) {
                    observed_in[b] = live;
                    entry_reads_in[b] = t;
                    changed = true;
                }
            }
        }
        for (std::size_t b = 0; b < block_count; ++b) {
            EntitySet live = observed_out(static_cast<uint32_t>(b));
            for (uint32_t i = blocks.last[b] + 1; i-- > blocks.first[b];) {
                mark_dead(i, live);
            }
        }
        for (uint32_t block = 0; block < block_count; ++block) {
            fuse_compare(block);
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t b = block_count; b-- > 0;) {
                const EntitySet live = walk_live(b, false, no_count);
                if (!(live == live_in[b])) {
                    live_in[b] = live;
                    changed = true;
                }
            }
        }
        for (std::size_t b = 0; b < block_count; ++b) {
            walk_live(b, true, no_count);
        }
        std::vector<int32_t>& depth_change = work.depth_change;
        depth_change.assign(n + 1, 0);
        std::vector<uint32_t>& loop_end = work.loop_end;
        loop_end.assign(block_count, 0);
        for (uint32_t b = 0; b < block_count; ++b) {
            for (const uint32_t s : blocks.successors(b)) {
                if (blocks.first[s] <= blocks.first[b]) {
                    loop_end[s] = std::max(loop_end[s], blocks.last[b] + 1);
                }
            }
        }
        for (uint32_t b = 0; b < block_count; ++b) {
            if (loop_end[b] != 0) {
                ++depth_change[blocks.first[b]];
                --depth_change[loop_end[b]];
            }
        }
        // kLoopWeight to the power of the nesting depth, up to three.
        static constexpr uint32_t kDepthWeights[] = {1, kLoopWeight, kLoopWeight * kLoopWeight,
                                                     kLoopWeight * kLoopWeight * kLoopWeight};
        int32_t depth = 0;
        for (std::size_t i = 0; i < n; ++i) {
            depth += depth_change[i];
            count_uses(static_cast<uint32_t>(i), depth <= 0 ? 1 : kDepthWeights[std::min(depth, 3)]);
        }
    }
    plan.own_entry_reads = block_count == 0 ? 0 : entry_reads_in[0];

    // Homes, most used first. A function that calls nothing takes the registers a call would
    // overwrite first (they need no saving in its frame).
    std::vector<uint32_t>& candidates = work.candidates;
    candidates.clear();
    for (uint32_t e = 1; e < kEntityCount; ++e) {
        if (uses[e] >= kCacheThreshold && !excluded.contains(e)) {
            candidates.push_back(e);
        }
    }
    // Few and nearly ordered: an insertion sort, which keeps equal counts in entity order.
    for (std::size_t k = 1; k < candidates.size(); ++k) {
        const uint32_t e = candidates[k];
        std::size_t j = k;
        for (; j > 0 && uses[candidates[j - 1]] < uses[e]; --j) {
            candidates[j] = candidates[j - 1];
        }
        candidates[j] = e;
    }
    // R1-R3 come last: calls pass arguments in them and a few operations need them.
    static constexpr jit::Reg kLeafHomes[] = {jit::R4, jit::R5, jit::R6, jit::S2, jit::S3,
                                              jit::S4, jit::R1, jit::R2, jit::R3};
    static constexpr jit::Reg kCallerHomes[] = {jit::S2, jit::S3, jit::S4, jit::R4, jit::R5,
                                                jit::R6, jit::R1, jit::R2, jit::R3};
    const jit::Reg* gpr_homes = calls ? kCallerHomes : kLeafHomes;
    std::size_t next_gpr = 0;
    uint32_t next_fpr = 1; // FR0 carries call arguments and results
    for (const uint32_t e : candidates) {
        RegisterCachePlan::Home& home = plan.homes[e];
        const bool is_fpr = e >= kFprEntity && e < kHiEntity;
        if (is_fpr) {
            if (next_fpr >= jit::kFloatCount) {
                continue;
            }
            home = {true, true, jit::R0, static_cast<jit::FReg>(next_fpr++)};
            plan.caller_saved.add(e);
        } else {
            if (next_gpr >= std::size(kLeafHomes)) {
                continue;
            }
            const jit::Reg r = gpr_homes[next_gpr++];
            home = {true, false, r, jit::FR0};
            plan.entity_in[static_cast<uint8_t>(r)] = e;
            if (r >= jit::S0) {
                plan.saved_mask |=
                    static_cast<uint8_t>(1u << (static_cast<uint8_t>(r) - static_cast<uint8_t>(jit::S0)));
            } else {
                plan.caller_saved.add(e);
            }
        }
        plan.cached.add(e);
    }
    // Entry loads are completed below, once it is known what may be written back unwritten.
    plan.entry_loads = plan.cached & context & live_in[0];
    plan.needs_locals = uses[kHiEntity] != 0 || uses[kLoEntity] != 0 || uses[kCondEntity] != 0 || copies_jump_register;
    plan.needs_rdram = rdram;

    const auto homed_in = [&](uint8_t regs) { return entities_homed_in(plan, regs); };
    // Entities whose home holds a value the context (or the stack slot) lacks, forward. Where
    // paths meet, an entity dirty on one of them is written back later on all of them, so on
    // the others its home must hold its value too: `joined` (what may arrive dirty at the
    // start of a block) is loaded on entry and read again after everything that overwrites
    // its home, even where nothing reads it before the next write-back.
    EntitySet joined;
    // What an operation that is not plain (OpEffects::plain) writes back and reads again, from
    // what is dirty before it (and `joined`).
    const auto record_at = [&](uint32_t i, const EntitySet& dirty) {
        const OpEffects& fx = effects[i];
        const EntitySet& after = live_after_call[i];
        switch (fx.barrier) {
        case Barrier::guest_call:
            plan.flush[i] = dirty & plan.cached & (context | (plan.caller_saved & (after | joined)));
            plan.reload[i] = plan.cached & (after | joined) & (context | plan.caller_saved);
            if (function.ops[i].kind == RecordedKind::direct_call) {
                // Left to the callee: nothing reads them before they are written again.
                plan.flush[i] -= work.unflushed[i];
                plan.reload[i] -= work.unreloaded[i];
            }
            break;
        case Barrier::helper_call:
            plan.flush[i] = dirty & plan.caller_saved & (context | after | joined);
            plan.reload[i] = plan.caller_saved & (after | joined);
            break;
        case Barrier::exit:
            plan.flush[i] = dirty & context;
            break;
        case Barrier::none: {
            // The operation reads and writes the entities kept in its scratch registers in
            // memory.
            const EntitySet homed = fx.clobbers != 0 ? homed_in(fx.clobbers) : EntitySet{};
            if (fx.clobbers != 0) {
                plan.flush[i] = dirty & homed & (context | after | joined | fx.reads | fx.late_reads);
                plan.reload[i] = homed & (after | joined);
            }
            if (function.ops[i].kind == RecordedKind::switch_) {
                plan.error_flush[i] = (dirty - homed) & context;
            }
            break;
        }
        }
    };
    const auto step_dirty = [&](uint32_t i, EntitySet& dirty) {
        if (plan.dead[i]) {
            return;
        }
        const OpEffects& fx = effects[i];
        switch (fx.barrier) {
        case Barrier::guest_call:
            dirty -= context;
            dirty -= plan.caller_saved;
            break;
        case Barrier::helper_call:
            dirty -= plan.caller_saved;
            break;
        case Barrier::exit:
            dirty = {};
            break;
        case Barrier::none:
            if (fx.clobbers != 0) {
                const EntitySet homed = homed_in(fx.clobbers);
                dirty -= homed;
                dirty |= (fx.writes & plan.cached) - homed;
                return;
            }
            break;
        }
        dirty |= fx.writes & plan.cached;
    };
    const EntitySet cached = plan.cached; // kept in registers through the walk
    std::vector<EntitySet>& dirty_out = work.dirty_out;
    reset_records(dirty_out, block_count);
    const auto dirty_in = [&](uint32_t block) {
        EntitySet in;
        for (const uint32_t p : blocks.predecessors(block)) {
            in |= dirty_out[p];
        }
        return in;
    };
    // What is dirty before each operation that records something: the last pass, which
    // changes nothing, leaves the settled values.
    std::vector<EntitySet>& dirty_before = work.dirty_before;
    dirty_before.resize(n);
    std::vector<uint32_t>& recording = work.recording;
    // On the way, what the function writes of kCallerScratchRegisters on every path to its
    // returns (plan.own_must_writes), with its direct callees' settled ones (a recursive call
    // adds nothing): per block, what every path into it has written, kReached once some path
    // has reached it.
    constexpr uint32_t kReached = 1u << 31; // ra: not one of kCallerScratchRegisters
    std::vector<uint32_t>& written_out = work.must_written_out;
    reset_records(written_out, block_count);
    uint32_t written_at_returns = 0;
    bool returns = false;
    for (bool changed = true; changed;) {
        changed = false;
        recording.clear();
        written_at_returns = kCallerScratchRegisters;
        returns = false;
        for (uint32_t b = 0; b < block_count; ++b) {
            EntitySet dirty = dirty_in(b);
            uint32_t written = b == 0 ? kReached : 0;
            for (const uint32_t p : blocks.predecessors(b)) {
                if (written_out[p] != 0) {
                    written = written == 0 ? written_out[p] : (written & written_out[p]);
                }
            }
            // What the block's operations write, in any order: added once the block is reached.
            uint32_t block_writes = 0;
            for (uint32_t i = blocks.first[b]; i <= blocks.last[b]; ++i) {
                if (plan.dead[i]) {
                    continue;
                }
                const OpEffects& fx = effects[i];
                block_writes |= fx.full_writes.gpr_bits();
                if (fx.plain) { // records nothing
                    dirty |= fx.writes & cached;
                    continue;
                }
                dirty_before[i] = dirty;
                recording.push_back(i);
                step_dirty(i, dirty);
                if (fx.barrier == Barrier::guest_call) {
                    const RecordedOp& op = function.ops[i];
                    if (op.kind == RecordedKind::direct_call && op.a != function.index &&
                        op.a < plan.must_writes_of.size()) {
                        block_writes |= plan.must_writes_of[op.a];
                    }
                }
            }
            if (written != 0) {
                written |= block_writes & kCallerScratchRegisters;
            }
            // A block no path reaches yet (written 0) adds nothing.
            const uint32_t last = blocks.last[b];
            if (written != 0 && function.ops[last].kind == RecordedKind::return_ && !plan.dead[last]) {
                written_at_returns &= written;
                returns = true;
            }
            if (!(dirty == dirty_out[b]) || written != written_out[b]) {
                dirty_out[b] = dirty;
                written_out[b] = written;
                changed = loops;
            }
        }
    }
    plan.own_must_writes = returns ? written_at_returns & kCallerScratchRegisters : 0;
    if (!calls_observing.empty()) {
        // What calls and exits may see after each direct call: the observed liveness, from
        // its block's end back to the call.
        for (auto& [call, seen] : calls_observing) {
            const uint32_t b = blocks.block_of[call];
            EntitySet live = observed_out(b);
            for (uint32_t j = blocks.last[b]; j > call; --j) {
                if (!plan.dead[j]) {
                    observe_switch(j, live);
                    live = live_before(effects[j], live, context, true);
                }
            }
            seen = live.gpr_bits();
        }
        leave_unread_registers_to_callees(function, plan, work);
    }
    for (uint32_t b = 0; b < block_count; ++b) {
        joined |= dirty_in(b);
    }
    for (const uint32_t i : recording) {
        record_at(i, dirty_before[i]);
    }

    // Of `joined`, the entry loads only what some path from the entry reads from its home (an
    // operation, a write-back) before putting a new value there: where every path writes it
    // first, that write fills the home. The same holds after a call: an entity of `joined`
    // that nothing after the call reads (its value, or its home through a write-back) before
    // it is written again needs no reload there.
    const EntitySet undecided = (plan.cached & context & joined) - plan.entry_loads;
    bool reloads_for_joins = false;
    for (const uint32_t i : recording) {
        reloads_for_joins = reloads_for_joins || !(plan.reload[i] - live_after_call[i]).empty();
    }
    if (undecided.empty() && !reloads_for_joins) {
        return;
    }
    // Backward over block b from what its successors read from their homes, calling
    // at(i, read) for each operation that records something with what is read after its call
    // and reload. Leaving out a reload whose entity is not read after it changes nothing this
    // pass sees before it.
    const auto walk_home_reads = [&](std::size_t b, auto&& at) __attribute__((always_inline)) {
        EntitySet read;
        for (const uint32_t s : blocks.successors(static_cast<uint32_t>(b))) {
            read |= work.home_read_in[s];
        }
        for (uint32_t i = blocks.last[b] + 1; i-- > blocks.first[b];) {
            if (plan.dead[i]) {
                continue;
            }
            const OpEffects& fx = effects[i];
            if (fx.plain) { // records nothing
                read -= fx.full_writes;
                read |= fx.reads | fx.late_reads;
                continue;
            }
            at(i, read);
            read -= plan.reload[i];
            if (fx.barrier == Barrier::none) {
                read -= fx.clobbers == 0 ? fx.full_writes : fx.full_writes - homed_in(fx.clobbers);
            }
            read |= fx.reads | fx.late_reads | plan.flush[i] | plan.error_flush[i];
        }
        return read;
    };
    const auto refine = [&](uint32_t i, const EntitySet& read) { plan.reload[i] &= live_after_call[i] | read; };
    const auto keep = [](uint32_t, const EntitySet&) {};
    // Without a jump back one pass settles the reads, so it also drops the reloads.
    const bool refine_on_the_way = reloads_for_joins && !loops;
    std::vector<EntitySet>& home_read_in = work.home_read_in;
    reset_records(home_read_in, block_count);
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t b = block_count; b-- > 0;) {
            const EntitySet read = refine_on_the_way ? walk_home_reads(b, refine) : walk_home_reads(b, keep);
            if (!(read == home_read_in[b])) {
                home_read_in[b] = read;
                changed = loops;
            }
        }
    }
    plan.entry_loads |= undecided & home_read_in[0];
    if (reloads_for_joins && loops) {
        for (std::size_t b = 0; b < block_count; ++b) {
            walk_home_reads(b, refine);
        }
    }
}

} // namespace N64Plixo

namespace N64Plixo {

bool sp_sign_extended_at_direct_calls(const RecordedFunction& function, const ControlFlow& flow,
                                      std::span<const OpEffects> effects, RegisterCachePlan& plan,
                                      std::vector<uint8_t>& extended) {
    const std::size_t block_count = flow.first.size();
    reset_records(extended, function.ops.size());
    // Forward, what every path brings where a block starts: 0 nothing yet (no path reached
    // it), 1 not known to be sign-extended, 2 sign-extended. The entry brings what the caller
    // passed, which may be anything.
    std::vector<uint8_t>& out = plan.scratch.sp_extended_out;
    reset_records(out, block_count);
    bool any = false;
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t b = 0; b < block_count; ++b) {
            uint8_t v = b == 0 ? 1 : 0;
            for (const uint32_t p : flow.predecessors(b)) {
                if (out[p] != 0) {
                    v = v == 0 ? out[p] : std::min(v, out[p]);
                }
            }
            if (v == 0) {
                continue;
            }
            for (uint32_t i = flow.first[b]; i <= flow.last[b]; ++i) {
                if (plan.dead[i]) {
                    continue;
                }
                const OpEffects& fx = effects[i];
                if (fx.kind == RecordedKind::direct_call) {
                    extended[i] = v == 2 ? 1 : 0;
                    any = any || v == 2;
                } else if (fx.barrier == Barrier::guest_call) {
                    v = 1; // read again from the context
                }
                if (fx.writes.contains(kSp)) {
                    v = low_word_operation(function.ops[i]) ? 2 : 1;
                }
            }
            if (v != out[b]) {
                out[b] = v;
                changed = flow.loops;
            }
        }
    }
    return any;
}

void homes_in_step_at_direct_calls(const RecordedFunction& function, const ControlFlow& flow,
                                   std::span<const OpEffects> effects, RegisterCachePlan& plan,
                                   std::vector<EntitySet>& in_step) {
    const std::size_t n = function.ops.size();
    const std::size_t block_count = flow.first.size();
    reset_records(in_step, n);
    if (block_count == 0) {
        return;
    }
    const EntitySet context = context_entities();
    const auto homed_in = [&](uint8_t regs) { return entities_homed_in(plan, regs); };
    const EntitySet cached = plan.cached; // kept in registers through the walk
    const EntitySet caller_saved = plan.caller_saved;
    // A forward pass that must hold on every path: a block's start knows what every
    // predecessor leaves (blocks not reached yet add nothing), the function's start what the
    // entry loads.
    std::vector<EntitySet>& out = plan.scratch.in_step_out;
    out.resize(block_count);
    std::vector<uint8_t>& reached = plan.scratch.in_step_reached;
    reset_records(reached, block_count);
    // Without a jump back to an earlier block one pass in block order settles everything, and
    // it may stop after the block of the last direct call (the planner's calls_observing holds
    // the function's direct calls in order).
    const bool loops = flow.loops;
    const std::vector<std::pair<uint32_t, uint32_t>>& calls = plan.scratch.calls_observing;
    if (calls.empty()) {
        return;
    }
    const std::size_t blocks_walked = loops ? block_count : flow.block_of[calls.back().first] + std::size_t{1};
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t b = 0; b < blocks_walked; ++b) {
            bool any = b == 0;
            EntitySet v = b == 0 ? plan.entry_loads : EntitySet{};
            for (const uint32_t p : flow.predecessors(b)) {
                if (!reached[p]) {
                    continue;
                }
                v = any ? (v & out[p]) : out[p];
                any = true;
            }
            if (!any) {
                continue;
            }
            for (uint32_t i = flow.first[b]; i <= flow.last[b]; ++i) {
                if (plan.dead[i]) {
                    continue;
                }
                const OpEffects& fx = effects[i];
                switch (fx.barrier) {
                case Barrier::guest_call:
                    if (fx.kind == RecordedKind::direct_call) {
                        in_step[i] = v;
                    }
                    v -= context;
                    v -= caller_saved;
                    v |= plan.reload[i];
                    break;
                case Barrier::helper_call:
                    v -= caller_saved;
                    v |= plan.reload[i];
                    break;
                case Barrier::exit:
                    v = {};
                    break;
                case Barrier::none:
                    if (fx.clobbers != 0) {
                        // Entities homed in the scratch registers it needs are written in
                        // memory and read again only where needed.
                        const EntitySet homed = homed_in(fx.clobbers);
                        v -= homed;
                        v |= plan.reload[i];
                        v |= (fx.writes & cached) - homed;
                        continue;
                    }
                    break;
                }
                v |= fx.writes & cached;
            }
            if (!reached[b] || !(v == out[b])) {
                reached[b] = 1;
                out[b] = v;
                changed = loops;
            }
        }
    }
}

} // namespace N64Plixo

namespace N64Plixo {

uint32_t copied_register(const RecordedOp& op) {
    if (op.kind != RecordedKind::binary || op.binary.op != BinaryOpKind::OR || !is_gpr(op.binary.output)) {
        return 0;
    }
    const OperandPair& operands = op.binary.operands;
    const bool copy = operands.kind1 == OperandKind::Rs && operands.kind2 == OperandKind::Rt && op.instr.rt == 0 &&
                      op.instr.reloc_type == RelocType::R_MIPS_NONE;
    return copy ? op.instr.rs : 0;
}

namespace {

// Whether an access addresses through its base register's low word alone: with a
// translator, the check of a base register's address looks at its low word, and a byte or
// half (or anything through a register kept as its low word) is reached from there (sp's
// accesses and relocated ones add the whole register).
bool base_low_word(const RecordedOp& op, bool bases_narrow) {
    return bases_narrow && op.instr.reloc_type == RelocType::R_MIPS_NONE && op.instr.rs != kSp;
}

// The integer register an operation leaves holding a sign-extended word (a known constant in
// that range, a 32-bit operation's result, a loaded word, half or byte, or a copy of a
// register in `words`), or 0.
uint32_t word_result(const RecordedOp& op, const KnownStep& step, const EntitySet& words) {
    if (step.action == KnownStep::set) {
        return step.value == static_cast<int32_t>(step.value) ? step.reg : 0;
    }
    if (op.kind != RecordedKind::binary || !is_gpr(op.binary.output)) {
        return 0;
    }
    if (low_word_operation(op)) {
        return gpr_number(op.binary.output, op.instr);
    }
    if (const uint32_t from = copied_register(op); from != 0) {
        return words.contains(from) ? gpr_number(op.binary.output, op.instr) : 0;
    }
    const BinaryOpKind kind = op.binary.op;
    const bool loads_word = kind == BinaryOpKind::MEM_W || kind == BinaryOpKind::MEM_H ||
                            kind == BinaryOpKind::MEM_HU || kind == BinaryOpKind::MEM_B || kind == BinaryOpKind::MEM_BU;
    return loads_word ? gpr_number(op.binary.output, op.instr) : 0;
}

} // namespace

namespace {

// low_words_to_extend past its quick answers.
[[gnu::noinline]] EntitySet low_words_read_whole(const RecordedOp& op, std::size_t index, const OpEffects& fx,
                                                 const RegisterCachePlan& plan, const EntitySet& low_words,
                                                 bool bases_narrow) {
    EntitySet reads = fx.reads | fx.late_reads;
    switch (op.kind) {
    case RecordedKind::label:
    case RecordedKind::goto_:
    case RecordedKind::branch_end:
        // Paths inside the function carry low words: where they meet, the block's start
        // takes what analyze_low_words found.
        return {};
    case RecordedKind::branch_open:
        // A compare of registers that all hold their low word looks at those words (a known
        // operand outside the words' range makes the emitter extend them there).
        return (reads - low_words).empty() ? EntitySet{} : low_words & reads;
    case RecordedKind::store: {
        const StoreOpKind kind = op.store.op;
        const bool word = kind == StoreOpKind::SW || kind == StoreOpKind::SH || kind == StoreOpKind::SB;
        const bool whole = word || kind == StoreOpKind::SD || kind == StoreOpKind::SWC1 || kind == StoreOpKind::SDC1;
        // A word, half or byte store writes the low bits of its value; the address needs
        // the whole base register, but through a translator's check (bases_narrow).
        const bool base_low = whole && base_low_word(op, bases_narrow);
        if (word && is_gpr(op.store.value) && (gpr_number(op.store.value, op.instr) != op.instr.rs || base_low)) {
            reads.remove(gpr_number(op.store.value, op.instr));
        }
        if (base_low) {
            reads.remove(op.instr.rs);
        }
        break;
    }
    case RecordedKind::mul_div:
        // mult and multu take the low words of their operands.
        if (op.id == mips::InstrId::mult || op.id == mips::InstrId::multu) {
            reads = {};
        }
        break;
    case RecordedKind::binary: {
        const BinaryOpKind kind = op.binary.op;
        const bool access = kind == BinaryOpKind::LD || (kind >= BinaryOpKind::MEM_W && kind <= BinaryOpKind::MEM_BU);
        if (access && op.binary.operands.kind1 == OperandKind::Rs && base_low_word(op, bases_narrow)) {
            reads.remove(op.instr.rs);
        }
        // A copy into a home register is made sign-extended from the low word.
        if (const uint32_t from = copied_register(op);
            from != 0 && plan.cached.contains(gpr_number(op.binary.output, op.instr)) &&
            !plan.homes[gpr_number(op.binary.output, op.instr)].is_float) {
            reads.remove(from);
        }
        break;
    }
    case RecordedKind::unary:
        break;
    default:
        // Anything else may hand the registers to other code or leave the function.
        return low_words;
    }
    if (fx.barrier != Barrier::none) {
        return low_words;
    }
    if (fx.clobbers != 0) {
        // The entities kept in the scratch registers it needs go to memory meanwhile.
        reads |= entities_homed_in(plan, fx.clobbers) | plan.flush[index];
    }
    return low_words & reads;
}

} // namespace

EntitySet low_words_to_extend(const RecordedOp& op, std::size_t index, const OpEffects& fx,
                              const RegisterCachePlan& plan, const EntitySet& low_words, bool bases_narrow) {
    // The quick answers, without a frame: nothing narrow, an operation that takes low words,
    // a label or jump inside the function, or a plain data operation that reads none of them.
    constexpr uint32_t inside =
        kind_bit(RecordedKind::label) | kind_bit(RecordedKind::goto_) | kind_bit(RecordedKind::branch_end);
    constexpr uint32_t data = kind_bit(RecordedKind::binary) | kind_bit(RecordedKind::unary) |
                              kind_bit(RecordedKind::store) | kind_bit(RecordedKind::mul_div);
    const uint32_t kind = kind_bit(fx.kind);
    if (low_words.empty() || (kind & inside) != 0 || is_low_word_operation(op) ||
        ((kind & data) != 0 && fx.plain && (low_words & (fx.reads | fx.late_reads)).empty())) {
        return {};
    }
    return low_words_read_whole(op, index, fx, plan, low_words, bases_narrow);
}

uint32_t low_word_result(const RecordedOp& op, const RegisterCachePlan& plan) {
    // Relocated operands too: the emitter leaves every such result as a low word.
    if (op.kind != RecordedKind::binary || !low_word_kind(op.binary.op) || !is_gpr(op.binary.output)) {
        return 0;
    }
    const uint32_t reg = gpr_number(op.binary.output, op.instr);
    return reg != 0 && plan.cached.contains(reg) && !plan.homes[reg].is_float ? reg : 0;
}

void analyze_low_words(const RecordedFunction& function, const ControlFlow& flow, std::span<const OpEffects> effects,
                       std::span<const KnownStep> known_steps, const RegisterCachePlan& plan, bool bases_narrow,
                       LowWordsAtBlocks& low_words) {
    const std::size_t block_count = flow.first.size();
    std::vector<EntitySet>& at_block = low_words.at_block;
    reset_records(at_block, block_count);
    // Only loops gain much from low words kept where paths meet: a function without a jump
    // back, or without any operation leaving a low word, extends them before every jump.
    if (!flow.loops) {
        return;
    }
    std::vector<EntitySet>& out = low_words.out_;
    reset_records(out, block_count);
    std::vector<uint8_t>& reached = low_words.reached_;
    reset_records(reached, block_count);
    EntitySet producible; // the registers some operation may leave as a low word
    for (std::size_t i = 0; i < function.ops.size(); ++i) {
        if (const uint32_t reg = plan.dead[i] ? 0 : low_word_result(function.ops[i], plan); reg != 0) {
            producible.add(reg);
        }
    }
    if (producible.empty()) {
        return;
    }
    // Where a register is read whole before it is written again on some path from a block
    // on (a barrier reads them all), it is extended there if it arrives narrow.
    std::vector<EntitySet>& use = low_words.use_;
    std::vector<EntitySet>& kill = low_words.kill_;
    std::vector<EntitySet>& demand = low_words.demand_;
    reset_records(use, block_count);
    reset_records(kill, block_count);
    reset_records(demand, block_count);
    for (uint32_t b = 0; b < block_count; ++b) {
        for (uint32_t i = flow.last[b] + 1; i-- > flow.first[b];) {
            if (!plan.dead[i]) {
                use[b] -= effects[i].writes;
                use[b] |= low_words_to_extend(function.ops[i], i, effects[i], plan, producible, bases_narrow);
                kill[b] |= effects[i].writes;
            }
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t b = block_count; b-- > 0;) {
            EntitySet d;
            for (const uint32_t next : flow.successors(b)) {
                d |= demand[next];
            }
            d -= kill[b];
            d |= use[b];
            if (!(d == demand[b])) {
                demand[b] = d;
                changed = true;
            }
        }
    }
    // What the paths bring (blocks not reached yet add nothing, as in analyze_operations): a
    // block takes as low words the registers that every path into it leaves so. A path that
    // brings more extends them before it jumps, so a register set before a loop and read whole
    // in it is not extended again on every round. A block also takes those that some path
    // leaves narrow, every other path leaves holding a sign-extended word (which holds its low
    // word too: nothing to extend there), and no path on from it reads whole before writing
    // them again: so a register a loop keeps narrow, set before it by any operation that
    // leaves such a word, stays narrow on every round. The union need not settle like a plain
    // intersection does: the sweeps are bounded, and where they did not settle no block takes
    // low words from its paths (every path extends what its target does not take).
    std::vector<EntitySet>& out_words = low_words.out_words_;
    reset_records(out_words, block_count);
    const uint32_t sweep_limit = 2 * block_count + 8;
    bool changed = true;
    for (uint32_t sweep = 0; changed && sweep < sweep_limit; ++sweep) {
        changed = false;
        for (uint32_t b = 0; b < block_count; ++b) {
            bool any = b == 0;
            EntitySet v;
            EntitySet words;
            EntitySet some;
            for (const uint32_t p : flow.predecessors(b)) {
                if (reached[p]) {
                    v = any ? (v & out[p]) : out[p];
                    words = any ? (words & out_words[p]) : out_words[p];
                    some |= out[p];
                    any = true;
                }
            }
            if (!any) {
                continue;
            }
            v |= (words & some) - demand[b];
            // A register whose value nothing reads before it is written again may arrive in
            // any form. Such a register that stays untouched is as free where the block ends,
            // so the walk below follows only the others.
            at_block[b] = v | (producible - plan.scratch.observed_in[b]);
            for (uint32_t i = flow.first[b]; i <= flow.last[b]; ++i) {
                if (plan.dead[i]) {
                    continue;
                }
                const RecordedOp& op = function.ops[i];
                if (!v.empty()) {
                    v -= low_words_to_extend(op, i, effects[i], plan, v, bases_narrow);
                    v -= effects[i].writes;
                }
                const uint32_t word = word_result(op, i < known_steps.size() ? known_steps[i] : KnownStep{}, words);
                words -= effects[i].writes;
                if (const uint32_t reg = low_word_result(op, plan); reg != 0) {
                    v.add(reg);
                    words.add(reg);
                } else if (word != 0) {
                    words.add(word);
                }
            }
            if (!reached[b] || !(v == out[b]) || !(words == out_words[b])) {
                reached[b] = 1;
                out[b] = v;
                out_words[b] = words;
                changed = true;
            }
        }
    }
    if (changed) {
        for (uint32_t b = 0; b < block_count; ++b) {
            at_block[b] = producible - plan.scratch.observed_in[b];
        }
    }
}

} // namespace N64Plixo
