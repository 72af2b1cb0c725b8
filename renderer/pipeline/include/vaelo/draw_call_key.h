#pragma once

// The key draw-call presets compare, taken from one closed draw call of a workload.

#include "vaelo/draw_call.h"
#include "vaelo/draw_data.h"
#include "vaelo/preset_draw_call.h"

namespace Vaelo {

// The call's combiner, other-mode and geometry-mode words, and the TMEM hash of each of its
// first 8 tiles in the call's order; a tile that samples a framebuffer copy, or has no hash,
// leaves its entry 0.
DrawCallKey makeDrawCallKey(const DrawCall& call, const DrawData& data);

} // namespace Vaelo
