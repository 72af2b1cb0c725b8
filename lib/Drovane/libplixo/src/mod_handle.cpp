/*
 * Keeps the state of one loaded mod and redirects translated functions to other code. The symbol
 * lists in translator_context are first turned into name maps, which the export and event lookups
 * then read together with code_handle; until code_handle is set, those lookups fail. Native
 * libraries add their exports to a separate map that is searched second. Patching works on the
 * start of a function's body, whose bytes must be saved before the jump is written if they are to
 * be put back later.
 */
#include "plixo/mod_handle.h"

#include <N64Plixo/code_blocks.h>
#include <N64Plixo/hook_trampoline.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "N64Plixo/context.h"
#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "plixo/mod_context.h"

namespace plixo::mods {

// The all_of call reads the member content_types, not the moved-from parameter, so content_types
// must be declared before runtime_toggleable in the class. A mod without content types counts as
// toggleable, since all_of is true for an empty range.
ModHandle::ModHandle(const ModContext& context, ModManifest&& manifest_in, ConfigStorage&& config_storage_in,
                     std::vector<std::uint64_t>&& game_indexes_in, std::vector<std::uint64_t>&& content_types_in)
    : manifest(std::move(manifest_in)), config_storage(std::move(config_storage_in)),
      translator_context(std::make_unique<N64Plixo::Context>()), content_types(std::move(content_types_in)),
      game_indexes(std::move(game_indexes_in)),
      runtime_toggleable(std::all_of(content_types.begin(), content_types.end(),
                                     [&](std::uint64_t id) { return context.is_content_runtime_toggleable(id); })) {}

// Destroying or moving over the owned N64Plixo::Context needs its complete type, which is included
// here.
ModHandle::~ModHandle() = default;
ModHandle::ModHandle(ModHandle&&) noexcept = default;
ModHandle& ModHandle::operator=(ModHandle&&) noexcept = default;

ModDetails ModHandle::get_details() const {
    // Filled by position, so the order must follow the fields of ModDetails.
    return ModDetails{
        manifest.mod_id,  manifest.display_name, manifest.description, manifest.short_description,  manifest.version,
        manifest.authors, manifest.dependencies, runtime_toggleable,   manifest.enabled_by_default,
    };
}

std::size_t ModHandle::num_events() const {
    return translator_context->event_symbols.size();
}

std::size_t ModHandle::num_exports() const {
    return translator_context->exported_functions.size();
}

void ModHandle::populate_exports() {
    const N64Plixo::Context& code = *translator_context;
    for (const std::size_t index : code.exported_functions) {
        if (index < code.functions.size()) {
            // An index past the function list is skipped, and for a repeated name the first index
            // stays, so the map can hold fewer entries than num_exports() reports.
            exports_by_name.try_emplace(code.functions[index].name, index);
        }
    }
}

void ModHandle::populate_events() {
    const std::vector<N64Plixo::ReferenceSymbol>& events = translator_context->event_symbols;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The stored value is the event's position within this mod; get_global_event_index turns
        // it into a global one.
        events_by_name.try_emplace(events[i].name, i);
    }
}

// Translated exports win over native ones of the same name. Native exports too are found only once
// code_handle is set, and `function` is left untouched when the result is false.
bool ModHandle::get_export_function(const std::string& name, GenericFunction& function) const {
    if (code_handle == nullptr) {
        return false;
    }
    if (const auto exported = exports_by_name.find(name); exported != exports_by_name.end()) {
        function = code_handle->get_function_handle(exported->second);
        return true;
    }
    if (const auto native = native_library_exports.find(name); native != native_library_exports.end()) {
        function = native->second;
        return true;
    }
    return false;
}

bool ModHandle::get_global_event_index(const std::string& name, std::size_t& index) const {
    const auto event = events_by_name.find(name);
    if (code_handle == nullptr || event == events_by_name.end()) {
        return false;
    }
    // With a base event index of 40, the mod's third event (position 2) becomes 42.
    index = event->second + code_handle->get_base_event_index();
    return true;
}

// Stops at the first problem and names it in error_param. The library handle and the exports
// recorded up to then stay in the mod.
CodeModLoadStatus ModHandle::load_native_library(const NativeLibraryManifest& library, std::string& error_param) {
    const std::string file_name = library.name + platform::kDynamicLibraryExtension;
    // The file is looked up beside the mod's root path, not inside it. Each library has its own
    // allocation, so this reference survives growth of the vector.
    const DynamicLibrary& loaded = *native_library_handles.emplace_back(
        std::make_unique<DynamicLibrary>(manifest.mod_root_path.parent_path() / platform::path_from_utf8(file_name)));
    if (!loaded.loaded()) {
        error_param = file_name;
        return CodeModLoadStatus::FailedToLoadNativeLibrary;
    }
    std::string version_text;
    if (const CodeModLoadStatus status = validate_api_version(loaded.api_version, version_text);
        status != CodeModLoadStatus::Good) {
        error_param = version_text.empty() ? file_name : file_name + ":" + version_text;
        return status;
    }
    for (const std::string& name : library.exports) {
        // The map is shared by the mod's native libraries, so a name clashes across libraries as
        // well as within one list.
        if (native_library_exports.contains(name)) {
            error_param = name;
            return CodeModLoadStatus::DuplicateExport;
        }
        void* const function = loaded.symbol(name.c_str());
        if (function == nullptr) {
            error_param = file_name + ":" + name;
            return CodeModLoadStatus::FailedToFindNativeExport;
        }
        native_library_exports.emplace(name, reinterpret_cast<plixo_func*>(function));
    }
    return CodeModLoadStatus::Good;
}

namespace {

// The bytes a patch of a translated function rewrites, as a writable view: the start of its
// body, which its own entry and the direct calls of its block reach. Null when `code` is not
// the entry of a function of a live code block.
std::uint8_t* writable_entry(plixo_func* code) {
    const std::uintptr_t body = N64Plixo::body_entry_of(reinterpret_cast<std::uintptr_t>(code));
    // Sixteen bytes match the arrays used for saving and restoring, and leave room for the 12-byte
    // jump.
    return body == 0 ? nullptr : N64Plixo::writable_function_bytes(body, 16);
}

// The stubs that keep registers for the callers of replaced functions. A replacement may be
// running on any thread until the process ends, even after its patch is undone, so they are
// never freed; there is at most one per patch of a function whose callers rely on it.
plixo_func* keeping_stub(plixo_func* target, std::uint32_t kept) {
    // Allocated once and never deleted, so no static destructor can remove them while a thread
    // still uses them at process end.
    static auto* const mutex = new std::mutex;
    static auto* const stubs = new std::vector<N64Plixo::HookTrampoline>;
    N64Plixo::HookTrampoline stub = N64Plixo::create_keeping_trampoline(target, kept);
    if (stub.entry == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(*mutex);
    stubs->push_back(stub);
    return stub.entry;
}

} // namespace

// Every step that can fail comes before the final memcpy, so on an error the entry still has its
// old bytes. Control then runs from the jump to the body entry adapter, through the keeping stub
// if one is needed, to the replacement.
CodeModLoadStatus ModHandle::patch_function_with_jump(plixo_func* code, GenericFunction target) {
    std::uint8_t* const entry = writable_entry(code);
    if (entry == nullptr) {
        return CodeModLoadStatus::InternalError;
    }
    plixo_func* destination = translated_function(target);
    if (const std::uint32_t kept = N64Plixo::registers_kept_for_callers(reinterpret_cast<std::uintptr_t>(code));
        kept != 0) {
        destination = keeping_stub(destination, kept);
        if (destination == nullptr) {
            return CodeModLoadStatus::InternalError;
        }
    }
    // The body is entered with the RDRAM base and the context in translated code's registers.
    destination = N64Plixo::body_entry_adapter(destination);
    if (destination == nullptr) {
        return CodeModLoadStatus::InternalError;
    }
    const auto address = reinterpret_cast<std::uint64_t>(destination);
    std::uint8_t jump[12] = {0x48, 0xB8}; // mov rax, imm64
    // The address is stored low byte first: 0x00007FF612345678 becomes 78 56 34 12 F6 7F 00 00. A
    // full 64-bit address reaches the destination however far it lies from the entry.
    for (int i = 0; i < 8; ++i) {
        jump[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    }
    jump[10] = 0xFF; // jmp rax
    jump[11] = 0xE0;
    std::memcpy(entry, jump, sizeof(jump));
    return CodeModLoadStatus::Good;
}

// Must run before patch_function_with_jump on the same entry, or the jump itself is what gets
// saved.
CodeModLoadStatus ModHandle::save_function_bytes(plixo_func* code, std::array<std::uint8_t, 16>& saved) {
    const std::uint8_t* const entry = writable_entry(code);
    if (entry == nullptr) {
        return CodeModLoadStatus::InternalError;
    }
    std::memcpy(saved.data(), entry, saved.size());
    return CodeModLoadStatus::Good;
}

CodeModLoadStatus ModHandle::restore_function_bytes(plixo_func* code, const std::array<std::uint8_t, 16>& saved) {
    std::uint8_t* const entry = writable_entry(code);
    if (entry == nullptr) {
        return CodeModLoadStatus::InternalError;
    }
    std::memcpy(entry, saved.data(), saved.size());
    return CodeModLoadStatus::Good;
}

} // namespace plixo::mods
