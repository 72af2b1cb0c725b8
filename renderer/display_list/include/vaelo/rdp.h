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
    // SETCOMBINE as stored: its first word in the high half.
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
