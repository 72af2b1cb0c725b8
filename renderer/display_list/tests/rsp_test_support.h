#pragma once

// The RSP on a State set up as the renderer application does, with F3DEX2 numbering, a colour
// and a depth image and an open framebuffer pair; console records are written into the
// harness's RDRAM with the test kit's writers.

#include <memory>

#include "vaelo/gbi.h"
#include "vaelo/rdp.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/rsp_records.h"
#include "vaelo/testing/state_harness.h"

namespace Vaelo::testing {

// F3DEX2 values of the GBI constants.
inline constexpr std::uint32_t mtxProjection = 4;
inline constexpr std::uint32_t mtxLoad = 2;
inline constexpr std::uint32_t mtxPush = 1;
inline constexpr std::uint32_t cullFront = 0x200;
inline constexpr std::uint32_t cullBack = 0x400;
inline constexpr std::uint32_t cullBoth = 0x600;
// Geometry-mode bits.
inline constexpr std::uint32_t gFog = 0x00010000;
inline constexpr std::uint32_t gLighting = 0x00020000;
inline constexpr std::uint32_t gTextureGen = 0x00040000;
inline constexpr std::uint32_t gTextureGenLinear = 0x00080000;
inline constexpr std::uint32_t gPointLighting = 0x00400000;

inline GBI f3dex2GBI(bool pointLighting = false) {
    GBI gbi;
    gbi.type = GBIUCode::F3DEX2;
    gbi.constants = {{GBIConstant::mtxModelView, 0},  {GBIConstant::mtxProjection, 4},
                     {GBIConstant::mtxMul, 0},        {GBIConstant::mtxLoad, 2},
                     {GBIConstant::mtxNoPush, 0},     {GBIConstant::mtxPush, 1},
                     {GBIConstant::textureEnable, 0}, {GBIConstant::shadingSmooth, 0x200000},
                     {GBIConstant::cullFront, 0x200}, {GBIConstant::cullBack, 0x400},
                     {GBIConstant::cullBoth, 0x600}};
    gbi.pointLighting = pointLighting;
    return gbi;
}

// Rows of a matrix as the console writers take them.
using Rows = float[4][4];

class RSPFixture {
public:
    static constexpr std::uint32_t colorImage = 0x100000;
    static constexpr std::uint32_t depthImage = 0x180000;
    static constexpr std::uint32_t matrixAddress = 0x200000;
    static constexpr std::uint32_t vertexAddress = 0x210000;
    static constexpr std::uint32_t viewportAddress = 0x220000;
    static constexpr std::uint32_t lightAddress = 0x230000;

    RSPFixture() : harness(std::make_unique<StateHarness>(&device)), state(*harness->state), rsp(*state.rsp) {
        rsp.setGBI(f3dex2GBI());
        rsp.setColorImage(0, 2, 320, colorImage);
        rsp.setDepthImage(depthImage);
        state.rdp->checkImageChange();
    }

    RDRAMImage& rdram() { return harness->rdram; }
    Workload& workload() { return state.currentWorkload(); }
    DrawData& data() { return workload().drawData; }
    FramebufferPair& pair() { return state.currentFramebufferPair(); }

    // Each matrix at its own address, so that the address records tell them apart.
    void matrix(const Rows& m, std::uint32_t params, std::uint32_t slot = 0) {
        const std::uint32_t address = matrixAddress + slot * 64;
        writeN64Matrix(rdram(), address, m);
        rsp.matrix(address, params);
    }
    void viewport(const std::int16_t (&scale)[3], const std::int16_t (&translate)[3]) {
        writeN64Viewport(rdram(), viewportAddress, scale, translate);
        rsp.setViewport(viewportAddress);
    }
    void vertices(const std::vector<N64Vertex>& list, std::uint32_t first) {
        writeN64Vertices(rdram(), vertexAddress, list);
        rsp.loadVertices(vertexAddress, static_cast<std::uint8_t>(list.size()), first);
    }
    // Identity modelview and projection and a viewport that maps clip x, y, z to the same screen
    // values: vertex positions are screen positions.
    void identityTransforms() {
        static constexpr Rows identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        matrix(identity, mtxLoad);
        matrix(identity, mtxLoad | mtxProjection, 1);
        viewport({4, -4, 1024}, {0, 0, 0});
    }

    MockRenderDevice device;
    std::unique_ptr<StateHarness> harness;
    State& state;
    RSP& rsp;
};

inline N64Vertex vertex(std::int16_t x, std::int16_t y, std::int16_t z) {
    N64Vertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

} // namespace Vaelo::testing
