// What the shader build step embeds: Vulkan 1.1 SPIR-V modules that keep the HLSL entry point's
// name and the constant ids of [[vk::constant_id]], with empty Direct3D 12 placeholders.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "shaders/TestConstantColorPS.h"
#include "shaders/TestFullScreenVS.h"
#include "shaders/TestPassThroughGS.h"
#include "shaders/TestSpecConstantCS.h"
#include "shaders/TestVertexInputVS.h"

namespace {

// Walks the embedded SPIR-V words and compares what they declare with what the test expects of
// each module. readModule goes through the instruction stream once and fills a ModuleFacts; the
// test holds its version and entry points against a table, then follows constant id 7 to a result
// id and from there to the default value. A module that cannot be parsed shows only in wellFormed,
// so that flag is tested before the other facts are used.
constexpr std::uint32_t SpirvMagic = 0x07230203;
constexpr std::uint32_t OpEntryPoint = 15;
constexpr std::uint32_t OpSpecConstant = 50;
constexpr std::uint32_t OpDecorate = 71;
constexpr std::uint32_t DecorationSpecId = 1;

struct ModuleFacts {
    std::uint32_t version = 0;
    // Entry point name -> execution model.
    std::map<std::string, std::uint32_t> entryPoints;
    // Constant id -> result id of the decorated constant.
    std::map<std::uint32_t, std::uint32_t> specIds;
    // Result ids of OpSpecConstant -> default value.
    std::map<std::uint32_t, std::uint32_t> specConstants;
    // Set once the walk has reached the end of the words; an early return leaves it false, with
    // the facts gathered so far still in the maps.
    bool wellFormed = false;
};

ModuleFacts readModule(std::span<const std::uint32_t> words) {
    ModuleFacts facts;
    // The SPIR-V header takes five words, and the instructions start after it. The size is tested
    // first so that an empty span is not indexed.
    if (words.size() < 5 || words[0] != SpirvMagic) {
        return facts;
    }
    facts.version = words[1];
    for (std::size_t at = 5; at < words.size();) {
        // An instruction's first word holds its length in words, itself included, in the high half
        // and the opcode in the low half: 0x00040047 is an OpDecorate (71) of four words, so three
        // operands.
        const std::uint32_t count = words[at] >> 16;
        const std::uint32_t opcode = words[at] & 0xFFFF;
        // A count of zero would keep the loop in place forever, and one past the end would put the
        // operands outside the module.
        if (count == 0 || at + count > words.size()) {
            return facts;
        }
        const std::span<const std::uint32_t> operands = words.subspan(at + 1, count - 1);
        if (opcode == OpEntryPoint && operands.size() >= 3) {
            // The name follows the execution model and the function id, zero-terminated and padded
            // to whole words. Interface ids may come after it, so the terminator ends the string
            // and the operand size bounds the search.
            const auto* bytes = reinterpret_cast<const char*>(operands.data() + 2);
            facts.entryPoints[std::string(bytes, strnlen(bytes, (operands.size() - 2) * 4))] = operands[0];
        } else if (opcode == OpDecorate && operands.size() == 3 && operands[1] == DecorationSpecId) {
            facts.specIds[operands[2]] = operands[0];
        } else if (opcode == OpSpecConstant && operands.size() == 3) {
            // Three operands are result type, result id and a value of one word; a 64-bit constant
            // has two value words and is passed over.
            facts.specConstants[operands[1]] = operands[2];
        }
        at += count;
    }
    facts.wellFormed = true;
    return facts;
}

TEST(ShaderBuildStep, ModulesKeepTheirEntryPointsAndConstantIds) {
    struct Expected {
        std::span<const std::uint32_t> module;
        std::uint64_t size;
        const char* entryPoint;
        std::uint32_t executionModel;
    };
    for (const Expected& expected : {
             Expected{TestFullScreenVSBlobSPIRV, TestFullScreenVSBlobSPIRVSize, "VSMain", 0},
             Expected{TestVertexInputVSBlobSPIRV, TestVertexInputVSBlobSPIRVSize, "VSVertexInput", 0},
             Expected{TestPassThroughGSBlobSPIRV, TestPassThroughGSBlobSPIRVSize, "GSMain", 3},
             Expected{TestConstantColorPSBlobSPIRV, TestConstantColorPSBlobSPIRVSize, "PSMain", 4},
             Expected{TestSpecConstantCSBlobSPIRV, TestSpecConstantCSBlobSPIRVSize, "CSMain", 5},
         }) {
        SCOPED_TRACE(expected.entryPoint);
        // The generated size counts bytes while the span counts words.
        EXPECT_EQ(expected.size, expected.module.size_bytes());
        const ModuleFacts facts = readModule(expected.module);
        ASSERT_TRUE(facts.wellFormed);
        // SPIR-V 1.3, what a Vulkan 1.1 target gets.
        EXPECT_EQ(facts.version, 0x00010300u);
        const std::map<std::string, std::uint32_t> entryPoints = {{expected.entryPoint, expected.executionModel}};
        // Comparing whole maps also fails on an entry point too many.
        EXPECT_EQ(facts.entryPoints, entryPoints);
    }

    const ModuleFacts compute = readModule(TestSpecConstantCSBlobSPIRV);
    ASSERT_EQ(compute.specIds.count(7), 1u);
    const std::uint32_t constant = compute.specIds.at(7);
    ASSERT_EQ(compute.specConstants.count(constant), 1u);
    EXPECT_EQ(compute.specConstants.at(constant), 1u);

    // No DXIL compiler here: Direct3D 12 gets no bytecode.
    EXPECT_EQ(TestSpecConstantCSBlobDXIL, nullptr);
    EXPECT_EQ(TestSpecConstantCSBlobDXILSize, 0u);
    EXPECT_EQ(TestFullScreenVSBlobDXIL, nullptr);
    EXPECT_EQ(TestFullScreenVSBlobDXILSize, 0u);
}

} // namespace
