// Vertex loading through the RSP: a synthetic stream of 32-vertex loads with lighting on and a
// new modelview matrix every 8 loads, recorded into a workload that is emptied every 2048 loads
// as a frame's full sync would.

#include <benchmark/benchmark.h>

#include "vaelo/gbi.h"
#include "vaelo/rdp.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/rsp_records.h"
#include "vaelo/testing/state_harness.h"

namespace {

using namespace Vaelo;

// Times the RSP's vertex loading by calling it directly, with no display list or interpreter, so
// the GBI needs only constants and no command table. Matrices, lights and vertices are written to
// emulated RDRAM once, and the loop then reads them again and again. One iteration is one load;
// the periodic matrix loads and workload resets are timed too, spread over many iterations.
constexpr std::uint32_t matrixAddress = 0x200000;
constexpr std::uint32_t vertexAddress = 0x210000;
constexpr std::uint32_t viewportAddress = 0x220000;
constexpr std::uint32_t lightAddress = 0x230000;
// F3DEX2 numbering.
constexpr std::uint32_t mtxProjection = 4;
constexpr std::uint32_t mtxLoad = 2;
constexpr std::uint32_t lightingBit = 0x00020000;
constexpr std::uint32_t verticesPerLoad = 32;
constexpr std::uint32_t loadsPerMatrix = 8;
constexpr std::uint32_t matrixCount = 8;
// Keep this a multiple of loadsPerMatrix: load 2048 empties the workload, and since 2048 % 8 is 0
// the next iteration loads a modelview before its vertices.
constexpr std::uint64_t loadsPerFrame = 2048;

void BM_LoadVertices(benchmark::State& run) {
    testing::MockRenderDevice device;
    testing::StateHarness harness(&device);
    State& state = *harness.state;
    RSP& rsp = *state.rsp;
    testing::RDRAMImage& rdram = harness.rdram;

    GBI gbi;
    // These values must agree with the mtxLoad and mtxProjection flags passed to the RSP below. A
    // constant left out reads as 0.
    gbi.constants = {{GBIConstant::mtxProjection, 4}, {GBIConstant::mtxLoad, 2},
                     {GBIConstant::mtxPush, 1},       {GBIConstant::cullFront, 0x200},
                     {GBIConstant::cullBoth, 0x600},  {GBIConstant::shadingSmooth, 0x200000}};
    rsp.setGBI(gbi);
    rsp.setColorImage(0, 2, 320, 0x100000);
    rsp.setDepthImage(0x180000);
    state.rdp->checkImageChange();

    const float perspective[4][4] = {{1.5f, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -1, -1}, {0, 0, -8, 0}};
    testing::writeN64Matrix(rdram, matrixAddress + matrixCount * 64, perspective);
    rsp.matrix(matrixAddress + matrixCount * 64, mtxLoad | mtxProjection);
    for (std::uint32_t m = 0; m < matrixCount; m++) {
        const float move[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {float(m), 2, -100, 1}};
        testing::writeN64Matrix(rdram, matrixAddress + m * 64, move);
    }
    testing::writeN64Viewport(rdram, viewportAddress, {640, 480, 511}, {640, 480, 511});
    rsp.setViewport(viewportAddress);
    for (std::uint8_t i = 0; i < 3; i++) {
        testing::N64Light light;
        light.color[0] = static_cast<std::uint8_t>(80 * i);
        light.direction[i] = 127;
        testing::writeN64Light(rdram, lightAddress + 16 * i, light);
        rsp.setLight(i, lightAddress + 16 * i);
    }
    // The count leaves out the ambient light, which follows the directional ones: lights 0 and 1
    // are directional, light 2 is ambient.
    rsp.setLightCount(2);
    rsp.setGeometryMode(lightingBit);
    rsp.setTexture(0, 0, 1, 0x8000, 0x8000);
    std::vector<testing::N64Vertex> vertices(verticesPerLoad);
    for (std::uint32_t k = 0; k < verticesPerLoad; k++) {
        vertices[k].x = static_cast<std::int16_t>(k * 7 - 100);
        vertices[k].y = static_cast<std::int16_t>(k * 3);
        vertices[k].z = static_cast<std::int16_t>(k % 5);
        // Texture coordinates have five fraction bits, so 32 is one texel; the scale 0x8000 is one
        // half, and vertex 4 goes from 4 texels to 2.
        vertices[k].s = static_cast<std::int16_t>(k * 32);
        // With lighting on, the colour bytes hold the normal, here pointing along +x.
        vertices[k].color[0] = 127;
    }
    testing::writeN64Vertices(rdram, vertexAddress, vertices);

    std::uint64_t loads = 0;
    for (auto _ : run) {
        if (loads % loadsPerMatrix == 0) {
            // Load 72 takes matrix (72 / 8) % 8 = 1, at 0x200040. The flags carry no push bit, so
            // the modelview is replaced and the stack does not grow.
            rsp.matrix(matrixAddress + 64 * ((loads / loadsPerMatrix) % matrixCount), mtxLoad);
        }
        rsp.loadVertices(vertexAddress, verticesPerLoad, 0);
        loads++;
        if (loads % loadsPerFrame == 0) {
            Workload& workload = state.currentWorkload();
            workload.reset();
            workload.addFramebufferPair(0x100000, 0, 2, 320, 0x180000);
            rsp.currentProjection = -1;
            // The lights are set only once, before the loop, so the flag is raised by hand for the
            // emptied workload.
            rsp.lightsChanged = 1;
        }
    }
    run.SetItemsProcessed(static_cast<std::int64_t>(loads * verticesPerLoad));
}

BENCHMARK(BM_LoadVertices);

} // namespace

BENCHMARK_MAIN();
