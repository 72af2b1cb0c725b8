// The raster program on the test machine's Vulkan device under the validation layer: the
// ubershader draws one or two triangles over a 16 × 16 target prefilled with a colour and depth
// pattern, and the read-back equals the CPU model of the program (tests/raster_program_model.h)
// within 1/255 per channel and 1e-6 in depth. Tables cover the vertex program, culling, shade,
// depth range and decal, the combiner inputs of both cycles with the wrap, alpha compare,
// coverage and its destinations, the blender's selectors and fixed outputs, the depth modes,
// highlight and the ubershader tint. Full selector sweeps run with VAELO_SLOW_SWEEPS set (CTest
// label "slow").

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raster_program_model.h"
#include "shaders/RasterSpecFlatIndexedMSPS.h"
#include "shaders/RasterSpecFlatIndexedPS.h"
#include "shaders/RasterSpecFlatMSPS.h"
#include "shaders/RasterSpecFlatPS.h"
#include "shaders/RasterSpecFlatVS.h"
#include "shaders/RasterSpecIndexedMSPS.h"
#include "shaders/RasterSpecIndexedPS.h"
#include "shaders/RasterSpecMSPS.h"
#include "shaders/RasterSpecPS.h"
#include "shaders/RasterSpecVS.h"
#include "vaelo/raster_shader_uber.h"
#include "vaelo/spirv_optimizer.h"
#include "vaelo/spirv_shader.h"

namespace {
// Names that other sources of this program also define.
namespace raster_program_vulkan {

using namespace Vaelo;
using namespace Vaelo::testing;

constexpr std::uint32_t FlagClipSpace = 1u << 0;
constexpr std::uint32_t FlagNoNearClipping = 1u << 1;
constexpr std::uint32_t FlagCulling = 1u << 2;
constexpr std::uint32_t FlagSmooth = 1u << 3;
constexpr std::uint32_t FlagHDR = 1u << 29;

constexpr std::uint32_t CycleTwo = 1u << 20;
constexpr std::uint32_t CycleCopy = 2u << 20;
constexpr std::uint32_t CycleFill = 3u << 20;

constexpr std::uint32_t ZCompare = 1u << 4;
constexpr std::uint32_t ZUpdate = 1u << 5;
constexpr std::uint32_t DepthSourcePrimitive = 1u << 2;
constexpr std::uint32_t ZModeDecal = 3u << 10;
constexpr std::uint32_t CoverageTimesAlpha = 1u << 12;
constexpr std::uint32_t ForceBlend = 1u << 14;

constexpr std::uint32_t cvgDst(std::uint32_t mode) {
    return mode << 8;
}

// One cycle's combiner fields, in the order colour a, b, c, d, alpha a, b, c, d.
struct Combine {
    std::uint32_t a = 0, b = 0, c = 0, d = 0, aa = 0, ab = 0, ac = 0, ad = 0;
};

// The SetCombine words of a first and second cycle.
RenderParams combineWords(const Combine& first, const Combine& second) {
    RenderParams rp;
    rp.ccL = (first.a << 20) | (first.c << 15) | (first.aa << 12) | (first.ac << 9) | (second.a << 5) | second.c;
    rp.ccH = (first.b << 28) | (second.b << 24) | (second.aa << 21) | (second.ac << 18) | (first.d << 15) |
             (first.ab << 12) | (first.ad << 9) | (second.d << 6) | (second.ab << 3) | second.ad;
    return rp;
}

// Selects colour and alpha d: the pass gives that input.
constexpr Combine passD(std::uint32_t color, std::uint32_t alpha) {
    return {0, 0, 0, color, 7, 7, 7, alpha};
}

// Blender selectors of the first and second cycle.
constexpr std::uint32_t blender(std::uint32_t p1, std::uint32_t a1, std::uint32_t m1, std::uint32_t b1,
                                std::uint32_t p2 = 0, std::uint32_t a2 = 0, std::uint32_t m2 = 0,
                                std::uint32_t b2 = 0) {
    return (p1 << 30) | (a1 << 26) | (m1 << 22) | (b1 << 18) | (p2 << 28) | (a2 << 24) | (m2 << 20) | (b2 << 16);
}

// A triangle's vertex in clip space.
RasterVertex vertex(float x, float y, float z, const std::array<float, 4>& color, std::array<float, 2> uv = {}) {
    return RasterVertex{{x, y, z, 1.0f}, uv, color};
}

// Two triangles over the target with a colour per corner and depth from `z0` (left) to `z1`.
std::vector<RasterVertex> gradientQuad(float z0 = 0.4f, float z1 = 0.6f) {
    const std::array<float, 4> c00 = {0.1f, 0.8f, 0.3f, 0.9f};
    const std::array<float, 4> c10 = {0.9f, 0.2f, 0.6f, 0.3f};
    const std::array<float, 4> c01 = {0.5f, 0.4f, 0.95f, 0.6f};
    const std::array<float, 4> c11 = {0.3f, 0.65f, 0.15f, 0.75f};
    return {vertex(-1, -1, z0, c01), vertex(1, -1, z1, c11), vertex(-1, 1, z0, c00),
            vertex(1, -1, z1, c11),  vertex(1, 1, z1, c10),  vertex(-1, 1, z0, c00)};
}

// The records of a scene: instance 0 is the prefill call (shade colour, depth written, a little
// coverage in alpha), instance 1 the call under test with constant colours that tell the
// combiner's inputs apart.
RasterInputs sceneInputs(bool usesHDR) {
    RasterInputs inputs;
    inputs.renderIndices.resize(2);
    inputs.renderIndices[1].instanceIndex = 1;
    inputs.renderParams.resize(2);
    inputs.rdpParams.resize(2);
    const std::uint32_t hdr = usesHDR ? FlagHDR : 0u;
    RenderParams& prefill = inputs.renderParams[0];
    prefill = combineWords({}, passD(4, 4));
    prefill.omL = ZUpdate | CoverageTimesAlpha | cvgDst(1);
    prefill.flags = FlagClipSpace | FlagSmooth | hdr;
    RenderParams& call = inputs.renderParams[1];
    call.flags = FlagClipSpace | FlagSmooth | hdr;
    RDPParams& rdp = inputs.rdpParams[1];
    const auto set4 = [](float(&v)[4], float r, float g, float b, float a) {
        v[0] = r;
        v[1] = g;
        v[2] = b;
        v[3] = a;
    };
    set4(rdp.primColor, 0.8f, 0.25f, 0.35f, 0.45f);
    set4(rdp.envColor, 0.15f, 0.6f, 0.7f, 0.55f);
    set4(rdp.fogColor, 0.3f, 0.1f, 0.9f, 0.35f);
    set4(rdp.blendColor, 0.65f, 0.75f, 0.05f, 0.2f);
    rdp.primLOD[0] = 0.4f;
    rdp.keyCenter[0] = 0.2f;
    rdp.keyCenter[1] = 0.4f;
    rdp.keyCenter[2] = 0.55f;
    rdp.keyScale[0] = 0.7f;
    rdp.keyScale[1] = 0.35f;
    rdp.keyScale[2] = 0.9f;
    rdp.convertK[4] = 96;
    rdp.convertK[5] = 255;
    inputs.frame.frameCount = 5;
    inputs.framebuffer.resolution[0] = 16.0f;
    inputs.framebuffer.resolution[1] = 16.0f;
    inputs.framebuffer.resolutionScale[0] = 1.0f;
    inputs.framebuffer.resolutionScale[1] = 1.0f;
    inputs.backgroundDepth = 0.5f;
    return inputs;
}

// A 4 × 4 pixel quad of cell `i` of a 4 × 4 grid, colours per corner.
std::vector<RasterVertex> cellQuad(std::uint32_t i) {
    const float x0 = -1.0f + 0.5f * float(i % 4);
    const float y0 = 1.0f - 0.5f * float(i / 4);
    const float x1 = x0 + 0.5f;
    const float y1 = y0 - 0.5f;
    const std::array<float, 4> c00 = {0.7f, 0.2f, 0.45f, 0.85f};
    const std::array<float, 4> c10 = {0.35f, 0.9f, 0.1f, 0.4f};
    const std::array<float, 4> c01 = {0.05f, 0.5f, 0.8f, 0.65f};
    const std::array<float, 4> c11 = {0.55f, 0.3f, 0.6f, 0.95f};
    return {vertex(x0, y1, 0.5f, c01), vertex(x1, y1, 0.5f, c11), vertex(x0, y0, 0.5f, c00),
            vertex(x1, y1, 0.5f, c11), vertex(x1, y0, 0.5f, c10), vertex(x0, y0, 0.5f, c00)};
}

// A cell of a table: its words (flags are added to the scene's) and its RDP records.
struct Cell {
    std::string name;
    RenderParams rp;
    std::function<void(RDPParams&, RenderIndices&)> setup = {};
};

// A cell's words as drawn: depth is written as by the prefill, so that most cells share its
// pipeline (lavapipe compiles each pipeline's pixel shader at its first draw, which dominates).
RenderParams cellWords(const Cell& cell) {
    RenderParams rp = cell.rp;
    rp.omL |= ZUpdate;
    rp.flags |= FlagClipSpace;
    return rp;
}

RenderParams withModes(RenderParams rp, std::uint32_t omL, std::uint32_t omH = 0, std::uint32_t flags = 0) {
    rp.omL = omL;
    rp.omH = omH;
    rp.flags = flags;
    return rp;
}

// A case: the call's words and records, and the triangles it draws.
struct Case {
    std::string name;
    std::function<void(RasterInputs&)> setup;
    std::vector<RasterVertex> vertices = gradientQuad(0.3f, 0.7f);
};

// The ubershader on a 16 × 16 target of one kind, comparing each case with the model.
class RasterProgramOnVulkan : public VulkanTest {
protected:
    bool start(bool usesHDR = false, std::uint32_t samples = 1) {
        target_.width = 16;
        target_.height = 16;
        target_.usesHDR = usesHDR;
        target_.sampleCount = samples;
        target_.prefillColor = {0.2f, 0.3f, 0.4f, 0.5f};
        target_.prefillDepth = 1.0f;
        harness_ = std::make_unique<RasterTestHarness>(target_);
        if (!*harness_) {
            return false;
        }
        uber_ = std::make_unique<RasterShaderUber>(&harness_->device(), RenderShaderFormat::SPIRV,
                                                   harness_->multisampling(), harness_->library(), 3);
        uber_->waitForPipelineCreation();
        return true;
    }

    const RenderPipeline& pipeline(const RasterPipelineOptions& options) {
        return *uber_->getPipeline(options.zCmp, options.zUpd, options.cvgAdd);
    }

    // Prefills, draws the case over the pattern on the GPU and in the model, and compares.
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        RasterInputs inputs = sceneInputs(target_.usesHDR);
        c.setup(inputs);
        const std::vector<RasterDraw> prefill = {{0, gradientQuad()}};
        const std::vector<RasterDraw> draws = {{1, c.vertices}};
        const RasterPipelineOptions prefillOptions = modelUberOptions(inputs.renderParams[0]);
        const RasterPipelineOptions options = modelUberOptions(inputs.renderParams[1]);
        harness_->prefill();
        harness_->draw(pipeline(prefillOptions), *uber_->pipelineLayout, inputs, prefill);
        harness_->draw(pipeline(options), *uber_->pipelineLayout, inputs, draws);
        if (target_.sampleCount > 1) {
            return;
        }
        RasterModelTarget expected(target_);
        modelRasterDraw(expected, inputs, prefill, prefillOptions);
        modelRasterDraw(expected, inputs, draws, options);
        compare(expected);
    }

    void compare(RasterModelTarget& expected) {
        const TexturePixels color = harness_->readColor();
        const TexturePixels depth = harness_->readDepth();
        int failures = 0;
        for (std::uint32_t y = 0; y < target_.height && failures < 4; ++y) {
            for (std::uint32_t x = 0; x < target_.width && failures < 4; ++x) {
                const Float4 actual = harness_->color(color, x, y);
                const reference::Color& e = expected.color(x, y);
                // One unit of an 8-bit channel; 16-bit targets show the finer steps, held to a few
                // of their units.
                const float tolerance = target_.usesHDR ? 4.0f / 65535.0f : 1.0f / 255.0f + 1e-5f;
                const bool same = std::abs(actual.x - e.r) <= tolerance && std::abs(actual.y - e.g) <= tolerance &&
                                  std::abs(actual.z - e.b) <= tolerance && std::abs(actual.w - e.a) <= tolerance &&
                                  std::abs(depth.depth(x, y) - expected.depth(x, y)) <= 1e-6f;
                if (!same) {
                    ++failures;
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": GPU (" << actual.x << ", " << actual.y << ", "
                                  << actual.z << ", " << actual.w << ") depth " << depth.depth(x, y) << ", model ("
                                  << e.r << ", " << e.g << ", " << e.b << ", " << e.a << ") depth "
                                  << expected.depth(x, y);
                }
            }
        }
    }

    void checkAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            check(c);
        }
    }

    // Cells of one table, sixteen to a frame: each a 4 × 4 pixel quad of its own call over the
    // prefilled pattern, all drawn with the pipeline of the first.
    void checkCells(const std::vector<Cell>& table) {
        // Cells that need another pipeline go to a frame of their own.
        std::vector<Cell> cells;
        std::vector<Cell> others;
        for (const Cell& cell : table) {
            (modelUberOptions(cellWords(cell)) == modelUberOptions(cellWords(table.front())) ? cells : others)
                .push_back(cell);
        }
        if (!others.empty()) {
            checkCells(others);
        }
        for (std::size_t first = 0; first < cells.size(); first += 16) {
            const std::size_t count = std::min<std::size_t>(16, cells.size() - first);
            RasterInputs inputs = sceneInputs(target_.usesHDR);
            inputs.renderIndices.resize(count + 1);
            inputs.renderParams.resize(count + 1, inputs.renderParams[1]);
            inputs.rdpParams.resize(count + 1, inputs.rdpParams[1]);
            std::vector<RasterDraw> draws;
            std::string names;
            for (std::size_t i = 0; i < count; ++i) {
                const Cell& cell = cells[first + i];
                const std::uint32_t index = std::uint32_t(i + 1);
                inputs.renderIndices[index].instanceIndex = index;
                RenderParams& rp = inputs.renderParams[index];
                const RenderParams words = cellWords(cell);
                rp.ccL = words.ccL;
                rp.ccH = words.ccH;
                rp.omL = words.omL;
                rp.omH = words.omH;
                rp.flags |= words.flags;
                if (cell.setup) {
                    cell.setup(inputs.rdpParams[index], inputs.renderIndices[index]);
                }
                draws.push_back({index, cellQuad(std::uint32_t(i))});
                names += (i == 0 ? "" : ", ") + std::to_string(i) + ": " + cell.name;
            }
            SCOPED_TRACE("cells " + names);
            const std::vector<RasterDraw> prefill = {{0, gradientQuad()}};
            const RasterPipelineOptions prefillOptions = modelUberOptions(inputs.renderParams[0]);
            const RasterPipelineOptions options = modelUberOptions(inputs.renderParams[1]);
            for (std::size_t i = 2; i <= count; ++i) {
                ASSERT_EQ(modelUberOptions(inputs.renderParams[i]), options) << "cell " << i - 1;
            }
            harness_->prefill();
            harness_->draw(pipeline(prefillOptions), *uber_->pipelineLayout, inputs, prefill);
            harness_->draw(pipeline(options), *uber_->pipelineLayout, inputs, draws);
            RasterModelTarget expected(target_);
            modelRasterDraw(expected, inputs, prefill, prefillOptions);
            modelRasterDraw(expected, inputs, draws, options);
            compare(expected);
        }
    }

    RasterTargetDesc target_;
    std::unique_ptr<RasterTestHarness> harness_;
    std::unique_ptr<RasterShaderUber> uber_;
};

bool slowSweeps() {
    return std::getenv("VAELO_SLOW_SWEEPS") != nullptr;
}

RenderParams one(const Combine& combine) {
    return combineWords({}, combine);
}

// Each input of each combiner field, the others fixed so that the result shows it: colour a
// times K5 (1.0), 1.0 - b, c times 1.0, d alone; alpha likewise with the primitive alpha as
// multiplier. Alpha cells blend the primitive colour with the blend colour by the combined
// alpha, so that alpha shows in colour.
std::vector<Combine> combinerFieldSweep(std::vector<std::string>& names) {
    std::vector<Combine> combines;
    const auto add = [&](const std::string& name, const Combine& c) {
        names.push_back(name);
        combines.push_back(c);
    };
    for (std::uint32_t v = 0; v < 16; ++v) {
        add("colour a " + std::to_string(v), {v, 8, 15, 7, 7, 7, 7, 6});
        add("colour b " + std::to_string(v), {6, v, 15, 7, 7, 7, 7, 6});
    }
    for (std::uint32_t v = 0; v < 32; ++v) {
        add("colour c " + std::to_string(v), {6, 8, v, 7, 7, 7, 7, 6});
    }
    for (std::uint32_t v = 0; v < 8; ++v) {
        add("colour d " + std::to_string(v), {8, 8, 8, v, 7, 7, 7, 6});
        add("alpha a " + std::to_string(v), {0, 0, 0, 3, v, 7, 3, 7});
        add("alpha b " + std::to_string(v), {0, 0, 0, 3, 6, v, 3, 7});
        add("alpha c " + std::to_string(v), {0, 0, 0, 3, 6, 7, v, 7});
        add("alpha d " + std::to_string(v), {0, 0, 0, 3, 7, 7, 3, v});
    }
    return combines;
}

constexpr std::uint32_t AlphaToColour = ForceBlend | blender(0, 0, 2, 0) | cvgDst(2);

std::uint32_t combinerBlend(const std::string& name) {
    return name.starts_with("alpha") ? AlphaToColour : cvgDst(2);
}

// Every input of every field in one-cycle mode (the cycle-1 fields) and in both cycles of
// two-cycle mode; the other cycle passes the value through or gives the primitive colour.
std::vector<Cell> combinerCells(bool everyCycle) {
    std::vector<std::string> names;
    const std::vector<Combine> combines = combinerFieldSweep(names);
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < combines.size(); ++i) {
        cells.push_back({"one-cycle " + names[i], withModes(one(combines[i]), combinerBlend(names[i]))});
        if (everyCycle) {
            cells.push_back({"cycle 0 " + names[i],
                             withModes(combineWords(combines[i], passD(0, 0)), combinerBlend(names[i]), CycleTwo)});
            cells.push_back({"cycle 1 " + names[i],
                             withModes(combineWords(passD(3, 3), combines[i]), combinerBlend(names[i]), CycleTwo)});
        }
    }
    return cells;
}

// The second cycle receives 1.6 (primitive red 0.8 twice) or 1.002, as input a and as input c.
std::vector<Cell> wrapCells() {
    const Combine doubled = {3, 8, 15, 3, 7, 7, 7, 6};
    const auto red = [](float r) { return [r](RDPParams& rdp, RenderIndices&) { rdp.primColor[0] = r; }; };
    return {
        {"1.6 as a", withModes(combineWords(doubled, {0, 8, 15, 7, 7, 7, 7, 6}), cvgDst(2), CycleTwo), red(0.8f)},
        {"1.6 as c", withModes(combineWords(doubled, {6, 8, 0, 7, 7, 7, 7, 6}), cvgDst(2), CycleTwo), red(0.8f)},
        {"1.002 as c", withModes(combineWords(doubled, {3, 8, 0, 7, 7, 7, 7, 6}), cvgDst(2), CycleTwo), red(0.501f)},
        {"1.002 as a", withModes(combineWords(doubled, {0, 8, 15, 7, 7, 7, 7, 6}), cvgDst(2), CycleTwo), red(0.501f)},
    };
}

std::function<void(RDPParams&, RenderIndices&)> primAlpha(float alpha) {
    return [alpha](RDPParams& rdp, RenderIndices&) {
        rdp.primColor[3] = alpha;
        rdp.blendColor[3] = 0.5f;
    };
}

// Alpha compare against the blend alpha (0.5) and against noise, on the one-cycle and on the
// first of two cycles; coverage with and without coverage times alpha into every destination,
// in 8- and 16-bit colour units.
std::vector<Cell> alphaCoverageCells() {
    const RenderParams prim = one(passD(3, 3));
    const RenderParams firstPrim = combineWords(passD(3, 3), passD(3, 6));
    std::vector<Cell> cells = {
        {"compare 0.49 < 0.5", withModes(prim, 1 | cvgDst(2)), primAlpha(0.49f)},
        {"compare 0.5", withModes(prim, 1 | cvgDst(2)), primAlpha(0.5f)},
        {"compare first cycle 0.49", withModes(firstPrim, 1 | cvgDst(2), CycleTwo), primAlpha(0.49f)},
        {"compare noise", withModes(prim, 3 | cvgDst(2)), primAlpha(0.5f)},
        {"compare mode 2", withModes(prim, 2 | cvgDst(2)), primAlpha(0.1f)},
    };
    for (std::uint32_t destination = 0; destination < 4; ++destination) {
        for (const std::uint32_t times : {0u, CoverageTimesAlpha}) {
            for (const float alpha : {0.45f, 0.1f}) {
                for (const std::uint32_t hdr : {0u, FlagHDR}) {
                    cells.push_back({"coverage destination " + std::to_string(destination) +
                                         (times != 0 ? " times alpha " + std::to_string(alpha) : "") +
                                         (hdr != 0 ? " 16-bit" : ""),
                                     withModes(prim, times | cvgDst(destination), 0, hdr), primAlpha(alpha)});
                }
            }
        }
    }
    return cells;
}

// Blender selector sets: all 256 of one cycle with FORCE_BL off and on (`every`), else every
// 7th; two-cycle sets; the fixed outputs, copy and fill.
std::vector<Cell> blenderCells(bool every) {
    const RenderParams shade = one(passD(4, 4));
    const RenderParams shadeTwo = combineWords(passD(4, 4), passD(0, 0));
    std::vector<Cell> cells;
    for (std::uint32_t set = 0; set < 256; set += every ? 1 : 7) {
        const std::uint32_t p = set >> 6, a = (set >> 4) & 3, m = (set >> 2) & 3, b = set & 3;
        for (const std::uint32_t force : {0u, ForceBlend}) {
            const std::string name = "P " + std::to_string(p) + " A " + std::to_string(a) + " M " + std::to_string(m) +
                                     " B " + std::to_string(b) + (force != 0 ? " forced" : "");
            cells.push_back({"one-cycle " + name, withModes(shade, force | blender(p, a, m, b) | cvgDst(2))});
            // The second cycle over a first cycle that blends with the fog colour or passes
            // through.
            cells.push_back({"second cycle " + name + " after computed",
                             withModes(shadeTwo, force | blender(0, 2, 3, 0, p, a, m, b) | cvgDst(2), CycleTwo)});
            cells.push_back({"second cycle " + name + " after pass of M",
                             withModes(shadeTwo, force | blender(2, 3, 1, 0, p, a, m, b) | cvgDst(2), CycleTwo)});
            cells.push_back({"first cycle " + name + " then pass",
                             withModes(shadeTwo, force | blender(p, a, m, b, 0, 3, 0, 3) | cvgDst(2), CycleTwo)});
        }
    }
    for (std::uint32_t fixed = 1; fixed < 4; ++fixed) {
        cells.push_back({"fixed output " + std::to_string(fixed),
                         withModes(shade, ForceBlend | blender(2, 0, 1, 0, 0, 2, 0, 0) | cvgDst(2), 0, fixed << 5)});
        cells.push_back({"fixed output two-cycle " + std::to_string(fixed),
                         withModes(shadeTwo, blender(1, 0, 3, 0, 0, 1, 1, 0) | cvgDst(2), CycleTwo, fixed << 5)});
    }
    cells.push_back({"copy", withModes(shade, ForceBlend | blender(1, 0, 1, 0) | cvgDst(2), CycleCopy)});
    cells.push_back({"fill", withModes(shade, ForceBlend | blender(1, 0, 1, 0) | cvgDst(2), CycleFill)});
    cells.push_back(
        {"one-cycle forced B 3 without memory", withModes(shade, ForceBlend | blender(2, 0, 3, 3) | cvgDst(2))});
    return cells;
}

// Highlight colours (R in the top byte) over the combined colour.
std::vector<Cell> highlightCells() {
    const RenderParams shade = one(passD(4, 4));
    std::vector<Cell> cells;
    for (const std::uint32_t highlight : {0x00000000u, 0xFF000080u, 0x20C0F0FFu, 0x40404001u}) {
        cells.push_back({"highlight " + std::to_string(highlight), withModes(shade, cvgDst(2)),
                         [highlight](RDPParams&, RenderIndices& indices) { indices.highlightColor = highlight; }});
    }
    return cells;
}

std::function<void(RasterInputs&)> words(RenderParams rp, std::uint32_t omL, std::uint32_t omH = 0,
                                         std::uint32_t extraFlags = 0, std::function<void(RasterInputs&)> more = {}) {
    return [=](RasterInputs& inputs) {
        RenderParams& call = inputs.renderParams[1];
        call.ccL = rp.ccL;
        call.ccH = rp.ccH;
        call.omL = omL;
        call.omH = omH;
        call.flags |= extraFlags;
        if (more) {
            more(inputs);
        }
    };
}

// Two triangles over the left and right halves, wound the other way round from each other.
std::vector<RasterVertex> oppositeHalves() {
    const std::array<float, 4> a = {0.9f, 0.1f, 0.2f, 1.0f};
    const std::array<float, 4> b = {0.1f, 0.7f, 0.9f, 1.0f};
    return {vertex(-1, -1, 0.5f, a), vertex(0, 1, 0.5f, a), vertex(0, -1, 0.5f, a),
            vertex(0, -1, 0.5f, b),  vertex(1, 1, 0.5f, b), vertex(1, -1, 0.5f, b)};
}

std::vector<RasterVertex> depthQuad(float z0, float z1) {
    return gradientQuad(z0, z1);
}

// The vertex program, culling, shade, depth range, decal and depth modes, and the tint.
std::vector<Case> geometryCases() {
    const RenderParams shade = one(passD(4, 4));
    const std::uint32_t written = ZUpdate | cvgDst(2);
    std::vector<Case> cases;
    // Native framebuffer pixels of a 320 × 240 framebuffer: the top-left quarter.
    Case raw{"raw vertices", [=](RasterInputs& inputs) {
                 words(shade, written)(inputs);
                 inputs.renderParams[1].flags &= ~FlagClipSpace;
                 inputs.framebuffer.resolution[0] = 320.0f;
                 inputs.framebuffer.resolution[1] = 240.0f;
             }};
    const std::array<float, 4> c = {0.3f, 0.6f, 0.9f, 1.0f};
    raw.vertices = {RasterVertex{{0, 120, 0.5f, 1}, {}, c}, RasterVertex{{160, 120, 0.5f, 1}, {}, c},
                    RasterVertex{{0, 0, 0.5f, 1}, {}, c},   RasterVertex{{160, 120, 0.5f, 1}, {}, c},
                    RasterVertex{{160, 0, 0.5f, 1}, {}, c}, RasterVertex{{0, 0, 0.5f, 1}, {}, c}};
    cases.push_back(raw);
    cases.push_back({"primitive depth", words(shade, written | DepthSourcePrimitive, 0, 0,
                                              [](RasterInputs& inputs) { inputs.rdpParams[1].primDepth[0] = 0.25f; })});
    cases.push_back({"culling", words(shade, written, 0, FlagCulling), oppositeHalves()});
    cases.push_back({"culling in copy cycle", words(shade, written, CycleCopy, FlagCulling), oppositeHalves()});
    cases.push_back({"flat shade", [=](RasterInputs& inputs) {
                         words(shade, written)(inputs);
                         inputs.renderParams[1].flags &= ~FlagSmooth;
                     }});
    cases.push_back({"depth range", words(shade, written), depthQuad(-0.5f, 1.5f)});
    cases.push_back(
        {"depth range without near clipping", words(shade, written, 0, FlagNoNearClipping), depthQuad(-0.5f, 1.5f)});
    cases.push_back({"decal at the background", words(shade, ZModeDecal | written), depthQuad(0.5f, 0.5f)});
    cases.push_back({"decal off the background", words(shade, ZModeDecal | written), depthQuad(0.503f, 0.503f)});
    cases.push_back({"decal with the slope's tolerance", words(shade, ZModeDecal | written), depthQuad(0.3f, 0.7f)});
    cases.push_back({"decal without near clipping",
                     words(shade, ZModeDecal | written, 0, FlagNoNearClipping,
                           [](RasterInputs& inputs) { inputs.backgroundDepth = 0.0f; }),
                     depthQuad(-0.2f, -0.2f)});
    for (const float tolerance : {0.1f, 0.01f}) {
        cases.push_back(
            {"decal with primitive depth tolerance " + std::to_string(tolerance),
             words(shade, ZModeDecal | DepthSourcePrimitive | written, 0, 0, [tolerance](RasterInputs& inputs) {
                 inputs.rdpParams[1].primDepth[0] = 0.55f;
                 inputs.rdpParams[1].primDepth[1] = tolerance;
             })});
    }
    // Depth compare without update needs a pipeline of its own: the slow run draws it.
    std::vector<std::uint32_t> modes = {0u, ZUpdate, ZCompare | ZUpdate, ZCompare | ZUpdate | ZModeDecal};
    if (slowSweeps()) {
        modes.push_back(ZCompare);
    }
    for (const std::uint32_t mode : modes) {
        cases.push_back({"depth mode " + std::to_string(mode), words(shade, mode | cvgDst(2))});
    }
    cases.push_back({"ubershader tint",
                     words(shade, written, 0, 0, [](RasterInputs& inputs) { inputs.frame.viewUbershaders = 1; })});
    return cases;
}

TEST_F(RasterProgramOnVulkan, EveryStepMatchesTheModel) {
    ASSERT_TRUE(start());
    checkAll(geometryCases());
    checkCells(combinerCells(false));
    checkCells(wrapCells());
    checkCells(alphaCoverageCells());
    checkCells(blenderCells(false));
    checkCells(highlightCells());
}

// 16-bit targets: coverage, its destinations and coverage addition in 65535ths, blending at the
// finer depth.
TEST_F(RasterProgramOnVulkan, SixteenBitTargetsKeepCoverageInTheirUnits) {
    if (!slowSweeps()) {
        GTEST_SKIP() << "set VAELO_SLOW_SWEEPS (the slow label does): its pipelines take seconds each to compile";
    }
    ASSERT_TRUE(start(true));
    checkCells(alphaCoverageCells());
    checkCells(highlightCells());
}

// Every input in both cycles and every blender selector set (CTest label "slow").
TEST_F(RasterProgramOnVulkan, FullSelectorSweepsMatchTheModel) {
    if (!slowSweeps()) {
        GTEST_SKIP() << "set VAELO_SLOW_SWEEPS (the slow label does) for the full sweeps";
    }
    ASSERT_TRUE(start());
    checkCells(combinerCells(true));
    checkCells(blenderCells(true));
}

// The model against the RDP's documented results, so that the GPU comparisons rest on it.
TEST(RasterProgramModel, GivesTheRDPsResultsAtItsEdges) {
    RasterInputs inputs = sceneInputs(false);
    RenderParams& rp = inputs.renderParams[1];
    RDPParams& rdp = inputs.rdpParams[1];
    const auto pixel = [&] { return modelRasterPixel(inputs, 1, RasterModelFragment{}); };

    rp.flags = 0;
    inputs.framebuffer.resolution[0] = 320.0f;
    inputs.framebuffer.resolution[1] = 240.0f;
    const std::array<float, 4> expected = {-1.0f, 1.0f, 0.5f, 1.0f};
    EXPECT_EQ(modelRasterVertexPosition(inputs, 1, {0.0f, 0.0f, 0.5f, 1.0f}), expected);

    // 1.6 wraps to about -0.408 as input a and as input c; 1.002 stays as input c.
    rp.flags = FlagClipSpace | FlagSmooth;
    const std::vector<Cell> wraps = wrapCells();
    for (const std::size_t i : {0u, 1u, 2u}) {
        RenderParams words = wraps[i].rp;
        rp.ccL = words.ccL;
        rp.ccH = words.ccH;
        rp.omL = words.omL;
        rp.omH = words.omH;
        wraps[i].setup(rdp, inputs.renderIndices[1]);
        EXPECT_NEAR(pixel().color.r, i == 2 ? 0.501f * 1.002f : 0.0f, 1e-6f) << wraps[i].name;
    }

    // Alpha compare against 0.5 drops 0.49 and keeps 0.5.
    rp = withModes(one(passD(3, 3)), 1 | cvgDst(2), 0, FlagClipSpace | FlagSmooth);
    rdp.blendColor[3] = 0.5f;
    rdp.primColor[3] = 0.49f;
    EXPECT_FALSE(pixel().written);
    rdp.primColor[3] = 0.5f;
    EXPECT_TRUE(pixel().written);

    // Without coverage times alpha the coverage is 8 units; full destinations write 7.
    rp.omL = cvgDst(1);
    EXPECT_FLOAT_EQ(pixel().color.a, 8.0f / 255.0f);
    rp.omL = cvgDst(2);
    EXPECT_FLOAT_EQ(pixel().color.a, 7.0f / 255.0f);

    // One cycle, FORCE_BL, B1 = 3 and no memory read: S(P1, C) with f 1.
    rp.omL = ForceBlend | blender(2, 0, 3, 3) | cvgDst(2);
    const RasterModelPixel blended = pixel();
    EXPECT_FLOAT_EQ(blended.color.r, rdp.blendColor[0]);
    EXPECT_FLOAT_EQ(blended.blend.a, 1.0f);
}

// The specialization modules parse into the optimizer's model, and a description's words fold
// each into a smaller module.
TEST(RasterSpecializationModules, ParseAndFoldWithADescriptionsWords) {
    struct Module {
        const char* name;
        const std::uint32_t* words;
        std::uint64_t size;
    };
#define VAELO_MODULE(name)                                                                                             \
    Module {                                                                                                           \
#name, name##BlobSPIRV, name##BlobSPIRVSize                                                                    \
    }
    const Module modules[] = {
        VAELO_MODULE(RasterSpecVS),
        VAELO_MODULE(RasterSpecFlatVS),
        VAELO_MODULE(RasterSpecPS),
        VAELO_MODULE(RasterSpecMSPS),
        VAELO_MODULE(RasterSpecFlatPS),
        VAELO_MODULE(RasterSpecFlatMSPS),
        VAELO_MODULE(RasterSpecIndexedPS),
        VAELO_MODULE(RasterSpecIndexedMSPS),
        VAELO_MODULE(RasterSpecFlatIndexedPS),
        VAELO_MODULE(RasterSpecFlatIndexedMSPS),
    };
#undef VAELO_MODULE
    // A one-cycle call giving its shade colour.
    const RenderParams rp = withModes(one(passD(4, 4)), cvgDst(2), 0, FlagClipSpace | FlagSmooth);
    const SpirvSpecConstant constants[] = {{0, {rp.omL}}, {1, {rp.omH}}, {2, {rp.ccL}}, {3, {rp.ccH}}, {4, {rp.flags}}};
    for (const Module& module : modules) {
        SCOPED_TRACE(module.name);
        SpirvShader shader;
        ASSERT_TRUE(shader.parse(module.words, module.size));
        std::vector<std::uint8_t> output;
        ASSERT_TRUE(SpirvOptimizer::specialize(shader, constants, 5, output, true));
        EXPECT_LT(output.size(), module.size);
    }
}

} // namespace raster_program_vulkan
} // namespace
