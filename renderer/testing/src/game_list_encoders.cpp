/*
 * Encodes the commands of several game microcodes, and the renderer's extended commands, as pairs
 * of 32-bit words. The encoders keep no state: each puts its opcode byte at the top of w0 and
 * packs the operands below it, and append() copies the results into a DisplayListBuilder. The
 * microcode families differ mainly in how they scale vertex slots and place counts. Encoders that
 * return a vector produce entries that belong together and must stay adjacent and in order.
 */
#include "vaelo/testing/game_list_encoders.h"

namespace Vaelo::testing {

namespace {

// ORed in below the opcode byte by control(), so it has to fit in 24 bits.
constexpr std::uint32_t magic = 0x564C4F;

// Widened before the shift, since a byte of 0x80 or more shifted as an int would run into the sign
// bit.
std::uint32_t byteAt(std::uint8_t byte) {
    return std::uint32_t{byte} << 24;
}

// The sub-command takes the top four bits of w1 and leaves 28 for the argument, which still holds
// a segmented address with a segment up to 15: sub-command 3 with 0x06001000 gives 0x36001000.
EncodedCommand control(std::uint8_t spNoopByte, std::uint32_t subCommand, std::uint32_t argument) {
    return {byteAt(spNoopByte) | magic, subCommand << 28 | (argument & 0x0FFFFFFF)};
}

} // namespace

// Goes through raw(), so the opcode bytes stay as encoded whatever numbering the builder uses.
DisplayListBuilder& append(DisplayListBuilder& list, const std::vector<EncodedCommand>& commands) {
    for (const EncodedCommand& command : commands) {
        list.raw(command.w0, command.w1);
    }
    return list;
}

EncodedCommand callList(std::uint32_t segmentedAddress, std::uint8_t byte) {
    return {byteAt(byte), segmentedAddress};
}

// Differs from callList in bit 16, which tells the microcode not to save a return address; the end
// of the target list then does not come back here.
EncodedCommand branchList(std::uint32_t segmentedAddress, std::uint8_t byte) {
    return {byteAt(byte) | 1u << 16, segmentedAddress};
}

EncodedCommand endList(std::uint8_t byte) {
    return {byteAt(byte), 0};
}

EncodedCommand rdpHalf1(std::uint32_t value, std::uint8_t byte) {
    return {byteAt(byte), value};
}

EncodedCommand rdpHalf2(std::uint32_t value, std::uint8_t byte) {
    return {byteAt(byte), value};
}

// The load command has room for the text address only, so the data address must go ahead of it in
// a half command.
std::vector<EncodedCommand> loadUCode(std::uint32_t textAddress, std::uint32_t dataAddress, std::uint8_t loadByte,
                                      std::uint8_t halfByte) {
    // The microcode's size minus one in the low 16 bits, which the renderer does not need.
    return {rdpHalf1(dataAddress, halfByte), {byteAt(loadByte) | 0x7FF, textAddress}};
}

// This microcode names a slot by its number times 10, so slots 0, 1 and 2 give 0x00000A14. A slot
// above 25 would no longer fit its byte.
EncodedCommand f3dTriangle(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return {byteAt(f3d::Triangle1), std::uint32_t(a * 10) << 16 | std::uint32_t(b * 10) << 8 | std::uint32_t(c * 10)};
}

EncodedCommand f3dQuad(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {byteAt(f3d::Quad), std::uint32_t(a * 10) << 24 | std::uint32_t(b * 10) << 16 | std::uint32_t(c * 10) << 8 |
                                   std::uint32_t(d * 10)};
}

// Count must be 1 to 16. Sixteen vertices from slot 0 give the low bits 0xF00100, while 0 or 17
// would spill into the opcode byte.
EncodedCommand f3dVertex(std::uint32_t address, std::uint8_t count, std::uint8_t first) {
    // Count minus one in bits 20-23, the first slot in 16-19, the byte length in 0-15.
    return {byteAt(f3d::Vertex) | std::uint32_t(count - 1) << 20 | std::uint32_t(first & 0xF) << 16 | count * 16u,
            address};
}

// Each command moves 16 bytes. Index 0x9E stands for a 64-byte matrix and expands into four
// commands, with indices 0x9E, 0xA0, 0xA2 and 0xA4 at address offsets 0, 16, 32 and 48.
std::vector<EncodedCommand> f3dMoveMem(std::uint8_t index, std::uint32_t address) {
    std::vector<EncodedCommand> commands{{byteAt(f3d::MoveMem) | std::uint32_t{index} << 16 | 16, address}};
    if (index == 0x9E) {
        // The matrix's further quarters, which the microcode skips.
        for (std::uint32_t quarter = 1; quarter < 4; quarter++) {
            commands.push_back({byteAt(f3d::MoveMem) | (0x9Eu + 2 * quarter) << 16 | 16, address + 16 * quarter});
        }
    }
    return commands;
}

// The offset sits above the index here; f3dex2MoveWord has them the other way round.
EncodedCommand f3dMoveWord(std::uint8_t index, std::uint16_t offset, std::uint32_t value) {
    return {byteAt(f3d::MoveWord) | std::uint32_t{offset} << 8 | index, value};
}

// Triangle i puts its first two corners in byte i of w1 and its third in nibble i of w0: {1, 2, 3}
// as the second triangle adds 0x2100 and 0x30. Slots are limited to 0-15, triangles past the
// fourth are dropped, and unused places stay zero, naming slot 0 three times.
EncodedCommand triangle4(const std::vector<std::array<std::uint8_t, 3>>& triangles, std::uint8_t byte) {
    EncodedCommand command{byteAt(byte), 0};
    for (std::size_t i = 0; i < triangles.size() && i < 4; i++) {
        const auto& t = triangles[i];
        command.w1 |= std::uint32_t((t[1] & 0xF) << 4 | (t[0] & 0xF)) << (8 * i);
        command.w0 |= std::uint32_t(t[2] & 0xF) << (4 * i);
    }
    return command;
}

// Slots count in steps of 5, and no byte length is stored. Four vertices from slot 2 give
// 0x040A0800.
EncodedCommand variant5Vertex(std::uint32_t address, std::uint8_t count, std::uint8_t first) {
    return {byteAt(0x04) | std::uint32_t(first * 5) << 16 | std::uint32_t(count & 0x7F) << 9, address};
}

// The first triangle shares w0 with the opcode and the second fills w1, whose top byte stays zero.
EncodedCommand variant5Triangle2(const std::array<std::uint8_t, 3>& first, const std::array<std::uint8_t, 3>& second) {
    const auto bytes = [](const std::array<std::uint8_t, 3>& t) {
        return std::uint32_t(t[0] * 5) << 16 | std::uint32_t(t[1] * 5) << 8 | std::uint32_t(t[2] * 5);
    };
    return {byteAt(0xB1) | bytes(first), bytes(second)};
}

// Same layout as variant5Triangle2, with slots times 2.
EncodedCommand f3dexTriangle2(const std::array<std::uint8_t, 3>& first, const std::array<std::uint8_t, 3>& second) {
    const auto slots = [](const std::array<std::uint8_t, 3>& t) {
        return std::uint32_t(t[0] * 2) << 16 | std::uint32_t(t[1] * 2) << 8 | std::uint32_t(t[2] * 2);
    };
    return {byteAt(f3d::Triangle2) | slots(first), slots(second)};
}

EncodedCommand f3dexQuad(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {byteAt(f3d::Quad),
            std::uint32_t(a * 2) << 24 | std::uint32_t(b * 2) << 16 | std::uint32_t(c * 2) << 8 | std::uint32_t(d * 2)};
}

// For 32 vertices from slot 0 the low bits are 0x8000 | 0x1FF, since 32 * 16 - 1 is 511.
EncodedCommand f3dexVertex(std::uint32_t address, std::uint8_t count, std::uint8_t first) {
    // First slot times 2 in bits 16-23, count in 10-15, byte length minus one in 0-9.
    return {byteAt(f3d::Vertex) | std::uint32_t(first * 2) << 16 | std::uint32_t(count & 0x3F) << 10 |
                ((count * 16u - 1) & 0x3FF),
            address};
}

namespace {

// Stays within the low 24 bits for slots up to 127, so the result can be joined with an opcode or
// stand alone as w1.
std::uint32_t f3dex2Corners(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return std::uint32_t(a * 2) << 16 | std::uint32_t(b * 2) << 8 | std::uint32_t(c * 2);
}

// A two-bit field at bit 20 stores 32 - 20 - 2 = 10 and 1, giving 0x0A01. `data` is not shifted
// here, so the caller passes it already at its place in the mode word.
EncodedCommand f3dex2OtherMode(std::uint8_t byte, std::uint8_t shift, std::uint8_t length, std::uint32_t data) {
    // The field's length minus one in bits 0-7, its distance from bit 32 in bits 8-15.
    return {byteAt(byte) | std::uint32_t((32 - shift - length) & 0xFF) << 8 | std::uint32_t((length - 1) & 0xFF), data};
}

} // namespace

// Storing the end slot means `first` is recovered by subtracting the count: 32 vertices from slot
// 0 give 0x020040.
EncodedCommand f3dex2Vertex(std::uint32_t address, std::uint8_t count, std::uint8_t first) {
    // Count in bits 12-19, the end slot (first + count) times 2 in bits 0-7.
    return {byteAt(f3dex2::Vertex) | std::uint32_t(count) << 12 | (std::uint32_t(first + count) * 2 & 0xFF), address};
}

EncodedCommand f3dex2Triangle(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return {byteAt(f3dex2::Triangle1) | f3dex2Corners(a, b, c), 0};
}

EncodedCommand f3dex2Triangle2(const std::array<std::uint8_t, 3>& first, const std::array<std::uint8_t, 3>& second) {
    return {byteAt(f3dex2::Triangle2) | f3dex2Corners(first[0], first[1], first[2]),
            f3dex2Corners(second[0], second[1], second[2])};
}

// Split along the diagonal a-c into triangles a, b, c and a, c, d, so the corners must be given in
// order around the quad.
EncodedCommand f3dex2Quad(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {byteAt(f3dex2::Quad) | f3dex2Corners(a, b, c), f3dex2Corners(a, c, d)};
}

// A load without push has params 2 and is stored as 3; with push, params 3 is stored as 2.
EncodedCommand f3dex2Matrix(std::uint32_t address, bool projection, bool load, bool push) {
    // Push 1, load 2, projection 4; the push bit is stored inverted. Bits 19-23: the matrix's
    // 64 bytes in 8-byte units minus one.
    const std::uint32_t params = (push ? 1u : 0u) | (load ? 2u : 0u) | (projection ? 4u : 0u);
    return {byteAt(f3dex2::Matrix) | 7u << 19 | (params ^ 1u), address};
}

// The count is given in bytes of matrix stack, 64 to a matrix, so popping two writes 128.
EncodedCommand f3dex2PopMatrix(std::uint32_t count) {
    return {byteAt(f3dex2::PopMatrix) | 0x380002, count * 64};
}

// The first word carries the bits to keep, not the bits to clear: clearing 0x200 writes 0xFFFDFF,
// and clearing nothing writes 0xFFFFFF. The bits in `set` are added afterwards, so a bit in both
// ends up set.
EncodedCommand f3dex2GeometryMode(std::uint32_t clear, std::uint32_t set) {
    return {byteAt(f3dex2::GeometryMode) | (~clear & 0xFFFFFF), set};
}

EncodedCommand f3dex2Texture(std::uint16_t scaleS, std::uint16_t scaleT, std::uint8_t level, std::uint8_t tile,
                             bool on) {
    return {byteAt(f3dex2::Texture) | std::uint32_t(level & 7) << 11 | std::uint32_t(tile & 7) << 8 | (on ? 2u : 0u),
            std::uint32_t{scaleS} << 16 | scaleT};
}

EncodedCommand f3dex2SetOtherModeH(std::uint8_t shift, std::uint8_t length, std::uint32_t data) {
    return f3dex2OtherMode(f3dex2::SetOtherModeH, shift, length, data);
}

EncodedCommand f3dex2SetOtherModeL(std::uint8_t shift, std::uint8_t length, std::uint32_t data) {
    return f3dex2OtherMode(f3dex2::SetOtherModeL, shift, length, data);
}

// Size 16 stores 1 and size 64 stores 7. The five bits cover sizes from 1 to 256 bytes, rounded up
// to whole 8-byte units.
EncodedCommand f3dex2MoveMem(std::uint8_t index, std::uint8_t offsetWords, std::uint32_t address, std::uint32_t size) {
    // Bits 19-23: the size in 8-byte units minus one.
    return {byteAt(f3dex2::MoveMem) | ((size - 1) / 8 & 0x1F) << 19 | std::uint32_t{offsetWords} << 8 | index, address};
}

EncodedCommand f3dex2MoveWord(std::uint8_t index, std::uint16_t offset, std::uint32_t value) {
    return {byteAt(f3dex2::MoveWord) | std::uint32_t{index} << 16 | offset, value};
}

// The segment table is addressed by byte offset, four bytes to an entry, so segment 6 is written
// at offset 24.
EncodedCommand f3dex2Segment(std::uint8_t segment, std::uint32_t base) {
    return f3dex2MoveWord(f3dex2::MoveWordSegment, static_cast<std::uint16_t>((segment & 0xF) * 4), base);
}

EncodedCommand f3dex2Viewport(std::uint32_t address) {
    return f3dex2MoveMem(f3dex2::MoveMemViewport, 0, address);
}

EncodedCommand f3dex2Special1(std::uint8_t field) {
    return {byteAt(f3dex2::Special1) | field, 0};
}

EncodedCommand s2dexBackground(std::uint8_t byte, std::uint32_t address) {
    return {byteAt(byte), address};
}

// Lengths from 1 to 256 fit; a longer one would wrap.
EncodedCommand s2dexObjectLoad(std::uint8_t byte, std::uint32_t address, std::uint32_t length) {
    // The data's length minus one in bits 0-7.
    return {byteAt(byte) | ((length - 1) & 0xFF), address};
}

EncodedCommand s2dexObjectRenderMode(std::uint8_t byte, std::uint32_t mode) {
    return {byteAt(byte), mode};
}

// Hands the renderer the opcode byte in the argument, so the test chooses which byte extended
// operations use.
EncodedCommand extendedEnable(std::uint8_t opcode, std::uint8_t spNoopByte) {
    return control(spNoopByte, 1, opcode);
}

EncodedCommand extendedDisable(std::uint8_t spNoopByte) {
    return control(spNoopByte, 2, 0);
}

EncodedCommand extendedAcknowledge(std::uint32_t segmentedAddress, std::uint8_t spNoopByte) {
    return control(spNoopByte, 0, segmentedAddress);
}

EncodedCommand extendedCall(std::uint32_t segmentedAddress, std::uint8_t spNoopByte) {
    return control(spNoopByte, 3, segmentedAddress);
}

EncodedCommand extendedBranch(std::uint32_t segmentedAddress, std::uint8_t spNoopByte) {
    return control(spNoopByte, 4, segmentedAddress);
}

// `index` selects the operation in the 24 bits below the opcode; extendedFillRectangle also packs
// its origins there, in w1.
EncodedCommand extendedOperation(std::uint8_t opcode, std::uint32_t index, std::uint32_t w1) {
    return {byteAt(opcode) | (index & 0xFFFFFF), w1};
}

// The second entry is pure data with no opcode, so it must directly follow the first. Its flags
// hold push in bit 0, projection in bit 1 and the ten attributes from bit 2 up.
std::vector<EncodedCommand> extendedSetMatrixGroup(std::uint8_t opcode, std::uint32_t id, bool push, bool projection,
                                                   const std::array<std::uint8_t, 10>& attributes) {
    std::uint32_t flags = (push ? 1u : 0u) | (projection ? 2u : 0u) | std::uint32_t(attributes[0] & 1) << 2;
    // The middle eight attributes take two bits each from bit 3 on, so attribute 1 is in bits 3-4
    // and attribute 8 in bits 17-18, just below the last one at bit 19.
    for (std::uint32_t i = 1; i <= 8; i++) {
        flags |= std::uint32_t(attributes[i] & 3) << (3 + 2 * (i - 1));
    }
    flags |= std::uint32_t(attributes[9] & 1) << 19;
    return {extendedOperation(opcode, 12, id), {flags, 0}};
}

// Each origin is cut to 12 bits, the left one below the right. The second entry holds only the
// signed corners and must follow the first directly.
std::vector<EncodedCommand> extendedFillRectangle(std::uint8_t opcode, std::uint16_t leftOrigin,
                                                  std::uint16_t rightOrigin, std::int16_t ulx, std::int16_t uly,
                                                  std::int16_t lrx, std::int16_t lry) {
    // Going through uint16_t keeps a negative coordinate to 16 bits, so -1 as a lower half is
    // 0xFFFF and leaves the upper half intact.
    const auto half = [](std::int16_t value) { return std::uint32_t(static_cast<std::uint16_t>(value)); };
    return {extendedOperation(opcode, 3, std::uint32_t(leftOrigin & 0xFFF) | std::uint32_t(rightOrigin & 0xFFF) << 12),
            {half(ulx) << 16 | half(uly), half(lrx) << 16 | half(lry)}};
}

} // namespace Vaelo::testing
