// Machine-code encoding of the x86-64 instructions the kit emits, one function per
// instruction form. Nothing here knows about frames, labels or the kit's registers: it
// appends the bytes of exactly the instruction asked for to a growing buffer. Every form is
// inline: at its call sites most of its arguments are constants, and what is left of the
// encoding is a few stores.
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
    // An encoder lives for one operation: the buffer's room ahead is made again after it.
    ~Encoder() noexcept(false) { buf_.keep_room(); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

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
    // call [rip + disp32]: a call through a pointer kept in the code block; returns the offset
    // of the displacement field, relative to the end of the instruction (the field + 4).
    std::size_t call_rip_rel32();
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

private:
    void byte(uint8_t b) { buf_.push_back(b); }
    void u32(uint32_t v);
    void u64(uint64_t v);
    // An immediate of the operation's width (at most 32 bits).
    void imm_of_width(Width w, int32_t imm);
    // Prefix, REX, opcode, ModRM (+SIB, displacement) of one instruction. `reg` fills the
    // ModRM reg field (a register or an opcode extension). `byte_regs` marks the registers of
    // the instruction as byte registers, which need a REX prefix for spl, bpl, sil and dil.
    // An immediate of imm_len bytes (0 to 4) follows.
    void emit(uint8_t prefix, bool rex_w, bool byte_reg_field, bool byte_rm, uint32_t opcode, int opcode_len,
              uint8_t reg, const Rm& rm, uint32_t imm = 0, int imm_len = 0);
    // A branch or call with a 32-bit displacement; returns the displacement's offset.
    std::size_t opcode_rel32(uint16_t opcode, int opcode_len);

    CodeBuffer& buf_;
};

// Definitions.
inline bool fits_i8(int64_t v) {
    return v >= -128 && v <= 127;
}

[[gnu::always_inline]] inline void Encoder::u32(uint32_t v) {
    uint8_t piece[CodeBuffer::kMaxPiece];
    std::memcpy(piece, &v, 4); // x86-64 is little-endian, like the code
    buf_.append_piece(piece, 4);
}

[[gnu::always_inline]] inline void Encoder::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
}

// Inlined into each instruction form below, where most arguments are constants.
[[gnu::always_inline]] inline void Encoder::emit(uint8_t prefix, bool rex_w, bool byte_reg_field, bool byte_rm,
                                                 uint32_t opcode, int opcode_len, uint8_t reg, const Rm& rm,
                                                 uint32_t imm, int imm_len) {
    // The bytes go straight to the buffer's end, which has room for the longest instruction.
    uint8_t* const start = buf_.piece_room();
    uint8_t* out = start;
    *out = prefix;
    out += prefix != 0;
    // spl, bpl, sil and dil as byte registers exist only with a REX prefix.
    const auto low_byte_reg = [](uint8_t r) { return static_cast<uint8_t>(r - 4) < 4; };
    unsigned rex = (rex_w ? 0x08u : 0u) | ((reg & 8u) >> 1);
    bool force_rex = byte_reg_field && low_byte_reg(reg);
    if (rm.is_reg) {
        rex |= (rm.reg & 8u) >> 3;
        force_rex = force_rex || (byte_rm && low_byte_reg(rm.reg));
    } else {
        rex |= (rm.mem.base & 8u) >> 3;
        if (rm.mem.index != kNoIndex) {
            rex |= (rm.mem.index & 8u) >> 2;
        }
    }
    *out = static_cast<uint8_t>(0x40 | rex);
    out += rex != 0 || force_rex;
    switch (opcode_len) {
    case 3:
        *out++ = static_cast<uint8_t>(opcode >> 16);
        [[fallthrough]];
    case 2:
        *out++ = static_cast<uint8_t>(opcode >> 8);
        [[fallthrough]];
    default:
        *out++ = static_cast<uint8_t>(opcode);
    }
    const auto reg_bits = static_cast<uint8_t>((reg & 7) << 3);
    if (rm.is_reg) {
        *out++ = static_cast<uint8_t>(0xC0 | reg_bits | (rm.reg & 7));
        std::memcpy(out, &imm, 4); // little-endian, like the code; the piece has room
        buf_.commit(static_cast<std::size_t>(out - start + imm_len));
        return;
    }
    const Mem& m = rm.mem;
    const uint8_t base_low = m.base & 7;
    // rbp and r13 as a base have no displacement-free form; rsp and r12 need a SIB byte.
    uint8_t mod;
    if (m.disp == 0 && base_low != 5) {
        mod = 0x00;
    } else if (fits_i8(m.disp)) {
        mod = 0x40;
    } else {
        mod = 0x80;
    }
    if (m.index != kNoIndex) {
        *out++ = static_cast<uint8_t>(mod | reg_bits | 4);
        *out++ = static_cast<uint8_t>((m.scale << 6) | ((m.index & 7) << 3) | base_low);
    } else if (base_low == 4) {
        *out++ = static_cast<uint8_t>(mod | reg_bits | 4);
        *out++ = 0x24;
    } else {
        *out++ = static_cast<uint8_t>(mod | reg_bits | base_low);
    }
    if (mod == 0x40) {
        *out++ = static_cast<uint8_t>(static_cast<int8_t>(m.disp));
    } else if (mod == 0x80) {
        const auto d = static_cast<uint32_t>(m.disp);
        std::memcpy(out, &d, 4); // little-endian, like the code
        out += 4;
    }
    std::memcpy(out, &imm, 4);
    buf_.commit(static_cast<std::size_t>(out - start + imm_len));
}

// Bytes of an immediate of the operation's width (at most 32 bits).
inline int imm_length(Width w) {
    return w == Width::b8 ? 1 : w == Width::b16 ? 2 : 4;
}

inline uint8_t size_prefix(Width w) {
    return w == Width::b16 ? 0x66 : 0;
}

[[gnu::always_inline]] inline void Encoder::mov(Width w, const Rm& dst, uint8_t src) {
    const bool b = w == Width::b8;
    emit(size_prefix(w), w == Width::b64, b, b, b ? 0x88 : 0x89, 1, src, dst);
}

[[gnu::always_inline]] inline void Encoder::mov(Width w, uint8_t dst, const Rm& src) {
    const bool b = w == Width::b8;
    emit(size_prefix(w), w == Width::b64, b, b, b ? 0x8A : 0x8B, 1, dst, src);
}

[[gnu::always_inline]] inline void Encoder::imm_of_width(Width w, int32_t imm) {
    if (w == Width::b8) {
        byte(static_cast<uint8_t>(imm));
    } else if (w == Width::b16) {
        byte(static_cast<uint8_t>(imm));
        byte(static_cast<uint8_t>(imm >> 8));
    } else {
        u32(static_cast<uint32_t>(imm));
    }
}

[[gnu::always_inline]] inline void Encoder::mov_imm(Width w, const Rm& dst, int32_t imm) {
    const bool b = w == Width::b8;
    emit(size_prefix(w), w == Width::b64, false, b, b ? 0xC6 : 0xC7, 1, 0, dst, static_cast<uint32_t>(imm),
         imm_length(w));
}

[[gnu::always_inline]] inline void Encoder::mov_imm64(uint8_t dst, uint64_t imm) {
    if (imm <= 0xFFFFFFFFu) {
        // mov r32, imm32 clears the upper half.
        if (dst & 8) {
            byte(0x41);
        }
        byte(static_cast<uint8_t>(0xB8 | (dst & 7)));
        u32(static_cast<uint32_t>(imm));
    } else if (static_cast<int64_t>(imm) >= INT32_MIN && static_cast<int64_t>(imm) <= INT32_MAX) {
        mov_imm(Width::b64, Rm::r(dst), static_cast<int32_t>(imm));
    } else {
        movabs(dst, imm);
    }
}

[[gnu::always_inline]] inline std::size_t Encoder::movabs(uint8_t dst, uint64_t imm) {
    byte(static_cast<uint8_t>(0x48 | ((dst & 8) ? 1 : 0)));
    byte(static_cast<uint8_t>(0xB8 | (dst & 7)));
    const std::size_t at = size();
    u64(imm);
    return at;
}

[[gnu::always_inline]] inline void Encoder::movzx(Width dst_w, uint8_t dst, Width src_w, const Rm& src) {
    emit(0, dst_w == Width::b64, false, src_w == Width::b8, src_w == Width::b8 ? 0x0FB6 : 0x0FB7, 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::movsx(Width dst_w, uint8_t dst, Width src_w, const Rm& src) {
    if (src_w == Width::b32) {
        emit(0, true, false, false, 0x63, 1, dst, src);
        return;
    }
    emit(0, dst_w == Width::b64, false, src_w == Width::b8, src_w == Width::b8 ? 0x0FBE : 0x0FBF, 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::lea(uint8_t dst, const Mem& src) {
    emit(0, true, false, false, 0x8D, 1, dst, Rm::m(src));
}

[[gnu::always_inline]] inline void Encoder::lea32(uint8_t dst, const Mem& src) {
    emit(0, false, false, false, 0x8D, 1, dst, Rm::m(src));
}

[[gnu::always_inline]] inline void Encoder::alu(Alu op, Width w, const Rm& dst, uint8_t src) {
    const bool b = w == Width::b8;
    const uint8_t opcode = static_cast<uint8_t>((static_cast<uint8_t>(op) << 3) | (b ? 0 : 1));
    emit(size_prefix(w), w == Width::b64, b, b, opcode, 1, src, dst);
}

[[gnu::always_inline]] inline void Encoder::alu(Alu op, Width w, uint8_t dst, const Rm& src) {
    const bool b = w == Width::b8;
    const uint8_t opcode = static_cast<uint8_t>((static_cast<uint8_t>(op) << 3) | (b ? 2 : 3));
    emit(size_prefix(w), w == Width::b64, b, b, opcode, 1, dst, src);
}

[[gnu::always_inline]] inline void Encoder::alu_imm(Alu op, Width w, const Rm& dst, int32_t imm) {
    const uint8_t ext = static_cast<uint8_t>(op);
    if (w == Width::b8) {
        emit(0, false, false, true, 0x80, 1, ext, dst, static_cast<uint32_t>(imm), 1);
    } else if (fits_i8(imm)) {
        emit(size_prefix(w), w == Width::b64, false, false, 0x83, 1, ext, dst, static_cast<uint32_t>(imm), 1);
    } else if (dst.is_reg && dst.reg == rax && w != Width::b16) {
        // The accumulator form, which is what GNU as picks for rax and eax.
        if (w == Width::b64) {
            byte(0x48);
        }
        byte(static_cast<uint8_t>((ext << 3) | 5));
        u32(static_cast<uint32_t>(imm));
    } else {
        emit(size_prefix(w), w == Width::b64, false, false, 0x81, 1, ext, dst, static_cast<uint32_t>(imm),
             imm_length(w));
    }
}

[[gnu::always_inline]] inline void Encoder::test(Width w, const Rm& dst, uint8_t src) {
    const bool b = w == Width::b8;
    emit(size_prefix(w), w == Width::b64, b, b, b ? 0x84 : 0x85, 1, src, dst);
}

[[gnu::always_inline]] inline void Encoder::test_imm(Width w, const Rm& dst, int32_t imm) {
    if (dst.is_reg && dst.reg == rax && w != Width::b8 && w != Width::b16) {
        if (w == Width::b64) {
            byte(0x48);
        }
        byte(0xA9);
    } else {
        emit(size_prefix(w), w == Width::b64, false, w == Width::b8, w == Width::b8 ? 0xF6 : 0xF7, 1, 0, dst);
    }
    imm_of_width(w, imm);
}

[[gnu::always_inline]] inline void Encoder::shift_imm(Shift op, Width w, const Rm& dst, uint8_t count) {
    const bool b = w == Width::b8;
    if (count == 1) {
        emit(size_prefix(w), w == Width::b64, false, b, b ? 0xD0 : 0xD1, 1, static_cast<uint8_t>(op), dst);
        return;
    }
    emit(size_prefix(w), w == Width::b64, false, b, b ? 0xC0 : 0xC1, 1, static_cast<uint8_t>(op), dst, count, 1);
}

[[gnu::always_inline]] inline void Encoder::shift_cl(Shift op, Width w, const Rm& dst) {
    const bool b = w == Width::b8;
    emit(size_prefix(w), w == Width::b64, false, b, b ? 0xD2 : 0xD3, 1, static_cast<uint8_t>(op), dst);
}

[[gnu::always_inline]] inline void Encoder::unary(Unary op, Width w, const Rm& operand) {
    const bool b = w == Width::b8;
    emit(size_prefix(w), w == Width::b64, false, b, b ? 0xF6 : 0xF7, 1, static_cast<uint8_t>(op), operand);
}

[[gnu::always_inline]] inline void Encoder::imul(Width w, uint8_t dst, const Rm& src) {
    emit(size_prefix(w), w == Width::b64, false, false, 0x0FAF, 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::cqo() {
    byte(0x48);
    byte(0x99);
}

[[gnu::always_inline]] inline void Encoder::cdq() {
    byte(0x99);
}

[[gnu::always_inline]] inline void Encoder::setcc(Cc cc, const Rm& dst) {
    emit(0, false, false, true, 0x0F90u | static_cast<uint8_t>(cc), 2, 0, dst);
}

[[gnu::always_inline]] inline void Encoder::cmovcc(Cc cc, Width w, uint8_t dst, const Rm& src) {
    emit(size_prefix(w), w == Width::b64, false, false, 0x0F40u | static_cast<uint8_t>(cc), 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::push(uint8_t reg) {
    if (reg & 8) {
        byte(0x41);
    }
    byte(static_cast<uint8_t>(0x50 | (reg & 7)));
}

[[gnu::always_inline]] inline void Encoder::pop(uint8_t reg) {
    if (reg & 8) {
        byte(0x41);
    }
    byte(static_cast<uint8_t>(0x58 | (reg & 7)));
}

[[gnu::always_inline]] inline void Encoder::ret() {
    byte(0xC3);
}

[[gnu::always_inline]] inline void Encoder::nop(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        byte(0x90);
    }
}

// An opcode of one or two bytes and a zero 32-bit displacement, written as one piece.
[[gnu::always_inline]] inline std::size_t Encoder::opcode_rel32(uint16_t opcode, int opcode_len) {
    uint8_t* const out = buf_.piece_room();
    out[0] = static_cast<uint8_t>(opcode_len == 2 ? opcode >> 8 : opcode);
    out[1] = static_cast<uint8_t>(opcode);
    const uint32_t zero = 0;
    std::memcpy(out + opcode_len, &zero, 4);
    buf_.commit(static_cast<std::size_t>(opcode_len) + 4);
    return size() - 4;
}

[[gnu::always_inline]] inline std::size_t Encoder::jmp_rel32() {
    return opcode_rel32(0xE9, 1);
}

[[gnu::always_inline]] inline std::size_t Encoder::jcc_rel32(Cc cc) {
    return opcode_rel32(static_cast<uint16_t>(0x0F80 | static_cast<uint8_t>(cc)), 2);
}

[[gnu::always_inline]] inline std::size_t Encoder::call_rel32() {
    return opcode_rel32(0xE8, 1);
}

[[gnu::always_inline]] inline std::size_t Encoder::call_rip_rel32() {
    return opcode_rel32(0xFF15, 2);
}

[[gnu::always_inline]] inline void Encoder::call(const Rm& target) {
    emit(0, false, false, false, 0xFF, 1, 2, target);
}

[[gnu::always_inline]] inline void Encoder::jmp(const Rm& target) {
    emit(0, false, false, false, 0xFF, 1, 4, target);
}

[[gnu::always_inline]] inline void Encoder::movss(uint8_t dst, const Rm& src) {
    emit(0xF3, false, false, false, 0x0F10, 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::movss_store(const Mem& dst, uint8_t src) {
    emit(0xF3, false, false, false, 0x0F11, 2, src, Rm::m(dst));
}

[[gnu::always_inline]] inline void Encoder::movsd(uint8_t dst, const Rm& src) {
    emit(0xF2, false, false, false, 0x0F10, 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::movsd_store(const Mem& dst, uint8_t src) {
    emit(0xF2, false, false, false, 0x0F11, 2, src, Rm::m(dst));
}

[[gnu::always_inline]] inline void Encoder::movaps(uint8_t dst, uint8_t src) {
    emit(0, false, false, false, 0x0F28, 2, dst, Rm::r(src));
}

[[gnu::always_inline]] inline void Encoder::sse_arith(SseArith op, bool is_double, uint8_t dst, const Rm& src) {
    emit(is_double ? 0xF2 : 0xF3, false, false, false, 0x0F00u | static_cast<uint8_t>(op), 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::ucomis(bool is_double, uint8_t a, const Rm& b) {
    emit(is_double ? 0x66 : 0, false, false, false, 0x0F2E, 2, a, b);
}

[[gnu::always_inline]] inline void Encoder::cvtsi2s(bool is_double, Width int_w, uint8_t dst, const Rm& src) {
    emit(is_double ? 0xF2 : 0xF3, int_w == Width::b64, false, false, 0x0F2A, 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::cvtts2si(bool is_double, Width int_w, uint8_t dst, const Rm& src) {
    emit(is_double ? 0xF2 : 0xF3, int_w == Width::b64, false, false, 0x0F2C, 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::cvts2s(bool to_double, uint8_t dst, const Rm& src) {
    emit(to_double ? 0xF3 : 0xF2, false, false, false, 0x0F5A, 2, dst, src);
}

[[gnu::always_inline]] inline void Encoder::xorp(bool is_double, uint8_t dst, uint8_t src) {
    emit(is_double ? 0x66 : 0, false, false, false, 0x0F57, 2, dst, Rm::r(src));
}

[[gnu::always_inline]] inline void Encoder::andp(bool is_double, uint8_t dst, uint8_t src) {
    emit(is_double ? 0x66 : 0, false, false, false, 0x0F54, 2, dst, Rm::r(src));
}

[[gnu::always_inline]] inline void Encoder::movq_to_xmm(Width w, uint8_t dst, uint8_t src) {
    emit(0x66, w == Width::b64, false, false, 0x0F6E, 2, dst, Rm::r(src));
}

[[gnu::always_inline]] inline void Encoder::movq_from_xmm(Width w, uint8_t dst, uint8_t src) {
    emit(0x66, w == Width::b64, false, false, 0x0F7E, 2, src, Rm::r(dst));
}

} // namespace jit::x86
