// The raster program's texture stage on the test machine's Vulkan device under the validation
// layer, against the CPU model of the same stage: TMEM formats and palettes read raw and from
// the texture array, clamp, mirror and mask, point, bilinear, three-point and average filters,
// the level of detail with sharpen and detail, mip levels, the native samplers, and the tile
// flags. A probe shader (tests/shaders/raster_texture_probe.hlsl) writes texel 0, texel 1 and
// the LOD fraction as they leave the stage, which the program's output cannot show (its alpha
// is coverage, and the combiner clamps a negative or above-one LOD fraction); the same cases
// also go through the ubershader with the combiner passing each texel through, against the
// model of the whole program. Each case is a block of pixels of a 16 x 16 target whose texture
// coordinate is an affine function of the pixel, so the model knows every pixel's coordinate
// and derivatives. Coordinates sit on the 1/128 grid (or away from texel edges where they are
// not rounded), so the tolerance of 1/255 hides no rounding difference. The whole format sweep
// runs under the label "slow" (VAELO_SLOW_SWEEPS=1); the default run takes a representative
// table.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "builtin_shader_reference.h"
#include "raster_model.h"
#include "raster_program_model.h"
#include "raster_test_harness.h"
#include "shaders/RasterUberPS.h"
#include "shaders/RasterUberVS.h"
#include "shaders/TestRasterTextureProbePS.h"
#include "shaders/TestRasterTextureProbeVS.h"
#include "vaelo/raster_pipeline.h"

namespace {
// Names that other sources of this program also define.
namespace raster_texture_vulkan {

using namespace Vaelo;
using namespace Vaelo::testing;
using reference::Color;

// Description bits of the texture stage.
constexpr std::uint32_t FlagClipPositions = 1u << 0;
constexpr std::uint32_t FlagBilinear = 1u << 4;
constexpr std::uint32_t FlagTileModes = 1u << 7;
constexpr std::uint32_t FlagRawTMEM = 1u << 8;
constexpr std::uint32_t FlagTexel0 = 1u << 17;
constexpr std::uint32_t FlagTexel1 = 1u << 18;
constexpr std::uint32_t FlagTargetLOD = 1u << 28;
constexpr std::uint32_t FlagHDR = 1u << 29;
constexpr std::uint32_t OmHThreePoint = 2u << 12;
constexpr std::uint32_t OmHAverage = 3u << 12;
constexpr std::uint32_t OmHTextureLOD = 1u << 16;
constexpr std::uint32_t OmHSharpen = 1u << 17;
constexpr std::uint32_t OmHDetail = 1u << 18;
constexpr std::uint32_t OmHPerspective = 1u << 19;
constexpr std::uint32_t OmHTwoCycle = 1u << 20;
constexpr std::uint32_t OmHCopy = 2u << 20;
constexpr std::uint32_t TileAlphaFromCoverage = 1u << 0;
constexpr std::uint32_t TileHighResolution = 1u << 1;
constexpr std::uint32_t TileRawTMEM = 1u << 3;
constexpr std::uint32_t TileMipmaps = 1u << 4;
constexpr std::uint32_t TileHalfTexel = 1u << 5;

// S and T clamp/mirror modes of texel 0's and texel 1's tiles in the description's flags.
constexpr std::uint32_t texel0Modes(std::uint32_t s, std::uint32_t t) {
    return (s << 9) | (t << 11);
}
constexpr std::uint32_t texel0Sampler(std::uint32_t code) {
    return code << 19;
}

constexpr std::uint32_t TargetSize = 16;

bool slowSweeps() {
    const char* value = std::getenv("VAELO_SLOW_SWEEPS");
    return value != nullptr && std::string(value) == "1";
}

struct Tile {
    RDPTile rdp;
    GPUTile gpu;
};

// A tile of texture slot `slot`, one texel per coordinate unit, no clamp, mask or level.
Tile plainTile(std::uint32_t slot, std::uint32_t width, std::uint32_t height) {
    Tile tile;
    tile.rdp.shifts = 1.0f;
    tile.rdp.shiftt = 1.0f;
    tile.gpu.ulScale[0] = 1.0f;
    tile.gpu.ulScale[1] = 1.0f;
    tile.gpu.tcScale[0] = 1.0f;
    tile.gpu.tcScale[1] = 1.0f;
    tile.gpu.texelMask[0] = ~0u;
    tile.gpu.texelMask[1] = ~0u;
    tile.gpu.textureIndex = slot;
    tile.gpu.textureDimensions[0] = float(width);
    tile.gpu.textureDimensions[1] = float(height);
    tile.gpu.textureDimensions[2] = 1.0f;
    return tile;
}

// A raw TMEM tile of slot `slot`.
Tile tmemTile(std::uint32_t slot, std::uint32_t fmt, std::uint32_t siz, std::uint32_t stride, std::uint32_t address,
              std::uint32_t palette) {
    Tile tile = plainTile(slot, 32, 32);
    tile.rdp.fmt = std::int32_t(fmt);
    tile.rdp.siz = std::int32_t(siz);
    tile.rdp.stride = std::int32_t(stride);
    tile.rdp.address = std::int32_t(address);
    tile.rdp.palette = std::int32_t(palette);
    tile.gpu.flags = TileRawTMEM;
    return tile;
}

// One case: a square block of the target whose texture coordinate is `uv` at the centre of the
// block's first pixel and changes by `dx` per pixel to the right and `dy` per pixel down.
struct TexelCase {
    std::string name;
    RenderParams rp;
    RDPParams rdp;
    std::vector<Tile> tiles;
    std::array<float, 2> uv = {0.0f, 0.0f};
    std::array<float, 2> dx = {1.0f, 0.0f};
    std::array<float, 2> dy = {0.0f, 1.0f};
};

// What the probe wrote for one pixel.
struct ProbePixel {
    Color texel0;
    Color texel1;
    float lodFraction = 0.0f;
};

Color toColor(const Float4& value) {
    return {value.x, value.y, value.z, value.w};
}

Float4 toFloat4(const Color& color) {
    return {color.r, color.g, color.b, color.a};
}

class RasterTextureOnVulkan : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        RasterTargetDesc target;
        target.width = TargetSize;
        target.height = TargetSize;
        target.usesHDR = true;
        harness_ = std::make_unique<RasterTestHarness>(target);
        if (!*harness_) {
            GTEST_SKIP() << "no Vulkan device";
        }
        RenderDevice& device = harness_->device();
        layout_ = createRasterPipelineLayout(&device, harness_->library());
        vertexShader_ = device.createShader(TestRasterTextureProbeVSBlobSPIRV, TestRasterTextureProbeVSBlobSPIRVSize,
                                            "VSMain", RenderShaderFormat::SPIRV);
        pixelShader_ = device.createShader(TestRasterTextureProbePSBlobSPIRV, TestRasterTextureProbePSBlobSPIRVSize,
                                           "PSMain", RenderShaderFormat::SPIRV);
        pipeline_ = createPipeline(*vertexShader_, *pixelShader_, false);
        ASSERT_NE(pipeline_, nullptr);
    }

    // A pipeline of the raster layout on the 16-bit target, without depth test, depth write or
    // coverage addition; `alphaBlend` as the ubershader's pipelines have it.
    std::unique_ptr<RenderPipeline> createPipeline(const RenderShader& vertexShader, const RenderShader& pixelShader,
                                                   bool alphaBlend) {
        RasterPipelineCreation creation;
        creation.device = &harness_->device();
        creation.pipelineLayout = layout_.get();
        creation.vertexShader = &vertexShader;
        creation.pixelShader = &pixelShader;
        creation.options.alphaBlend = alphaBlend;
        creation.options.NoN = true;
        creation.options.usesHDR = true;
        creation.multisampling = harness_->multisampling();
        return createRasterPipeline(creation);
    }

    void TearDown() override {
        uberPipeline_.reset();
        uberPixelShader_.reset();
        uberVertexShader_.reset();
        pipeline_.reset();
        pixelShader_.reset();
        vertexShader_.reset();
        layout_.reset();
        harness_.reset();
        VulkanTest::TearDown();
    }

    // Draws the cases, `block` pixels square each, in rows over the target; `inputs` brings
    // the textures and TMEM images, and gets the cases' records.
    std::vector<std::vector<ProbePixel>> draw(const std::vector<TexelCase>& cases, RasterInputs& inputs,
                                              std::uint32_t block) {
        const std::uint32_t perRow = TargetSize / block;
        if (cases.size() > perRow * perRow) {
            ADD_FAILURE() << cases.size() << " cases of " << block << " pixels do not fit the target";
            return std::vector<std::vector<ProbePixel>>(cases.size(), std::vector<ProbePixel>(block * block));
        }
        const std::vector<RasterDraw> draws = records(cases, inputs, block);
        std::vector<std::vector<ProbePixel>> result(cases.size(), std::vector<ProbePixel>(block * block));
        for (std::uint32_t selector = 0; selector < 3; ++selector) {
            inputs.frame.viewUbershaders = selector;
            harness_->prefill();
            harness_->draw(*pipeline_, *layout_, inputs, draws);
            const TexturePixels pixels = harness_->readColor();
            for (std::uint32_t i = 0; i < cases.size(); ++i) {
                for (std::uint32_t p = 0; p < block * block; ++p) {
                    const std::uint32_t x = (i % perRow) * block + p % block;
                    const std::uint32_t y = (i / perRow) * block + p / block;
                    const Float4 value = harness_->color(pixels, x, y);
                    ProbePixel& pixel = result[i][p];
                    if (selector == 0) {
                        pixel.texel0 = toColor(value);
                    } else if (selector == 1) {
                        pixel.texel1 = toColor(value);
                    } else {
                        pixel.lodFraction = (value.x - 0.5f) * 4.0f;
                    }
                }
            }
        }
        expectNoValidationMessages();
        return result;
    }

    // The cases' records in `inputs` and their quads, `block` pixels square each, in rows over
    // the target. Raw rectangles (flag bit 0 clear) give their corners in target pixels.
    static std::vector<RasterDraw> records(const std::vector<TexelCase>& cases, RasterInputs& inputs,
                                           std::uint32_t block, bool nativePositions = false) {
        const std::uint32_t perRow = TargetSize / block;
        inputs.renderIndices.clear();
        inputs.renderParams.clear();
        inputs.rdpParams.clear();
        inputs.rdpTiles.clear();
        inputs.gpuTiles.clear();
        inputs.framebuffer.resolutionScale[0] = 1.0f;
        if (inputs.framebuffer.resolutionScale[1] == 0.0f) {
            inputs.framebuffer.resolutionScale[1] = 1.0f;
        }
        std::vector<RasterDraw> draws;
        for (std::uint32_t i = 0; i < cases.size(); ++i) {
            const TexelCase& c = cases[i];
            RenderIndices indices;
            indices.instanceIndex = i;
            indices.rdpTileIndex = std::uint32_t(inputs.rdpTiles.size());
            indices.rdpTileCount = std::uint32_t(c.tiles.size());
            inputs.renderIndices.push_back(indices);
            inputs.renderParams.push_back(c.rp);
            inputs.rdpParams.push_back(c.rdp);
            for (const Tile& tile : c.tiles) {
                inputs.rdpTiles.push_back(tile.rdp);
                inputs.gpuTiles.push_back(tile.gpu);
            }
            const float bx = float((i % perRow) * block);
            const float by = float((i / perRow) * block);
            const auto vertex = [&](float px, float py) {
                RasterVertex v;
                v.position = {-1.0f + 2.0f * px / float(TargetSize), 1.0f - 2.0f * py / float(TargetSize), 0.5f, 1.0f};
                if (nativePositions && (c.rp.flags & FlagClipPositions) == 0) {
                    v.position = {px, py, 0.5f, 1.0f};
                }
                const float ox = px - bx - 0.5f;
                const float oy = py - by - 0.5f;
                v.uv = {c.uv[0] + ox * c.dx[0] + oy * c.dy[0], c.uv[1] + ox * c.dx[1] + oy * c.dy[1]};
                return v;
            };
            const float b = float(block);
            draws.push_back({i,
                             {vertex(bx, by), vertex(bx + b, by), vertex(bx, by + b), vertex(bx + b, by),
                              vertex(bx + b, by + b), vertex(bx, by + b)}});
        }
        return draws;
    }

    // The ubershader's pipeline without depth test, depth write or coverage addition.
    const RenderPipeline& uberPipeline() {
        if (uberPipeline_ == nullptr) {
            RenderDevice& device = harness_->device();
            uberVertexShader_ = device.createShader(RasterUberVSBlobSPIRV, RasterUberVSBlobSPIRVSize, "VSMain",
                                                    RenderShaderFormat::SPIRV);
            uberPixelShader_ = device.createShader(RasterUberPSBlobSPIRV, RasterUberPSBlobSPIRVSize, "PSMain",
                                                   RenderShaderFormat::SPIRV);
            uberPipeline_ = createPipeline(*uberVertexShader_, *uberPixelShader_, true);
        }
        return *uberPipeline_;
    }

    // Draws the cases with the ubershader, the combiner passing texel 0, texel 0's alpha, texel 1
    // and texel 1's alpha through in turn (the blender writing the combined colour), and holds
    // the read-back against the model of the whole program.
    void expectUberModel(const std::vector<TexelCase>& cases, RasterInputs& inputs, std::uint32_t block) {
        for (std::uint32_t view = 0; view < 4; ++view) {
            SCOPED_TRACE("view " + std::to_string(view));
            std::vector<TexelCase> viewed = cases;
            for (TexelCase& c : viewed) {
                const RenderParams words = viewWords(((c.rp.omH >> 20) & 3u) == 1, view / 2, view % 2 == 1);
                c.rp.ccL = words.ccL;
                c.rp.ccH = words.ccH;
                c.rp.omL = 0;
                c.rp.flags |= 1u << 27;
            }
            inputs.framebuffer.resolution[0] = float(TargetSize);
            inputs.framebuffer.resolution[1] = float(TargetSize);
            const std::vector<RasterDraw> draws = records(viewed, inputs, block, true);
            inputs.frame.viewUbershaders = 0;
            harness_->prefill();
            harness_->draw(uberPipeline(), *layout_, inputs, draws);
            RasterModelTarget expected(harness_->target());
            modelRasterDraw(expected, inputs, draws, modelUberOptions(inputs.renderParams[0]));
            const TexturePixels pixels = harness_->readColor();
            int failures = 0;
            for (std::uint32_t y = 0; y < TargetSize && failures < 4; ++y) {
                for (std::uint32_t x = 0; x < TargetSize && failures < 4; ++x) {
                    const Float4 actual = harness_->color(pixels, x, y);
                    const Color& e = expected.color(x, y);
                    const std::uint32_t i = (y / block) * (TargetSize / block) + x / block;
                    if (std::abs(actual.x - e.r) > Tolerance || std::abs(actual.y - e.g) > Tolerance ||
                        std::abs(actual.z - e.b) > Tolerance || std::abs(actual.w - e.a) > Tolerance) {
                        ++failures;
                        ADD_FAILURE() << (i < cases.size() ? cases[i].name : "outside") << ", pixel " << x << ", " << y
                                      << ": GPU (" << actual.x << ", " << actual.y << ", " << actual.z << ", "
                                      << actual.w << "), model (" << e.r << ", " << e.g << ", " << e.b << ", " << e.a
                                      << ")";
                    }
                }
            }
        }
        expectNoValidationMessages();
    }

    // Combiner words that make the combined colour texel `texel` (0 or 1), or its alpha in all
    // three channels. A one-cycle call combines with the second cycle's fields; in two-cycle mode
    // the second pass sees the texels exchanged.
    static RenderParams viewWords(bool twoCycle, std::uint32_t texel, bool alpha) {
        const auto pass = [alpha](std::uint32_t input) {
            // (a - b) * c + d per field: colour 1.0, 0, the texel's alpha, 0 or just the texel;
            // alpha the texel's.
            const std::array<std::uint32_t, 8> fields =
                alpha ? std::array<std::uint32_t, 8>{6, 8, 7 + input, 7, 7, 7, 7, input}
                      : std::array<std::uint32_t, 8>{8, 8, 16, input, 7, 7, 7, input};
            return fields;
        };
        const std::array<std::uint32_t, 8> combined = {8, 8, 16, 0, 7, 7, 7, 0};
        std::array<std::uint32_t, 8> first = combined;
        std::array<std::uint32_t, 8> second = pass(texel + 1);
        if (twoCycle) {
            first = texel == 0 ? pass(1) : combined;
            second = texel == 0 ? combined : pass(1);
        }
        RenderParams rp;
        rp.ccL =
            (first[0] << 20) | (first[2] << 15) | (first[4] << 12) | (first[6] << 9) | (second[0] << 5) | second[2];
        rp.ccH = (first[1] << 28) | (second[1] << 24) | (second[4] << 21) | (second[6] << 18) | (first[3] << 15) |
                 (first[5] << 12) | (first[7] << 9) | (second[3] << 6) | (second[5] << 3) | second[7];
        return rp;
    }

    // The model's texels for pixel `p` of case `i` (the records as `draw` laid them out).
    static RasterModelTexels model(const std::vector<TexelCase>& cases, const RasterInputs& inputs, std::uint32_t i,
                                   std::uint32_t p, std::uint32_t block) {
        const TexelCase& c = cases[i];
        RasterModelTexelInputs in;
        in.rp = c.rp;
        in.rdp = c.rdp;
        in.rdpTileIndex = inputs.renderIndices[i].rdpTileIndex;
        in.rdpTileCount = inputs.renderIndices[i].rdpTileCount;
        const float ox = float(p % block);
        const float oy = float(p / block);
        in.uv = {c.uv[0] + ox * c.dx[0] + oy * c.dy[0], c.uv[1] + ox * c.dx[1] + oy * c.dy[1]};
        in.uvSnapped = in.uv;
        in.uvDdx = c.dx;
        in.uvDdy = c.dy;
        in.resolutionScale = inputs.framebuffer.resolutionScale[1];
        return modelFetchTexels(in, inputs);
    }

    // Draws the cases and holds every pixel's texels and LOD fraction against the model.
    std::vector<std::vector<ProbePixel>> expectModel(const std::vector<TexelCase>& cases, RasterInputs& inputs,
                                                     std::uint32_t block) {
        std::vector<std::vector<ProbePixel>> result = draw(cases, inputs, block);
        for (std::uint32_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            int failures = 0;
            for (std::uint32_t p = 0; p < block * block && failures < 4; ++p) {
                const RasterModelTexels expected = model(cases, inputs, i, p, block);
                const ProbePixel& actual = result[i][p];
                const std::uint32_t x = p % block;
                const std::uint32_t y = p / block;
                const int before = ::testing::Test::HasFailure() ? 1 : 0;
                expectColor(toFloat4(actual.texel0), expected.texel0, Tolerance, "texel 0", x, y);
                expectColor(toFloat4(actual.texel1), expected.texel1, Tolerance, "texel 1", x, y);
                EXPECT_NEAR(actual.lodFraction, expected.lodFraction, 1e-3f) << "LOD fraction at " << x << ", " << y;
                if (::testing::Test::HasFailure() && before == 0) {
                    ++failures;
                }
            }
        }
        return result;
    }

    static constexpr float Tolerance = 1.0f / 255.0f;

    std::unique_ptr<RasterTestHarness> harness_;
    std::unique_ptr<RenderPipelineLayout> layout_;
    std::unique_ptr<RenderShader> vertexShader_;
    std::unique_ptr<RenderShader> pixelShader_;
    std::unique_ptr<RenderPipeline> pipeline_;
    std::unique_ptr<RenderShader> uberVertexShader_;
    std::unique_ptr<RenderShader> uberPixelShader_;
    std::unique_ptr<RenderPipeline> uberPipeline_;
};

// TMEM of random bytes with a palette in the upper half whose entries repeat every 8 bytes, as
// palette loads store them.
std::array<std::uint8_t, 4096> randomTMEM(std::uint32_t seed) {
    const std::vector<std::uint8_t> bytes = randomBytes(4096, seed);
    std::array<std::uint8_t, 4096> tmem;
    std::copy(bytes.begin(), bytes.end(), tmem.begin());
    return tmem;
}

// The texels of a TMEM tile decoded to an RGBA8 texture, as the texture cache holds it.
RasterTexture decodedTexture(const std::array<std::uint8_t, 4096>& tmem, const reference::TMEMTile& tile,
                             std::uint32_t width, std::uint32_t height) {
    RasterTexture texture;
    texture.width = width;
    texture.height = height;
    texture.texels.resize(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Color c = reference::decodeTMEM(tmem, tile, x, y);
            texture.texels[y * width + x] = reference::floatToUint8(c.r) | (reference::floatToUint8(c.g) << 8) |
                                            (reference::floatToUint8(c.b) << 16) | (reference::floatToUint8(c.a) << 24);
        }
    }
    return texture;
}

// A texture whose texel (x, y) holds x / 255 × 16 in red and y / 255 × 16 in green, so a read
// names the texel it came from.
RasterTexture indexTexture(std::uint32_t width, std::uint32_t height) {
    RasterTexture texture;
    texture.width = width;
    texture.height = height;
    texture.texels.clear();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            texture.texels.push_back((x * 16) | ((y * 16) << 8) | (0x80u << 16) | (0xFFu << 24));
        }
    }
    return texture;
}

// A texture of levels each of one colour: level i is (i × 32 + 16, 255 − i × 32, 128, 255).
RasterTexture uniformLevels(std::uint32_t size, std::uint32_t levels) {
    const auto levelColor = [](std::uint32_t i) {
        return (i * 32 + 16) | ((255 - i * 32) << 8) | (128u << 16) | (255u << 24);
    };
    RasterTexture texture;
    texture.width = size;
    texture.height = size;
    texture.texels.assign(std::size_t(size) * size, levelColor(0));
    for (std::uint32_t i = 1; i < levels; ++i) {
        const std::uint32_t s = std::max(size >> i, 1u);
        texture.mips.push_back(std::vector<std::uint32_t>(std::size_t(s) * s, levelColor(i)));
    }
    return texture;
}

Color levelColor(std::uint32_t i) {
    return {float(i * 32 + 16) / 255.0f, float(255 - i * 32) / 255.0f, 128.0f / 255.0f, 1.0f};
}

// Every format and size with every palette mode, read raw from TMEM and from the texture
// array holding the same texels decoded, equal to the model.
void formatCases(bool full, std::vector<std::vector<TexelCase>>& batches, std::vector<RasterInputs>& batchInputs) {
    struct Format {
        std::uint32_t fmt;
        std::uint32_t siz;
        std::uint32_t tlut;
    };
    std::vector<Format> formats;
    for (std::uint32_t fmt = 0; fmt < 5; ++fmt) {
        for (std::uint32_t siz = 0; siz < 4; ++siz) {
            for (const std::uint32_t tlut : {0u, 0x4000u, 0x8000u, 0xC000u}) {
                // The default run reads every format without a palette and the palettes of the
                // colour-indexed formats and of 4-bit intensity.
                const bool representative = tlut == 0 || (fmt == 2 && siz < 2) || (fmt == 4 && siz == 0);
                if (full || representative) {
                    formats.push_back({fmt, siz, tlut});
                }
            }
        }
    }
    // Four cases per draw (8 x 8 blocks), each raw and from the texture array.
    for (std::size_t first = 0; first < formats.size(); first += 2) {
        std::vector<TexelCase> cases;
        RasterInputs inputs;
        inputs.textures.clear();
        inputs.tmem.clear();
        for (std::size_t k = first; k < std::min(first + 2, formats.size()); ++k) {
            const Format& f = formats[k];
            const auto slot = std::uint32_t(inputs.tmem.size());
            inputs.tmem.push_back(randomTMEM(0x61B0u + std::uint32_t(k)));
            const std::uint32_t stride = 24 + 8 * std::uint32_t(k % 3);
            const std::uint32_t address = 8 * std::uint32_t(k % 5) + 64;
            const std::uint32_t palette = std::uint32_t(k % 16);
            Tile tile = tmemTile(slot, f.fmt, f.siz, stride, address, palette);
            reference::TMEMTile decode = {f.fmt, f.siz, stride, address, palette, f.tlut};
            inputs.textures.push_back(decodedTexture(inputs.tmem.back(), decode, 32, 32));
            const std::string name = "fmt " + std::to_string(f.fmt) + " siz " + std::to_string(f.siz) + " tlut " +
                                     std::to_string(f.tlut >> 14);
            TexelCase raw;
            raw.name = name + " raw";
            raw.rp.omH = f.tlut;
            raw.rp.flags = FlagClipPositions | FlagTexel0 | FlagRawTMEM;
            raw.tiles = {tile};
            // Texels 3 to 10 and 5 to 12: odd and even rows and columns.
            raw.uv = {3.0f + 1.0f / 128.0f, 5.0f + 1.0f / 64.0f};
            TexelCase cached = raw;
            cached.name = name + " texture array";
            cached.rp.flags = FlagClipPositions | FlagTexel0;
            cases.push_back(raw);
            cases.push_back(cached);
        }
        batches.push_back(cases);
        batchInputs.push_back(inputs);
    }
}

TEST_F(RasterTextureOnVulkan, FormatsAndPalettesMatchTheModel) {
    std::vector<std::vector<TexelCase>> batches;
    std::vector<RasterInputs> inputs;
    formatCases(false, batches, inputs);
    for (std::size_t i = 0; i < batches.size(); ++i) {
        expectModel(batches[i], inputs[i], 8);
    }
}

TEST_F(RasterTextureOnVulkan, EveryFormatSizeAndPaletteMatchesTheModel) {
    if (!slowSweeps()) {
        GTEST_SKIP() << "the full sweep runs with VAELO_SLOW_SWEEPS=1 (label slow)";
    }
    std::vector<std::vector<TexelCase>> batches;
    std::vector<RasterInputs> inputs;
    formatCases(true, batches, inputs);
    for (std::size_t i = 0; i < batches.size(); ++i) {
        expectModel(batches[i], inputs[i], 8);
        expectUberModel(batches[i], inputs[i], 8);
    }
}

// The console's own layout, with known bytes: a 4-bit intensity nibble 0xA reads 0xAA / 255,
// the high nibble at even x; odd rows read the other 32-bit word of each 64-bit word.
TEST_F(RasterTextureOnVulkan, TMEMNibblesAndOddRowsReadAsTheRDPStoresThem) {
    RasterInputs inputs;
    std::array<std::uint8_t, 4096>& tmem = inputs.tmem[0];
    tmem.fill(0);
    tmem[0] = 0xA3;
    // Row 1 of an 8-bit intensity tile with a stride of 8: bytes 8 to 15.
    for (std::uint8_t i = 0; i < 8; ++i) {
        tmem[8 + i] = std::uint8_t(0x10 * (i + 1));
    }
    TexelCase nibble;
    nibble.name = "I4";
    nibble.rp.flags = FlagClipPositions | FlagTexel0 | FlagRawTMEM;
    nibble.tiles = {tmemTile(0, 4, 0, 8, 0, 0)};
    TexelCase rows;
    rows.name = "I8 odd row";
    rows.rp = nibble.rp;
    rows.tiles = {tmemTile(0, 4, 1, 8, 0, 0)};
    rows.uv = {0.0f, 1.0f};
    const auto result = expectModel({nibble, rows}, inputs, 8);
    const float i4Even = float(0xAA) / 255.0f;
    const float i4Odd = float(0x33) / 255.0f;
    EXPECT_NEAR(result[0][0].texel0.r, i4Even, 1e-4f);
    EXPECT_NEAR(result[0][0].texel0.a, i4Even, 1e-4f);
    EXPECT_NEAR(result[0][1].texel0.r, i4Odd, 1e-4f);
    // Offset 0 of the odd row comes from byte 4 of the line, offset 4 from byte 0.
    EXPECT_NEAR(result[1][0].texel0.r, float(0x50) / 255.0f, 1e-4f);
    EXPECT_NEAR(result[1][4].texel0.r, float(0x10) / 255.0f, 1e-4f);
}

// Clamp to the tile's extent, masks with and without mirroring, modes from the description or
// from the tile records, and the texture's texel mask and shift.
TEST_F(RasterTextureOnVulkan, ClampMirrorAndMaskMatchTheModel) {
    RasterInputs inputs;
    inputs.textures = {indexTexture(16, 16)};
    std::vector<TexelCase> cases;
    struct Modes {
        const char* name;
        std::uint32_t s;
        std::uint32_t t;
        std::int32_t masks;
        std::int32_t maskt;
        bool fromTile;
    };
    for (const Modes& m : std::initializer_list<Modes>{{"wrap mask 8", 0, 0, 8, 8, false},
                                                       {"mirror mask 8", 1, 1, 8, 8, false},
                                                       {"clamp", 2, 2, 0, 0, false},
                                                       {"clamp and mirror mask 4", 3, 3, 4, 4, false},
                                                       {"mirror S mask 4, clamp T", 1, 2, 4, 0, true},
                                                       {"no mask", 0, 0, 0, 0, true},
                                                       {"mirror without mask", 1, 1, 0, 0, false},
                                                       {"clamp S, wrap T mask 2", 2, 0, 0, 2, true}}) {
        TexelCase c;
        c.name = m.name;
        Tile tile = plainTile(0, 16, 16);
        tile.rdp.masks = m.masks;
        tile.rdp.maskt = m.maskt;
        // The tile spans texels 1 to 6 along S and 2 to 5 along T (quarter texels).
        tile.rdp.uls = 4.0f;
        tile.rdp.lrs = 24.0f;
        tile.rdp.ult = 8.0f;
        tile.rdp.lrt = 20.0f;
        tile.gpu.ulScale[0] = 0.0f;
        tile.gpu.ulScale[1] = 0.0f;
        if (m.fromTile) {
            tile.rdp.cms = std::int32_t(m.s);
            tile.rdp.cmt = std::int32_t(m.t);
            c.rp.flags = FlagClipPositions | FlagTexel0 | FlagTileModes;
        } else {
            c.rp.flags = FlagClipPositions | FlagTexel0 | texel0Modes(m.s, m.t);
        }
        c.tiles = {tile};
        // Texels -3 to 4 and 6 to 13: negative coordinates and beyond the mask; without a mask
        // or clamp along an axis, coordinates inside the texture.
        const bool boundS = m.masks != 0 || (m.s & 2) != 0;
        const bool boundT = m.maskt != 0 || (m.t & 2) != 0;
        c.uv = {boundS ? -3.0f : 1.0f, boundT ? 6.0f : 2.0f};
        cases.push_back(c);
    }
    // The texture's own texel mask and shift after the wrap.
    TexelCase shifted;
    shifted.name = "texel mask 3, shift 4";
    Tile tile = plainTile(0, 16, 16);
    tile.gpu.texelMask[0] = 3;
    tile.gpu.texelMask[1] = 3;
    tile.gpu.texelShift[0] = 4;
    tile.gpu.texelShift[1] = 8;
    shifted.rp.flags = FlagClipPositions | FlagTexel0;
    shifted.tiles = {tile};
    shifted.uv = {1.0f, 2.0f};
    cases.push_back(shifted);
    expectModel(cases, inputs, 4);
}

// A mask of 8 texels: mirrored, x = 9 reads texel 6 and x = -1 texel 0; not mirrored, texel 1
// and texel 7.
TEST_F(RasterTextureOnVulkan, MaskOfEightMapsNineAndMinusOne) {
    RasterInputs inputs;
    inputs.textures = {indexTexture(16, 16)};
    std::vector<TexelCase> cases;
    for (const bool mirror : {true, false}) {
        TexelCase c;
        c.name = mirror ? "mirrored" : "wrapped";
        Tile tile = plainTile(0, 16, 16);
        tile.rdp.masks = 8;
        c.rp.flags = FlagClipPositions | FlagTexel0 | texel0Modes(mirror ? 1 : 0, 0);
        c.tiles = {tile};
        // Pixel 0 reads x = -1, pixel 10 reads x = 9.
        c.uv = {-1.0f, 0.0f};
        cases.push_back(c);
    }
    const auto result = expectModel(cases, inputs, 8);
    const auto texelX = [](const ProbePixel& p) { return int(std::lround(p.texel0.r * 255.0f / 16.0f)); };
    EXPECT_EQ(texelX(result[0][0]), 0);
    EXPECT_EQ(texelX(result[1][0]), 7);
    // x = 9 lies past the block of 8; read it from a case starting at 2.
    cases[0].uv = {2.0f, 0.0f};
    cases[1].uv = {2.0f, 0.0f};
    const auto further = expectModel(cases, inputs, 8);
    EXPECT_EQ(texelX(further[0][7]), 6);
    EXPECT_EQ(texelX(further[1][7]), 1);
}

// Point, the renderer's bilinear, the RDP's three-point and average filters, at fractions on
// the 1/128 grid; the copy cycle filters nothing.
std::vector<TexelCase> filterCases(RasterInputs& inputs) {
    inputs.tmem = {randomTMEM(0x61B1u)};
    inputs.textures = {decodedTexture(inputs.tmem[0], {0, 3, 64, 0, 0, 0}, 16, 16)};
    std::vector<TexelCase> cases;
    struct Filter {
        const char* name;
        std::uint32_t omH;
        std::uint32_t flags;
    };
    for (const Filter& f : std::initializer_list<Filter>{{"point", 0, 0},
                                                         {"bilinear", 0, FlagBilinear},
                                                         {"three-point", OmHThreePoint, 0},
                                                         {"average", OmHAverage, 0},
                                                         {"three-point, copy cycle", OmHThreePoint | OmHCopy, 0},
                                                         {"bilinear over three-point", OmHThreePoint, FlagBilinear},
                                                         {"three-point raw", OmHThreePoint, FlagRawTMEM},
                                                         {"average raw", OmHAverage, FlagRawTMEM}}) {
        for (const bool centre : {false, true}) {
            TexelCase c;
            c.name = std::string(f.name) + (centre ? " at texel centres" : " at eighths");
            c.rp.omH = f.omH;
            c.rp.flags = FlagClipPositions | FlagTexel0 | f.flags;
            Tile tile = tmemTile(0, 0, 3, 64, 0, 0);
            if ((f.flags & FlagRawTMEM) == 0) {
                tile.gpu.flags = 0;
            }
            c.tiles = {tile};
            if (centre) {
                // f = (0.5, 0.5) everywhere, and one step of 1/128 beside it.
                c.uv = {0.5f, 0.5f + 1.0f / 128.0f};
                c.dx = {1.0f, 0.0f};
                c.dy = {0.0f, 1.0f - 1.0f / 128.0f};
            } else {
                c.uv = {0.25f, 1.625f};
                c.dx = {0.375f, 0.125f};
                c.dy = {0.25f, 0.875f};
            }
            cases.push_back(c);
        }
    }
    // Sixteen cases of 4 x 4 pixels.
    return cases;
}

TEST_F(RasterTextureOnVulkan, FiltersMatchTheModel) {
    RasterInputs inputs;
    const std::vector<TexelCase> cases = filterCases(inputs);
    expectModel(cases, inputs, 4);
}

// At f = (0.5, 0.5) three-point uses s1, s2 and s3 (f.x + f.y = 1), and the average mode all
// four texels.
TEST_F(RasterTextureOnVulkan, ThreePointAndAverageAtTheTexelCentre) {
    RasterInputs inputs;
    RasterTexture& texture = inputs.textures[0];
    texture.width = 2;
    texture.height = 2;
    // s0 (0, 0), s2 (1, 0), s1 (0, 1), s3 (1, 1).
    texture.texels = {0xFF000010u, 0xFF000030u, 0xFF000070u, 0xFF0000F0u};
    std::vector<TexelCase> cases;
    for (const std::uint32_t filter : {OmHThreePoint, OmHAverage}) {
        TexelCase c;
        c.name = filter == OmHAverage ? "average" : "three-point";
        c.rp.omH = filter;
        c.rp.flags = FlagClipPositions | FlagTexel0 | texel0Modes(2, 2);
        Tile tile = plainTile(0, 2, 2);
        tile.rdp.lrs = 4.0f;
        tile.rdp.lrt = 4.0f;
        c.tiles = {tile};
        c.uv = {0.5f, 0.5f};
        c.dx = {0.0f, 0.0f};
        c.dy = {0.0f, 0.0f};
        cases.push_back(c);
    }
    const auto result = expectModel(cases, inputs, 4);
    const float s0 = float(0x10) / 255.0f;
    const float s2 = float(0x30) / 255.0f;
    const float s1 = float(0x70) / 255.0f;
    const float s3 = float(0xF0) / 255.0f;
    EXPECT_NEAR(result[0][0].texel0.r, s3 + (s1 - s3) * 0.5f + (s2 - s3) * 0.5f, 1e-4f);
    EXPECT_NEAR(result[1][0].texel0.r, (s0 + s1 + s2 + s3) / 4.0f, 1e-4f);
}

// The level of detail: the tiles of texel 0 and texel 1 and the LOD fraction, for steps below,
// at and above one texel per pixel, with sharpen, detail, the primitive's minimum, a call with
// fewer tiles than the level asks, and the target-resolution flag.
TEST_F(RasterTextureOnVulkan, LevelOfDetailPicksTilesAndFraction) {
    RasterInputs inputs;
    // Tile i reads a texture of the single colour of level i.
    inputs.textures.clear();
    for (std::uint32_t i = 0; i < 6; ++i) {
        RasterTexture texture;
        const Color c = levelColor(i);
        texture.texels = {reference::floatToUint8(c.r) | (reference::floatToUint8(c.g) << 8) | (128u << 16) |
                          (255u << 24)};
        inputs.textures.push_back(texture);
    }
    inputs.framebuffer.resolutionScale[1] = 2.0f;
    struct LOD {
        const char* name;
        float step;
        std::uint32_t omH;
        std::uint32_t tiles;
        float primLOD;
        bool targetLOD;
        std::uint32_t tile0;
        std::uint32_t tile1;
        float fraction;
    };
    // Steps are per target pixel; the native step is twice that unless the level of detail is
    // computed at the target resolution.
    const std::initializer_list<LOD> table = {
        {"off", 1.5f, 0, 6, 0.0f, false, 0, 1, 1.0f},
        {"l 3", 1.5f, OmHTextureLOD, 6, 0.0f, false, 1, 2, 0.5f},
        {"l 1.5 at the target", 1.5f, OmHTextureLOD, 6, 0.0f, true, 0, 1, 0.5f},
        {"l 0.5", 0.25f, OmHTextureLOD, 6, 0.0f, false, 0, 1, 0.0f},
        {"l 0.5 sharpen", 0.25f, OmHTextureLOD | OmHSharpen, 6, 0.0f, false, 0, 1, -0.5f},
        {"l 0.5 detail", 0.25f, OmHTextureLOD | OmHDetail, 6, 0.0f, false, 1, 2, 0.5f},
        {"l 0.5 sharpen detail", 0.25f, OmHTextureLOD | OmHSharpen | OmHDetail, 6, 0.0f, false, 1, 2, 0.5f},
        {"l 0.5 detail, minimum 0.75", 0.25f, OmHTextureLOD | OmHDetail, 6, 0.75f, false, 1, 2, 0.75f},
        {"l 10", 5.0f, OmHTextureLOD, 6, 0.0f, false, 3, 4, 0.25f},
        {"l 10, three tiles", 5.0f, OmHTextureLOD, 3, 0.0f, false, 2, 2, 1.0f},
        {"l 10 detail, three tiles", 5.0f, OmHTextureLOD | OmHDetail, 3, 0.0f, false, 2, 2, 0.25f},
        {"l 40, six tiles", 20.0f, OmHTextureLOD, 6, 0.0f, false, 5, 5, 1.0f},
        {"zero step", 0.0f, OmHTextureLOD, 6, 0.0f, false, 0, 1, 0.0f},
    };
    std::vector<TexelCase> cases;
    for (const LOD& row : table) {
        TexelCase c;
        c.name = row.name;
        c.rp.omH = row.omH | OmHTwoCycle;
        c.rp.flags = FlagClipPositions | FlagTexel0 | FlagTexel1 | (row.targetLOD ? FlagTargetLOD : 0);
        c.rdp.primLOD[1] = row.primLOD;
        for (std::uint32_t i = 0; i < row.tiles; ++i) {
            c.tiles.push_back(plainTile(i, 1, 1));
            c.tiles.back().gpu.texelMask[0] = 0;
            c.tiles.back().gpu.texelMask[1] = 0;
        }
        // The tile after the last for the call without LOD, whose texel 1 reads tile 1.
        c.uv = {0.0f, 0.0f};
        c.dx = {row.step, 0.0f};
        c.dy = {0.0f, row.step};
        cases.push_back(c);
    }
    const auto result = expectModel(cases, inputs, 4);
    std::size_t i = 0;
    for (const LOD& row : table) {
        SCOPED_TRACE(row.name);
        const ProbePixel& pixel = result[i++][5];
        expectColor(toFloat4(pixel.texel0), levelColor(row.tile0), 1e-3f, "tile of texel 0", 1, 1);
        expectColor(toFloat4(pixel.texel1), levelColor(row.tile1), 1e-3f, "tile of texel 1", 1, 1);
        EXPECT_NEAR(pixel.lodFraction, row.fraction, 1e-3f);
    }
}

// Mip levels read by the program (sampler code 0): λ 2.25 mixes levels 2 and 3 by 0.25, with
// three levels both reads are level 2, and a zero step reads level 0 (log2 0 is -inf, whose
// fraction would be NaN).
TEST_F(RasterTextureOnVulkan, MipLevelsMixByLambda) {
    RasterInputs inputs;
    inputs.textures = {uniformLevels(64, 7), uniformLevels(64, 3)};
    const float step = std::exp2(2.5f);
    struct Mip {
        const char* name;
        std::uint32_t slot;
        std::uint32_t levels;
        float step;
        std::uint32_t code;
        Color expected;
    };
    const Color mixed = {levelColor(2).r * 0.75f + levelColor(3).r * 0.25f,
                         levelColor(2).g * 0.75f + levelColor(3).g * 0.25f, levelColor(2).b, 1.0f};
    const std::initializer_list<Mip> table = {
        {"lambda 2.25", 0, 7, step, 0, mixed},
        {"lambda 2.25, three levels", 1, 3, step, 0, levelColor(2)},
        {"zero step", 0, 7, 0.0f, 0, levelColor(0)},
        {"lambda 0.25",
         0,
         7,
         std::exp2(0.5f),
         0,
         {levelColor(0).r * 0.75f + levelColor(1).r * 0.25f, levelColor(0).g * 0.75f + levelColor(1).g * 0.25f,
          levelColor(0).b, 1.0f}},
    };
    std::vector<TexelCase> cases;
    for (const Mip& row : table) {
        TexelCase c;
        c.name = row.name;
        c.rp.flags = FlagClipPositions | FlagTexel0 | texel0Sampler(row.code);
        Tile tile = plainTile(row.slot, 64, 64);
        tile.gpu.flags = TileMipmaps;
        tile.gpu.textureDimensions[2] = float(row.levels);
        tile.rdp.masks = 64;
        tile.rdp.maskt = 64;
        c.tiles = {tile};
        c.uv = {8.0f, 8.0f};
        c.dx = {row.step, 0.0f};
        c.dy = {0.0f, row.step};
        cases.push_back(c);
    }
    const auto result = expectModel(cases, inputs, 4);
    std::size_t i = 0;
    for (const Mip& row : table) {
        SCOPED_TRACE(row.name);
        const ProbePixel& pixel = result[i++][5];
        expectColor(toFloat4(pixel.texel0), row.expected, Tolerance, "texel 0", 1, 1);
    }
}

// Cached textures read through the samplers of the native sampler codes: the nearest samplers
// at level 0, and the linear samplers when the tile has mip levels. Lavapipe filters a sampled
// read from a dynamically indexed texture array beyond what the sampler asks (a nearest read at
// a texel centre comes back blended with its neighbours, and explicit gradients pick other
// levels), so on this device the cases hold single-colour textures, which any filter and level
// returns unchanged: they show that each code reads its texture through the sampler path.
TEST_F(RasterTextureOnVulkan, NativeSamplersReadTheirTexture) {
    RasterInputs inputs;
    inputs.textures.clear();
    for (std::uint32_t i = 0; i < 3; ++i) {
        RasterTexture texture;
        texture.width = 8;
        texture.height = 8;
        texture.texels.assign(64, 0xFF000000u | ((40 + 60 * i) << 16) | ((200 - 50 * i) << 8) | (20 + 70 * i));
        if (i == 2) {
            texture.mips = {std::vector<std::uint32_t>(16, texture.texels[0]),
                            std::vector<std::uint32_t>(4, texture.texels[0]),
                            std::vector<std::uint32_t>(1, texture.texels[0])};
        }
        inputs.textures.push_back(texture);
    }
    std::vector<TexelCase> cases;
    // Lavapipe compiles a sampling function per sampler it meets this way, so the cases take a
    // few codes of each filter.
    for (const std::uint32_t code : {1u, 5u, 8u, 10u}) {
        TexelCase c;
        c.name = "nearest, code " + std::to_string(code);
        c.rp.flags = FlagClipPositions | FlagTexel0 | texel0Sampler(code);
        c.tiles = {plainTile(code % 2, 8, 8)};
        c.uv = {-5.0f, 6.0f};
        c.dx = {3.0f, 0.0f};
        c.dy = {0.0f, -3.0f};
        cases.push_back(c);
    }
    for (const std::uint32_t code : {2u, 9u}) {
        TexelCase c;
        c.name = "linear with levels, code " + std::to_string(code);
        c.rp.flags = FlagClipPositions | FlagTexel0 | texel0Sampler(code);
        Tile tile = plainTile(2, 8, 8);
        tile.gpu.flags = TileMipmaps;
        tile.gpu.textureDimensions[2] = 4.0f;
        c.tiles = {tile};
        c.uv = {-1.25f, 6.75f};
        c.dx = {code * 0.5f, 0.0f};
        c.dy = {0.0f, code * 0.5f};
        cases.push_back(c);
    }
    expectModel(cases, inputs, 4);
}

// The tile flags and the coordinate: alpha from coverage at 8 and 16 bits per channel,
// high-resolution coordinates (not rounded to 1/128, rounded to 1/8 unfiltered), the half-texel
// shift, raw TMEM only with the description's flag, the halved coordinate of raw rectangles
// without perspective, shifts, scales and the tile's upper-left corner, and texel 1 of a
// one-cycle call (texel 0's tile, one texel on for RSP vertices).
std::vector<TexelCase> tileFlagCases(RasterInputs& inputs) {
    inputs.tmem = {randomTMEM(0x61B3u)};
    inputs.textures = {decodedTexture(inputs.tmem[0], {0, 3, 64, 0, 0, 0}, 16, 16)};
    std::vector<TexelCase> cases;
    const auto add = [&](const std::string& name, std::uint32_t omH, std::uint32_t flags, std::uint32_t tileFlags,
                         std::array<float, 2> uv, std::array<float, 2> dx, std::array<float, 2> dy) {
        TexelCase c;
        c.name = name;
        c.rp.omH = omH;
        c.rp.flags = FlagTexel0 | flags;
        Tile tile = tmemTile(0, 0, 3, 64, 0, 0);
        tile.gpu.flags = tileFlags;
        tile.rdp.masks = 16;
        tile.rdp.maskt = 16;
        c.tiles = {tile};
        c.uv = uv;
        c.dx = dx;
        c.dy = dy;
        cases.push_back(c);
        return &cases.back();
    };
    const std::array<float, 2> right = {1.0f, 0.0f};
    const std::array<float, 2> down = {0.0f, 1.0f};
    add("alpha from coverage", 0, FlagClipPositions, TileAlphaFromCoverage, {0, 0}, right, down);
    add("alpha from coverage, 16 bits", 0, FlagClipPositions | FlagHDR, TileAlphaFromCoverage, {0, 0}, right, down);
    add("alpha from coverage, raw", 0, FlagClipPositions | FlagRawTMEM, TileAlphaFromCoverage | TileRawTMEM, {2, 3},
        right, down);
    // Eighths of 2.4, 7.6, 12.8, 18 and 6.4, 13.6, 20.8, 28: none near a half.
    add("high resolution, point", 0, FlagClipPositions, TileHighResolution, {0.3f, 0.8f}, {0.65f, 0.0f}, {0.0f, 0.9f});
    add("high resolution, three-point", OmHThreePoint, FlagClipPositions, TileHighResolution, {0.3f, 0.8f},
        {0.65f, 0.0f}, {0.0f, 0.9f});
    add("half-texel shift", OmHThreePoint, FlagClipPositions, TileHalfTexel, {0.25f, 0.75f}, {0.5f, 0.0f},
        {0.0f, 0.375f});
    add("raw flag without the description's", 0, FlagClipPositions, TileRawTMEM, {1, 1}, right, down);
    add("raw rectangle without perspective", 0, 0, 0, {2, 4}, {2, 0}, {0, 2});
    add("raw rectangle with perspective", OmHPerspective, 0, 0, {2, 4}, right, down);
    TexelCase* scaled =
        add("shift, scale and corner", OmHThreePoint, FlagClipPositions, 0, {1.0f, 2.0f}, {0.5f, 0.0f}, {0.0f, 0.25f});
    scaled->tiles[0].rdp.shifts = 2.0f;
    scaled->tiles[0].rdp.shiftt = 0.5f;
    scaled->tiles[0].gpu.tcScale[0] = 1.5f;
    scaled->tiles[0].gpu.tcScale[1] = 2.0f;
    scaled->tiles[0].rdp.uls = 6.0f;
    scaled->tiles[0].rdp.ult = 3.0f;
    scaled->tiles[0].gpu.ulScale[0] = 1.0f;
    scaled->tiles[0].gpu.ulScale[1] = 2.0f;
    add("one-cycle texel 1, RSP vertices", 0, FlagClipPositions | FlagTexel1 | texel0Modes(0, 0), 0, {0, 0}, right,
        down);
    add("one-cycle texel 1, raw rectangle", OmHPerspective, FlagTexel1, 0, {0, 0}, right, down);
    // Two-cycle texel 1 on the next tile, with its own modes from the description.
    TexelCase* twoCycle = add("two-cycle texel 1", OmHTwoCycle,
                              FlagClipPositions | FlagTexel1 | (2u << 13) | (1u << 15), 0, {-2, -3}, right, down);
    Tile second = plainTile(0, 16, 16);
    second.rdp.masks = 4;
    second.rdp.maskt = 4;
    second.rdp.lrs = 8.0f;
    twoCycle->tiles.push_back(second);
    return cases;
}

TEST_F(RasterTextureOnVulkan, TileFlagsAndCoordinatesMatchTheModel) {
    RasterInputs inputs;
    const std::vector<TexelCase> cases = tileFlagCases(inputs);
    expectModel(cases, inputs, 4);
}

// The texture stage inside the whole program: the ubershader with the combiner passing each
// texel and its alpha through equals the program's model, for the formats and palettes, the
// filters and the tile flags and coordinates (raw rectangles converted from native pixels by
// the vertex program).
TEST_F(RasterTextureOnVulkan, TexelsThroughTheUbershaderMatchTheProgramModel) {
    std::vector<std::vector<TexelCase>> batches;
    std::vector<RasterInputs> batchInputs;
    formatCases(false, batches, batchInputs);
    for (std::size_t i = 0; i < batches.size(); i += 3) {
        expectUberModel(batches[i], batchInputs[i], 8);
    }
    RasterInputs filterInputs;
    expectUberModel(filterCases(filterInputs), filterInputs, 4);
    RasterInputs flagInputs;
    expectUberModel(tileFlagCases(flagInputs), flagInputs, 4);
}

} // namespace raster_texture_vulkan
} // namespace
