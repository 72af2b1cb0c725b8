#pragma once

// Which draw calls of a workload produced a point of the 320 x 240 game view: rectangles by
// their 10.2 rectangle, later ones nearer; triangles by barycentric weights on their screen
// positions, with the depth they have there.

#include <cstdint>
#include <optional>
#include <vector>

#include "vaelo/debugger.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

struct Workload;

// A call under the point and its depth there (smaller is nearer).
struct CallPick {
    CallIndices indices;
    float depth = 0.0f;
};

// The depth of triangle (a, b, c) at (x, y), from the x, y and z of its vertices; none when the
// point lies outside it, the triangle is degenerate or the depth falls outside [0, 1].
std::optional<float> triangleDepthAt(const float4& a, const float4& b, const float4& c, float x, float y);

// Every call of the workload under (x, y), in workload order, each with the depth of its first
// triangle that holds the point.
std::vector<CallPick> callsUnderPoint(const Workload& workload, float x, float y);

// The calls of `picks`, nearest first, each once.
std::vector<CallIndices> orderPicks(std::vector<CallPick> picks);

// Whether the workload has the call.
bool callExists(const Workload& workload, CallIndices indices);

} // namespace Vaelo
