// Whole frames across the renderer's hand-overs on lavapipe: raw RDP lists interpreted on this
// thread as the Gfx Thread runs them, the full sync handing each workload to the real workload
// thread, and what that thread drew read back from the present side's render targets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vaelo/interpreter.h"
#include "vaelo/rdp.h"
#include "vaelo/render_target.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/state.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/testing/texture_readback.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/testing/workload_thread.h"
#include "vaelo/texture_cache.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace frame_joints_vulkan {

using testing::DisplayListBuilder;
using testing::RDPNumbering;
using testing::TexturePixels;

constexpr std::uint32_t listAddress = 0x010000;
// A 16-bit image at one of the addresses whose loads the renderer copies on the GPU.
constexpr std::uint32_t copiedImage = 0x382000;
constexpr std::uint16_t copiedWidth = 384;
constexpr std::uint32_t drawnImage = 0x100000;
constexpr std::uint16_t drawnWidth = 64;
constexpr std::uint32_t fillCycle = 3u << 20;
constexpr std::uint32_t copyCycle = 2u << 20;
// Two RGBA5551 pixels per fill word: red 31 and red 16 (132 of 255).
constexpr std::uint32_t redFill = 0xF801F801;
constexpr std::uint32_t darkRedFill = 0x80018001;
constexpr std::uint32_t greenFill = 0x07C107C1;
constexpr std::uint8_t rgba = 0;
constexpr std::uint8_t ia = 3;

class FrameJointsOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        RenderDevice* device = vulkan->device.get();
        harness = std::make_unique<testing::StateHarness>(device, vulkan->renderInterface.get());
        {
            SharedQueueState& shared = *harness->sharedQueueState;
            std::lock_guard lock(shared.configurationMutex);
            shared.userConfig.resolution = UserConfiguration::Resolution::Manual;
            shared.userConfig.resolutionMultiplier = 1.0;
            shared.userConfig.downsampleMultiplier = 1;
            shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
        }
        // One shader cache for the full sync and the workload thread, with the ubershader, as
        // the renderer application sets it up.
        harness->startDrawingWorkloadThread(device, RenderShaderFormat::SPIRV);

        State& state = *harness->state;
        state.setupInfo.interpreter = &interpreter;
        interpreter.setState(&state);
        state.rdp->setGBI(interpreter.gbiManager.getRDPGBI());
    }

    void TearDown() override {
        if (harness != nullptr) {
            // The threads stop before the workers they record on go.
            harness->workloadQueue.reset();
            harness->presentQueue.reset();
        }
        harness.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    // Interprets the raw RDP list and waits until the workload thread drew what it committed.
    void runFrame(const DisplayListBuilder& list) {
        harness->rdram.writeWords(listAddress, list.words());
        auto* begin = reinterpret_cast<DisplayList*>(harness->rdram.data() + listAddress);
        interpreter.processRDPLists(listAddress, begin, begin + list.words().size() / 2);
        harness->workloadQueue->waitForWorkloadId(harness->state->workloadId);
        harness->workloadQueue->syncWithThread();
    }

    // The present side's colour target of a 16-bit framebuffer, read back.
    TexturePixels readColorTarget(std::uint32_t address, std::uint32_t width) {
        SharedQueueState& shared = *harness->sharedQueueState;
        std::lock_guard frameLock(shared.frameMutex);
        RenderTarget* target = shared.renderTargetManager.get({address, width, 2, RenderTarget::ColorType});
        if (target->texture == nullptr) {
            ADD_FAILURE() << "no colour target at 0x" << std::hex << address;
            return {};
        }
        RenderTextureDesc desc;
        desc.width = target->width;
        desc.height = target->height;
        desc.format = target->format;
        return testing::readTexture(*vulkan->device, *harness->workloadThread->worker->commandQueue, *target->texture,
                                    desc);
    }

    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<testing::StateHarness> harness;
    Interpreter interpreter;
};

// The RDP list of one frame: the copied image filled red on the left and dark red on the right
// (32 x 16 pixels), then a copy-cycle texture rectangle into the drawn image that samples that
// region through a tile of format `tileFormat`.
DisplayListBuilder copyFrame(std::uint8_t tileFormat) {
    DisplayListBuilder list(RDPNumbering::Raw);
    list.setColorImage(rgba, 2, copiedWidth, copiedImage)
        .setScissor(0, 0, 0, copiedWidth * 4, 240 * 4)
        .setOtherMode(fillCycle, 0)
        .setFillColor(redFill)
        .fillRectangle(0, 0, 15 * 4, 15 * 4)
        .setFillColor(darkRedFill)
        .fillRectangle(16 * 4, 0, 31 * 4, 15 * 4)
        .pipeSync()
        .setColorImage(rgba, 2, drawnWidth, drawnImage)
        .setOtherMode(copyCycle, 0)
        .setTextureImage(rgba, 2, copiedWidth, copiedImage)
        .setTile(7, rgba, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0)
        .loadSync()
        .loadTile(7, 0, 0, 31 * 4, 15 * 4)
        .setTile(0, tileFormat, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0)
        .setTileSize(0, 0, 0, 31 * 4, 15 * 4)
        // Copy cycles step four texels a clock.
        .textureRectangle(0, 0, 0, 31 * 4, 15 * 4, 0, 0, 4 << 10, 1 << 10)
        .fullSync();
    return list;
}

// Whether each channel of two 0x00BBGGRR colours differs by at most one step.
bool closeColors(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int difference = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (difference < -1 || difference > 1) {
            return false;
        }
    }
    return true;
}

TEST_F(FrameJointsOnVulkan, ATextureRectangleSamplesTheFramebufferDrawnBeforeIt) {
    struct Case {
        const char* name;
        std::uint8_t tileFormat;
        bool renderToRAM;
        // R8G8B8A8 without alpha (the target keeps coverage there), 0x00BBGGRR, on the left
        // and on the right side; within one step, as the conversions round.
        std::uint32_t left;
        std::uint32_t right;
    };
    const Case cases[] = {
        // The same format: the copy as drawn.
        {"copy", rgba, true, 0x0000FF, 0x000084},
        {"copy without render to RDRAM", rgba, false, 0x0000FF, 0x000084},
        // 16-bit RGBA read as intensity and alpha: the GPU's reinterpretation takes the
        // intensity from red's ten bits and green's top six.
        {"reinterpretation", ia, true, 0xFFFFFF, 0x848484},
        {"reinterpretation without render to RDRAM", ia, false, 0xFFFFFF, 0x848484},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness->emulatorConfig.framebufferRenderToRAM = c.renderToRAM;
        runFrame(copyFrame(c.tileFormat));
        const TexturePixels image = readColorTarget(drawnImage, drawnWidth);
        ASSERT_GE(image.width, 32u);
        ASSERT_GE(image.height, 16u);
        for (const auto& [x, y, expected] :
             {std::tuple{2u, 2u, c.left}, {13u, 14u, c.left}, {18u, 2u, c.right}, {30u, 14u, c.right}}) {
            const std::uint32_t color = image.word(x, y) & 0xFFFFFF;
            EXPECT_TRUE(closeColors(color, expected))
                << std::hex << "at " << x << ", " << y << ": " << color << ", not " << expected;
        }
    }
    expectNoValidationMessages();
}

// A frame that only fills the drawn image.
DisplayListBuilder fillFrame() {
    DisplayListBuilder list(RDPNumbering::Raw);
    list.setColorImage(rgba, 2, drawnWidth, drawnImage)
        .setScissor(0, 0, 0, drawnWidth * 4, 240 * 4)
        .setOtherMode(fillCycle, 0)
        .setFillColor(greenFill)
        .fillRectangle(0, 0, 31 * 4, 15 * 4)
        .fullSync();
    return list;
}

// A frame that draws an 8 x 8 texture loaded from RDRAM at `textureAddress`.
DisplayListBuilder textureFrame(std::uint32_t textureAddress) {
    DisplayListBuilder list(RDPNumbering::Raw);
    list.setColorImage(rgba, 2, drawnWidth, drawnImage)
        .setScissor(0, 0, 0, drawnWidth * 4, 240 * 4)
        .setOtherMode(copyCycle, 0)
        .setTextureImage(rgba, 2, 8, textureAddress)
        .setTile(7, rgba, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0)
        .loadSync()
        .loadTile(7, 0, 0, 7 * 4, 7 * 4)
        .setTile(0, rgba, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0)
        .setTileSize(0, 0, 0, 7 * 4, 7 * 4)
        .textureRectangle(0, 0, 0, 7 * 4, 7 * 4, 0, 0, 4 << 10, 1 << 10)
        .fullSync();
    return list;
}

TEST_F(FrameJointsOnVulkan, ATextureDrawnInOneFrameIsEvictedEightFramesLater) {
    constexpr std::uint32_t textureAddress = 0x200000;
    for (std::uint32_t i = 0; i < 64; i += 4) {
        harness->rdram.writeWord(textureAddress + i, 0xF801F801u ^ (i * 0x00010001u));
    }
    State& state = *harness->state;
    // Not the first frame: the first workload is numbered 0 whatever the counting.
    constexpr std::uint64_t drawnIn = 2;
    std::uint64_t hash = 0;
    std::uint64_t evictedIn = 0;
    for (std::uint64_t frame = 0; frame < 12 && evictedIn == 0; frame++) {
        ASSERT_EQ(state.fullSyncCount, frame);
        runFrame(frame == drawnIn ? textureFrame(textureAddress) : fillFrame());
        if (frame == drawnIn) {
            // The workload thread has drawn it, marking the texture used in that frame.
            for (const TileRequest& tile : harness->committedWorkload().drawData.tileRequests) {
                if (tile.valid != 0 && tile.usesFramebufferCopy == 0) {
                    hash = tile.texture;
                }
            }
            ASSERT_NE(hash, 0u);
        }
        const std::vector<std::uint64_t>& evicted = state.evictedTextureHashes;
        if (hash != 0 && std::find(evicted.begin(), evicted.end(), hash) != evicted.end()) {
            evictedIn = frame;
        }
    }
    // Created and used in one frame, it lives the shortest life, 8 frames.
    EXPECT_EQ(evictedIn, drawnIn + 8);
}

// A frame that fills a strip below, then draws two 8 x 8 textures loaded one after the other
// into the same TMEM words: `left` at x 0-7, `right` at x 8-15. The fill makes the frame's first
// draw one without tiles.
DisplayListBuilder twoTextureFrame(std::uint32_t left, std::uint32_t right) {
    DisplayListBuilder list(RDPNumbering::Raw);
    list.setColorImage(rgba, 2, drawnWidth, drawnImage)
        .setScissor(0, 0, 0, drawnWidth * 4, 240 * 4)
        .setOtherMode(fillCycle, 0)
        .setFillColor(greenFill)
        .fillRectangle(0, 8 * 4, 15 * 4, 15 * 4)
        .pipeSync()
        .setOtherMode(copyCycle, 0);
    for (const auto& [address, x] : {std::pair{left, 0}, std::pair{right, 8}}) {
        list.setTextureImage(rgba, 2, 8, address)
            .setTile(7, rgba, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0)
            .loadSync()
            .loadTile(7, 0, 0, 7 * 4, 7 * 4)
            .setTile(0, rgba, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0)
            .setTileSize(0, 0, 0, 7 * 4, 7 * 4)
            .textureRectangle(0, static_cast<std::uint16_t>(x * 4), 0, static_cast<std::uint16_t>((x + 7) * 4), 7 * 4,
                              0, 0, 4 << 10, 1 << 10)
            .pipeSync();
    }
    list.fullSync();
    return list;
}

// Each texture is decoded from TMEM as its own load left it, in every frame: the full sync
// replays the loads and decodes the tiles in draw order, and the frame's first draw (without
// tiles) must not carry the previous frame's tile position, which would decode the left
// texture while TMEM still holds the right one.
TEST_F(FrameJointsOnVulkan, EveryFrameSamplesEachTextureFromItsOwnLoad) {
    constexpr std::uint32_t redTexture = 0x200000;
    constexpr std::uint32_t blueTexture = 0x200100;
    for (std::uint32_t i = 0; i < 128; i += 4) {
        harness->rdram.writeWord(redTexture + i, redFill);
        harness->rdram.writeWord(blueTexture + i, 0x003F003Fu);
    }
    for (int frame = 0; frame < 3; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        runFrame(twoTextureFrame(redTexture, blueTexture));
        const TexturePixels image = readColorTarget(drawnImage, drawnWidth);
        ASSERT_GE(image.width, 16u);
        ASSERT_GE(image.height, 16u);
        for (const auto& [x, y, expected] :
             {std::tuple{3u, 3u, 0x0000FFu}, {11u, 3u, 0xFF0000u}, {5u, 12u, 0x00FF00u}}) {
            const std::uint32_t color = image.word(x, y) & 0xFFFFFF;
            EXPECT_TRUE(closeColors(color, expected))
                << std::hex << "at " << x << ", " << y << ": " << color << ", not " << expected;
        }
    }
    expectNoValidationMessages();
}

} // namespace frame_joints_vulkan
} // namespace
} // namespace Vaelo
