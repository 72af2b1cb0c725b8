/*
 * Checks how callbacks attached to numbered hook slots are run and what the return exports read
 * while one is running. The tests size the slot table, add callbacks with a mod index, and call
 * run_hook directly or through translated code. Callbacks are plain functions, so they report
 * through the shared journal or file-level variables. The slot table is also shared by the whole
 * program, so it must be cleared around a test and sized before callbacks are added.
 */
#include "plixo/mod_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mod_code_test_support.h"
#include "plixo/export_registry.h"
#include "test_support/exact_output.h"

namespace {

using namespace plixo::mods;
using mod_code_test::GuestMemory;
using mod_code_test::journal;
using mod_code_test::note_mod;

void write_down(const std::string& entry) {
    journal.push_back(entry);
}

// Calls the export as a mod would, but with null guest memory and a freshly initialised context.
// The value therefore can't come from the arguments, only from the hook that is running on this
// thread, if there is one.
std::uint64_t export_result(const char* name) {
    plixo_func* const function = plixo::overlays::find_export(name);
    EXPECT_NE(function, nullptr) << name;
    plixo_context ctx;
    plixo_context_init(&ctx);
    function(nullptr, &ctx);
    return ctx.r2;
}

class HookSlots : public ::testing::Test {
protected:
    HookSlots() {
        // In this style the death test below starts the test program afresh for its child process,
        // instead of carrying on from a bare fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The tests look exports up by name with find_export, so they have to be registered first.
        register_hook_exports();
        clear_hook_slots();
        journal.clear();
    }
    ~HookSlots() override { clear_hook_slots(); }

    GuestMemory guest_;
};

// The registers a return export wrote into a caller whose registers were all 0xAA bytes.
struct ExportCase {
    // The saved values are what the hooked function left in its registers when the slot ran. The
    // plain ones are what the export must leave in the caller's registers.
    const char* name;
    std::uint64_t saved_r2, saved_r3, saved_f0;
    std::uint64_t r2, r3, f0;
};
constexpr std::uint64_t kUntouched = 0xAAAAAAAAAAAAAAAAu;
// The callback has no parameter for test data, so the loop passes the current case in and gets the
// registers back through these two variables.
const ExportCase* current_case = nullptr;
plixo_context export_caller;

void call_current_export(std::uint8_t* rdram, plixo_context*) {
    // With a known pattern in every byte, a register the export doesn't write still reads as
    // kUntouched.
    std::memset(&export_caller, 0xAA, sizeof(export_caller));
    plixo::overlays::find_export(current_case->name)(rdram, &export_caller);
}

TEST_F(HookSlots, ReturnExportsCopyTheHookedFunctionsResult) {
    // Narrow results are cut to their width and then extended: 0x1FF gives 0xFF as u8 but all ones
    // as s8, while 0x17F gives 0x7F both ways. A u32 is sign-extended too, as MIPS keeps 32-bit
    // values in 64-bit registers. A 64-bit result is a pair, high word in r2 and low word in r3,
    // and each half is extended by itself.
    const ExportCase cases[] = {
        {"plixohook_get_return_u8", 0x1FF, 0, 0, 0xFF, kUntouched, kUntouched},
        {"plixohook_get_return_s8", 0x1FF, 0, 0, ~0ull, kUntouched, kUntouched},
        {"plixohook_get_return_u8", 0x17F, 0, 0, 0x7F, kUntouched, kUntouched},
        {"plixohook_get_return_s8", 0x17F, 0, 0, 0x7F, kUntouched, kUntouched},
        {"plixohook_get_return_u16", 0xFFFFFFFF876581FF, 0, 0, 0x81FF, kUntouched, kUntouched},
        {"plixohook_get_return_s16", 0xFFFFFFFF876581FF, 0, 0, 0xFFFFFFFFFFFF81FF, kUntouched, kUntouched},
        {"plixohook_get_return_s32", 0xFFFFFFFF876581FF, 0, 0, 0xFFFFFFFF876581FF, kUntouched, kUntouched},
        {"plixohook_get_return_u32", 0x1234567887654321, 0, 0, 0xFFFFFFFF87654321, kUntouched, kUntouched},
        {"plixohook_get_return_ptr", 0x1234567800000001, 0, 0, 1, kUntouched, kUntouched},
        {"plixohook_get_return_u64", 1, 2, 0, 1, 2, kUntouched},
        {"plixohook_get_return_s64", 0x80000000, 0x17FFFFFFF, 0, 0xFFFFFFFF80000000, 0x7FFFFFFF, kUntouched},
        // A float is the low word of f0; the caller's high word stays.
        {"plixohook_get_return_float", 0, 0, 0x1111111140490FDB, kUntouched, kUntouched, 0xAAAAAAAA40490FDB},
        {"plixohook_get_return_double", 0, 0, 0x400921FB54442D18, kUntouched, kUntouched, 0x400921FB54442D18},
    };
    resize_hook_slots(1);
    set_hook_slot_return(0, true);
    add_hook_callback(0, 0, &call_current_export);
    for (const ExportCase& c : cases) {
        current_case = &c;
        guest_.ctx.r2 = c.saved_r2;
        guest_.ctx.r3 = c.saved_r3;
        guest_.ctx.f0.u64 = c.saved_f0;
        run_hook(guest_.rdram(), &guest_.ctx, 0);
        EXPECT_EQ(export_caller.r2, c.r2) << c.name << " of " << std::hex << c.saved_r2;
        EXPECT_EQ(export_caller.r3, c.r3) << c.name;
        EXPECT_EQ(export_caller.f0.u64, c.f0) << c.name;
    }
}

// No run_hook is active here, so there is no saved context to read from and the exports must
// answer zero.
TEST_F(HookSlots, ReturnExportsReadZeroOutsideAnySlot) {
    for (const char* name : {"plixohook_get_return_u32", "plixohook_get_return_s8", "plixohook_get_return_u64"}) {
        EXPECT_EQ(export_result(name), 0u) << name;
    }
}

TEST_F(HookSlots, EntryCallbacksRunInModOrderAndReturnCallbacksInReverse) {
    ModContext context;
    mod_code_test::open_mods(context, {"a", "b"});
    resize_hook_slots(2);
    set_hook_slot_return(1, true);
    // Both slots get b before a, so the expected orders can come only from the sort and from slot
    // 1 being a return slot, not from the order of adding.
    for (const std::uint64_t slot : {0u, 1u}) {
        add_hook_callback(slot, 1, &note_mod<'b'>);
        add_hook_callback(slot, 0, &note_mod<'a'>);
    }
    sort_hook_callbacks(context);

    run_hook(guest_.rdram(), &guest_.ctx, 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "b"}));
    journal.clear();
    run_hook(guest_.rdram(), &guest_.ctx, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"b", "a"}));
}

// Entry callbacks: the first changes the hooked function's argument and result registers and
// a word of guest memory, the second shows what it starts from.
void change_registers(std::uint8_t* rdram, plixo_context* ctx) {
    write_down("a0 " + std::to_string(ctx->r4));
    // With 1000 kept, add_one would return 1001. The test expects 6, so this write must end with
    // the callback's own copy of the registers.
    ctx->r4 = 1000;
    ctx->r2 = 99;
    rdram[0x100] = 0x5A;
}
void show_registers(std::uint8_t*, plixo_context* ctx) {
    write_down("a0 " + std::to_string(ctx->r4) + " v0 " + std::to_string(ctx->r2));
}
// A return callback: reads the result and tries to replace it.
void read_result(std::uint8_t* rdram, plixo_context* ctx) {
    plixo_context mine;
    // The export writes its answer into the context it is given, so a separate one keeps the
    // callback's own registers out of the reading.
    plixo_context_init(&mine);
    plixo::overlays::find_export("plixohook_get_return_u32")(rdram, &mine);
    write_down("result " + std::to_string(mine.r2));
    ctx->r2 = 77;
}

TEST_F(HookSlots, CallbacksStartFromTheHookedFunctionsRegistersAndLeaveThemAlone) {
    N64Plixo::Context code = mod_code_test::mod_functions_context();
    const std::size_t add_one = mod_code_test::function_index(code, "add_one");
    // add_one is hooked twice, on entry through slot 0 and on return through slot 1.
    const auto handle = mod_code_test::translate(code, 0, {{add_one, 0}}, {{add_one, 1}});
    ASSERT_TRUE(handle->good());
    resize_hook_slots(2);
    set_hook_slot_return(1, true);
    add_hook_callback(0, 0, &change_registers);
    add_hook_callback(0, 0, &show_registers);
    add_hook_callback(1, 0, &read_result);
    add_hook_callback(1, 0, &show_registers);

    guest_.ctx.r2 = 3;
    guest_.ctx.r4 = 5;
    EXPECT_EQ(guest_.call(translated_function(handle->get_function_handle(add_one))), 6u);
    // The second entry callback sees a0 5 and v0 3, not 1000 and 99. On return the result is 5 + 1
    // = 6, and the 77 written by read_result reaches neither the next callback nor the caller.
    EXPECT_EQ(journal, (std::vector<std::string>{"a0 5", "a0 5 v0 3", "result 6", "a0 5 v0 6"}));
    EXPECT_EQ(guest_.rdram()[0x100], 0x5A) << "memory writes stay";
}

// Slot 0's callback runs slot 1 with another result and reads the result before and after.
void outer_callback(std::uint8_t* rdram, plixo_context* ctx) {
    write_down("outer " + std::to_string(export_result("plixohook_get_return_s32")));
    // The nested slot must take this 20 as its result, while the outer slot's saved result stays
    // 10.
    ctx->r2 = 20;
    run_hook(rdram, ctx, 1);
    write_down("outer again " + std::to_string(export_result("plixohook_get_return_s32")));
}
void inner_callback(std::uint8_t*, plixo_context*) {
    write_down("inner " + std::to_string(export_result("plixohook_get_return_s32")));
}

TEST_F(HookSlots, NestedSlotsReadTheInnerContextThenTheOuterAgain) {
    resize_hook_slots(2);
    add_hook_callback(0, 0, &outer_callback);
    add_hook_callback(1, 0, &inner_callback);
    guest_.ctx.r2 = 10;
    run_hook(guest_.rdram(), &guest_.ctx, 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"outer 10", "inner 20", "outer again 10"}));
    EXPECT_EQ(guest_.ctx.r2, 10u);
}

TEST_F(HookSlots, ASlotBeyondTheTableEndsTheProgramWithBothMessages) {
    resize_hook_slots(2);
    // Two slots are numbered 0 and 1, so slot 3 is out of range. The death test matches the error
    // stream only, so the child first sends its ordinary output there.
    EXPECT_EXIT(
        {
            mod_code_test::print_output_on_error_stream();
            run_hook(guest_.rdram(), &guest_.ctx, 3);
        },
        testing::ExitedWithCode(1),
        test_support::matches_whole(
            "Hook slot 3 triggered, but only 2 hook slots have been registered!\n"
            "Encountered an error with loaded mods: hook slot out of bounds\n"
            "Exiting with exit status '1'\\. Function run_hook, at file lib/Drovane/libplixo/src/mod_hooks:[0-9]+\n"));
}

// Each thread enters slot 0 with its own result and slot 1, nested, with another; both must
// read back what they were entered with however the threads interleave.
std::atomic<int> mismatches{0};

void inner_check(std::uint8_t*, plixo_context* ctx) {
    plixo_context mine;
    plixo::mods::plixohook_get_return_u64(nullptr, &mine);
    if (mine.r2 != ctx->r2 || mine.r3 != ctx->r3) {
        mismatches.fetch_add(1);
    }
}
// The nested slot is entered with a result one higher, so a saved context that isn't restored
// afterwards reads as entered + 1 and is counted.
void outer_check(std::uint8_t* rdram, plixo_context* ctx) {
    const std::uint64_t entered = ctx->r2;
    ctx->r2 = entered + 1;
    run_hook(rdram, ctx, 1);
    plixo_context mine;
    plixo::mods::plixohook_get_return_s32(nullptr, &mine);
    if (mine.r2 != entered) {
        mismatches.fetch_add(1);
    }
}

TEST(HookThreads, TwoThreadsRunSlotsAtOnceEachWithItsOwnContexts) {
    clear_hook_slots();
    resize_hook_slots(2);
    add_hook_callback(0, 0, &outer_check);
    add_hook_callback(1, 0, &inner_check);
    mismatches = 0;
    // Both threads start their runs together. (No std::latch: the Windows build's C++ library
    // can lose its wake, see platform/atomic_wait.h.)
    std::atomic<int> arrived{0};
    const auto run = [&](std::uint64_t seed) {
        plixo_context ctx;
        plixo_context_init(&ctx);
        arrived.fetch_add(1);
        // Neither thread starts its loop before both have arrived, so the runs overlap.
        while (arrived.load() < 2) {
            std::this_thread::yield();
        }
        for (std::uint64_t i = 0; i < 20000; ++i) {
            // The seeds are far apart: the first thread ends at 0x1000000 + 79,996, well below
            // 0x2000000. A context taken from the other thread therefore can't match by chance.
            ctx.r2 = seed + 4 * i;
            ctx.r3 = ~ctx.r2;
            // Null guest memory is enough, as neither callback reads it.
            run_hook(nullptr, &ctx, 0);
        }
    };
    std::thread first(run, 0x1000000);
    std::thread second(run, 0x2000000);
    first.join();
    second.join();
    EXPECT_EQ(mismatches.load(), 0);
    clear_hook_slots();
}

} // namespace
