// The data operations of the native-code generator: integer and floating-point arithmetic,
// compares, conversions, guest-memory loads and stores (with relocated immediates, address
// translation and the unaligned forms), multiply and divide.
//
// Every operation reads and writes its operands where the register cache keeps them (host
// registers or context slots) and uses only R0-R3 and FR0 as temporaries. Guest memory is
// reached at S0 + sign-extended address; RDRAM holds 32-bit words in host order, so a
// doubleword is the two words swapped (a 32-bit rotation), a halfword sits at address XOR 2
// and a byte at address XOR 3.
#include "N64Plixo/live_generator.h"

#include "N64Plixo/live_runtime.h"
#include "live_generator_state.h"
#include "operand_kinds.h"
#include "register_cache.h"

#include <cmath>

namespace N64Plixo {

using jit::freg;
using jit::imm;
using jit::mem;
using jit::Op1;
using jit::Op2;
using jit::Operand;
using jit::R0;
using jit::R1;
using jit::R2;
using jit::R3;
using jit::reg;
using jit::S0;
using jit::S1;
using jit::SP;
using B = BinaryOpKind;
using U = UnaryOpKind;

namespace {

// The registers the translation stub keeps around the translator call: every scratch
// register but R0 (the address) and every floating-point register, since any of them may
// hold an operand of the access or a guest register.
constexpr jit::Reg kStubKeptRegs[] = {R1, R2, R3, jit::R4, jit::R5, jit::R6};
constexpr int32_t kStubLocalSize = 8 * (6 + jit::kFloatCount);

// The low word of a register kept as its low word (whose value is that word sign-extended)
// minus 0x80000000 lies in KSEG0 when it is below 0x20000000.
constexpr int32_t kKseg0Offset = INT32_MIN;
constexpr int64_t kKseg0Size = int64_t{1} << 29;

bool is_kseg0(int64_t address) {
    return static_cast<uint64_t>(address) - 0xFFFFFFFF80000000ull < 0x20000000ull;
}

bool fits_i32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Bit n for operand kind n, and for a wrap (a unary kind) n: sets of them tested at once.
constexpr uint32_t operand_bit(OperandKind kind) {
    return uint32_t{1} << static_cast<uint32_t>(kind);
}
constexpr uint64_t wrap_bit(UnaryOpKind wrap) {
    return uint64_t{1} << static_cast<uint32_t>(wrap);
}
static_assert(static_cast<uint32_t>(OperandKind::Zero) < 32 && static_cast<uint32_t>(U::ROUND_EVEN_L_D) < 64);
constexpr uint32_t kU32lKinds =
    operand_bit(OperandKind::FdU32L) | operand_bit(OperandKind::FsU32L) | operand_bit(OperandKind::FtU32L);
// The wraps the binary operations' code handles, of the first operand and of the second.
constexpr uint64_t kFirstWraps = wrap_bit(U::NONE) | wrap_bit(U::U32) | wrap_bit(U::SIGNED) | wrap_bit(U::UNSIGNED);
constexpr uint64_t kSecondWraps =
    wrap_bit(U::NONE) | wrap_bit(U::SIGNED) | wrap_bit(U::UNSIGNED) | wrap_bit(U::MASK5) | wrap_bit(U::MASK6);

bool is_immediate(OperandKind kind) {
    return kind == OperandKind::ImmS16 || kind == OperandKind::ImmU16;
}

template <typename F> int64_t address_of(F* function) {
    return reinterpret_cast<int64_t>(reinterpret_cast<void*>(function));
}

// The run-time conversion for the kinds that round in a mode of their own (or the current
// one): its address and whether it reads a double and returns a 64-bit integer.
struct RoundingFunction {
    int64_t address = 0;
    bool from_double = false;
    bool to_long = false;
};

RoundingFunction rounding_function(UnaryOpKind op) {
    switch (op) {
    case U::CVT_W_S:
        return {address_of(&live_cvt_w_s), false, false};
    case U::CVT_W_D:
        return {address_of(&live_cvt_w_d), true, false};
    case U::CVT_L_S:
        return {address_of(&live_cvt_l_s), false, true};
    case U::CVT_L_D:
        return {address_of(&live_cvt_l_d), true, true};
    case U::ROUND_W_S:
        return {address_of(&live_round_w_s), false, false};
    case U::ROUND_W_D:
        return {address_of(&live_round_w_d), true, false};
    case U::ROUND_L_S:
        return {address_of(&live_round_l_s), false, true};
    case U::ROUND_L_D:
        return {address_of(&live_round_l_d), true, true};
    case U::ROUND_EVEN_W_S:
        return {address_of(&live_round_even_w_s), false, false};
    case U::ROUND_EVEN_W_D:
        return {address_of(&live_round_even_w_d), true, false};
    case U::ROUND_EVEN_L_S:
        return {address_of(&live_round_even_l_s), false, true};
    case U::ROUND_EVEN_L_D:
        return {address_of(&live_round_even_l_d), true, true};
    case U::CEIL_W_S:
        return {address_of(&live_ceil_w_s), false, false};
    case U::CEIL_W_D:
        return {address_of(&live_ceil_w_d), true, false};
    case U::CEIL_L_S:
        return {address_of(&live_ceil_l_s), false, true};
    case U::CEIL_L_D:
        return {address_of(&live_ceil_l_d), true, true};
    case U::FLOOR_W_S:
        return {address_of(&live_floor_w_s), false, false};
    case U::FLOOR_W_D:
        return {address_of(&live_floor_w_d), true, false};
    case U::FLOOR_L_S:
        return {address_of(&live_floor_l_s), false, true};
    case U::FLOOR_L_D:
        return {address_of(&live_floor_l_d), true, true};
    default:
        return {};
    }
}

float call_sqrtf(float value) {
    return std::sqrt(value);
}
double call_sqrt(double value) {
    return std::sqrt(value);
}

} // namespace

void LiveGenerator::load_reloc_address(jit::Reg t, const DecodedInstruction& instr) {
    load_section_address(t, instr.reloc_reference ? setup_.reference_section_addresses : setup_.section_addresses,
                         instr.reloc_section);
    if (instr.reloc_offset != 0) {
        compiler_->op2(Op2::ADD, reg(t), reg(t), imm(static_cast<int64_t>(instr.reloc_offset)));
    }
}

void LiveGenerator::emit_address_translation() {
    if (setup_.address_translator == nullptr) {
        return;
    }
    // A KSEG0 address goes straight through (kKseg0CheckBias); anything else goes through the
    // translator, out of line: it is rare.
    compiler_->compare_sum(R0, kKseg0CheckBias, kKseg0CheckLowest);
    const jit::Jump outside = compiler_->jump_if(jit::Cond::LESS);
    state_->cold_paths.push_back(LiveGeneratorState::ColdPath::to(LiveGeneratorState::ColdPath::Kind::translation,
                                                                  outside, compiler_->emit_label()));
}

void LiveGenerator::emit_address_translation_stub() {
    if (state_->translation_calls.empty()) {
        return;
    }
    const jit::Label stub = compiler_->emit_label();
    for (const jit::Jump call : state_->translation_calls) {
        compiler_->set_label(call, stub);
    }
    state_->translation_calls.clear();
    compiler_->enter({.args = 0,
                      .args_in_scratch = true,
                      .scratches = 7,
                      .fscratches = jit::kFloatCount,
                      .saveds = 0,
                      .local_size = kStubLocalSize});
    int32_t slot = 0;
    for (const jit::Reg r : kStubKeptRegs) {
        compiler_->op1(Op1::MOV, mem(SP, slot), reg(r));
        slot += 8;
    }
    for (int f = 0; f < jit::kFloatCount; ++f) {
        compiler_->op1(Op1::MOV, mem(SP, slot), freg(static_cast<jit::FReg>(f)));
        slot += 8;
    }
    compiler_->icall({1}, imm(address_of(setup_.address_translator)));
    slot = 0;
    for (const jit::Reg r : kStubKeptRegs) {
        compiler_->op1(Op1::MOV, reg(r), mem(SP, slot));
        slot += 8;
    }
    for (int f = 0; f < jit::kFloatCount; ++f) {
        compiler_->op1(Op1::MOV, freg(static_cast<jit::FReg>(f)), mem(SP, slot));
        slot += 8;
    }
    compiler_->return_void(); // the translated address stays in R0
}

void LiveGenerator::emit_error_stubs() {
    LiveGeneratorState& s = *state_;
    if (s.error_names.empty()) {
        return;
    }
    s.error_table = std::make_unique<uintptr_t[]>(s.error_names.size());
    for (std::size_t i = 0; i < s.error_names.size(); ++i) {
        s.error_table[i] = reinterpret_cast<uintptr_t>(s.error_names[i]);
    }
    s.error_names.clear();
    // R0 holds what the report's address is made from (adding `bias`), R1 the position of
    // the function's name in the table.
    const auto stub = [&](std::vector<jit::Jump>& entries, int64_t report, int32_t bias) {
        if (entries.empty()) {
            return;
        }
        const jit::Label entry = compiler_->emit_label();
        for (const jit::Jump jump : entries) {
            compiler_->set_label(jump, entry);
        }
        entries.clear();
        compiler_->enter(
            {.args = 0, .args_in_scratch = true, .scratches = 3, .fscratches = 0, .saveds = 0, .local_size = 0});
        compiler_->op2(Op2::ADD, reg(R2), reg(R0), imm(bias));
        compiler_->op2(Op2::SHL, reg(R1), reg(R1), imm(3));
        compiler_->op2(Op2::ADD, reg(R1), reg(R1), imm(reinterpret_cast<int64_t>(s.error_table.get())));
        compiler_->op1(Op1::MOV_P, reg(R0), mem(R1, 0));
        compiler_->op1(Op1::MOV, reg(R1), reg(R2));
        compiler_->icall({2}, imm(report));
        compiler_->return_void(); // not reached: the report ends the process
    };
    // A failed stack check left sp + kStackCheckBias in R0.
    stub(s.stack_error_calls, address_of(&stack_outside_kseg0), -kStackCheckBias);
    stub(s.address_error_jumps, address_of(&address_outside_guest_space), 0);
}

[[gnu::always_inline]] inline bool LiveGenerator::stack_access(const DecodedInstruction& instr, bool relocated,
                                                               Operand offset) const {
    return setup_.address_translator != nullptr && instr.rs == LiveGeneratorState::kStackPointer && !relocated &&
           offset.is_imm() && offset.value >= 0 && offset.value <= kStackCheckSpan;
}

[[gnu::always_inline]] inline bool LiveGenerator::address_known_now(Operand base, Operand offset, bool relocated,
                                                                    int64_t& address) const {
    if (relocated || !base.is_imm() || !offset.is_imm()) {
        return false;
    }
    address = static_cast<int64_t>(static_cast<uint64_t>(base.value) + static_cast<uint64_t>(offset.value));
    // A KSEG0 address (or any, without a translator) needs neither the check nor a register.
    return fits_i32(address) && (setup_.address_translator == nullptr || is_kseg0(address));
}

void LiveGenerator::load_guest_address(Operand base, Operand offset, bool relocated, const DecodedInstruction& instr) {
    int64_t address = 0;
    if (address_known_now(base, offset, relocated, address)) {
        compiler_->op1(Op1::MOV, reg(R0), imm(address));
        return;
    }
    if (relocated) {
        // The low half of the relocated address, read when the code runs, stands in for the
        // instruction's own offset.
        load_reloc_address(R0, instr);
        compiler_->op1(Op1::MOV_S16, reg(R0), reg(R0));
        compiler_->op2(Op2::ADD, reg(R0), reg(R0), base);
    } else {
        compiler_->op2(Op2::ADD, reg(R0), base, offset);
    }
    emit_address_translation();
}

void LiveGenerator::emit_memory_access(Operand base, Operand offset, bool relocated, const DecodedInstruction& instr,
                                       int32_t xor_bits, const MemoryAccess& access) {
    const auto make = [&](Operand at) {
        if (!access.store) {
            compiler_->op1(access.op, access.value, at);
        } else if (access.rotate) {
            compiler_->op2(Op2::ROTL, at, access.value, imm(32));
        } else {
            compiler_->op1(access.op, at, access.value);
        }
    };
    int64_t address = 0;
    if (address_known_now(base, offset, relocated, address)) {
        make(mem(S0, static_cast<int32_t>(address ^ xor_bits)));
        return;
    }
    if (!base.is_imm() && stack_access(instr, relocated, offset)) {
        // sp + 0 to sp + 0x7FFF lies in KSEG0 once sp has passed one check: accesses through
        // sp until it changes need neither a check of their own nor a cold path.
        if (!state_->stack_checked) {
            compiler_->op2(Op2::ADD, reg(R0), base, imm(kStackCheckBias));
            state_->stack_errors.push_back(compiler_->cmp_jump(jit::Cond::LESS, reg(R0), imm(kStackCheckLowest)));
            state_->stack_checked = true;
        }
        if (xor_bits == 0) {
            jit::Reg at = R0;
            if (base.is_reg()) {
                at = base.base;
            } else {
                compiler_->op1(Op1::MOV, reg(R0), base);
            }
            make(mem(S0, at, 0, static_cast<int32_t>(offset.value)));
        } else {
            // The byte or half lies in the same word as sp + offset.
            compiler_->op2(Op2::ADD, reg(R0), base, offset);
            compiler_->op2(Op2::XOR, reg(R0), reg(R0), imm(xor_bits));
            make(mem(S0, R0, 0));
        }
        return;
    }
    if (!relocated && offset.is_imm() && setup_.address_translator == nullptr && xor_bits == 0) {
        // A word or doubleword at base + offset is reached through the base register itself.
        jit::Reg at = R0;
        if (base.is_reg()) {
            at = base.base;
        } else {
            compiler_->op1(Op1::MOV, reg(R0), base);
        }
        make(mem(S0, at, 0, static_cast<int32_t>(offset.value)));
        return;
    }
    if (!relocated && offset.is_imm() && setup_.address_translator != nullptr && !base.is_imm() &&
        !(base.is_reg() && base.base == R0)) {
        // One add into R0 and one compare and jump, which the processor fuses. A word in a
        // whole register's address is reached through the register itself; anything else at
        // R0 (a byte or half within its byte-swapped word). An address outside KSEG0 is
        // translated out of line, where the access is made again.
        const auto displacement = static_cast<int32_t>(offset.value);
        const bool low_word = state_->narrow.contains(instr.rs);
        jit::Jump outside;
        int32_t unbias = 0; // at R0 + unbias: the access
        if (!low_word) {
            // R0 := the address plus kKseg0CheckBias, which leaves KSEG0 at the top of the
            // range; it keeps the low bits, so a lane moves with the address.
            compiler_->op2(Op2::ADD, reg(R0), base, imm(displacement + kKseg0CheckBias));
            outside = compiler_->cmp_jump(jit::Cond::LESS, reg(R0), imm(kKseg0CheckLowest));
            unbias = -kKseg0CheckBias;
        } else if (displacement <= 0) {
            // A register kept as its low word holds that word sign-extended. R0 := the word
            // plus the displacement, minus 0x80000000: below 0x20000000 for KSEG0, and not
            // when the sum passed below 0x80000000 (the address then is no sign-extended word).
            compiler_->op2(Op2::ADD, reg(R0), base,
                           imm(static_cast<int32_t>(static_cast<uint32_t>(displacement) + kKseg0Offset)),
                           jit::Size::bits32);
            outside = compiler_->cmp_jump(jit::Cond::GREATER, reg(R0), imm(kKseg0Size - 1), jit::Size::bits32);
            unbias = kKseg0Offset;
        } else {
            // As above, but the word is checked before the displacement is added, against a
            // bound less the displacement: a word at the top of KUSEG whose sum would pass
            // 0x7FFFFFFF (no sign-extended word either) fails it. A byte or half whose lane
            // the displacement moves is found from the sum.
            compiler_->op2(Op2::ADD, reg(R0), base, imm(kKseg0Offset), jit::Size::bits32);
            outside =
                compiler_->cmp_jump(jit::Cond::GREATER, reg(R0), imm(kKseg0Size - 1 - displacement), jit::Size::bits32);
            unbias = kKseg0Offset + displacement;
            if (xor_bits != 0 && (displacement & 3) != 0) {
                compiler_->op2(Op2::ADD, reg(R0), reg(R0), imm(displacement), jit::Size::bits32);
                unbias = kKseg0Offset;
            }
        }
        const bool through_base = xor_bits == 0 && base.is_reg() && !low_word;
        if (through_base) {
            make(mem(S0, base.base, 0, displacement));
        } else {
            if (xor_bits != 0) {
                compiler_->op2(Op2::XOR, reg(R0), reg(R0), imm(xor_bits),
                               low_word ? jit::Size::bits32 : jit::Size::bits64);
            }
            make(mem(S0, R0, 0, unbias));
        }
        LiveGeneratorState::ColdPath path = LiveGeneratorState::ColdPath::to(
            LiveGeneratorState::ColdPath::Kind::translated_access, outside, compiler_->emit_label());
        path.access = access;
        path.word_address = low_word;
        path.base = through_base || low_word ? base : reg(R0);
        path.offset = through_base || low_word ? displacement : unbias;
        state_->cold_paths.push_back(path);
        return;
    }
    load_guest_address(base, offset, relocated, instr);
    if (xor_bits != 0) {
        compiler_->op2(Op2::XOR, reg(R0), reg(R0), imm(xor_bits));
    }
    make(mem(S0, R0, 0));
}

// Inlined into emit_binary_code, its only caller.
[[gnu::always_inline]] inline void LiveGenerator::emit_load(BinaryOpKind op, Operand output, Operand a, Operand b,
                                                            bool relocated, const DecodedInstruction& instr,
                                                            bool output_is_word) {
    // lwc1 writes only its single's word: in FR = 0 the even register's other half is the
    // odd partner.
    if (output_is_word) {
        emit_memory_access(a, b, relocated, instr, 0, {false, false, Op1::MOV32, output});
        return;
    }
    const Operand value = output.is_reg() ? output : reg(R0);
    switch (op) {
    case B::LD:
        emit_memory_access(a, b, relocated, instr, 0, {false, false, Op1::MOV, value});
        compiler_->op2(Op2::ROTL, value, value, imm(32));
        break;
    case B::MEM_W:
        emit_memory_access(a, b, relocated, instr, 0, {false, false, Op1::MOV_S32, value});
        break;
    case B::MEM_WU:
        emit_memory_access(a, b, relocated, instr, 0, {false, false, Op1::MOV_U32, value});
        break;
    case B::MEM_H:
    case B::MEM_HU:
        emit_memory_access(a, b, relocated, instr, 2,
                           {false, false, op == B::MEM_H ? Op1::MOV_S16 : Op1::MOV_U16, value});
        break;
    default: // MEM_B, MEM_BU
        emit_memory_access(a, b, relocated, instr, 3,
                           {false, false, op == B::MEM_B ? Op1::MOV_S8 : Op1::MOV_U8, value});
        break;
    }
    if (!value.same_as(output)) {
        compiler_->op1(Op1::MOV, output, value);
    }
}

void LiveGenerator::emit_unaligned_load(BinaryOpKind op, Operand output, Operand old_value) {
    const bool left = op == B::do_ldl || op == B::do_lwl;
    const bool doubleword = op == B::do_ldl || op == B::do_ldr;
    const int64_t m = doubleword ? 7 : 3;
    compiler_->op2(Op2::AND, reg(R1), reg(R0), imm(m));
    compiler_->op2(Op2::AND, reg(R0), reg(R0), imm(~m));
    if (doubleword) {
        compiler_->op1(Op1::MOV, reg(R0), mem(S0, R0, 0));
        compiler_->op2(Op2::ROTL, reg(R0), reg(R0), imm(32));
    } else {
        compiler_->op1(Op1::MOV_S32, reg(R0), mem(S0, R0, 0));
    }
    if (!left) {
        compiler_->op2(Op2::SUB, reg(R1), imm(m), reg(R1));
    }
    compiler_->op2(Op2::SHL, reg(R1), reg(R1), imm(3));
    // The mask of the bits the loaded bytes replace.
    const Op2 shift = left ? Op2::SHL : Op2::LSHR;
    if (doubleword) {
        compiler_->op2(shift, reg(R2), imm(-1), reg(R1));
    } else {
        compiler_->op2(shift, reg(R2), imm(0xFFFFFFFF), reg(R1), jit::Size::bits32);
        compiler_->op1(Op1::MOV_S32, reg(R2), reg(R2));
    }
    compiler_->op2(shift, reg(R0), reg(R0), reg(R1));
    if (op == B::do_lwl) {
        compiler_->op1(Op1::MOV_S32, reg(R0), reg(R0));
    }
    compiler_->op2(Op2::AND, reg(R0), reg(R0), reg(R2));
    compiler_->op2(Op2::XOR, reg(R2), reg(R2), imm(-1));
    compiler_->op2(Op2::AND, reg(R2), old_value, reg(R2));
    compiler_->op2(Op2::OR, output, reg(R2), reg(R0));
}

void LiveGenerator::emit_binary_code(const RecordedOp& recorded) {
    const BinaryOperation& operation = recorded.binary;
    const DecodedInstruction& instr = recorded.instr;
    const BinaryOpKind op = operation.op;
    const OperandPair& pair = operation.operands;
    if (is_gpr(operation.output) && gpr_number(operation.output, instr) == 0) {
        return;
    }
    if (((operand_bit(pair.kind1) | operand_bit(pair.kind2)) & kU32lKinds) != 0 ||
        ((operand_bit(operation.output) & kU32lKinds) != 0 && op != B::MEM_W) ||
        ((kFirstWraps >> static_cast<uint32_t>(pair.wrap1)) & (kSecondWraps >> static_cast<uint32_t>(pair.wrap2)) &
         1) == 0) {
        fail();
        return;
    }
    const Operand output = write_operand(operation.output, instr, R1);
    const Operand a = read_operand(pair.kind1, instr, R2);
    Operand b = read_operand(pair.kind2, instr, R3);

    bool relocated = false;
    if (instr.reloc_type != RelocType::R_MIPS_NONE) {
        const bool accepted = instr.reloc_type == RelocType::R_MIPS_LO16 && is_immediate(pair.kind2) &&
                              (op == B::ADD32 || op == B::ADD64 || is_load(op));
        if (!accepted) {
            fail();
            return;
        }
        relocated = true;
        if (!is_load(op)) {
            // The low half of the relocated address, read when the code runs, stands in for
            // the instruction's own immediate.
            load_reloc_address(R0, instr);
            compiler_->op1(Op1::MOV_S16, reg(R0), reg(R0));
            b = reg(R0);
        }
    }

    // A result known now is just stored: the walk of the known values has folded it.
    if (const KnownStep& step = state_->joins.steps[state_->current_op]; step.action == KnownStep::set) {
        compiler_->op1(Op1::MOV, output, imm(step.value));
        return;
    }

    const bool is_signed = pair.wrap1 == U::SIGNED;
    const auto set_on_compare = [&](jit::Cond unsigned_cond, jit::Cond signed_cond) {
        compiler_->compare(a, b);
        compiler_->set_if(is_signed ? signed_cond : unsigned_cond, output);
        state_->flags_from = state_->current_op; // a branch on the result may use the flags
    };
    const auto float_compare = [&](jit::FCond cond, jit::Precision precision) {
        compiler_->fcompare_set(cond, output, a, b, precision);
    };
    const auto float_arith = [&](jit::FOp2 fop, jit::Precision precision) {
        compiler_->fop2(fop, output, a, b, precision);
    };
    // A 32-bit result: sign-extended into memory, left as a low word in a home register
    // (the emission loop extends it before anything reads more than the low word).
    const auto word_op = [&](Op2 o) {
        const bool in_register = output.is_reg();
        compiler_->op2(o, output, a, b, in_register ? jit::Size::bits32 : jit::Size::bits32_sext);
        state_->narrow_result = in_register;
    };
    constexpr auto single = jit::Precision::single;
    constexpr auto double_ = jit::Precision::double_;

    switch (op) {
    case B::ADD32:
        word_op(Op2::ADD);
        return;
    case B::SUB32:
        word_op(Op2::SUB);
        return;
    case B::ADD64:
        compiler_->op2(Op2::ADD, output, a, b);
        return;
    case B::SUB64:
        compiler_->op2(Op2::SUB, output, a, b);
        return;
    case B::AND:
        compiler_->op2(Op2::AND, output, a, b);
        return;
    case B::OR:
        if (const uint32_t from = copied_register(recorded); from != 0 && state_->narrow.contains(from)) {
            // A copy of a register kept as its low word: the copy sign-extends it, and the
            // register stays as it is.
            if (output.is_reg()) {
                compiler_->op1(Op1::MOV_S32, output, a);
                return;
            }
            EntitySet copied;
            copied.add(from);
            extend_low_words(copied);
        }
        compiler_->op2(Op2::OR, output, a, b);
        return;
    case B::XOR:
        compiler_->op2(Op2::XOR, output, a, b);
        return;
    case B::NOR:
        compiler_->op2(Op2::OR, reg(R0), a, b);
        compiler_->op2(Op2::XOR, output, reg(R0), imm(-1));
        return;
    case B::SLL32:
        // The kit masks a 32-bit shift's count to 5 bits.
        word_op(Op2::SHL);
        return;
    case B::SRL32:
        word_op(Op2::LSHR);
        return;
    case B::SRA32:
        // All 64 bits of a shift right, so the bits that come in are those of the full
        // register, as the C text computes them.
        if (b.is_imm()) {
            compiler_->op2(Op2::ASHR, reg(R0), a, imm(b.value & 31));
        } else {
            compiler_->op2(Op2::AND, reg(R0), b, imm(31), jit::Size::bits32);
            compiler_->op2(Op2::ASHR, reg(R0), a, reg(R0));
        }
        set_sign_extended_word(output, R0);
        return;
    case B::SLL64:
        compiler_->op2(Op2::SHL, output, a, b);
        return;
    case B::SRL64:
        compiler_->op2(Op2::LSHR, output, a, b);
        return;
    case B::SRA64:
        compiler_->op2(Op2::ASHR, output, a, b);
        return;
    case B::ADD_S:
        return float_arith(jit::FOp2::ADD, single);
    case B::ADD_D:
        return float_arith(jit::FOp2::ADD, double_);
    case B::SUB_S:
        return float_arith(jit::FOp2::SUB, single);
    case B::SUB_D:
        return float_arith(jit::FOp2::SUB, double_);
    case B::MUL_S:
        return float_arith(jit::FOp2::MUL, single);
    case B::MUL_D:
        return float_arith(jit::FOp2::MUL, double_);
    case B::DIV_S:
        return float_arith(jit::FOp2::DIV, single);
    case B::DIV_D:
        return float_arith(jit::FOp2::DIV, double_);
    case B::EQ:
        return set_on_compare(jit::Cond::EQUAL, jit::Cond::EQUAL);
    case B::NE:
        return set_on_compare(jit::Cond::NOT_EQUAL, jit::Cond::NOT_EQUAL);
    case B::LT:
        return set_on_compare(jit::Cond::LESS, jit::Cond::SIG_LESS);
    case B::LE:
        return set_on_compare(jit::Cond::LESS_EQUAL, jit::Cond::SIG_LESS_EQUAL);
    case B::GT:
        return set_on_compare(jit::Cond::GREATER, jit::Cond::SIG_GREATER);
    case B::GE:
        return set_on_compare(jit::Cond::GREATER_EQUAL, jit::Cond::SIG_GREATER_EQUAL);
    case B::EQ_S:
        return float_compare(jit::FCond::EQUAL, single);
    case B::LT_S:
        return float_compare(jit::FCond::LESS, single);
    case B::LE_S:
        return float_compare(jit::FCond::LESS_EQUAL, single);
    case B::EQ_D:
        return float_compare(jit::FCond::EQUAL, double_);
    case B::LT_D:
        return float_compare(jit::FCond::LESS, double_);
    case B::LE_D:
        return float_compare(jit::FCond::LESS_EQUAL, double_);
    case B::UN_S:
        return float_compare(jit::FCond::UNORDERED, single);
    case B::UEQ_S:
        return float_compare(jit::FCond::UNORDERED_OR_EQUAL, single);
    case B::ULT_S:
        return float_compare(jit::FCond::UNORDERED_OR_LESS, single);
    case B::ULE_S:
        return float_compare(jit::FCond::UNORDERED_OR_LESS_EQUAL, single);
    case B::UN_D:
        return float_compare(jit::FCond::UNORDERED, double_);
    case B::UEQ_D:
        return float_compare(jit::FCond::UNORDERED_OR_EQUAL, double_);
    case B::ULT_D:
        return float_compare(jit::FCond::UNORDERED_OR_LESS, double_);
    case B::ULE_D:
        return float_compare(jit::FCond::UNORDERED_OR_LESS_EQUAL, double_);
    case B::LD:
    case B::MEM_W:
    case B::MEM_WU:
    case B::MEM_H:
    case B::MEM_HU:
    case B::MEM_B:
    case B::MEM_BU:
        return emit_load(op, output, a, b, relocated, instr, is_u32l(operation.output));
    case B::do_ldl:
    case B::do_ldr:
    case B::do_lwl:
    case B::do_lwr: {
        load_guest_address(a, b, relocated, instr);
        return emit_unaligned_load(op, output, read_operand(operation.output, instr, R3));
    }
    case B::ALWAYS_FALSE:
        compiler_->op1(Op1::MOV, output, imm(0));
        return;
    case B::ALWAYS_TRUE:
        break;
    }
    fail();
}

void LiveGenerator::emit_unaligned_store(StoreOpKind op, Operand value) {
    const bool left = op == StoreOpKind::SDL || op == StoreOpKind::SWL;
    const bool doubleword = op == StoreOpKind::SDL || op == StoreOpKind::SDR;
    const int64_t m = doubleword ? 7 : 3;
    const Operand at = mem(S0, R0, 0);
    compiler_->op2(Op2::AND, reg(R1), reg(R0), imm(m));
    compiler_->op2(Op2::AND, reg(R0), reg(R0), imm(~m));
    if (doubleword) {
        compiler_->op1(Op1::MOV, reg(R2), at);
        compiler_->op2(Op2::ROTL, reg(R2), reg(R2), imm(32));
    } else {
        compiler_->op1(Op1::MOV_S32, reg(R2), at);
    }
    if (!left) {
        compiler_->op2(Op2::SUB, reg(R1), imm(m), reg(R1));
    }
    compiler_->op2(Op2::SHL, reg(R1), reg(R1), imm(3));
    const Op2 shift = left ? Op2::LSHR : Op2::SHL;
    compiler_->op2(shift, reg(R3), value, reg(R1));
    // The mask of the bits the stored bytes replace.
    if (doubleword) {
        compiler_->op2(shift, reg(R1), imm(-1), reg(R1));
    } else {
        compiler_->op2(shift, reg(R1), imm(0xFFFFFFFF), reg(R1), jit::Size::bits32);
    }
    compiler_->op2(Op2::AND, reg(R3), reg(R3), reg(R1));
    compiler_->op2(Op2::XOR, reg(R1), reg(R1), imm(-1));
    compiler_->op2(Op2::AND, reg(R2), reg(R2), reg(R1));
    if (doubleword) {
        compiler_->op2(Op2::OR, reg(R3), reg(R3), reg(R2));
        compiler_->op2(Op2::ROTL, at, reg(R3), imm(32));
    } else {
        compiler_->op2(Op2::OR, at, reg(R3), reg(R2), jit::Size::bits32);
    }
}

void LiveGenerator::emit_store_code(const RecordedOp& recorded) {
    const StoreOperation& operation = recorded.store;
    const DecodedInstruction& instr = recorded.instr;
    const Operand value = read_operand(operation.value, instr, R1);
    if (instr.reloc_type != RelocType::R_MIPS_NONE && instr.reloc_type != RelocType::R_MIPS_LO16) {
        fail();
        return;
    }
    const bool relocated = instr.reloc_type == RelocType::R_MIPS_LO16;
    const Operand base = read_gpr(instr.rs);
    const Operand offset = imm(static_cast<int16_t>(instr.imm16));
    switch (operation.op) {
    case StoreOpKind::SD:
    case StoreOpKind::SDC1:
        emit_memory_access(base, offset, relocated, instr, 0, {true, true, Op1::MOV, value});
        return;
    case StoreOpKind::SW:
    case StoreOpKind::SWC1:
        emit_memory_access(base, offset, relocated, instr, 0, {true, false, Op1::MOV32, value});
        return;
    case StoreOpKind::SH:
        emit_memory_access(base, offset, relocated, instr, 2, {true, false, Op1::MOV_U16, value});
        return;
    case StoreOpKind::SB:
        emit_memory_access(base, offset, relocated, instr, 3, {true, false, Op1::MOV_U8, value});
        return;
    case StoreOpKind::SDL:
    case StoreOpKind::SDR:
    case StoreOpKind::SWL:
    case StoreOpKind::SWR: {
        load_guest_address(base, offset, relocated, instr);
        emit_unaligned_store(operation.op, value);
        return;
    }
    }
    fail();
}

void LiveGenerator::emit_unary_code(const RecordedOp& recorded) {
    const UnaryOperation& operation = recorded.unary;
    const DecodedInstruction& instr = recorded.instr;
    const UnaryOpKind op = operation.op;
    if (is_gpr(operation.output) && gpr_number(operation.output, instr) == 0) {
        return;
    }
    if (is_u32l(operation.output) && is_u32l(operation.input)) {
        fail();
        return;
    }
    const RoundingFunction rounding = rounding_function(op);
    // A helper call may overwrite the scratch registers, so an odd output's f_odd pointer is
    // loaded after it.
    const bool calls = unary_calls_helper(op);
    const uint32_t output_fpr = operation.output == OperandKind::FdU32L   ? instr.fd
                                : operation.output == OperandKind::FsU32L ? instr.fs
                                                                          : instr.ft;
    const bool odd_output = is_u32l(operation.output) && output_fpr % 2 == 1;
    const Operand output = calls && odd_output ? Operand{} : write_operand(operation.output, instr, R2);
    const Operand input = read_operand(operation.input, instr, R2);

    if (instr.reloc_type != RelocType::R_MIPS_NONE) {
        if (op != U::LUI || operation.input != OperandKind::ImmU16 || instr.reloc_type != RelocType::R_MIPS_HI16) {
            fail();
            return;
        }
        // The high half that, added to the sign-extended low half, gives the address.
        load_reloc_address(R0, instr);
        compiler_->op1(Op1::MOV_S16, reg(R1), reg(R0));
        compiler_->op2(Op2::SUB, output, reg(R0), reg(R1));
        return;
    }

    constexpr auto single = jit::Precision::single;
    constexpr auto double_ = jit::Precision::double_;
    if (rounding.address != 0) {
        compiler_->fop1(jit::FOp1::MOV, freg(jit::FR0), input, rounding.from_double ? double_ : single);
        before_call();
        compiler_->icall({0}, imm(rounding.address));
        // The W forms fill a 32-bit word; the L forms all 64 bits. An odd register's word is
        // written through f_odd in R2 before the homes come back (R2 may be one).
        const Op1 move = rounding.to_long ? Op1::MOV : Op1::MOV32;
        if (odd_output) {
            compiler_->op1(move, write_operand(operation.output, instr, R2), reg(R0));
            after_call();
        } else {
            after_call();
            compiler_->op1(move, output, reg(R0));
        }
        return;
    }

    switch (op) {
    case U::NONE: {
        // A single's view is one word: in FR = 0 the even register's other half is the odd
        // partner, which a move of the single must keep.
        const bool word = is_u32l(operation.output) || is_float_view(operation.output);
        compiler_->op1(word ? Op1::MOV32 : Op1::MOV, output, input);
        return;
    }
    case U::S32:
    case U::CAST_INT32:
        compiler_->op1(Op1::MOV_S32, reg(R0), input);
        compiler_->op1(Op1::MOV, output, reg(R0));
        return;
    case U::LUI:
        if (!input.is_imm()) {
            break;
        }
        compiler_->op1(Op1::MOV, output,
                       imm(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(input.value) << 16))));
        return;
    case U::NEG_S:
        compiler_->fop1(jit::FOp1::NEG, output, input, single);
        return;
    case U::NEG_D:
        compiler_->fop1(jit::FOp1::NEG, output, input, double_);
        return;
    case U::ABS_S:
        compiler_->fop1(jit::FOp1::ABS, output, input, single);
        return;
    case U::ABS_D:
        compiler_->fop1(jit::FOp1::ABS, output, input, double_);
        return;
    case U::SQRT_S:
    case U::SQRT_D: {
        const auto precision = op == U::SQRT_S ? single : double_;
        compiler_->fop1(jit::FOp1::MOV, freg(jit::FR0), input, precision);
        before_call();
        compiler_->icall({0}, imm(op == U::SQRT_S ? address_of(&call_sqrtf) : address_of(&call_sqrt)));
        after_call();
        compiler_->fop1(jit::FOp1::MOV, output, freg(jit::FR0), precision);
        return;
    }
    case U::CVT_S_W:
        compiler_->fop1(jit::FOp1::FROM_S32, output, input, single);
        return;
    case U::CVT_D_W:
        compiler_->fop1(jit::FOp1::FROM_S32, output, input, double_);
        return;
    case U::CVT_S_L:
        compiler_->fop1(jit::FOp1::FROM_S64, output, input, single);
        return;
    case U::CVT_D_L:
        compiler_->fop1(jit::FOp1::FROM_S64, output, input, double_);
        return;
    case U::CVT_D_S:
        compiler_->fop1(jit::FOp1::CONV_FROM_OTHER, output, input, double_);
        return;
    case U::CVT_S_D:
        compiler_->fop1(jit::FOp1::CONV_FROM_OTHER, output, input, single);
        return;
    case U::TRUNC_W_S:
        compiler_->fop1(jit::FOp1::TO_S32, output, input, single);
        return;
    case U::TRUNC_W_D:
        compiler_->fop1(jit::FOp1::TO_S32, output, input, double_);
        return;
    case U::TRUNC_L_S:
        compiler_->fop1(jit::FOp1::TO_S64, output, input, single);
        return;
    case U::TRUNC_L_D:
        compiler_->fop1(jit::FOp1::TO_S64, output, input, double_);
        return;
    default: // the wraps, and kinds handled by the rounding call above
        break;
    }
    fail();
}

void LiveGenerator::emit_division(mips::InstrId instruction, Operand a, Operand b, Operand hi, Operand lo) {
    using I = mips::InstrId;
    const bool is_signed = instruction == I::div || instruction == I::ddiv;
    const bool is_64 = instruction == I::ddiv || instruction == I::ddivu;
    switch (instruction) {
    case I::div:
        compiler_->op1(Op1::MOV_S32, reg(R0), a);
        compiler_->op1(Op1::MOV_S32, reg(R1), b);
        break;
    case I::divu:
        compiler_->op1(Op1::MOV_U32, reg(R0), a);
        compiler_->op1(Op1::MOV_U32, reg(R1), b);
        break;
    default:
        compiler_->op1(Op1::MOV, reg(R0), a);
        compiler_->op1(Op1::MOV, reg(R1), b);
        break;
    }
    if (instruction == I::ddiv) {
        // INT64_MIN / -1 overflows the host's divide; the console gives INT64_MIN remainder 0,
        // which dividing by 1 gives too.
        compiler_->op2(Op2::XOR, reg(R2), reg(R0), imm(INT64_MIN));
        compiler_->op2(Op2::XOR, reg(R3), reg(R1), imm(-1));
        compiler_->op2(Op2::OR, reg(R2), reg(R2), reg(R3));
        compiler_->test(reg(R2), reg(R2));
        compiler_->select(jit::Cond::EQUAL, R1, imm(1));
    }
    const jit::Jump by_zero = compiler_->cmp_jump(jit::Cond::EQUAL, reg(R1), imm(0));
    // DIV's operands are sign-extended words, so a 64-bit divide never overflows for them.
    compiler_->op0(is_signed ? jit::Op0::DIVMOD_SW : is_64 ? jit::Op0::DIVMOD_UW : jit::Op0::DIVMOD_U32);
    if (!is_64) {
        compiler_->op1(Op1::MOV_S32, reg(R1), reg(R1));
        compiler_->op1(Op1::MOV_S32, reg(R0), reg(R0));
    }
    compiler_->op1(Op1::MOV, hi, reg(R1));
    compiler_->op1(Op1::MOV, lo, reg(R0));
    const jit::Jump done = compiler_->jump();
    // Division by zero does not trap on the console: hi keeps the dividend and lo is -1, or 1
    // for a negative signed dividend.
    compiler_->set_label(by_zero, compiler_->emit_label());
    if (!is_64) {
        compiler_->op1(Op1::MOV_S32, reg(R0), reg(R0));
    }
    compiler_->op1(Op1::MOV, hi, reg(R0));
    if (is_signed) {
        compiler_->op2(Op2::XOR, reg(R2), reg(R0), imm(-1));
        compiler_->op2(Op2::ASHR, reg(R2), reg(R2), imm(63));
        compiler_->op2(Op2::OR, reg(R2), reg(R2), imm(1));
        compiler_->op1(Op1::MOV, lo, reg(R2));
    } else {
        compiler_->op1(Op1::MOV, lo, imm(-1));
    }
    compiler_->set_label(done, compiler_->emit_label());
}

void LiveGenerator::emit_mul_div_code(const RecordedOp& recorded, bool hi_unread) {
    using I = mips::InstrId;
    const Operand a = read_gpr(recorded.instr.rs);
    const Operand b = read_gpr(recorded.instr.rt);
    const Operand hi = entity_operand(kHiEntity);
    const Operand lo = entity_operand(kLoEntity);
    const EntitySet& unread = state_->plan.unread_writes[state_->current_op];
    switch (recorded.id) {
    case I::mult:
    case I::multu: {
        const Op1 widen = recorded.id == I::mult ? Op1::MOV_S32 : Op1::MOV_U32;
        compiler_->op1(widen, reg(R0), a);
        compiler_->op1(widen, reg(R1), b);
        compiler_->op2(Op2::MUL, reg(R0), reg(R0), reg(R1));
        // hi and lo each hold their word of the 64-bit product, sign-extended.
        if (!unread.contains(kHiEntity) && !hi_unread) {
            compiler_->op2(Op2::ASHR, hi, reg(R0), imm(32));
        }
        if (!unread.contains(kLoEntity)) {
            set_sign_extended_word(lo, R0);
        }
        return;
    }
    case I::dmult:
    case I::dmultu:
        compiler_->op1(Op1::MOV, reg(R0), a);
        compiler_->op1(Op1::MOV, reg(R1), b);
        compiler_->op0(recorded.id == I::dmult ? jit::Op0::LMUL_SW : jit::Op0::LMUL_UW);
        compiler_->op1(Op1::MOV, hi, reg(R1));
        compiler_->op1(Op1::MOV, lo, reg(R0));
        return;
    case I::div:
    case I::divu:
    case I::ddiv:
    case I::ddivu:
        emit_division(recorded.id, a, b, hi, lo);
        return;
    default:
        return;
    }
}

bool unary_calls_helper(UnaryOpKind op) {
    return rounding_function(op).address != 0 || op == U::SQRT_S || op == U::SQRT_D;
}

} // namespace N64Plixo
