#include "vaelo/shader_chain.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ShaderChainTest, KeepsTheLastPresetPath) {
    ASSERT_EQ(std::getenv("QX_SHADER"), nullptr) << "the suite runs without a fixed preset";
    Vaelo::ShaderChain::setPresetPath("slang-shaders/crt/crt-lottes.slangp");
    EXPECT_EQ(Vaelo::ShaderChain::getPresetPath(), "slang-shaders/crt/crt-lottes.slangp");
    Vaelo::ShaderChain::setPresetPath("");
    EXPECT_EQ(Vaelo::ShaderChain::getPresetPath(), "");
}

TEST(ShaderChainTest, EnvironmentPresetWinsOverTheHost) {
    // The preset is read from the environment once per process, so the check runs in a
    // freshly started copy of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QX_SHADER", "fixed.slangp", 1);
            Vaelo::ShaderChain::setPresetPath("slang-shaders/crt/crt-royale.slangp");
            std::exit(Vaelo::ShaderChain::getPresetPath() == "fixed.slangp" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
