// Specialized raster shaders on the test machine's Vulkan device under the validation layer,
// end to end through the shader cache: descriptions are submitted, compiled on the cache's
// threads, looked up and drawn. Each one is drawn twice into the same prefilled target, once
// with its specialized pipeline and once with the cache's ubershader, and the read-backs must be
// equal byte for byte; a second oracle draws SPIRV-Tools' specialization of the same modules.
// Tables of combiner, blender, depth and coverage states, culling, shade and copy, plus random
// descriptions, at 8 and 16 bits per channel and one and four samples; the long random sweep
// runs with VAELO_SLOW_SWEEPS set (CTest label "slow").

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "raster_specialization_support.h"
#include "raster_test_harness.h"
#include "vaelo/raster_pipeline.h"
#include "vaelo/shader_cache.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;

bool slowSweeps() {
    return std::getenv("VAELO_SLOW_SWEEPS") != nullptr;
}

constexpr std::uint32_t TargetSize = 16;
constexpr std::uint32_t CellsPerFrame = 16;

RasterVertex vertex(float x, float y, float z, const std::array<float, 4>& color) {
    return RasterVertex{{x, y, z, 1.0f}, {0.25f * (x + 1.0f), 0.25f * (1.0f - y)}, color};
}

// Cell `i` of a 4 × 4 grid: two triangles wound opposite ways (so culling shows), a colour per
// corner (so flat and smooth shade differ) and depth across the prefill's (so depth tests split).
std::vector<RasterVertex> cellTriangles(std::uint32_t i) {
    struct Corner {
        float dx, dy, z;
        std::array<float, 4> color;
    };
    // Bottom left, bottom right, top left, top right.
    static const Corner corners[4] = {{0.0f, -0.5f, 0.3f, {0.05f, 0.5f, 0.8f, 0.65f}},
                                      {0.5f, -0.5f, 0.7f, {0.55f, 0.3f, 0.6f, 0.95f}},
                                      {0.0f, 0.0f, 0.35f, {0.7f, 0.2f, 0.45f, 0.85f}},
                                      {0.5f, 0.0f, 0.65f, {0.35f, 0.9f, 0.1f, 0.4f}}};
    const float left = -1.0f + 0.5f * float(i % 4);
    const float top = 1.0f - 0.5f * float(i / 4);
    std::vector<RasterVertex> vertices;
    for (const int corner : {0, 1, 2, 1, 2, 3}) {
        const Corner& c = corners[corner];
        vertices.push_back(vertex(left + c.dx, top + c.dy, c.z, c.color));
    }
    return vertices;
}

// A gradient over the whole target with depth written, drawn by the ubershader before both
// passes so that blending, depth and coverage meet a pattern.
std::vector<RasterVertex> prefillQuad() {
    const std::array<float, 4> c00 = {0.1f, 0.8f, 0.3f, 0.9f};
    const std::array<float, 4> c10 = {0.9f, 0.2f, 0.6f, 0.3f};
    const std::array<float, 4> c01 = {0.5f, 0.4f, 0.95f, 0.6f};
    const std::array<float, 4> c11 = {0.3f, 0.65f, 0.15f, 0.75f};
    return {vertex(-1, -1, 0.4f, c01), vertex(1, -1, 0.6f, c11), vertex(-1, 1, 0.4f, c00),
            vertex(1, -1, 0.6f, c11),  vertex(1, 1, 0.6f, c10),  vertex(-1, 1, 0.4f, c00)};
}

RenderParams paramsOf(const ShaderDescription& d) {
    RenderParams rp;
    rp.ccL = d.ccL;
    rp.ccH = d.ccH;
    rp.omL = d.omL;
    rp.omH = d.omH;
    rp.flags = d.flags;
    return rp;
}

// Instance 0 is the prefill, instances 1.. the cells, with constant colours that tell the
// combiner's inputs apart.
RasterInputs cellInputs(const std::vector<ShaderDescription>& cells, std::uint32_t extraFlags) {
    RasterInputs inputs;
    const std::size_t count = cells.size() + 1;
    inputs.renderIndices.resize(count);
    inputs.renderParams.resize(count);
    inputs.rdpParams.resize(count);
    ShaderDescription prefill;
    prefill.ccH = (4u << 15) | (4u << 9) | (4u << 6) | 4u;
    prefill.omL = (1u << 5) | (1u << 12) | (1u << 8);
    prefill.flags = SpecFlagClipSpace | SpecFlagSmooth | extraFlags;
    inputs.renderParams[0] = paramsOf(prefill);
    for (std::size_t i = 0; i < count; ++i) {
        inputs.renderIndices[i].instanceIndex = std::uint32_t(i);
        if (i > 0) {
            inputs.renderParams[i] = paramsOf(cells[i - 1]);
        }
        RDPParams& rdp = inputs.rdpParams[i];
        const float primColor[4] = {0.8f, 0.25f, 0.35f, 0.45f};
        const float envColor[4] = {0.15f, 0.6f, 0.7f, 0.55f};
        const float fogColor[4] = {0.3f, 0.1f, 0.9f, 0.35f};
        const float blendColor[4] = {0.65f, 0.75f, 0.05f, 0.5f};
        for (int c = 0; c < 4; ++c) {
            rdp.primColor[c] = primColor[c];
            rdp.envColor[c] = envColor[c];
            rdp.fogColor[c] = fogColor[c];
            rdp.blendColor[c] = blendColor[c];
        }
        rdp.primLOD[0] = 0.4f;
        rdp.primDepth[0] = 0.45f;
        rdp.keyCenter[0] = 0.2f;
        rdp.keyScale[0] = 0.7f;
        rdp.convertK[4] = 96;
        rdp.convertK[5] = 255;
    }
    inputs.frame.frameCount = 5;
    inputs.framebuffer.resolution[0] = float(TargetSize);
    inputs.framebuffer.resolution[1] = float(TargetSize);
    inputs.framebuffer.resolutionScale[0] = 1.0f;
    inputs.framebuffer.resolutionScale[1] = 1.0f;
    inputs.backgroundDepth = 0.5f;
    inputs.textures[0].width = 2;
    inputs.textures[0].height = 2;
    inputs.textures[0].texels = {0xFF2080C0u, 0x80C04020u, 0x4010F0A0u, 0xFFFFFFFFu};
    return inputs;
}

struct TargetKind {
    bool usesHDR = false;
    std::uint32_t samples = 1;
};

class RasterShaderDifferential : public VulkanTest {
protected:
    // The flags every description of this target carries: the colour format and, for the decal
    // test's background depth, log2 of the sample count.
    static std::uint32_t targetFlags(const TargetKind& kind) {
        return (kind.usesHDR ? SpecFlagHDR : 0u) | ((kind.samples == 4 ? 2u : 0u) << 30);
    }

    // Submits every description to a cache on a harness of `kind`, waits for the compile threads,
    // then draws the descriptions sixteen to a frame with their specialized pipelines and with
    // the ubershader and compares; the first `oracleCount` also with SPIRV-Tools' modules.
    void compare(const TargetKind& kind, const std::vector<ShaderDescription>& descriptions, std::size_t oracleCount) {
        SCOPED_TRACE(std::string(kind.usesHDR ? "16-bit" : "8-bit") + ", " + std::to_string(kind.samples) + " samples");
        RasterTargetDesc target;
        target.width = TargetSize;
        target.height = TargetSize;
        target.usesHDR = kind.usesHDR;
        target.sampleCount = kind.samples;
        target.prefillColor = {0.2f, 0.3f, 0.4f, 0.5f};
        RasterTestHarness harness(target);
        ASSERT_TRUE(harness);
        ShaderCache cache(2, 2);
        cache.setup(&harness.device(), RenderShaderFormat::SPIRV, harness.library(), harness.multisampling());
        RasterShaderUber& uber = *cache.getUbershader();
        uber.waitForPipelineCreation();
        for (const ShaderDescription& d : descriptions) {
            cache.submit(d);
        }
        while (!cache.isIdle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(cache.specializedShaderCount(), descriptions.size());

        const RasterShaderModules modules = RasterShaderModules::embedded(
            textureArrayLength(harness.device().getCapabilities()) == TextureArrayLengthIndexed);
        for (std::size_t first = 0; first < descriptions.size(); first += CellsPerFrame) {
            const std::vector<ShaderDescription> cells(descriptions.begin() + first,
                                                       descriptions.begin() +
                                                           std::min(descriptions.size(), first + CellsPerFrame));
            const RasterInputs inputs = cellInputs(cells, targetFlags(kind));
            const RasterPipelineOptions prefillOptions =
                ShaderDescription{0, 0, inputs.renderParams[0].omL, 0, 0}.pipelineOptions();
            const auto prefill = [&] {
                harness.prefill();
                harness.draw(*uber.getPipeline(prefillOptions.zCmp, prefillOptions.zUpd, prefillOptions.cvgAdd),
                             *uber.pipelineLayout, inputs, {{0, prefillQuad()}});
            };

            // The ubershader, the cells grouped by its pipeline.
            prefill();
            std::map<std::uint32_t, std::vector<RasterDraw>> byPipeline;
            for (std::uint32_t i = 0; i < cells.size(); ++i) {
                const RasterPipelineOptions options = cells[i].pipelineOptions();
                byPipeline[RasterShaderUber::pipelineStateIndex(options.zCmp, options.zUpd, options.cvgAdd)].push_back(
                    {i + 1, cellTriangles(i)});
            }
            for (const auto& [index, draws] : byPipeline) {
                harness.draw(*uber.pipelines[index], *uber.pipelineLayout, inputs, draws);
            }
            const Readback expected = read(harness);

            // The specialized pipelines from the cache.
            prefill();
            for (std::uint32_t i = 0; i < cells.size(); ++i) {
                RasterShader* shader = cache.getSpecializedShader(cells[i]);
                ASSERT_NE(shader, nullptr) << describeWords(cells[i]);
                ASSERT_NE(shader->pipeline, nullptr);
                harness.draw(*shader->pipeline, *uber.pipelineLayout, inputs, {{i + 1, cellTriangles(i)}});
            }
            expectCellsEqual(expected, read(harness), cells, "specialized");

            // SPIRV-Tools' specialization of the same modules.
            if (first >= oracleCount) {
                continue;
            }
            prefill();
            const std::size_t oracleCells = std::min(cells.size(), oracleCount - first);
            for (std::uint32_t i = 0; i < oracleCells; ++i) {
                const ShaderDescription& d = cells[i];
                const RasterShaderModules::Spirv& vertexModule = modules.spirv[RasterShader::vertexModuleSlot(d)];
                const RasterShaderModules::Spirv& pixelModule =
                    modules.spirv[RasterShader::pixelModuleSlot(d, harness.multisampling())];
                const std::vector<std::uint32_t> vertexWords =
                    specializeWithSpirvOpt(vertexModule.words, vertexModule.byteSize, d);
                const std::vector<std::uint32_t> pixelWords =
                    specializeWithSpirvOpt(pixelModule.words, pixelModule.byteSize, d);
                ASSERT_FALSE(vertexWords.empty());
                ASSERT_FALSE(pixelWords.empty());
                const auto vertexShader = harness.device().createShader(vertexWords.data(), vertexWords.size() * 4,
                                                                        "VSMain", RenderShaderFormat::SPIRV);
                const auto pixelShader = harness.device().createShader(pixelWords.data(), pixelWords.size() * 4,
                                                                       "PSMain", RenderShaderFormat::SPIRV);
                RasterPipelineCreation creation;
                creation.device = &harness.device();
                creation.pipelineLayout = uber.pipelineLayout.get();
                creation.vertexShader = vertexShader.get();
                creation.pixelShader = pixelShader.get();
                creation.options = d.pipelineOptions();
                creation.multisampling = harness.multisampling();
                const auto pipeline = createRasterPipeline(creation);
                ASSERT_NE(pipeline, nullptr);
                harness.draw(*pipeline, *uber.pipelineLayout, inputs, {{i + 1, cellTriangles(i)}});
            }
            Readback oracle = read(harness);
            const std::vector<ShaderDescription> checked(cells.begin(), cells.begin() + oracleCells);
            expectCellsEqual(expected, oracle, checked, "spirv-opt");
        }
    }

    struct Readback {
        TexturePixels color;
        TexturePixels depth;
    };

    static Readback read(RasterTestHarness& harness) {
        Readback readback;
        readback.color = harness.readResolvedColor();
        if (harness.target().sampleCount == 1) {
            readback.depth = harness.readDepth();
        }
        return readback;
    }

    // Every byte of each cell's pixels, colour and (single-sampled) depth.
    static void expectCellsEqual(const Readback& expected, const Readback& actual,
                                 const std::vector<ShaderDescription>& cells, const char* what) {
        for (std::uint32_t i = 0; i < cells.size(); ++i) {
            int failures = 0;
            for (std::uint32_t y = (i / 4) * 4; y < (i / 4) * 4 + 4; ++y) {
                for (std::uint32_t x = (i % 4) * 4; x < (i % 4) * 4 + 4; ++x) {
                    for (const auto* pair : {&expected.color, &expected.depth}) {
                        const TexturePixels& e = *pair;
                        const TexturePixels& a = pair == &expected.color ? actual.color : actual.depth;
                        if (e.bytes.empty()) {
                            continue;
                        }
                        const std::size_t offset = (std::size_t{y} * e.width + x) * e.texelSize;
                        if (std::memcmp(e.bytes.data() + offset, a.bytes.data() + offset, e.texelSize) != 0 &&
                            failures++ < 2) {
                            std::string bytes;
                            for (std::uint32_t b = 0; b < e.texelSize; ++b) {
                                bytes += " " + std::to_string(e.bytes[offset + b]) + "/" +
                                         std::to_string(a.bytes[offset + b]);
                            }
                            ADD_FAILURE() << what << " cell " << i << " (" << describeWords(cells[i]) << ") pixel " << x
                                          << ", " << y << (pair == &expected.color ? " colour" : " depth")
                                          << " ubershader/" << what << ":" << bytes;
                        }
                    }
                }
            }
        }
    }
};

// Lavapipe compiles a specialized pipeline's pixel shader at creation, a second or so each, so
// the default run draws a selection of the table on every target kind and the slow run the rest.
// Curated rows: 0 shade, 1 depth tested and written in two cycles with flat shade, 3 decal and
// culling, 5 forced blending with memory, 6 memory blend with coverage times alpha and full
// coverage, 7 alpha compare, 11 texel times shade, 22 noise, 34 (1 - prim) times shade alpha
// with depth; the first `count` of them, and the copy cycle.
std::vector<ShaderDescription> selection(const std::vector<ShaderDescription>& curated, std::size_t count) {
    const std::size_t rows[] = {0, 1, 3, 5, 6, 7, 11, 22, 34};
    std::vector<ShaderDescription> list;
    for (std::size_t i = 0; i < count && i < std::size(rows); ++i) {
        list.push_back(curated[rows[i]]);
    }
    list.push_back(curated.back());
    return list;
}

TEST_F(RasterShaderDifferential, SpecializedPipelinesDrawAsTheUbershader) {
    // 8-bit single-sampled targets take most of the selection; 16-bit four-sample targets the
    // shade row and the copy cycle. The other two kinds are drawn by the slow run.
    const TargetKind eight = {false, 1};
    std::vector<ShaderDescription> list = selection(curatedDescriptions(targetFlags(eight)), 6);
    list.push_back(randomDescriptions(1, 21, targetFlags(eight)).front());
    compare(eight, list, 1);
    const TargetKind sixteen = {true, 4};
    compare(sixteen, selection(curatedDescriptions(targetFlags(sixteen)), 1), 0);
}

// The whole table and many random descriptions on every target kind (CTest label "slow").
TEST_F(RasterShaderDifferential, TableAndRandomSweep) {
    if (!slowSweeps()) {
        GTEST_SKIP() << "set VAELO_SLOW_SWEEPS (the slow label does): each description compiles two pipelines";
    }
    for (const TargetKind kind :
         {TargetKind{false, 1}, TargetKind{true, 1}, TargetKind{false, 4}, TargetKind{true, 4}}) {
        std::vector<ShaderDescription> list = curatedDescriptions(targetFlags(kind));
        const std::vector<ShaderDescription> random =
            randomDescriptions(48, 101 + kind.samples + (kind.usesHDR ? 7 : 0), targetFlags(kind));
        list.insert(list.end(), random.begin(), random.end());
        compare(kind, list, 16);
    }
}

} // namespace
