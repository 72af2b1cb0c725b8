#pragma once

// Immediate-mode 3D gizmos and primitives for the inspector's windows. This build carries the
// per-frame bracket the overlay opens and closes around every ImGui frame; the gizmos come with
// the windows that use them.

#include <cstdint>

namespace Im3d {

struct Context {
    // Between NewFrame and EndFrame.
    bool inFrame = false;
    // Frames ended so far.
    std::uint64_t frameCount = 0;
};

// The context the frame functions work on: one per process, as the overlay is.
Context& GetContext();

// Starts a frame: what the previous frame collected is dropped.
void NewFrame();
// Ends the frame; a frame that was not started is ignored.
void EndFrame();

} // namespace Im3d
