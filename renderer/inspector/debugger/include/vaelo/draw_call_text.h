#pragma once

// The texts of the debugger's draw-call view: the console's GBI names of combiner inputs,
// blender inputs, other modes and geometry mode, the blender analysis, and the lines that print
// one call's recorded data. Every text comes from a function here, so that the ImGui code only
// lays them out and the texts are checked without a UI.

#include <cstdint>
#include <string>
#include <vector>

namespace Vaelo {

struct DrawCall;
struct DrawData;
struct FramebufferCopyTarget;
struct LoadOperation;
struct MatrixGroup;
struct TileRequest;
struct float4x4;

// One line of a view and its indentation level below the node it belongs to.
struct TextLine {
    std::uint32_t indent = 0;
    std::string text;

    bool operator==(const TextLine&) const = default;
};

using TextLines = std::vector<TextLine>;

// Names of the draw attributes; numbers without a name give "Unknown".
std::string drawAttributeName(std::uint32_t attribute);
// The names of the attributes set in `word`, attributes 0 to 27 in increasing order.
std::vector<std::string> changedAttributeNames(std::uint32_t word);

// Colour-combiner inputs. The raw inputs of the four slots (0 A, 1 B, 2 C, 3 D) are mapped into
// one code space before they are named; anything above 20 is "C_UNKNOWN".
std::uint32_t normalizeColorCombinerInput(std::uint32_t slot, std::uint32_t raw);
std::string colorCombinerInputName(std::uint32_t normalized);
// Alpha-combiner inputs by slot (0 A, 1 B, 2 C, 3 D) and raw value.
std::string alphaCombinerInputName(std::uint32_t slot, std::uint32_t raw);
// One cycle (0 or 1) of the combiner given SETCOMBINE's two words, as a formula:
// "(A(a) - B(b)) * C(c) + D(d)".
std::string colorCombinerText(std::uint32_t combineL, std::uint32_t combineH, std::uint32_t cycle);
std::string alphaCombinerText(std::uint32_t combineL, std::uint32_t combineH, std::uint32_t cycle);

// Blender inputs: P and M select colours, A and B the blend factors.
enum class BlenderInput : std::uint32_t { P, M, A, B };
std::string blenderInputName(BlenderInput input, std::uint32_t raw);

// How far the renderer can emulate a call's blender by fixed-function blending.
struct BlenderEmulation {
    // The blender inputs of cycles 0 and 1.
    std::uint32_t p[2] = {};
    std::uint32_t a[2] = {};
    std::uint32_t m[2] = {};
    std::uint32_t b[2] = {};
    // Cycles the cycle type runs and cycles whose blender output is computed.
    std::int32_t used = 0;
    std::int32_t computed = 0;
    bool simple = false;
    // 0 none, 1 and 2 the two memory-blend patterns a shader can approximate.
    std::int32_t approximation = 0;
    bool passthrough[2] = {};
    bool overflow[2] = {};
    bool usesFramebuffer[2] = {};
};

BlenderEmulation analyzeBlenderEmulation(std::uint32_t otherModeL, std::uint32_t otherModeH);
TextLines blenderEmulationLines(const BlenderEmulation& blender);

// The nodes "Other mode low" (with the blender analysis), "Other mode high" and "Geometry mode".
TextLines otherModeLowLines(std::uint32_t otherModeL, std::uint32_t otherModeH);
TextLines otherModeHighLines(std::uint32_t otherModeH);
TextLines geometryModeLines(std::uint32_t geometryMode, std::uint32_t cullMask, std::uint32_t smoothShadingMask);

// Image formats and pixel sizes of the RDP, and tile addressing modes.
std::string imageFormatName(std::uint32_t format);
std::string pixelSizeName(std::uint32_t size);
std::string addressingName(std::uint32_t mode);

// "Rect: ...", "Dsdx: ...", "Dtdy: ..." of a rectangle call.
TextLines rectangleLines(const DrawCall& call);
// The constant colours and values of the call. The fill colour is read as RGBA8 when the colour
// image is 32-bit (pixel size 3), else as its low RGBA5551 half.
TextLines constantLines(const DrawCall& call, std::uint32_t colorImageSize);

// Lines for one entry of a workload list, read only when the index lies inside its list; an
// index outside gives the entry's line with "out of range".
std::string vertexLine(const DrawData& data, std::uint64_t facePosition);
std::string triangleVertexLine(const DrawData& data, std::uint64_t vertex);
// The minimum or maximum model matrix: addresses, group and the four rows.
TextLines modelMatrixLines(const DrawData& data, std::uint32_t matrixIndex, bool maximum);

TextLines loadOperationLines(const LoadOperation& operation);
TextLines textureTileLines(const TileRequest& tile);
TextLines tileCopyLines(const FramebufferCopyTarget& copy);

} // namespace Vaelo
