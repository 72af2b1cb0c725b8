#pragma once

// What the debugger tab shows and decides, without a UI: the VI register dump, the names of
// projection types, flush reasons and framebuffer operations, the tint colours and the tint of
// each call, and what a clicked warning selects.

#include <cstdint>
#include <string>

#include "vaelo/debugger.h"
#include "vaelo/draw_call_text.h"

namespace Vaelo {

struct DrawCall;
struct FramebufferOperation;
struct Projection;
struct VI;
struct Workload;
struct WorkloadWarning;

// The tint words of the debugger (packed RGBA8, red in the top byte), made once.
struct DebuggerColors {
    std::uint32_t highlight = 0;
    std::uint32_t groupZero = 0;
    std::uint32_t noTextureTiles = 0;
    std::uint32_t noNativeSampler = 0;
    std::uint32_t someNativeSamplers = 0;
    std::uint32_t allNativeSamplers = 0;
};
const DebuggerColors& debuggerColors();

// "Perspective", "Orthographic", "Rectangle", "Triangle", else "Unknown".
const char* projectionTypeName(std::uint32_t type);
// Why a framebuffer pair was ended.
const char* flushReasonText(std::uint32_t reason);

// The "VI" header's lines.
TextLines viDumpLines(const VI& vi);
// The lines of one framebuffer operation: the first on the node's line, the rest below it.
TextLines framebufferOperationLines(const FramebufferOperation& operation);

// The tint of a call in the current view mode (0: none).
std::uint32_t drawCallTint(const Workload& workload, const Projection& projection, const DrawCall& call,
                           bool viewTransformGroups, bool viewNativeSamplers);

// What clicking the warning selects in `debugger`.
void selectWarning(Debugger& debugger, const Workload& workload, const WorkloadWarning& warning);

} // namespace Vaelo
