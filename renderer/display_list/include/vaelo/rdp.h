#pragma once

// The renderer's model of the RDP: its registers (images, tiles, combiner, other mode, colours,
// scissor, convert and key) and TMEM, with the extended GBI's 16-deep stacks for the combiner,
// the colour registers and the scissor, and the alignment the extended commands give rectangles
// and scissors. One RDP belongs to the State; it runs on the display-list thread only.

#include <cstdint>
#include <vector>

#include "vaelo/fixed_rect.h"
#include "vaelo/load_operation.h"
#include "vaelo/texture_image.h"
#include "vaelo/tile_descriptor.h"

namespace Vaelo {

class State;
struct GBI;
struct TMEMFramebufferLoad;

// Where the extended GBI moves rectangle and scissor edges. An origin below `noOrigin` moves an
// x position (10.2) by (colour image width x origin) >> 8: origin 0 is the left edge, 512 the
// centre, 1024 the right edge. The offsets are added before that; the bounds clamp scissors only.
struct RDPAlignment {
    static constexpr std::uint16_t noOrigin = 0x800;
    static constexpr std::int32_t openMin = INT32_MIN;
    static constexpr std::int32_t openMax = INT32_MAX;

    std::uint16_t originLeft = noOrigin;
    std::uint16_t originRight = noOrigin;
    std::int32_t offsetLeft = 0;
    std::int32_t offsetTop = 0;
    std::int32_t offsetRight = 0;
    std::int32_t offsetBottom = 0;
    std::int32_t minX = openMin;
    std::int32_t minY = openMin;
    std::int32_t maxX = openMax;
    std::int32_t maxY = openMax;

    constexpr bool operator==(const RDPAlignment&) const = default;
};

// The colour image (SETCIMG).
struct RDPColorImage {
    std::uint32_t address = 0;
    std::uint8_t fmt = 0;
    std::uint8_t siz = 0;
    std::uint16_t width = 0;
};

class RDP {
public:
    // The extended stacks hold 16 entries; depth 1 means only the register itself.
    static constexpr std::int32_t stackSize = 16;
    static constexpr std::uint32_t tmemBytes = 4096;
    // One load record per 64-bit TMEM word.
    static constexpr std::uint32_t tmemWordCount = tmemBytes / 8;
    // The longest RDP command, a shaded, textured, depth-buffered triangle: 22 words.
    static constexpr std::uint32_t longestCommandWords = 22;
    // The console scissor after reset: 2048 x 2048 pixels.
    static constexpr FixedRect resetScissor{0, 0, 8192, 8192};

    // Indices of `depths`.
    enum Stack : std::uint32_t {
        CombineStack = 0,
        EnvColorStack,
        PrimColorStack,
        PrimDepthStack,
        BlendColorStack,
        FogColorStack,
        FillColorStack,
        ScissorStack,
        StackCount,
    };

    // A raw RDP command cut by the end of one buffer, completed by the next.
    struct PartialCommand {
        std::uint32_t bytesHeld = 0;
        std::uint32_t bytesMissing = 0;
        std::uint8_t bytes[longestCommandWords * 8] = {};
    };

    // Everything zeroed, the stacks' scissors null and the command lengths filled; the State
    // follows with `reset`.
    explicit RDP(State* state);

    // The registers a display list may rely on after the State is made: stack depths 1, the
    // first entries of the register stacks, other mode, convert and key zeroed, the scissor at
    // 2048 x 2048 pixels. Images, tiles, TMEM and tile textures keep their contents.
    void reset();
    // The extended GBI's per-frame state: both alignments, the scissor origins and the
    // extended flags.
    void resetExtended();
    // The GBI raw RDP lists run with (the RDP's own command numbering).
    void setGBI(const GBI* gbi) { rawGBI = gbi; }

    // Images (rdp_state.cpp). A colour or depth image that differs from the current one starts
    // a new framebuffer pair at the next draw.
    void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    void setDepthImage(std::uint32_t address);
    void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
    // 24 bits, or 31 for a direct address while the State allows them.
    std::uint32_t maskImageAddress(std::uint32_t address) const;
    // Called by every draw path before it draws: ends the pair when an image changed.
    void checkImageChange();
    // Whether the workload has a pair to draw into: before the game's first colour or depth
    // image it has none, and draws are dropped.
    bool hasFramebufferPair() const;

    // Tiles and modes.
    void setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                 std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                 std::uint8_t shiftt, std::uint8_t shifts);
    void setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void setTileTexture(std::uint8_t tile, std::uint64_t texture);
    void clearTileTexture(std::uint8_t tile);
    void setOtherMode(std::uint32_t h, std::uint32_t l);
    // The SETCOMBINE command as one 64-bit value: w0 in the low half.
    void setCombine(std::uint64_t command);

    // Colours and values; colours are RGBA8 words, red in the top byte.
    void setPrimColor(std::uint8_t lodFraction, std::uint8_t minLevel, std::uint32_t color);
    void setEnvColor(std::uint32_t color);
    void setBlendColor(std::uint32_t color);
    void setFogColor(std::uint32_t color);
    void setFillColor(std::uint32_t value);
    void setPrimDepth(std::uint16_t z, std::uint16_t dz);
    void setConvert(std::int32_t k0, std::int32_t k1, std::int32_t k2, std::int32_t k3, std::int32_t k4,
                    std::int32_t k5);
    void setKeyR(std::uint8_t center, std::uint8_t scale);
    void setKeyGB(std::uint8_t centerG, std::uint8_t scaleG, std::uint8_t centerB, std::uint8_t scaleB);
    void setExtendedBit0(bool value);
    void setExtendedBits1To2(std::uint8_t value);
    void setExtendedBit3(bool value);

    // Scissor, coordinates in 10.2.
    void setScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry);
    void setScissorAligned(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                           const RDPAlignment& alignment);
    std::int32_t alignX(std::int32_t x, std::uint16_t origin) const;
    void setScissorAlignment(const RDPAlignment& alignment) { scissorAlignment = alignment; }
    void setRectAlignment(const RDPAlignment& alignment) { rectAlignment = alignment; }

    // The extended stacks: a push beyond 16 entries and a pop of the last one do nothing.
    void pushCombine();
    void popCombine();
    void pushEnvColor();
    void popEnvColor();
    void pushPrimColor();
    void popPrimColor();
    void pushBlendColor();
    void popBlendColor();
    void pushFogColor();
    void popFogColor();
    void pushFillColor();
    void popFillColor();
    void pushScissor();
    void popScissor();

    // Drawing (rdp_draw.cpp), rectangle corners in 10.2, s and t in s10.5, steps in s5.10.
    void fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry);
    void fillRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                         const RDPAlignment& alignment);
    void textureRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                     std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip);
    void textureRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                            std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                            const RDPAlignment& alignment);
    void drawRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::int16_t s,
                  std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip, const RDPAlignment& alignment);
    // `count` triangles already in screen space: per vertex (x, y, z, w), (s, t) and (r, g, b, a).
    void drawTriangles(std::uint32_t count, const float* positions, const float* texcoords, const float* colors,
                       std::uint8_t tile, std::uint8_t levels);
    void extendTexcoordBounds(float s, float t);

    // TMEM loads (rdp_loads.cpp). The commands record the load; the State replays the records
    // with `gpu` false to copy the texels into TMEM.
    void loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt);
    void loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void applyLoadTile(const TileDescriptor& tile, const TextureImage& image, bool gpu);
    void applyLoadBlock(const TileDescriptor& tile, const TextureImage& image, bool gpu);
    void applyLoadTLUT(const TileDescriptor& tile, const TextureImage& image, bool gpu);
    // Ends the framebuffer pair when a load of RDRAM [start, end) reads what it draws.
    void checkLoadOverlap(std::uint32_t start, std::uint32_t end);
    void trackFramebufferLoad(std::uint32_t tmem, std::uint32_t tmemWords, std::uint32_t tmemMask, std::uint32_t start,
                              std::uint32_t end, std::uint32_t lineTexels, std::uint32_t rows, bool rgba32,
                              bool tryTileCopy);
    bool canCopyLoadFromFramebuffer(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                    std::uint16_t lrt);
    // False, with no hash, when lrs is below uls or the region does not lie inside RDRAM.
    bool hashLoadRegion(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                        std::uint8_t a, std::uint8_t b, std::uint16_t c, std::uint16_t d, std::uint64_t* hash);

    // Under QX_PROF: an image address past the 8 MiB of RDRAM ("color image", "depth image" or
    // "texture image"), at most 40 lines per process.
    static void reportOutsideRDRAM(const char* kind, std::uint32_t address, std::uint16_t width);

    // Texture memory, bytes in logical order.
    std::uint8_t TMEM[tmemBytes] = {};
    TextureImage textureImage;
    TileDescriptor tiles[8];
    // Per tile, a texture that replaces TMEM sampling (0: none).
    std::uint64_t tileTextures[8] = {};
    RDPColorImage colorImage;
    // A new framebuffer pair is due at the next draw.
    std::uint8_t colorImageChanged = 0;
    std::uint32_t depthImageAddress = 0;
    std::uint8_t depthImageChanged = 0;
    RDPAlignment rectAlignment;
    RDPAlignment scissorAlignment;
    // The origins the last scissor was set with.
    std::uint16_t scissorOriginLeft = RDPAlignment::noOrigin;
    std::uint16_t scissorOriginRight = RDPAlignment::noOrigin;
    // Bit 0 upscale the call, bits 1-2 filter override, bit 3 scaled LOD.
    std::uint32_t extendedFlags = 0;
    // The last load replayed for each TMEM word address.
    LoadOperation loadOperations[tmemWordCount];
    // The GBI with the RDP's own command numbering, for raw RDP lists; not owned.
    const GBI* rawGBI = nullptr;
    // 64-bit words per command, by opcode: how raw RDP lists are cut into commands.
    std::uint8_t commandWordCount[256] = {};
    State* state = nullptr;
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    // SETCOMBINE as stored: the command's 8 bytes as one value, its first word in the low half.
    std::uint64_t combineStack[stackSize] = {};
    // RGBA 0..1 per entry.
    float envColorStack[stackSize][4] = {};
    float primColorStack[stackSize][4] = {};
    // LOD fraction / 256, minimum level / 32 and two lanes SETPRIMCOLOR leaves alone; pushed
    // and popped with the primitive colour.
    float primLODStack[stackSize][4] = {};
    // z and dz; never pushed, so only entry 0 is used.
    float primDepthStack[stackSize][4] = {};
    float blendColorStack[stackSize][4] = {};
    float fogColorStack[stackSize][4] = {};
    // The raw fill value.
    std::uint32_t fillColorStack[stackSize] = {};
    FixedRect scissorStack[stackSize];
    // Interlace mode (SETSCISSOR bits 24-25).
    std::uint8_t scissorModeStack[stackSize] = {};
    std::int32_t depths[StackCount] = {1, 1, 1, 1, 1, 1, 1, 1};
    // K0 to K5.
    std::int32_t convertK[6] = {};
    // R, G, B in lanes 0-2.
    float keyCenter[4] = {};
    float keyScale[4] = {};
    PartialCommand partialCommand;
    // Raw-triangle scratch of the triangle command: per vertex (x, y, z, w), (s, t), (r, g, b, a).
    std::vector<float> triangleScratchPositions;
    std::vector<float> triangleScratchTexcoords;
    std::vector<float> triangleScratchColors;
    // Filled by the framebuffer manager with the TMEM entries a load added.
    std::vector<TMEMFramebufferLoad*> tmemCopyOutput;

    // The tops of the stacks.
    std::uint64_t combine() const { return combineStack[depths[CombineStack] - 1]; }
    const float* envColor() const { return envColorStack[depths[EnvColorStack] - 1]; }
    const float* primColor() const { return primColorStack[depths[PrimColorStack] - 1]; }
    const float* primLOD() const { return primLODStack[depths[PrimColorStack] - 1]; }
    const float* primDepth() const { return primDepthStack[depths[PrimDepthStack] - 1]; }
    const float* blendColor() const { return blendColorStack[depths[BlendColorStack] - 1]; }
    const float* fogColor() const { return fogColorStack[depths[FogColorStack] - 1]; }
    std::uint32_t fillColor() const { return fillColorStack[depths[FillColorStack] - 1]; }
    const FixedRect& scissor() const { return scissorStack[depths[ScissorStack] - 1]; }
    std::uint8_t scissorMode() const { return scissorModeStack[depths[ScissorStack] - 1]; }
};

} // namespace Vaelo
