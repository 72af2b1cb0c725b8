/*
 * Checks what a vertex load appends to the workload: per-vertex data plus the transforms, lights,
 * fog, look-at vectors and matrix groups that vertices refer to by index. State set on the RSP
 * waits for a load, which records it once; later loads share that record until the state changes.
 * The tests therefore set up transforms and modes first, and many compare array sizes with a count
 * taken just before the load. Console records pass through RDRAM, so byte offsets and fixed-point
 * units matter.
 */
#include <gtest/gtest.h>

#include "rsp_test_support.h"

namespace Vaelo {
namespace {

using testing::gFog;
using testing::gLighting;
using testing::gPointLighting;
using testing::gTextureGen;
using testing::gTextureGenLinear;
using testing::mtxLoad;
using testing::mtxProjection;
using testing::N64Light;
using testing::N64Vertex;
using testing::Rows;
using testing::RSPFixture;
using testing::vertex;

// No transforms are loaded on construction, so each test has to set its own before its first
// vertices.
class RSPVerticesTest : public ::testing::Test, public RSPFixture {};

TEST_F(RSPVerticesTest, ClipScreenAndTextureCoordinatesOfAKnownTransform) {
    // Modelview: move by (10, 0, 0). Projection: clip = (2x, 2y, z, z).
    constexpr Rows move = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}};
    // Positions multiply as row vectors: translations sit in the last row, and the 1 that ends the
    // third row copies z into w.
    constexpr Rows project = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}};
    matrix(move, mtxLoad);
    matrix(project, mtxLoad | mtxProjection, 1);
    // 320 x 240 centred, depth 0.5 +- 0.5.
    viewport({640, 480, 512}, {640, 480, 512});
    // Scales are in 1/65536, so these are 0.5 and 0.25. Vertex s and t are in 1/32, so 64 below
    // means 2.0 and -32 means -1.0.
    rsp.setTexture(0, 0, 1, 0x8000, 0x4000);

    N64Vertex a = vertex(10, 20, 40);
    a.s = 64;
    a.t = -32;
    a.color[0] = 0x10;
    a.color[3] = 0xF0;
    const std::uint32_t first = data().vertexCount();
    vertices({a, vertex(-10, 0, 20), vertex(0, -20, 80)}, 4);

    ASSERT_EQ(data().vertexCount(), first + 3);
    // The first vertex moves to (20, 20, 40), which gives clip (40, 40, 40, 40). Dividing by w
    // gives (1, 1, 1), and the viewport turns that into 160 + 160 = 320, 120 - 120 = 0 and 0.5 +
    // 0.5 = 1. The third gives 20 / 80 = 0.25 and -40 / 80 = -0.5, hence 160 + 40 = 200 and 120 +
    // 60 = 180.
    const float4 clip[3] = {{40, 40, 40, 40}, {0, 0, 20, 20}, {20, -40, 80, 80}};
    const float4 screen[3] = {{320, 0, 1, 0}, {160, 120, 1, 0}, {200, 180, 1, 0}};
    for (std::uint32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(data().clipPositions[first + k], clip[k]);
        EXPECT_EQ(data().screenPositions[first + k], screen[k]);
        // Slots are chosen by the load, here from 4, while entries are appended in order; this map
        // links the two.
        EXPECT_EQ(rsp.vertexIndices[4 + k], first + k);
    }
    EXPECT_EQ(data().positions[first], (DrawData::Short3{10, 20, 40}));
    EXPECT_EQ(data().colors[first], (DrawData::Byte4{0x10, 0, 0, 0xF0}));
    // s 2.0 x 0.5 and t -1.0 x 0.25.
    EXPECT_EQ(data().texcoords[first], (float2{1.0f, -0.25f}));
    // A load without movement data still adds a velocity per vertex, which keeps the arrays the
    // same length.
    EXPECT_EQ(data().velocities.size(), data().vertexCount());

    // One world transform, one projection with its viewport, in the pair as a perspective.
    EXPECT_EQ(data().worldTransforms.back(), rsp.modelView());
    EXPECT_EQ(data().worldIndices[first], data().worldTransforms.size() - 1);
    EXPECT_EQ(data().viewProjIndices[first], data().viewProjTransforms.size() - 1);
    EXPECT_EQ(data().viewports.back().translate[0], 160.0f);
    EXPECT_EQ(data().viewportOrigins.back(), RSP::noOrigin);
    ASSERT_EQ(pair().projectionCount, 1u);
    EXPECT_EQ(pair().projections[0].type, 1u);
    EXPECT_EQ(pair().projections[0].transformIndex, data().viewProjTransforms.size() - 1);
    EXPECT_EQ(workload().transformAddressMap.count(matrixAddress), 1u);
}

TEST_F(RSPVerticesTest, WorldTransformsAreRecordedOncePerMatrix) {
    identityTransforms();
    const std::size_t transforms = data().worldTransforms.size();
    vertices({vertex(1, 1, 1), vertex(2, 2, 2)}, 0);
    // The modelview has not changed since the first load, so this vertex shares its world index.
    vertices({vertex(3, 3, 3)}, 2);
    EXPECT_EQ(data().worldTransforms.size(), transforms + 1);
    EXPECT_EQ(data().worldIndices[0], data().worldIndices[2]);

    constexpr Rows move = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 1}};
    matrix(move, mtxLoad, 3);
    vertices({vertex(4, 4, 4)}, 3);
    EXPECT_EQ(data().worldTransforms.size(), transforms + 2);
    EXPECT_EQ(data().worldIndices[3], data().worldIndices[0] + 1);
    // Three vertices came before the new matrix, so its range starts at vertex 3. Its address is
    // slot 3 x 64 = 192 bytes past matrixAddress.
    EXPECT_EQ(data().worldTransformVertexStarts.back(), 3u);
    EXPECT_EQ(data().worldTransformPhysicalAddresses.back(), matrixAddress + 3 * 64);
    EXPECT_EQ(pair().projectionCount, 1u) << "the projection did not change";
}

TEST_F(RSPVerticesTest, ForcedCombinedMatricesTakeTheProjectionOut) {
    identityTransforms();
    vertices({vertex(0, 0, 0)}, 0);
    constexpr Rows combined = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {7, 0, 0, 1}};
    testing::writeN64Matrix(rdram(), matrixAddress + 512, combined);
    // A forced matrix already contains the projection, which the load takes out again to record a
    // world transform. The projection is the identity here, so the recorded matrix still holds the
    // move of 7, and x 1 lands at 8.
    rsp.forceMatrix(matrixAddress + 512);
    vertices({vertex(1, 0, 0)}, 1);
    EXPECT_EQ(data().worldTransforms.back()(3, 0), 7.0f);
    EXPECT_EQ(data().screenPositions[1].x, 8.0f);
    // The load uses up the forced flag and leaves a valid inverse behind.
    EXPECT_EQ(rsp.mvpForced, 0);
    EXPECT_EQ(rsp.inverseValid, 1);
}

TEST_F(RSPVerticesTest, LightsAreRecordedWithTheAmbientLast) {
    identityTransforms();
    const N64Light lights[3] = {
        {.color = {255, 0, 0}, .colorCopy = {255, 0, 0}, .direction = {0, 127, 0}},
        {.color = {0, 51, 0}, .colorCopy = {0, 51, 0}, .direction = {-127, 0, 0}},
        {.color = {0, 0, 102}, .colorCopy = {0, 0, 102}},
    };
    for (std::uint8_t i = 0; i < 3; i++) {
        testing::writeN64Light(rdram(), lightAddress + 16 * i, lights[i]);
        rsp.setLight(i, lightAddress + 16 * i);
    }
    // The count leaves out the ambient light, which is the record right after the counted ones:
    // index 2 here, so three records are written.
    rsp.setLightCount(2);
    rsp.setGeometryMode(gLighting);
    // Cleared so that the check of LightsBit below sees only what the load sets.
    state.dirtyMask = 0;
    const std::size_t before = data().lights.size();
    vertices({vertex(0, 0, 0)}, 0);
    ASSERT_EQ(data().lights.size(), before + 3);
    const RSPLight& first = data().lights[before];
    // Colour bytes are divided by 255, so 51 becomes 0.2 and 102 becomes 0.4, while directions
    // keep their raw range up to 127.
    EXPECT_EQ(first.col[0], 1.0f);
    EXPECT_EQ(first.posDir[1], 127.0f);
    EXPECT_EQ(data().lights[before + 1].col[1], 0.2f);
    EXPECT_EQ(data().lights[before + 1].posDir[0], -127.0f);
    EXPECT_EQ(data().lights[before + 2].col[2], 0.4f);
    // A vertex names its lights by first entry and count, with the ambient light included in the
    // count.
    EXPECT_EQ(data().lightIndices[0], before);
    EXPECT_EQ(data().lightCounts[0], 3);
    EXPECT_TRUE(state.dirtyMask.test(State::LightsBit));

    vertices({vertex(1, 0, 0)}, 1);
    EXPECT_EQ(data().lights.size(), before + 3) << "unchanged lights are not recorded again";
    EXPECT_EQ(data().lightCounts[1], 3);
    // The recorded lights remain, but a vertex loaded with lighting off refers to none of them.
    rsp.clearGeometryMode(gLighting);
    vertices({vertex(2, 0, 0)}, 2);
    EXPECT_EQ(data().lightCounts[2], 0);
}

TEST_F(RSPVerticesTest, PointLightsCarryTheirPositionUnderPointLightingMicrocodes) {
    // The GBI is switched before the light is set, and the geometry mode below also turns point
    // lighting on.
    rsp.setGBI(testing::f3dex2GBI(true));
    identityTransforms();
    N64Light point{.color = {255, 255, 255}, .kc = 8, .kl = 2, .position = {-300, 40, 1000}, .kq = 3, .point = true};
    testing::writeN64Light(rdram(), lightAddress, point);
    rsp.setLight(0, lightAddress);
    rsp.setLightCount(1);
    rsp.setGeometryMode(gLighting | gPointLighting);
    const std::size_t before = data().lights.size();
    vertices({vertex(0, 0, 0)}, 0);
    const RSPLight& light = data().lights[before];
    // Values such as -300 and 1000 do not fit a signed byte, so they have to come from the light's
    // position and not from a byte direction.
    EXPECT_EQ(light.posDir[0], -300.0f);
    EXPECT_EQ(light.posDir[2], 1000.0f);
    EXPECT_EQ(light.kc, 8u);
    EXPECT_EQ(light.kl, 2u);
    EXPECT_EQ(light.kq, 3u);
}

TEST_F(RSPVerticesTest, TheLightLoopStopsAtTheEighthRecord) {
    identityTransforms();
    // With the ambient light this asks for 256 records. The load stops at eight, and the count
    // stored with the vertex has to match what was written.
    rsp.setLightCount(255);
    rsp.setGeometryMode(gLighting);
    const std::size_t before = data().lights.size();
    vertices({vertex(0, 0, 0)}, 0);
    EXPECT_EQ(data().lights.size(), before + 8);
    EXPECT_EQ(data().lightCounts[0], 8);
}

TEST_F(RSPVerticesTest, FogAndLookAtAreRecordedOncePerChange) {
    identityTransforms();
    // The multiplier is a signed 16-bit value: the 0x10000 bit is dropped and 0xFF00 reads as
    // -256.
    rsp.setFog(0x10000 | 0xFF00, 0x0100);
    rsp.setGeometryMode(gFog | gLighting | gTextureGen | gTextureGenLinear);
    const float x[3] = {1, 0, 0};
    const float y[3] = {0, 1, 0};
    rsp.setLookAtVectors(x, y);
    rsp.setTexture(0, 0, 1, 0x0F80, 0x07C0);
    const std::size_t fogs = data().fogs.size();
    const std::size_t lookAts = data().lookAts.size();
    vertices({vertex(0, 0, 0)}, 0);
    vertices({vertex(0, 0, 0)}, 1);
    ASSERT_EQ(data().fogs.size(), fogs + 1);
    EXPECT_EQ(data().fogs.back().mul, -256.0f);
    EXPECT_EQ(data().fogs.back().offset, 256.0f);
    // Fog indices count from one: the new entry sits at position fogs and the vertex stores fogs +
    // 1.
    EXPECT_EQ(data().fogIndices[1], fogs + 1);
    ASSERT_EQ(data().lookAts.size(), lookAts + 1);
    EXPECT_EQ(data().lookAts.back().y[1], 1.0f);
    // The look-at entry is shifted left by two to make room for two flag bits, both set here
    // because texture generation and its linear form are on. Entry 3, for example, would be stored
    // as 12 + 3 = 15.
    EXPECT_EQ(data().lookAtIndices[1], (lookAts << 2) | 2 | 1);
    // Texture generation hands the scales on as they are.
    EXPECT_EQ(data().texcoords[1], (float2{3968.0f, 1984.0f}));

    rsp.setFog(1, 2);
    rsp.clearGeometryMode(gTextureGen);
    vertices({vertex(0, 0, 0)}, 2);
    EXPECT_EQ(data().fogs.size(), fogs + 2);
    EXPECT_EQ(data().fogIndices[2], fogs + 2);
    // The linear bit is still set, but without gTextureGen the whole value is 0, index included.
    EXPECT_EQ(data().lookAtIndices[2], 0);
}

TEST_F(RSPVerticesTest, LoadsThatLeaveTheBufferAreIgnored) {
    identityTransforms();
    std::vector<N64Vertex> ten(10, vertex(1, 2, 3));
    // Slots 250 to 259 would pass the last slot, 255, and the load is dropped whole instead of
    // being cut to six vertices. From 246, ten vertices end exactly at slot 255 and are accepted.
    vertices(ten, 250);
    EXPECT_EQ(data().vertexCount(), 0u);
    vertices(ten, 246);
    EXPECT_EQ(data().vertexCount(), 10u);
    EXPECT_EQ(rsp.vertexIndices[246], 0u);
    EXPECT_EQ(rsp.vertexIndices[255], 9u);
    rsp.loadVertices(vertexAddress, 1, 256);
    EXPECT_EQ(data().vertexCount(), 10u);
    // The 16 bytes past the window's last 8 are not read.
    rsp.loadVertices(0x00FFFFF8, 1, 0);
    EXPECT_EQ(data().vertexCount(), 10u);
}

TEST_F(RSPVerticesTest, AnEmptyLoadStillRecordsPendingState) {
    identityTransforms();
    const std::size_t transforms = data().worldTransforms.size();
    // The matrices from identityTransforms() are still pending. A count of zero must not return
    // before they are recorded, even though no vertex refers to them.
    rsp.processVertices(0, 0);
    EXPECT_EQ(data().worldTransforms.size(), transforms + 1);
    EXPECT_EQ(pair().projectionCount, 1u);
    EXPECT_EQ(data().vertexCount(), 0u);
}

TEST_F(RSPVerticesTest, IndexedColorVerticesReadTheirColourTable) {
    identityTransforms();
    // Colour table with a word at offset 4.
    rdram().writeWord(0x240004, 0x11223344);
    rsp.setVertexColorBase(0x240000);
    // One 12-byte record at a word-but-not-8-byte boundary: x, y, z, a byte, index 4, s, t.
    const std::uint32_t record = 0x250004;
    rdram().writeHalf(record, 5);
    rdram().writeHalf(record + 2, static_cast<std::uint16_t>(-6));
    rdram().writeHalf(record + 4, 7);
    // The index is a byte offset into the colour table, so 4 picks the word at 0x240004; counted
    // in whole colours it would point to 0x240010.
    rdram().writeByte(record + 7, 4);
    rdram().writeHalf(record + 8, 32);
    rdram().writeHalf(record + 10, 64);
    rsp.setTexture(0, 0, 1, 0xFFFF, 0xFFFF);
    rsp.loadIndexedColorVertices(record, 1, 9);
    ASSERT_EQ(data().vertexCount(), 1u);
    EXPECT_EQ(data().positions[0], (DrawData::Short3{5, -6, 7}));
    EXPECT_EQ(data().colors[0], (DrawData::Byte4{0x11, 0x22, 0x33, 0x44}));
    // Scale 0xFFFF is just under 1, so s 32 / 32 comes out near 0.99998 and needs a tolerance.
    EXPECT_NEAR(data().texcoords[0].x, 1.0f, 1e-4f);
}

TEST_F(RSPVerticesTest, VelocityVerticesRecordTheirMovement) {
    identityTransforms();
    const std::uint32_t record = 0x260000;
    testing::writeN64Vertices(rdram(), record, {vertex(10, 20, 30)});
    // A second position follows the 16-byte vertex, and the movement is the vertex position minus
    // it: 10 - 4 = 6 and 20 - 25 = -5.
    rdram().writeHalf(record + 16, 4);
    rdram().writeHalf(record + 18, 25);
    rdram().writeHalf(record + 20, static_cast<std::uint16_t>(-32768));
    rsp.loadVerticesWithVelocity(record, 1, 0);
    ASSERT_EQ(data().vertexCount(), 1u);
    ASSERT_EQ(data().velocities.size(), 1u);
    // 30 - (-32768) wraps in 16 bits.
    EXPECT_EQ(data().velocities[0], (DrawData::Short3{6, -5, static_cast<std::int16_t>(32798)}));
    EXPECT_EQ(data().positions[0], (DrawData::Short3{10, 20, 30}));
}

TEST_F(RSPVerticesTest, MatrixGroupsAreRecordedWithTheirTransformsAndEditedByAddress) {
    identityTransforms();
    MatrixGroup editable;
    editable.id = 5;
    editable.editable = 1;
    rsp.setMatrixGroup(editable, true, false);
    vertices({vertex(0, 0, 0)}, 0);
    const std::uint32_t recorded = rsp.transformGroups.recorded;
    // Stops the test before the index is used below if the load recorded no group.
    ASSERT_LT(recorded, data().matrixGroups.size());
    EXPECT_EQ(data().matrixGroups[recorded], editable);
    EXPECT_EQ(data().worldTransformGroups.back(), recorded);

    MatrixGroup attributes;
    attributes.id = 99;
    attributes.position = MatrixGroup::modeOff;
    attributes.editable = 1;
    // The edit finds the group through the address its matrix was loaded from, and changes the
    // copy already recorded in the workload. Id 99 must not replace 5, while the position mode is
    // taken over.
    rsp.editMatrixGroups(matrixAddress, false, attributes);
    EXPECT_EQ(data().matrixGroups[recorded].id, 5u) << "the id stays";
    EXPECT_EQ(data().matrixGroups[recorded].position, MatrixGroup::modeOff);

    // A group that is not editable keeps its attributes.
    data().matrixGroups[recorded].editable = 0;
    attributes.position = MatrixGroup::modeOn;
    rsp.editMatrixGroups(matrixAddress, false, attributes);
    EXPECT_EQ(data().matrixGroups[recorded].position, MatrixGroup::modeOff);
}

} // namespace
} // namespace Vaelo
