#pragma once

// A code mod's functions as the mod loader links them. A package whose name ends in
// ".offline.pxm" ships its code translated ahead of time as a shared library beside it; every
// other code mod ships MIPS code, translated when the game starts. Either way the loader sees
// one ModCodeHandle: it writes resolved imports into the code, resolves the mod's calls of
// game functions, tells the code where each of its sections was loaded and asks for the
// native entry of each mod function.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/dynamic_library.h"
#include "plixo/mod_status.h"
#include "plixo/plixo_context.h"

namespace N64Plixo {
struct Context;
class LiveCodeModule;
} // namespace N64Plixo

namespace plixo::mods {

// A function handed between mod code, the export tables and the hook and event tables. Its one
// kind (index 0) is a translated function; a null one is a program error where it is called.
using GenericFunction = std::variant<plixo_func*>;

inline plixo_func* translated_function(const GenericFunction& function) {
    return *std::get_if<0>(&function);
}

// A mod's function registered for a hook slot or an event.
struct ModCallback {
    std::uint64_t mod_index = 0; // the registering mod's row in the registry
    GenericFunction function;
};

// What translated mod code calls in the runtime, and where the mod's events start.
struct ModCodeHandleInputs {
    std::uint32_t base_event_index = 0; // the first global event index of the mod's own events
    void (*trigger_event)(std::uint8_t* rdram, plixo_context* ctx, std::uint32_t event_index) = nullptr;
    plixo_func* (*get_function)(std::uint32_t vram) = nullptr;
    void (*cop0_status_write)(plixo_context* ctx, std::uint32_t value) = nullptr;
    std::uint64_t (*cop0_status_read)(plixo_context* ctx) = nullptr;
    void (*switch_error)(const char* function_name, std::uint32_t jump_vram, std::uint32_t table_vram) = nullptr;
    void (*do_break)(std::uint32_t vram) = nullptr;
    // The load address of each game section, which the code reads each time it runs.
    const std::int32_t* reference_section_addresses = nullptr;
};

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    // The code is loaded and usable.
    virtual bool good() = 0;
    virtual std::int32_t get_api_version() = 0;
    virtual void set_imported_function(std::size_t import_index, GenericFunction function) = 0;
    // Binds every call of a game function the mod makes. On InvalidReferenceSymbol the error
    // parameter names the missing function: "section: 5 func offset: 0x1a0".
    virtual CodeModLoadStatus populate_reference_symbols(const N64Plixo::Context& context,
                                                         std::string& error_param) = 0;
    virtual std::uint32_t get_base_event_index() = 0;
    virtual void set_local_section_address(std::size_t section_index, std::int32_t address) = 0;
    // The native entry of mod function `function_index` (null for an index the code lacks).
    virtual GenericFunction get_function_handle(std::size_t function_index) = 0;
};

// A shared library loaded for a mod: its code translated ahead of time, or one of the native
// libraries its manifest lists. The library's own dependencies are found through its run path
// ($ORIGIN: the library's own folder).
class DynamicLibrary {
public:
    // Loads the library at `path` made absolute. A path that cannot be made absolute loads
    // nothing, like a library that is missing.
    explicit DynamicLibrary(const std::filesystem::path& path);

    bool loaded() const { return handle.loaded(); }
    void* symbol(const char* name) const { return handle.symbol(name); }

    platform::DynamicLibrary handle;
    // The library's "plixo_api_version"; -1 when it exports none (or did not load).
    std::int32_t api_version = -1;
};

// The one API version mod libraries may declare.
inline constexpr std::int32_t kModApiVersion = 1;

// Good for kModApiVersion; NoSpecifiedApiVersion for -1; otherwise UnsupportedApiVersion with
// the version in unsigned decimal as the error parameter.
CodeModLoadStatus validate_api_version(std::int32_t api_version, std::string& error_param);

// Code translated ahead of time into a shared library exporting, with C linkage: one function
// per mod function (its name, or "mod_func_" and its index when it has none), and the
// variables "plixo_api_version", "imported_funcs", "reference_symbol_funcs",
// "base_event_index", "plixo_trigger_event", "get_function", "cop0_status_write",
// "cop0_status_read", "switch_error", "do_break", "reference_section_addresses" and
// "section_addresses".
class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    // Not good when the library does not load or lacks any export of the contract; then none
    // of its variables is written.
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const N64Plixo::Context& context,
                             const ModCodeHandleInputs& inputs);
    ~DynamicLibraryCodeHandle() override;

    bool good() override;
    std::int32_t get_api_version() override;
    void set_imported_function(std::size_t import_index, GenericFunction function) override;
    // Walks the context's jump relocations to game sections in order (those to the mod's
    // events and imports excepted), filling "reference_symbol_funcs" slot by slot.
    CodeModLoadStatus populate_reference_symbols(const N64Plixo::Context& context, std::string& error_param) override;
    std::uint32_t get_base_event_index() override;
    void set_local_section_address(std::size_t section_index, std::int32_t address) override;
    GenericFunction get_function_handle(std::size_t function_index) override;

    // Releases the library; the handle is no longer good.
    void unload();

private:
    using TriggerEvent = decltype(ModCodeHandleInputs::trigger_event);
    using GetFunction = decltype(ModCodeHandleInputs::get_function);
    using Cop0StatusWrite = decltype(ModCodeHandleInputs::cop0_status_write);
    using Cop0StatusRead = decltype(ModCodeHandleInputs::cop0_status_read);
    using SwitchError = decltype(ModCodeHandleInputs::switch_error);
    using DoBreak = decltype(ModCodeHandleInputs::do_break);

    bool is_good = false;
    std::unique_ptr<DynamicLibrary> dynamic_lib;
    std::vector<plixo_func*> functions;
    // The library's variables.
    plixo_func** imported_funcs = nullptr;
    plixo_func** reference_symbol_funcs = nullptr;
    std::uint32_t* base_event_index = nullptr;
    TriggerEvent* plixo_trigger_event = nullptr;
    GetFunction* get_function = nullptr;
    Cop0StatusWrite* cop0_status_write = nullptr;
    Cop0StatusRead* cop0_status_read = nullptr;
    SwitchError* switch_error = nullptr;
    DoBreak* do_break = nullptr;
    const std::int32_t** reference_section_addresses = nullptr;
    std::int32_t* section_addresses = nullptr;
};

// Function index -> hook slot, for the hook points of the mod's own functions.
using HookSlotMap = std::unordered_map<std::size_t, std::uintptr_t>;

// Code translated from the mod's MIPS functions when the game starts.
class LivePlixoilerCodeHandle final : public ModCodeHandle {
public:
    // Translates every function of `context` in index order, stopping at the first that
    // fails; good when all were translated and the code was generated. `function_sections`
    // maps the section index of a jump table to its slot in the section addresses (empty for
    // mods). In `patch_mode` the code is the game's own patch code, whose sections are the
    // game's: it reads the inputs' section addresses and has none of its own.
    LivePlixoilerCodeHandle(const N64Plixo::Context& context, const ModCodeHandleInputs& inputs,
                            const HookSlotMap& entry_hooks, const HookSlotMap& return_hooks,
                            std::vector<std::uint64_t> function_sections, bool patch_mode);
    ~LivePlixoilerCodeHandle() override;

    bool good() override;
    std::int32_t get_api_version() override;
    void set_imported_function(std::size_t import_index, GenericFunction function) override;
    // Walks the calls of game functions the translation recorded; the context is not read.
    CodeModLoadStatus populate_reference_symbols(const N64Plixo::Context& context, std::string& error_param) override;
    std::uint32_t get_base_event_index() override;
    void set_local_section_address(std::size_t section_index, std::int32_t address) override;
    GenericFunction get_function_handle(std::size_t function_index) override;

private:
    std::uint32_t base_event_index = 0;
    std::unique_ptr<N64Plixo::LiveCodeModule> module;
    bool is_good = false;
    // One load address per section of the mod, read by the code; absent in patch mode.
    std::unique_ptr<std::int32_t[]> section_addresses;
    std::size_t section_count = 0;
};

// "section: " + the section index in decimal + " func offset: 0x" + the offset in lower-case
// hexadecimal: how a game function a mod calls but the game lacks is named.
std::string describe_missing_reference(std::uint16_t section_index, std::uint32_t offset);

} // namespace plixo::mods
