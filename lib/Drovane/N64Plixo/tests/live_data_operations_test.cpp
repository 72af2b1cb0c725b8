// The native data operations on a real RDRAM window: guest memory layout, address
// translation, relocated immediates read at run time, float register views, the console's
// divider results, and the forms that fail the batch.
#include <N64Plixo/context.h>
#include <N64Plixo/live_generator.h>
#include <N64Plixo/live_runtime.h>

#include <platform/virtual_memory.h>
#include <plixo/rdram.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <test_support/exact_output.h>
#include <test_support/stdout_to_stderr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace N64Plixo {
namespace {

using B = BinaryOpKind;
using U = UnaryOpKind;
using enum OperandKind;

std::vector<uint64_t> g_translated;

// KSEG1 maps onto KSEG0, as the console's uncached view; every call is recorded.
uint64_t kseg1_translator(uint64_t vram) {
    g_translated.push_back(vram);
    return vram - 0x20000000;
}

int32_t g_sections[2] = {static_cast<int32_t>(0x80001000), static_cast<int32_t>(0x80200000)};
int32_t g_reference_sections[1] = {static_cast<int32_t>(0x80300000)};

LiveGeneratorSetup setup_with(bool translator) {
    LiveGeneratorSetup setup;
    setup.cop0_status_read = &cop0_status_read;
    setup.cop0_status_write = &cop0_status_write;
    setup.switch_error = &switch_error;
    setup.do_break = &do_break;
    setup.section_addresses = g_sections;
    setup.reference_section_addresses = g_reference_sections;
    if (translator) {
        setup.address_translator = &kseg1_translator;
    }
    return setup;
}

BinaryOperation binary(B op, OperandKind output, OperandKind a, OperandKind b, U wrap1 = U::NONE, U wrap2 = U::NONE) {
    return {op, output, {wrap1, wrap2, a, b}, false, false};
}

DecodedInstruction instr(uint32_t rs, uint32_t rt, int16_t imm = 0) {
    DecodedInstruction i;
    i.rs = rs;
    i.rt = rt;
    i.imm16 = static_cast<uint16_t>(imm);
    return i;
}

// rd = rs op rt.
DecodedInstruction three(uint32_t rs, uint32_t rt, uint32_t rd) {
    DecodedInstruction i = instr(rs, rt);
    i.rd = rd;
    return i;
}

DecodedInstruction fpr(uint32_t fd, uint32_t fs, uint32_t ft = 0) {
    DecodedInstruction i;
    i.fd = fd;
    i.fs = fs;
    i.ft = ft;
    return i;
}

class LiveDataOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_translated.clear();
        plixo_context_init(&ctx_);
        ASSERT_TRUE(rdram_.valid());
    }
    void TearDown() override { set_cop1_cs(0); }

    // One function made of `body`; false when the batch failed.
    bool build(const std::function<void(LiveGenerator&)>& body, bool translator = true) {
        LiveGenerator generator(1, setup_with(translator));
        generator.emit_function_start("f", 0);
        body(generator);
        generator.emit_function_end();
        generator.finish(module_);
        return module_.good;
    }
    void run() { module_.functions.at(0)(rdram_.rdram(), &ctx_); }
    uint8_t* host(uint32_t guest_address) { return rdram_.rdram() + (guest_address - 0x80000000u); }

    platform::RdramReservation rdram_ = platform::RdramReservation::create();
    plixo_context ctx_{};
    LiveCodeModule module_;
};

TEST_F(LiveDataOperationsTest, LoadsFollowTheHostOrderWordLayout) {
    ASSERT_TRUE(build([](LiveGenerator& g) {
        g.emit_binary_operation(binary(B::MEM_B, Rt, Rs, ImmS16), instr(4, 8, 3));
        g.emit_binary_operation(binary(B::MEM_HU, Rt, Rs, ImmS16), instr(4, 9, 2));
        g.emit_binary_operation(binary(B::LD, Rt, Rs, ImmS16), instr(4, 10, 8));
        g.emit_binary_operation(binary(B::MEM_W, Rt, Rs, ImmS16), instr(4, 11, 16));
        g.emit_binary_operation(binary(B::MEM_WU, Rt, Rs, ImmS16), instr(4, 12, 16));
        g.emit_binary_operation(binary(B::MEM_H, Rt, Rs, ImmS16), instr(4, 13, 16));
        g.emit_binary_operation(binary(B::MEM_BU, Rt, Rs, ImmS16), instr(4, 14, 17));
    }));
    const uint32_t words[] = {0x11223344, 0x55667788, 0x01020304, 0x05060708, 0x8899AABB};
    std::memcpy(host(0x80000000), words, sizeof words);
    ctx_.r4 = plixo::sign_extend_32(0x80000000);
    run();
    EXPECT_EQ(ctx_.r8, 0x44u);                // lb 0x80000003: host byte 0
    EXPECT_EQ(ctx_.r9, 0x3344u);              // lhu 0x80000002: host halfword 0
    EXPECT_EQ(ctx_.r10, 0x0102030405060708u); // ld: the lower address is the high word
    EXPECT_EQ(ctx_.r11, 0xFFFFFFFF8899AABBu); // lw sign-extends
    EXPECT_EQ(ctx_.r12, 0x8899AABBu);         // lwu does not
    EXPECT_EQ(ctx_.r13, 0xFFFFFFFFFFFF8899u); // lh 0x80000010
    EXPECT_EQ(ctx_.r14, 0x99u);               // lbu 0x80000011
}

TEST_F(LiveDataOperationsTest, ALoadIntoRegisterZeroEmitsNothingEvenForAnUnmappedAddress) {
    ASSERT_TRUE(build([](LiveGenerator& g) {
        g.emit_binary_operation(binary(B::MEM_W, Rt, Rs, ImmS16), instr(4, 0, 0));
        g.emit_binary_operation(binary(B::do_lwl, Rt, Rs, ImmS16), instr(4, 0, 0));
        g.emit_unary_operation({U::LUI, Rt, ImmU16, false, false}, instr(0, 0, 0x1234));
    }));
    ctx_.r4 = 0x00400000; // KUSEG: only the translator could map it
    run();
    EXPECT_TRUE(g_translated.empty());
    EXPECT_EQ(ctx_.r0, 0u);
}

TEST_F(LiveDataOperationsTest, OnlyAddressesOutsideKseg0GoThroughTheTranslator) {
    const auto body = [](LiveGenerator& g) {
        g.emit_store_operation({StoreOpKind::SW, Rt}, instr(4, 5, 0x10));
        g.emit_binary_operation(binary(B::MEM_W, Rt, Rs, ImmS16), instr(6, 7, 0));
    };
    ASSERT_TRUE(build(body));
    ctx_.r4 = plixo::sign_extend_32(0xA0000000);
    ctx_.r5 = 0xCAFEF00D;
    ctx_.r6 = plixo::sign_extend_32(0x80000010);
    run();
    EXPECT_EQ(g_translated, std::vector<uint64_t>{plixo::sign_extend_32(0xA0000010)});
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x80000010), 0xCAFEF00Du);
    EXPECT_EQ(ctx_.r7, plixo::sign_extend_32(0xCAFEF00D));

    // Without a translator (mods) no translation code is emitted: the address is added to
    // the base as it is.
    const std::size_t with_translator = module_.code_size;
    ASSERT_TRUE(build(body, false));
    EXPECT_LT(module_.code_size, with_translator);
    ctx_.r4 = plixo::sign_extend_32(0x80000020);
    run();
    EXPECT_EQ(g_translated.size(), 1u);
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x80000030), 0xCAFEF00Du);
}

TEST_F(LiveDataOperationsTest, ScratchRegistersSurviveTheTranslatorCall) {
    // An odd lwc1 holds its f_odd pointer in a scratch register across the access.
    ASSERT_TRUE(build([](LiveGenerator& g) {
        DecodedInstruction i = instr(4, 0, 4);
        i.ft = 3;
        g.emit_binary_operation(binary(B::MEM_W, FtU32L, Rs, ImmS16), i);
        DecodedInstruction s = instr(4, 0, 8);
        s.ft = 5;
        g.emit_store_operation({StoreOpKind::SWC1, FtU32L}, s);
        g.emit_store_operation({StoreOpKind::SWL, Rt}, instr(4, 6, 13));
    }));
    plixo::mem_u32(rdram_.rdram(), 0x80000104) = 0x3F800000;
    plixo::mem_u32(rdram_.rdram(), 0x8000010C) = 0xAABBCCDD;
    ctx_.r4 = plixo::sign_extend_32(0xA0000100);
    ctx_.f4.u64 = 0x4000000000000000; // f5 is its high word in FR = 0
    ctx_.r6 = 0x11223344;
    ctx_.f2.u64 = 0x12345678;
    run();
    EXPECT_EQ(g_translated.size(), 3u);
    EXPECT_EQ(ctx_.f2.u64, 0x3F80000012345678u);
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x80000108), 0x40000000u);
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x8000010C), 0xAA112233u); // swl at offset 1
}

TEST_F(LiveDataOperationsTest, StackAccessesOfEveryWidthReachTheTopOfKseg0WithoutTheTranslator) {
    ASSERT_TRUE(build([](LiveGenerator& g) {
        g.emit_store_operation({StoreOpKind::SB, Rt}, instr(29, 8, 0x7FFF));
        g.emit_store_operation({StoreOpKind::SH, Rt}, instr(29, 9, 0x7FFC));
        g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 10, 0x7FF8));
        g.emit_store_operation({StoreOpKind::SD, Rt}, instr(29, 11, 0x7FF0));
        g.emit_binary_operation(binary(B::MEM_B, Rt, Rs, ImmS16), instr(29, 12, 0x7FFF));
        g.emit_binary_operation(binary(B::MEM_BU, Rt, Rs, ImmS16), instr(29, 13, 0x7FFF));
        g.emit_binary_operation(binary(B::MEM_H, Rt, Rs, ImmS16), instr(29, 14, 0x7FFC));
        g.emit_binary_operation(binary(B::MEM_HU, Rt, Rs, ImmS16), instr(29, 15, 0x7FFC));
        g.emit_binary_operation(binary(B::MEM_W, Rt, Rs, ImmS16), instr(29, 16, 0x7FF8));
        g.emit_binary_operation(binary(B::MEM_WU, Rt, Rs, ImmS16), instr(29, 17, 0x7FF8));
        g.emit_binary_operation(binary(B::LD, Rt, Rs, ImmS16), instr(29, 18, 0x7FF0));
        g.emit_binary_operation(binary(B::MEM_W, Rt, Rs, ImmS16), instr(29, 19, 0));
    }));
    // The highest stack pointer whose 32 KiB above stay in KSEG0.
    ctx_.r29 = plixo::sign_extend_32(0x9FFF8000);
    ctx_.r8 = 0x80;
    ctx_.r9 = 0x8001;
    ctx_.r10 = 0x12345678;
    ctx_.r11 = 0x0102030405060708;
    plixo::mem_u32(rdram_.rdram(), 0x9FFF8000) = 0xCAFEF00D;
    run();
    EXPECT_TRUE(g_translated.empty());
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x9FFFFFFC) & 0xFF, 0x80u); // byte 0x9FFFFFFF
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x9FFFFFFC) >> 16, 0x8001u);
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x9FFFFFF8), 0x12345678u);
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x9FFFFFF0), 0x01020304u);
    EXPECT_EQ(ctx_.r12, 0xFFFFFFFFFFFFFF80u);
    EXPECT_EQ(ctx_.r13, 0x80u);
    EXPECT_EQ(ctx_.r14, 0xFFFFFFFFFFFF8001u);
    EXPECT_EQ(ctx_.r15, 0x8001u);
    EXPECT_EQ(ctx_.r16, 0x12345678u);
    EXPECT_EQ(ctx_.r17, 0x12345678u);
    EXPECT_EQ(ctx_.r18, 0x0102030405060708u);
    EXPECT_EQ(ctx_.r19, plixo::sign_extend_32(0xCAFEF00D));

    // An sp the function sets to a constant outside KSEG0 is translated like any address.
    ASSERT_TRUE(build([](LiveGenerator& g) {
        g.emit_unary_operation({U::LUI, Rt, ImmU16, false, false}, instr(0, 29, static_cast<int16_t>(0xA000)));
        g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 10, 0x10));
    }));
    run();
    EXPECT_EQ(g_translated, std::vector<uint64_t>{plixo::sign_extend_32(0xA0000010)});
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x80000010), 0x12345678u);
}

TEST_F(LiveDataOperationsTest, ALoopWhosePointerLeavesKseg0TranslatesEveryByteAndHalfAfterTheBoundary) {
    // for (p = a0; p != a1; p += 2) { h = *(u16*)p; b = *(s8*)(p + 1); v0 += b;
    //     *(u16*)p = h ^ 0x5555; *(p + 1) = b; }   p runs from the top of KSEG0 into KSEG1.
    ASSERT_TRUE(build([](LiveGenerator& g) {
        g.emit_label("L_loop");
        g.emit_binary_operation(binary(B::MEM_HU, Rt, Rs, ImmS16), instr(4, 8, 0));
        g.emit_binary_operation(binary(B::MEM_B, Rt, Rs, ImmS16), instr(4, 9, 1));
        DecodedInstruction sum = instr(2, 9);
        sum.rd = 2;
        g.emit_binary_operation(binary(B::ADD32, Rd, Rs, Rt), sum);
        g.emit_binary_operation(binary(B::XOR, Rt, Rs, ImmU16), instr(8, 8, 0x5555));
        g.emit_store_operation({StoreOpKind::SH, Rt}, instr(4, 8, 0));
        g.emit_store_operation({StoreOpKind::SB, Rt}, instr(4, 9, 1));
        g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(4, 4, 2));
        g.emit_branch_open({B::NE, {U::NONE, U::NONE, Rs, Rt}, false, false}, instr(4, 5));
        g.emit_goto("L_loop");
        g.emit_branch_end();
    }));
    // Eight bytes below 0xA0000000 and the first eight of KSEG1, the same memory as 0x80000000.
    const uint32_t top[] = {0x9FFFFFF8, 0x9FFFFFFC, 0x80000000, 0x80000004};
    const uint32_t words[] = {0x11F22384, 0x55E67798, 0xA1B2C3D4, 0x0102FF80};
    for (std::size_t i = 0; i < 4; ++i) {
        plixo::mem_u32(rdram_.rdram(), top[i]) = words[i];
    }
    ctx_.r4 = plixo::sign_extend_32(0x9FFFFFF8);
    ctx_.r5 = plixo::sign_extend_32(0xA0000008);
    run();
    int32_t odd_bytes = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const uint32_t w = words[i];
        odd_bytes += static_cast<int8_t>(w >> 16) + static_cast<int8_t>(w);
        // Each half's high byte (its even address) flipped by 0x55, the low one stored back.
        EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), top[i]), w ^ 0x55005500u) << i;
    }
    EXPECT_EQ(ctx_.r2, plixo::sign_extend_32(static_cast<uint32_t>(odd_bytes)));
    EXPECT_EQ(ctx_.r4, plixo::sign_extend_32(0xA0000008));
    // Four accesses in each of the four rounds in KSEG1, none before.
    std::vector<uint64_t> expected;
    for (uint32_t p = 0xA0000000; p != 0xA0000008; p += 2) {
        for (const uint32_t address : {p, p + 1, p, p + 1}) {
            expected.push_back(plixo::sign_extend_32(address));
        }
    }
    EXPECT_EQ(g_translated, expected);
}

// Death tests print through the guest's standard output; route it to the captured stream.
class LiveDataOperationsDeathTest : public LiveDataOperationsTest {
protected:
    void SetUp() override {
        LiveDataOperationsTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void expect_stack_error(uint32_t sp, std::size_t function = 0, std::string_view name = "f") {
        EXPECT_EXIT(
            {
                test_support::stdout_to_stderr();
                module_.functions.at(function)(rdram_.rdram(), &ctx_);
            },
            ::testing::ExitedWithCode(1),
            test_support::exactly(fmt::format("Stack pointer 0x{:08X} outside KSEG0 in {}\n", sp, name)));
    }
};

TEST_F(LiveDataOperationsDeathTest, AStackWhoseAccessesWouldLeaveKseg0EndsTheProcess) {
    const auto addiu_sp = [](LiveGenerator& g, int16_t amount) {
        g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(29, 29, amount));
    };
    ASSERT_TRUE(build([](LiveGenerator& g) { g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, 0)); }));
    for (const uint32_t sp : {0xA0000000u, 0x9FFF8004u, 0x7FFFFFF0u}) {
        ctx_.r29 = plixo::sign_extend_32(sp);
        expect_stack_error(sp);
    }

    // sp moved by the function itself is checked again before the next stack access.
    ASSERT_TRUE(build([&](LiveGenerator& g) {
        g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, 0));
        addiu_sp(g, 0x7FF0);
        g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, 0));
    }));
    ctx_.r29 = plixo::sign_extend_32(0x9FFF7000);
    expect_stack_error(0x9FFFEFF0);

    // Where paths meet, sp counts as checked only when it is on every path: here the path
    // that jumps to the label moved it, the one falling into it did not.
    ASSERT_TRUE(build([&](LiveGenerator& g) {
        const BranchCondition when_zero{B::EQ, {U::NONE, U::NONE, Rs, Zero}, false, false};
        g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, 0));
        g.emit_branch_open(when_zero, instr(4, 0));
        addiu_sp(g, 0x7FF0);
        g.emit_goto("L_join");
        g.emit_branch_end();
        g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, 4));
        g.emit_label("L_join");
        g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, 8));
    }));
    ctx_.r4 = 1; // falls through: sp stays where it was checked
    ctx_.r8 = 0x55;
    run();
    EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x9FFF7008), 0x55u);
    ctx_.r4 = 0;
    expect_stack_error(0x9FFFEFF0);

    // Each function of a batch reports its own name.
    LiveGenerator generator(2, setup_with(true));
    for (const std::size_t index : {0, 1}) {
        generator.emit_function_start(index == 0 ? "first" : "second", index);
        generator.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, 0));
        generator.emit_function_end();
    }
    generator.finish(module_);
    ASSERT_TRUE(module_.good);
    ctx_.r29 = plixo::sign_extend_32(0xA0001000);
    expect_stack_error(0xA0001000, 0, "first");
    expect_stack_error(0xA0001000, 1, "second");
}

// The names the reports print stay with the module, whichever part of the batch's store of
// names they landed in: after many long ones, and after one longer than any part of the
// store, which keeps a part of its own.
TEST_F(LiveDataOperationsDeathTest, StackErrorsNameTheirFunctionAfterTheGeneratorIsGone) {
    constexpr std::size_t kFunctions = 100;
    std::string huge(70000, 'n');
    huge += "_huge";
    const auto name_of = [&](std::size_t index) {
        return index == kFunctions - 2 ? huge : fmt::format("function_with_a_rather_long_name_{:04}", index);
    };
    {
        LiveGenerator generator(kFunctions, setup_with(true));
        for (std::size_t index = 0; index < kFunctions; ++index) {
            generator.emit_function_start(name_of(index), index);
            generator.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, 0));
            generator.emit_function_end();
        }
        generator.finish(module_);
    }
    ASSERT_TRUE(module_.good);
    EXPECT_TRUE(std::ranges::any_of(module_.owned_names,
                                    [&](const std::unique_ptr<char[]>& part) { return part.get() == huge; }));
    ctx_.r29 = plixo::sign_extend_32(0xA0001000);
    expect_stack_error(0xA0001000, kFunctions - 1, name_of(kFunctions - 1));
}

// A function's stack accesses after a direct call skip the check when the callee gives sp
// back as it found it; a callee that does not gets the check after it, whichever of the two
// is translated first, and so does a callee that only calls one that does not.
TEST_F(LiveDataOperationsDeathTest, ACalleeThatMovesSpOutOfKseg0IsCaughtAfterItReturns) {
    const auto addiu_sp = [](LiveGenerator& g, int16_t amount) {
        g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(29, 29, amount));
    };
    const auto sw_t0 = [](LiveGenerator& g, int16_t offset) {
        g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, offset));
    };
    struct Shape {
        std::string_view name;
        std::function<void(LiveGenerator&, const Context&, std::size_t)> body; // given the index of the next
    };
    const std::vector<Shape> shapes = {
        {"caller",
         [&](LiveGenerator& g, const Context& c, std::size_t next) {
             sw_t0(g, 0);
             g.emit_direct_call(c, next);
             sw_t0(g, 4);
         }},
        {"middle", // gives sp back itself, but calls the mover
         [&](LiveGenerator& g, const Context& c, std::size_t next) {
             addiu_sp(g, -16);
             g.emit_direct_call(c, next);
             addiu_sp(g, 16);
         }},
        {"giver", // moves sp and back on every path
         [&](LiveGenerator& g, const Context&, std::size_t) {
             addiu_sp(g, -32);
             sw_t0(g, 8);
             addiu_sp(g, 32);
         }},
        {"mover", // sets sp to the start of KSEG1
         [&](LiveGenerator& g, const Context&, std::size_t) {
             g.emit_unary_operation({U::LUI, Rt, ImmU16, false, false}, instr(0, 29, static_cast<int16_t>(0xA000)));
         }},
    };
    struct Case {
        std::vector<std::size_t> chain; // shapes, each calling the next
        bool callees_first;             // translated from the last of the chain to the first
        uint32_t bad_sp;                // 0: the run ends well
        std::string_view reported;
    };
    const Case cases[] = {
        {{0, 3}, false, 0xA0000000, "mover"},
        {{0, 3}, true, 0xA0000000, "caller"},
        {{0, 1, 3}, false, 0xA0000010, "middle"},
        {{0, 1, 3}, true, 0xA0000010, "middle"},
        {{0, 2}, false, 0, ""},
        {{0, 2}, true, 0, ""},
        {{0, 1, 2}, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chain.size() << " functions, callees first " << c.callees_first);
        const std::size_t n = c.chain.size();
        Context context;
        context.functions.resize(n);
        LiveGenerator generator(n, setup_with(true));
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t position = c.callees_first ? n - 1 - k : k; // in the chain
            const Shape& shape = shapes[c.chain[position]];
            generator.emit_function_start(shape.name, position);
            shape.body(generator, context, position + 1);
            generator.emit_return(context, position);
            generator.emit_function_end();
        }
        generator.finish(module_);
        ASSERT_TRUE(module_.good);
        ctx_.r29 = plixo::sign_extend_32(0x80100000);
        ctx_.r8 = 0x77;
        if (c.bad_sp != 0) {
            expect_stack_error(c.bad_sp, 0, c.reported);
            continue;
        }
        module_.functions[0](rdram_.rdram(), &ctx_);
        EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), 0x80100004), 0x77u);
        EXPECT_EQ(ctx_.r29, plixo::sign_extend_32(0x80100000));
        // Whatever replaces the callee later must give sp back too.
        EXPECT_NE(module_.kept_for_callers[1] & (1u << 29), 0u);
    }
}

// An RDRAM window in the middle of 16 GiB of address space that nothing may touch: every
// host address that a guest address within 8 GiB of KSEG0 would lead to faults.
class GuardedRdram {
public:
    GuardedRdram() : base_(static_cast<uint8_t*>(platform::reserve_address_space(kSize))) {
        if (base_ != nullptr && !platform::protect_read_write(base_ + kSize / 2, platform::kRdramWindowSize)) {
            platform::release_address_space(base_, kSize);
            base_ = nullptr;
        }
    }
    ~GuardedRdram() {
        if (base_ != nullptr) {
            platform::release_address_space(base_, kSize);
        }
    }
    GuardedRdram(const GuardedRdram&) = delete;
    GuardedRdram& operator=(const GuardedRdram&) = delete;
    uint8_t* rdram() const { return base_ == nullptr ? nullptr : base_ + kSize / 2; }

private:
    static constexpr std::size_t kSize = std::size_t{16} << 30;
    uint8_t* base_;
};

// Guest code whose address is no sign-extended word (its upper word is not the sign extension
// of its low word: 64-bit arithmetic makes one, or a sum across 0x7FFFFFFF) is an address
// error on the console. Every kind of access ends in the report that names the function and
// the address, before anything is read or written (the window above faults wherever such an
// access would land): with the base register in the context or in a host register (a loop),
// kept whole or as its low word, and through sp.
TEST_F(LiveDataOperationsDeathTest, AddressesThatAreNoSignExtendedWordsEndTheProcessUntouched) {
    using Emit = std::function<void(LiveGenerator&, int16_t)>;
    const auto load = [](B op, OperandKind output = Rt, uint32_t ft = 0) -> Emit {
        return [=](LiveGenerator& g, int16_t offset) {
            DecodedInstruction i = instr(4, 8, offset);
            i.ft = ft;
            g.emit_binary_operation(binary(op, output, Rs, ImmS16), i);
        };
    };
    const auto store = [](StoreOpKind op, OperandKind value = Rt, uint32_t ft = 0) -> Emit {
        return [=](LiveGenerator& g, int16_t offset) {
            DecodedInstruction i = instr(4, 8, offset);
            i.ft = ft;
            g.emit_store_operation({op, value}, i);
        };
    };
    struct Access {
        const char* name;
        Emit emit;
    };
    const Access accesses[] = {
        {"lw", load(B::MEM_W)},
        {"ld", load(B::LD)},
        {"lb", load(B::MEM_B)},
        {"lhu", load(B::MEM_HU)},
        {"lwl", load(B::do_lwl)},
        {"lwr", load(B::do_lwr)},
        {"lwc1", load(B::MEM_W, FtU32L, 6)},
        {"ldc1", load(B::LD, FtU64, 6)},
        {"sw", store(StoreOpKind::SW)},
        {"sd", store(StoreOpKind::SD)},
        {"sb", store(StoreOpKind::SB)},
        {"sh", store(StoreOpKind::SH)},
        {"swl", store(StoreOpKind::SWL)},
        {"swr", store(StoreOpKind::SWR)},
        {"swc1", store(StoreOpKind::SWC1, FtU32L, 6)},
        {"sdc1", store(StoreOpKind::SDC1, FtU64, 6)},
    };
    const GuardedRdram guarded;
    ASSERT_NE(guarded.rdram(), nullptr);
    const auto expect_report = [&](const std::string& report) {
        EXPECT_EXIT(
            {
                test_support::stdout_to_stderr();
                module_.functions.at(0)(guarded.rdram(), &ctx_);
            },
            ::testing::ExitedWithCode(1), test_support::exactly(report));
    };
    const auto expect_address_error = [&](uint64_t address, const std::string& function) {
        expect_report(fmt::format("Address error at 0x{:016X} in {}: not a 32-bit guest address\n", address, function));
    };
    // The access alone, its base read from the context; then in a loop that keeps the base in
    // a host register: t1 rounds of the access, and of a4 += 4 first when `moved` (a 32-bit
    // add, which leaves the register as its low word).
    const auto single = [&](const Access& access, int16_t offset) {
        LiveGenerator generator(1, setup_with(true));
        generator.emit_function_start(access.name, 0);
        access.emit(generator, offset);
        generator.emit_function_end();
        generator.finish(module_);
        return module_.good;
    };
    const auto looped = [&](const Access& access, int16_t offset, bool moved) {
        LiveGenerator generator(1, setup_with(true));
        generator.emit_function_start(access.name, 0);
        generator.emit_label("L_loop");
        if (moved) {
            generator.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(4, 4, 4));
        }
        access.emit(generator, offset);
        generator.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(9, 9, -1));
        generator.emit_branch_open({B::NE, {U::NONE, U::NONE, Rs, Zero}, false, false}, instr(9, 0));
        generator.emit_goto("L_loop");
        generator.emit_branch_end();
        generator.emit_function_end();
        generator.finish(module_);
        return module_.good;
    };
    for (const Access& access : accesses) {
        SCOPED_TRACE(access.name);
        ASSERT_TRUE(single(access, 0));
        ctx_.r4 = 0x000000009FFFF000; // the low word lies in KSEG0
        expect_address_error(0x000000009FFFF000, access.name);
    }
    // A whole register holding a sign-extended word, and an offset that takes the sum past
    // 0x7FFFFFFF (the unaligned forms take the path the single ones took above).
    for (const std::size_t kind : {0, 1, 2, 6, 8, 9, 11, 15}) {
        const Access& access = accesses[kind];
        SCOPED_TRACE(access.name);
        ASSERT_TRUE(looped(access, 8, false));
        ctx_.r4 = 0x7FFFFFF8;
        ctx_.r9 = 2;
        expect_address_error(0x0000000080000000, access.name);
    }
    // A register kept as its low word, moved to where the offset takes it past 0x7FFFFFFF,
    // upward and downward; bytes and halves also at offsets that move their lane.
    struct LowWordCase {
        const Access& access;
        uint32_t start; // a4 before the loop's first += 4
        int16_t offset;
        uint64_t address;
    };
    const LowWordCase low_word_cases[] = {
        {accesses[0], 0x7FFFFFF4, 8, 0x0000000080000000},  {accesses[2], 0x7FFFFFF4, 8, 0x0000000080000000},
        {accesses[2], 0x7FFFFFF8, 5, 0x0000000080000001},  {accesses[11], 0x7FFFFFF8, 6, 0x0000000080000002},
        {accesses[8], 0x80000000, -8, 0xFFFFFFFF7FFFFFFC}, {accesses[10], 0x80000000, -5, 0xFFFFFFFF7FFFFFFF},
    };
    for (const LowWordCase& c : low_word_cases) {
        SCOPED_TRACE(fmt::format("{} at {}", c.access.name, c.offset));
        ASSERT_TRUE(looped(c.access, c.offset, true));
        ctx_.r4 = plixo::sign_extend_32(c.start);
        ctx_.r9 = 2;
        expect_address_error(c.address, c.access.name);
    }
    // sp is checked once for the accesses at sp + 0 to sp + 0x7FFF.
    ASSERT_TRUE(build([](LiveGenerator& g) { g.emit_store_operation({StoreOpKind::SW, Rt}, instr(29, 8, 0)); }));
    ctx_.r29 = 0x0000000080001000;
    expect_report("Stack pointer 0x0000000080001000 outside KSEG0 in f\n");
}

TEST_F(LiveDataOperationsTest, WordViewsOfEvenRegistersKeepTheOddPartner) {
    ASSERT_TRUE(build([](LiveGenerator& g) {
        g.emit_binary_operation(binary(B::MEM_W, FtU32L, Rs, ImmS16), [] {
            DecodedInstruction i = instr(4, 0, 0);
            i.ft = 6;
            return i;
        }());
        g.emit_unary_operation({U::NONE, FdFloat, FsFloat, true, false}, fpr(8, 10));
        g.emit_unary_operation({U::NONE, FsU32L, Rt, false, false}, [] {
            DecodedInstruction i = instr(0, 9);
            i.fs = 12;
            return i;
        }());
        g.emit_unary_operation({U::CVT_W_S, FdU32L, FsFloat, true, false}, fpr(15, 10));
        g.emit_unary_operation({U::CAST_INT32, Rt, FsU32L, false, false}, [] {
            DecodedInstruction i = instr(0, 11);
            i.fs = 15;
            return i;
        }());
    }));
    plixo::mem_u32(rdram_.rdram(), 0x80000000) = 0x40490FDB;
    ctx_.r4 = plixo::sign_extend_32(0x80000000);
    ctx_.r9 = 0xFFFFFFFF87654321;
    ctx_.f6.u64 = 0x1111111122222222;
    ctx_.f8.u64 = 0x3333333344444444;
    ctx_.f10.u64 = 0x5555555540200000; // 2.5
    ctx_.f12.u64 = 0x6666666677777777;
    ctx_.f14.u64 = 0x7777777788888888;
    run();
    EXPECT_EQ(ctx_.f6.u64, 0x1111111140490FDBu);  // lwc1 f6
    EXPECT_EQ(ctx_.f8.u64, 0x3333333340200000u);  // mov.s f8, f10 keeps f9
    EXPECT_EQ(ctx_.f12.u64, 0x6666666687654321u); // mtc1 f12
    EXPECT_EQ(ctx_.f14.u64, 0x0000000288888888u); // cvt.w.s f15 (nearest even) through f_odd
    EXPECT_EQ(ctx_.r11, 2u);                      // mfc1 of f15
}

TEST_F(LiveDataOperationsTest, RelocatedImmediatesReadTheSectionAddressWhenTheCodeRuns) {
    ASSERT_TRUE(build([](LiveGenerator& g) {
        DecodedInstruction hi = instr(0, 8, 0x7777);
        hi.reloc_type = RelocType::R_MIPS_HI16;
        hi.reloc_section = 1;
        hi.reloc_offset = 0x8010;
        g.emit_unary_operation({U::LUI, Rt, ImmU16, false, false}, hi);
        DecodedInstruction lo = instr(8, 9, 0x7777);
        lo.reloc_type = RelocType::R_MIPS_LO16;
        lo.reloc_section = 1;
        lo.reloc_offset = 0x8010;
        g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), lo);
        DecodedInstruction load = lo;
        load.rt = 10;
        g.emit_binary_operation(binary(B::MEM_W, Rt, Rs, ImmS16), load);
        DecodedInstruction store = lo;
        store.rt = 11;
        store.reloc_reference = true;
        store.reloc_section = 0;
        store.rs = 12;
        g.emit_store_operation({StoreOpKind::SW, Rt}, store);
    }));
    const auto check = [&](uint32_t section, uint32_t reference) {
        g_sections[1] = static_cast<int32_t>(section);
        g_reference_sections[0] = static_cast<int32_t>(reference);
        const uint32_t target = section + 0x8010;
        plixo::mem_u32(rdram_.rdram(), target) = 0x600DCAFE;
        ctx_.r11 = 0x5EED;
        // The base register holds the high part of the address (as a lui would leave it).
        const uint32_t reference_target = reference + 0x8010;
        ctx_.r12 = plixo::sign_extend_32(reference_target) -
                   plixo::sign_extend_32(static_cast<uint32_t>(static_cast<int16_t>(reference_target & 0xFFFF))) + 4;
        run();
        EXPECT_EQ(ctx_.r8 + plixo::sign_extend_32(static_cast<uint32_t>(static_cast<int16_t>(target & 0xFFFF))),
                  plixo::sign_extend_32(target));
        EXPECT_EQ(ctx_.r9, plixo::sign_extend_32(target));
        EXPECT_EQ(ctx_.r10, 0x600DCAFEu);
        EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), reference + 0x8010 + 4), 0x5EEDu);
    };
    check(0x80200000, 0x80300000);
    check(0x80250000, 0x80340000); // sections moved: the same code follows them
}

TEST_F(LiveDataOperationsTest, UnalignedLoadsAtEveryOffsetMergeIntoTheOldValue) {
    ASSERT_TRUE(build([](LiveGenerator& g) {
        g.emit_binary_operation(binary(B::do_lwl, Rt, Rs, ImmS16), instr(4, 8, 0));
        g.emit_binary_operation(binary(B::do_lwr, Rt, Rs, ImmS16), instr(4, 9, 0));
        g.emit_binary_operation(binary(B::do_ldl, Rt, Rs, ImmS16), instr(5, 10, 0));
        g.emit_binary_operation(binary(B::do_ldr, Rt, Rs, ImmS16), instr(5, 11, 0));
    }));
    const uint8_t bytes[16] = {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    for (uint32_t i = 0; i < 16; ++i) {
        plixo::mem_u8(rdram_.rdram(), 0x80000000 + i) = bytes[i];
    }
    const auto big_endian = [&](uint32_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 8) | bytes[at + i];
        }
        return v;
    };
    const uint64_t old = 0xA5A5A5A5A5A5A5A5;
    for (uint32_t offset = 0; offset < 8; ++offset) {
        ctx_.r4 = plixo::sign_extend_32(0x80000000 + (offset & 3));
        ctx_.r5 = plixo::sign_extend_32(0x80000000 + offset);
        ctx_.r8 = ctx_.r9 = ctx_.r10 = ctx_.r11 = old;
        run();
        const uint32_t w = offset & 3;
        // lwl: bytes w..3 into the top of the word; the result is sign-extended.
        const uint64_t lwl_bits = 8 * w;
        const uint32_t lwl_word = static_cast<uint32_t>((big_endian(w, 4 - w) << lwl_bits) |
                                                        (static_cast<uint32_t>(old) & ((1ull << lwl_bits) - 1)));
        EXPECT_EQ(ctx_.r8, plixo::sign_extend_32(lwl_word)) << offset;
        // lwr: bytes 0..w into the bottom; the whole word (w = 3) is sign-extended, a part
        // keeps the register's other bits.
        const uint64_t lwr_keep = w == 3 ? 0 : ~((1ull << (8 * (w + 1))) - 1);
        const uint64_t lwr = w == 3 ? plixo::sign_extend_32(static_cast<uint32_t>(big_endian(0, 4)))
                                    : (old & lwr_keep) | big_endian(0, w + 1);
        EXPECT_EQ(ctx_.r9, lwr) << offset;
        const uint64_t ldl_keep = offset == 0 ? 0 : (1ull << (8 * offset)) - 1;
        EXPECT_EQ(ctx_.r10, (big_endian(offset, 8 - offset) << (8 * offset)) | (old & ldl_keep)) << offset;
        const uint64_t ldr_keep = offset == 7 ? 0 : ~((1ull << (8 * (offset + 1))) - 1);
        EXPECT_EQ(ctx_.r11, (old & ldr_keep) | big_endian(0, offset + 1)) << offset;
    }
}

TEST_F(LiveDataOperationsTest, MultiplyAndDivideGiveTheConsolesHiAndLo) {
    using I = mips::InstrId;
    struct Case {
        I op;
        uint64_t a, b, hi, lo;
    };
    const Case cases[] = {
        {I::div, 0xFFFFFFFF80000000, 0xFFFFFFFFFFFFFFFF, 0, 0xFFFFFFFF80000000},
        {I::ddiv, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0, 0x8000000000000000},
        {I::div, 5, 0, 5, 0xFFFFFFFFFFFFFFFF},
        {I::div, 0xFFFFFFFFFFFFFFFB, 0, 0xFFFFFFFFFFFFFFFB, 1},
        {I::divu, 5, 0, 5, 0xFFFFFFFFFFFFFFFF},
        {I::divu, 0xFFFFFFFF80000000, 0, 0xFFFFFFFF80000000, 0xFFFFFFFFFFFFFFFF},
        {I::ddiv, 0xFFFFFFFFFFFFFFFB, 0, 0xFFFFFFFFFFFFFFFB, 1},
        {I::ddivu, 0xFFFFFFFFFFFFFFFB, 0, 0xFFFFFFFFFFFFFFFB, 0xFFFFFFFFFFFFFFFF},
        {I::div, 0xFFFFFFFFFFFFFFEF, 5, 0xFFFFFFFFFFFFFFFE, 0xFFFFFFFFFFFFFFFD},
        {I::divu, 0xFFFFFFFFFFFFFFFF, 2, 1, 0x7FFFFFFF},
        {I::ddivu, 0xFFFFFFFFFFFFFFFF, 10, 5, 0x1999999999999999},
        {I::multu, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE, 1},
        {I::mult, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0, 1},
        {I::mult, 0xFFFFFFFF80000000, 0xFFFFFFFF80000000, 0x40000000, 0},
        {I::dmult, 0xFFFFFFFFFFFFFFFF, 2, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE},
        {I::dmultu, 0xFFFFFFFFFFFFFFFF, 2, 1, 0xFFFFFFFFFFFFFFFE},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(build([&](LiveGenerator& g) {
            g.emit_mul_div(c.op, 4, 5);
            g.emit_unary_operation({U::NONE, Rd, Hi, false, false}, [] {
                DecodedInstruction i;
                i.rd = 2;
                return i;
            }());
            g.emit_unary_operation({U::NONE, Rd, Lo, false, false}, [] {
                DecodedInstruction i;
                i.rd = 3;
                return i;
            }());
        }));
        ctx_.r4 = c.a;
        ctx_.r5 = c.b;
        run();
        EXPECT_EQ(ctx_.r2, c.hi) << static_cast<int>(c.op) << " " << std::hex << c.a << " " << c.b;
        EXPECT_EQ(ctx_.r3, c.lo) << static_cast<int>(c.op) << " " << std::hex << c.a << " " << c.b;
    }
}

TEST_F(LiveDataOperationsTest, AShiftOfHiJustAfterTheMultiplyIsTheProductsHighBits) {
    // mult/multu a0, a1; mfhi v0; srl v0, v0, k; mfhi v1 (hi itself, still there).
    using I = mips::InstrId;
    struct Case {
        I op;
        uint64_t a, b;
        uint32_t k;
    };
    const Case cases[] = {
        {I::multu, 0xFFFFFFFF80078071, 0x0001FFE3, 15},
        {I::mult, 0xFFFFFFFF80078071, 0x0001FFE3, 15},
        {I::mult, 0xFFFFFFFFFFFFFFFF, 5, 1},
        {I::multu, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 31},
        {I::mult, 0x7FFFFFFF, 0x7FFFFFFF, 31},
        {I::mult, 0xFFFFFFFF80000000, 0x7FFFFFFF, 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(build([&](LiveGenerator& g) {
            g.emit_mul_div(c.op, 4, 5);
            DecodedInstruction to_v0;
            to_v0.rd = 2;
            g.emit_unary_operation({U::NONE, Rd, Hi, false, false}, to_v0);
            DecodedInstruction shift;
            shift.rd = 2;
            shift.rt = 2;
            shift.sa = c.k;
            g.emit_binary_operation(binary(B::SRL32, Rd, Rt, Sa, U::U32), shift);
            DecodedInstruction to_v1;
            to_v1.rd = 3;
            g.emit_unary_operation({U::NONE, Rd, Hi, false, false}, to_v1);
        }));
        ctx_.r4 = c.a;
        ctx_.r5 = c.b;
        run();
        const uint64_t product =
            c.op == I::mult ? static_cast<uint64_t>(int64_t{static_cast<int32_t>(c.a)} * static_cast<int32_t>(c.b))
                            : uint64_t{static_cast<uint32_t>(c.a)} * static_cast<uint32_t>(c.b);
        const auto hi = static_cast<uint32_t>(product >> 32);
        EXPECT_EQ(ctx_.r2, plixo::sign_extend_32(hi >> c.k)) << c.k;
        EXPECT_EQ(ctx_.r3, plixo::sign_extend_32(hi)) << c.k;
    }
}

TEST_F(LiveDataOperationsTest, HiLeftUnwrittenByTheShiftPatternIsStillRightWhereAPathReadsIt) {
    // multu a0, a1; mfhi v0; srl v0, v0, 15; then hi is read on one path only:
    // if (a2 != 0) { mfhi v1 } else { multu a1, a1 (hi written again) }; mfhi t0.
    ASSERT_TRUE(build([](LiveGenerator& g) {
        const auto move_from_hi = [&](uint32_t rd) {
            DecodedInstruction i;
            i.rd = rd;
            g.emit_unary_operation({U::NONE, Rd, Hi, false, false}, i);
        };
        g.emit_mul_div(mips::InstrId::multu, 4, 5);
        move_from_hi(2);
        DecodedInstruction shift;
        shift.rd = 2;
        shift.rt = 2;
        shift.sa = 15;
        g.emit_binary_operation(binary(B::SRL32, Rd, Rt, Sa, U::U32), shift);
        g.emit_branch_open({B::EQ, {U::NONE, U::NONE, Rs, Zero}, false, false}, instr(6, 0));
        g.emit_mul_div(mips::InstrId::multu, 5, 5);
        g.emit_goto("L_join");
        g.emit_branch_end();
        move_from_hi(3);
        g.emit_label("L_join");
        move_from_hi(8);
    }));
    const uint64_t a = 0xFFFFFFFF80078071, b = 0x0001FFE3;
    const uint64_t product = uint64_t{static_cast<uint32_t>(a)} * static_cast<uint32_t>(b);
    const uint64_t square = uint64_t{static_cast<uint32_t>(b)} * static_cast<uint32_t>(b);
    for (const uint64_t a2 : {0, 1}) {
        plixo_context_init(&ctx_);
        ctx_.r4 = a;
        ctx_.r5 = b;
        ctx_.r6 = a2;
        run();
        EXPECT_EQ(ctx_.r2, plixo::sign_extend_32(static_cast<uint32_t>(product >> 47))) << a2;
        if (a2 != 0) {
            EXPECT_EQ(ctx_.r3, plixo::sign_extend_32(static_cast<uint32_t>(product >> 32)));
        }
        EXPECT_EQ(ctx_.r8, plixo::sign_extend_32(static_cast<uint32_t>((a2 != 0 ? product : square) >> 32))) << a2;
    }
}

TEST_F(LiveDataOperationsTest, ShiftAndAddChainsGiveTheStepByStepResult) {
    // Multiplies by a constant written as shifts and adds (the generator may make a long chain
    // with one multiply of its source), then every register read whole (daddu t8, r, zero).
    enum Form { sll, addu, subu, addiu };
    struct Step {
        Form form;
        uint32_t d, s, t; // sll d, s, n; addu/subu d, s, t; addiu d, s, n
        int32_t n;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // x % 65521's q * 65521, q (v0) also the destination; a0 is 65520 * q afterwards.
        {"checksum", {{sll, 4, 2, 0, 12}, {subu, 4, 4, 2, 0}, {sll, 4, 4, 0, 4}, {addu, 2, 4, 2, 0}}},
        // k = 0xF0000001: the constant's top bit set.
        {"top bit", {{sll, 8, 2, 0, 4}, {subu, 8, 8, 2, 0}, {sll, 8, 8, 0, 28}, {addu, 8, 8, 2, 0}}},
        // Several registers, addu and subu mixed, every one read afterwards; q - 15q = -14q.
        {"mixed", {{sll, 8, 2, 0, 3}, {subu, 9, 8, 2, 0}, {addu, 10, 9, 8, 0}, {subu, 11, 2, 10, 0}}},
        // Shared steps: (q << 2) + (q << 2) + q, and a step read twice.
        {"shared", {{sll, 8, 2, 0, 2}, {addu, 9, 8, 8, 0}, {addu, 9, 9, 2, 0}, {sll, 9, 9, 0, 1}}},
        // q written between the steps (by addiu, then by a step itself): the later steps read
        // the new q.
        {"q written", {{sll, 8, 2, 0, 2}, {addiu, 2, 2, 0, 1}, {subu, 8, 8, 2, 0}, {sll, 8, 8, 0, 3}}},
        {"q a step", {{sll, 8, 2, 0, 3}, {addu, 2, 8, 2, 0}, {sll, 8, 2, 0, 2}, {addu, 8, 8, 2, 0}}},
        // q made just before as a low word (a sum of two others): not itself a multiple of q.
        {"narrow q",
         {{addu, 2, 5, 6, 0}, {sll, 8, 2, 0, 5}, {addu, 8, 8, 2, 0}, {sll, 8, 8, 0, 5}, {subu, 8, 8, 2, 0}}},
        // The steps before the last overwritten afterwards (so they may be left out), and a q
        // known when the code is made.
        {"steps unread",
         {{sll, 4, 2, 0, 12}, {subu, 4, 4, 2, 0}, {sll, 4, 4, 0, 4}, {addu, 2, 4, 2, 0}, {addu, 4, 5, 6, 0}}},
        {"known q", {{addiu, 2, 0, 0, -0x7FF1}, {sll, 8, 2, 0, 7}, {subu, 8, 8, 2, 0}, {sll, 8, 8, 0, 9}}},
        // Two sources: no single q (t0 = (a1 << 4) + a2, then t0 << 1 + a1).
        {"two sources", {{sll, 8, 5, 0, 4}, {addu, 8, 8, 6, 0}, {sll, 8, 8, 0, 1}, {addu, 8, 8, 5, 0}}},
    };
    const uint64_t sources[] = {0,
                                1,
                                0x7FFFFFFF,
                                plixo::sign_extend_32(0x80000000),
                                plixo::sign_extend_32(0xFFFFFFFF),
                                0x12345678,
                                plixo::sign_extend_32(0x8007F0A3)};
    const auto word = [](uint64_t v) { return plixo::sign_extend_32(static_cast<uint32_t>(v)); };
    for (const Case& c : cases) {
        ASSERT_TRUE(build([&](LiveGenerator& g) {
            for (const Step& st : c.steps) {
                DecodedInstruction i = three(st.s, st.t, st.d);
                switch (st.form) {
                case sll:
                    i.rt = st.s;
                    i.sa = static_cast<uint32_t>(st.n);
                    g.emit_binary_operation(binary(B::SLL32, Rd, Rt, Sa), i);
                    break;
                case addu:
                case subu:
                    g.emit_binary_operation(binary(st.form == addu ? B::ADD32 : B::SUB32, Rd, Rs, Rt), i);
                    break;
                case addiu:
                    g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16),
                                            instr(st.s, st.d, static_cast<int16_t>(st.n)));
                    break;
                }
            }
            for (const uint32_t r : {2u, 4u, 8u, 9u, 10u, 11u}) {
                g.emit_binary_operation(binary(B::ADD64, Rd, Rs, Rt), three(r, 0, 24));
                g.emit_binary_operation(binary(B::ADD64, Rd, Rs, Rt), three(24, r, r + 12));
            }
        })) << c.name;
        for (const uint64_t q : sources) {
            plixo_context_init(&ctx_);
            uint64_t regs[32] = {};
            regs[2] = q;
            regs[5] = q ^ 0x5A5A5A5A;
            regs[6] = word(0x7FFFFFF0);
            for (uint32_t r = 1; r < 32; ++r) {
                plixo::gpr_ref(ctx_, r) = regs[r];
            }
            for (const Step& st : c.steps) {
                const auto a = static_cast<uint32_t>(regs[st.s]);
                const auto b = static_cast<uint32_t>(regs[st.t]);
                switch (st.form) {
                case sll:
                    regs[st.d] = word(a << st.n);
                    break;
                case addu:
                    regs[st.d] = word(a + b);
                    break;
                case subu:
                    regs[st.d] = word(a - b);
                    break;
                case addiu:
                    regs[st.d] = word(a + static_cast<uint32_t>(st.n));
                    break;
                }
            }
            run();
            for (const uint32_t r : {2u, 4u, 8u, 9u, 10u, 11u}) {
                EXPECT_EQ(plixo::gpr_ref(ctx_, r), regs[r]) << c.name << " r" << r << std::hex << " q " << q;
                EXPECT_EQ(plixo::gpr_ref(ctx_, r + 12), 2 * regs[r]) << c.name << " r" << r << std::hex << " q " << q;
            }
        }
    }
}

TEST_F(LiveDataOperationsTest, BranchesCompareLowWordsOnlyWhereEveryOperandHoldsASignExtendedWord) {
    // t0 = a0 + a3 and t1 = a1 + a3 (a3 = 0) leave their low words; each function branches on
    // them and leaves v0 = 100 when the branch is not taken (t2 is written again on both
    // paths, so a set-on-compare before the branch is made by the branch itself). The code
    // is a loop that runs once: only a function with a loop carries low words across jumps.
    using K = OperandKind;
    const auto rd = [](uint32_t rs, uint32_t rt, uint32_t d, uint32_t sa = 0) {
        DecodedInstruction i = instr(rs, rt);
        i.rd = d;
        i.sa = sa;
        return i;
    };
    const auto branch = [](B op, K a, K b, U wrap = U::NONE) {
        return BranchCondition{op, {wrap, U::NONE, a, b}, false, false};
    };
    struct Shape {
        const char* name;
        std::function<void(LiveGenerator&)> test; // before the branch
        BranchCondition condition;
        DecodedInstruction tested;
    };
    const Shape shapes[] = {
        {"bne t0, t1", [](LiveGenerator&) {}, branch(B::NE, Rs, Rt), instr(8, 9)},
        // a2 may hold any 64-bit value: the whole compare.
        {"bne t0, a2", [](LiveGenerator&) {}, branch(B::NE, Rs, Rt), instr(8, 6)},
        {"slt t2, t0, t1; bnez t2",
         [&](LiveGenerator& g) {
             g.emit_binary_operation(binary(B::LT, Rd, Rs, Rt, U::SIGNED, U::SIGNED), rd(8, 9, 10));
         },
         branch(B::NE, Rs, Rt), instr(10, 0)},
        {"sltu t2, t0, t1; bnez t2",
         [&](LiveGenerator& g) {
             g.emit_binary_operation(binary(B::LT, Rd, Rs, Rt, U::UNSIGNED, U::UNSIGNED), rd(8, 9, 10));
         },
         branch(B::NE, Rs, Rt), instr(10, 0)},
        {"sltiu t2, t0, -1; bnez t2",
         [](LiveGenerator& g) {
             g.emit_binary_operation(binary(B::LT, Rt, Rs, ImmS16, U::UNSIGNED, U::UNSIGNED), instr(8, 10, -1));
         },
         branch(B::NE, Rs, Rt), instr(10, 0)},
        // t3 = 0x8000 << 16 by a 64-bit shift: a known value outside the words' range.
        {"dsll t3; bne t0, t3",
         [&](LiveGenerator& g) {
             g.emit_binary_operation(binary(B::OR, Rt, Rs, ImmU16), instr(0, 11, static_cast<int16_t>(0x8000)));
             g.emit_binary_operation(binary(B::SLL64, Rd, Rt, Sa), rd(0, 11, 11, 16));
         },
         branch(B::NE, Rs, Rt), instr(8, 11)},
        {"bltz t0", [](LiveGenerator&) {}, branch(B::LT, Rs, Zero, U::SIGNED), instr(8, 0)},
    };
    struct Case {
        std::size_t shape;
        uint64_t a0, a1, a2;
        bool taken;
    };
    constexpr uint64_t kWordZeroExtended = 0x0000000080000000, kWord = 0xFFFFFFFF80000000;
    const Case cases[] = {
        {0, kWordZeroExtended, kWord, 0, false}, // the same low word
        {0, 0x7FFFFFFF, kWord, 0, true},
        {0, 0x100000005, 5, 0, false},
        {1, kWord, 0, kWordZeroExtended, true}, // the low words agree, the registers do not
        {1, kWordZeroExtended, 0, kWord, false},
        {2, kWord, 1, 0, true}, // signed: the word 0x80000000 is negative
        {2, 1, kWord, 0, false},
        {2, 0x7FFFFFFF, kWord, 0, false},
        {3, kWord, 1, 0, false}, // unsigned: it is above 0x7FFFFFFF
        {3, 0x7FFFFFFF, kWordZeroExtended, 0, true},
        {4, 0xFFFFFFFF, 0, 0, false}, // -1 is not below -1
        {4, kWord, 0, 0, true},
        {5, kWordZeroExtended, 0, 0, true},
        {5, 0, 0, 0, true},
        {6, kWordZeroExtended, 0, 0, true},
        {6, 0x7FFFFFFF, 0, 0, false},
    };
    for (std::size_t shape = 0; shape < std::size(shapes); ++shape) {
        const Shape& sh = shapes[shape];
        ASSERT_TRUE(build([&](LiveGenerator& g) {
            g.emit_label("L_loop");
            g.emit_binary_operation(binary(B::ADD32, Rd, Rs, Rt), rd(4, 7, 8));
            g.emit_binary_operation(binary(B::ADD32, Rd, Rs, Rt), rd(5, 7, 9));
            sh.test(g);
            g.emit_branch_open(sh.condition, sh.tested);
            g.emit_goto("L_taken");
            g.emit_branch_end();
            g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(0, 2, 100));
            g.emit_label("L_taken");
            g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(0, 10, 0));
            g.emit_branch_open(branch(B::NE, Rs, Rt), instr(7, 0));
            g.emit_goto("L_loop");
            g.emit_branch_end();
        })) << sh.name;
        for (const Case& c : cases) {
            if (c.shape != shape) {
                continue;
            }
            plixo_context_init(&ctx_);
            ctx_.r4 = c.a0;
            ctx_.r5 = c.a1;
            ctx_.r6 = c.a2;
            run();
            EXPECT_EQ(ctx_.r2, c.taken ? 0u : 100u) << sh.name << " a0 " << std::hex << c.a0 << " a1 " << c.a1;
        }
    }
}

TEST_F(LiveDataOperationsTest, ALoopKeepsARegisterNarrowOnlyWhereEveryPathBringsASignExtendedWord) {
    // t1 counts up from 0 by addiu; the loop counts in v0 the rounds where t0 == t1, then
    // t0 = t0 + 0 (its low word). t0 enters either by daddu (any 64-bit value: the first
    // compare is of the whole register) or by lw (a sign-extended word); the loop ends when
    // t1 reaches a2, and t0 goes back to the context whole.
    for (const bool from_load : {false, true}) {
        ASSERT_TRUE(build([&](LiveGenerator& g) {
            DecodedInstruction move = instr(4, 0);
            move.rd = 8;
            if (from_load) {
                g.emit_binary_operation(binary(B::MEM_W, Rt, Rs, ImmS16), instr(7, 8, 0));
            } else {
                g.emit_binary_operation(binary(B::ADD64, Rd, Rs, Rt), move);
            }
            g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(0, 9, 0));
            g.emit_label("L_loop");
            g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(9, 9, 1));
            g.emit_branch_open({B::NE, {U::NONE, U::NONE, Rs, Rt}, false, false}, instr(8, 9));
            g.emit_goto("L_skip");
            g.emit_branch_end();
            g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(2, 2, 1));
            g.emit_label("L_skip");
            DecodedInstruction low = instr(8, 5);
            low.rd = 8;
            g.emit_binary_operation(binary(B::ADD32, Rd, Rs, Rt), low);
            g.emit_branch_open({B::NE, {U::NONE, U::NONE, Rs, Rt}, false, false}, instr(9, 6));
            g.emit_goto("L_loop");
            g.emit_branch_end();
        })) << from_load;
        struct Case {
            uint64_t t0;
            uint64_t a1, rounds;
            uint64_t matches, t0_after;
        };
        // From the context t0 may hold a value whose low word is 1; a loaded one is that word.
        const Case cases[] = {
            {0x0000000100000001, 0, 3, from_load ? 1u : 0u, 1},
            {0x7FFFFFFF, 0x7FFFFFFF, 3, 0, plixo::sign_extend_32(0x7FFFFFFFu * 4)}, // across 2^31
            {1, 1, 4, 4, 5},
        };
        for (const Case& c : cases) {
            plixo_context_init(&ctx_);
            const uint32_t word = static_cast<uint32_t>(c.t0);
            plixo::mem_u32(rdram_.rdram(), 0x80000100) = word;
            ctx_.r7 = plixo::sign_extend_32(0x80000100);
            ctx_.r4 = c.t0;
            ctx_.r5 = c.a1;
            ctx_.r6 = c.rounds;
            run();
            EXPECT_EQ(ctx_.r2, c.matches) << from_load << " " << std::hex << c.t0;
            EXPECT_EQ(ctx_.r8, c.t0_after) << from_load << " " << std::hex << c.t0;
            EXPECT_EQ(ctx_.r9, c.rounds);
        }
    }
}

TEST_F(LiveDataOperationsTest, APointerKeptAsItsLowWordReachesTheTranslatorSignExtended) {
    // t0 = a0 + a2; t1 = a1 + a2 (a2 = 0); do { t2 = *t0; v0 += t2; *t0 = ~t2; t0 += size; }
    // while (t0 != t1), by bytes and by words: t0 never leaves its low word, and it runs from
    // the top of KSEG0 into KSEG1.
    struct Width {
        B load;
        StoreOpKind store;
        int16_t size;
    };
    for (const Width w : {Width{B::MEM_BU, StoreOpKind::SB, 1}, Width{B::MEM_W, StoreOpKind::SW, 4}}) {
        ASSERT_TRUE(build([&](LiveGenerator& g) {
            g.emit_binary_operation(binary(B::ADD32, Rd, Rs, Rt), three(4, 6, 8));
            g.emit_binary_operation(binary(B::ADD32, Rd, Rs, Rt), three(5, 6, 9));
            g.emit_label("L_loop");
            g.emit_binary_operation(binary(w.load, Rt, Rs, ImmS16), instr(8, 10, 0));
            g.emit_binary_operation(binary(B::ADD32, Rd, Rs, Rt), three(2, 10, 2));
            g.emit_binary_operation(binary(B::NOR, Rd, Rs, Rt), three(10, 0, 10));
            g.emit_store_operation({w.store, Rt}, instr(8, 10, 0));
            g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), instr(8, 8, w.size));
            g.emit_branch_open({B::NE, {U::NONE, U::NONE, Rs, Rt}, false, false}, instr(8, 9));
            g.emit_goto("L_loop");
            g.emit_branch_end();
        }));
        const uint32_t words[] = {0x01020304, 0x05060708, 0x090A0B0C, 0x800D0E0F};
        const uint32_t at[] = {0x9FFFFFF8, 0x9FFFFFFC, 0x80000000, 0x80000004};
        uint32_t sum = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            plixo::mem_u32(rdram_.rdram(), at[i]) = words[i];
            for (int k = 0; k < 32; k += 8) {
                sum += w.size == 1 ? (words[i] >> k) & 0xFF : (k == 0 ? words[i] : 0);
            }
        }
        // From the context the pointers come with anything above their low words.
        plixo_context_init(&ctx_);
        g_translated.clear();
        ctx_.r4 = 0x000000009FFFFFF8;
        ctx_.r5 = 0x12345678A0000008;
        run();
        EXPECT_EQ(ctx_.r2, plixo::sign_extend_32(sum)) << w.size;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(plixo::mem_u32(rdram_.rdram(), at[i]), ~words[i]) << w.size;
        }
        EXPECT_EQ(ctx_.r8, plixo::sign_extend_32(0xA0000008));
        std::vector<uint64_t> expected;
        for (uint32_t p = 0xA0000000; p != 0xA0000008; p += w.size) {
            expected.insert(expected.end(), {plixo::sign_extend_32(p), plixo::sign_extend_32(p)});
        }
        EXPECT_EQ(g_translated, expected) << w.size;
    }
}

TEST_F(LiveDataOperationsTest, ACopyOfARegisterKeptAsItsLowWordIsSignExtended) {
    // t0 = a0 + a1 (its low word); t1 = t0 | 0 (move); then t1 read whole (daddu t2, t1, t1)
    // or not read again; t0 = t0 + a1 afterwards reads its low word only.
    for (const bool read_whole : {false, true}) {
        ASSERT_TRUE(build([&](LiveGenerator& g) {
            g.emit_binary_operation(binary(B::ADD32, Rd, Rs, Rt), three(4, 5, 8));
            g.emit_binary_operation(binary(B::OR, Rd, Rs, Rt), three(8, 0, 9));
            if (read_whole) {
                g.emit_binary_operation(binary(B::ADD64, Rd, Rs, Rt), three(9, 9, 10));
            }
            g.emit_binary_operation(binary(B::ADD32, Rd, Rs, Rt), three(8, 5, 8));
        })) << read_whole;
        for (const uint64_t a0 : {uint64_t{0x7FFFFFFF}, uint64_t{0x00000001FFFFFFF0}}) {
            plixo_context_init(&ctx_);
            ctx_.r4 = a0;
            ctx_.r5 = 1;
            run();
            const uint64_t copy = plixo::sign_extend_32(static_cast<uint32_t>(a0) + 1);
            EXPECT_EQ(ctx_.r9, copy) << read_whole << std::hex << " " << a0;
            EXPECT_EQ(ctx_.r10, read_whole ? 2 * copy : 0) << read_whole << std::hex << " " << a0;
            EXPECT_EQ(ctx_.r8, plixo::sign_extend_32(static_cast<uint32_t>(a0) + 2)) << read_whole;
        }
    }
}

TEST_F(LiveDataOperationsTest, RoundAndUnorderedComparesFollowTheConsole) {
    ASSERT_TRUE(build([](LiveGenerator& g) {
        g.emit_unary_operation({U::ROUND_EVEN_W_S, FdU32L, FsFloat, true, false}, fpr(2, 10));
        g.emit_unary_operation({U::ROUND_EVEN_W_D, FdU32L, FsDouble, true, false}, fpr(4, 12));
        g.emit_binary_operation(binary(B::ULT_S, Rd, FsFloat, FtFloat), [] {
            DecodedInstruction i = fpr(0, 10, 14);
            i.rd = 8;
            return i;
        }());
        g.emit_binary_operation(binary(B::UN_D, Cop1cs, FsDouble, FtDouble), fpr(0, 12, 16));
        g.emit_unary_operation({U::NONE, Rd, Cop1cs, false, false}, [] {
            DecodedInstruction i;
            i.rd = 9;
            return i;
        }());
    }));
    set_cop1_cs(2);                    // upward: round.w is not affected
    ctx_.f10.u64 = 0x40200000;         // 2.5f
    ctx_.f12.u64 = 0xC00C000000000000; // -3.5
    ctx_.f14.u64 = 0x7FC00000;         // NaN
    ctx_.f16.u64 = 0x7FF8000000000000; // NaN
    run();
    EXPECT_EQ(static_cast<uint32_t>(ctx_.f2.u64), 2u);
    EXPECT_EQ(static_cast<uint32_t>(ctx_.f4.u64), static_cast<uint32_t>(-4));
    EXPECT_EQ(ctx_.r8, 1u);
    EXPECT_EQ(ctx_.r9, 1u);
}

TEST_F(LiveDataOperationsTest, FormsTheGeneratorCannotExpressFailTheBatch) {
    DecodedInstruction hi16 = instr(4, 8, 0);
    hi16.reloc_type = RelocType::R_MIPS_HI16;
    DecodedInstruction lo16 = instr(4, 8, 0);
    lo16.reloc_type = RelocType::R_MIPS_LO16;
    DecodedInstruction r26 = instr(4, 8, 0);
    r26.reloc_type = RelocType::R_MIPS_26;
    const std::function<void(LiveGenerator&)> cases[] = {
        [](LiveGenerator& g) { g.emit_binary_operation(binary(B::ADD32, Rt, FsU32L, Rt), instr(4, 8)); },
        [](LiveGenerator& g) { g.emit_binary_operation(binary(B::ADD32, FdU32L, Rs, Rt), instr(4, 8)); },
        [](LiveGenerator& g) { g.emit_binary_operation(binary(B::ALWAYS_TRUE, Rt, Rs, Rt), instr(4, 8)); },
        [](LiveGenerator& g) { g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16, U::MASK5), instr(4, 8)); },
        [](LiveGenerator& g) {
            g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16, U::NONE, U::U32), instr(4, 8));
        },
        [](LiveGenerator& g) { g.emit_binary_operation(binary(B::ADD32, Rt, Rs, FsReserved), instr(4, 8)); },
        [&](LiveGenerator& g) { g.emit_binary_operation(binary(B::ADD32, Rt, Rs, ImmS16), hi16); },
        [&](LiveGenerator& g) { g.emit_binary_operation(binary(B::OR, Rt, Rs, ImmU16), lo16); },
        [&](LiveGenerator& g) { g.emit_binary_operation(binary(B::ADD32, Rt, Rs, Rt), lo16); },
        [](LiveGenerator& g) {
            g.emit_unary_operation({U::NONE, FdU32L, FsU32L, false, false}, fpr(2, 4));
        },
        [](LiveGenerator& g) {
            g.emit_unary_operation({U::LUI, Rt, Rs, false, false}, instr(4, 8));
        },
        [](LiveGenerator& g) {
            g.emit_unary_operation({U::U32, Rt, Rs, false, false}, instr(4, 8));
        },
        [&](LiveGenerator& g) {
            g.emit_unary_operation({U::LUI, Rt, ImmU16, false, false}, lo16);
        },
        [&](LiveGenerator& g) {
            g.emit_unary_operation({U::NONE, Rt, Rs, false, false}, hi16);
        },
        [&](LiveGenerator& g) {
            g.emit_store_operation({StoreOpKind::SW, Rt}, r26);
        },
        [&](LiveGenerator& g) {
            g.emit_store_operation({StoreOpKind::SW, Rt}, hi16);
        },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_FALSE(build([&](LiveGenerator& g) {
            cases[i](g);
            g.emit_return({}, 0);
        })) << "case "
            << i;
    }
}

} // namespace
} // namespace N64Plixo
