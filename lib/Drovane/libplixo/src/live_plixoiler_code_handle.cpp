// The code handle over a mod's MIPS functions translated when the game starts.

#include <N64Plixo/context.h>
#include <N64Plixo/live_code_module.h>
#include <N64Plixo/live_generator.h>

#include <ostream>

#include "plixo/mod_code_handle.h"
#include "plixo/mod_hooks.h"
#include "plixo/overlays.h"
#include "thalvix/external_messages.h"

namespace plixo::mods {

// Translates every function of the context up front and records success in is_good instead of
// throwing for a failed translation, so good() has to be asked before the code is used. Imports,
// reference symbols and section addresses are filled in afterwards through the other methods.
LivePlixoilerCodeHandle::LivePlixoilerCodeHandle(const N64Plixo::Context& context, const ModCodeHandleInputs& inputs,
                                                 const HookSlotMap& entry_hooks, const HookSlotMap& return_hooks,
                                                 std::vector<std::uint64_t> function_sections, bool patch_mode)
    : base_event_index(inputs.base_event_index), module(std::make_unique<N64Plixo::LiveCodeModule>()) {
    if (!patch_mode) {
        section_count = context.sections.size();
        // The array starts out zeroed, and its bare pointer goes into the generator setup below.
        // set_local_section_address later writes into this same array, so it must not be
        // reallocated.
        section_addresses = std::make_unique<std::int32_t[]>(section_count);
    }

    N64Plixo::LiveGeneratorSetup setup;
    setup.base_event_index = inputs.base_event_index;
    setup.cop0_status_write = inputs.cop0_status_write;
    setup.cop0_status_read = inputs.cop0_status_read;
    setup.switch_error = inputs.switch_error;
    setup.do_break = inputs.do_break;
    setup.get_function = inputs.get_function;
    setup.pause_self = &pause_self;
    setup.trigger_event = inputs.trigger_event;
    setup.reference_section_addresses = inputs.reference_section_addresses;
    // In patch mode there is no table of its own: local and reference sections share the one from
    // the inputs.
    setup.section_addresses = patch_mode ? inputs.reference_section_addresses : section_addresses.get();
    setup.run_hook = &run_hook;
    setup.entry_hooks = entry_hooks;
    setup.return_hooks = return_hooks;
    setup.section_index_map = std::move(function_sections);

    bool translated = true;
    {
        N64Plixo::LiveGenerator generator(context.functions.size(), setup);
        for (std::size_t i = 0; i < context.functions.size() && translated; ++i) {
            // The translator's text goes nowhere: this stream has no buffer.
            std::ostream text(nullptr);
            // Calls of game functions are tagged so that they are bound at link time.
            translated = N64Plixo::translate_function_live(generator, context, i, text, {}, true);
        }
        // Also runs when a function failed to translate and the loop stopped early, so a finished
        // module alone does not mean success; both flags count below.
        generator.finish(*module);
    }
    is_good = translated && module->good;
}

// Defined here, where LiveCodeModule is a complete type, as the unique_ptr needs to delete it.
LivePlixoilerCodeHandle::~LivePlixoilerCodeHandle() = default;

bool LivePlixoilerCodeHandle::good() {
    return is_good;
}

std::int32_t LivePlixoilerCodeHandle::get_api_version() {
    // Translated here from the mod's own instructions, the code always fits this program.
    return kModApiVersion;
}

void LivePlixoilerCodeHandle::set_imported_function(std::size_t import_index, GenericFunction function) {
    module->patch_import_calls(import_index, reinterpret_cast<const void*>(translated_function(function)));
}

// Each key holds the section in its low 16 bits and the offset in its high 32: 0x0000012000000005
// means section 5, offset 0x120. The first missing target ends the loop with the earlier calls
// already patched, so only Good means that all are bound.
CodeModLoadStatus LivePlixoilerCodeHandle::populate_reference_symbols(const N64Plixo::Context& /*context*/,
                                                                      std::string& error_param) {
    for (std::size_t i = 0; i < module->symbol_call_count(); ++i) {
        const std::uint64_t key = module->symbol_call_key(i);
        const auto section = static_cast<std::uint16_t>(key & 0xFFFF);
        const auto offset = static_cast<std::uint32_t>(key >> 32);
        plixo_func* const target = overlays::get_section_function(section, offset);
        if (target == nullptr) {
            error_param = describe_missing_reference(section, offset);
            return CodeModLoadStatus::InvalidReferenceSymbol;
        }
        module->patch_symbol_call(i, reinterpret_cast<const void*>(target));
    }
    return CodeModLoadStatus::Good;
}

std::uint32_t LivePlixoilerCodeHandle::get_base_event_index() {
    return base_event_index;
}

// An index beyond the local table is ignored without a report.
void LivePlixoilerCodeHandle::set_local_section_address(std::size_t section_index, std::int32_t address) {
    if (section_index < section_count) {
        section_addresses[section_index] = address;
    }
}

// An index past the last function gives a null handle, which the caller has to check for.
GenericFunction LivePlixoilerCodeHandle::get_function_handle(std::size_t function_index) {
    return function_index < module->functions.size() ? module->functions[function_index] : nullptr;
}

} // namespace plixo::mods
