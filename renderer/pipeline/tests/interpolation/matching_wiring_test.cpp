// How the workload thread uses its two matching frames, with matching switched off (no target
// refresh rate): which frame each workload is built into, and that a repeated workload is built
// again without doubling its scene lights. The recording mock device stands in for the GPU and
// a hook for the drawing.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vaelo/present_queue.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

TEST(MatchingFrameSwap, RepeatOfTheCurrentFrameRebuildsInPlace) {
    Workload workload;
    MatchingFrame empty;
    MatchingFrame startsWithTwo;
    startsWithTwo.workloadIndices = {2, 1};
    struct Case {
        const char* name;
        bool repeat;
        const MatchingFrame* current;
        std::uint32_t slot;
        bool swaps;
    };
    const Case cases[] = {
        {"new workload, empty frame", false, &empty, 0, true},
        {"new workload, same slot", false, &startsWithTwo, 2, true},
        {"new workload, other slot", false, &startsWithTwo, 1, true},
        {"repeat, empty frame", true, &empty, 0, false},
        {"repeat of the frame's first slot", true, &startsWithTwo, 2, false},
        {"repeat of a later slot of the frame", true, &startsWithTwo, 1, true},
        {"repeat of another slot", true, &startsWithTwo, 3, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        workload.repeat = test.repeat;
        EXPECT_EQ(WorkloadQueue::startsNewMatchingFrame(*test.current, workload, test.slot), test.swaps);
    }
}

// What the hook saw of the matching frames when the thread drew a workload.
struct SeenFrame {
    std::ptrdiff_t current = 0;
    std::ptrdiff_t previous = 0;
    std::vector<std::uint32_t> workloadIndices;
    std::size_t workloadMatchings = 0;
    std::uint32_t sceneLightsDrawn = 0;
    bool matched = false;
    bool tilesMoved = false;
};

class MatchingWiring : public ::testing::Test {
protected:
    void SetUp() override {
        worker = std::make_unique<RenderWorker>(&device, "Workload Graphics", RenderCommandListType::DIRECT);
        shared.userConfig.refreshRate = refreshRate;
        shared.userConfig.refreshRateTarget = 60;
        queue = std::make_unique<WorkloadQueue>();
        queue->processWorkloadHook = [this](const WorkloadFrame& frame) {
            const Workload& workload = queue->workloads[frame.currentFrame->workloadIndices.front()];
            std::lock_guard lock(seenMutex);
            seen.push_back({frame.currentFrame - queue->matchingFrames, frame.previousFrame - queue->matchingFrames,
                            frame.currentFrame->workloadIndices, frame.currentFrame->workloadMatchings.size(),
                            workload.pairs[0].projections[0].lightCount, frame.currentFrame->valid, frame.tilesMoved});
        };
        queue->setup({.device = &device,
                      .worker = worker.get(),
                      .presentQueue = &presentQueue,
                      .sharedState = &shared,
                      .shaderLibrary = &library});
    }

    void TearDown() override { queue.reset(); }

    // Fills the slot at the write cursor with one perspective projection and one scene light.
    void fill(std::uint64_t id, bool repeat) {
        Workload& workload = queue->workloads[queue->writeCursor];
        workload.reset();
        workload.workloadId = id;
        workload.repeat = repeat;
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
        workload.pairs[0].addProjection(0, Projection::Perspective);
        workload.sceneLights.assign(1, LightDesc());
        // One call whose texture scrolls by 4 texels per workload.
        RDPTile tile;
        tile.masks = 32;
        tile.uls = static_cast<float>(id * 4);
        workload.drawData.rdpTiles.push_back(tile);
        workload.drawData.tileRequests.push_back(TileRequest());
        DrawCall call;
        call.rdpTileCount = 1;
        workload.pairs[0].addDrawCall(call);
    }

    // Waits (for up to ten seconds of real time: the machines are shared) until the thread has
    // drawn `count` frames, then for it to finish the slot.
    SeenFrame waitForFrame(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard lock(seenMutex);
                if (seen.size() >= count || std::chrono::steady_clock::now() > deadline) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        queue->syncWithThread();
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen.size(), count);
        return seen.empty() ? SeenFrame() : seen.back();
    }

    UserConfiguration::RefreshRate refreshRate = UserConfiguration::RefreshRate::Original;
    testing::MockRenderDevice device;
    std::unique_ptr<RenderWorker> worker;
    ShaderLibrary library{false, false};
    SharedQueueState shared{0x800000};
    PresentQueue presentQueue;
    std::unique_ptr<WorkloadQueue> queue;
    std::mutex seenMutex;
    std::vector<SeenFrame> seen;
};

TEST_F(MatchingWiring, RepeatsRebuildTheCurrentFrameAndOtherWorkloadsSwap) {
    struct Step {
        const char* name;
        // Commit a new workload (with this repeat flag) or repeat the last committed one.
        enum { Commit, CommitMarkedRepeat, RepeatPrevious } action;
        std::uint32_t slot;
        std::ptrdiff_t current;
        std::ptrdiff_t previous;
    };
    const Step steps[] = {
        {"first workload swaps", Step::Commit, 0, 1, 0},
        {"its repeat rebuilds in place", Step::RepeatPrevious, 0, 1, 0},
        {"the next workload swaps", Step::Commit, 1, 0, 1},
        {"a repeat that does not start the current frame swaps", Step::CommitMarkedRepeat, 2, 1, 0},
        {"whose own repeat then rebuilds in place", Step::RepeatPrevious, 2, 1, 0},
    };
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < std::size(steps); i++) {
        const Step& step = steps[i];
        SCOPED_TRACE(step.name);
        if (step.action == Step::RepeatPrevious) {
            queue->workloads[queue->previousIndex()].repeat = true;
            queue->repeatPrevious();
        } else {
            fill(++id, step.action == Step::CommitMarkedRepeat);
            ASSERT_TRUE(queue->advanceWriteCursor());
        }
        const SeenFrame frame = waitForFrame(i + 1);
        EXPECT_EQ(frame.current, step.current);
        EXPECT_EQ(frame.previous, step.previous);
        EXPECT_EQ(frame.workloadIndices, std::vector<std::uint32_t>{step.slot});
        EXPECT_EQ(frame.workloadMatchings, MatchingFrame::workloadSlotCount);
        // Built again, the workload still has its one scene light once.
        EXPECT_EQ(frame.sceneLightsDrawn, 1u);
        EXPECT_EQ(queue->currentFrameIndex, static_cast<std::uint32_t>(step.current));
        EXPECT_FALSE(queue->matchingFrames[queue->currentFrameIndex].valid);
    }
}

// With a target refresh rate the thread matches every workload against the one before and
// hands the matching's tile flag to the processing.
class InterpolatingMatchingWiring : public MatchingWiring {
protected:
    void SetUp() override {
        refreshRate = UserConfiguration::RefreshRate::Manual;
        MatchingWiring::SetUp();
    }
};

TEST_F(InterpolatingMatchingWiring, EveryWorkloadIsMatchedAgainstThePreviousOne) {
    for (std::uint64_t id = 1; id <= 3; id++) {
        SCOPED_TRACE(id);
        fill(id, false);
        ASSERT_TRUE(queue->advanceWriteCursor());
        const SeenFrame frame = waitForFrame(id);
        // The first workload has no predecessor; later ones find the scrolled tile.
        EXPECT_TRUE(frame.matched);
        EXPECT_EQ(frame.tilesMoved, id > 1);
        const WorkloadMatching& matching = queue->matchingFrames[queue->currentFrameIndex].workloadMatchings[id - 1];
        EXPECT_EQ(matching.valid, id > 1);
        EXPECT_EQ(matching.tiles.size(), id > 1 ? 1u : 0u);
    }
}

} // namespace
} // namespace Vaelo
