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
