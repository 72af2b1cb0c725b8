#pragma once

// One slot of the workload ring: everything one frame's display lists produced, from the full
// sync that opened the slot to the one that queued it. The display-list thread fills it; after
// the queue hands it over, the "Vaelo Workload" thread reads it (and writes only the GPU tiles,
// the RSP outputs and their offsets) until the slot is reset for a new frame.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vaelo/buffer_uploader.h"
#include "vaelo/draw_data.h"
#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/framebuffer_pair.h"
#include "vaelo/free_camera.h"
#include "vaelo/light_desc.h"
#include "vaelo/rdram_snapshot.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

// A tile or TMEM-load warning, shown by the inspector.
struct WorkloadWarning {
    std::uint32_t kind = 0;
    std::string message;
    // The tile number of a tile warning; the index of the load record of a load warning.
    std::uint32_t index = 0;
    std::uint64_t value = 0;
};

// A run of draw calls that one background or rectangle command expanded into.
struct CallGroup {
    std::uint32_t firstPair = 0;
    std::uint32_t firstProjection = 0;
    std::uint32_t firstCall = 0;
    std::uint32_t count = 0;
    // What opened the group (a replacement texture), null after a framebuffer match.
    const void* owner = nullptr;
};

// The inspector's view of one workload, stamped in when it is queued: the last framebuffer pair
// and the last draw call to draw (-1: all), and the interpolation weight a repeated frame is
// drawn at.
struct PartialFrame {
    std::int32_t viewDepthBuffer = 0;
    std::int32_t lastPairIndex = -1;
    std::uint32_t viewAddress = 0;
    std::int32_t lastCallIndex = -1;
    float repeatWeight = 1.0f;
};

struct Workload {
    Workload();
    Workload(const Workload&) = delete;
    Workload& operator=(const Workload&) = delete;

    // Frame counter of the workload; the texture cache's use time.
    std::uint64_t frameNumber = 0;
    DrawData drawData;
    UploadRanges uploadRanges = {};
    DrawBuffers gpuBuffers;
    RSPOutputs rspOutputs;
    std::vector<WorkloadWarning> tileWarnings;
    std::vector<CallGroup> callGroups;
    // Tiles whose texture comes from a framebuffer, by index into the tile arrays.
    std::vector<std::uint32_t> framebufferTiles;
    // Never shrinks; the first `pairCount` entries are in use.
    std::vector<FramebufferPair> pairs;
    std::uint32_t pairCount = 0;
    // Pairs the State has ended (submitted) so far.
    std::uint32_t submittedPairCount = 0;
    // Draw calls of the workload; the next call's instance index.
    std::uint32_t drawCallCount = 0;
    // Length of the load-record list already handed to draw calls.
    std::uint64_t recordedLoadCount = 0;
    // Where the full sync starts in the load records, the tile arrays and the face indices.
    std::uint32_t firstLoadIndex = 0;
    std::uint32_t firstTileIndex = 0;
    std::uint32_t transformedIndexBase = 0;
    std::uint32_t screenIndexBase = 0;
    // Scale of the extended display-list commands' coordinates.
    float extendedScale = 1.0f;
    FramebufferChangePool changePool;
    RDRAMSnapshotBuffer rdramSnapshot;
    // Frames per second of the game for this workload; 0 when unknown.
    std::uint32_t gameFrameRate = 0;
    // (matrix-group id, model matrix index) sorted by id, equal ids in insertion order: a
    // multimap kept flat, so that rebuilding it every workload reuses its memory.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> matrixGroupIdMap;
    // Physical matrix address -> index of the model matrix or projection loaded from it.
    std::multimap<std::uint32_t, std::uint32_t> transformAddressMap;
    // Model matrices whose group must never be paired (id 0), rebuilt with the id map.
    std::vector<std::uint32_t> untaggedMatrices;
    std::uint64_t workloadId = 0;
    std::uint64_t presentId = 0;
    // Indices of the draws inside vertex depth tests (3 per triangle).
    std::uint32_t testedIndexCount = 0;
    // Strength of the post-blend dither noise.
    float ditherNoiseStrength = 1.0f;
    // Set when the queue re-submits the previously written workload.
    bool repeat = false;
    PartialFrame partial;
    // The debugger's free camera when the workload was queued.
    FreeCamera freeCamera;
    // Every enabled light of every enabled light preset at the full sync, in preset order.
    std::vector<LightDesc> sceneLights;

    // Makes the slot empty for a new workload. The GPU buffers, the RSP outputs and the array
    // capacities survive, so the slot reuses its memory.
    void reset();
    void resetWithFrame(std::uint64_t frameNumber);
    // Starts a new framebuffer pair, reusing the last one when it is still empty; true when a
    // pair was appended.
    bool addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFormat, std::uint8_t colorSize,
                            std::uint16_t colorWidth, std::uint32_t depthAddress);
    // The last pair's index, 0 without pairs.
    std::uint32_t currentFramebufferPairIndex() const { return pairCount > 0 ? pairCount - 1 : 0; }
    // The RSP process pass starts again from the first vertex.
    void resetProcessOffsets();
    // The RSP world pass starts again from the first vertex.
    void resetWorldOffsets();
};

} // namespace Vaelo
