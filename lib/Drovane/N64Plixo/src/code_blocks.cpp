/*
 * Answers questions about addresses inside generated code. Modules add themselves to one
 * process-wide table, and lookups search it under its mutex for the block that holds an address,
 * then read that module's per-function lists. The table holds plain pointers and owns nothing, so
 * a module has to leave it before its code is freed. Separately, body_entry_adapter builds small
 * stubs, one per target, and caches them under a mutex of its own.
 */
#include "N64Plixo/code_blocks.h"

#include <N64Plixo/live_code_module.h>
#include <jit/compiler.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "translated_code.h"

namespace N64Plixo {
namespace {

struct CodeModuleTable {
    std::mutex mutex;
    std::vector<const LiveCodeModule*> modules;
};

// Never destroyed: modules held by static objects unregister while the process ends.
CodeModuleTable& table() {
    static auto* const modules = new CodeModuleTable;
    return *modules;
}

// The registered module whose code holds `address`, or null. Under the table's lock.
const LiveCodeModule* module_holding(const CodeModuleTable& t, std::uintptr_t address) {
    for (const LiveCodeModule* module : t.modules) {
        const auto start = reinterpret_cast<std::uintptr_t>(module->code);
        // The lower bound is tested first so that the unsigned subtraction cannot wrap. Comparing
        // the distance with the size also avoids computing an end address that could overflow.
        // Modules without code stay in the table and are passed over here.
        if (module->code != nullptr && address >= start && address - start < module->code_size) {
            return module;
        }
    }
    return nullptr;
}

// The per-function `field` of the function of a registered block entered at `entry`, or zero.
template <typename T> T field_of_function_entered_at(std::uintptr_t entry, std::vector<T> LiveCodeModule::*field) {
    CodeModuleTable& t = table();
    std::lock_guard lock(t.mutex);
    if (const LiveCodeModule* module = module_holding(t, entry); module != nullptr) {
        const std::vector<T>& values = module->*field;
        // The per-function list runs parallel to functions but may be shorter, so both lengths
        // bound the loop. An address inside a function but past its entry matches nothing and
        // gives zero.
        for (std::size_t i = 0; i < module->functions.size() && i < values.size(); ++i) {
            if (reinterpret_cast<std::uintptr_t>(module->functions[i]) == entry) {
                return values[i];
            }
        }
    }
    return T{};
}

} // namespace

void register_code_module(const LiveCodeModule* module) {
    CodeModuleTable& t = table();
    std::lock_guard lock(t.mutex);
    t.modules.push_back(module);
}

void unregister_code_module(const LiveCodeModule* module) {
    CodeModuleTable& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = std::find(t.modules.begin(), t.modules.end(), module);
    if (it != t.modules.end()) {
        *it = t.modules.back();
        // Order in the table carries no meaning, so the last pointer fills the gap instead of
        // shifting the rest.
        t.modules.pop_back();
    }
}

std::uint8_t* writable_function_bytes(std::uintptr_t address, std::size_t length) {
    CodeModuleTable& t = table();
    std::lock_guard lock(t.mutex);
    if (const LiveCodeModule* module = module_holding(t, address); module != nullptr) {
        const auto start = reinterpret_cast<std::uintptr_t>(module->code);
        // Functions follow each other in the block in no particular index order: the function
        // holding the address starts at the nearest entry at or below it and ends at the
        // nearest one above it.
        std::uintptr_t entry = 0;
        // With entries at 0x1000, 0x1400 and 0x1200 in a block of 0x600 bytes from 0x1000, address
        // 0x1210 gets entry 0x1200 and end 0x1400, so at most 0x1F0 bytes may be asked for. The
        // last function ends with the block.
        std::uintptr_t end = start + module->code_size;
        for (plixo_func* function : module->functions) {
            const auto at = reinterpret_cast<std::uintptr_t>(function);
            if (function == nullptr) {
                continue;
            }
            if (at <= address) {
                entry = std::max(entry, at);
            } else {
                end = std::min(end, at);
            }
        }
        // An entry of zero means that no function starts at or below the address. The end lies
        // above the address, so the subtraction cannot wrap.
        if (entry == 0 || length > end - address) {
            return nullptr;
        }
        // The block is seen at two addresses that differ by executable_offset; subtracting it
        // turns the running address into the one to write through.
        return reinterpret_cast<std::uint8_t*>(address - static_cast<std::uintptr_t>(module->executable_offset));
    }
    return nullptr;
}

std::uint32_t registers_kept_for_callers(std::uintptr_t entry) {
    return field_of_function_entered_at(entry, &LiveCodeModule::kept_for_callers);
}

std::uintptr_t body_entry_of(std::uintptr_t entry) {
    return field_of_function_entered_at(entry, &LiveCodeModule::body_entries);
}

// Lets code that holds the two biased values in S0 and S1 reach a target that takes them as plain
// arguments. The stub adds kKseg0Bias to the first, takes kContextBias off the second and jumps
// on. Repeated requests for a target return the same stub.
plixo_func* body_entry_adapter(plixo_func* target) {
    static auto* const mutex = new std::mutex;
    static auto* const adapters = new std::unordered_map<plixo_func*, plixo_func*>;
    std::lock_guard lock(*mutex);
    if (const auto found = adapters->find(target); found != adapters->end()) {
        return found->second;
    }
    jit::Compiler compiler;
    const jit::Label entry = compiler.emit_label();
    compiler.enter({.args = 0, .args_in_scratch = true, .scratches = 2, .fscratches = 0, .saveds = 0, .local_size = 0});
    compiler.op2(jit::Op2::ADD, jit::reg(jit::R0), jit::reg(jit::S0), jit::imm(kKseg0Bias));
    compiler.op2(jit::Op2::SUB, jit::reg(jit::R1), jit::reg(jit::S1), jit::imm(kContextBias));
    compiler.tail_call({2}, jit::imm(reinterpret_cast<int64_t>(target)));
    // A failed build is not cached, so a later request for the same target tries again.
    if (compiler.generate_code() == nullptr) {
        return nullptr;
    }
    auto* const adapter = reinterpret_cast<plixo_func*>(compiler.label_addr(entry));
    adapters->emplace(target, adapter);
    return adapter;
}

} // namespace N64Plixo
