#pragma once

#include <cstdint>

namespace Vaelo {

// The developer-mode debugger's settings for the frame being drawn. The renderer's threads
// never read this record: the State stamps its view settings into each workload and present
// request, so one frame is drawn with one set of them.
struct Debugger {
    // Workload-wide indices of a load operation and of a texture tile whose nodes the draw-call
    // view opens and scrolls to; -1 selects none.
    std::int32_t selectedLoadOperation = -1;
    std::int32_t selectedTextureTile = -1;
    // A selection is pending: the next draw of the debugger opens the selected nodes, then
    // clears it.
    bool applySelection = false;
    // The renderer is frozen on the current frame and redraws it at every screen update.
    bool paused = false;
    // The four view members lie together in this order, followed by the interpolation weight:
    // the State copies them as one block.
    // With a viewed framebuffer pair, show its depth image instead of its colour image.
    bool viewDepthBuffer = false;
    // The framebuffer pair to view; -1 views the VI's picture.
    std::int32_t viewFramebuffer = -1;
    // RDRAM address of the image being viewed.
    std::uint32_t viewAddress = 0;
    // The last draw call to draw, counted over the whole workload; -1 draws all.
    std::int32_t viewDrawCall = -1;
    // The frame-interpolation weight used when a paused frame is drawn again.
    float interpolationWeight = 1.0f;
};

} // namespace Vaelo
