#pragma once

// Where the draws of one framebuffer pair land on its render target: the viewports and
// scissors of raster commands at the output resolution, with the extended-GBI horizontal
// origins that let a game anchor a rectangle to the left or right edge of a widened screen, and
// the squeeze of 4:3 content onto a wider target.
//
// Origins are positions in 1/1024 of the native framebuffer width (0 the left edge, 512 the
// centre, 1024 the right edge); from 0x800 up an edge has no origin. Rectangles come in 10.2
// fixed point; pixel edges round up ((x + 3) >> 2) as the RDP's rasteriser covers a pixel.

#include <cstdint>

#include "vaelo/fixed_rect.h"
#include "vaelo/render_device.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

// What every command of one pair shares.
struct RasterGeometry {
    // Target pixels per native pixel (S).
    float2 resolutionScale = {1.0f, 1.0f};
    // The pair's colour image width in console pixels (W).
    std::uint32_t nativeWidth = 0;
    // 0 to 1: how far origins move toward the target's edges (T).
    float extendedAspectWeight = 0.0f;
};

// The aspect factor m of a pair whose scissor union is `scissorUnion`: native / target aspect
// when the union has the console screen's shape (within 10 %), else 1, so that a framebuffer of
// another shape is never squeezed. A union without area gives 1.
float aspectFactor(const FixedRect& scissorUnion, float nativeAspectRatio, float targetAspectRatio);

// Horizontal position of a viewport whose centred form starts at x + a0: an origin moves it
// toward its anchor by the weight T.
float originOffset(float x, float a0, float extendedAspectWeight, std::uint16_t origin);

// With `fixRectLR`, an edge within one pixel short of (or past) the union's right or bottom edge
// is moved onto it, closing the one-pixel seam games leave when they draw with the lower-right
// coordinate exclusive; otherwise the rectangle is returned as it is.
FixedRect fixLowerRight(FixedRect rect, const FixedRect& scissorUnion, bool fixRectLR);

// The integer target rectangle of a scissor or clear rectangle, squeezed by A around its origin
// centres and snapped to whole native pixels at anchored edges, minus `offset`. A null rectangle
// gives (0, 0, 0, 0).
RenderRect scissorRect(const FixedRect& rect, float A, std::int32_t offset, std::uint16_t leftOrigin,
                       std::uint16_t rightOrigin, const RasterGeometry& geometry);

// The viewport of a rectangle draw, placed the same way as scissorRect but unrounded at its
// centres (depth range 0 to 1).
RenderViewport rectViewport(const FixedRect& rect, float A, float offset, std::uint16_t leftOrigin,
                            std::uint16_t rightOrigin, const RasterGeometry& geometry);

// Scissors and clear rectangles clamped to a target of (width, height): the command list may
// not be handed negative offsets or areas outside the render area. Empty when nothing is left.
RenderRect clampToTarget(const RenderRect& rect, std::uint32_t width, std::uint32_t height);
inline bool isEmptyRect(const RenderRect& rect) {
    return rect.left >= rect.right || rect.top >= rect.bottom;
}

} // namespace Vaelo
