/*
 * Checks how analyze_function recovers jump tables from hand-assembled MIPS code, and which inputs
 * it refuses. Small encoders build instruction words, and Fixture lays code and data out as one
 * ROM image and wraps the code in a function and a section. The tests run the analysis on that
 * layout and compare the tables found, or the message printed on failure. Except in the stack
 * offset test, the code is 12 words long, so whatever follows it begins at 0x80100030, the address
 * most of the encoded lui and offset pairs form.
 */
#include <N64Plixo/analysis.h>
#include <N64Plixo/context.h>
#include <N64Plixo/mips/pseudo_instructions.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace N64Plixo {
namespace {

using ::testing::ElementsAre;

// Encoders for the handful of instructions the analysis follows.
constexpr uint32_t t0 = 8, t1 = 9, t6 = 14, t7 = 15, sp = 29, ra = 31;
// The immediate is cut to its low 16 bits, since the sign bits of a negative one would otherwise
// overwrite the opcode and both register fields: -0x4000 is stored as 0xC000.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
uint32_t lui(uint32_t rt, uint32_t imm) {
    return i_type(0x0F, 0, rt, static_cast<int32_t>(imm));
}
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return i_type(0x09, rs, rt, imm);
}
uint32_t lw(uint32_t rt, int32_t offset, uint32_t base) {
    return i_type(0x23, base, rt, offset);
}
uint32_t sw(uint32_t rt, int32_t offset, uint32_t base) {
    return i_type(0x2B, base, rt, offset);
}
uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | funct;
}
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0x21);
}
uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) {
    return r_type(rs, rt, rd, 0x25);
}
uint32_t jr(uint32_t rs) {
    return r_type(rs, 0, 0, 0x08);
}
constexpr uint32_t nop = 0;

// A function at 0x80100000 (code bytes from offset 0) whose section spans `section_size`
// bytes, with `data` placed after the code.
struct Fixture {
    Context context;
    std::vector<mips::Instruction> instrs;

    // The section begins at the function's address, so a word's ROM offset is its address minus
    // 0x80100000. A section_size smaller than code plus data leaves the last data words outside
    // the section though their bytes still exist.
    Fixture(const std::vector<uint32_t>& code, const std::vector<uint32_t>& data, uint32_t section_size = 0x1000) {
        disable_decoder_pseudo_instructions();
        Function function;
        function.vram = 0x80100000;
        function.rom = 0;
        for (uint32_t word : code) {
            // The function's words are kept in big-endian memory order, as in the ROM, so each is
            // swapped on a little-endian host, while the instructions below take the plain value.
            function.words.push_back(__builtin_bswap32(word));
        }
        for (uint32_t word : code) {
            append_be(word);
        }
        for (uint32_t word : data) {
            append_be(word);
        }
        for (std::size_t i = 0; i < code.size(); ++i) {
            instrs.emplace_back(code[i], function.vram + 4 * static_cast<uint32_t>(i));
        }
        Section section;
        section.ram = 0x80100000;
        section.size = section_size;
        context.sections.push_back(section);
        context.functions.push_back(function);
    }
    void append_be(uint32_t word) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            context.rom.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    bool analyze(std::vector<JumpTable>& tables) const {
        return analyze_function(context, context.functions[0], instrs, tables);
    }
};

// Code of 12 words at 0x80100000; the table follows at 0x80100030.
constexpr uint32_t code_vram = 0x80100000;
constexpr uint32_t table_vram = 0x80100030;

TEST(AnalyzeFunction, FindsATableBehindLuiAddiuAdduLwJr) {
    // lui and addiu form 0x80100000 + 0x30 in $t0, addu adds the offset from $t6, and jr jumps to
    // what lw loads. The first two data words point into the function; 0x80000000 does not, which
    // ends the table after two entries.
    Fixture f({lui(t0, 0x8010), addiu(t0, t0, 0x30), addu(t0, t0, t6), lw(t0, 0, t0), jr(t0), nop, jr(ra), nop, nop,
               nop, nop, nop},
              {code_vram + 0x18, code_vram + 0x1C, 0x80000000});
    std::vector<JumpTable> tables;
    ASSERT_TRUE(f.analyze(tables));
    ASSERT_EQ(tables.size(), 1u);
    const JumpTable& t = tables[0];
    EXPECT_EQ(t.vram, table_vram);
    EXPECT_EQ(t.addend_reg, t6);
    EXPECT_EQ(t.addu_vram, code_vram + 8);
    EXPECT_EQ(t.lw_vram, code_vram + 12);
    EXPECT_EQ(t.jr_vram, code_vram + 16);
    EXPECT_EQ(t.rom, 0x30u);
    EXPECT_THAT(t.entries, ElementsAre(code_vram + 0x18, code_vram + 0x1C));
}

// The data is one word pointing into the code and then 0, so a table found at 0x80100030 has
// exactly one entry. In the case with two offsets the analysis still succeeds but reports no
// table; their sum, 0x80100038, would be just past the last data byte.
TEST(AnalyzeFunction, TableAddressPatterns) {
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
        bool finds_table;
    };
    const Case cases[] = {
        {"offset in the lw, sign-extended", {lui(t0, 0x8010), addu(t0, t0, t6), lw(t0, 0x30, t0), jr(t0)}, true},
        {"both an addiu and an lw offset",
         {lui(t0, 0x8010), addiu(t0, t0, 0x30), addu(t0, t0, t6), lw(t0, 8, t0), jr(t0)},
         false},
        {"spilled and reloaded",
         {lui(t0, 0x8010), addu(t0, t0, t6), lw(t0, 0x30, t0), sw(t0, 0x10, sp), lw(t1, 0x10, sp), jr(t1)},
         true},
        {"moved with addu from $zero",
         {lui(t0, 0x8010), addu(t0, t0, t6), lw(t6, 0x30, t0), addu(t7, 0, t6), jr(t7)},
         true},
        {"moved with or with $zero",
         {lui(t0, 0x8010), addu(t0, t0, t6), lw(t6, 0x30, t0), or_(t7, t6, 0), jr(t7)},
         true},
        {"jr $ra only", {jr(ra), nop}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> code = c.code;
        code.resize(12, nop);
        Fixture f(code, {code_vram + 4, 0});
        std::vector<JumpTable> tables;
        ASSERT_TRUE(f.analyze(tables)) << c.what;
        ASSERT_EQ(tables.size(), c.finds_table ? 1u : 0u) << c.what;
        if (c.finds_table) {
            EXPECT_EQ(tables[0].vram, table_vram) << c.what;
            EXPECT_THAT(tables[0].entries, ElementsAre(code_vram + 4)) << c.what;
        }
    }
}

TEST(AnalyzeFunction, NegativeLwOffsetIsSignExtended) {
    std::vector<JumpTable> tables;
    // 0x80100000 - 0x4000 gives 0x800FC000; taken as unsigned, the offset would give 0x8010C000.
    // The jr is the fourth word, hence 0x8010000C in the message.
    std::vector<uint32_t> code = {lui(t0, 0x8010), addu(t0, t0, t6), lw(t0, -0x4000, t0), jr(t0)};
    code.resize(12, nop);
    Fixture f(code, {});
    // The table at 0x800FC000 lies outside the code bytes: it has no entry.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.analyze(tables));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to determine size of jump table at 0x800FC000 for instruction at 0x8010000C\n");
}

TEST(AnalyzeFunction, StackOffsetsMustBeAlignedAndNonNegative) {
    // Each offset breaks one rule only: -8 and -4 are multiples of 4, and 2 and 6 are not
    // negative. So the message shows which check refused it.
    const std::pair<uint32_t, const char*> cases[] = {
        {sw(t0, 2, sp), "Invalid alignment on offset for sw to stack: 2\n"},
        {lw(t0, -8, sp), "Negative offset for lw from stack: -8\n"},
        {lw(t0, 6, sp), "Invalid alignment on offset for lw from stack: 6\n"},
        {sw(t0, -4, sp), "Negative offset for sw to stack: -4\n"},
    };
    // In a function that only returns, and in one with a register jump that could go
    // through a table (before or after the access), which the scan follows in full.
    for (const auto& [word, message] : cases) {
        for (const std::vector<uint32_t>& code :
             {std::vector<uint32_t>{word, jr(ra), nop}, std::vector<uint32_t>{word, jr(t0), nop},
              std::vector<uint32_t>{jr(t0), nop, word, jr(ra), nop}}) {
            Fixture f(code, {});
            std::vector<JumpTable> tables;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(f.analyze(tables));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
        }
    }
}

TEST(AnalyzeFunction, NextTableBoundsTheScan) {
    // Two tables at 0x80100030 and 0x80100040: the first stops after 4 entries although
    // more words point into the function.
    std::vector<uint32_t> code = {lui(t0, 0x8010), addu(t0, t0, t6), lw(t0, 0x30, t0), jr(t0),
                                  lui(t1, 0x8010), addu(t1, t1, t7), lw(t1, 0x40, t1), jr(t1)};
    code.resize(12, nop);
    // Eight valid targets from 0x80100030 on. Their values alone would give the first table eight
    // entries; the second table's start cuts it to (0x40 - 0x30) / 4 = 4, and the 0 pushed next
    // ends the second.
    std::vector<uint32_t> data(8, code_vram + 0x20);
    data.push_back(0);
    Fixture f(code, data);
    std::vector<JumpTable> tables;
    ASSERT_TRUE(f.analyze(tables));
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].entries.size(), 4u);
    EXPECT_EQ(tables[1].entries.size(), 4u);
}

TEST(AnalyzeFunction, TwoJumpsThroughOneTableShareItsEntries) {
    // Both lw offsets are 0x30, so the two jumps name the same table. The other jump's table must
    // not count as the next one here, or the bound would leave no entries.
    std::vector<uint32_t> code = {lui(t0, 0x8010), addu(t0, t0, t6), lw(t0, 0x30, t0), jr(t0),
                                  lui(t1, 0x8010), addu(t1, t1, t7), lw(t1, 0x30, t1), jr(t1)};
    code.resize(12, nop);
    Fixture f(code, {code_vram + 0x24, code_vram + 0x28, 0});
    std::vector<JumpTable> tables;
    ASSERT_TRUE(f.analyze(tables));
    ASSERT_EQ(tables.size(), 2u);
    for (const JumpTable& table : tables) {
        EXPECT_EQ(table.vram, table_vram);
        EXPECT_THAT(table.entries, ElementsAre(code_vram + 0x24, code_vram + 0x28));
    }
    // The jumps are words 3 and 7, so 12 and 28 bytes into the code, and the results come in code
    // order.
    EXPECT_EQ(tables[0].jr_vram, code_vram + 12);
    EXPECT_EQ(tables[1].jr_vram, code_vram + 28);
    EXPECT_EQ(tables[1].addend_reg, t7);
}

TEST(AnalyzeFunction, ScanStopsAtTheSectionEndAndTheCodeBytes) {
    // In both blocks all data words point into the function, so their values cannot end the table;
    // only the section or the ROM bytes can. In the first, 0x38 - 0x30 leaves room for two of the
    // four words; in the second the section is far larger than the 56 bytes present.
    std::vector<uint32_t> code = {lui(t0, 0x8010), addu(t0, t0, t6), lw(t0, 0x30, t0), jr(t0)};
    code.resize(12, nop);
    {
        // The section ends after two table words; the words after it are not the table's.
        Fixture f(code, {code_vram, code_vram + 4, code_vram + 8, code_vram + 12}, 0x38);
        std::vector<JumpTable> tables;
        ASSERT_TRUE(f.analyze(tables));
        EXPECT_THAT(tables[0].entries, ElementsAre(code_vram, code_vram + 4));
    }
    {
        // The code bytes end inside the table: reading stops there.
        Fixture f(code, {code_vram, code_vram + 4}, 0x10000);
        std::vector<JumpTable> tables;
        ASSERT_TRUE(f.analyze(tables));
        EXPECT_THAT(tables[0].entries, ElementsAre(code_vram, code_vram + 4));
    }
}

} // namespace
} // namespace N64Plixo
