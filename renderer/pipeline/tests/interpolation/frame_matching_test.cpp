/*
 * Tests how the workloads of a frame are matched to those of the frame before: pairing tagged
 * matrices by id, then deriving and uploading vertex velocities for the pairs. Each test fills
 * numbered workload slots through SceneWorkload and hands the slots of one frame to matchNext,
 * which compares them with the frame given in the call before. Order counts: a slot has to be
 * indexed by id, by being matched as the current frame or by hand, before a later frame can pair
 * with it. VelocityFixture adds a mock device, a worker and an uploader so that the submitted
 * uploads can be inspected.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "matching_scene.h"
#include "vaelo/render_worker.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo {
namespace {

using testing::MatchingScene;
using testing::MockRenderDevice;
using testing::SceneWorkload;
using testing::translated;

using Short3 = DrawData::Short3;

// Adds one model matrix per id, each of its own group paired by id, moved along x by `step`.
std::vector<std::uint32_t> addTaggedMatrices(SceneWorkload scene, std::initializer_list<std::uint32_t> ids,
                                             float step) {
    std::vector<std::uint32_t> matrices;
    for (const std::uint32_t id : ids) {
        const std::uint32_t group = scene.group(id, 0);
        // The size is read before the push, so the first matrix lies at 1 * step and the next at 2
        // * step: ids {5, 7, 7} with step 1 give x = 1, 2, 3.
        matrices.push_back(scene.matrix(translated(step * static_cast<float>(matrices.size() + 1), 0, 0), group));
    }
    return matrices;
}

TEST(FrameMatchingTest, PairsTaggedMatricesByIdInOrderOfAppearance) {
    MatchingScene scene;
    // Previous frame: one workload; current frame: two, of which only the first has a
    // counterpart.
    addTaggedMatrices(scene.slot(0), {5, 7, 7}, 1.0f);
    // A workload's id map is built when it is matched as the current one: before that it pairs
    // nothing.
    scene.matchNext({0});
    // The first call had no earlier frame to match against and so left the map empty. The second
    // matches slot 0 against itself, which builds the map that the next frame pairs through.
    EXPECT_TRUE(scene.workloads[0].matrixGroupIdMap.empty());
    scene.matchNext({0});
    const std::vector<std::uint32_t> current = addTaggedMatrices(scene.slot(1), {5, 5, 7}, 2.0f);
    addTaggedMatrices(scene.slot(2), {5, 7}, 2.0f);
    const MatchingFrame& frame = scene.matchNext({1, 2});

    EXPECT_TRUE(frame.valid);
    // The matrices move, but no vertices or tiles were added, so neither flag may be raised.
    EXPECT_FALSE(scene.velocitiesUploaded);
    EXPECT_FALSE(scene.tilesMoved);
    const WorkloadMatching& m = scene.matching(1);
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.previousWorkloadIndex, 0u);
    EXPECT_FALSE(scene.matching(2).valid);
    // A workload without a counterpart gets no records, so its list must not be indexed by matrix.
    EXPECT_TRUE(scene.matching(2).worldTransforms.empty());

    // Previous matrices: 1 (id 5), 2 and 3 (id 7). Matrix 0 of both is the default group's.
    struct Expected {
        std::uint32_t matrix;
        bool matched;
        std::uint32_t previousIndex;
    };
    // Equal ids are used up in order: the first 5 takes previous matrix 1, the second 5 finds none
    // left, and the 7 takes matrix 2, the first of the two previous 7s. Unpaired records hold
    // index 0.
    for (const Expected& e : {Expected{0, false, 0}, Expected{current[0], true, 1}, Expected{current[1], false, 0},
                              Expected{current[2], true, 2}}) {
        SCOPED_TRACE(e.matrix);
        EXPECT_EQ(m.worldTransforms[e.matrix].matched, e.matched);
        EXPECT_EQ(m.worldTransforms[e.matrix].previousIndex, e.previousIndex);
    }
    // Bit i stands for previous matrix i, so bits 1 and 2 are set; matrix 3, the second previous
    // 7, stays unused.
    EXPECT_EQ(m.usedPreviousWorldTransforms, std::vector<std::uint32_t>{0b0110});
    // The record of a tagged pair follows its group's modes: automatic position of a first
    // move in a new direction.
    EXPECT_FALSE(m.worldTransforms[current[0]].interpolatePosition);
    // The first current matrix lies at 2 * 1 and its predecessor at 1 * 1, which leaves a move of
    // 1 along x.
    EXPECT_EQ(m.worldTransforms[current[0]].positionDelta.x, 1.0f);
}

TEST(FrameMatchingTest, IdMapHoldsOnlyMatricesPairedById) {
    Workload workload;
    SceneWorkload scene(workload);
    const std::uint32_t byDrawCall = scene.group(9, 1);
    const std::uint32_t never = scene.group(MatrixGroup::neverPairedId, 0);
    const std::uint32_t tagged = scene.group(9, 0);
    const std::uint32_t other = scene.group(3, 0);
    scene.matrix(translated(1, 0, 0), byDrawCall); // 1
    scene.matrix(translated(1, 0, 0), never);      // 2
    scene.matrix(translated(1, 0, 0), tagged);     // 3
    scene.matrix(translated(1, 0, 0), other);      // 4
    scene.matrix(translated(1, 0, 0), tagged);     // 5
    scene.matrix(translated(1, 0, 0), never);      // 6
    // A stale entry: indexing has to rebuild the map rather than append to it, so {1, 1} must be
    // gone afterwards.
    workload.matrixGroupIdMap.push_back({1, 1});

    MatchingFrame::indexMatrixGroups(workload);
    using Entry = std::pair<std::uint32_t, std::uint32_t>;
    // Entries are ordered by id, then by matrix index. Id 3 therefore comes first although its
    // matrix 4 was added after matrix 3, and the two matrices of id 9 keep their order of
    // appearance.
    EXPECT_EQ(workload.matrixGroupIdMap, (std::vector<Entry>{{3, 4}, {9, 3}, {9, 5}}));
    // Only the never-paired matrices are listed here. Matrix 1, whose group pairs through draw
    // calls, is in neither list.
    EXPECT_EQ(workload.untaggedMatrices, (std::vector<std::uint32_t>{2, 6}));
}

TEST(FrameMatchingTest, NeverPairedMatricesEndUnpairedAndRecordsStartFreshWithoutValidPrevious) {
    MatchingScene scene;
    for (const std::uint32_t w : {0u, 1u}) {
        SceneWorkload s = scene.slot(w);
        s.matrix(translated(1, 0, 0), s.group(MatrixGroup::neverPairedId, 0));
        s.matrix(translated(static_cast<float>(w), 0, 0), s.group(4, 0));
    }
    // The previous frame was built but never matched: pairs are made without history.
    scene.frames[1].build(scene.workloads.get(), std::vector<std::uint32_t>{0}.data(), 1);
    // No matchNext call has indexed slot 0, so it is done by hand; without it the matrix of id 4
    // would find no partner.
    MatchingFrame::indexMatrixGroups(scene.workloads[0]);
    scene.matchNext({1});
    const WorkloadMatching& m = scene.matching(1);
    EXPECT_FALSE(m.worldTransforms[1].matched);
    const TransformInterpolation& record = m.worldTransforms[2];
    ASSERT_TRUE(record.matched);
    // A record keeps two decompositions, the current one at currentSlot and the earlier one at 1 -
    // currentSlot. Without history only the current one is filled.
    EXPECT_TRUE(record.decompositions[record.currentSlot].valid);
    EXPECT_FALSE(record.decompositions[1 - record.currentSlot].valid);

    // Matched against a valid frame, the record takes the previous one's history: both slots.
    scene.matchNext({0});
    const TransformInterpolation& next = scene.matching(0).worldTransforms[2];
    ASSERT_TRUE(next.matched);
    EXPECT_TRUE(next.decompositions[0].valid && next.decompositions[1].valid);
    // A valid previous frame makes no difference to a never-paired matrix.
    EXPECT_FALSE(scene.matching(0).worldTransforms[1].matched);
}

// A workload with one tagged matrix (id 6) and its vertices.
void addMovingObject(SceneWorkload scene, std::uint8_t vertices, const std::vector<Short3>& positions) {
    scene.matrix(translated(0, 0, 0), scene.group(6, 0, vertices), positions);
}

// Runs the matching with real upload recording on a mock device. The device is declared first
// because the worker and the uploader are constructed with its address, and members are
// initialised in order of declaration.
struct VelocityFixture {
    MockRenderDevice device;
    RenderWorker worker{&device, "Test", RenderCommandListType::DIRECT};
    BufferUploader uploader{&device};
    MatchingScene scene;

    void match(std::initializer_list<std::uint32_t> slots) {
        // The command list has to be open before the matching gets the worker and stay open until
        // the barriers and copies are recorded.
        worker.commandList->begin();
        scene.matchNext(slots, &worker, &uploader);
        uploader.recordBarriersBeforeCopy(&worker);
        uploader.recordCopies(&worker);
        uploader.recordBarriersAfterCopy(&worker);
        uploader.waitForUploads();
        worker.commandList->end();
    }
};

TEST(FrameMatchingTest, VelocitiesOnlyForMovedVerticesOfEqualCount) {
    const std::vector<Short3> still = {{10, 20, 30}, {-5, 0, 5}};
    const std::vector<Short3> moved = {{12, 20, 27}, {32767, 0, 5}};
    const std::vector<Short3> wrapped = {{-32768, 0, 0}, {0, 0, 0}};
    struct Case {
        std::string name;
        std::uint8_t vertices;
        std::vector<Short3> previous;
        std::vector<Short3> current;
        // Empty: no velocity written.
        std::vector<Short3> velocities;
    };
    // Velocity is current minus previous, per component. In the first case {12, 20, 27} - {10, 20,
    // 30} gives {2, 0, -3}, and 32767 - (-5) = 32772 wraps to -32764. In the second, -32768 -
    // 32767 = -65535 wraps to 1.
    const std::vector<Case> cases = {
        {"moved", 1, still, moved, {{2, 0, -3}, {32767 + 5 - 65536, 0, 0}}},
        {"differences wrap in 16 bits", 1, {{32767, 0, 0}, {0, 0, 0}}, wrapped, {{1, 0, 0}, {0, 0, 0}}},
        {"group asks for none", 0, still, moved, {}},
        {"vertex counts differ", 1, still, {moved[0]}, {}},
        {"identical positions", 1, still, still, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelocityFixture f;
        addMovingObject(f.scene.slot(0), c.vertices, c.previous);
        // Matched twice so that slot 0 has its id map; otherwise the object in slot 1 would not
        // pair and no case would yield velocities.
        f.match({0});
        f.match({0});
        addMovingObject(f.scene.slot(1), c.vertices, c.current);
        f.match({1});

        const DrawData& data = f.scene.workloads[1].drawData;
        EXPECT_EQ(f.scene.velocitiesUploaded, !c.velocities.empty());
        if (c.velocities.empty()) {
            // Nothing was submitted at all.
            EXPECT_TRUE(f.uploader.getUploads().empty());
            // The list may be empty or filled with zeros here; both mean no movement.
            for (const Short3& v : data.velocities) {
                EXPECT_EQ(v, (Short3{0, 0, 0}));
            }
            continue;
        }
        EXPECT_EQ(data.velocities, c.velocities);
        ASSERT_EQ(f.uploader.getUploads().size(), 1u);
    }
}

TEST(FrameMatchingTest, VelocityUploadsGoInAscendingSlotOrderInOneSubmit) {
    VelocityFixture f;
    const std::vector<Short3> before = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    const std::vector<Short3> after = {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}};
    addMovingObject(f.scene.slot(2), 1, before);
    addMovingObject(f.scene.slot(0), 1, before);
    f.match({2, 0});
    f.match({2, 0});
    // The second call matched the frame against itself, so no vertex moved and nothing was
    // uploaded.
    EXPECT_FALSE(f.scene.velocitiesUploaded);
    addMovingObject(f.scene.slot(3), 1, after);
    addMovingObject(f.scene.slot(1), 1, after);
    f.match({3, 1});

    ASSERT_TRUE(f.scene.velocitiesUploaded);
    const std::vector<BufferUpload>& uploads = f.uploader.getUploads();
    ASSERT_EQ(uploads.size(), 2u);
    for (std::uint32_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        // The frame was given as {3, 1}, yet the upload for slot 1 must come before the one for
        // slot 3.
        Workload& workload = f.scene.workloads[i == 0 ? 1 : 3];
        const BufferUpload& upload = uploads[i];
        EXPECT_EQ(upload.bufferPair, &workload.gpuBuffers[VelocitiesBuffer]);
        // The upload points into the workload's own vector instead of holding a copy, so that
        // vector must not be reallocated while the upload is pending.
        EXPECT_EQ(upload.data, workload.drawData.velocities.data());
        EXPECT_EQ(upload.startIndex, 0u);
        // Indices count 16-bit components, not vertices: 3 vertices * 3 components = 9, with a
        // stride of 2 bytes each.
        EXPECT_EQ(upload.endIndex, 9u);
        EXPECT_EQ(upload.stride, 2u);
        EXPECT_EQ(upload.bufferFlags, RenderBufferFlag::FORMATTED);
        EXPECT_EQ(upload.formats, std::vector<RenderFormat>{RenderFormat::R16_SINT});
        EXPECT_EQ(workload.drawData.velocities[2], (Short3{0, 0, 1}));
        ASSERT_NE(upload.bufferPair->gpuBuffer, nullptr);
    }
}

} // namespace
} // namespace Vaelo
