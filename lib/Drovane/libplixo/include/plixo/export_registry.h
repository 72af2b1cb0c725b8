#pragma once

// Names that mods link against: functions the runtime and its subsystems offer to mod code
// (imports from the pseudo-dependency "*") and the game's named events.
//
// Every subsystem registers its exports during start-up, before any mod is loaded; the mod
// loader looks names up while it links mods at game start. Names are exact byte strings
// (case-sensitive). The first registration of a name wins, and nothing is ever removed.
// There is no lock: registration happens on the main thread before the game start thread
// exists, and lookups afterwards on the game start thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plixo/plixo_context.h"

namespace plixo::overlays {

// An export that must know which mod calls it; the mod loader binds it through a
// trampoline that passes the calling mod's index.
using CallerAwareFunc = void(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t caller_mod_index);

// A patch-section function offered to mods by name. A list ends at the first null name.
struct PatchExport {
    const char* name;
    std::uint32_t vram;
};

// Returned by base_event_index_of for a name that is not a registered base event.
inline constexpr std::size_t kNoBaseEvent = ~std::size_t{0};

// The three name tables. The process has one (below); tests may make their own.
class ExportRegistry {
public:
    void register_export(std::string_view name, plixo_func* func);
    void register_caller_aware_export(std::string_view name, CallerAwareFunc* func);
    plixo_func* find_export(std::string_view name) const;
    CallerAwareFunc* find_caller_aware_export(std::string_view name) const;

    // names[i] gets event index i; the list ends at the first null. A repeated name keeps
    // its first index, but still takes up its position.
    void register_base_events(const char* const* names);
    std::size_t base_event_index_of(std::string_view name) const;
    std::size_t base_event_count() const { return base_events_.size(); }

    void register_exports_at_addresses(const PatchExport* list,
                                       const std::unordered_map<std::uint32_t, plixo_func*>& functions_by_vram);

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    template <class Value> using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

    NameMap<plixo_func*> exports_;
    NameMap<CallerAwareFunc*> caller_aware_exports_;
    NameMap<std::size_t> base_events_;
};

// The process's registry (never destroyed, so exports stay valid during shutdown).
ExportRegistry& export_registry();

void register_export(std::string_view name, plixo_func* func);
void register_caller_aware_export(std::string_view name, CallerAwareFunc* func);
plixo_func* find_export(std::string_view name);
CallerAwareFunc* find_caller_aware_export(std::string_view name);
void register_base_events(const char* const* names);
std::size_t base_event_index_of(std::string_view name);
// Mod-provided events are numbered from this value upward.
std::size_t base_event_count();

// Registers each listed patch function under its name, looking its address up in
// `functions_by_vram` (the functions of the patch sections by load address). An entry
// whose address is no patch function is reported and skipped, so it cannot block a later
// registration of the same name with a null function.
void register_exports_at_addresses(const PatchExport* list,
                                   const std::unordered_map<std::uint32_t, plixo_func*>& functions_by_vram);

// Registers functions of the process's patch sections as plain exports by address; the list
// ends at the first entry with a null name.
void register_base_exports(const PatchExport* list);

} // namespace plixo::overlays
