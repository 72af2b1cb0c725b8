// Mod libraries and the code handle over code translated ahead of time into one.

#include "plixo/mod_code_handle.h"

#include <N64Plixo/context.h>
#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "platform/paths.h"
#include "plixo/overlays.h"

namespace plixo::mods {

// Opens the library and reads its API version in one go. A failure is printed to stderr and leaves
// the object without a loaded library, so the caller has to ask loaded() before it looks up
// symbols.
DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // Made absolute so that no library of the same name elsewhere on the loader's search path
    // can stand in for it. absolute() fails, for example, for an empty path or when the
    // current folder is gone.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        std::fprintf(stderr, "Failed to load mod library %s: %s\n", platform::path_to_utf8(path).c_str(),
                     error.message().c_str());
        return;
    }
    std::string reason;
    handle = platform::DynamicLibrary::open(absolute, &reason);
    if (!handle.loaded()) {
        std::fprintf(stderr, "Failed to load mod library %s: %s\n", platform::path_to_utf8(absolute).c_str(),
                     reason.c_str());
        return;
    }
    // A library without this symbol leaves api_version as it was; nothing is reported here, since
    // judging the number is left to validate_api_version.
    if (const auto* version = static_cast<const std::int32_t*>(handle.symbol("plixo_api_version"))) {
        api_version = *version;
    }
}

// The error text is written only for an unsupported number, so the caller can append it when it is
// not empty. -1 stands for a library that names no version.
CodeModLoadStatus validate_api_version(std::int32_t api_version, std::string& error_param) {
    if (api_version == kModApiVersion) {
        return CodeModLoadStatus::Good;
    }
    if (api_version == -1) {
        return CodeModLoadStatus::NoSpecifiedApiVersion;
    }
    // Printed as unsigned: a version of -2 reads 4294967294.
    error_param = std::to_string(static_cast<std::uint32_t>(api_version));
    return CodeModLoadStatus::UnsupportedApiVersion;
}

std::string describe_missing_reference(std::uint16_t section_index, std::uint32_t offset) {
    return fmt::format("section: {} func offset: 0x{:x}", section_index, offset);
}

// Looks up the functions first and the variables second, and marks the handle good only at the
// very end. Each early return therefore leaves a handle that callers must refuse by asking good().
DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path, const N64Plixo::Context& context,
                                                   const ModCodeHandleInputs& inputs)
    : dynamic_lib(std::make_unique<DynamicLibrary>(path)) {
    if (!dynamic_lib->loaded()) {
        return;
    }
    // Entries start as null and keep the function's index in the context, which
    // get_function_handle relies on.
    functions.resize(context.functions.size());
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        const std::string& name = context.functions[i].name;
        // An unnamed function is looked up by its position, so the one at index 7 is mod_func_7.
        // The temporary string lives until the whole expression ends, which keeps the c_str()
        // pointer valid during the lookup.
        void* const function =
            dynamic_lib->symbol(name.empty() ? ("mod_func_" + std::to_string(i)).c_str() : name.c_str());
        if (function == nullptr) {
            return;
        }
        functions[i] = reinterpret_cast<plixo_func*>(function);
    }

    // symbol() gives the address of the library's own variable, so the members filled here point
    // into the library, and writing through them changes what its code reads.
    const auto variable = [&]<class T>(T*& out, const char* name) {
        out = static_cast<T*>(dynamic_lib->symbol(name));
        return out != nullptr;
    };
    // Nothing is written unless the library has every variable of the contract.
    const bool complete =
        variable(imported_funcs, "imported_funcs") && variable(reference_symbol_funcs, "reference_symbol_funcs") &&
        variable(base_event_index, "base_event_index") && variable(plixo_trigger_event, "plixo_trigger_event") &&
        variable(get_function, "get_function") && variable(cop0_status_write, "cop0_status_write") &&
        variable(cop0_status_read, "cop0_status_read") && variable(switch_error, "switch_error") &&
        variable(do_break, "do_break") && variable(reference_section_addresses, "reference_section_addresses") &&
        variable(section_addresses, "section_addresses");
    if (!complete) {
        return;
    }
    *base_event_index = inputs.base_event_index;
    *plixo_trigger_event = inputs.trigger_event;
    *get_function = inputs.get_function;
    *cop0_status_write = inputs.cop0_status_write;
    *cop0_status_read = inputs.cop0_status_read;
    *switch_error = inputs.switch_error;
    *do_break = inputs.do_break;
    *reference_section_addresses = inputs.reference_section_addresses;
    is_good = true;
}

DynamicLibraryCodeHandle::~DynamicLibraryCodeHandle() = default;

bool DynamicLibraryCodeHandle::good() {
    return dynamic_lib != nullptr && dynamic_lib->loaded() && is_good;
}

std::int32_t DynamicLibraryCodeHandle::get_api_version() {
    return dynamic_lib != nullptr ? dynamic_lib->api_version : -1;
}

void DynamicLibraryCodeHandle::set_imported_function(std::size_t import_index, GenericFunction function) {
    if (is_good) {
        imported_funcs[import_index] = translated_function(function);
    }
}

// Walks the sections and their relocations in order and gives the next slot to each jump into a
// game section, so the library's table must be numbered by the same walk. Two jumps to one
// function take two slots. The first target that is not found ends the walk; slots filled before
// it stay filled.
CodeModLoadStatus DynamicLibraryCodeHandle::populate_reference_symbols(const N64Plixo::Context& context,
                                                                       std::string& error_param) {
    std::size_t slot = 0;
    for (const N64Plixo::Section& section : context.sections) {
        for (const N64Plixo::Reloc& reloc : section.relocs) {
            // The library's calls of the mod's own events and imports go through its other
            // tables; only jumps into game sections take a slot here.
            if (reloc.type != N64Plixo::RelocType::R_MIPS_26 || !reloc.reference ||
                reloc.target_section == N64Plixo::event_section || reloc.target_section == N64Plixo::import_section) {
                continue;
            }
            plixo_func* const target =
                overlays::get_section_function(reloc.target_section, reloc.target_section_offset);
            if (target == nullptr) {
                error_param = describe_missing_reference(reloc.target_section, reloc.target_section_offset);
                return CodeModLoadStatus::InvalidReferenceSymbol;
            }
            if (is_good) {
                reference_symbol_funcs[slot] = target;
            }
            ++slot;
        }
    }
    return CodeModLoadStatus::Good;
}

std::uint32_t DynamicLibraryCodeHandle::get_base_event_index() {
    return is_good ? *base_event_index : 0;
}

void DynamicLibraryCodeHandle::set_local_section_address(std::size_t section_index, std::int32_t address) {
    if (is_good) {
        section_addresses[section_index] = address;
    }
}

GenericFunction DynamicLibraryCodeHandle::get_function_handle(std::size_t function_index) {
    // Null for an index out of range, and for every index after unload(); init_mod_code turns a
    // null into InternalError instead of binding it.
    return function_index < functions.size() ? functions[function_index] : nullptr;
}

void DynamicLibraryCodeHandle::unload() {
    // The flag goes first and the library last: the function and table pointers lead into the
    // library, and with is_good false the setters no longer write through them.
    is_good = false;
    functions.clear();
    dynamic_lib.reset();
}

} // namespace plixo::mods
