#pragma once

// The UI drawing as the renderer runs it, without a window: the recording render back end, a
// 1280 x 720 colour target and one command list that each frame records the frame hook into.
// Frames run on the calling thread.

#include <memory>

#include "plixoui/ui_state.h"
#include "vaelo/testing/mock_render_device.h"

namespace plixoui_test {

struct RecordingUiTarget {
    Vaelo::testing::MockRenderInterface rhi;
    // Declared after the interface and before what it makes, so that each goes first.
    std::unique_ptr<Vaelo::RenderDevice> device = rhi.createDevice();
    std::unique_ptr<Vaelo::RenderCommandQueue> queue = device->createCommandQueue(Vaelo::RenderCommandListType::DIRECT);
    std::unique_ptr<Vaelo::RenderCommandList> list = queue->createCommandList(Vaelo::RenderCommandListType::DIRECT);
    std::unique_ptr<Vaelo::RenderTexture> target;
    std::unique_ptr<Vaelo::RenderFramebuffer> framebuffer;

    RecordingUiTarget() {
        Vaelo::RenderTextureDesc desc;
        desc.dimension = Vaelo::RenderTextureDimension::TEXTURE_2D;
        desc.width = 1280;
        desc.height = 720;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.format = Vaelo::RenderFormat::B8G8R8A8_UNORM;
        desc.flags = Vaelo::RenderTextureFlag::RENDER_TARGET;
        target = device->createTexture(desc);
        const Vaelo::RenderTexture* attachment = target.get();
        framebuffer = device->createFramebuffer({&attachment, 1, nullptr});
    }

    // The UI's start-up on this back end (the program's, at the renderer's set-up).
    void start_ui() { plixoui::ui_init_hook(&rhi, device.get()); }

    // One presented frame: queued input, updates and drawing.
    void frame() {
        list->begin();
        list->setFramebuffer(framebuffer.get());
        plixoui::ui_frame_hook(list.get(), framebuffer.get());
        list->end();
    }
};

} // namespace plixoui_test
