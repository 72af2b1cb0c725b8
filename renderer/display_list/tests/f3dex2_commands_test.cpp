/*
 * Checks the F3DEX2 command handlers one command at a time, by running encoded words and then
 * reading the RSP and RDP state they leave behind. Most tests build on the state of their own
 * earlier commands, such as the matrix stack depth, so the order of the steps within a test
 * matters. The last test also goes through the microcode database, because the result of its
 * command depends on which build is current.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rsp_test_support.h"
#include "ucode_test_support.h"
#include "vaelo/f3dex2_commands.h"
#include "vaelo/testing/game_list_encoders.h"

namespace Vaelo {
namespace {

using testing::EncodedCommand;
using testing::RSPFixture;
using testing::vertex;
namespace enc = testing;

// Sets up nothing beyond the base fixture, so a test that needs known matrices calls
// identityTransforms itself.
class F3DEX2CommandsTest : public ::testing::Test, public RSPFixture {
protected:
    void run(GBIFunction handler, EncodedCommand encoded) {
        DisplayList command{encoded.w0, encoded.w1};
        DisplayList* position = &command;
        handler(&state, &position);
    }
};

TEST_F(F3DEX2CommandsTest, VertexLoadsEndAtTheirEndSlotAndMatricesPushInverted) {
    identityTransforms();
    std::vector<testing::N64Vertex> list;
    for (std::int16_t i = 0; i < 4; i++) {
        list.push_back(vertex(static_cast<std::int16_t>(100 + i), 7, 0));
    }
    testing::writeN64Vertices(rdram(), vertexAddress, list);
    // Count 4 with end slot 10: slots 6-9.
    run(gbiVertexF3DEX2, enc::f3dex2Vertex(vertexAddress, 4, 6));
    // Slots 5 and 10 are checked too, to catch a load that starts one early or ends one late.
    for (std::uint32_t slot = 5; slot <= 10; slot++) {
        const bool loaded = slot >= 6 && slot <= 9;
        // Each record is 16 bytes. Slots outside the load are compared with the first vertex,
        // which they must not contain.
        const std::uint8_t* source = rdram().data() + vertexAddress + 16 * (loaded ? slot - 6 : 0);
        EXPECT_EQ(std::memcmp(rsp.vertices[slot], source, 16) == 0, loaded) << slot;
    }
    ASSERT_EQ(data().positions.size(), 4u);
    EXPECT_EQ(data().positions[0][0], 100);
    EXPECT_EQ(data().positions[3][0], 103);

    // A count above the end slot would start before slot 0: nothing is loaded.
    run(gbiVertexF3DEX2, {0x01000000 | 5u << 12 | 4u << 1, vertexAddress});
    // Count 255 with end slot 127 would start at slot -128, the far end of the same rule; the
    // command before it would start at -1.
    run(gbiVertexF3DEX2, {0x01000000 | 0xFFu << 12 | 0x7Fu << 1, vertexAddress});
    EXPECT_EQ(data().positions.size(), 4u);
    // Count equal to the end slot starts at slot 0.
    run(gbiVertexF3DEX2, {0x01000000 | 2u << 12 | 2u << 1, vertexAddress});
    // Two 16-byte records, so 32 bytes cover slots 0 and 1.
    EXPECT_EQ(std::memcmp(rsp.vertices[0], rdram().data() + vertexAddress, 32), 0);

    // G_MTX stores its push bit inverted; G_POPMTX counts bytes.
    static constexpr testing::Rows identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    testing::writeN64Matrix(rdram(), matrixAddress, identity);
    // Parameter 0 (multiply, modelview) pushes; 1 does not.
    run(gbiMatrixF3DEX2, {0xDA380000, matrixAddress});
    // The stack starts at depth 1, so a single push gives 2.
    EXPECT_EQ(rsp.modelViewDepth, 2);
    run(gbiMatrixF3DEX2, {0xDA380001, matrixAddress});
    EXPECT_EQ(rsp.modelViewDepth, 2);
    run(gbiMatrixF3DEX2, enc::f3dex2Matrix(matrixAddress, false, true, true));
    run(gbiMatrixF3DEX2, enc::f3dex2Matrix(matrixAddress, false, true, true));
    EXPECT_EQ(rsp.modelViewDepth, 4);
    // 128 bytes: two matrices.
    run(gbiPopMatrixF3DEX2, enc::f3dex2PopMatrix(2));
    EXPECT_EQ(rsp.modelViewDepth, 2);
    // 0xFFFFFFC0 bytes is 0x3FFFFFF matrices, far more than the stack holds; the depth must stop
    // at 1 and not go below.
    run(gbiPopMatrixF3DEX2, {0xD8380002, 0xFFFFFFC0});
    EXPECT_EQ(rsp.modelViewDepth, 1);
}

TEST_F(F3DEX2CommandsTest, MoveMemAndMoveWordIndices) {
    testing::N64Light light;
    light.color[0] = 200;
    light.direction[0] = 0;
    light.direction[1] = 0;
    light.direction[2] = 127;
    testing::writeN64Light(rdram(), lightAddress, light);
    // Offset field 3: byte offset 24, look-at Y.
    run(gbiMoveMemF3DEX2, enc::f3dex2MoveMem(10, 3, lightAddress));
    // A direction of 127 along z becomes the unit vector 0, 0, 1.
    EXPECT_EQ((std::vector<float>{rsp.lookAtY.x, rsp.lookAtY.y, rsp.lookAtY.z}), (std::vector<float>{0, 0, 1}));
    // Records keep the bytes of each 32-bit word reversed, so the colour byte 200 would sit at
    // index 3. Zero here shows that the look-at load left light 0 alone.
    EXPECT_EQ(rsp.lights[0][3], 0);
    // Offset field 6: byte offset 48, light 0; 0x1E wraps to byte offset 0xF0, light 8: none.
    run(gbiMoveMemF3DEX2, enc::f3dex2MoveMem(10, 6, lightAddress));
    EXPECT_EQ(std::memcmp(rsp.lights[0], rdram().data() + lightAddress, 16), 0);
    run(gbiMoveMemF3DEX2, enc::f3dex2MoveMem(10, 0x1E, lightAddress));

    // Index 8: the viewport.
    testing::writeN64Viewport(rdram(), viewportAddress, {640, -480, 511}, {640, 480, 511});
    run(gbiMoveMemF3DEX2, enc::f3dex2Viewport(viewportAddress));
    // Viewport values are in quarter pixels: 640 / 4 = 160 and 480 / 4 = 120.
    EXPECT_EQ(rsp.viewport().scale[0], 160.0f);
    EXPECT_EQ(rsp.viewport().translate[1], 120.0f);

    // G_MOVEWORD.
    run(gbiMoveWordF3DEX2, enc::f3dex2Segment(6, 0x123456));
    EXPECT_EQ(rsp.segments[6], 0x123456u);
    run(gbiMoveWordF3DEX2, enc::f3dex2MoveWord(enc::f3dex2::MoveWordLightCount, 0, 48));
    // The light count is sent as a byte size of 24 per light, so 48 means two.
    EXPECT_EQ(rsp.lightsCount, 2u);
    run(gbiMoveWordF3DEX2, enc::f3dex2MoveWord(enc::f3dex2::MoveWordFog, 0, 0x1F40E0C0));
    // The two halves are signed 16-bit numbers: 0x1F40 is 8000 and 0xE0C0 is -8000.
    EXPECT_EQ(rsp.fogMultiplier, 8000.0f);
    EXPECT_EQ(rsp.fogOffset, -8000.0f);
    run(gbiMoveWordF3DEX2, enc::f3dex2MoveWord(enc::f3dex2::MoveWordLightColor, 24, 0x11223344));
    // Offset 24 selects light 1. One command fills both the colour and the copy that follows it,
    // so eight bytes are compared, each word with its bytes reversed.
    EXPECT_EQ(std::memcmp(rsp.lights[1], "\x44\x33\x22\x11\x44\x33\x22\x11", 8), 0);
    // An offset past the eight lights changes none of them, even where offset / 24 would wrap
    // to a light in 8 bits (256 x 24).
    std::uint8_t before[RSP::lightRecordCount][RSP::lightRecordSize];
    std::memcpy(before, rsp.lights, sizeof(before));
    run(gbiMoveWordF3DEX2, enc::f3dex2MoveWord(enc::f3dex2::MoveWordLightColor, 8 * 24, 0xFFFFFFFF));
    run(gbiMoveWordF3DEX2, enc::f3dex2MoveWord(enc::f3dex2::MoveWordLightColor, 256 * 24, 0xFFFFFFFF));
    EXPECT_EQ(std::memcmp(before, rsp.lights, sizeof(before)), 0);
    run(gbiMoveWordF3DEX2, enc::f3dex2MoveWord(12, 0, 0));
    // Index 12 with value 0 marks the combined matrix as out of date; the nonzero value below
    // clears the mark.
    EXPECT_EQ(rsp.mvpChanged, 1);
    run(gbiMoveWordF3DEX2, enc::f3dex2MoveWord(12, 0, 5));
    EXPECT_EQ(rsp.mvpChanged, 0);
}

TEST_F(F3DEX2CommandsTest, OtherModeFieldsGeometryModeAndTexture) {
    struct Case {
        const char* name;
        GBIFunction handler;
        EncodedCommand command;
        std::uint32_t h;
        std::uint32_t l;
    };
    // From H = 0x00080CFF, L = 0 (the task reset values).
    const Case cases[] = {
        {"cycle type copy", gbiSetOtherModeHF3DEX2, enc::f3dex2SetOtherModeH(20, 2, 2u << 20), 0x00280CFF, 0},
        {"texture filter", gbiSetOtherModeHF3DEX2, enc::f3dex2SetOtherModeH(12, 2, 0), 0x00080CFF & ~0x3000u, 0},
        {"render mode", gbiSetOtherModeLF3DEX2, enc::f3dex2SetOtherModeL(3, 29, 0x00504240), 0x00080CFF, 0x00504240},
        // Length field 31 and distance 5 would place the field at bit -5: it starts at bit 0.
        {"whole word", gbiSetOtherModeLF3DEX2, {0xE2000000 | 5u << 8 | 31u, 0x12345678}, 0x00080CFF, 0x12345678},
        {"both words", gbiSetOtherMode, {0xEF00ABCD, 0x00000030}, 0x0000ABCD, 0x30},
    };
    for (const Case& c : cases) {
        // Puts both words back to their reset values, because a field write keeps the other bits.
        // Cycle type 2 at bit 20 then turns 0x00080CFF into 0x00280CFF.
        rsp.setOtherMode(RSP::resetOtherModeH, 0);
        run(c.handler, c.command);
        EXPECT_EQ(rsp.otherMode().H, c.h) << c.name;
        EXPECT_EQ(rsp.otherMode().L, c.l) << c.name;
        // The RDP keeps its own copy of the mode words, which must follow the RSP's.
        EXPECT_EQ(state.rdp->otherModeH, c.h) << c.name;
        EXPECT_EQ(state.rdp->otherModeL, c.l) << c.name;
    }

    rsp.geometryMode() = 0x00FF00FF;
    run(gbiGeometryMode, enc::f3dex2GeometryMode(0x000000F0, 0x00220000));
    // The clear removes bits 4 to 7 of 0x00FF00FF. The bits to set are already on, so the result
    // is 0x00FF000F.
    EXPECT_EQ(rsp.geometryMode(), 0x00FF000Fu | 0x00220000u);

    run(gbiTextureF3DEX2, enc::f3dex2Texture(0x8000, 0x4000, 1, 2, true));
    EXPECT_EQ(rsp.textureOn, 1);
    EXPECT_EQ(rsp.textureTile, 2);
    // A level field of 1 means one level beyond the first, hence two.
    EXPECT_EQ(rsp.textureLevels, 2);
    EXPECT_EQ(rsp.textureScaleS, 0x8000);
    EXPECT_EQ(rsp.textureScaleT, 0x4000);
}

// G_SPECIAL_1 1 rebuilds the combined matrix only for the builds with the H flag.
TEST_F(F3DEX2CommandsTest, Special1FollowsTheBuildsHFlag) {
    const testing::SyntheticUCode plain =
        testing::writeSyntheticUCode(rdram(), 0x400000, 0x402000, "F3DEX2.fifo 2.08", 208);
    const testing::SyntheticUCode withH =
        testing::writeSyntheticUCode(rdram(), 0x410000, 0x412000, "F3DEX2.fifo 2.04H", 204);
    Interpreter& interpreter = harness->interpreter;
    // Registers the two builds just written, so that the lookups below can recognise them by their
    // text and data.
    testing::useSyntheticDatabase(interpreter.gbiManager, {plain, withH});
    identityTransforms();
    const auto rebuilt = [&](const testing::SyntheticUCode& ucode, std::uint8_t field) {
        // Makes the given build current before the command runs, since the handler's choice
        // depends on its H flag.
        interpreter.currentGBI =
            interpreter.gbiManager.getGBIForUCode(rdram().data(), testing::RDRAMImage::Size, ucode.text, ucode.data);
        EXPECT_NE(interpreter.currentGBI, nullptr);
        // Starts from a zero matrix with the change mark set. With identity transforms, a 1 in the
        // corner together with a cleared mark then proves that the command rebuilt it.
        rsp.modelViewProjection = float4x4{};
        rsp.mvpChanged = 1;
        run(gbiSpecial1, enc::f3dex2Special1(field));
        return rsp.mvpChanged == 0 && rsp.modelViewProjection(0, 0) == 1.0f;
    };
    EXPECT_FALSE(rebuilt(plain, 1));
    EXPECT_TRUE(rebuilt(withH, 1));
    // The H flag alone is not enough: field 2 must leave the matrix as it was.
    EXPECT_FALSE(rebuilt(withH, 2));
}

} // namespace
} // namespace Vaelo
