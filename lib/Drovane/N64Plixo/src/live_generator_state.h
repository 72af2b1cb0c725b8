// The native-code generator's bookkeeping for one batch.
#pragma once

#include "N64Plixo/live_generator.h"
#include "live_function.h"
#include "operand_kinds.h"
#include "register_cache.h"

#include <jit/compiler.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace N64Plixo {

inline constexpr uint32_t kNoGoto = UINT32_MAX;

// The label names of the function being recorded: for each, its latest occurrence and the
// first goto still waiting for it. An open-addressed table whose slots are kept from one
// function to the next, so recording a label allocates nothing once the table has grown to
// the batch's largest function; a new function only moves on a generation count. Labels are
// short names ("L_80001234"): a slot keeps the first 16 bytes of its name as two words, and
// the whole name only when it is longer.
class LabelNames {
public:
    struct Entry {
        uint32_t label = kNoLabel;  // latest occurrence
        uint32_t pending = kNoGoto; // first waiting goto, the others chained through the op's b
    };

    // The entry of `name`, added empty when the function has none yet.
    Entry& at(std::string_view name) {
        if (2 * (used_ + 1) > slots_.size()) {
            grow();
        }
        const Key key(name);
        Slot& slot = slots_[probe(key)];
        if (slot.generation != generation_) {
            slot.generation = generation_;
            slot.words[0] = key.words[0];
            slot.words[1] = key.words[1];
            slot.size = key.size;
            if (key.size > kShortName) {
                slot.long_name.assign(name);
            }
            slot.entry = {};
            ++used_;
        }
        return slot.entry;
    }
    // The entry of `name`, or null.
    const Entry* find(std::string_view name) const {
        if (slots_.empty()) {
            return nullptr;
        }
        const Slot& slot = slots_[probe(Key(name))];
        return slot.generation == generation_ ? &slot.entry : nullptr;
    }
    // Forgets every name.
    void clear() {
        used_ = 0;
        if (++generation_ == 0) { // wrapped: no slot may look current
            for (Slot& slot : slots_) {
                slot.generation = 0;
            }
            generation_ = 1;
        }
    }

private:
    static constexpr std::size_t kShortName = 16;
    // A name as the slots hold it: its first 16 bytes, zero-padded, its length, and the
    // whole name (looked at beyond 16 bytes only).
    struct Key {
        uint64_t words[2] = {};
        std::size_t size = 0;
        std::string_view name;

        explicit Key(std::string_view n) : size(n.size()), name(n) {
            static_assert(std::endian::native == std::endian::little);
            const char* bytes = n.data();
            if (size < 8) {
                std::memcpy(words, bytes, size);
                return;
            }
            std::memcpy(&words[0], bytes, 8);
            if (size >= kShortName) {
                std::memcpy(&words[1], bytes + 8, 8);
            } else if (size > 8) {
                // The last eight bytes, less those the first word holds.
                uint64_t last;
                std::memcpy(&last, bytes + size - 8, 8);
                words[1] = last >> (8 * (kShortName - size));
            }
        }
        Key(const uint64_t (&w)[2], std::size_t length, std::string_view n)
            : words{w[0], w[1]}, size(length), name(n) {}
    };
    struct Slot {
        uint64_t words[2] = {};
        std::size_t size = 0;
        uint32_t generation = 0; // current when equal to the table's
        Entry entry;
        std::string long_name; // the whole name, when longer than kShortName
    };

    static std::size_t hash(const Key& key) {
        constexpr uint64_t kMultiplier = 0xFF51AFD7ED558CCDu;
        uint64_t h = (0xCBF29CE484222325u ^ key.size ^ key.words[0]) * kMultiplier;
        h = ((h ^ (h >> 32)) ^ key.words[1]) * kMultiplier;
        for (std::size_t i = kShortName; i < key.size; i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, key.name.data() + i, std::min<std::size_t>(8, key.size - i));
            h = ((h ^ (h >> 32)) ^ word) * kMultiplier;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    static bool holds(const Slot& slot, const Key& key) {
        return slot.words[0] == key.words[0] && slot.words[1] == key.words[1] && slot.size == key.size &&
               (key.size <= kShortName || slot.long_name == key.name);
    }
    // The slot holding the name, or the free slot where it would go.
    std::size_t probe(const Key& key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.generation != generation_ || holds(slot, key)) {
                return i;
            }
        }
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.clear();
        slots_.resize(old.empty() ? 64 : 2 * old.size());
        const uint32_t current = generation_;
        for (Slot& slot : old) {
            if (slot.generation == current) {
                Slot& target = slots_[probe(Key(slot.words, slot.size, slot.long_name))];
                target = std::move(slot);
            }
        }
    }

    std::vector<Slot> slots_; // a power of two, at most half used
    std::size_t used_ = 0;
    uint32_t generation_ = 1;
};

// NUL-terminated copies of function names for the error reports of the batch's code, which
// keeps their addresses: a few chunks for the whole batch, which the module keeps as long as
// the code, rather than an allocation per name.
class NameStore {
public:
    const char* keep(std::string_view name) {
        const std::size_t size = name.size() + 1;
        if (size > room_) {
            const std::size_t chunk = std::max(size, next_chunk_);
            next_chunk_ = std::min(2 * next_chunk_, kLargestChunk);
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunk));
            free_ = chunks_.back().get();
            room_ = chunk;
        }
        char* copy = free_;
        std::memcpy(copy, name.data(), name.size());
        copy[name.size()] = '\0';
        free_ += size;
        room_ -= size;
        return copy;
    }
    // The chunks, for the module; the store is empty afterwards.
    std::vector<std::unique_ptr<char[]>> take() {
        free_ = nullptr;
        room_ = 0;
        return std::move(chunks_);
    }

private:
    static constexpr std::size_t kLargestChunk = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* free_ = nullptr;
    std::size_t room_ = 0;
    std::size_t next_chunk_ = 1024;
};

// One load or store instruction of guest memory, made at a host address operand.
struct MemoryAccess {
    bool store = false;
    bool rotate = false; // a doubleword store: the value's words swapped
    jit::Op1 op = jit::Op1::MOV;
    jit::Operand value;
};

// A guest address lies in KSEG0 (0xFFFFFFFF80000000-0xFFFFFFFF9FFFFFFF, all 64 bits: a value
// whose upper word is not its low word's sign extension is no address of the 32-bit guest)
// when the address plus kKseg0CheckBias is kKseg0CheckLowest (0xFFFFFFFFE0000000) or above,
// unsigned: the bias moves KSEG0 to the top of the range, and everything else lies below it
// or wraps past zero. One add (a lea) and one compare with a sign-extended immediate.
inline constexpr int32_t kKseg0CheckBias = 0x60000000;
inline constexpr int32_t kKseg0CheckLowest = -0x20000000;
// Stack accesses skip their own check when made at sp + 0 to sp + kStackCheckSpan: those all
// lie in KSEG0 when sp + kStackCheckBias is kStackCheckLowest or above, unsigned.
inline constexpr int32_t kStackCheckSpan = 0x7FFF;
inline constexpr int32_t kStackCheckBias = kKseg0CheckBias + kStackCheckSpan;
inline constexpr int32_t kStackCheckLowest = kKseg0CheckLowest + kStackCheckSpan;

// What the search for multiplies written as shifts and adds (find_constant_multiples) knows
// of the integer registers: what each holds as a multiple k * q of some register q, valid in
// the stretch (a block, up to a barrier) it was made in while q's version (bumped at every
// write of q) is the one the chain started from. Kept from one function to the next: a new
// function only moves on to a new stretch.
struct HeldMultiples {
    struct Multiple {
        uint32_t q = 0; // 0: not a multiple of anything but itself
        uint32_t version = 0;
        uint32_t k = 0;
        uint32_t steps = 0;
        uint32_t stretch = 0;
    };
    std::array<Multiple, 32> held{};
    std::array<uint32_t, 32> version{};
    uint32_t stretch = 0;
};

struct LiveGeneratorState {
    struct DirectCall {
        std::size_t function_index;
        jit::Jump call;
        // The caller's code after the call takes sp as still checked (see stack_checked).
        bool keeps_stack_check = false;
    };
    // What a function may do to the guest registers in the context, before the batch's
    // calls are followed: the integer registers its own operations write, and whether it
    // runs code the batch cannot see (calls by lookup or symbol, natives, hooks, syscalls,
    // helpers given the context, jump tables), which may write any of them.
    struct OwnEffects {
        uint32_t written = 0; // bit n: integer register n
        bool clobbers_all = true;
        // Gives sp's low word back as it found it, provided its direct callees do
        // (gives_stack_pointer_back).
        bool gives_stack_back = false;
        // What it and everything it calls directly may write, once that is settled: when
        // each of its callees but itself was emitted before it with its own settled.
        bool reach_settled = false;
        uint32_t reach_written = 0;
        // Gives sp back, and so do its direct callees, each emitted before it with this set.
        bool stack_back_settled = false;
    };
    // A reload after a direct call, from the context into a home that the call keeps (a
    // saved host register): not needed when the callee leaves that register alone. Its
    // length is 0 when the callee's settled reach already showed that and no code was made.
    struct CallReload {
        uint32_t callee;
        uint32_t entity;
        uint32_t offset; // of its code
        uint32_t length;
    };
    struct ResolvedJumpTable {
        std::vector<jit::Label> labels;
        std::unique_ptr<uintptr_t[]> table;
    };
    struct SymbolCallRecord {
        uint64_t key;
        jit::Jump call;
    };
    // Code of a function that runs rarely, placed after its body: the call of the address
    // translator for an address outside KSEG0, and a switch's exit for an entry outside its
    // table.
    struct ColdPath {
        enum class Kind : uint8_t { translation, translated_access, switch_exit };
        Kind kind = Kind::translation;
        jit::Jump from;
        jit::Label back;       // where the code goes on
        uint32_t op = 0;       // switch_exit: the switch operation
        MemoryAccess access{}; // translated_access: the access to make again at R0
        jit::Operand base{};   // translated_access: the address is base + offset
        int32_t offset = 0;
        bool word_address = false; // base is a register kept as its low word: that sign-extended

        static ColdPath to(Kind kind, jit::Jump from, jit::Label back, uint32_t op = 0) {
            ColdPath path;
            path.kind = kind;
            path.from = from;
            path.back = back;
            path.op = op;
            return path;
        }
    };

    // The function being recorded.
    RecordedFunction function;
    LabelNames labels;
    uint32_t pending_names = 0; // names that gotos wait for
    // The operations that may be steps of a multiply written as shifts and adds
    // (find_constant_multiples), in order.
    std::vector<uint32_t> multiple_steps;
    HeldMultiples held_multiples;
    // The kinds of operation the function has (kind_bit), and its direct calls in order.
    uint32_t kinds_recorded = 0;
    std::vector<uint32_t> direct_call_ops;

    // The function being emitted.
    std::vector<OpEffects> effects;
    RegisterCachePlan plan;
    ControlFlow flow;
    KnownAtJoins joins;
    KnownConstants known;
    std::vector<jit::Label> label_marks;                     // per label occurrence
    std::vector<std::pair<jit::Jump, uint32_t>> label_jumps; // jumps to label occurrences
    std::vector<jit::Jump> branch_skips;                     // per op index of open branches
    std::vector<ColdPath> cold_paths;
    std::size_t current_op = 0;
    std::vector<EntitySet> in_step; // homes_in_step_at_direct_calls, when there are direct calls
    // Per operation: 1 at a direct call that need not read sp again (sp_sign_extended_at_direct_calls,
    // when every direct callee of the function settled to give sp back); empty otherwise.
    std::vector<uint8_t> sp_kept_at;
    // Per entity: where it lives when no host register keeps it (the same for every
    // function), and its home in the function being emitted, which differs from that for
    // the entities of homes_in_registers only.
    std::array<jit::Operand, kEntityCount> memory_homes{};
    std::array<jit::Operand, kEntityCount> home_operands{};
    EntitySet homes_in_registers;
    // Scratch registers the current operation overwrites: entities kept there are reached in
    // memory meanwhile.
    uint8_t memory_view = 0;
    // The operation whose integer compare left the flags, or SIZE_MAX.
    std::size_t flags_from = SIZE_MAX;
    // Integer registers whose home holds the right low word but not its sign extension (see
    // low_word_operation), and whether the operation being emitted left its result so.
    EntitySet narrow;
    bool narrow_result = false;
    LowWordsAtBlocks narrow_at;
    // The jump a branch before it took over (LiveGenerator::branch_only_jumps), or SIZE_MAX.
    std::size_t goto_taken_over = SIZE_MAX;
    // What was known where a branch stands whose delay slot runs before its test
    // (slot_runs_first): the test, made after the slot, reads its known operands so.
    KnownValues known_at_moved_branch;
    // Whether sp has been checked to leave sp + 0 to sp + 0x7FFF inside KSEG0 on every path
    // to the current operation, so that stack accesses skip the translation check; per
    // block, the same at its end; and the jumps of the checks to the function's stack error.
    static constexpr uint32_t kStackPointer = 29;
    bool stack_checked = false;
    std::vector<uint8_t> stack_checked_at_end;
    std::vector<jit::Jump> stack_errors;
    // The calls of the function's translation entry from its cold paths (emit_cold_paths).
    std::vector<jit::Jump> function_translation_calls;
    // Set by a direct call whose callee is taken to give sp back unchanged: the check holds
    // on after it.
    bool call_keeps_stack_check = false;
    // The frame's tear-down at the function's first return; later returns jump to it.
    jit::Label frame_exit;
    // The function's return hook slot (in the set-up), or null, and whether it has any hook.
    const uintptr_t* return_hook = nullptr;
    bool hooked = false;

    // Per batch.
    std::vector<jit::Label> function_starts; // body entries, which direct calls enter
    std::vector<jit::Label> plixo_entries;   // entries of outside callers
    std::vector<DirectCall> direct_calls;
    std::vector<OwnEffects> own_effects;                   // per function index
    std::vector<std::pair<uint32_t, uint32_t>> call_edges; // caller, callee: the direct calls
    std::vector<CallReload> call_reloads;
    // Callees whose callers take sp as given back without reading it again.
    std::vector<uint32_t> stack_relied_on;
    std::vector<ResolvedJumpTable> jump_tables;
    std::vector<SymbolCallRecord> symbol_calls;
    std::unordered_multimap<std::size_t, jit::Jump> import_calls;
    // The names the code passes to its error reports (switch_error, the stack-error stub);
    // per function index, its name there once stored (function_name), else null.
    NameStore names;
    std::vector<const char*> name_of;
    // Jumps into the batch's address-translation stub (from the functions' translation
    // entries, which check the address first), bound to it by finish.
    std::vector<jit::Jump> translation_calls;
    // Calls of the batch's stack-error stub and jumps into its address-error stub, each with
    // its function's position in error_names in R1, and the table of those names the stubs
    // read.
    std::vector<jit::Jump> stack_error_calls;
    std::vector<jit::Jump> address_error_jumps;
    std::vector<const char*> error_names;
    std::unique_ptr<uintptr_t[]> error_table;
};

// ---- Operands (declared in LiveGenerator, used by every part of the generator) ----

inline jit::Operand LiveGenerator::home_operand(uint32_t entity) const {
    return state_->home_operands[entity];
}

inline jit::Operand LiveGenerator::memory_home(uint32_t entity) const {
    return state_->memory_homes[entity];
}

inline jit::Operand LiveGenerator::entity_operand(uint32_t entity) const {
    const LiveGeneratorState& s = *state_;
    const jit::Operand& home = s.home_operands[entity];
    if (s.memory_view != 0 && home.is_reg() && (s.memory_view & reg_bit(home.base)) != 0) {
        return s.memory_homes[entity];
    }
    return home;
}

// The moves between a cached entity's home and its memory, made from the plan's scalars (the
// same instructions as the operands' moves, without assembling the operands).
template <bool kToMemory> inline void LiveGenerator::move_home(uint32_t entity) {
    const LiveGeneratorState& s = *state_;
    const RegisterCachePlan::Home& home = s.plan.homes[entity];
    const jit::Operand& memory = s.memory_homes[entity];
    const jit::Operand at = jit::mem(memory.base, static_cast<int32_t>(memory.value));
    const auto move = [&](jit::Operand in_home) {
        if constexpr (kToMemory) {
            compiler_->op1(jit::Op1::MOV, at, in_home);
        } else {
            compiler_->op1(jit::Op1::MOV, in_home, at);
        }
    };
    if (!home.cached) {
        move(home_operand(entity));
    } else if (home.is_float) {
        move(jit::freg(home.freg));
    } else {
        move(jit::reg(home.reg));
    }
}

inline void LiveGenerator::write_back(uint32_t entity) {
    move_home<true>(entity);
}

inline void LiveGenerator::reload(uint32_t entity) {
    move_home<false>(entity);
}

inline jit::Operand LiveGenerator::read_gpr(uint32_t reg_index) {
    const KnownConstants& known = state_->known;
    if (known.known(reg_index)) {
        return jit::imm(known.value(reg_index));
    }
    return entity_operand(reg_index);
}

inline jit::Operand LiveGenerator::write_gpr(uint32_t reg_index) {
    return entity_operand(reg_index);
}

inline jit::Operand LiveGenerator::read_operand(OperandKind kind, const DecodedInstruction& instr,
                                                jit::Reg odd_scratch) {
    if (is_gpr(kind)) {
        return read_gpr(gpr_number(kind, instr));
    }
    if (kind == OperandKind::ImmS16) {
        return jit::imm(static_cast<int16_t>(instr.imm16));
    }
    return operand_of(kind, instr, odd_scratch, true);
}

inline jit::Operand LiveGenerator::write_operand(OperandKind kind, const DecodedInstruction& instr,
                                                 jit::Reg odd_scratch) {
    if (is_gpr(kind)) {
        return write_gpr(gpr_number(kind, instr));
    }
    return operand_of(kind, instr, odd_scratch, false);
}

} // namespace N64Plixo
