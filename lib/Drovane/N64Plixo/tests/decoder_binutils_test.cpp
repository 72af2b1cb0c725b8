// Every word of a generated file with all VR4300 instruction forms, decoded by us and by
// binutils (objdump -M no-aliases, numeric register names): mnemonic, operand order and
// every field must agree.
#include <N64Plixo/mips/instruction.h>
#include <test_support/build_path.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace N64Plixo::mips {
namespace {

// One instruction of the listing: its address, its encoding and what binutils printed for it. The
// address is needed for decoding because branch and jump targets depend on it.
struct ListingLine {
    uint32_t vram;
    uint32_t word;
    std::string text; // "mnemonic operands", symbol annotations removed
};

// Strips spaces and tabs at both ends. Text that is blank or empty gives an empty string; without
// that check, substr would throw on a start of npos.
std::string trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    const auto end = text.find_last_not_of(" \t");
    return begin == std::string_view::npos ? std::string() : std::string(text.substr(begin, end - begin + 1));
}

// Instruction lines read "80001004:\t00851021 \taddu\t$2,$4,$5 <symbol+0x4>".
std::vector<ListingLine> read_listing() {
    const std::filesystem::path path = test_support::build_path(N64PLIXO_DECODER_CASES);
    std::ifstream file(path);
    // A missing file is recorded here and gives an empty list, which the size check in the test
    // then stops on.
    EXPECT_TRUE(file) << "missing " << path.string();
    std::vector<ListingLine> lines;
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> columns;
        std::size_t start = 0;
        // Splits at tabs; the text after the last tab is added after the loop. The line shown
        // above gives four columns: address, word, mnemonic and operands.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            columns.push_back(line.substr(start, tab - start));
        }
        columns.push_back(line.substr(start));
        // Skips headers, blank lines and symbol labels. A label also ends in a colon but has no
        // tabs, so it fails the column count.
        if (columns.size() < 3 || columns[0].empty() || columns[0].back() != ':') {
            continue;
        }
        const std::string word = trim(columns[1]);
        if (word.size() != 8) {
            continue;
        }
        std::string text = trim(columns[2]);
        if (columns.size() > 3) {
            // Cuts the symbol annotation after a target. Without a '<', find returns npos and
            // substr keeps the whole column. The example line becomes "addu $2,$4,$5"; an
            // instruction without operands stays a bare mnemonic with no trailing space.
            const std::string operands = trim(columns[3].substr(0, columns[3].find('<')));
            if (!operands.empty()) {
                text += " " + operands;
            }
        }
        // stoul stops at the first character that is not a hex digit, so the colon after the
        // address does no harm.
        lines.push_back({static_cast<uint32_t>(std::stoul(trim(columns[0]), nullptr, 16)),
                         static_cast<uint32_t>(std::stoul(word, nullptr, 16)), text});
    }
    return lines;
}

// binutils prints these forms even with aliases off; they are the real instruction with $0.
std::string canonical_binutils_text(const std::string& text) {
    // The trailing space in each key keeps "neg " from matching negu or neg.s. negu is left out on
    // purpose of the table's effect: the decoder prints it as negu too.
    static const std::map<std::string, std::string> negations = {
        {"neg ", "sub "}, {"dneg ", "dsub "}, {"dnegu ", "dsubu "}};
    for (const auto& [alias, real] : negations) {
        if (text.starts_with(alias)) {
            const std::string operands = text.substr(alias.size());
            // Puts $0 in as the first source: "neg $2,$4" is cut at the comma and becomes "sub
            // $2,$0,$4".
            const auto comma = operands.find(',');
            return real + operands.substr(0, comma) + ",$0" + operands.substr(comma);
        }
    }
    return text;
}

// Our decoding, printed the way binutils prints it.
std::string binutils_style_text(const Instruction& instr) {
    // The all-zero word has its own id in the decoder, while the listing shows it as the shift it
    // encodes.
    if (instr.id() == InstrId::nop) {
        return "sll $0,$0,0x0";
    }
    std::vector<std::string> parts;
    // The order comes from the decoder's own operand list, so a wrong order there shows up as a
    // text mismatch.
    for (const OperandType operand : instr.operands()) {
        switch (operand) {
        case OperandType::rs:
            parts.push_back(fmt::format("${}", instr.rs()));
            break;
        case OperandType::rt:
            parts.push_back(fmt::format("${}", instr.rt()));
            break;
        case OperandType::rd:
            // jalr leaves out the usual link register.
            if (!(instr.id() == InstrId::jalr && instr.rd() == 31)) {
                parts.push_back(fmt::format("${}", instr.rd()));
            }
            break;
        case OperandType::sa:
            parts.push_back(fmt::format("0x{:x}", instr.sa()));
            break;
        case OperandType::fs:
            parts.push_back(fmt::format("$f{}", instr.fs()));
            break;
        case OperandType::ft:
            parts.push_back(fmt::format("$f{}", instr.ft()));
            break;
        case OperandType::fd:
            parts.push_back(fmt::format("$f{}", instr.fd()));
            break;
        case OperandType::cop0_reg:
            parts.push_back(fmt::format("${}", instr.cop0_reg()));
            break;
        case OperandType::cop1_cs:
            // Control registers 31 and 0 are printed by name in the listing, the others by number.
            parts.push_back(instr.cop1_cs() == 31  ? std::string("c1_fcsr")
                            : instr.cop1_cs() == 0 ? std::string("c1_fir")
                                                   : fmt::format("${}", instr.cop1_cs()));
            break;
        case OperandType::imm_s16:
            parts.push_back(fmt::format("{}", instr.imm_s16()));
            break;
        case OperandType::imm_u16:
            parts.push_back(fmt::format("0x{:x}", instr.imm16()));
            break;
        case OperandType::mem:
            // The offset is signed and decimal, followed by the base register, as in "-4($29)".
            parts.push_back(fmt::format("{}(${})", instr.imm_s16(), instr.rs()));
            break;
        case OperandType::branch:
        case OperandType::jump:
            // Targets are absolute addresses in hex without the 0x prefix, so this also checks the
            // target calculation from the line's address.
            parts.push_back(fmt::format("{:x}", instr.branch_target()));
            break;
        case OperandType::code:
            if (instr.id() == InstrId::break_) {
                // The code of break is printed as two fields, the low one being ten bits. A code
                // of 0x401 gives "0x1,0x1", 0x1400 gives "0x5" because its low field is zero, and
                // 0 prints nothing.
                const uint32_t high = instr.code() >> 10;
                const uint32_t low = instr.code() & 0x3FF;
                if (low != 0) {
                    parts.push_back(fmt::format("0x{:x},0x{:x}", high, low));
                } else if (high != 0) {
                    parts.push_back(fmt::format("0x{:x}", high));
                }
            } else if (instr.code() != 0) {
                parts.push_back(fmt::format("0x{:x}", instr.code()));
            }
            break;
        case OperandType::trap_code:
            // A zero trap code is left out of the listing, so it adds no operand here.
            if (instr.trap_code() != 0) {
                parts.push_back(fmt::format("0x{:x}", instr.trap_code()));
            }
            break;
        case OperandType::cache_op:
            parts.push_back(fmt::format("0x{:x}", instr.cache_op()));
            break;
        }
    }
    // The listing shows integer divides with $0 as a destination, as in "div $0,$4,$5". The
    // decoder's operand list has only the two sources, so it is added in front.
    switch (instr.id()) {
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        parts.insert(parts.begin(), "$0");
        break;
    default:
        break;
    }
    std::string text(instr.mnemonic());
    if (!parts.empty()) {
        text += " " + fmt::format("{}", fmt::join(parts, ","));
    }
    return text;
}

// Decodes each listed word at its listed address and compares texts. Both sides are adjusted
// first: canonical_binutils_text undoes the aliases objdump still prints, and binutils_style_text
// formats our decoding its way.
TEST(DecoderBinutils, EveryInstructionFormMatchesObjdump) {
    const std::vector<ListingLine> lines = read_listing();
    // Guards against a missing or cut-off listing, with which the comparison loop would pass
    // without checking much.
    ASSERT_GT(lines.size(), 1000u);

    // objdump keeps negu on, like the translator's configuration; everything else is off.
    PseudoInstructions forms{};
    forms.pseudo_b = forms.pseudo_beqz = forms.pseudo_bnez = false;
    forms.pseudo_move = forms.pseudo_not = forms.pseudo_bal = false;

    std::set<InstrId> seen;
    int mismatches = 0;
    for (const ListingLine& line : lines) {
        const Instruction instr(line.word, line.vram, forms);
        seen.insert(instr.id());
        const std::string expected = canonical_binutils_text(line.text);
        const std::string actual = binutils_style_text(instr);
        // The count goes up on every mismatch, but only the first 20 are printed, so one
        // systematic error doesn't flood the log. The total is checked after the loop.
        if (actual != expected && ++mismatches <= 20) {
            ADD_FAILURE() << fmt::format("0x{:08X} at 0x{:08X}: binutils \"{}\", decoder \"{}\"", line.word, line.vram,
                                         expected, actual);
        }
    }
    EXPECT_EQ(mismatches, 0);

    // Every real instruction occurs in the listing (the pseudo forms other than nop and
    // negu are switched off here and have their own tests).
    for (std::size_t i = 1; i < instr_id_count; ++i) {
        const auto id = static_cast<InstrId>(i);
        // Relies on the order of the enum: ids from b onwards are passed over, except negu. A real
        // instruction added after b would not be missed by this loop if the listing lacked it.
        if (i >= index_of(InstrId::b) && id != InstrId::negu) {
            continue;
        }
        EXPECT_TRUE(seen.contains(id)) << "no case for " << mnemonic(id);
    }
}

} // namespace
} // namespace N64Plixo::mips
