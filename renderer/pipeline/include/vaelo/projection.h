#pragma once

// A run of draw calls inside a framebuffer pair that share a projection kind and a
// view-projection transform.

#include <cstdint>
#include <vector>

#include "vaelo/draw_call.h"
#include "vaelo/fixed_rect.h"
#include "vaelo/light_accumulator.h"
#include "vaelo/light_desc.h"

namespace Vaelo {

struct Projection {
    enum Type : std::uint32_t {
        // Both drawn from RSP-processed vertices.
        Perspective = 1,
        Orthographic = 2,
        // RDP rectangle commands.
        Rectangle = 3,
        // RDP triangle commands, already in screen space.
        Triangle = 4,
    };

    std::uint32_t type = 0;
    // Index of the view-projection transform of its calls.
    std::uint32_t transformIndex = 0;
    // The lists only grow, so that a reused workload keeps its memory: the counts, not the
    // sizes, say which entries are in use, and entries beyond them are stale.
    std::vector<DrawCall> drawCalls;
    std::uint32_t drawCallCount = 0;
    // Collects the RSP lights of the projection's calls.
    LightAccumulator lightEstimate;
    std::vector<LightDesc> lights;
    std::uint32_t lightCount = 0;
    // The light count the full sync left, recorded when matching first appends the scene lights;
    // a repeated workload is cut back to it, so it gets the scene lights once, not again.
    static constexpr std::uint32_t lightCountUnrecorded = 0xFFFFFFFF;
    std::uint32_t fullSyncLightCount = lightCountUnrecorded;
    // Union of the non-null scissors of its calls.
    FixedRect scissorUnion;

    // Makes the projection empty again; its lists keep their memory and stale entries.
    void reset();
    // Copies the whole call into the next entry.
    void addDrawCall(const DrawCall& call);
    void addLight(const LightDesc& light);
    bool usesTransforms() const { return type == Perspective || type == Orthographic; }
};

// Makes `list` hold at least `count` entries, default-constructing the new ones; it never
// shrinks.
template <typename T> void growToHold(std::vector<T>& list, std::uint32_t count) {
    if (list.size() < count) {
        list.resize(count);
    }
}

} // namespace Vaelo
