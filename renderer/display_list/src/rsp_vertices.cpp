// RSP vertices: loading the vertex buffer and recording vertices with the records current for
// them into the workload.

#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo {

void RSP::loadVertices(std::uint32_t, std::uint8_t, std::uint32_t) {}
void RSP::loadIndexedColorVertices(std::uint32_t, std::uint8_t, std::uint32_t) {}
void RSP::setVertexColorBase(std::uint32_t address) {
    vertexColorBase = fromSegmentedMasked(address);
}
void RSP::loadVerticesWithVelocity(std::uint32_t, std::uint8_t, std::uint32_t) {}
void RSP::processVertices(std::uint32_t begin, std::uint32_t end) {
    recordVertices(begin, end, true);
}
void RSP::recordVertices(std::uint32_t, std::uint32_t, bool) {}
void RSP::addProjection(std::uint32_t) {}
void RSP::modifyVertex(std::uint32_t, std::uint32_t, std::uint32_t) {}

} // namespace Vaelo
