// The render interface drawing one frame into a real swap chain: run under Xvfb (xvfb-run),
// where lavapipe presents through X11 and the picture is read back from the X server.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <functional>
#include <memory>

#include "plixoui/rml_render_interface_vaelo.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "vaelo/testing/test_window.h"
#include "vaelo/testing/vulkan_validation.h"
#include "vaelo/testing/window_pixels.h"

namespace {

using namespace Vaelo;

class RmlRenderInterfaceWindow : public Vaelo::testing::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        Vaelo::testing::openTestWindow("UI over the game image", 96, 64, window);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(vulkan);
        queue = vulkan.device->createCommandQueue(RenderCommandListType::DIRECT);
    }
    void TearDown() override {
        queue.reset();
        Vaelo::testing::closeTestWindow(window);
        VulkanTest::TearDown();
    }

    unsigned long waitForPixel(int x, int y, unsigned long expected) {
        return Vaelo::testing::waitForWindowPixel(window, x, y, expected);
    }

    // Presents one image of a new swap chain: the game image (opaque blue) cleared into it, then
    // `draw` with the list recording into the bound swap-chain framebuffer.
    void presentOneFrame(const std::function<void(RenderCommandList*, RenderFramebuffer*)>& draw) {
        std::unique_ptr<RenderSwapChain> swap_chain = queue->createSwapChain(window, 2, RenderFormat::B8G8R8A8_UNORM);
        ASSERT_TRUE(swap_chain->resize());
        RenderDevice& device = *vulkan.device;
        std::unique_ptr<RenderCommandSemaphore> acquired = device.createCommandSemaphore();
        std::unique_ptr<RenderCommandSemaphore> drawn = device.createCommandSemaphore();
        std::unique_ptr<RenderCommandFence> fence = device.createCommandFence();
        std::uint32_t index = 0;
        ASSERT_TRUE(swap_chain->acquireTexture(acquired.get(), &index));
        RenderTexture* texture = swap_chain->getTexture(index);
        const RenderTexture* attachments[] = {texture};
        std::unique_ptr<RenderFramebuffer> framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
        std::unique_ptr<RenderCommandList> list = queue->createCommandList(RenderCommandListType::DIRECT);
        list->begin();
        const RenderTextureBarrier to_target = {texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_target, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f});
        draw(list.get(), framebuffer.get());
        const RenderTextureBarrier to_present = {texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, &to_present, 1);
        list->end();
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {drawn.get()};
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        EXPECT_TRUE(swap_chain->present(index, signals, 1));
        queue->waitForCommandFence(fence.get());
    }

    Vaelo::testing::VulkanTestDevice vulkan;
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderCommandQueue> queue;
};

TEST_F(RmlRenderInterfaceWindow, DrawsOverTheClearedGameImage) {
    plixoui::RmlRenderInterface_Vaelo_impl ui(vulkan.renderInterface.get(), vulkan.device.get());
    presentOneFrame([&](RenderCommandList* list, RenderFramebuffer* framebuffer) {
        ui.begin_frame(list, framebuffer->getWidth(), framebuffer->getHeight());
        const Rml::Colourb half_red{255, 0, 0, 128};
        Rml::Vertex quad[4] = {{{0, 0}, half_red, {0, 0}},
                               {{48, 0}, half_red, {1, 0}},
                               {{48, 64}, half_red, {1, 1}},
                               {{0, 64}, half_red, {0, 1}}};
        int indices[6] = {0, 1, 2, 0, 2, 3};
        ui.RenderGeometry(quad, 4, indices, 6, 0, {0, 0});
        ui.end_frame(list, framebuffer);
    });
    // (255, 0, 0, 128) over opaque blue on the left half; the game image on the right.
    EXPECT_EQ(waitForPixel(10, 30, 0x80007F), 0x80007Fu);
    EXPECT_EQ(waitForPixel(80, 30, 0x0000FF), 0x0000FFu);
}

// The UI as the renderer runs it: started by the init hook on the device, a context shown over
// the game image by the frame hook, torn down by the shutdown hook.
TEST_F(RmlRenderInterfaceWindow, FrameHookShowsAContextOverTheGameImage) {
    plixoui::ui_init_hook(vulkan.renderInterface.get(), vulkan.device.get());
    // The fixture context: an opaque green box over the left half of the screen.
    const plixoui::ContextId id = plixoui::create_context();
    plixoui::open_context(id);
    plixoui::Element* box = plixoui::create_element(id, plixoui::get_context_root_element(id));
    box->set_position(plixoui::Position::Absolute);
    box->set_left(0.0f, plixoui::Unit::Px);
    box->set_top(0.0f, plixoui::Unit::Px);
    box->set_width(50.0f, plixoui::Unit::Percent);
    box->set_height(100.0f, plixoui::Unit::Percent);
    box->set_background_color({0, 255, 0, 255});
    plixoui::close_context(id);
    plixoui::show_context(id);
    presentOneFrame(&plixoui::ui_frame_hook);
    plixoui::ui_shutdown_hook();
    EXPECT_EQ(waitForPixel(10, 30, 0x00FF00), 0x00FF00u);
    EXPECT_EQ(waitForPixel(80, 30, 0x0000FF), 0x0000FFu);
}

} // namespace
