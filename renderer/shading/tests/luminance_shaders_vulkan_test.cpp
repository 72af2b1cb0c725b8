// The filter, composition and luminance shaders on the test machine's Vulkan device under the
// validation layer: each runs on a pipeline built from its descriptor-set class as the shader
// library lays it out, over random inputs, and what it wrote is read back and held against the
// CPU reference (exact for counts, 1e-6 relative for float images, a step of the target's
// precision for unorm targets).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "builtin_shader_fixture.h"
#include "luminance_shaders_reference.h"
#include "shaders/BicubicCS.h"
#include "shaders/ComposePS.h"
#include "shaders/DebugVisualizationPS.h"
#include "shaders/HistogramAverageCS.h"
#include "shaders/HistogramClearCS.h"
#include "shaders/HistogramSetCS.h"
#include "shaders/LuminanceHistogramCS.h"
#include "shaders/PostProcessPS.h"
#include "shaders/TextureFilterCS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_records.h"

namespace {
// Names that other sources of this program also define.
namespace luminance_shaders_vulkan {

using namespace Vaelo;
using namespace Vaelo::testing;
using reference::Image;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();
constexpr std::uint32_t GroupSide = 8;

std::uint32_t groupsFor(std::uint32_t size) {
    return (size + GroupSide - 1) / GroupSide;
}

Image randomImage(std::uint32_t width, std::uint32_t height, float low, float high, std::mt19937& random) {
    std::uniform_real_distribution<float> value(low, high);
    Image image(width, height);
    for (Float4& texel : image.texels) {
        texel = {value(random), value(random), value(random), value(random)};
    }
    return image;
}

// A float RGBA texture holding the image, in the layout the shaders read it in.
std::unique_ptr<RenderTexture> imageTexture(BuiltinShaderGpu& gpu, const Image& image,
                                            RenderTextureLayout layout = RenderTextureLayout::SHADER_READ,
                                            RenderTextureFlags flags = RenderTextureFlag::NONE) {
    return gpu.createTexture(textureDesc2D(image.width, image.height, RenderFormat::R32G32B32A32_FLOAT, flags), layout,
                             image.texels.data());
}

Image readImage(BuiltinShaderGpu& gpu, RenderTexture& texture, const RenderTextureDesc& desc) {
    const TexturePixels pixels = gpu.read(texture, desc);
    Image image(desc.width, desc.height);
    for (std::uint32_t y = 0; y < desc.height; ++y) {
        for (std::uint32_t x = 0; x < desc.width; ++x) {
            image.at(x, y) = texelAt(pixels, desc.format, x, y);
        }
    }
    return image;
}

// Float results agree to 1e-6 of their size (of 1 for values below it); unorm results to the
// tolerance given, after the clamp the format applies.
bool near(float actual, float expected, float tolerance) {
    return std::fabs(actual - expected) <= tolerance * std::max(1.0f, std::fabs(expected));
}

void expectTexel(const Float4& actual, const Float4& expected, float tolerance, const std::string& where) {
    EXPECT_TRUE(near(actual.x, expected.x, tolerance) && near(actual.y, expected.y, tolerance) &&
                near(actual.z, expected.z, tolerance) && near(actual.w, expected.w, tolerance))
        << where << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << "), expected ("
        << expected.x << ", " << expected.y << ", " << expected.z << ", " << expected.w << ")";
}

Float4 unormClamped(Float4 c) {
    return {reference::saturate(c.x), reference::saturate(c.y), reference::saturate(c.z), reference::saturate(c.w)};
}

constexpr float FloatTolerance = 1e-6f;
// Lavapipe raises to a power as exp2(y · log2(x)) in single precision, some 2e-6 off the
// correctly rounded result.
constexpr float PowTolerance = 1e-5f;

// Lavapipe's anisotropic filter takes extra taps along the pixel's footprint even where the
// shader gives the level explicitly, which Vulkan defines as a plain bilinear sample at that
// level; the library's linear samplers (anisotropy on) would blur the pixel shaders' reads
// there, so these tests make them without anisotropy.
void useIsotropicLinearSamplers(BuiltinShaderGpu& gpu) {
    createLibrarySamplers(gpu.library().linearSamplers, gpu.device(), RenderFilter::LINEAR, false);
}

std::string at(std::uint32_t x, std::uint32_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

class LuminanceShadersOnVulkan : public VulkanTest {};

// One pass of a filter that reads gInput and writes gOutput (bicubic, texture filter): the
// output starts as `output` and is read back after a dispatch that covers it in whole groups.
template <typename Set, typename Constants>
Image runFilter(BuiltinShaderGpu& gpu, const RenderPipeline& pipeline, const RenderPipelineLayout& layout,
                const Image& input, const Image& output, const Constants& constants) {
    const auto inputTexture = imageTexture(gpu, input);
    const RenderTextureDesc outputDesc =
        textureDesc2D(output.width, output.height, RenderFormat::R32G32B32A32_FLOAT, StorageTextureFlags);
    const auto outputTexture = gpu.createTexture(outputDesc, RenderTextureLayout::GENERAL, output.texels.data());
    Set set(&gpu.device(), gpu.library());
    set.descriptorSet->setTexture(set.gInput, inputTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set.descriptorSet->setTexture(set.gOutput, outputTexture.get(), RenderTextureLayout::GENERAL, nullptr);
    gpu.dispatch(pipeline, layout, {&set}, &constants, groupsFor(output.width), groupsFor(output.height));
    return readImage(gpu, *outputTexture, outputDesc);
}

// Bicubic resampling up, down and at the same size, with sizes that are no multiple of the
// group: every output pixel is the blend of its four nearest taps.
TEST_F(LuminanceShadersOnVulkan, BicubicBlendsFourNearestTaps) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    const BicubicDescriptorSet layoutSet(nullptr, gpu.library());
    const auto layout = gpu.createLayout({&layoutSet}, sizeof(BicubicCB));
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(BicubicCS));
    std::mt19937 random(11);

    struct Case {
        std::uint32_t inputWidth, inputHeight, outputWidth, outputHeight;
    };
    for (const Case& c : {Case{13, 9, 13, 9}, Case{8, 6, 16, 12}, Case{10, 10, 5, 7}}) {
        const Image input = randomImage(c.inputWidth, c.inputHeight, -1.0f, 2.0f, random);
        BicubicCB constants;
        // The input's size is not read: a wrong one changes nothing.
        constants.InputResolution[0] = 1;
        constants.InputResolution[1] = 1;
        constants.OutputResolution[0] = c.outputWidth;
        constants.OutputResolution[1] = c.outputHeight;
        const Image result = runFilter<BicubicDescriptorSet>(gpu, *pipeline, *layout, input,
                                                             Image(c.outputWidth, c.outputHeight), constants);
        for (std::uint32_t y = 0; y < c.outputHeight; ++y) {
            for (std::uint32_t x = 0; x < c.outputWidth; ++x) {
                expectTexel(result.at(x, y), reference::bicubic(input, constants, x, y), FloatTolerance,
                            std::to_string(c.inputWidth) + "x" + std::to_string(c.inputHeight) + " to " +
                                std::to_string(c.outputWidth) + "x" + std::to_string(c.outputHeight) + " at " +
                                at(x, y));
            }
        }
    }
}

// The weight table by position: inside, on each edge and at each corner, and on textures one
// texel wide or high, where the first matching row wins. The output image is larger than the
// texture: the threads past the texture's edge leave it alone.
TEST_F(LuminanceShadersOnVulkan, TextureFilterWeighsTapsByPosition) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    const TextureFilterDescriptorSet layoutSet(nullptr, gpu.library());
    const auto layout = gpu.createLayout({&layoutSet}, sizeof(TextureCB));
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(TextureFilterCS));
    std::mt19937 random(12);
    constexpr std::uint32_t OutputSide = 16;
    const Float4 untouched = {-7.0f, -7.0f, -7.0f, -7.0f};

    struct Case {
        std::uint32_t width, height;
    };
    for (const Case& c : {Case{9, 7}, Case{1, 1}, Case{1, 5}, Case{6, 1}, Case{2, 2}}) {
        const Image input = randomImage(c.width, c.height, 0.0f, 4.0f, random);
        Image prefilled(OutputSide, OutputSide);
        for (Float4& texel : prefilled.texels) {
            texel = untouched;
        }
        TextureCB constants;
        constants.TextureSize[0] = c.width;
        constants.TextureSize[1] = c.height;
        constants.TexelSize[0] = 1.0f / float(c.width);
        constants.TexelSize[1] = 1.0f / float(c.height);
        const Image result =
            runFilter<TextureFilterDescriptorSet>(gpu, *pipeline, *layout, input, prefilled, constants);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        for (std::uint32_t y = 0; y < OutputSide; ++y) {
            for (std::uint32_t x = 0; x < OutputSide; ++x) {
                const bool inside = x < c.width && y < c.height;
                expectTexel(result.at(x, y), inside ? reference::textureFilter(input, constants, x, y) : untouched,
                            FloatTolerance, size + " at " + at(x, y));
            }
        }
    }

    // The table itself at the places it names, against hand-picked rows.
    using Weights = std::array<float, 4>;
    EXPECT_EQ(reference::textureFilterWeights(3, 3, 9, 7),
              (Weights{0.51982701f, 0.20116401f, 0.20116401f, 0.077846996f}));
    EXPECT_EQ(reference::textureFilterWeights(8, 6, 9, 7), (Weights{1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(reference::textureFilterWeights(0, 0, 1, 1),
              (Weights{0.37579039f, 0.23722701f, 0.23722701f, 0.14975558f}));
    EXPECT_EQ(reference::textureFilterWeights(0, 4, 1, 5), (Weights{0.61301738f, 0.38698259f, 0.0f, 0.0f}));
}

// Where the diffuse alpha is above 0.000001 the lighting blends in by coverage and the three
// additive images join; elsewhere (alpha 0, or 0.0000005) the diffuse colour alone, gamma
// encoded.
TEST_F(LuminanceShadersOnVulkan, ComposeBlendsLightingByDiffuseCoverage) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    useIsotropicLinearSamplers(gpu);
    const ComposeDescriptorSet layoutSet(nullptr, gpu.library());
    const auto layout = gpu.createLayout({&layoutSet}, 0, RenderShaderStageFlag::PIXEL);
    FullscreenTargets targets;
    targets.colorFormat = RenderFormat::R32G32B32A32_FLOAT;
    targets.alphaBlend = true;
    const auto pipeline = gpu.createFullscreenPipeline(*layout, VAELO_PIXEL_SHADER(ComposePS), targets);
    std::mt19937 random(13);
    constexpr std::uint32_t Width = 12;
    constexpr std::uint32_t Height = 10;

    Image diffuse = randomImage(Width, Height, 0.0f, 1.0f, random);
    const float alphas[] = {0.0f, 0.0000005f, 0.000002f, 0.25f, 0.5f, 1.0f};
    for (std::size_t i = 0; i < diffuse.texels.size(); ++i) {
        diffuse.texels[i].w = alphas[i % std::size(alphas)];
    }
    const Image direct = randomImage(Width, Height, 0.0f, 2.0f, random);
    const Image indirect = randomImage(Width, Height, 0.0f, 1.0f, random);
    const Image reflection = randomImage(Width, Height, 0.0f, 0.5f, random);
    const Image refraction = randomImage(Width, Height, 0.0f, 0.5f, random);
    const Image transparent = randomImage(Width, Height, 0.0f, 0.5f, random);
    const Image unused = randomImage(Width, Height, 0.0f, 1.0f, random);

    ComposeDescriptorSet set(&gpu.device(), gpu.library());
    std::vector<std::unique_ptr<RenderTexture>> textures;
    const std::pair<std::uint32_t, const Image*> bindings[] = {
        {set.gTexture1, &unused},        {set.gDiffuse, &diffuse},       {set.gDirectLight, &direct},
        {set.gIndirectLight, &indirect}, {set.gReflection, &reflection}, {set.gRefraction, &refraction},
        {set.gTransparent, &transparent}};
    for (const auto& [index, image] : bindings) {
        textures.push_back(imageTexture(gpu, *image));
        set.descriptorSet->setTexture(index, textures.back().get(), RenderTextureLayout::SHADER_READ, nullptr);
    }
    const RenderTextureDesc targetDesc =
        textureDesc2D(Width, Height, RenderFormat::R32G32B32A32_FLOAT, RenderTextureFlag::RENDER_TARGET);
    const auto target = gpu.createTexture(targetDesc, RenderTextureLayout::COLOR_WRITE);
    gpu.draw(*pipeline, *layout, {&set}, nullptr, DrawTarget(target.get(), Width, Height));

    const Image result = readImage(gpu, *target, targetDesc);
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            const Float4 expected =
                reference::compose({diffuse.at(x, y), direct.at(x, y), indirect.at(x, y), reflection.at(x, y),
                                    refraction.at(x, y), transparent.at(x, y)});
            expectTexel(result.at(x, y), expected, PowTolerance, at(x, y));
        }
    }
}

// Post process into both colour formats: pixels without flow or with flow too short to count
// show the input, the others average the samples along their flow (whole pixels apart, and
// clamped at the image's edges); then exposure and the tone map, clamped to [0, 1].
TEST_F(LuminanceShadersOnVulkan, PostProcessBlursAlongFlowAndToneMaps) {
    constexpr std::uint32_t Width = 24;
    constexpr std::uint32_t Height = 16;
    std::mt19937 random(14);
    const Image input = randomImage(Width, Height, -0.2f, 1.5f, random);
    // Flows in pixels whose blur samples land on texel centres: (4, 0) over 4 samples, (0, −2)
    // over 2, (−2, 2) over 2, and none.
    struct Flow {
        float x, y;
        std::uint32_t samples;
    };
    const Flow flows[] = {{0.0f, 0.0f, 4}, {4.0f, 0.0f, 4}, {0.0f, -2.0f, 2}, {-2.0f, 2.0f, 2}};

    for (const bool usesHDR : {false, true}) {
        BuiltinShaderGpu gpu(usesHDR);
        ASSERT_TRUE(gpu);
        useIsotropicLinearSamplers(gpu);
        const PostProcessDescriptorSet layoutSet(nullptr, gpu.library());
        const auto layout = gpu.createLayout({&layoutSet}, 0, RenderShaderStageFlag::PIXEL);
        FullscreenTargets targets;
        targets.colorFormat = usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        targets.alphaBlend = true;
        const auto pipeline = gpu.createFullscreenPipeline(*layout, VAELO_PIXEL_SHADER(PostProcessPS), targets);
        const float lumaAverage = 0.6f;
        const auto inputTexture = imageTexture(gpu, input);
        const auto lumaTexture = gpu.createTexture(textureDesc2D(1, 1, RenderFormat::R32_FLOAT),
                                                   RenderTextureLayout::SHADER_READ, &lumaAverage);
        const RenderTextureDesc targetDesc =
            textureDesc2D(Width, Height, targets.colorFormat, RenderTextureFlag::RENDER_TARGET);
        const float tolerance = usesHDR ? 2.0f / 65535.0f : 1.0f / 255.0f;

        for (const Flow& flow : flows) {
            Image flowImage(Width, Height);
            for (Float4& texel : flowImage.texels) {
                texel = {flow.x, flow.y, 0.0f, 0.0f};
            }
            const auto flowTexture = imageTexture(gpu, flowImage);
            for (const float strength : {0.0f, 1.0f}) {
                RaytracingParams params;
                params.resolution[0] = float(Width);
                params.resolution[1] = float(Height);
                params.motionBlurStrength = strength;
                params.motionBlurSamples = flow.samples;
                params.tonemapExposure = 0.8f;
                params.tonemapBlack = 0.05f;
                params.tonemapWhite = 1.25f;
                const auto paramsBuffer = gpu.createBuffer(sizeof(params), RenderBufferFlag::CONSTANT, &params);
                PostProcessDescriptorSet set(&gpu.device(), gpu.library());
                set.descriptorSet->setBuffer(set.RtParams, paramsBuffer.get(), 0, nullptr, nullptr);
                set.descriptorSet->setTexture(set.gInput, inputTexture.get(), RenderTextureLayout::SHADER_READ,
                                              nullptr);
                set.descriptorSet->setTexture(set.gFlow, flowTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
                set.descriptorSet->setTexture(set.gLumaAvg, lumaTexture.get(), RenderTextureLayout::SHADER_READ,
                                              nullptr);
                const auto target = gpu.createTexture(targetDesc, RenderTextureLayout::COLOR_WRITE);
                gpu.draw(*pipeline, *layout, {&set}, nullptr, DrawTarget(target.get(), Width, Height));

                const Image result = readImage(gpu, *target, targetDesc);
                for (std::uint32_t y = 0; y < Height; ++y) {
                    for (std::uint32_t x = 0; x < Width; ++x) {
                        const float u = (float(x) + 0.5f) / float(Width);
                        const float v = (float(y) + 0.5f) / float(Height);
                        const Float4 expected = reference::postProcess(input, flowImage, lumaAverage, params, u, v);
                        expectTexel(result.at(x, y), expected, tolerance,
                                    std::string(usesHDR ? "16-bit" : "8-bit") + " flow (" + std::to_string(flow.x) +
                                        ", " + std::to_string(flow.y) + ") strength " + std::to_string(strength) +
                                        " at " + at(x, y));
                    }
                }
            }
        }
    }
}

// The histogram of one image: a few pixels placed on the bin edges among random ones, on an
// image that is no multiple of the group, so the threads past its edge count nothing.
struct HistogramPixel {
    Float4 color;
    std::uint32_t bin;
    const char* what;
};

class HistogramGpu {
public:
    explicit HistogramGpu(BuiltinShaderGpu& gpu)
        : gpu_(gpu), clearLayoutSet_(nullptr), histogramLayoutSet_(nullptr),
          clearLayout_(gpu.createLayout({&clearLayoutSet_})),
          clearPipeline_(gpu.createComputePipeline(*clearLayout_, VAELO_COMPUTE_SHADER(HistogramClearCS))),
          histogramLayout_(gpu.createLayout({&histogramLayoutSet_}, sizeof(LuminanceHistogramCB))),
          histogramPipeline_(gpu.createComputePipeline(*histogramLayout_, VAELO_COMPUTE_SHADER(LuminanceHistogramCS))) {
    }

    // Clears the bins, then counts the image into them.
    reference::Histogram measure(const Image& image, const LuminanceHistogramCB& constants) {
        const std::vector<std::uint32_t> garbage(64, 0xDEADBEEFu);
        const auto bins = gpu_.createBuffer(garbage, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
        HistogramClearDescriptorSet clearSet(&gpu_.device());
        clearSet.descriptorSet->setBuffer(clearSet.LuminanceHistogram, bins.get(), 0, nullptr, nullptr);
        gpu_.dispatch(*clearPipeline_, *clearLayout_, {&clearSet}, nullptr, 1);

        const auto texture = imageTexture(gpu_, image);
        LuminanceHistogramDescriptorSet set(&gpu_.device());
        set.descriptorSet->setTexture(set.HDRTexture, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set.descriptorSet->setBuffer(set.LuminanceHistogram, bins.get(), 0, nullptr, nullptr);
        gpu_.dispatch(*histogramPipeline_, *histogramLayout_, {&set}, &constants, groupsFor(image.width),
                      groupsFor(image.height));
        const std::vector<std::uint32_t> words = gpu_.readElements<std::uint32_t>(*bins, 64);
        reference::Histogram result{};
        std::copy(words.begin(), words.end(), result.begin());
        return result;
    }

private:
    BuiltinShaderGpu& gpu_;
    const HistogramClearDescriptorSet clearLayoutSet_;
    const LuminanceHistogramDescriptorSet histogramLayoutSet_;
    std::unique_ptr<RenderPipelineLayout> clearLayout_;
    std::unique_ptr<RenderPipeline> clearPipeline_;
    std::unique_ptr<RenderPipelineLayout> histogramLayout_;
    std::unique_ptr<RenderPipeline> histogramPipeline_;
};

// One group clears all 64 bins, bin y·8 + x at byte 4·(y·8 + x), and nothing past them.
TEST_F(LuminanceShadersOnVulkan, HistogramClearZeroesEveryBin) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    const HistogramClearDescriptorSet layoutSet(nullptr);
    const auto layout = gpu.createLayout({&layoutSet});
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(HistogramClearCS));
    const std::vector<std::uint32_t> garbage(65, 0xDEADBEEFu);
    const auto bins = gpu.createBuffer(garbage, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    HistogramClearDescriptorSet set(&gpu.device());
    set.descriptorSet->setBuffer(set.LuminanceHistogram, bins.get(), 0, nullptr, nullptr);
    gpu.dispatch(*pipeline, *layout, {&set}, nullptr, 1);

    const std::vector<std::uint32_t> words = gpu.readElements<std::uint32_t>(*bins, 65);
    ASSERT_EQ(words.size(), 65u);
    for (std::uint32_t bin = 0; bin < 64; ++bin) {
        EXPECT_EQ(words[bin], 0u) << "bin " << bin;
    }
    EXPECT_EQ(words[64], 0xDEADBEEFu);
}

TEST_F(LuminanceShadersOnVulkan, LuminanceHistogramCountsPixelsIntoBins) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    HistogramGpu histogram(gpu);
    std::mt19937 random(15);
    constexpr std::uint32_t Width = 37;
    constexpr std::uint32_t Height = 21;

    // Single-channel pixels make the luminance one product, so the edges are exact: green g
    // has luminance g × 0.7152 whatever order the GPU sums in.
    LuminanceHistogramCB constants;
    constants.inputWidth = Width;
    constants.inputHeight = Height;
    // The range starts at green 0.3 and is 0.5 long.
    constants.minLuminance = 0.3f * 0.7152f;
    constants.oneOverLuminanceRange = 1.0f / 0.5f;
    const HistogramPixel edges[] = {
        {{0.0f, 0.3f, 0.0f, 1.0f}, 1, "exactly minLuminance"},
        {{0.0f, 0.0f, 0.0f, 1.0f}, 0, "black"},
        {{0.0f, 0.000001f, 0.0f, 1.0f}, 0, "below 0.000001"},
        {{-1.0f, -1.0f, -1.0f, 1.0f}, 0, "negative"},
        {{0.0f, 0.2f, 0.0f, 1.0f}, 1, "between 0.000001 and minLuminance"},
        {{0.0f, 1000.0f, 0.0f, 1.0f}, 63, "far above the range"},
        {{0.0f, Infinity, 0.0f, 1.0f}, 63, "infinite"},
        {{NaN, NaN, NaN, 1.0f}, 0, "NaN, not measurable"},
    };

    Image image = randomImage(Width, Height, 0.0f, 1.2f, random);
    for (std::size_t i = 0; i < std::size(edges); ++i) {
        image.texels[i * 31] = edges[i].color;
    }
    for (const HistogramPixel& edge : edges) {
        EXPECT_EQ(reference::luminanceBin(edge.color, constants), edge.bin) << edge.what;
    }
    const reference::Histogram bins = histogram.measure(image, constants);
    EXPECT_EQ(bins, reference::luminanceHistogram(image, constants));
    std::uint32_t total = 0;
    for (const std::uint32_t count : bins) {
        total += count;
    }
    EXPECT_EQ(total, Width * Height);

    // The end of the range: green 1.0 lies exactly 0.5 above a start of 0.7152 − 0.5 (both
    // exact in single precision), and the range is 0.5 long.
    LuminanceHistogramCB endConstants = constants;
    endConstants.minLuminance = 0.7152f - 0.5f;
    endConstants.oneOverLuminanceRange = 2.0f;
    Image endImage(Width, Height);
    for (Float4& texel : endImage.texels) {
        texel = {0.0f, 1.0f, 0.0f, 1.0f};
    }
    endImage.at(0, 0) = {0.0f, 0.999f, 0.0f, 1.0f};
    reference::Histogram expectedEnd{};
    expectedEnd[63] = Width * Height - 1;
    expectedEnd[62] = 1;
    EXPECT_EQ(histogram.measure(endImage, endConstants), expectedEnd);

    // Every pixel too dark.
    Image darkImage(Width, Height);
    reference::Histogram expectedDark{};
    expectedDark[0] = Width * Height;
    EXPECT_EQ(histogram.measure(darkImage, constants), expectedDark);
}

// The average from a histogram, adapting from the previous value: a NaN or infinite previous
// value starts again from 1.0, a histogram of dark pixels only divides by 1, and the result
// never falls below 0.000001.
TEST_F(LuminanceShadersOnVulkan, HistogramAverageAdaptsFromThePreviousValue) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    const HistogramAverageDescriptorSet layoutSet(nullptr);
    const auto layout = gpu.createLayout({&layoutSet}, sizeof(HistogramAverageCB));
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(HistogramAverageCS));
    std::mt19937 random(16);

    reference::Histogram spread{};
    std::uniform_int_distribution<std::uint32_t> count(0, 5000);
    std::uint32_t spreadTotal = 0;
    for (std::uint32_t& bin : spread) {
        bin = count(random);
        spreadTotal += bin;
    }
    reference::Histogram dark{};
    dark[0] = 4096;
    reference::Histogram bright{};
    bright[63] = 100;

    struct Case {
        const char* what;
        const reference::Histogram* bins;
        std::uint32_t pixelCount;
        float previous;
        float timeDelta;
        float expectedIfKnown;
    };
    const Case cases[] = {
        {"spread, adapting from 0.5", &spread, spreadTotal, 0.5f, 0.016f, -1.0f},
        {"spread, NaN before", &spread, spreadTotal, NaN, 0.016f, -1.0f},
        {"spread, infinity before", &spread, spreadTotal, Infinity, 0.016f, -1.0f},
        {"spread, minus infinity before", &spread, spreadTotal, -Infinity, 0.016f, -1.0f},
        {"bright, fully adapted", &bright, 100, 0.5f, 1000.0f, -1.0f},
        // Mean bin −1 gives a luminance below the range; fully adapted, the floor holds.
        {"dark only", &dark, 4096, 0.5f, 1000.0f, 0.000001f},
    };
    for (const Case& c : cases) {
        HistogramAverageCB constants;
        constants.pixelCount = c.pixelCount;
        constants.minLuminance = 0.01f;
        constants.luminanceRange = 4.0f;
        constants.timeDelta = c.timeDelta;
        constants.tau = 1.1f;
        const auto bins =
            gpu.createBuffer(std::vector<std::uint32_t>(c.bins->begin(), c.bins->end()), RenderBufferFlag::STORAGE);
        const RenderTextureDesc outputDesc = textureDesc2D(1, 1, RenderFormat::R32_FLOAT, StorageTextureFlags);
        const auto output = gpu.createTexture(outputDesc, RenderTextureLayout::GENERAL, &c.previous);
        HistogramAverageDescriptorSet set(&gpu.device());
        set.descriptorSet->setBuffer(set.LuminanceHistogram, bins.get(), 0, nullptr, nullptr);
        set.descriptorSet->setTexture(set.LuminanceOutput, output.get(), RenderTextureLayout::GENERAL, nullptr);
        gpu.dispatch(*pipeline, *layout, {&set}, &constants, 1);

        const float result = gpu.read(*output, outputDesc).depth(0, 0);
        const float expected = reference::histogramAverage(*c.bins, constants, c.previous);
        EXPECT_TRUE(near(result, expected, FloatTolerance)) << c.what << ": " << result << ", expected " << expected;
        if (c.expectedIfKnown >= 0.0f) {
            EXPECT_EQ(result, c.expectedIfKnown) << c.what;
        }
    }
    // NaN and infinity before give the same result as 1.0 before.
    HistogramAverageCB constants;
    constants.pixelCount = spreadTotal;
    constants.minLuminance = 0.01f;
    constants.luminanceRange = 4.0f;
    constants.timeDelta = 0.016f;
    constants.tau = 1.1f;
    EXPECT_EQ(reference::histogramAverage(spread, constants, NaN),
              reference::histogramAverage(spread, constants, 1.0f));
}

TEST_F(LuminanceShadersOnVulkan, HistogramSetWritesTheValue) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    const HistogramSetDescriptorSet layoutSet(nullptr);
    const auto layout = gpu.createLayout({&layoutSet}, sizeof(HistogramSetCB));
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(HistogramSetCS));
    const float previous = NaN;
    const RenderTextureDesc outputDesc = textureDesc2D(1, 1, RenderFormat::R32_FLOAT, StorageTextureFlags);
    const auto output = gpu.createTexture(outputDesc, RenderTextureLayout::GENERAL, &previous);
    HistogramSetDescriptorSet set(&gpu.device());
    set.descriptorSet->setTexture(set.LuminanceOutput, output.get(), RenderTextureLayout::GENERAL, nullptr);
    HistogramSetCB constants;
    constants.luminanceValue = 0.3721f;
    gpu.dispatch(*pipeline, *layout, {&set}, &constants, 1);
    EXPECT_EQ(gpu.read(*output, outputDesc).depth(0, 0), 0.3721f);
}

// Every mode of the debug visualisation over random images, on the raster layout's four sets:
// the plain images, gamma-encoded lighting, normals moved to [0, 1], instance colours
// (transparent for a negative id), the motion arrows of 32-pixel cells, the masks and depth in
// grey, and grey 0.5 for any other mode. Transparent output leaves the cleared target black.
TEST_F(LuminanceShadersOnVulkan, DebugVisualizationShowsEachMode) {
    constexpr std::uint32_t Width = 72;
    constexpr std::uint32_t Height = 56;
    BuiltinShaderGpu gpu(true);
    ASSERT_TRUE(gpu);
    const RenderDeviceCapabilities& capabilities = gpu.device().getCapabilities();
    const std::uint32_t arrayLength = textureArrayLength(capabilities);
    const FramebufferRendererDescriptorSet rendererLayoutSet(nullptr, gpu.library(), capabilities.raytracing);
    const TextureArrayDescriptorSet texturesLayoutSet(nullptr, 0, arrayLength);
    const FramebufferDescriptorSet framebufferLayoutSet(nullptr);
    const auto layout =
        gpu.createLayout({&rendererLayoutSet, &texturesLayoutSet, &texturesLayoutSet, &framebufferLayoutSet}, 0,
                         RenderShaderStageFlag::PIXEL);
    FullscreenTargets targets;
    targets.colorFormat = RenderFormat::R16G16B16A16_UNORM;
    targets.alphaBlend = true;
    const auto pipeline = gpu.createFullscreenPipeline(*layout, VAELO_PIXEL_SHADER(DebugVisualizationPS), targets);
    std::mt19937 random(17);

    FramebufferRendererDescriptorSet set(&gpu.device(), gpu.library(), capabilities.raytracing);
    std::vector<std::unique_ptr<RenderTexture>> textures;
    const auto storage = [&](std::uint32_t index, RenderFormat format, const void* texels) {
        textures.push_back(gpu.createTexture(textureDesc2D(Width, Height, format, StorageTextureFlags),
                                             RenderTextureLayout::GENERAL, texels));
        set.descriptorSet->setTexture(index, textures.back().get(), RenderTextureLayout::GENERAL, nullptr);
    };
    const auto colorImage = [&](std::uint32_t index, float low, float high) {
        Image image = randomImage(Width, Height, low, high, random);
        storage(index, RenderFormat::R32G32B32A32_FLOAT, image.texels.data());
        return image;
    };
    const auto scalarImage = [&](std::uint32_t index) {
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        std::vector<float> texels(Width * Height);
        for (float& texel : texels) {
            texel = value(random);
        }
        storage(index, RenderFormat::R32_FLOAT, texels.data());
        return texels;
    };
    const Image position = colorImage(set.gShadingPosition, -0.5f, 1.5f);
    const Image normal = colorImage(set.gShadingNormal, -1.0f, 1.0f);
    const Image specular = colorImage(set.gShadingSpecular, 0.0f, 1.0f);
    const Image diffuse = colorImage(set.gDiffuse, 0.0f, 1.0f);
    const Image directLight = colorImage(set.gDirectLightAccum, 0.0f, 2.0f);
    const Image indirectLight = colorImage(set.gIndirectLightAccum, 0.0f, 2.0f);
    const Image reflection = colorImage(set.gReflection, 0.0f, 1.0f);
    const Image refraction = colorImage(set.gRefraction, 0.0f, 1.0f);
    const Image transparent = colorImage(set.gTransparent, 0.0f, 1.0f);
    const Image filteredDirect = colorImage(set.gFilteredDirectLight, 0.0f, 2.0f);
    const Image filteredIndirect = colorImage(set.gFilteredIndirectLight, 0.0f, 2.0f);
    const std::vector<float> reactiveMask = scalarImage(set.gReactiveMask);
    const std::vector<float> lockMask = scalarImage(set.gLockMask);
    const std::vector<float> depth = scalarImage(set.gDepth);

    std::vector<std::int32_t> instanceIds(Width * Height);
    std::uniform_int_distribution<std::int32_t> id(-3, 1000000);
    for (std::int32_t& instance : instanceIds) {
        instance = id(random);
    }
    instanceIds[0] = -1;
    instanceIds[1] = 0;
    instanceIds[2] = std::numeric_limits<std::int32_t>::min();
    storage(set.gInstanceId, RenderFormat::R32_SINT, instanceIds.data());

    // Random motion everywhere, and at the four cell centres an arrow in each direction, one of
    // them of length 0 (a dot).
    std::vector<std::array<float, 2>> flow(Width * Height);
    std::uniform_real_distribution<float> motion(-20.0f, 20.0f);
    for (auto& texel : flow) {
        texel = {motion(random), motion(random)};
    }
    flow[16 * Width + 16] = {7.3f, -4.1f};
    flow[16 * Width + 48] = {0.0f, 0.0f};
    flow[48 * Width + 16] = {-12.6f, 5.2f};
    flow[48 * Width + 48] = {3.7f, 9.9f};
    storage(set.gFlow, RenderFormat::R32G32_FLOAT, flow.data());

    const auto plain = [](const Image& image) {
        return [&image](std::uint32_t x, std::uint32_t y) {
            Float4 c = image.at(x, y);
            c.w = 1.0f;
            return c;
        };
    };
    const auto encoded = [](const Image& image) {
        return [&image](std::uint32_t x, std::uint32_t y) { return reference::gammaEncoded(image.at(x, y)); };
    };
    const auto grey = [](const std::vector<float>& texels) {
        return [&texels](std::uint32_t x, std::uint32_t y) {
            const float value = texels[y * Width + x];
            return Float4{value, value, value, 1.0f};
        };
    };
    const auto otherMode = [](std::uint32_t, std::uint32_t) { return Float4{0.5f, 0.5f, 0.5f, 1.0f}; };
    struct Mode {
        std::int32_t mode;
        std::function<Float4(std::uint32_t, std::uint32_t)> expected;
    };
    const Mode modes[] = {
        {0, otherMode},
        {1, plain(position)},
        {2,
         [&](std::uint32_t x, std::uint32_t y) {
             const Float4 n = normal.at(x, y);
             return Float4{n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, 1.0f};
         }},
        {3, plain(specular)},
        {4, encoded(diffuse)},
        {5, [&](std::uint32_t x, std::uint32_t y) { return reference::instanceColor(instanceIds[y * Width + x]); }},
        {6, encoded(directLight)},
        {7, encoded(filteredDirect)},
        {8, encoded(indirectLight)},
        {9, encoded(filteredIndirect)},
        {10, plain(reflection)},
        {11, plain(refraction)},
        {12, plain(transparent)},
        {13, nullptr},
        {14, grey(reactiveMask)},
        {15, grey(lockMask)},
        {16, grey(depth)},
        {17, otherMode},
        {-1, otherMode},
    };

    const RenderTextureDesc targetDesc =
        textureDesc2D(Width, Height, targets.colorFormat, RenderTextureFlag::RENDER_TARGET);
    for (const Mode& mode : modes) {
        RaytracingParams params;
        params.resolution[0] = float(Width);
        params.resolution[1] = float(Height);
        params.visualizationMode = mode.mode;
        const auto paramsBuffer = gpu.createBuffer(sizeof(params), RenderBufferFlag::CONSTANT, &params);
        set.descriptorSet->setBuffer(set.RtParams, paramsBuffer.get(), 0, nullptr, nullptr);
        const auto target = gpu.createTexture(targetDesc, RenderTextureLayout::COLOR_WRITE);
        gpu.draw(*pipeline, *layout, {&set}, nullptr, DrawTarget(target.get(), Width, Height));

        const Image result = readImage(gpu, *target, targetDesc);
        std::uint32_t arrowPixels = 0;
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                Float4 expected;
                if (mode.mode == 13) {
                    const std::uint32_t cellX = x / 32 * 32 + 16;
                    const std::uint32_t cellY = y / 32 * 32 + 16;
                    const auto cellFlow = cellX < Width && cellY < Height ? flow[cellY * Width + cellX]
                                                                          : std::array<float, 2>{0.0f, 0.0f};
                    const double distance = reference::motionArrowDistance(x + 0.5, y + 0.5, cellFlow[0], cellFlow[1]);
                    // A pixel whose centre lies on the arrow's outline goes either way.
                    if (std::fabs(distance - 1.0) < 0.001) {
                        continue;
                    }
                    expected = distance < 1.0 ? Float4{1.0f, 1.0f, 1.0f, 1.0f} : Float4{};
                    arrowPixels += distance < 1.0 ? 1 : 0;
                } else {
                    expected = mode.expected(x, y);
                }
                // Alpha blending over transparent black: colour times alpha, clamped by the
                // unorm target.
                expected = unormClamped(
                    {expected.x * expected.w, expected.y * expected.w, expected.z * expected.w, expected.w});
                expectTexel(result.at(x, y), expected, 2.0f / 65535.0f,
                            "mode " + std::to_string(mode.mode) + " at " + at(x, y));
            }
        }
        if (mode.mode == 13) {
            EXPECT_GT(arrowPixels, 40u) << "the four arrows cover some pixels";
        }
    }
}

} // namespace luminance_shaders_vulkan
} // namespace
