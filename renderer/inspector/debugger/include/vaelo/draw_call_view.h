#pragma once

// What the debugger shows under a draw call's "Call #" header: the call's preset key button, the
// attributes that changed before it, its geometry, model matrices, TMEM loads and texture tiles
// (with tile copies, the texture-replacement row and a TMEM dump), its combiner and blender as
// formulas, its other modes and geometry mode by their GBI names, its constants and its
// specialized shader source. Drawn with Dear ImGui on the display-list thread.

#include <cstdint>
#include <filesystem>
#include <span>

#include "vaelo/draw_call_text.h"
#include "vaelo/preset_draw_call.h"

namespace Vaelo {

class FramebufferManager;
class TextureCache;
struct Debugger;
struct ShaderDescription;
struct Workload;

// The call `call` of projection `projection` of framebuffer pair `pair` of `workload`. Reads and
// clears nothing of the debugger but its selection (`selectedLoadOperation`,
// `selectedTextureTile`, `applySelection`, read only). "Create draw call mod" sets `key` to the
// call's key and `createPreset`. `textureCache` may be null (no replacement row or TMEM dump).
void drawCallView(const Debugger& debugger, const Workload& workload, std::uint32_t pair, std::uint32_t projection,
                  std::uint32_t call, const FramebufferManager& framebufferManager, TextureCache* textureCache,
                  DrawCallKey& key, bool& createPreset);

// Lays out lines at their indentation below the current level; their text is never a format
// string.
void drawLines(const TextLines& lines);

// The dumps behind the view's buttons. Each asks for a file with the save dialog; a cancelled
// dialog writes nothing, and a file that cannot be written leaves one line on standard error
// naming it. True when a file was written.
// The TMEM bytes of the texture the cache holds for `hash`, marked used at `frame`.
bool dumpTMEM(TextureCache& textureCache, std::uint64_t hash, std::uint64_t frame);
// The pixel (or vertex) HLSL text of the description's specialized raster shader.
bool dumpShader(const ShaderDescription& description, bool pixelShader);
// Writes `bytes` to `path`, replacing the file; on failure one line on standard error.
bool writeDumpFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace Vaelo
