#pragma once

// Every emulated framebuffer the game has drawn to, by RDRAM address, tied back to the render
// targets that hold it at output resolution. The manager finds framebuffers the CPU rewrote (by
// hashing their RDRAM spans) and uploads the changed pixels, remembers which TMEM ranges a load
// took from which framebuffer region, and carries out the queued framebuffer operations: change
// draws, region copies into pooled copy targets and reinterpretations of those copies.
//
// The manager is given the size of RDRAM; every span it hashes, snapshots or uploads must lie
// inside it (framebuffer geometry comes from the game's display lists), and a span that does
// not is skipped with a warning.
//
// No lock: the State's manager is used on the display-list thread only, the shared one by the
// workload and present threads in the order their queues give them.

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vaelo/framebuffer.h"
#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/framebuffer_operation.h"
#include "vaelo/render_device.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

class FbReinterpretDescriptorSet;
class RDRAMSnapshotBuffer;
class RenderTargetManager;
class TextureCache;
struct RenderTarget;
struct RenderWorker;
struct ShaderLibrary;

// A pooled texture holding a framebuffer region that draws sample as a texture.
struct FramebufferCopyTarget {
    // The key in the manager's map.
    std::uint64_t id = 0;
    std::unique_ptr<RenderTexture> texture;
    // The size `texture` was made with, multiples of 32; 0 while there is none.
    std::uint32_t textureWidth = 0;
    std::uint32_t textureHeight = 0;
    // RDRAM address of the source framebuffer.
    std::uint32_t address = 0;
    // Origin of the copied region in render-target pixels.
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    // The valid part of the texture: render-target pixels, or texels after a reinterpretation.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The manager's frame counter when the target was last claimed.
    std::uint64_t frame = 0;
    // Whether the raster pass scales texture coordinates by the width and height ratios.
    bool scaleXApplies = true;
    bool scaleYApplies = true;
    // Handed unchanged to the raster pass.
    std::uint64_t texelOffset = 0;
    std::int64_t texelStride = -1;
    std::uint32_t ditherOffset[2] = {};
    std::uint32_t ditherPattern = 0;
    // Source texels per destination texel of a reinterpretation.
    float sampleScale = 1.0f;
    // What the current operations pass found: the render targets were (re)made, the source is
    // missing.
    bool colorRecreated = false;
    bool depthRecreated = false;
    bool invalid = false;
    // Into `texture`, for region copies; declared last so that it goes before the texture.
    std::unique_ptr<RenderFramebuffer> framebuffer;
};

// What one TMEM load took from RDRAM: a range of TMEM words and, when the load could be mapped
// onto a framebuffer region, that region and the copy target that will hold it.
struct TMEMFramebufferLoad {
    // TMEM word addresses, end exclusive; entries of the upper half are offset by 256.
    std::uint32_t tmemStart = 0;
    std::uint32_t tmemEnd = 0;
    // Empty when the load was not mapped to a framebuffer region.
    FramebufferTileCopy tileCopy;
    std::uint64_t copyTargetId = 0;
    // The load read RDRAM that a framebuffer occupies.
    bool overlapsFramebuffer = false;
    std::uint32_t reserved[2] = {};
};

// The copy a draw's tile can sample instead of TMEM.
struct TMEMCopyMatch {
    // 0 when nothing matched.
    std::uint64_t copyTargetId = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t lineWidth = 0;
    std::uint8_t siz = 0;
    std::uint8_t format = 0;
    bool needsReinterpretation = false;
    // Some load into the range read RDRAM that a framebuffer occupies.
    bool framebufferSeen = false;
};

class FramebufferManager {
public:
    // `rdramSize`: bytes of RDRAM behind every RDRAM pointer handed in.
    explicit FramebufferManager(std::uint32_t rdramSize);
    ~FramebufferManager();
    FramebufferManager(const FramebufferManager&) = delete;
    FramebufferManager& operator=(const FramebufferManager&) = delete;

    // Framebuffer records.

    // Finds or creates the record at `address` and applies the size: within a frame the height
    // only grows, unless the width or pixel size changed.
    Framebuffer& updateFramebuffer(std::uint32_t address, std::uint8_t siz, std::uint32_t width, std::uint32_t height);
    Framebuffer* findFramebuffer(std::uint32_t address);
    // Of the records overlapping [start, end), the one written last; on equal stamps (a pair's
    // colour and depth images share one) the one met later in the map.
    Framebuffer* findMostRecentOverlapping(std::uint32_t start, std::uint32_t end);
    // Flags every other record overlapping [start, end): the game drew over part of it.
    void markOverlapping(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end);
    std::uint64_t nextWriteCounter();
    // Addresses without a record are skipped.
    void eraseFramebuffers(std::span<const std::uint32_t> addresses);
    void resetFrameStatistics();
    void nextFrame();

    // RDRAM changes. `rdram` is the base of RDRAM.

    void snapshotFramebuffers(RDRAMSnapshotBuffer& snapshot, const std::uint8_t* rdram, std::uint32_t index);
    // The records whose RDRAM span hashes differently from the stored hash; `store` keeps the
    // new hashes.
    void detectRDRAMChanges(const std::uint8_t* rdram, std::vector<Framebuffer*>& changed, bool store);
    // Uploads the changed pixels of each record into an entry of `pool` and queues a change draw
    // of it; with `drop`, a record whose CPU-changed bytes reach a quarter of its span goes to
    // `dropped` instead (the State erases it, and it comes back as a new framebuffer).
    void uploadRDRAMChanges(RenderWorker* worker, std::span<Framebuffer* const> records, FramebufferChangePool& pool,
                            const std::uint8_t* rdram, bool drop, std::vector<FramebufferOperation>& operations,
                            std::vector<std::uint32_t>& dropped, const ShaderLibrary* shaderLibrary);
    // Stores the hash of every record drawn this frame.
    void hashUsedFramebuffers(const std::uint8_t* rdram);
    // The hash the records keep of RDRAM [address, address + size): callers that compare a span
    // with a record's hash take it from here. Bytes past RDRAM are left out.
    std::uint64_t hashSpan(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size) const;

    // Framebuffers read as textures.

    // The region of `framebuffer` that a load of RDRAM [start, end) as lines of `lineWidth`
    // texels (0: whole rows) and `rows` rows (0: from the byte count) takes; false when the load
    // does not map onto whole pixels of it.
    bool computeTileCopy(const Framebuffer& framebuffer, std::uint32_t start, std::uint32_t end,
                         std::uint32_t lineWidth, std::uint32_t rows, FramebufferTileCopy& tileCopy) const;
    // Records a load of `count` TMEM words at `tmemAddress` (masked) from RDRAM at `address`, in
    // the lower half and, with `alsoUpperHalf`, the upper one; the new entries are listed in
    // `added` when given, for the caller to fill their tile copies.
    void insertTMEMCopies(std::uint32_t address, std::uint32_t tmemAddress, std::uint32_t count, std::uint32_t mask,
                          bool alsoUpperHalf, bool overlaps, std::vector<TMEMFramebufferLoad*>* added);
    // Forgets what a load into `count` TMEM words at `tmemStart` overwrites; a range past
    // mask + 1 wraps to word 0 as TMEM addressing does.
    void discardTMEMRange(std::uint32_t tmemStart, std::uint32_t count, std::uint32_t mask);
    TMEMCopyMatch findTMEMCopy(std::uint32_t tmemAddress, std::uint32_t lineWidth, std::uint8_t siz,
                               std::uint8_t format) const;
    // A copy target of at least (width, height) not yet claimed this frame.
    std::uint64_t acquireCopyTarget(std::uint32_t width, std::uint32_t height);
    static FramebufferOperation makeCopyOperation(std::uint64_t id, const FramebufferTileCopy& tileCopy);
    static FramebufferOperation makeReinterpretOperation(const FramebufferReinterpretation& reinterpretation);

    // Operations.

    // Sizes copy targets and render targets for the resolution scale; targets whose textures
    // were (re)made join `resizedTargets`.
    void prepareOperations(RenderWorker* worker, std::vector<FramebufferOperation>& operations,
                           const float4& resolutionScale, RenderTargetManager& renderTargetManager,
                           std::unordered_set<RenderTarget*>& resizedTargets);
    // Records the prepared operations on the worker: change draws at once, then the region copies
    // and the reinterpretations in one batch each. `snapshot` (the workload's RDRAM capture) and
    // `textureCache` may be null.
    void executeOperations(RenderWorker* worker, FramebufferChangePool& pool, const RDRAMSnapshotBuffer* snapshot,
                           const ShaderLibrary* shaderLibrary, TextureCache* textureCache,
                           const std::vector<FramebufferOperation>& operations,
                           RenderTargetManager& renderTargetManager, std::uint32_t pairIndex,
                           std::uint64_t textureFrame);
    // One whole pass: resetReinterpretSets, prepareOperations, executeOperations.
    void processOperations(RenderWorker* worker, FramebufferChangePool& pool, const RDRAMSnapshotBuffer* snapshot,
                           const ShaderLibrary* shaderLibrary, TextureCache* textureCache,
                           std::vector<FramebufferOperation>& operations, RenderTargetManager& renderTargetManager,
                           const float4& resolutionScale, std::uint32_t pairIndex, std::uint64_t textureFrame);
    void resetReinterpretSets() { reinterpretSetCount = 0; }
    // For a change of the sample count.
    void clearCopyTargets();

    const FramebufferCopyTarget* findCopyTarget(std::uint64_t id) const;

    std::unordered_map<std::uint32_t, std::unique_ptr<Framebuffer>> framebuffers;
    std::unordered_map<std::uint64_t, std::unique_ptr<FramebufferCopyTarget>> copyTargets;
    // Bound as the palette of reinterpretations that have none; made on first need.
    std::unique_ptr<RenderTexture> emptyPaletteTexture;
    // Grown on demand, reused every pass.
    std::vector<std::unique_ptr<FbReinterpretDescriptorSet>> reinterpretSets;
    std::uint32_t reinterpretSetCount = 0;
    std::list<TMEMFramebufferLoad> tmemLoads;
    // Change sets for bringing freshly made render targets up to date from the RDRAM snapshot.
    FramebufferChangePool changePool;
    std::uint64_t frameCounter = 0;
    std::uint64_t writeCounter = 0;

private:
    // Whether [address, address + size) lies inside RDRAM; warns when it does not.
    bool spanInRDRAM(std::uint32_t address, std::uint64_t size, const char* use) const;
    void prepareCopy(RenderWorker* worker, FramebufferOperation& operation, const float4& resolutionScale,
                     RenderTargetManager& renderTargetManager, std::unordered_set<RenderTarget*>& resizedTargets);
    void prepareReinterpretation(RenderWorker* worker, FramebufferOperation& operation,
                                 RenderTargetManager& renderTargetManager);
    RenderTexture* emptyPalette(RenderWorker* worker);
    // The copy target of `id`, made on first use: the display-list side hands out the ids, and
    // every manager that carries out its operations keeps its own target under each id.
    FramebufferCopyTarget& copyTarget(std::uint64_t id);

    std::uint32_t rdramSize;
};

} // namespace Vaelo
