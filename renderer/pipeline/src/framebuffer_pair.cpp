/*
 * Accumulates projections, their draw calls and running summaries of them (depth use, dither
 * modes, covered rectangles), then answers questions from those summaries. After reset,
 * addProjection opens a group and addDrawCall appends to the newest one, so a projection has to
 * exist before the first call. mergeDrawnArea is fed separately and leaves the draw counts alone.
 */
#include "vaelo/framebuffer_pair.h"

#include <cassert>

namespace Vaelo {

namespace {

// The blender of one cycle with its A, M and B inputs (other-mode low bits at aShift, aShift - 4
// and aShift - 8) set to constant zero, blend colour and memory alpha.
bool blendsMemoryAlpha(std::uint32_t otherModeL, int aShift) {
    // With aShift 26 the fields sit at bits 26, 22 and 18; with 24 they sit at bits 24, 20 and 16.
    const std::uint32_t a = (otherModeL >> aShift) & 3;
    const std::uint32_t m = (otherModeL >> (aShift - 4)) & 3;
    const std::uint32_t b = (otherModeL >> (aShift - 8)) & 3;
    return a == 3 && m == 2 && b == 1;
}

constexpr std::uint32_t pairForceBlendBit = 1u << 14;
constexpr int firstCycleAShift = 26;
constexpr int secondCycleAShift = 24;

} // namespace

// Entries of projections stay in place and only the count drops to zero; addProjection resets an
// entry when it hands it out again. onlyFillRectangles starts true because addDrawCall can only
// turn it off.
void FramebufferPair::reset() {
    flags = 0;
    colorChanged = 0;
    depthChanged = 0;
    discardedAddresses.clear();
    displayListAddress = 0;
    displayListCount = 0;
    projectionCount = 0;
    drawCallCount = 0;
    usesDepthCompare = false;
    usesDepthUpdate = false;
    needsRDRAM = false;
    onlyFillRectangles = true;
    for (std::vector<FramebufferOperation>& operations : fbOperations) {
        operations.clear();
    }
    for (std::uint32_t& count : ditherCounts) {
        count = 0;
    }
    scissorUnion.setNull();
    drawnRect.setNull();
    depthWrittenRect.setNull();
    endReason = 0;
}

std::uint32_t FramebufferPair::addProjection(std::uint32_t transformIndex, std::uint32_t type) {
    projectionCount++;
    growToHold(projections, projectionCount);
    Projection& projection = projections[projectionCount - 1];
    projection.reset();
    projection.transformIndex = transformIndex;
    projection.type = type;
    return projectionCount - 1;
}

bool FramebufferPair::isLastProjection(std::uint32_t transformIndex, std::uint32_t type) const {
    if (projectionCount == 0) {
        return false;
    }
    const Projection& last = projections[projectionCount - 1];
    return last.transformIndex == transformIndex && last.type == type;
}

void FramebufferPair::addDrawCall(const DrawCall& call) {
    assert(projectionCount > 0);
    Projection& last = projections[projectionCount - 1];
    last.addDrawCall(call);
    // Between resets these flags can only turn on: a low mode word of 0x30 sets both, 0x10 just
    // the compare flag.
    usesDepthCompare |= ((call.otherModeL >> 4) & 1) != 0;
    usesDepthUpdate |= ((call.otherModeL >> 5) & 1) != 0;
    onlyFillRectangles =
        onlyFillRectangles && last.type == Projection::Rectangle && call.cycleType() == DrawCall::cycleFill;
    drawCallCount++;
    ditherCounts[(call.otherModeH >> 6) & 3]++;
}

void FramebufferPair::mergeDrawnArea(const FixedRect& scissor, const FixedRect& drawn, bool writesDepth) {
    // The scissor counts even when nothing is drawn inside it; the two rectangles below take only
    // the part within it.
    scissorUnion.merge(scissor);
    const FixedRect clipped = scissor.intersection(drawn);
    if (!clipped.isNull()) {
        drawnRect.merge(clipped);
        if (writesDepth) {
            depthWrittenRect.merge(clipped);
        }
    }
}

// Operations at index 0 do not count, so a pair holding nothing else is still empty.
bool FramebufferPair::isEmpty() const {
    return drawCallCount == 0 && fbOperations[1].empty() && fbOperations[2].empty();
}

// Only a pair with exactly one draw call can give false; any other count returns true at once.
bool FramebufferPair::noMemoryAlphaRectangle() const {
    if (drawCallCount != 1) {
        return true;
    }
    for (std::uint32_t i = 0; i < projectionCount; i++) {
        const Projection& projection = projections[i];
        if (projection.type != Projection::Rectangle || projection.drawCallCount == 0) {
            continue;
        }
        const DrawCall& call = projection.drawCalls[0];
        // Blender cycles that run: none in copy and fill, and without force blend the last one
        // passes the colour through.
        std::uint32_t cycles = 0;
        if (call.cycleType() == DrawCall::cycleOne) {
            cycles = 1;
        } else if (call.cycleType() == DrawCall::cycleTwo) {
            cycles = 2;
        }
        if ((call.otherModeL & pairForceBlendBit) == 0 && cycles > 0) {
            cycles--;
        }
        if (cycles == 0) {
            continue;
        }
        if (blendsMemoryAlpha(call.otherModeL, firstCycleAShift)) {
            return false;
        }
        // Two-cycle mode without force blend has dropped to one cycle by now, so the second cycle
        // is tested only with force blend on.
        if (cycles != 1 && blendsMemoryAlpha(call.otherModeL, secondCycleAShift)) {
            return false;
        }
    }
    return true;
}

} // namespace Vaelo
