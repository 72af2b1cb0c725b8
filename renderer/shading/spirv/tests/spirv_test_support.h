#pragma once

// Helpers of the SPIR-V optimizer tests: fixture modules assembled at build time, runs that
// capture the messages on standard error, the SPIR-V validator and readable disassembly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.hpp>

#include "test_support/build_path.h"
#include "vaelo/spirv_optimizer.h"
#include "vaelo/spirv_shader.h"

namespace Vaelo::spirv_test {

inline constexpr uint32_t opName = 5;
inline constexpr uint32_t opMemberName = 6;
inline constexpr uint32_t opLabel = 248;

inline std::vector<uint32_t> loadFixture(const std::string& name) {
    std::filesystem::path path = test_support::build_path(VAELO_SPIRV_FIXTURE_DIR);
    path /= name;
    path += ".spv";
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << "missing fixture " << path;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

inline std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Parses `byteSize` bytes of `words` into `shader`; returns what was written to standard error.
inline std::string parseCapturingErrors(SpirvShader& shader, const uint32_t* words, size_t byteSize) {
    ::testing::internal::CaptureStderr();
    const bool parsed = shader.parse(words, byteSize);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(parsed, errors.empty()) << errors;
    return errors;
}

inline std::string parseCapturingErrors(SpirvShader& shader, const std::vector<uint32_t>& words) {
    return parseCapturingErrors(shader, words.data(), words.size() * 4);
}

inline SpirvSpecConstant specConstant(uint32_t specId, std::vector<uint32_t> values) {
    return {specId, std::move(values)};
}

struct RunResult {
    bool succeeded = false;
    std::vector<uint32_t> words;
    std::string errors;
};

inline RunResult specializeCapturingErrors(const SpirvShader& shader, const std::vector<SpirvSpecConstant>& records,
                                           bool optimize) {
    RunResult result;
    std::vector<uint8_t> output;
    ::testing::internal::CaptureStderr();
    result.succeeded =
        SpirvOptimizer::specialize(shader, records.data(), static_cast<uint32_t>(records.size()), output, optimize);
    result.errors = ::testing::internal::GetCapturedStderr();
    result.words = toWords(output);
    return result;
}

// The validator's messages, empty when the module is valid for Vulkan 1.1.
inline std::string validationErrors(const std::vector<uint32_t>& words) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
        messages += message;
        messages += '\n';
    });
    if (!tools.Validate(words) && messages.empty()) {
        messages = "invalid module";
    }
    return messages;
}

// The id that an OpName of `module` gives `name`; 0 when there is none.
inline uint32_t idNamed(const std::vector<uint32_t>& module, const std::string& name) {
    for (size_t j = 5; j < module.size(); j += module[j] >> 16) {
        if ((module[j] & 0xFFFF) == opName && std::string(reinterpret_cast<const char*>(&module[j + 2])) == name) {
            return module[j + 1];
        }
    }
    return 0;
}

// Whether some instruction of `module` has `opcode`; with `id`, one whose word 1 or 2 is `id`.
inline bool hasInstruction(const std::vector<uint32_t>& module, uint32_t opcode, uint32_t id = 0) {
    for (size_t j = 5; j < module.size(); j += module[j] >> 16) {
        const uint32_t count = module[j] >> 16;
        if ((module[j] & 0xFFFF) == opcode &&
            (id == 0 || (count > 1 && module[j + 1] == id) || (count > 2 && module[j + 2] == id))) {
            return true;
        }
    }
    return false;
}

// One line per instruction, ids shown by the names that the debug instructions of `names`
// give them (the optimizer drops those from its output); the debug instructions themselves
// are left out.
inline std::vector<std::string> disassemble(const std::vector<uint32_t>& module, const std::vector<uint32_t>& names) {
    // The disassembler takes the first name it meets for an id, so the names go first.
    const size_t headerSize = std::min<size_t>(5, module.size());
    std::vector<uint32_t> named(module.begin(), module.begin() + headerSize);
    for (size_t j = 5; j < names.size(); j += names[j] >> 16) {
        const uint32_t opcode = names[j] & 0xFFFF;
        if (opcode == opName || opcode == opMemberName) {
            named.insert(named.end(), names.begin() + j, names.begin() + j + (names[j] >> 16));
        }
    }
    named.insert(named.end(), module.begin() + headerSize, module.end());
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string text;
    EXPECT_TRUE(tools.Disassemble(named, &text,
                                  SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES | SPV_BINARY_TO_TEXT_OPTION_NO_HEADER));
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (line.rfind("OpName ", 0) != 0 && line.rfind("OpMemberName ", 0) != 0 && line.rfind("OpSource ", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The lines of `before` missing from `after` ("-") and those new in `after` ("+"): a
// longest-common-subsequence diff whose changes between two common lines list the removed
// lines first.
inline std::vector<std::string> lineDiff(const std::vector<std::string>& before,
                                         const std::vector<std::string>& after) {
    const size_t n = before.size(), m = after.size();
    std::vector<std::vector<uint32_t>> common(n + 1, std::vector<uint32_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;) {
        for (size_t k = m; k-- > 0;) {
            common[i][k] =
                before[i] == after[k] ? common[i + 1][k + 1] + 1 : std::max(common[i + 1][k], common[i][k + 1]);
        }
    }
    std::vector<std::string> changes, added;
    size_t i = 0, k = 0;
    while (i < n || k < m) {
        if (i < n && k < m && before[i] == after[k]) {
            changes.insert(changes.end(), added.begin(), added.end());
            added.clear();
            i++;
            k++;
        } else if (k == m || (i < n && common[i + 1][k] >= common[i][k + 1])) {
            changes.push_back("-" + before[i++]);
        } else {
            added.push_back("+" + after[k++]);
        }
    }
    changes.insert(changes.end(), added.begin(), added.end());
    return changes;
}

} // namespace Vaelo::spirv_test
