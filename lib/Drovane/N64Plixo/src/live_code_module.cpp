/*
 * Manages the lifetime of a block of generated code and rewrites the calls inside it. A module is
 * listed in the code table from construction to destruction, whether or not it holds code. Moving
 * hands the block over without relocating it, so the function addresses and patch addresses that
 * move along stay valid.
 */
#include "N64Plixo/live_code_module.h"

#include <N64Plixo/code_blocks.h>
#include <jit/compiler.h>

#include <utility>

namespace N64Plixo {

LiveCodeModule::LiveCodeModule() {
    register_code_module(this);
}

LiveCodeModule::~LiveCodeModule() {
    // Unregistering comes first, so that no lookup by address can find the module while its code
    // is being freed.
    unregister_code_module(this);
    release();
}

void LiveCodeModule::release() {
    if (code != nullptr) {
        jit::free_code(code);
        code = nullptr;
    }
}

LiveCodeModule::LiveCodeModule(LiveCodeModule&& other) noexcept
    : good(std::exchange(other.good, false)), owned_names(std::move(other.owned_names)),
      owned_tables(std::move(other.owned_tables)), code(std::exchange(other.code, nullptr)),
      code_size(std::exchange(other.code_size, 0)), functions(std::move(other.functions)),
      body_entries(std::move(other.body_entries)), symbol_calls(std::move(other.symbol_calls)),
      import_calls(std::move(other.import_calls)), kept_for_callers(std::move(other.kept_for_callers)),
      executable_offset(std::exchange(other.executable_offset, 0)) {
    // The new object needs its own table entry because the table stores object addresses. The
    // source stays listed until destroyed, but with a null code pointer it matches no address.
    register_code_module(this);
}

LiveCodeModule& LiveCodeModule::operator=(LiveCodeModule&& other) noexcept {
    if (this != &other) {
        // The old block is freed before its pointer is overwritten. Both objects were registered
        // when constructed, so the table needs no change.
        release();
        good = std::exchange(other.good, false);
        owned_names = std::move(other.owned_names);
        owned_tables = std::move(other.owned_tables);
        code = std::exchange(other.code, nullptr);
        code_size = std::exchange(other.code_size, 0);
        functions = std::move(other.functions);
        body_entries = std::move(other.body_entries);
        symbol_calls = std::move(other.symbol_calls);
        import_calls = std::move(other.import_calls);
        kept_for_callers = std::move(other.kept_for_callers);
        executable_offset = std::exchange(other.executable_offset, 0);
    }
    return *this;
}

void LiveCodeModule::patch_symbol_call(std::size_t i, const void* target) {
    // The index must be below symbol_calls.size(); it is not checked. The offset tells the JIT
    // library how the running address relates to the writable one.
    jit::set_jump_addr(symbol_calls[i].patch_address, reinterpret_cast<uintptr_t>(target), executable_offset);
}

void LiveCodeModule::patch_import_calls(std::size_t import_index, const void* target) {
    // One import may be called from several places, and each recorded jump is redirected. An
    // import without calls gives an empty range.
    const auto [first, last] = import_calls.equal_range(import_index);
    for (auto it = first; it != last; ++it) {
        jit::set_jump_addr(it->second, reinterpret_cast<uintptr_t>(target), executable_offset);
    }
}

} // namespace N64Plixo
