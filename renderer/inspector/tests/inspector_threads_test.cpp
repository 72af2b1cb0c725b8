// The inspector across the three threads that use it, under the lock the present queue keeps for
// it: window input fed and F1 toggling the inspector on one thread, frames built on another, and
// the last frame drawn on a third. Run under ThreadSanitizer by the threading pass; Debian's ImGui
// is not instrumented, so what it checks is our side of every call and the lock discipline.

#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "test_support/scoped_environment.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/inspector.h"
#include "vaelo/testing/mock_render_device.h"

namespace {

using namespace Vaelo;

TEST(InspectorThreads, InputFramesAndDrawsWhileF1Toggles) {
    test_support::set_environment("SDL_VIDEODRIVER", "offscreen");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("inspector", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    {
        Vaelo::testing::MockRenderDevice device;
        // What the present queue holds: the inspector and the mutex that guards it.
        std::recursive_mutex inspectorMutex;
        std::unique_ptr<Inspector> inspector;
        std::atomic<int> framesBuilt = 0;
        std::atomic<int> draws = 0;
        std::atomic<bool> inputDone = false;

        std::thread input([&] {
            // At least two F1 cycles, and on until the other threads have had their share.
            for (int step = 0; step < 400 || framesBuilt < 10 || draws < 10; ++step) {
                std::this_thread::yield();
                std::lock_guard lock(inspectorMutex);
                if (step % 100 == 0) {
                    // F1.
                    if (inspector != nullptr) {
                        inspector.reset();
                    } else {
                        inspector = std::make_unique<Inspector>(&device, nullptr, Inspector::kVulkan, window);
                        ImGui::GetIO().IniFilename = nullptr;
                    }
                    continue;
                }
                if (inspector == nullptr) {
                    continue;
                }
                SDL_Event event = {};
                if (step % 3 == 0) {
                    event.type = SDL_MOUSEMOTION;
                    event.motion.x = step % 640;
                    event.motion.y = step % 480;
                } else if (step % 3 == 1) {
                    event.type = (step / 3) % 2 == 0 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
                    event.button.button = SDL_BUTTON_LEFT;
                    event.button.x = 60;
                    event.button.y = 60;
                } else {
                    event.type = (step / 3) % 2 == 0 ? SDL_KEYDOWN : SDL_KEYUP;
                    event.key.keysym.scancode = SDL_SCANCODE_A;
                }
                inspector->processSDLEvent(&event);
            }
            inputDone = true;
        });
        std::thread frames([&] {
            while (!inputDone) {
                std::this_thread::yield();
                std::lock_guard lock(inspectorMutex);
                if (inspector == nullptr) {
                    continue;
                }
                inspector->newFrame();
                ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_Always);
                ImGui::SetNextWindowSize(ImVec2(200.0f, 100.0f), ImGuiCond_Always);
                ImGui::Begin("Threads");
                ImGui::Text("Frame %d", framesBuilt.load());
                ImGui::Button("Button");
                ImGui::End();
                inspector->endFrame();
                ++framesBuilt;
            }
        });
        std::thread present([&] {
            auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
            auto list = queue->createCommandList(RenderCommandListType::DIRECT);
            RenderTextureDesc desc;
            desc.dimension = RenderTextureDimension::TEXTURE_2D;
            desc.width = 640;
            desc.height = 480;
            desc.depth = 1;
            desc.mipLevels = 1;
            desc.format = RenderFormat::B8G8R8A8_UNORM;
            desc.flags = RenderTextureFlag::RENDER_TARGET;
            auto target = device.createTexture(desc);
            const RenderTexture* attachments[] = {target.get()};
            auto framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
            while (!inputDone) {
                list->begin();
                list->setFramebuffer(framebuffer.get());
                {
                    // As the present step: the list completes before the lock goes.
                    std::lock_guard lock(inspectorMutex);
                    if (inspector != nullptr) {
                        inspector->draw(list.get());
                        ++draws;
                    }
                    list->end();
                }
                device.log().clear();
                std::this_thread::yield();
            }
        });
        input.join();
        frames.join();
        present.join();
        inspector.reset();
        EXPECT_GT(framesBuilt.load(), 0);
        EXPECT_GT(draws.load(), 0);
        EXPECT_TRUE(device.breaches().empty());
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
