// The ubershader on the test machine's Vulkan device under the validation layer: its eight
// pipelines and three noise pipelines at one and four samples, drawing the shade colour with
// the depth and coverage state of each, and the dither noise over a grey target against a model
// of the noise with the shared TEA key.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "builtin_shader_reference.h"
#include "raster_test_harness.h"
#include "vaelo/raster_shader_uber.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;

class RasterShadersOnVulkan : public VulkanTest {};

constexpr std::uint32_t RenderFlagSmoothShading = 1u << 3;
// Positions already in clip space.
constexpr std::uint32_t RenderFlagClipSpace = 1u << 0;

// A one-cycle call whose combiner gives the shade colour and alpha (input d of both), written with
// the coverage times alpha in the target's alpha (coverage destination wrap).
RenderParams shadeParams(bool smooth) {
    RenderParams rp;
    rp.ccH = (4u << 6) | 4u;
    rp.omL = (1u << 12) | (1u << 8);
    rp.flags = RenderFlagClipSpace | (smooth ? RenderFlagSmoothShading : 0u);
    return rp;
}

std::unique_ptr<RasterShaderUber> createUber(RasterTestHarness& harness) {
    auto uber = std::make_unique<RasterShaderUber>(&harness.device(), RenderShaderFormat::SPIRV,
                                                   harness.multisampling(), harness.library(), 3);
    uber->waitForPipelineCreation();
    return uber;
}

// Every pipeline exists at one and four samples and draws without a word from the layer.
TEST_F(RasterShadersOnVulkan, PipelinesDrawAtOneAndFourSamples) {
    for (const std::uint32_t samples : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        RasterTargetDesc target;
        target.sampleCount = samples;
        RasterTestHarness harness(target);
        ASSERT_TRUE(harness);
        const auto uber = createUber(harness);
        RasterInputs inputs;
        inputs.renderParams[0] = shadeParams(true);
        const RasterDraw quad = {0, fullscreenQuad({0.25f, 0.5f, 0.75f, 1.0f})};
        for (std::uint32_t i = 0; i < RasterShaderUber::PipelineCount; ++i) {
            ASSERT_NE(uber->pipelines[i], nullptr) << i;
            harness.draw(*uber->pipelines[i], *uber->pipelineLayout, inputs, {quad});
        }
        // The decal test reads the background depth, from four samples averaged where the flags
        // count them (bits 30-31: log2 of the sample count).
        RasterInputs decal = inputs;
        decal.renderParams[0].omL |= 3u << 10;
        decal.renderParams[0].flags |= (samples == 4 ? 2u : 0u) << 30;
        decal.backgroundDepth = 0.0f;
        harness.draw(*uber->pipelines[0], *uber->pipelineLayout, decal, {quad});
        for (const RenderPipeline* noise :
             {uber->postBlendDitherNoiseAddPipeline.get(), uber->postBlendDitherNoiseSubPipeline.get(),
              uber->postBlendDitherNoiseSubNegativePipeline.get()}) {
            ASSERT_NE(noise, nullptr);
            harness.draw(*noise, *uber->pipelineLayout, inputs, {quad});
        }
    }
}

// Flat shading takes the provoking vertex's colour for the whole triangle; smooth shading
// interpolates.
void expectFlatOrSmoothShade(RasterTestHarness& harness, const RasterShaderUber& uber) {
    const std::array<float, 4> red = {1.0f, 0.0f, 0.0f, 1.0f};
    const std::array<float, 4> green = {0.0f, 1.0f, 0.0f, 1.0f};
    const std::array<float, 4> blue = {0.0f, 0.0f, 1.0f, 1.0f};
    std::vector<RasterVertex> vertices = fullscreenQuad(blue);
    vertices[0].color = red;
    vertices[3].color = green;
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "flat");
        RasterInputs inputs;
        inputs.renderParams[0] = shadeParams(smooth);
        harness.prefill();
        harness.draw(*uber.getPipeline(false, false, false), *uber.pipelineLayout, inputs, {{0, vertices}});
        const TexturePixels pixels = harness.readColor();
        bool anyBlue = false;
        for (std::uint32_t y = 0; y < pixels.height; ++y) {
            for (std::uint32_t x = 0; x < pixels.width; ++x) {
                const Float4 c = harness.color(pixels, x, y);
                anyBlue = anyBlue || c.z > 0.0f;
                if (!smooth) {
                    const bool isRed = c.x == 1.0f && c.y == 0.0f;
                    const bool isGreen = c.x == 0.0f && c.y == 1.0f;
                    EXPECT_TRUE((isRed || isGreen) && c.z == 0.0f) << x << ", " << y;
                }
            }
        }
        EXPECT_EQ(anyBlue, smooth);
    }
}

// Flat and smooth shade, then the state each index stands for: a depth test that fails keeps
// the target, a depth update writes the quad's depth, coverage addition adds the pixel's alpha
// to the target's. One ubershader serves both, since making its pipelines is what takes long.
TEST_F(RasterShadersOnVulkan, ShadeAndEachPipelinesDepthAndCoverageState) {
    RasterTargetDesc target;
    target.prefillColor = {0.0f, 0.0f, 0.0f, 0.25f};
    target.prefillDepth = 0.25f;
    RasterTestHarness harness(target);
    ASSERT_TRUE(harness);
    const auto uber = createUber(harness);
    expectFlatOrSmoothShade(harness, *uber);
    RasterInputs inputs;
    inputs.renderParams[0] = shadeParams(true);
    const RasterDraw quad = {0, fullscreenQuad({0.8f, 0.6f, 0.4f, 0.5f}, 0.5f)};
    // Coverage 8 units times the shade alpha.
    const float coverage = 8.0f / 255.0f * 0.5f;
    for (std::uint32_t i = 0; i < RasterShaderUber::PipelineCount; ++i) {
        SCOPED_TRACE("pipeline " + std::to_string(i));
        const bool zCmp = (i & 1) != 0;
        const bool zUpd = (i & 2) != 0;
        const bool cvgAdd = (i & 4) != 0;
        harness.prefill();
        harness.draw(*uber->getPipeline(zCmp, zUpd, cvgAdd), *uber->pipelineLayout, inputs, {quad});
        const TexturePixels color = harness.readColor();
        const TexturePixels depth = harness.readDepth();
        // The quad lies behind the prefilled depth: a less test fails everywhere.
        const bool drawn = !zCmp;
        const Float4 pixel = harness.color(color, 3, 5);
        const float tolerance = 1.0f / 255.0f;
        EXPECT_NEAR(pixel.x, drawn ? 0.8f : 0.0f, tolerance);
        EXPECT_NEAR(pixel.y, drawn ? 0.6f : 0.0f, tolerance);
        EXPECT_NEAR(pixel.w, drawn ? (cvgAdd ? 0.25f + coverage : coverage) : 0.25f, tolerance);
        EXPECT_EQ(depth.depth(3, 5), drawn && zUpd ? 0.5f : 0.25f);
    }
}

// The noise of one pixel as the shaders draw it: a TEA seed of the render index, the position
// and the frame count, then three linear congruential steps.
std::array<float, 3> noiseAt(std::uint32_t renderIndex, std::uint32_t frame, std::uint32_t x, std::uint32_t y) {
    std::uint32_t state = reference::initRand(renderIndex * (y * 65536u + x), frame, 16);
    std::array<float, 3> noise;
    for (float& n : noise) {
        state = 1664525u * state + 1013904223u;
        n = float(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
    }
    return noise;
}

TEST_F(RasterShadersOnVulkan, DitherNoiseMatchesTheModel) {
    RasterTargetDesc target;
    target.width = 16;
    target.height = 12;
    target.usesHDR = true;
    target.prefillColor = {0.5f, 0.5f, 0.5f, 0.25f};
    RasterTestHarness harness(target);
    ASSERT_TRUE(harness);
    const auto uber = createUber(harness);
    RasterInputs inputs;
    inputs.frame.frameCount = 7;
    inputs.frame.ditherNoiseStrength = 8.0f;
    inputs.renderIndices.resize(4);
    inputs.renderParams[0].flags = RenderFlagClipSpace;
    const std::uint32_t renderIndex = 3;
    const RasterDraw quad = {renderIndex, fullscreenQuad({0.0f, 0.0f, 0.0f, 0.0f})};
    const float strength = inputs.frame.ditherNoiseStrength;
    const float amplitude = strength * (7.0f / 255.0f);
    const float offset = strength * (3.5f / 255.0f);
    const float tolerance = 1e-4f;

    const auto check = [&](const char* what, auto expectedChannel) {
        const TexturePixels pixels = harness.readColor();
        float spread = 0.0f;
        for (std::uint32_t y = 0; y < target.height; ++y) {
            for (std::uint32_t x = 0; x < target.width; ++x) {
                const std::array<float, 3> noise = noiseAt(renderIndex, inputs.frame.frameCount, x, y);
                const Float4 c = harness.color(pixels, x, y);
                const reference::Color expected = {expectedChannel(noise[0]), expectedChannel(noise[1]),
                                                   expectedChannel(noise[2]), 0.25f};
                expectColor(c, expected, tolerance, what, x, y);
                spread = std::max(spread, std::abs(c.x - 0.5f));
            }
        }
        // The noise is there: some pixel moved by more than half the amplitude.
        EXPECT_GT(spread, amplitude / 4.0f) << what;
    };

    harness.draw(*uber->postBlendDitherNoiseAddPipeline, *uber->pipelineLayout, inputs, {quad});
    harness.draw(*uber->postBlendDitherNoiseSubPipeline, *uber->pipelineLayout, inputs, {quad});
    check("add then subtract", [&](float n) {
        const float added = std::min(0.5f + std::max(n * amplitude - offset, 0.0f), 1.0f);
        return std::max(added - std::max(offset - n * amplitude, 0.0f), 0.0f);
    });

    harness.prefill();
    harness.draw(*uber->postBlendDitherNoiseSubNegativePipeline, *uber->pipelineLayout, inputs, {quad});
    check("subtract negative",
          [&](float n) { return std::max(0.5f - std::max(amplitude - n * amplitude, 0.0f), 0.0f); });
}

} // namespace
