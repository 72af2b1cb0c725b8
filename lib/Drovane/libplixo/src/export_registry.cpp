/*
 * Maps names to native functions and event names to indices. Plain and caller-aware exports live
 * in separate maps, so a name found in one says nothing about the other. Exports given by guest
 * address are first resolved through a map of patch functions and then registered like plain ones.
 * The free functions all forward to a single process-wide registry, and nothing here takes a lock.
 */
#include "plixo/export_registry.h"

#include "plixo/overlays.h"

#include <cstdio>

namespace plixo::overlays {

// The first registration of a name wins: try_emplace leaves an existing entry alone, so a repeated
// name is ignored silently.
void ExportRegistry::register_export(std::string_view name, plixo_func* func) {
    exports_.try_emplace(std::string(name), func);
}

void ExportRegistry::register_caller_aware_export(std::string_view name, CallerAwareFunc* func) {
    caller_aware_exports_.try_emplace(std::string(name), func);
}

plixo_func* ExportRegistry::find_export(std::string_view name) const {
    const auto it = exports_.find(name);
    return it == exports_.end() ? nullptr : it->second;
}

CallerAwareFunc* ExportRegistry::find_caller_aware_export(std::string_view name) const {
    const auto it = caller_aware_exports_.find(name);
    return it == caller_aware_exports_.end() ? nullptr : it->second;
}

// The list ends at a null pointer, and an event's index is its position in the list. A repeated
// name keeps its first index but still uses up a position: "a", "b", "a", "c" gives a=0, b=1, c=3.
void ExportRegistry::register_base_events(const char* const* names) {
    for (std::size_t i = 0; names[i] != nullptr; i++) {
        base_events_.try_emplace(std::string(names[i]), i);
    }
}

std::size_t ExportRegistry::base_event_index_of(std::string_view name) const {
    const auto it = base_events_.find(name);
    return it == base_events_.end() ? kNoBaseEvent : it->second;
}

void ExportRegistry::register_exports_at_addresses(
    const PatchExport* list, const std::unordered_map<std::uint32_t, plixo_func*>& functions_by_vram) {
    for (; list->name != nullptr; list++) {
        const auto it = functions_by_vram.find(list->vram);
        // An address mapped to null is treated like an unknown one; the entry is skipped and the
        // rest of the list still registers.
        if (it == functions_by_vram.end() || it->second == nullptr) {
            std::fprintf(stderr, "[WARN] Export %s names 0x%08X, which is no patch function; not registered\n",
                         list->name, list->vram);
            continue;
        }
        register_export(list->name, it->second);
    }
}

ExportRegistry& export_registry() {
    // Allocated on first use and never deleted, so the registry stays usable while other static
    // objects are being destroyed.
    static auto* registry = new ExportRegistry;
    return *registry;
}

void register_export(std::string_view name, plixo_func* func) {
    export_registry().register_export(name, func);
}

void register_caller_aware_export(std::string_view name, CallerAwareFunc* func) {
    export_registry().register_caller_aware_export(name, func);
}

plixo_func* find_export(std::string_view name) {
    return export_registry().find_export(name);
}

CallerAwareFunc* find_caller_aware_export(std::string_view name) {
    return export_registry().find_caller_aware_export(name);
}

void register_base_events(const char* const* names) {
    export_registry().register_base_events(names);
}

std::size_t base_event_index_of(std::string_view name) {
    return export_registry().base_event_index_of(name);
}

std::size_t base_event_count() {
    return export_registry().base_event_count();
}

void register_exports_at_addresses(const PatchExport* list,
                                   const std::unordered_map<std::uint32_t, plixo_func*>& functions_by_vram) {
    export_registry().register_exports_at_addresses(list, functions_by_vram);
}

// Resolves against the patch functions the overlay registry holds at the time of the call, so
// those must be in place beforehand.
void register_base_exports(const PatchExport* list) {
    register_exports_at_addresses(list, process_registry().patch_functions_by_vram());
}

} // namespace plixo::overlays
