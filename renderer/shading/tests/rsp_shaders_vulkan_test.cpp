// The RSP vertex passes on lavapipe against the CPU reference: one synthetic vertex table run
// through the process, world and modify shaders, smooth normals on a small mesh, and the vertex
// depth test on one-sample and multisampled depth images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "builtin_shader_fixture.h"
#include "rsp_shaders_reference.h"
#include "shaders/RSPModifyCS.h"
#include "shaders/RSPProcessCS.h"
#include "shaders/RSPSmoothNormalCS.h"
#include "shaders/RSPVertexTestZCS.h"
#include "shaders/RSPVertexTestZMSCS.h"
#include "shaders/RSPWorldCS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_records.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;
using namespace Vaelo::testing::rsp;

// Both sides compute in single precision in the same order, but the GPU may fuse products and
// sums. Errors are relative to `magnitude`, the size of the terms a value was summed from where
// they cancel (a world-space difference of two positions), else 1.
constexpr float RelativeTolerance = 1e-5f;
// Lavapipe's acos is a polynomial good to about 1.5e-4 relative, so spherically generated
// texture coordinates are held to that.
constexpr float AcosTolerance = 3e-4f;

void expectNear(float gpu, float reference, const std::string& what, float magnitude = 1.0f,
                float tolerance = RelativeTolerance) {
    // The allowed error is absolute for small values and relative for large ones: with the default
    // magnitude a reference of 0.01 may be off by 1e-5, one of 200 by 0.002. A NaN on either side
    // fails, because the comparison below is then false.
    const float scale = std::max({std::fabs(reference), std::fabs(gpu), magnitude});
    EXPECT_LE(std::fabs(gpu - reference), tolerance * scale) << what << ": gpu " << gpu << ", reference " << reference;
}

// N comes from the reference array, so `gpu` must point at N or more readable floats. Passing the
// address of a vertex's first component compares just that vertex, and the component number is
// added to the failure text.
template <std::size_t N>
void expectNear(const float* gpu, const std::array<float, N>& reference, const std::string& what,
                float magnitude = 1.0f, float tolerance = RelativeTolerance) {
    for (std::size_t c = 0; c < N; ++c) {
        expectNear(gpu[c], reference[c], what + "[" + std::to_string(c) + "]", magnitude, tolerance);
    }
}

// Starts from 1 so that the result can be passed on as a magnitude without shrinking the tolerance
// near the origin. Signs are dropped: (-300, 20, 5, 1) against (-298, 21, 5, 1) gives 300.
float largestComponent(const Vec4& a, const Vec4& b) {
    float largest = 1.0f;
    for (std::size_t c = 0; c < 4; ++c) {
        largest = std::max({largest, std::fabs(a[c]), std::fabs(b[c])});
    }
    return largest;
}

// Vertex 0 lies under a point light at distance 0; vertex 1 has an all-zero normal; vertex 2
// goes through a transform whose clip w and z are 0 and takes its alpha from fog.
constexpr std::uint32_t PointLightAtVertex = 0;
constexpr std::uint32_t ZeroNormalVertex = 1;
constexpr std::uint32_t ZeroWVertex = 2;
// Kept below OutputVertices, so the 24 entries from 1000 to 1023 stay free to show writes past the
// last run.
constexpr std::uint32_t TableVertices = 1000;

// Matrices are row-major and multiply row vectors, so the translation sits in elements 12 to 14
// and the fourth column is (0, 0, 0, 1). Both ranges are symmetric around 0. Each call draws
// twelve numbers, nine linear and then three for translation.
Matrix randomMatrix(std::mt19937& random, float linear, float translation) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Matrix m = {};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            m[row * 4 + column] = unit(random) * linear;
        }
    }
    for (int column = 0; column < 3; ++column) {
        m[12 + column] = unit(random) * translation;
    }
    m[15] = 1.0f;
    return m;
}

// The generator has a fixed seed, so repeated calls in one build give the same table. Each draw
// shifts those after it, so adding one changes all later random values. The index lists filled
// further down must stay within the sizes of the transform, fog, light and look-at lists built
// first.
VertexTable makeTable() {
    std::mt19937 random(44);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> position(-1000, 1000);
    std::uniform_int_distribution<int> velocity(-40, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    VertexTable table;

    // An integer transform, so the point light placed on vertex 0's world position lies at
    // distance 0 exactly on both sides.
    table.worldTransforms.push_back({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1});
    // With the integer transform this makes five entries, matching the `v % 5` used for the world
    // indices.
    for (int i = 0; i < 4; ++i) {
        table.worldTransforms.push_back(randomMatrix(random, 1.5f, 100.0f));
    }
    // Perspective parts keep w between about 0.2 and 3.8 over the table's positions.
    for (int i = 0; i < 3; ++i) {
        Matrix m = randomMatrix(random, 1.0f, 50.0f);
        // Fills the fourth column of the three linear rows, which makes clip w depend on the
        // position. The coefficients are tiny because world positions reach into the thousands,
        // and the 2 placed in element 15 is the value w varies around.
        for (int row = 0; row < 3; ++row) {
            m[row * 4 + 3] = unit(random) * 0.0003f;
        }
        m[15] = 2.0f;
        table.viewProjTransforms.push_back(m);
    }
    // Clearing the third and fourth columns in all four rows, the translation row included, makes
    // clip z and w exactly 0 for every position. It becomes entry 3, which `v % 3` does not reach,
    // so only ZeroWVertex uses it.
    Matrix flat = randomMatrix(random, 1.0f, 50.0f);
    for (int row = 0; row < 4; ++row) {
        flat[row * 4 + 2] = 0.0f;
        flat[row * 4 + 3] = 0.0f;
    }
    table.viewProjTransforms.push_back(flat);
    // Viewports share the view-projection index, so there has to be one for each matrix, the flat
    // one included. The entries differ in both x and y, so a lookup with the wrong index changes
    // the screen position.
    for (std::size_t i = 0; i < table.viewProjTransforms.size(); ++i) {
        table.viewports.push_back({{160.0f + 20.0f * i, -120.0f, 511.0f}, {160.0f, 120.0f + 10.0f * i, 511.0f}});
    }
    // Fog indices count from one: index 2 is expected to use the second entry, fogs[1]. The
    // indices 0 to 3 given to the vertices therefore cover these three entries and leave 0 naming
    // none of them.
    table.fogs = {{120.0f, -40.0f}, {30.0f, 200.0f}, {-80.0f, 300.0f}};
    for (int i = 0; i < 4; ++i) {
        table.lookAts.push_back(
            {{unit(random), unit(random), unit(random)}, {unit(random), unit(random), unit(random)}});
    }
    // Directional and point lights, any of them also the ambient end of a run.
    for (int i = 0; i < 40; ++i) {
        RSPLight light;
        // Every third light, starting with light 1, is a point light. It gets a position within
        // 800 units and a kc of at least 1, while the others get a direction and a kc of 0. Light
        // 4, for example, has kc 5, kl 148 and kq 44.
        const bool point = i % 3 == 1;
        for (int c = 0; c < 3; ++c) {
            light.posDir[c] = unit(random) * (point ? 800.0f : 1.0f);
            light.col[c] = (unit(random) + 1.0f) * 0.4f;
            light.colc[c] = light.col[c];
        }
        light.kc = point ? 1 + i % 7 : 0;
        light.kl = point ? (i * 37) % 200 : 0;
        light.kq = point ? (i * 11) % 50 : 0;
        table.lights.push_back(light);
    }
    // Taken before the two pushes below, so it is 40, the index of the light on the vertex, with
    // the ambient light right after it at 41. Vertex 0 names this run with a count of 2, which
    // shows that the count includes the ambient end.
    const std::uint16_t pointLightRun = static_cast<std::uint16_t>(table.lights.size());
    RSPLight onVertex;
    // This is vertex 0's position (5, 6, 7) taken through the first world transform, giving (20,
    // 32, 44). It must change together with `vertex0` below and with that transform, or the
    // distance is no longer 0.
    onVertex.posDir[0] = 5 * 2 + 10;
    onVertex.posDir[1] = 6 * 2 + 20;
    onVertex.posDir[2] = 7 * 2 + 30;
    onVertex.col[0] = onVertex.col[1] = onVertex.col[2] = 0.5f;
    onVertex.kc = 8;
    RSPLight ambient;
    ambient.col[0] = 0.1f;
    ambient.col[1] = 0.2f;
    ambient.col[2] = 0.3f;
    table.lights.push_back(onVertex);
    // The ambient light has to be the last one pushed: the process test takes the colour it
    // expects at vertex 0 from the back of this list.
    table.lights.push_back(ambient);

    for (std::uint32_t v = 0; v < TableVertices; ++v) {
        for (int c = 0; c < 3; ++c) {
            table.positions.push_back(static_cast<std::int16_t>(position(random)));
            table.velocities.push_back(static_cast<std::int16_t>(velocity(random)));
            table.texcoords.push_back(unit(random) * 2000.0f);
        }
        // The loop above draws three texture coordinates along with the three position components.
        // Dropping the third leaves two for each vertex, which is how the buffer is addressed;
        // without this, all later vertices would be read at the wrong offset.
        table.texcoords.pop_back();
        for (int c = 0; c < 4; ++c) {
            // Four bytes for each vertex. The process test also reads them as signed normals, so
            // the first three serve as both colour and normal.
            table.colors.push_back(static_cast<std::uint8_t>(byte(random)));
        }
        table.viewProjIndices.push_back(static_cast<std::uint16_t>(v % 3));
        table.worldIndices.push_back(static_cast<std::uint16_t>(v % 5));
        table.fogIndices.push_back(static_cast<std::uint16_t>(v % 4));
        const std::uint8_t count = static_cast<std::uint8_t>(v % 8);
        table.lightCounts.push_back(count);
        // The start is at most 32 and the count at most 7, so a run stays inside the 40 random
        // lights and does not reach the two special ones. Vertex 14, for example, starts at 98 %
        // 33 = 32 with a count of 6 and ends at light 37.
        table.lightIndices.push_back(static_cast<std::uint16_t>((v * 7) % (40 - 7)));
        // Off, linear, spherical, and bit 1 alone (still off), over the four look-at entries.
        const std::uint16_t modes[] = {0, 1, 3, 2};
        // The low two bits hold the mode and the bits above them the look-at entry. Vertex 6 gets
        // mode 3 and entry 1, which is 3 | (1 << 2) = 7. Dividing v by 4 first lets each mode meet
        // each of the four entries.
        table.lookAtIndices.push_back(static_cast<std::uint16_t>(modes[v % 4] | (((v / 4) % 4) << 2)));
    }

    // The special vertices are patched after the loop, so they replace what it wrote and the
    // random sequence of the other vertices is unaffected.
    const std::int16_t vertex0[] = {5, 6, 7};
    std::copy(std::begin(vertex0), std::end(vertex0), table.positions.begin());
    table.worldIndices[PointLightAtVertex] = 0;
    table.lightIndices[PointLightAtVertex] = pointLightRun;
    table.lightCounts[PointLightAtVertex] = 2;
    // Only the three bytes that form the normal are cleared; the fourth keeps its random value.
    std::fill_n(table.colors.begin() + 4 * ZeroNormalVertex, 3, 0);
    // The loop gave this vertex a count of 1. With 3 its run covers lights 7, 8 and 9, so the zero
    // normal meets a point light and a directional one before the ambient end.
    table.lightCounts[ZeroNormalVertex] = 3;
    // Selects the flat matrix and, through the same index, the fourth viewport.
    table.viewProjIndices[ZeroWVertex] = 3;
    // The loop already yields 2 here; setting it again keeps the alpha check in the process test
    // independent of the `v % 4` pattern.
    table.fogIndices[ZeroWVertex] = 2;
    return table;
}

// A formatted buffer and its view.
struct FormattedInput {
    // Declared before the view made from it, so it is destroyed after that view. Both must stay
    // alive until the passes that read them have run.
    std::unique_ptr<RenderBuffer> buffer;
    std::unique_ptr<RenderBufferFormattedView> view;
};

// Each element is one scalar, so a position takes three R16_SINT entries rather than one packed
// entry. The element type must have the size and kind named by `format`, since nothing here checks
// that they agree.
template <typename T>
FormattedInput formattedInput(BuiltinShaderGpu& gpu, const std::vector<T>& elements, RenderFormat format) {
    FormattedInput input;
    input.buffer = gpu.createBuffer(elements, RenderBufferFlag::FORMATTED);
    input.view = input.buffer->createBufferFormattedView(format);
    return input;
}

constexpr RenderBufferFlags OutputFlags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;

void bindFormatted(RenderDescriptorSetBase& set, std::uint32_t index, const FormattedInput& input) {
    set.descriptorSet->setBuffer(index, input.buffer.get(), 0, nullptr, input.view.get());
}

// `stride` is the size in bytes of one element as the shader sees it. Only the modify test passes
// a size, to bind just the front part of its buffer.
void bindStructured(RenderDescriptorSetBase& set, std::uint32_t index, const RenderBuffer& buffer, std::uint32_t stride,
                    std::uint64_t size = 0) {
    const RenderBufferStructuredView view = {stride, 0};
    set.descriptorSet->setBuffer(index, &buffer, size, &view, nullptr);
}

// One run of a 64-thread pass over `count` items, after a write barrier on its outputs.
void recordPass(RenderCommandList& list, const RenderPipeline& pipeline, const RenderPipelineLayout& layout,
                RenderDescriptorSetBase& set, const void* constants, std::uint32_t count,
                std::initializer_list<RenderBuffer*> outputs) {
    // The barrier comes before every dispatch, not just the first, because consecutive runs in one
    // list write to the same output buffers.
    std::vector<RenderBufferBarrier> barriers;
    for (RenderBuffer* output : outputs) {
        barriers.push_back({output, RenderBufferAccess::WRITE});
    }
    list.barriers(RenderBarrierStage::COMPUTE, barriers.data(), std::uint32_t(barriers.size()), nullptr, 0);
    list.setPipeline(&pipeline);
    // Set before the push constants and the descriptor set, because Vulkan records both of these
    // against a pipeline layout.
    list.setComputePipelineLayout(&layout);
    list.setComputePushConstants(0, constants);
    list.setComputeDescriptorSet(set.descriptorSet.get(), 0);
    // Rounds up to whole groups: 64 items take one group, 65 take two and 0 take none. Threads
    // past `count` still start in a partial group, so the shader has to compare against the count
    // in its constants.
    list.dispatch((count + 63) / 64, 1, 1);
}

// The table's vertices in three runs: one full group, one full and one partial, and the rest;
// each with its own pair of frame weights. Output entries past the table keep their fill.
struct VertexRun {
    // The first vertex and the number of vertices. Runs must not overlap and must cover the table
    // without gaps, or the comparison would meet entries that still hold the marker.
    std::uint32_t start;
    std::uint32_t count;
    // The two weights add up to 1 in each run; screenMagnitude relies on this when it derives the
    // previous frame's share from the current one.
    float prevFrameWeight;
    float curFrameWeight;
};
constexpr VertexRun Runs[] = {{0, 64, 1.0f, 0.0f}, {64, 65, 0.5f, 0.5f}, {129, TableVertices - 129, 0.0f, 1.0f}};
// Output entries beyond the table, filled with a marker the shaders must not overwrite.
constexpr std::uint32_t OutputVertices = 1024;
// A whole number that a float holds exactly, so the checks can compare it with plain equality.
constexpr float Untouched = -12345.0f;

// The size of the terms each screen coordinate of vertex `v` is summed from: the products of
// the position, world and view-projection entries, through the divide by w and the viewport
// scale. Rounding in the GPU's own order of those sums stays within 1e-5 of it.
Vec3 screenMagnitude(const VertexTable& table, std::uint32_t v, float curFrameWeight) {
    const Matrix& world = table.worldTransforms[table.worldIndices[v]];
    const Matrix& viewProj = table.viewProjTransforms[table.viewProjIndices[v]];
    const RSPViewport& viewport = table.viewports[table.viewProjIndices[v]];
    const Vec3 raw = table.raw(v);
    const Vec3 vel = table.velocity(v);
    // The stored position belongs to the current frame, and the velocity leads back to the
    // previous one. A coordinate of 100 with velocity 20 gives 90 at a weight of 0.5, and 80 at a
    // weight of 0.
    const Vec4 p = {raw[0] - vel[0] * (1.0f - curFrameWeight), raw[1] - vel[1] * (1.0f - curFrameWeight),
                    raw[2] - vel[2] * (1.0f - curFrameWeight), 1.0f};
    Vec4 worldTerms = {};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Summing absolute values gives the size of the terms before they cancel: 900 - 899
            // leaves 1, but its rounding error is that of numbers near 900.
            worldTerms[i] += std::fabs(p[j] * world[j * 4 + i]);
        }
    }
    // The divisor is the real, signed clip w, not a sum of absolute terms, because the shader's
    // divide scales the earlier error by exactly that factor.
    const Vec4 clip = rowProduct(rowProduct(p, world), viewProj);
    // A clip w of 0 is replaced by the same small number the process test expects in the output's
    // w, so the magnitude for ZeroWVertex stays finite but becomes very large in x and y.
    const float w = clip[3] == 0.0f ? 0.000001f : std::fabs(clip[3]);
    Vec3 magnitude = {};
    for (int c = 0; c < 3; ++c) {
        float terms = 0.0f;
        for (int i = 0; i < 4; ++i) {
            terms += worldTerms[i] * std::fabs(viewProj[i * 4 + c]);
        }
        // Terms of 50, a w of 2, and a scale and translation of 160 give 50 / 2 * 160 + 160 =
        // 4160, which allows an error of about 0.04 on the screen.
        magnitude[c] = terms / w * std::fabs(viewport.scale[c]) + std::fabs(viewport.translate[c]);
    }
    return magnitude;
}

// The process and world passes take the same constants: each run in one list.
void recordRuns(BuiltinShaderGpu& gpu, const RenderPipeline& pipeline, const RenderPipelineLayout& layout,
                RenderDescriptorSetBase& set, std::initializer_list<RenderBuffer*> outputs) {
    gpu.run([&](RenderCommandList& list) {
        for (const VertexRun& run : Runs) {
            // The world pass sizes its push constants by RSPWorldCB yet receives this
            // RSPProcessCB, so the two structures must keep the same size and field order.
            const RSPProcessCB constants = {run.start, run.count, run.prevFrameWeight, run.curFrameWeight};
            recordPass(list, pipeline, layout, set, &constants, run.count, outputs);
        }
    });
}

// The lookup for callers that walk the table by vertex instead of by run. The fallback of 0 is not
// reached for vertices of the table, since the runs cover all of it.
float curWeightOf(std::uint32_t v) {
    for (const VertexRun& run : Runs) {
        if (v >= run.start && v < run.start + run.count) {
            return run.curFrameWeight;
        }
    }
    return 0.0f;
}

class RSPShadersOnVulkan : public VulkanTest {};

TEST_F(RSPShadersOnVulkan, ProcessMatchesTheReference) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    const VertexTable table = makeTable();

    RSPProcessDescriptorSet set(&gpu.device());
    const auto layout = gpu.createLayout({&set}, sizeof(RSPProcessCB));
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(RSPProcessCS));

    const FormattedInput positions = formattedInput(gpu, table.positions, RenderFormat::R16_SINT);
    const FormattedInput velocities = formattedInput(gpu, table.velocities, RenderFormat::R16_SINT);
    const FormattedInput texcoords = formattedInput(gpu, table.texcoords, RenderFormat::R32_FLOAT);
    // Colours and normals are the same bytes, seen unsigned and signed.
    FormattedInput colors = formattedInput(gpu, table.colors, RenderFormat::R8_UINT);
    // A second view over the same memory: a byte of 200 reads as 200 in the colour and as -56 in
    // the normal. It is declared after `colors`, so it is destroyed before the buffer it looks
    // into.
    const auto normalView = colors.buffer->createBufferFormattedView(RenderFormat::R8_SINT);
    const FormattedInput viewProjIndices = formattedInput(gpu, table.viewProjIndices, RenderFormat::R16_UINT);
    const FormattedInput worldIndices = formattedInput(gpu, table.worldIndices, RenderFormat::R16_UINT);
    const FormattedInput fogIndices = formattedInput(gpu, table.fogIndices, RenderFormat::R16_UINT);
    const FormattedInput lightIndices = formattedInput(gpu, table.lightIndices, RenderFormat::R16_UINT);
    const FormattedInput lightCounts = formattedInput(gpu, table.lightCounts, RenderFormat::R8_UINT);
    const FormattedInput lookAtIndices = formattedInput(gpu, table.lookAtIndices, RenderFormat::R16_UINT);
    const auto viewports = gpu.createBuffer(table.viewports, RenderBufferFlag::STORAGE);
    const auto fogs = gpu.createBuffer(table.fogs, RenderBufferFlag::STORAGE);
    const auto lights = gpu.createBuffer(table.lights, RenderBufferFlag::STORAGE);
    const auto lookAts = gpu.createBuffer(table.lookAts, RenderBufferFlag::STORAGE);
    const auto viewProj = gpu.createBuffer(table.viewProjTransforms, RenderBufferFlag::STORAGE);
    const auto world = gpu.createBuffer(table.worldTransforms, RenderBufferFlag::STORAGE);
    const std::vector<float> fill(OutputVertices * 4, Untouched);
    const auto dstPos = gpu.createBuffer(fill, OutputFlags);
    // Two floats for each vertex instead of four, hence its own fill and the stride of 8 where it
    // is bound.
    const auto dstTc = gpu.createBuffer(std::vector<float>(OutputVertices * 2, Untouched), OutputFlags);
    const auto dstCol = gpu.createBuffer(fill, OutputFlags);

    bindFormatted(set, set.srcPos, positions);
    bindFormatted(set, set.srcVel, velocities);
    bindFormatted(set, set.srcTc, texcoords);
    bindFormatted(set, set.srcCol, colors);
    // Bound by hand because bindFormatted would pass the pair's own view, which is the unsigned
    // one.
    set.descriptorSet->setBuffer(set.srcNorm, colors.buffer.get(), 0, nullptr, normalView.get());
    bindFormatted(set, set.srcViewProjIndices, viewProjIndices);
    bindFormatted(set, set.srcWorldIndices, worldIndices);
    bindFormatted(set, set.srcFogIndices, fogIndices);
    bindFormatted(set, set.srcLightIndices, lightIndices);
    bindFormatted(set, set.srcLightCounts, lightCounts);
    bindFormatted(set, set.srcLookAtIndices, lookAtIndices);
    bindStructured(set, set.rspViewportVector, *viewports, sizeof(RSPViewport));
    bindStructured(set, set.rspFogVector, *fogs, sizeof(RSPFog));
    bindStructured(set, set.rspLightVector, *lights, sizeof(RSPLight));
    bindStructured(set, set.rspLookAtVector, *lookAts, sizeof(RSPLookAt));
    bindStructured(set, set.viewProjTransforms, *viewProj, sizeof(Matrix));
    bindStructured(set, set.worldTransforms, *world, sizeof(Matrix));
    bindStructured(set, set.dstPos, *dstPos, 16);
    bindStructured(set, set.dstTc, *dstTc, 8);
    bindStructured(set, set.dstCol, *dstCol, 16);

    recordRuns(gpu, *pipeline, *layout, set, {dstPos.get(), dstTc.get(), dstCol.get()});

    const auto pos = gpu.readElements<float>(*dstPos, OutputVertices * 4);
    const auto tc = gpu.readElements<float>(*dstTc, OutputVertices * 2);
    const auto col = gpu.readElements<float>(*dstCol, OutputVertices * 4);
    // Stops the test before the loops below index the results.
    ASSERT_EQ(pos.size(), OutputVertices * 4);
    for (std::uint32_t v = 0; v < TableVertices; ++v) {
        const ProcessedVertex expected = processVertex(table, v, curWeightOf(v));
        const std::string name = "vertex " + std::to_string(v);
        const Vec3 magnitude = screenMagnitude(table, v, curWeightOf(v));
        for (int c = 0; c < 3; ++c) {
            // Each coordinate has its own magnitude, because the x, y and z terms can differ
            // greatly in size for one vertex.
            expectNear(pos[4 * v + c], expected.screenPos[c], name + " screen position " + std::to_string(c),
                       magnitude[c]);
        }
        expectNear(pos[4 * v + 3], expected.screenPos[3], name + " w");
        // Both mode bits must be set. Mode 2 does not count as spherical and keeps the tighter
        // tolerance.
        const bool spherical = (table.lookAtIndices[v] & 3) == 3;
        expectNear(&tc[2 * v], expected.texcoord, name + " texture coordinate", 1.0f,
                   spherical ? AcosTolerance : RelativeTolerance);
        expectNear(&col[4 * v], expected.color, name + " colour");
    }
    // The last run starts at 129 and takes 14 groups, or 896 threads. Without a stop at the run's
    // count those would reach indices 1000 to 1024, so these entries show whether the shader
    // honours it.
    for (std::uint32_t v = TableVertices; v < OutputVertices; ++v) {
        EXPECT_EQ(pos[4 * v], Untouched) << "vertex " << v << " past the last run";
        EXPECT_EQ(tc[2 * v], Untouched) << "vertex " << v << " past the last run";
        EXPECT_EQ(col[4 * v], Untouched) << "vertex " << v << " past the last run";
    }

    // The cases the table was built around, beyond agreeing with the reference: a clip w and z
    // of 0 leave the fog offset alone in the alpha.
    EXPECT_FLOAT_EQ(col[4 * ZeroWVertex + 3], table.fogs[1].offset / 255.0f);
    // The output holds the replacement for w, not the 0 that came out of the transform.
    EXPECT_FLOAT_EQ(pos[4 * ZeroWVertex + 3], 0.000001f);
    // Only the ambient light remains when the point light sits on the vertex.
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(col[4 * PointLightAtVertex + c], table.lights.back().col[c]);
    }
}

TEST_F(RSPShadersOnVulkan, WorldPassMatchesTheReference) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    const VertexTable table = makeTable();
    // The matrices are drawn independently of each other, so the inverse transpose is not really
    // that of its world matrix. Passing the wrong buffer to a binding therefore changes the
    // result.
    std::mt19937 random(4);
    std::vector<Matrix> worldMats;
    std::vector<Matrix> invTWorldMats;
    std::vector<Matrix> prevWorldMats;
    // One matrix of each kind for every table transform, because the vertices' world indices were
    // chosen for a list of that length.
    for (std::size_t i = 0; i < table.worldTransforms.size(); ++i) {
        worldMats.push_back(randomMatrix(random, 1.5f, 100.0f));
        invTWorldMats.push_back(randomMatrix(random, 1.0f, 0.0f));
        prevWorldMats.push_back(randomMatrix(random, 1.5f, 100.0f));
    }

    RSPWorldDescriptorSet set(&gpu.device());
    const auto layout = gpu.createLayout({&set}, sizeof(RSPWorldCB));
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(RSPWorldCS));
    const FormattedInput positions = formattedInput(gpu, table.positions, RenderFormat::R16_SINT);
    const FormattedInput velocities = formattedInput(gpu, table.velocities, RenderFormat::R16_SINT);
    const FormattedInput normals = formattedInput(gpu, table.colors, RenderFormat::R8_SINT);
    const FormattedInput indices = formattedInput(gpu, table.worldIndices, RenderFormat::R16_UINT);
    const auto worldBuffer = gpu.createBuffer(worldMats, RenderBufferFlag::STORAGE);
    const auto invTBuffer = gpu.createBuffer(invTWorldMats, RenderBufferFlag::STORAGE);
    const auto prevBuffer = gpu.createBuffer(prevWorldMats, RenderBufferFlag::STORAGE);
    const std::vector<float> fill(OutputVertices * 4, Untouched);
    const auto dstPos = gpu.createBuffer(fill, OutputFlags);
    const auto dstNorm = gpu.createBuffer(fill, OutputFlags);
    const auto dstVel = gpu.createBuffer(fill, OutputFlags);
    bindFormatted(set, set.srcPos, positions);
    bindFormatted(set, set.srcVel, velocities);
    bindFormatted(set, set.srcNorm, normals);
    bindFormatted(set, set.srcIndices, indices);
    bindStructured(set, set.worldMats, *worldBuffer, sizeof(Matrix));
    bindStructured(set, set.invTWorldMats, *invTBuffer, sizeof(Matrix));
    bindStructured(set, set.prevWorldMats, *prevBuffer, sizeof(Matrix));
    bindStructured(set, set.dstPos, *dstPos, 16);
    bindStructured(set, set.dstNorm, *dstNorm, 16);
    bindStructured(set, set.dstVel, *dstVel, 16);

    recordRuns(gpu, *pipeline, *layout, set, {dstPos.get(), dstNorm.get(), dstVel.get()});

    const auto pos = gpu.readElements<float>(*dstPos, OutputVertices * 4);
    const auto norm = gpu.readElements<float>(*dstNorm, OutputVertices * 4);
    const auto vel = gpu.readElements<float>(*dstVel, OutputVertices * 4);
    ASSERT_EQ(vel.size(), OutputVertices * 4);
    // Walks the runs rather than the vertices because the reference needs both of the run's
    // weights.
    for (const VertexRun& run : Runs) {
        for (std::uint32_t v = run.start; v < run.start + run.count; ++v) {
            const WorldVertex expected =
                worldVertex(table, worldMats, invTWorldMats, prevWorldMats, v, run.prevFrameWeight, run.curFrameWeight);
            const std::string name = "vertex " + std::to_string(v);
            // The velocity is the current position minus the previous one, so subtracting it
            // recovers the previous position. With coordinates of 1500 and 1498 the velocity is
            // only 2, but it inherits rounding from numbers near 1500 and may be off by 0.015.
            const Vec4 previous = {expected.position[0] - expected.velocity[0],
                                   expected.position[1] - expected.velocity[1],
                                   expected.position[2] - expected.velocity[2], 1.0f};
            const float magnitude = largestComponent(expected.position, previous);
            expectNear(&pos[4 * v], expected.position, name + " position", magnitude);
            expectNear(&norm[4 * v], expected.normal, name + " normal");
            expectNear(&vel[4 * v], expected.velocity, name + " velocity", magnitude);
        }
    }
    // Normalising a zero vector would divide by 0; the pass is expected to leave the zeros as they
    // are and still write a w of 1.
    EXPECT_EQ(std::vector<float>(norm.begin() + 4 * ZeroNormalVertex, norm.begin() + 4 * ZeroNormalVertex + 4),
              (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f}));
    for (std::uint32_t v = TableVertices; v < OutputVertices; ++v) {
        EXPECT_EQ(pos[4 * v], Untouched) << "vertex " << v << " past the last run";
    }
}

TEST_F(RSPShadersOnVulkan, ModifyChangesOnlyTheNamedComponentsOfVerticesInTheBuffer) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    // Sixteen positions are bound; the four after them in the same buffer stand for memory
    // beyond the bound buffer.
    constexpr std::uint32_t Bound = 16;
    constexpr std::uint32_t Stored = 20;
    std::vector<Vec4> screenPos;
    for (std::uint32_t v = 0; v < Stored; ++v) {
        // All four components depend on the vertex number, so a write to the wrong vertex or
        // component shows up in the final comparison.
        screenPos.push_back({float(v), float(v) + 0.5f, float(v) * 0.01f, 1.0f + float(v)});
    }
    // Each entry is a pair: the vertex number shifted left by one with a flag in bit 0, then the
    // value. With the flag set the value is a depth in 1/65536 steps. Otherwise its halves are
    // signed x and y in quarter steps: 0xFFFC is -4, giving -1, and 0x0006 gives 1.5.
    const std::vector<std::uint32_t> entries = {
        (3u << 1) | 1,      0x8000,     // depth of vertex 3: 0.5
        (5u << 1),          0xFFFC0006, // vertex 5 to (-1, 1.5)
        (7u << 1),          0x7FFF8000, // vertex 7 to (8191.75, -8192)
        (9u << 1) | 1,      0xFFFFFFFF, // the largest depth
        (Bound << 1),       0x00040004, // just past the bound positions
        (100000u << 1) | 1, 0x10000,    // far past the buffer
        (0u << 1),          0x00000000, // vertex 0 to the origin
    };

    RSPModifyDescriptorSet set(&gpu.device());
    const auto layout = gpu.createLayout({&set}, sizeof(RSPModifyCB));
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(RSPModifyCS));
    const FormattedInput modify = formattedInput(gpu, entries, RenderFormat::R32_UINT);
    const auto positions = gpu.createBuffer(screenPos, OutputFlags);
    bindFormatted(set, set.srcModifyPos, modify);
    // Binds 256 of the buffer's 320 bytes. The entry for vertex 16 thus lies outside the binding
    // but inside memory that is read back, where a stray write can be seen.
    bindStructured(set, set.screenPos, *positions, 16, Bound * 16);
    const RSPModifyCB constants = {std::uint32_t(entries.size() / 2)};
    gpu.run([&](RenderCommandList& list) {
        recordPass(list, *pipeline, *layout, set, &constants, constants.modifyCount, {positions.get()});
    });

    // The reference gets only the bound positions, so it faces the same limit as the shader. The
    // other four are appended afterwards with their starting values.
    std::vector<Vec4> expected(screenPos.begin(), screenPos.begin() + Bound);
    modifyScreenPositions(expected, entries);
    expected.insert(expected.end(), screenPos.begin() + Bound, screenPos.end());
    // These four checks pin the reference itself to worked values, so that it and the shader
    // cannot agree on a wrong decoding. The last one confirms that a depth entry leaves x alone.
    EXPECT_EQ(expected[3][2], 0.5f);
    EXPECT_EQ(expected[5][0], -1.0f);
    EXPECT_EQ(expected[5][1], 1.5f);
    EXPECT_EQ(expected[3][0], 3.0f);
    const auto result = gpu.readElements<Vec4>(*positions, Stored);
    // Compared exactly, since the coordinates are multiples of a quarter and untouched components
    // must come back unchanged.
    EXPECT_EQ(result, expected);
}

TEST_F(RSPShadersOnVulkan, SmoothNormalsJoinCloseCornersOfOneColour) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    // A ridge of two triangles with separate but coincident corners on the shared edge, a third
    // triangle on that edge whose corners have another colour, a lone triangle far away, and a
    // corner 0.9 away from the ridge's apex (close enough to join).
    const std::vector<Vec4> worldPos = {
        {0, 0, 0, 1},       {10, 0, 0, 1},      {0, 10, 0, 1},      // ridge, flat part
        {10, 0, 0, 1},      {0, 0, 0, 1},       {0, 0, 10, 1},      // ridge, upright part
        {0, 0, 0, 1},       {10, 0, 0, 1},      {5, -5, -5, 1},     // other colour on the edge
        {100, 100, 100, 1}, {110, 100, 100, 1}, {100, 110, 105, 1}, // far away
        {0.9f, 0, 10, 1},   {5, 0, 20, 1},      {0, 5, 20, 1},      // near the apex
    };
    std::vector<Vec4> colors(worldPos.size(), Vec4{1, 1, 1, 1});
    // Vertices 6 and 7 coincide with the ridge's shared corners, so only their colour keeps them
    // from joining.
    for (std::uint32_t v = 6; v < 9; ++v) {
        colors[v] = {1, 0, 0, 1};
    }
    // The first three indices lie outside the range.
    std::vector<std::uint32_t> faceIndices = {14, 13, 12};
    for (std::uint32_t v = 0; v < worldPos.size(); ++v) {
        faceIndices.push_back(v);
    }
    // A partial triangle at the end of the range is no triangle.
    faceIndices.push_back(0);
    const std::uint32_t indexStart = 3;
    // Fifteen corners and the stray index make 16, and 16 / 3 leaves five whole triangles.
    const std::uint32_t indexCount = std::uint32_t(worldPos.size()) + 1;

    RSPSmoothNormalDescriptorSet set(&gpu.device());
    const auto layout = gpu.createLayout({&set}, sizeof(RSPSmoothNormalCB));
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(RSPSmoothNormalCS));
    const auto posBuffer = gpu.createBuffer(worldPos, RenderBufferFlag::STORAGE);
    const auto colBuffer = gpu.createBuffer(colors, RenderBufferFlag::STORAGE);
    const auto indexBuffer = gpu.createBuffer(faceIndices, RenderBufferFlag::STORAGE);
    // One entry more than there are vertices; no index names it, so it must keep its marker. The
    // vector first supplies the buffer's starting contents and later receives the reference
    // result, so the buffer has to be created before smoothNormals runs.
    std::vector<Vec4> normals(worldPos.size() + 1, Vec4{Untouched, Untouched, Untouched, Untouched});
    const auto normalBuffer = gpu.createBuffer(normals, OutputFlags);
    bindStructured(set, set.srcWorldPos, *posBuffer, 16);
    bindStructured(set, set.srcCol, *colBuffer, 16);
    bindStructured(set, set.srcFaceIndices, *indexBuffer, 4);
    bindStructured(set, set.dstWorldNorm, *normalBuffer, 16);
    const RSPSmoothNormalCB constants = {indexStart, indexCount};
    gpu.run([&](RenderCommandList& list) {
        // The pass is counted in triangles, not in vertices or indices, so five items fit in one
        // group.
        recordPass(list, *pipeline, *layout, set, &constants, indexCount / 3, {normalBuffer.get()});
    });

    smoothNormals(worldPos, colors, faceIndices, indexStart, indexCount, normals);
    const auto result = gpu.readElements<Vec4>(*normalBuffer, normals.size());
    ASSERT_EQ(result.size(), normals.size());
    for (std::size_t v = 0; v < normals.size(); ++v) {
        expectNear(result[v].data(), normals[v], "vertex " + std::to_string(v));
    }
    // The ridge's shared corners lean between both faces; the other colour keeps its own face;
    // the lone triangle keeps its face normal.
    const float half = std::sqrt(0.5f);
    // The flat part faces +z and the upright part +y, and both have the same area, so their joined
    // normal is (0, 0.707, 0.707). These checks look at the reference, which the loop above has
    // already matched to the shader.
    expectNear(normals[1].data(), Vec4{0, half, half, 1}, "corner shared by the ridge");
    expectNear(normals[6].data(), Vec4{0, half, -half, 1}, "corner of another colour");
    EXPECT_EQ(normals[15][0], Untouched);
}

// The background depth is 0.25 on the image's left half (texels 0 to 3) and 0.75 on its right;
// the cases name texels, which the screen positions reach through a resolution scale of 2.
struct DepthTestCase {
    const char* name;
    float x;
    float y;
    float z;
    // True when the tested vertex is hidden: all the case's output indices then become that one
    // vertex, leaving triangles with no area. Otherwise the source indices are copied through.
    bool collapses;
};
// A vertex collapses when its z is greater than or equal to the background. Depth 0.5 collapses
// over 0.25 but not over 0.75, and 0.25 over 0.25 does. An x of 100 ends in column 7 and is kept,
// and -50 ends in column 0, where 0.1 lies in front of 0.25.
constexpr DepthTestCase DepthTestCases[] = {
    {"behind the background", 1.0f, 1.0f, 0.5f, true},
    {"in front of it", 6.0f, 1.0f, 0.5f, false},
    {"level with it", 1.0f, 1.0f, 0.25f, true},
    {"far right, clamped to the last column", 100.0f, 1.0f, 0.5f, false},
    {"far left, clamped to the first column", -50.0f, 1.0f, 0.1f, false},
    {"far below, clamped to the last row", 3.0f, 1.0e9f, 0.8f, true},
};

// Serves both shader variants, so `sampleCount` must suit the shader: one for the plain variant,
// more for the multisampled one.
void runDepthTest(BuiltinShaderGpu& gpu, std::uint32_t sampleCount, const ShaderBlob& shader) {
    constexpr std::uint32_t Width = 8;
    constexpr std::uint32_t Height = 4;
    constexpr std::uint32_t IndicesPerCase = 6;
    // The depth is held in a single-channel colour image, which lets two rectangle clears fill it
    // without drawing anything.
    const RenderTextureDesc depthDesc =
        textureDesc2D(Width, Height, RenderFormat::R32_FLOAT, RenderTextureFlag::RENDER_TARGET, sampleCount);
    const auto depth = gpu.createTexture(depthDesc, RenderTextureLayout::COLOR_WRITE);
    // Lives outside the lambda so that it still exists after recording has finished.
    std::unique_ptr<RenderFramebuffer> framebuffer;
    gpu.run([&](RenderCommandList& list) {
        framebuffer = gpu.beginTarget(list, DrawTarget(depth.get(), Width, Height));
        const RenderRect left = {0, 0, Width / 2, Height};
        const RenderRect right = {Width / 2, 0, Width, Height};
        list.clearColor(0, {0.25f, 0.0f, 0.0f, 0.0f}, &left, 1);
        list.clearColor(0, {0.75f, 0.0f, 0.0f, 0.0f}, &right, 1);
        // The image must no longer be a render target when the barrier below moves it to its
        // readable layout.
        list.setFramebuffer(nullptr);
        const RenderTextureBarrier toRead = {depth.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    });

    // A filler at index 0 shifts the cases by one, so case i tests vertex i + 1.
    std::vector<Vec4> screenPos = {{0, 0, 0, 1}};
    std::vector<std::uint32_t> srcIndices;
    for (const DepthTestCase& c : DepthTestCases) {
        // Halved here and doubled again by the resolution scale: texel 6 is stored as 3. A shader
        // that ignored the scale would look at column 3, on the wrong side of the image.
        screenPos.push_back({c.x / 2.0f, c.y / 2.0f, c.z, 1.0f});
    }
    for (std::uint32_t i = 0; i < IndicesPerCase * std::size(DepthTestCases) + 3; ++i) {
        // Each value encodes its own place, so a wrong read offset is visible. From 1000 on they
        // cannot be confused with the vertex numbers 1 to 6 or with the fill value 7.
        srcIndices.push_back(1000 + i);
    }

    RSPVertexTestZDescriptorSet set(&gpu.device());
    FramebufferDescriptorSet framebufferSet(&gpu.device());
    const auto layout = gpu.createLayout({&set, &framebufferSet}, sizeof(RSPVertexTestZCB));
    const auto pipeline = gpu.createComputePipeline(*layout, shader);
    const auto posBuffer = gpu.createBuffer(screenPos, RenderBufferFlag::STORAGE);
    const auto srcBuffer = gpu.createBuffer(srcIndices, RenderBufferFlag::STORAGE);
    // Six indices for each of the six cases and one guard entry, 37 in all.
    const std::uint32_t dstCount = IndicesPerCase * std::uint32_t(std::size(DepthTestCases)) + 1;
    const auto dstBuffer = gpu.createBuffer(std::vector<std::uint32_t>(dstCount, 7), OutputFlags);
    bindStructured(set, set.screenPos, *posBuffer, 16);
    bindStructured(set, set.srcFaceIndices, *srcBuffer, 4);
    bindStructured(set, set.dstFaceIndices, *dstBuffer, 4);
    framebufferSet.descriptorSet->setTexture(framebufferSet.gBackgroundDepth, depth.get(),
                                             RenderTextureLayout::SHADER_READ, nullptr);

    gpu.run([&](RenderCommandList& list) {
        // One barrier is enough for all the dispatches, because each case writes its own separate
        // stretch of the output.
        const RenderBufferBarrier toWrite = {dstBuffer.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        list.setPipeline(pipeline.get());
        list.setComputePipelineLayout(layout.get());
        list.setComputeDescriptorSet(set.descriptorSet.get(), 0);
        list.setComputeDescriptorSet(framebufferSet.descriptorSet.get(), 1);
        for (std::uint32_t i = 0; i < std::size(DepthTestCases); ++i) {
            // Each case reads its own stretch of source indices, shifted by 3 from its output.
            const RSPVertexTestZCB constants = {
                {2.0f, 2.0f}, i + 1, IndicesPerCase * i + 3, IndicesPerCase * i, IndicesPerCase};
            list.setComputePushConstants(0, &constants);
            list.dispatch(1, 1, 1);
        }
    });

    const auto dst = gpu.readElements<std::uint32_t>(*dstBuffer, dstCount);
    ASSERT_EQ(dst.size(), dstCount);
    for (std::uint32_t i = 0; i < std::size(DepthTestCases); ++i) {
        const DepthTestCase& c = DepthTestCases[i];
        for (std::uint32_t k = 0; k < IndicesPerCase; ++k) {
            // A kept index is 1000 plus its place in the source: the first index of case 1 is 1000
            // + 6 + 3 = 1009.
            const std::uint32_t expected = c.collapses ? i + 1 : srcIndices[IndicesPerCase * i + 3 + k];
            EXPECT_EQ(dst[IndicesPerCase * i + k], expected) << c.name << ", index " << k;
        }
    }
    EXPECT_EQ(dst.back(), 7u) << "past the last case's indices";
}

TEST_F(RSPShadersOnVulkan, VertexDepthTestOnOneSample) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    runDepthTest(gpu, 1, VAELO_COMPUTE_SHADER(RSPVertexTestZCS));
}

TEST_F(RSPShadersOnVulkan, VertexDepthTestOnFourSamples) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    // Checked before the image is created, since a four-sample image needs the device to support
    // that count for this format.
    ASSERT_TRUE(gpu.device().getSampleCountsSupported(RenderFormat::R32_FLOAT) & RenderSampleCount::COUNT_4);
    // The clears give all samples of a texel the same depth, so the expected results are those of
    // the one-sample test.
    runDepthTest(gpu, 4, VAELO_COMPUTE_SHADER(RSPVertexTestZMSCS));
}

} // namespace
