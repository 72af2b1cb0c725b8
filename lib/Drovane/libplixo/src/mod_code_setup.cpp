// Setting a placed mod's code up: its code handle (translated now, or its offline library),
// its native libraries, and its functions bound at their loaded addresses.

#include <N64Plixo/context.h>
#include <N64Plixo/live_runtime.h>

#include <string_view>

#include "mod_runtime_inputs.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "plixo/function_lookup.h"
#include "plixo/mod_context.h"
#include "plixo/mod_events.h"
#include "plixo/overlays.h"

namespace plixo::mods {
namespace {

// A package whose file name ends in this (letter case exact) ships its code translated ahead
// of time, as the library of the same stem beside it.
constexpr std::string_view kOfflineSuffix = ".offline.pxm";

bool is_offline_package(const std::filesystem::path& package) {
    const std::string name = platform::path_to_utf8(package.filename());
    return name.size() >= kOfflineSuffix.size() && name.ends_with(kOfflineSuffix);
}

} // namespace

ModCodeHandleInputs mod_runtime_inputs(std::uint32_t base_event_index) {
    ModCodeHandleInputs inputs;
    inputs.base_event_index = base_event_index;
    inputs.trigger_event = &plixo_trigger_event;
    inputs.get_function = plixo::call_lookup();
    inputs.cop0_status_write = &N64Plixo::cop0_status_write;
    inputs.cop0_status_read = &N64Plixo::cop0_status_read;
    inputs.switch_error = &N64Plixo::switch_error;
    inputs.do_break = &N64Plixo::do_break;
    inputs.reference_section_addresses = overlays::section_addresses();
    return inputs;
}

CodeModLoadStatus ModContext::init_mod_code(ModHandle& mod, std::uint32_t base_event_index, std::string& error_param) {
    const N64Plixo::Context& code = *mod.translator_context;

    // Hooks on a game function this mod replaces run in the replacement, at its entry or
    // before its returns, so the game's own function needs no hooking for them.
    HookSlotMap entry_hooks;
    HookSlotMap return_hooks;
    for (const N64Plixo::FunctionReplacement& replacement : code.replacements) {
        for (const bool at_return : {false, true}) {
            const auto slot = hook_slots_.find({replacement.base_section_vrom, replacement.base_vram, at_return});
            if (slot == hook_slots_.end()) {
                continue;
            }
            (at_return ? return_hooks : entry_hooks)[replacement.function_index] = slot->second;
            if (slot->second < processed_hook_slots_.size()) {
                processed_hook_slots_[slot->second] = true;
            }
        }
    }
    // A function must lie in one of the mod's sections before anything is translated from it.
    for (const N64Plixo::Function& function : code.functions) {
        if (function.section_index >= code.sections.size()) {
            return CodeModLoadStatus::FailedToParseSyms;
        }
    }

    const ModCodeHandleInputs inputs = mod_runtime_inputs(base_event_index);
    mod.code_handle.reset();
    if (is_offline_package(mod.manifest.mod_root_path)) {
        if (!entry_hooks.empty() || !return_hooks.empty()) {
            return CodeModLoadStatus::OfflineModHooked;
        }
        std::filesystem::path library = mod.manifest.mod_root_path;
        library.replace_extension(platform::kDynamicLibraryExtension);
        auto handle = std::make_unique<DynamicLibraryCodeHandle>(library, code, inputs);
        if (!handle->good()) {
            error_param = platform::path_to_utf8(library);
            return CodeModLoadStatus::FailedToLoadOfflineLibrary;
        }
        std::string version_text;
        const CodeModLoadStatus version = validate_api_version(handle->get_api_version(), version_text);
        mod.code_handle = std::move(handle);
        if (version != CodeModLoadStatus::Good) {
            error_param = platform::path_to_utf8(library.filename());
            if (!version_text.empty()) {
                error_param += ":" + version_text;
            }
            return version;
        }
    } else {
        auto handle = std::make_unique<LivePlixoilerCodeHandle>(code, inputs, entry_hooks, return_hooks,
                                                                std::vector<std::uint64_t>{}, false);
        if (!handle->good()) {
            error_param.clear();
            return CodeModLoadStatus::TranslationFailed;
        }
        mod.code_handle = std::move(handle);
    }

    for (const NativeLibraryManifest& library : mod.manifest.native_libraries) {
        if (const CodeModLoadStatus status = mod.load_native_library(library, error_param);
            status != CodeModLoadStatus::Good) {
            return status;
        }
    }

    for (std::size_t i = 0; i < code.functions.size(); ++i) {
        const N64Plixo::Function& function = code.functions[i];
        const N64Plixo::Section& section = code.sections[function.section_index];
        const std::uint32_t address = function.vram - section.ram +
                                      static_cast<std::uint32_t>(mod.section_load_addresses[function.section_index]);
        plixo_func* const native = translated_function(mod.code_handle->get_function_handle(i));
        if (native == nullptr) {
            return CodeModLoadStatus::InternalError;
        }
        // The binding is undone by unload_mods, which gives back what was bound there before.
        bound_functions_.emplace_back(address, overlays::process_registry().find_function(address));
        overlays::bind_function_vram(address, native);
    }
    return CodeModLoadStatus::Good;
}

} // namespace plixo::mods
