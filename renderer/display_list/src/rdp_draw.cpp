// RDP rectangles and raw triangles, recorded into the current workload.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "vaelo/rdp.h"
#include "vaelo/state.h"
#include "vaelo/workload.h"

namespace Vaelo {

namespace {

// Other-mode high bits 20-21: the cycle type. Bit 21 alone means copy or fill.
bool copyOrFillCycle(std::uint32_t otherModeH) {
    return ((otherModeH >> 21) & 1) != 0;
}
bool copyCycle(std::uint32_t otherModeH) {
    // Copy is the value 2, with bit 20 clear; fill is 3.
    return ((otherModeH >> 20) & 3) == 2;
}
// Other-mode low bit 5: the draw updates depth.
bool writesDepth(std::uint32_t otherModeL) {
    return (otherModeL & 0x20) != 0;
}

// A 10.2 edge in whole pixels, rounded up.
std::int64_t pixelEdge(std::int32_t edge) {
    // An edge of 5, or 1.25 pixels, gives (5 + 3) >> 2 = 2, while 4 gives 1. The sum is 64-bit so
    // that adding 3 cannot overflow.
    return (std::int64_t{edge} + 3) >> 2;
}

// The texture coordinate `distance` pixels from a rectangle's corner at `start` (s10.5) with the
// step `step` (s5.10): the RDP's accumulation, in texels.
float stepCoordinate(std::int16_t start, std::int64_t distance, std::int16_t step) {
    // Both terms are brought to 12 fraction bits, summed, and cut back to 5 bits before the
    // division. A start of 32 (1 texel) and a step of 1024 (1 texel per pixel) over 8 pixels give
    // (4096 + 32768) >> 7 = 288, which is 9 texels.
    return static_cast<float>(((std::int64_t{start} << 7) + distance * step * 4) >> 7) / 32.0f;
}

// Truncation toward zero, saturated to the 32-bit range.
std::int32_t truncated(float value) {
    constexpr float low = -2147483648.0f;
    // The largest float below 2^31; 2147483647 itself has no exact float.
    constexpr float high = 2147483520.0f;
    // Written as a negated test so that NaN also lands here. Casting NaN or an out-of-range float
    // to an integer is undefined.
    if (!(value > low)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return value >= high ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(value);
}

} // namespace

// Starts a new framebuffer pair if the colour or depth image has changed since the last one.
// Earlier draws are flushed and the old pair submitted before the new one is added, so they stay
// with the images they were meant for. checkLoadOverlap sets the same flags, so a draw after an
// overlapping load gets a new pair even if the images are the same.
void RDP::checkImageChange() {
    if (colorImageChanged == 0 && depthImageChanged == 0) {
        return;
    }
    state->flush();
    state->submitFramebufferPair(colorImageChanged != 0 ? 3 : 4);
    state->currentWorkload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                                depthImageAddress);
    colorImageChanged = 0;
    depthImageChanged = 0;
    state->markAttributeDirty(State::FramebufferPairBit);
}

// False as long as the workload has no pair, in which case the draw methods record nothing.
bool RDP::hasFramebufferPair() const {
    return state->currentWorkload().pairCount != 0;
}

void RDP::fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
    fillRectAligned(ulx, uly, lrx, lry, rectAlignment);
}

void RDP::fillRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                          const RDPAlignment& alignment) {
    // Equal corners pass this test: in copy and fill cycles they still cover one pixel once the
    // last pixel is filled out below.
    if (lrx < ulx || lry < uly) {
        return;
    }
    // In copy and fill cycles the RDP covers the whole last pixel.
    if (copyOrFillCycle(otherModeH)) {
        // A fill up to pixel 319 arrives as 1276. The OR makes it 1279, which pixelEdge rounds up
        // to 320, so the last column is drawn.
        lrx |= 3;
        lry |= 3;
    }
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, alignment);
}

void RDP::textureRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                      std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip) {
    textureRectAligned(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlignment);
}

void RDP::textureRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                             std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                             const RDPAlignment& alignment) {
    DrawCall& call = state->call;
    // A rectangle names its own tile and samples just that one. The texture state is marked dirty
    // only on a real change.
    if (call.textureOn == 0 || call.baseTile != tile || call.drawTileCount != 1) {
        call.textureOn = 1;
        call.baseTile = tile;
        call.drawTileCount = 1;
        state->markAttributeDirty(State::TextureBit);
    }
    // The copy cycle writes four pixels per clock, so the game's step is four times the
    // per-pixel step.
    if (copyCycle(otherModeH)) {
        lrx |= 3;
        lry |= 3;
        // A step of 4096 becomes 1024, one texel per pixel. Only the horizontal step is scaled,
        // since rows are still taken one at a time.
        dsdx = static_cast<std::int16_t>(dsdx >> 2);
    }
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, alignment);
}

// Places the edges, makes sure a framebuffer pair is open, then records the rectangle as two
// triangles and widens the texel range its tiles need. checkImageChange can replace the current
// pair, so `pair` may be fetched only after it.
void RDP::drawRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::int16_t s,
                   std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip, const RDPAlignment& alignment) {
    if (copyOrFillCycle(otherModeH)) {
        // Copy and fill start on a whole pixel, so an edge of 7 (1.75 pixels) moves down to 4.
        ulx &= ~3;
        uly &= ~3;
    }
    // The offsets are added after the snapping, so an alignment can still shift the rectangle by
    // part of a pixel.
    ulx += alignment.offsetLeft;
    uly += alignment.offsetTop;
    lrx += alignment.offsetRight;
    lry += alignment.offsetBottom;
    const FixedRect r(alignX(ulx, alignment.originLeft), uly, alignX(lrx, alignment.originRight), lry);
    // Tested before checkImageChange so that an empty rectangle does not cause a new framebuffer
    // pair.
    if (r.isEmpty()) {
        return;
    }

    checkImageChange();
    if (!hasFramebufferPair()) {
        return;
    }
    // Each rectangle needs a draw call of its own, because the call has room for one rect and one
    // pair of steps.
    state->flush();
    Workload& workload = state->currentWorkload();
    FramebufferPair& pair = state->currentFramebufferPair();
    if (!pair.isLastProjection(0, Projection::Rectangle)) {
        pair.addProjection(0, Projection::Rectangle);
    }
    const FixedRect& scissorRect = scissor();
    if (!scissorRect.isNull()) {
        pair.mergeDrawnArea(scissorRect, r, writesDepth(otherModeL));
    }

    const bool dirty = state->flushIfDirty();
    DrawCall& call = state->call;
    call.minModelMatrix = 0;
    call.maxModelMatrix = 0;
    call.rect = r;
    call.rectDsdx = dsdx;
    call.rectDtdy = dtdy;
    call.rectLeftOrigin = alignment.originLeft;
    call.rectRightOrigin = alignment.originRight;
    if (dirty) {
        state->updateDrawCall();
    }

    // The rectangle itself travels in the call; its six vertices only cover clip space.
    DrawData& data = workload.drawData;
    static constexpr float corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};
    for (const auto& corner : corners) {
        data.rawPositions.push_back({corner[0], corner[1], 0.0f, 1.0f});
        data.rawColors.push_back({0.0f, 0.0f, 0.0f, 0.0f});
    }

    // A rectangle starting inside a pixel samples from the next texel row: the RDP adds the
    // step's whole-texel part once.
    const float o = (uly & 3) != 0 ? static_cast<float>(dtdy >> 5) / 32.0f : 0.0f;
    // The size is the difference of the rounded edges, not the rounded difference: edges 2 and 9
    // give 3 - 1 = 2 pixels.
    const std::int64_t width = pixelEdge(r.lrx) - pixelEdge(r.ulx);
    const std::int64_t height = pixelEdge(r.lry) - pixelEdge(r.uly);
    const float s0 = static_cast<float>(s) / 32.0f;
    const float t0 = static_cast<float>(t) / 32.0f + o;
    // In a flipped rectangle s advances down the screen and t across it, so s takes the height and
    // t the width.
    const float s1 = stepCoordinate(s, flip ? height : width, dsdx);
    const float t1 = stepCoordinate(t, flip ? width : height, dtdy) + o;
    const float2 topLeft{s0, t0};
    // Along the top edge only the coordinate that runs across changes: s normally, t when flipped.
    const float2 topRight = flip ? float2{s0, t1} : float2{s1, t0};
    const float2 bottomLeft = flip ? float2{s1, t0} : float2{s0, t1};
    const float2 bottomRight{s1, t1};
    // The order has to match `corners` above, vertex for vertex, with the diagonal's two corners
    // repeated.
    for (const float2& texcoord : {topLeft, topRight, bottomLeft, bottomRight, topRight, bottomLeft}) {
        data.rawTexcoords.push_back(texcoord);
    }
    call.triangleCount += 2;

    // Without clipping, the two opposite corners give the whole range of texels sampled.
    if (scissorRect.isNull() || scissorRect.containsRect(r)) {
        extendTexcoordBounds(s0, t0);
        extendTexcoordBounds(s1, t1);
        return;
    }
    // Only the visible part should widen the range; with nothing visible the tiles need no texels
    // from this rectangle.
    const FixedRect clipped = scissorRect.intersection(r);
    if (clipped.isNull()) {
        return;
    }
    // Distances are taken from the unclipped corner, where the coordinates start. A rectangle from
    // pixel 10 under a scissor starting at 20 gives left = 10.
    std::int64_t left = pixelEdge(clipped.ulx) - pixelEdge(r.ulx);
    std::int64_t top = pixelEdge(clipped.uly) - pixelEdge(r.uly);
    std::int64_t right = pixelEdge(clipped.lrx) - pixelEdge(r.ulx);
    std::int64_t bottom = pixelEdge(clipped.lry) - pixelEdge(r.uly);
    if (flip) {
        // stepCoordinate wants s distances in left and right, and in a flipped rectangle s runs
        // vertically.
        std::swap(left, top);
        std::swap(right, bottom);
    }
    extendTexcoordBounds(stepCoordinate(s, left, dsdx), stepCoordinate(t, top, dtdy) + o);
    extendTexcoordBounds(stepCoordinate(s, right, dsdx), stepCoordinate(t, bottom, dtdy) + o);
}

// Takes three vertices per triangle, with four floats each for position and colour and two for the
// texture coordinate. x and y are in pixels, as the bounds below turn them into 10.2 by
// multiplying by 4.
void RDP::drawTriangles(std::uint32_t count, const float* positions, const float* texcoords, const float* colors,
                        std::uint8_t tile, std::uint8_t levels) {
    DrawCall& call = state->call;
    // `levels` counts the tiles beyond the base tile, so 0 still uses one.
    const std::uint8_t tileCount = static_cast<std::uint8_t>(levels + 1);
    if (call.textureOn == 0 || call.baseTile != tile || call.drawTileCount != tileCount) {
        call.textureOn = 1;
        call.baseTile = tile;
        call.drawTileCount = tileCount;
        state->markAttributeDirty(State::TextureBit);
    }
    checkImageChange();
    if (!hasFramebufferPair()) {
        return;
    }
    Workload& workload = state->currentWorkload();
    FramebufferPair& pair = state->currentFramebufferPair();
    // Triangles flush only on a change of projection or of dirty state, so a run of them with
    // equal state gathers in one draw call. drawRect flushes every time.
    if (!pair.isLastProjection(0, Projection::Triangle)) {
        state->flush();
        pair.addProjection(0, Projection::Triangle);
    }
    const bool dirty = state->flushIfDirty();
    call.minModelMatrix = 0;
    call.maxModelMatrix = 0;
    if (dirty) {
        state->updateDrawCall();
    }

    DrawData& data = workload.drawData;
    const std::uint32_t vertices = count * 3;
    for (std::uint32_t v = 0; v < vertices; v++) {
        data.rawPositions.push_back(
            {positions[4 * v], positions[4 * v + 1], positions[4 * v + 2], positions[4 * v + 3]});
        data.rawTexcoords.push_back({texcoords[2 * v], texcoords[2 * v + 1]});
        data.rawColors.push_back({colors[4 * v], colors[4 * v + 1], colors[4 * v + 2], colors[4 * v + 3]});
    }
    call.triangleCount += count;

    const FixedRect& scissorRect = scissor();
    if (scissorRect.isNull() || vertices == 0) {
        return;
    }
    FixedRect bounds;
    for (std::uint32_t v = 0; v < vertices; v++) {
        const float x = positions[4 * v];
        const float y = positions[4 * v + 1];
        // Each vertex adds its own pixel: x = 10.3 spans 41 to 44 in 10.2 units. truncated keeps
        // coordinates far off screen from overflowing.
        bounds.merge(FixedRect(truncated(x * 4.0f), truncated(y * 4.0f), truncated(std::ceil(x) * 4.0f),
                               truncated(std::ceil(y) * 4.0f)));
    }
    pair.mergeDrawnArea(scissorRect, bounds, writesDepth(otherModeL));
}

// Widens the texel range of each tile the current call uses. Every point is tested against both
// the minimum and the maximum, so corners may come in any order and steps may be negative.
void RDP::extendTexcoordBounds(float s, float t) {
    const DrawCall& call = state->call;
    if (call.rdpTileCount == 0) {
        return;
    }
    std::vector<TileRequest>& requests = state->currentWorkload().drawData.tileRequests;
    const std::int32_t low[2] = {truncated(s), truncated(t)};
    const std::int32_t high[2] = {truncated(std::ceil(s)), truncated(std::ceil(t))};
    // The sum is made in 64 bits so that it cannot wrap, then held to the number of requests
    // present.
    const std::uint32_t end =
        std::min<std::uint64_t>(std::uint64_t{call.rdpTileIndex} + call.rdpTileCount, requests.size());
    for (std::uint32_t i = call.rdpTileIndex; i < end; i++) {
        for (int axis = 0; axis < 2; axis++) {
            requests[i].minTexcoord[axis] = std::min(requests[i].minTexcoord[axis], low[axis]);
            requests[i].maxTexcoord[axis] = std::max(requests[i].maxTexcoord[axis], high[axis]);
        }
    }
}

} // namespace Vaelo
