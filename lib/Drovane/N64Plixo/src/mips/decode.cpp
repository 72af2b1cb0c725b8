// Word -> instruction id for the VR4300 instruction set.
//
// Fields that select nothing (for example rs of sll, or the low bits of mfc1) are not
// checked: the processor ignores them, so a word decodes to what it would execute.
#include <N64Plixo/mips/instruction.h>

#include <array>

namespace N64Plixo::mips {
namespace {

using I = InstrId;
constexpr I X = I::invalid;

constexpr std::array<I, 64> primary = {
    X,        X,         I::j,    I::jal,   I::beq,  I::bne,  I::blez,  I::bgtz,  // 0x00
    I::addi,  I::addiu,  I::slti, I::sltiu, I::andi, I::ori,  I::xori,  I::lui,   // 0x08
    X,        X,         X,       X,        I::beql, I::bnel, I::blezl, I::bgtzl, // 0x10
    I::daddi, I::daddiu, I::ldl,  I::ldr,   X,       X,       X,        X,        // 0x18
    I::lb,    I::lh,     I::lwl,  I::lw,    I::lbu,  I::lhu,  I::lwr,   I::lwu,   // 0x20
    I::sb,    I::sh,     I::swl,  I::sw,    I::sdl,  I::sdr,  I::swr,   I::cache, // 0x28
    I::ll,    I::lwc1,   X,       X,        I::lld,  I::ldc1, X,        I::ld,    // 0x30
    I::sc,    I::swc1,   X,       X,        I::scd,  I::sdc1, X,        I::sd,    // 0x38
};

constexpr std::array<I, 64> special = {
    I::sll,  X,        I::srl,  I::sra,  I::sllv,    X,         I::srlv,   I::srav,   // 0x00
    I::jr,   I::jalr,  X,       X,       I::syscall, I::break_, X,         I::sync,   // 0x08
    I::mfhi, I::mthi,  I::mflo, I::mtlo, I::dsllv,   X,         I::dsrlv,  I::dsrav,  // 0x10
    I::mult, I::multu, I::div,  I::divu, I::dmult,   I::dmultu, I::ddiv,   I::ddivu,  // 0x18
    I::add,  I::addu,  I::sub,  I::subu, I::and_,    I::or_,    I::xor_,   I::nor,    // 0x20
    X,       X,        I::slt,  I::sltu, I::dadd,    I::daddu,  I::dsub,   I::dsubu,  // 0x28
    I::tge,  I::tgeu,  I::tlt,  I::tltu, I::teq,     X,         I::tne,    X,         // 0x30
    I::dsll, X,        I::dsrl, I::dsra, I::dsll32,  X,         I::dsrl32, I::dsra32, // 0x38
};

constexpr std::array<I, 32> regimm = {
    I::bltz,   I::bgez,   I::bltzl,   I::bgezl,   X,       X, X,       X, // 0x00
    I::tgei,   I::tgeiu,  I::tlti,    I::tltiu,   I::teqi, X, I::tnei, X, // 0x08
    I::bltzal, I::bgezal, I::bltzall, I::bgezall, X,       X, X,       X, // 0x10
    X,         X,         X,          X,          X,       X, X,       X, // 0x18
};

// Single and double precision share one function layout; `s` and `d` pick the column.
struct FloatOp {
    I s;
    I d;
};
constexpr std::array<FloatOp, 64> float_ops = [] {
    std::array<FloatOp, 64> ops{};
    const auto set = [&](unsigned funct, I s, I d) { ops[funct] = {s, d}; };
    set(0x00, I::add_s, I::add_d);
    set(0x01, I::sub_s, I::sub_d);
    set(0x02, I::mul_s, I::mul_d);
    set(0x03, I::div_s, I::div_d);
    set(0x04, I::sqrt_s, I::sqrt_d);
    set(0x05, I::abs_s, I::abs_d);
    set(0x06, I::mov_s, I::mov_d);
    set(0x07, I::neg_s, I::neg_d);
    set(0x08, I::round_l_s, I::round_l_d);
    set(0x09, I::trunc_l_s, I::trunc_l_d);
    set(0x0A, I::ceil_l_s, I::ceil_l_d);
    set(0x0B, I::floor_l_s, I::floor_l_d);
    set(0x0C, I::round_w_s, I::round_w_d);
    set(0x0D, I::trunc_w_s, I::trunc_w_d);
    set(0x0E, I::ceil_w_s, I::ceil_w_d);
    set(0x0F, I::floor_w_s, I::floor_w_d);
    set(0x20, X, I::cvt_s_d);
    set(0x21, I::cvt_d_s, X);
    set(0x24, I::cvt_w_s, I::cvt_w_d);
    set(0x25, I::cvt_l_s, I::cvt_l_d);
    // The sixteen compare conditions are consecutive in both the encoding and InstrId.
    for (unsigned cond = 0; cond < 16; ++cond) {
        ops[0x30 + cond] = {static_cast<I>(index_of(I::c_f_s) + cond), static_cast<I>(index_of(I::c_f_d) + cond)};
    }
    return ops;
}();

InstrId decode_cop0(uint32_t word) {
    const uint32_t rs = (word >> 21) & 31;
    if (rs & 0x10) {
        switch (word & 63) {
        case 0x01:
            return I::tlbr;
        case 0x02:
            return I::tlbwi;
        case 0x06:
            return I::tlbwr;
        case 0x08:
            return I::tlbp;
        case 0x18:
            return I::eret;
        default:
            return X;
        }
    }
    switch (rs) {
    case 0:
        return I::mfc0;
    case 1:
        return I::dmfc0;
    case 4:
        return I::mtc0;
    case 5:
        return I::dmtc0;
    default:
        return X;
    }
}

InstrId decode_cop1(uint32_t word) {
    const uint32_t funct = word & 63;
    switch ((word >> 21) & 31) {
    case 0:
        return I::mfc1;
    case 1:
        return I::dmfc1;
    case 2:
        return I::cfc1;
    case 4:
        return I::mtc1;
    case 5:
        return I::dmtc1;
    case 6:
        return I::ctc1;
    case 8:
        switch ((word >> 16) & 3) {
        case 0:
            return I::bc1f;
        case 1:
            return I::bc1t;
        case 2:
            return I::bc1fl;
        default:
            return I::bc1tl;
        }
    case 16:
        return float_ops[funct].s;
    case 17:
        return float_ops[funct].d;
    case 20:
        return funct == 0x20 ? I::cvt_s_w : funct == 0x21 ? I::cvt_d_w : X;
    case 21:
        return funct == 0x20 ? I::cvt_s_l : funct == 0x21 ? I::cvt_d_l : X;
    default:
        return X;
    }
}

// Opcodes whose id the primary table cannot give: it holds these markers for them, above every
// real id, so that the common case is one load and one compare.
constexpr I kSpecial = static_cast<I>(0xFFFC);
constexpr I kRegimm = static_cast<I>(0xFFFD);
constexpr I kCop0 = static_cast<I>(0xFFFE);
constexpr I kCop1 = static_cast<I>(0xFFFF);
static_assert(instr_id_count < 0xFFFC);

constexpr std::array<I, 64> primary_or_marker = [] {
    std::array<I, 64> table = primary;
    table[0x00] = kSpecial;
    table[0x01] = kRegimm;
    table[0x10] = kCop0;
    table[0x11] = kCop1;
    return table;
}();

InstrId decode_base(uint32_t word) {
    const I id = primary_or_marker[word >> 26];
    if (index_of(id) < index_of(kSpecial)) [[likely]] {
        return id;
    }
    // By number: the markers are no ids of the enumeration.
    switch (index_of(id)) {
    case index_of(kSpecial):
        return special[word & 63];
    case index_of(kRegimm):
        return regimm[(word >> 16) & 31];
    case index_of(kCop0):
        return decode_cop0(word);
    default:
        return decode_cop1(word);
    }
}

// The ids a pseudo-instruction form can replace (see decode_instr_id).
constexpr std::array<bool, instr_id_count> may_read_as_pseudo = [] {
    std::array<bool, instr_id_count> table{};
    for (const I id : {I::beq, I::bne, I::or_, I::nor, I::bgezal, I::subu}) {
        table[index_of(id)] = true;
    }
    return table;
}();

} // namespace

InstrId decode_instr_id(uint32_t word, const PseudoInstructions& forms) noexcept {
    if (word == 0) {
        return I::nop;
    }
    const InstrId id = decode_base(word);
    if (!may_read_as_pseudo[index_of(id)]) [[likely]] {
        return id;
    }
    const uint32_t rs = (word >> 21) & 31;
    const uint32_t rt = (word >> 16) & 31;
    switch (id) {
    case I::beq:
        if (rs == 0 && rt == 0 && forms.pseudo_b) {
            return I::b;
        }
        if (rt == 0 && forms.pseudo_beqz) {
            return I::beqz;
        }
        return id;
    case I::bne:
        return rt == 0 && forms.pseudo_bnez ? I::bnez : id;
    case I::or_:
        return rt == 0 && forms.pseudo_move ? I::move : id;
    case I::nor:
        return rt == 0 && forms.pseudo_not ? I::not_ : id;
    case I::bgezal:
        return rs == 0 && forms.pseudo_bal ? I::bal : id;
    case I::subu:
        return rs == 0 && forms.pseudo_negu ? I::negu : id;
    default:
        return id;
    }
}

// Here, so that the decoding is inlined into the translator's walk over a function's words.
Instruction::Instruction(uint32_t word, uint32_t vram, const PseudoInstructions& forms) noexcept
    : word_(word), vram_(vram), id_(decode_instr_id(word, forms)) {}

} // namespace N64Plixo::mips
