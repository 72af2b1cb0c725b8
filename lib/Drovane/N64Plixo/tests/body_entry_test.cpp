// Functions have two entries: the plixo_func entry of outside callers, which sets up the
// registers translated code keeps the RDRAM base and the context in, and the body entry that
// direct calls of the batch use without that set-up. What runs through either must agree.

#include <N64Plixo/code_blocks.h>
#include <N64Plixo/context.h>
#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/recorded_operations.h"

#include <cstdio>
#include <string>
#include <vector>

namespace N64Plixo {
namespace {
// The helpers of the live generator's tests, which share the test program, go by the same names.
namespace body_entry {

using ::testing::ElementsAre;

// Filled by record_hook and native in the order they run, so a test can check the order as well as
// the count; SetUp() empties it.
std::vector<std::string> g_events;
// The pointers the translated code must hand on unchanged; SetUp() sets them to the fixture's own
// memory and context.
uint8_t* g_rdram = nullptr;
plixo_context* g_ctx = nullptr;

void record(const std::string& event) {
    g_events.push_back(event);
}

// A wrong pointer changes the text of the event, so the comparison with the expected events fails
// without an assertion in the callback.
void record_hook(uint8_t* rdram, plixo_context* ctx, uintptr_t slot) {
    record("hook " + std::to_string(slot) + (rdram == g_rdram && ctx == g_ctx ? "" : " with wrong arguments"));
}

// Adding 100 to v0 makes the number of runs visible in func_0's result: 100 for the plain program,
// 200 for the nested one.
void native(uint8_t* rdram, plixo_context* ctx) {
    record(rdram == g_rdram && ctx == g_ctx ? "native" : "native with wrong arguments");
    ctx->r2 += 100;
}

struct NativeFailure {};
void throwing_native(uint8_t*, plixo_context*) {
    throw NativeFailure{};
}

// The rbp chain as the crash reporter follows it, from the native up to walk_from.
struct FrameWalk {
    const void* outer = nullptr;
    uintptr_t code_begin = 0, code_end = 0;
    std::vector<int> generated_frames; // per walk
    int reached_outer = 0;
};
FrameWalk g_walk;

// In a frame with a frame pointer, frame[0] holds the caller's saved rbp and frame[1] the return
// address. The walk counts return addresses inside the generated code until it reaches walk_from's
// frame; after 16 frames or at a null pointer it gives up, and reached_outer stays as it was.
__attribute__((noinline)) void walking_native(uint8_t*, plixo_context*) {
    auto* frame = static_cast<void**>(__builtin_frame_address(0));
    g_walk.generated_frames.push_back(0);
    for (int depth = 0; depth < 16 && frame != nullptr; ++depth) {
        const auto return_address = reinterpret_cast<uintptr_t>(frame[1]);
        if (return_address >= g_walk.code_begin && return_address < g_walk.code_end) {
            ++g_walk.generated_frames.back();
        }
        frame = static_cast<void**>(frame[0]);
        if (frame == g_walk.outer) {
            ++g_walk.reached_outer;
            return;
        }
    }
}

// Read by lookup() when the translated code makes its call, so a test can swap the native after
// translate() and run the same code again.
plixo_func* g_native = &native;
plixo_func* lookup(uint32_t) {
    return g_native;
}

// No hooks are set here; a test that wants them adds pairs of function index and slot before
// translating.
LiveGeneratorSetup test_setup() {
    LiveGeneratorSetup setup;
    setup.cop0_status_write = &cop0_status_write;
    setup.cop0_status_read = &cop0_status_read;
    setup.switch_error = &switch_error;
    setup.do_break = &do_break;
    setup.get_function = &lookup;
    setup.run_hook = &record_hook;
    return setup;
}

using test::add32;
using test::rd_rs_rt;

class BodyEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_rdram = rdram_;
        g_ctx = &ctx_;
        g_native = &native;
        plixo_context_init(&ctx_);
        for (std::size_t i = 0; i < 3; ++i) {
            // Addresses (0x80000400, 0x80000500 and 0x80000600) and names are enough, since
            // translate() emits the operations itself and decodes no words.
            Function f;
            f.vram = 0x80000400 + 0x100 * static_cast<uint32_t>(i);
            f.name = "func_" + std::to_string(i);
            context_.functions.push_back(f);
        }
    }

    // func_0: s0 := a0 + 5, v0 := 0, a direct call of func_1, v0 := v0 + s0 + s0 (s0 lives in
    // a saved host register across the call). func_1: a1 := a0 + 1, a call of the native
    // (which adds 100 to v0), v0 := v0 + a1, and, when `nested`, a direct call of func_2
    // first, which calls the native too.
    void translate(const LiveGeneratorSetup& setup, bool nested = false) {
        // The generator is gone when this method returns; finish() has by then put the result into
        // module_, which the test runs. func_0 calls func_1 before that is emitted, so the target
        // of such a call can only be settled later, by finish() at the latest.
        LiveGenerator generator(context_.functions.size(), setup);
        generator.emit_function_start("func_0", 0);
        generator.emit_binary_operation(add32(OperandKind::Rt, OperandKind::Rs, OperandKind::ImmS16),
                                        rd_rs_rt(0, 4, 16, 5));
        generator.emit_binary_operation(add32(OperandKind::Rd, OperandKind::Zero, OperandKind::Zero),
                                        rd_rs_rt(2, 0, 0));
        generator.emit_direct_call(context_, 1);
        generator.emit_binary_operation(add32(OperandKind::Rd, OperandKind::Rs, OperandKind::Rt), rd_rs_rt(2, 2, 16));
        generator.emit_binary_operation(add32(OperandKind::Rd, OperandKind::Rs, OperandKind::Rt), rd_rs_rt(2, 2, 16));
        generator.emit_return(context_, 0);
        generator.emit_function_end();

        generator.emit_function_start("func_1", 1);
        // Comes before a1 is written, so an exception from func_2's native leaves r5 untouched.
        if (nested) {
            generator.emit_direct_call(context_, 2);
        }
        generator.emit_binary_operation(add32(OperandKind::Rt, OperandKind::Rs, OperandKind::ImmS16),
                                        rd_rs_rt(0, 4, 5, 1));
        generator.emit_lookup_call(0x80001000);
        generator.emit_binary_operation(add32(OperandKind::Rd, OperandKind::Rs, OperandKind::Rt), rd_rs_rt(2, 2, 5));
        generator.emit_return(context_, 1);
        generator.emit_function_end();

        generator.emit_function_start("func_2", 2);
        generator.emit_lookup_call(0x80001000);
        generator.emit_return(context_, 2);
        generator.emit_function_end();
        generator.finish(module_);
        ASSERT_TRUE(module_.good);
    }

    // Enters through the plixo_func entry, as an outside caller does, and reads v0 back from the
    // context.
    uint64_t call(std::size_t index) {
        module_.functions.at(index)(rdram_, &ctx_);
        return ctx_.r2;
    }

    uint8_t rdram_[64] = {};
    plixo_context ctx_{};
    LiveCodeModule module_;
    Context context_;
};

TEST_F(BodyEntryTest, DirectCallsAndOutsideCallersRunTheSameBodyWithHooks) {
    LiveGeneratorSetup setup = test_setup();
    setup.entry_hooks = {{1, 11}};
    setup.return_hooks = {{1, 22}};
    translate(setup);
    for (const std::size_t i : {0u, 1u, 2u}) {
        const auto entry = reinterpret_cast<uintptr_t>(module_.functions[i]);
        EXPECT_NE(module_.body_entries.at(i), entry) << "func_" << i;
        EXPECT_EQ(body_entry_of(entry), module_.body_entries[i]) << "func_" << i;
    }
    ctx_.r4 = 10;
    // With a0 = 10, func_1 leaves v0 at 100 + 11 = 111 and func_0 adds s0 = 15 twice, giving 141.
    // A call that lost s0 would change the sum.
    EXPECT_EQ(call(0), 100u + 11u + 15u + 15u);
    EXPECT_THAT(g_events, ElementsAre("hook 11", "native", "hook 22")) << "entered by the direct call";
    g_events.clear();
    // func_1 does not clear v0, so the starting 1 must show up in the result, 112.
    ctx_.r2 = 1;
    EXPECT_EQ(call(1), 1u + 100u + 11u);
    EXPECT_THAT(g_events, ElementsAre("hook 11", "native", "hook 22")) << "entered from outside";
    EXPECT_EQ(body_entry_of(module_.body_entries[1]), 0u) << "a body entry is no function's entry";
}

TEST_F(BodyEntryTest, ExceptionsFromNativesUnwindThroughFramesEnteredEitherWay) {
    translate(test_setup(), true);
    g_native = &throwing_native;
    for (int round = 0; round < 3; ++round) {
        ctx_.r4 = static_cast<uint64_t>(round);
        EXPECT_THROW(call(0), NativeFailure);
        // Had func_1 gone on, a1 would be a0 + 1, that is 1, 2 or 3 in the three rounds, never 0.
        EXPECT_EQ(ctx_.r5, 0u) << "nothing after the throw ran";
    }
    g_native = &native;
    ctx_.r4 = 10;
    ctx_.r2 = 0;
    EXPECT_EQ(call(0), 200u + 11u + 15u + 15u) << "the code runs on after the exceptions";
}

// Its own frame marks the end of the walk, so it must not be inlined into the test.
__attribute__((noinline)) void walk_from(plixo_func* entry, uint8_t* rdram, plixo_context* ctx) {
    g_walk.outer = __builtin_frame_address(0);
    entry(rdram, ctx);
}

TEST_F(BodyEntryTest, TheFramePointerChainRunsThroughFramesEnteredEitherWay) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows walks stacks through the registered unwind tables (the exception test above "
                    "unwinds through the same frames), not along the rbp chain";
#endif
    translate(test_setup(), true);
    g_native = &walking_native;
    g_walk = {};
    // The code range is known only once finish() has filled the module, so translate() has to come
    // first.
    g_walk.code_begin = reinterpret_cast<uintptr_t>(module_.code);
    g_walk.code_end = g_walk.code_begin + module_.code_size;
    walk_from(module_.functions[0], rdram_, &ctx_);
    // The nested program calls the native twice, once from func_2 and once from func_1, and both
    // walks must arrive.
    EXPECT_EQ(g_walk.reached_outer, 2);
    // From func_2: its body, func_1's body, func_0's body and func_0's entry; then from func_1.
    EXPECT_THAT(g_walk.generated_frames, ElementsAre(4, 3));
}

// The functions contain nothing but a return; writable_function_bytes() must still give 16 bytes,
// counted from the body entry and not from the plixo_func entry.
TEST_F(BodyEntryTest, EvenTheShortestBodyHasSixteenBytesForAPatch) {
    LiveGenerator generator(context_.functions.size(), test_setup());
    for (std::size_t i = 0; i < context_.functions.size(); ++i) {
        generator.emit_function_start(context_.functions[i].name, i);
        generator.emit_return(context_, i);
        generator.emit_function_end();
    }
    generator.finish(module_);
    ASSERT_TRUE(module_.good);
    for (std::size_t i = 0; i < module_.functions.size(); ++i) {
        const uintptr_t body = body_entry_of(reinterpret_cast<uintptr_t>(module_.functions[i]));
        ASSERT_NE(body, 0u);
        EXPECT_NE(writable_function_bytes(body, 16), nullptr) << "func_" << i;
    }
}

} // namespace body_entry
} // namespace
} // namespace N64Plixo
