// The debugger tab.

#include "vaelo/debugger.h"

#include <string>

#include "vaelo/debugger_views.h"
#include "vaelo/workload.h"

namespace Vaelo {

void highlightDrawCall(Workload& workload, CallIndices indices) {
    workload.pairs[indices.pair].projections[indices.projection].drawCalls[indices.call].highlightColor =
        debuggerColors().highlight;
}

std::string framebufferPairLabel(std::uint32_t pair) {
    return "Framebuffers #" + std::to_string(pair);
}

std::string projectionLabel(const Workload& workload, std::uint32_t pair, std::uint32_t projection) {
    return std::string(projectionTypeName(workload.pairs[pair].projections[projection].type)) + " #" +
           std::to_string(projection);
}

void Debugger::draw(const VI&, Workload&, const FramebufferManager&, TextureCache*, DrawCallKey&, bool& createPreset) {
    createPreset = false;
}

} // namespace Vaelo
