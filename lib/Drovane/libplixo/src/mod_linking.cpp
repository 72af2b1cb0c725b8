// Linking a mod whose code was set up: its calls of game functions, its imports, its event
// callbacks and hooks, its section addresses, and its replacements of game functions.

#include <N64Plixo/context.h>

#include <cinttypes>
#include <cstdio>

#include "plixo/export_registry.h"
#include "plixo/mod_context.h"
#include "plixo/mod_events.h"
#include "plixo/mod_hooks.h"
#include "plixo/overlays.h"
#include "plixo/runtime_services.h"
#include "thalvix/error.h"

namespace plixo::mods {

// The result names a game function in error texts: section 0x1000 and address 0x80001234 give
// "section: 0x1000 func: 0x80001234". The longest result has 36 characters, so the 64-byte buffer
// never cuts it short.
std::string describe_function_location(std::uint32_t section_rom, std::uint32_t function_vram) {
    char text[64];
    std::snprintf(text, sizeof(text), "section: 0x%" PRIx32 " func: 0x%08" PRIx32, section_rom, function_vram);
    return text;
}

// Game functions are patched last, so a mod that fails on an import, callback or hook returns
// before any game code is changed for it. The first problem ends the linking, and nothing done up
// to then is undone here: callbacks, trampolines and patches already recorded stay in the context.
// The lookups rely on loaded_mods_by_id_, hook_slots_ and num_events_ being filled in beforehand;
// a dependency missing from loaded_mods_by_id_ counts as absent.
CodeModLoadStatus ModContext::resolve_mod_code_links(ModHandle& mod, std::uint64_t mod_index,
                                                     const overlays::PatchedFunctionMap& base_patched,
                                                     std::string& error_param) {
    const N64Plixo::Context& code = *mod.translator_context;
    if (mod.code_handle == nullptr) {
        return CodeModLoadStatus::InternalError;
    }
    ModCodeHandle& handle = *mod.code_handle;
    if (const CodeModLoadStatus status = handle.populate_reference_symbols(code, error_param);
        status != CodeModLoadStatus::Good) {
        return status;
    }
    // An index past the list gives an empty id instead of reading out of bounds; being neither "*"
    // nor ".", it goes through the lookups by mod id.
    const auto dependency_of = [&](std::size_t dependency_index) {
        return dependency_index < code.dependencies.size() ? code.dependencies[dependency_index] : std::string();
    };
    const auto loaded_mod = [&](const std::string& id) -> const ModHandle* {
        const auto loaded = loaded_mods_by_id_.find(id);
        return loaded != loaded_mods_by_id_.end() ? &opened_mods_[loaded->second] : nullptr;
    };
    // A stub that calls `target` with `constant` as its third argument, owned by the registry
    // until unload_mods.
    const auto trampoline = [&](N64Plixo::HookTarget target, std::uint64_t constant) -> plixo_func* {
        N64Plixo::HookTrampoline made = N64Plixo::create_hook_trampoline(target, constant);
        // A null entry is not recorded but still returned, so the caller has to test the result
        // before using it.
        if (made.entry != nullptr) {
            hook_trampolines_.push_back(made);
        }
        return made.entry;
    };

    for (std::size_t i = 0; i < code.import_symbols.size(); ++i) {
        const N64Plixo::ImportSymbol& import = code.import_symbols[i];
        const std::string dependency = dependency_of(import.dependency_index);
        GenericFunction function = nullptr;
        bool found = true;
        if (dependency == "*") {
            // A name exported both ways resolves to the plain export. A caller-aware export goes
            // through a trampoline that passes this mod's index, which is how it learns who
            // called.
            if (plixo_func* const plain = overlays::find_export(import.name)) {
                function = plain;
            } else if (overlays::CallerAwareFunc* const caller_aware =
                           overlays::find_caller_aware_export(import.name)) {
                function = trampoline(caller_aware, mod_index);
            } else {
                found = false;
            }
        } else if (dependency == ".") {
            // "." stands for the mod itself, so a mod can import its own exports.
            found = mod.get_export_function(import.name, function);
        } else if (const ModHandle* other = loaded_mod(dependency)) {
            found = other->get_export_function(import.name, function);
        } else if (mod.manifest.dependencies_by_id.contains(dependency)) {
            // An optional dependency that is absent: calling the import ends the program.
            function = trampoline(&unmet_dependency_handler, (std::uint64_t{i} << 32) | (mod_index & 0xFFFFFFFFu));
        } else {
            error_param = "Failed to find import dependency while loading code: " + dependency;
            return CodeModLoadStatus::InternalError;
        }
        if (!found) {
            error_param = dependency + ":" + import.name;
            return CodeModLoadStatus::InvalidImport;
        }
        // This also catches a trampoline that could not be made, since such an import still counts
        // as found.
        if (translated_function(function) == nullptr) {
            error_param = "Failed to create a trampoline for " + dependency + ":" + import.name;
            return CodeModLoadStatus::InternalError;
        }
        // The slot number is the import's position in import_symbols, the same number the
        // unmet-dependency trampoline carries.
        handle.set_imported_function(i, function);
    }

    for (const N64Plixo::CallbackRecord& callback : code.callbacks) {
        // The handle is tested only once the event is resolved, so a callback for an absent
        // optional dependency is skipped without looking at its function.
        const GenericFunction function = handle.get_function_handle(callback.function_index);
        if (callback.dependency_event_index >= code.dependency_events.size()) {
            return CodeModLoadStatus::InternalError;
        }
        const N64Plixo::DependencyEvent& event = code.dependency_events[callback.dependency_event_index];
        const std::string dependency = dependency_of(event.dependency_index);
        std::size_t event_index = 0;
        bool found = false;
        if (dependency == "*") {
            event_index = overlays::base_event_index_of(event.event_name);
            found = event_index != overlays::kNoBaseEvent;
        } else if (dependency == ".") {
            found = mod.get_global_event_index(event.event_name, event_index);
        } else if (const ModHandle* other = loaded_mod(dependency)) {
            found = other->get_global_event_index(event.event_name, event_index);
        } else {
            // Only a dependency the manifest declares as optional may be missing here; an
            // undeclared or required one stops the load.
            const auto declared = mod.manifest.dependencies_by_id.find(dependency);
            if (declared == mod.manifest.dependencies_by_id.end() ||
                !mod.manifest.dependencies[declared->second].optional) {
                error_param = "Failed to find callback dependency while loading code: " + dependency;
                return CodeModLoadStatus::InternalError;
            }
            continue; // an absent optional dependency raises none of its events
        }
        // An event index outside the context's event count is reported like an unknown event,
        // before it can reach add_event_callback.
        if (!found || event_index >= num_events_) {
            error_param = dependency + ":" + event.event_name;
            return CodeModLoadStatus::InvalidCallbackEvent;
        }
        if (translated_function(function) == nullptr) {
            return CodeModLoadStatus::InternalError;
        }
        add_event_callback(event_index, mod_index, function);
    }

    for (const N64Plixo::FunctionHook& hook : code.hooks) {
        // The low bit of the flags is part of the key, so two hooks on the same function that
        // differ in that bit use separate slots. Flags 0 and 2 find the same slot, flags 1
        // another. Slots are only looked up here, never created.
        const auto slot = hook_slots_.find({hook.base_section_vrom, hook.base_vram, (hook.flags & 1) != 0});
        const GenericFunction function = handle.get_function_handle(hook.function_index);
        if (slot == hook_slots_.end() || translated_function(function) == nullptr) {
            error_param = "Failed to register hook";
            return CodeModLoadStatus::InternalError;
        }
        add_hook_callback(slot->second, mod_index, function);
    }

    // The shorter of the two lists sets the end, so a section without a load address is left as it
    // was.
    for (std::size_t j = 0; j < code.sections.size() && j < mod.section_load_addresses.size(); ++j) {
        handle.set_local_section_address(j, mod.section_load_addresses[j]);
    }

    for (const N64Plixo::FunctionReplacement& replacement : code.replacements) {
        const std::string location = describe_function_location(replacement.base_section_vrom, replacement.base_vram);
        plixo_func* const entry =
            overlays::get_function_by_section_vrom(replacement.base_section_vrom, replacement.base_vram);
        if (entry == nullptr) {
            error_param = location;
            return CodeModLoadStatus::InvalidFunctionReplacement;
        }
        // With the low flag bit clear, a function listed in base_patched may not be replaced; with
        // it set, the replacement goes ahead. The bit does not lift the check against other mods
        // below.
        if ((replacement.flags & 1) == 0 && base_patched.contains(entry)) {
            error_param = location;
            return CodeModLoadStatus::BasePatchConflict;
        }
        // Each game function takes one replacement, and the mod linked first keeps it. The error
        // carries that mod's id rather than the location; a mod that replaces the same function
        // twice is given its own id.
        if (const auto earlier = patched_functions_.find(entry); earlier != patched_functions_.end()) {
            error_param = earlier->second.mod_id;
            return CodeModLoadStatus::ModConflict;
        }
        const GenericFunction target = handle.get_function_handle(replacement.function_index);
        if (translated_function(target) == nullptr) {
            error_param = location;
            return CodeModLoadStatus::FailedToFindReplacement;
        }
        PatchedFunction patched;
        // The original bytes must be saved before the jump is written, because the jump overwrites
        // them.
        if (ModHandle::save_function_bytes(entry, patched.saved_bytes) != CodeModLoadStatus::Good) {
            error_param = location;
            return CodeModLoadStatus::InternalError;
        }
        patched.mod_id = mod.manifest.mod_id;
        if (ModHandle::patch_function_with_jump(entry, target) != CodeModLoadStatus::Good) {
            error_param = location;
            return CodeModLoadStatus::InternalError;
        }
        // The entry is added only once the jump is in place, so patched_functions_ lists no
        // function whose patching failed.
        patched_functions_.emplace(entry, std::move(patched));
    }
    return CodeModLoadStatus::Good;
}

// Reached through the trampoline that an import gets when its optional dependency is absent, so a
// mod can load without that dependency as long as it never calls into it.
void unmet_dependency_handler(std::uint8_t* /*rdram*/, plixo_context* /*ctx*/, std::uint64_t constant) {
    // The constant packs both indices: import 3 of mod 5 arrives as 0x0000000300000005, with the
    // mod in the low half and the import in the high half. The packing in resolve_mod_code_links
    // must change together with this.
    const std::uint64_t mod_index = constant & 0xFFFFFFFFu;
    const std::uint64_t import_index = constant >> 32;
    const std::string display_name = get_mod_display_name(mod_index);
    // The names are looked up only now, since the trampoline has room for a single 64-bit
    // constant.
    const auto [dependency_id, function_name] = get_mod_dependency_id(mod_index, import_index);
    const std::string message = "Fatal error in mod \"" + display_name + "\": Called function \"" + function_name +
                                "\" in unmet optional dependency \"" + dependency_id + "\".\n";
    thalvix::report_error(message.c_str());
    thalvix::fatal_exit("lib/Drovane/libplixo/src/mods", __LINE__, "unmet_dependency_handler", 1);
}

} // namespace plixo::mods
