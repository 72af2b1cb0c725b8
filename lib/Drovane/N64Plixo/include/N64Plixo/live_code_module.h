// The result of translating one batch of functions to native code: the executable block,
// everything the code points into, the entry of each function, and the calls that the mod
// loader rewrites once the functions they name are loaded.
#pragma once

#include <plixo/plixo_context.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace N64Plixo {

struct SymbolCall {
    uint64_t key = 0;            // section index in bits 0-15, offset within it in bits 32-63
    uintptr_t patch_address = 0; // where the call's target address lives (executable view)
};

// Provisional targets of calls the mod loader has not bound yet; such a call must not run.
inline constexpr uintptr_t kUnboundImportTarget = ~uintptr_t{0};
inline constexpr uintptr_t kUnboundReferenceTarget = ~uintptr_t{0} - 1;

// Listed in the table of live code blocks (code_blocks.h) for as long as it exists.
class LiveCodeModule {
public:
    LiveCodeModule();
    ~LiveCodeModule();
    LiveCodeModule(LiveCodeModule&& other) noexcept;
    LiveCodeModule& operator=(LiveCodeModule&& other) noexcept;
    LiveCodeModule(const LiveCodeModule&) = delete;
    LiveCodeModule& operator=(const LiveCodeModule&) = delete;

    std::size_t symbol_call_count() const { return symbol_calls.size(); }
    uint64_t symbol_call_key(std::size_t i) const { return symbol_calls[i].key; }
    // Redirects reference-symbol call i to `target`.
    void patch_symbol_call(std::size_t i, const void* target);
    // Redirects every call of import `import_index`; an index without calls changes nothing.
    void patch_import_calls(std::size_t import_index, const void* target);

    // False when the batch failed; everything else is then empty.
    bool good = false;
    // Function names the error reports print (jump-table exits, stack errors), a few
    // chunks of them, and the native jump tables the code reads.
    std::vector<std::unique_ptr<char[]>> owned_names;
    std::vector<std::unique_ptr<uintptr_t[]>> owned_tables;
    void* code = nullptr;
    std::size_t code_size = 0;
    // Native entry per function index of the batch; null for functions not translated.
    std::vector<plixo_func*> functions;
    // Per function index: the entry of its body, which direct calls of the batch enter with
    // the RDRAM base and the context already where translated code keeps them (zero for
    // functions not translated). A patch of the function goes here (see code_blocks.h).
    std::vector<uintptr_t> body_entries;
    std::vector<SymbolCall> symbol_calls;
    std::unordered_multimap<std::size_t, uintptr_t> import_calls;
    // Per function index: the integer registers (bit n for register n) that direct callers
    // in the batch rely on the function leaving in the context as it found them (they keep
    // their copies in host registers across the call). Code that replaces the function's
    // entry must keep them too (see code_blocks.h).
    std::vector<uint32_t> kept_for_callers;
    // Executable minus writable address of the code, for rewriting call targets.
    intptr_t executable_offset = 0;

private:
    void release();
};

} // namespace N64Plixo
