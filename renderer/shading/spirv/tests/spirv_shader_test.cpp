// Parsing a SPIR-V module into the optimizer's model: header checks, the instruction walk,
// the dependency analysis and the evaluation order.

#include <gtest/gtest.h>

#include <algorithm>

#include "spirv_test_support.h"
#include "vaelo/spirv_opcodes.h"
#include "vaelo/spirv_shader.h"

namespace Vaelo {
namespace {

using namespace spirv_test;

// The first word of a SPIR-V module, read as a native 32-bit integer. The byte-swapped form
// 0x03022307 counts as a bad magic number in the version test below.
constexpr uint32_t magic = 0x07230203;

// Builds the five header words: magic, version 1.3, generator 0, id bound and schema 0. Valid ids
// lie strictly below the bound, and instructions appended by a test start at word 5.
std::vector<uint32_t> header(uint32_t bound) {
    return {magic, 0x00010300, 0, bound, 0};
}

// Returns an index into `shader.instructions`, not a word offset, so it can be used directly with
// `inDegrees` and `outDegrees`. The low 16 bits of an instruction's first word hold the opcode.
uint32_t firstInstructionWith(const SpirvShader& shader, uint32_t opcode) {
    for (uint32_t i = 0; i < shader.instructions.size(); i++) {
        if ((shader.words[shader.instructions[i].wordIndex] & 0xFFFF) == opcode) {
            return i;
        }
    }
    return spirvNone;
}

// Index in `words` of the OpDecorate that gives a SpecId.
size_t specIdDecoration(const std::vector<uint32_t>& words) {
    // The high half of an instruction's first word is its length in words, which makes it the step
    // to the next instruction. Starting at 5 skips the header, so 0 can stand for "not found".
    for (size_t j = 5; j < words.size(); j += words[j] >> 16) {
        // Matches a four-word OpDecorate whose decoration is 1, SpecId. The target id is at `j +
        // 1` and the SpecId literal at `j + 3`, which is the word BoundsSpecIds overwrites.
        if (words[j] == ((4u << 16) | 71) && words[j + 2] == 1) {
            return j;
        }
    }
    return 0;
}

// Five header words make 20 bytes, the smallest input accepted. The size is passed in bytes, so 19
// checks that a partly present last header word is refused.
TEST(SpirvShaderParse, HeaderAloneParsesToNothingAndOneByteLessIsRefused) {
    const std::vector<uint32_t> words = header(1);
    SpirvShader shader;
    EXPECT_EQ(parseCapturingErrors(shader, words.data(), 20), "");
    EXPECT_TRUE(shader.instructions.empty());
    EXPECT_TRUE(shader.order.empty());
    EXPECT_EQ(shader.switchConstantId, spirvNone);

    EXPECT_EQ(parseCapturingErrors(shader, words.data(), 19), "Not enough words in SPIR-V.\n");
}

TEST(SpirvShaderParse, AcceptsVersionsUpToSpirv16) {
    std::vector<uint32_t> words = loadFixture("branch_merge");
    SpirvShader shader;
    words[1] = 0x00010600;
    EXPECT_EQ(parseCapturingErrors(shader, words), "");
    words[1] = 0x00010601;
    EXPECT_EQ(parseCapturingErrors(shader, words),
              "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n");
    // The version goes back to an accepted value so that the magic number is the only thing wrong
    // with the header.
    words[1] = 0x00010600;
    words[0] = 0x03022307;
    EXPECT_EQ(parseCapturingErrors(shader, words), "Invalid SPIR-V Magic Number on header.\n");
}

// Each fixture is a module that the parser must turn down with exactly this text, final newline
// included. The helper also checks that `parse` returns false whenever it prints something.
TEST(SpirvShaderParse, RefusesModulesItCannotOptimize) {
    struct Case {
        const char* fixture;
        const char* message;
    };
    const Case cases[] = {
        {"spec_constant_true", "OpSpecConstantTrue is not supported yet.\n"},
        {"switch_no_int_constant", "Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                                   "instruction automatically is not supported yet.\n"},
        {"decorate_undefined", "SPIR-V Parsing error. Result 99 is not valid.\n"},
        {"switch_selector_64", "SPIR-V Parsing error. OpSwitch selector 40 is wider than 32 bits.\n"},
        {"loop_phi", "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly "
                     "from loop operations).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::vector<uint32_t> words = loadFixture(c.fixture);
        SpirvShader shader;
        EXPECT_EQ(parseCapturingErrors(shader, words), c.message);
    }
}

TEST(SpirvShaderParse, RefusesIdsAtOrAboveTheBound) {
    std::vector<uint32_t> words = loadFixture("decorate_undefined");
    // Word 3 is the id bound. With the fixture's own bound the same id 99 passes the range check
    // and fails later because no instruction defines it, so the two messages tell the two stages
    // apart.
    words[3] = 99; // the decorated id is now out of range, every other id still below it
    SpirvShader shader;
    EXPECT_EQ(parseCapturingErrors(shader, words), "SPIR-V Parsing error. Invalid Operand ID: 99.\n");

    // The message shows 4194304, so the largest bound accepted is 4194303.
    words[3] = SpirvShader::maxIdBound + 1;
    EXPECT_EQ(parseCapturingErrors(shader, words), "SPIR-V Parsing error. Invalid ID bound: 4194304.\n");

    // %2 = OpTypeVoid with a bound of 2; OpUndef of type 9 with a bound of 8.
    std::vector<uint32_t> result = header(2);
    result.insert(result.end(), {(2u << 16) | 19, 2});
    EXPECT_EQ(parseCapturingErrors(shader, result), "SPIR-V Parsing error. Invalid Result ID: 2.\n");
    std::vector<uint32_t> type = header(8);
    // OpUndef carries its type id before its result id: type 9 is outside the bound of 8, while
    // result 1 is inside it.
    type.insert(type.end(), {(3u << 16) | 1, 9, 1});
    EXPECT_EQ(parseCapturingErrors(shader, type), "SPIR-V Parsing error. Invalid Type ID: 9.\n");
}

// Each case puts one broken instruction right behind the header, which is why every message names
// word 5. A word count of 0 matters most, since a walk that steps by the count would never
// advance.
TEST(SpirvShaderParse, RefusesMalformedInstructionsWithOneMessage) {
    struct Case {
        const char* what;
        std::vector<uint32_t> instructions;
        const char* message;
    };
    const Case cases[] = {
        {"word count 0",
         {(0u << 16) | 17, 1},
         "SPIR-V Parsing error. Invalid word count 0 of OpCapability at word 5.\n"},
        {"past the end",
         {(3u << 16) | 17, 1},
         "SPIR-V Parsing error. Invalid word count 3 of OpCapability at word 5.\n"},
        {"no result id", {(1u << 16) | 19}, "SPIR-V Parsing error. Invalid word count 1 of OpTypeVoid at word 5.\n"},
        {"SpecId without its literal",
         {(3u << 16) | 71, 1, 1},
         "SPIR-V Parsing error. Invalid word count 3 of OpDecorate at word 5.\n"},
        {"phi with half a pair",
         {(4u << 16) | 245, 1, 2, 3},
         "SPIR-V Parsing error. Invalid word count 4 of OpPhi at word 5.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words = header(8);
        words.insert(words.end(), c.instructions.begin(), c.instructions.end());
        SpirvShader shader;
        EXPECT_EQ(parseCapturingErrors(shader, words), c.message);
    }
}

// The specialization table is indexed by SpecId, so its size is the highest SpecId plus one. A
// SpecId of 4095 gives 4096 entries and is the last one accepted; 4096 is refused, which limits
// how large a module can make the table.
TEST(SpirvShaderParse, BoundsSpecIds) {
    std::vector<uint32_t> words = loadFixture("spec_constants");
    const size_t decoration = specIdDecoration(words);
    ASSERT_NE(decoration, 0u);
    SpirvShader shader;
    words[decoration + 3] = SpirvShader::maxSpecId - 1;
    EXPECT_EQ(parseCapturingErrors(shader, words), "");
    EXPECT_EQ(shader.specializations.size(), SpirvShader::maxSpecId);
    words[decoration + 3] = SpirvShader::maxSpecId;
    EXPECT_EQ(parseCapturingErrors(shader, words), "SPIR-V Parsing error. SpecId 4096 is not below 4096.\n");
}

TEST(SpirvShaderParse, RecordsSpecializationsDecorationsAndPhis) {
    const std::vector<uint32_t> words = loadFixture("spec_constants");
    SpirvShader shader;
    ASSERT_EQ(parseCapturingErrors(shader, words), "");
    // The fixture uses SpecIds 0, 1 and 5, so the table has 5 + 1 = 6 entries.
    ASSERT_EQ(shader.specializations.size(), 6u);
    for (const uint32_t specId : {0u, 1u, 5u}) {
        const SpirvSpecialization& entry = shader.specializations[specId];
        // Opcode 50 is OpSpecConstant and 71 is OpDecorate: an entry links the constant with the
        // decoration that numbers it, both as instruction indices.
        EXPECT_EQ(shader.words[shader.instructions[entry.constantInstruction].wordIndex] & 0xFFFF, 50u);
        EXPECT_EQ(shader.words[shader.instructions[entry.decorationInstruction].wordIndex] & 0xFFFF, 71u);
    }
    // The gaps between used SpecIds stay in the table with both indices at spirvNone, so code that
    // walks it has to skip them.
    for (const uint32_t specId : {2u, 3u, 4u}) {
        EXPECT_EQ(shader.specializations[specId].constantInstruction, spirvNone);
        EXPECT_EQ(shader.specializations[specId].decorationInstruction, spirvNone);
    }
    EXPECT_EQ(shader.decorations.size(), 3u);

    const std::vector<uint32_t> phiWords = loadFixture("phi_constant");
    ASSERT_EQ(parseCapturingErrors(shader, phiWords), "");
    ASSERT_EQ(shader.phis.size(), 1u);
    // `results` maps an id to the index of the instruction that defines it, and `phis` holds
    // indices of the same kind.
    EXPECT_EQ(shader.results[idNamed(phiWords, "phi")], shader.phis[0]);
}

TEST(SpirvShaderParse, SkipsEntryPointNamesByTheirLength) {
    // "abc" fits one word with its nul, "main" needs two; either way the output variable that
    // follows is the entry point's only interface id.
    const std::vector<uint32_t> words = loadFixture("entry_points");
    SpirvShader shader;
    ASSERT_EQ(parseCapturingErrors(shader, words), "");
    const uint32_t first = firstInstructionWith(shader, 15);
    ASSERT_NE(first, spirvNone);
    // Relies on the fixture's two OpEntryPoint instructions standing next to each other. A
    // misjudged name length would read part of the name as an id or miss the output variable, and
    // the in-degree would no longer be 2.
    for (const uint32_t entryPoint : {first, first + 1}) {
        EXPECT_EQ(shader.inDegrees[entryPoint], 2u) << "function and output variable";
    }
}

TEST(SpirvShaderParse, TakesTheFirstIntegerConstantOfAnyWidthForSwitches) {
    const std::vector<uint32_t> words = loadFixture("switch_first_constant_64");
    SpirvShader shader;
    ASSERT_EQ(parseCapturingErrors(shader, words), "");
    // `switchConstantId` is compared with a SPIR-V id, unlike most other fields checked here,
    // which hold instruction indices.
    EXPECT_EQ(shader.switchConstantId, idNamed(words, "long_1"));
}

TEST(SpirvShaderParse, DebugNamesAddNoEdges) {
    const std::vector<uint32_t> words = loadFixture("debug_names");
    SpirvShader shader;
    ASSERT_EQ(parseCapturingErrors(shader, words), "");
    const uint32_t block = shader.results[idNamed(words, "Block")];
    // Uses of the struct type: the pointer type only (not its OpName or OpMemberName).
    EXPECT_EQ(shader.outDegrees[block], 1u);
    for (uint32_t i = 0; i < shader.instructions.size(); i++) {
        if (spirvIsDebugOpcode(shader.words[shader.instructions[i].wordIndex] & 0xFFFF)) {
            EXPECT_EQ(shader.inDegrees[i], 0u);
            EXPECT_EQ(shader.outDegrees[i], 0u);
        }
    }
}

// A level is one more than the highest level among the instructions depended on, or 0 without any.
// Instructions 0, 1, 2 and 5 come first, then 3, 4 and 6, then 7; within a level the order of the
// module is kept.
TEST(SpirvShaderSort, OrdersByLevelThenStreamPosition) {
    // 0 OpCapability, 1 OpMemoryModel, 2 int, 3 v2int, 4 c1, 5 float, 6 c2, 7 composite:
    // levels 0, 0, 0, 1, 1, 0, 1, 2.
    const std::vector<uint32_t> words = loadFixture("sort_levels");
    SpirvShader shader;
    ASSERT_EQ(parseCapturingErrors(shader, words), "");
    EXPECT_EQ(shader.order, (std::vector<uint32_t>{0, 1, 2, 5, 3, 4, 6, 7}));
    // The int type is used by v2int, c1 and c2. The composite depends on its type and on both
    // constants, and c1 on its type alone.
    EXPECT_EQ(shader.outDegrees[2], 3u);
    EXPECT_EQ(shader.inDegrees[7], 3u);
    EXPECT_EQ(shader.inDegrees[4], 1u);
}

TEST(SpirvShaderSort, PutsEveryInstructionAfterWhatItDependsOn) {
    for (const char* fixture : {"branch_merge", "phi_constant", "switch_constant", "dead_loop", "function_call"}) {
        SCOPED_TRACE(fixture);
        const std::vector<uint32_t> words = loadFixture(fixture);
        SpirvShader shader;
        ASSERT_EQ(parseCapturingErrors(shader, words), "");
        ASSERT_EQ(shader.order.size(), shader.instructions.size());
        // The inverse of `order`: for an instruction index it gives the place in the evaluation
        // order.
        std::vector<uint32_t> position(shader.order.size());
        for (uint32_t p = 0; p < shader.order.size(); p++) {
            position[shader.order[p]] = p;
        }
        for (uint32_t u = 0; u < shader.instructions.size(); u++) {
            // The edges leaving an instruction form a linked list inside the shared `edges` array,
            // chained by index and ended by spirvNone. Each edge names an instruction that depends
            // on `u`.
            for (uint32_t e = shader.instructions[u].firstEdge; e != spirvNone; e = shader.edges[e].next) {
                EXPECT_LT(position[u], position[shader.edges[e].instruction]);
            }
        }
    }
}

// Parsing a bare header into a used shader must leave nothing of the earlier module, since stale
// indices would refer to instructions that no longer exist.
TEST(SpirvShaderParse, ParsingAgainStartsFromScratch) {
    const std::vector<uint32_t> words = loadFixture("switch_constant");
    SpirvShader shader;
    ASSERT_EQ(parseCapturingErrors(shader, words), "");
    const std::vector<uint32_t> empty = header(1);
    ASSERT_EQ(parseCapturingErrors(shader, empty), "");
    EXPECT_TRUE(shader.instructions.empty());
    EXPECT_TRUE(shader.specializations.empty());
    EXPECT_TRUE(shader.decorations.empty());
    EXPECT_TRUE(shader.edges.empty());
    EXPECT_EQ(shader.switchConstantId, spirvNone);
}

// Runs through every value the 16-bit opcode field can hold. The counter is 32 bits wide because a
// 16-bit one would wrap and never exceed 0xFFFF. Adding or removing a supported opcode means
// changing the total of 153 as well.
TEST(SpirvOpcodes, SupportsExactlyTheOptimizedOpcodes) {
    uint32_t supported = 0;
    for (uint32_t opcode = 0; opcode <= 0xFFFF; opcode++) {
        supported += spirvIsSupportedOpcode(opcode) ? 1 : 0;
    }
    EXPECT_EQ(supported, 153u);
    // The other spec-constant opcodes: OpSpecConstantTrue, OpSpecConstantFalse,
    // OpSpecConstantComposite and OpSpecConstantOp.
    for (const uint32_t specializing : {48u, 49u, 51u, 52u}) {
        EXPECT_FALSE(spirvIsSupportedOpcode(specializing)) << specializing;
    }
    EXPECT_TRUE(spirvIsSupportedOpcode(50));  // OpSpecConstant
    EXPECT_TRUE(spirvIsSupportedOpcode(400)); // OpCopyLogical
    EXPECT_FALSE(spirvIsSupportedOpcode(85));
}

// Number 85 is not assigned to an instruction, so it must yield the text "Unknown" instead of a
// null pointer, which lets error messages print any opcode.
TEST(SpirvOpcodes, NamesComeFromTheGrammar) {
    EXPECT_STREQ(spirvOpcodeName(0), "OpNop");
    EXPECT_STREQ(spirvOpcodeName(48), "OpSpecConstantTrue");
    EXPECT_STREQ(spirvOpcodeName(245), "OpPhi");
    EXPECT_STREQ(spirvOpcodeName(400), "OpCopyLogical");
    EXPECT_STREQ(spirvOpcodeName(85), "Unknown");
    EXPECT_STREQ(spirvOpcodeName(0xFFFF), "Unknown");
}

} // namespace
} // namespace Vaelo
