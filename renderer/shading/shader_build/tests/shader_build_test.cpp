// The shader build program on modules compiled from the fixtures: what it refuses, naming the
// opcode and the shader, what it lets through, and its patches, which must leave valid modules.

#include "vaelo/shader_build.h"

#include "test_support/build_path.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

namespace {

using namespace Vaelo;

// Set before main runs, so fixture() can build on it in every test.
const std::filesystem::path FixtureDir = test_support::build_path(VAELO_SHADER_BUILD_FIXTURE_DIR);

// A status of -1 means that no exit code was obtained, so a test that compares with 0 or 1 fails
// on it.
struct RunResult {
    int status = -1;
    std::string output;
};

// Runs a command line built only from the test's own fixed paths and names.
RunResult run(const std::string& command) {
    RunResult result;
    // Both streams go into the one pipe, so a message is found whether the program writes it to
    // stdout or stderr.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 256> buffer;
    // A line longer than 255 characters arrives in several pieces, which the appending joins
    // again. Reading to the end before pclose also keeps the child from being stopped by a closed
    // pipe while it still writes, which would change its status.
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
        result.output += buffer.data();
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code itself, so a plain comparison with 1 would
    // miss exit(1); an end by signal has no exit code and becomes -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The shell splits the line at spaces, so arguments carries the subcommand, paths and options in
// order, and no single path or name may contain a space.
RunResult runTool(const std::string& arguments) {
    return run(test_support::build_path(VAELO_SHADER_BUILD_TOOL).string() + " " + arguments);
}

std::string fixture(const std::string& name) {
    return (FixtureDir / (name + ".spv")).string();
}

// One folder per process (test cases run as processes of their own, possibly at once), removed
// when the process ends.
struct OutputFolder {
    // Initialized before the constructor body, which creates the folder from it.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vaelo_shader_build_test." + std::to_string(getpid()));
    OutputFolder() { std::filesystem::create_directories(path); }
    ~OutputFolder() {
        std::error_code error;
        // The overload with an error code does not throw for file system errors; an exception
        // leaving a destructor would end the process.
        std::filesystem::remove_all(path, error);
    }
};

// The folder is created at the first call and then shared by the whole process, so tests that use
// the same name overwrite each other's file.
std::string output(const std::string& name) {
    static const OutputFolder folder;
    return (folder.path / name).string();
}

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value; after a
// failure the caller goes on with whatever was read. On success checkSpirvStructure has already
// passed, as the walks over instructions require.
std::vector<std::uint32_t> load(const std::string& path) {
    std::vector<std::uint32_t> words;
    std::string error;
    EXPECT_TRUE(readSpirvFile(path, words, error)) << error;
    return words;
}

TEST(ShaderBuildLint, RefusesWhatTheOptimizerCannotReadNamingOpcodeAndShader) {
    struct Case {
        const char* fixture;
        const char* opcode;
    };
    // OpPhi has a branch of its own in lintShaderModule; the other three are refused by the check
    // for supported opcodes. The text is what opcodeText puts at the start of the message.
    for (const Case& c : {
             Case{"loop_sum_default", "OpPhi (opcode 245)"},
             Case{"bool_spec_constant", "OpSpecConstantTrue (opcode 48)"},
             Case{"spec_constant_op", "OpSpecConstantOp (opcode 52)"},
             Case{"discard_vulkan13", "OpDemoteToHelperInvocation (opcode 5380)"},
         }) {
        SCOPED_TRACE(c.fixture);
        const RunResult result = runTool("patch " + fixture(c.fixture) + " " + output(c.fixture) + " --name Fixture_" +
                                         c.fixture + " --source fixtures/" + c.fixture + ".hlsl --lint");
        // Exactly 1, not just nonzero, so a crash or the shell's 127 for a command it cannot find
        // does not count as a refusal.
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("fixtures/" + std::string(c.fixture) + ".hlsl: shader Fixture_" + c.fixture),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find(c.opcode), std::string::npos) << result.output;
    }
}

TEST(ShaderBuildLint, AcceptsTheBuildStepsOwnLegalisation) {
    // The same loop through the step's passes, and discard for Vulkan 1.1 (OpKill).
    for (const char* name : {"loop_sum", "discard"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lintShaderModule(load(fixture(name))), "");
        const RunResult result =
            runTool("patch " + fixture(name) + " " + output(name) + " --name Fixture --source x.hlsl --lint");
        EXPECT_EQ(result.status, 0) << result.output;
    }
    // Without the lint a module is only patched.
    EXPECT_EQ(
        runTool("patch " + fixture("loop_sum_default") + " " + output("unlinted") + " --name Fixture --source x.hlsl")
            .status,
        0);
}

TEST(ShaderBuildHeader, RefusesALostEntryPointAndConstantsOtherThanUint) {
    RunResult result = runTool("header " + fixture("loop_sum") + " " + output("missing.h") +
                               " --name Missing --entry VSMain --source x.hlsl");
    // The entry point is looked up by its exact name, so a module with another one still fails.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("x.hlsl: shader Missing: the module has no entry point named VSMain"),
              std::string::npos)
        << result.output;

    result = runTool("header " + fixture("bool_spec_constant") + " " + output("bool.h") +
                     " --name Flag --entry PSMain --source x.hlsl");
    EXPECT_EQ(result.status, 1);
    // The 3 is the SpecId decoration, not the constant's result id. A bool constant is declared by
    // another opcode than OpSpecConstant, so checkShaderInterface finds no type for it and
    // refuses. PSMain must exist in the fixture, since a missing entry point is reported first.
    EXPECT_NE(result.output.find("specialization constant 3 is not a 32-bit unsigned integer (uint)"),
              std::string::npos)
        << result.output;

    // A uint constant passes, and the header embeds the module.
    result = runTool("header " + fixture("spec_constant_op") + " " + output("factor.h") +
                     " --name Factor --entry CSMain --source x.hlsl");
    // The lint refuses this same fixture for its OpSpecConstantOp, while the interface check looks
    // at constants that carry a SpecId.
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(output("factor.h")));
}

TEST(ShaderBuildPatch, UnreadStorageImagesLoseTheirFormat) {
    std::vector<std::uint32_t> words = load(fixture("storage_images"));
    patchUnreadStorageImageFormats(words);
    // Fatal, because the loop below steps by each instruction's word count and would never end on
    // a count of 0.
    ASSERT_EQ(checkSpirvStructure(words), "");

    std::vector<std::uint32_t> formats;
    bool capability = false;
    // Instructions start after the five header words; the high half of the first word is the
    // length, the low half the opcode.
    for (std::size_t at = 5; at < words.size(); at += words[at] >> 16) {
        const std::uint32_t opcode = words[at] & 0xFFFF;
        if (opcode == spv::OpTypeImage) {
            // Word 8 of OpTypeImage is the image format, the word the patch overwrites.
            formats.push_back(words[at + 8]);
        } else if (opcode == spv::OpCapability && words[at + 1] == spv::CapabilityStorageImageWriteWithoutFormat) {
            capability = true;
        }
    }
    // The float image is only written; the uint one is read too and keeps R32ui.
    const std::vector<std::uint32_t> expected = {spv::ImageFormatUnknown, spv::ImageFormatR32ui};
    // The formats are in declaration order, so the fixture's float image type must come before the
    // uint one.
    EXPECT_EQ(formats, expected);
    EXPECT_TRUE(capability);

    std::string error;
    ASSERT_TRUE(writeSpirvFile(output("storage_images.spv"), words, error)) << error;
    // checkSpirvStructure sees instruction lengths alone; the validator also notices a write
    // without format whose capability is not declared.
    const RunResult validation =
        run(std::string(VAELO_SPIRV_VAL) + " --target-env vulkan1.1 " + output("storage_images.spv"));
    EXPECT_EQ(validation.status, 0) << validation.output;
}

TEST(ShaderBuildPatch, TextureArrayAccessesBecomeNonUniform) {
    std::vector<std::uint32_t> words = load(fixture("texture_array"));
    patchNonUniformTextureArrays(words);
    ASSERT_EQ(checkSpirvStructure(words), "");
    std::size_t decorations = 0;
    std::vector<std::uint32_t> capabilities;
    bool extension = false;
    for (std::size_t at = 5; at < words.size(); at += words[at] >> 16) {
        const std::uint32_t opcode = words[at] & 0xFFFF;
        if (opcode == spv::OpDecorate && words[at + 2] == spv::DecorationNonUniform) {
            ++decorations;
        } else if (opcode == spv::OpCapability) {
            capabilities.push_back(words[at + 1]);
        } else if (opcode == spv::OpExtension) {
            // The name starts in word 1 and ends with a zero byte: 27 characters and the zero fill
            // 7 words, so the instruction has 8. The flag follows the last extension in the
            // module.
            extension = std::string(reinterpret_cast<const char*>(&words[at + 1])) == "SPV_EXT_descriptor_indexing";
        }
    }
    // Both arrays: the element pointer and the loaded image; the texture also its sampled image.
    EXPECT_EQ(decorations, 5u);
    EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), spv::CapabilityShaderNonUniform), capabilities.end());
    EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), spv::CapabilitySampledImageArrayNonUniformIndexing),
              capabilities.end());
    EXPECT_TRUE(extension);
    // The added instructions must also be ones the optimizer supports, or the patched module would
    // fail the lint.
    EXPECT_EQ(lintShaderModule(words), "");

    std::string error;
    ASSERT_TRUE(writeSpirvFile(output("texture_array.spv"), words, error)) << error;
    const RunResult validation =
        run(std::string(VAELO_SPIRV_VAL) + " --target-env vulkan1.1 " + output("texture_array.spv"));
    EXPECT_EQ(validation.status, 0) << validation.output;

    // A module without texture arrays stays as it is.
    std::vector<std::uint32_t> single = load(fixture("single_output"));
    const std::vector<std::uint32_t> unchanged = single;
    patchNonUniformTextureArrays(single);
    // With no element pointer to mark, the patch returns before its first insertion, so not even
    // the capabilities are added.
    EXPECT_EQ(single, unchanged);
}

TEST(ShaderBuildPatch, DualSourceNeedsASecondOutput) {
    std::vector<std::uint32_t> words = load(fixture("single_output"));
    // The message comes back before any word is changed; a location 1 on an input would not count,
    // since the target must be an output variable.
    EXPECT_EQ(patchDualSourceOutput(words),
              "the pixel shader has no output at location 1 for the second source of dual-source blending");
}

TEST(ShaderBuildReflection, BindingsAndBufferRecords) {
    const ModuleReflection reflection = reflectShaderModule(load(fixture("storage_images")));
    // Fatal, because the lines below index the vector. Bindings are sorted by set and binding, so
    // the indices do not depend on declaration order.
    ASSERT_EQ(reflection.bindings.size(), 2u);
    EXPECT_EQ(reflection.bindings[0].binding, 0u);
    EXPECT_EQ(reflection.bindings[0].kind, ShaderBindingKind::READ_WRITE_TEXTURE);
    EXPECT_EQ(reflection.bindings[1].binding, 1u);
    EXPECT_EQ(reflection.bindings[1].count, 1u);
    // Records come from struct types, and images have none.
    EXPECT_TRUE(reflection.blocks.empty());

    // A structured buffer of uint: its record is the element, of stride 4.
    const ModuleReflection buffer = reflectShaderModule(load(fixture("loop_sum")));
    ASSERT_EQ(buffer.bindings.size(), 1u);
    // Writable because the struct's member lacks the NonWritable decoration.
    EXPECT_EQ(buffer.bindings[0].kind, ShaderBindingKind::READ_WRITE_BUFFER);
    ASSERT_EQ(buffer.blocks.size(), 1u);
    EXPECT_EQ(buffer.blocks[0].stride, 4u);
    // The element is a plain uint, not a struct, so blockRecord gives it one offset of 0; the
    // stride of 4 comes from the runtime array's decoration.
    EXPECT_EQ(buffer.blocks[0].offsets, std::vector<std::uint32_t>{0});
}

} // namespace
