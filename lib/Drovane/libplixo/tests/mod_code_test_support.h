#pragma once

// What the tests of mod code share: the mod libraries built beside the tests, the guest mod
// functions translated from tests/guest/mod_functions.s, a small guest memory to run them in,
// and registries holding mods.

#include <N64Plixo/context.h>
#include <N64Plixo/live_runtime.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "guest_context.h"
#include "platform/dynamic_library.h"
#include "plixo/mod_code_handle.h"
#include "plixo/mod_context.h"
#include "plixo/mod_handle.h"
#include "plixo/plixo_context.h"
#include "test_support/build_path.h"

namespace mod_code_test {

// A native library's file name: `stem` with the platform's extension.
inline std::string library_file(const std::string& stem) {
    return stem + platform::kDynamicLibraryExtension;
}

inline std::filesystem::path fixture_library(const std::string& name) {
    return test_support::build_path(PLIXO_MOD_FIXTURE_DIR) / library_file(name);
}

// The functions of tests/guest/mod_functions.s in one section: return_one, return_two,
// add_one, call_import_and_game and keep_t0_across_call, in that order.
inline N64Plixo::Context mod_functions_context() {
    return N64Plixo::test::context_from_guest_elf(
        test_support::read_guest_elf(test_support::build_path(PLIXO_MOD_FUNCTIONS_ELF)));
}

inline std::size_t function_index(const N64Plixo::Context& context, const std::string& name) {
    return context.functions_by_name.at(name);
}

// A MIPS instruction word as the translator holds it: its bytes in the guest's order.
inline std::uint32_t stored_word(std::uint32_t word) {
    return __builtin_bswap32(word);
}

// The runtime's handlers for translated code, with `base_event_index`.
inline plixo::mods::ModCodeHandleInputs code_inputs(std::uint32_t base_event_index = 0) {
    plixo::mods::ModCodeHandleInputs inputs;
    inputs.base_event_index = base_event_index;
    inputs.cop0_status_write = &N64Plixo::cop0_status_write;
    inputs.cop0_status_read = &N64Plixo::cop0_status_read;
    inputs.switch_error = &N64Plixo::switch_error;
    inputs.do_break = &N64Plixo::do_break;
    return inputs;
}

inline std::unique_ptr<plixo::mods::LivePlixoilerCodeHandle>
translate(const N64Plixo::Context& context, std::uint32_t base_event_index = 0,
          const plixo::mods::HookSlotMap& entry_hooks = {}, const plixo::mods::HookSlotMap& return_hooks = {}) {
    return std::make_unique<plixo::mods::LivePlixoilerCodeHandle>(context, code_inputs(base_event_index), entry_hooks,
                                                                  return_hooks, std::vector<std::uint64_t>{}, false);
}

// Guest memory from 0x80000000 for translated test functions, with a context whose stack
// pointer lies inside it.
class GuestMemory {
public:
    static constexpr std::uint32_t kStackTop = 0x80003FF0;

    GuestMemory() : bytes_(0x4000, 0) { reset_context(); }

    void reset_context() {
        plixo_context_init(&ctx);
        ctx.r29 = static_cast<std::uint64_t>(static_cast<std::int32_t>(kStackTop));
    }
    std::uint8_t* rdram() { return bytes_.data(); }
    // Runs `function` and answers its result register.
    std::uint64_t call(plixo_func* function) {
        function(rdram(), &ctx);
        return ctx.r2;
    }

    plixo_context ctx{};

private:
    std::vector<std::uint8_t> bytes_;
};

// What the guest-called callbacks of a test noted, in order; each test clears it first.
inline std::vector<std::string> journal;

// A callback of mod `Mod` that notes its letter.
template <char Mod> void note_mod(std::uint8_t*, plixo_context*) {
    journal.push_back(std::string(1, Mod));
}

// Death tests read only the error stream: what the dying statement prints on standard output
// goes there too, in order.
inline void print_output_on_error_stream() {
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// A mod record for `mod_id` whose package would lie in the folder of the mod libraries.
inline plixo::mods::ModHandle make_mod(const plixo::mods::ModContext& context, const std::string& mod_id) {
    plixo::mods::ModManifest manifest;
    manifest.mod_id = mod_id;
    manifest.mod_root_path = test_support::build_path(PLIXO_MOD_FIXTURE_DIR) / (mod_id + ".pxm");
    return plixo::mods::ModHandle(context, std::move(manifest), {}, {}, {});
}

// Opens mods with the given ids in that order, which becomes the mod order.
inline void open_mods(plixo::mods::ModContext& context, const std::vector<std::string>& mod_ids) {
    for (const std::string& mod_id : mod_ids) {
        plixo::mods::ModManifest manifest;
        manifest.mod_id = mod_id;
        context.add_opened_mod(std::move(manifest), {}, {}, {});
    }
    context.rebuild_mod_order_positions();
}

} // namespace mod_code_test
