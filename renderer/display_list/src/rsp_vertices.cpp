// RSP vertices: loading the vertex buffer and recording each vertex with the indices of the
// transform, projection, lights, fog and look-at records current for it, plus its clip-space and
// screen position computed here for culling, drawn areas and depth branches.

#include <immintrin.h>

#include <cstring>

#include "rsp_memory.h"
#include "vaelo/rdp.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// Geometry-mode bits the vertex recording reads.
constexpr std::uint32_t fogBit = 0x00010000;
constexpr std::uint32_t lightingBit = 0x00020000;
// Has an effect only together with lightingBit, as textureGeneration tests for both.
constexpr std::uint32_t textureGenBit = 0x00040000;
constexpr std::uint32_t positionalLightingBit = 0x00400000;

// Texture coordinates are s10.5 and scales 0.16: s x scale lands at 2^-21.
constexpr float texcoordUnit = 0.000000476837158203125f;

// Position in halfwords 0, 2 and 4, the colour offset in byte 7, texture coordinates in halfwords
// 8 and 10.
constexpr std::uint32_t indexedColorVertexSize = 12;
// An ordinary 16-byte vertex, then three halfwords that are subtracted from its position to give
// the velocity.
constexpr std::uint32_t velocityVertexSize = 24;

// first is tested alone before the sum, because a value near 2^32 would wrap when count is added
// and seem to fit.
bool slotsFit(std::uint8_t count, std::uint32_t first) {
    return first < RSP::vertexSlotCount && first + count <= RSP::vertexSlotCount;
}

bool textureGeneration(std::uint32_t geometryMode) {
    return (geometryMode & (lightingBit | textureGenBit)) == (lightingBit | textureGenBit);
}

// The light record the GPU lights with, from the console's light. Point lights (kc not 0 under
// a point-lighting microcode) carry their position, the others their unnormalised direction.
RSPLight lightRecord(const std::uint8_t* light, bool positional) {
    using rsp_memory::byteAt;
    RSPLight record;
    for (std::uint32_t c = 0; c < 3; c++) {
        // Colour bytes become 0 to 1: 51 gives 0.2. The second copy of the colour starts at byte
        // 4.
        record.col[c] = static_cast<float>(byteAt(light, c)) / 255.0f;
        record.colc[c] = static_cast<float>(byteAt(light, 4 + c)) / 255.0f;
    }
    const std::uint8_t kc = byteAt(light, 3);
    // Byte 3 chooses how the bytes from 8 on are read: as three signed halfwords of position, or
    // as three signed bytes of direction.
    if (positional && kc != 0) {
        for (std::uint32_t c = 0; c < 3; c++) {
            record.posDir[c] = static_cast<float>(rsp_memory::halfAt(light, 8 + 2 * c));
        }
        record.kc = kc;
        record.kl = byteAt(light, 7);
        record.kq = byteAt(light, 14);
    } else {
        for (std::uint32_t c = 0; c < 3; c++) {
            record.posDir[c] = static_cast<float>(rsp_memory::signedByteAt(light, 8 + c));
        }
    }
    return record;
}

} // namespace

// Loads all the vertices or none: a range past the slots or outside RDRAM leaves the buffer as it
// was. The raw bytes are kept in host word order, which recordVertices relies on when it splits
// the words.
void RSP::loadVertices(std::uint32_t address, std::uint8_t count, std::uint32_t first) {
    if (!slotsFit(count, first)) {
        return;
    }
    const std::uint32_t physical = fromSegmentedMasked(address);
    const std::uint32_t length = std::uint32_t{count} * vertexSize;
    const std::uint8_t* source = state->fromRDRAM(physical, length);
    if (source == nullptr) {
        state->warnOutsideRDRAM("vertices", physical, length);
        return;
    }
    std::memcpy(vertices[first], source, length);
    processVertices(first, first + count);
}

void RSP::loadIndexedColorVertices(std::uint32_t address, std::uint8_t count, std::uint32_t first) {
    if (!slotsFit(count, first)) {
        return;
    }
    const std::uint32_t physical = fromSegmentedMasked4(address);
    const std::uint32_t length = std::uint32_t{count} * indexedColorVertexSize;
    if (state->fromRDRAM(physical, length) == nullptr) {
        state->warnOutsideRDRAM("vertices", physical, length);
        return;
    }
    // Records of 12 bytes need not start on a word boundary: their bytes are read through their
    // console addresses.
    const std::uint8_t* rdram = state->rdram;
    for (std::uint32_t k = 0; k < count; k++) {
        const std::uint32_t record = physical + k * indexedColorVertexSize;
        // Joins two console bytes with the first on top: 0x12 and 0x34 give 0x1234.
        const auto half = [&](std::uint32_t offset) {
            return std::uint32_t{rdram[(record + offset) ^ 3]} << 8 | rdram[(record + offset + 1) ^ 3];
        };
        // The colour word is read where the index points, red in its top byte.
        const std::uint32_t colorAddress = vertexColorBase + rdram[(record + 7) ^ 3];
        // A colour outside RDRAM leaves the vertex with zero in all four channels; the vertex
        // itself is still loaded.
        std::uint32_t color = 0;
        if (state->fromRDRAM(colorAddress, 4) != nullptr) {
            for (std::uint32_t b = 0; b < 4; b++) {
                color = color << 8 | rdram[(colorAddress + b) ^ 3];
            }
        } else {
            state->warnOutsideRDRAM("vertex colour", colorAddress, 4);
        }
        std::uint8_t* slot = vertices[first + k];
        // These records have no flag halfword, so the one already in the slot is kept.
        const std::uint32_t flag = rsp_memory::wordAt(slot, 4) & 0xFFFF;
        // Lays the record out as an ordinary 16-byte vertex, so that recordVertices can read every
        // kind of load the same way.
        rsp_memory::setWordAt(slot, 0, half(0) << 16 | half(2));
        rsp_memory::setWordAt(slot, 4, half(4) << 16 | flag);
        rsp_memory::setWordAt(slot, 8, half(8) << 16 | half(10));
        rsp_memory::setWordAt(slot, 12, color);
    }
    processVertices(first, first + count);
}

// The address is resolved here, so changing the segment later does not move the colour table.
void RSP::setVertexColorBase(std::uint32_t address) {
    vertexColorBase = fromSegmentedMasked(address);
}

// Appends one velocity per vertex before the vertices are recorded, and passes false so that
// recordVertices adds no zeros on top. The velocity list must stay as long as the position list,
// since both are indexed by the same vertex number.
void RSP::loadVerticesWithVelocity(std::uint32_t address, std::uint8_t count, std::uint32_t first) {
    using rsp_memory::halfAt;
    if (!slotsFit(count, first)) {
        return;
    }
    const std::uint32_t physical = fromSegmentedMasked(address);
    const std::uint32_t length = std::uint32_t{count} * velocityVertexSize;
    const std::uint8_t* source = state->fromRDRAM(physical, length);
    if (source == nullptr) {
        state->warnOutsideRDRAM("vertices", physical, length);
        return;
    }
    std::vector<DrawData::Short3>& velocities = state->currentWorkload().drawData.velocities;
    for (std::uint32_t k = 0; k < count; k++) {
        const std::uint8_t* record = source + k * velocityVertexSize;
        DrawData::Short3 velocity;
        for (std::uint32_t c = 0; c < 3; c++) {
            // Position 100 with an earlier value of 90 gives 10. The difference is narrowed to 16
            // bits and wraps if it does not fit.
            velocity[c] = static_cast<std::int16_t>(halfAt(record, 2 * c) - halfAt(record, 16 + 2 * c));
        }
        velocities.push_back(velocity);
        std::memcpy(vertices[first + k], record, vertexSize);
    }
    recordVertices(first, first + count, false);
}

void RSP::processVertices(std::uint32_t begin, std::uint32_t end) {
    recordVertices(begin, end, true);
}

// Works in two stages. Records for state that changed since the last load are appended first, and
// their indices kept in members; then every vertex in the range is appended with those indices.
// Unchanged state is thus shared by many vertices. The order matters, as the vertex lists are
// filled with the indices the first stage sets.
void RSP::recordVertices(std::uint32_t begin, std::uint32_t end, bool zeroVelocity) {
    Workload& workload = state->currentWorkload();
    DrawData& data = workload.drawData;
    const std::uint32_t first = data.vertexCount();
    // Both flags are kept in locals because mvpForced is cleared below, before the step common to
    // both cases asks for it.
    const bool changed = mvpChanged != 0;
    const bool forced = mvpForced != 0;

    if (transformGroups.changed != 0) {
        data.matrixGroups.push_back(transformGroups.entries[transformGroups.count - 1]);
        // Transforms recorded later go on using this index until the group changes again.
        transformGroups.recorded = static_cast<std::uint32_t>(data.matrixGroups.size() - 1);
        transformGroups.changed = 0;
    }
    if (changed) {
        computeMVP();
        worldIndex = static_cast<std::uint16_t>(data.worldTransforms.size());
        data.worldTransforms.push_back(modelView());
    } else if (forced) {
        // The game wrote the combined matrix itself: the world transform is what is left of it
        // after taking the projection out.
        mvpForced = 0;
        // The inverse is worked out once and reused while inverseValid stands.
        if (inverseValid == 0) {
            inverseProjectionStack[projectionDepth - 1] = inverse(mergedProjection());
            inverseValid = 1;
        }
        worldIndex = static_cast<std::uint16_t>(data.worldTransforms.size());
        // The combined matrix is world times projection, so multiplying by the inverse projection
        // on the right leaves the world part.
        data.worldTransforms.push_back(mul(modelViewProjection, inverseProjectionStack[projectionDepth - 1]));
    }
    if (changed || forced) {
        const std::uint32_t top = static_cast<std::uint32_t>(modelViewDepth - 1);
        // The map takes the list's size before the push below, which is the index the new
        // transform is about to get. The group, address and vertex-start lists must grow together,
        // one entry per world transform.
        workload.transformAddressMap.insert(
            {modelViewPhysicalAddresses[top], static_cast<std::uint32_t>(data.worldTransformGroups.size())});
        data.worldTransformGroups.push_back(transformGroups.recorded);
        data.worldTransformSegmentedAddresses.push_back(modelViewSegmentedAddresses[top]);
        data.worldTransformPhysicalAddresses.push_back(modelViewPhysicalAddresses[top]);
        data.worldTransformVertexStarts.push_back(first);
    }
    // A negative currentProjection means none is registered yet. The flush closes the current draw
    // call before the projection changes, and this must come before the vertices take
    // viewProjectionIndex.
    if (currentProjection < 0 || projectionChanged != 0 || viewportChanged != 0) {
        state->flush();
        addProjection(projectionType());
    }

    const std::uint32_t g = geometryMode();
    if ((g & lightingBit) != 0) {
        if (lightsChanged != 0) {
            lightRecordIndex = static_cast<std::uint32_t>(data.lights.size());
            // One more than the directional lights, for the ambient light that follows them: with
            // lightsCount 2, records 0, 1 and 2 are written.
            lightRecordsRecorded = lightsCount + 1;
            const bool positional = (g & positionalLightingBit) != 0 && pointLighting;
            for (std::uint32_t i = 0; i <= lightsCount && i < lightRecordCount; i++) {
                data.lights.push_back(lightRecord(lights[i], positional));
            }
            state->markAttributeDirty(State::LightsBit);
            lightsChanged = 0;
        }
        // Set on every lit load, even when no record is new, because an unlit load in between puts
        // both to zero.
        lightIndex = static_cast<std::uint16_t>(lightRecordIndex);
        lightCount = static_cast<std::uint8_t>(lightRecordsRecorded);
    } else {
        lightIndex = 0;
        lightCount = 0;
    }
    if ((g & fogBit) != 0) {
        if (fogChanged != 0) {
            fogRecordIndex = static_cast<std::uint32_t>(data.fogs.size());
            data.fogs.push_back({fogMultiplier, fogOffset});
            fogChanged = 0;
        }
        // Counts from one, so that 0 can mean no fog: the first record gives 1.
        fogIndex = static_cast<std::uint16_t>(fogRecordIndex + 1);
    } else {
        fogIndex = 0;
    }
    const bool textureGen = textureGeneration(g);
    if (textureGen) {
        if (lookAtChanged != 0) {
            lookAtRecordIndex = static_cast<std::uint32_t>(data.lookAts.size());
            data.lookAts.push_back({{lookAtX.x, lookAtX.y, lookAtX.z}, {lookAtY.x, lookAtY.y, lookAtY.z}});
            lookAtChanged = 0;
        }
        // Bit 0 says that coordinates are generated, bit 1 is geometry-mode bit 19 moved down, and
        // the record index sits above them. Record 3 with bit 19 set gives 12 + 2 + 1 = 15.
        lookAtValue = static_cast<std::uint16_t>(((g >> 18) & 2) | (lookAtRecordIndex << 2) | 1);
    } else {
        lookAtValue = 0;
    }

    // An empty range still records the changed state above, but adds no vertex.
    if (end <= begin) {
        return;
    }
    const std::size_t count = end - begin;
    const std::size_t total = first + count;
    data.positions.resize(total);
    data.colors.resize(total);
    data.texcoords.resize(total);
    data.clipPositions.resize(total);
    data.screenPositions.resize(total);
    // resize gives the value only to the new elements, so earlier vertices keep the indices they
    // were recorded with.
    data.viewProjIndices.resize(total, viewProjectionIndex);
    data.worldIndices.resize(total, worldIndex);
    data.fogIndices.resize(total, fogIndex);
    data.lightIndices.resize(total, lightIndex);
    data.lightCounts.resize(total, lightCount);
    data.lookAtIndices.resize(total, lookAtValue);
    if (zeroVelocity) {
        // Grows from the list's own length by one zero per vertex, the counterpart of the pushes
        // in loadVerticesWithVelocity.
        data.velocities.resize(data.velocities.size() + count, DrawData::Short3{0, 0, 0});
    }

    // One 4-wide matrix-vector product and one 4-wide divide per vertex.
    const __m128 row0 = _mm_load_ps(&modelViewProjection.rows[0].x);
    const __m128 row1 = _mm_load_ps(&modelViewProjection.rows[1].x);
    const __m128 row2 = _mm_load_ps(&modelViewProjection.rows[2].x);
    const __m128 row3 = _mm_load_ps(&modelViewProjection.rows[3].x);
    const RSPViewport& vp = viewport();
    // Y is negated because clip space points up and the screen down: with scale 120 and
    // translation 120, y/w = 0.5 lands at 60.
    const __m128 scale = _mm_setr_ps(vp.scale[0], -vp.scale[1], vp.scale[2], 0.0f);
    const __m128 translate = _mm_setr_ps(vp.translate[0], vp.translate[1], vp.translate[2], 0.0f);
    const std::int32_t scaleS = textureScaleS;
    const std::int32_t scaleT = textureScaleT;
    // Generated coordinates do not depend on the vertex's own s and t, so each vertex just carries
    // the two texture scales.
    const float2 generatedTexcoord{static_cast<float>(scaleS), static_cast<float>(scaleT)};

    for (std::uint32_t s = begin; s < end; s++) {
        const std::size_t i = first + (s - begin);
        std::uint32_t words[4];
        std::memcpy(words, vertices[s], sizeof(words));
        // In a host-order word the console's first halfword is the upper one, so x and z come from
        // the top half and y from the bottom.
        const auto x = static_cast<std::int16_t>(words[0] >> 16);
        const auto y = static_cast<std::int16_t>(words[0]);
        const auto z = static_cast<std::int16_t>(words[1] >> 16);
        data.positions[i] = {x, y, z};
        data.colors[i] = {static_cast<std::uint8_t>(words[3] >> 24), static_cast<std::uint8_t>(words[3] >> 16),
                          static_cast<std::uint8_t>(words[3] >> 8), static_cast<std::uint8_t>(words[3])};
        // From here on the slot stands for this workload vertex; triangles, depth branches and
        // modifyVertex find it through this table.
        vertexIndices[s] = static_cast<std::uint32_t>(i);
        // No triangle refers to the new vertex yet, so modifyVertex may change it in place.
        usedVertices.reset(s);

        // The position is a row vector with w = 1, which is why row3 is added without a factor.
        const __m128 clip = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), row0), _mm_mul_ps(_mm_set1_ps(y), row1)),
                                       _mm_add_ps(_mm_mul_ps(_mm_set1_ps(z), row2), row3));
        const __m128 w = _mm_shuffle_ps(clip, clip, _MM_SHUFFLE(3, 3, 3, 3));
        // The divide has no guard: w = 0 gives infinities or NaN, and drawTriangleIndices leaves
        // such corners out of the drawn area.
        const __m128 screen = _mm_add_ps(_mm_mul_ps(_mm_div_ps(clip, w), scale), translate);
        _mm_store_ps(&data.clipPositions[i].x, clip);
        _mm_store_ps(&data.screenPositions[i].x, screen);

        if (textureGen) {
            data.texcoords[i] = generatedTexcoord;
        } else {
            // Both factors are at most 16 bits wide, and even -32768 x 65535 fits a 32-bit int. An
            // s of 1024 (32.0) with scale 0x8000 (0.5) gives 2^25 x 2^-21 = 16.
            const auto textureS = static_cast<std::int16_t>(words[2] >> 16);
            const auto textureT = static_cast<std::int16_t>(words[2]);
            data.texcoords[i] = {static_cast<float>(textureS * scaleS) * texcoordUnit,
                                 static_cast<float>(textureT * scaleT) * texcoordUnit};
        }
    }
}

// Records the projection and viewport if either changed, then registers the pair of
// viewProjectionIndex and type with the framebuffer pair. drawTriangleIndices also calls this when
// the framebuffer pair's last projection is another one; then usually only the second half has
// work to do.
void RSP::addProjection(std::uint32_t type) {
    Workload& workload = state->currentWorkload();
    DrawData& data = workload.drawData;
    if (projectionGroups.changed != 0) {
        data.matrixGroups.push_back(projectionGroups.entries[projectionGroups.count - 1]);
        projectionGroups.recorded = static_cast<std::uint32_t>(data.matrixGroups.size() - 1);
        projectionGroups.changed = 0;
    }
    if (projectionChanged != 0 || viewportChanged != 0) {
        const std::int32_t t = projectionDepth - 1;
        viewProjectionIndex = static_cast<std::uint16_t>(data.viewEstimates.size());
        workload.transformAddressMap.insert(
            {projectionPhysicalAddresses[t], static_cast<std::uint32_t>(data.viewProjTransformGroups.size())});
        // These lists run in parallel under viewProjectionIndex, so each must get exactly one
        // entry here.
        data.viewEstimates.push_back(viewStack[t]);
        data.projectionEstimates.push_back(projectionStack[t]);
        data.viewProjTransforms.push_back(mergedProjectionStack[t]);
        data.viewProjTransformGroups.push_back(projectionGroups.recorded);
        data.viewports.push_back(viewport());
        data.viewportOrigins.push_back(currentViewportOrigin);
        projectionChanged = 0;
        viewportChanged = 0;
    }
    // Without a framebuffer pair the records above stay valid, but currentProjection is not set;
    // drawTriangleIndices registers the projection once a pair exists.
    if (!state->rdp->hasFramebufferPair()) {
        return;
    }
    currentProjection =
        static_cast<std::int32_t>(state->currentFramebufferPair().addProjection(viewProjectionIndex, type));
}

// Changes one field of a loaded vertex, chosen by where. A slot outside the buffer, or one whose
// index the workload does not hold, is ignored.
void RSP::modifyVertex(std::uint32_t slot, std::uint32_t where, std::uint32_t value) {
    std::uint32_t i;
    if (!workloadVertex(slot, i)) {
        return;
    }
    DrawData& data = state->currentWorkload().drawData;
    if (usedVertices.test(slot)) {
        // A triangle already refers to the vertex: it keeps the old one, and the slot goes on
        // with a copy.
        const std::uint32_t copy = data.vertexCount();
        // Every per-vertex list has to get the copy, or the lists would differ in length and later
        // vertices would mix up their data. A new per-vertex list must be added here too.
        const auto duplicate = [i](auto& list) {
            const auto element = list[i];
            list.push_back(element);
        };
        duplicate(data.positions);
        duplicate(data.velocities);
        duplicate(data.colors);
        duplicate(data.texcoords);
        duplicate(data.viewProjIndices);
        duplicate(data.worldIndices);
        duplicate(data.fogIndices);
        duplicate(data.lightIndices);
        duplicate(data.lightCounts);
        duplicate(data.lookAtIndices);
        duplicate(data.clipPositions);
        duplicate(data.screenPositions);
        vertexIndices[slot] = copy;
        // The copy is unused so far, so further changes go straight into it until a triangle takes
        // the slot.
        usedVertices.reset(slot);
        i = copy;
    }
    switch (where) {
    case 0x10:
        data.colors[i] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        // The given colour is final: without the zeros, lighting or fog recorded at load time
        // would still apply to it.
        data.fogIndices[i] = 0;
        data.lightIndices[i] = 0;
        data.lightCounts[i] = 0;
        break;
    case 0x14:
        // The value is s10.5 and the texture scale is not applied: 0x0400 gives 32. Clearing the
        // look-at value turns generation off for this vertex.
        data.texcoords[i] = {static_cast<float>(static_cast<std::int16_t>(value >> 16)) * 0.03125f,
                             static_cast<float>(static_cast<std::int16_t>(value)) * 0.03125f};
        data.lookAtIndices[i] = 0;
        break;
    case 0x18:
        // Each vertex has two numbers in this list, 2i for x and y and 2i + 1 for depth: vertex 5
        // uses 10 and 11. The coordinates are signed quarter pixels, so 0x02800140 means x 160, y
        // 80. The clip position stays as it was.
        data.modifyPositions.push_back({i * 2, value});
        data.screenPositions[i].x = static_cast<float>(static_cast<std::int16_t>(value >> 16)) * 0.25f;
        data.screenPositions[i].y = static_cast<float>(static_cast<std::int16_t>(value)) * 0.25f;
        break;
    case 0x1C:
        data.modifyPositions.push_back({i * 2 + 1, value});
        data.screenPositions[i].z = static_cast<float>(value) * (1.0f / 65536.0f);
        break;
    default:
        break;
    }
}

} // namespace Vaelo
