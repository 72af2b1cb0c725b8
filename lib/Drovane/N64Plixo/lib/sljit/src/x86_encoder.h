// Machine-code encoding of the x86-64 instructions the kit emits, one function per
// instruction form. Nothing here knows about frames, labels or the kit's registers: it
// appends the bytes of exactly the instruction asked for to a growing buffer.
#pragma once

#include <jit/code_buffer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jit::x86 {

using jit::CodeBuffer;

// Hardware register numbers; the same numbering names the SSE registers xmm0 to xmm15.
enum Gpr : uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };

inline constexpr uint8_t kNoIndex = 0xFF;

// A memory operand [base + index * (1 << scale) + disp]. rsp cannot be an index.
struct Mem {
    uint8_t base = rax;
    uint8_t index = kNoIndex;
    uint8_t scale = 0;
    int32_t disp = 0;
};

// A register-or-memory operand (the ModRM "r/m" field).
struct Rm {
    bool is_reg = true;
    uint8_t reg = rax;
    Mem mem{};

    static Rm r(uint8_t reg) { return Rm{true, reg, {}}; }
    static Rm m(const Mem& mem) { return Rm{false, 0, mem}; }
};

enum class Width : uint8_t { b8 = 1, b16 = 2, b32 = 4, b64 = 8 };

// Condition codes in the hardware's numbering (the low nibble of jcc, setcc and cmovcc).
enum class Cc : uint8_t { o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g };

// The eight classic two-operand integer operations, in opcode order.
enum class Alu : uint8_t { add, or_, adc, sbb, and_, sub, xor_, cmp };

// Shift and rotate group, by the ModRM extension they use.
enum class Shift : uint8_t { rol = 0, ror = 1, shl = 4, shr = 5, sar = 7 };

// One-operand group F7 (F6 for bytes), by ModRM extension.
enum class Unary : uint8_t { not_ = 2, neg = 3, mul = 4, imul = 5, div = 6, idiv = 7 };

// Scalar SSE arithmetic, by the low opcode byte.
enum class SseArith : uint8_t { add = 0x58, mul = 0x59, sub = 0x5C, div = 0x5E };

class Encoder {
public:
    explicit Encoder(CodeBuffer& buffer) : buf_(buffer) {}

    std::size_t size() const { return buf_.size(); }

    void mov(Width w, const Rm& dst, uint8_t src);     // mov r/m, reg
    void mov(Width w, uint8_t dst, const Rm& src);     // mov reg, r/m
    void mov_imm(Width w, const Rm& dst, int32_t imm); // mov r/m, imm (sign-extended to 64 bits)
    // The shortest move of a 64-bit constant into a register (as GNU as picks it).
    void mov_imm64(uint8_t dst, uint64_t imm);
    // Always the ten-byte form; returns the offset of the 8-byte immediate.
    std::size_t movabs(uint8_t dst, uint64_t imm);
    void movzx(Width dst_w, uint8_t dst, Width src_w, const Rm& src); // src_w b8 or b16
    void movsx(Width dst_w, uint8_t dst, Width src_w, const Rm& src); // src_w b8, b16 or b32
    void lea(uint8_t dst, const Mem& src);
    void lea32(uint8_t dst, const Mem& src); // the address's low 32 bits, zero-extended

    void alu(Alu op, Width w, const Rm& dst, uint8_t src);
    void alu(Alu op, Width w, uint8_t dst, const Rm& src);
    void alu_imm(Alu op, Width w, const Rm& dst, int32_t imm);
    void test(Width w, const Rm& dst, uint8_t src);
    void test_imm(Width w, const Rm& dst, int32_t imm);
    void shift_imm(Shift op, Width w, const Rm& dst, uint8_t count);
    void shift_cl(Shift op, Width w, const Rm& dst);
    void unary(Unary op, Width w, const Rm& operand);
    void imul(Width w, uint8_t dst, const Rm& src);
    void cqo(); // rdx:rax := sign extension of rax
    void cdq(); // edx:eax := sign extension of eax

    void setcc(Cc cc, const Rm& dst);
    void cmovcc(Cc cc, Width w, uint8_t dst, const Rm& src);

    void push(uint8_t reg);
    void pop(uint8_t reg);
    void ret();
    void nop(std::size_t count);
    // Branches with a 32-bit displacement; each returns the offset of the displacement field,
    // which is relative to the end of the instruction (the field's offset + 4).
    std::size_t jmp_rel32();
    std::size_t jcc_rel32(Cc cc);
    std::size_t call_rel32();
    void call(const Rm& target);
    void jmp(const Rm& target);

    void movss(uint8_t dst, const Rm& src); // movss xmm, xmm/m32
    void movss_store(const Mem& dst, uint8_t src);
    void movsd(uint8_t dst, const Rm& src); // movsd xmm, xmm/m64
    void movsd_store(const Mem& dst, uint8_t src);
    void movaps(uint8_t dst, uint8_t src);
    void sse_arith(SseArith op, bool is_double, uint8_t dst, const Rm& src);
    void ucomis(bool is_double, uint8_t a, const Rm& b);
    void cvtsi2s(bool is_double, Width int_w, uint8_t dst, const Rm& src);  // int -> float
    void cvtts2si(bool is_double, Width int_w, uint8_t dst, const Rm& src); // float -> int, truncating
    void cvts2s(bool to_double, uint8_t dst, const Rm& src);                // single <-> double
    void xorp(bool is_double, uint8_t dst, uint8_t src);
    void andp(bool is_double, uint8_t dst, uint8_t src);
    void movq_to_xmm(Width w, uint8_t dst, uint8_t src);   // movd/movq xmm, gpr
    void movq_from_xmm(Width w, uint8_t dst, uint8_t src); // movd/movq gpr, xmm

    // Overwrites a 32-bit field already emitted.
    void patch32(std::size_t offset, int32_t value) { std::memcpy(buf_.data() + offset, &value, 4); }

private:
    void byte(uint8_t b) { buf_.push_back(b); }
    void u32(uint32_t v);
    void u64(uint64_t v);
    // An immediate of the operation's width (at most 32 bits).
    void imm_of_width(Width w, int32_t imm);
    // Prefix, REX, opcode, ModRM (+SIB, displacement) of one instruction. `reg` fills the
    // ModRM reg field (a register or an opcode extension). `byte_regs` marks the registers of
    // the instruction as byte registers, which need a REX prefix for spl, bpl, sil and dil.
    void emit(uint8_t prefix, bool rex_w, bool byte_reg_field, bool byte_rm, uint32_t opcode, int opcode_len,
              uint8_t reg, const Rm& rm);

    CodeBuffer& buf_;
};

} // namespace jit::x86
