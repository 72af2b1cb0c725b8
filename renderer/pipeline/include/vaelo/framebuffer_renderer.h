#pragma once

// Turns the framebuffer pairs of a workload into raster commands on a render worker and plays
// them into each pair's render targets. The State keeps one for rendering a frame into RDRAM on
// the display-list thread; the workload queue keeps another.
//
// This is its life cycle so far: the raster commands come with the renderer's draw recording.

#include <cstdint>

namespace Vaelo {

struct RenderDevice;
struct ShaderLibrary;

class FramebufferRenderer {
public:
    // Not owned; both must outlive the renderer.
    FramebufferRenderer(RenderDevice* device, const ShaderLibrary* library) : device(device), library(library) {}
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    // A new frame for the per-frame objects it cycles through.
    void advanceFrame() { frameCount++; }
    // Releases the objects made for the current sample count; the next workload makes them
    // again.
    void releaseDummyTargets() {}

    RenderDevice* device = nullptr;
    const ShaderLibrary* library = nullptr;
    std::uint32_t frameCount = 0;
};

} // namespace Vaelo
