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

} // namespace
} // namespace Vaelo
