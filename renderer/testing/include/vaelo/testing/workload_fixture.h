#pragma once

// Fixture workloads built by hand, as the State would have filled them: vertices with every
// per-vertex list, framebuffer pairs, projections and draw calls with their counts kept.
//
// Header only: test programs that include it link the frame pipeline.

#include <cstdint>

#include "vaelo/workload.h"

namespace Vaelo::testing {

// One vertex's entries in every per-vertex list of the draw data.
struct FixtureVertex {
    DrawData::Short3 position = {};
    DrawData::Short3 velocity = {};
    float2 texcoord;
    DrawData::Byte4 color = {};
    std::uint16_t viewProjIndex = 0;
    std::uint16_t worldIndex = 0;
    // Where the CPU's own transform puts it on the screen (x, y in 320 x 240 view pixels, z the
    // depth).
    float4 screenPosition;
};

// Appends the vertex and returns its index.
inline std::uint32_t appendVertex(DrawData& data, const FixtureVertex& vertex) {
    data.positions.push_back(vertex.position);
    data.velocities.push_back(vertex.velocity);
    data.texcoords.push_back(vertex.texcoord);
    data.colors.push_back(vertex.color);
    data.viewProjIndices.push_back(vertex.viewProjIndex);
    data.worldIndices.push_back(vertex.worldIndex);
    data.fogIndices.push_back(0);
    data.lightIndices.push_back(0);
    data.lightCounts.push_back(0);
    data.lookAtIndices.push_back(0);
    data.clipPositions.push_back({});
    data.screenPositions.push_back(vertex.screenPosition);
    return data.vertexCount() - 1;
}

// Appends `count` vertices, vertex v at position (v, -v, 7), as vertex loading does.
inline void appendVertices(DrawData& data, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::int16_t>(data.vertexCount());
        FixtureVertex vertex;
        vertex.position = {v, static_cast<std::int16_t>(-v), 7};
        vertex.texcoord = {float(v), 0.5f};
        vertex.color = {1, 2, 3, 4};
        appendVertex(data, vertex);
    }
}

// A new framebuffer pair at the end of the workload's list.
inline FramebufferPair& addPair(Workload& workload, std::uint32_t colorAddress = 0, std::uint32_t depthAddress = 0) {
    growToHold(workload.pairs, workload.pairCount + 1);
    FramebufferPair& pair = workload.pairs[workload.pairCount++];
    pair.reset();
    pair.colorAddress = colorAddress;
    pair.depthAddress = depthAddress;
    return pair;
}

inline Projection& addProjection(FramebufferPair& pair, std::uint32_t type, std::uint32_t transformIndex = 0) {
    return pair.projections[pair.addProjection(transformIndex, type)];
}

// Appends the call to the projection, counted into the pair and the workload.
inline DrawCall& addCall(Workload& workload, FramebufferPair& pair, Projection& projection, const DrawCall& call = {}) {
    growToHold(projection.drawCalls, projection.drawCallCount + 1);
    DrawCall& added = projection.drawCalls[projection.drawCallCount++];
    added = call;
    added.instanceIndex = workload.drawCallCount++;
    pair.drawCallCount++;
    return added;
}

// A screen-space triangle (a rectangle or RDP triangle call's raw vertices) appended to the draw
// data; returns the first vertex's index.
inline std::uint32_t appendRawTriangle(DrawData& data, const float4& a, const float4& b, const float4& c) {
    const auto first = static_cast<std::uint32_t>(data.rawPositions.size());
    for (const float4& position : {a, b, c}) {
        data.rawPositions.push_back(position);
        data.rawTexcoords.push_back({});
        data.rawColors.push_back({});
    }
    return first;
}

} // namespace Vaelo::testing
