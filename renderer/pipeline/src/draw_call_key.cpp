#include "vaelo/draw_call_key.h"

#include <algorithm>
#include <cstddef>

namespace Vaelo {

DrawCallKey makeDrawCallKey(const DrawCall& call, const DrawData& data) {
    DrawCallKey key;
    key.combineL = call.combineL;
    key.combineH = call.combineH;
    key.otherModeL = call.otherModeL;
    key.otherModeH = call.otherModeH;
    key.geometryMode = call.geometryMode;
    // A call's tiles lie inside the workload's tile list; the bound only guards a record that
    // was not built by the State.
    const std::size_t first = call.rdpTileIndex;
    const std::size_t available = first < data.tileRequests.size() ? data.tileRequests.size() - first : 0;
    const std::size_t count = std::min<std::size_t>({call.rdpTileCount, std::size(key.tmemHashes), available});
    for (std::size_t i = 0; i < count; i++) {
        const TileRequest& tile = data.tileRequests[first + i];
        if (tile.usesFramebufferCopy == 0) {
            key.tmemHashes[i] = tile.texture;
        }
    }
    return key;
}

} // namespace Vaelo
