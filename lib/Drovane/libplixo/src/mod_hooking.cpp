// Hooking game functions: collecting the hooked functions of each section, translating them
// again with the hook calls, and pointing their start-up translations at the new code.

#include <algorithm>
#include <optional>
#include <string>

#include "mod_runtime_inputs.h"
#include "plixo/mod_handle.h"
#include "plixo/mod_patching.h"

namespace plixo::mods {
namespace {

// Where the two walks differ: the base game's sections, or the runtime's patch sections
// (never relocatable, numbered by their rows, nothing redirected).
struct SectionSource {
    const overlays::SectionRegistry& registry;
    const overlays::SectionVromMap& section_map;
    bool patch_sections;
    // Maps a game function to the patch function that replaced it; null switches redirection off.
    const overlays::PatchedFunctionMap* base_patched;

    std::uint32_t ram(std::uint16_t row) const {
        return static_cast<std::uint32_t>(patch_sections ? registry.get_patch_section_ram(row)
                                                         : registry.get_section_ram(row));
    }
    std::span<const overlays::SectionRelocRecord> relocs(std::uint16_t row) const {
        return patch_sections ? registry.get_patch_section_relocs(row) : registry.get_section_relocs(row);
    }
    bool find_function(std::uint16_t row, std::uint32_t offset, overlays::SectionFunctionRecord& out) const {
        return patch_sections ? registry.find_patch_function(row, offset, out)
                              : registry.find_section_function(row, offset, out);
    }
    // The section's slot in the section addresses.
    std::uint16_t index(std::uint16_t row) const {
        return patch_sections ? row : static_cast<std::uint16_t>(registry.get_section_index(row));
    }
};

std::vector<ModLoadFailure> hook_failure(CodeModLoadStatus status, const HookDefinition& hook) {
    return {
        {std::string(), ModLoadStatus::FailedToLoadCode,
         describe_code_load_status(status) + ":" + describe_function_location(hook.section_rom, hook.function_vram)}};
}

std::vector<ModLoadFailure> internal_error() {
    return {
        {std::string(), ModLoadStatus::FailedToLoadCode, describe_code_load_status(CodeModLoadStatus::InternalError)}};
}

// Walks the hooks once, and both the section state and the relocation cursor only move forward.
// Hooks must therefore be grouped by section, with functions in ascending order and the hooks of
// one function side by side. Results go into `set`, which may be partly filled when a failure is
// returned.
std::vector<ModLoadFailure> collect_hook_functions(const BaseHookList& hooks, const SectionSource& source,
                                                   PatchSet& set) {
    std::optional<std::uint32_t> current_section_rom;
    std::uint16_t current_row = 0;
    std::uint32_t current_vram = 0;
    std::span<const overlays::SectionRelocRecord> section_relocs;
    std::size_t reloc_cursor = 0;
    std::optional<std::uint32_t> current_function;
    bool redirected = false;
    overlays::PatchFunctionPlace redirect{};

    for (const auto& [hook, slot] : hooks) {
        if (!current_section_rom || *current_section_rom != hook.section_rom) {
            const auto found = source.section_map.find(hook.section_rom);
            if (found == source.section_map.end()) {
                return hook_failure(CodeModLoadStatus::InvalidHook, hook);
            }
            current_section_rom = hook.section_rom;
            current_row = found->second;
            current_vram = source.ram(current_row);
            section_relocs = source.relocs(current_row);
            // Each section has its own relocation list, so the cursor starts again, and the
            // current function is forgotten because another section may use the same address.
            reloc_cursor = 0;
            current_function.reset();
            // The current sizes of the function and relocation lists mark where this section's
            // entries begin. The record is added even if all of the section's hooked functions
            // turn out to be redirected.
            set.sections.push_back({hook.section_rom, current_vram, source.index(current_row), set.functions.size(),
                                    set.relocs.size(), !source.patch_sections && !section_relocs.empty()});
        }
        if (!current_function || *current_function != hook.function_vram) {
            // A section at 0x80100000 and a hook at 0x80100040 give offset 0x40. An address below
            // the section would wrap around here, so the next condition rejects it before the
            // offset is used.
            const std::uint32_t offset = hook.function_vram - current_vram;
            overlays::SectionFunctionRecord function{};
            if (hook.function_vram < current_vram || !source.find_function(current_row, offset, function)) {
                return hook_failure(CodeModLoadStatus::InvalidHook, hook);
            }
            // Without a size there is no known range of code to translate again.
            if (function.size == 0) {
                return hook_failure(CodeModLoadStatus::CannotBeHooked, hook);
            }
            current_function = hook.function_vram;
            redirected = false;
            if (source.base_patched != nullptr) {
                // A game function that the runtime has replaced is not regenerated here; its hooks
                // are passed on to the patch function that runs in its place.
                if (const auto patched = source.base_patched->find(function.func);
                    patched != source.base_patched->end()) {
                    redirected = true;
                    redirect = patched->second;
                }
            }
            if (!redirected) {
                set.functions.push_back({function.offset, function.size});
                set.native_entries.push_back(function.func);
                // Widened to 64 bits so that offset plus size cannot wrap.
                const std::uint64_t end = std::uint64_t{function.offset} + function.size;
                // Skips relocations in the gap since the last collected function. This relies on
                // the relocations being sorted by offset.
                while (reloc_cursor < section_relocs.size() && section_relocs[reloc_cursor].offset < function.offset) {
                    ++reloc_cursor;
                }
                // Takes the relocations inside the function: offset 0x100 and size 0x40 cover
                // 0x100 up to, but not including, 0x140.
                for (; reloc_cursor < section_relocs.size() && section_relocs[reloc_cursor].offset < end;
                     ++reloc_cursor) {
                    const overlays::SectionRelocRecord& reloc = section_relocs[reloc_cursor];
                    set.relocs.push_back({reloc.offset, reloc.target_section, reloc.target_section_offset, reloc.type});
                }
            }
        }
        if (redirected) {
            // Keeps the original hook and its slot, so apply_mod_patches can build a hook on the
            // patch function that still triggers the same slot.
            set.patch_hooks.push_back({redirect.patch_row, redirect.function_number, hook, slot});
            continue;
        }
        // The hooked function is the last one added, also for a second hook on it, so its entry
        // and return hooks share one index.
        const std::size_t function_index = set.functions.size() - 1;
        (hook.at_return ? set.return_hooks : set.entry_hooks)[function_index] = slot;
    }
    return {};
}

// Used when the game's hook points supply no trigger_event, so that the regenerated code has
// something valid to call.
void no_game_event(std::uint8_t*, plixo_context*, std::uint32_t) {}

// Records the jumps of a successful regeneration over those of the previous code: an entry
// patched before keeps the bytes it had before any hook jump; an entry the new code does not
// cover gets its bytes back, since the previous code is about to go.
void adopt_jumps(HookJumps& previous, HookJumps& fresh) {
    // If the old jumps cover A and B and the new ones B and C, B takes over its oldest saved
    // bytes, A is restored below, and C keeps the bytes just saved.
    for (auto& [entry, saved] : fresh) {
        if (const auto earlier = previous.find(entry); earlier != previous.end()) {
            saved = earlier->second;
            previous.erase(earlier);
        }
    }
    // Only entries missing from the new set are left in `previous` by now.
    restore_hook_jumps(previous);
    previous = std::move(fresh);
}

} // namespace

std::vector<ModLoadFailure> collect_base_hook_functions(const BaseHookList& hooks,
                                                        const overlays::SectionVromMap& section_map,
                                                        const overlays::PatchedFunctionMap& base_patched, PatchSet& set,
                                                        const overlays::SectionRegistry& registry) {
    return collect_hook_functions(hooks, {registry, section_map, false, &base_patched}, set);
}

// Passes no redirection map, so a hook collected here is never redirected a second time.
std::vector<ModLoadFailure> collect_patch_hook_functions(const BaseHookList& hooks,
                                                         const overlays::SectionVromMap& patch_section_map,
                                                         PatchSet& set, const overlays::SectionRegistry& registry) {
    return collect_hook_functions(hooks, {registry, patch_section_map, true, nullptr}, set);
}

// Has to run while the code the jumps lead to still exists; only afterwards may that code be
// released.
void restore_hook_jumps(HookJumps& jumps) {
    for (const auto& [entry, saved] : jumps) {
        ModHandle::restore_function_bytes(entry, saved);
    }
    jumps.clear();
}

// Returns the new code with its jumps in place, or null with the entries as they were before the
// call. The caller must keep the handle alive for as long as the jumps remain. On entries hooked
// earlier, the bytes saved in `jumps` are the previous jump, which adopt_jumps later swaps for the
// original ones.
std::unique_ptr<LivePlixoilerCodeHandle> regenerate_hooked_functions(const PatchSet& set,
                                                                     std::span<const std::uint8_t> code_image,
                                                                     HookJumps& jumps,
                                                                     const GameHookPoints* game_changes) {
    // Cleared without restoring anything, so the caller must not pass a map that still describes
    // active jumps.
    jumps.clear();
    // native_entries and functions are parallel lists: entry i is redirected to regenerated
    // function i.
    if (!patch_set_fits_image(set, code_image) || set.native_entries.size() != set.functions.size()) {
        return nullptr;
    }
    N64Plixo::Context context = build_patch_context(set, code_image, game_changes);
    context.references_relocatable = true;
    context.all_calls_by_lookup = true;

    ModCodeHandleInputs inputs = mod_runtime_inputs(0);
    const auto game_events = game_hook_points().trigger_event;
    inputs.trigger_event = game_events != nullptr ? game_events : &no_game_event;

    std::vector<std::uint64_t> section_indexes;
    section_indexes.reserve(set.sections.size());
    for (const PatchSectionRecord& section : set.sections) {
        // Kept in the order of set.sections, so position i gives the section address slot of the
        // set's section i.
        section_indexes.push_back(section.base_section_index);
    }
    auto handle = std::make_unique<LivePlixoilerCodeHandle>(context, inputs, set.entry_hooks, set.return_hooks,
                                                            std::move(section_indexes), true);
    std::string error_param;
    // Checked before any entry is patched, so a failed translation or an unresolved symbol leaves
    // the game's code untouched.
    if (!handle->good() || handle->populate_reference_symbols(context, error_param) != CodeModLoadStatus::Good) {
        return nullptr;
    }

    for (std::size_t i = 0; i < set.native_entries.size(); ++i) {
        plixo_func* const entry = set.native_entries[i];
        const GenericFunction target = handle->get_function_handle(i);
        HookJumps::mapped_type saved{};
        // The order matters. A repeated entry is refused before saving, since its bytes would
        // already be this pass's jump, and saving comes before patching. A failed patch writes
        // nothing, so the entry in hand needs no undoing and only those already in `jumps` are
        // restored.
        if (translated_function(target) == nullptr || jumps.contains(entry) ||
            ModHandle::save_function_bytes(entry, saved) != CodeModLoadStatus::Good ||
            ModHandle::patch_function_with_jump(entry, target) != CodeModLoadStatus::Good) {
            restore_hook_jumps(jumps);
            return nullptr;
        }
        jumps.emplace(entry, saved);
    }
    return handle;
}

// Works in two passes: hooked game functions are regenerated first, then the runtime's patch
// functions that stand in for hooked game functions. The second pass depends on the redirections
// recorded by the first. An empty result means success.
std::vector<ModLoadFailure> ModContext::apply_mod_patches(const BaseHookList& base_hooks,
                                                          const overlays::SectionVromMap& section_map,
                                                          const overlays::PatchedFunctionMap& base_patched,
                                                          std::span<const std::uint8_t> code_image) {
    PatchSet base_set;
    // Nothing has been patched yet, so a bad hook can be reported without undoing anything.
    if (std::vector<ModLoadFailure> failures =
            collect_base_hook_functions(base_hooks, section_map, base_patched, base_set);
        !failures.empty()) {
        return failures;
    }

    if (!base_set.functions.empty()) {
        HookJumps jumps;
        std::unique_ptr<LivePlixoilerCodeHandle> code =
            regenerate_hooked_functions(base_set, code_image, jumps, &game_hook_points());
        if (code == nullptr) {
            // Nothing may jump into the previous code once it is gone.
            restore_hook_jumps(base_hook_jumps_);
            base_hook_code_.reset();
            return internal_error();
        }
        // Entries no longer hooked get their bytes back before the assignment below frees the
        // previous code they jumped into.
        adopt_jumps(base_hook_jumps_, jumps);
        base_hook_code_ = std::move(code);
    }

    if (!base_set.patch_hooks.empty()) {
        // The second pass failed after the first patched entries: the game's entries get their
        // bytes back before the failure is reported, and the first pass's code goes with them.
        const auto undo_first_pass = [&] {
            restore_hook_jumps(base_hook_jumps_);
            base_hook_code_.reset();
        };
        BaseHookList patch_hooks;
        for (const PatchHookRecord& record : base_set.patch_hooks) {
            const overlays::SectionFunctionRecord* function =
                overlays::get_patch_function(record.patch_section, record.patch_function);
            if (function == nullptr) {
                undo_first_pass();
                return internal_error();
            }
            const auto rom = static_cast<std::uint32_t>(overlays::get_patch_section_rom(record.patch_section));
            const auto ram = static_cast<std::uint32_t>(overlays::get_patch_section_ram(record.patch_section));
            // A patch section at 0x80800000 and a function offset of 0x120 give 0x80800120; the
            // collection step subtracts the section address again to find the function. The slot
            // is carried over unchanged.
            patch_hooks.push_back({{rom, ram + function->offset, record.definition.at_return}, record.slot});
        }
        // The hooks arrive in the order of the game functions, which says nothing about the order
        // of their replacements, while the collection step needs them by section and ascending
        // address. Entry and return hooks of one function compare equal and so stay adjacent;
        // their order is irrelevant, as they go into separate maps.
        std::sort(patch_hooks.begin(), patch_hooks.end(), [](const auto& a, const auto& b) {
            return std::pair(a.first.section_rom, a.first.function_vram) <
                   std::pair(b.first.section_rom, b.first.function_vram);
        });
        const overlays::SectionVromMap patch_section_map = overlays::get_patch_section_map();
        PatchSet patch_set;
        if (std::vector<ModLoadFailure> failures =
                collect_patch_hook_functions(patch_hooks, patch_section_map, patch_set);
            !failures.empty()) {
            undo_first_pass();
            return failures;
        }
        HookJumps jumps;
        // The glue's changes belong to the game's code, not to the runtime's patch code.
        std::unique_ptr<LivePlixoilerCodeHandle> code =
            regenerate_hooked_functions(patch_set, overlays::get_patch_data(), jumps);
        if (code == nullptr) {
            // The failed attempt has already put back the bytes it found, which may be jumps into
            // the older patch code. Those are undone here before that code is released, and then
            // the first pass is undone as well.
            restore_hook_jumps(patch_hook_jumps_);
            patch_hook_code_.reset();
            undo_first_pass();
            return internal_error();
        }
        adopt_jumps(patch_hook_jumps_, jumps);
        patch_hook_code_ = std::move(code);
    }
    return {};
}

} // namespace plixo::mods
