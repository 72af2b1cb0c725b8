#pragma once

// Small synthetic workloads for the matching tests and benchmark: cameras, model matrices with
// their groups and vertices, RDP tiles and draw calls, put into a workload ring the way the
// display-list side fills it.

#include <cstdint>
#include <memory>
#include <vector>

#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/workload.h"

namespace Vaelo::testing {

// Appends to one workload of the ring.
class SceneWorkload {
public:
    explicit SceneWorkload(Workload& workload) : workload(workload) {}

    // A matrix group; returns its index.
    std::uint32_t group(std::uint32_t id, std::uint8_t order = 1, std::uint8_t vertices = 0, std::uint8_t tiles = 2) {
        MatrixGroup g;
        g.id = id;
        g.order = order;
        g.vertices = vertices;
        g.tiles = tiles;
        return group(g);
    }
    std::uint32_t group(const MatrixGroup& g) {
        workload.drawData.matrixGroups.push_back(g);
        return static_cast<std::uint32_t>(workload.drawData.matrixGroups.size() - 1);
    }

    // A model matrix of `group` whose vertices follow it; returns its index.
    std::uint32_t matrix(const float4x4& m, std::uint32_t group = 0,
                         const std::vector<DrawData::Short3>& vertices = {}) {
        DrawData& data = workload.drawData;
        data.worldTransforms.push_back(m);
        data.worldTransformGroups.push_back(group);
        data.worldTransformSegmentedAddresses.push_back(0);
        data.worldTransformPhysicalAddresses.push_back(0);
        data.worldTransformVertexStarts.push_back(data.vertexCount());
        const auto index = static_cast<std::uint32_t>(data.worldTransforms.size() - 1);
        for (const DrawData::Short3& position : vertices) {
            data.positions.push_back(position);
            data.velocities.push_back({0, 0, 0});
            data.worldIndices.push_back(static_cast<std::uint16_t>(index));
        }
        return index;
    }

    // A camera transform of `group`; returns its index.
    std::uint32_t camera(const float4x4& view, const float4x4& projection = float4x4::identity(),
                         std::uint32_t group = 0) {
        DrawData& data = workload.drawData;
        data.viewEstimates.push_back(view);
        data.projectionEstimates.push_back(projection);
        data.viewProjTransforms.push_back(mul(view, projection));
        data.viewProjTransformGroups.push_back(group);
        return static_cast<std::uint32_t>(data.viewEstimates.size() - 1);
    }

    // A framebuffer pair drawing into a 320-wide 16-bit colour image with depth.
    void pair(std::uint32_t colorAddress = 0x100000) {
        workload.addFramebufferPair(colorAddress, 0, 2, 320, 0x200000);
        FramebufferPair& added = workload.pairs[workload.pairCount - 1];
        added.usesDepthCompare = true;
        // Keeps the pair from being reused by the next addFramebufferPair.
        added.drawCallCount = 1;
    }

    void projection(std::uint32_t transform, std::uint32_t type = Projection::Perspective) {
        workload.pairs[workload.pairCount - 1].addProjection(transform, type);
    }

    // An RDP tile whose texture has TMEM hash `hash`; returns its index.
    std::uint32_t tile(const RDPTile& tile, std::uint64_t hash = 1) {
        DrawData& data = workload.drawData;
        data.rdpTiles.push_back(tile);
        TileRequest request;
        request.texture = hash;
        data.tileRequests.push_back(request);
        return static_cast<std::uint32_t>(data.rdpTiles.size() - 1);
    }

    // A draw call of the last projection over model matrices [first, last] and `tileCount`
    // tiles from `firstTile`.
    DrawCall& call(std::uint16_t first, std::uint16_t last, std::uint32_t firstTile = 0, std::uint32_t tileCount = 0,
                   std::uint32_t triangles = 1) {
        DrawCall drawCall;
        drawCall.minModelMatrix = first;
        drawCall.maxModelMatrix = last;
        drawCall.rdpTileIndex = firstTile;
        drawCall.rdpTileCount = tileCount;
        drawCall.triangleCount = triangles;
        drawCall.combineL = 0x11;
        drawCall.combineH = 0x22;
        FramebufferPair& lastPair = workload.pairs[workload.pairCount - 1];
        lastPair.addDrawCall(drawCall);
        Projection& projection = lastPair.projections[lastPair.projectionCount - 1];
        return projection.drawCalls[projection.drawCallCount - 1];
    }

    Workload& workload;
};

// The workload ring and the queue's two matching frames.
struct MatchingScene {
    std::unique_ptr<Workload[]> workloads{new Workload[MatchingFrame::workloadSlotCount]};
    MatchingFrame frames[2];
    std::uint32_t currentFrame = 1;

    SceneWorkload slot(std::uint32_t w) { return SceneWorkload(workloads[w]); }

    // Builds the other frame from `slots` and matches it against the last one, as the workload
    // thread does.
    MatchingFrame& matchNext(std::initializer_list<std::uint32_t> slots, RenderWorker* worker = nullptr,
                             BufferUploader* uploader = nullptr) {
        const std::uint32_t previousFrame = currentFrame;
        currentFrame = 1 - currentFrame;
        MatchingFrame& frame = frames[currentFrame];
        frame.build(workloads.get(), slots.begin(), static_cast<std::uint32_t>(slots.size()));
        frame.match(worker, workloads.get(), frames[previousFrame], uploader, velocitiesUploaded, tilesMoved);
        return frame;
    }

    WorkloadMatching& matching(std::uint32_t w) { return frames[currentFrame].workloadMatchings[w]; }

    bool velocitiesUploaded = false;
    bool tilesMoved = false;
};

// A translation by (x, y, z).
inline float4x4 translated(float x, float y, float z) {
    float4x4 m = float4x4::identity();
    m.rows[3] = {x, y, z, 1.0f};
    return m;
}

} // namespace Vaelo::testing
