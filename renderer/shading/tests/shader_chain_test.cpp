#include "platform/dynamic_library.h"
#include "test_support/scoped_environment.h"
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
            test_support::set_environment("QX_SHADER", "fixed.slangp");
            Vaelo::ShaderChain::setPresetPath("slang-shaders/crt/crt-royale.slangp");
            std::exit(Vaelo::ShaderChain::getPresetPath() == "fixed.slangp" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// No preset library lies beside this program (the chain's own tests run beside a stand-in):
// the first operation says so, once, and every frame is left to the present. The library is
// looked for once per process, so each case runs in a fresh copy of the program.
TEST(ShaderChainTest, WithoutTheLibraryTheFirstOperationSaysSoOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string notFound = std::string("[qx] librashader") + platform::kDynamicLibraryExtension +
                                 " not found or incompatible; shaders are unavailable.\n";
    // Only made and destroyed, as when no preset was ever chosen before shutdown.
    EXPECT_EXIT(
        {
            ::testing::internal::CaptureStderr();
            Vaelo::ShaderChain::create().reset();
            std::exit(::testing::internal::GetCapturedStderr() == notFound ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // A preset chosen: nothing is usable and nothing drawn, frame after frame.
    EXPECT_EXIT(
        {
            ::testing::internal::CaptureStderr();
            Vaelo::ShaderChain::setPresetPath("crt.slangp");
            std::unique_ptr<Vaelo::ShaderChain> chain = Vaelo::ShaderChain::create();
            bool used = false;
            for (int frame = 0; frame < 3; frame++) {
                used = used || chain->update() || chain->render(nullptr, nullptr, nullptr, 320, 240, nullptr, 640, 480);
            }
            chain.reset();
            std::exit(!used && ::testing::internal::GetCapturedStderr() == notFound ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
