// Damaged modules: every truncation and thousands of seeded bit flips of each fixture either
// parse or fail with exactly one message, and whatever parsed specializes without faulting.
// Each module lies in a buffer of exactly its size, so the sanitizers catch a read past it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "spirv_test_support.h"

namespace Vaelo {
namespace {

using namespace spirv_test;

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(test_support::build_path(VAELO_SPIRV_FIXTURE_DIR))) {
        if (entry.path().extension() == ".spv") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

size_t lineCount(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// Parses the first `byteSize` bytes of `module` from a buffer of exactly that many whole
// words, then specializes what parsed with records for the SpecIds the fixtures use.
void parseAndSpecialize(const std::vector<uint32_t>& module, size_t byteSize) {
    const std::vector<uint32_t> words(module.begin(), module.begin() + byteSize / 4);
    SpirvShader shader;
    testing::internal::CaptureStderr();
    const bool parsed = shader.parse(words.data(), byteSize);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(lineCount(errors), parsed ? 0u : 1u) << errors;
    if (!parsed) {
        return;
    }
    const std::vector<SpirvSpecConstant> records = {specConstant(0, {1}), specConstant(1, {0}), specConstant(2, {1}),
                                                    specConstant(5, {3, 4})};
    for (const bool optimize : {false, true}) {
        const RunResult run = specializeCapturingErrors(shader, records, optimize);
        ASSERT_EQ(lineCount(run.errors), run.succeeded ? 0u : 1u) << run.errors;
        if (run.succeeded) {
            ASSERT_GE(run.words.size(), 5u);
            ASSERT_LE(run.words.size(), words.size());
        }
    }
}

class SpirvHostileInput : public testing::TestWithParam<std::string> {};

TEST_P(SpirvHostileInput, EveryTruncationParsesOrFailsOnce) {
    const std::vector<uint32_t> module = loadFixture(GetParam());
    for (size_t byteSize = 0; byteSize <= module.size() * 4; byteSize++) {
        SCOPED_TRACE(byteSize);
        parseAndSpecialize(module, byteSize);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_P(SpirvHostileInput, BitFlipsParseOrFailOnce) {
    const std::vector<uint32_t> module = loadFixture(GetParam());
    std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>{}(GetParam())));
    constexpr int flips = 400;
    for (int i = 0; i < flips; i++) {
        std::vector<uint32_t> damaged = module;
        const int bits = 1 + static_cast<int>(random() % 3);
        for (int b = 0; b < bits; b++) {
            // Flips land behind the magic number and version most of the time, where they
            // reach the instruction walk and the analysis.
            const size_t word = 3 + random() % (damaged.size() - 3);
            damaged[word] ^= 1u << (random() % 32);
        }
        SCOPED_TRACE(i);
        parseAndSpecialize(damaged, damaged.size() * 4);
        if (HasFatalFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SpirvHostileInput, testing::ValuesIn(fixtureNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace Vaelo
