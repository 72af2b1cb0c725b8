// The native-code generator's bookkeeping for one batch.
#pragma once

#include "live_function.h"
#include "register_cache.h"

#include <jit/compiler.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace N64Plixo {

// Label names are looked up by string_view without building a string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
template <typename T> using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

inline constexpr uint32_t kNoGoto = UINT32_MAX;

// One load or store instruction of guest memory, made at a host address operand.
struct MemoryAccess {
    bool store = false;
    bool rotate = false; // a doubleword store: the value's words swapped
    jit::Op1 op = jit::Op1::MOV;
    jit::Operand value;
};

struct LiveGeneratorState {
    struct DirectCall {
        std::size_t function_index;
        jit::Jump call;
    };
    // What a function may do to the guest registers in the context, before the batch's
    // calls are followed: the integer registers its own operations write, and whether it
    // runs code the batch cannot see (calls by lookup or symbol, natives, hooks, syscalls,
    // helpers given the context, jump tables), which may write any of them.
    struct OwnEffects {
        uint32_t written = 0; // bit n: integer register n
        bool clobbers_all = true;
    };
    // A reload after a direct call, from the context into a home that the call keeps (a
    // saved host register): not needed when the callee leaves that register alone.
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
    NameMap<uint32_t> labels;        // name -> latest label occurrence
    NameMap<uint32_t> pending_gotos; // name -> first goto op waiting for it, chained through b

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

    // Per batch.
    std::vector<jit::Label> function_starts;
    std::vector<DirectCall> direct_calls;
    std::vector<OwnEffects> own_effects;                   // per function index
    std::vector<std::pair<uint32_t, uint32_t>> call_edges; // caller, callee: the direct calls
    std::vector<CallReload> call_reloads;
    std::vector<ResolvedJumpTable> jump_tables;
    std::vector<SymbolCallRecord> symbol_calls;
    std::unordered_multimap<std::size_t, jit::Jump> import_calls;
    // Function names the switch exits pass to switch_error; the module keeps them.
    std::vector<std::unique_ptr<char[]>> owned_names;
    // Calls of the batch's address-translation stub, bound to it by finish.
    std::vector<jit::Jump> translation_calls;
};

} // namespace N64Plixo
