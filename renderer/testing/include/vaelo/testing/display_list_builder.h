#pragma once

// Builds display lists of RDP commands for renderer tests: every RDP command encoded as the
// game's display lists hold it (RSP numbering, command bytes 0xE4-0xFF) or as a raw RDP command
// stream holds it (the RDP's own numbering, 0x24-0x3F, and triangles 0x08-0x0F). The encoders
// are written from the command formats alone, independently of the renderer's decoders, so a
// test that builds a list here and decodes it there checks both sides.
//
// Words are in memory order (w0, w1 of the first command, then the next); copied into an
// RDRAM image word by word they form the list as the console stores it.

#include <cstdint>
#include <vector>

namespace Vaelo::testing {

enum class RDPNumbering {
    // Command bytes as RSP microcodes carry them: 0xE4-0xFF, triangles 0xC8-0xCF.
    RSP,
    // The RDP's own command ids: 0x24-0x3F, triangles 0x08-0x0F.
    Raw,
};

// One corner of a raw triangle: position in pixels (y a multiple of 1/4), RGBA colour 0-255,
// texture coordinates in texels with the w a perspective divide gives, depth 0-1.
struct TriangleVertex {
    double x = 0;
    double y = 0;
    double color[4] = {};
    double s = 0;
    double t = 0;
    double w = 1;
    double z = 0;
};

struct TriangleOptions {
    bool shade = false;
    bool texture = false;
    bool depth = false;
    // How texture coordinates are encoded: with the perspective divide (S, T, W such that
    // S / W x 1024 gives s and 65536000 / W gives w) or plain (S = s x 16).
    bool perspective = false;
    std::uint8_t tile = 0;
    std::uint8_t levels = 0;
};

// The command bytes of the two commands that follow a texture rectangle in RSP numbering.
struct TextureRectangleContinuation {
    std::uint8_t first = 0xE1;
    std::uint8_t second = 0xF1;
};

class DisplayListBuilder {
public:
    // Opcodes in the RDP's numbering.
    enum Opcode : std::uint8_t {
        TextureRectangle = 0x24,
        TextureRectangleFlip = 0x25,
        LoadSync = 0x26,
        PipeSync = 0x27,
        TileSync = 0x28,
        FullSync = 0x29,
        SetKeyGB = 0x2A,
        SetKeyR = 0x2B,
        SetConvert = 0x2C,
        SetScissor = 0x2D,
        SetPrimDepth = 0x2E,
        SetOtherMode = 0x2F,
        LoadTLUT = 0x30,
        SetTileSize = 0x32,
        LoadBlock = 0x33,
        LoadTile = 0x34,
        SetTile = 0x35,
        FillRectangle = 0x36,
        SetFillColor = 0x37,
        SetFogColor = 0x38,
        SetBlendColor = 0x39,
        SetPrimColor = 0x3A,
        SetEnvColor = 0x3B,
        SetCombine = 0x3C,
        SetTextureImage = 0x3D,
        SetDepthImage = 0x3E,
        SetColorImage = 0x3F,
    };

    explicit DisplayListBuilder(RDPNumbering numbering = RDPNumbering::RSP) : numbering_(numbering) {}

    const std::vector<std::uint32_t>& words() const { return words_; }
    // The command byte an RDP opcode has in this list's numbering.
    std::uint8_t commandByte(std::uint8_t rdpOpcode) const;

    // Any command, as two words.
    DisplayListBuilder& raw(std::uint32_t w0, std::uint32_t w1);

    DisplayListBuilder& setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    DisplayListBuilder& setDepthImage(std::uint32_t address);
    DisplayListBuilder& setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    // The combiner's two words as the game writes them (the command byte replaces w0's top byte).
    DisplayListBuilder& setCombine(std::uint32_t w0, std::uint32_t w1);
    DisplayListBuilder& setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line,
                                std::uint16_t tmem, std::uint8_t palette, std::uint8_t cmt, std::uint8_t maskt,
                                std::uint8_t shiftt, std::uint8_t cms, std::uint8_t masks, std::uint8_t shifts);
    // The four commands with a tile and two corners; coordinates in 10.2 (for LoadBlock lrs is
    // the last texel and lrt is dxt).
    DisplayListBuilder& setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                    std::uint16_t lrt);
    DisplayListBuilder& loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                 std::uint16_t lrt);
    DisplayListBuilder& loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                  std::uint16_t dxt);
    DisplayListBuilder& loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                 std::uint16_t lrt);
    // Colours as RGBA8, red in the top byte.
    DisplayListBuilder& setEnvColor(std::uint32_t rgba);
    DisplayListBuilder& setPrimColor(std::uint8_t minLevel, std::uint8_t lodFraction, std::uint32_t rgba);
    DisplayListBuilder& setBlendColor(std::uint32_t rgba);
    DisplayListBuilder& setFogColor(std::uint32_t rgba);
    DisplayListBuilder& setFillColor(std::uint32_t value);
    // The 24-bit high word and the low word.
    DisplayListBuilder& setOtherMode(std::uint32_t h, std::uint32_t l);
    DisplayListBuilder& setPrimDepth(std::uint16_t z, std::uint16_t dz);
    DisplayListBuilder& setScissor(std::uint8_t mode, std::uint16_t ulx, std::uint16_t uly, std::uint16_t lrx,
                                   std::uint16_t lry);
    // Six signed 9-bit coefficients.
    DisplayListBuilder& setConvert(std::int16_t k0, std::int16_t k1, std::int16_t k2, std::int16_t k3, std::int16_t k4,
                                   std::int16_t k5);
    DisplayListBuilder& setKeyR(std::uint16_t width, std::uint8_t center, std::uint8_t scale);
    DisplayListBuilder& setKeyGB(std::uint16_t widthG, std::uint16_t widthB, std::uint8_t centerG, std::uint8_t scaleG,
                                 std::uint8_t centerB, std::uint8_t scaleB);
    DisplayListBuilder& loadSync();
    DisplayListBuilder& pipeSync();
    DisplayListBuilder& tileSync();
    DisplayListBuilder& fullSync();
    DisplayListBuilder& fillRectangle(std::uint16_t ulx, std::uint16_t uly, std::uint16_t lrx, std::uint16_t lry);

    // A texture rectangle, corners in 10.2, s and t in s10.5, steps in s5.10. In RSP numbering
    // it is three commands: the rectangle, then two continuation commands (by default the
    // F3DEX2 G_RDPHALF_1 and G_RDPHALF_2) whose second words carry (s, t) and (dsdx, dtdy); in
    // raw numbering it is one two-word command.
    DisplayListBuilder& textureRectangle(std::uint8_t tile, std::uint16_t ulx, std::uint16_t uly, std::uint16_t lrx,
                                         std::uint16_t lry, std::int16_t s, std::int16_t t, std::int16_t dsdx,
                                         std::int16_t dtdy, bool flip = false,
                                         TextureRectangleContinuation continuation = {});

    // A raw triangle through three corners, with the edge and attribute coefficients the RDP's
    // rasteriser takes: the major edge from the top corner to the bottom one, each attribute as
    // a plane through the three corners (value at the major edge's first scanline, change per
    // scanline along the major edge, change per pixel across). The middle corner must not lie
    // on the major edge.
    DisplayListBuilder& triangle(const TriangleVertex (&vertices)[3], const TriangleOptions& options);

private:
    std::uint32_t command(std::uint8_t rdpOpcode) const { return std::uint32_t{commandByte(rdpOpcode)} << 24; }
    DisplayListBuilder& tileCorners(std::uint8_t rdpOpcode, std::uint8_t tile, std::uint16_t uls, std::uint16_t ult,
                                    std::uint16_t lrs, std::uint16_t lrt);
    DisplayListBuilder& image(std::uint8_t rdpOpcode, std::uint8_t fmt, std::uint8_t siz, std::uint16_t width,
                              std::uint32_t address);

    RDPNumbering numbering_;
    std::vector<std::uint32_t> words_;
};

} // namespace Vaelo::testing
