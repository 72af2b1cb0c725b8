#pragma once

// One displayed game frame's share of frame interpolation: the workloads it was built from, its
// projections sorted into view transform groups (projections that share a camera and draw into
// compatible framebuffers), and per workload ring slot the interpolation state of every
// transform and tile once the frame has been matched against the previous one.
//
// The workload queue owns two frames and alternates them, so the frame built from the newest
// workload is always matched against the one built a workload earlier. Matching takes no lock:
// every frame belongs to the "Vaelo Workload" thread, and its scratch state is per thread.

#include <cstdint>
#include <vector>

#include "vaelo/interpolation/transform_interpolation.h"
#include "vaelo/preset_scene.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

class BufferUploader;
class DrawCallKeyMap;
struct MatchingContext;
struct Projection;
struct RenderWorker;
struct Workload;

// The texture scroll of one RDP tile between two workloads.
struct TileInterpolation {
    // Change per workload of uls, ult, lrs and lrt, in the tile's own units.
    float4 delta;
    // Where the in-between frames start: the current values minus the delta known before.
    float4 base;
    bool matched = false;
};

// A projection of one of the frame's workloads.
struct ProjectionReference {
    std::uint32_t workloadIndex = 0;
    std::uint32_t framebufferPairIndex = 0;
    std::uint32_t projectionIndex = 0;

    constexpr bool operator==(const ProjectionReference&) const = default;
};

// Never empty; the first reference stands for the whole group.
using ViewTransformGroup = std::vector<ProjectionReference>;

// The matching state of one workload of the frame.
struct WorkloadMatching {
    // One per entry of the workload's view-projection transforms.
    std::vector<TransformInterpolation> viewTransforms;
    // One per model matrix.
    std::vector<TransformInterpolation> worldTransforms;
    // One per RDP tile.
    std::vector<TileInterpolation> tiles;
    // One bit per model matrix (tile) of the previous workload, set once it is paired; bit i is
    // bit i % 32 of word i / 32.
    std::vector<std::uint32_t> usedPreviousWorldTransforms;
    std::vector<std::uint32_t> usedPreviousTiles;
    // The previous frame's ring slot this workload was matched against.
    std::uint32_t previousWorkloadIndex = 0;
    bool valid = false;
};

struct MatchingFrame {
    // Entries of `workloadMatchings`: one per workload ring slot.
    static constexpr std::uint32_t workloadSlotCount = 4;
    // Largest L1 distance between two cameras of one view transform group (the f32 0x358637BD).
    static constexpr float viewTransformTolerance = 1e-6f;

    PresetScene scene;
    // Indexed by workload ring slot.
    std::vector<WorkloadMatching> workloadMatchings;
    // Groups of perspective and of orthographic projections, in order of creation.
    std::vector<ViewTransformGroup> perspectiveGroups;
    std::vector<ViewTransformGroup> orthographicGroups;
    // Ring slots of the frame's workloads, in the order given to `build`.
    std::vector<std::uint32_t> workloadIndices;
    // Set by `match`; a frame never matched is never the previous frame of a match.
    bool valid = false;

    // Rebuilds the frame from `count` ring slots of `workloads` (the queue's ring): groups the
    // perspective and orthographic projections, resets the scene values and hands the scene
    // lights of each workload to its perspective projections. A workload built before (a
    // repeat) gets the same light lists again, not the lights twice.
    void build(Workload* workloads, const std::uint32_t* indices, std::uint32_t count);
    // Pairs this (current) frame's transforms and tiles with those of `previous`. Sets
    // `velocitiesUploaded` when vertex velocities were sent through `uploader`, `tilesMoved`
    // when a paired tile scrolled.
    void match(RenderWorker* worker, Workload* workloads, MatchingFrame& previous, BufferUploader* uploader,
               bool& velocitiesUploaded, bool& tilesMoved);
    // Whether any of the frame's workloads draws with the inspector's free camera.
    bool usesFreeCamera(const Workload* workloads) const;

    // Rebuilds the workload's id map (matrices of groups paired by id) and its list of matrices
    // that are never paired.
    static void indexMatrixGroups(Workload& workload);
    // Pairs model matrix `i` of `current` with model matrix `j` of `previous`, taking the history
    // of `previousMatching` when there is one. Writes the vertex velocities of `i` when its group
    // asks for them and its vertices moved, and then sets `velocityWritten`.
    static void matchWorldTransform(Workload& current, const Workload& previous, WorkloadMatching& currentMatching,
                                    const WorkloadMatching* previousMatching, std::uint32_t i, std::uint32_t j,
                                    bool& velocityWritten);
    // Pairs the groups of `current` with those of `previous`, closest cameras first, and matches
    // every pair of groups.
    static void matchViewTransformGroups(MatchingContext& context, const std::vector<ViewTransformGroup>& current,
                                         const std::vector<ViewTransformGroup>& previous);
    // Pairs the cameras, model matrices and tiles of two groups that show the same camera.
    static void matchGroupPair(MatchingFrame& currentFrame, Workload* workloads, const MatchingFrame& previousFrame,
                               const ViewTransformGroup& currentGroup, const ViewTransformGroup& previousGroup,
                               std::uint32_t& velocitySlots, bool& tilesMoved);
    // Adds the match key of every draw call of `projection` (of the group member at
    // `memberPosition`) to `map`.
    static void insertDrawCallKeys(std::uint32_t memberPosition, const Workload& workload, const Projection& projection,
                                   DrawCallKeyMap& map);

    // Framebuffer pairs (ring slot, pair index) whose projections may share a camera group.
    static bool pairsCompatible(const Workload* workloads, std::uint32_t workloadA, std::uint32_t pairA,
                                std::uint32_t workloadB, std::uint32_t pairB);
    static bool fitsViewTransformGroup(const Workload* workloads, const ViewTransformGroup& group,
                                       const ProjectionReference& reference);
};

} // namespace Vaelo
