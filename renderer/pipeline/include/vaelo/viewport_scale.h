#pragma once

// How the console's picture is fitted into the output: the stretch switch of the aspect
// setting and the vertical crop that the game's letterboxed scenes ask for.

#include <atomic>
#include <cstdint>

#include "vaelo/render_types.h"
#include "vaelo/vector_math.h"
#include "vaelo/vi.h"

namespace Vaelo {

struct RenderSwapChain;

// True while the aspect setting is Stretch: the picture then fills the output on both axes
// instead of keeping its shape. Written by the host when it applies its graphics settings,
// read on the present thread.
extern std::atomic<bool> aspectStretch;

// The visible rows of the 240-line picture, as fractions of its height.
struct VerticalCrop {
    float top = 0.0f;
    float bottom = 1.0f;
};

// Called by the host's display-list scan; each value is stored atomically on its own, top
// first, so a reader may see a new top with the previous bottom for one frame.
void setVerticalCrop(float top, float bottom);
VerticalCrop getVerticalCrop();

// Under Stretch, when the crop keeps more than 5 % of the picture and removes something,
// scales and shifts a viewport's vertical extent so that the rows from top to bottom fill
// what the whole picture filled. Returns whether the crop applied.
bool applyVerticalCrop(float& viewportTop, float& viewportHeight);

// Where the VI's 640 x 480 picture lands in an output of `width` x `height` (0: the swap chain's
// size) when the picture is drawn at `scale` / `divisor` output pixels per unit: centred, keeping
// its shape unless Stretch is on, with the vertical crop under Stretch. `scaledSize` is the VI
// framebuffer's size at that scale, the part of the source texture the picture shows. A divisor
// of 0 counts as 1.
void computeViewportScale(const RenderSwapChain* swapChain, const VI& vi, float2 scale, std::uint32_t divisor,
                          RenderViewport& viewport, RenderRect& scissor, float2& scaledSize, std::uint32_t width,
                          std::uint32_t height);

} // namespace Vaelo
