/*
 * Runs single F3D, F3DEX and variant commands through their handlers and compares the decoded
 * triangle corners and vertex slots with expected values. Each test is a table of encoded
 * commands, executed one after another on the same fixture, so checks must allow for what earlier
 * rows appended. The fixture loads its vertices first, because triangles refer to slots that have
 * to be filled.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rsp_test_support.h"
#include "vaelo/f3d_commands.h"
#include "vaelo/testing/game_list_encoders.h"

namespace Vaelo {
namespace {

using testing::EncodedCommand;
using testing::RSPFixture;
using testing::vertex;
namespace enc = testing;

// Sixteen vertices in slots 0-15 (workload indices 0-15), no culling: each triangle's corners
// land in the workload's face indices as decoded.
class F3DCommandsTest : public ::testing::Test, public RSPFixture {
protected:
    F3DCommandsTest() {
        identityTransforms();
        rsp.clearGeometryMode(0xFFFFFFFF);
        // The scissor is in quarter pixels, so this is the full 320 x 240 screen.
        state.rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
        std::vector<testing::N64Vertex> list;
        for (std::int16_t i = 0; i < 16; i++) {
            list.push_back(vertex(static_cast<std::int16_t>(10 + i), static_cast<std::int16_t>(3 * i % 17), 0));
        }
        vertices(list, 0);
    }

    // Hands the handler a position pointing at a one-command list on the stack. A handler that
    // reads further commands cannot be run this way.
    void run(GBIFunction handler, EncodedCommand encoded) {
        DisplayList command{encoded.w0, encoded.w1};
        DisplayList* position = &command;
        handler(&state, &position);
    }
};

TEST_F(F3DCommandsTest, TrianglesDecodeTheirCorners) {
    using Faces = std::vector<std::uint32_t>;
    struct Case {
        const char* name;
        GBIFunction handler;
        EncodedCommand command;
        Faces faces;
    };
    // The encodings differ in how they scale a slot: the F3DEX words hold it doubled, so 2, 4, 6
    // mean slots 1, 2, 3, and variant 5 holds it times five, so 5, 10, 15 mean the same. A quad 1,
    // 2, 3, 4 becomes triangles 1, 2, 3 and 1, 3, 4.
    const Case cases[] = {
        {"F3D triangle", gbiTriangleF3D, enc::f3dTriangle(1, 2, 3), {1, 2, 3}},
        {"F3D quad", gbiQuadF3D, enc::f3dQuad(1, 2, 3, 4), {1, 2, 3, 1, 3, 4}},
        {"four triangles, none", gbiTriangle4, {0xB1000005, 0}, {}},
        {"four triangles, one", gbiTriangle4, {0xB1000003, 0x21}, {1, 2, 3}},
        {"four triangles, two", gbiTriangle4, enc::triangle4({{1, 2, 5}, {3, 4, 6}}), {1, 2, 5, 3, 4, 6}},
        {"four triangles, four",
         gbiTriangle4,
         enc::triangle4({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"variant 5 triangle", gbiTriangleVariant5, {0xBF000000, 5 << 16 | 10 << 8 | 15}, {1, 2, 3}},
        {"variant 5 two triangles",
         gbiTriangle2Variant5,
         enc::variant5Triangle2({1, 2, 3}, {4, 5, 6}),
         {1, 2, 3, 4, 5, 6}},
        {"variant 5 quad", gbiQuadVariant5, {0xB5000000, 5u << 24 | 10 << 16 | 15 << 8 | 20}, {1, 2, 3, 1, 3, 4}},
        {"F3DEX triangle", gbiTriangleF3DEX, {0xBF000000, 2 << 16 | 4 << 8 | 6}, {1, 2, 3}},
        {"F3DEX two triangles", gbiTriangle2F3DEX, enc::f3dexTriangle2({1, 2, 3}, {4, 5, 6}), {1, 2, 3, 4, 5, 6}},
        {"F3DEX quad", gbiQuadF3DEX, enc::f3dexQuad(1, 2, 3, 4), {1, 2, 3, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        // Faces are appended, so without this a row would also see those of the rows before it.
        data().faceIndices.clear();
        run(c.handler, c.command);
        EXPECT_EQ(data().faceIndices, c.faces) << c.name;
    }
}

TEST_F(F3DCommandsTest, VertexLoadsDecodeCountAndFirstSlot) {
    struct Case {
        const char* name;
        GBIFunction handler;
        EncodedCommand command;
        std::uint32_t first;
    };
    const Case cases[] = {
        {"F3D", gbiVertexF3D, enc::f3dVertex(vertexAddress, 2, 9), 9},
        {"variant 5", gbiVertexVariant5, enc::variant5Vertex(vertexAddress, 2, 30), 30},
        {"F3DEX", gbiVertexF3DEX, enc::f3dexVertex(vertexAddress, 2, 40), 40},
    };
    for (const Case& c : cases) {
        // Loads append to the workload, so the expected indices are relative: slots 9 and 10 get
        // 16 and 17, slots 30 and 31 then get 18 and 19.
        const std::uint32_t before = data().vertexCount();
        run(c.handler, c.command);
        ASSERT_EQ(data().vertexCount(), before + 2) << c.name;
        EXPECT_EQ(rsp.vertexIndices[c.first], before) << c.name;
        EXPECT_EQ(rsp.vertexIndices[c.first + 1], before + 1) << c.name;
    }
}

} // namespace
} // namespace Vaelo
