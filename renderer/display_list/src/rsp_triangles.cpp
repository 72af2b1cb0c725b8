// RSP triangles: culling, winding and the drawn areas of the framebuffer pair; the depth
// branches and the extended vertex test, which look at one recorded vertex.

#include <algorithm>
#include <cmath>

#include "vaelo/display_list.h"
#include "vaelo/f3d_commands.h"
#include "vaelo/rdp.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// Other-mode low bit 5: the draw updates depth.
constexpr std::uint32_t depthUpdateBit = 0x20;

// value x 2^-16, the depth branches' fixed-point depth.
constexpr float branchDepthUnit = 0.0000152587890625f;

// A 10.2 edge from a finite pixel position, truncated toward zero; beyond the 32-bit range it
// saturates.
std::int32_t fixedEdge(float pixels) {
    const double edge = std::trunc(double{pixels} * 4.0);
    return static_cast<std::int32_t>(std::clamp(edge, double{INT32_MIN}, double{INT32_MAX}));
}

} // namespace

bool RSP::workloadVertex(std::uint32_t slot, std::uint32_t& index) const {
    if (slot >= vertexSlotCount) {
        return false;
    }
    index = vertexIndices[slot];
    return index < state->currentWorkload().drawData.vertexCount();
}

void RSP::drawTriangleIndices(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool workloadIndices) {
    const std::uint32_t g = geometryMode();
    if ((cullBothMask & ~g) == 0) {
        return;
    }
    // Corners the workload does not hold (slots past the buffer, slots loaded before the
    // workload began, indices past its vertices) drop the triangle.
    std::uint32_t corners[3] = {a, b, c};
    if (workloadIndices) {
        const std::uint32_t count = state->currentWorkload().drawData.vertexCount();
        if (a >= count || b >= count || c >= count) {
            return;
        }
    } else {
        for (std::uint32_t& corner : corners) {
            if (!workloadVertex(corner, corner)) {
                return;
            }
        }
    }

    state->rdp->checkImageChange();
    if (!state->rdp->hasFramebufferPair()) {
        return;
    }
    const std::uint32_t type = projectionType();
    if (!state->currentFramebufferPair().isLastProjection(viewProjectionIndex, type)) {
        state->flush();
        addProjection(type);
    }
    DrawCall& call = state->call;
    if (call.textureOn != textureOn || call.baseTile != textureTile || call.drawTileCount != textureLevels) {
        call.textureOn = textureOn;
        call.baseTile = textureTile;
        call.drawTileCount = textureLevels;
        state->markAttributeDirty(State::TextureBit);
    }
    if (state->flushIfDirty()) {
        state->updateDrawCall();
    }

    // Front-face culling becomes back-face culling of the reversed triangle.
    if ((cullBothMask & g) == cullFrontMask) {
        std::swap(corners[0], corners[2]);
    }
    if (!workloadIndices) {
        usedVertices.set(a);
        usedVertices.set(b);
        usedVertices.set(c);
    }

    DrawData& data = state->currentWorkload().drawData;
    for (const std::uint32_t v : corners) {
        state->rdp->extendTexcoordBounds(data.texcoords[v].x, data.texcoords[v].y);
        data.faceIndices.push_back(v);
        call.minModelMatrix = std::min(call.minModelMatrix, data.worldIndices[v]);
        call.maxModelMatrix = std::max(call.maxModelMatrix, data.worldIndices[v]);
    }
    call.triangleCount += 1;

    const float4& p0 = data.screenPositions[corners[0]];
    const float4& p1 = data.screenPositions[corners[1]];
    const float4& p2 = data.screenPositions[corners[2]];
    if ((cullBothMask & g) != 0) {
        // A culled face is still drawn by the GPU's own culling; it only widens no area.
        const float d = (p1.y - p0.y) * (p2.x - p0.x) - (p2.y - p0.y) * (p1.x - p0.x);
        if (!(d >= 0.0f)) {
            return;
        }
    }
    const FixedRect& scissor = state->rdp->scissor();
    if (scissor.isNull()) {
        return;
    }
    FixedRect drawn;
    for (const float4* p : {&p0, &p1, &p2}) {
        // A corner behind the eye (w = 0 or a divide overflow) has no screen position.
        if (!std::isfinite(p->x) || !std::isfinite(p->y)) {
            continue;
        }
        drawn.merge(
            FixedRect(fixedEdge(p->x), fixedEdge(p->y), fixedEdge(std::ceil(p->x)), fixedEdge(std::ceil(p->y))));
    }
    state->currentFramebufferPair().mergeDrawnArea(scissor, drawn, (otherMode().L & depthUpdateBit) != 0);
}

bool RSP::branchForced() const {
    const EnhancementConfiguration* enhancement = state->setupInfo.enhancementConfig;
    return forceBranch != 0 || (enhancement != nullptr && enhancement->f3dexForceBranch);
}

// A taken branch continues at the target like any other jump; one outside RDRAM ends the list.
void RSP::branchZ(std::uint32_t address, std::uint16_t slot, std::uint32_t value, DisplayList** command) {
    std::uint32_t i;
    if (!workloadVertex(slot, i)) {
        return;
    }
    const float depth = state->currentWorkload().drawData.screenPositions[i].z;
    if (branchForced() || static_cast<float>(value) * branchDepthUnit > depth * 1024.0f) {
        jumpToSegmented(state, command, address);
    }
}

void RSP::branchW(std::uint32_t address, std::uint16_t slot, std::uint32_t value, DisplayList** command) {
    std::uint32_t i;
    if (!workloadVertex(slot, i)) {
        return;
    }
    const float w = state->currentWorkload().drawData.clipPositions[i].w;
    if (branchForced() || static_cast<float>(value) > w) {
        jumpToSegmented(state, command, address);
    }
}

void RSP::vertexTestZ(std::uint8_t slot) {
    vertexTestMode = DrawCall::vertexTestBegin;
    vertexTestIndex = vertexIndices[slot];
    state->markAttributeDirty(State::VertexTestBit);
    drawTriangleIndices(slot, slot, slot, false);
    vertexTestMode = DrawCall::vertexTestNone;
    state->markAttributeDirty(State::VertexTestBit);
}

void RSP::endVertexTestZ() {
    vertexTestMode = DrawCall::vertexTestEnd;
    state->markAttributeDirty(State::VertexTestBit);
    drawTriangleIndices(vertexTestIndex, vertexTestIndex, vertexTestIndex, true);
    vertexTestMode = DrawCall::vertexTestNone;
    state->markAttributeDirty(State::VertexTestBit);
}

} // namespace Vaelo
