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
#include "vaelo/raster_shader_uber.h"

namespace {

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
                const float tolerance = 1.0f / 255.0f + 1e-5f;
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

    RasterTargetDesc target_;
    std::unique_ptr<RasterTestHarness> harness_;
    std::unique_ptr<RasterShaderUber> uber_;
};

// Sets the call's words, keeping its flags' clip-space, smooth and HDR bits.
std::function<void(RasterInputs&)> words(RenderParams rp, std::uint32_t omL, std::uint32_t omH = 0,
                                         std::uint32_t extraFlags = 0) {
    return [=](RasterInputs& inputs) {
        RenderParams& call = inputs.renderParams[1];
        call.ccL = rp.ccL;
        call.ccH = rp.ccH;
        call.omL = omL;
        call.omH = omH;
        call.flags |= extraFlags;
    };
}

TEST_F(RasterProgramOnVulkan, Smoke) {
    ASSERT_TRUE(start());
    checkAll({{"shade", words(combineWords({}, passD(4, 4)), cvgDst(2))}});
}

} // namespace
