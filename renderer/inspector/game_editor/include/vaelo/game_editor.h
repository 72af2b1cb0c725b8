#pragma once

// The developer's "Game editor" window: the renderer's configuration while the game runs, the
// texture packs and texture dumps, the debugger and the frame statistics, with right-click
// picking of draw calls and the free camera over the game view. It is the State's `inspect`,
// run on the display-list thread under the present queue's inspector mutex, inside one frame
// of the Inspector; without an Inspector it draws nothing.

#include <functional>

#include "im3d.h"
#include "vaelo/vector_math.h"

struct ImDrawList;

namespace Vaelo {

class State;
struct Workload;

// One frame of the window for `state`. `hostWindows`, when set, draws further windows into the
// same ImGui and 3D-overlay frame (after the Game editor, before the overlay is drawn).
void drawGameEditor(State& state, const std::function<void(State&)>& hostWindows = {});

// The windows of the preset libraries: one per kind, the library's list and toolbar above and
// the selected preset below. The draw-call library's window is the draw-call editor's
// `windowName` ("Draw call library"), which the debugger's "Create draw call mod" opens.
inline constexpr const char* materialLibraryWindow = "Material library";
inline constexpr const char* lightLibraryWindow = "Light library";
inline constexpr const char* sceneLibraryWindow = "Scene library";
void drawPresetLibraryWindows(State& state);

// Makes drawGameEditor the State's window, with the preset libraries' windows in its hosting
// point; the program calls it once at start.
void installGameEditor();

// The game image's place in the window, in pixels.
struct GameRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// A mouse position in the window converted to the console's 320 x 240 screen, the X axis
// corrected by the resolution scale's aspect `scaleX` / `scaleY`. False (nothing to pick) when
// the game image has no size, as in a minimised window.
bool windowToConsoleScreen(const GameRect& rect, float scaleX, float scaleY, float mouseX, float mouseY, float& x,
                           float& y);

// The 3D overlay's view for a frame: the view and projection of the workload's first
// perspective projection (`view` and `projection` given when the free camera replaces them),
// the game image and the mouse. False when the frame has no perspective projection; the view
// data then keeps its defaults.
bool overlayViewFromWorkload(const Workload& workload, const float4x4* view, const float4x4* projection,
                             const GameRect& rect, float mouseX, float mouseY, Im3d::AppData& data);
// Fills `data` from a view, a projection (row vectors), the game image and the mouse.
void overlayViewFromMatrices(const float4x4& view, const float4x4& projection, const GameRect& rect, float mouseX,
                             float mouseY, Im3d::AppData& data);
// Draws what the 3D overlay collected this frame into `drawList`, projected into `rect`:
// lines and filled points, each clipped at the near plane; sorted primitives back to front.
void drawOverlay(ImDrawList* drawList, const GameRect& rect);

} // namespace Vaelo
