/*
 * Checks on a recording mock device that a scoped execution begins the worker's command list when
 * it is constructed, and ends, submits and waits on it when it is destroyed. The nested blocks end
 * the execution first and the worker second, so the device's log, read after both, holds the whole
 * life of the queue, list and fence.
 */
#include "vaelo/render_worker.h"

#include <gtest/gtest.h>

#include "vaelo/testing/mock_render_device.h"

namespace Vaelo {
namespace {

using testing::MockRenderDevice;

TEST(RenderWorker, ScopedExecutionRecordsExecutesAndWaitsOnItsOwnQueue) {
    MockRenderDevice device;
    {
        RenderWorker worker(&device, "Texture Copy", RenderCommandListType::COPY);
        EXPECT_EQ(worker.name, "Texture Copy");
        {
            RenderWorkerExecution execution(&worker);
            worker.commandList->dispatch(1, 1, 1);
        }
    }
    // The fence, list and queue go in the reverse order of their creation, so the queue outlives
    // the list made from it.
    EXPECT_EQ(device.log().calls, (std::vector<std::string>{
                                      "device#1 createCommandQueue COPY -> queue#1",
                                      "queue#1 createCommandList COPY -> list#1",
                                      "device#1 createCommandFence -> fence#1",
                                      "list#1 begin",
                                      "list#1 dispatch 1 1 1",
                                      "list#1 end",
                                      "queue#1 executeCommandLists [list#1] wait=[] signal=[] fence=fence#1",
                                      "queue#1 waitForCommandFence fence#1",
                                      "fence#1 destroyed",
                                      "list#1 destroyed",
                                      "queue#1 destroyed",
                                  }));
    EXPECT_TRUE(device.breaches().empty());
}

} // namespace
} // namespace Vaelo
