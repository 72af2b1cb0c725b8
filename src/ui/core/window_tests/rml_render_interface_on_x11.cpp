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

namespace {

using namespace Vaelo;

class RmlRenderInterfaceWindow : public Vaelo::testing::VulkanWindowTest {
protected:
    RmlRenderInterfaceWindow() : VulkanWindowTest("UI over the game image", 96, 64) {}

    // Presents one image of a new swap chain: the game image (opaque blue) cleared into it, then
    // `draw` with the list recording into the bound swap-chain framebuffer.
    void presentOneFrame(const std::function<void(RenderCommandList*, RenderFramebuffer*)>& draw) {
        std::unique_ptr<RenderSwapChain> swap_chain = queue->createSwapChain(window, 2, RenderFormat::B8G8R8A8_UNORM);
        ASSERT_TRUE(swap_chain->resize());
        EXPECT_TRUE(presentFrame(*swap_chain, {0.0f, 0.0f, 1.0f, 1.0f}, draw));
    }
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
