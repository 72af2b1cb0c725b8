// A small x86-64 code generator for the live translator and its hook trampolines.
//
// Code is described with abstract registers (scratch R0-R6, saved S0-S4, floating-point
// FR0-FR13, the stack pointer for locals), operands (register, immediate, memory
// [base + offset], [base + index << shift] or an absolute address) and operations on them;
// labels and jumps are plain indices resolved when the code is generated. Everything a batch
// emits goes into one buffer and becomes one executable block.
//
// Calling convention (System V AMD64, or Windows x64 in the Windows build): a call passes up
// to four word or pointer arguments in R0 to R3 (R0 travels in R4, the first argument
// register, which the call overwrites) and a floating-point argument in FR0; the result comes
// back in R0 or FR0. Scratch and floating-point registers do not survive a call; saved
// registers do, and a function's changes to them do not reach its caller. Every function
// keeps an rbp frame and the stack is 16-byte aligned at calls (on Windows with the callee's
// 32 bytes of shadow space above the return address). Each generated block carries unwind
// information for its functions (DWARF call-frame information, or Windows function tables),
// so C++ exceptions thrown by functions it calls unwind through it.
//
// On Windows some of the kit's registers are callee-saved in the platform's convention (R5,
// R6 and FR6 to FR13): a frame keeps those its Frame declares, so a function must not use
// scratch or floating-point registers beyond the counts it entered with.
//
// Apart from what an operation names, the kit changes no register of the caller's: it keeps
// two hardware registers of its own for values in flight.
#pragma once

#include <jit/code_buffer.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jit {

namespace detail {
struct CfiFrame;
struct CfiEpilogue;
} // namespace detail

enum class Reg : uint8_t { R0, R1, R2, R3, R4, R5, R6, S0, S1, S2, S3, S4, SP };
enum class FReg : uint8_t { FR0, FR1, FR2, FR3, FR4, FR5, FR6, FR7, FR8, FR9, FR10, FR11, FR12, FR13 };

inline constexpr Reg R0 = Reg::R0;
inline constexpr Reg R1 = Reg::R1;
inline constexpr Reg R2 = Reg::R2;
inline constexpr Reg R3 = Reg::R3;
inline constexpr Reg R4 = Reg::R4;
inline constexpr Reg R5 = Reg::R5;
inline constexpr Reg R6 = Reg::R6;
inline constexpr Reg S0 = Reg::S0;
inline constexpr Reg S1 = Reg::S1;
inline constexpr Reg S2 = Reg::S2;
inline constexpr Reg S3 = Reg::S3;
inline constexpr Reg S4 = Reg::S4;
inline constexpr Reg SP = Reg::SP;
inline constexpr FReg FR0 = FReg::FR0;
inline constexpr int kSavedCount = 5;
inline constexpr int kFloatCount = 14;

struct Operand {
    enum class Kind : uint8_t { reg, freg, imm, mem, mem_index, mem_abs };
    Kind kind = Kind::imm;
    Reg base = Reg::R0;
    Reg index = Reg::R0;
    uint8_t shift = 0;
    FReg fbase = FReg::FR0;
    int64_t value = 0; // immediate, displacement or absolute address

    bool is_reg() const { return kind == Kind::reg; }
    bool is_freg() const { return kind == Kind::freg; }
    bool is_imm() const { return kind == Kind::imm; }
    bool is_mem() const { return kind == Kind::mem || kind == Kind::mem_index || kind == Kind::mem_abs; }
    bool same_as(const Operand& o) const {
        return kind == o.kind && base == o.base && index == o.index && shift == o.shift && fbase == o.fbase &&
               value == o.value;
    }
};

inline Operand reg(Reg r) {
    return {Operand::Kind::reg, r, Reg::R0, 0, FReg::FR0, 0};
}
inline Operand freg(FReg f) {
    return {Operand::Kind::freg, Reg::R0, Reg::R0, 0, f, 0};
}
inline Operand imm(int64_t value) {
    return {Operand::Kind::imm, Reg::R0, Reg::R0, 0, FReg::FR0, value};
}
// [base + offset]
inline Operand mem(Reg base, int32_t offset = 0) {
    return {Operand::Kind::mem, base, Reg::R0, 0, FReg::FR0, offset};
}
// [base + (index << shift) + offset], shift 0 to 3
inline Operand mem(Reg base, Reg index, uint8_t shift, int32_t offset = 0) {
    return {Operand::Kind::mem_index, base, index, shift, FReg::FR0, offset};
}
// The memory at a fixed host address.
inline Operand mem_abs(const void* address) {
    return {Operand::Kind::mem_abs, Reg::R0, Reg::R0, 0, FReg::FR0, reinterpret_cast<int64_t>(address)};
}

// Width of an integer operation. 32-bit results written to a register clear its upper half;
// written to memory they store four bytes. bits32_sext: a 32-bit operation whose result is
// sign-extended to 64 bits, in a register or in memory.
enum class Size : uint8_t { bits64, bits32, bits32_sext };

// Moves. To a register: the source's low bits, zero- (U) or sign- (S) extended to 64 bits
// (MOV32 as MOV_U32). To memory: a store of that many bits of the source.
//
// A floating-point register may stand on either side of MOV, MOV_P, MOV32, MOV_U32 and
// MOV_S32 as a 64- or 32-bit integer: a read takes its low bits, a 64-bit write replaces its
// low 64 bits and a 32-bit write only its low 32, keeping the rest.
enum class Op1 : uint8_t { MOV, MOV_P, MOV32, MOV_U32, MOV_S32, MOV_U16, MOV_S16, MOV_U8, MOV_S8 };

// dst := a op b. Shift and rotate counts are masked to the operation's width (5 or 6 bits).
// MUL keeps the low half of the product. A floating-point register may be an operand, read
// and written as in Op1's 64- or 32-bit forms.
enum class Op2 : uint8_t { ADD, SUB, MUL, AND, OR, XOR, SHL, LSHR, ASHR, ROTL };

// Operations on R0 and R1 (R2 and R3 are kept):
// LMUL_UW / LMUL_SW: the 128-bit product of R0 and R1, low half in R0, high half in R1;
// DIVMOD_*: R0 / R1 truncated toward zero into R0, the remainder into R1 (W 64-bit, 32 the
// low 32 bits, results zero-extended). Division by zero or an overflowing signed division
// is the caller's to avoid.
enum class Op0 : uint8_t { LMUL_UW, LMUL_SW, DIVMOD_UW, DIVMOD_SW, DIVMOD_U32, DIVMOD_S32 };

// Conditions after compare(a, b): unsigned and SIG_ signed relations of a to b.
enum class Cond : uint8_t {
    EQUAL,
    NOT_EQUAL,
    LESS,
    GREATER_EQUAL,
    GREATER,
    LESS_EQUAL,
    SIG_LESS,
    SIG_GREATER_EQUAL,
    SIG_GREATER,
    SIG_LESS_EQUAL,
};

// Floating-point relations. EQUAL, LESS and LESS_EQUAL are false when either value is a NaN;
// the UNORDERED ones are true then (UNORDERED alone only then).
enum class FCond : uint8_t {
    EQUAL,
    LESS,
    LESS_EQUAL,
    UNORDERED,
    UNORDERED_OR_EQUAL,
    UNORDERED_OR_LESS,
    UNORDERED_OR_LESS_EQUAL,
};

enum class Precision : uint8_t { single, double_ };

// One-operand floating-point operations in the given precision. CONV_FROM_OTHER converts a
// value of the other precision; FROM_S32 / FROM_S64 convert a signed integer operand;
// TO_S32 / TO_S64 truncate toward zero into an integer operand (out-of-range values give
// the smallest integer). The integer operand of a conversion may be a floating-point
// register, read or written as a 32- or 64-bit integer as in Op1.
//
// A single-precision result written to a floating-point register replaces its low 32 bits
// only (the rest of the register is kept); a double result replaces the low 64 bits.
enum class FOp1 : uint8_t { MOV, NEG, ABS, CONV_FROM_OTHER, FROM_S32, FROM_S64, TO_S32, TO_S64 };
enum class FOp2 : uint8_t { ADD, SUB, MUL, DIV };

// Word and pointer arguments of a call, taken from R0 to R3 in order (at most four). A
// floating-point argument travels in FR0 and needs no mention.
struct CallArgs {
    uint8_t words = 0;
};

// The frame of one function.
struct Frame {
    uint8_t args = 0;             // pointer arguments; they arrive in S0, S1, ... (or R0, R1, ...)
    bool args_in_scratch = false; // arguments arrive in R0, R1, ... instead
    uint8_t scratches = 4;        // scratch registers used
    uint8_t fscratches = 1;       // floating-point registers used
    uint8_t saveds = 0;           // saved registers used, S0 upward (at most 5)
    uint32_t local_size = 0;      // bytes of locals at [SP + 0, local_size)
    // The saved registers used, bit n for Sn; when not zero it is taken instead of `saveds`.
    uint8_t saved_mask = 0;
    // The function is not expected to call anything: its frame need not keep rsp aligned for
    // calls, and a call it makes all the same aligns rsp around itself.
    bool leaf = false;
};

struct Label {
    uint32_t id = UINT32_MAX;
    explicit operator bool() const { return id != UINT32_MAX; }
};

struct Jump {
    uint32_t id = UINT32_MAX;
    explicit operator bool() const { return id != UINT32_MAX; }
};

class Compiler {
public:
    Compiler();
    ~Compiler();
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // Room for `bytes` of code (and its labels and jumps) without growing the buffers again.
    void reserve(std::size_t bytes);

    // A function starts here: sets up its frame. The frame stays current for the code that
    // follows until the next enter.
    void enter(const Frame& frame);
    // Leaves the current function (no value).
    void return_void();

    void op0(Op0 op);
    void op1(Op1 op, Operand dst, Operand src);
    void op2(Op2 op, Operand dst, Operand a, Operand b, Size size = Size::bits64);

    // Sets the flags from a - b; the result is not kept.
    void compare(Operand a, Operand b, Size size = Size::bits64);
    // Sets the flags from (base + offset) - value, 64-bit (value sign-extended): a range check
    // of an address in a register. base is kept.
    void compare_sum(Reg base, int32_t offset, int32_t value);
    // Sets the flags from r minus the sign extension of its low 32 bits: EQUAL when r holds
    // a sign-extended word. r is kept.
    void compare_with_sign_extended_word(Reg r);
    // Sets the flags from a AND b (EQUAL: no common bit).
    void test(Operand a, Operand b, Size size = Size::bits64);
    // dst := 1 when the flags satisfy the condition, else 0 (64-bit).
    void set_if(Cond cond, Operand dst);
    // dst := src when the flags satisfy the condition; dst is kept otherwise.
    void select(Cond cond, Reg dst, Operand src, Size size = Size::bits64);

    void fop1(FOp1 op, Operand dst, Operand src, Precision precision);
    void fop2(FOp2 op, Operand dst, Operand a, Operand b, Precision precision);
    // dst (integer) := 1 when a relates to b as the condition says, else 0.
    void fcompare_set(FCond cond, Operand dst, Operand a, Operand b, Precision precision);

    Label emit_label();
    Jump jump();
    // Taken when the flags satisfy the condition.
    Jump jump_if(Cond cond);
    // compare(a, b) and a jump taken when the condition holds.
    Jump cmp_jump(Cond cond, Operand a, Operand b, Size size = Size::bits64);
    void set_label(Jump jump, Label label);
    // An indirect jump to the address held in the operand.
    void ijump(Operand target);

    // A call of a label of this compiler, bound later with set_label.
    Jump call(CallArgs args);
    // A call of a fixed or computed address.
    void icall(CallArgs args, Operand target);
    // A call through an address constant that can be rewritten after generation with
    // set_jump_addr; jump_addr tells where the constant lives (an aligned 8-byte slot of the
    // block, so a rewrite is one atomic store).
    Jump rewritable_call(CallArgs args, uintptr_t initial_target);
    // Leaves the current function and continues in the target, which returns to this
    // function's caller. The target must be an immediate or a scratch register.
    void tail_call(CallArgs args, Operand target);

    // Bytes of code emitted so far: where the next instruction goes. Offsets are those of the
    // code as emitted: generate_code shortens jumps, so they hold only until then.
    std::size_t offset() const { return buffer_.size(); }
    // Turns the `length` bytes emitted at `offset` into no-operations, before generate_code:
    // for code that turns out not to be needed once the whole batch is known.
    void fill_nops(std::size_t offset, std::size_t length);
    // Pads with int3 so that at least `bytes` of code lie from the label to here, also once
    // generate_code has shortened the jumps in between: room that is rewritten later (an
    // entry patch).
    void keep_room_after(Label label, std::size_t bytes);

    // Makes the code executable. Returns its address (the start of the buffer), or null when
    // a jump was never bound or memory could not be had. Free it with free_code. Jumps whose
    // target turns out to be near get their two-byte form first, and the code after them
    // moves up.
    void* generate_code();

    // After generate_code.
    uintptr_t label_addr(Label label) const;
    // The patch address of a rewritable call (executable view); other jumps have none.
    uintptr_t jump_addr(Jump jump) const;
    // Executable address minus writable address of the same byte.
    intptr_t executable_offset() const { return executable_offset_; }
    std::size_t code_size() const { return code_size_; }

    // Bytes emitted so far (a read-only view, for tests of the encoding).
    std::span<const uint8_t> buffer() const { return {buffer_.data(), buffer_.size()}; }

private:
    // Every record that holds a code offset also holds how many jumps were emitted before
    // it, so that shortening jumps can move it without a search.
    struct LabelRecord {
        uint32_t offset;
        uint32_t jumps_before;
    };
    // rel32: jmp, jcc or call to a label (jmp8, jcc8 once shortened); rewritable: a call
    // through a slot, `target` indexing rewritables_.
    enum class JumpKind : uint8_t { jmp, jcc, call, jmp8, jcc8, rewritable };
    struct JumpRecord {
        uint32_t field;  // offset of the displacement field
        uint32_t target; // label id, UINT32_MAX until bound
        JumpKind kind;
    };
    struct Rewritable {
        uint64_t initial_target;
        uint32_t slot; // offset of its 8-byte slot, once the code is generated
        uint32_t jump; // the call's jump record
    };
    void enter_system_v(const Frame& frame, uint8_t mask);
    void enter_windows(const Frame& frame, detail::CfiFrame& record);
    void emit_epilogue_and(bool tail);
    // The most frequent forms, taken apart by the inline operations below where the caller's
    // operand kinds are often known, so that only registers and displacements are passed.
    void load_word(Reg dst, Reg base, int32_t offset);  // MOV reg <- [base + offset]
    void store_word(Reg base, int32_t offset, Reg src); // MOV [base + offset] <- reg
    void sign_extend_word(Reg dst, Reg src);            // MOV_S32 reg <- reg
    void op2_register_immediate(Op2 op, Reg dst, Reg a, int32_t b, Size size);
    void op2_registers(Op2 op, Reg dst, Reg a, Reg b, Size size);
    void compare_register(Reg a, Operand b, Size size);
    [[gnu::noinline]] void op1_general(Op1 op, Operand dst, Operand src);
    void op2_other(Op2 op, Operand dst, Operand a, Operand b, Size size);
    [[gnu::noinline]] void op2_general(Op2 op, Operand dst, Operand a, Operand b, Size size);
    [[gnu::noinline]] void compare_general(Operand a, Operand b, Size size);
    Jump add_jump(std::size_t field, JumpKind kind) {
        jumps_.push_back({static_cast<uint32_t>(field), UINT32_MAX, kind});
        return Jump{static_cast<uint32_t>(jumps_.size() - 1)};
    }
    // Gives every jump to a near target its short form, closes the gaps and writes the
    // displacements of the jumps to labels (not those of rewritable calls, whose slots come
    // after the code). False when a jump was never bound.
    bool place_jumps();

    CodeBuffer buffer_;
    std::vector<LabelRecord> labels_;
    std::vector<JumpRecord> jumps_;
    std::vector<Rewritable> rewritables_;
    std::vector<detail::CfiFrame> frames_;       // one per enter, up to the next
    std::vector<detail::CfiEpilogue> epilogues_; // where a frame is already gone
    bool calls_realign_ = false;                 // a leaf frame left rsp 8 bytes off alignment for calls
    // Around a call in such a frame: rsp down 8 before (and the offset a target read through
    // rsp then needs), back up after.
    void realign_before_call(Operand& target);
    void realign_after_call();
    // A call through a displacement field: rel32 to a label (call) or rip-relative through
    // a slot (rewritable).
    Jump call_with_displacement(CallArgs args, JumpKind kind);
    // The current frame's exit up to its ret. System V: add rsp (7 bytes), pops of five saved
    // registers (10) and of rbp, with room for a whole copy of the pops. Windows x64: also the
    // loads of ten xmm registers (up to 90) and pops of two more registers.
#if defined(_WIN32)
    uint8_t epilogue_[112] = {};
#else
    uint8_t epilogue_[24] = {};
#endif
    uint8_t epilogue_length_ = 0;
    uint8_t* code_ = nullptr; // executable view of the generated code
    intptr_t executable_offset_ = 0;
    std::size_t code_size_ = 0;
};

inline void Compiler::op1(Op1 op, Operand dst, Operand src) {
    if (op == Op1::MOV || op == Op1::MOV_P) {
        // Whole registers to and from [base + offset]: a translator's write-backs and reloads.
        if (dst.kind == Operand::Kind::reg && src.kind == Operand::Kind::mem) {
            load_word(dst.base, src.base, static_cast<int32_t>(src.value));
            return;
        }
        if (dst.kind == Operand::Kind::mem && src.kind == Operand::Kind::reg) {
            store_word(dst.base, static_cast<int32_t>(dst.value), src.base);
            return;
        }
    } else if (op == Op1::MOV_S32 && dst.kind == Operand::Kind::reg && src.kind == Operand::Kind::reg) {
        sign_extend_word(dst.base, src.base);
        return;
    }
    op1_general(op, dst, src);
}

inline void Compiler::op2(Op2 op, Operand dst, Operand a, Operand b, Size size) {
    if (dst.kind == Operand::Kind::reg && a.kind == Operand::Kind::reg) {
        if (b.kind == Operand::Kind::imm && op != Op2::MUL && b.value >= INT32_MIN && b.value <= INT32_MAX) {
            op2_register_immediate(op, dst.base, a.base, static_cast<int32_t>(b.value), size);
            return;
        }
        if (b.kind == Operand::Kind::reg && op < Op2::SHL) {
            op2_registers(op, dst.base, a.base, b.base, size);
            return;
        }
    }
    op2_other(op, dst, a, b, size);
}

inline void Compiler::compare(Operand a, Operand b, Size size) {
    if (a.kind == Operand::Kind::reg) {
        compare_register(a.base, b, size);
        return;
    }
    compare_general(a, b, size);
}

inline Label Compiler::emit_label() {
    labels_.push_back({static_cast<uint32_t>(buffer_.size()), static_cast<uint32_t>(jumps_.size())});
    return Label{static_cast<uint32_t>(labels_.size() - 1)};
}

inline void Compiler::set_label(Jump jump, Label label) {
    jumps_[jump.id].target = label.id;
}

inline Jump Compiler::cmp_jump(Cond cond, Operand a, Operand b, Size size) {
    compare(a, b, size);
    return jump_if(cond);
}

// Frees a block returned by generate_code: its memory and its unwind registration.
void free_code(void* code);

// Rewrites the target of a rewritable call. `address` is jump_addr of the call.
void set_jump_addr(uintptr_t address, uintptr_t new_target, intptr_t executable_offset);

} // namespace jit
