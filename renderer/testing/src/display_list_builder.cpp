/*
 * Encodes RDP commands as 32-bit words and appends them to one growing list, words_, so a test can
 * write a display list as a chain of calls. Two-word commands pack their operands with field(),
 * take the opcode from the current numbering and end in raw(). Texture rectangles change their
 * length with the numbering, and triangle() pushes its words itself after turning three corners
 * into edge slopes and attribute planes. Oversized operands are mostly cut to their field rather
 * than reported; triangle() alone throws, for shapes it cannot divide by.
 */
#include "vaelo/testing/display_list_builder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Vaelo::testing {

namespace {

// The mask comes before the shift, so a value too large for its field loses its high bits instead
// of spilling into the neighbouring field: field(0x1005, 12, 0) gives 5. `bits` must stay below
// 32, where the shift of 1u would be undefined.
std::uint32_t field(std::uint32_t value, std::uint32_t bits, std::uint32_t shift) {
    return (value & ((1u << bits) - 1)) << shift;
}

// A value in the RDP's signed 16.16 fixed point.
std::int32_t fixed16(double value) {
    // Rounds to the nearest step, so 1.5 becomes 0x00018000 and -0.5 becomes 0xFFFF8000. The value
    // has to lie from -32768 to just under 32768 to fit the 32 bits.
    return static_cast<std::int32_t>(std::llround(value * 65536.0));
}

// An attribute as a plane through the three corners: its value where the major edge meets the
// first scanline, its change per scanline along that edge, per pixel across and per scanline
// straight down.
struct Plane {
    double base;
    double dx;
    double de;
    double dy;
};

// The triangle's geometry as plane() needs it, filled by triangle(). Heights d0 (top corner) and
// d2 (middle corner) are measured down from f, the whole scanline at or above the top corner; yh
// and yl are the top and bottom heights themselves.
struct Edges {
    double f;
    double d0;
    double d2;
    double yh;
    double yl;
    // Signed horizontal distance from the major edge to the middle corner, at the middle corner's
    // height; positive when that corner lies to the right.
    double across;
    // Change of x per scanline along the major edge, which runs from the top corner to the bottom
    // one.
    double slope;
};

// Needs yl above yh and a nonzero across, both checked by triangle(). With corners (0,0), (5,5)
// and (0,10) and values 0, 20 and 20, de is 20 / 10 = 2, base is 0, dx is (20 - 0 - 2 * 5) / 5 = 2
// and dy is 2.
Plane plane(const Edges& e, double high, double middle, double low) {
    Plane p;
    p.de = (low - high) / (e.yl - e.yh);
    p.base = high - p.de * e.d0;
    p.dx = (middle - p.base - p.de * e.d2) / e.across;
    // One scanline along the edge also moves x by the slope, so de = dy + dx * slope; this solves
    // that for dy.
    p.dy = p.de - p.dx * e.slope;
    return p;
}

// Eight words holding four 16.16 values of one kind: the integer halves in two words, their
// fractions in the two words four places later. `words` is the block; `at` 0 (base), 2 (dx),
// 8 (de) or 10 (dy).
void putFour(std::uint32_t* words, std::uint32_t at, const double (&values)[4]) {
    std::uint32_t integer[4];
    std::uint32_t fraction[4];
    for (int i = 0; i < 4; i++) {
        // Splitting the two's complement bits keeps the fraction positive: -0.5 gives integer half
        // 0xFFFF and fraction 0x8000, which add up to -1 + 0.5.
        const auto v = static_cast<std::uint32_t>(fixed16(values[i]));
        integer[i] = v >> 16;
        fraction[i] = v & 0xFFFF;
    }
    // The four values of `at` touch words 0, 1, 4, 5, then 2, 3, 6, 7, and the same again from 8,
    // so the four calls in appendBlock fill all 16 words without overlapping.
    words[at] = integer[0] << 16 | integer[1];
    words[at + 1] = integer[2] << 16 | integer[3];
    words[at + 4] = fraction[0] << 16 | fraction[1];
    words[at + 5] = fraction[2] << 16 | fraction[3];
}

// Shade and texture share this 16-word layout. The planes keep their order within each group: four
// colour channels, or S, T, W and an unused fourth.
void appendBlock(std::vector<std::uint32_t>& out, const Plane (&planes)[4]) {
    std::uint32_t words[16] = {};
    putFour(words, 0, {planes[0].base, planes[1].base, planes[2].base, planes[3].base});
    putFour(words, 2, {planes[0].dx, planes[1].dx, planes[2].dx, planes[3].dx});
    putFour(words, 8, {planes[0].de, planes[1].de, planes[2].de, planes[3].de});
    putFour(words, 10, {planes[0].dy, planes[1].dy, planes[2].dy, planes[3].dy});
    out.insert(out.end(), words, words + 16);
}

// Depth is a fraction scaled by 2^31, so 0.5 becomes 0x40000000 and a step of -0.5 becomes
// 0xC0000000. Unlike the other attributes it stays one whole word.
std::uint32_t depthWord(double value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(value * 2147483648.0)));
}

} // namespace

// RSP numbering sets the top two bits of the opcode, so triangle opcode 0x0F goes out as 0xCF;
// otherwise the byte is unchanged.
std::uint8_t DisplayListBuilder::commandByte(std::uint8_t rdpOpcode) const {
    return numbering_ == RDPNumbering::RSP ? static_cast<std::uint8_t>(rdpOpcode | 0xC0) : rdpOpcode;
}

// Appends both words as given, without adding an opcode or masking, so the caller's w0 must
// already be complete.
DisplayListBuilder& DisplayListBuilder::raw(std::uint32_t w0, std::uint32_t w1) {
    words_.push_back(w0);
    words_.push_back(w1);
    return *this;
}

// The format stores the width minus one: 320 is written as 319. A width of 0 wraps to 0xFFF, which
// stands for 4096.
DisplayListBuilder& DisplayListBuilder::image(std::uint8_t rdpOpcode, std::uint8_t fmt, std::uint8_t siz,
                                              std::uint16_t width, std::uint32_t address) {
    return raw(command(rdpOpcode) | field(fmt, 3, 21) | field(siz, 2, 19) | field(width - 1u, 12, 0), address);
}

DisplayListBuilder& DisplayListBuilder::setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width,
                                                      std::uint32_t address) {
    return image(SetColorImage, fmt, siz, width, address);
}

DisplayListBuilder& DisplayListBuilder::setDepthImage(std::uint32_t address) {
    return raw(command(SetDepthImage), address);
}

DisplayListBuilder& DisplayListBuilder::setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width,
                                                        std::uint32_t address) {
    return image(SetTextureImage, fmt, siz, width, address);
}

// The top byte of w0 is replaced by the opcode, so a complete command word can be passed as well
// as its low 24 bits. setOtherMode treats `h` the same way.
DisplayListBuilder& DisplayListBuilder::setCombine(std::uint32_t w0, std::uint32_t w1) {
    return raw(command(SetCombine) | (w0 & 0xFFFFFF), w1);
}

// The second word holds the t axis settings above the s axis ones, matching the parameter order.
// `line` and `tmem` count 64-bit words of TMEM.
DisplayListBuilder& DisplayListBuilder::setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz,
                                                std::uint16_t line, std::uint16_t tmem, std::uint8_t palette,
                                                std::uint8_t cmt, std::uint8_t maskt, std::uint8_t shiftt,
                                                std::uint8_t cms, std::uint8_t masks, std::uint8_t shifts) {
    const std::uint32_t w0 =
        command(SetTile) | field(fmt, 3, 21) | field(siz, 2, 19) | field(line, 9, 9) | field(tmem, 9, 0);
    const std::uint32_t w1 = field(tile, 3, 24) | field(palette, 4, 20) | field(cmt, 2, 18) | field(maskt, 4, 14) |
                             field(shiftt, 4, 10) | field(cms, 2, 8) | field(masks, 4, 4) | field(shifts, 4, 0);
    return raw(w0, w1);
}

// Shared by the tile size and the three load commands, which differ only in opcode and in what the
// last 12 bits mean. The upper left corner goes into the first word, the lower right into the
// second.
DisplayListBuilder& DisplayListBuilder::tileCorners(std::uint8_t rdpOpcode, std::uint8_t tile, std::uint16_t uls,
                                                    std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
    return raw(command(rdpOpcode) | field(uls, 12, 12) | field(ult, 12, 0),
               field(tile, 3, 24) | field(lrs, 12, 12) | field(lrt, 12, 0));
}

DisplayListBuilder& DisplayListBuilder::setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult,
                                                    std::uint16_t lrs, std::uint16_t lrt) {
    return tileCorners(SetTileSize, tile, uls, ult, lrs, lrt);
}

DisplayListBuilder& DisplayListBuilder::loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult,
                                                 std::uint16_t lrs, std::uint16_t lrt) {
    return tileCorners(LoadTile, tile, uls, ult, lrs, lrt);
}

DisplayListBuilder& DisplayListBuilder::loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult,
                                                  std::uint16_t lrs, std::uint16_t dxt) {
    // dxt takes the place of the lower t corner. It is the RDP's 1.11 fraction of a line per
    // 64-bit word, so a texture with 16 words to a line takes 2048 / 16 = 128.
    return tileCorners(LoadBlock, tile, uls, ult, lrs, dxt);
}

DisplayListBuilder& DisplayListBuilder::loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult,
                                                 std::uint16_t lrs, std::uint16_t lrt) {
    return tileCorners(LoadTLUT, tile, uls, ult, lrs, lrt);
}

DisplayListBuilder& DisplayListBuilder::setEnvColor(std::uint32_t rgba) {
    return raw(command(SetEnvColor), rgba);
}

DisplayListBuilder& DisplayListBuilder::setPrimColor(std::uint8_t minLevel, std::uint8_t lodFraction,
                                                     std::uint32_t rgba) {
    return raw(command(SetPrimColor) | field(minLevel, 5, 8) | lodFraction, rgba);
}

DisplayListBuilder& DisplayListBuilder::setBlendColor(std::uint32_t rgba) {
    return raw(command(SetBlendColor), rgba);
}

DisplayListBuilder& DisplayListBuilder::setFogColor(std::uint32_t rgba) {
    return raw(command(SetFogColor), rgba);
}

// The word goes out unchanged, so for a 16-bit colour image the caller packs two pixels into it.
DisplayListBuilder& DisplayListBuilder::setFillColor(std::uint32_t value) {
    return raw(command(SetFillColor), value);
}

DisplayListBuilder& DisplayListBuilder::setOtherMode(std::uint32_t h, std::uint32_t l) {
    return raw(command(SetOtherMode) | (h & 0xFFFFFF), l);
}

DisplayListBuilder& DisplayListBuilder::setPrimDepth(std::uint16_t z, std::uint16_t dz) {
    return raw(command(SetPrimDepth), std::uint32_t{z} << 16 | dz);
}

// Coordinates are in quarter pixels: a right edge at 320 is passed as 1280, and 12 bits reach
// 1023.75.
DisplayListBuilder& DisplayListBuilder::setScissor(std::uint8_t mode, std::uint16_t ulx, std::uint16_t uly,
                                                   std::uint16_t lrx, std::uint16_t lry) {
    return raw(command(SetScissor) | field(ulx, 12, 12) | field(uly, 12, 0),
               field(mode, 2, 24) | field(lrx, 12, 12) | field(lry, 12, 0));
}

// Six signed 9-bit coefficients make 54 bits, so k2 straddles the two words: its upper four bits
// end the first and its lower five begin the second. For k2 = -43 the 9-bit pattern is 469, split
// into 14 and 21.
DisplayListBuilder& DisplayListBuilder::setConvert(std::int16_t k0, std::int16_t k1, std::int16_t k2, std::int16_t k3,
                                                   std::int16_t k4, std::int16_t k5) {
    // Widening a negative int16_t fills the upper bits with ones; without the mask they would
    // overwrite the opcode and the other coefficients.
    const auto k = [](std::int16_t value) { return static_cast<std::uint32_t>(value) & 0x1FF; };
    const std::uint32_t w0 = command(SetConvert) | k(k0) << 13 | k(k1) << 4 | k(k2) >> 5;
    const std::uint32_t w1 = (k(k2) & 0x1F) << 27 | k(k3) << 18 | k(k4) << 9 | k(k5);
    return raw(w0, w1);
}

DisplayListBuilder& DisplayListBuilder::setKeyR(std::uint16_t width, std::uint8_t center, std::uint8_t scale) {
    return raw(command(SetKeyR), field(width, 12, 16) | std::uint32_t{center} << 8 | scale);
}

DisplayListBuilder& DisplayListBuilder::setKeyGB(std::uint16_t widthG, std::uint16_t widthB, std::uint8_t centerG,
                                                 std::uint8_t scaleG, std::uint8_t centerB, std::uint8_t scaleB) {
    return raw(command(SetKeyGB) | field(widthG, 12, 12) | field(widthB, 12, 0),
               std::uint32_t{centerG} << 24 | std::uint32_t{scaleG} << 16 | std::uint32_t{centerB} << 8 | scaleB);
}

DisplayListBuilder& DisplayListBuilder::loadSync() {
    return raw(command(LoadSync), 0);
}
DisplayListBuilder& DisplayListBuilder::pipeSync() {
    return raw(command(PipeSync), 0);
}
DisplayListBuilder& DisplayListBuilder::tileSync() {
    return raw(command(TileSync), 0);
}
DisplayListBuilder& DisplayListBuilder::fullSync() {
    return raw(command(FullSync), 0);
}

// The lower right corner goes into the first word and the upper left into the second, the reverse
// of setScissor.
DisplayListBuilder& DisplayListBuilder::fillRectangle(std::uint16_t ulx, std::uint16_t uly, std::uint16_t lrx,
                                                      std::uint16_t lry) {
    return raw(command(FillRectangle) | field(lrx, 12, 12) | field(lry, 12, 0), field(ulx, 12, 12) | field(uly, 12, 0));
}

// Takes four words in raw numbering and six in RSP numbering. `flip` only selects the opcode; s, t
// and their steps are written in the same places either way.
DisplayListBuilder& DisplayListBuilder::textureRectangle(std::uint8_t tile, std::uint16_t ulx, std::uint16_t uly,
                                                         std::uint16_t lrx, std::uint16_t lry, std::int16_t s,
                                                         std::int16_t t, std::int16_t dsdx, std::int16_t dtdy,
                                                         bool flip, TextureRectangleContinuation continuation) {
    // The inner casts to uint16_t keep a negative low half from sign-extending over the high half:
    // -1 must become 0xFFFF.
    const auto pair = [](std::int16_t high, std::int16_t low) {
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16 | static_cast<std::uint16_t>(low);
    };
    raw(command(flip ? TextureRectangleFlip : TextureRectangle) | field(lrx, 12, 12) | field(lry, 12, 0),
        field(tile, 3, 24) | field(ulx, 12, 12) | field(uly, 12, 0));
    // The RDP itself reads the coordinates straight after the corners, with no opcode between
    // them.
    if (numbering_ == RDPNumbering::Raw) {
        return raw(pair(s, t), pair(dsdx, dtdy));
    }
    // In a game's list each 64-bit command needs an opcode of its own, so the coordinates and then
    // the steps ride in the second words of two follow-up commands.
    raw(std::uint32_t{continuation.first} << 24, pair(s, t));
    return raw(std::uint32_t{continuation.second} << 24, pair(dsdx, dtdy));
}

// Writes 8 edge words, then 16 for shade, 16 for texture and 4 for depth, as chosen, in the order
// the RDP expects; all three make 44 words. Both throws come before the first push, so a refused
// triangle leaves the list as it was.
DisplayListBuilder& DisplayListBuilder::triangle(const TriangleVertex (&vertices)[3], const TriangleOptions& options) {
    const TriangleVertex* sorted[3] = {&vertices[0], &vertices[1], &vertices[2]};
    // The RDP wants the corners from top to bottom. Sorting pointers leaves the caller's array
    // alone, and the stable sort keeps the given order for corners at equal height.
    std::stable_sort(sorted, sorted + 3, [](const TriangleVertex* a, const TriangleVertex* b) { return a->y < b->y; });
    const TriangleVertex& high = *sorted[0];
    const TriangleVertex& middle = *sorted[1];
    const TriangleVertex& low = *sorted[2];
    // The major slope and plane() divide by this height.
    if (!(low.y > high.y)) {
        throw std::invalid_argument("triangle without height");
    }

    Edges e;
    e.yh = high.y;
    e.yl = low.y;
    e.f = std::floor(high.y);
    e.d0 = high.y - e.f;
    e.d2 = middle.y - e.f;
    e.slope = (low.x - high.x) / (low.y - high.y);
    // Walks the major edge back up to scanline f, where the RDP starts stepping it. A top corner
    // at (10, 2.5) with slope 2 gives 10 - 2 * 0.5 = 9.
    const double xh = high.x - e.slope * e.d0;
    e.across = middle.x - (xh + e.slope * e.d2);
    // The three corners lie on one line, and plane() would divide by zero.
    if (e.across == 0) {
        throw std::invalid_argument("middle corner on the major edge");
    }
    // A minor edge without height gets slope 0 instead of a division by zero.
    const double slopeHighMiddle = middle.y > high.y ? (middle.x - high.x) / (middle.y - high.y) : 0.0;
    const double slopeMiddleLow = low.y > middle.y ? (low.x - middle.x) / (low.y - middle.y) : 0.0;
    const double xm = high.x - slopeHighMiddle * e.d0;

    // The low three bits of the opcode announce which attribute blocks follow, so they must agree
    // with the blocks appended below.
    const std::uint8_t id =
        static_cast<std::uint8_t>(0x08 | (options.shade ? 4 : 0) | (options.texture ? 2 : 0) | (options.depth ? 1 : 0));
    // Heights are in quarter scanlines: 10.25 becomes 41 and -1 becomes 0xFFFC.
    const auto quarter = [](double y) { return static_cast<std::uint32_t>(std::lround(y * 4)) & 0xFFFF; };
    const auto fixedWord = [](double v) { return static_cast<std::uint32_t>(fixed16(v)); };
    const std::uint32_t leftMajor = e.across > 0 ? 1 : 0;
    words_.push_back(std::uint32_t{commandByte(id)} << 24 | leftMajor << 23 | field(options.levels, 3, 19) |
                     field(options.tile, 3, 16) | quarter(low.y));
    words_.push_back(quarter(middle.y) << 16 | quarter(high.y));
    // The lower minor edge starts at the middle corner itself, whereas xh and xm are taken at
    // scanline f.
    words_.push_back(fixedWord(middle.x));
    words_.push_back(fixedWord(slopeMiddleLow));
    words_.push_back(fixedWord(xh));
    words_.push_back(fixedWord(e.slope));
    words_.push_back(fixedWord(xm));
    words_.push_back(fixedWord(slopeHighMiddle));

    if (options.shade) {
        Plane planes[4];
        for (int c = 0; c < 4; c++) {
            // Channels are not rescaled, so a constant 255 has a base of 0x00FF0000.
            planes[c] = plane(e, high.color[c], middle.color[c], low.color[c]);
        }
        appendBlock(words_, planes);
    }
    if (options.texture) {
        // Per corner S, T, W as the texture unit interpolates them.
        double stw[3][3];
        // Reads the corners in sorted order so that rows 0, 1 and 2 match plane()'s high, middle
        // and low.
        for (int i = 0; i < 3; i++) {
            const TriangleVertex& v = *sorted[i];
            if (options.perspective) {
                // S and T are multiplied by the same W, because the products change linearly
                // across the screen and the texture unit divides them again. A v.w of 65536 gives
                // W 1000, and s 512 then gives 500. A positive v.w must exceed 2000, where W
                // reaches 32768 and no longer fits 16.16.
                const double w = 65536000.0 / v.w;
                stw[i][0] = v.s * w / 1024.0;
                stw[i][1] = v.t * w / 1024.0;
                stw[i][2] = w;
            } else {
                stw[i][0] = v.s * 16.0;
                stw[i][1] = v.t * 16.0;
                stw[i][2] = 0.0;
            }
        }
        // Zeroed because the loop fills three planes while appendBlock always writes four.
        Plane planes[4] = {};
        for (int c = 0; c < 3; c++) {
            planes[c] = plane(e, stw[0][c], stw[1][c], stw[2][c]);
        }
        appendBlock(words_, planes);
    }
    if (options.depth) {
        const Plane z = plane(e, high.z, middle.z, low.z);
        words_.push_back(depthWord(z.base));
        words_.push_back(depthWord(z.dx));
        words_.push_back(depthWord(z.de));
        words_.push_back(depthWord(z.dy));
    }
    return *this;
}

} // namespace Vaelo::testing
