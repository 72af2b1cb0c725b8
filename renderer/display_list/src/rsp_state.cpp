// The RSP's addressing, viewports, lights, modes, images and extended state.

#include <algorithm>
#include <cmath>

#include "rsp_memory.h"
#include "vaelo/gbi.h"
#include "vaelo/rdp.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// Has a meaning only while state->directAddressing is set; otherwise the bit is ignored and the
// address goes through a segment.
constexpr std::uint32_t directAddressBit = 0x80000000u;

// The bits `length` bits from bit `shift` up, as far as they lie inside a 32-bit word.
std::uint32_t otherModeMask(std::uint32_t length, std::uint32_t shift) {
    // Past 32, the unsigned 32 - shift would wrap to a huge number and no longer limit the length.
    if (shift >= 32) {
        return 0;
    }
    // The sum is done in 64 bits so that a full-width field works: length 32 at shift 0 gives
    // 0xFFFFFFFF. Length 8 at shift 28 is cut to 4 bits and gives 0xF0000000.
    const std::uint64_t bits = std::min<std::uint64_t>(length, 32 - shift);
    return static_cast<std::uint32_t>(((std::uint64_t{1} << bits) - 1) << shift);
}

} // namespace

// Takes over the bit values of the current microcode, so that the culling test in
// drawTriangleIndices and the light recording in recordVertices need not know which microcode is
// running.
void RSP::setGBI(const GBI& gbi) {
    NoN = gbi.flags[GBI::flagNoN];
    cullBothMask = static_cast<std::uint32_t>(gbi.constant(GBIConstant::cullBoth));
    cullFrontMask = static_cast<std::uint32_t>(gbi.constant(GBIConstant::cullFront));
    projectionMatrixFlag = static_cast<std::uint32_t>(gbi.constant(GBIConstant::mtxProjection));
    loadMatrixFlag = static_cast<std::uint32_t>(gbi.constant(GBIConstant::mtxLoad));
    pushMatrixFlag = static_cast<std::uint32_t>(gbi.constant(GBIConstant::mtxPush));
    smoothShadingMask = static_cast<std::uint32_t>(gbi.constant(GBIConstant::shadingSmooth));
    pointLighting = gbi.pointLighting;
}

// Bits 24 to 27 pick the segment and the low 24 bits are the offset: with segment 6 at 0x200000,
// 0x06001000 becomes 0x201000. Bits 28 to 31 are dropped on this path.
std::uint32_t RSP::fromSegmented(std::uint32_t address) const {
    if ((address & directAddressBit) != 0 && state->directAddressing != 0) {
        return address;
    }
    return (address & 0xFFFFFF) + segments[(address >> 24) & 0xF];
}

// The test is made on the resolved address, so a segment base with the top bit set counts as
// direct too. A direct address loses only that bit; the others are cut to 24 bits and rounded down
// to 8 bytes.
std::uint32_t RSP::fromSegmentedMasked(std::uint32_t address) const {
    const std::uint32_t physical = fromSegmented(address);
    if ((physical & directAddressBit) != 0 && state->directAddressing != 0) {
        return physical & 0x7FFFFFFF;
    }
    return physical & 0xFFFFF8;
}

// Rounds down to 4 bytes instead of 8, for the 12-byte records of loadIndexedColorVertices, which
// may start at an address ending in 4 or C.
std::uint32_t RSP::fromSegmentedMasked4(std::uint32_t address) const {
    const std::uint32_t physical = fromSegmented(address);
    if ((physical & directAddressBit) != 0 && state->directAddressing != 0) {
        return physical & 0x7FFFFFFF;
    }
    return physical & 0xFFFFFC;
}

// The index wraps to the sixteen segments. Addresses resolved earlier keep the old base, since the
// lookup happens when an address is used.
void RSP::setSegment(std::uint32_t index, std::uint32_t base) {
    segments[index & 0xF] = base;
}

void RSP::setViewport(std::uint32_t address) {
    setViewportAligned(address, viewportAlignmentOrigin, viewportOffsetX, viewportOffsetY);
}

// Replaces the top of the viewport stack from a 16-byte record: scale in halfwords 0, 2 and 4,
// translation in 8, 10 and 12. A record outside RDRAM leaves the old viewport in place.
void RSP::setViewportAligned(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) {
    using rsp_memory::halfAt;
    constexpr std::uint32_t viewportSize = 16;
    const std::uint32_t physical = fromSegmentedMasked(address);
    const std::uint8_t* record = state->fromRDRAM(physical, viewportSize);
    if (record == nullptr) {
        state->warnOutsideRDRAM("viewport", physical, viewportSize);
        return;
    }
    // X and y are in quarter pixels: a stored 640 means 160 pixels. Depth is in units of 1/1024.
    constexpr float quarter = 0.25f;
    constexpr float depthUnit = 0.0009765625f;
    RSPViewport& top = viewport();
    top.scale[0] = static_cast<float>(halfAt(record, 0)) * quarter;
    top.scale[1] = static_cast<float>(halfAt(record, 2)) * quarter;
    top.scale[2] = static_cast<float>(halfAt(record, 4)) * depthUnit;
    // The alignment and the offset are applied to the raw quarter-pixel number, before scaling, so
    // an offset of 4 moves the viewport by one pixel.
    const std::int32_t translateX = state->rdp->alignX(halfAt(record, 8), origin) + offsetX;
    top.translate[0] = static_cast<float>(translateX) * quarter;
    top.translate[1] = static_cast<float>(halfAt(record, 10) + offsetY) * quarter;
    top.translate[2] = static_cast<float>(halfAt(record, 12)) * depthUnit;
    currentViewportOrigin = origin;
    // Makes the next recordVertices flush and record a new projection entry, which carries both
    // this viewport and its origin.
    viewportChanged = 1;
}

// Only later setViewport calls use these values; the viewport already on the stack does not move.
void RSP::setViewportAlignment(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) {
    viewportAlignmentOrigin = origin;
    viewportOffsetX = offsetX;
    viewportOffsetY = offsetY;
}

// The new top is a copy of the old one, so nothing has to be marked as changed. A push on a full
// stack is ignored.
void RSP::pushViewport() {
    if (viewportDepth < stackSize) {
        viewportStack[viewportDepth] = viewportStack[viewportDepth - 1];
        viewportDepth++;
    }
}

void RSP::popViewport() {
    // The bottom entry stays, because viewport() always needs a top to return.
    if (viewportDepth >= 2) {
        viewportDepth--;
        viewportChanged = 1;
    }
}

// The microcodes' MOVEMEM and MOVEWORD fields reach past the eight lights they keep room for;
// such writes land nowhere here.
void RSP::setLight(std::uint8_t index, std::uint32_t address) {
    if (index >= lightRecordCount) {
        return;
    }
    const std::uint32_t physical = fromSegmentedMasked(address);
    const std::uint8_t* record = state->fromRDRAM(physical, lightRecordSize);
    if (record == nullptr) {
        state->warnOutsideRDRAM("light", physical, lightRecordSize);
        return;
    }
    // The bytes are kept in RDRAM's host word order; lightRecord decodes them when the vertices
    // are recorded.
    std::copy(record, record + lightRecordSize, lights[index]);
    lightsChanged = 1;
}

// Writes the colour and its second copy as whole words, so the low byte of color also lands in
// bytes 3 and 7, which lightRecord reads as kc and kl for point lights.
void RSP::setLightColor(std::uint8_t index, std::uint32_t color) {
    if (index >= lightRecordCount) {
        return;
    }
    rsp_memory::setWordAt(lights[index], 0, color);
    rsp_memory::setWordAt(lights[index], 4, color);
    lightsChanged = 1;
}

// At most seven directional lights, so that the ambient light after them is still one of the
// eight records (the F3D count (w1 >> 5) - 1 wraps to 255 when the game gives 0).
void RSP::setLightCount(std::uint32_t count) {
    lightsCount = std::min<std::uint32_t>(count & 0xFF, lightRecordCount - 1);
    lightsChanged = 1;
}

void RSP::setLookAt(std::uint8_t which, std::uint32_t address) {
    const std::uint32_t physical = fromSegmentedMasked(address);
    const std::uint8_t* record = state->fromRDRAM(physical, lightRecordSize);
    if (record == nullptr) {
        state->warnOutsideRDRAM("look-at", physical, lightRecordSize);
        return;
    }
    float4 direction{static_cast<float>(rsp_memory::signedByteAt(record, 8)),
                     static_cast<float>(rsp_memory::signedByteAt(record, 9)),
                     static_cast<float>(rsp_memory::signedByteAt(record, 10)), 0.0f};
    // A zero vector stays zero; dividing it by its length would fill it with NaN.
    if (direction.x != 0.0f || direction.y != 0.0f || direction.z != 0.0f) {
        direction = direction / length3(direction);
    }
    (which == 1 ? lookAtY : lookAtX) = direction;
    lookAtChanged = 1;
}

// Takes the vectors as they are, without the normalising that setLookAt does.
void RSP::setLookAtVectors(const float x[3], const float y[3]) {
    lookAtX = {x[0], x[1], x[2], 0.0f};
    lookAtY = {y[0], y[1], y[2], 0.0f};
    lookAtChanged = 1;
}

// Only the low halfwords count, and they are signed: 0xFFFF is -1.
void RSP::setFog(std::uint32_t multiplier, std::uint32_t offset) {
    fogMultiplier = static_cast<float>(static_cast<std::int16_t>(multiplier & 0xFFFF));
    fogOffset = static_cast<float>(static_cast<std::int16_t>(offset & 0xFFFF));
    fogChanged = 1;
}

// Marks nothing dirty, as drawTriangleIndices compares these fields with the draw call itself.
// level counts from zero, so level 0 means one tile.
void RSP::setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t on, std::uint16_t scaleS,
                     std::uint16_t scaleT) {
    textureTile = tile;
    textureLevels = static_cast<std::uint8_t>(level + 1);
    textureOn = on;
    textureScaleS = scaleS;
    textureScaleT = scaleT;
}

void RSP::setGeometryMode(std::uint32_t bits) {
    geometryMode() |= bits;
    state->markAttributeDirty(State::GeometryModeBit);
}

void RSP::clearGeometryMode(std::uint32_t bits) {
    geometryMode() &= ~bits;
    state->markAttributeDirty(State::GeometryModeBit);
}

// Clears first and sets second, so a bit in set wins over keep: 0x00060005 with keep 0xFFFDFFFF
// and set 0x00010000 becomes 0x00050005.
void RSP::modifyGeometryMode(std::uint32_t keep, std::uint32_t set) {
    geometryMode() = (geometryMode() & keep) | set;
    state->markAttributeDirty(State::GeometryModeBit);
}

void RSP::pushGeometryMode() {
    if (geometryModeDepth < stackSize) {
        geometryModeStack[geometryModeDepth] = geometryModeStack[geometryModeDepth - 1];
        geometryModeDepth++;
    }
}

void RSP::popGeometryMode() {
    if (geometryModeDepth >= 2) {
        geometryModeDepth--;
        state->markAttributeDirty(State::GeometryModeBit);
    }
}

// OtherMode holds L before H, while the RDP's call takes H first.
void RSP::setOtherMode(std::uint32_t h, std::uint32_t l) {
    otherMode() = {l, h};
    state->rdp->setOtherMode(h, l);
}

// data must already be shifted into its field. It is not masked, so bits outside the field are
// merged in as well.
void RSP::setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    OtherMode& top = otherMode();
    top.L = (top.L & ~otherModeMask(length, shift)) | data;
    state->rdp->setOtherMode(top.H, top.L);
}

void RSP::setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    OtherMode& top = otherMode();
    top.H = (top.H & ~otherModeMask(length, shift)) | data;
    state->rdp->setOtherMode(top.H, top.L);
}

void RSP::pushOtherMode() {
    if (otherModeDepth < stackSize) {
        otherModeStack[otherModeDepth] = otherModeStack[otherModeDepth - 1];
        otherModeDepth++;
    }
}

void RSP::popOtherMode() {
    if (otherModeDepth >= 2) {
        otherModeDepth--;
        // The RDP is given the mode separately, so it has to be sent the restored one.
        state->rdp->setOtherMode(otherMode().H, otherMode().L);
    }
}

void RSP::setObjectRenderMode(std::uint32_t mode) {
    objectRenderMode = mode;
    state->markAttributeDirty(State::ObjectRenderModeBit);
}

void RSP::setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    state->rdp->setColorImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setDepthImage(std::uint32_t address) {
    state->rdp->setDepthImage(fromSegmented(address));
}

void RSP::setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, fromSegmented(address));
}

// With a push, the count grows before the write, so the group lands in a new top entry; on a full
// table it overwrites the top. The group enters the workload only when recordVertices or
// addProjection next sees changed.
void RSP::setMatrixGroup(const MatrixGroup& group, bool push, bool projection) {
    MatrixGroupTable& table = projection ? projectionGroups : transformGroups;
    if (push && table.count < static_cast<std::int32_t>(matrixGroupTableSize)) {
        table.count++;
    }
    table.entries[table.count - 1] = group;
    table.changed = 1;
}

// Edits groups already recorded in this workload, found through the physical address their matrix
// was loaded from. One address may have several entries, as each recording of a matrix adds one.
void RSP::editMatrixGroups(std::uint32_t address, bool projection, const MatrixGroup& attributes) {
    Workload& workload = state->currentWorkload();
    DrawData& data = workload.drawData;
    const auto [first, last] = workload.transformAddressMap.equal_range(fromSegmentedMasked(address));
    for (auto entry = first; entry != last; ++entry) {
        const std::uint32_t index = entry->second;
        std::uint32_t groupIndex = 0;
        if (projection && index < data.viewProjTransformGroups.size()) {
            groupIndex = data.viewProjTransformGroups[index];
        } else if (index < data.worldTransformGroups.size()) {
            groupIndex = data.worldTransformGroups[index];
        } else {
            continue;
        }
        if (groupIndex >= data.matrixGroups.size()) {
            continue;
        }
        MatrixGroup& group = data.matrixGroups[groupIndex];
        // The id survives the overwrite. Transforms recorded under the same group share its entry,
        // so the edit reaches all of them.
        if (group.editable == 1) {
            const std::uint32_t id = group.id;
            group = attributes;
            group.id = id;
        }
    }
}

void RSP::popMatrixGroup(std::uint8_t count, bool projection) {
    MatrixGroupTable& table = projection ? projectionGroups : transformGroups;
    // Stops at the last entry, however large count is, so entries[count - 1] stays valid.
    for (std::uint32_t i = 0; i < count && table.count >= 2; i++) {
        table.count--;
        table.changed = 1;
    }
}

void RSP::setNoN(std::uint8_t value) {
    if (value != NoN) {
        // The flush comes before the change, so that triangles gathered so far are drawn under the
        // old value.
        state->flush();
        NoN = value;
    }
}

} // namespace Vaelo
