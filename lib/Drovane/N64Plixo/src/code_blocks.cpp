#include "N64Plixo/code_blocks.h"

#include <N64Plixo/live_code_module.h>

#include <algorithm>
#include <mutex>
#include <vector>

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
        if (module->code != nullptr && address >= start && address - start < module->code_size) {
            return module;
        }
    }
    return nullptr;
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
        if (entry == 0 || length > end - address) {
            return nullptr;
        }
        return reinterpret_cast<std::uint8_t*>(address - static_cast<std::uintptr_t>(module->executable_offset));
    }
    return nullptr;
}

std::uint32_t registers_kept_for_callers(std::uintptr_t entry) {
    CodeModuleTable& t = table();
    std::lock_guard lock(t.mutex);
    if (const LiveCodeModule* module = module_holding(t, entry); module != nullptr) {
        for (std::size_t i = 0; i < module->functions.size() && i < module->kept_for_callers.size(); ++i) {
            if (reinterpret_cast<std::uintptr_t>(module->functions[i]) == entry) {
                return module->kept_for_callers[i];
            }
        }
    }
    return 0;
}

} // namespace N64Plixo
