#pragma once

// The window of a window test (part of the window-test kit): SDL's video and a shown window that
// Vulkan can present to, under Xvfb; and the fixture of the tests that present to it themselves.

#include <cstdint>
#include <functional>
#include <memory>

#include "vaelo/render_device.h"
#include "vaelo/testing/vulkan_validation.h"

struct SDL_Window;

namespace Vaelo::testing {

// Starts SDL's video and makes a shown Vulkan window of `width` x `height`, with `flags` (SDL's
// window flags) besides. Fails the calling test through gtest's fatal assertions when either
// cannot be made: check HasFatalFailure() after it.
void openTestWindow(const char* title, int width, int height, SDL_Window*& window, std::uint32_t flags = 0);

// Destroys the window, when there is one, and stops SDL's video.
void closeTestWindow(SDL_Window*& window);

// A Vulkan test that presents to a window of its own: the machine's device, the window (made in
// SetUp, with the title, size and SDL window flags the test names) and a direct queue on the
// device, which swap chains present through.
class VulkanWindowTest : public VulkanTest {
protected:
    VulkanWindowTest(const char* title, int width, int height, std::uint32_t flags = 0);
    void SetUp() override;
    void TearDown() override;

    // Acquires a texture of `swapChain`, clears it to `clear`, lets `draw` (when given) record
    // into the bound framebuffer of the texture and presents it, then waits for the queue; false
    // when the texture cannot be acquired or presented.
    bool presentFrame(RenderSwapChain& swapChain, const RenderColor& clear,
                      const std::function<void(RenderCommandList*, RenderFramebuffer*)>& draw = {});

    // The window's pixel as the X server holds it (window_pixels.h), at once or once it shows
    // `expected`.
    unsigned long windowPixel(int x, int y);
    unsigned long waitForPixel(int x, int y, unsigned long expected);

    VulkanTestDevice vulkan;
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderCommandQueue> queue;

private:
    const char* title_;
    int width_;
    int height_;
    std::uint32_t flags_;
};

} // namespace Vaelo::testing
