// Pairing through the scene's structure, for the transforms the game did not tag: view
// transform groups closest cameras first, cameras member by member, draw calls by a content key,
// and the model matrices and tiles the paired draw calls propose.

#include "vaelo/interpolation/group_matching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <xxhash.h>

#include "matching_support.h"
#include "platform/thread_exit.h"
#include "vaelo/interpolation/matching_frame.h"
#include "vaelo/workload.h"

namespace Vaelo {

namespace {

// A proposed pair of indices, either of view transform groups or of model matrices. A lower score
// is better.
struct Candidate {
    std::uint32_t current = 0;
    std::uint32_t previous = 0;
    float score = 0.0f;
};

using IndexPair = std::pair<std::uint32_t, std::uint32_t>;

// The matching thread's scratch containers: cleared before each use, never freed, so that
// steady-state matching does not allocate.
struct GroupMatchingScratch {
    // matchViewTransformGroups is still walking the three group lists while it calls
    // matchGroupPair, so matchGroupPair must not touch them; it works on the other members.
    std::vector<Candidate> groupCandidates;
    std::vector<std::uint8_t> currentGroupsPaired;
    std::vector<std::uint8_t> previousGroupsPaired;
    DrawCallKeyMap currentKeys;
    DrawCallKeyMap previousKeys;
    // Ordered sets of (current, previous) index: filled, then sorted and made unique.
    std::vector<IndexPair> matrixPairs;
    std::vector<IndexPair> tilePairs;
    std::vector<Candidate> matrixCandidates;
};

GroupMatchingScratch& groupMatchingScratch() {
    return platform::thread_object<GroupMatchingScratch>();
}

// Ascending score, equal scores in the order of the pairs: what a stable sort of the list as it
// was filled gives, without its scratch memory. A NaN score goes last, so that it cannot break the
// ordering.
void sortCandidates(std::vector<Candidate>& candidates) {
    const auto orderable = [](float score) {
        return std::isnan(score) ? std::numeric_limits<float>::infinity() : score;
    };
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        const float sa = orderable(a.score);
        const float sb = orderable(b.score);
        // Two NaN scores both count as infinity here and are equal, so the indices decide between
        // them.
        if (sa != sb) {
            return sa < sb;
        }
        return std::tie(a.current, a.previous) < std::tie(b.current, b.previous);
    });
}

// Sorting has to come first, as std::unique drops only neighbouring duplicates: (2,5), (1,4),
// (2,5) becomes (1,4), (2,5).
void makeOrderedSet(std::vector<IndexPair>& pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

const MatrixGroup& viewTransformGroup(const Workload& workload, std::uint32_t transform) {
    const DrawData& data = workload.drawData;
    return data.matrixGroups[data.viewProjTransformGroups[transform]];
}

// Matrices of the default group, and tagged ones whose group asks for it, are paired through
// their draw calls; id 0 is never paired.
bool pairedThroughDrawCalls(const MatrixGroup& group) {
    // MatchingFrame::indexMatrixGroups lists only tagged matrices of order 0, so no matrix is
    // proposed both by id and through draw calls.
    return group.id == MatrixGroup::defaultId || (group.id != MatrixGroup::neverPairedId && group.order == 1);
}

// The camera modes of the default group: blend every part, element by element.
MatrixGroup defaultCameraModes() {
    MatrixGroup modes;
    modes.decompose = MatrixGroup::modeOff;
    modes.position = MatrixGroup::modeOn;
    modes.rotation = MatrixGroup::modeOn;
    modes.scale = MatrixGroup::modeOn;
    modes.skew = MatrixGroup::modeOn;
    return modes;
}

// The triple product of the first three rows. Its sign tells whether the matrix mirrors, which is
// what scoreTransformCandidate needs.
float determinant3x3(const float4x4& m) {
    return dot3(m.rows[0], cross3(m.rows[1], m.rows[2]));
}

// Applies the perspective divide: (4, 2, 1, 2) becomes (2, 1, 0.5, 1). A point with w close to
// zero is returned undivided, as the quotient would be huge or not finite.
float4 projectPoint(const float4& point, const float4x4& transform) {
    const float4 p = mul(point, transform);
    return std::fabs(p.w) >= 1e-6f ? p / p.w : p;
}

} // namespace

// Brings equal keys together for the merge in matchGroupPair. The sequence number breaks ties, so
// the result does not depend on how std::sort treats equal elements.
void DrawCallKeyMap::sort() {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.sequence < b.sequence; });
}

// Two calls get the same key when their combiner and mode words, triangle count and matrix-group
// ids agree. A key only proposes a pair; the matrices and tiles behind it are checked again in
// matchGroupPair.
std::uint64_t drawCallMatchKey(const DrawCall& call, std::uint32_t idHash) {
    const std::uint32_t words[7] = {call.combineL,     call.combineH,      call.otherModeL, call.otherModeH,
                                    call.geometryMode, call.triangleCount, idHash};
    std::uint8_t bytes[sizeof(words)];
    // Lays the words out lowest byte first whatever the host's byte order: 0x11223344 becomes 44
    // 33 22 11.
    for (std::size_t i = 0; i < sizeof(words); i++) {
        bytes[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
    return XXH3_64bits(bytes, sizeof(bytes));
}

// A part still at the unscored value is left out, and so is a NaN, which fails the comparison.
// Position 2, orientation 0.5 and no screen part give 2.5.
float TransformCandidateScore::total() const {
    float sum = 0.0f;
    for (const float part : {position, orientation, screen}) {
        if (part < unscored) {
            sum += part;
        }
    }
    return sum;
}

// Rates how plausible it is that `previous` became `current`, as the sum of three distances, lower
// being better. The validity flag is set only at the end, so a pair rejected early does not become
// a candidate.
TransformCandidateScore scoreTransformCandidate(const float4x4& current, const float4x4& view, const float4x4& previous,
                                                const float4x4& previousView,
                                                const TransformInterpolation* previousRecord) {
    TransformCandidateScore score;
    // Opposite signs mean that one matrix mirrors and the other does not, which smooth motion
    // cannot produce. A product of zero, from a flattened matrix, passes.
    if (determinant3x3(previous) * determinant3x3(current) < 0.0f) {
        return score;
    }

    // The object is expected to repeat its last move. From x = 10 with a delta of 2, a current x
    // of 13 scores 1; without a record it would score 3.
    float4 expected = previous.rows[3];
    if (previousRecord != nullptr) {
        expected = expected + previousRecord->positionDelta;
    }
    score.position = length3(current.rows[3] - expected);

    // The rows are normalized so that a change of scale does not count as a turn. Each row then
    // adds 0 when unturned, 1 at a right angle and 2 when reversed, so a half turn about one of
    // the axes adds 4.
    const float3x3 basis = normalizeRows3x3(upper3x3(current));
    const float3x3 previousBasis = normalizeRows3x3(upper3x3(previous));
    score.orientation = 0.0f;
    for (int row = 0; row < 3; row++) {
        score.orientation += 1.0f - dot3(basis.rows[row], previousBasis.rows[row]);
    }

    // Each position is projected with its own frame's camera, so an object that keeps its place on
    // screen scores low even if both it and the camera moved.
    score.screen = length3(projectPoint(current.rows[3], view) - projectPoint(previous.rows[3], previousView));
    score.valid = true;
    return score;
}

// Adds one entry for each draw call of the projection: the key to meet on, and a locator that
// packs the call number, the member's position in its group and two flags. matchGroupPair unpacks
// the locator to find the call again.
void MatchingFrame::insertDrawCallKeys(std::uint32_t memberPosition, const Workload& workload,
                                       const Projection& projection, DrawCallKeyMap& map) {
    // A member or call beyond the locator's fields would alias another one: it is not paired.
    if (memberPosition >= CallLocator::memberLimit) {
        return;
    }
    const std::uint32_t callCount = std::min(projection.drawCallCount, CallLocator::callLimit);
    for (std::uint32_t n = 0; n < callCount; n++) {
        const DrawCall& call = projection.drawCalls[n];
        std::uint32_t idHash = 0;
        bool pairable = false;
        bool tiled = false;
        for (std::uint32_t x = call.minModelMatrix; x <= call.maxModelMatrix; x++) {
            const MatrixGroup& group = worldTransformGroup(workload, x);
            // The order of the ids matters: 1 then 2 gives 35, 2 then 1 gives 67. A call whose
            // minimum lies above its maximum keeps hash 0 and has neither flag.
            idHash = (idHash * 33) ^ group.id;
            // One qualifying matrix is enough for either flag, so a set flag says nothing about
            // the call's other matrices.
            pairable = pairable || pairedThroughDrawCalls(group);
            tiled = tiled || group.tiles != 0;
        }
        std::uint32_t locator = (n << CallLocator::memberBits) & CallLocator::callMask;
        locator |= memberPosition & CallLocator::memberMask;
        locator |= pairable ? CallLocator::pairable : 0;
        locator |= tiled ? CallLocator::tiled : 0;
        map.insert(drawCallMatchKey(call, idHash), locator);
    }
}

// Scores every current group against every previous one by the view and projection estimates of
// their first members, then accepts pairs from the lowest score up. Groups must not be empty,
// since their first member is read unchecked. If the current frame has more groups than the
// previous one, the surplus stays unpaired.
void MatchingFrame::matchViewTransformGroups(MatchingContext& context, const std::vector<ViewTransformGroup>& current,
                                             const std::vector<ViewTransformGroup>& previous) {
    GroupMatchingScratch& s = groupMatchingScratch();
    const Workload* workloads = context.workloads;
    s.groupCandidates.clear();
    for (std::uint32_t ia = 0; ia < current.size(); ia++) {
        const ProjectionReference& a = current[ia].front();
        const DrawData& aData = workloads[a.workloadIndex].drawData;
        const std::uint32_t at = projectionOf(workloads, a).transformIndex;
        for (std::uint32_t ib = 0; ib < previous.size(); ib++) {
            const ProjectionReference& b = previous[ib].front();
            const DrawData& bData = workloads[b.workloadIndex].drawData;
            const std::uint32_t bt = projectionOf(workloads, b).transformIndex;
            const float score = matrixDistance(aData.viewEstimates[at], bData.viewEstimates[bt]) +
                                matrixDistance(aData.projectionEstimates[at], bData.projectionEstimates[bt]);
            s.groupCandidates.push_back({ia, ib, score});
        }
    }
    s.currentGroupsPaired.assign(current.size(), 0);
    s.previousGroupsPaired.assign(previous.size(), 0);
    sortCandidates(s.groupCandidates);

    // No distance limit: while previous groups are left, each current group takes the closest.
    for (const Candidate& candidate : s.groupCandidates) {
        // Suppose pairs (0,0), (1,0), (0,1) and (1,1) score 1, 1.5, 2 and 9. Then (0,0) is taken,
        // the next two are skipped because one side is gone, and (1,1) is taken despite its score.
        if (s.currentGroupsPaired[candidate.current] != 0 || s.previousGroupsPaired[candidate.previous] != 0) {
            continue;
        }
        matchGroupPair(*context.currentFrame, context.workloads, *context.previousFrame, current[candidate.current],
                       previous[candidate.previous], context.velocitySlots, context.tilesMoved);
        s.currentGroupsPaired[candidate.current] = 1;
        s.previousGroupsPaired[candidate.previous] = 1;
    }
}

// Pairs the cameras, then uses equal draw call keys to propose model matrices and tiles, and
// accepts those not yet taken. The records it fills belong to the workload of the current group's
// first member. Pairs that MatchingFrame::match made by id must already be in place, because the
// matched flags and used bits they leave are what keeps them from being paired again. The two
// output arguments are only ever added to, so that they collect over all groups.
void MatchingFrame::matchGroupPair(MatchingFrame& currentFrame, Workload* workloads, const MatchingFrame& previousFrame,
                                   const ViewTransformGroup& currentGroup, const ViewTransformGroup& previousGroup,
                                   std::uint32_t& velocitySlots, bool& tilesMoved) {
    if (currentGroup.empty() || previousGroup.empty()) {
        return;
    }
    GroupMatchingScratch& s = groupMatchingScratch();
    s.currentKeys.clear();
    s.previousKeys.clear();

    const ProjectionReference& a0 = currentGroup.front();
    const ProjectionReference& b0 = previousGroup.front();
    Workload& w = workloads[a0.workloadIndex];
    const Workload& wp = workloads[b0.workloadIndex];
    WorkloadMatching& m = currentFrame.workloadMatchings[a0.workloadIndex];
    // A workload without a counterpart in the previous frame has no records to pair into.
    if (!m.valid) {
        return;
    }
    // Without valid earlier records the pairing still works, but there is no earlier motion to
    // predict from.
    const WorkloadMatching* pm = previousFrame.valid && previousFrame.workloadMatchings[b0.workloadIndex].valid
                                     ? &previousFrame.workloadMatchings[b0.workloadIndex]
                                     : nullptr;

    // Cameras: member k pairs with member k of the previous group, until one pairs; every later
    // member then shares that camera's record.
    bool shared = false;
    std::uint32_t sharedTransform = 0;
    for (std::uint32_t k = 0; k < currentGroup.size(); k++) {
        const ProjectionReference& member = currentGroup[k];
        const Workload& memberWorkload = workloads[member.workloadIndex];
        const Projection& projection = projectionOf(workloads, member);
        // Done before the camera checks, so that a member skipped by them still offers its draw
        // calls.
        insertDrawCallKeys(k, memberWorkload, projection, s.currentKeys);

        const std::uint32_t t = projection.transformIndex;
        if (t >= m.viewTransforms.size()) {
            continue;
        }
        if (!shared && k < previousGroup.size()) {
            TransformInterpolation& record = m.viewTransforms[t];
            // The same transform may already have been paired through another member or group. Its
            // record is then shared as it is and not tracked a second time.
            if (record.matched) {
                shared = true;
                sharedTransform = t;
            } else {
                const ProjectionReference& counterpart = previousGroup[k];
                const Workload& counterpartWorkload = workloads[counterpart.workloadIndex];
                const std::uint32_t tq = projectionOf(workloads, counterpart).transformIndex;
                const MatrixGroup& group = viewTransformGroup(memberWorkload, t);
                // A copy, because a camera of the default group gets its own set of modes in place
                // of the group's.
                MatrixGroup modes = group;
                bool paired = false;
                if (group.id == MatrixGroup::defaultId) {
                    paired = true;
                    modes = defaultCameraModes();
                } else if (group.id != MatrixGroup::neverPairedId) {
                    // A tagged camera pairs only with a counterpart of the same id.
                    paired = viewTransformGroup(counterpartWorkload, tq).id == group.id;
                }
                if (paired) {
                    const TransformInterpolation* previousRecord =
                        pm != nullptr && tq < pm->viewTransforms.size() ? &pm->viewTransforms[tq] : nullptr;
                    record.track(previousRecord, counterpartWorkload.drawData.viewEstimates[tq],
                                 memberWorkload.drawData.viewEstimates[t], tq, modes, false);
                    shared = true;
                    sharedTransform = t;
                } else {
                    // Back to the unmatched state that MatchingFrame::match starts from. Nothing
                    // is shared yet, so the next member tries its own counterpart.
                    record.reset();
                    record.previousIndex = 0;
                    record.matched = false;
                }
            }
        }
        // The paired camera keeps its own record; only later members with another transform get a
        // copy.
        if (shared && sharedTransform != t) {
            m.viewTransforms[t] = m.viewTransforms[sharedTransform];
        }
    }
    for (std::uint32_t k = 0; k < previousGroup.size(); k++) {
        const ProjectionReference& member = previousGroup[k];
        insertDrawCallKeys(k, workloads[member.workloadIndex], projectionOf(workloads, member), s.previousKeys);
    }
    s.currentKeys.sort();
    s.previousKeys.sort();

    // Draw calls meet on equal keys; every combination of a current and a previous call with one
    // key proposes its model matrices and tiles. Indices must address the lists of the first
    // members' workloads, whose records are paired.
    s.matrixPairs.clear();
    s.tilePairs.clear();
    const std::vector<DrawCallKeyMap::Entry>& currentKeys = s.currentKeys.sorted();
    const std::vector<DrawCallKeyMap::Entry>& previousKeys = s.previousKeys.sorted();
    const std::size_t matrixCount = w.drawData.worldTransforms.size();
    const std::size_t previousMatrixCount = wp.drawData.worldTransforms.size();
    const std::size_t tileCount = w.drawData.rdpTiles.size();
    const std::size_t previousTileCount = wp.drawData.rdpTiles.size();
    std::size_t previousBegin = 0;
    // Walks both sorted lists once, one run of equal keys at a time. With current keys 3, 3, 7 and
    // previous keys 3, 5, 7, 7, the run of 3 gives two combinations, 5 is passed over, and 7 gives
    // two more.
    for (std::size_t currentBegin = 0; currentBegin < currentKeys.size();) {
        const std::uint64_t key = currentKeys[currentBegin].key;
        std::size_t currentEnd = currentBegin;
        while (currentEnd < currentKeys.size() && currentKeys[currentEnd].key == key) {
            currentEnd++;
        }
        while (previousBegin < previousKeys.size() && previousKeys[previousBegin].key < key) {
            previousBegin++;
        }
        // If no previous call has the key, this run stays empty and the loop over it does nothing.
        std::size_t previousEnd = previousBegin;
        while (previousEnd < previousKeys.size() && previousKeys[previousEnd].key == key) {
            previousEnd++;
        }

        for (std::size_t ci = currentBegin; ci < currentEnd; ci++) {
            const std::uint32_t l = currentKeys[ci].locator;
            const ProjectionReference& member = currentGroup[CallLocator::member(l)];
            const Workload& wd = workloads[member.workloadIndex];
            const DrawCall& d = projectionOf(workloads, member).drawCalls[CallLocator::call(l)];
            for (std::size_t pi = previousBegin; pi < previousEnd; pi++) {
                const std::uint32_t lp = previousKeys[pi].locator;
                const ProjectionReference& previousMember = previousGroup[CallLocator::member(lp)];
                const Workload& wdp = workloads[previousMember.workloadIndex];
                const DrawCall& dp = projectionOf(workloads, previousMember).drawCalls[CallLocator::call(lp)];

                // Signed, so that a call whose maximum lies below its minimum gives a negative
                // span and is rejected instead of wrapping to a huge count.
                const int span = int{d.maxModelMatrix} - int{d.minModelMatrix};
                const int previousSpan = int{dp.maxModelMatrix} - int{dp.minModelMatrix};
                if ((l & lp & CallLocator::pairable) != 0 && span == previousSpan && span >= 0) {
                    // Matrices pair by their place in the call: ranges 4 to 6 and 9 to 11 propose
                    // (4,9), (5,10) and (6,11).
                    for (int q = 0; q <= span; q++) {
                        const std::uint32_t x = d.minModelMatrix + q;
                        const std::uint32_t y = dp.minModelMatrix + q;
                        const MatrixGroup& gx = worldTransformGroup(wd, x);
                        // The call's flag may come from a different matrix, and equal hashes do
                        // not prove equal ids, so each pair is tested by itself.
                        if (gx.id == worldTransformGroup(wdp, y).id && pairedThroughDrawCalls(gx) && x < matrixCount &&
                            y < previousMatrixCount) {
                            s.matrixPairs.emplace_back(x, y);
                        }
                    }
                }
                // Tiles also pair by their place in the call, and only where both requests name
                // the same texture.
                if ((l & lp & CallLocator::tiled) != 0 && d.rdpTileCount == dp.rdpTileCount) {
                    for (std::uint32_t q = 0; q < d.rdpTileCount; q++) {
                        const std::uint32_t x = d.rdpTileIndex + q;
                        const std::uint32_t y = dp.rdpTileIndex + q;
                        if (wd.drawData.tileRequests[x].texture == wdp.drawData.tileRequests[y].texture &&
                            x < tileCount && y < previousTileCount) {
                            s.tilePairs.emplace_back(x, y);
                        }
                    }
                }
            }
        }
        currentBegin = currentEnd;
        previousBegin = previousEnd;
    }
    // Several calls can draw with the same matrix or tile and propose the same pair; each pair is
    // then handled once.
    makeOrderedSet(s.matrixPairs);
    makeOrderedSet(s.tilePairs);

    // Model matrices: scored by how far the object would have moved, accepted best first.
    s.matrixCandidates.clear();
    // The transforms of the two groups' first members stand for the whole groups in the screen
    // distance.
    const float4x4& view = w.drawData.viewProjTransforms[projectionOf(workloads, a0).transformIndex];
    const float4x4& previousView = wp.drawData.viewProjTransforms[projectionOf(workloads, b0).transformIndex];
    for (const auto& [x, y] : s.matrixPairs) {
        const TransformInterpolation* previousRecord =
            pm != nullptr && y < pm->worldTransforms.size() ? &pm->worldTransforms[y] : nullptr;
        const TransformCandidateScore score = scoreTransformCandidate(
            w.drawData.worldTransforms[x], view, wp.drawData.worldTransforms[y], previousView, previousRecord);
        if (score.valid) {
            s.matrixCandidates.push_back({x, y, score.total()});
        }
    }
    sortCandidates(s.matrixCandidates);
    bool velocityWritten = false;
    // Best score first, each matrix used at most once on either side. If (1,4), (2,4) and (2,5)
    // score 0.2, 0.3 and 0.9, matrix 1 takes 4, and 2 is left with 5.
    for (const Candidate& candidate : s.matrixCandidates) {
        if (!m.worldTransforms[candidate.current].matched &&
            !usedBit(m.usedPreviousWorldTransforms, candidate.previous)) {
            matchWorldTransform(w, wp, m, pm, candidate.current, candidate.previous, velocityWritten);
        }
    }
    if (velocityWritten) {
        // One bit per workload slot, so slot 2 sets the value 4. MatchingFrame::match uploads the
        // velocities of the slots marked here.
        velocitySlots |= 1u << a0.workloadIndex;
    }

    // Tiles with the same layout: their scroll per workload.
    for (const auto& [x, y] : s.tilePairs) {
        TileInterpolation& record = m.tiles[x];
        // Tiles have no score: the pairs come in ascending index order, and the first acceptable
        // one wins.
        if (record.matched || usedBit(m.usedPreviousTiles, y)) {
            continue;
        }
        const RDPTile& tile = w.drawData.rdpTiles[x];
        const RDPTile& previousTile = wp.drawData.rdpTiles[y];
        // Left unmarked, so both tiles can still pair with others further on.
        if (!tilesPairable(tile, previousTile)) {
            continue;
        }
        const TileInterpolation* previousRecord = pm != nullptr && y < pm->tiles.size() ? &pm->tiles[y] : nullptr;
        if (matchTile(record, previousRecord, tile, previousTile)) {
            tilesMoved = true;
        }
        // Marked whether or not the tile moved, since the previous tile is taken either way.
        markUsed(m.usedPreviousTiles, y);
    }
}

} // namespace Vaelo
