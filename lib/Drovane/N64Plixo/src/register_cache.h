// Which guest registers a generated function keeps in host registers, and where it writes
// them back to the context and reads them again. This is the only place that decides it:
// the data operations only ask for an entity's operand, and the generator asks, at every
// call and return, for the code that keeps the context and the host registers in step.
//
// Each cached entity has one home register for the whole function. Its memory home is its
// context slot (guest registers, which calls and the runtime read and write) or a slot of
// the function's own stack (hi, lo and the condition bit, which no callee sees). The plan
// follows the function's control flow:
// - on entry, an entity is loaded only when it is read before it is written;
// - before anything that reads the context (guest calls, natives, hooks, events, syscalls,
//   breaks, switch errors, returns) every entity written since it was last in step is
//   written back;
// - after a call, an entity is read again only when the code after the call reads it, or
//   when it may arrive dirty where paths meet (it is then also loaded on entry, unless every
//   path from the entry writes it before reading its home): a later write-back must find
//   its value in its home on every path;
// - around calls of helpers that read no guest register, only the homes the host call
//   convention lets the helper overwrite are saved and restored;
// - the few operations that need scratch registers which may be homes (division, unaligned
//   accesses, jump tables, odd single registers) find the entities kept there in memory:
//   those are written back before and read again after, like around a call.
// Odd floating-point registers read or written as 32-bit words go through the context's
// f_odd pointer, which may alias either half of a slot: the slots they may reach stay in
// memory in that function.
#pragma once

#include "live_function.h"
#include "operand_kinds.h"

#include <jit/compiler.h>

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace N64Plixo {

// Entities: integer register n (0-31), floating-point slot n (32 + n), hi, lo and the
// floating-point condition bit.
inline constexpr uint32_t kFprEntity = 32;
inline constexpr uint32_t kHiEntity = 64;
inline constexpr uint32_t kLoEntity = 65;
inline constexpr uint32_t kCondEntity = 66;
inline constexpr uint32_t kEntityCount = 67;
inline constexpr uint32_t kNoHome = UINT32_MAX;
inline constexpr uint32_t kNoCompare = UINT32_MAX;
// The integer registers no caller may expect a callee to read on entry: at, v0, v1, t0-t9.
inline constexpr uint32_t kCallerScratchRegisters = 0b1110u | 0xFF00u | (0b11u << 24);

class EntitySet {
public:
    void add(uint32_t e) { bits_[e / 64] |= uint64_t{1} << (e % 64); }
    // add() of a member below 64 (an integer register or a floating-point slot).
    void add_low(uint32_t e) { bits_[0] |= uint64_t{1} << e; }
    void remove(uint32_t e) { bits_[e / 64] &= ~(uint64_t{1} << (e % 64)); }
    bool contains(uint32_t e) const { return (bits_[e / 64] >> (e % 64)) & 1; }
    bool empty() const { return (bits_[0] | bits_[1]) == 0; }
    // The integer registers among the members, bit n for register n.
    uint32_t gpr_bits() const { return static_cast<uint32_t>(bits_[0]); }
    EntitySet& operator|=(const EntitySet& o) {
        bits_[0] |= o.bits_[0];
        bits_[1] |= o.bits_[1];
        return *this;
    }
    EntitySet& operator&=(const EntitySet& o) {
        bits_[0] &= o.bits_[0];
        bits_[1] &= o.bits_[1];
        return *this;
    }
    // Removes every member of o.
    EntitySet& operator-=(const EntitySet& o) {
        bits_[0] &= ~o.bits_[0];
        bits_[1] &= ~o.bits_[1];
        return *this;
    }
    friend EntitySet operator|(EntitySet a, const EntitySet& b) { return a |= b; }
    friend EntitySet operator&(EntitySet a, const EntitySet& b) { return a &= b; }
    friend EntitySet operator-(EntitySet a, const EntitySet& b) { return a -= b; }
    bool operator==(const EntitySet&) const = default;
    template <typename F> void for_each(F&& f) const {
        for (uint32_t w = 0; w < 2; ++w) {
            for (uint64_t b = bits_[w]; b != 0; b &= b - 1) {
                f(w * 64 + static_cast<uint32_t>(__builtin_ctzll(b)));
            }
        }
    }

private:
    uint64_t bits_[2] = {};
};

// The function's control flow: blocks of consecutive operations, and the edges between them
// (successors and predecessors each in one array, a block's at [start[b], start[b + 1])).
// The storage is kept from one function to the next.
struct ControlFlow {
    std::vector<uint32_t> first;    // first operation of each block
    std::vector<uint32_t> last;     // last operation of each block
    std::vector<uint32_t> block_of; // per operation
    std::vector<uint32_t> succ_start;
    std::vector<uint32_t> succ;
    std::vector<uint32_t> pred_start;
    std::vector<uint32_t> pred;
    // Whether some block jumps back to itself or an earlier block. Without such a jump every
    // block's predecessors come before it, and one pass in block order settles a flow problem.
    bool loops = false;
    std::vector<uint32_t> fill_; // scratch of control_flow

    std::span<const uint32_t> successors(uint32_t b) const {
        return {succ.data() + succ_start[b], succ_start[b + 1] - succ_start[b]};
    }
    std::span<const uint32_t> predecessors(uint32_t b) const {
        return {pred.data() + pred_start[b], pred_start[b + 1] - pred_start[b]};
    }
};

inline constexpr uint32_t kind_bit(RecordedKind kind) {
    return uint32_t{1} << static_cast<uint32_t>(kind);
}

// True for the operations after which no path falls through (a jump, a switch, a return).
inline bool ends_stretch(RecordedKind kind) {
    constexpr uint32_t stretch_ends =
        kind_bit(RecordedKind::goto_) | kind_bit(RecordedKind::switch_) | kind_bit(RecordedKind::return_);
    return (stretch_ends >> static_cast<uint32_t>(kind)) & 1;
}

// Fills `flow` for the function (switch entry labels resolved).
void control_flow(const RecordedFunction& function, ControlFlow& flow);

// Integer register values known when the code is translated.
struct KnownValues {
    uint32_t known = 0; // bit n: register n
    std::array<int64_t, 32> values{};

    // Values are read only under their known bits: only those are copied.
    void assign(const KnownValues& from) {
        known = from.known;
        for (uint32_t bits = known; bits != 0; bits &= bits - 1) {
            const auto r = static_cast<uint32_t>(__builtin_ctz(bits));
            values[r] = from.values[r];
        }
    }
};

// What one operation does to the known values.
struct KnownStep {
    enum Action : uint8_t { keep, set, forget, forget_all };
    Action action = keep;
    uint8_t reg = 0;
    int64_t value = 0;
};

// What is known where each block of the function's control flow begins: the values that
// every path into it agrees on (see analyze_operations), and each operation's step as the
// analysis worked it out, so that the emitter, walking with the same joins, repeats it
// without folding again.
struct KnownAtJoins {
    std::vector<uint32_t> block_of_op; // per operation: the block it begins, or kNoBlock
    std::vector<KnownValues> at_block;
    std::vector<KnownStep> steps; // per operation
    static constexpr uint32_t kNoBlock = UINT32_MAX;
    std::vector<KnownValues> out_; // scratch of analyze_operations
    std::vector<uint8_t> visited_;
};

// The integer registers whose values are known when the code is translated: what lui and
// arithmetic on known values leave. Where paths meet (labels and branch ends), a register
// stays known when every path into that place brings the same value, so loop-invariant
// addresses and counts set up before a loop read as immediates inside it (and constant
// addresses reach guest memory directly). The planner and the emitter run the same steps
// over the same operations with the same joins, so they agree.
class KnownConstants {
public:
    // Without joins: the values are given (set_values) and stepped (apply) by the caller.
    KnownConstants() = default;
    explicit KnownConstants(const KnownAtJoins* joins) : joins_(joins) {}

    // Before operation `index`: where it begins a block, what the joins know there.
    void before(std::size_t index) {
        if (const uint32_t block = joins_->block_of_op[index]; block != KnownAtJoins::kNoBlock) {
            v_.assign(joins_->at_block[block]);
        }
    }
    void apply(const KnownStep& step) {
        switch (step.action) {
        case KnownStep::keep:
            break;
        case KnownStep::set:
            set(step.reg, step.value);
            break;
        case KnownStep::forget:
            forget(step.reg);
            break;
        case KnownStep::forget_all:
            v_.known = 0;
            break;
        }
    }

    bool known(uint32_t reg) const { return ((v_.known | 1u) >> reg) & 1; } // register 0 always
    int64_t value(uint32_t reg) const { return reg == 0 ? 0 : v_.values[reg]; }
    const KnownValues& values() const { return v_; }
    void set_values(const KnownValues& v) { v_.assign(v); }

private:
    void set(uint32_t reg, int64_t value) {
        if (reg != 0) {
            v_.known |= uint32_t{1} << reg;
            v_.values[reg] = value;
        }
    }
    void forget(uint32_t reg) { v_.known &= ~(uint32_t{1} << reg); }

    KnownValues v_;
    const KnownAtJoins* joins_ = nullptr;
};

// Whether fold_binary may fold operations of this kind (integer arithmetic, logic, shifts and
// compares).
inline bool foldable_kind(BinaryOpKind op) {
    constexpr uint32_t foldable = 0xFu | (0xFFFFu << static_cast<uint32_t>(BinaryOpKind::AND));
    static_assert(static_cast<uint32_t>(BinaryOpKind::SUB64) == 3 && static_cast<uint32_t>(BinaryOpKind::GE) == 27 &&
                  static_cast<uint32_t>(BinaryOpKind::AND) == 12);
    return static_cast<uint32_t>(op) < 32 && ((foldable >> static_cast<uint32_t>(op)) & 1) != 0;
}

// fold_binary for a foldable_kind.
bool fold_known_binary(const BinaryOperation& op, const DecodedInstruction& instr, const KnownConstants& known,
                       int64_t& out);

// The result the native code computes for a binary operation whose operands are known (the
// same steps as its emitted code); false when some operand is not known.
inline bool fold_binary(const BinaryOperation& op, const DecodedInstruction& instr, const KnownConstants& known,
                        int64_t& out) {
    // Most often the first operand is a register whose value is not known: nothing to fold.
    const OperandKind first = op.operands.kind1;
    return foldable_kind(op.op) && (!is_gpr(first) || known.known(gpr_number(first, instr))) &&
           fold_known_binary(op, instr, known, out);
}

enum class Barrier : uint8_t {
    none,
    guest_call,  // reads and writes the guest registers in the context
    helper_call, // reads and writes none of them, but may overwrite the host's scratch registers
    exit,        // leaves the function: the context must be up to date
};

struct OpEffects {
    EntitySet reads; // before the barrier
    Barrier barrier = Barrier::none;
    // The operation's kind (a copy beside the effects, where the planner's walks look), and
    // whether it is plain: no barrier, no scratch registers that may be homes, no switch, so
    // nothing is written back or read again around it.
    RecordedKind kind = RecordedKind::binary;
    bool plain = true;
    EntitySet late_reads;  // after the barrier: bits a partial write keeps
    EntitySet writes;      // after the barrier, full or partial
    EntitySet full_writes; // after the barrier, replacing the whole entity
    EntitySet excluded;    // floating-point slots reached through f_odd
    bool pure = false;     // no memory access and no call: may be left out when nothing reads its result
    // Scratch registers the operation's code overwrites (bit n for jit register n): entities
    // kept in them are in memory while it runs.
    uint8_t clobbers = 0;
};

inline uint8_t reg_bit(jit::Reg r) {
    return static_cast<uint8_t>(1u << static_cast<uint8_t>(r));
}

// Where each entity lives in a function, and what to write back and read again where.
struct RegisterCachePlan {
    struct Home {
        bool cached = false;
        bool is_float = false;
        jit::Reg reg = jit::R0;
        jit::FReg freg = jit::FR0;
    };
    std::array<Home, kEntityCount> homes{};
    EntitySet cached;
    EntitySet caller_saved; // cached in a register that calls may overwrite
    // Per jit register: the entity kept in it, or kNoHome.
    std::array<uint32_t, 16> entity_in{};
    EntitySet entry_loads;
    std::vector<EntitySet> flush;         // per operation: written back before its call or exit
    std::vector<EntitySet> reload;        // per operation: read again after its call
    std::vector<EntitySet> error_flush;   // per operation: written back before a switch's error exit
    std::vector<uint8_t> dead;            // per operation: 1 when its result is never read
    std::vector<EntitySet> unread_writes; // per multiply or divide: hi or lo that nothing reads
    // Per branch operation: the index of the compare it tests directly, or kNoCompare (the
    // compare's result is read by nothing else, so it is neither computed nor stored).
    std::vector<uint32_t> fused_compare;
    // Before planning, per function of the batch (by index): the integer registers among
    // kCallerScratchRegisters that it and its direct callees may read before writing them,
    // once that is settled; every one of them for a function not emitted yet or unsettled.
    // A direct call writes back none of those registers its callee does not read when the
    // caller writes them again before anything (a read, a call, an exit) could see them.
    std::vector<uint32_t> entry_reads_of;
    // After planning: those of the function's own operations, taking its direct calls as
    // reading nothing (entry_reads_of adds its callees').
    uint32_t own_entry_reads = 0;
    // Before planning, per function of the batch: the registers among kCallerScratchRegisters
    // it and its direct callees write on every path to its returns, once settled; none for a
    // function not emitted yet. A direct call need not write back those its callee writes
    // and does not read. After planning, own_must_writes holds the function's own (its
    // settled callees' included).
    std::vector<uint32_t> must_writes_of;
    uint32_t own_must_writes = 0;
    uint8_t saved_mask = 0; // saved registers the function's frame keeps (homes)
    bool needs_locals = false;
    // Whether the function reaches guest memory or calls out (which passes RDRAM on): a
    // function that does neither keeps no RDRAM base.
    bool needs_rdram = true;

    // The planner's working storage, kept from one function to the next.
    struct Scratch {
        std::vector<EntitySet> observed_in;
        std::vector<EntitySet> live_in;
        std::vector<EntitySet> live_after_call;
        std::vector<uint32_t> loop_end;
        std::vector<int32_t> depth_change;
        std::vector<uint32_t> candidates;
        std::vector<EntitySet> dirty_out;
        std::vector<EntitySet> dirty_before;
        std::vector<uint32_t> recording; // the operations dirty_before holds
        std::vector<EntitySet> home_read_in;
        std::vector<EntitySet> in_step_out; // of homes_in_step_at_direct_calls
        std::vector<uint8_t> in_step_reached;
        std::vector<std::pair<uint32_t, uint32_t>> calls_observing; // direct call, gprs seen after it
        std::vector<uint32_t> entry_reads_in;
        // Per operation, written and read for direct calls only (the others' records are stale):
        std::vector<EntitySet> unflushed;  // what the call leaves to its callee
        std::vector<EntitySet> unreloaded; // of those, what nothing after the call sees
        std::vector<uint32_t> must_written_out;
        std::vector<uint32_t> stack_moved_in; // of gives_stack_pointer_back
        std::vector<uint8_t> stack_reached;
        std::vector<uint8_t> sp_extended_out; // of sp_sign_extended_at_direct_calls
    };
    Scratch scratch;
};

// Works out `joins` for the function from its control flow (a forward pass over its blocks,
// repeated until loops settle) and the effects of every operation (into `effects`).
void analyze_operations(const RecordedFunction& function, const ControlFlow& flow, KnownAtJoins& joins,
                        std::vector<OpEffects>& effects);

// Plans the function. `effects` come from analyze_operations of the same function; the switch
// entry labels must be resolved. A branch that makes its compare itself takes over the
// compare's reads in `effects`.
void plan_register_cache(const RecordedFunction& function, const ControlFlow& flow, std::span<OpEffects> effects,
                         RegisterCachePlan& plan);

// Per direct call of the function (in `in_step`, empty for every other operation): the
// cached entities whose home holds their current value when the call is made, on every path
// to it. Only for these may a callee that leaves the context alone make the reload after the
// call unnecessary; for the others that reload is the first time the home gets the value.
// `plan` is the function's own, as plan_register_cache left it.
void homes_in_step_at_direct_calls(const RecordedFunction& function, const ControlFlow& flow,
                                   std::span<const OpEffects> effects, RegisterCachePlan& plan,
                                   std::vector<EntitySet>& in_step);

// Per direct call of the function (1 in `extended`): sp's home holds a sign-extended value
// on every path to it, as every write of sp on those paths is a 32-bit operation, taking
// each direct call to give sp back as it found it (the caller must make sure they all do).
// A callee that gives sp's low word back then leaves the context's sp equal to the home.
// Returns whether any call has it so.
bool sp_sign_extended_at_direct_calls(const RecordedFunction& function, const ControlFlow& flow,
                                      std::span<const OpEffects> effects, RegisterCachePlan& plan,
                                      std::vector<uint8_t>& extended);

// Whether the function gives sp's low word back as it found it on every path to a return,
// provided the functions it calls directly do the same: every write of sp is an addiu (or
// daddiu) of sp itself, the moves agree where paths meet and add up to nothing at each
// return, and no other guest call (by lookup, symbol, event, syscall) is made. A caller may
// then take sp's stack check as still holding after a call of it.
bool gives_stack_pointer_back(const RecordedFunction& function, const ControlFlow& flow,
                              std::span<const OpEffects> effects, RegisterCachePlan::Scratch& work);

// The integer register a branch tests against zero (beqz, bnez and their forms), or 0.
uint32_t register_tested(const RecordedOp& branch);

// A 32-bit add, subtract or shift: it reads only the low words of its register operands, so
// a register that holds the right low word with anything above it may feed it as it is, and
// its result may be left that way in a host register. Any other reader of such a register,
// and every call and exit, needs the sign-extended value first.
bool low_word_operation(const RecordedOp& op);

// Which of the registers that may hold only their low word (`low_words`) operation `index`
// needs sign-extended first: those a data operation reads whole (a word, half or byte store
// takes the low bits of its value; with `bases_narrow`, the emitter's accesses through a
// translator's check take the low word of their base), those a branch compares beside a
// register that may hold more, those written back around an operation that needs scratch
// registers, and all of them before anything that calls out or leaves the function. Labels
// and jumps inside the function need none.
EntitySet low_words_to_extend(const RecordedOp& op, std::size_t index, const OpEffects& fx,
                              const RegisterCachePlan& plan, const EntitySet& low_words, bool bases_narrow);

// The register `or rd, rs, zero` copies (rs), or 0 for any other operation.
uint32_t copied_register(const RecordedOp& op);

// The cached integer register a low-word operation may leave as a low word in its home, or 0.
uint32_t low_word_result(const RecordedOp& op, const RegisterCachePlan& plan);

// Per block of a function with a loop (none elsewhere: every jump then extends them): the
// registers it takes holding only their low word, those that every path into it (loop back
// edges included) leaves so, and those it does not read before writing them (planner's
// observed liveness, so the planner runs first). A loop keeps its 32-bit counters
// and sums as low words and extends them only where something reads more; a path that
// brings more low words than its target takes extends them before it jumps. The emitter
// walks the operations with the same steps.
struct LowWordsAtBlocks {
    std::vector<EntitySet> at_block;
    std::vector<EntitySet> out_; // scratch of analyze_low_words
    std::vector<uint8_t> reached_;
    std::vector<EntitySet> use_, kill_, demand_, out_words_;
};
void analyze_low_words(const RecordedFunction& function, const ControlFlow& flow, std::span<const OpEffects> effects,
                       std::span<const KnownStep> known_steps, const RegisterCachePlan& plan, bool bases_narrow,
                       LowWordsAtBlocks& low_words);

// True when a unary operation calls a run-time helper (a conversion in a rounding mode or a
// square root).
bool unary_calls_helper(UnaryOpKind op);

} // namespace N64Plixo
