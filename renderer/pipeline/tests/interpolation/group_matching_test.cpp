/*
 * Tests the pairing that works without matrix ids: projections are grouped, groups of two frames
 * are paired by camera distance, and the draw calls inside paired groups then propose pairs of
 * model matrices and tiles. Some tests call the building blocks directly, namely the draw call
 * key, the tile matcher and the key map. The others build workload slots with addCamera and
 * addObjects, pass them to matchNext frame by frame and read the records of the current slot. A
 * camera has to be added before the calls that are drawn under it. The last tests run several
 * objects over five frames and check the limits on indices.
 */
#include "vaelo/interpolation/group_matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matching_scene.h"
#include "vaelo/shader_records.h"

namespace Vaelo {
namespace {

using testing::MatchingScene;
using testing::SceneWorkload;
using testing::translated;

// A workload of one framebuffer pair and one perspective projection whose camera is at x =
// `cameraX`; returns the camera's transform index.
std::uint32_t addCamera(SceneWorkload scene, float cameraX, std::uint32_t colorAddress = 0x100000,
                        std::uint32_t cameraGroup = 0) {
    // The pair has to exist before the projection, which is stored inside it.
    scene.pair(colorAddress);
    const std::uint32_t t = scene.camera(translated(cameraX, 0, 0), float4x4::identity(), cameraGroup);
    scene.projection(t);
    return t;
}

// One draw call per matrix, all with the same key.
std::vector<std::uint32_t> addObjects(SceneWorkload scene, const std::vector<float4x4>& matrices) {
    std::vector<std::uint32_t> indices;
    for (const float4x4& m : matrices) {
        const std::uint32_t i = scene.matrix(m);
        // The call's matrix range starts and ends at this one matrix, so each call proposes
        // candidates for a single object.
        scene.call(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i));
        indices.push_back(i);
    }
    return indices;
}

TEST(GroupMatchingTest, ClosestGroupFirstWithTiesInNestedOrder) {
    struct Case {
        std::string name;
        float firstCameraX;
        float secondCameraX;
        // Which of the two current groups is paired with the single previous one.
        std::uint32_t paired;
    };
    // The previous camera is at x = 0, so the distances are 1 and 0.5, then 0.25 and 0.5, then 0.5
    // twice. In the tie the group that was added first wins.
    for (const Case& c : {Case{"second closer", 1.0f, 0.5f, 1}, Case{"first closer", 0.25f, 0.5f, 0},
                          Case{"equal distance", -0.5f, 0.5f, 0}}) {
        SCOPED_TRACE(c.name);
        MatchingScene scene;
        addCamera(scene.slot(0), 0.0f);
        scene.matchNext({0});
        SceneWorkload current = scene.slot(1);
        const std::uint32_t first = addCamera(current, c.firstCameraX, 0x100000);
        // A different color address keeps the two projections in separate groups. It does not stop
        // a pairing: in the first case this group takes the previous one at 0x100000.
        const std::uint32_t second = addCamera(current, c.secondCameraX, 0x300000);
        const MatchingFrame& frame = scene.matchNext({1});
        ASSERT_EQ(frame.perspectiveGroups.size(), 2u);
        const WorkloadMatching& m = scene.matching(1);
        EXPECT_EQ(m.viewTransforms[first].matched, c.paired == 0);
        EXPECT_EQ(m.viewTransforms[second].matched, c.paired == 1);
        // The previous frame has a single camera, at transform 1, and only one of the two groups
        // may take it.
        EXPECT_EQ(m.viewTransforms[c.paired == 0 ? first : second].previousIndex, 1u);
    }
}

TEST(GroupMatchingTest, CamerasPairByPositionInTheGroupAndByIdRules) {
    // Three members per group sharing one camera; the members' camera groups decide.
    struct Case {
        std::string name;
        std::vector<std::uint32_t> currentIds;
        std::vector<std::uint32_t> previousIds;
        // Per current member: matched and the previous transform it follows.
        std::vector<bool> matched;
        // One value is enough, since all matched members of a case follow the same previous
        // transform.
        std::uint32_t previousIndex;
    };
    // Members are tried in order against the previous member at the same position. The first that
    // may pair sets the transform for itself and those after it, while those before it stay
    // unmatched. With {0, 7, 8} against {7, 7, 7}, member 0 fails, member 1 pairs with transform
    // 2, and member 2 follows transform 2 although 8 differs from 7.
    const std::uint32_t untagged = MatrixGroup::defaultId;
    const std::vector<Case> cases = {
        {"default group always pairs", {untagged, 0, 0}, {0, 0, 0}, {true, true, true}, 1},
        {"id 0 pairs nothing, the next member tries", {0, untagged, 0}, {0, 0, 0}, {false, true, true}, 2},
        {"equal ids pair", {0, 7, 8}, {7, 7, 7}, {false, true, true}, 2},
        {"different ids do not", {7, 0, 8}, {8, 0, 8}, {false, false, true}, 3},
        {"nothing pairs", {0, 0, 9}, {0, 0, 0}, {false, false, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchingScene scene;
        for (const std::uint32_t w : {0u, 1u}) {
            SceneWorkload s = scene.slot(w);
            s.pair();
            const std::vector<std::uint32_t>& ids = w == 0 ? c.previousIds : c.currentIds;
            for (const std::uint32_t id : ids) {
                // All cameras are the same, so the three projections fall into one group and only
                // the ids decide. Each still gets a transform of its own, numbered from 1.
                s.projection(s.camera(float4x4::identity(), float4x4::identity(), s.group(id, 1)));
            }
        }
        scene.matchNext({0});
        scene.matchNext({1});
        const WorkloadMatching& m = scene.matching(1);
        for (std::uint32_t k = 0; k < 3; k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(m.viewTransforms[k + 1].matched, c.matched[k]);
            // The previous index is checked only for matched members.
            if (c.matched[k]) {
                EXPECT_EQ(m.viewTransforms[k + 1].previousIndex, c.previousIndex);
            }
        }
    }
}

TEST(GroupMatchingTest, DrawCallKeyChangesWithEveryWordAndTheIdHash) {
    DrawCall base;
    base.combineL = 1;
    base.combineH = 2;
    base.otherModeL = 3;
    base.otherModeH = 4;
    base.geometryMode = 5;
    base.triangleCount = 6;
    const std::uint64_t key = drawCallMatchKey(base, 7);
    EXPECT_EQ(drawCallMatchKey(base, 7), key);
    // Six copies, each with one field changed, so a field dropped from the key shows up under its
    // own index.
    std::vector<DrawCall> changed(6, base);
    changed[0].combineL ^= 0x80000000;
    changed[1].combineH ^= 1;
    changed[2].otherModeL ^= 1;
    changed[3].otherModeH ^= 0x100;
    changed[4].geometryMode ^= 1;
    changed[5].triangleCount += 1;
    for (std::size_t i = 0; i < changed.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_NE(drawCallMatchKey(changed[i], 7), key);
    }
    EXPECT_NE(drawCallMatchKey(base, 8), key);
    // Fields outside the key do not take part.
    DrawCall other = base;
    // Matrix indices shift when objects are drawn in another order, so a key that included them
    // would miss the same object in the next frame.
    other.fillColor = 99;
    other.minModelMatrix = 3;
    EXPECT_EQ(drawCallMatchKey(other, 7), key);
}

// Negating one axis makes the determinant negative, so the matrix has the opposite handedness to
// translated(x, 0, 0) at the same position.
float4x4 mirroredAt(float x) {
    float4x4 m = translated(x, 0, 0);
    m(0, 0) = -1.0f;
    return m;
}

// Candidate pairs are taken from best score to worst, and each current and each previous matrix is
// used at most once. The matrices differ only in position and mirroring, so the nearer candidate
// scores better.
TEST(GroupMatchingTest, ModelMatricesPairBestScoreFirst) {
    struct Case {
        std::string name;
        std::vector<float4x4> previous;
        std::vector<float4x4> current;
        // Per current matrix: the previous matrix it pairs with (indices from 1), 0 for none.
        std::vector<std::uint32_t> expected;
    };
    // In the first case the distances are 0.2 for c1 to p1, 0.8 for c2 to p1 and 2 for c2 to p2.
    // In the mirrored case the matrix at 0.1 passes over the plain one at 0 and takes the mirrored
    // one at 5. In the last two cases both distances are 1, so the lower index decides.
    const std::vector<Case> cases = {
        // c1 takes p1; c2's best, p1, is taken, so it takes its next best p2.
        {"taken previous leaves the next best",
         {translated(0.2f, 0, 0), translated(3, 0, 0), translated(100, 0, 0)},
         {translated(0, 0, 0), translated(1, 0, 0)},
         {1, 2}},
        {"mirrored candidates are never scored",
         {translated(0, 0, 0), mirroredAt(5)},
         {mirroredAt(0.1f), translated(5, 0, 0)},
         {2, 1}},
        {"equal scores go by the current index",
         {translated(0, 0, 0)},
         {translated(-1, 0, 0), translated(1, 0, 0)},
         {1, 0}},
        {"then by the previous index", {translated(-1, 0, 0), translated(1, 0, 0)}, {translated(0, 0, 0)}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchingScene scene;
        // The same camera in both slots makes the groups pair, without which no draw calls would
        // be compared.
        addCamera(scene.slot(0), 0.0f);
        addObjects(scene.slot(0), c.previous);
        scene.matchNext({0});
        addCamera(scene.slot(1), 0.0f);
        const std::vector<std::uint32_t> current = addObjects(scene.slot(1), c.current);
        scene.matchNext({1});
        const WorkloadMatching& m = scene.matching(1);
        for (std::size_t i = 0; i < current.size(); i++) {
            SCOPED_TRACE(i);
            const TransformInterpolation& record = m.worldTransforms[current[i]];
            EXPECT_EQ(record.matched, c.expected[i] != 0);
            // An unmatched record keeps previous index 0, the value that the table uses for none.
            EXPECT_EQ(record.previousIndex, c.expected[i]);
        }
    }
}

TEST(GroupMatchingTest, CallsWithDifferentKeysOrIdsProposeNothing) {
    struct Case {
        std::string name;
        std::uint32_t triangles;
        std::uint32_t currentId;
        bool paired;
    };
    for (const Case& c : {Case{"same key", 1, MatrixGroup::defaultId, true},
                          Case{"triangle count changed", 2, MatrixGroup::defaultId, false},
                          Case{"tagged through draw calls", 1, 12, true}, Case{"different id", 1, 13, false}}) {
        SCOPED_TRACE(c.name);
        MatchingScene scene;
        for (const std::uint32_t w : {0u, 1u}) {
            SceneWorkload s = scene.slot(w);
            addCamera(s, 0.0f);
            // Only the last case gives the two slots different ids, 12 before and 13 now. In the
            // other cases both slots use currentId.
            const std::uint32_t id = w == 0 ? (c.currentId == 13 ? 12 : c.currentId) : c.currentId;
            const std::uint32_t group = id == MatrixGroup::defaultId ? 0 : s.group(id, 1);
            // The matrix is the same in both slots, so a missing pair can only come from the key
            // or the id.
            const std::uint32_t i = s.matrix(translated(1, 0, 0), group);
            s.call(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i), 0, 0, w == 0 ? 1 : c.triangles);
        }
        scene.matchNext({0});
        scene.matchNext({1});
        EXPECT_EQ(scene.matching(1).worldTransforms[1].matched, c.paired);
    }
}

// Only the s edges depend on the argument, and they keep a distance of 31, so a scroll shifts both
// by the same amount and leaves t alone.
RDPTile scrollingTile(float s, std::int32_t masks = 32) {
    RDPTile tile;
    tile.masks = masks;
    tile.maskt = masks;
    tile.uls = s;
    tile.lrs = s + 31;
    return tile;
}

TEST(GroupMatchingTest, TileScrollIsLearntAcrossWorkloadsAndWraps) {
    struct Step {
        float s;
        float delta;
        float base;
        bool moved;
    };
    // +4 per workload inside a mask of 32 texels (a period of 128 in the tile's units).
    // The third step wraps (8 + 4 - 128); at the fourth the scroll stops.
    const std::vector<Step> steps = {{4, 4, 4, true}, {8, 4, 4, true}, {-116, 4, -120, true}, {-116, 0, -120, false}};
    // Each step takes the record and the tile of the step before, which is how the learnt scroll
    // is carried along. In step three -116 - 8 = -124, and adding the period of 128 gives the
    // delta 4. The expected bases equal the new s less the delta held by the previous record: 4 -
    // 0, 8 - 4, -116 - 4 and again -116 - 4.
    TileInterpolation previous;
    RDPTile previousTile = scrollingTile(0);
    for (std::size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        const RDPTile tile = scrollingTile(steps[i].s);
        TileInterpolation record;
        ASSERT_TRUE(tilesPairable(tile, previousTile));
        // The result tells whether the tile moved, not whether it paired: the last step returns
        // false while the record is still matched. The first step has no record to learn from and
        // passes null.
        EXPECT_EQ(matchTile(record, i == 0 ? nullptr : &previous, tile, previousTile), steps[i].moved);
        EXPECT_TRUE(record.matched);
        EXPECT_EQ(record.delta.x, steps[i].delta);
        EXPECT_EQ(record.base.x, steps[i].base);
        // The z component belongs to the right edge, which scrolls with the left one.
        EXPECT_EQ(record.delta.z, steps[i].delta);
        // The t axis did not move.
        EXPECT_EQ(record.delta.y, 0.0f);
        previous = record;
        previousTile = tile;
    }

    // Without a mask nothing is learnt, yet the move is reported.
    TileInterpolation record;
    EXPECT_TRUE(matchTile(record, nullptr, scrollingTile(4, 0), scrollingTile(0, 0)));
    EXPECT_EQ(record.delta.x, 0.0f);
}

TEST(GroupMatchingTest, TilesPairThroughDrawCallsUnlessTheirLayoutChanged) {
    struct Case {
        std::string name;
        RDPTile changed;
        bool paired;
    };
    // Address and palette may change between frames without breaking the pair, whereas a changed
    // clamp mode does break it.
    RDPTile address = scrollingTile(4);
    address.address = 0x800;
    address.palette = 3;
    RDPTile clamped = scrollingTile(4);
    clamped.cms = 2;
    for (const Case& c : {Case{"scrolled", scrollingTile(4), true}, Case{"address and palette", address, true},
                          Case{"clamp mode", clamped, false}}) {
        SCOPED_TRACE(c.name);
        MatchingScene scene;
        for (const std::uint32_t w : {0u, 1u}) {
            SceneWorkload s = scene.slot(w);
            addCamera(s, 0.0f);
            const std::uint32_t tile = s.tile(w == 0 ? scrollingTile(0) : c.changed, 0xABC);
            // The call refers to one tile, starting at this index; tiles are proposed only through
            // the calls that use them.
            s.call(0, 0, tile, 1);
        }
        scene.matchNext({0});
        scene.matchNext({1});
        const WorkloadMatching& m = scene.matching(1);
        EXPECT_EQ(m.tiles[0].matched, c.paired);
        EXPECT_EQ(scene.tilesMoved, c.paired);
        // Bit 0 stands for previous tile 0. The word is there even when nothing paired, with the
        // bit clear.
        EXPECT_EQ(m.usedPreviousTiles, std::vector<std::uint32_t>{c.paired ? 1u : 0u});
    }
}

} // namespace
} // namespace Vaelo

namespace Vaelo {
namespace {

// Runs the pairing by draw calls and by id together over frames whose draw order changes, so a
// match by index alone would fail. A and M share the same position and differ only in handedness,
// while A and B move by 1 per frame in opposite directions.
TEST(GroupMatchingTest, MovingSceneOverFiveWorkloads) {
    // Objects: A and B untagged, M mirrored, Z never paired, T tagged (paired by id, with
    // vertex velocities). Their order flips every workload; the camera moves along x.
    enum Object { A, B, M, Z, T };
    // Matrix 0 is the default one, so in even frames A to T get the indices 1 to 5. In odd frames
    // the order is reversed: T is 1 and A is 5, and only M keeps index 3.
    const std::vector<Object> evenOrder = {A, B, M, Z, T};
    const std::vector<Object> oddOrder = {T, Z, M, B, A};
    MatchingScene scene;
    std::uint32_t previousIndices[5] = {};
    for (std::uint32_t n = 0; n < 5; n++) {
        SCOPED_TRACE(n);
        // Four slots serve five frames, so frame 4 reuses slot 0, which has to be reset first.
        const std::uint32_t slot = n % 4;
        Workload& workload = scene.workloads[slot];
        workload.reset();
        SceneWorkload s(workload);
        const float f = static_cast<float>(n);
        const std::uint32_t camera = addCamera(s, f);
        const std::uint32_t never = s.group(MatrixGroup::neverPairedId, 0);
        const std::uint32_t tagged = s.group(21, 0, 1);
        std::uint32_t indices[5] = {};
        for (const Object object : n % 2 == 0 ? evenOrder : oddOrder) {
            std::uint32_t i = 0;
            switch (object) {
            case A:
                i = s.matrix(translated(100 + f, 0, 0));
                break;
            case B:
                i = s.matrix(translated(200 - f, 0, 0));
                break;
            case M:
                i = s.matrix(mirroredAt(100 + f));
                break;
            case Z:
                i = s.matrix(translated(300, 0, 0), never);
                break;
            case T:
                // The vertices grow by 1 along x and by 2 along y per frame, which gives the
                // velocities {1, 0, 0} and {0, 2, 0} once the object pairs.
                i = s.matrix(translated(400, 0, 0), tagged,
                             {{static_cast<std::int16_t>(n), 0, 0}, {0, static_cast<std::int16_t>(2 * n), 0}});
                break;
            }
            s.call(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i));
            indices[object] = i;
        }
        scene.matchNext({slot});

        const WorkloadMatching& m = scene.matching(slot);
        EXPECT_EQ(m.valid, n > 0);
        if (n > 0) {
            EXPECT_TRUE(m.viewTransforms[camera].matched);
            EXPECT_EQ(m.viewTransforms[camera].previousIndex, 1u);
            for (const Object object : {A, B, M, Z, T}) {
                SCOPED_TRACE(object);
                const TransformInterpolation& record = m.worldTransforms[indices[object]];
                // The tagged object's predecessor was never indexed by id in the first pass.
                const bool paired = object != Z && (object != T || n > 1);
                EXPECT_EQ(record.matched, paired);
                if (paired) {
                    EXPECT_EQ(record.previousIndex, previousIndices[object]);
                }
            }
        }
        // Frame 1 still expects zeros, because T does not pair there and so has no earlier
        // positions to compare with.
        const std::vector<DrawData::Short3> velocities = n > 1 ? std::vector<DrawData::Short3>{{1, 0, 0}, {0, 2, 0}}
                                                               : std::vector<DrawData::Short3>{{0, 0, 0}, {0, 0, 0}};
        EXPECT_EQ(workload.drawData.velocities, velocities);
        // Kept for the next round, where these are the indices that the records must point back
        // to.
        std::copy(std::begin(indices), std::end(indices), std::begin(previousIndices));
    }
}

TEST(GroupMatchingTest, ProposalsOutsideTheFirstMembersWorkloadsAreDropped) {
    // Two workloads per frame whose projections share one camera and framebuffer: the second
    // workload's calls use matrices and tiles the first one does not have.
    MatchingScene scene;
    for (const std::uint32_t w : {0u, 1u, 2u, 3u}) {
        SceneWorkload s = scene.slot(w);
        addCamera(s, 0.0f);
        // Slots 0 and 2 are the small workloads with one object, slots 1 and 3 the big ones with
        // six.
        const bool big = w % 2 == 1;
        std::uint32_t last = 0;
        for (std::uint32_t i = 0; i < (big ? 6u : 1u); i++) {
            last = s.matrix(translated(static_cast<float>(i), 0, 0));
            s.tile(scrollingTile(static_cast<float>(w)));
        }
        // Matrices count from 1 and tiles from 0, hence last - 1: the big workload's call uses
        // matrix 6 and tile 5.
        s.call(static_cast<std::uint16_t>(last), static_cast<std::uint16_t>(last), last - 1, 1);
    }
    scene.matchNext({0, 1});
    scene.matchNext({0, 1});
    const MatchingFrame& frame = scene.matchNext({2, 3});
    ASSERT_EQ(frame.perspectiveGroups.size(), 1u);
    // Both projections land in one group, with the small workload as its first member, so its
    // lists set the bounds for every proposal of the group.
    ASSERT_EQ(frame.perspectiveGroups[0].size(), 2u);
    // Matrix 1 and tile 0 of the small workload pair; matrix 6 and tile 5 of the big one would
    // address past the small workload's lists and are not proposed.
    const WorkloadMatching& m = scene.matching(2);
    EXPECT_TRUE(m.worldTransforms[1].matched);
    EXPECT_TRUE(m.tiles[0].matched);
    // The lists hold the default matrix plus one and a single tile, so they were not enlarged for
    // the big workload's indices.
    EXPECT_EQ(m.worldTransforms.size(), 2u);
    EXPECT_EQ(m.tiles.size(), 1u);
}

// A locator can name members up to 1023. The same projection is inserted once as member 1023 and
// once as 1024, and only the first may leave an entry.
TEST(GroupMatchingTest, MembersBeyondTheLocatorTakeNoPart) {
    Workload workload;
    SceneWorkload s(workload);
    addCamera(s, 0.0f);
    s.call(0, 0);
    const Projection& projection = workload.pairs[0].projections[0];
    DrawCallKeyMap map;
    MatchingFrame::insertDrawCallKeys(1023, workload, projection, map);
    MatchingFrame::insertDrawCallKeys(1024, workload, projection, map);
    // The entries are sorted after the last insert and before sorted() is read.
    map.sort();
    ASSERT_EQ(map.sorted().size(), 1u);
    EXPECT_EQ(CallLocator::member(map.sorted()[0].locator), 1023u);
    // Both flags have to be set, so the masked value is compared with the full mask and not just
    // with zero.
    EXPECT_EQ(map.sorted()[0].locator & (CallLocator::pairable | CallLocator::tiled),
              CallLocator::pairable | CallLocator::tiled);
}

} // namespace
} // namespace Vaelo
