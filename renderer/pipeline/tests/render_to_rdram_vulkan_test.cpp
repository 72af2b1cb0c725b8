// Write-back of rendered framebuffers into RDRAM on Vulkan: the rows read back from a render
// target are merged against the snapshot the full sync took, so words the CPU wrote meanwhile
// stay. RDRAM is exactly the console's 8 MiB, so a write past its end is an overrun the address
// sanitizer reports.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "vaelo/framebuffer.h"
#include "vaelo/rdram_range.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/state.h"
#include "vaelo/testing/state_harness.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo {
namespace {

constexpr std::uint32_t untouched = 0xAAAAAAAA;
// Two opaque black RGBA5551 pixels, 0x0001 each, as one RDRAM word in host order.
constexpr std::uint32_t blackPixels = 0x00010001;

class RenderToRDRAMOnVulkan : public testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        vulkan = std::make_unique<testing::VulkanTestDevice>();
        ASSERT_TRUE(*vulkan);
        worker =
            std::make_unique<RenderWorker>(vulkan->device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(vulkan->renderInterface.get(), vulkan->device.get());
        for (std::uint32_t address = 0; address < ConsoleRDRAMSize; address += 4) {
            setWord(address, untouched);
        }
        state = std::make_unique<State>(rdram.data(), ConsoleRDRAMSize, nullptr, nullptr);
    }

    void TearDown() override {
        state.reset();
        library.reset();
        worker.reset();
        vulkan.reset();
        VulkanTest::TearDown();
    }

    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t value;
        std::memcpy(&value, rdram.data() + address, 4);
        return value;
    }
    void setWord(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram.data() + address, &value, 4); }

    // A 16-bit framebuffer whose render target was cleared to opaque black, its rows
    // [0, rows) recorded for write-back.
    Framebuffer& renderBlack(std::uint32_t address, std::uint32_t width, std::uint32_t rows) {
        Framebuffer& framebuffer = state->framebufferManager.updateFramebuffer(address, 2, width, rows);
        framebuffer.addDitherCounts({0, 0, 0, 1});
        RenderTarget target(address, RenderTarget::ColorType, RenderMultisampling{}, false);
        target.setupColor(worker.get(), width, rows);
        RenderWorkerExecution execution(worker.get());
        target.clearColor(worker.get());
        framebuffer.recordWriteToRDRAM(worker.get(), &target, width, 0, rows, 0, 1, library.get());
        return framebuffer;
    }

    std::unique_ptr<testing::VulkanTestDevice> vulkan;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(ConsoleRDRAMSize);
    std::unique_ptr<State> state;
};

TEST_F(RenderToRDRAMOnVulkan, WriteBackMergesAgainstSnapshotsAndStopsAtEightMiB) {
    struct Case {
        const char* name;
        std::uint32_t address;
        std::uint32_t width;
        std::uint32_t rows;
        // Written by the CPU after the snapshot.
        std::uint32_t cpuWord;
        // Whether that word stays: only a merge keeps it.
        bool kept;
        // The first word after what is written back.
        std::uint32_t endOfWrite;
    };
    const Case cases[] = {
        {"aligned", 0x100000, 320, 4, 0x100010, true, 0x100000 + 4 * 640},
        // An unaligned start cannot be merged word by word: it is written directly.
        {"unaligned", 0x200002, 8, 2, 0x200008, false, 0},
        // Only the six whole rows below 8 MiB are written, still merged; the snapshot request
        // reaching past 8 MiB is clipped, not refused.
        {"crossing 8 MiB", 0x7FF000, 320, 8, 0x7FF100, true, 0x7FF000 + 6 * 640},
    };
    for (const Case& c : cases) {
        state->rdramSnapshots.clear();
        state->snapshotRDRAM(c.address & ~3u, c.width * 2 * c.rows + 4);
        ASSERT_EQ(state->rdramSnapshots.size(), 1u) << c.name;
        Framebuffer& framebuffer = renderBlack(c.address, c.width, c.rows);
        setWord(c.cpuWord, 0xDEADBEEF);
        EXPECT_EQ(state->mergeWriteBack(&framebuffer, c.width, 0, c.rows), c.kept ? 1u : 0u) << c.name;
        EXPECT_EQ(word(c.cpuWord), c.kept ? 0xDEADBEEFu : blackPixels) << c.name;
        if (c.endOfWrite != 0) {
            EXPECT_EQ(word(c.address), blackPixels) << c.name;
            EXPECT_EQ(word(c.endOfWrite - 4), blackPixels) << c.name;
            if (c.endOfWrite < ConsoleRDRAMSize) {
                EXPECT_EQ(word(c.endOfWrite), untouched) << c.name;
            }
        }
    }
    // The unaligned framebuffer's first console bytes share a word with bytes it does not own.
    EXPECT_EQ(rdram[0x200000 ^ 3], 0xAA);
    EXPECT_EQ(rdram[0x200001 ^ 3], 0xAA);
    EXPECT_EQ(rdram[0x200002 ^ 3], 0x00);
    EXPECT_EQ(rdram[0x200003 ^ 3], 0x01);
}

// Appends to the workload a pair whose only call fills the whole `width` x `rows` 16-bit image at
// `address` with `fillColor`.
void addFillPair(Workload& workload, std::uint32_t address, std::uint16_t width, std::uint32_t rows,
                 std::uint32_t fillColor) {
    workload.addFramebufferPair(address, 0, 2, width, 0);
    FramebufferPair& pair = workload.pairs[workload.pairCount - 1];
    pair.addProjection(0, Projection::Rectangle);
    DrawCall call;
    call.otherModeH = DrawCall::cycleFill << 20;
    // Fills cover their last pixel: the lower-right edge is inclusive.
    const std::int32_t right = static_cast<std::int32_t>(width) * 4;
    const std::int32_t bottom = static_cast<std::int32_t>(rows) * 4;
    call.rect = FixedRect(0, 0, (right - 4) | 3, (bottom - 4) | 3);
    call.fillColor = fillColor;
    pair.addDrawCall(call);
    pair.drawnRect = FixedRect(0, 0, right, bottom);
    workload.drawCallCount++;
}

TEST_F(RenderToRDRAMOnVulkan, FullSyncBranchWritesFillsBackInAsFewPassesAsCopiesAllow) {
    testing::StateHarness harness(vulkan->device.get(), vulkan->renderInterface.get());
    State& frameState = *harness.state;
    const auto rdramWord = [&](std::uint32_t address) {
        std::uint32_t value;
        std::memcpy(&value, harness.rdram.data() + address, 4);
        return value;
    };
    std::uint32_t passes = 0;
    const auto mark = [&](const char* step) { passes += std::strcmp(step, "gpu draw wait") == 0 ? 1 : 0; };

    // One red 320 x 240 frame: one pass, every word the fill colour in console order, except the
    // word the CPU wrote after the snapshot.
    constexpr std::uint32_t red = 0xF801F801;
    addFillPair(harness.workload(), 0x100000, 320, 240, red);
    frameState.snapshotRDRAM(0x100000, 320 * 2 * 240);
    std::memcpy(harness.rdram.data() + 0x100400, &untouched, 4);
    frameState.renderFramebuffersToRDRAM(mark);
    EXPECT_EQ(passes, 1u);
    EXPECT_EQ(rdramWord(0x100000), red);
    EXPECT_EQ(rdramWord(0x100000 + 320 * 2 * 240 - 4), red);
    EXPECT_EQ(rdramWord(0x100400), untouched);
    EXPECT_EQ(rdramWord(0x100000 + 320 * 2 * 240), 0u);

    // Without GPU copies every pair after the first must see the earlier ones in RDRAM: three
    // pairs take three passes.
    harness.emulatorConfig.framebufferCopyWithGPU = false;
    harness.workload().reset();
    frameState.rdramSnapshots.clear();
    constexpr std::uint32_t colors[] = {0x07C107C1, 0x003F003F, 0xFFFFFFFF};
    for (std::uint32_t i = 0; i < 3; i++) {
        addFillPair(harness.workload(), 0x200000 + i * 0x10000, 32, 8, colors[i]);
    }
    passes = 0;
    frameState.renderFramebuffersToRDRAM(mark);
    EXPECT_EQ(passes, 3u);
    for (std::uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(rdramWord(0x200000 + i * 0x10000), colors[i]) << i;
        EXPECT_EQ(rdramWord(0x200000 + i * 0x10000 + 32 * 2 * 8 - 4), colors[i]) << i;
    }
}

} // namespace
} // namespace Vaelo
