/*
 * Turns native fixed-point rectangles into scissors and viewports in target pixels. aspectFactor()
 * picks a horizontal factor, and scissorRect() and rectViewport() take such a factor as A and
 * squeeze the left and right edges separately, each about the screen's centre or about its own
 * origin. Top and bottom edges are only scaled. clampToTarget() then fits a rectangle to a real
 * target. The functions keep no state between calls.
 */
#include "vaelo/raster_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vaelo/draw_call.h"

namespace Vaelo {

namespace {

bool hasOrigin(std::uint16_t origin) {
    return origin < DrawCall::noOrigin;
}

// The native x an anchored edge is squeezed around: its origin moved by T from the screen's
// centre, in whole pixels as the display list's integer arithmetic gives it.
float originCentre(std::uint16_t origin, const RasterGeometry& geometry) {
    // The multiplication comes before the integer division: at width 320, origin 512 gives 160 and
    // origin 1024 gives 320. T = 1 keeps that value, while T = 0 gives the centre, 160, for any
    // origin.
    const std::int32_t width = static_cast<std::int32_t>(geometry.nativeWidth);
    const std::int32_t k = (static_cast<std::int32_t>(origin) * width) / 1024;
    const float T = geometry.extendedAspectWeight;
    return static_cast<float>(k) * T + (1.0f - T) * static_cast<float>(width / 2);
}

// Float to int without leaving the int range (NaN gives 0): edges far outside any target are
// clamped away later all the same.
std::int32_t toInt(float value) {
    if (!(value == value)) {
        return 0;
    }
    // The bounds are plus and minus 2^30, which a float holds exactly, so the cast stays defined
    // and later small subtractions have headroom.
    return static_cast<std::int32_t>(std::clamp(value, -1073741824.0f, 1073741824.0f));
}

// Pixel edge of a 10.2 coordinate, rounded up.
std::int32_t pixelEdge(std::int32_t fixed) {
    return FixedRect::toPixels(fixed, 1);
}

} // namespace

// Only a union shaped within 10% of the native aspect ratio is squeezed. A 320x240 union at native
// 4:3 on a 16:9 target gives 0.75; a null or empty union, or a ratio that isn't positive, gives 1.
float aspectFactor(const FixedRect& scissorUnion, float nativeAspectRatio, float targetAspectRatio) {
    if (scissorUnion.isNull() || targetAspectRatio <= 0.0f || nativeAspectRatio <= 0.0f) {
        return 1.0f;
    }
    const std::int32_t width = scissorUnion.right(1) - scissorUnion.left(0);
    const std::int32_t height = scissorUnion.bottom(1) - scissorUnion.top(0);
    if (width <= 0 || height <= 0) {
        return 1.0f;
    }
    const float shape = (static_cast<float>(width) / static_cast<float>(height)) / nativeAspectRatio;
    return std::fabs(shape - 1.0f) < 0.1f ? nativeAspectRatio / targetAspectRatio : 1.0f;
}

// Origin 512 adds exactly a0, as the unanchored case does. Origin 0 adds (1 - weight) * a0 and
// origin 1024 adds (1 + weight) * a0, so the weight sets how far anchors spread.
float originOffset(float x, float a0, float extendedAspectWeight, std::uint16_t origin) {
    if (hasOrigin(origin)) {
        return x + (static_cast<float>(origin) * a0 / 512.0f) * extendedAspectWeight +
               (1.0f - extendedAspectWeight) * a0;
    }
    return x + a0;
}

// Closes a gap or overshoot of up to one pixel (4 units of 10.2) at the lower right: lrx 1276
// against a union edge of 1280 becomes 1280. An edge moves only if the rectangle keeps a positive
// extent.
FixedRect fixLowerRight(FixedRect rect, const FixedRect& scissorUnion, bool fixRectLR) {
    if (!fixRectLR) {
        return rect;
    }
    // In 64 bits: a null union's edges are the extremes of the 32-bit range.
    const auto near = [](std::int32_t a, std::int32_t b) { return std::llabs(std::int64_t{a} - b) <= 4; };
    if (near(rect.lrx, scissorUnion.lrx) && rect.ulx < scissorUnion.lrx) {
        rect.lrx = scissorUnion.lrx;
    }
    if (near(rect.lry, scissorUnion.lry) && rect.uly < scissorUnion.lry) {
        rect.lry = scissorUnion.lry;
    }
    return rect;
}

RenderRect scissorRect(const FixedRect& rect, float A, std::int32_t offset, std::uint16_t leftOrigin,
                       std::uint16_t rightOrigin, const RasterGeometry& geometry) {
    if (rect.isNull()) {
        return {};
    }
    const float2 S = geometry.resolutionScale;
    const float half = static_cast<float>(static_cast<std::int32_t>(geometry.nativeWidth) / 2);
    const auto centre = [&](std::uint16_t origin) {
        return hasOrigin(origin) ? std::round(originCentre(origin, geometry)) : half;
    };
    const float cl = centre(leftOrigin);
    const float cr = centre(rightOrigin);
    // Left rounds down and right rounds up, so partly covered columns stay inside. With A 0.75,
    // S.x 4 and width 320, unanchored edges 0 and 320 become 160 and 1120.
    const float xl = std::floor(((static_cast<float>(pixelEdge(rect.ulx)) - cl) * A + cl) * S.x);
    const float xr = std::ceil(((static_cast<float>(pixelEdge(rect.lrx)) - cr) * A + cr) * S.x);
    const std::int32_t top = toInt(std::round(static_cast<float>(pixelEdge(rect.uly)) * S.y));
    const std::int32_t bottom = toInt(std::round(static_cast<float>(pixelEdge(rect.lry)) * S.y));

    // Anchored edges snap to whole native pixels of the vertical scale, so that a HUD element
    // keeps its pixel grid; a multiplier below 0.5 rounds to 0 and snaps to 1.
    const std::int32_t snap = std::max(toInt(std::round(S.y)), 1);
    // Only anchored edges are snapped down and shifted: 161 with snap 3 becomes 159, less the
    // offset.
    const auto place = [&](float x, std::uint16_t origin) {
        const std::int32_t value = toInt(x);
        if (!hasOrigin(origin)) {
            return value;
        }
        return static_cast<std::int32_t>(value - (value % snap) - offset);
    };
    return {place(xl, leftOrigin), top, place(xr, rightOrigin), bottom};
}

// Differs from scissorRect() in rounding both sides to nearest, leaving the centres unrounded and
// snapping anchored edges to multiples of the fractional S.y. Size comes from the placed edges, so
// differing origins can change the width.
RenderViewport rectViewport(const FixedRect& rect, float A, float offset, std::uint16_t leftOrigin,
                            std::uint16_t rightOrigin, const RasterGeometry& geometry) {
    const float2 S = geometry.resolutionScale;
    const auto centre = [&](std::uint16_t origin) {
        return hasOrigin(origin) ? originCentre(origin, geometry) : 0.5f * static_cast<float>(geometry.nativeWidth);
    };
    const float ol = centre(leftOrigin);
    const float orr = centre(rightOrigin);
    float xl = std::round(((static_cast<float>(pixelEdge(rect.ulx)) - ol) * A + ol) * S.x);
    float xr = std::round(((static_cast<float>(pixelEdge(rect.lrx)) - orr) * A + orr) * S.x);
    if (hasOrigin(leftOrigin)) {
        xl = xl - std::fmod(xl, S.y) - offset;
    }
    if (hasOrigin(rightOrigin)) {
        xr = xr - std::fmod(xr, S.y) - offset;
    }
    const float yt = std::round(static_cast<float>(pixelEdge(rect.uly)) * S.y);
    const float yb = std::round(static_cast<float>(pixelEdge(rect.lry)) * S.y);
    return {xl, yt, xr - xl, yb - yt, 0.0f, 1.0f};
}

RenderRect clampToTarget(const RenderRect& rect, std::uint32_t width, std::uint32_t height) {
    // Capping before the cast keeps the upper bound from turning negative, which std::clamp needs
    // as its low bound is 0.
    const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(width, INT32_MAX));
    const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(height, INT32_MAX));
    RenderRect result = {std::clamp(rect.left, 0, w), std::clamp(rect.top, 0, h), std::clamp(rect.right, 0, w),
                         std::clamp(rect.bottom, 0, h)};
    if (isEmptyRect(result)) {
        return {};
    }
    return result;
}

} // namespace Vaelo
