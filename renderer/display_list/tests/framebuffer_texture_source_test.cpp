#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "test_support/scoped_environment.h"
#include "vaelo/framebuffer.h"
#include "vaelo/game_addresses.h"
#include "vaelo/renderer_environment.h"

namespace Vaelo {
namespace {

bool texturesFromRDRAM(std::uint32_t address, std::uint32_t width) {
    Framebuffer framebuffer;
    framebuffer.addressStart = address;
    framebuffer.width = width;
    return framebuffer.texturesFromRDRAM();
}

TEST(FramebufferTextureSourceTest, OnlyTheGamesFullScreenFramebuffersAreCopiedOnTheGPU) {
    if (RendererEnvironment::get().rdramAll || RendererEnvironment::get().gpuCopyAll) {
        GTEST_SKIP() << "QX_RDRAM_ALL or QX_GPU_COPY_ALL is set";
    }
    struct Case {
        std::uint32_t address;
        std::uint32_t width;
        bool fromRDRAM;
    };
    for (const Case c :
         {Case{0x000400, 384, false}, Case{0x382000, 384, false}, Case{0x3AC000, 384, false},
          Case{0x3D6000, 384, false}, Case{0x100000, 384, true}, Case{0x382000, 320, true}, Case{0x000400, 64, true}}) {
        EXPECT_EQ(texturesFromRDRAM(c.address, c.width), c.fromRDRAM) << std::hex << c.address << " " << c.width;
    }
}

TEST(FramebufferTextureSourceTest, ScreenBufferRanges) {
    EXPECT_TRUE(GameAddresses::inScreenBuffer(0x000400));
    EXPECT_FALSE(GameAddresses::inScreenBuffer(0x02A400));
    EXPECT_TRUE(GameAddresses::inScreenBuffer(0x262040 - 1));
    EXPECT_FALSE(GameAddresses::inScreenBuffer(0x229CC0 - 1));
    EXPECT_TRUE(GameAddresses::inScreenBuffer(0x3FFFFF));
    EXPECT_FALSE(GameAddresses::inScreenBuffer(0x400000));
}

// The switches are read once per process, so each setting runs in a fresh process that sets
// the variable (to an empty value where the system keeps one: any value counts) before anything
// reads it.
int choiceWith(const char* variable, std::uint32_t address, std::uint32_t width) {
#ifdef _WIN32
    // Windows keeps no empty variable: setting one to "" removes it.
    test_support::set_environment(variable, "1");
#else
    test_support::set_environment(variable, "");
#endif
    return texturesFromRDRAM(address, width) ? 1 : 2;
}

TEST(FramebufferTextureSourceDeathTest, SwitchesForceTheChoice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A 384-wide framebuffer the game does not copy reads RDRAM, unless every load may copy.
    EXPECT_EXIT(std::exit(choiceWith("QX_GPU_COPY_ALL", 0x100000, 384)), ::testing::ExitedWithCode(2), "");
    // One the game copies reads RDRAM when every load must.
    EXPECT_EXIT(std::exit(choiceWith("QX_RDRAM_ALL", 0x382000, 384)), ::testing::ExitedWithCode(1), "");
    // A switch set after the first read changes nothing.
    EXPECT_EXIT(
        {
            RendererEnvironment::get();
            std::exit(choiceWith("QX_RDRAM_ALL", 0x382000, 384));
        },
        ::testing::ExitedWithCode(2), "");
}

} // namespace
} // namespace Vaelo
