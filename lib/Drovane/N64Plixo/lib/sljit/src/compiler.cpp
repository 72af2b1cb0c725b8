#include "jit/compiler.h"

#include "unwind_info.h"
#include "x86_encoder.h"

#include <platform/executable_memory.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>

namespace jit {

using x86::Cc;
using x86::Encoder;
using x86::Mem;
using x86::Rm;
using x86::Width;

namespace {

// The kit's registers on the hardware. Saved registers are callee-saved in the platform's
// convention; S0 and S1, the bases of most memory accesses, are r14 and rbx, which need no
// SIB byte as a base (r12 would). R4 is the first argument register, which every call
// overwrites with R0, and R1 to R3 are the second to fourth. On Windows x64, R5 and R6 are
// rsi and rdi, callee-saved there, so a frame that uses them pushes them like saved
// registers.
#if defined(_WIN32)
constexpr bool kWindowsAbi = true;
#else
constexpr bool kWindowsAbi = false;
#endif
constexpr uint8_t kHardware[] = {
    x86::rax, // R0
#if defined(_WIN32)
    x86::rdx, x86::r8, x86::r9, x86::rcx, x86::rsi, x86::rdi, // R1 to R6
#else
    x86::rsi, x86::rdx, x86::rcx, x86::rdi, x86::r8, x86::r9, // R1 to R6
#endif
    x86::r14, // S0
    x86::rbx, // S1
    x86::r13, // S2
    x86::r12, // S3
    x86::r15, // S4
    x86::rsp, // SP
};
// DWARF numbers of the hardware registers.
constexpr uint8_t kDwarfOf[] = {0, 2, 1, 3, 7, 6, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
// Integer argument registers of the convention, in order, and the bytes a caller reserves
// above the return address for the callee (its shadow space). Windows x64 gives each argument
// a position whatever its type, so FR0 (xmm0) carries a floating-point argument there only
// when it is the first: with no word arguments.
#if defined(_WIN32)
constexpr uint8_t kArgs[] = {x86::rcx, x86::rdx, x86::r8, x86::r9};
constexpr int32_t kShadowSpace = 32;
#else
constexpr uint8_t kArgs[] = {x86::rdi, x86::rsi, x86::rdx, x86::rcx};
constexpr int32_t kShadowSpace = 0;
#endif
static_assert(kArgs[0] == kHardware[static_cast<uint8_t>(Reg::R4)] && kArgs[1] == kHardware[1] &&
              kArgs[2] == kHardware[2] && kArgs[3] == kHardware[3]);
// The registers a frame may push, in order (unwind_info.h): S0 to S4, then R5 and R6.
constexpr Reg kPushableRegs[detail::kPushable] = {Reg::S0, Reg::S1, Reg::S2, Reg::S3, Reg::S4, Reg::R5, Reg::R6};
// Their DWARF numbers, push lengths (two bytes for r8-r15) and hardware numbers.
constexpr detail::CfiSavedRegisters kCfiSaved = [] {
    detail::CfiSavedRegisters saved;
    for (int s = 0; s < detail::kPushable; ++s) {
        const auto r = static_cast<uint8_t>(kPushableRegs[s]);
        saved.dwarf[s] = kDwarfOf[kHardware[r]];
        saved.push_length[s] = (kHardware[r] & 8) != 0 ? 2 : 1;
        saved.hardware[s] = kHardware[r];
    }
    return saved;
}();

// Registers of the kit's own: values in flight, and materialised addresses (also the spare
// register for a second value in flight: rdx around a divide, rcx around a shift).
constexpr uint8_t kTmp = x86::r11;
constexpr uint8_t kAddr = x86::r10;
constexpr uint8_t kFtmp = 15;
constexpr uint8_t kFmask = 14;

constexpr std::size_t kHeaderSize = 64;

// Sits in front of every generated block so that free_code needs nothing but the code.
struct BlockHeader {
    uint8_t* writable;
    uint8_t* executable;
    std::size_t size;
    void* unwind; // the registration of the block's unwind information
};
static_assert(sizeof(BlockHeader) <= kHeaderSize);

uint8_t hw(Reg r) {
    return kHardware[static_cast<uint8_t>(r)];
}

uint8_t xmm(FReg f) {
    return static_cast<uint8_t>(f);
}

Reg saved(int n) {
    return static_cast<Reg>(static_cast<uint8_t>(Reg::S0) + n);
}

bool fits_i32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

Cc cc_of(Cond cond) {
    switch (cond) {
    case Cond::EQUAL:
        return Cc::e;
    case Cond::NOT_EQUAL:
        return Cc::ne;
    case Cond::LESS:
        return Cc::b;
    case Cond::GREATER_EQUAL:
        return Cc::ae;
    case Cond::GREATER:
        return Cc::a;
    case Cond::LESS_EQUAL:
        return Cc::be;
    case Cond::SIG_LESS:
        return Cc::l;
    case Cond::SIG_GREATER_EQUAL:
        return Cc::ge;
    case Cond::SIG_GREATER:
        return Cc::g;
    case Cond::SIG_LESS_EQUAL:
        return Cc::le;
    }
    return Cc::e;
}

Width width_of(Size size) {
    return size == Size::bits64 ? Width::b64 : Width::b32;
}

// Whether the operand reads hardware register `r` (as a value or in its address).
bool uses(const Operand& o, uint8_t r) {
    switch (o.kind) {
    case Operand::Kind::reg:
    case Operand::Kind::mem:
        return hw(o.base) == r;
    case Operand::Kind::mem_index:
        return hw(o.base) == r || hw(o.index) == r;
    default:
        return false;
    }
}

// An absolute address put into kAddr, as a memory operand.
[[gnu::noinline]] Mem absolute_mem(Encoder& e, int64_t address) {
    e.mov_imm64(kAddr, static_cast<uint64_t>(address));
    return Mem{kAddr, x86::kNoIndex, 0, 0};
}

// The hardware form of a memory operand; an absolute address is first put into kAddr, so
// at most one absolute operand may be resolved per instruction.
[[gnu::always_inline]] inline Mem to_mem(Encoder& e, const Operand& o) {
    if (o.kind == Operand::Kind::mem) {
        return Mem{hw(o.base), x86::kNoIndex, 0, static_cast<int32_t>(o.value)};
    }
    if (o.kind == Operand::Kind::mem_index) {
        return Mem{hw(o.base), hw(o.index), o.shift, static_cast<int32_t>(o.value)};
    }
    return absolute_mem(e, o.value);
}

// A memory operand that is not absolute.
[[gnu::always_inline]] inline Mem plain_mem(const Operand& o) {
    return Mem{hw(o.base), o.kind == Operand::Kind::mem_index ? hw(o.index) : x86::kNoIndex, o.shift,
               static_cast<int32_t>(o.value)};
}

// A register or memory operand as r/m (immediates must have been loaded already). A
// floating-point register stands for its SSE register: for SSE instructions only.
Rm to_rm(Encoder& e, const Operand& o) {
    if (o.is_reg()) {
        return Rm::r(hw(o.base));
    }
    if (o.is_freg()) {
        return Rm::r(xmm(o.fbase));
    }
    return Rm::m(to_mem(e, o));
}

// dst := the operand's value, `w` bits (32-bit loads clear the upper half).
void load(Encoder& e, uint8_t dst, const Operand& src, Width w) {
    if (src.is_imm()) {
        e.mov_imm64(dst, w == Width::b64 ? static_cast<uint64_t>(src.value) : static_cast<uint32_t>(src.value));
    } else if (src.is_reg()) {
        if (hw(src.base) != dst || w != Width::b64) {
            e.mov(w, Rm::r(dst), hw(src.base));
        }
    } else if (src.is_freg()) {
        e.movq_from_xmm(w, dst, xmm(src.fbase));
    } else {
        e.mov(w, dst, Rm::m(to_mem(e, src)));
    }
}

// dst := the low `w` bits of hardware register src. A 32-bit write to a floating-point
// register keeps its bits above 32.
void store(Encoder& e, const Operand& dst, uint8_t src, Width w) {
    if (dst.is_reg()) {
        if (hw(dst.base) != src || w != Width::b64) {
            e.mov(w, Rm::r(hw(dst.base)), src);
        }
    } else if (dst.is_freg()) {
        if (w == Width::b64) {
            e.movq_to_xmm(Width::b64, xmm(dst.fbase), src);
        } else {
            e.movq_to_xmm(Width::b32, kFtmp, src);
            e.movss(xmm(dst.fbase), Rm::r(kFtmp));
        }
    } else {
        e.mov(w, Rm::m(to_mem(e, dst)), src);
    }
}

// Load of a float operand into an SSE register (all of it, for a register source).
void fload(Encoder& e, uint8_t dst, const Operand& src, bool is_double) {
    if (src.is_freg()) {
        if (dst != xmm(src.fbase)) {
            e.movaps(dst, xmm(src.fbase));
        }
    } else if (is_double) {
        e.movsd(dst, Rm::m(to_mem(e, src)));
    } else {
        e.movss(dst, Rm::m(to_mem(e, src)));
    }
}

// A single-precision value written to a register replaces its low 32 bits only.
void fstore(Encoder& e, const Operand& dst, uint8_t src, bool is_double) {
    if (dst.is_freg()) {
        if (src != xmm(dst.fbase)) {
            if (is_double) {
                e.movaps(xmm(dst.fbase), src);
            } else {
                e.movss(xmm(dst.fbase), Rm::r(src));
            }
        }
    } else if (is_double) {
        e.movsd_store(to_mem(e, dst), src);
    } else {
        e.movss_store(to_mem(e, dst), src);
    }
}

void pass_args(Encoder& e, CallArgs args) {
    // R1 to R3 already sit in the second to fourth argument registers.
    if (args.words >= 1) {
        e.mov(Width::b64, Rm::r(kArgs[0]), hw(Reg::R0));
    }
}

uint8_t mask_of(const Frame& frame) {
    if (frame.saved_mask != 0) {
        return frame.saved_mask;
    }
    return static_cast<uint8_t>((1u << frame.saveds) - 1u);
}

} // namespace

Compiler::Compiler() : buffer_(kHeaderSize) {}

Compiler::~Compiler() = default;

void Compiler::reserve(std::size_t bytes) {
    // Generated code has about one label and one jump per 24 bytes.
    buffer_.reserve(bytes);
    labels_.reserve(bytes / 24);
    jumps_.reserve(bytes / 24);
}

namespace {

// Pushes and pops of whole registers, and rsp moved by an immediate (unwind_info.h): a
// function's entry and exits are written a few bytes at a time.
using detail::put_push_or_pop;
using detail::put_rsp_adjust;

constexpr uint8_t kPush = 0x50;
constexpr uint8_t kPop = 0x58;

// The pushes of each set of saved registers (bit n for Sn, pushed from S0 up) and the pops
// that undo them, encoded once: a frame's entry and exits copy them whole.
struct SavedPushes {
    uint8_t push[2 * kSavedCount];
    uint8_t pop[2 * kSavedCount];
    uint8_t length; // of each sequence
    uint8_t count;  // registers
};
constexpr auto kSavedPushes = [] {
    std::array<SavedPushes, 1u << kSavedCount> table{};
    for (unsigned mask = 0; mask < table.size(); ++mask) {
        SavedPushes& p = table[mask];
        uint8_t* push = p.push;
        uint8_t* pop = p.pop;
        for (int i = 0; i < kSavedCount; ++i) {
            if ((mask & (1u << i)) != 0) {
                push = put_push_or_pop(push, kPush, kHardware[static_cast<uint8_t>(Reg::S0) + i]);
                ++p.count;
            }
            if ((mask & (1u << (kSavedCount - 1 - i))) != 0) {
                pop = put_push_or_pop(pop, kPop, kHardware[static_cast<uint8_t>(Reg::S0) + kSavedCount - 1 - i]);
            }
        }
        p.length = static_cast<uint8_t>(push - p.push);
    }
    return table;
}();

// push rbp; mov rbp, rsp
constexpr uint8_t kFrameSetUp[] = {0x55, 0x48, 0x89, 0xE5};
constexpr uint8_t kPopRbp = 0x5D;
// The most a frame's entry takes before its argument moves: rbp, the pushes, sub rsp.
constexpr std::size_t kMaxEntry = sizeof kFrameSetUp + 2 * kSavedCount + 7;

} // namespace

void Compiler::enter(const Frame& frame) {
    const uint8_t mask = mask_of(frame);
    detail::CfiFrame record;
    record.start = static_cast<uint32_t>(buffer_.size());
    record.first_epilogue = static_cast<uint32_t>(epilogues_.size());
    record.jumps_before = static_cast<uint32_t>(jumps_.size());
    record.saved_mask = mask;
    if constexpr (kWindowsAbi) {
        enter_windows(frame, record);
    } else {
        frames_.push_back(record);
        enter_system_v(frame, mask);
    }

    Encoder e(buffer_); // makes the room again
    for (uint8_t i = 0; i < frame.args && i < 4; ++i) {
        const uint8_t to = frame.args_in_scratch ? hw(static_cast<Reg>(i)) : hw(saved(i));
        if (to != kArgs[i]) {
            e.mov(Width::b64, Rm::r(to), kArgs[i]);
        }
    }
}

void Compiler::enter_windows(const Frame& frame, detail::CfiFrame& record) {
    static_assert(sizeof epilogue_ >= detail::kMaxWindowsEpilogue || !kWindowsAbi);
    // rsi and rdi (R5, R6) and xmm6 to xmm15 are callee-saved: the frame keeps those it may
    // change. The kit's own xmm14 and xmm15 are kept always, so that every exit starts with
    // their restores (see put_windows_epilogue). The frame is always aligned for calls.
    if (frame.scratches > 5) {
        record.saved_mask = static_cast<uint8_t>(record.saved_mask | (1u << 5));
    }
    if (frame.scratches > 6) {
        record.saved_mask = static_cast<uint8_t>(record.saved_mask | (1u << 6));
    }
    uint16_t xmm_mask = (1u << kFtmp) | (1u << kFmask);
    for (unsigned f = 6; f < frame.fscratches && f < kFloatCount; ++f) {
        xmm_mask = static_cast<uint16_t>(xmm_mask | (1u << xmm(static_cast<FReg>(f))));
    }
    record.xmm_mask = xmm_mask;
    record.local_size = (frame.local_size + 7u) & ~7u;
    frames_.push_back(record);
    calls_realign_ = false;

    uint8_t* const entry = buffer_.operation_room(detail::kMaxWindowsPrologue);
    buffer_.commit(detail::put_windows_prologue(entry, record, kCfiSaved, nullptr));
    epilogue_length_ = static_cast<uint8_t>(detail::put_windows_epilogue(epilogue_, record, kCfiSaved));
}

void Compiler::enter_system_v(const Frame& frame, uint8_t mask) {
    const SavedPushes& pushes = kSavedPushes[mask & ((1u << kSavedCount) - 1)];
    // On entry rsp + 8 is 16-byte aligned; after rbp and the saved registers, pad the
    // locals so that rsp is aligned again for the calls the function makes.
    uint32_t locals = (frame.local_size + 7u) & ~7u;
    const bool unaligned = (8u * pushes.count + locals) % 16 != 0;
    if (unaligned && !frame.leaf) {
        locals += 8;
    }
    calls_realign_ = unaligned && frame.leaf;

    // push rbp; mov rbp, rsp; push the saved registers; sub rsp, locals.
    uint8_t* const entry = buffer_.operation_room(kMaxEntry);
    std::memcpy(entry, kFrameSetUp, sizeof kFrameSetUp);
    std::memcpy(entry + sizeof kFrameSetUp, pushes.push, sizeof pushes.push);
    uint8_t* out = entry + sizeof kFrameSetUp + pushes.length;
    if (locals != 0) {
        out = put_rsp_adjust(out, false, locals);
    }
    buffer_.commit(static_cast<std::size_t>(out - entry));

    // The exits of this frame: add rsp, locals; pop the saved registers and rbp.
    out = epilogue_;
    if (locals != 0) {
        out = put_rsp_adjust(out, true, locals);
    }
    std::memcpy(out, pushes.pop, sizeof pushes.pop);
    out += pushes.length;
    *out++ = kPopRbp;
    epilogue_length_ = static_cast<uint8_t>(out - epilogue_);
}

void Compiler::emit_epilogue_and(bool tail) {
    uint8_t* const exit = buffer_.operation_room(sizeof epilogue_ + 3);
    std::memcpy(exit, epilogue_, sizeof epilogue_);
    uint8_t* out = exit + epilogue_length_;
    const auto start = static_cast<uint32_t>(buffer_.size() + epilogue_length_);
    if (tail) {
        // jmp kTmp. Windows x64 takes an epilogue that ends in a jump for one only when the jump
        // carries REX.W (which the processor ignores here): without it, a walk from the jump
        // would find this frame's base through rbp, which already holds the caller's.
        static_assert(kTmp == x86::r11);
        *out++ = kWindowsAbi ? 0x49 : 0x41;
        *out++ = 0xFF;
        *out++ = 0xE3;
    } else {
        *out++ = 0xC3; // ret
    }
    buffer_.commit(static_cast<std::size_t>(out - exit));
    buffer_.keep_room();
    epilogues_.push_back({start, static_cast<uint32_t>(buffer_.size()), static_cast<uint32_t>(jumps_.size())});
}

void Compiler::return_void() {
    emit_epilogue_and(false);
}

void Compiler::op0(Op0 op) {
    Encoder e(buffer_);
    // rdx takes the product's high half or the remainder. Where R1 is rdx (Windows x64) that
    // is R1 itself, and a divisor moves out of the way first; elsewhere rdx is R2, kept in
    // kAddr meanwhile, and the result is copied to R1.
    static_assert(kHardware[0] == x86::rax);
    constexpr bool r1_in_rdx = kHardware[1] == x86::rdx;
    static_assert(r1_in_rdx || kHardware[2] == x86::rdx);
    uint8_t b = hw(Reg::R1);
    if (!r1_in_rdx || op >= Op0::DIVMOD_UW) {
        e.mov(Width::b64, Rm::r(kAddr), x86::rdx);
        if (r1_in_rdx) {
            b = kAddr;
        }
    }
    const auto high_to_r1 = [&](Width w) {
        if (!r1_in_rdx) {
            e.mov(w, Rm::r(b), x86::rdx);
        }
    };
    switch (op) {
    case Op0::LMUL_UW:
    case Op0::LMUL_SW:
        e.unary(op == Op0::LMUL_UW ? x86::Unary::mul : x86::Unary::imul, Width::b64, Rm::r(b));
        high_to_r1(Width::b64);
        break;
    case Op0::DIVMOD_UW:
        e.alu(x86::Alu::xor_, Width::b32, Rm::r(x86::rdx), x86::rdx);
        e.unary(x86::Unary::div, Width::b64, Rm::r(b));
        high_to_r1(Width::b64);
        break;
    case Op0::DIVMOD_SW:
        e.cqo();
        e.unary(x86::Unary::idiv, Width::b64, Rm::r(b));
        high_to_r1(Width::b64);
        break;
    case Op0::DIVMOD_U32:
        e.alu(x86::Alu::xor_, Width::b32, Rm::r(x86::rdx), x86::rdx);
        e.unary(x86::Unary::div, Width::b32, Rm::r(b));
        high_to_r1(Width::b32);
        break;
    case Op0::DIVMOD_S32:
        e.cdq();
        e.unary(x86::Unary::idiv, Width::b32, Rm::r(b));
        high_to_r1(Width::b32);
        break;
    }
    if (!r1_in_rdx) {
        e.mov(Width::b64, Rm::r(x86::rdx), kAddr);
    }
}

namespace {

// op1 when a floating-point register stands on either side as an integer.
void move_with_float_register(Encoder& e, Width w, bool sign, const Operand& dst, const Operand& src) {
    if (dst.is_freg() && src.is_freg()) {
        if (w == Width::b64) {
            if (dst.fbase != src.fbase) {
                e.movaps(xmm(dst.fbase), xmm(src.fbase));
            }
        } else if (!sign) {
            if (dst.fbase != src.fbase) {
                e.movss(xmm(dst.fbase), Rm::r(xmm(src.fbase)));
            }
        } else {
            e.movq_from_xmm(Width::b32, kTmp, xmm(src.fbase));
            e.movsx(Width::b64, kTmp, Width::b32, Rm::r(kTmp));
            e.movq_to_xmm(Width::b64, xmm(dst.fbase), kTmp);
        }
        return;
    }
    if (dst.is_freg()) {
        if (w == Width::b64 && src.is_mem()) {
            e.movsd(xmm(dst.fbase), Rm::m(to_mem(e, src)));
            return;
        }
        if (w == Width::b32 && !sign && src.is_mem()) {
            e.movss(kFtmp, Rm::m(to_mem(e, src)));
            e.movss(xmm(dst.fbase), Rm::r(kFtmp));
            return;
        }
        uint8_t value = kTmp;
        if (src.is_reg() && !sign && (w == Width::b64 || w == Width::b32)) {
            value = hw(src.base);
        } else if (sign || w == Width::b8 || w == Width::b16) {
            const Rm from = src.is_imm() ? (load(e, kTmp, src, Width::b64), Rm::r(kTmp)) : to_rm(e, src);
            if (sign) {
                e.movsx(Width::b64, kTmp, w, from);
            } else {
                e.movzx(Width::b32, kTmp, w, from);
            }
            w = Width::b64;
        } else {
            load(e, kTmp, src, w);
        }
        store(e, dst, value, w);
        return;
    }
    // The source is a floating-point register.
    const uint8_t x = xmm(src.fbase);
    if (dst.is_mem()) {
        if (w == Width::b64) {
            e.movsd_store(to_mem(e, dst), x);
        } else if (w == Width::b32) {
            e.movss_store(to_mem(e, dst), x);
        } else {
            e.movq_from_xmm(Width::b32, kTmp, x);
            e.mov(w, Rm::m(to_mem(e, dst)), kTmp);
        }
        return;
    }
    const uint8_t d = hw(dst.base);
    if (w == Width::b64) {
        e.movq_from_xmm(Width::b64, d, x);
    } else if (w == Width::b32 && !sign) {
        e.movq_from_xmm(Width::b32, d, x);
    } else {
        e.movq_from_xmm(Width::b32, d, x);
        if (sign) {
            e.movsx(Width::b64, d, w, Rm::r(d));
        } else {
            e.movzx(Width::b32, d, w, Rm::r(d));
        }
    }
}

} // namespace

// The most frequent moves, each in a small function of its own: the general functions below
// are large enough that their entry and exit would cost more than these forms' encoding.
void Compiler::load_word(Reg dst, Reg base, int32_t offset) {
    Encoder e(buffer_);
    e.mov(Width::b64, hw(dst), Rm::m(Mem{hw(base), x86::kNoIndex, 0, offset}));
}

void Compiler::store_word(Reg base, int32_t offset, Reg src) {
    Encoder e(buffer_);
    e.mov(Width::b64, Rm::m(Mem{hw(base), x86::kNoIndex, 0, offset}), hw(src));
}

void Compiler::sign_extend_word(Reg dst, Reg src) {
    Encoder e(buffer_);
    e.movsx(Width::b64, hw(dst), Width::b32, Rm::r(hw(src)));
}

void Compiler::op1_general(Op1 op, Operand dst, Operand src) {
    Encoder e(buffer_);
    // Loads and stores the guest's memory accesses and floating-point registers need most.
    const bool dst_mem = dst.kind == Operand::Kind::mem || dst.kind == Operand::Kind::mem_index;
    const bool src_mem = src.kind == Operand::Kind::mem || src.kind == Operand::Kind::mem_index;
    if ((op == Op1::MOV || op == Op1::MOV_P) && dst.kind == Operand::Kind::freg && src_mem) {
        e.movsd(xmm(dst.fbase), Rm::m(plain_mem(src)));
        return;
    }
    if ((op == Op1::MOV || op == Op1::MOV_P) && dst_mem && src.kind == Operand::Kind::freg) {
        e.movsd_store(plain_mem(dst), xmm(src.fbase));
        return;
    }
    if (op == Op1::MOV_S32 && dst.kind == Operand::Kind::reg && src_mem) {
        e.movsx(Width::b64, hw(dst.base), Width::b32, Rm::m(plain_mem(src)));
        return;
    }
    if ((op == Op1::MOV32 || op == Op1::MOV_U32) && dst_mem && src.kind == Operand::Kind::reg) {
        e.mov(Width::b32, Rm::m(plain_mem(dst)), hw(src.base));
        return;
    }
    Width w = Width::b64;
    bool sign = false;
    switch (op) {
    case Op1::MOV:
    case Op1::MOV_P:
        break;
    case Op1::MOV32:
    case Op1::MOV_U32:
        w = Width::b32;
        break;
    case Op1::MOV_S32:
        w = Width::b32;
        sign = true;
        break;
    case Op1::MOV_U16:
        w = Width::b16;
        break;
    case Op1::MOV_S16:
        w = Width::b16;
        sign = true;
        break;
    case Op1::MOV_U8:
        w = Width::b8;
        break;
    case Op1::MOV_S8:
        w = Width::b8;
        sign = true;
        break;
    }

    if (dst.is_freg() || src.is_freg()) {
        move_with_float_register(e, w, sign, dst, src);
        return;
    }

    if (dst.is_mem()) {
        if (src.is_imm() && (w != Width::b64 || fits_i32(src.value))) {
            e.mov_imm(w, Rm::m(to_mem(e, dst)), static_cast<int32_t>(src.value));
            return;
        }
        uint8_t value = kTmp;
        if (src.is_reg()) {
            value = hw(src.base);
        } else if (src.is_imm()) {
            e.mov_imm64(kTmp, static_cast<uint64_t>(src.value));
        } else if (w == Width::b8 || w == Width::b16) {
            e.movzx(Width::b32, kTmp, w, Rm::m(to_mem(e, src)));
        } else {
            e.mov(w, kTmp, Rm::m(to_mem(e, src)));
        }
        e.mov(w, Rm::m(to_mem(e, dst)), value);
        return;
    }

    const uint8_t d = hw(dst.base);
    if (src.is_imm()) {
        uint64_t v = static_cast<uint64_t>(src.value);
        switch (w) {
        case Width::b8:
            v = sign ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(v))) : (v & 0xFF);
            break;
        case Width::b16:
            v = sign ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v))) : (v & 0xFFFF);
            break;
        case Width::b32:
            v = sign ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))) : (v & 0xFFFFFFFF);
            break;
        case Width::b64:
            break;
        }
        e.mov_imm64(d, v);
        return;
    }
    const Rm s = to_rm(e, src);
    switch (w) {
    case Width::b64:
    case Width::b32:
        if (sign) {
            e.movsx(Width::b64, d, Width::b32, s);
        } else if (s.is_reg) {
            // A 64-bit move to itself is nothing; a 32-bit one clears the upper half.
            if (s.reg != d || w == Width::b32) {
                e.mov(w, Rm::r(d), s.reg);
            }
        } else {
            e.mov(w, d, s);
        }
        break;
    case Width::b16:
    case Width::b8:
        if (sign) {
            e.movsx(Width::b64, d, w, s);
        } else {
            e.movzx(Width::b32, d, w, s);
        }
        break;
    }
}

namespace {

// The two-operand instruction of an add, sub, and, or or xor (and of nothing else).
x86::Alu alu_of(Op2 op) {
    static constexpr x86::Alu kAlu[] = {x86::Alu::add,  x86::Alu::sub, x86::Alu::add,
                                        x86::Alu::and_, x86::Alu::or_, x86::Alu::xor_};
    return kAlu[static_cast<uint8_t>(op)];
}

// The instruction of a shift or rotate (and of nothing else).
x86::Shift shift_of(Op2 op) {
    static constexpr x86::Shift kShift[] = {x86::Shift::shl, x86::Shift::shr, x86::Shift::sar, x86::Shift::rol};
    return kShift[static_cast<uint8_t>(op) - static_cast<uint8_t>(Op2::SHL)];
}

bool is_shift(Op2 op) {
    return op >= Op2::SHL;
}

bool plain_mem_kind(Operand::Kind kind) {
    return kind == Operand::Kind::mem || kind == Operand::Kind::mem_index;
}

} // namespace

// A register and an immediate (of 32 bits at most) into a register, with the instructions the
// general function picks; an operation that turns out to be a move goes to it.
void Compiler::op2_register_immediate(Op2 op, Reg dst, Reg a, int32_t v, Size size) {
    Encoder e(buffer_);
    const Width w = width_of(size);
    const uint8_t d = hw(dst);
    const uint8_t s = hw(a);
    const auto count = static_cast<uint8_t>(v & (w == Width::b64 ? 63 : 31));
    if (is_shift(op) ? count == 0 : op == Op2::AND ? v == -1 : v == 0) {
        // The operation leaves the register as it is: the move of its width.
        if (size == Size::bits32_sext) {
            e.movsx(Width::b64, d, Width::b32, Rm::r(s));
        } else if (s != d || w == Width::b32) {
            e.mov(w, Rm::r(d), s);
        }
        return;
    }
    if (is_shift(op)) {
        if (s != d) {
            e.mov(w, Rm::r(d), s);
        }
        e.shift_imm(shift_of(op), w, Rm::r(d), count);
    } else if (op == Op2::ADD && d != s) {
        // A sum into another register is one lea.
        const Mem sum{s, x86::kNoIndex, 0, v};
        if (w == Width::b64) {
            e.lea(d, sum);
        } else {
            e.lea32(d, sum);
        }
    } else {
        if (d != s) {
            e.mov(w, Rm::r(d), s);
        }
        if (op == Op2::AND && (v == 0xFF || v == 0xFFFF)) {
            // The low byte or half zero-extended: shorter than an and with a 32-bit immediate.
            e.movzx(Width::b32, d, v == 0xFF ? Width::b8 : Width::b16, Rm::r(d));
        } else {
            e.alu_imm(alu_of(op), w, Rm::r(d), v);
        }
    }
    if (size == Size::bits32_sext) {
        e.movsx(Width::b64, d, Width::b32, Rm::r(d));
    }
}

// Registers by add, sub, and, or, xor or mul into a register, with the instructions the
// general function picks.
void Compiler::op2_registers(Op2 op, Reg dst, Reg a, Reg b, Size size) {
    Encoder e(buffer_);
    const Width w = width_of(size);
    const bool sext = size == Size::bits32_sext;
    const uint8_t d = hw(dst);
    uint8_t s = hw(a);
    uint8_t t = hw(b);
    const bool same = a == b;
    // The destination as the first operand saves a move.
    if (op != Op2::SUB && t == d && !same) {
        std::swap(s, t);
    }
    if (op == Op2::ADD && d != s && t != x86::rsp) {
        // A sum into another register is one lea.
        const Mem sum{s, t, 0, 0};
        if (w == Width::b64) {
            e.lea(d, sum);
        } else {
            e.lea32(d, sum);
            if (sext) {
                e.movsx(Width::b64, d, Width::b32, Rm::r(d));
            }
        }
        return;
    }
    // Built in the destination unless that would overwrite the second operand first.
    const uint8_t work = t != d || same ? d : kTmp;
    if (s != work) {
        e.mov(w, Rm::r(work), s);
    }
    if (op == Op2::MUL) {
        e.imul(w, work, Rm::r(t));
    } else {
        e.alu(alu_of(op), w, Rm::r(work), t);
    }
    if (sext) {
        e.movsx(Width::b64, d, Width::b32, Rm::r(work));
    } else if (work != d) {
        e.mov(Width::b64, Rm::r(d), work);
    }
}

// Registers into memory [base + offset] through the kit's register; everything else goes to
// the general function.
void Compiler::op2_other(Op2 op, Operand dst, Operand a, Operand b, Size size) {
    if (dst.kind != Operand::Kind::mem || a.kind != Operand::Kind::reg || b.kind != Operand::Kind::reg ||
        is_shift(op)) {
        op2_general(op, dst, a, b, size);
        return;
    }
    Encoder e(buffer_);
    const Width w = width_of(size);
    e.mov(w, Rm::r(kTmp), hw(a.base));
    if (op == Op2::MUL) {
        e.imul(w, kTmp, Rm::r(hw(b.base)));
    } else {
        e.alu(alu_of(op), w, Rm::r(kTmp), hw(b.base));
    }
    const Mem to{hw(dst.base), x86::kNoIndex, 0, static_cast<int32_t>(dst.value)};
    if (size == Size::bits32_sext) {
        e.movsx(Width::b64, kTmp, Width::b32, Rm::r(kTmp));
        e.mov(Width::b64, Rm::m(to), kTmp);
    } else {
        e.mov(w, Rm::m(to), kTmp);
    }
}

void Compiler::op2_general(Op2 op, Operand dst, Operand a, Operand b, Size size) {
    const Width w = width_of(size);
    const bool sext = size == Size::bits32_sext;
    const bool is_shift = op == Op2::SHL || op == Op2::LSHR || op == Op2::ASHR || op == Op2::ROTL;
    const bool commutative = op == Op2::ADD || op == Op2::MUL || op == Op2::AND || op == Op2::OR || op == Op2::XOR;

    // An operation that leaves its first operand as it is: a move.
    if (b.is_imm()) {
        const int64_t v = b.value;
        const bool identity = op == Op2::MUL   ? v == 1
                              : op == Op2::AND ? v == -1 || (w == Width::b32 && static_cast<uint32_t>(v) == 0xFFFFFFFFu)
                              : is_shift       ? (v & (w == Width::b64 ? 63 : 31)) == 0
                                               : v == 0;
        if (identity) {
            if (sext && !dst.is_reg()) {
                Encoder e(buffer_);
                load(e, kTmp, a, Width::b32);
                e.movsx(Width::b64, kTmp, Width::b32, Rm::r(kTmp));
                store(e, dst, kTmp, Width::b64);
            } else {
                op1(sext ? Op1::MOV_S32 : w == Width::b32 ? Op1::MOV32 : Op1::MOV, dst, a);
            }
            return;
        }
    }
    // The destination as the first operand saves a move.
    if (commutative && dst.is_reg() && b.is_reg() && hw(b.base) == hw(dst.base) && !a.same_as(b)) {
        std::swap(a, b);
    }

    Encoder e(buffer_);
    const bool variable_count = is_shift && !b.is_imm();

    // A sum into another register is one lea.
    if (op == Op2::ADD && dst.is_reg() && a.is_reg() && hw(dst.base) != hw(a.base) &&
        ((b.is_imm() && fits_i32(b.value)) || (b.is_reg() && hw(b.base) != x86::rsp))) {
        const Mem sum = b.is_imm() ? Mem{hw(a.base), x86::kNoIndex, 0, static_cast<int32_t>(b.value)}
                                   : Mem{hw(a.base), hw(b.base), 0, 0};
        if (w == Width::b32) {
            e.lea32(hw(dst.base), sum);
            if (sext) {
                e.movsx(Width::b64, hw(dst.base), Width::b32, Rm::r(hw(dst.base)));
            }
        } else {
            e.lea(hw(dst.base), sum);
        }
        return;
    }

    // A floating-point second operand is read into the kit's spare register first.
    const bool b_in_spare = b.is_freg() && !is_shift;
    if (b_in_spare) {
        e.movq_from_xmm(w, kAddr, xmm(b.fbase));
    }

    // The register the result is built in: the destination itself when that cannot clobber
    // the second operand (or rcx, which holds a variable shift count).
    uint8_t work = kTmp;
    if (dst.is_reg() && (!uses(b, hw(dst.base)) || (a.same_as(b) && a.is_reg())) &&
        !(variable_count && hw(dst.base) == x86::rcx)) {
        work = hw(dst.base);
    }
    // A 32-bit operation clears the upper half itself, so a register needs no copy onto
    // itself; but a shift by a count that turns out 0 writes nothing.
    if (!(a.is_reg() && hw(a.base) == work && !variable_count)) {
        load(e, work, a, w);
    }

    if (is_shift) {
        x86::Shift kind = x86::Shift::shl;
        switch (op) {
        case Op2::LSHR:
            kind = x86::Shift::shr;
            break;
        case Op2::ASHR:
            kind = x86::Shift::sar;
            break;
        case Op2::ROTL:
            kind = x86::Shift::rol;
            break;
        default:
            break;
        }
        if (b.is_imm()) {
            e.shift_imm(kind, w, Rm::r(work), static_cast<uint8_t>(b.value & (w == Width::b64 ? 63 : 31)));
        } else {
            const bool count_in_rcx = b.is_reg() && hw(b.base) == x86::rcx;
            if (!count_in_rcx) {
                e.mov(Width::b64, Rm::r(kAddr), x86::rcx);
                load(e, x86::rcx, b, Width::b32);
            }
            e.shift_cl(kind, w, Rm::r(work));
            if (!count_in_rcx) {
                e.mov(Width::b64, Rm::r(x86::rcx), kAddr);
            }
        }
    } else {
        x86::Alu alu = x86::Alu::add;
        switch (op) {
        case Op2::SUB:
            alu = x86::Alu::sub;
            break;
        case Op2::AND:
            alu = x86::Alu::and_;
            break;
        case Op2::OR:
            alu = x86::Alu::or_;
            break;
        case Op2::XOR:
            alu = x86::Alu::xor_;
            break;
        default:
            break;
        }
        if (b_in_spare) {
            if (op == Op2::MUL) {
                e.imul(w, work, Rm::r(kAddr));
            } else {
                e.alu(alu, w, Rm::r(work), kAddr);
            }
        } else if (b.is_imm() && (op == Op2::MUL || (w == Width::b64 && !fits_i32(b.value)))) {
            e.mov_imm64(kAddr, static_cast<uint64_t>(b.value));
            if (op == Op2::MUL) {
                e.imul(w, work, Rm::r(kAddr));
            } else {
                e.alu(alu, w, Rm::r(work), kAddr);
            }
        } else if (op == Op2::MUL) {
            e.imul(w, work, to_rm(e, b));
        } else if (op == Op2::AND && b.is_imm() && (b.value == 0xFF || b.value == 0xFFFF)) {
            // The low byte or half zero-extended: shorter than an and with a 32-bit immediate.
            e.movzx(Width::b32, work, b.value == 0xFF ? Width::b8 : Width::b16, Rm::r(work));
        } else if (b.is_imm()) {
            e.alu_imm(alu, w, Rm::r(work), static_cast<int32_t>(b.value));
        } else if (b.is_reg()) {
            e.alu(alu, w, Rm::r(work), hw(b.base));
        } else {
            e.alu(alu, w, work, Rm::m(to_mem(e, b)));
        }
    }

    if (sext) {
        const uint8_t to = dst.is_reg() ? hw(dst.base) : work;
        e.movsx(Width::b64, to, Width::b32, Rm::r(work));
        if (!dst.is_reg()) {
            store(e, dst, work, Width::b64);
        }
    } else if (!dst.is_reg() || hw(dst.base) != work) {
        store(e, dst, work, dst.is_reg() ? Width::b64 : w);
    }
}

// A register with an immediate, a register or memory: one instruction.
void Compiler::compare_register(Reg a, Operand b, Size size) {
    Encoder e(buffer_);
    const Width w = width_of(size);
    const uint8_t r = hw(a);
    if (b.kind == Operand::Kind::imm && (w == Width::b32 || fits_i32(b.value))) {
        if (b.value == 0) {
            // The same flags as a compare with 0, one byte shorter.
            e.test(w, Rm::r(r), r);
        } else {
            e.alu_imm(x86::Alu::cmp, w, Rm::r(r), static_cast<int32_t>(b.value));
        }
    } else if (b.kind == Operand::Kind::reg) {
        e.alu(x86::Alu::cmp, w, Rm::r(r), hw(b.base));
    } else if (plain_mem_kind(b.kind)) {
        e.alu(x86::Alu::cmp, w, r, Rm::m(plain_mem(b)));
    } else {
        compare_general(jit::reg(a), b, size);
    }
}

void Compiler::compare_general(Operand a, Operand b, Size size) {
    Encoder e(buffer_);
    const Width w = width_of(size);
    Rm lhs = Rm::r(kTmp);
    if (a.is_imm() || a.is_freg() || a.kind == Operand::Kind::mem_abs) {
        load(e, kTmp, a, w);
    } else {
        lhs = to_rm(e, a);
    }
    if (b.is_imm() && b.value == 0 && lhs.is_reg) {
        // The same flags as a compare with 0, one byte shorter.
        e.test(w, lhs, lhs.reg);
    } else if (b.is_imm() && (w == Width::b32 || fits_i32(b.value))) {
        e.alu_imm(x86::Alu::cmp, w, lhs, static_cast<int32_t>(b.value));
    } else if (b.is_reg()) {
        e.alu(x86::Alu::cmp, w, lhs, hw(b.base));
    } else if (lhs.is_reg && (b.kind == Operand::Kind::mem || b.kind == Operand::Kind::mem_index)) {
        e.alu(x86::Alu::cmp, w, lhs.reg, Rm::m(to_mem(e, b)));
    } else {
        load(e, kAddr, b, w);
        e.alu(x86::Alu::cmp, w, lhs, kAddr);
    }
}

void Compiler::compare_sum(Reg base, int32_t offset, int32_t value) {
    Encoder e(buffer_);
    e.lea(kTmp, Mem{hw(base), x86::kNoIndex, 0, offset});
    e.alu_imm(x86::Alu::cmp, Width::b64, Rm::r(kTmp), value);
}

void Compiler::compare_with_sign_extended_word(Reg r) {
    Encoder e(buffer_);
    e.movsx(Width::b64, kTmp, Width::b32, Rm::r(hw(r)));
    e.alu(x86::Alu::cmp, Width::b64, Rm::r(hw(r)), kTmp);
}

void Compiler::test(Operand a, Operand b, Size size) {
    Encoder e(buffer_);
    const Width w = width_of(size);
    Rm lhs = Rm::r(kTmp);
    if (a.is_imm() || a.is_freg() || a.kind == Operand::Kind::mem_abs) {
        load(e, kTmp, a, w);
    } else {
        lhs = to_rm(e, a);
    }
    if (b.is_imm() && (w == Width::b32 || fits_i32(b.value))) {
        e.test_imm(w, lhs, static_cast<int32_t>(b.value));
    } else if (b.is_reg()) {
        e.test(w, lhs, hw(b.base));
    } else {
        load(e, kAddr, b, w);
        e.test(w, lhs, kAddr);
    }
}

void Compiler::set_if(Cond cond, Operand dst) {
    Encoder e(buffer_);
    const uint8_t r = dst.is_reg() ? hw(dst.base) : kTmp;
    e.setcc(cc_of(cond), Rm::r(r));
    e.movzx(Width::b32, r, Width::b8, Rm::r(r));
    if (!dst.is_reg()) {
        store(e, dst, r, Width::b64);
    }
}

void Compiler::select(Cond cond, Reg dst, Operand src, Size size) {
    Encoder e(buffer_);
    const Width w = width_of(size);
    if (src.is_imm()) {
        e.mov_imm64(kTmp, static_cast<uint64_t>(src.value)); // a move leaves the flags alone
        e.cmovcc(cc_of(cond), w, hw(dst), Rm::r(kTmp));
    } else {
        e.cmovcc(cc_of(cond), w, hw(dst), to_rm(e, src));
    }
}

void Compiler::fop1(FOp1 op, Operand dst, Operand src, Precision precision) {
    Encoder e(buffer_);
    const bool is_double = precision == Precision::double_;
    switch (op) {
    case FOp1::MOV:
        if (dst.is_freg() && (src.is_freg() || is_double)) {
            fload(e, xmm(dst.fbase), src, is_double);
        } else if (src.is_freg()) {
            fstore(e, dst, xmm(src.fbase), is_double);
        } else {
            fload(e, kFtmp, src, is_double);
            fstore(e, dst, kFtmp, is_double);
        }
        return;
    case FOp1::NEG:
    case FOp1::ABS: {
        fload(e, kFtmp, src, is_double);
        const bool neg = op == FOp1::NEG;
        if (is_double) {
            e.mov_imm64(kTmp, neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull);
            e.movq_to_xmm(Width::b64, kFmask, kTmp);
        } else {
            e.mov_imm64(kTmp, neg ? 0x80000000u : 0x7FFFFFFFu);
            e.movq_to_xmm(Width::b32, kFmask, kTmp);
        }
        if (neg) {
            e.xorp(is_double, kFtmp, kFmask);
        } else {
            e.andp(is_double, kFtmp, kFmask);
        }
        fstore(e, dst, kFtmp, is_double);
        return;
    }
    case FOp1::CONV_FROM_OTHER:
        e.cvts2s(is_double, kFtmp, to_rm(e, src));
        fstore(e, dst, kFtmp, is_double);
        return;
    case FOp1::FROM_S32:
    case FOp1::FROM_S64: {
        const Width w = op == FOp1::FROM_S32 ? Width::b32 : Width::b64;
        Rm from = Rm::r(kTmp);
        if (src.is_imm() || src.is_freg()) {
            load(e, kTmp, src, w);
        } else {
            from = to_rm(e, src);
        }
        e.cvtsi2s(is_double, w, kFtmp, from);
        fstore(e, dst, kFtmp, is_double);
        return;
    }
    case FOp1::TO_S32:
    case FOp1::TO_S64: {
        const Width w = op == FOp1::TO_S32 ? Width::b32 : Width::b64;
        e.cvtts2si(is_double, w, kTmp, to_rm(e, src));
        store(e, dst, kTmp, dst.is_reg() ? Width::b64 : w);
        return;
    }
    }
}

void Compiler::fop2(FOp2 op, Operand dst, Operand a, Operand b, Precision precision) {
    Encoder e(buffer_);
    const bool is_double = precision == Precision::double_;
    x86::SseArith arith = x86::SseArith::add;
    switch (op) {
    case FOp2::ADD:
        break;
    case FOp2::SUB:
        arith = x86::SseArith::sub;
        break;
    case FOp2::MUL:
        arith = x86::SseArith::mul;
        break;
    case FOp2::DIV:
        arith = x86::SseArith::div;
        break;
    }
    // In place when the destination register is the first operand (a single's operation
    // keeps the register's other bits); a double may be built in its destination whenever
    // that does not overwrite the second operand.
    uint8_t work = kFtmp;
    const bool b_is_dst = b.is_freg() && dst.is_freg() && b.fbase == dst.fbase;
    if (dst.is_freg() && a.is_freg() && a.fbase == dst.fbase) {
        work = xmm(dst.fbase);
    } else if (dst.is_freg() && !b_is_dst && (is_double || a.is_freg())) {
        // A single moved register to register keeps the destination's other bits.
        work = xmm(dst.fbase);
        if (!is_double) {
            e.movss(work, Rm::r(xmm(a.fbase)));
        }
    }
    if (is_double || work == kFtmp) {
        fload(e, work, a, is_double);
    }
    e.sse_arith(arith, is_double, work, to_rm(e, b));
    fstore(e, dst, work, is_double);
}

void Compiler::fcompare_set(FCond cond, Operand dst, Operand a, Operand b, Precision precision) {
    Encoder e(buffer_);
    const bool is_double = precision == Precision::double_;
    // ucomis sets CF, ZF and PF together for unordered operands, so "above" and "above or
    // equal" of the swapped comparison are false for NaNs; equality also needs PF clear.
    if (cond >= FCond::UNORDERED) {
        // ucomis a, b: PF alone marks unordered; ZF and CF are also set then, so "equal",
        // "below" and "below or equal" include the unordered case.
        fload(e, kFtmp, a, is_double);
        e.ucomis(is_double, kFtmp, to_rm(e, b));
        const Cc cc = cond == FCond::UNORDERED            ? Cc::p
                      : cond == FCond::UNORDERED_OR_EQUAL ? Cc::e
                      : cond == FCond::UNORDERED_OR_LESS  ? Cc::b
                                                          : Cc::be;
        e.setcc(cc, Rm::r(kTmp));
    } else if (cond == FCond::EQUAL) {
        fload(e, kFtmp, a, is_double);
        e.ucomis(is_double, kFtmp, to_rm(e, b));
        e.setcc(Cc::e, Rm::r(kTmp));
        e.setcc(Cc::np, Rm::r(kAddr));
        e.alu(x86::Alu::and_, Width::b8, Rm::r(kTmp), kAddr);
    } else {
        fload(e, kFtmp, b, is_double);
        e.ucomis(is_double, kFtmp, to_rm(e, a));
        e.setcc(cond == FCond::LESS ? Cc::a : Cc::ae, Rm::r(kTmp));
    }
    e.movzx(Width::b32, kTmp, Width::b8, Rm::r(kTmp));
    store(e, dst, kTmp, Width::b64);
}

Jump Compiler::jump() {
    Encoder e(buffer_);
    return add_jump(e.jmp_rel32(), JumpKind::jmp);
}

Jump Compiler::jump_if(Cond cond) {
    Encoder e(buffer_);
    return add_jump(e.jcc_rel32(cc_of(cond)), JumpKind::jcc);
}

void Compiler::ijump(Operand target) {
    Encoder e(buffer_);
    if (target.is_imm()) {
        e.mov_imm64(kTmp, static_cast<uint64_t>(target.value));
        e.jmp(Rm::r(kTmp));
    } else {
        e.jmp(to_rm(e, target));
    }
}

void Compiler::realign_before_call(Operand& target) {
    const int32_t below = (calls_realign_ ? 8 : 0) + kShadowSpace;
    if (below == 0) {
        return;
    }
    Encoder e(buffer_);
    e.alu_imm(x86::Alu::sub, Width::b64, Rm::r(x86::rsp), below);
    if ((target.kind == Operand::Kind::mem || target.kind == Operand::Kind::mem_index) && target.base == Reg::SP) {
        target.value += below;
    }
}

void Compiler::realign_after_call() {
    const int32_t below = (calls_realign_ ? 8 : 0) + kShadowSpace;
    if (below != 0) {
        Encoder e(buffer_);
        e.alu_imm(x86::Alu::add, Width::b64, Rm::r(x86::rsp), below);
    }
}

Jump Compiler::call_with_displacement(CallArgs args, JumpKind kind) {
    Operand none = imm(0);
    realign_before_call(none);
    Jump jump;
    {
        Encoder e(buffer_);
        pass_args(e, args);
        jump = add_jump(kind == JumpKind::call ? e.call_rel32() : e.call_rip_rel32(), kind);
    }
    realign_after_call();
    return jump;
}

Jump Compiler::call(CallArgs args) {
    return call_with_displacement(args, JumpKind::call);
}

void Compiler::icall(CallArgs args, Operand target) {
    realign_before_call(target);
    {
        Encoder e(buffer_);
        pass_args(e, args);
        if (target.is_imm()) {
            e.mov_imm64(kTmp, static_cast<uint64_t>(target.value));
            e.call(Rm::r(kTmp));
        } else {
            e.call(to_rm(e, target));
        }
    }
    realign_after_call();
}

Jump Compiler::rewritable_call(CallArgs args, uintptr_t initial_target) {
    // The target lives in a slot after the code (see generate_code).
    const Jump jump = call_with_displacement(args, JumpKind::rewritable);
    jumps_[jump.id].target = static_cast<uint32_t>(rewritables_.size());
    rewritables_.push_back({initial_target, 0, jump.id});
    return jump;
}

void Compiler::tail_call(CallArgs args, Operand target) {
    Encoder e(buffer_);
    pass_args(e, args);
    if (target.is_imm()) {
        e.mov_imm64(kTmp, static_cast<uint64_t>(target.value));
    } else {
        load(e, kTmp, target, Width::b64);
    }
    emit_epilogue_and(true);
}

void Compiler::fill_nops(std::size_t offset, std::size_t length) {
    // The recommended multi-byte no-operation forms, one to nine bytes long.
    static constexpr uint8_t kNops[9][9] = {
        {0x90},
        {0x66, 0x90},
        {0x0F, 0x1F, 0x00},
        {0x0F, 0x1F, 0x40, 0x00},
        {0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
        {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    uint8_t* at = buffer_.data() + offset;
    while (length > 0) {
        const std::size_t n = length < 9 ? length : 9;
        std::memcpy(at, kNops[n - 1], n);
        at += n;
        length -= n;
    }
}

void Compiler::keep_room_after(Label label, std::size_t bytes) {
    const LabelRecord& from = labels_[label.id];
    // Each jump emitted since may lose up to kJccLength - kShortLength bytes.
    const std::size_t shrink = (jumps_.size() - from.jumps_before) * 4;
    const std::size_t have = buffer_.size() - from.offset;
    static constexpr uint8_t kInt3[16] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
                                          0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    for (std::size_t n = have < bytes + shrink ? bytes + shrink - have : 0; n > 0;) {
        const std::size_t k = n < sizeof kInt3 ? n : sizeof kInt3;
        buffer_.append(kInt3, k);
        n -= k;
    }
}

namespace {

// Lengths of a jump's forms, and the opcodes of the short ones.
constexpr uint32_t kJmpLength = 5;
constexpr uint32_t kJccLength = 6;
constexpr uint32_t kShortLength = 2;
constexpr uint8_t kJmp8 = 0xEB;
constexpr uint8_t kJcc8 = 0x70; // | condition code
// Passes that shorten jumps brought into reach by jumps shortened in the pass before; more
// than two rarely finds anything.
constexpr int kShortenPasses = 4;

bool fits_i8(int64_t v) {
    return v >= -128 && v <= 127;
}

} // namespace

bool Compiler::place_jumps() {
    // Shortening a jump only ever brings code closer together, so a jump whose target is in
    // reach stays in reach whatever else is shortened, and the decisions can be made in any
    // layout that some of them lead to. The first pass decides every jump: a jump back in the
    // layout of the pass so far, a jump forward with every later jump long. It keeps the jumps
    // that only shorter jumps between them and their target could bring into reach; the
    // passes after it look at those alone, each in the layout the pass before left.
    const std::size_t n = jumps_.size();
    std::vector<uint32_t> removed(n + 1, 0); // removed[i]: bytes taken out before jump i
    std::vector<uint8_t> saving(n, 0);
    std::vector<uint32_t> maybe; // jumps still long that might come into reach
    // Displacement of jump i's short form (from its end to its target) in the layout given
    // by `removed`, and how much shorter jumps between could still bring it in.
    const auto distance = [&](std::size_t i, int64_t& slack) {
        const JumpRecord& j = jumps_[i];
        const LabelRecord& label = labels_[j.target];
        const int64_t end = j.field + 4; // of the long form
        const int64_t length = j.kind == JumpKind::jmp ? kJmpLength : kJccLength;
        if (label.jumps_before > i) {
            slack = 4 * static_cast<int64_t>(label.jumps_before - i - 1);
            return static_cast<int64_t>(label.offset) - end -
                   (static_cast<int64_t>(removed[label.jumps_before]) - removed[i + 1]);
        }
        slack = 4 * static_cast<int64_t>(i - label.jumps_before);
        return static_cast<int64_t>(label.offset) - (end - length + kShortLength) +
               (static_cast<int64_t>(removed[i]) - removed[label.jumps_before]);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const JumpKind kind = jumps_[i].kind;
        if (kind != JumpKind::rewritable && jumps_[i].target == UINT32_MAX) {
            return false; // never bound
        }
        if (kind == JumpKind::jmp || kind == JumpKind::jcc) {
            int64_t slack = 0;
            const int64_t d = distance(i, slack);
            if (fits_i8(d)) {
                saving[i] = static_cast<uint8_t>((kind == JumpKind::jmp ? kJmpLength : kJccLength) - kShortLength);
            } else if (d - slack <= 127 && d + slack >= -128) {
                maybe.push_back(static_cast<uint32_t>(i));
            }
        }
        removed[i + 1] = removed[i] + saving[i];
    }
    for (int pass = 1; pass < kShortenPasses && !maybe.empty() && removed[n] != 0; ++pass) {
        bool changed = false;
        std::size_t kept = 0;
        for (const uint32_t i : maybe) {
            int64_t slack = 0;
            if (fits_i8(distance(i, slack))) {
                saving[i] =
                    static_cast<uint8_t>((jumps_[i].kind == JumpKind::jmp ? kJmpLength : kJccLength) - kShortLength);
                changed = true;
            } else {
                maybe[kept++] = i;
            }
        }
        maybe.resize(kept);
        if (!changed) {
            break;
        }
        for (std::size_t i = 0; i < n; ++i) {
            removed[i + 1] = removed[i] + saving[i];
        }
    }

    // The labels where they end up, then the code closed up front to back (what is written
    // never passes what is still to be read) and each jump's displacement written: a long
    // one into its bytes before they move, at their old place, which nothing has written yet.
    for (LabelRecord& label : labels_) {
        label.offset -= removed[label.jumps_before];
    }
    uint8_t* code = buffer_.data();
    uint32_t read = 0;
    uint32_t write = 0;
    for (std::size_t i = 0; i < n; ++i) {
        JumpRecord& j = jumps_[i];
        if (saving[i] == 0) {
            const uint32_t field = j.field - removed[i];
            if (j.kind != JumpKind::rewritable) {
                const auto displacement = static_cast<int32_t>(static_cast<int64_t>(labels_[j.target].offset) -
                                                               (static_cast<int64_t>(field) + 4));
                std::memcpy(code + j.field, &displacement, 4);
            }
            j.field = field;
            continue;
        }
        const bool is_jmp = j.kind == JumpKind::jmp;
        const uint32_t start = j.field + 4 - (is_jmp ? kJmpLength : kJccLength);
        const uint8_t opcode = is_jmp ? kJmp8 : static_cast<uint8_t>(kJcc8 | (code[j.field - 1] & 0x0F));
        std::memmove(code + write, code + read, start - read);
        write += start - read;
        code[write] = opcode;
        code[write + 1] = static_cast<uint8_t>(
            static_cast<int8_t>(static_cast<int64_t>(labels_[j.target].offset) - (write + kShortLength)));
        j.field = write + 1;
        j.kind = is_jmp ? JumpKind::jmp8 : JumpKind::jcc8;
        write += kShortLength;
        read = start + (is_jmp ? kJmpLength : kJccLength);
    }
    if (read != write) {
        const auto size = static_cast<uint32_t>(buffer_.size());
        std::memmove(code + write, code + read, size - read);
        buffer_.truncate(write + (size - read));
    }
    for (detail::CfiFrame& frame : frames_) {
        frame.start -= removed[frame.jumps_before];
    }
    for (detail::CfiEpilogue& epilogue : epilogues_) {
        epilogue.start -= removed[epilogue.jumps_before];
        epilogue.end -= removed[epilogue.jumps_before];
    }
    return true;
}

void* Compiler::generate_code() {
    if (!place_jumps()) {
        return nullptr;
    }
    const auto code_end = static_cast<uint32_t>(buffer_.size());

    // The targets of rewritable calls: aligned slots after the code.
    if (!rewritables_.empty()) {
        while (buffer_.size() % 8 != 0) {
            buffer_.push_back(0xCC);
        }
        for (Rewritable& r : rewritables_) {
            r.slot = static_cast<uint32_t>(buffer_.size());
            uint8_t piece[CodeBuffer::kMaxPiece] = {};
            std::memcpy(piece, &r.initial_target, 8);
            buffer_.append_piece(piece, 8);
            buffer_.keep_room();
        }
    }

    for (const Rewritable& r : rewritables_) {
        const uint32_t field = jumps_[r.jump].field;
        const auto displacement =
            static_cast<int32_t>(static_cast<int64_t>(r.slot) - (static_cast<int64_t>(field) + 4));
        std::memcpy(buffer_.data() + field, &displacement, 4);
    }

    // The code already sits in its executable memory: the buffer is its writable view.
    if (buffer_.size() == 0) {
        buffer_.push_back(0xCC); // an empty block still needs memory for its header
    }
    const std::size_t size = buffer_.size();
#if defined(_WIN32)
    // The unwind tables go after the code in the same block: the system takes their
    // addresses as 32-bit offsets from the code.
    while (buffer_.size() % 4 != 0) {
        buffer_.push_back(0xCC);
    }
    const auto unwind_table = static_cast<uint32_t>(buffer_.size());
    const std::vector<uint8_t> unwind_data = detail::windows_unwind_data(code_end, frames_, kCfiSaved, unwind_table);
    buffer_.append(unwind_data.data(), unwind_data.size());
#endif
    const platform::CodeMemory memory = buffer_.take_memory();
    uint8_t* code = memory.executable + kHeaderSize;
    // Every jump is in place: their records go before the unwind records are made, which
    // would otherwise come on top of them at the batch's peak of memory.
    std::vector<JumpRecord>().swap(jumps_);

#if defined(_WIN32)
    void* unwind = detail::register_function_table(reinterpret_cast<uintptr_t>(code), code + unwind_table,
                                                   static_cast<uint32_t>(frames_.size()));
#else
    void* unwind =
        detail::register_eh_frame(reinterpret_cast<uintptr_t>(code), code_end, frames_, epilogues_, kCfiSaved);
#endif

    const BlockHeader header{memory.writable, memory.executable, memory.size, unwind};
    std::memcpy(memory.writable, &header, sizeof(header));
    code_ = code;
    executable_offset_ = memory.executable_offset();
    code_size_ = size;
    return code;
}

uintptr_t Compiler::label_addr(Label label) const {
    return reinterpret_cast<uintptr_t>(code_) + labels_[label.id].offset;
}

uintptr_t Compiler::jump_addr(Jump jump) const {
    // The rewritable calls are kept in the order they were made.
    const auto call = std::lower_bound(rewritables_.begin(), rewritables_.end(), jump.id,
                                       [](const Rewritable& r, uint32_t id) { return r.jump < id; });
    assert(call != rewritables_.end() && call->jump == jump.id && "jump_addr of a jump that is not rewritable");
    return reinterpret_cast<uintptr_t>(code_) + call->slot;
}

void free_code(void* code) {
    if (code == nullptr) {
        return;
    }
    BlockHeader header;
    std::memcpy(&header, static_cast<uint8_t*>(code) - kHeaderSize, sizeof(header));
#if defined(_WIN32)
    detail::deregister_function_table(header.unwind);
#else
    detail::deregister_eh_frame(static_cast<uint8_t*>(header.unwind));
#endif
    platform::release_code_memory({header.writable, header.executable, header.size});
}

void set_jump_addr(uintptr_t address, uintptr_t new_target, intptr_t executable_offset) {
    auto* field = reinterpret_cast<uint64_t*>(address - static_cast<uintptr_t>(executable_offset));
    __atomic_store_n(field, static_cast<uint64_t>(new_target), __ATOMIC_RELEASE);
}

} // namespace jit
