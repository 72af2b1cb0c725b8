/*
 * Shows one draw call of a workload in the inspector and writes its texture memory or shader
 * source to a file on request. drawCallView resolves the pair, projection and call indices, then
 * hands the call to the section helpers, which look up its ranges in the shared DrawData lists and
 * print them as text lines. Those ranges come from the call and may reach past the lists, so
 * positions are checked before an element is used. The workload is only read; results leave
 * through the key, the preset flag, the texture cache and the dump files.
 */
#include "vaelo/draw_call_view.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "vaelo/debugger.h"
#include "vaelo/draw_call_key.h"
#include "vaelo/draw_call_text.h"
#include "vaelo/file_dialog.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/raster_shader.h"
#include "vaelo/replacement_inspector.h"
#include "vaelo/texture_cache.h"
#include "vaelo/workload.h"

namespace Vaelo {

// Turns the absolute indent of each line into relative ImGui calls by tracking the current level.
// Indents 0, 2, 1 give no call, two Indent calls, then one Unindent.
void drawLines(const TextLines& lines) {
    std::uint32_t level = 0;
    for (const TextLine& line : lines) {
        for (; level < line.indent; level++) {
            ImGui::Indent();
        }
        for (; level > line.indent; level--) {
            ImGui::Unindent();
        }
        ImGui::TextUnformatted(line.text.c_str());
    }
    // Takes back what the last line left open; otherwise everything drawn afterwards in the window
    // would stay shifted.
    for (; level > 0; level--) {
        ImGui::Unindent();
    }
}

namespace {

// A tree node whose label is `label` and whose contents are `lines`, indented.
void linesNode(const char* id, const std::string& label, const TextLines& lines) {
    // The id is separate from the label, so a node keeps its open state when the numbers in its
    // label change. The "%s" keeps a percent sign in the label from being read as a format.
    if (ImGui::TreeNode(id, "%s", label.c_str())) {
        ImGui::Indent();
        drawLines(lines);
        ImGui::Unindent();
        ImGui::TreePop();
    }
}

// The selection of the debugger opens exactly the selected node of a list and brings it to the
// top of the region.
bool selectableNode(const Debugger& debugger, std::int32_t selected, std::uint64_t global, const char* id,
                    const std::string& label) {
    // A negative selection means none. It is tested before the cast, which would turn -1 into a
    // huge index.
    const bool isSelected = selected >= 0 && global == static_cast<std::uint64_t>(selected);
    // Must run before TreeNode, since it applies to the next item. It also closes the nodes that
    // are not selected; in frames without applySelection the user's own opening and closing
    // stands.
    if (debugger.applySelection) {
        ImGui::SetNextItemOpen(isSelected);
    }
    const bool open = ImGui::TreeNode(id, "%s", label.c_str());
    if (open && debugger.applySelection && isSelected) {
        ImGui::SetScrollHereY(0.0f);
    }
    // On true the caller owes a TreePop; on false it must not call it.
    return open;
}

// The format must consume exactly one 32-bit value. Text beyond 63 characters is cut off.
std::string countedLabel(const char* format, std::uint32_t value) {
    char label[64];
    std::snprintf(label, sizeof(label), format, value);
    return label;
}

void drawTransformedContents(const Workload& workload, const DrawCall& call) {
    const DrawData& data = workload.drawData;
    ImGui::Text("Face Indices Start: %u", call.faceIndicesStart);
    if (ImGui::TreeNode("Vertex contents")) {
        ImGui::Indent();
        // Computed in 64 bits, because a start near the 32-bit limit plus three indices per
        // triangle would wrap. A start of 30 with 2 triangles covers positions 30 to 35.
        const std::uint64_t end = std::uint64_t{call.faceIndicesStart} + 3ull * call.triangleCount;
        for (std::uint64_t f = call.faceIndicesStart; f < end; f++) {
            // A range past the face list shows its first missing position and stops.
            const bool inside = f < data.faceIndices.size();
            // Called for a missing position too, so vertexLine has to cope with an index past the
            // face list. With 32 indices and a range of 30 to 35, the lines for 30, 31 and 32
            // appear.
            ImGui::TextUnformatted(vertexLine(data, f).c_str());
            if (!inside) {
                break;
            }
        }
        ImGui::Unindent();
        ImGui::TreePop();
    }
    char label[96];
    std::snprintf(label, sizeof(label), "Min/Max model matrix: %u/%u", call.minModelMatrix, call.maxModelMatrix);
    // Both matrices go into one list so that they share a single node, the minimum first.
    TextLines lines = modelMatrixLines(data, call.minModelMatrix, false);
    const TextLines maximum = modelMatrixLines(data, call.maxModelMatrix, true);
    lines.insert(lines.end(), maximum.begin(), maximum.end());
    linesNode("Min/Max model matrix", label, lines);
    ImGui::Separator();
}

// Counterpart of drawTransformedContents for calls without transforms: the range indexes the raw
// positions directly, three per triangle, with no face indices between.
void drawScreenContents(const Workload& workload, const DrawCall& call) {
    const DrawData& data = workload.drawData;
    if (ImGui::TreeNode("Triangle contents")) {
        const std::uint64_t end = std::uint64_t{call.rawVertexStart} + 3ull * call.triangleCount;
        for (std::uint64_t t = call.rawVertexStart; t < end; t++) {
            const bool inside = t < data.rawPositions.size();
            ImGui::TextUnformatted(triangleVertexLine(data, t).c_str());
            if (!inside) {
                break;
            }
        }
        ImGui::TreePop();
    }
}

void drawLoadOperations(const Debugger& debugger, const Workload& workload, const DrawCall& call) {
    const std::vector<LoadOperation>& operations = workload.drawData.loadOperations;
    for (std::uint32_t i = 0; i < call.loadCount; i++) {
        // The label counts from 0 within the call, while the debugger's selection holds the
        // position in the whole workload: with loadStart 12, operation #3 is matched as 15.
        const std::uint64_t global = std::uint64_t{call.loadStart} + i;
        // The nodes of this loop share one id string, so the pushed index is what tells them
        // apart. The PopID below must run for closed nodes as well.
        ImGui::PushID(static_cast<int>(i));
        if (selectableNode(debugger, debugger.selectedLoadOperation, global, "Load operation",
                           countedLabel("Load operation #%d:", i))) {
            ImGui::Indent();
            if (global < operations.size()) {
                drawLines(loadOperationLines(operations[global]));
            } else {
                ImGui::Text("Load operation %llu out of range", static_cast<unsigned long long>(global));
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

void drawTextureTiles(const Debugger& debugger, const Workload& workload, const DrawCall& call,
                      const FramebufferManager& framebufferManager, TextureCache* textureCache) {
    const std::vector<TileRequest>& tiles = workload.drawData.tileRequests;
    // Filtered sampling outside copy mode reads half a texel off; a new replacement follows it.
    const bool filtered = ((call.otherModeH >> 12) & 3) != 0 && call.cycleType() != DrawCall::cycleCopy;
    // Bits 12 and 13 of the high mode word decide: 0x2000 gives 2, so Auto is used unless the call
    // is in copy mode; 0 in those bits gives None.
    const ReplacementShift shift = filtered ? ReplacementShift::Auto : ReplacementShift::None;
    for (std::uint32_t i = 0; i < call.rdpTileCount; i++) {
        const std::uint64_t global = std::uint64_t{call.rdpTileIndex} + i;
        ImGui::PushID(static_cast<int>(i));
        if (selectableNode(debugger, debugger.selectedTextureTile, global, "Texture tile",
                           countedLabel("Texture tile #%d:", i))) {
            ImGui::Indent();
            if (global < tiles.size()) {
                const TileRequest& tile = tiles[global];
                drawLines(textureTileLines(tile));
                // For such a tile the texture field is the id of a framebuffer copy, so it is
                // looked up in the framebuffer manager and gets no replacement row. An id without
                // a target shows nothing.
                if (tile.usesFramebufferCopy != 0) {
                    if (const FramebufferCopyTarget* copy = framebufferManager.findCopyTarget(tile.texture)) {
                        char label[64];
                        std::snprintf(label, sizeof(label), "Tile Copy ID %llu",
                                      static_cast<unsigned long long>(tile.texture));
                        linesNode("Tile Copy", label, tileCopyLines(*copy));
                    }
                } else {
                    // Made here, inside the tile's ID scope, because make derives the popup ids
                    // from the current ID stack and they must match the popups that inspect draws
                    // by name. A null cache is allowed.
                    ReplacementInspector::make(textureCache).inspect(tile.texture, shift);
                }
                // The button is evaluated first, so it is drawn even without a cache; pressing it
                // then does nothing.
                if (ImGui::Button("Dump TMEM") && textureCache != nullptr) {
                    dumpTMEM(*textureCache, tile.texture, workload.frameNumber);
                }
            } else {
                ImGui::Text("Texture tile %llu out of range", static_cast<unsigned long long>(global));
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

void drawCombiner(const DrawCall& call) {
    char label[64];
    std::snprintf(label, sizeof(label), "Combine: %u %u", call.combineL, call.combineH);
    if (ImGui::TreeNode("Combine", "%s", label)) {
        ImGui::Indent();
        // Both cycles are listed whatever the cycle type of the call is.
        for (std::uint32_t cycle = 0; cycle < 2; cycle++) {
            ImGui::Text("Cycle #%u:", cycle);
            ImGui::Indent();
            ImGui::Text("Color: %s", colorCombinerText(call.combineL, call.combineH, cycle).c_str());
            ImGui::Text("Alpha: %s", alphaCombinerText(call.combineL, call.combineH, cycle).c_str());
            ImGui::Unindent();
        }
        ImGui::Unindent();
        ImGui::TreePop();
    }
}

} // namespace

// Replaces an existing file. Returns false if opening, writing or closing fails, and a failed
// write may leave a partial file behind.
bool writeDumpFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so an error that only shows then, such as a full disk, is
        // still caught by the check below.
        file.close();
    }
    if (!file) {
        const std::u8string name = path.u8string();
        std::fprintf(stderr, "Failed to write the dump file %s.\n", reinterpret_cast<const char*>(name.c_str()));
        return false;
    }
    return true;
}

// Returns false for a hash the cache does not know, a texture that is gone, an empty path from the
// dialog or a failed write. Only the failed write prints a message.
bool dumpTMEM(TextureCache& textureCache, std::uint64_t hash, std::uint64_t frame) {
    std::uint32_t index = 0;
    if (!textureCache.useTextureIndex(hash, frame, index)) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard lock(textureCache.textureMapMutex);
        // The index was obtained before this lock was taken, so the texture is looked up again and
        // may be missing.
        const Texture* texture = textureCache.textureMap.get(index);
        if (texture == nullptr) {
            return false;
        }
        // Copied so that the lock is released before the file dialog opens; holding it would block
        // other users of the texture map for as long as the dialog stays open.
        bytes = texture->bytes;
    }
    const std::filesystem::path path = FileDialog::getSaveFilename({{"BIN Files", "bin"}});
    return !path.empty() && writeDumpFile(path, bytes);
}

bool dumpShader(const ShaderDescription& description, bool pixelShader) {
    const SpecializedHLSL hlsl = RasterShader::writeSpecializedHLSL(description);
    // Refers into the local hlsl, which must outlive the write below.
    const std::string& source = pixelShader ? hlsl.pixel : hlsl.vertex;
    const std::filesystem::path path = FileDialog::getSaveFilename({{"HLSL", "hlsl"}});
    return !path.empty() &&
           writeDumpFile(path, std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
}

void drawCallView(const Debugger& debugger, const Workload& workload, std::uint32_t pairIndex,
                  std::uint32_t projectionIndex, std::uint32_t callIndex, const FramebufferManager& framebufferManager,
                  TextureCache* textureCache, DrawCallKey& key, bool& createPreset) {
    // An index must lie below both the count and the vector's size: with a pairCount of 2 and 5
    // stored pairs, index 3 is refused. The same holds for projections and calls, and each level
    // is checked before the next is read.
    if (pairIndex >= workload.pairCount || pairIndex >= workload.pairs.size()) {
        ImGui::Text("Framebuffer pair %u out of range", pairIndex);
        return;
    }
    const FramebufferPair& pair = workload.pairs[pairIndex];
    if (projectionIndex >= pair.projectionCount || projectionIndex >= pair.projections.size()) {
        ImGui::Text("Projection %u out of range", projectionIndex);
        return;
    }
    const Projection& projection = pair.projections[projectionIndex];
    if (callIndex >= projection.drawCallCount || callIndex >= projection.drawCalls.size()) {
        ImGui::Text("Draw call %u out of range", callIndex);
        return;
    }
    const DrawCall& call = projection.drawCalls[callIndex];

    // The key of the call as full sync matches it: a tile that samples a framebuffer copy has no
    // TMEM hash, so the preset made here matches the call it was made from.
    if (ImGui::Button("Create draw call mod")) {
        // The key and the flag are written only on a click. The flag is never cleared here, so
        // that is left to the caller.
        key = makeDrawCallKey(call, workload.drawData);
        createPreset = true;
    }

    if (call.closingMask.any()) {
        ImGui::TextUnformatted("Draw Attributes Changed");
        ImGui::Indent();
        for (const std::string& name : changedAttributeNames(call.closingMask.word())) {
            ImGui::TextUnformatted(name.c_str());
        }
        ImGui::Unindent();
    }

    if (projection.type == Projection::Rectangle) {
        ImGui::Separator();
        drawLines(rectangleLines(call));
    }
    ImGui::Separator();
    ImGui::Text("Triangle count: %u", call.triangleCount);
    if (projection.usesTransforms()) {
        drawTransformedContents(workload, call);
    } else {
        drawScreenContents(workload, call);
    }

    drawLoadOperations(debugger, workload, call);
    drawTextureTiles(debugger, workload, call, framebufferManager, textureCache);
    drawCombiner(call);
    linesNode("Other mode low", countedLabel("Other mode low: %u", call.otherModeL),
              otherModeLowLines(call.otherModeL, call.otherModeH));
    linesNode("Other mode high", countedLabel("Other mode high: %u", call.otherModeH),
              otherModeHighLines(call.otherModeH));
    linesNode("Geometry mode", countedLabel("Geometry mode: %u", call.geometryMode),
              geometryModeLines(call.geometryMode, call.cullBothMask, call.smoothShadingMask));
    drawLines(constantLines(call, pair.colorSize));

    // Both results are stored before the test so that both buttons are drawn every frame; joining
    // the calls with || would skip the second one in the frame the first is pressed.
    const bool pixel = ImGui::Button("Dump Pixel Shader");
    const bool vertex = ImGui::Button("Dump Vertex Shader");
    if (pixel || vertex) {
        // Here pixel being false means that the vertex button was pressed.
        dumpShader(call.shaderDescription, pixel);
    }
}

} // namespace Vaelo
