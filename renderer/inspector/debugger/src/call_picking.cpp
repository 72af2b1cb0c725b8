// Right-click picking of draw calls and the popup that lists them.

#include "vaelo/call_picking.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "vaelo/imgui_compat.h"
#include "vaelo/workload.h"

namespace Vaelo {

// Turns a click on the frame into an ordered list of draw calls and lets the user choose one.
// callsUnderPoint walks the workload and gives each call it hits a depth, from triangleDepthAt or,
// for rectangles, from the draw order; orderPicks sorts the hits nearest first. pickCalls stores
// them in callCandidates and opens the popup, which drawCallIndicesPopup draws while it stays
// open. The choice is left in selectedCall and applySelection, and the hovered entry in
// hoveredCall, for Debugger::draw. Both popup calls need the same ImGui ID scope, or BeginPopup
// reports it closed and the candidates are dropped.
std::optional<float> triangleDepthAt(const float4& a, const float4& b, const float4& c, float x, float y) {
    const float l = (c.x - b.x) * a.y - c.x * b.y + (b.y - c.y) * a.x + b.x * c.y;
    // The weights of b and c; a degenerate triangle makes them NaN, which fails every test.
    const float u = (c.x * a.y - c.y * a.x + (c.y - a.y) * x + (a.x - c.x) * y) / l;
    const float w = (b.y * a.x - b.x * a.y + (a.y - b.y) * x + (b.x - a.x) * y) / l;
    // Negated as a whole because comparisons with NaN are false, which sends NaN to the reject
    // branch. With a (0,0), b (4,0), c (0,4), point (1,1) gives l = 16 and u = w = 0.25 and
    // passes; (3,3) gives u + w = 1.5 and fails. Reversed winding flips numerators and l alike, so
    // both facings can be hit.
    if (!(u >= 0.0f && w >= 0.0f && u + w <= 1.0f)) {
        return std::nullopt;
    }
    const float depth = a.z + (b.z - a.z) * u + (c.z - a.z) * w;
    if (!(depth >= 0.0f && depth <= 1.0f)) {
        return std::nullopt;
    }
    return depth;
}

namespace {

// The depth of the call's first triangle under (x, y), reading only vertices the workload has.
std::optional<float> callDepthAt(const DrawData& data, const Projection& projection, const DrawCall& call, float x,
                                 float y) {
    // The first hit in index order ends the search, so the result need not be the call's nearest
    // depth.
    for (std::uint32_t t = 0; t < call.triangleCount; t++) {
        float4 vertices[3];
        bool present = true;
        for (std::uint32_t i = 0; i < 3 && present; i++) {
            if (projection.usesTransforms()) {
                // Summed in 64 bits so that a large start cannot wrap back into the list. Start 30
                // with t = 2 and i = 1 reads entry 37, whose value is then checked against
                // screenPositions before use.
                const std::uint64_t face = std::uint64_t{call.faceIndicesStart} + 3 * std::uint64_t{t} + i;
                present = face < data.faceIndices.size() && data.faceIndices[face] < data.screenPositions.size();
                if (present) {
                    vertices[i] = data.screenPositions[data.faceIndices[face]];
                }
            } else {
                const std::uint64_t vertex = std::uint64_t{call.rawVertexStart} + 3 * std::uint64_t{t} + i;
                present = vertex < data.rawPositions.size();
                if (present) {
                    vertices[i] = data.rawPositions[vertex];
                }
            }
        }
        if (!present) {
            return std::nullopt;
        }
        if (const std::optional<float> depth = triangleDepthAt(vertices[0], vertices[1], vertices[2], x, y)) {
            return depth;
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<CallPick> callsUnderPoint(const Workload& workload, float x, float y) {
    std::vector<CallPick> picks;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return picks;
    }
    // Rectangles are tested in quarter pixels, so 10.25 becomes 41; triangles use x and y
    // unscaled.
    const auto px = static_cast<std::int32_t>(std::lround(x * 4.0f));
    const auto py = static_cast<std::int32_t>(std::lround(y * 4.0f));
    const float totalCalls = static_cast<float>(workload.drawCallCount);
    std::uint32_t visited = 0;
    for (std::uint32_t k = 0; k < workload.pairCount; k++) {
        const FramebufferPair& pair = workload.pairs[k];
        for (std::uint32_t p = 0; p < pair.projectionCount; p++) {
            const Projection& projection = pair.projections[p];
            for (std::uint32_t c = 0; c < projection.drawCallCount; c++, visited++) {
                const DrawCall& call = projection.drawCalls[c];
                if (projection.type == Projection::Rectangle) {
                    if (call.rect.contains(px, py)) {
                        // Draw order serves as depth: later calls get smaller values and sort as
                        // nearer. With 4 calls in the workload, the third one visited has visited
                        // = 2 and gets 0.5.
                        picks.push_back({{k, p, c}, 1.0f - static_cast<float>(visited) / totalCalls});
                    }
                } else if (const std::optional<float> depth = callDepthAt(workload.drawData, projection, call, x, y)) {
                    picks.push_back({{k, p, c}, *depth});
                }
            }
        }
    }
    return picks;
}

std::vector<CallIndices> orderPicks(std::vector<CallPick> picks) {
    std::stable_sort(picks.begin(), picks.end(),
                     [](const CallPick& a, const CallPick& b) { return a.depth < b.depth; });
    std::vector<CallIndices> ordered;
    std::set<CallIndices> seen;
    for (const CallPick& pick : picks) {
        // The list is already sorted, so a repeated call keeps its nearest place.
        if (seen.insert(pick.indices).second) {
            ordered.push_back(pick.indices);
        }
    }
    return ordered;
}

bool callExists(const Workload& workload, CallIndices indices) {
    if (indices.pair >= workload.pairCount) {
        return false;
    }
    const FramebufferPair& pair = workload.pairs[indices.pair];
    // The projection test must come first, since it guards the index into pair.projections.
    return indices.projection < pair.projectionCount &&
           indices.call < pair.projections[indices.projection].drawCallCount;
}

void Debugger::pickCalls(const Workload& workload, float x, float y) {
    std::vector<CallPick> picks = callsUnderPoint(workload, x, y);
    // A click that hits nothing leaves the earlier candidates and popup as they are.
    if (picks.empty()) {
        return;
    }
    callCandidates = orderPicks(std::move(picks));
    ImGui::OpenPopup(callPopupName);
}

bool Debugger::drawCallIndicesPopup(Workload& workload) {
    hoveredCall.reset();
    if (!ImGui::BeginPopup(callPopupName)) {
        callCandidates.clear();
        return applySelection;
    }
    for (const CallIndices& candidate : callCandidates) {
        // The workload may have changed since the click.
        if (!callExists(workload, candidate)) {
            continue;
        }
        // ImGui derives the entry's ID from this text, so it carries all three indices: "Call #0"
        // alone would collide between projections.
        const std::string label = framebufferPairLabel(candidate.pair) + " - " +
                                  projectionLabel(workload, candidate.pair, candidate.projection) + " - Call #" +
                                  std::to_string(candidate.call);
        const bool clicked = ImGui::Selectable(label.c_str(), false);
        if (ImGui::IsItemHovered()) {
            highlightDrawCall(workload, candidate);
            hoveredCall = candidate;
        }
        if (clicked) {
            selectedCall = candidate;
            selectedLoadOperation = -1;
            selectedTextureTile = -1;
            applySelection = true;
            ImGui::CloseCurrentPopup();
            break;
        }
    }
    ImGui::EndPopup();
    return applySelection;
}

} // namespace Vaelo
