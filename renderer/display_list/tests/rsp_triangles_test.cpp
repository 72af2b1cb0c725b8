/*
 * Drives triangle recording, vertex modification, depth branches and vertex tests on a State with
 * emulated RDRAM. A vertex load fills slots, and rsp.vertexIndices maps each slot to an entry in
 * the workload's vertex arrays. Drawing appends those entries to faceIndices and widens the areas
 * of the open framebuffer pair. Vertex x and y are pixels under the identity transforms, while the
 * areas are in quarter pixels.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rsp_test_support.h"

namespace Vaelo {
namespace {

using testing::cullBack;
using testing::cullBoth;
using testing::cullFront;
using testing::mtxLoad;
using testing::mtxProjection;
using testing::N64Vertex;
using testing::Rows;
using testing::RSPFixture;
using testing::vertex;

// Counter-clockwise on screen (y down): d of the triangle test is positive.
const std::vector<N64Vertex> frontFacing = {vertex(10, 10, 0), vertex(10, 30, 0), vertex(40, 10, 0)};

class RSPTrianglesTest : public ::testing::Test, public RSPFixture {
protected:
    // The transforms have to be in place before a test loads vertices, because the load computes
    // the screen positions. Clearing all mode bits leaves culling off until a test asks for it.
    RSPTrianglesTest() {
        identityTransforms();
        rsp.clearGeometryMode(0xFFFFFFFF);
        state.rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
    }

    const std::vector<std::uint32_t>& faces() { return data().faceIndices; }
};

TEST_F(RSPTrianglesTest, AreasAreTheCornersBoundsInsideTheScissor) {
    // The corner at x 400 is 1600 in quarter pixels and is cut at the scissor's 1280; y runs from
    // 10 x 4 = 40 to 30 x 4 = 120.
    vertices({vertex(10, 10, 0), vertex(10, 30, 0), vertex(400, 10, 0)}, 0);
    // With 0x20 set the depth-written area grows along with the drawn one; the second half of the
    // test sets 0 and that area stays null.
    rsp.setOtherMode(0, 0x20);
    rsp.drawTriangle(0, 1, 2);
    EXPECT_EQ(faces(), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(state.call.triangleCount, 1u);
    EXPECT_EQ(pair().drawnRect, FixedRect(40, 40, 1280, 120));
    EXPECT_EQ(pair().depthWrittenRect, pair().drawnRect);
    EXPECT_EQ(pair().scissorUnion, FixedRect(0, 0, 1280, 960));
    EXPECT_TRUE(rsp.usedVertices.test(0));
    EXPECT_EQ(state.call.minModelMatrix, data().worldIndices[0]);
    EXPECT_EQ(state.call.maxModelMatrix, data().worldIndices[0]);

    // Fractional corners: truncated down, rounded up to the next pixel.
    rsp.setOtherMode(0, 0);
    constexpr Rows half = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    matrix(half, mtxLoad, 4);
    vertices({vertex(-3, 3, 0), vertex(3, 5, 0), vertex(5, 3, 0)}, 3);
    // Areas accumulate over the triangles of a pair, so both are emptied to show the next triangle
    // alone.
    pair().drawnRect = FixedRect();
    pair().depthWrittenRect = FixedRect();
    rsp.drawTriangle(3, 4, 5);
    // Halved, x runs from -1.5 to 2.5 and y from 1.5 to 2.5. The left edge is cut to 0, the top is
    // 1.5 x 4 = 6, and the far edges at 10 round up to the pixel boundary at 12.
    EXPECT_EQ(pair().drawnRect, FixedRect(0, 6, 12, 12));
    EXPECT_TRUE(pair().depthWrittenRect.isNull());
    EXPECT_EQ(state.call.maxModelMatrix, data().worldIndices[3]);
}

TEST_F(RSPTrianglesTest, CullingDropsRecordsOrReverses) {
    vertices(frontFacing, 0);
    // The same corners with two of them swapped, which makes this a back face.
    vertices({vertex(10, 10, 0), vertex(40, 10, 0), vertex(10, 30, 0)}, 3);

    rsp.setGeometryMode(cullBoth);
    rsp.drawTriangle(0, 1, 2);
    EXPECT_TRUE(faces().empty()) << "every cull bit set: dropped";
    EXPECT_EQ(state.call.triangleCount, 0u);

    rsp.clearGeometryMode(cullBoth);
    rsp.setGeometryMode(cullBack);
    rsp.drawTriangle(3, 4, 5);
    EXPECT_EQ(faces().size(), 3u) << "a back face is recorded";
    EXPECT_EQ(state.call.triangleCount, 1u);
    EXPECT_TRUE(pair().drawnRect.isNull()) << "but widens no area";

    rsp.clearGeometryMode(cullBack);
    rsp.setGeometryMode(cullFront);
    // Reversed, the front face is the culled back face and the back face is drawn.
    rsp.drawTriangle(0, 1, 2);
    EXPECT_TRUE(pair().drawnRect.isNull());
    rsp.drawTriangle(3, 4, 5);
    // The first three indices belong to the back face recorded under cullBack, so they are
    // skipped. Under cullFront the corners are stored in reverse order, for the culled face as
    // well.
    EXPECT_EQ(std::vector<std::uint32_t>(faces().begin() + 3, faces().end()),
              (std::vector<std::uint32_t>{2, 1, 0, 5, 4, 3}));
    EXPECT_EQ(pair().drawnRect, FixedRect(40, 40, 160, 120));
}

TEST_F(RSPTrianglesTest, ModifyingAUsedVertexAppendsACopy) {
    vertices(frontFacing, 0);
    rsp.modifyVertex(1, 0x10, 0x11223344);
    EXPECT_EQ(data().vertexCount(), 3u) << "an unused vertex is changed in place";
    EXPECT_EQ(data().colors[1], (DrawData::Byte4{0x11, 0x22, 0x33, 0x44}));

    rsp.drawTriangle(0, 1, 2);
    // Drawing marked slot 1 as used. Changing entry 1 in place would now alter a recorded
    // triangle, so the vertex is copied to entry 3 and the slot is pointed there.
    rsp.modifyVertex(1, 0x10, 0xAABBCCDD);
    ASSERT_EQ(data().vertexCount(), 4u);
    EXPECT_EQ(rsp.vertexIndices[1], 3u);
    // No triangle refers to the copy yet, so the modifications below write to entry 3 directly and
    // the count stays at 4.
    EXPECT_FALSE(rsp.usedVertices.test(1));
    EXPECT_EQ(data().colors[1], (DrawData::Byte4{0x11, 0x22, 0x33, 0x44})) << "the drawn triangle keeps its vertex";
    EXPECT_EQ(data().colors[3], (DrawData::Byte4{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(data().positions[3], data().positions[1]);
    EXPECT_EQ(data().screenPositions[3], data().screenPositions[1]);
    EXPECT_EQ(data().velocities.size(), 4u);

    // Two signed halves with five fraction bits: 0x0040 is 64 / 32 = 2.0 and 0xFFE0 is -32 / 32 =
    // -1.0.
    rsp.modifyVertex(1, 0x14, 0x0040FFE0);
    EXPECT_EQ(data().texcoords[3], (float2{2.0f, -1.0f}));
    // Screen x and y have two fraction bits: 16 / 4 = 4.0 and -8 / 4 = -2.0.
    rsp.modifyVertex(1, 0x18, 0x0010FFF8);
    EXPECT_EQ(data().screenPositions[3].x, 4.0f);
    EXPECT_EQ(data().screenPositions[3].y, -2.0f);
    rsp.modifyVertex(1, 0x1C, 0x00018000);
    EXPECT_EQ(data().screenPositions[3].z, 1.5f);
    // Screen changes are also logged with their raw value. The target is twice the entry, plus one
    // for z: 3 x 2 = 6 for x and y, and 7 for z.
    ASSERT_EQ(data().modifyPositions.size(), 2u);
    EXPECT_EQ(data().modifyPositions[0].target, 6u);
    EXPECT_EQ(data().modifyPositions[1].target, 7u);
    EXPECT_EQ(data().modifyPositions[1].value, 0x00018000u);

    rsp.modifyVertex(1, 0x12, 0);
    rsp.modifyVertex(1, 0x20, 0);
    EXPECT_EQ(data().vertexCount(), 4u);
}

TEST_F(RSPTrianglesTest, DepthBranchesCompareTheVertex) {
    // Screen z of the vertex: 0.25 (x 1024 = 256); clip w: 1.
    vertices({vertex(0, 0, 0)}, 7);
    // Slot 7 maps to entry 0, so the branch has to go through vertexIndices to find this depth.
    data().screenPositions[0].z = 0.25f;
    rdram().writeWord(0x270000, 0xDF000000);
    const auto branchTaken = [&](bool w, std::uint32_t value) {
        DisplayList here{};
        DisplayList* command = &here;
        if (w) {
            rsp.branchW(0x270000, 7, value, &command);
        } else {
            rsp.branchZ(0x270000, 7, value, &command);
        }
        if (command == &here) {
            return false;
        }
        // A taken branch leaves the pointer one command before its target, so that stepping
        // forward by one lands on it.
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(command + 1), state.rdram + 0x270000);
        return true;
    };
    // value x 2^-16 against 256.
    EXPECT_TRUE(branchTaken(false, 257u << 16));
    // The comparison is strict: 256 against 256 does not branch, and neither does w 1 against 1
    // below.
    EXPECT_FALSE(branchTaken(false, 256u << 16));
    EXPECT_TRUE(branchTaken(true, 2));
    EXPECT_FALSE(branchTaken(true, 1));

    // Neither depth 256 nor w 1 is below 0, so with value 0 the force alone takes the branch. The
    // RSP flag and the enhancement setting each suffice.
    rsp.setForceBranch(true);
    EXPECT_TRUE(branchTaken(false, 0));
    EXPECT_TRUE(branchTaken(true, 0));
    rsp.setForceBranch(false);
    harness->enhancementConfig.f3dexForceBranch = true;
    EXPECT_TRUE(branchTaken(false, 0));

    // A taken branch out of RDRAM ends the list instead.
    state.setDirectAddressing(true);
    DisplayList here{};
    DisplayList* command = &here;
    // The enhancement setting is still on, so value 0 gets as far as the address check.
    rsp.branchZ(0x81000000, 7, 0, &command);
    EXPECT_EQ(command, nullptr);
}

TEST_F(RSPTrianglesTest, CornersTheWorkloadDoesNotHoldAreDropped) {
    vertices(frontFacing, 0);
    // Slot 300 lies past the last slot, 255, and index 3 on the next line is one past the three
    // vertices held.
    rsp.drawTriangle(0, 1, 300);
    rsp.drawTriangleIndices(0, 1, 3, true);
    EXPECT_TRUE(faces().empty());

    // A slot loaded before the workload began maps past the vertices it holds.
    vertices({vertex(1, 1, 0)}, 10);
    // Slot 1 itself is valid, but it now names entry 50 of a workload that holds four, so the
    // mapped entry has to be checked as well.
    rsp.vertexIndices[1] = 50;
    rsp.drawTriangle(0, 1, 10);
    rsp.modifyVertex(1, 0x10, 0);
    rsp.modifyVertex(300, 0x10, 0);
    EXPECT_TRUE(faces().empty());
    EXPECT_EQ(data().vertexCount(), 4u);
    EXPECT_EQ(state.call.triangleCount, 0u);
    DisplayList here{};
    DisplayList* command = &here;
    // With branches forced, only the rejected vertex can keep the pointer where it is.
    rsp.setForceBranch(true);
    rsp.branchZ(0x270000, 1, 0, &command);
    rsp.branchW(0x270000, 300, 0, &command);
    EXPECT_EQ(command, &here);
}

TEST_F(RSPTrianglesTest, CornersWithoutAScreenPositionGrowNoArea) {
    // Clip w = z: a vertex at z 0 has w 0 and no finite screen position.
    constexpr Rows project = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}};
    matrix(project, mtxLoad | mtxProjection, 5);
    vertices({vertex(0, 0, 0), vertex(10, 10, 1), vertex(-10, 10, 1)}, 0);
    ASSERT_FALSE(std::isfinite(data().screenPositions[0].x));
    rsp.drawTriangle(0, 1, 2);
    EXPECT_EQ(state.call.triangleCount, 1u);
    // Only the two finite corners, (10, 10) and (-10, 10), count: x -40 is cut to 0 and both y
    // values are 40. Treating the first corner as (0, 0) would have pulled the top up to 0.
    EXPECT_EQ(pair().drawnRect, FixedRect(0, 40, 40, 40));
    // All three corners at w 0.
    vertices({vertex(0, 0, 0), vertex(0, 0, 0), vertex(0, 0, 0)}, 3);
    pair().drawnRect = FixedRect();
    rsp.drawTriangle(3, 4, 5);
    EXPECT_TRUE(pair().drawnRect.isNull());
}

TEST_F(RSPTrianglesTest, VertexTestsDrawTheVertexAlone) {
    vertices(frontFacing, 0);
    rsp.vertexTestZ(2);
    // The single vertex is stored as a triangle whose three corners are the same entry.
    EXPECT_EQ(faces(), (std::vector<std::uint32_t>{2, 2, 2}));
    EXPECT_EQ(rsp.vertexTestIndex, 2u);
    EXPECT_EQ(rsp.vertexTestMode, 0);
    rsp.endVertexTestZ();
    EXPECT_EQ(faces().size(), 6u);
    EXPECT_TRUE(state.dirtyMask.test(State::VertexTestBit));
}

} // namespace
} // namespace Vaelo
