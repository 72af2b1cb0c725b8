#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "frame_test_support.h"
#include "vaelo/rdp.h"
#include "vaelo/renderer_environment.h"
#include "vaelo/testing/rsp_records.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace s2dex_frame {

using testing::DisplayListBuilder;
using testing::EncodedCommand;
using testing::N64Background;
using testing::N64ObjectTexture;
namespace enc = testing;

constexpr std::uint32_t listAddress = 0x010000;
constexpr std::uint32_t recordAddress = 0x300000;
constexpr std::uint32_t imageAddress = 0x400000;
constexpr std::uint32_t colorImage = 0x100000;
constexpr std::uint32_t copyCycle = 2u << 20;
// G_ENDDL in S2DEX and in S2DEX 2.
constexpr std::uint8_t endListS2DEX = 0xB8;
constexpr std::uint8_t endListS2DEX2 = 0xDF;

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        count++;
    }
    return count;
}

class S2DEXFrameTest : public ::testing::Test, public testing::FrameFixture {
public:
    S2DEXFrameTest() { harness->enhancementConfig.s2dexFramebufferFastPath = false; }

    // A list that sets a 320-wide colour image, the scissor and the other mode, runs
    // `commands` and ends.
    void runList(const std::vector<EncodedCommand>& commands, std::uint32_t otherModeH = copyCycle,
                 std::uint16_t scissorBottom = 960) {
        DisplayListBuilder list;
        list.setColorImage(0, 2, 320, colorImage).setScissor(0, 0, 0, 1280, scissorBottom).setOtherMode(otherModeH, 0);
        enc::append(list, commands);
        const bool s2dex2 = interpreter.currentGBI != nullptr && interpreter.currentGBI->type == GBIUCode::S2DEX2;
        enc::append(list, {enc::endList(s2dex2 ? endListS2DEX2 : endListS2DEX)});
        write(listAddress, list);
        errors = runCapturingErrors(listAddress);
        state.flush();
    }

    // The rectangles of the rectangle calls, in order.
    std::vector<FixedRect> rectangles() {
        std::vector<FixedRect> rects;
        const Workload& w = workload();
        for (std::uint32_t p = 0; p < w.pairCount; p++) {
            const FramebufferPair& pair = w.pairs[p];
            for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
                const Projection& projection = pair.projections[j];
                for (std::uint32_t k = 0; k < projection.drawCallCount; k++) {
                    rects.push_back(projection.drawCalls[k].rect);
                }
            }
        }
        return rects;
    }
    const std::vector<LoadOperation>& loads() { return data().loadOperations; }

    std::string errors;
};

TEST_F(S2DEXFrameTest, ObjectLoadsTrackTheirStatusSlot) {
    startTask("S2DEX2.fifo 2.06");
    ASSERT_NE(interpreter.currentGBI, nullptr);
    EXPECT_EQ(state.rsp->objectLoadFlag, RSP::objectLoadFlagReset);
    // A block load of 64 16-bit words into TMEM word 0x100, status slot 1.
    N64ObjectTexture record;
    record.type = 0x00FF1033;
    record.image = imageAddress;
    record.tmem = 0x100;
    record.tsize = 63;
    record.tline = 0x800;
    record.sid = 4;
    record.flag = 0x5;
    record.mask = 0xF;
    enc::writeN64ObjectTexture(rdram(), recordAddress, record);
    // Bytes after the record, which a 24-byte copy leaves behind.
    rdram().writeWord(recordAddress + 24, 0xDEADBEEF);
    // Beyond the four status words: loaded without status tracking.
    N64ObjectTexture untracked = record;
    untracked.sid = 16;
    untracked.type = 0x00FF1034;
    enc::writeN64ObjectTexture(rdram(), recordAddress + 0x40, untracked);
    state.rsp->objectLoadStatus[1] = 0xF0;

    const std::uint8_t load = enc::s2dex2::ObjectLoadTexture;
    runList({enc::s2dexObjectLoad(load, recordAddress),
             // The same texture again: its status matches, nothing is loaded.
             enc::s2dexObjectLoad(static_cast<std::uint8_t>(load + 3), recordAddress),
             enc::s2dexObjectLoad(load, recordAddress + 0x40)});
    EXPECT_EQ(errors, "");
    RSP& rsp = *state.rsp;
    EXPECT_EQ(rsp.objectLoadStatus[1], 0xF5u);
    EXPECT_EQ(rsp.objectLoadStatus[0], 0u);
    EXPECT_EQ(rsp.objectLoadFlag, RSP::objectLoadFlagLoaded);
    // Field 23 copies 24 bytes.
    for (std::uint32_t offset = 0; offset < 24; offset++) {
        EXPECT_EQ(rsp.objectBuffer[offset], rdram().data()[recordAddress + 0x40 + offset]) << offset;
    }
    EXPECT_EQ(rsp.objectBuffer[24], 0);

    ASSERT_EQ(loads().size(), 2u);
    // G_SETTILE word 0x102100: RGBA 16-bit, line 16 (64 texels x 2 bytes / 8), TMEM 0x100; the
    // load word 0x0FC800: LOADBLOCK of texels 0-252 with dxt 0x800.
    const LoadOperation& block = loads()[0];
    EXPECT_EQ(block.type, LoadOperation::Type::Block);
    EXPECT_EQ(block.operationTile, 7);
    EXPECT_EQ((std::vector<int>{block.tile.fmt, block.tile.siz, block.tile.line, block.tile.tmem}),
              (std::vector<int>{0, 2, 16, 0x100}));
    EXPECT_EQ((std::vector<int>{block.uls, block.ult, block.lrs, block.lrt}), (std::vector<int>{0, 0, 252, 0x800}));
    EXPECT_EQ(block.texture, (TextureImage{imageAddress, 0, 2, 64}));
    EXPECT_EQ(loads()[1].type, LoadOperation::Type::Tile);
}

TEST_F(S2DEXFrameTest, TextureRectangleOnlyBeforeItsHalfWord) {
    startTask("S2DEX 1.07");
    DisplayListBuilder rectangle;
    rectangle.textureRectangle(0, 16, 16, 64, 64, 0, 0, 4096, 1024, false, {0xB4, 0xB3});
    std::vector<EncodedCommand> commands;
    const std::vector<std::uint32_t>& words = rectangle.words();
    for (std::size_t i = 0; i < words.size(); i += 2) {
        commands.push_back({words[i], words[i + 1]});
    }
    // Not followed by G_RDPHALF_1: skipped alone, and the render mode after it runs.
    commands.push_back({0xE4000000, 0});
    commands.push_back(enc::s2dexObjectRenderMode(enc::s2dex::ObjectRenderMode, 8));
    runList(commands);
    EXPECT_EQ(rectangles(), (std::vector<FixedRect>{FixedRect(16, 16, 67, 67)}));
    EXPECT_EQ(state.rsp->objectRenderMode, 8u);
}

TEST_F(S2DEXFrameTest, BackgroundCopyInStripsTilesTheFrame) {
    startTask("S2DEX 1.07");
    N64Background bg;
    bg.imageW = 1280;
    bg.imageH = 1000;
    bg.frameX = 0;
    bg.frameY = 0;
    bg.frameW = 1280;
    bg.frameH = 1000;
    bg.imagePtr = imageAddress;
    bg.imageSiz = 2;
    bg.tmemWOrScaleW = 320 * 2 / 8;
    bg.tmemHOrScaleH = 64;
    enc::writeN64Background(rdram(), recordAddress, bg);
    runList({enc::s2dexBackground(enc::s2dex::BackgroundCopy, recordAddress)});
    EXPECT_EQ(errors, "");

    // 1000 / 64: 15 whole strips of 16 rows; the rows after them are not drawn.
    const std::vector<FixedRect> rects = rectangles();
    ASSERT_EQ(rects.size(), 15u);
    ASSERT_EQ(loads().size(), 15u);
    for (std::size_t i = 0; i < rects.size(); i++) {
        const auto top = static_cast<std::int32_t>(64 * i);
        // Copy-cycle rectangles cover their last pixel: each strip ends where the next begins.
        EXPECT_EQ(rects[i], FixedRect(0, top, 1279, top + 63)) << i;
        EXPECT_EQ(rects[i].bottom(1), rects[i].top(0) + 16) << i;
        if (i > 0) {
            EXPECT_EQ(rects[i].top(0), rects[i - 1].bottom(1)) << i;
        }
        EXPECT_EQ(loads()[i].ult, top) << i;
        EXPECT_EQ(loads()[i].lrt, top + 60) << i;
        EXPECT_EQ(loads()[i].texture, (TextureImage{imageAddress, 0, 2, 320})) << i;
    }
    EXPECT_EQ(state.rdp->tiles[0].line, 80);
}

TEST_F(S2DEXFrameTest, ScaledBackgroundClipsToTheScissor) {
    startTask("S2DEX 1.07");
    N64Background bg;
    bg.imageW = 1280;
    bg.imageH = 960;
    bg.frameW = 1280;
    bg.frameH = 960;
    bg.imagePtr = imageAddress;
    bg.imageSiz = 2;
    bg.tmemWOrScaleW = 1024;
    bg.tmemHOrScaleH = 1024;

    // Entirely right of the scissor: nothing.
    bg.frameX = 1400;
    enc::writeN64Background(rdram(), recordAddress, bg);
    runList({enc::s2dexBackground(enc::s2dex::Background1Cycle, recordAddress)}, 0, 800);
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(rectangles().empty());
    EXPECT_TRUE(loads().empty());

    // At scale 1 in a 200-row scissor: strips of 6 rows (a 320-texel row needs 81 TMEM words,
    // 512 / 81 = 6) cover rows 0-199 exactly, 34 of them, each loading its rows in turn. The
    // frame is one texel narrower than the image: the microcode rounds the scaled width down.
    bg.frameX = 0;
    enc::writeN64Background(rdram(), recordAddress, bg);
    runList({enc::s2dexBackground(enc::s2dex::Background1Cycle, recordAddress)}, 0, 800);
    EXPECT_EQ(errors, "");
    const std::vector<FixedRect> rects = rectangles();
    ASSERT_EQ(rects.size(), 34u);
    ASSERT_EQ(loads().size(), 34u);
    std::int32_t row = 0;
    for (std::size_t i = 0; i < rects.size(); i++) {
        const std::int32_t rows = i + 1 < rects.size() ? 6 : 2;
        EXPECT_EQ(rects[i], FixedRect(0, row * 4, 1276, (row + rows) * 4)) << i;
        const LoadOperation& load = loads()[i];
        EXPECT_EQ(load.texture.address, imageAddress + 640u * static_cast<std::uint32_t>(row)) << i;
        EXPECT_EQ(load.lrt, (i + 1 < rects.size() ? 6 : 3) * 4 - 1) << i;
        EXPECT_EQ(load.lrs, 81 * 16 - 16) << i;
        row += rows;
    }
    EXPECT_EQ(row, 200);
}

TEST_F(S2DEXFrameTest, FastPathCopiesAKnownFramebuffer) {
    if (RendererEnvironment::get().rdramAll || RendererEnvironment::get().gpuCopyAll) {
        GTEST_SKIP() << "QX_RDRAM_ALL or QX_GPU_COPY_ALL is set";
    }
    harness->enhancementConfig.s2dexFramebufferFastPath = true;
    harness->emulatorConfig.framebufferCopyWithGPU = true;
    startTask("S2DEX 1.07");
    // The game drew a 384 x 64 picture, then draws elsewhere and uses it as a background.
    constexpr std::uint32_t drawn = 0x382000;
    N64Background bg;
    bg.imageW = 384 * 4;
    bg.imageH = 64 * 4;
    bg.frameX = 40;
    bg.frameY = 8;
    bg.frameW = 384 * 4;
    bg.frameH = 64 * 4;
    bg.imagePtr = drawn;
    bg.imageSiz = 2;
    bg.tmemHOrScaleH = 16;
    enc::writeN64Background(rdram(), recordAddress, bg);
    DisplayListBuilder list;
    list.setColorImage(0, 2, 384, drawn)
        .setOtherMode(3u << 20, 0)
        .fillRectangle(0, 0, 383 << 2, 63 << 2)
        .setColorImage(0, 2, 320, 0x600000)
        .setOtherMode(copyCycle, 0);
    enc::append(list, {enc::s2dexBackground(enc::s2dex::BackgroundCopy, recordAddress), enc::endList(endListS2DEX)});
    write(listAddress, list);
    EXPECT_EQ(runCapturingErrors(listAddress), "");
    state.flush();

    // One rectangle over the whole frame instead of strips, its tile texture cleared after.
    const std::vector<FixedRect> rects = rectangles();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[1], FixedRect(40, 8, 40 + 1536 - 4 + 3, 8 + 256 - 4 + 3));
    ASSERT_EQ(loads().size(), 1u);
    EXPECT_EQ(loads()[0].lrs, 1532);
    EXPECT_EQ(loads()[0].lrt, 252);
    EXPECT_EQ(state.rdp->tileTextures[0], 0u);
    EXPECT_FALSE(state.pendingFramebufferOperations.empty());
}

// Runs the list on a thread of its own: a walk that never ended would fail here instead of
// hanging the suite.
std::string runBounded(S2DEXFrameTest& test, const std::vector<EncodedCommand>& commands) {
    auto run = std::async(std::launch::async, [&] {
        test.runList(commands);
        return test.errors;
    });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "A degenerate background never finished.\n");
        std::abort();
    }
    return run.get();
}

TEST_F(S2DEXFrameTest, DegenerateBackgroundsDrawNothing) {
    startTask("S2DEX 1.07");
    N64Background valid;
    valid.imageW = 1280;
    valid.imageH = 960;
    valid.frameW = 1280;
    valid.frameH = 960;
    valid.imagePtr = imageAddress;
    valid.imageSiz = 2;
    valid.tmemWOrScaleW = 1024;
    valid.tmemHOrScaleH = 64;
    struct Case {
        const char* name;
        std::uint8_t command;
        N64Background bg;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* name, std::uint8_t command, auto change) {
        N64Background bg = valid;
        change(bg);
        cases.push_back({name, command, bg});
    };
    for (const std::uint8_t command : {enc::s2dex::BackgroundCopy, enc::s2dex::Background1Cycle}) {
        add("image width 0", command, [](N64Background& bg) { bg.imageW = 0; });
        add("image height 0", command, [](N64Background& bg) { bg.imageH = 0; });
        add("texel size 7", command, [](N64Background& bg) { bg.imageSiz = 7; });
    }
    add("strip height 0", enc::s2dex::BackgroundCopy, [](N64Background& bg) { bg.tmemHOrScaleH = 0; });
    add("strip height 0 after halving", enc::s2dex::BackgroundCopy, [](N64Background& bg) {
        bg.imageFmt = 2;
        bg.tmemHOrScaleH = 6;
    });
    // A palette image 1023 texels wide: a row needs 257 TMEM words of the 256 palette TMEM has.
    add("row beyond TMEM", enc::s2dex::Background1Cycle, [](N64Background& bg) {
        bg.imageFmt = 2;
        bg.imageW = 4092;
        bg.frameW = 4092;
    });
    add("wider than the wrap", enc::s2dex::Background1Cycle, [](N64Background& bg) {
        bg.imageW = 5000;
        bg.frameW = 5000;
    });
    for (const Case& c : cases) {
        data().loadOperations.clear();
        enc::writeN64Background(rdram(), recordAddress, c.bg);
        const auto record = enc::s2dexBackground(c.command, recordAddress);
        // Twice in one list: one warning.
        const std::string printed = runBounded(*this, {record, record});
        EXPECT_EQ(countOf(printed, "[WARN] "), 1u) << c.name << ": " << printed;
        EXPECT_NE(printed.find("is not drawn"), std::string::npos) << c.name;
        EXPECT_TRUE(loads().empty()) << c.name;
    }
    EXPECT_TRUE(rectangles().empty());

    // A record outside RDRAM is skipped with the State's warning.
    const std::string outside = runBounded(*this, {enc::s2dexBackground(enc::s2dex::BackgroundCopy, 0x00FFFFF8)});
    EXPECT_EQ(countOf(outside, "[WARN] "), 1u) << outside;
    EXPECT_NE(outside.find("outside RDRAM"), std::string::npos) << outside;
}

} // namespace s2dex_frame
} // namespace
} // namespace Vaelo
