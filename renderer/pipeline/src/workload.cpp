/*
 * Holds what one frame slot gathers and makes the slot ready for its next frame. A reset takes the
 * counters, lists, snapshot and output fill levels back to an empty frame, after which framebuffer
 * pairs are appended one at a time, the last one being the pair in use. The screen and world
 * outputs can also be rewound separately, so the same workload can be processed again.
 */
#include "vaelo/workload.h"

namespace Vaelo {

Workload::Workload() {
    reset();
}

void Workload::reset() {
    frameNumber = 0;
    pairCount = 0;
    submittedPairCount = 0;
    drawCallCount = 0;
    recordedLoadCount = 0;
    firstLoadIndex = 0;
    firstTileIndex = 0;
    transformedIndexBase = 0;
    screenIndexBase = 0;
    gameFrameRate = 0;
    workloadId = 0;
    testedIndexCount = 0;
    ditherNoiseStrength = 1.0f;
    partial = {};

    tileWarnings.clear();
    // The preset lights of the frame this slot held; each full sync appends its own.
    sceneLights.clear();
    callGroups.clear();
    framebufferTiles.clear();

    changePool.releaseAll();
    rdramSnapshot.reset();
    matrixGroupIdMap.clear();
    transformAddressMap.clear();
    untaggedMatrices.clear();

    growToHold(pairs, 1);
    pairs[0].reset();

    drawData.reset();
    uploadRanges.fill({});
    resetProcessOffsets();
    resetWorldOffsets();
}

void Workload::resetWithFrame(std::uint64_t frame) {
    reset();
    frameNumber = frame;
}

bool Workload::addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFormat, std::uint8_t colorSize,
                                  std::uint16_t colorWidth, std::uint32_t depthAddress) {
    bool appended = true;
    // A last pair that is still empty is taken over for the new addresses instead of leaving a
    // gap; the caller learns this from the false result.
    if (pairCount > 0 && pairs[pairCount - 1].isEmpty()) {
        appended = false;
    } else {
        pairCount += 1;
        growToHold(pairs, pairCount);
    }
    FramebufferPair& pair = pairs[pairCount - 1];
    pair.reset();
    pair.colorAddress = colorAddress;
    pair.colorFormat = colorFormat;
    pair.colorSize = colorSize;
    pair.colorWidth = colorWidth;
    pair.depthAddress = depthAddress;
    return appended;
}

void Workload::resetProcessOffsets() {
    for (std::uint32_t i = ScreenPositionsOutput; i <= ColorsOutput; ++i) {
        rspOutputs[i].used = 0;
    }
}

void Workload::resetWorldOffsets() {
    for (std::uint32_t i = WorldPositionsOutput; i <= WorldVelocitiesOutput; ++i) {
        rspOutputs[i].used = 0;
    }
}

} // namespace Vaelo
