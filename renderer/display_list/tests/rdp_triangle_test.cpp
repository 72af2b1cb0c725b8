/*
 * Encodes single triangles as raw RDP commands, runs them through the fixture and compares the
 * decoded vertices in the workload's draw data with the corners that went in. draw() sets the
 * colour image and the other mode before the triangle, and the tests then read the draw data, the
 * current call and the framebuffer pair. The cases differ in which attributes are encoded and in
 * whether the perspective bit is on.
 */
#include <gtest/gtest.h>

#include "rdp_test_support.h"

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace rdp_triangle {

using testing::DisplayListBuilder;
using testing::RDPFixture;
using testing::RDPNumbering;
using testing::TriangleOptions;
using testing::TriangleVertex;

// Bit 19 of the high other-mode word. It is separate from TriangleOptions::perspective, which
// concerns how the builder encodes the coordinates; a test may set one without the other.
constexpr std::uint32_t perspective = 1u << 19;

class RDPTriangleTest : public ::testing::Test, public RDPFixture {
protected:
    // The low word 0x20 turns on depth updates, which the check of depthWrittenRect relies on.
    void draw(const TriangleVertex (&v)[3], const TriangleOptions& options, std::uint32_t otherModeH) {
        DisplayListBuilder list(RDPNumbering::Raw);
        list.setColorImage(0, 2, 320, 0x100000).setOtherMode(otherModeH, 0x20).triangle(v, options);
        run(list, RDPNumbering::Raw);
    }

    static TriangleVertex corner(double x, double y) {
        TriangleVertex v;
        v.x = x;
        v.y = y;
        return v;
    }
};

TEST_F(RDPTriangleTest, ShadedTexturedDepthTriangleDecodesToItsCorners) {
    // Top (8, 8), middle (24, 16), bottom (8, 24): every plane coefficient is exact in the
    // RDP's fixed point. The RDP hands the corners on as top, bottom, middle.
    TriangleVertex v[3] = {corner(24, 16), corner(8, 8), corner(8, 24)};
    // Rows follow the order of v, not the decoded order: v[0], the middle corner, is green and
    // comes out at index 2. Components go in as 0 to 255 and come out as 0 to 1.
    const double colors[3][4] = {{0, 255, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}};
    // With perspective on in both the encoding and the mode, s and t come back as given, and w
    // comes back in the position's fourth component.
    const double stw[3][3] = {{32, 0, 8000}, {0, 0, 4000}, {0, 32, 4000}};
    const double z[3] = {0.5, 0.5, 0.25};
    for (int i = 0; i < 3; i++) {
        std::copy(colors[i], colors[i] + 4, v[i].color);
        v[i].s = stw[i][0];
        v[i].t = stw[i][1];
        v[i].w = stw[i][2];
        v[i].z = z[i];
    }
    draw(v, TriangleOptions{.shade = true, .texture = true, .depth = true, .perspective = true, .tile = 3, .levels = 2},
         perspective);

    const DrawData& data = workload().drawData;
    // Stops the test here when the triangle was not decoded, before the loop indexes the vectors.
    ASSERT_EQ(data.rawPositions.size(), 3u);
    const float4 positions[3] = {{8, 8, 0.5f, 4000}, {8, 24, 0.25f, 4000}, {24, 16, 0.5f, 8000}};
    const float2 texcoords[3] = {{0, 0}, {0, 32}, {32, 0}};
    const float4 expectedColors[3] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(data.rawPositions[i].x, positions[i].x);
        EXPECT_FLOAT_EQ(data.rawPositions[i].y, positions[i].y);
        EXPECT_FLOAT_EQ(data.rawPositions[i].z, positions[i].z);
        EXPECT_FLOAT_EQ(data.rawPositions[i].w, positions[i].w);
        EXPECT_FLOAT_EQ(data.rawTexcoords[i].x, texcoords[i].x);
        EXPECT_FLOAT_EQ(data.rawTexcoords[i].y, texcoords[i].y);
        EXPECT_FLOAT_EQ(data.rawColors[i].x, expectedColors[i].x);
        EXPECT_FLOAT_EQ(data.rawColors[i].y, expectedColors[i].y);
        EXPECT_FLOAT_EQ(data.rawColors[i].z, expectedColors[i].z);
        EXPECT_FLOAT_EQ(data.rawColors[i].w, expectedColors[i].w);
    }
    // Levels 2: the draw uses three tiles from tile 3.
    EXPECT_EQ(state.call.baseTile, 3);
    EXPECT_EQ(state.call.drawTileCount, 3);
    EXPECT_EQ(state.call.triangleCount, 1u);
    // The drawn area is the corners' bounds, colour and depth (other-mode low bit 5).
    EXPECT_EQ(state.currentFramebufferPair().drawnRect, FixedRect(32, 32, 96, 96));
    // Both rectangles are in quarter pixels: the corners span 8 to 24 on each axis, so 8 x 4 = 32
    // and 24 x 4 = 96.
    EXPECT_EQ(state.currentFramebufferPair().depthWrittenRect, FixedRect(32, 32, 96, 96));
}

// Attributes that are not encoded get defaults. Here w becomes 1 even though the perspective bit
// is on, so the triangle is kept.
TEST_F(RDPTriangleTest, TriangleWithoutAttributes) {
    TriangleVertex v[3] = {corner(10, 10), corner(30, 20), corner(10, 30)};
    draw(v, TriangleOptions{}, perspective);
    const DrawData& data = workload().drawData;
    ASSERT_EQ(data.rawPositions.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(data.rawColors[i], (float4{0, 0, 0, 0}));
        EXPECT_EQ(data.rawTexcoords[i], (float2{0, 0}));
        EXPECT_EQ(data.rawPositions[i].z, 0.0f);
        EXPECT_EQ(data.rawPositions[i].w, 1.0f);
    }
    EXPECT_EQ(data.rawPositions[2].x, 30.0f);
    EXPECT_EQ(data.rawPositions[2].y, 20.0f);
}

TEST_F(RDPTriangleTest, PlainTextureCoordinatesAreInSixteenthsOfTexels) {
    TriangleVertex v[3] = {corner(8, 8), corner(24, 16), corner(8, 24)};
    // v[1] is the middle corner and v[2] the bottom one, so the s of 16 is expected at index 2 and
    // the t of 8 at index 1.
    v[1].s = 16;
    v[2].t = 8;
    draw(v, TriangleOptions{.texture = true}, 0);
    const DrawData& data = workload().drawData;
    ASSERT_EQ(data.rawTexcoords.size(), 3u);
    EXPECT_EQ(data.rawTexcoords[0], (float2{0, 0}));
    EXPECT_EQ(data.rawTexcoords[1], (float2{0, 8}));
    EXPECT_EQ(data.rawTexcoords[2], (float2{16, 0}));
    EXPECT_EQ(data.rawPositions[2].w, 1.0f);
}

TEST_F(RDPTriangleTest, PerspectiveTriangleWithZeroWIsDropped) {
    // Encoded without the divide, its W plane is 0 everywhere; drawn with perspective on, no
    // vertex has a w.
    TriangleVertex v[3] = {corner(8, 8), corner(24, 16), corner(8, 24)};
    draw(v, TriangleOptions{.texture = true}, perspective);
    EXPECT_TRUE(workload().drawData.rawPositions.empty());
    // A dropped triangle must leave no trace: neither the call's count nor the pair's drawn area
    // may grow.
    EXPECT_EQ(state.call.triangleCount, 0u);
    EXPECT_TRUE(state.currentFramebufferPair().drawnRect.isNull());
}

} // namespace rdp_triangle
} // namespace
} // namespace Vaelo
