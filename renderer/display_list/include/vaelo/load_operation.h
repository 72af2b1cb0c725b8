#pragma once

// One TMEM load as the RDP command ran it: LoadTile, LoadBlock or LoadTLUT, with the load tile's
// descriptor (its size fields already written by the load) and the texture image it read. The
// command only records it; the State replays the records of a draw call into TMEM when it
// prepares the call's textures. Workloads carry the records to the workload thread and the
// inspector, so the layout is pinned at 48 bytes.

#include <cstddef>
#include <cstdint>

#include "vaelo/texture_image.h"
#include "vaelo/tile_descriptor.h"

namespace Vaelo {

struct LoadOperation {
    enum class Type : std::uint32_t {
        Tile = 0,
        Block = 1,
        TLUT = 2,
    };

    Type type = Type::Tile;
    TileDescriptor tile;
    TextureImage texture;
    // The load command's own operands: its tile index and coordinates (for a block load, lrt
    // holds dxt).
    std::uint8_t operationTile = 0;
    std::uint16_t uls = 0;
    std::uint16_t ult = 0;
    std::uint16_t lrs = 0;
    std::uint16_t lrt = 0;

    constexpr bool operator==(const LoadOperation&) const = default;
};

static_assert(sizeof(LoadOperation) == 48);
static_assert(offsetof(LoadOperation, tile) == 4 && offsetof(LoadOperation, texture) == 28);
static_assert(offsetof(LoadOperation, operationTile) == 36 && offsetof(LoadOperation, uls) == 38);
static_assert(offsetof(LoadOperation, lrt) == 44);

} // namespace Vaelo
