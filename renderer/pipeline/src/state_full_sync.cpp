// The end of a frame: at the RDP's full sync the State closes the last draw call and pair,
// finishes the workload at the ring's write cursor (tile checks, each call's shader description
// and parameters, the draw-array uploads, the TMEM replay and texture uploads, presets, frame
// rate), hands it to the workload thread and starts the next one.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "vaelo/buffer_uploader.h"
#include "vaelo/draw_call_key.h"
#include "vaelo/full_sync_phases.h"
#include "vaelo/present_queue.h"
#include "vaelo/print_to_string.h"
#include "vaelo/raster_shader_uber.h"
#include "vaelo/render_worker.h"
#include "vaelo/renderer_environment.h"
#include "vaelo/shader_cache.h"
#include "vaelo/shader_library.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"
#include "vaelo/time_source.h"
#include "vaelo/workload_queue.h"

#include "platform/thread_exit.h"
#include "tile_sampling.h"

namespace Vaelo {

namespace {

// Kinds of workload warnings.
constexpr std::uint32_t tileWarning = 1;
constexpr std::uint32_t blenderWarningKind = 2;

constexpr std::uint32_t syncTextureLODBit = 1u << 16;
constexpr std::uint32_t syncForceBlendBit = 1u << 14;
// These and the following flag constants are bits of ShaderDescription::flags. shaderFlags packs
// the other bits inline: 0 to 3 for the kind of call, 5 and 6 for the blender mode, 9 to 16 for
// clamp modes, 17 and 18 for texel use, 19 to 26 for samplers, 30 and 31 for the sample count.
// Together they fill all 32 bits, so a new flag has no free place.
constexpr std::uint32_t hardwareFilteringFlag = 1u << 4;
constexpr std::uint32_t lodTilesDifferFlag = 1u << 7;
constexpr std::uint32_t exceedsTMEMFlag = 1u << 8;
constexpr std::uint32_t upscaleFlag = 1u << 27;
constexpr std::uint32_t scaledLODFlag = 1u << 28;
constexpr std::uint32_t hdrFlag = 1u << 29;

constexpr const char* blenderWarning = "Unable to provide a fast rendering path for blender with non-standard "
                                       "behavior. The render mode might not be intentional.";

// One cycle of the blender: P x A + M x B, read from other-mode low bits.
struct BlenderCycle {
    std::uint32_t p, a, m, b;

    // Cycle 0 takes its four selectors from bits 30, 26, 22 and 18, cycle 1 from the two bits
    // below each. 0x00504000 thus gives p 0, a 0, m 1, b 0 for both cycles, with bit 14 as force
    // blend.
    BlenderCycle(std::uint32_t omL, std::uint32_t cycle)
        : p((omL >> (30 - 2 * cycle)) & 3), a((omL >> (26 - 2 * cycle)) & 3), m((omL >> (22 - 2 * cycle)) & 3),
          b((omL >> (18 - 2 * cycle)) & 3) {}

    // Selector 1 of P or M is the colour already in the framebuffer.
    bool readsMemory() const { return p == 1 || m == 1; }
    // B is the memory alpha or a constant one while A is not zero, so the two weights need not add
    // up to one.
    bool nonStandard() const { return (b == 1 || b == 2) && a != 3; }
    // Two different colours mixed with weights A and 1 - A. With p equal to m the mix would give
    // back the same colour, and with A zero it would be M alone.
    bool standardBlend() const { return b == 0 && p != m && a != 3; }
};

// Bytes of `rows` rows of `width` pixels; saturated, since the rows come from display-list
// geometry, and a span past RDRAM is refused by the snapshot anyway.
std::uint32_t spanBytes(std::uint32_t rows, std::uint32_t width, std::uint32_t bytesPerPixel) {
    // The first factor is widened so the product is formed in 64 bits before the cap. 240 rows of
    // 320 two-byte pixels give 153600.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{rows} * width * bytesPerPixel, UINT32_MAX));
}

// Every call of the workload in order, with the indices of its pair, projection and call.
template <typename Visit> void forEachDrawCall(Workload& workload, Visit visit) {
    // finishDrawCalls and applyMaterials both append one entry per call while walking in this
    // order, so the parameters, descriptions and materials of a call stay aligned. Changing the
    // order in one walk alone would mix up the calls.
    for (std::uint32_t p = 0; p < workload.pairCount; p++) {
        FramebufferPair& pair = workload.pairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (std::uint32_t c = 0; c < projection.drawCallCount; c++) {
                visit(p, j, c, pair, projection, projection.drawCalls[c]);
            }
        }
    }
}

} // namespace

// Decides whether the render mode's blending against memory needs one of two special patterns. The
// mode is set only for the two recognised two-cycle shapes; a warning marks a mode that reads
// memory in a way neither shape covers. In two-cycle mode, 0x00504000 counts two blends, the first
// a standard one against memory, and gives mode 1.
BlenderAnalysis analyzeBlender(std::uint32_t otherModeL, std::uint32_t otherModeH) {
    std::uint32_t cycles = 0;
    switch (static_cast<RDPCycleType>((otherModeH >> 20) & 3)) {
    case RDPCycleType::OneCycle:
        cycles = 1;
        break;
    case RDPCycleType::TwoCycle:
        cycles = 2;
        break;
    default:
        break;
    }
    // Without force blend the last cycle is not counted as a blend: one-cycle mode gives 0 and
    // two-cycle mode 1, against 1 and 2 with it. Copy and fill modes have no cycles, and the guard
    // keeps the subtraction from wrapping.
    const std::uint32_t blenderCycles = (otherModeL & syncForceBlendBit) != 0 ? cycles : (cycles > 0 ? cycles - 1 : 0);
    const BlenderCycle first(otherModeL, 0);
    const BlenderCycle second(otherModeL, 1);
    BlenderAnalysis result;
    if (blenderCycles == 1) {
        // A single blend can raise the warning but selects no mode, because both patterns describe
        // a pair of blends.
        result.warning = first.readsMemory() && first.nonStandard();
    } else if (blenderCycles == 2) {
        // A standard blend against memory counts only in the first cycle, whose result still feeds
        // the second. In the second cycle it is the final mix, so only a non-standard one asks for
        // a pattern.
        const bool needsPattern = (first.readsMemory() && (first.nonStandard() || first.standardBlend())) ||
                                  (second.readsMemory() && second.nonStandard());
        if (needsPattern) {
            const bool bothMemory = first.m == 1 && second.m == 1;
            // Mode 1: both cycles mix their input colour over memory with selector 0 for A and 1 -
            // A for memory.
            if (bothMemory && first.p == 0 && first.a == 0 && first.b == 0 && second.p == 0 && second.a == 0 &&
                second.b == 0) {
                // Mode 1 is tested first because its selectors also satisfy the looser test for
                // mode 2.
                result.mode = 1;
            } else if (bothMemory && first.b == 0 && second.b == 0 && second.p == 0 && first.p != 1) {
                // Mode 2 frees both alpha selectors and lets the first cycle mix any colour but
                // memory itself. The second must still put the first one's result (p 0) over
                // memory.
                result.mode = 2;
            } else {
                result.warning = true;
            }
        }
    }
    return result;
}

// Packs what the shader must know about the call beyond its combiner and other modes. It reads
// exceedsTMEM, which checkTiles may change, so it has to run after that pass. Null configurations
// count as their options being off.
std::uint32_t State::shaderFlags(const Workload& workload, const Projection& projection, const DrawCall& drawCall,
                                 const BlenderAnalysis& blender) const {
    const DrawData& data = workload.drawData;
    const std::uint32_t omH = drawCall.otherModeH;
    const bool transformed = projection.usesTransforms();
    std::uint32_t flags = 0;
    flags |= projection.type == Projection::Rectangle ? 1u : 0u;
    // Calls without transforms have no meaningful geometry mode, so they get fixed values: this
    // bit and smooth shading set, culling clear.
    flags |= (transformed ? drawCall.noNFlag != 0 : true) ? 1u << 1 : 0u;
    flags |= (transformed && (drawCall.geometryMode & drawCall.cullBothMask) != 0) ? 1u << 2 : 0u;
    flags |= (transformed ? (drawCall.geometryMode & drawCall.smoothShadingMask) != 0 : true) ? 1u << 3 : 0u;

    const std::uint32_t filterOverride = (drawCall.rdpExtendedFlags >> 1) & 3;
    const bool threePoint = setupInfo.userConfig != nullptr && setupInfo.userConfig->threePointFiltering;
    // Three-point filtering is done only when the user asks for it and the call does not override
    // it. Override 2 always picks hardware filtering; override 1 picks it only when the texture
    // filter field holds 2, the bilinear setting.
    if (!threePoint || filterOverride == 2 || (filterOverride == 1 && ((omH >> 12) & 3) == 2)) {
        flags |= hardwareFilteringFlag;
    }
    flags |= (blender.mode & 3) << 5;

    const bool lod = (omH & syncTextureLODBit) != 0;
    const std::uint32_t tileCount = drawCall.rdpTileCount;
    if (tileCount > 0) {
        const TileRequest* tiles = &data.tileRequests[drawCall.rdpTileIndex];
        const RDPTile* gpuTiles = &data.rdpTiles[drawCall.rdpTileIndex];
        // Tiles are compared with the first one, which trivially matches itself. One tile that
        // exceeds TMEM sets the flag for the whole call, since the description has no bit per
        // tile.
        bool tilesDiffer = false;
        for (std::uint32_t i = 0; i < tileCount; i++) {
            const TileDescriptor& a = tiles[0].descriptor;
            const TileDescriptor& b = tiles[i].descriptor;
            tilesDiffer |= a.cms != b.cms || a.cmt != b.cmt || a.fmt != b.fmt || a.siz != b.siz;
            flags |= tiles[i].exceedsTMEM != 0 ? exceedsTMEMFlag : 0u;
        }
        // With LOD the shader may pick among several tiles, but the flags have room for only two
        // sets of clamp and sampler bits. When the tiles differ those bits stay zero and this flag
        // tells the shader so.
        if (lod && tileCount >= 2 && tilesDiffer) {
            flags |= lodTilesDifferFlag;
        } else {
            // A lone tile fills both slots. So does the first tile under LOD, where all tiles were
            // just found to agree; without LOD the second slot describes tile 1.
            const std::uint32_t secondIndex = tileCount == 1 || lod ? 0 : 1;
            const TileDescriptor& first = tiles[0].descriptor;
            const TileDescriptor& second = tiles[secondIndex].descriptor;
            flags |= std::uint32_t(first.cms & 3) << 9 | std::uint32_t(first.cmt & 3) << 11;
            flags |= std::uint32_t(second.cms & 3) << 13 | std::uint32_t(second.cmt & 3) << 15;
            flags |= (gpuTiles[0].nativeSampler & 0xF) << 19 | (gpuTiles[secondIndex].nativeSampler & 0xF) << 23;
        }
    }
    flags |= combinerUsesTexel(drawCall.combineL, drawCall.combineH, omH, 0, true) ? 1u << 17 : 0u;
    flags |= combinerUsesTexel(drawCall.combineL, drawCall.combineH, omH, 1, true) ? 1u << 18 : 0u;

    const UserConfiguration::Upscale2D upscale =
        setupInfo.userConfig != nullptr ? setupInfo.userConfig->upscale2D : UserConfiguration::Upscale2D::Original;
    // ScaledOnly upscales a rectangle only if its texels do not map one to one to pixels. Other
    // projection types get the flag whatever the setting, and bit 0 of the extended flags forces
    // it for a single call.
    const bool scaledRectangle = !drawCall.hasUnitTexelStep();
    if (projection.type != Projection::Rectangle || upscale == UserConfiguration::Upscale2D::All ||
        (drawCall.rdpExtendedFlags & 1) != 0 ||
        (upscale == UserConfiguration::Upscale2D::ScaledOnly && scaledRectangle)) {
        flags |= upscaleFlag;
    }
    const bool scaleLOD = setupInfo.enhancementConfig != nullptr && setupInfo.enhancementConfig->texturesScaleLOD;
    // Scaling the LOD has no meaning for a call that does not use LOD, so neither the setting nor
    // the call's own extended bit sets the flag without it.
    if (lod && (scaleLOD || (drawCall.rdpExtendedFlags & 8) != 0)) {
        flags |= scaledLODFlag;
    }
    if (setupInfo.shaderLibrary != nullptr && setupInfo.shaderLibrary->usesHDR) {
        flags |= hdrFlag;
    }
    // Only two bits are left for the index, so a value above 3 would be cut.
    flags |= std::uint32_t(sampleCountIndex & 3) << 30;
    return flags;
}

// Replaces the last frame's snapshots with copies of the RDRAM under this frame's drawn
// framebuffers. fullSync calls it before any write-back, so the snapshots hold the contents from
// before it.
void State::snapshotPairs(const Workload& workload) {
    rdramSnapshots.clear();
    for (std::uint32_t p = 0; p < workload.pairCount; p++) {
        const FramebufferPair& pair = workload.pairs[p];
        if (pair.drawnRect.isEmpty()) {
            continue;
        }
        // Each span starts at the image's address and runs to the bottom of the drawn area, not
        // just over the drawn rows. A bottom edge above the image is negative and would become a
        // huge unsigned count without the clamp.
        const std::uint32_t rows = static_cast<std::uint32_t>(std::max(pair.drawnRect.bottom(1), 0));
        // Size code 3 is 32-bit and 1 is 8-bit; the others are taken as two bytes per pixel.
        const std::uint32_t bytesPerPixel = pair.colorSize == 3 ? 4 : pair.colorSize == 1 ? 1 : 2;
        snapshotRDRAM(pair.colorAddress, spanBytes(rows, pair.colorWidth, bytesPerPixel));
        // The depth image shares the colour image's width and rows and has two bytes per pixel. It
        // is skipped when no call of the pair tests or writes depth.
        if (pair.usesDepthCompare || pair.usesDepthUpdate) {
            snapshotRDRAM(pair.depthAddress, spanBytes(rows, pair.colorWidth, 2));
        }
    }
}

// Settles for each valid tile whether it can keep its framebuffer copy and whether it exceeds
// TMEM. It rewrites those fields and the sample size, so it must precede finishDrawCalls and
// uploadTextures, which choose their paths by them. The warnings are the only part tied to
// developer mode.
void State::checkTiles(Workload& workload, bool developerMode) {
    std::vector<TileRequest>& tiles = workload.drawData.tileRequests;
    for (std::uint32_t j = 0; j < tiles.size(); j++) {
        TileRequest& tile = tiles[j];
        if (tile.valid == 0) {
            continue;
        }
        const TileDescriptor& d = tile.descriptor;
        const bool clampS = axisClamps(d.masks, d.cms);
        const bool clampT = axisClamps(d.maskt, d.cmt);
        if (developerMode && clampS && d.lrs < d.uls) {
            addTileWarning(workload, j,
                           "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher "
                           "value than the right coordinate. Only one column of pixels can be used.");
        }
        if (developerMode && clampT && d.lrt < d.ult) {
            addTileWarning(workload, j,
                           "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value "
                           "than the bottom coordinate. Only one row of pixels can be used.");
        }

        if (tile.usesFramebufferCopy != 0 || tile.exceedsTMEM != 0) {
            // The texels the call's primitives really sample, from the widened texel bounds.
            auto sampled = [](std::int32_t minCoord, std::int32_t maxCoord, float factor, std::uint16_t low,
                              std::uint16_t high, bool clamps, std::uint8_t mask) {
                // If no texel bounds were gathered (max below min), the widest range stays, so the
                // result is limited only by clamp and mask. That errs towards too large a size,
                // never too small.
                std::int64_t lo = INT32_MIN;
                std::int64_t hi = INT32_MAX;
                if (maxCoord >= minCoord) {
                    // The scaled bounds are made relative to the tile's upper-left corner, which
                    // is kept in quarter texels, hence the shift by 2.
                    lo = static_cast<std::int64_t>(std::trunc(static_cast<double>(minCoord) * factor)) - (low >> 2);
                    hi = static_cast<std::int64_t>(std::ceil(static_cast<double>(maxCoord) * factor)) - (low >> 2);
                }
                std::int64_t size = hi;
                if (clamps) {
                    // Clamping moves coordinates left of the tile onto its first texel, so the
                    // lower bound cannot stay negative, and the mask step below then treats the
                    // range as starting inside the tile.
                    lo = std::max<std::int64_t>(lo, 0);
                    // The span is in quarter texels and is rounded up: corners 2 and 9 are 7
                    // quarters apart and give (7 + 3) >> 2 = 2 texels. The 64-bit sum keeps an
                    // inverted span negative instead of wrapping.
                    size = std::min<std::int64_t>((std::int64_t{high} - low + 3) >> 2, hi);
                }
                if (mask != 0) {
                    const std::int64_t maskSize = std::int64_t{1} << (mask & 0xF);
                    // A negative coordinate wraps to the far end of the masked range, so the full
                    // range is needed. With mask 5 the range is 32 texels: bounds 0 to 20 give 20,
                    // but -3 to 20 give 32.
                    size = lo < 0 ? maskSize : std::min(size, maskSize);
                }
                return size;
            };
            const std::int64_t width =
                sampled(tile.minTexcoord[0], tile.maxTexcoord[0], shiftFactor(d.shifts), d.uls, d.lrs, clampS, d.masks);
            const std::int64_t height =
                sampled(tile.minTexcoord[1], tile.maxTexcoord[1], shiftFactor(d.shiftt), d.ult, d.lrt, clampT, d.maskt);
            if (tile.usesFramebufferCopy != 0) {
                // The copy must cover the sampled area on both axes. If it falls short on either,
                // the tile goes back to reading TMEM, and its exceedsTMEM value from before is
                // kept for the test below.
                if (tile.copyWidth < width || tile.copyHeight < height) {
                    tile.usesFramebufferCopy = 0;
                } else {
                    // A tile served by a copy does not read TMEM, so its limit no longer matters.
                    tile.exceedsTMEM = 0;
                }
            }
            // A side above 4096 is replaced by the measured size, and the TMEM test is repeated
            // with it. A tile with a huge mask but small real use can thus return to the normal
            // path. The clamp makes negative sizes 0 and fits the result in 16 bits.
            if (tile.exceedsTMEM != 0 && (tile.sampleWidth > 4096 || tile.sampleHeight > 4096)) {
                tile.sampleWidth = static_cast<std::uint16_t>(std::clamp<std::int64_t>(width, 0, 0xFFFF));
                tile.sampleHeight = static_cast<std::uint16_t>(std::clamp<std::int64_t>(height, 0, 0xFFFF));
                tile.exceedsTMEM = sampleExceedsTMEM(d, tile.sampleWidth, tile.sampleHeight) ? 1 : 0;
            }
        }
        // Tested last, so a tile rescued by its copy or by the smaller size raises no warning.
        if (developerMode && tile.exceedsTMEM != 0) {
            addTileWarning(workload, j,
                           "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a "
                           "big mask or big clamp coordinates. Unable to provide a fast path for texture sampling.");
        }
    }
}

// The format must hold exactly one %u, which receives the tile's index. The same index is stored
// in the warning so that it can be traced back to the tile request.
void State::addTileWarning(Workload& workload, std::uint32_t tile, const char* format) {
    WorkloadWarning warning;
    warning.kind = tileWarning;
    printToString(warning.message, format, tile);
    warning.index = tile;
    workload.tileWarnings.push_back(std::move(warning));
}

// Completes each call in one walk: its place in the index or vertex stream, its shader
// description, its pair's need for RDRAM and its parameter block. uploadDrawData must come after
// it, since the appended parameters count towards the upload.
void State::finishDrawCalls(Workload& workload, bool developerMode) {
    DrawData& data = workload.drawData;
    std::uint32_t transformedIndex = workload.transformedIndexBase;
    std::uint32_t screenIndex = workload.screenIndexBase;
    forEachDrawCall(workload, [&](std::uint32_t p, std::uint32_t j, std::uint32_t c, FramebufferPair& pair,
                                  Projection& projection, DrawCall& drawCall) {
        drawCall.highlightColor = 0;
        // A default only: applyMaterial may overwrite it later in the same full sync.
        drawCall.interpolationEnabled = 1;
        // Transformed and screen-space calls advance separate counters, each by three entries per
        // triangle. From a base of 0, transformed calls of 10 and 4 triangles start at 0 and 30,
        // and the next one at 42, however many rectangles lie between them.
        if (projection.usesTransforms()) {
            drawCall.faceIndicesStart = transformedIndex;
            transformedIndex += 3 * drawCall.triangleCount;
        } else {
            drawCall.rawVertexStart = screenIndex;
            screenIndex += 3 * drawCall.triangleCount;
        }

        const BlenderAnalysis blender = analyzeBlender(drawCall.otherModeL, drawCall.otherModeH);
        ShaderDescription& description = drawCall.shaderDescription;
        description.ccL = drawCall.combineL;
        description.ccH = drawCall.combineH;
        description.omL = drawCall.otherModeL;
        description.omH = drawCall.otherModeH;
        description.flags = shaderFlags(workload, projection, drawCall, blender);
        if (developerMode && blender.warning) {
            WorkloadWarning warning;
            warning.kind = blenderWarningKind;
            warning.message = blenderWarning;
            // The pair, then the projection and the call within it.
            warning.index = p;
            // Projection in the upper half, call in the lower: projection 2, call 5 becomes
            // 0x200000005. The widening comes before the shift, which would otherwise exceed the
            // 32-bit type.
            warning.value = std::uint64_t{j} << 32 | c;
            workload.tileWarnings.push_back(std::move(warning));
        }

        for (std::uint32_t t = 0; t < drawCall.rdpTileCount; t++) {
            const TileRequest& tile = data.tileRequests[drawCall.rdpTileIndex + t];
            // The tile samples framebuffer memory but has no copy to sample from, so the pair has
            // to rely on RDRAM. This includes tiles whose copy checkTiles has just rejected.
            if (tile.readsFramebuffer != 0 && tile.usesFramebufferCopy == 0) {
                pair.needsRDRAM = true;
            }
        }
        // Fill-cycle calls are not submitted to the shader cache, though they still get a
        // description and parameters so the arrays stay one entry per call.
        if (drawCall.cycleType() != DrawCall::cycleFill && setupInfo.shaderCache != nullptr) {
            setupInfo.shaderCache->submit(description);
        }

        RDPParams params;
        std::memcpy(params.primColor, drawCall.primColor, sizeof(params.primColor));
        std::memcpy(params.primLOD, drawCall.primLOD, sizeof(params.primLOD));
        params.primDepth[0] = drawCall.primDepth;
        params.primDepth[1] = drawCall.primDepthDelta;
        std::memcpy(params.envColor, drawCall.envColor, sizeof(params.envColor));
        std::memcpy(params.fogColor, drawCall.fogColor, sizeof(params.fogColor));
        std::memcpy(params.blendColor, drawCall.blendColor, sizeof(params.blendColor));
        std::memcpy(params.keyCenter, drawCall.keyCenter, sizeof(params.keyCenter));
        std::memcpy(params.keyScale, drawCall.keyScale, sizeof(params.keyScale));
        std::memcpy(params.convertK, drawCall.convertK, sizeof(params.convertK));
        data.rdpParams.push_back(params);
        data.renderParams.push_back(description);
    });
}

// Sizes the upload ranges, then fills the GPU buffers: the first uploader takes the draw arrays,
// the second the matrices. Without a worker the counts are still updated, which keeps the ranges
// valid for markUploaded.
void State::uploadDrawData(Workload& workload) {
    DrawData& data = workload.drawData;
    data.gpuTiles.resize(data.tileRequests.size());
    RenderWorker* worker = setupInfo.framebufferWorker;
    data.updateCounts(workload.uploadRanges);
    if (worker == nullptr) {
        return;
    }
    data.upload(worker, setupInfo.bufferUploaders[0], workload.uploadRanges, workload.gpuBuffers);
    data.ensureRSPOutputs(worker, workload.testedIndexCount, workload.rspOutputs);
    data.uploadMatrices(worker, setupInfo.bufferUploaders[1], workload.uploadRanges, workload.gpuBuffers);
}

// Records the copies of both uploaders in one command list, runs it and blocks until the GPU is
// done. Barriers for both are recorded before any copy and after all of them, so the transitions
// are not interleaved with the copies.
void State::copyUploads() {
    RenderWorker* worker = setupInfo.framebufferWorker;
    BufferUploader* uploaders[2] = {setupInfo.bufferUploaders[0], setupInfo.bufferUploaders[1]};
    if (worker == nullptr || uploaders[0] == nullptr || uploaders[1] == nullptr) {
        return;
    }
    worker->commandList->begin();
    for (BufferUploader* uploader : uploaders) {
        uploader->recordBarriersBeforeCopy(worker);
    }
    for (BufferUploader* uploader : uploaders) {
        uploader->recordCopies(worker);
    }
    for (BufferUploader* uploader : uploaders) {
        uploader->recordBarriersAfterCopy(worker);
    }
    worker->commandList->end();
    // The list has not been submitted yet, so this waits for the uploaders' own work and not for
    // the copies. It must come before execute, or the GPU could copy data that is still being
    // written.
    for (BufferUploader* uploader : uploaders) {
        uploader->waitForUploads();
    }
    worker->execute();
    worker->wait();
}

// Replays the pair's TMEM loads and makes the textures of its tiles as it goes. The cursors belong
// to the caller and carry on from pair to pair, so each load and tile is handled once and the
// pairs must be passed in order.
void State::uploadTextures(Workload* workload, FramebufferPair* pair, std::uint32_t* loadCursor,
                           std::uint32_t* tileCursor) {
    DrawData& data = workload->drawData;
    for (std::uint32_t j = 0; j < pair->projectionCount; j++) {
        Projection& projection = pair->projections[j];
        for (std::uint32_t c = 0; c < projection.drawCallCount; c++) {
            const DrawCall& drawCall = projection.drawCalls[c];
            // The end is added in 64 bits and capped at the array's size, so neither a wrapped sum
            // nor a range past the end can run the cursor out of bounds. A call whose range is
            // already consumed does nothing.
            const std::uint64_t loadEnd = std::min<std::uint64_t>(
                std::uint64_t{drawCall.loadStart} + drawCall.loadCount, data.loadOperations.size());
            // All loads up to this call come before its tiles, because uploadTileTexture reads
            // TMEM as it stands. A later load applied too early would give the tile another
            // texture's texels.
            while (*loadCursor < loadEnd) {
                const LoadOperation& load = data.loadOperations[*loadCursor];
                // Remembers the latest load at each TMEM word address; the modulo keeps an address
                // past the end inside the table.
                rdp->loadOperations[load.tile.tmem % RDP::tmemWordCount] = load;
                switch (load.type) {
                case LoadOperation::Type::Tile:
                    rdp->applyLoadTile(load.tile, load.texture, false);
                    break;
                case LoadOperation::Type::Block:
                    rdp->applyLoadBlock(load.tile, load.texture, false);
                    break;
                case LoadOperation::Type::TLUT:
                    rdp->applyLoadTLUT(load.tile, load.texture, false);
                    break;
                }
                (*loadCursor)++;
            }

            const std::uint64_t tileEnd = std::min<std::uint64_t>(
                std::uint64_t{drawCall.rdpTileIndex} + drawCall.rdpTileCount, data.tileRequests.size());
            while (*tileCursor < tileEnd) {
                TileRequest& tile = data.tileRequests[*tileCursor];
                // Invalid tiles are passed over but still move the cursor. A copy that needs no
                // reinterpretation already names its texture and is left alone.
                if (tile.valid != 0) {
                    if (tile.usesFramebufferCopy == 0) {
                        uploadTileTexture(tile);
                    } else if (tile.reinterpretsCopy != 0) {
                        reinterpretTileCopy(*pair, drawCall, tile);
                    }
                }
                (*tileCursor)++;
            }
        }
    }
}

// Gives the tile its texture by the cheapest route: a hash it already carries is only registered
// as used, a tile exceeding TMEM takes the whole memory, and any other takes just its rows. TMEM
// must hold the state of the tile's own call.
void State::uploadTileTexture(TileRequest& tile) {
    TextureCache* cache = setupInfo.textureCache;
    if (tile.texture != 0) {
        textureManager.useKnownHash(*this, cache, fullSyncCount, tile.sampleWidth, tile.sampleHeight, tile.texture);
    } else if (tile.exceedsTMEM != 0) {
        tile.texture = textureManager.uploadTMEM(*this, tile.descriptor, cache, fullSyncCount, 0, RDP::tmemBytes,
                                                 tile.sampleWidth, tile.sampleHeight, tile.tlutMode);
    } else {
        tile.texture = textureManager.uploadTMEMRows(*this, tile.descriptor, cache, fullSyncCount, tile.sampleWidth,
                                                     tile.sampleHeight, tile.tlutMode);
    }
}

// Turns a framebuffer copy of another format or pixel size into a texture the tile can sample. The
// work is queued as an operation of the pair, and the tile is pointed at the new target at once.
void State::reinterpretTileCopy(FramebufferPair& pair, const DrawCall& drawCall, TileRequest& tile) {
    const TileDescriptor& d = tile.descriptor;
    FramebufferReinterpretation reinterpretation;
    // Strides are stored negated, so -1 is a step of one texel, with no samples skipped.
    reinterpretation.texelStride = -1;
    reinterpretation.texelOffset = 0;
    reinterpretation.scaleXApplies = 1;
    // A copy of wider pixels stretched by a whole power-of-two step samples every d-th texel of
    // the reinterpreted image, starting at the tile's first whole texel.
    const std::int32_t dsdx = drawCall.rectDsdx;
    // 1024 units of dsdx are one texel per pixel. The corner must lie on a whole texel, or the
    // samples would fall between the ones the step picks out.
    if (tile.copySiz > d.siz && dsdx > 0 && dsdx % 1024 == 0 && (d.uls & 3) == 0) {
        const std::uint32_t step = static_cast<std::uint32_t>(dsdx / 1024);
        if (step >= 2 && std::has_single_bit(step)) {
            reinterpretation.texelStride = -static_cast<std::int64_t>(step);
            // For dsdx 2048 and uls 12 the step is 2 and the first texel 3, which gives stride -2
            // and offset 3 % 2 = 1.
            reinterpretation.texelOffset = (d.uls >> 2) % step;
            const bool fix =
                setupInfo.enhancementConfig != nullptr && setupInfo.enhancementConfig->reinterpretationFixULS;
            // With the fix on, the horizontal scale applies only if the first texel lies beyond
            // the number of tile texels in one copied pixel. A 16-bit copy read as 8-bit has 2 of
            // them: uls 12 (texel 3) keeps the scale, uls 8 (texel 2) drops it.
            reinterpretation.scaleXApplies = !fix || (1u << (tile.copySiz - d.siz)) < (d.uls >> 2u) ? 1 : 0;
        }
    }
    if (tile.tlutMode != 0) {
        // Palettes live in the upper half of TMEM: a 4-bit tile reads its own 16-entry slot (the
        // texture manager cuts the last slot's read at the end of TMEM), other tiles all of it.
        // Palettes are hashed without a size of their own, so they are never dumped.
        const std::uint32_t offset = d.siz == 0 ? 2048 + (std::uint32_t{d.palette} & 0xF) * 128 : 2048;
        const std::uint32_t size = d.siz == 0 ? 256 : 2048;
        reinterpretation.paletteHash = textureManager.uploadTMEM(*this, d, setupInfo.textureCache, fullSyncCount,
                                                                 static_cast<std::uint16_t>(offset),
                                                                 static_cast<std::uint16_t>(size), 0, 0, tile.tlutMode);
    }
    // The source has to be read from tile.texture before the last statement replaces it with the
    // target.
    reinterpretation.sourceId = tile.texture;
    reinterpretation.sourceSiz = tile.copySiz;
    reinterpretation.sourceFormat = tile.copyFormat;
    reinterpretation.destinationId = framebufferManager.acquireCopyTarget(tile.copyWidth, tile.copyHeight);
    reinterpretation.destinationSiz = d.siz;
    reinterpretation.destinationFormat = d.fmt;
    reinterpretation.scaleYApplies = 1;
    reinterpretation.paletteFormat = tile.tlutMode;
    pair.fbOperations[FramebufferPair::reinterpretations].push_back(
        FramebufferManager::makeReinterpretOperation(reinterpretation));
    tile.texture = reinterpretation.destinationId;
}

namespace {

// The enabled lights of the material's light preset, placed for the call. The lights of every
// material a call receives add up, even when two name the same preset.
void appendMaterialLights(const PresetLibrary<PresetLights>& lightLibrary, const PresetMaterial& material,
                          const DrawCall& drawCall, const DrawData& data, std::vector<LightDesc>& lights) {
    // A material without a light preset, or one naming a preset that is not loaded, adds no lights
    // and is not an error.
    if (material.lightPresetName.empty()) {
        return;
    }
    const auto preset = lightLibrary.presetMap.find(material.lightPresetName);
    if (preset == lightLibrary.presetMap.end()) {
        return;
    }
    for (const auto& [name, light] : preset->second.lights) {
        if (light.enabled) {
            // The adjusted light is a fresh copy, so the preset stays unchanged for the next call
            // that uses it.
            lights.push_back(adjustPresetLight(light.description, material, drawCall, data));
        }
    }
}

} // namespace

// Rebuilds each call's material from the defaults and then applies the matching presets in the
// order findMaterials gives them. One material is appended per call even when nothing matches,
// which keeps the array aligned with the other per-call arrays.
void State::applyMaterials(Workload& workload) {
    DrawData& data = workload.drawData;
    const float estimationFactor = lightEstimation.useCallFactor != 0 ? lightEstimation.callFactor : 0.0f;
    // Without an enabled preset no call needs its key.
    const bool matching = drawCallPresets.hasEnabledPresets();
    forEachDrawCall(
        workload, [&](std::uint32_t, std::uint32_t, std::uint32_t, FramebufferPair&, Projection&, DrawCall& drawCall) {
            resetMaterial(drawCall, estimationFactor);
            if (matching) {
                const DrawCallKey key = makeDrawCallKey(drawCall, data);
                for (const std::uint32_t index : drawCallPresets.findMaterials(key, materialPresets)) {
                    const PresetMaterial& material = drawCallPresets.materials[index];
                    applyMaterial(drawCall, material);
                    appendMaterialLights(lightPresets, material, drawCall, data, workload.sceneLights);
                }
            }
            data.materials.push_back(drawCall.material);
        });
}

// Adds a light estimated from what each perspective projection has gathered. Orthographic and
// rectangle projections are passed over.
void State::addEstimatedLights(Workload& workload) {
    if (lightEstimation.enabled == 0) {
        return;
    }
    for (std::uint32_t p = 0; p < workload.pairCount; p++) {
        FramebufferPair& pair = workload.pairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            if (projection.type == Projection::Perspective) {
                projection.addLight(
                    projection.lightEstimate.estimate(lightEstimation.intensity, lightEstimation.distance));
            }
        }
    }
}

void State::resetMaterial(DrawCall& drawCall, float estimationFactor) {
    MaterialDescription& material = drawCall.material;
    material = MaterialDescription{};
    // Zero unless the estimation's call factor is switched on; a matching preset may then change
    // it.
    material.rspLightDiffuseMix = estimationFactor;
    material.uvDetailScale = 1.0f;
    material.reflectionFresnelFactor = 1.0f;
    material.specularColor[0] = material.specularColor[1] = material.specularColor[2] = 0.5f;
    material.specularExponent = 5.0f;
    material.solidAlphaMultiplier = 1.0f;
    material.shadowAlphaMultiplier = 1.0f;
    material.shadowRayBias = 1.0f;
    material.lightGroupMaskBits = 0xFFFFFFFF;
    // Bits 10 and 11 of the low mode select the depth mode, where 3 is decal; bits 4 and 5 are
    // depth test and depth write. Decal is checked first, so a decal without either bit gets the
    // bias and not the self light.
    const std::uint32_t depthSource = (drawCall.otherModeL >> 10) & 3;
    const bool depthless = (drawCall.otherModeL & 0x30) == 0;
    if (depthSource == 3) {
        // Decals sit on the surface they decorate: a small bias keeps them in front of it.
        material.depthOrderBias = material.depthDecalBias = 0.02f;
    } else if (depthless) {
        // Calls that neither test nor write depth (skies, screen overlays) light themselves and
        // belong to no light group.
        material.selfLight[0] = material.selfLight[1] = material.selfLight[2] = 1.0f;
        material.lightGroupMaskBits = 0;
    }
}

// Attributes are laid over what the call already has, but the interpolation switch is always
// written, so the last matching material decides it.
void State::applyMaterial(DrawCall& drawCall, const PresetMaterial& material) {
    applyMaterialAttributes(drawCall.material, material.description);
    drawCall.interpolationEnabled = material.interpolationEnabled ? 1 : 0;
}

// Places a preset light relative to the call's model and tints it by the call's colours. Of the
// model matrix only the translation is used, so rotation and scale of the model do not move the
// light; lightScale sets the size.
LightDesc adjustPresetLight(const LightDesc& light, const PresetMaterial& material, const DrawCall& drawCall,
                            const DrawData& data) {
    LightDesc result = light;
    float translation[3] = {};
    // A call whose transform index lies past the workload's transforms (a display list that drew
    // before loading any) is lit from the preset's own positions.
    if (drawCall.maxModelMatrix < data.worldTransforms.size()) {
        const float4x4& world = data.worldTransforms[drawCall.maxModelMatrix];
        translation[0] = world(3, 0);
        translation[1] = world(3, 1);
        translation[2] = world(3, 2);
    }
    for (int i = 0; i < 3; i++) {
        // A light at 10 with lightScale 2 and a model at 100 ends up at 120. The scale applies to
        // the offset only, not to the model's place.
        result.position[i] = light.position[i] * material.lightScale + translation[i];
    }
    result.attenuationRadius *= material.lightScale;
    auto tint = [&](const float(&color)[4], float factor) {
        if (factor <= 0.0f) {
            return;
        }
        for (int i = 0; i < 3; i++) {
            // The factor blends between no tint and the full colour: a channel of 0.5 scales by
            // 0.75 at factor 0.5 and by 0.5 at factor 1. The primitive and environment tints
            // multiply, so both can apply to one light.
            const float scale = 1.0f + (color[i] - 1.0f) * factor;
            result.diffuseColor[i] *= scale;
            result.specularColor[i] *= scale;
        }
    };
    auto attenuate = [&](float alpha, float factor) {
        if (factor > 0.0f) {
            // Alpha shortens the reach in the same way: alpha 0.5 at factor 0.5 leaves 75 percent
            // of the radius. A factor of zero or less leaves it alone.
            result.attenuationRadius *= 1.0f + (alpha - 1.0f) * factor;
        }
    };
    tint(drawCall.primColor, material.lightPrimColorTint);
    attenuate(drawCall.primColor[3], material.lightPrimAlphaAttenuation);
    tint(drawCall.envColor, material.lightEnvColorTint);
    attenuate(drawCall.envColor[3], material.lightEnvAlphaAttenuation);
    return result;
}

std::uint32_t State::workloadFrameRate() const {
    return framerateOverride != noFramerateOverride ? framerateOverride : viHistory.frameRate();
}

bool State::renderToRAMEnabled() const {
    // An explicit override wins in either direction; only the follow value consults the
    // configuration, and a missing configuration means no write-back.
    if (renderToRAMOverride != followConfiguration) {
        return renderToRAMOverride != 0;
    }
    return setupInfo.emulatorConfig != nullptr && setupInfo.emulatorConfig->framebufferRenderToRAM;
}

// Looks for a finished framebuffer that the video interface has shown recently and presents it
// without waiting for the next screen update. At most one image is shown, and nothing happens if
// no pair matches.
void State::presentEarly(const Workload& workload) {
    struct PresentedPairs;
    auto& seen = platform::thread_object<std::unordered_set<std::uint32_t>, PresentedPairs>();
    // The set outlives the call, one per thread, so the last frame's addresses have to be cleared.
    seen.clear();
    // Runs from the last pair to the first. The decrement inside the test lets the unsigned index
    // reach 0 and makes an empty workload skip the loop.
    for (std::uint32_t p = workload.pairCount; p-- > 0;) {
        const FramebufferPair& pair = workload.pairs[p];
        // The address is recorded even if the pair is then turned down, so only the last pair
        // drawn to each address is considered and an older one cannot stand in for it.
        if (!seen.insert(pair.colorAddress).second || !pair.noMemoryAlphaRectangle()) {
            continue;
        }
        for (const VIHistory::Entry& entry : viHistory.entries) {
            const VI& vi = entry.vi;
            // Address, width and pixel size must all agree, since the same memory may have been
            // shown with another layout.
            if (vi.framebufferAddress() == pair.colorAddress && vi.framebufferSize().width == pair.colorWidth &&
                vi.pixelSize() == pair.colorSize) {
                updateScreen(vi, true);
                return;
            }
        }
    }
}

// The steps depend on each other: the last pair is closed before anything counts the pairs, tiles
// are checked before descriptions are built, and all fields are stamped before the queue advances.
// It needs a workload queue, which is used without a null check. Each mark charges the time since
// the previous one to a phase, so a moved step should take its mark along.
void State::fullSync() {
    PhaseTimer phases(RendererEnvironment::get().profile, clock != nullptr ? *clock : TimeSource::system(),
                      phaseTotals != nullptr ? *phaseTotals : PhaseTotals::process());
    WorkloadQueue& queue = *setupInfo.workloadQueue;
    Workload& workload = queue.workloads[queue.writeCursor];

    // The last draw call has to be closed first, so that it is part of the pair submitted next.
    flush();
    phases.mark(FullSyncPhase::flush);
    submitFramebufferPair(5);
    phases.mark(FullSyncPhase::submitPair);
    if (hasPendingFramebufferOperations()) {
        // Operations made since the last pair still need a pair to carry them.
        if (workload.pairCount == 0) {
            workload.addFramebufferPair(rdp->colorImage.address, rdp->colorImage.fmt, rdp->colorImage.siz,
                                        rdp->colorImage.width, rdp->depthImageAddress);
        }
        // The index is read after a pair may have been added, so the operations land in the new
        // pair when the frame had none.
        transferFramebufferOperations(&workload.pairs[workload.currentFramebufferPairIndex()]);
    }
    workload.extendedScale = extendedScale;
    phases.mark(FullSyncPhase::framebufferOps);

    snapshotPairs(workload);
    phases.mark(FullSyncPhase::snapshot);

    const bool renderToRAM = renderToRAMEnabled();
    const bool developerMode = setupInfo.userConfig != nullptr && setupInfo.userConfig->developerMode;
    checkTiles(workload, developerMode);
    phases.mark(FullSyncPhase::tileChecks);
    finishDrawCalls(workload, developerMode);
    phases.mark(FullSyncPhase::pairLoop);
    uploadDrawData(workload);
    phases.mark(FullSyncPhase::uploads);

    // Both cursors are shared by all pairs below, so TMEM is replayed once through the whole
    // workload.
    std::uint32_t loadCursor = workload.firstLoadIndex;
    std::uint32_t tileCursor = workload.firstTileIndex;
    DrawData::markUploaded(workload.uploadRanges);
    phases.mark(FullSyncPhase::prePipeline);
    // Draws need the ubershader pipelines; this only blocks until they exist, once.
    if (setupInfo.shaderCache != nullptr && setupInfo.shaderCache->getUbershader() != nullptr) {
        setupInfo.shaderCache->getUbershader()->waitForPipelineCreation();
    }
    phases.mark(FullSyncPhase::pipelineWait);

    // Without the write-back, the pairs' textures are made here, then copied to the GPU in one
    // submission. With it, renderFramebuffersToRDRAM takes over and reports its own phases through
    // the callback, and the cursors are not used.
    if (!renderToRAM) {
        for (std::uint32_t p = 0; p < workload.pairCount; p++) {
            uploadTextures(&workload, &workload.pairs[p], &loadCursor, &tileCursor);
        }
        copyUploads();
        if (setupInfo.textureCache != nullptr) {
            setupInfo.textureCache->waitForGPUUploads();
        }
    } else {
        renderFramebuffersToRDRAM([&phases](const char* label) { phases.mark(label); });
    }
    phases.mark(FullSyncPhase::renderToRDRAM);

    evictedTextureHashes.clear();
    // The texture manager also keeps hashes, so evicted ones must be forgotten there too.
    // Otherwise it would take a texture the cache has dropped for one still present.
    if (setupInfo.textureCache != nullptr && setupInfo.textureCache->evictUnused(fullSyncCount, evictedTextureHashes)) {
        textureManager.forgetHashes(evictedTextureHashes);
    }
    // RDRAM now holds what the renderer knows of the frame's framebuffers: the frame written
    // back, or, without the write-back, what the CPU left there. Only a later change is the
    // CPU's drawing.
    framebufferManager.hashUsedFramebuffers(rdram);
    // Taken after the hashing, so the stamp marks the state those hashes describe.
    committedWriteStamp = framebufferManager.writeCounter;
    if (renderToRAM) {
        // The branch holds the texture cache's lock itself, across its own evictions.
        rdramSyncArmed = true;
    } else {
        unwrittenWriteStamp = committedWriteStamp;
    }
    workload.gameFrameRate = workloadFrameRate();
    displayListTimer.end();
    displayListTimer.log();
    screenTimer.log();
    screenTimer.reset();
    // Saved before the cursor moves on, so it names the workload that this full sync finished.
    workloadCursorAtSync = queue.writeCursor;
    phases.mark(FullSyncPhase::evictScript);

    // Scene lights first; the materials' lights follow them in the same list.
    collectSceneLights(lightPresets, workload.sceneLights);
    applyMaterials(workload);
    addEstimatedLights(workload);
    phases.mark(FullSyncPhase::pairLoop2);
    if (developerMode) {
        // The developer's window sees the frame before it is queued, so its edits are stamped in.
        inspect();
    }
    fillWorkloadHeader(&workload, false);
    phases.mark(FullSyncPhase::advanceWorkload);
    // Hands the workload over. The reference still names the slot just finished, and from here on
    // it is only read.
    queue.advanceWriteCursor();
    phases.mark(FullSyncPhase::advanceQueue);
    displayListTimer.reset();
    displayListTimer.start();

    const bool forceRDRAM = setupInfo.presentQueue != nullptr && setupInfo.presentQueue->forceRDRAMPresent;
    // Presenting early is skipped when the present queue insists on showing RDRAM, because the
    // image shown would come from the renderer's framebuffers instead.
    if (!forceRDRAM && setupInfo.enhancementConfig != nullptr &&
        setupInfo.enhancementConfig->presentationMode == EnhancementConfiguration::PresentationMode::PresentEarly &&
        workload.pairCount > 0) {
        presentEarly(workload);
    }

    // The next workload is numbered with the frame its full sync gives the textures it creates,
    // so that the texture cache measures every texture's life from one count.
    fullSyncCount++;
    // The cursor has already advanced, so this clears the next slot and not the workload just
    // handed over.
    queue.workloads[queue.writeCursor].resetWithFrame(fullSyncCount);
    framebufferManager.nextFrame();
    framebufferManager.resetFrameStatistics();
    clearExtendedOpcode();
    reset();
    phases.mark(FullSyncPhase::end);
}

} // namespace Vaelo
