#pragma once

// One stretch of a workload's drawing into one colour image and one depth image, its draw calls
// grouped by projection.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vaelo/draw_call.h"
#include "vaelo/fixed_rect.h"
#include "vaelo/framebuffer_operation.h"
#include "vaelo/projection.h"

namespace Vaelo {

struct FramebufferPair {
    // Bit of `flags`: the pair draws into its depth image as its colour image. It has no colour
    // target; the depth target is taken at `colorAddress`.
    static constexpr std::uint8_t depthOnlyFlag = 0x1;
    // Indices of `fbOperations`: run before the pair's draws, run after them, and the
    // reinterpretations of framebuffer copies its tiles sample.
    static constexpr std::size_t operationsBeforeDraws = 0;
    static constexpr std::size_t operationsAfterDraws = 1;
    static constexpr std::size_t reinterpretations = 2;
    // The lists carried out before the pair's draws, in order: the copies come first, as the
    // reinterpretations read them.
    static constexpr std::size_t listsBeforeDraws[] = {operationsBeforeDraws, reinterpretations};

    std::uint32_t colorAddress = 0;
    // RDP image format and pixel size code (2 = 16-bit, 3 = 32-bit) of the colour image.
    std::uint8_t colorFormat = 0;
    std::uint8_t colorSize = 0;
    std::uint16_t colorWidth = 0;
    // Set when the pair was submitted: the colour image's framebuffer changed size or pixel
    // size, or a newer write overlapped it, so its earlier contents cannot be drawn over.
    std::uint8_t colorChanged = 0;
    std::uint32_t depthAddress = 0;
    // The same for the depth image.
    std::uint8_t depthChanged = 0;
    std::uint8_t flags = 0;
    // The display list that was running when the pair was submitted, and how many lists had
    // run by then.
    std::uint32_t displayListAddress = 0;
    std::uint64_t displayListCount = 0;
    // Only grows, like a projection's lists: `projectionCount` says which entries are in use.
    std::vector<Projection> projections;
    std::uint32_t projectionCount = 0;
    // Draw calls of all projections.
    std::uint32_t drawCallCount = 0;
    // Some call compares depth (other-mode low bit 4), some call updates it (bit 5).
    bool usesDepthCompare = false;
    bool usesDepthUpdate = false;
    // Later pairs of the frame must see this one's drawing in RDRAM.
    bool needsRDRAM = false;
    // Every call so far is a rectangle in fill cycle type.
    bool onlyFillRectangles = true;
    // The framebuffer operations the State attaches to the pair, in its three lists; only the
    // second and third keep a pair without draw calls from being empty.
    std::vector<FramebufferOperation> fbOperations[3];
    // Framebuffers the RDRAM sync dropped before this pair: their records go.
    std::vector<std::uint32_t> discardedAddresses;
    // Calls counted by their RGB dither mode (other-mode high bits 6-7).
    std::uint32_t ditherCounts[4] = {};
    // Union of the scissors of the pair's triangles; union of the drawn bounds clipped to the
    // scissor; the same for the calls that write depth.
    FixedRect scissorUnion;
    FixedRect drawnRect;
    FixedRect depthWrittenRect;
    // Why the pair was ended (5: full sync).
    std::uint32_t endReason = 0;

    // Makes the pair empty for reuse; the lists keep their memory.
    void reset();
    // Opens a new projection, resetting the stale entry it reuses, and returns its index.
    std::uint32_t addProjection(std::uint32_t transformIndex, std::uint32_t type);
    bool isLastProjection(std::uint32_t transformIndex, std::uint32_t type) const;
    // Appends the call to the last projection, which must exist, and counts it into the pair.
    void addDrawCall(const DrawCall& call);
    // Adds `scissor` to the scissor union and the part of `drawn` inside it to the drawn area,
    // and to the depth-written area when the draw updates depth.
    void mergeDrawnArea(const FixedRect& scissor, const FixedRect& drawn, bool writesDepth);
    bool isEmpty() const;
    // False when the pair's single call is a rectangle whose blender mixes in memory alpha
    // (A = 0, M = blend colour, B = memory alpha): such a pair depends on what the framebuffer
    // already holds.
    bool noMemoryAlphaRectangle() const;
};

} // namespace Vaelo
