// The texture and screen shaders on the test machine's Vulkan device under the validation
// layer, each pipeline made on a layout of its record's descriptor-set classes; what they
// write is read back and held against the reference functions.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "builtin_shader_fixture.h"
#include "builtin_shader_reference.h"
#include "shaders/BoxFilterCS.h"
#include "shaders/IdleCS.h"
#include "shaders/TextureCopyAverage2PS.h"
#include "shaders/TextureCopyAverage4PS.h"
#include "shaders/TextureCopyAverage8PS.h"
#include "shaders/TextureCopyPS.h"
#include "shaders/TextureDecodeCS.h"
#include "shaders/VideoInterfacePS.h"
#include "shaders/VideoInterfacePixelScalingPS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_records.h"

namespace {
// Names that other sources of this program also define.
namespace image_shaders_vulkan {

using namespace Vaelo;
using namespace Vaelo::testing;
using reference::Color;

constexpr float FloatTolerance = 1e-6f;
constexpr float UnormTolerance = 1.0f / 255.0f;

class ImageShadersOnVulkan : public VulkanTest {};

// Decodes TMEM with the texture decoder; one dispatch and read-back per tile.
class TMEMDecoder {
public:
    static constexpr std::uint32_t Width = 16;
    static constexpr std::uint32_t Height = 6;

    TMEMDecoder(BuiltinShaderGpu& gpu, const std::array<std::uint8_t, 4096>& tmem)
        : gpu_(gpu), set_(&gpu.device()),
          outputDesc_(textureDesc2D(Width, Height, RenderFormat::R32G32B32A32_FLOAT, StorageTextureFlags)) {
        tmem_ = gpu.createTexture(textureDesc1D(4096, RenderFormat::R8_UINT), RenderTextureLayout::SHADER_READ,
                                  tmem.data());
        output_ = gpu.createTexture(outputDesc_, RenderTextureLayout::GENERAL);
        set_.descriptorSet->setTexture(set_.TMEM, tmem_.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set_.descriptorSet->setTexture(set_.RGBA32, output_.get(), RenderTextureLayout::GENERAL, nullptr);
        layout_ = gpu.createLayout({&set_}, sizeof(TextureDecodeCB));
        pipeline_ = gpu.createComputePipeline(*layout_, VAELO_COMPUTE_SHADER(TextureDecodeCS));
    }

    TexturePixels decode(const reference::TMEMTile& tile) {
        TextureDecodeCB constants;
        constants.Resolution[0] = Width;
        constants.Resolution[1] = Height;
        constants.fmt = tile.fmt;
        constants.siz = tile.siz;
        constants.address = tile.address;
        constants.stride = tile.stride;
        constants.tlut = tile.tlut;
        constants.palette = tile.palette;
        gpu_.transition(*output_, RenderTextureLayout::GENERAL);
        gpu_.dispatch(*pipeline_, *layout_, {&set_}, &constants, (Width + 7) / 8, (Height + 7) / 8);
        return gpu_.read(*output_, outputDesc_);
    }

private:
    BuiltinShaderGpu& gpu_;
    TextureDecodeDescriptorSet set_;
    RenderTextureDesc outputDesc_;
    std::unique_ptr<RenderTexture> tmem_;
    std::unique_ptr<RenderTexture> output_;
    std::unique_ptr<RenderPipelineLayout> layout_;
    std::unique_ptr<RenderPipeline> pipeline_;
};

// Every format and size with each palette mode over random TMEM, rows odd and even.
TEST_F(ImageShadersOnVulkan, TMEMDecodeOfEveryFormatAndSizeMatchesTheReference) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    std::array<std::uint8_t, 4096> tmem;
    const std::vector<std::uint8_t> bytes = randomBytes(tmem.size(), 43);
    std::copy(bytes.begin(), bytes.end(), tmem.begin());
    TMEMDecoder decoder(gpu, tmem);
    std::vector<reference::TMEMTile> tiles;
    for (std::uint32_t fmt = 0; fmt <= 5; ++fmt) {
        for (std::uint32_t siz = 0; siz <= 4; ++siz) {
            for (std::uint32_t tlut : {0x0000u, 0x8000u, 0xC000u, 0x4000u}) {
                tiles.push_back({fmt, siz, 40, 0x1F8, 5, tlut});
            }
        }
    }
    // A row without a stride, and a texture that runs past the end of TMEM.
    tiles.push_back({4, 1, 0, 0x20, 0, 0});
    tiles.push_back({0, 2, 512, 0xF00, 0, 0});
    tiles.push_back({0, 3, 64, 0x7C0, 0, 0});
    for (const reference::TMEMTile& tile : tiles) {
        SCOPED_TRACE(::testing::Message() << "fmt " << tile.fmt << " siz " << tile.siz << " tlut " << std::hex
                                          << tile.tlut << " stride " << std::dec << tile.stride);
        const TexturePixels pixels = decoder.decode(tile);
        ASSERT_EQ(pixels.width, TMEMDecoder::Width);
        for (std::uint32_t y = 0; y < TMEMDecoder::Height; ++y) {
            for (std::uint32_t x = 0; x < TMEMDecoder::Width; ++x) {
                expectColor(texelAt(pixels, RenderFormat::R32G32B32A32_FLOAT, x, y),
                            reference::decodeTMEM(tmem, tile, x, y), FloatTolerance, "decode", x, y);
            }
        }
        if (HasFailure()) {
            break;
        }
    }
}

// The layout rules by hand, so the reference itself is held to the console's: nibble order,
// the odd-row word swap, the two halves of 32-bit RGBA, YUV, palettes and the intensity-alpha
// widening.
TEST_F(ImageShadersOnVulkan, TMEMDecodeFollowsTheConsoleLayout) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    std::array<std::uint8_t, 4096> tmem{};
    tmem[0x000] = 0xA5;
    tmem[0x008] = 0x44;
    tmem[0x00C] = 0x33;
    tmem[0x012] = 0x10;
    tmem[0x013] = 0x20;
    tmem[0x812] = 0x30;
    tmem[0x813] = 0x40;
    tmem[0x020] = 0x05;
    tmem[0x828] = 0xF8;
    tmem[0x829] = 0x01;
    tmem[0x030] = 0x37;
    tmem[0x918] = 0x80;
    tmem[0x919] = 0x40;
    TMEMDecoder decoder(gpu, tmem);
    const auto u8 = [](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
        return Color{float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
    };
    struct Case {
        const char* what;
        reference::TMEMTile tile;
        std::uint32_t x;
        std::uint32_t y;
        Color expected;
    };
    const Case cases[] = {
        {"4-bit I, even x takes the high nibble", {4, 0, 8, 0, 0, 0}, 0, 0, u8(170, 170, 170, 170)},
        {"4-bit I, odd x the low nibble", {4, 0, 8, 0, 0, 0}, 1, 0, u8(85, 85, 85, 85)},
        {"8-bit I on an odd row reads the other word", {4, 1, 8, 0, 0, 0}, 0, 1, u8(0x33, 0x33, 0x33, 0x33)},
        {"RGBA32 red and green low, blue and alpha high", {0, 3, 8, 0x10, 0, 0}, 1, 0, u8(0x10, 0x20, 0x30, 0x40)},
        {"YUV", {1, 2, 8, 0, 0, 0}, 0, 0, {0.0f, 0.0f, 0.0f, 1.0f}},
        {"4-bit CI without a palette shows the palette number", {2, 0, 8, 0, 3, 0}, 0, 0, u8(58, 58, 58, 58)},
        {"8-bit CI through an RGBA16 palette", {2, 1, 8, 0x20, 0, 0x8000}, 0, 0, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"4-bit CI through an IA16 palette", {2, 0, 8, 0x30, 2, 0xC000}, 0, 0, u8(0x80, 0x80, 0x80, 0x40)},
        {"4-bit IA", {3, 0, 8, 0x30, 0, 0}, 1, 0, u8(109, 109, 109, 255)},
    };
    for (const Case& test : cases) {
        const TexturePixels pixels = decoder.decode(test.tile);
        expectColor(texelAt(pixels, RenderFormat::R32G32B32A32_FLOAT, test.x, test.y), test.expected, FloatTolerance,
                    test.what, test.x, test.y);
        expectColor(texelAt(pixels, RenderFormat::R32G32B32A32_FLOAT, test.x, test.y),
                    reference::decodeTMEM(tmem, test.tile, test.x, test.y), FloatTolerance, test.what, test.x, test.y);
    }
}

// Copies are drawn into a target of their own size.
struct CopyFixture {
    static constexpr std::uint32_t Width = 13;
    static constexpr std::uint32_t Height = 7;
    RenderTextureDesc targetDesc;
    std::unique_ptr<RenderTexture> target;
    TextureInputSet set;
    std::unique_ptr<RenderPipelineLayout> layout;

    CopyFixture(BuiltinShaderGpu& gpu, RenderFormat format)
        : targetDesc(textureDesc2D(Width, Height, format, RenderTextureFlag::RENDER_TARGET)),
          target(gpu.createTexture(targetDesc, RenderTextureLayout::COLOR_WRITE)), set(&gpu.device()),
          layout(gpu.createLayout({&set}, sizeof(TextureCopyCB), RenderShaderStageFlag::PIXEL)) {}
};

// At the target's size every pixel reads the texel at its own position, so the fullscreen
// triangle puts texture coordinate (0, 0) at the top-left corner; scrolled and scaled copies
// truncate the coordinate.
TEST_F(ImageShadersOnVulkan, TextureCopyTruncatesScaledCoordinates) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Width = CopyFixture::Width;
    constexpr std::uint32_t Height = CopyFixture::Height;
    const std::vector<std::uint32_t> texels = randomWords(Width * Height, 7);
    const auto input = gpu.createTexture(textureDesc2D(Width, Height, RenderFormat::R8G8B8A8_UNORM),
                                         RenderTextureLayout::SHADER_READ, texels.data());
    CopyFixture copy(gpu, RenderFormat::R8G8B8A8_UNORM);
    copy.set.descriptorSet->setTexture(copy.set.gInput, input.get(), RenderTextureLayout::SHADER_READ, nullptr);
    const auto pipeline = gpu.createFullscreenPipeline(*copy.layout, VAELO_PIXEL_SHADER(TextureCopyPS));

    struct Case {
        float scroll[2];
        float scale[2];
    };
    for (const Case& test : {Case{{0.0f, 0.0f}, {Width, Height}}, Case{{2.1f, 1.3f}, {Width / 2.0f, 3.0f}}}) {
        TextureCopyCB constants;
        std::copy(std::begin(test.scroll), std::end(test.scroll), constants.uvScroll);
        std::copy(std::begin(test.scale), std::end(test.scale), constants.uvScale);
        gpu.draw(*pipeline, *copy.layout, {&copy.set}, &constants, DrawTarget(copy.target.get(), Width, Height));
        const TexturePixels pixels = gpu.read(*copy.target, copy.targetDesc);
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                const float u = (float(x) + 0.5f) / Width * test.scale[0] + test.scroll[0];
                const float v = (float(y) + 0.5f) / Height * test.scale[1] + test.scroll[1];
                EXPECT_EQ(pixels.word(x, y), texels[std::uint32_t(v) * Width + std::uint32_t(u)]) << x << ", " << y;
            }
        }
    }
}

// The averaging copy resolves four different samples to their mean; the 2- and 8-sample forms
// make pipelines (the device has no such targets to draw them from).
TEST_F(ImageShadersOnVulkan, AveragingCopyGivesTheMeanOfTheSamples) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Width = CopyFixture::Width;
    constexpr std::uint32_t Height = CopyFixture::Height;
    const RenderTextureDesc samplesDesc =
        textureDesc2D(Width, Height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 4);
    const auto samples = gpu.createTexture(samplesDesc, RenderTextureLayout::COLOR_WRITE);
    const std::vector<BuiltinShaderGpu::SampleValue> values = {{{10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f}},
                                                               {{50 / 255.0f, 0.0f, 1.0f, 0.0f}},
                                                               {{0.0f, 100 / 255.0f, 3 / 255.0f, 1.0f}},
                                                               {{255 / 255.0f, 7 / 255.0f, 0.0f, 0.0f}}};
    FullscreenTargets formats;
    formats.sampleCount = 4;
    gpu.writeSamples(DrawTarget(samples.get(), Width, Height), formats, values);
    gpu.transition(*samples, RenderTextureLayout::SHADER_READ);

    CopyFixture copy(gpu, RenderFormat::R32G32B32A32_FLOAT);
    copy.set.descriptorSet->setTexture(copy.set.gInput, samples.get(), RenderTextureLayout::SHADER_READ, nullptr);
    FullscreenTargets floatTarget;
    floatTarget.colorFormat = RenderFormat::R32G32B32A32_FLOAT;
    EXPECT_NE(gpu.createFullscreenPipeline(*copy.layout, VAELO_PIXEL_SHADER(TextureCopyAverage2PS), floatTarget),
              nullptr);
    EXPECT_NE(gpu.createFullscreenPipeline(*copy.layout, VAELO_PIXEL_SHADER(TextureCopyAverage8PS), floatTarget),
              nullptr);
    const auto pipeline =
        gpu.createFullscreenPipeline(*copy.layout, VAELO_PIXEL_SHADER(TextureCopyAverage4PS), floatTarget);
    TextureCopyCB constants;
    constants.uvScale[0] = Width;
    constants.uvScale[1] = Height;
    gpu.draw(*pipeline, *copy.layout, {&copy.set}, &constants, DrawTarget(copy.target.get(), Width, Height));

    Color mean;
    for (const auto& value : values) {
        mean.r += value.color.r / 4.0f;
        mean.g += value.color.g / 4.0f;
        mean.b += value.color.b / 4.0f;
        mean.a += value.color.a / 4.0f;
    }
    const TexturePixels pixels = gpu.read(*copy.target, copy.targetDesc);
    for (std::uint32_t y = 0; y < Height; y += 3) {
        for (std::uint32_t x = 0; x < Width; x += 4) {
            expectColor(texelAt(pixels, RenderFormat::R32G32B32A32_FLOAT, x, y), mean, FloatTolerance, "mean", x, y);
        }
    }
}

// The VI picture: a 6 x 5 area of an 8 x 8 texture shown on a 12 x 10 target, each texture
// pixel covering two by two target pixels.
struct VideoCase {
    static constexpr std::uint32_t TextureSize = 8;
    static constexpr float Video[2] = {6.0f, 5.0f};
    static constexpr std::uint32_t Width = 12;
    static constexpr std::uint32_t Height = 10;

    // Where the plain form samples for target pixel (x, y): the texture coordinate scaled to the
    // video area.
    static std::array<float, 2> plainUV(std::uint32_t x, std::uint32_t y) {
        return {(float(x) + 0.5f) / Width * Video[0] / TextureSize,
                (float(y) + 0.5f) / Height * Video[1] / TextureSize};
    }

    // Where the pixel-scaling form samples: within one target pixel of a texel edge the sample
    // moves across it, elsewhere it stays at the texel's centre.
    static std::array<float, 2> pixelScalingUV(std::uint32_t x, std::uint32_t y) {
        const float p[2] = {(float(x) + 0.5f) / Width * Video[0], (float(y) + 0.5f) / Height * Video[1]};
        const float footprint[2] = {Video[0] / Width, Video[1] / Height};
        std::array<float, 2> uv;
        for (int axis = 0; axis < 2; ++axis) {
            const float centre = std::floor(p[axis] + 0.5f);
            const float f = (p[axis] - centre) / footprint[axis];
            uv[axis] = std::clamp(f + centre, centre - 0.5f, centre + 0.5f) / TextureSize;
        }
        return uv;
    }

    // The texel a sample at uv lands on, uv clamped to the texel centres of the video area;
    // black past the video area's end. The test's sample positions all lie on texel centres or
    // well inside texels, so point and linear sampling agree.
    static Color expected(const std::vector<std::uint32_t>& texels, std::array<float, 2> uv, float gamma) {
        const float lo = 0.5f / TextureSize;
        const float hi[2] = {Video[0] / TextureSize - lo, Video[1] / TextureSize - lo};
        const auto texel = [](float c) { return std::min(std::uint32_t(c * TextureSize), TextureSize - 1); };
        const Color c = unorm8Color(
            texels[texel(std::clamp(uv[1], lo, hi[1])) * TextureSize + texel(std::clamp(uv[0], lo, hi[0]))]);
        const bool outside = uv[0] >= Video[0] / TextureSize || uv[1] >= Video[1] / TextureSize;
        const float m = outside ? 0.0f : 1.0f;
        return {std::pow(c.r, gamma) * m, std::pow(c.g, gamma) * m, std::pow(c.b, gamma) * m, 1.0f};
    }
};

// Gamma and alpha 1 for the point-sampled form and the pixel-scaling form, which samples each
// texel at its centre when scaled by two. The last video row and column are shown, not black.
TEST_F(ImageShadersOnVulkan, VideoInterfaceShowsTheVideoAreaWithGamma) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Size = VideoCase::TextureSize;
    std::vector<std::uint32_t> texels = randomWords(Size * Size, 11);
    for (std::uint32_t& texel : texels) {
        texel &= 0x00FFFFFFu;
    }
    const auto input = gpu.createTexture(textureDesc2D(Size, Size, RenderFormat::R8G8B8A8_UNORM),
                                         RenderTextureLayout::SHADER_READ, texels.data());
    const RenderTextureDesc targetDesc = textureDesc2D(VideoCase::Width, VideoCase::Height,
                                                       RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    const auto target = gpu.createTexture(targetDesc, RenderTextureLayout::COLOR_WRITE);
    FullscreenTargets swapChain;
    swapChain.colorFormat = RenderFormat::B8G8R8A8_UNORM;
    // The library's linear samplers filter anisotropically, which lavapipe applies even at an
    // explicit level, blending neighbours into the texel-centre samples; this one does not.
    std::unique_ptr<RenderSampler> linear;
    {
        SamplerSet samplers;
        createSamplerSet(&gpu.device(), samplers, RenderFilter::LINEAR, false);
        linear = std::move(samplers.borderBorder);
    }

    struct Form {
        const char* what;
        ShaderBlob shader;
        const RenderSampler* sampler;
        std::array<float, 2> (*uv)(std::uint32_t x, std::uint32_t y);
    };
    const Form forms[] = {
        {"point-sampled", VAELO_PIXEL_SHADER(VideoInterfacePS), gpu.library().nearestSamplers.borderBorder.get(),
         VideoCase::plainUV},
        {"pixel scaling", VAELO_PIXEL_SHADER(VideoInterfacePixelScalingPS), linear.get(), VideoCase::pixelScalingUV},
    };
    for (const Form& form : forms) {
        ScreenDescriptorSet set(&gpu.device(), form.sampler);
        set.descriptorSet->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ, nullptr);
        const auto layout = gpu.createLayout({&set}, sizeof(VideoInterfaceCB), RenderShaderStageFlag::PIXEL);
        const auto pipeline = gpu.createFullscreenPipeline(*layout, form.shader, swapChain);
        for (const float gamma : {1.0f, 0.45454544f}) {
            const VideoInterfaceCB constants = {{VideoCase::Video[0], VideoCase::Video[1]}, {Size, Size}, gamma};
            gpu.draw(*pipeline, *layout, {&set}, &constants,
                     DrawTarget(target.get(), VideoCase::Width, VideoCase::Height));
            const TexturePixels pixels = gpu.read(*target, targetDesc);
            for (std::uint32_t y = 0; y < VideoCase::Height; ++y) {
                for (std::uint32_t x = 0; x < VideoCase::Width; ++x) {
                    expectColor(texelAt(pixels, RenderFormat::B8G8R8A8_UNORM, x, y),
                                VideoCase::expected(texels, form.uv(x, y), gamma), UnormTolerance, form.what, x, y);
                }
            }
            // The bottom-right target pixel shows the video area's last texel (5, 4).
            const Color last = unorm8Color(texels[4 * Size + 5]);
            EXPECT_NEAR(texelAt(pixels, RenderFormat::B8G8R8A8_UNORM, VideoCase::Width - 1, VideoCase::Height - 1).x,
                        std::pow(last.r, gamma), UnormTolerance)
                << form.what;
        }
    }
}

// Each output pixel is the mean of its block; blocks past an edge repeat the edge pixel, on the
// left and top too (a negative misalignment), and threads past the output write nothing.
TEST_F(ImageShadersOnVulkan, BoxFilterAveragesBlocksAndRepeatsEdges) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::int32_t Width = 9;
    constexpr std::int32_t Height = 7;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> input(Width * Height * 4);
    for (float& value : input) {
        value = unit(random);
    }
    const auto inputTexture = gpu.createTexture(textureDesc2D(Width, Height, RenderFormat::R32G32B32A32_FLOAT),
                                                RenderTextureLayout::SHADER_READ, input.data());
    struct Case {
        std::int32_t scale[2];
        std::int32_t misalignment[2];
    };
    for (const Case& test : {Case{{2, 2}, {-1, -1}}, Case{{3, 2}, {1, 0}}, Case{{1, 1}, {0, 0}}}) {
        SCOPED_TRACE(::testing::Message() << "scale " << test.scale[0] << " x " << test.scale[1] << " misalignment "
                                          << test.misalignment[0] << ", " << test.misalignment[1]);
        const std::uint32_t outWidth = (Width + test.scale[0] - 1) / test.scale[0];
        const std::uint32_t outHeight = (Height + test.scale[1] - 1) / test.scale[1];
        const RenderTextureDesc outputDesc =
            textureDesc2D(outWidth, outHeight, RenderFormat::R32G32B32A32_FLOAT, StorageTextureFlags);
        const auto output = gpu.createTexture(outputDesc, RenderTextureLayout::GENERAL);
        BoxFilterDescriptorSet set(&gpu.device());
        set.descriptorSet->setTexture(set.gInput, inputTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
        set.descriptorSet->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL, nullptr);
        const auto layout = gpu.createLayout({&set}, sizeof(BoxFilterCB));
        const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(BoxFilterCS));
        const BoxFilterCB constants = {
            {Width, Height}, {test.scale[0], test.scale[1]}, {test.misalignment[0], test.misalignment[1]}};
        gpu.dispatch(*pipeline, *layout, {&set}, &constants, (outWidth + 7) / 8, (outHeight + 7) / 8);

        const TexturePixels pixels = gpu.read(*output, outputDesc);
        for (std::uint32_t y = 0; y < outHeight; ++y) {
            for (std::uint32_t x = 0; x < outWidth; ++x) {
                float sum[4] = {};
                for (std::int32_t i = 0; i < test.scale[0]; ++i) {
                    for (std::int32_t j = 0; j < test.scale[1]; ++j) {
                        const std::int32_t qx =
                            std::clamp(std::int32_t(x) * test.scale[0] + i + test.misalignment[0], 0, Width - 1);
                        const std::int32_t qy =
                            std::clamp(std::int32_t(y) * test.scale[1] + j + test.misalignment[1], 0, Height - 1);
                        for (int c = 0; c < 4; ++c) {
                            sum[c] += input[(qy * Width + qx) * 4 + c];
                        }
                    }
                }
                const float count = float(test.scale[0] * test.scale[1]);
                expectColor(texelAt(pixels, RenderFormat::R32G32B32A32_FLOAT, x, y),
                            {sum[0] / count, sum[1] / count, sum[2] / count, sum[3] / count}, FloatTolerance, "box", x,
                            y);
            }
        }
    }
}

TEST_F(ImageShadersOnVulkan, IdleShaderRuns) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    const auto layout = gpu.createLayout({});
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(IdleCS));
    ASSERT_NE(pipeline, nullptr);
    gpu.dispatch(*pipeline, *layout, {}, nullptr, 1);
}

} // namespace image_shaders_vulkan
} // namespace
