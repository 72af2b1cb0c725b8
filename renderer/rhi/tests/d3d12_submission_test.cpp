#include "vaelo/d3d12_submission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Vaelo;

// Joins the public interface with the counter values, so that the interface pointer given to a
// submission can be cast back to reach the counter and the name.
struct FakeSemaphore : RenderCommandSemaphore, D3D12CommandSemaphoreValues {
    std::string name;
};

struct FakeFence : RenderCommandFence, D3D12CommandFenceValues {};

// Records what a queue is asked to do, one line per call.
struct RecordingQueue {
    std::vector<std::string> calls;

    // The downcast is valid only because the tests pass nothing but FakeSemaphore objects; the
    // same holds for fences below.
    FakeSemaphore& semaphore(RenderCommandSemaphore* semaphore) { return *static_cast<FakeSemaphore*>(semaphore); }
    FakeFence& fence(RenderCommandFence* fence) { return *static_cast<FakeFence*>(fence); }
    void wait(FakeSemaphore& semaphore, std::uint64_t value) {
        calls.push_back("wait " + semaphore.name + " " + std::to_string(value));
    }
    void execute() { calls.push_back("execute"); }
    void signal(FakeSemaphore& semaphore, std::uint64_t value) {
        calls.push_back("signal " + semaphore.name + " " + std::to_string(value));
    }
    void signalFence(FakeFence&, std::uint64_t value) { calls.push_back("fence " + std::to_string(value)); }
};

// The second argument is the number of lists; zero skips the execute call but still signals the
// fence. The fence value is the next one to signal: it starts at 1 and rises after each signal, so
// two signals leave it at 3. The last call has no fence and leaves it untouched.
TEST(D3D12Submission, AFenceIsSignalledEvenWithoutLists) {
    RecordingQueue queue;
    FakeFence fence;
    submitD3D12CommandLists(queue, 0, nullptr, 0, nullptr, 0, &fence);
    submitD3D12CommandLists(queue, 2, nullptr, 0, nullptr, 0, &fence);
    submitD3D12CommandLists(queue, 1, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(queue.calls, (std::vector<std::string>{"fence 1", "execute", "fence 2", "execute"}));
    EXPECT_EQ(fence.fenceValue, 3u);
}

// A semaphore counts the other way round from a fence: it starts at 0 and is raised before the
// signal, so its value is the last one signalled. Two submissions bring "drawn" to 2, which is
// what the wait asks for. "acquired" is waited for at 0 and then signalled at 1 in the same
// submission, so waits must read the value before signals raise it.
TEST(D3D12Submission, SemaphoresCountTheirSignalsAndWaitersWaitForTheLast) {
    FakeSemaphore drawn;
    drawn.name = "drawn";
    FakeSemaphore acquired;
    acquired.name = "acquired";
    FakeFence fence;
    RenderCommandSemaphore* signals[] = {&drawn};
    RecordingQueue first;
    submitD3D12CommandLists(first, 1, nullptr, 0, signals, 1, nullptr);
    submitD3D12CommandLists(first, 1, nullptr, 0, signals, 1, nullptr);
    EXPECT_EQ(drawn.semaphoreValue, 2u);

    // Waits first, then the lists, then the semaphores, the fence last.
    RecordingQueue second;
    RenderCommandSemaphore* waits[] = {&drawn, &acquired};
    RenderCommandSemaphore* moreSignals[] = {&acquired};
    submitD3D12CommandLists(second, 3, waits, 2, moreSignals, 1, &fence);
    EXPECT_EQ(second.calls,
              (std::vector<std::string>{"wait drawn 2", "wait acquired 0", "execute", "signal acquired 1", "fence 1"}));
}

// 0 is a valid D3D12 type (direct), so an unsupported type has to come back as an empty optional
// and not as zero. Type 1, the bundle, is not produced by any of the three.
TEST(D3D12Submission, QueuesAndListsOfTheThreeTypes) {
    EXPECT_EQ(d3d12CommandListType(RenderCommandListType::DIRECT), 0u);
    EXPECT_EQ(d3d12CommandListType(RenderCommandListType::COMPUTE), 2u);
    EXPECT_EQ(d3d12CommandListType(RenderCommandListType::COPY), 3u);
    EXPECT_FALSE(d3d12CommandListType(RenderCommandListType::UNKNOWN).has_value());
    EXPECT_FALSE(d3d12CommandListType(static_cast<RenderCommandListType>(4)).has_value());
}

// A false first argument forces a resize and counts as empty, even if the sizes agree. Otherwise a
// difference in either dimension calls for a resize, and a zero in either one means empty.
TEST(D3D12SwapChain, PresentIntervalAndSizeDecisions) {
    EXPECT_EQ(d3d12PresentInterval(true), 1u);
    EXPECT_EQ(d3d12PresentInterval(false), 0u);

    const D3D12SwapChainExtent size{1280, 720};
    EXPECT_FALSE(d3d12SwapChainNeedsResize(true, size, {1280, 720}));
    EXPECT_TRUE(d3d12SwapChainNeedsResize(true, size, {1280, 721}));
    EXPECT_TRUE(d3d12SwapChainNeedsResize(true, size, {1, 720}));
    EXPECT_TRUE(d3d12SwapChainNeedsResize(false, size, size));
    EXPECT_FALSE(d3d12SwapChainIsEmpty(true, size));
    EXPECT_TRUE(d3d12SwapChainIsEmpty(false, size));
    EXPECT_TRUE(d3d12SwapChainIsEmpty(true, {0, 720}));
    EXPECT_TRUE(d3d12SwapChainIsEmpty(true, {1280, 0}));
}

// The result of resize can be set by the test. Release has to come first, since DXGI refuses to
// resize buffers that are still referenced.
struct RecordingBuffers {
    bool resizeSucceeds = true;
    std::vector<std::string> calls;

    void release() { calls.push_back("release"); }
    bool resize() {
        calls.push_back("resize");
        return resizeSucceeds;
    }
    void fetch() { calls.push_back("fetch"); }
};

TEST(D3D12SwapChain, AMinimisedWindowLeavesTheBuffersAlone) {
    D3D12SwapChainExtent current{640, 480};
    RecordingBuffers buffers;
    EXPECT_FALSE(resizeD3D12SwapChain({0, 480}, current, buffers));
    EXPECT_FALSE(resizeD3D12SwapChain({640, 0}, current, buffers));
    EXPECT_TRUE(buffers.calls.empty());
    EXPECT_EQ(current, (D3D12SwapChainExtent{640, 480}));

    // The current extent is passed by reference and takes the new size once the resize has
    // succeeded.
    EXPECT_TRUE(resizeD3D12SwapChain({800, 600}, current, buffers));
    EXPECT_EQ(buffers.calls, (std::vector<std::string>{"release", "resize", "fetch"}));
    EXPECT_EQ(current, (D3D12SwapChainExtent{800, 600}));

    // A refused resize keeps the old size and fetches nothing.
    buffers.calls.clear();
    buffers.resizeSucceeds = false;
    // Unlike the zero-sized case, false here comes after the old buffers were released.
    EXPECT_FALSE(resizeD3D12SwapChain({1024, 768}, current, buffers));
    EXPECT_EQ(buffers.calls, (std::vector<std::string>{"release", "resize"}));
    EXPECT_EQ(current, (D3D12SwapChainExtent{800, 600}));
}

} // namespace
