// The texture and screen shaders on the test machine's Vulkan device under the validation
// layer, each pipeline made on a layout of its record's descriptor-set classes; what they
// write is read back and held against the reference functions.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "builtin_shader_fixture.h"
#include "shaders/IdleCS.h"
#include "shaders/TextureCopyPS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_records.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;

class ImageShadersOnVulkan : public VulkanTest {};

// The copy at the target's size reads every texel at its own position: the fullscreen
// triangle puts texture coordinate (0, 0) at the target's top-left corner, and coordinates
// truncate.
TEST_F(ImageShadersOnVulkan, TextureCopyAtTargetSizeReadsEachTexelInPlace) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Width = 13;
    constexpr std::uint32_t Height = 7;
    std::vector<std::uint32_t> texels(Width * Height);
    for (std::uint32_t i = 0; i < texels.size(); ++i) {
        texels[i] = 0xFF000000u | (i * 0x010305u);
    }
    const RenderTextureDesc inputDesc = textureDesc2D(Width, Height, RenderFormat::R8G8B8A8_UNORM);
    const auto input = gpu.createTexture(inputDesc, RenderTextureLayout::SHADER_READ, texels.data());
    const RenderTextureDesc targetDesc =
        textureDesc2D(Width, Height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    const auto target = gpu.createTexture(targetDesc, RenderTextureLayout::COLOR_WRITE);

    TextureInputSet set(&gpu.device());
    set.descriptorSet->setTexture(set.gInput, input.get(), RenderTextureLayout::SHADER_READ, nullptr);
    const auto layout = gpu.createLayout({&set}, sizeof(TextureCopyCB), RenderShaderStageFlag::PIXEL);
    const auto pipeline = gpu.createFullscreenPipeline(*layout, VAELO_PIXEL_SHADER(TextureCopyPS));
    TextureCopyCB constants;
    constants.uvScale[0] = Width;
    constants.uvScale[1] = Height;
    gpu.draw(*pipeline, *layout, {&set}, &constants, DrawTarget(target.get(), Width, Height));

    const TexturePixels pixels = gpu.read(*target, targetDesc);
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            EXPECT_EQ(pixels.word(x, y), texels[y * Width + x]) << x << ", " << y;
        }
    }
}

TEST_F(ImageShadersOnVulkan, IdleShaderRuns) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    const auto layout = gpu.createLayout({});
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(IdleCS));
    gpu.dispatch(*pipeline, *layout, {}, nullptr, 1);
}

} // namespace
