// RSP triangles and the depth branches that test a vertex.

#include "vaelo/display_list.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"

namespace Vaelo {

bool RSP::workloadVertex(std::uint32_t, std::uint32_t&) const {
    return false;
}
void RSP::drawTriangleIndices(std::uint32_t, std::uint32_t, std::uint32_t, bool) {}
void RSP::branch(std::uint32_t, bool, DisplayList**) {}
void RSP::branchZ(std::uint32_t, std::uint16_t, std::uint32_t, DisplayList**) {}
void RSP::branchW(std::uint32_t, std::uint16_t, std::uint32_t, DisplayList**) {}
void RSP::vertexTestZ(std::uint8_t) {}
void RSP::endVertexTestZ() {}

} // namespace Vaelo
