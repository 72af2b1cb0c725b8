#pragma once

// Encoders of the RSP-side commands of game display lists for renderer tests: list flow
// (calls, branches, returns, microcode loads, half words), the F3D family's commands (F3D, its
// variants, F3DEX) and the extended commands. Like the RDP builder they are written from the
// command formats alone, so a test that encodes here and decodes in the renderer checks both.
//
// Command bytes differ between microcode families; each encoder takes the byte it is given or
// uses the F3D byte named below.

#include <array>
#include <cstdint>
#include <vector>

#include "vaelo/testing/display_list_builder.h"

namespace Vaelo::testing {

struct EncodedCommand {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
};

// Appends the commands to the builder's list.
DisplayListBuilder& append(DisplayListBuilder& list, const std::vector<EncodedCommand>& commands);

// F3D command bytes.
namespace f3d {
constexpr std::uint8_t SpNoop = 0x00;
constexpr std::uint8_t Matrix = 0x01;
constexpr std::uint8_t MoveMem = 0x03;
constexpr std::uint8_t Vertex = 0x04;
constexpr std::uint8_t DisplayList = 0x06;
constexpr std::uint8_t LoadUCode = 0xAF;
constexpr std::uint8_t BranchZ = 0xB0;
constexpr std::uint8_t Triangle2 = 0xB1;
constexpr std::uint8_t RDPHalf2 = 0xB3;
constexpr std::uint8_t RDPHalf1 = 0xB4;
constexpr std::uint8_t Quad = 0xB5;
constexpr std::uint8_t EndDisplayList = 0xB8;
constexpr std::uint8_t MoveWord = 0xBC;
constexpr std::uint8_t Triangle1 = 0xBF;
} // namespace f3d

// F3DEX2 command bytes (F3DZEX2 and L3DEX2 share them; S2DEX 2 shares the flow commands).
namespace f3dex2 {
constexpr std::uint8_t Noop = 0x00;
constexpr std::uint8_t Vertex = 0x01;
constexpr std::uint8_t ModifyVertex = 0x02;
constexpr std::uint8_t CullDisplayList = 0x03;
constexpr std::uint8_t BranchZ = 0x04;
constexpr std::uint8_t Triangle1 = 0x05;
constexpr std::uint8_t Triangle2 = 0x06;
constexpr std::uint8_t Quad = 0x07;
constexpr std::uint8_t Line3D = 0x08;
constexpr std::uint8_t Special1 = 0xD5;
constexpr std::uint8_t DmaIO = 0xD6;
constexpr std::uint8_t Texture = 0xD7;
constexpr std::uint8_t PopMatrix = 0xD8;
constexpr std::uint8_t GeometryMode = 0xD9;
constexpr std::uint8_t Matrix = 0xDA;
constexpr std::uint8_t MoveWord = 0xDB;
constexpr std::uint8_t MoveMem = 0xDC;
constexpr std::uint8_t LoadUCode = 0xDD;
constexpr std::uint8_t DisplayList = 0xDE;
constexpr std::uint8_t EndDisplayList = 0xDF;
constexpr std::uint8_t SpNoop = 0xE0;
constexpr std::uint8_t RDPHalf1 = 0xE1;
constexpr std::uint8_t SetOtherModeL = 0xE2;
constexpr std::uint8_t SetOtherModeH = 0xE3;
constexpr std::uint8_t RDPHalf2 = 0xF1;
// G_MOVEMEM indices and G_MOVEWORD indices.
constexpr std::uint8_t MoveMemViewport = 8;
constexpr std::uint8_t MoveMemLight = 10;
constexpr std::uint8_t MoveMemMatrix = 14;
constexpr std::uint8_t MoveWordMatrix = 0;
constexpr std::uint8_t MoveWordLightCount = 2;
constexpr std::uint8_t MoveWordSegment = 6;
constexpr std::uint8_t MoveWordFog = 8;
constexpr std::uint8_t MoveWordLightColor = 10;
constexpr std::uint8_t MoveWordPerspNorm = 14;
} // namespace f3dex2

// S2DEX and S2DEX 2 command bytes of the 2D commands (the rest are F3D's and F3DEX2's).
namespace s2dex {
constexpr std::uint8_t Background1Cycle = 0x01;
constexpr std::uint8_t BackgroundCopy = 0x02;
constexpr std::uint8_t ObjectRenderMode = 0xB1;
constexpr std::uint8_t ObjectLoadTexture = 0xC1;
constexpr std::uint8_t TextureRectangle = 0xE4;
} // namespace s2dex
namespace s2dex2 {
constexpr std::uint8_t ObjectLoadTexture = 0x05;
constexpr std::uint8_t Background1Cycle = 0x09;
constexpr std::uint8_t BackgroundCopy = 0x0A;
constexpr std::uint8_t ObjectRenderMode = 0x0B;
constexpr std::uint8_t TextureRectangle = 0xE4;
} // namespace s2dex2

// Flow.
EncodedCommand callList(std::uint32_t segmentedAddress, std::uint8_t byte = f3d::DisplayList);
EncodedCommand branchList(std::uint32_t segmentedAddress, std::uint8_t byte = f3d::DisplayList);
EncodedCommand endList(std::uint8_t byte = f3d::EndDisplayList);
EncodedCommand rdpHalf1(std::uint32_t value, std::uint8_t byte = f3d::RDPHalf1);
EncodedCommand rdpHalf2(std::uint32_t value, std::uint8_t byte = f3d::RDPHalf2);
// G_RDPHALF_1 with the data address, then G_LOAD_UCODE with the text address.
std::vector<EncodedCommand> loadUCode(std::uint32_t textAddress, std::uint32_t dataAddress,
                                      std::uint8_t loadByte = f3d::LoadUCode, std::uint8_t halfByte = f3d::RDPHalf1);

// F3D: slots encoded times 10 in triangles.
EncodedCommand f3dTriangle(std::uint8_t a, std::uint8_t b, std::uint8_t c);
EncodedCommand f3dQuad(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
EncodedCommand f3dVertex(std::uint32_t address, std::uint8_t count, std::uint8_t first);
// G_MOVEMEM with an index byte; index 0x9E (a forced matrix) is followed by three filler
// commands the microcode skips.
std::vector<EncodedCommand> f3dMoveMem(std::uint8_t index, std::uint32_t address);
EncodedCommand f3dMoveWord(std::uint8_t index, std::uint16_t offset, std::uint32_t value);
// Variants and F3DEX: up to four triangles of 4-bit slots; (byte, slots) as the variant 5
// forms; F3DEX slots times 2.
EncodedCommand triangle4(const std::vector<std::array<std::uint8_t, 3>>& triangles, std::uint8_t byte = 0xB1);
EncodedCommand variant5Vertex(std::uint32_t address, std::uint8_t count, std::uint8_t first);
EncodedCommand variant5Triangle2(const std::array<std::uint8_t, 3>& first, const std::array<std::uint8_t, 3>& second);
EncodedCommand f3dexTriangle2(const std::array<std::uint8_t, 3>& first, const std::array<std::uint8_t, 3>& second);
EncodedCommand f3dexQuad(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
EncodedCommand f3dexVertex(std::uint32_t address, std::uint8_t count, std::uint8_t first);

// F3DEX2. Vertex slots are encoded times 2; G_VTX names the slot after its last vertex.
EncodedCommand f3dex2Vertex(std::uint32_t address, std::uint8_t count, std::uint8_t first);
EncodedCommand f3dex2Triangle(std::uint8_t a, std::uint8_t b, std::uint8_t c);
EncodedCommand f3dex2Triangle2(const std::array<std::uint8_t, 3>& first, const std::array<std::uint8_t, 3>& second);
// Triangles (a, b, c) and (a, c, d).
EncodedCommand f3dex2Quad(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
// G_MTX with the flags as the game names them (the command stores the push bit inverted).
EncodedCommand f3dex2Matrix(std::uint32_t address, bool projection, bool load, bool push);
// Pops `count` modelview matrices.
EncodedCommand f3dex2PopMatrix(std::uint32_t count);
// Clears the `clear` bits of the geometry mode, then sets the `set` bits.
EncodedCommand f3dex2GeometryMode(std::uint32_t clear, std::uint32_t set);
EncodedCommand f3dex2Texture(std::uint16_t scaleS, std::uint16_t scaleT, std::uint8_t level, std::uint8_t tile,
                             bool on);
// G_SETOTHERMODE_H or _L: `length` bits from bit `shift` up.
EncodedCommand f3dex2SetOtherModeH(std::uint8_t shift, std::uint8_t length, std::uint32_t data);
EncodedCommand f3dex2SetOtherModeL(std::uint8_t shift, std::uint8_t length, std::uint32_t data);
// `offsetWords` in the command's 8-byte units, `size` bytes.
EncodedCommand f3dex2MoveMem(std::uint8_t index, std::uint8_t offsetWords, std::uint32_t address,
                             std::uint32_t size = 16);
EncodedCommand f3dex2MoveWord(std::uint8_t index, std::uint16_t offset, std::uint32_t value);
EncodedCommand f3dex2Segment(std::uint8_t segment, std::uint32_t base);
EncodedCommand f3dex2Viewport(std::uint32_t address);
EncodedCommand f3dex2Special1(std::uint8_t field);

// S2DEX and S2DEX 2: a background command naming its record, an object texture load of
// `length` bytes of data, the object render mode.
EncodedCommand s2dexBackground(std::uint8_t byte, std::uint32_t address);
EncodedCommand s2dexObjectLoad(std::uint8_t byte, std::uint32_t address, std::uint32_t length = 24);
EncodedCommand s2dexObjectRenderMode(std::uint8_t byte, std::uint32_t mode);

// Extended commands: the control G_SPNOOP forms, and operations under the enabled opcode with
// the argument commands they take.
EncodedCommand extendedEnable(std::uint8_t opcode, std::uint8_t spNoopByte = f3d::SpNoop);
EncodedCommand extendedDisable(std::uint8_t spNoopByte = f3d::SpNoop);
EncodedCommand extendedAcknowledge(std::uint32_t segmentedAddress, std::uint8_t spNoopByte = f3d::SpNoop);
EncodedCommand extendedCall(std::uint32_t segmentedAddress, std::uint8_t spNoopByte = f3d::SpNoop);
EncodedCommand extendedBranch(std::uint32_t segmentedAddress, std::uint8_t spNoopByte = f3d::SpNoop);
EncodedCommand extendedOperation(std::uint8_t opcode, std::uint32_t index, std::uint32_t w1);
// Operation 12: the id, then push, projection and the ten attributes.
std::vector<EncodedCommand> extendedSetMatrixGroup(std::uint8_t opcode, std::uint32_t id, bool push, bool projection,
                                                   const std::array<std::uint8_t, 10>& attributes);
// Operation 3: origins and the corners (10.2).
std::vector<EncodedCommand> extendedFillRectangle(std::uint8_t opcode, std::uint16_t leftOrigin,
                                                  std::uint16_t rightOrigin, std::int16_t ulx, std::int16_t uly,
                                                  std::int16_t lrx, std::int16_t lry);

} // namespace Vaelo::testing
