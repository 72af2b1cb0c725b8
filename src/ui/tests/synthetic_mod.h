#pragma once

// The synthetic mod (tests/guest/ui_mod.c) as a mod's code meets the UI: MIPS C built with the
// cross toolchain, its "plixoui_" imports linked to a stub table that is bound in the function
// lookup to the registered exports, translated by the live translator, and run on threads of
// its own as game threads run guest code. The exports must be registered first.

#include "plixo/export_registry.h"
#include "plixo/function_lookup.h"
#include "plixo/plixo_context.h"
#include "plixo/rdram.h"
#include "test_support/build_path.h"

#include <N64Plixo/live_code_module.h>
#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>
#include <gtest/gtest.h>
#include <guest_context.h>
#include <test_support/guest_elf.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <vector>

namespace plixoui_test {

class SyntheticMod {
public:
    // Where the guest functions' stacks start; each thread that runs one has this stack.
    static constexpr std::uint32_t kStackPointer = 0x80100000;
    static constexpr int kImports = 16;

    // Places the mod in guest memory, translates it and binds its functions and its import
    // stubs in the function lookup.
    void load(std::uint8_t* guest_memory) {
        rdram = guest_memory;
        elf = test_support::read_guest_elf(test_support::build_path(PLIXOUI_MOD_GUEST_ELF));
        test_support::place_in_rdram(elf, rdram);
        N64Plixo::Context context = N64Plixo::test::context_from_guest_elf(elf);
        // Calls to the stubs, which are no functions of the mod, go through the lookup.
        context.all_calls_by_lookup = true;
        N64Plixo::LiveGeneratorSetup setup;
        setup.get_function = &plixo::get_function;
        setup.cop0_status_write = &N64Plixo::cop0_status_write;
        setup.cop0_status_read = &N64Plixo::cop0_status_read;
        setup.switch_error = &N64Plixo::switch_error;
        setup.do_break = &N64Plixo::do_break;
        N64Plixo::LiveGenerator generator(context.functions.size(), setup);
        std::vector<std::vector<std::uint32_t>> static_functions(context.sections.size());
        std::ostringstream text;
        for (std::size_t i = 0; i < context.functions.size(); ++i) {
            ASSERT_TRUE(N64Plixo::translate_function_live(generator, context, i, text, static_functions, false))
                << context.functions[i].name;
        }
        generator.finish(module);
        ASSERT_TRUE(module.good);
        for (std::size_t i = 0; i < context.functions.size(); ++i) {
            plixo::overlays::bind_function_vram(context.functions[i].vram, module.functions[i]);
        }
        int stubs = 0;
        for (const test_support::GuestSymbol& symbol : elf.symbols) {
            if (symbol.name.starts_with("plixoui_")) {
                plixo_func* function = plixo::overlays::find_export(symbol.name);
                ASSERT_NE(function, nullptr) << symbol.name;
                plixo::overlays::bind_function_vram(symbol.address, function);
                ++stubs;
            }
        }
        EXPECT_EQ(stubs, kImports);
    }

    plixo_func* function(const char* name) const { return plixo::get_function(elf.address_of(name).value()); }

    // Calls the function with the arguments a0, a1, ... on the calling thread, which then plays
    // a game thread; the function must give the stack pointer back.
    void call(plixo_func* guest, std::initializer_list<std::uint32_t> args = {}) const {
        plixo_context context;
        plixo_context_init(&context);
        context.r29 = plixo::sign_extend_32(kStackPointer);
        std::uint32_t index = 4;
        for (std::uint32_t arg : args) {
            plixo::gpr_ref(context, index++) = plixo::sign_extend_32(arg);
        }
        guest(rdram, &context);
        EXPECT_EQ(context.r29, plixo::sign_extend_32(kStackPointer));
    }
    void call(const char* name, std::initializer_list<std::uint32_t> args = {}) const { call(function(name), args); }

    // The same on a thread of its own, waited for.
    void call_on_game_thread(plixo_func* guest) const {
        std::thread game([&] { call(guest); });
        game.join();
    }

    std::uint32_t word(const char* symbol) const { return plixo::mem_u32(rdram, elf.address_of(symbol).value()); }

    std::uint8_t* rdram = nullptr;
    test_support::GuestElf elf;
    N64Plixo::LiveCodeModule module;
};

} // namespace plixoui_test
