/*
 * Drives the RSP state through its setters and checks the stacks, masks and flags that result:
 * matrices, viewports, segments, lights, modes and matrix groups. Matrices use row vectors, with
 * translation in the last row, so a newly multiplied matrix goes on the left. Setters raise flags
 * such as mvpChanged and projectionChanged, and computeMVP() clears mvpChanged once the product is
 * up to date. Several tests zero a flag by hand first, so that the next check shows whether that
 * one step raised it.
 */
#include <gtest/gtest.h>

#include "rsp_test_support.h"
#include "vaelo/vector_math.h"

namespace Vaelo {
namespace {

using testing::mtxLoad;
using testing::mtxProjection;
using testing::mtxPush;
using testing::Rows;
using testing::RSPFixture;

float4x4 toMatrix(const Rows& m) {
    float4x4 out;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            out(i, j) = m[i][j];
        }
    }
    return out;
}

// For results that pass through s15.16 rounding and the view split, where exact equality would be
// too strict.
void expectNear(const float4x4& actual, const float4x4& expected, float tolerance) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << "element " << i << ", " << j;
        }
    }
}

// The last column is (0, 0, 0, 1), which makes this matrix and the next one affine; the
// perspective's last column is (0, 0, -1, 0). The projection tests depend on that difference. The
// entries are exact in s15.16, so loaded copies can be compared with ==.
constexpr Rows scale2 = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
constexpr Rows move = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {3, -4, 5.5f, 1}};
// s15.16-exact perspective: w = -z.
constexpr Rows perspective = {{1.5f, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -1, -1}, {0, 0, -8, 0}};

class RSPMatricesTest : public ::testing::Test, public RSPFixture {};

TEST_F(RSPMatricesTest, ModelViewLoadMultiplyPushAndPop) {
    matrix(move, mtxLoad);
    // Push without load copies the top and multiplies the copy. The opposite order would scale the
    // offset as well, giving (6, -8, 11) in the last row. The third argument selects a matrix
    // slot, 64 bytes apart.
    matrix(scale2, mtxPush, 1);
    // Multiply: the new matrix applies first (scale, then move).
    const float4x4 product = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {3, -4, 5.5f, 1}}};
    EXPECT_EQ(rsp.modelViewDepth, 2);
    EXPECT_EQ(rsp.modelView(), product);
    EXPECT_EQ(rsp.modelViewStack[0], toMatrix(move));
    EXPECT_EQ(rsp.modelViewSegmentedAddresses[1], matrixAddress + 64);
    EXPECT_EQ(rsp.modelViewPhysicalAddresses[0], matrixAddress);
    EXPECT_EQ(rsp.mvpChanged, 1);

    matrix(perspective, mtxLoad | mtxProjection, 2);
    rsp.computeMVP();
    // (2, 0, 0 | 3, -4, 5.5) x perspective.
    const float4x4 mvp = {{{3, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, -2, -2}, {4.5f, -8, -13.5f, -5.5f}}};
    // The last row is 3 x 1.5 = 4.5, -4 x 2 = -8, 5.5 x -1 - 8 = -13.5 and 5.5 x -1 = -5.5.
    EXPECT_EQ(rsp.modelViewProjection, mvp);
    EXPECT_EQ(rsp.mvpChanged, 0);

    // Only one level can be popped from depth 2; the larger count stops at depth 1, since the
    // bottom matrix has to stay.
    rsp.popMatrices(3);
    EXPECT_EQ(rsp.modelViewDepth, 1);
    EXPECT_EQ(rsp.modelView(), toMatrix(move));
    EXPECT_EQ(rsp.mvpChanged, 1);
    rsp.mvpChanged = 0;
    rsp.popMatrices(1);
    EXPECT_EQ(rsp.mvpChanged, 0) << "a pop at depth 1 changes nothing";
}

TEST_F(RSPMatricesTest, PushOnAFullModelViewStackWorksOnTheTop) {
    matrix(move, mtxLoad);
    // The stack starts at depth 1, so 31 pushes fill it and the other 9 must not go past the last
    // level, index 31.
    for (int i = 0; i < 40; i++) {
        matrix(move, mtxLoad | mtxPush);
    }
    EXPECT_EQ(rsp.modelViewDepth, 32);
    matrix(scale2, mtxPush, 1);
    EXPECT_EQ(rsp.modelViewDepth, 32);
    // The multiply still took place, on the top entry itself: scale 2 from the new matrix, offset
    // 3 from the old one.
    EXPECT_EQ(rsp.modelView()(0, 0), 2.0f);
    EXPECT_EQ(rsp.modelView()(3, 0), 3.0f);
    EXPECT_EQ(rsp.modelViewPhysicalAddresses[31], matrixAddress + 64);
}

TEST_F(RSPMatricesTest, ProjectionLoadsSplitOnlyCombinedViewProjections) {
    // w = 0 (perspective) and w = 1 (orthographic): nothing to split.
    matrix(perspective, mtxLoad | mtxProjection);
    EXPECT_EQ(rsp.viewStack[0], float4x4::identity());
    EXPECT_EQ(rsp.projectionStack[0], toMatrix(perspective));
    EXPECT_EQ(rsp.mergedProjectionStack[0], toMatrix(perspective));
    // Type 1 is a perspective projection, and type 2, below, an orthographic one.
    EXPECT_EQ(rsp.projectionType(), 1u);
    matrix(scale2, mtxLoad | mtxProjection);
    EXPECT_EQ(rsp.viewStack[0], float4x4::identity());
    EXPECT_EQ(rsp.projectionType(), 2u);
    EXPECT_EQ(rsp.projectionChanged, 1);
    EXPECT_EQ(rsp.projectionPhysicalAddresses[0], matrixAddress);

    // A turned camera 0.5 units back, times a perspective: element (3, 3) is 0.5.
    float4x4 camera = toMatrix4x4(rotationMatrixY(0.5f));
    // Element (3, 3) of the product is this offset times the perspective's -1: -0.5 x -1 = 0.5.
    // Being neither 0 nor 1, it marks the matrix as a combined view and projection.
    camera(3, 2) = -0.5f;
    const float4x4 combined = mul(camera, toMatrix(perspective));
    ASSERT_NEAR(combined(3, 3), 0.5f, 1e-6f);
    Rows rows;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            rows[i][j] = combined(i, j);
        }
    }
    matrix(rows, mtxLoad | mtxProjection, 1);
    EXPECT_NE(rsp.viewStack[0], float4x4::identity());
    // The two parts must multiply back to the matrix that was loaded, and the view part must be
    // the camera itself.
    expectNear(mul(rsp.viewStack[0], rsp.projectionStack[0]), rsp.mergedProjectionStack[0], 1e-3f);
    expectNear(rsp.viewStack[0], camera, 1e-3f);
}

TEST_F(RSPMatricesTest, ProjectionMultipliesGoToTheViewWhenAffine) {
    matrix(perspective, mtxLoad | mtxProjection);
    // An affine matrix moves the camera, so it goes into the view and leaves the projection alone;
    // the merged matrix takes it in either case.
    matrix(move, mtxProjection, 1);
    EXPECT_EQ(rsp.viewStack[0], toMatrix(move));
    EXPECT_EQ(rsp.projectionStack[0], toMatrix(perspective));
    EXPECT_EQ(rsp.mergedProjectionStack[0], mul(toMatrix(move), toMatrix(perspective)));
    // Not affine: the perspective estimate takes it.
    matrix(perspective, mtxProjection, 2);
    EXPECT_EQ(rsp.projectionStack[0], mul(toMatrix(perspective), toMatrix(perspective)));
    EXPECT_EQ(rsp.projectionSegmentedAddresses[0], matrixAddress + 128);

    rsp.pushProjectionMatrix();
    EXPECT_EQ(rsp.projectionDepth, 2);
    EXPECT_EQ(rsp.mergedProjectionStack[1], rsp.mergedProjectionStack[0]);
    // Set by hand so that the check below shows that popping discards a cached inverse. The second
    // pop finds depth 1 and must leave it there.
    rsp.inverseValid = 1;
    rsp.popProjectionMatrix();
    rsp.popProjectionMatrix();
    EXPECT_EQ(rsp.projectionDepth, 1);
    EXPECT_EQ(rsp.inverseValid, 0);
}

TEST_F(RSPMatricesTest, InsertMatrixWritesWordsOfTheThreeMatrices) {
    // Each word holds two neighbouring 16-bit elements. Offset 4 is element 4 / 2 = 2, so the word
    // covers (0, 2) and (0, 3). Offsets below 0x20 write the integer halves, and those from 0x20
    // the fractions, each leaving the other half as it was.
    rsp.insertMatrix(0x0004, 0x00010002);
    EXPECT_EQ(rsp.modelViewProjection(0, 2), 1.0f);
    EXPECT_EQ(rsp.modelViewProjection(0, 3), 2.0f);
    EXPECT_EQ(rsp.mvpForced, 1);
    // Fractions of the same elements: 0x8000 = 0.5, 0x4000 = 0.25.
    rsp.insertMatrix(0x0024, 0x80004000);
    EXPECT_EQ(rsp.modelViewProjection(0, 2), 1.5f);
    EXPECT_EQ(rsp.modelViewProjection(0, 3), 2.25f);

    // The model-view matrix starts at 0xFF80: 0x18 / 2 = 12 is element (3, 0). Integer halves are
    // signed, so 0xFFFF gives -1. The merged projection starts at 0xFFC0 and has its own changed
    // flag.
    rsp.insertMatrix(0xFF80 + 0x18, 0x0007FFFF);
    EXPECT_EQ(rsp.modelView()(3, 0), 7.0f);
    EXPECT_EQ(rsp.modelView()(3, 1), -1.0f);
    EXPECT_EQ(rsp.projectionChanged, 0);
    rsp.insertMatrix(0xFFC0, 0x00030000);
    EXPECT_EQ(rsp.mergedProjection()(0, 0), 3.0f);
    EXPECT_EQ(rsp.projectionChanged, 1);

    // Offsets inside a word would reach a fifth column; offsets past the three matrices name
    // nothing.
    const float4x4 mvp = rsp.modelViewProjection;
    const float4x4 modelView = rsp.modelView();
    // The first three offsets lie in the middle of a word; 0x0040 is just past the first matrix,
    // and 0xFF7C is the word just before the model-view matrix.
    for (const std::uint32_t offset : {0x0006u, 0x0002u, 0xFFBEu, 0x0040u, 0xFF7Cu}) {
        rsp.insertMatrix(offset, 0x12345678);
        EXPECT_EQ(rsp.modelViewProjection, mvp) << std::hex << offset;
        EXPECT_EQ(rsp.modelView(), modelView) << std::hex << offset;
    }
}

TEST_F(RSPMatricesTest, MatricesOutsideRDRAMAreSkipped) {
    matrix(move, mtxLoad);
    rsp.mvpChanged = 0;
    // The last 8 bytes of the 16 MiB window: the matrix would run past it.
    rsp.matrix(0x00FFFFF8, mtxLoad);
    // A forced matrix has the same limit. Neither call may raise its flag for a matrix that it did
    // not read.
    rsp.forceMatrix(0x00FFFFF8);
    EXPECT_EQ(rsp.modelView(), toMatrix(move));
    EXPECT_EQ(rsp.mvpChanged, 0);
    EXPECT_EQ(rsp.mvpForced, 0);
}

TEST_F(RSPMatricesTest, ViewportsAreAlignedToTheColourImage) {
    // Scale comes first, then translation. X and y are in quarter pixels, so 640 / 4 = 160 and
    // -480 / 4 = -120; z is divided by 1024.
    viewport({640, -480, 511}, {640, 480, 511});
    const RSPViewport& top = rsp.viewport();
    EXPECT_EQ(top.scale[0], 160.0f);
    EXPECT_EQ(top.scale[1], -120.0f);
    EXPECT_FLOAT_EQ(top.scale[2], 511.0f / 1024.0f);
    EXPECT_EQ(top.translate[0], 160.0f);
    EXPECT_EQ(top.translate[1], 120.0f);
    EXPECT_EQ(rsp.viewportChanged, 1);

    // Origin 512 of a 320-wide image: 640 quarter pixels, half the width.
    rsp.setViewportAlignment(512, 8, -4);
    rsp.setViewport(viewportAddress);
    // The offsets are quarter pixels too: 8 / 4 = 2 is added to x, and -4 / 4 = -1 takes y from
    // 120 to 119.
    EXPECT_EQ(rsp.viewport().translate[0], 160.0f + 160.0f + 2.0f);
    EXPECT_EQ(rsp.viewport().translate[1], 119.0f);
    EXPECT_EQ(rsp.currentViewportOrigin, 512);

    rsp.pushViewport();
    // noOrigin with zero offsets loads the bare viewport whatever alignment was set before, so x
    // is 160 again. The pop then brings back 160 + 160 + 2 = 322.
    rsp.setViewportAligned(viewportAddress, RSP::noOrigin, 0, 0);
    EXPECT_EQ(rsp.viewport().translate[0], 160.0f);
    rsp.viewportChanged = 0;
    rsp.popViewport();
    EXPECT_EQ(rsp.viewport().translate[0], 322.0f);
    EXPECT_EQ(rsp.viewportChanged, 1);
}

TEST_F(RSPMatricesTest, SegmentsAndAddressMasks) {
    // The index is cut to four bits, so 0x13 sets segment 3.
    rsp.setSegment(0x13, 0x00100000);
    EXPECT_EQ(rsp.segments[3], 0x00100000u);
    EXPECT_EQ(rsp.fromSegmented(0x03000124), 0x00100124u);
    EXPECT_EQ(rsp.fromSegmented(0xF3000124), 0x00100124u) << "segment indices have 4 bits";
    // This mask clears the low three bits, 0x12C to 0x128, while the next one clears two, 0x12E to
    // 0x12C.
    EXPECT_EQ(rsp.fromSegmentedMasked(0x0300012C), 0x00100128u);
    EXPECT_EQ(rsp.fromSegmentedMasked4(0x0300012E), 0x0010012Cu);
    EXPECT_EQ(rsp.fromSegmentedMasked(0x80123457), 0x00123450u);
    // With direct addressing no segment is added. The masked form then drops the top byte but
    // keeps the low bits, so 0x57 stays where segmented addressing gave 0x50.
    state.setDirectAddressing(true);
    EXPECT_EQ(rsp.fromSegmented(0x80123457), 0x80123457u);
    EXPECT_EQ(rsp.fromSegmentedMasked(0x80123457), 0x00123457u);
}

TEST_F(RSPMatricesTest, LightsBeyondTheEightRecordsAreIgnored) {
    testing::N64Light light;
    light.color[0] = 0xFF;
    testing::writeN64Light(rdram(), lightAddress, light);
    // Index 8 is the first past the end. The flag must stay 0, since no record was written.
    rsp.setLight(8, lightAddress);
    rsp.setLight(255, lightAddress);
    rsp.setLightColor(9, 0xFFFFFFFF);
    EXPECT_EQ(rsp.lightsChanged, 0);
    rsp.setLight(7, lightAddress);
    // Bytes are stored swapped within each 32-bit word, so byte n of the light is found at n ^ 3.
    EXPECT_EQ(rsp.lights[7][0 ^ 3], 0xFF);
    rsp.setLightColor(7, 0x11223344);
    EXPECT_EQ(rsp.lights[7][0 ^ 3], 0x11);
    // Byte 7 ends the second word: the colour is written to both of the light's colour words.
    EXPECT_EQ(rsp.lights[7][7 ^ 3], 0x44);

    // The F3D count (w1 >> 5) - 1 of a zero word.
    rsp.setLightCount(0xFFFFFFFF);
    EXPECT_EQ(rsp.lightsCount, 7u);
    // High bits are dropped, not clamped: 0x102 gives 2, where clamping would give 7.
    rsp.setLightCount(0x102);
    EXPECT_EQ(rsp.lightsCount, 2u);
}

TEST_F(RSPMatricesTest, LookAtDirectionsAreNormalised) {
    testing::N64Light light;
    light.direction[0] = 3;
    light.direction[1] = -4;
    testing::writeN64Light(rdram(), lightAddress, light);
    rsp.lookAtChanged = 0;
    rsp.setLookAt(1, lightAddress);
    // (3, -4, 0) has length 5, so it becomes (0.6, -0.8, 0). Index 1 sets lookAtY and index 0
    // lookAtX.
    EXPECT_FLOAT_EQ(rsp.lookAtY.x, 0.6f);
    EXPECT_FLOAT_EQ(rsp.lookAtY.y, -0.8f);
    EXPECT_EQ(rsp.lookAtChanged, 1);
    // A zero direction has no length to divide by; the result must be zero, not NaN.
    testing::writeN64Light(rdram(), lightAddress, testing::N64Light{});
    rsp.setLookAt(0, lightAddress);
    EXPECT_EQ(rsp.lookAtX, float4{});
}

TEST_F(RSPMatricesTest, OtherModeMasksStayInsideTheWord) {
    rsp.setOtherMode(0xFFFFFFFF, 0xFFFFFFFF);
    // The arguments are width, shift and data. Width 32 must replace the whole word, a case that a
    // plain 32-bit shift by the width cannot express in C++.
    rsp.setOtherModeL(32, 0, 0x12345678);
    EXPECT_EQ(rsp.otherMode().L, 0x12345678u);
    EXPECT_EQ(state.rdp->otherModeL, 0x12345678u);
    // Bits 16 to 47 are asked for, and only 16 to 31 exist, so the low half survives. The shift of
    // 40 further down lies wholly outside the word and changes nothing.
    rsp.setOtherModeH(32, 16, 0);
    EXPECT_EQ(rsp.otherMode().H, 0x0000FFFFu);
    rsp.setOtherModeH(2, 20, 0x00300000);
    EXPECT_EQ(rsp.otherMode().H, 0x0030FFFFu);
    rsp.setOtherModeL(8, 40, 0);
    EXPECT_EQ(rsp.otherMode().L, 0x12345678u);

    rsp.pushOtherMode();
    rsp.setOtherMode(1, 2);
    // The pop must also pass the restored mode on to the RDP, which keeps its own copy.
    rsp.popOtherMode();
    EXPECT_EQ(state.rdp->otherModeH, 0x0030FFFFu);
}

TEST_F(RSPMatricesTest, GeometryModeStackAndDirtyBits) {
    state.dirtyMask = 0;
    rsp.setGeometryMode(0x5);
    rsp.clearGeometryMode(0x00800000);
    rsp.pushGeometryMode();
    // The first argument is the mask to keep and the second the bits to set: (0x5 & ~0x1) | 0x100
    // = 0x104.
    rsp.modifyGeometryMode(~0x1u, 0x100);
    EXPECT_EQ(rsp.geometryMode(), 0x104u);
    rsp.popGeometryMode();
    EXPECT_EQ(rsp.geometryMode(), 0x5u);
    EXPECT_EQ(state.dirtyMask, 1u << State::GeometryModeBit);
}

TEST_F(RSPMatricesTest, GBIConstantsAndNoN) {
    GBI f3d;
    // The flag values come from the active GBI, so setGBI() looks them up once and stores them as
    // masks. NoN starts from the GBI's flag and can be overridden afterwards.
    f3d.constants = {{GBIConstant::mtxProjection, 1},  {GBIConstant::mtxLoad, 2},
                     {GBIConstant::mtxPush, 4},        {GBIConstant::shadingSmooth, 0x200},
                     {GBIConstant::cullFront, 0x1000}, {GBIConstant::cullBoth, 0x3000}};
    f3d.flags[GBI::flagNoN] = 1;
    rsp.setGBI(f3d);
    EXPECT_EQ(rsp.cullBothMask, 0x3000u);
    EXPECT_EQ(rsp.cullFrontMask, 0x1000u);
    EXPECT_EQ(rsp.projectionMatrixFlag, 1u);
    EXPECT_EQ(rsp.loadMatrixFlag, 2u);
    EXPECT_EQ(rsp.pushMatrixFlag, 4u);
    EXPECT_EQ(rsp.smoothShadingMask, 0x200u);
    EXPECT_EQ(rsp.NoN, 1);
    rsp.setNoN(0);
    EXPECT_EQ(rsp.NoN, 0);
}

TEST_F(RSPMatricesTest, MatrixGroupsPushSetAndPop) {
    MatrixGroup group;
    group.id = 7;
    // The two booleans are push and projection. Pushing writes entry 1 and leaves entry 0; without
    // a push the top entry is replaced, so the projection count stays 1.
    rsp.setMatrixGroup(group, true, false);
    EXPECT_EQ(rsp.transformGroups.count, 2);
    EXPECT_EQ(rsp.transformGroups.entries[1].id, 7u);
    EXPECT_EQ(rsp.transformGroups.changed, 1);
    group.id = 8;
    rsp.setMatrixGroup(group, false, true);
    EXPECT_EQ(rsp.projectionGroups.count, 1);
    EXPECT_EQ(rsp.projectionGroups.entries[0].id, 8u);
    rsp.transformGroups.changed = 0;
    // As with matrices, popping too many stops at the last entry.
    rsp.popMatrixGroup(5, false);
    EXPECT_EQ(rsp.transformGroups.count, 1);
    EXPECT_EQ(rsp.transformGroups.changed, 1);
}

TEST_F(RSPMatricesTest, ProjectionAddressesStartAtZero) {
    // Levels that were never loaded must read as address 0, not as leftover memory.
    for (int level = 0; level < RSP::stackSize; level++) {
        EXPECT_EQ(rsp.projectionSegmentedAddresses[level], 0u);
        EXPECT_EQ(rsp.projectionPhysicalAddresses[level], 0u);
    }
}

} // namespace
} // namespace Vaelo
