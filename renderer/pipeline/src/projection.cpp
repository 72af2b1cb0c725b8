/*
 * Refills a projection in place: reset() zeroes the counts but leaves the draw call and light
 * lists alone, so later adds overwrite old slots and only entries below the counts are current.
 */
#include "vaelo/projection.h"

namespace Vaelo {

void Projection::reset() {
    type = 0;
    transformIndex = 0;
    drawCallCount = 0;
    lightCount = 0;
    fullSyncLightCount = lightCountUnrecorded;
    scissorUnion.setNull();
    lightEstimate.reset();
}

void Projection::addDrawCall(const DrawCall& call) {
    drawCallCount++;
    growToHold(drawCalls, drawCallCount);
    drawCalls[drawCallCount - 1] = call;
    if (!call.scissor.isNull()) {
        scissorUnion.merge(call.scissor);
    }
}

void Projection::addLight(const LightDesc& light) {
    lightCount++;
    growToHold(lights, lightCount);
    lights[lightCount - 1] = light;
}

} // namespace Vaelo
