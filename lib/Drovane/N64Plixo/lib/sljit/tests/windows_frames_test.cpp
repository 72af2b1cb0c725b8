// The Windows x64 side of generated frames: the code's views, the stack a call finds (aligned,
// with the callee's 32 bytes of shadow space free) and the unwind tables the system walks.
#if defined(_WIN32)

#include "jit/compiler.h"
#include "platform/crash_signals.h"
#include "platform/signal_safe_output.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Scribbles over the 32 bytes of shadow space above its return address, as any Windows callee
// may, and returns rsp as its caller's call found it.
extern "C" uint64_t jit_test_shadow_probe();
asm(".text\n"
    ".globl jit_test_shadow_probe\n"
    "jit_test_shadow_probe:\n"
    "    movq $-1, 8(%rsp)\n"
    "    movq $-1, 16(%rsp)\n"
    "    movq $-1, 24(%rsp)\n"
    "    movq $-1, 32(%rsp)\n"
    "    leaq 8(%rsp), %rax\n"
    "    ret\n");

namespace {
// Helpers that the compiler tests of this program also define.
namespace windows_frames {

using namespace jit;

TEST(JitWindowsFrames, ViewsAreNeverWritableAndExecutable) {
    Compiler c;
    c.enter({.args = 1, .saveds = 1});
    c.op1(Op1::MOV, mem(S0), imm(1));
    c.return_void();
    void* code = c.generate_code();
    ASSERT_NE(code, nullptr);
    MEMORY_BASIC_INFORMATION executable{};
    MEMORY_BASIC_INFORMATION writable{};
    ASSERT_NE(VirtualQuery(code, &executable, sizeof executable), 0u);
    ASSERT_NE(VirtualQuery(static_cast<uint8_t*>(code) - c.executable_offset(), &writable, sizeof writable), 0u);
    EXPECT_EQ(executable.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(writable.Protect, static_cast<DWORD>(PAGE_READWRITE));
    free_code(code);
}

TEST(JitWindowsFrames, CallsFindTheStackAlignedAndTheirShadowSpaceFree) {
    // Locals of every size class next to the shadow space a callee overwrites, frames whose
    // pushes leave rsp either way, leaf or not, left by a return or a tail call.
    for (const uint32_t locals : {8u, 32u, 120u, 136u, 4096u}) {
        for (const uint8_t saved_mask : {uint8_t{0b1}, uint8_t{0b11}}) {
            for (const bool leaf : {false, true}) {
                for (const bool tail : {false, true}) {
                    Compiler c;
                    const Label entry = c.emit_label();
                    c.enter({.args = 1, .local_size = locals, .saved_mask = saved_mask, .leaf = leaf});
                    for (uint32_t at = 0; at < locals; at += 8) {
                        c.op1(Op1::MOV, mem(SP, static_cast<int32_t>(at)), imm(at + 1));
                    }
                    c.icall({0}, imm(reinterpret_cast<int64_t>(&jit_test_shadow_probe)));
                    c.op1(Op1::MOV, mem(S0), reg(R0));
                    // The probe read through the locals: the call's rsp moved, the target did not.
                    c.op1(Op1::MOV, reg(R0), imm(reinterpret_cast<int64_t>(&jit_test_shadow_probe)));
                    c.op1(Op1::MOV, mem(SP, 0), reg(R0));
                    c.icall({0}, mem(SP, 0));
                    c.op1(Op1::MOV, mem(S0, 8), reg(R0));
                    c.op1(Op1::MOV, mem(SP, 0), imm(1));
                    for (uint32_t at = 0; at < locals; at += 8) {
                        c.op1(Op1::MOV, reg(R0), mem(SP, static_cast<int32_t>(at)));
                        c.op2(Op2::SUB, reg(R0), reg(R0), imm(at + 1));
                        c.op2(Op2::OR, mem(S0, 16), mem(S0, 16), reg(R0));
                    }
                    if (tail) {
                        c.tail_call({0}, imm(reinterpret_cast<int64_t>(&jit_test_shadow_probe)));
                    } else {
                        c.return_void();
                    }
                    void* code = c.generate_code();
                    ASSERT_NE(code, nullptr);
                    uint64_t w[3] = {1, 1, 0};
                    reinterpret_cast<void (*)(uint64_t*)>(c.label_addr(entry))(w);
                    const auto where = ::testing::Message()
                                       << locals << " bytes of locals, saved mask " << int{saved_mask}
                                       << (leaf ? ", leaf" : "") << (tail ? ", tail call" : "");
                    EXPECT_EQ(w[0] % 16, 0u) << where;
                    EXPECT_EQ(w[1] % 16, 0u) << where;
                    EXPECT_EQ(w[2], 0u) << "a local was overwritten: " << where;
                    free_code(code);
                }
            }
        }
    }
}

// Walks the stack from inside a native the way a crash report does: by the system's unwind
// tables, one RtlVirtualUnwind per frame.
struct Walk {
    uintptr_t code_begin = 0, code_end = 0;
    uintptr_t outer_begin = 0, outer_end = 0;
    bool generated_frame_found = false;
    bool reached_outer = false;
};
Walk g_walk;

__attribute__((noinline)) void walk_by_unwind_tables(uint64_t*) {
    CONTEXT context{};
    RtlCaptureContext(&context);
    for (int depth = 0; depth < 16 && context.Rip != 0; ++depth) {
        DWORD64 image_base = 0;
        RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (context.Rip >= g_walk.code_begin && context.Rip < g_walk.code_end && function != nullptr) {
            g_walk.generated_frame_found = true;
        }
        if (context.Rip >= g_walk.outer_begin && context.Rip < g_walk.outer_end) {
            g_walk.reached_outer = true;
            return;
        }
        if (function == nullptr) {
            return; // a frame without unwind information: the walk cannot go on
        }
        void* handler_data = nullptr;
        DWORD64 establisher = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data, &establisher,
                         nullptr);
    }
}

// Two generated frames between a native and its C++ caller: the outer one calls the inner one,
// which calls the native.
void* generate_frames_around(Compiler& c, void (*native)(uint64_t*), Label& inner, Label& outer) {
    inner = c.emit_label();
    c.enter({.args = 1, .scratches = 7, .fscratches = kFloatCount, .saveds = 5, .local_size = 40});
    c.op1(Op1::MOV, reg(R0), reg(S0));
    c.icall({1}, imm(reinterpret_cast<int64_t>(native)));
    c.return_void();
    outer = c.emit_label();
    c.enter({.args = 1, .saveds = 2, .local_size = 8, .leaf = true});
    c.op1(Op1::MOV, reg(R0), reg(S0));
    c.set_label(c.call({1}), inner);
    c.return_void();
    return c.generate_code();
}

__attribute__((noinline)) void run_and_walk(void (*generated)(uint64_t*), uint64_t* io) {
    generated(io);
    asm volatile(""); // keeps the call from becoming a tail call
}

TEST(JitWindowsFrames, UnwindTablesWalkThroughGeneratedFramesAndGoWithTheCode) {
    Compiler c;
    Label inner;
    Label outer;
    void* code = generate_frames_around(c, &walk_by_unwind_tables, inner, outer);
    ASSERT_NE(code, nullptr);

    g_walk = {};
    g_walk.code_begin = c.label_addr(inner);
    g_walk.code_end = g_walk.code_begin + c.code_size();
    DWORD64 image_base = 0;
    const auto run = reinterpret_cast<uintptr_t>(&run_and_walk);
    const RUNTIME_FUNCTION* outer_function = RtlLookupFunctionEntry(run, &image_base, nullptr);
    ASSERT_NE(outer_function, nullptr);
    g_walk.outer_begin = image_base + outer_function->BeginAddress;
    g_walk.outer_end = image_base + outer_function->EndAddress;
    uint64_t w[1] = {};
    run_and_walk(reinterpret_cast<void (*)(uint64_t*)>(c.label_addr(outer)), w);
    EXPECT_TRUE(g_walk.generated_frame_found);
    EXPECT_TRUE(g_walk.reached_outer);

    const DWORD64 inner_address = c.label_addr(inner) + 1;
    EXPECT_NE(RtlLookupFunctionEntry(inner_address, &image_base, nullptr), nullptr);
    free_code(code);
    EXPECT_EQ(RtlLookupFunctionEntry(inner_address, &image_base, nullptr), nullptr) << "the table outlived its code";
}

// A native called from generated code that crashes: the crash handler's walk goes on through
// the generated frames to the C++ code that entered them.
__attribute__((noinline)) void crash_in_native(uint64_t* target) {
    *reinterpret_cast<volatile uint64_t*>(*target) = 1;
}

void report_walk(const platform::CrashContext& context) {
    uintptr_t frames[32];
    const std::size_t count = platform::crash_return_addresses(context, frames, 32);
    bool generated = false;
    bool caller = false;
    for (std::size_t i = 0; i < count; ++i) {
        generated = generated || (frames[i] >= g_walk.code_begin && frames[i] < g_walk.code_end);
        caller = caller || (frames[i] >= g_walk.outer_begin && frames[i] < g_walk.outer_end);
    }
    platform::SignalSafeLine()
        .text("crash walk: generated code ")
        .text(generated ? "passed" : "missing")
        .text(", caller ")
        .text(caller ? "reached" : "missing")
        .text("\n");
}

[[noreturn]] void crash_below_generated_code() {
    if (!platform::install_crash_handler(report_walk)) {
        std::abort();
    }
    static Compiler c;
    Label inner;
    Label outer;
    if (generate_frames_around(c, &crash_in_native, inner, outer) == nullptr) {
        std::abort();
    }
    g_walk = {};
    g_walk.code_begin = c.label_addr(inner);
    g_walk.code_end = g_walk.code_begin + c.code_size();
    DWORD64 image_base = 0;
    const RUNTIME_FUNCTION* run =
        RtlLookupFunctionEntry(reinterpret_cast<uintptr_t>(&run_and_walk), &image_base, nullptr);
    if (run == nullptr) {
        std::abort();
    }
    g_walk.outer_begin = image_base + run->BeginAddress;
    g_walk.outer_end = image_base + run->EndAddress;
    uint64_t target[1] = {16}; // the first page is never mapped
    run_and_walk(reinterpret_cast<void (*)(uint64_t*)>(c.label_addr(outer)), target);
    std::abort(); // not reached
}

TEST(JitWindowsFramesDeath, ACrashBelowGeneratedCodeIsWalkedThroughIt) {
    EXPECT_DEATH(crash_below_generated_code(), "crash walk: generated code passed, caller reached\n");
}

// A walk from a tail call's jump, where the frame is gone and rbp already holds the caller's
// value: generated code (outer) calls generated code (inner) whose tail call jumps to an address
// no processor takes, so the fault stops the thread on the jump itself.
struct TailJumpWalk {
    uintptr_t jump = 0;
    uintptr_t outer_begin = 0, outer_end = 0;
    uintptr_t caller_begin = 0, caller_end = 0;
};
TailJumpWalk g_tail;

void report_tail_jump_walk(const platform::CrashContext& context) {
    uintptr_t frames[32];
    const std::size_t count = platform::crash_return_addresses(context, frames, 32);
    const bool outer = count >= 1 && frames[0] >= g_tail.outer_begin && frames[0] < g_tail.outer_end;
    const bool caller = count >= 2 && frames[1] >= g_tail.caller_begin && frames[1] < g_tail.caller_end;
    platform::SignalSafeLine()
        .text(context.pc == g_tail.jump ? "stopped on the tail jump" : "stopped elsewhere")
        .text(", then ")
        .text(outer ? "the calling generated function" : "no calling generated function")
        .text(", then ")
        .text(caller ? "its caller" : "no caller")
        .text("\n");
}

[[noreturn]] void crash_on_a_tail_jump() {
    if (!platform::install_crash_handler(report_tail_jump_walk)) {
        std::abort();
    }
    static Compiler c;
    const Label inner = c.emit_label();
    c.enter({.args = 1, .scratches = 7, .fscratches = kFloatCount, .saveds = 5, .local_size = 40});
    c.op1(Op1::MOV, mem(SP, 0), reg(S0));
    c.tail_call({1}, imm(static_cast<int64_t>(0x8000000000000000ull))); // not canonical
    const Label after_jump = c.emit_label();
    const Label outer = c.emit_label();
    c.enter({.args = 1, .saveds = 2, .local_size = 8});
    c.op1(Op1::MOV, reg(R0), reg(S0));
    c.set_label(c.call({1}), inner);
    c.return_void();
    void* code = c.generate_code();
    if (code == nullptr) {
        std::abort();
    }
    g_tail = {};
    g_tail.jump = c.label_addr(after_jump) - 3;
    g_tail.outer_begin = c.label_addr(outer);
    g_tail.outer_end = c.label_addr(inner) + c.code_size();
    DWORD64 image_base = 0;
    const RUNTIME_FUNCTION* run =
        RtlLookupFunctionEntry(reinterpret_cast<uintptr_t>(&run_and_walk), &image_base, nullptr);
    if (run == nullptr) {
        std::abort();
    }
    g_tail.caller_begin = image_base + run->BeginAddress;
    g_tail.caller_end = image_base + run->EndAddress;
    uint64_t io[1] = {};
    run_and_walk(reinterpret_cast<void (*)(uint64_t*)>(c.label_addr(outer)), io);
    std::abort(); // not reached
}

TEST(JitWindowsFramesDeath, AWalkFromATailCallsJumpStartsAtTheCaller) {
    EXPECT_DEATH(crash_on_a_tail_jump(),
                 "stopped on the tail jump, then the calling generated function, then its caller\n");
}

} // namespace windows_frames
} // namespace

#endif
