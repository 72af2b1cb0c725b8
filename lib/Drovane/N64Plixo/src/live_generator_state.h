// The native-code generator's bookkeeping for one batch.
#pragma once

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
inline constexpr uint32_t kNoJumpCopy = UINT32_MAX;

struct LiveGeneratorState {
    struct PendingGoto {
        jit::Jump jump;
        uint32_t next; // the next jump waiting for the same label, or kNoGoto
    };
    struct DirectCall {
        std::size_t function_index;
        jit::Jump call;
    };
    struct ResolvedJumpTable {
        std::vector<jit::Label> labels;
        std::unique_ptr<uintptr_t[]> table;
    };
    struct SymbolCallRecord {
        uint64_t key;
        jit::Jump call;
    };
    struct SwitchError {
        uint32_t jump_vram;
        uint32_t table_vram;
        jit::Jump jump;
        std::string function_name;
    };

    // Per function.
    std::string function_name;
    std::size_t function_index = 0;
    NameMap<jit::Label> labels;
    // Jumps to labels not defined yet: a chain per name through goto_chain.
    NameMap<uint32_t> pending_gotos;
    std::vector<PendingGoto> goto_chain;
    std::vector<std::vector<std::string>> jump_table_names;
    std::vector<std::unique_ptr<uintptr_t[]>> native_tables;
    jit::Jump open_branch;
    // The register whose value a register jump copied before its delay slot, or kNoJumpCopy.
    uint32_t jump_copy_reg = kNoJumpCopy;
    // Buffer size just after the last return or unconditional jump; any label resets it.
    std::size_t transfer_end = SIZE_MAX;

    // Per batch.
    std::vector<jit::Label> function_starts;
    std::vector<DirectCall> direct_calls;
    std::vector<ResolvedJumpTable> jump_tables;
    std::vector<SymbolCallRecord> symbol_calls;
    std::unordered_multimap<std::size_t, jit::Jump> import_calls;
    std::vector<SwitchError> switch_errors;
    // Calls of the batch's address-translation stub, bound to it by finish.
    std::vector<jit::Jump> translation_calls;
};

} // namespace N64Plixo
