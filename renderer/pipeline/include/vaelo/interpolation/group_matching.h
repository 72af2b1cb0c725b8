#pragma once

// Pairing of the transforms the game did not tag with ids: through the scene's structure. Groups
// of projections that show the same camera are paired across the two frames, their draw calls
// are paired by a content key, and the paired draw calls propose pairs of model matrices and RDP
// tiles.

#include <cstdint>
#include <vector>

#include "vaelo/vector_math.h"

namespace Vaelo {

struct DrawCall;
struct MatchingFrame;
struct RDPTile;
struct TileInterpolation;
struct TransformInterpolation;
struct Workload;

// Where a draw call of a view transform group lies, packed with its key: the member's position
// in the group, the call's index in the member's projection, and whether the call takes part in
// model-matrix and in tile pairing.
namespace CallLocator {
inline constexpr std::uint32_t memberBits = 10;
inline constexpr std::uint32_t memberMask = 0x3FF;
inline constexpr std::uint32_t callMask = 0x3FFFFC00;
inline constexpr std::uint32_t pairable = 0x40000000;
inline constexpr std::uint32_t tiled = 0x80000000;
// Members and calls beyond these would alias others in the locator.
inline constexpr std::uint32_t memberLimit = 1u << 10;
inline constexpr std::uint32_t callLimit = 1u << 20;

constexpr std::uint32_t member(std::uint32_t locator) {
    return locator & memberMask;
}
constexpr std::uint32_t call(std::uint32_t locator) {
    return (locator & callMask) >> memberBits;
}
} // namespace CallLocator

// An ordered multimap from draw-call key to call locator with equal keys in insertion order,
// kept flat: entries are appended, then sorted once, so refilling it reuses its memory.
class DrawCallKeyMap {
public:
    struct Entry {
        std::uint64_t key = 0;
        std::uint32_t locator = 0;
        // Insertion number: orders equal keys.
        std::uint32_t sequence = 0;
    };

    void clear() { entries.clear(); }
    void insert(std::uint64_t key, std::uint32_t locator) {
        entries.push_back({key, locator, static_cast<std::uint32_t>(entries.size())});
    }
    // Puts the entries in key order; call after the last insert and before reading.
    void sort();
    const std::vector<Entry>& sorted() const { return entries; }

private:
    std::vector<Entry> entries;
};

// What one matching pass shares between its steps.
struct MatchingContext {
    Workload* workloads = nullptr;
    MatchingFrame* currentFrame = nullptr;
    const MatchingFrame* previousFrame = nullptr;
    // Set when a paired tile scrolled.
    bool tilesMoved = false;
    // Bit w: the velocities of ring slot w were written.
    std::uint32_t velocitySlots = 0;
};

// The key two draw calls must share to be paired: their combiner, other modes, geometry mode and
// triangle count, and `idHash`, the hash of the group ids of their model matrices.
std::uint64_t drawCallMatchKey(const DrawCall& call, std::uint32_t idHash);

struct TransformCandidateScore {
    static constexpr float unscored = 3.4028235e38f;

    // How far the object is from where its previous movement would have taken it.
    float position = unscored;
    // How much its basis turned: 0 unchanged, up to 6 for every axis reversed.
    float orientation = unscored;
    // How far its origin moved on screen.
    float screen = unscored;
    // False for a pair of opposite handedness (a mirrored copy is never the same object).
    bool valid = false;

    // The sum of the parts that were computed.
    float total() const;
};

// Scores current model matrix `current` seen through `view` (a merged view-projection) against
// previous matrix `previous` seen through `previousView`; `previousRecord` is the previous
// matrix's interpolation record, whose movement predicts the current position.
TransformCandidateScore scoreTransformCandidate(const float4x4& current, const float4x4& view, const float4x4& previous,
                                                const float4x4& previousView,
                                                const TransformInterpolation* previousRecord);

// Whether two RDP tiles describe the same texture layout, so that one may be the other one
// scrolled: the address and the palette may change, the layout, masks and clamping may not.
bool tilesPairable(const RDPTile& current, const RDPTile& previous);
// Pairs `tile` with the `previous` tile whose record (in the previous frame, if any) is
// `previousRecord`: learns the scroll per workload and where in-between frames start. Returns
// whether the tile moved.
bool matchTile(TileInterpolation& record, const TileInterpolation* previousRecord, const RDPTile& tile,
               const RDPTile& previous);

} // namespace Vaelo
