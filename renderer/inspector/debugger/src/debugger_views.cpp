// The debugger tab's texts and decisions.

#include "vaelo/debugger_views.h"

#include <array>

#include "vaelo/color_conversions.h"
#include "vaelo/framebuffer_operation.h"
#include "vaelo/vi.h"
#include "vaelo/workload.h"

namespace Vaelo {

const DebuggerColors& debuggerColors() {
    static const DebuggerColors colors = [] {
        const auto pack = [](float r, float g, float b, float a) {
            const std::array<float, 4> color = {r, g, b, a};
            return packRGBA8(color);
        };
        DebuggerColors made;
        made.highlight = pack(1.0f, 0.0f, 1.0f, 0.5f);
        made.groupZero = pack(0.25f, 0.25f, 0.25f, 0.5f);
        made.noTextureTiles = pack(0.25f, 0.25f, 0.25f, 0.5f);
        made.noNativeSampler = pack(0.75f, 0.25f, 0.25f, 0.5f);
        made.someNativeSamplers = pack(0.25f, 0.25f, 0.75f, 0.5f);
        made.allNativeSamplers = pack(0.25f, 0.75f, 0.25f, 0.5f);
        return made;
    }();
    return colors;
}

const char* projectionTypeName(std::uint32_t type) {
    switch (type) {
    case Projection::Perspective:
        return "Perspective";
    case Projection::Orthographic:
        return "Orthographic";
    case Projection::Rectangle:
        return "Rectangle";
    case Projection::Triangle:
        return "Triangle";
    default:
        return "Unknown";
    }
}

} // namespace Vaelo
