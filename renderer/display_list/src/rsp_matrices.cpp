// The RSP's matrix stacks: G_MTX loads and multiplies, pops, single-word writes, forced combined
// matrices and the combined model-view-projection matrix.

#include <cmath>

#include "vaelo/n64_matrix.h"
#include "vaelo/projection_math.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

constexpr std::uint32_t n64MatrixSize = 64;

// The console matrix at a physical address, or false when it does not lie inside RDRAM.
bool readMatrix(State& state, std::uint32_t physical, float4x4& out) {
    const std::uint8_t* block = state.fromRDRAM(physical, n64MatrixSize);
    if (block == nullptr) {
        state.warnOutsideRDRAM("matrix", physical, n64MatrixSize);
        return false;
    }
    decodeN64Matrix(reinterpret_cast<const std::uint16_t*>(block), out);
    return true;
}

} // namespace

void RSP::matrix(std::uint32_t address, std::uint32_t params) {
    const std::uint32_t physical = fromSegmentedMasked(address);
    float4x4 m;
    if (!readMatrix(*state, physical, m)) {
        return;
    }
    const bool load = (params & loadMatrixFlag) != 0;
    if ((params & projectionMatrixFlag) != 0) {
        const std::int32_t t = projectionDepth - 1;
        if (load) {
            mergedProjectionStack[t] = m;
            // A projection with the camera folded in (w neither 0 nor 1) is split into the
            // camera and the perspective; a plain perspective or orthographic one has no camera.
            if (hasProjectiveW(m)) {
                splitProjectionMatrix(m, viewStack[t], projectionStack[t]);
            } else {
                projectionStack[t] = m;
                viewStack[t] = float4x4::identity();
            }
        } else {
            mergedProjectionStack[t] = mul(m, mergedProjectionStack[t]);
            // A camera matrix is affine; anything else multiplies the perspective part.
            if (!isAffineMatrix(m) || isIdentityMatrix(m)) {
                projectionStack[t] = mul(m, projectionStack[t]);
            } else {
                viewStack[t] = mul(m, viewStack[t]);
            }
        }
        projectionSegmentedAddresses[t] = address;
        projectionPhysicalAddresses[t] = physical;
        projectionChanged = 1;
        inverseValid = 0;
    } else {
        // A push on a full stack is skipped: the command works on the top as it is.
        if ((params & pushMatrixFlag) != 0 && modelViewDepth < modelViewStackSize) {
            modelViewStack[modelViewDepth] = modelViewStack[modelViewDepth - 1];
            modelViewDepth++;
        }
        modelView() = load ? m : mul(m, modelView());
        modelViewSegmentedAddresses[modelViewDepth - 1] = address;
        modelViewPhysicalAddresses[modelViewDepth - 1] = physical;
    }
    mvpChanged = 1;
}

void RSP::popMatrices(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && modelViewDepth > 1; i++) {
        modelViewDepth--;
        mvpChanged = 1;
    }
}

void RSP::pushProjectionMatrix() {
    if (projectionDepth >= stackSize) {
        return;
    }
    const std::int32_t t = projectionDepth - 1;
    viewStack[t + 1] = viewStack[t];
    projectionStack[t + 1] = projectionStack[t];
    mergedProjectionStack[t + 1] = mergedProjectionStack[t];
    inverseProjectionStack[t + 1] = inverseProjectionStack[t];
    projectionSegmentedAddresses[t + 1] = projectionSegmentedAddresses[t];
    projectionPhysicalAddresses[t + 1] = projectionPhysicalAddresses[t];
    projectionDepth++;
}

void RSP::popProjectionMatrix() {
    if (projectionDepth >= 2) {
        projectionDepth--;
        mvpChanged = 1;
        projectionChanged = 1;
        inverseValid = 0;
    }
}

void RSP::insertMatrix(std::uint32_t offset, std::uint32_t value) {
    // The microcodes write whole words: an offset inside a word would reach a fifth column.
    if ((offset & 3) != 0) {
        return;
    }
    const std::uint32_t o = (offset + 128) & 0xFFFF;
    if (o > 191) {
        return;
    }
    float4x4* target;
    std::uint32_t w;
    if (o >= 128) {
        target = &modelViewProjection;
        w = o - 128;
        mvpForced = 1;
    } else if (o >= 64) {
        target = &mergedProjection();
        w = o - 64;
        projectionChanged = 1;
        inverseValid = 0;
    } else {
        target = &modelView();
        w = o;
    }
    const int row = static_cast<int>((w % 32) >> 3);
    const int column = static_cast<int>(((w % 32) >> 1) & 3);
    const auto high = static_cast<std::uint16_t>(value >> 16);
    const auto low = static_cast<std::uint16_t>(value);
    if (w < 32) {
        setMatrixInteger(*target, row, column, high);
        setMatrixInteger(*target, row, column + 1, low);
    } else {
        setMatrixFraction(*target, row, column, high);
        setMatrixFraction(*target, row, column + 1, low);
    }
}

void RSP::forceMatrix(std::uint32_t address) {
    if (!readMatrix(*state, fromSegmentedMasked(address), modelViewProjection)) {
        return;
    }
    mvpChanged = 0;
    mvpForced = 1;
}

void RSP::computeMVP() {
    modelViewProjection = mul(modelView(), mergedProjection());
    mvpChanged = 0;
    mvpForced = 0;
}

std::uint32_t RSP::projectionType() const {
    const float4x4& projection = projectionStack[projectionDepth - 1];
    constexpr float minimumScale = 0.000001f;
    if (projection(3, 3) == 0.0f && std::fabs(projection(1, 1)) > minimumScale) {
        return 1;
    }
    return 2;
}

} // namespace Vaelo
