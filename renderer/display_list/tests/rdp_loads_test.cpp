#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rdp_test_support.h"
#include "test_support/scoped_environment.h"
#include "vaelo/renderer_environment.h"
#include "vaelo/replacement_scan.h"
#include "vaelo/tmem_loads.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace rdp_loads {

using testing::DisplayListBuilder;
using testing::RDPFixture;
using testing::RDPNumbering;

constexpr std::uint32_t fillCycle = 3u << 20;

class RDPLoadsTest : public ::testing::Test, public RDPFixture {
protected:
    RDPLoadsTest() { harness->emulatorConfig.framebufferCopyWithGPU = true; }

    // Fills 40 x 20 pixels of a 16-bit colour image (and, with `depth`, its depth image).
    void drawInto(std::uint32_t address, std::uint16_t width, bool depth = false) {
        DisplayListBuilder list;
        list.setColorImage(0, 2, width, address)
            .setDepthImage(0x200000)
            .setOtherMode(fillCycle, depth ? 0x30 : 0)
            .fillRectangle(0, 0, 160, 80);
        run(list, RDPNumbering::RSP);
        state.flush();
    }

    // A 32 x 4 texel tile of 16-bit texels loaded from an image at `address`.
    void loadFrom(std::uint32_t address, std::uint16_t width) {
        DisplayListBuilder list;
        list.setTextureImage(0, 2, width, address)
            .setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0)
            .loadTile(7, 0, 0, 31 << 2, 3 << 2);
        run(list, RDPNumbering::RSP);
    }

    std::size_t loads() { return workload().drawData.loadOperations.size(); }
};

TEST_F(RDPLoadsTest, LoadsAreRecordedNotCopied) {
    harness->rdram.writeWord(0x300000, 0x11223344);
    DisplayListBuilder list;
    list.setTextureImage(0, 2, 64, 0x300000)
        .setTile(7, 0, 2, 8, 16, 0, 0, 0, 0, 0, 0, 0)
        .loadBlock(7, 0, 0, 63, 0x800)
        .loadTile(7, 0, 0, 15 << 2, 1 << 2);
    run(list, RDPNumbering::RSP);
    ASSERT_EQ(loads(), 2u);
    const LoadOperation& block = workload().drawData.loadOperations[0];
    EXPECT_EQ(block.type, LoadOperation::Type::Block);
    EXPECT_EQ(block.operationTile, 7);
    EXPECT_EQ(block.lrs, 63);
    EXPECT_EQ(block.lrt, 0x800);
    EXPECT_EQ(block.tile.tmem, 16);
    EXPECT_EQ(block.tile.lrt, 0x800);
    EXPECT_EQ(block.texture, (TextureImage{0x300000, 0, 2, 64}));
    EXPECT_EQ(workload().drawData.loadOperations[1].type, LoadOperation::Type::Tile);
    // TMEM changes only when the State replays the record.
    EXPECT_EQ(rdp.TMEM[128], 0);
    rdp.applyLoadBlock(block.tile, block.texture, false);
    EXPECT_EQ(std::vector<int>(rdp.TMEM + 128, rdp.TMEM + 132), (std::vector<int>{0x11, 0x22, 0x33, 0x44}));

    // A replayed load reaching past RDRAM reads nothing: TMEM keeps what it held.
    TileDescriptor pastTheEnd = block.tile;
    pastTheEnd.tmem = 0;
    rdp.TMEM[0] = 0x5A;
    rdp.applyLoadBlock(pastTheEnd, TextureImage{testing::RDRAMImage::Size - 16, 0, 2, 64}, false);
    EXPECT_EQ(rdp.TMEM[0], 0x5A);
}

TEST_F(RDPLoadsTest, InvertedLoadsWriteTheTileSizeAndRecordNothing) {
    // {command (0 tile, 1 block, 2 TLUT), uls, ult, lrs, lrt}: LoadTile and LoadBlock with lrs
    // below uls; LoadBlock past 2048 texels; LoadTLUT with lrs below uls or lrt below ult.
    const std::uint16_t cases[][5] = {
        {0, 8, 0, 4, 0}, {1, 8, 0, 4, 0}, {1, 0, 0, 2048, 0}, {2, 8, 0, 4, 0}, {2, 0, 8, 60, 4},
    };
    for (const auto& c : cases) {
        DisplayListBuilder list;
        list.setTextureImage(0, 2, 16, 0x4000).setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
        if (c[0] == 0) {
            list.loadTile(7, c[1], c[2], c[3], c[4]);
        } else if (c[0] == 1) {
            list.loadBlock(7, c[1], c[2], c[3], c[4]);
        } else {
            list.loadTLUT(7, c[1], c[2], c[3], c[4]);
        }
        run(list, RDPNumbering::RSP);
        EXPECT_EQ(loads(), 0u) << c[0];
        const TileDescriptor& t = rdp.tiles[7];
        EXPECT_EQ((std::vector<int>{t.uls, t.ult, t.lrs, t.lrt}), (std::vector<int>{c[1], c[2], c[3], c[4]}));
    }
}

TEST_F(RDPLoadsTest, LoadOfTheImageBeingDrawnEndsThePair) {
    // Colour: the load reads rows the pair drew.
    drawInto(0x100000, 320);
    loadFrom(0x100000 + 640, 320);
    EXPECT_EQ(workload().pairs[0].endReason, 1u);
    EXPECT_EQ(rdp.colorImageChanged, 1);
    EXPECT_EQ(workload().submittedPairCount, 1u);
}

TEST_F(RDPLoadsTest, LoadOfTheDepthBeingDrawnEndsThePair) {
    drawInto(0x100000, 320, true);
    loadFrom(0x200000, 320);
    EXPECT_EQ(workload().pairs[0].endReason, 2u);
    EXPECT_EQ(rdp.depthImageChanged, 1);
}

TEST_F(RDPLoadsTest, LoadOutsideTheDrawnAreaKeepsThePair) {
    drawInto(0x100000, 320, true);
    loadFrom(0x100000 + 640 * 30, 320);
    EXPECT_EQ(workload().submittedPairCount, 0u);
    EXPECT_EQ(rdp.colorImageChanged, 0);
}

// Draws into a 384-wide framebuffer at `source`, moves on to another colour image and loads a
// tile from the first; returns the framebuffer copies queued.
std::size_t loadFromFramebuffer(RDPFixture& f, std::uint32_t source) {
    f.harness->emulatorConfig.framebufferCopyWithGPU = true;
    DisplayListBuilder list;
    list.setColorImage(0, 2, 384, source)
        .setOtherMode(fillCycle, 0)
        .fillRectangle(0, 0, 383 << 2, 63 << 2)
        .setColorImage(0, 2, 320, 0x600000)
        .fillRectangle(0, 0, 40, 20)
        .setTextureImage(0, 2, 384, source)
        .setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0)
        .loadTile(7, 0, 0, 31 << 2, 3 << 2);
    f.run(list, RDPNumbering::RSP);
    return f.state.pendingFramebufferOperations.size();
}

TEST(RDPFramebufferLoadTest, LoadFromAKnownFramebufferQueuesACopy) {
    if (RendererEnvironment::get().rdramAll || RendererEnvironment::get().gpuCopyAll) {
        GTEST_SKIP() << "QX_RDRAM_ALL or QX_GPU_COPY_ALL is set";
    }
    RDPFixture copied;
    EXPECT_EQ(loadFromFramebuffer(copied, 0x382000), 1u);
    ASSERT_FALSE(copied.state.framebufferManager.tmemLoads.empty());
    const TMEMFramebufferLoad& entry = copied.state.framebufferManager.tmemLoads.back();
    EXPECT_NE(entry.copyTargetId, 0u);
    EXPECT_EQ(entry.tmemStart, 0u);
    EXPECT_EQ(entry.tmemEnd, 32u);
    EXPECT_EQ(entry.tileCopy.address, 0x382000u);
    EXPECT_FALSE(entry.tileCopy.isEmpty());

    // Other framebuffers of that width read RDRAM: the TMEM range is known to come from the
    // framebuffer, but nothing is copied.
    RDPFixture fromRDRAM;
    EXPECT_EQ(loadFromFramebuffer(fromRDRAM, 0x100000), 0u);
    ASSERT_FALSE(fromRDRAM.state.framebufferManager.tmemLoads.empty());
    EXPECT_EQ(fromRDRAM.state.framebufferManager.tmemLoads.back().copyTargetId, 0u);
    EXPECT_TRUE(fromRDRAM.state.framebufferManager.tmemLoads.back().overlapsFramebuffer);

    // With copying off nothing is tracked.
    RDPFixture off;
    off.harness->emulatorConfig.framebufferCopyWithGPU = false;
    const auto before = off.state.framebufferManager.tmemLoads.size();
    DisplayListBuilder list;
    list.setTextureImage(0, 2, 384, 0x382000).setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0).loadTile(7, 0, 0, 124, 12);
    off.run(list, RDPNumbering::RSP);
    EXPECT_EQ(off.state.framebufferManager.tmemLoads.size(), before);
}

// The switches are read once per process: each runs in a process of its own.
int copiesWith(const char* variable, std::uint32_t source) {
    test_support::set_environment(variable, "1");
    RDPFixture f;
    return static_cast<int>(loadFromFramebuffer(f, source));
}

TEST(RDPFramebufferLoadDeathTest, SwitchesChangeTheChoiceForA384WideFramebuffer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(copiesWith("QX_GPU_COPY_ALL", 0x100000)), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(std::exit(copiesWith("QX_RDRAM_ALL", 0x382000)), ::testing::ExitedWithCode(0), "");
}

TEST_F(RDPLoadsTest, DeveloperModeWarnsOfMismatchedSizes) {
    harness->userConfig.developerMode = true;
    DisplayListBuilder list;
    list.setTextureImage(0, 1, 64, 0x300000)
        .setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0)
        .loadTile(7, 0, 0, 60, 12)
        .loadBlock(7, 0, 0, 63, 0)
        .setTile(6, 0, 1, 0, 256, 0, 0, 0, 0, 0, 0, 0)
        .loadTLUT(6, 0, 0, 60, 0);
    run(list, RDPNumbering::RSP);
    std::vector<std::string> messages;
    std::vector<std::uint32_t> indices;
    for (const WorkloadWarning& warning : workload().tileWarnings) {
        EXPECT_EQ(warning.kind, 0u);
        messages.push_back(warning.message);
        indices.push_back(warning.index);
    }
    EXPECT_EQ(
        messages,
        (std::vector<std::string>{
            "Load Operation #0: RDP::loadTile called with texture image siz 1 and tile descriptor #7 with siz 2. "
            "Pixel size mismatch might not work correctly.",
            "Load Operation #1: RDP::loadBlock called with texture image siz 1 and tile descriptor #7 with siz 2. "
            "Pixel size mismatch might not work correctly.",
            "Load Operation #2: RDP::loadTLUT called with incorrect texture image siz 1. Loading TLUTs that "
            "don't use 16-bit formats might not work correctly.",
            "Load Operation #2: RDP::loadTLUT called with incorrect tile descriptor #6 with siz 1. Loading TLUTs "
            "that don't use 4-bit formats as their tile size might not work correctly."}));
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2, 2}));

    // Without developer mode nothing is said.
    harness->userConfig.developerMode = false;
    run(list, RDPNumbering::RSP);
    EXPECT_EQ(workload().tileWarnings.size(), 4u);
}

TEST_F(RDPLoadsTest, BackgroundRegionHash) {
    // 8 x 2 texels of 16 bits from a 16-wide image: one row of 32 bytes plus the 16 of the
    // second row's words, then the four format values.
    for (std::uint32_t i = 0; i < 48; i++) {
        harness->rdram.writeByte(0x300000 + i, static_cast<std::uint8_t>(i * 5));
    }
    DisplayListBuilder list;
    list.setTextureImage(0, 2, 16, 0x300000).setTile(0, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    run(list, RDPNumbering::RSP);
    std::uint64_t hash = 0;
    EXPECT_FALSE(rdp.hashLoadRegion(0, 0, 0, 7 << 2, 1 << 2, 1, 2, 0x0304, 0x0506, &hash));
    std::vector<std::uint8_t> bytes(harness->rdram.data() + 0x300000, harness->rdram.data() + 0x300000 + 48);
    for (const std::uint8_t b : {1, 2, 4, 3, 6, 5}) {
        bytes.push_back(b);
    }
    EXPECT_EQ(hash, XXH3_64bits(bytes.data(), bytes.size()));

    // A pack that replaces the image: the region is drawn from the replacement.
    std::vector<ReplacementResolvedPathMap>& layers = harness->textureCache->textureMap.replacementMap.layers;
    layers.resize(2);
    layers[0][hash] = ReplacementResolvedPath{0, hash, "background.png"};
    std::uint64_t again = 0;
    EXPECT_TRUE(rdp.hashLoadRegion(0, 0, 0, 7 << 2, 1 << 2, 1, 2, 0x0304, 0x0506, &again));
    EXPECT_EQ(again, hash);

    // Inverted, or reaching past RDRAM: no hash.
    hash = 7;
    EXPECT_FALSE(rdp.hashLoadRegion(0, 8, 0, 4, 4, 0, 0, 0, 0, &hash));
    rdp.setTextureImage(0, 2, 16, 0xFFFFF0);
    EXPECT_FALSE(rdp.hashLoadRegion(0, 0, 0, 7 << 2, 1 << 2, 0, 0, 0, 0, &hash));
    EXPECT_EQ(hash, 7u);
}

} // namespace rdp_loads
} // namespace
} // namespace Vaelo
