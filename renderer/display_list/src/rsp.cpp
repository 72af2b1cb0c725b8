/*
 * Puts the RSP state into its starting condition. The constructor stores the owner and then runs
 * the same reset() that can be used later, so both paths give the fields set here the same values.
 * reset() finishes with resetExtended(), which covers the viewport alignment, vertex test, matrix
 * groups and branch flag and leaves the rest untouched.
 */
#include "vaelo/rsp.h"

namespace Vaelo {

// Every member starts zeroed or at its declared value; the matrix-group tables start with the
// default group in every entry.
RSP::RSP(State* owner) : state(owner) {
    reset();
}

void RSP::reset() {
    // These are zero matrices, not identities: multiplying onto one gives zero again, so a load
    // has to come before the first multiply.
    for (float4x4& matrix : modelViewStack) {
        matrix = {};
    }
    for (std::int32_t level = 0; level < modelViewStackSize; level++) {
        modelViewSegmentedAddresses[level] = 0;
        modelViewPhysicalAddresses[level] = 0;
    }
    // Depths count live entries and the top is read at depth - 1, so they start at 1, not 0.
    modelViewDepth = 1;
    // Clearing the bottom entry is enough for the projection stacks, since a push overwrites the
    // level above before it becomes the top.
    viewStack[0] = {};
    projectionStack[0] = {};
    mergedProjectionStack[0] = {};
    inverseProjectionStack[0] = {};
    projectionDepth = 1;
    viewProjectionIndex = 0;
    worldIndex = 0;
    fogIndex = 0;
    lightIndex = 0;
    lookAtValue = 0;
    lightCount = 0;
    projectionChanged = 0;
    inverseValid = 0;
    viewportChanged = 0;
    modelViewProjection = {};
    mvpChanged = 0;
    mvpForced = 0;
    currentProjection = -1;
    viewportStack[0] = {};
    viewportDepth = 1;
    for (auto& vertex : vertices) {
        for (std::uint8_t& byte : vertex) {
            byte = 0;
        }
    }
    for (std::uint32_t& index : vertexIndices) {
        index = 0;
    }
    usedVertices.reset();
    for (auto& light : lights) {
        for (std::uint8_t& byte : light) {
            byte = 0;
        }
    }
    lightsCount = 0;
    fogRecordIndex = 0;
    lightRecordIndex = 0;
    lightRecordsRecorded = 0;
    lookAtRecordIndex = 0;
    vertexColorBase = 0;
    fogChanged = 1;
    lightsChanged = 0;
    lookAtChanged = 1;
    lookAtX = {};
    lookAtY = {};
    otherModeStack[0] = {0, resetOtherModeH};
    otherModeDepth = 1;
    geometryModeStack[0] = resetGeometryMode;
    geometryModeDepth = 1;
    textureTile = 0;
    textureLevels = 0;
    textureOn = 0;
    textureScaleS = 0;
    textureScaleT = 0;
    fogMultiplier = 0.0f;
    fogOffset = 0.0f;
    for (std::uint32_t& segment : segments) {
        segment = 0;
    }
    resetExtended();
}

void RSP::resetExtended() {
    viewportAlignmentOrigin = noOrigin;
    viewportOffsetX = 0;
    viewportOffsetY = 0;
    vertexTestMode = 0;
    vertexTestIndex = 0;
    currentViewportOrigin = noOrigin;
    for (MatrixGroupTable* table : {&transformGroups, &projectionGroups}) {
        table->entries[0] = MatrixGroup();
        // A count of 1 keeps the default group in entry 0 as the one entry in use.
        table->count = 1;
        table->changed = 0;
        table->recorded = 0;
    }
    forceBranch = 0;
}

} // namespace Vaelo
