// The RDP's registers: images, tiles, modes, colours, scissor and the extended stacks.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "vaelo/game_addresses.h"
#include "vaelo/rdp.h"
#include "vaelo/renderer_environment.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// Channels come out from the top byte down: i = 0 reads bits 24 to 31 and i = 3 reads bits 0 to 7,
// so 0xFF000080 becomes 1, 0, 0 and about 0.502.
void storeColor(float* rgba, std::uint32_t color) {
    for (int i = 0; i < 4; i++) {
        rgba[i] = static_cast<float>((color >> (24 - 8 * i)) & 0xFF) / 255.0f;
    }
}

// Under QX_PROF: texture images read from the game's screen buffers, each kind reported once.
void reportScreenBufferTexture(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    if (!RendererEnvironment::get().profile || !GameAddresses::inScreenBuffer(address)) {
        return;
    }
    static std::mutex mutex;
    // Allocated once and never deleted, so the set outlives static destruction and a late call at
    // exit can still use it.
    static auto* seen = new std::unordered_set<std::uint64_t>();
    // The fields sit side by side: siz from bit 0, fmt from bit 4, width in bits 8 to 23 and the
    // address from bit 24. They stay apart as long as siz and fmt are below 16.
    const std::uint64_t key =
        std::uint64_t{siz} | std::uint64_t{fmt} << 4 | std::uint64_t{width} << 8 | std::uint64_t{address} << 24;
    std::lock_guard lock(mutex);
    // The insert has to run first, since its result tells a new kind from a repeated one. The size
    // already counts the new entry, so at most 499 lines are printed.
    if (seen->insert(key).second && seen->size() < 500) {
        std::fprintf(stderr, "[prof] RDP texture from screen buffer: address 0x%06X width %u fmt %u siz %u\n", address,
                     unsigned{width}, unsigned{fmt}, unsigned{siz});
    }
}

// A push copies the top entry of each of the stacks one level up and deepens them together
// (the primitive colour and LOD, the scissor and its mode share a depth); a pop returns to the
// level below. Both leave the stacks as they are at their limits.
template <typename... Entries> void pushStacks(std::int32_t& depth, Entries*... stacks) {
    // The depth counts live entries: the top is at depth - 1, and depth itself is the slot the
    // copy below fills. At stackSize that slot would lie past the last level.
    if (depth >= RDP::stackSize) {
        return;
    }
    (std::memcpy(&stacks[depth], &stacks[depth - 1], sizeof(Entries)), ...);
    // No dirty bit is needed here, because the new top holds the same value as the old one.
    depth++;
}

void popStack(State* state, std::int32_t& depth, std::uint32_t bit) {
    // The bottom entry is never popped, which keeps depth - 1 a valid index for the setters. A
    // surplus pop also marks nothing dirty.
    if (depth < 2) {
        return;
    }
    depth--;
    state->markAttributeDirty(bit);
}

} // namespace

void RDP::reportOutsideRDRAM(const char* kind, std::uint32_t address, std::uint16_t width) {
    // Bit 23 is the first one beyond 8 MB: 0x00800000 is reported, 0x007FFFFF is not.
    if ((address & 0x800000) == 0 || !RendererEnvironment::get().profile) {
        return;
    }
    static std::atomic<std::uint32_t> lines{0};
    // fetch_add returns the count before this call, so the first 40 reports are printed. The count
    // is shared by colour, depth and texture images.
    if (lines.fetch_add(1) < 40) {
        std::fprintf(stderr, "[prof] RDP %s address %08X (width %u) is outside RDRAM\n", kind, address,
                     unsigned{width});
    }
}

std::uint32_t RDP::maskImageAddress(std::uint32_t address) const {
    // With direct addressing, an address with bit 31 set keeps its low 31 bits; any other is cut
    // to 24. So 0x81000000 becomes 0x01000000 with direct addressing and 0 without it.
    if ((address & 0x80000000u) != 0 && state->directAddressing) {
        return address & 0x7FFFFFFF;
    }
    return address & 0xFFFFFF;
}

void RDP::setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    reportOutsideRDRAM("color image", address, width);
    const std::uint32_t masked = maskImageAddress(address);
    // The comparison uses the masked address, so two spellings of one location count as the same
    // image and do not raise the change flag.
    if (colorImage.fmt == fmt && colorImage.siz == siz && colorImage.width == width && colorImage.address == masked) {
        return;
    }
    colorImage = {masked, fmt, siz, width};
    colorImageChanged = 1;
}

void RDP::setDepthImage(std::uint32_t address) {
    reportOutsideRDRAM("depth image", address, 0);
    const std::uint32_t masked = maskImageAddress(address);
    if (masked != depthImageAddress) {
        depthImageAddress = masked;
        depthImageChanged = 1;
    }
}

void RDP::setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    reportOutsideRDRAM("texture image", address, width);
    // The report works on the low 24 bits even when the stored address keeps 31.
    reportScreenBufferTexture(fmt, siz, width, address & 0xFFFFFF);
    textureImage = {maskImageAddress(address), fmt, siz, width};
    state->markAttributeDirty(State::TextureBit);
}

void RDP::setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                  std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                  std::uint8_t shiftt, std::uint8_t shifts) {
    // Just the low three bits select the tile, so 9 writes tile 1. The other tile setters wrap the
    // same way.
    TileDescriptor& t = tiles[tile & 7];
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    t.palette = palette;
    t.cmt = cmt;
    t.cms = cms;
    t.maskt = maskt;
    t.masks = masks;
    t.shiftt = shiftt;
    t.shifts = shifts;
    state->markAttributeDirty(State::TextureBit);
}

void RDP::setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    tiles[tile & 7].setSize(uls, ult, lrs, lrt);
    state->markAttributeDirty(State::TextureBit);
}

void RDP::setTileTexture(std::uint8_t tile, std::uint64_t texture) {
    tileTextures[tile & 7] = texture;
    state->markAttributeDirty(State::TextureBit);
}

void RDP::clearTileTexture(std::uint8_t tile) {
    // Going through the setter keeps the index wrap and the dirty mark; 0 is the value of a tile
    // without a texture.
    setTileTexture(tile, 0);
}

void RDP::setOtherMode(std::uint32_t h, std::uint32_t l) {
    otherModeH = h;
    otherModeL = l;
    state->markAttributeDirty(State::OtherModeBit);
}

void RDP::setCombine(std::uint64_t command) {
    // Setters of stacked values overwrite the top entry in place, so a caller that wants the old
    // value back must push before setting.
    combineStack[depths[CombineStack] - 1] = command;
    state->markAttributeDirty(State::CombineBit);
}

void RDP::setPrimColor(std::uint8_t lodFraction, std::uint8_t minLevel, std::uint32_t color) {
    storeColor(primColorStack[depths[PrimColorStack] - 1], color);
    // The LOD pair has no depth of its own: it is indexed by the colour's, so the two must be
    // pushed and popped together.
    float* lod = primLODStack[depths[PrimColorStack] - 1];
    // The factors are 1/256 and 1/32, so full scale stays below one: a fraction of 128 gives 0.5
    // and 255 gives 0.99609375, while a level of 31 gives 0.96875.
    lod[0] = static_cast<float>(lodFraction) * 0.00390625f;
    lod[1] = static_cast<float>(minLevel) * 0.03125f;
    state->markAttributeDirty(State::PrimColorBit);
}

void RDP::setEnvColor(std::uint32_t color) {
    storeColor(envColorStack[depths[EnvColorStack] - 1], color);
    state->markAttributeDirty(State::EnvColorBit);
}

void RDP::setBlendColor(std::uint32_t color) {
    storeColor(blendColorStack[depths[BlendColorStack] - 1], color);
    state->markAttributeDirty(State::BlendColorBit);
}

void RDP::setFogColor(std::uint32_t color) {
    storeColor(fogColorStack[depths[FogColorStack] - 1], color);
    state->markAttributeDirty(State::FogColorBit);
}

void RDP::setFillColor(std::uint32_t value) {
    fillColorStack[depths[FillColorStack] - 1] = value;
    state->markAttributeDirty(State::FillColorBit);
}

void RDP::setPrimDepth(std::uint16_t z, std::uint16_t dz) {
    // 32769 x 2^-30 and 65537 x 2^-32: the RDP's 15-bit depth and 16-bit delta as fractions.
    float* depth = primDepthStack[depths[PrimDepthStack] - 1];
    // Bit 15 of z is dropped, so 0x8000 gives 0. The largest inputs, 0x7FFF here and 0xFFFF for
    // the delta, come out at 1 to within float rounding.
    depth[0] = static_cast<float>(z & 0x7FFF) * 0.00003051851f;
    depth[1] = static_cast<float>(dz) * 0.000015259022f;
    state->markAttributeDirty(State::PrimDepthBit);
}

void RDP::setConvert(std::int32_t k0, std::int32_t k1, std::int32_t k2, std::int32_t k3, std::int32_t k4,
                     std::int32_t k5) {
    convertK[0] = k0;
    convertK[1] = k1;
    convertK[2] = k2;
    convertK[3] = k3;
    convertK[4] = k4;
    convertK[5] = k5;
    state->markAttributeDirty(State::ConvertBit);
}

void RDP::setKeyR(std::uint8_t center, std::uint8_t scale) {
    // Red is channel 0; setKeyGB fills 1 and 2. Each call leaves the other's channels as they
    // were.
    keyCenter[0] = static_cast<float>(center) / 255.0f;
    keyScale[0] = static_cast<float>(scale) / 255.0f;
    state->markAttributeDirty(State::KeyBit);
}

void RDP::setKeyGB(std::uint8_t centerG, std::uint8_t scaleG, std::uint8_t centerB, std::uint8_t scaleB) {
    keyCenter[1] = static_cast<float>(centerG) / 255.0f;
    keyScale[1] = static_cast<float>(scaleG) / 255.0f;
    keyCenter[2] = static_cast<float>(centerB) / 255.0f;
    keyScale[2] = static_cast<float>(scaleB) / 255.0f;
    state->markAttributeDirty(State::KeyBit);
}

void RDP::setExtendedBit0(bool value) {
    extendedFlags = (extendedFlags & ~1u) | (value ? 1u : 0u);
    state->markAttributeDirty(State::ExtendedFlagsBit);
}

void RDP::setExtendedBits1To2(std::uint8_t value) {
    // The value is cut to two bits before the shift, so 3 sets both flags (6) and 4 clears them.
    // Bits 0 and 3 belong to the other two setters and are preserved.
    extendedFlags = (extendedFlags & ~6u) | (std::uint32_t{value & 3u} << 1);
    state->markAttributeDirty(State::ExtendedFlagsBit);
}

void RDP::setExtendedBit3(bool value) {
    extendedFlags = (extendedFlags & ~8u) | (value ? 8u : 0u);
    state->markAttributeDirty(State::ExtendedFlagsBit);
}

std::int32_t RDP::alignX(std::int32_t x, std::uint16_t origin) const {
    // An origin of noOrigin or more means the coordinate is not anchored and passes through
    // unchanged.
    if (origin >= RDPAlignment::noOrigin) {
        return x;
    }
    // The shift is width times origin over 256, rounded down: at width 320 an origin of 128 adds
    // 160. It uses the colour image set at the time of the call, so a later width change does not
    // move coordinates already aligned.
    return x + static_cast<std::int32_t>((std::uint32_t{colorImage.width} * origin) >> 8);
}

void RDP::setScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
    setScissorAligned(mode, ulx, uly, lrx, lry, scissorAlignment);
}

void RDP::setScissorAligned(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                            const RDPAlignment& p) {
    // The upper limit is tested first, so a value above maxX gives maxX and anything else is
    // raised to at least minX.
    const auto clampX = [&p](std::int32_t v) { return v > p.maxX ? p.maxX : std::max(v, p.minX); };
    const auto clampY = [&p](std::int32_t v) { return v > p.maxY ? p.maxY : std::max(v, p.minY); };
    const std::int32_t top = depths[ScissorStack] - 1;
    // Offsets go on first, then the origin shift, and the clamp comes last so that the limits hold
    // for the final coordinates. Left and right have separate origins, so the edges can be
    // anchored to different places; vertical edges take just an offset.
    scissorStack[top] = FixedRect(clampX(alignX(ulx + p.offsetLeft, p.originLeft)), clampY(uly + p.offsetTop),
                                  clampX(alignX(lrx + p.offsetRight, p.originRight)), clampY(lry + p.offsetBottom));
    scissorModeStack[top] = mode;
    scissorOriginLeft = p.originLeft;
    scissorOriginRight = p.originRight;
    state->markAttributeDirty(State::ScissorBit);
}

void RDP::pushCombine() {
    pushStacks(depths[CombineStack], combineStack);
}
void RDP::pushEnvColor() {
    pushStacks(depths[EnvColorStack], envColorStack);
}
void RDP::pushPrimColor() {
    pushStacks(depths[PrimColorStack], primColorStack, primLODStack);
}
void RDP::pushBlendColor() {
    pushStacks(depths[BlendColorStack], blendColorStack);
}
void RDP::pushFogColor() {
    pushStacks(depths[FogColorStack], fogColorStack);
}
void RDP::pushFillColor() {
    pushStacks(depths[FillColorStack], fillColorStack);
}
void RDP::pushScissor() {
    pushStacks(depths[ScissorStack], scissorStack, scissorModeStack);
}

void RDP::popCombine() {
    popStack(state, depths[CombineStack], State::CombineBit);
}

void RDP::popEnvColor() {
    popStack(state, depths[EnvColorStack], State::EnvColorBit);
}

void RDP::popPrimColor() {
    // One bit covers both the colour and the LOD pair, as in setPrimColor.
    popStack(state, depths[PrimColorStack], State::PrimColorBit);
}

void RDP::popBlendColor() {
    popStack(state, depths[BlendColorStack], State::BlendColorBit);
}

void RDP::popFogColor() {
    popStack(state, depths[FogColorStack], State::FogColorBit);
}

void RDP::popFillColor() {
    popStack(state, depths[FillColorStack], State::FillColorBit);
}

void RDP::popScissor() {
    popStack(state, depths[ScissorStack], State::ScissorBit);
}

} // namespace Vaelo
