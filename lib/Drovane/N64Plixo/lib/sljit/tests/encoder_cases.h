// The instruction forms the encoder emits, each with the same instruction in GNU as Intel
// syntax. Shared by the listing tool (which feeds the text to as at build time) and the
// test (which compares the encoder's bytes with what as made of the text).
#pragma once

#include "x86_encoder.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace jit::x86::cases {

// Text and callback must describe the same instruction, operands and widths included, since the
// bytes from one are compared with the bytes from the other.
struct EncoderCase {
    std::string text;
    std::function<void(Encoder&)> emit;
};

// The index is the hardware register number, so the order is rax, rcx, rdx, rbx and not
// alphabetical. Reordering an entry would make the text name a different register from the one
// encoded.
inline const char* const kReg64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                     "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
inline const char* const kReg32[] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                                     "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
inline const char* const kReg16[] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                     "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// Numbers 4 to 7 are spl, bpl, sil and dil, which exist only with a REX prefix. Without one the
// same numbers mean ah, ch, dh and bh.
inline const char* const kReg8[] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                                    "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// Ordered by the four-bit condition number in the opcode. Flipping the low bit negates a
// condition: 4 is e and 5 is ne.
inline const char* const kCc[] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                  "s", "ns", "p", "np", "l", "ge", "le", "g"};

// r indexes the tables unchecked, so it must be below 16. Callers that derive a register by adding
// an offset reduce it modulo 16 first.
inline std::string reg_name(Width w, uint8_t r) {
    switch (w) {
    case Width::b8:
        return kReg8[r];
    case Width::b16:
        return kReg16[r];
    case Width::b32:
        return kReg32[r];
    case Width::b64:
        return kReg64[r];
    }
    return "?";
}

inline std::string xmm(uint8_t r) {
    return "xmm" + std::to_string(r);
}

// Writes a sign and a magnitude, so -128 becomes -0x80 rather than a long two's complement number.
inline std::string hex(int64_t v) {
    char text[32];
    if (v < 0) {
        // Converting to unsigned before negating keeps the smallest int64_t defined: it yields the
        // magnitude 0x8000000000000000, where a signed negation would overflow.
        std::snprintf(text, sizeof text, "-0x%llx", static_cast<unsigned long long>(-static_cast<uint64_t>(v)));
    } else {
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    }
    return text;
}

// Builds the bracketed address alone, without an operand size. Base rbx with displacement -8 gives
// [rbx-0x8]; base rax with index rsi and scale 0 gives [rax+rsi*1].
inline std::string mem_text(const Mem& m) {
    std::string s = "[" + std::string(kReg64[m.base]);
    if (m.index != kNoIndex) {
        // scale holds the exponent, not the factor: 0, 1, 2, 3 print as 1, 2, 4, 8.
        s += "+" + std::string(kReg64[m.index]) + "*" + std::to_string(1 << m.scale);
    }
    // A zero displacement is left out of the text. A negative one needs no separator, because hex
    // already puts the minus sign in front.
    if (m.disp > 0) {
        s += "+" + hex(m.disp);
    } else if (m.disp < 0) {
        s += hex(m.disp);
    }
    return s + "]";
}

// Adds the size keyword to the address. It is essential where no register operand reveals the
// width, as when an immediate is stored to memory.
inline std::string ptr(Width w, const Mem& m) {
    switch (w) {
    case Width::b8:
        return "BYTE PTR " + mem_text(m);
    case Width::b16:
        return "WORD PTR " + mem_text(m);
    case Width::b32:
        return "DWORD PTR " + mem_text(m);
    case Width::b64:
        return "QWORD PTR " + mem_text(m);
    }
    return "?";
}

// Builds the list from fixed loops and constants only, so repeated calls give the same cases in
// the same order. Nothing is encoded here; that happens when an emit callback is called with an
// Encoder.
inline std::vector<EncoderCase> encoder_cases() {
    std::vector<EncoderCase> c;
    // The callbacks passed in run after their loop iteration has ended, so those that use loop
    // variables capture them by value. A reference capture would dangle.
    const auto add = [&](std::string text, std::function<void(Encoder&)> emit) {
        c.push_back({std::move(text), std::move(emit)});
    };
    const Width widths[] = {Width::b8, Width::b16, Width::b32, Width::b64};
    // Chosen around the one-byte limit: -128 and 127 are the last values that fit a signed byte,
    // 128 and -129 the first that need four bytes. 0x12345678 has four different bytes, so a wrong
    // byte order shows.
    const int32_t disps[] = {0, 8, -128, 127, 128, -129, 0x12345678};

    // Register moves, every pair.
    for (uint8_t d = 0; d < 16; ++d) {
        for (uint8_t s = 0; s < 16; ++s) {
            // A register-to-register move has two valid encodings. as picks the one with the
            // destination in the r/m field, hence the destination is passed as Rm.
            add("mov " + reg_name(Width::b64, d) + ", " + reg_name(Width::b64, s),
                [=](Encoder& e) { e.mov(Width::b64, Rm::r(d), s); });
        }
        // One source per destination is enough to mix low and high registers in all four ways: 0
        // with 5, 3 with 8, 8 with 13, 11 with 0.
        add("mov " + reg_name(Width::b32, d) + ", " + reg_name(Width::b32, (d + 5) % 16),
            [=](Encoder& e) { e.mov(Width::b32, Rm::r(d), static_cast<uint8_t>((d + 5) % 16)); });
    }
    // Every base with every displacement size, loads and stores.
    for (uint8_t base = 0; base < 16; ++base) {
        // Some bases are irregular: rsp and r12 need a SIB byte, and rbp and r13 have no form
        // without displacement, so a displacement of 0 must still be written as a zero byte.
        for (int32_t disp : disps) {
            const Mem m{base, kNoIndex, 0, disp};
            // Multiplying by 7 modulo 16 visits each register once: base 0 gives 3, base 1 gives
            // 10, base 2 gives 1. The result never equals the base, so swapped fields are noticed.
            const uint8_t r = static_cast<uint8_t>((base * 7 + 3) % 16);
            add("mov " + reg_name(Width::b64, r) + ", " + ptr(Width::b64, m),
                [=](Encoder& e) { e.mov(Width::b64, r, Rm::m(m)); });
            add("mov " + ptr(Width::b64, m) + ", " + reg_name(Width::b64, r),
                [=](Encoder& e) { e.mov(Width::b64, Rm::m(m), r); });
        }
    }
    // Every base with every index and each scale.
    for (uint8_t base = 0; base < 16; ++base) {
        for (uint8_t index = 0; index < 16; ++index) {
            // Index number 4 means "no index" in a SIB byte, so rsp cannot be one. r12 shares its
            // low three bits but is told apart by a REX bit, and stays in.
            if (index == rsp) {
                continue;
            }
            // Each base and index pair gets one scale, not all four. Base 5 with index 6 gives 11
            // % 4 = 3, printed as *8.
            const uint8_t scale = static_cast<uint8_t>((base + index) % 4);
            // Bases divisible by 3 have no displacement; the others, rbp and r13 among them, use
            // 16, which fits in one byte.
            const Mem m{base, index, scale, base % 3 == 0 ? 0 : 16};
            add("mov r11, " + ptr(Width::b64, m), [=](Encoder& e) { e.mov(Width::b64, r11, Rm::m(m)); });
            add("lea rax, " + mem_text(m), [=](Encoder& e) { e.lea(rax, m); });
        }
    }
    // Narrow loads and stores with every register (spl, bpl, sil and dil need REX).
    for (uint8_t r = 0; r < 16; ++r) {
        for (Width w : widths) {
            const Mem m{static_cast<uint8_t>((r + 9) % 16), kNoIndex, 0, 4};
            add("mov " + ptr(w, m) + ", " + reg_name(w, r), [=](Encoder& e) { e.mov(w, Rm::m(m), r); });
            add("mov " + reg_name(w, r) + ", " + ptr(w, m), [=](Encoder& e) { e.mov(w, r, Rm::m(m)); });
        }
        // Either operand alone can require the REX prefix: r = 1 reads spl into cl, while r = 7
        // writes dil from r10b.
        add("mov " + reg_name(Width::b8, r) + ", " + reg_name(Width::b8, (r + 3) % 16),
            [=](Encoder& e) { e.mov(Width::b8, Rm::r(r), static_cast<uint8_t>((r + 3) % 16)); });
    }
    // Immediates.
    for (Width w : widths) {
        // With r13 as base, the zero displacement byte has to be emitted before the immediate.
        const Mem m{r13, kNoIndex, 0, 0};
        // 0x1234 does not fit in a byte, so the 8-bit case uses 0x7F. Text and callback repeat the
        // same choice and must be changed together.
        add("mov " + ptr(w, m) + ", " + hex(w == Width::b8 ? 0x7F : 0x1234),
            [=](Encoder& e) { e.mov_imm(w, Rm::m(m), w == Width::b8 ? 0x7F : 0x1234); });
    }
    // A 64-bit store takes a four-byte immediate that the processor sign-extends, so -1 fills all
    // eight bytes.
    add("mov QWORD PTR [rsp+0x8], -0x1", [](Encoder& e) { e.mov_imm(Width::b64, Rm::m({rsp, kNoIndex, 0, 8}), -1); });
    // The values sit on both sides of the limits where a shorter encoding stops working: the
    // signed and unsigned 32-bit ranges and the sign-extended negative range.
    const uint64_t constants[] = {0,
                                  5,
                                  0x7FFFFFFF,
                                  0x80000000,
                                  0xFFFFFFFF,
                                  ~uint64_t{0},
                                  0xFFFFFFFF80000000ull,
                                  0x100000000ull,
                                  0x8000000000000000ull};
    for (uint8_t r : {rax, rcx, rsp, r8, r11, r15}) {
        for (uint64_t v : constants) {
            std::string text;
            // Writing a 32-bit register clears the upper half, so a value up to 0xFFFFFFFF needs
            // only the 32-bit move. Zero is expected as a mov too, not as an xor.
            if (v <= 0xFFFFFFFFu) {
                text = "mov " + reg_name(Width::b32, r) + ", " + hex(static_cast<int64_t>(v));
            } else if (static_cast<int64_t>(v) >= INT32_MIN) {
                // Covers values that sign-extend from 32 bits, such as 0xFFFFFFFF80000000. The
                // test also lets 0x100000000 through; for that one as itself chooses the
                // eight-byte immediate for a plain mov.
                text = "mov " + reg_name(Width::b64, r) + ", " + hex(static_cast<int64_t>(v));
            } else {
                // Of the constants above, only 0x8000000000000000 gets here, because as a signed
                // number it lies below INT32_MIN.
                text = "movabs " + reg_name(Width::b64, r) + ", " + hex(static_cast<int64_t>(v));
            }
            add(text, [=](Encoder& e) { e.mov_imm64(r, v); });
        }
        // movabs must keep the full eight-byte immediate even for a small value, unlike mov_imm64,
        // which is expected to shorten it.
        add("movabs " + reg_name(Width::b64, r) + ", 0x5", [=](Encoder& e) { e.movabs(r, 5); });
    }
    // Extensions.
    for (uint8_t r = 0; r < 16; ++r) {
        // For r from 0 to 3 the source is spl, bpl, sil or dil, so REX is needed although both
        // register numbers are below 8.
        const uint8_t s = static_cast<uint8_t>((r + 4) % 16);
        const Mem m{static_cast<uint8_t>((r + 11) % 16), kNoIndex, 0, -8};
        add("movzx " + reg_name(Width::b32, r) + ", " + reg_name(Width::b8, s),
            [=](Encoder& e) { e.movzx(Width::b32, r, Width::b8, Rm::r(s)); });
        add("movzx " + reg_name(Width::b32, r) + ", " + ptr(Width::b16, m),
            [=](Encoder& e) { e.movzx(Width::b32, r, Width::b16, Rm::m(m)); });
        add("movzx " + reg_name(Width::b32, r) + ", " + ptr(Width::b8, m),
            [=](Encoder& e) { e.movzx(Width::b32, r, Width::b8, Rm::m(m)); });
        add("movsx " + reg_name(Width::b64, r) + ", " + reg_name(Width::b8, s),
            [=](Encoder& e) { e.movsx(Width::b64, r, Width::b8, Rm::r(s)); });
        add("movsx " + reg_name(Width::b64, r) + ", " + ptr(Width::b16, m),
            [=](Encoder& e) { e.movsx(Width::b64, r, Width::b16, Rm::m(m)); });
        // The same movsx method serves here, but sign extension from 32 bits has its own opcode
        // and is spelled movsxd in the text.
        add("movsxd " + reg_name(Width::b64, r) + ", " + reg_name(Width::b32, s),
            [=](Encoder& e) { e.movsx(Width::b64, r, Width::b32, Rm::r(s)); });
        add("movsxd " + reg_name(Width::b64, r) + ", " + ptr(Width::b32, m),
            [=](Encoder& e) { e.movsx(Width::b64, r, Width::b32, Rm::m(m)); });
        // lea reads no memory, so its operand is written without a size keyword.
        add("lea " + reg_name(Width::b64, r) + ", " + mem_text(m), [=](Encoder& e) { e.lea(r, m); });
        add("lea " + reg_name(Width::b32, r) + ", " + mem_text(m), [=](Encoder& e) { e.lea32(r, m); });
    }
    // Integer arithmetic.
    const char* const alu_names[] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
    // The loop number is cast straight to Alu, so alu_names must follow the enum's numeric order.
    // For op 0 the operands become rcx, r10 and base r12.
    for (uint8_t op = 0; op < 8; ++op) {
        const Alu alu = static_cast<Alu>(op);
        const std::string name = alu_names[op];
        for (Width w : {Width::b32, Width::b64}) {
            const uint8_t d = static_cast<uint8_t>((op * 5 + 1) % 16);
            const uint8_t s = static_cast<uint8_t>((op * 3 + 10) % 16);
            const Mem m{static_cast<uint8_t>((op + 12) % 16), kNoIndex, 0, 0x40};
            add(name + " " + reg_name(w, d) + ", " + reg_name(w, s), [=](Encoder& e) { e.alu(alu, w, Rm::r(d), s); });
            add(name + " " + ptr(w, m) + ", " + reg_name(w, s), [=](Encoder& e) { e.alu(alu, w, Rm::m(m), s); });
            // The overload with the register first is the load direction; the one with Rm first
            // writes to its Rm operand.
            add(name + " " + reg_name(w, d) + ", " + ptr(w, m), [=](Encoder& e) { e.alu(alu, w, d, Rm::m(m)); });
            // 1 and -128 fit the sign-extended one-byte immediate; 0x1000 and -0x20000000 need the
            // four-byte form.
            for (int32_t v : {1, -128, 0x1000, -0x20000000}) {
                add(name + " " + reg_name(w, d) + ", " + hex(v), [=](Encoder& e) { e.alu_imm(alu, w, Rm::r(d), v); });
                // The accumulator has a shorter opcode for four-byte immediates, which as prefers,
                // so rax is covered separately. For sbb, d is already rax and the case simply
                // appears twice.
                add(name + " " + reg_name(w, rax) + ", " + hex(v),
                    [=](Encoder& e) { e.alu_imm(alu, w, Rm::r(rax), v); });
                add(name + " " + ptr(w, m) + ", " + hex(v), [=](Encoder& e) { e.alu_imm(alu, w, Rm::m(m), v); });
            }
        }
        add(name + " r11b, r9b", [=](Encoder& e) { e.alu(alu, Width::b8, Rm::r(r11), r9); });
        // Register 6 as a byte is sil only with REX; without the prefix the instruction would name
        // dh.
        add(name + " sil, dl", [=](Encoder& e) { e.alu(alu, Width::b8, Rm::r(rsi), rdx); });
    }
    for (Width w : {Width::b32, Width::b64}) {
        for (uint8_t r : {rax, rdx, rdi, r9, r12}) {
            add("test " + reg_name(w, r) + ", " + reg_name(w, (r + 6) % 16),
                [=](Encoder& e) { e.test(w, Rm::r(r), static_cast<uint8_t>((r + 6) % 16)); });
            // Unlike the arithmetic group, test has no sign-extended one-byte immediate. rax is in
            // the list because it has a shorter opcode here as well.
            add("test " + reg_name(w, r) + ", " + hex(-0x20000000),
                [=](Encoder& e) { e.test_imm(w, Rm::r(r), -0x20000000); });
        }
        add("test " + ptr(w, {rbx, kNoIndex, 0, 8}) + ", 0x100", [=](Encoder& e) {
            e.test_imm(w, Rm::m({rbx, kNoIndex, 0, 8}), 0x100);
        });
    }
    const std::pair<Shift, const char*> shifts[] = {
        {Shift::rol, "rol"}, {Shift::ror, "ror"}, {Shift::shl, "shl"}, {Shift::shr, "shr"}, {Shift::sar, "sar"}};
    // op is a structured binding, and capturing one in a lambda needs C++20.
    for (auto [op, name] : shifts) {
        for (Width w : {Width::b32, Width::b64}) {
            for (uint8_t r : {rax, rcx, rsi, r11, r13}) {
                // A shift by 1 has its own opcode without an immediate byte, which as selects; 31
                // is the largest count a 32-bit operand honours.
                for (uint8_t count : {1, 5, 31}) {
                    add(std::string(name) + " " + reg_name(w, r) + ", " + std::to_string(count),
                        [=](Encoder& e) { e.shift_imm(op, w, Rm::r(r), count); });
                }
                add(std::string(name) + " " + reg_name(w, r) + ", cl",
                    [=](Encoder& e) { e.shift_cl(op, w, Rm::r(r)); });
            }
        }
    }
    // imul here is the one-operand form, which leaves a double-width product in rdx:rax. The
    // two-operand form is covered further down.
    const std::pair<Unary, const char*> unaries[] = {{Unary::not_, "not"},  {Unary::neg, "neg"}, {Unary::mul, "mul"},
                                                     {Unary::imul, "imul"}, {Unary::div, "div"}, {Unary::idiv, "idiv"}};
    for (auto [op, name] : unaries) {
        for (Width w : {Width::b32, Width::b64}) {
            for (uint8_t r : {rax, rsi, r8, r15}) {
                add(std::string(name) + " " + reg_name(w, r), [=](Encoder& e) { e.unary(op, w, Rm::r(r)); });
            }
            // r12 as base needs a SIB byte but, unlike r13, no displacement byte.
            add(std::string(name) + " " + ptr(w, {r12, kNoIndex, 0, 0}), [=](Encoder& e) {
                e.unary(op, w, Rm::m({r12, kNoIndex, 0, 0}));
            });
        }
    }
    for (uint8_t r = 0; r < 16; ++r) {
        // The destination is the plain register and the source is the Rm, the reverse of the
        // register-to-register mov and alu cases.
        add("imul " + reg_name(Width::b64, r) + ", " + reg_name(Width::b64, (r + 2) % 16),
            [=](Encoder& e) { e.imul(Width::b64, r, Rm::r(static_cast<uint8_t>((r + 2) % 16))); });
        add("imul " + reg_name(Width::b32, r) + ", " + ptr(Width::b32, {rbx, kNoIndex, 0, 16}), [=](Encoder& e) {
            e.imul(Width::b32, r, Rm::m({rbx, kNoIndex, 0, 16}));
        });
    }
    add("cqo", [](Encoder& e) { e.cqo(); });
    add("cdq", [](Encoder& e) { e.cdq(); });
    // Conditions.
    for (uint8_t cc = 0; cc < 16; ++cc) {
        // Multiplying by 5 modulo 16 gives each condition a different register, so all sixteen are
        // used: 0 gives 2, 1 gives 7, 2 gives 12.
        const uint8_t r = static_cast<uint8_t>((cc * 5 + 2) % 16);
        add(std::string("set") + kCc[cc] + " " + reg_name(Width::b8, r),
            [=](Encoder& e) { e.setcc(static_cast<Cc>(cc), Rm::r(r)); });
        // r and 15 - r always lie in opposite halves of the register file, so exactly one operand
        // needs a REX extension bit.
        add(std::string("cmov") + kCc[cc] + " " + reg_name(Width::b64, r) + ", " + reg_name(Width::b64, 15 - r),
            [=](Encoder& e) { e.cmovcc(static_cast<Cc>(cc), Width::b64, r, Rm::r(static_cast<uint8_t>(15 - r))); });
        add(std::string("cmov") + kCc[cc] + " " + reg_name(Width::b32, r) + ", " +
                ptr(Width::b32, {r13, kNoIndex, 0, 0}),
            [=](Encoder& e) {
                e.cmovcc(static_cast<Cc>(cc), Width::b32, r, Rm::m({r13, kNoIndex, 0, 0}));
            });
    }
    // Adds byte registers whose REX prefix is easy to miss. sete sil also comes from the loop
    // above, where condition 4 gives register 22 % 16 = 6.
    for (uint8_t r : {rsi, rdi, rsp, rbp, r11}) {
        add(std::string("set") + "e " + reg_name(Width::b8, r), [=](Encoder& e) { e.setcc(Cc::e, Rm::r(r)); });
    }
    // Stack and control transfer.
    for (uint8_t r = 0; r < 16; ++r) {
        // push and pop work on 64 bits by default, so only r8 to r15 need a prefix.
        add("push " + reg_name(Width::b64, r), [=](Encoder& e) { e.push(r); });
        add("pop " + reg_name(Width::b64, r), [=](Encoder& e) { e.pop(r); });
        add("call " + reg_name(Width::b64, r), [=](Encoder& e) { e.call(Rm::r(r)); });
        add("jmp " + reg_name(Width::b64, r), [=](Encoder& e) { e.jmp(Rm::r(r)); });
    }
    // The callback passes no target. The text fixes the displacement at zero, so the four
    // displacement bytes must be emitted as zeros to match.
    add("call QWORD PTR [rip+0x0]", [](Encoder& e) { e.call_rip_rel32(); });
    add("call QWORD PTR [rax+0x8]", [](Encoder& e) { e.call(Rm::m({rax, kNoIndex, 0, 8})); });
    add("jmp QWORD PTR [rax+rsi*1]", [](Encoder& e) { e.jmp(Rm::m({rax, rsi, 0, 0})); });
    add("ret", [](Encoder& e) { e.ret(); });
    add("nop", [](Encoder& e) { e.nop(1); });
    // Scalar SSE.
    for (uint8_t x = 0; x < 16; ++x) {
        // y and b differ from x in each round. b serves both as general register and as memory
        // base, so rsp and r12, with their SIB byte, come up at x = 1 and x = 9.
        const uint8_t y = static_cast<uint8_t>((x + 7) % 16);
        const uint8_t b = static_cast<uint8_t>((x + 3) % 16);
        // 0x108 is beyond a signed byte and forces a four-byte displacement.
        const Mem m{b, kNoIndex, 0, 0x108};
        add("movss " + xmm(x) + ", " + xmm(y), [=](Encoder& e) { e.movss(x, Rm::r(y)); });
        add("movss " + xmm(x) + ", " + ptr(Width::b32, m), [=](Encoder& e) { e.movss(x, Rm::m(m)); });
        add("movss " + ptr(Width::b32, m) + ", " + xmm(x), [=](Encoder& e) { e.movss_store(m, x); });
        add("movsd " + xmm(x) + ", " + ptr(Width::b64, m), [=](Encoder& e) { e.movsd(x, Rm::m(m)); });
        add("movsd " + ptr(Width::b64, m) + ", " + xmm(x), [=](Encoder& e) { e.movsd_store(m, x); });
        add("movaps " + xmm(x) + ", " + xmm(y), [=](Encoder& e) { e.movaps(x, y); });
        // One method covers both spellings: the width decides between movd with a 32-bit register
        // and movq with a 64-bit one.
        add("movd " + xmm(x) + ", " + reg_name(Width::b32, b), [=](Encoder& e) { e.movq_to_xmm(Width::b32, x, b); });
        add("movq " + xmm(x) + ", " + reg_name(Width::b64, b), [=](Encoder& e) { e.movq_to_xmm(Width::b64, x, b); });
        add("movd " + reg_name(Width::b32, b) + ", " + xmm(x), [=](Encoder& e) { e.movq_from_xmm(Width::b32, b, x); });
        add("movq " + reg_name(Width::b64, b) + ", " + xmm(x), [=](Encoder& e) { e.movq_from_xmm(Width::b64, b, x); });
        // d selects double precision. It drives the mnemonic suffixes and the memory operand width
        // fw, which must agree with the flag passed to the encoder.
        for (bool d : {false, true}) {
            const std::string sfx = d ? "sd" : "ss";
            const std::string psfx = d ? "pd" : "ps";
            const Width fw = d ? Width::b64 : Width::b32;
            const std::pair<SseArith, const char*> ariths[] = {
                {SseArith::add, "add"}, {SseArith::sub, "sub"}, {SseArith::mul, "mul"}, {SseArith::div, "div"}};
            for (auto [op, name] : ariths) {
                add(std::string(name) + sfx + " " + xmm(x) + ", " + xmm(y),
                    [=](Encoder& e) { e.sse_arith(op, d, x, Rm::r(y)); });
                add(std::string(name) + sfx + " " + xmm(x) + ", " + ptr(fw, m),
                    [=](Encoder& e) { e.sse_arith(op, d, x, Rm::m(m)); });
            }
            add("ucomi" + sfx + " " + xmm(x) + ", " + xmm(y), [=](Encoder& e) { e.ucomis(d, x, Rm::r(y)); });
            add("ucomi" + sfx + " " + xmm(x) + ", " + ptr(fw, m), [=](Encoder& e) { e.ucomis(d, x, Rm::m(m)); });
            for (Width iw : {Width::b32, Width::b64}) {
                add("cvtsi2" + sfx + " " + xmm(x) + ", " + reg_name(iw, b),
                    [=](Encoder& e) { e.cvtsi2s(d, iw, x, Rm::r(b)); });
                // The memory operand is an integer, so its size is iw, not fw. The size keyword is
                // the only thing in the text that tells as which integer width is meant.
                add("cvtsi2" + sfx + " " + xmm(x) + ", " + ptr(iw, m),
                    [=](Encoder& e) { e.cvtsi2s(d, iw, x, Rm::m(m)); });
                add("cvtt" + sfx + "2si " + reg_name(iw, b) + ", " + xmm(x),
                    [=](Encoder& e) { e.cvtts2si(d, iw, b, Rm::r(x)); });
                // Here memory holds the floating-point source, so its size is fw, while the
                // destination register's name carries the integer width.
                add("cvtt" + sfx + "2si " + reg_name(iw, b) + ", " + ptr(fw, m),
                    [=](Encoder& e) { e.cvtts2si(d, iw, b, Rm::m(m)); });
            }
            // d names the precision of the result, so the source has the other one: with d true
            // the instruction is cvtss2sd and reads a four-byte operand.
            add(std::string(d ? "cvtss2sd " : "cvtsd2ss ") + xmm(x) + ", " + xmm(y),
                [=](Encoder& e) { e.cvts2s(d, x, Rm::r(y)); });
            add(std::string(d ? "cvtss2sd " : "cvtsd2ss ") + xmm(x) + ", " + ptr(d ? Width::b32 : Width::b64, m),
                [=](Encoder& e) { e.cvts2s(d, x, Rm::m(m)); });
            // The bitwise operations exist only in packed form, hence the ps and pd suffixes
            // instead of ss and sd.
            add("xor" + psfx + " " + xmm(x) + ", " + xmm(y), [=](Encoder& e) { e.xorp(d, x, y); });
            add("and" + psfx + " " + xmm(x) + ", " + xmm(y), [=](Encoder& e) { e.andp(d, x, y); });
        }
    }
    return c;
}

} // namespace jit::x86::cases
