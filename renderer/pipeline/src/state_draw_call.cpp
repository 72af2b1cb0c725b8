// Building one draw call: the dirty attributes of the call are refreshed from the RSP and RDP
// at the first primitive after a change, and the call is closed into the current framebuffer
// pair at the next primitive after a further change.

#include <algorithm>
#include <cstring>

#include "tile_sampling.h"
#include "vaelo/interpreter.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

constexpr std::uint32_t drawCallTextureLODBit = 1u << 16;
constexpr std::uint32_t positionalLightingBit = 1u << 22;
constexpr std::uint32_t tlutModeMask = 0xC000;

// Combiner fields are read from h, SETCOMBINE's first word (the a and c inputs of both cycles
// and two alpha inputs of the first), and l, its second word.
std::uint32_t field(std::uint32_t word, std::uint32_t shift, std::uint32_t bits) {
    return (word >> shift) & ((1u << bits) - 1);
}

// Sampling code of one axis mode: 0 wrap, 1 mirror, 2 clamp (clamp wins over mirror).
std::uint32_t samplingModeCode(std::int32_t mode) {
    return (mode & 2) != 0 ? 2 : static_cast<std::uint32_t>(mode & 1);
}

// What one axis of a tile can sample: the clamp width when the axis clamps (no mask, or the
// clamp bit), at least one texel, and the mask width when it wraps or mirrors.
std::uint16_t sampleSize(std::uint8_t mask, std::uint8_t mode, std::uint16_t low, std::uint16_t high) {
    std::uint32_t clampSize = 0xFFFF;
    if (axisClamps(mask, mode)) {
        clampSize = static_cast<std::uint32_t>(std::max((std::int32_t{high} - std::int32_t{low} + 4) / 4, 1));
    }
    const std::uint32_t maskSize = mask != 0 ? 1u << (mask & 0xF) : 0xFFFF;
    return static_cast<std::uint16_t>(std::min(maskSize, clampSize));
}

// Whether a clamped axis clamps exactly where its mask wraps, so the sampler's own addressing
// gives the same texels.
bool clampMatchesMask(std::uint8_t mask, std::uint8_t mode, std::uint16_t low, std::uint16_t high) {
    if (mask == 0 || (mode & 2) == 0) {
        return true;
    }
    return ((std::uint32_t{high} + 4) >> 2) - (std::uint32_t{low} >> 2) == (1u << (mask & 0xF));
}

} // namespace

bool State::flushIfDirty() {
    if (!dirtyMask.any()) {
        return false;
    }
    flush();
    return true;
}

std::uint32_t State::decodeColorInput(std::uint32_t w0, std::uint32_t w1, std::uint32_t input, std::uint32_t cycle) {
    const std::uint32_t h = w0;
    const std::uint32_t l = w1;
    const bool first = cycle == 0;
    switch (input) {
    case 0: {
        const std::uint32_t a = field(h, first ? 20 : 5, 4);
        return a <= 5 ? a : a == 6 ? 19 : a == 7 ? 16 : 20;
    }
    case 1: {
        const std::uint32_t b = field(l, first ? 28 : 24, 4);
        return b <= 6 ? b : b == 7 ? 17 : 20;
    }
    case 2: {
        static constexpr std::uint8_t upper[10] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
        const std::uint32_t c = field(h, first ? 15 : 0, 5);
        return c <= 5 ? c : c <= 15 ? upper[c - 6] : 20;
    }
    case 3: {
        const std::uint32_t d = field(l, first ? 15 : 6, 3);
        return d <= 5 ? d : d == 6 ? 19 : 20;
    }
    default:
        return 20;
    }
}

std::uint32_t State::decodeAlphaInput(std::uint32_t w0, std::uint32_t w1, std::uint32_t input, std::uint32_t cycle) {
    const std::uint32_t h = w0;
    const std::uint32_t l = w1;
    const bool first = cycle == 0;
    std::uint32_t value = 0;
    switch (input) {
    case 0:
        value = first ? field(h, 12, 3) : field(l, 21, 3);
        break;
    case 1:
        value = first ? field(l, 12, 3) : field(l, 3, 3);
        break;
    case 2:
        value = first ? field(h, 9, 3) : field(l, 18, 3);
        return value == 0 ? 6 : value <= 5 ? value : value == 6 ? 7 : 9;
    case 3:
        value = first ? field(l, 9, 3) : field(l, 0, 3);
        break;
    default:
        return 9;
    }
    return value <= 5 ? value : value == 6 ? 8 : 9;
}

bool State::combinerUsesTexel(std::uint32_t w0, std::uint32_t w1, std::uint32_t otherModeH, std::uint32_t texel,
                              bool forceCycles) {
    const std::uint32_t cycleType = (otherModeH >> 20) & 3;
    if (cycleType == DrawCall::cycleCopy) {
        return texel == 0;
    }
    if (cycleType == DrawCall::cycleOne && !forceCycles) {
        // One cycle on its own samples texel 0 only, and only when the combiner names a texel.
        if (texel != 0) {
            return false;
        }
        for (std::uint32_t input = 0; input < 4; input++) {
            const std::uint32_t color = decodeColorInput(w0, w1, input, 1) & ~8u;
            const std::uint32_t alpha = decodeAlphaInput(w0, w1, input, 1);
            if (color == 1 || color == 2 || alpha == 1 || alpha == 2) {
                return true;
            }
        }
        return false;
    }

    std::uint32_t firstCycle = 0;
    std::uint32_t cycleCount = 0;
    if (cycleType == DrawCall::cycleTwo) {
        cycleCount = 2;
    } else if (cycleType == DrawCall::cycleOne) {
        firstCycle = 1;
        cycleCount = 1;
    }
    const std::uint32_t h = w0;
    const std::uint32_t l = w1;
    for (std::uint32_t cycle = firstCycle; cycle < firstCycle + cycleCount; cycle++) {
        const bool first = cycle == 0;
        // In the second of two cycles the RDP reads texel 1 through the texel 0 input.
        const std::uint32_t code = cycleCount == 2 && !first ? 2 - texel : texel + 1;
        const std::uint32_t a = field(h, first ? 20 : 5, 4);
        const std::uint32_t b = field(l, first ? 28 : 24, 4);
        const std::uint32_t c = decodeColorInput(w0, w1, 2, cycle);
        const std::uint32_t d = field(l, first ? 15 : 6, 3);
        if (a == code || b == code || c == code || c == code + 8 || d == code) {
            return true;
        }
        for (std::uint32_t input = 0; input < 4; input++) {
            if (decodeAlphaInput(w0, w1, input, cycle) == code) {
                return true;
            }
        }
    }
    return false;
}

void State::updateDrawCall() {
    Workload& workload = currentWorkload();
    const DrawAttributeSet mask = dirtyMask;
    const auto dirty = [mask](std::uint32_t bit) { return mask.test(bit); };
    const auto copy4 = [](float* to, const float* from) { std::memcpy(to, from, 4 * sizeof(float)); };

    if (dirty(CombineBit)) {
        // SETCOMBINE is stored as its eight bytes: the first word in the low half.
        const std::uint64_t combine = rdp->combine();
        call.combineL = static_cast<std::uint32_t>(combine);
        call.combineH = static_cast<std::uint32_t>(combine >> 32);
    }
    if (dirty(OtherModeBit)) {
        call.otherModeL = rdp->otherModeL;
        call.otherModeH = rdp->otherModeH;
    }
    if (dirty(GeometryModeBit)) {
        call.geometryMode = rsp->geometryMode();
    }
    if (dirty(PrimColorBit)) {
        copy4(call.primColor, rdp->primColor());
        call.primLOD[0] = rdp->primLOD()[0];
        call.primLOD[1] = rdp->primLOD()[1];
    }
    if (dirty(PrimDepthBit)) {
        call.primDepth = rdp->primDepth()[0];
        call.primDepthDelta = rdp->primDepth()[1];
    }
    if (dirty(EnvColorBit)) {
        copy4(call.envColor, rdp->envColor());
    }
    if (dirty(FogColorBit)) {
        copy4(call.fogColor, rdp->fogColor());
    }
    if (dirty(FillColorBit)) {
        call.fillColor = rdp->fillColor();
    }
    if (dirty(BlendColorBit)) {
        copy4(call.blendColor, rdp->blendColor());
    }
    if (dirty(ConvertBit)) {
        std::memcpy(call.convertK, rdp->convertK, sizeof(call.convertK));
    }
    if (dirty(KeyBit)) {
        std::memcpy(call.keyCenter, rdp->keyCenter, sizeof(call.keyCenter));
        std::memcpy(call.keyScale, rdp->keyScale, sizeof(call.keyScale));
    }
    if (dirty(ScissorBit)) {
        call.scissor = rdp->scissor();
        call.scissorMode = rdp->scissorMode();
        call.scissorLeftOrigin = rdp->scissorOriginLeft;
        call.scissorRightOrigin = rdp->scissorOriginRight;
    }
    if (dirty(CombineBit) || dirty(TextureBit) || dirty(OtherModeBit)) {
        updateTiles(workload);
    }
    if (dirty(LightsBit)) {
        callHasLights = rsp->lightCount > 0;
    }
    if (dirty(ObjectRenderModeBit)) {
        call.objectRenderMode = rsp->objectRenderMode;
    }
    if (dirty(VertexTestBit)) {
        call.vertexTestZMode = rsp->vertexTestMode;
        call.vertexTestZIndex = rsp->vertexTestIndex;
    }
    if (dirty(ExtendedFlagsBit)) {
        call.rdpExtendedFlags = rdp->extendedFlags;
    }
    dirtyMask.reset();
}

void State::updateTiles(Workload& workload) {
    DrawData& data = workload.drawData;
    if ((call.otherModeH & drawCallTextureLODBit) != 0) {
        call.rdpTileCount = call.drawTileCount;
    } else {
        const bool usesTexel0 = combinerUsesTexel(call.combineL, call.combineH, call.otherModeH, 0, false);
        const bool usesTexel1 = combinerUsesTexel(call.combineL, call.combineH, call.otherModeH, 1, false);
        call.rdpTileCount = usesTexel1 ? 2 : usesTexel0 ? 1 : 0;
    }

    // A call without tiles starts where the next tiles will go, never at an index of an earlier
    // workload: the full sync decodes every tile up to a call's start as it reaches that call,
    // and a start ahead would decode later calls' tiles before their TMEM loads are replayed.
    call.rdpTileIndex = static_cast<std::uint32_t>(data.rdpTiles.size());
    if (call.rdpTileCount > 0) {
        const std::size_t end = std::size_t{call.rdpTileIndex} + call.rdpTileCount;
        data.rdpTiles.resize(end);
        // New tile records start all zero, texel bounds included; a valid tile sets its own.
        TileRequest zeroRequest;
        zeroRequest.minTexcoord[0] = zeroRequest.minTexcoord[1] = 0;
        zeroRequest.maxTexcoord[0] = zeroRequest.maxTexcoord[1] = 0;
        data.tileRequests.resize(end, zeroRequest);

        // The raster shaders pick the call's texture by a run-time index: where the device does
        // not sample such textures through a sampler, every tile takes the texel-by-texel path.
        const bool samplersApply =
            setupInfo.device == nullptr || setupInfo.device->getCapabilities().dynamicallyIndexedSampling;
        for (std::uint32_t i = 0; i < call.rdpTileCount; i++) {
            const std::uint32_t tileNumber = (call.baseTile + i) & 7;
            const TileDescriptor& d = rdp->tiles[tileNumber];
            RDPTile& gpuTile = data.rdpTiles[call.rdpTileIndex + i];
            TileRequest& tile = data.tileRequests[call.rdpTileIndex + i];
            if (d.line == 0) {
                tile.valid = 0;
                continue;
            }
            tile = TileRequest();
            tile.valid = 1;
            tile.descriptor = d;
            tile.tlutMode = call.otherModeH & tlutModeMask;
            const bool rgba32 = d.fmt == 0 && d.siz == 3;
            const std::uint32_t lineShift = (rgba32 ? 5u : 4u) - (d.siz & 3u);
            tile.lineTexels = static_cast<std::uint16_t>(std::uint32_t{d.line} << lineShift);
            tile.sampleWidth = sampleSize(d.masks, d.cms, d.uls, d.lrs);
            tile.sampleHeight = sampleSize(d.maskt, d.cmt, d.ult, d.lrt);
            tile.exceedsTMEM = sampleExceedsTMEM(d, tile.sampleWidth, tile.sampleHeight) ? 1 : 0;

            gpuTile = RDPTile();
            gpuTile.fmt = d.fmt;
            gpuTile.siz = d.siz;
            gpuTile.stride = std::int32_t{d.line} * 8;
            gpuTile.address = std::int32_t{d.tmem} * 8;
            gpuTile.palette = d.palette;
            gpuTile.masks = d.masks != 0 ? 1 << (d.masks & 0xF) : 0;
            gpuTile.maskt = d.maskt != 0 ? 1 << (d.maskt & 0xF) : 0;
            gpuTile.shifts = shiftFactor(d.shifts);
            gpuTile.shiftt = shiftFactor(d.shiftt);
            gpuTile.uls = d.uls;
            gpuTile.ult = d.ult;
            gpuTile.lrs = d.lrs;
            gpuTile.lrt = d.lrt;
            // Without a mask an axis can only clamp.
            gpuTile.cms = d.cms + (d.masks == 0 ? 2 : 0);
            gpuTile.cmt = d.cmt + (d.maskt == 0 ? 2 : 0);
            if (call.textureOn == 0) {
                gpuTile.lrs = gpuTile.uls;
                gpuTile.lrt = gpuTile.ult;
                gpuTile.cms |= 2;
                gpuTile.cmt |= 2;
            }
            bool clampEqualsMask =
                clampMatchesMask(d.masks, d.cms, d.uls, d.lrs) && clampMatchesMask(d.maskt, d.cmt, d.ult, d.lrt);

            const TMEMCopyMatch match = framebufferManager.findTMEMCopy(d.tmem, tile.lineTexels, d.siz, d.fmt);
            tile.readsFramebuffer = match.framebufferSeen ? 1 : 0;
            if (match.width != 0 && copyWithGPU()) {
                tile.usesFramebufferCopy = 1;
                tile.texture = match.copyTargetId;
                tile.copyWidth = static_cast<std::uint16_t>(match.width);
                tile.copyHeight = static_cast<std::uint16_t>(match.height);
                tile.reinterpretsCopy = tile.tlutMode != 0 || match.needsReinterpretation ? 1 : 0;
                tile.copySiz = match.siz;
                tile.copyFormat = match.format;
                if (tile.reinterpretsCopy != 0) {
                    clampEqualsMask = false;
                }
            } else {
                tile.usesFramebufferCopy = 0;
                tile.texture = rdp->tileTextures[tileNumber];
            }
            gpuTile.nativeSampler = clampEqualsMask && samplersApply
                                        ? 1 + 3 * samplingModeCode(gpuTile.cms) + samplingModeCode(gpuTile.cmt)
                                        : 0;
        }
    }

    // The TMEM loads made since the previous call belong to this one.
    const std::uint64_t loads = data.loadOperations.size();
    call.loadCount += static_cast<std::uint32_t>(loads - workload.recordedLoadCount);
    call.loadStart = static_cast<std::uint32_t>(loads) - call.loadCount;
    workload.recordedLoadCount = loads;
}

void State::flush() {
    if (call.triangleCount == 0) {
        return;
    }
    Workload& workload = currentWorkload();
    FramebufferPair& pair = workload.pairs[workload.currentFramebufferPairIndex()];
    call.cullBothMask = rsp->cullBothMask;
    call.smoothShadingMask = rsp->smoothShadingMask;
    call.noNFlag = rsp->NoN;
    call.closingMask = dirtyMask;
    call.instanceIndex = workload.drawCallCount++;
    pair.addDrawCall(call);

    Projection& projection = pair.projections[pair.projectionCount - 1];
    if (callGroup.owner != nullptr) {
        if (callGroup.count == 0) {
            callGroup.firstPair = workload.pairCount - 1;
            callGroup.firstProjection = pair.projectionCount - 1;
            callGroup.firstCall = projection.drawCallCount - 1;
        }
        callGroup.count++;
    }

    if (callHasLights) {
        const Interpreter* interpreter = setupInfo.interpreter;
        const bool interpreterPointLighting =
            interpreter != nullptr && interpreter->currentGBI != nullptr && interpreter->currentGBI->pointLighting;
        const bool positional = interpreterPointLighting && (call.geometryMode & positionalLightingBit) != 0;
        for (std::uint32_t i = 0; i < rsp->lightsCount && i < 0xFF; i++) {
            projection.lightEstimate.addLight(*rsp, static_cast<std::uint8_t>(i), positional);
        }
        projection.lightEstimate.addAmbientLight(*rsp, static_cast<std::uint8_t>(std::min(rsp->lightsCount, 0xFFu)));
    }

    if (call.vertexTestZMode == DrawCall::vertexTestBegin) {
        vertexTestActive = 1;
    } else if (call.vertexTestZMode == DrawCall::vertexTestEnd) {
        vertexTestActive = 0;
    } else if (vertexTestActive != 0) {
        workload.testedIndexCount += 3 * call.triangleCount;
    }

    call.rectDsdx = 0;
    call.rectDtdy = 0;
    call.loadStart = 0;
    call.loadCount = 0;
    call.minModelMatrix = 0xFFFF;
    call.maxModelMatrix = 0;
    call.triangleCount = 0;
}

void State::beginCallGroup(const void* owner) {
    if (owner == callGroup.owner) {
        return;
    }
    flush();
    callGroup.count = 0;
    callGroup.owner = owner;
}

void State::endCallGroup() {
    if (callGroup.owner == nullptr) {
        return;
    }
    flush();
    if (callGroup.count != 0) {
        currentWorkload().callGroups.push_back(callGroup);
    }
    callGroup.owner = nullptr;
}

} // namespace Vaelo
