#pragma once

// The developer-mode debugger: the "Debugger" tab of the game editor, which looks inside the
// workload of the last full sync (framebuffer pairs, projections, draw calls, RSP lists, VI
// registers, warnings) and changes what the renderer does with it (pause, view one pair's
// image, stop after a draw call, tint calls, drive the free camera), and the popup that lists
// the draw calls under a right click.
//
// The record belongs to the display-list thread's State. The renderer's threads never read it:
// the State stamps its view settings and the camera into each workload and present request, so
// one frame is drawn with one set of them. Of the workload the debugger writes only the calls'
// tint words.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vaelo/free_camera.h"

namespace Vaelo {

class FramebufferManager;
class TextureCache;
struct DrawCallKey;
struct VI;
struct Workload;

// A draw call of a workload: framebuffer pair, projection within the pair, call within the
// projection. Ordered by pair, then projection, then call.
struct CallIndices {
    std::uint32_t pair = 0;
    std::uint32_t projection = 0;
    std::uint32_t call = 0;

    constexpr auto operator<=>(const CallIndices&) const = default;
};

struct Debugger {
    // The popup that lists the calls under a right click.
    static constexpr const char* callPopupName = "##popupCallindices";

    // Workload-wide indices of a load operation and of a texture tile whose nodes the draw-call
    // view opens and scrolls to; -1 selects none.
    std::int32_t selectedLoadOperation = -1;
    std::int32_t selectedTextureTile = -1;
    // The call to open and scroll to.
    CallIndices selectedCall;
    // The call the popup highlights this frame; the tint pass leaves its tint alone.
    std::optional<CallIndices> hoveredCall;
    // A selection is pending: the next draw of the debugger opens the selected nodes, then
    // clears it.
    bool applySelection = false;
    // The calls the popup lists, nearest first.
    std::vector<CallIndices> callCandidates;
    // The renderer is frozen on the current frame and redraws it at every screen update.
    bool paused = false;
    // The four view members lie together in this order, followed by the interpolation weight:
    // the State copies them as one block.
    // With a viewed framebuffer pair, show its depth image instead of its colour image.
    bool viewDepthBuffer = false;
    // The framebuffer pair to view; -1 views the VI's picture.
    std::int32_t viewFramebuffer = -1;
    // RDRAM address of the image being viewed.
    std::uint32_t viewAddress = 0;
    // The last draw call to draw, counted over the whole workload; -1 draws all.
    std::int32_t viewDrawCall = -1;
    // The frame-interpolation weight used when a paused frame is drawn again.
    float interpolationWeight = 1.0f;
    FreeCamera camera;
    // Tint calls by the transform group of their model matrix, or by whether their texture
    // tiles use native samplers (which wins when both are on).
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;

    // The tab's contents for the workload of the last full sync. `textureCache` may be null.
    // `createPreset` is set when "Create draw call mod" was pressed this frame, with that call's
    // key in `key`.
    void draw(const VI& vi, Workload& workload, const FramebufferManager& framebufferManager,
              TextureCache* textureCache, DrawCallKey& key, bool& createPreset);
    // The calls of `workload` under the point (x, y) of the 320 x 240 game view, nearest first,
    // into `callCandidates`, and opens the popup; a point over no call (or not finite) changes
    // nothing.
    void pickCalls(const Workload& workload, float x, float y);
    // The popup, every frame: hovering an entry highlights its call, choosing one selects it.
    // True while a selection waits for the tab (which the caller then brings to the front).
    bool drawCallIndicesPopup(Workload& workload);

private:
    // The header of framebuffer pair `pair` with its projections and calls.
    void drawPairTree(Workload& workload, std::uint32_t pair, const FramebufferManager& framebufferManager,
                      TextureCache* textureCache, DrawCallKey& key, bool& createPreset);
};

// Tints the call, which must exist, with the highlight colour.
void highlightDrawCall(Workload& workload, CallIndices indices);
// "Framebuffers #k".
std::string framebufferPairLabel(std::uint32_t pair);
// The projection's type name, then " #p".
std::string projectionLabel(const Workload& workload, std::uint32_t pair, std::uint32_t projection);

} // namespace Vaelo
