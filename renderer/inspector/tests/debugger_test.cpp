/*
 * Checks the debugger's starting values and that the inspector records nothing on a command list
 * when it has no window to draw for.
 */
#include "vaelo/debugger.h"
#include "vaelo/inspector.h"
#include "vaelo/testing/mock_render_device.h"

#include <gtest/gtest.h>

namespace {

TEST(Debugger, StartsShowingTheWholeFrameUnpaused) {
    const Vaelo::Debugger debugger;
    EXPECT_FALSE(debugger.paused);
    EXPECT_FALSE(debugger.viewDepthBuffer);
    EXPECT_EQ(debugger.viewFramebuffer, -1);
    EXPECT_EQ(debugger.viewAddress, 0u);
    EXPECT_EQ(debugger.viewDrawCall, -1);
    EXPECT_EQ(debugger.interpolationWeight, 1.0f);
}

TEST(Inspector, DrawsNothingIntoThePresentList) {
    Vaelo::testing::MockRenderDevice device;
    auto queue = device.createCommandQueue(Vaelo::RenderCommandListType::DIRECT);
    auto list = queue->createCommandList(Vaelo::RenderCommandListType::DIRECT);
    list->begin();
    // Counted after begin, so only the inspector's work is compared. The temporary is destroyed
    // within its statement, so its construction and destruction are covered too.
    const std::size_t before = device.log().calls.size();
    Vaelo::Inspector(&device, nullptr, 99, nullptr).draw(list.get());
    EXPECT_EQ(device.log().calls.size(), before);
    list->end();
}

} // namespace
