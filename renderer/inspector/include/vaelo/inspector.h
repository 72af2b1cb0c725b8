#pragma once

// The renderer's developer overlay: a Dear ImGui context bound to the game window's input and
// drawn by our own renderer back end into the image the present step shows.
//
// The application's F1 handling creates it (developer mode only) and the present queue owns
// it. Three threads use it, always under the present queue's inspector mutex, which is taken
// before `frameMutex`:
//   - the window-input thread feeds it input (`processSDLEvent`) and creates and destroys it;
//   - the display-list thread builds one frame per game frame between `newFrame` and
//     `endFrame`;
//   - the present thread records the last finished frame with `draw`.
// ImGui's state is process-wide, so at most one Inspector exists at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "vaelo/render_device.h"

struct SDL_Window;
union SDL_Event;

namespace Vaelo {

struct InspectorCreateInfo;
class InspectorPlatform;
class InspectorRenderer;

class Inspector {
public:
    // The graphics APIs numbered as the renderer configuration numbers them; any other value
    // sets up no renderer back end (the overlay is then built but never drawn).
    static constexpr std::uint32_t kDirect3D12 = 0;
    static constexpr std::uint32_t kVulkan = 1;

    // Creates the ImGui and plot contexts with the dark style, binds input to `sdlWindow`
    // (null: no window input; the caller sets ImGui's display size itself) and prepares the
    // renderer back end for `graphicsAPI`. `swapChain` may be null; it names the format the
    // overlay is drawn into. Neither the device nor the swap chain is owned.
    Inspector(RenderDevice* device, RenderSwapChain* swapChain, std::uint32_t graphicsAPI, SDL_Window* sdlWindow);
    // Renderer back end, platform back end, then the contexts (ImGui writes its ini file
    // here), then the descriptor set.
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // Makes `path` ImGui's ini file, where the window layout is saved to while it runs and at
    // destruction. The name lives in one process-wide string that outlives every Inspector. The
    // layout is read and checked here and handed to ImGui before the first frame
    // (readInspectorLayout): a file ImGui could not have written is set aside, and when that
    // fails, no ini file is used.
    void setIniPath(const std::filesystem::path& path);

    // Locks `frameMutex` and starts an ImGui frame (platform, renderer, ImGui, im3d); the
    // mutex stays locked until `endFrame`, which the same thread calls exactly once after it.
    void newFrame();
    // Finishes the frame (ImGui's render, the im3d frame end) and unlocks `frameMutex`.
    void endFrame();

    // Records the last finished frame into `commandList`, whose framebuffer the caller has set
    // to the swap-chain image; nothing before the first finished frame or for an empty one.
    // The caller submits the list and waits for it before the next `draw` or the Inspector's
    // destruction: the upload buffers are reused then.
    void draw(RenderCommandList* commandList);

    // A native window message (Windows numbering): on Windows the input of a window SDL does not
    // have, which ImGui reads; never consumed (the window sees every message).
    bool processWindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // Feeds `event` to ImGui. True (consumed) for mouse motion, buttons and wheel while ImGui
    // wants the mouse, and for key presses and releases while it wants the keyboard; every
    // other event, text input included, goes on.
    bool processSDLEvent(const SDL_Event* event);

    // Not owned.
    RenderDevice* device = nullptr;
    RenderSwapChain* swapChain = nullptr;
    std::uint32_t graphicsAPI = 0;
    SDL_Window* sdlWindow = nullptr;
    // One texture descriptor: the font atlas the overlay's text is drawn from. Null without a
    // renderer back end.
    std::unique_ptr<RenderDescriptorSet> descriptorSet;
    // Held from `newFrame` to `endFrame`, and during `draw`.
    std::mutex frameMutex;

private:
    std::unique_ptr<InspectorPlatform> platform;
    std::unique_ptr<InspectorRenderer> renderer;
};

// The application's inspector factory (F1 in developer mode): the inspector for the device, swap
// chain, API and window set-up chose, with its layout in `createInfo.layoutPath` when the
// renderer has a data folder (otherwise ImGui's own ini name stays).
std::unique_ptr<Inspector> createInspector(const InspectorCreateInfo& createInfo);
// Makes `createInspector` the application's inspector factory; the program calls it once at
// start.
void installInspectorFactory();

} // namespace Vaelo
