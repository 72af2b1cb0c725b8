// Display-list interpretation of a synthetic F3DEX2 frame: 20,000 triangles (TRI2 commands over
// 32-vertex loads) and 5,000 state changes (primitive and environment colours, the combiner and
// the texture filter in turn, each closing a draw call), run through the interpreter and the
// F3DEX2 table into a workload that is emptied before every frame as the full sync would.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vaelo/f3d_commands.h"
#include "vaelo/gbi.h"
#include "vaelo/interpreter.h"
#include "vaelo/rdp.h"
#include "vaelo/rsp.h"
#include "vaelo/state.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/game_list_encoders.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/testing/rsp_records.h"
#include "vaelo/testing/state_harness.h"

namespace {

using namespace Vaelo;
namespace enc = Vaelo::testing;

// Encodes one frame as F3DEX2 command words, copies it with its matrices, viewport and vertices
// into emulated RDRAM, and times the interpreter walking it there. The list is built once and
// replayed in each iteration, so the untimed steps before a replay must bring the workload and the
// RSP back to the same start. The command table is installed by hand, with no microcode detection.
constexpr std::uint32_t listAddress = 0x010000;
constexpr std::uint32_t matrixAddress = 0x200000;
constexpr std::uint32_t vertexAddress = 0x210000;
constexpr std::uint32_t viewportAddress = 0x220000;
constexpr std::uint32_t colorImage = 0x100000;
constexpr std::uint32_t depthImage = 0x180000;
constexpr std::uint32_t verticesPerLoad = 32;
constexpr std::uint32_t loads = 1250;
// Per load: four state changes, each followed by two TRI2 commands (four triangles).
constexpr std::uint32_t changesPerLoad = 4;
constexpr std::uint32_t trianglesPerFrame = loads * changesPerLoad * 4;

std::vector<std::uint32_t> frameList() {
    enc::DisplayListBuilder list;
    list.setColorImage(0, 2, 320, colorImage).setDepthImage(depthImage).setScissor(0, 0, 0, 1280, 960);
    // The projection is read from matrixAddress and the modelview 64 bytes, one N64 matrix, after
    // it; the benchmark must write them in that order.
    enc::append(list, {enc::f3dex2Viewport(viewportAddress), enc::f3dex2Matrix(matrixAddress, true, true, false),
                       enc::f3dex2Matrix(matrixAddress + 64, false, true, false),
                       enc::f3dex2GeometryMode(0xFFFFFFFF, 0x00000400)});
    // Runs on across loads, so no two changes in a frame set the same primitive colour: the second
    // load starts at 4 with 0x10203004.
    std::uint32_t change = 0;
    for (std::uint32_t load = 0; load < loads; load++) {
        enc::append(list, {enc::f3dex2Vertex(vertexAddress, verticesPerLoad, 0)});
        for (std::uint32_t k = 0; k < changesPerLoad; k++, change++) {
            switch (change % 4) {
            case 0:
                list.setPrimColor(0, 0, 0x10203000u + change);
                break;
            case 1:
                list.setEnvColor(0x40506000u + change);
                break;
            case 2:
                list.setCombine(0xFC121824u, 0xFF33FFFFu ^ (change & 0xF0));
                break;
            default:
                // Bit 2 of the count flips from one load to the next: change 3 writes 0, change 7
                // writes 0x2000, both within the two bits from bit 12.
                enc::append(list, {enc::f3dex2SetOtherModeH(12, 2, (change & 4) != 0 ? 0x2000u : 0)});
                break;
            }
            // Each change draws from its own eight slots: k = 3 gives base 24 and slots 24 to 31,
            // the end of the load. A fifth change would name slots past it.
            const auto base = static_cast<std::uint8_t>(8 * k);
            enc::append(
                list, {enc::f3dex2Triangle2({base, std::uint8_t(base + 1), std::uint8_t(base + 2)},
                                            {std::uint8_t(base + 2), std::uint8_t(base + 1), std::uint8_t(base + 3)}),
                       enc::f3dex2Triangle2({std::uint8_t(base + 4), std::uint8_t(base + 5), std::uint8_t(base + 6)},
                                            {std::uint8_t(base + 6), std::uint8_t(base + 5), std::uint8_t(base + 7)})});
        }
    }
    enc::append(list, {enc::endList(enc::f3dex2::EndDisplayList)});
    return list.words();
}

void BM_InterpretF3DEX2Frame(benchmark::State& run) {
    enc::MockRenderDevice device;
    enc::StateHarness harness(&device);
    State& state = *harness.state;
    Interpreter interpreter;
    // Handlers receive only the State and reach the interpreter through it, so this link is needed
    // as well as the one set by setState.
    state.setupInfo.interpreter = &interpreter;
    interpreter.setState(&state);
    GBI gbi;
    GBI::setupCommonRDP(gbi, true);
    GBI::setupF3DEX2(gbi);
    interpreter.currentGBI = &gbi;
    state.rsp->setGBI(gbi);

    enc::RDRAMImage& rdram = harness.rdram;
    const float perspective[4][4] = {{1.5f, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -1, -1}, {0, 0, -8, 0}};
    // Translation is in the last row, for row vectors. A vertex with z = 0 moves to z = -100,
    // which the projection turns into w = 100.
    const float modelView[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 2, -100, 1}};
    enc::writeN64Matrix(rdram, matrixAddress, perspective);
    enc::writeN64Matrix(rdram, matrixAddress + 64, modelView);
    enc::writeN64Viewport(rdram, viewportAddress, {640, 480, 511}, {640, 480, 511});
    std::vector<enc::N64Vertex> vertices(verticesPerLoad);
    for (std::uint32_t k = 0; k < verticesPerLoad; k++) {
        // The unsigned sum wraps below zero and the cast restores the sign: k = 0 gives -40, k = 5
        // gives 20 - 40 + 5 = -15.
        vertices[k].x = static_cast<std::int16_t>((k % 4) * 20 - 40 + k);
        vertices[k].y = static_cast<std::int16_t>((k / 4) * 10 - 40);
        vertices[k].color[0] = 200;
    }
    enc::writeN64Vertices(rdram, vertexAddress, vertices);
    const std::vector<std::uint32_t> words = frameList();
    for (std::size_t i = 0; i < words.size(); i++) {
        rdram.writeWord(listAddress + static_cast<std::uint32_t>(4 * i), words[i]);
    }
    auto* list = reinterpret_cast<DisplayList*>(rdram.data() + listAddress);

    std::uint64_t frames = 0;
    for (auto _ : run) {
        run.PauseTiming();
        Workload& workload = state.currentWorkload();
        // Without this the draw data of earlier frames would pile up. The pair added next has to
        // match the image commands at the head of the list.
        workload.reset();
        workload.addFramebufferPair(colorImage, 0, 2, 320, depthImage);
        state.rsp->reset();
        state.rsp->currentProjection = -1;
        run.ResumeTiming();
        interpreter.processDisplayLists(listAddress, list);
        // No state change follows the list's last triangles, so the flush deals with what they
        // leave pending, within the timed part.
        state.flush();
        frames++;
    }
    // The workload is emptied at the start of an iteration, not its end, so these counters
    // describe the last frame alone.
    run.counters["triangles"] = static_cast<double>(state.currentWorkload().drawData.faceIndices.size() / 3);
    run.counters["calls"] = static_cast<double>(state.currentWorkload().drawCallCount);
    run.SetItemsProcessed(static_cast<std::int64_t>(frames * trianglesPerFrame));
}

BENCHMARK(BM_InterpretF3DEX2Frame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
