// The framebuffer conversion shaders on the test machine's Vulkan device under the validation
// layer: RDRAM pixels into change images and back, the change drawing, reinterpretation and the
// render-target copies through the 16-bit depth word, each against the reference functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "builtin_shader_fixture.h"
#include "builtin_shader_reference.h"
#include "shaders/FbChangesClearCS.h"
#include "shaders/FbChangesCompareCS.h"
#include "shaders/FbChangesCopyCS.h"
#include "shaders/FbChangesDrawColorPS.h"
#include "shaders/FbChangesDrawDepthPS.h"
#include "shaders/FbReinterpretCS.h"
#include "shaders/FbWriteColorCS.h"
#include "shaders/FbWriteDepthCS.h"
#include "shaders/FbWriteDepthMSCS.h"
#include "shaders/RtCopyColorToDepthMS2PS.h"
#include "shaders/RtCopyColorToDepthMS4PS.h"
#include "shaders/RtCopyColorToDepthMS8PS.h"
#include "shaders/RtCopyColorToDepthPS.h"
#include "shaders/RtCopyDepthToColorMS2PS.h"
#include "shaders/RtCopyDepthToColorMS4PS.h"
#include "shaders/RtCopyDepthToColorMS8PS.h"
#include "shaders/RtCopyDepthToColorPS.h"
#include "vaelo/descriptor_sets.h"
#include "vaelo/shader_records.h"

namespace {

using namespace Vaelo;
using namespace Vaelo::testing;
using reference::Color;

// Near 1.0 a float's neighbours are about 6e-8 apart, so this allows a few rounding steps. It is
// far below one step of a 16-bit channel (1/65535, about 1.5e-5), so a result that is off by a
// single unit still fails.
constexpr float FloatTolerance = 1e-6f;
// Its four bytes are equal, so it reads the same in either byte order. Its upper half is not zero,
// so an 8- or 16-bit pixel in the low bits of a word cannot be mistaken for it.
constexpr std::uint32_t Sentinel = 0x5A5A5A5Au;

// Inputs are only read through a typed view. Outputs also need storage and unordered access
// because compute shaders write them, and the counter has no typed view because it is bound as a
// structured buffer.
constexpr RenderBufferFlags InputBufferFlags = RenderBufferFlag::FORMATTED;
constexpr RenderBufferFlags OutputBufferFlags =
    RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
constexpr RenderBufferFlags CounterBufferFlags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;

// A buffer of 32-bit pixels as the shaders see RDRAM: a formatted view of 32-bit words.
struct PixelBuffer {
    // Declared before the view on purpose: members are built in this order and destroyed in
    // reverse, so the view is made from a live buffer and goes away before it.
    std::unique_ptr<RenderBuffer> buffer;
    std::unique_ptr<RenderBufferFormattedView> view;
    // In bytes, not words, because bind() passes it on as the bound range.
    std::uint64_t size = 0;

    PixelBuffer(BuiltinShaderGpu& gpu, const std::vector<std::uint32_t>& words, RenderBufferFlags flags)
        : buffer(gpu.createBuffer(words, flags)), view(buffer->createBufferFormattedView(RenderFormat::R32_UINT)),
          size(words.size() * sizeof(std::uint32_t)) {}

    // The set is given raw pointers, so this object has to outlive each dispatch that uses the
    // set. The index is the set's own binding member, such as gNewInput. The null argument is the
    // structured view, which a typed buffer does not have.
    void bind(RenderDescriptorSetBase& set, std::uint32_t index) const {
        set.descriptorSet->setBuffer(index, buffer.get(), size, nullptr, view.get());
    }
};

// The change shaders' images, each filled with a sentinel that only the shader's writes replace.
struct ChangeImages {
    // Larger than the 16 by 8 rectangle that the comparing test writes at (3, 2). That rectangle
    // ends before column 19 and row 10, which leaves untouched pixels on all four sides to check.
    static constexpr std::uint32_t Width = 32;
    static constexpr std::uint32_t Height = 16;
    // The descriptions are kept as members because reading an image back needs the same
    // description it was created with.
    RenderTextureDesc colorDesc = textureDesc2D(Width, Height, RenderFormat::R8G8B8A8_UNORM, StorageTextureFlags);
    RenderTextureDesc depthDesc = textureDesc2D(Width, Height, RenderFormat::R32_FLOAT, StorageTextureFlags);
    RenderTextureDesc booleanDesc = textureDesc2D(Width, Height, RenderFormat::R8_UINT, StorageTextureFlags);
    std::unique_ptr<RenderTexture> color;
    std::unique_ptr<RenderTexture> depth;
    std::unique_ptr<RenderTexture> boolean;
    // Refers to the three images through raw pointers, so the images and the set are kept together
    // and share one lifetime.
    FramebufferChangeOutputSet set;

    explicit ChangeImages(BuiltinShaderGpu& gpu) : set(&gpu.device()) {
        const std::vector<std::uint32_t> words(Width * Height, Sentinel);
        // 0.25 is exact in a float, so an untouched depth can be compared for equality and not
        // just within a tolerance.
        const std::vector<float> depths(Width * Height, 0.25f);
        // 7 is neither of the two marks the shader writes. A pixel the shader marked unchanged (0)
        // can therefore be told from one it never reached (7).
        const std::vector<std::uint8_t> booleans(Width * Height, 7);
        color = gpu.createTexture(colorDesc, RenderTextureLayout::GENERAL, words.data());
        depth = gpu.createTexture(depthDesc, RenderTextureLayout::GENERAL, depths.data());
        boolean = gpu.createTexture(booleanDesc, RenderTextureLayout::GENERAL, booleans.data());
        set.descriptorSet->setTexture(set.gOutputChangeColor, color.get(), RenderTextureLayout::GENERAL, nullptr);
        set.descriptorSet->setTexture(set.gOutputChangeDepth, depth.get(), RenderTextureLayout::GENERAL, nullptr);
        set.descriptorSet->setTexture(set.gOutputChangeBoolean, boolean.get(), RenderTextureLayout::GENERAL, nullptr);
    }
};

// Fills only the rectangle and the pixel format. The dither and HDR fields are not set here; the
// colour writer's test assigns them afterwards. The fmt and siz codes select the conversion: fmt 5
// with siz 2 is the 16-bit depth word, and a pixel has 4 << siz bits.
FbCommonCB fbCommon(std::uint32_t offsetX, std::uint32_t offsetY, std::uint32_t width, std::uint32_t height,
                    std::uint32_t fmt, std::uint32_t siz) {
    FbCommonCB constants;
    constants.offset[0] = offsetX;
    constants.offset[1] = offsetY;
    constants.resolution[0] = width;
    constants.resolution[1] = height;
    constants.fmt = fmt;
    constants.siz = siz;
    return constants;
}

class FramebufferConversionOnVulkan : public VulkanTest {};

// Needs no device. It pins the two ends of the reference depth functions, which the shader tests
// below rely on for their expected values. The largest word with its low two bits clear is 0x3FFF
// << 2 = 0xFFFC.
TEST(FramebufferConversionReference, DepthWordEnds) {
    EXPECT_EQ(reference::floatToDepth16(1.0f), 0xFFFCu);
    EXPECT_EQ(reference::depth16ToFloat(0xFFFC), 1.0f);
    EXPECT_EQ(reference::floatToDepth16(0.0f), 0u);
    EXPECT_EQ(reference::depth16ToFloat(0), 0.0f);
}

// Every depth word with slope 0 becomes a depth through the copying change shader and the same
// word again through the depth writer: 1.0 is 0xFFFC and 0.0 is 0.
TEST_F(FramebufferConversionOnVulkan, EveryDepthWordDecodesAndEncodesToItself) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    // 128 * 128 = 16384 = 2^14, which gives one pixel for each value of the word's upper 14 bits.
    // Being a multiple of 8, it also divides evenly into the shaders' groups.
    constexpr std::uint32_t Side = 128;
    std::vector<std::uint32_t> rdram(Side * Side);
    for (std::uint32_t i = 0; i < rdram.size(); ++i) {
        // The shift leaves the two slope bits at 0, and the swap puts the word into RDRAM byte
        // order, as the shader expects to find it. The second argument is the siz code, 2 for 16
        // bits.
        rdram[i] = reference::endianSwap(i << 2, 2);
    }
    const PixelBuffer input(gpu, rdram, InputBufferFlags);
    // Bound only because the input set has a slot for it; this test never reads the count.
    const auto counter = gpu.createBuffer(4, CounterBufferFlags);
    FramebufferChangeInputSet inputSet(&gpu.device());
    // Both inputs are the same buffer, so no pixel differs between them. The depths checked below
    // can only appear if the copying form writes pixels without asking whether they changed.
    input.bind(inputSet, inputSet.gNewInput);
    input.bind(inputSet, inputSet.gCurInput);
    const RenderBufferStructuredView counterView = {4, 0};
    inputSet.descriptorSet->setBuffer(inputSet.gOutputCount, counter.get(), 4, &counterView, nullptr);
    const RenderTextureDesc depthDesc = textureDesc2D(Side, Side, RenderFormat::R32_FLOAT, StorageTextureFlags);
    const RenderTextureDesc otherDesc = textureDesc2D(Side, Side, RenderFormat::R8G8B8A8_UNORM, StorageTextureFlags);
    const auto depth = gpu.createTexture(depthDesc, RenderTextureLayout::GENERAL);
    // The colour and boolean images fill the remaining slots of the output set. Only the depth
    // image is read back here.
    const auto color = gpu.createTexture(otherDesc, RenderTextureLayout::GENERAL);
    const auto boolean = gpu.createTexture(textureDesc2D(Side, Side, RenderFormat::R8_UINT, StorageTextureFlags),
                                           RenderTextureLayout::GENERAL);
    FramebufferChangeOutputSet outputSet(&gpu.device());
    outputSet.descriptorSet->setTexture(outputSet.gOutputChangeColor, color.get(), RenderTextureLayout::GENERAL,
                                        nullptr);
    outputSet.descriptorSet->setTexture(outputSet.gOutputChangeDepth, depth.get(), RenderTextureLayout::GENERAL,
                                        nullptr);
    outputSet.descriptorSet->setTexture(outputSet.gOutputChangeBoolean, boolean.get(), RenderTextureLayout::GENERAL,
                                        nullptr);
    // The sets are listed in the same order here and in the dispatch below. The two lists have to
    // be changed together.
    const auto changeLayout = gpu.createLayout({&inputSet, &outputSet}, sizeof(FbCommonCB));
    const auto copy = gpu.createComputePipeline(*changeLayout, VAELO_COMPUTE_SHADER(FbChangesCopyCS));
    const FbCommonCB constants = fbCommon(0, 0, Side, Side, 5, 2);
    // One group covers 8 by 8 pixels, so 128 / 8 = 16 groups are needed in each direction.
    gpu.dispatch(*copy, *changeLayout, {&inputSet, &outputSet}, &constants, Side / 8, Side / 8);

    const TexturePixels depths = gpu.read(*depth, depthDesc);
    for (std::uint32_t i = 0; i < rdram.size(); ++i) {
        // Pixels run row by row, so word i lies at (i % Side, i / Side). The tolerance scales with
        // the depth: at 0.5 it is 5e-7, which keeps small depths from passing too easily. The 1e-3
        // floor leaves 1e-9 at depth 0, where a purely relative tolerance would be zero.
        const float expected = reference::depth16ToFloat(i << 2);
        ASSERT_NEAR(depths.depth(i % Side, i / Side), expected, FloatTolerance * std::max(expected, 1e-3f))
            << "word " << (i << 2);
    }
    // The two ends must be exact, which the tolerance above would not show. The last pixel is word
    // 16383 << 2 = 0xFFFC and the first is word 0.
    EXPECT_EQ(depths.depth(Side - 1, Side - 1), 1.0f);
    EXPECT_EQ(depths.depth(0, 0), 0.0f);

    // The depth image just produced becomes the writer's input. It was written in the general
    // layout, while the writer's set names the shader-read layout, so the transition has to come
    // before the dispatch.
    gpu.transition(*depth, RenderTextureLayout::SHADER_READ);
    // The input words fit in 16 bits and the sentinel does not, so a word the writer skips cannot
    // compare equal by accident.
    const PixelBuffer output(gpu, std::vector<std::uint32_t>(rdram.size(), Sentinel), OutputBufferFlags);
    FramebufferWriteOutputSet writeOutput(&gpu.device());
    output.bind(writeOutput, writeOutput.gOutput);
    FramebufferWriteInputSet writeInput(&gpu.device());
    writeInput.descriptorSet->setTexture(writeInput.gInput, depth.get(), RenderTextureLayout::SHADER_READ, nullptr);
    const auto writeLayout = gpu.createLayout({&writeOutput, &writeInput}, sizeof(FbCommonCB));
    const auto write = gpu.createComputePipeline(*writeLayout, VAELO_COMPUTE_SHADER(FbWriteDepthCS));
    gpu.dispatch(*write, *writeLayout, {&writeOutput, &writeInput}, &constants, Side / 8, Side / 8);
    // Comparing whole words covers the encoding, the byte order and the position of each pixel,
    // and shows that the upper half of each word is written as zero.
    EXPECT_EQ(gpu.readElements<std::uint32_t>(*output.buffer, rdram.size()), rdram);
}

// The comparing form over an image with a known set of changes, written at an offset: the
// counter equals the changes, booleans are exact, changed pixels hold the converted value and
// unchanged ones keep what was there; a depth image writes only the depth change image.
TEST_F(FramebufferConversionOnVulkan, CompareFormMarksAndCountsOnlyChangedPixels) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Width = 16;
    constexpr std::uint32_t Height = 8;
    // The two offsets differ and neither is a multiple of 8, so swapped axes, or an offset applied
    // per group instead of per pixel, would show up.
    constexpr std::uint32_t OffsetX = 3;
    constexpr std::uint32_t OffsetY = 2;
    struct Case {
        std::uint32_t fmt;
        std::uint32_t siz;
    };
    // In order: 16-bit colour, 32-bit colour, 8-bit pixels and the depth word. Only the last, with
    // fmt 5, should reach the depth change image.
    for (const Case& test : {Case{0, 2}, Case{0, 3}, Case{4, 1}, Case{5, 2}}) {
        SCOPED_TRACE(::testing::Message() << "fmt " << test.fmt << " siz " << test.siz);
        // Pixels of 8 and 16 bits lie in the low bits of their words.
        const std::uint32_t bits = 4u << test.siz;
        std::vector<std::uint32_t> current = randomWords(Width * Height, 100 + test.fmt + test.siz);
        for (std::uint32_t& word : current) {
            // Clears the bits above the pixel; for 16 bits the mask is 0xFFFF. 32 bits is handled
            // apart because shifting a 32-bit value by 32 is undefined in C++.
            word &= bits == 32 ? ~0u : (1u << bits) - 1;
        }
        std::vector<std::uint32_t> next = current;
        const std::vector<std::uint32_t> noise = randomWords(Width * Height, 200 + test.fmt);
        std::uint32_t changes = 0;
        for (std::uint32_t i = 0; i < next.size(); ++i) {
            // About a third of the pixels get exactly one flipped bit, chosen within the pixel's
            // width. Flipping a bit always changes the word, so the running count is exact. For
            // example, noise 0x600 is 1536, divisible by 3, and 0x600 >> 8 = 6 flips bit 6.
            if (noise[i] % 3 == 0) {
                next[i] ^= 1u << ((noise[i] >> 8) % bits);
                ++changes;
            }
        }
        const PixelBuffer newInput(gpu, next, InputBufferFlags);
        const PixelBuffer curInput(gpu, current, InputBufferFlags);
        // Starts at a value other than zero so that the clearing shader is tested as well: if it
        // did nothing, the final count would not match the number of changes.
        const auto counter = gpu.createBuffer(std::vector<std::uint32_t>{1234}, CounterBufferFlags);
        const RenderBufferStructuredView counterView = {4, 0};
        FramebufferChangeInputSet inputSet(&gpu.device());
        newInput.bind(inputSet, inputSet.gNewInput);
        curInput.bind(inputSet, inputSet.gCurInput);
        inputSet.descriptorSet->setBuffer(inputSet.gOutputCount, counter.get(), 4, &counterView, nullptr);
        // The same counter is bound a second time, in the set the clearing shader uses, so both
        // shaders work on one buffer.
        FramebufferChangeCountSet countSet(&gpu.device());
        countSet.descriptorSet->setBuffer(countSet.gOutputCount, counter.get(), 4, &counterView, nullptr);
        // Created anew for each case, because the checks on untouched pixels need the fill values
        // back.
        ChangeImages images(gpu);

        const auto clearLayout = gpu.createLayout({&countSet});
        const auto clear = gpu.createComputePipeline(*clearLayout, VAELO_COMPUTE_SHADER(FbChangesClearCS));
        const auto layout = gpu.createLayout({&inputSet, &images.set}, sizeof(FbCommonCB));
        const auto compare = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(FbChangesCompareCS));
        const FbCommonCB constants = fbCommon(OffsetX, OffsetY, Width, Height, test.fmt, test.siz);
        // The clear has to run before the comparison, which adds its changes to whatever the
        // counter holds. A single group is enough for one word, and the layout has no constants,
        // hence the null.
        gpu.dispatch(*clear, *clearLayout, {&countSet}, nullptr, 1);
        gpu.dispatch(*compare, *layout, {&inputSet, &images.set}, &constants, Width / 8, Height / 8);

        EXPECT_EQ(gpu.readElements<std::uint32_t>(*counter, 1), std::vector<std::uint32_t>{changes});
        const TexturePixels booleans = gpu.read(*images.boolean, images.booleanDesc);
        const TexturePixels colors = gpu.read(*images.color, images.colorDesc);
        const TexturePixels depths = gpu.read(*images.depth, images.depthDesc);
        for (std::uint32_t y = 0; y < ChangeImages::Height; ++y) {
            for (std::uint32_t x = 0; x < ChangeImages::Width; ++x) {
                const bool inside = x >= OffsetX && x < OffsetX + Width && y >= OffsetY && y < OffsetY + Height;
                // Outside the rectangle the unsigned subtraction can wrap around to a huge number.
                // The next line tests `inside` first, so such an index is never used. Inside, (3,
                // 2) gives 0 and (4, 3) gives 1 * 16 + 1 = 17.
                const std::uint32_t index = (y - OffsetY) * Width + (x - OffsetX);
                const bool changed = inside && next[index] != current[index];
                const std::uint8_t marked = booleans.bytes[y * ChangeImages::Width + x];
                // Three outcomes: 1 for a changed pixel, 0 for an unchanged one in the rectangle,
                // and the fill value 7 outside it. The shader therefore has to write a mark for
                // unchanged pixels too.
                EXPECT_EQ(marked, inside ? (changed ? 1 : 0) : 7) << x << ", " << y;
                // The inputs are in RDRAM byte order, so the word is swapped back before the
                // reference decodes it. The 0 for unchanged pixels is a placeholder that no check
                // reads.
                const std::uint32_t value = changed ? reference::endianSwap(next[index], test.siz) : 0;
                if (changed && test.fmt != 5) {
                    expectColor(texelAt(colors, RenderFormat::R8G8B8A8_UNORM, x, y),
                                reference::pixelToColor(value, test.siz, test.fmt), FloatTolerance, "change", x, y);
                } else {
                    // Reached for unchanged pixels, for pixels outside the rectangle and, in the
                    // depth case, for the changed ones as well: a depth image must leave the
                    // colour image alone.
                    EXPECT_EQ(colors.word(x, y), Sentinel) << x << ", " << y;
                }
                if (changed && test.fmt == 5) {
                    EXPECT_NEAR(depths.depth(x, y), reference::depth16ToFloat(value), FloatTolerance) << x << ", " << y;
                } else {
                    EXPECT_EQ(depths.depth(x, y), 0.25f) << x << ", " << y;
                }
            }
        }
    }
}

// The colour writer packs, dithers and byte-swaps every size, with 8- and 16-bit targets; the
// coverage bit of a 5-5-5-1 pixel is bit 2 of the alpha in the target's own units.
TEST_F(FramebufferConversionOnVulkan, ColorWriterPacksDithersAndSwaps) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Width = 16;
    constexpr std::uint32_t Height = 8;
    constexpr std::uint32_t OffsetX = 2;
    constexpr std::uint32_t OffsetY = 1;
    // The texture ends exactly where the offset rectangle ends, so the last row and column of
    // pixels written come from the texture's edge.
    constexpr std::uint32_t TextureWidth = Width + OffsetX;
    constexpr std::uint32_t TextureHeight = Height + OffsetY;
    // Output rows are Width words apart, not TextureWidth. The first pixel, (2, 1), lands in word
    // 1 * 16 + 2 = 18 and the last, (17, 8), in word 8 * 16 + 17 = 145. The buffer has 9 * 16 + 18
    // = 162 words, so there are sentinels before and after the written range.
    constexpr std::uint32_t OutputCount = TextureHeight * Width + TextureWidth;
    struct Case {
        std::uint32_t fmt;
        std::uint32_t siz;
        std::uint32_t ditherPattern;
    };
    std::vector<Case> cases;
    // The dither patterns are run with the 16-bit format. The other formats follow with pattern 0;
    // among them, sizes 0 and 4 lie outside the 8-, 16- and 32-bit pixels, and what they should
    // write is again taken from the reference.
    for (std::uint32_t pattern = 0; pattern <= 3; ++pattern) {
        cases.push_back({0, 2, pattern});
    }
    for (const Case& other :
         {Case{0, 3, 0}, Case{4, 1, 0}, Case{2, 1, 0}, Case{3, 1, 0}, Case{0, 0, 0}, Case{0, 4, 0}}) {
        cases.push_back(other);
    }
    // The flag chooses both the texture format and the shader's usesHDR constant. The two must
    // agree, because the alpha units and the packing depend on the target's precision.
    for (const bool usesHDR : {false, true}) {
        const RenderFormat format = usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        const std::uint32_t texelSize = usesHDR ? 8 : 4;
        std::vector<std::uint8_t> texels = randomBytes(TextureWidth * TextureHeight * texelSize, usesHDR ? 3 : 4);
        // Alpha of 4 units at the first written pixel, 3 at the second.
        const auto setAlpha = [&](std::uint32_t x, std::uint32_t y, std::uint16_t alpha) {
            std::uint8_t* texel = texels.data() + (y * TextureWidth + x) * texelSize;
            if (usesHDR) {
                // Alpha is the fourth channel: byte 6 of a texel with 16-bit channels, byte 3 of
                // one with 8-bit channels. The copy avoids an access to a 16-bit value through a
                // byte pointer.
                std::memcpy(texel + 6, &alpha, 2);
            } else {
                texel[3] = std::uint8_t(alpha);
            }
        };
        // 4 is binary 100, with bit 2 set; 3 is binary 011, without it. They sit just either side
        // of the coverage limit. Both have to be written before the texture is created from these
        // bytes.
        setAlpha(OffsetX, OffsetY, 4);
        setAlpha(OffsetX + 1, OffsetY, 3);
        // Decodes the same bytes that were uploaded, so the reference starts from the colour the
        // shader loads.
        const auto colorAt = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* texel = texels.data() + (y * TextureWidth + x) * texelSize;
            if (usesHDR) {
                std::uint64_t value = 0;
                std::memcpy(&value, texel, 8);
                return unorm16Color(value);
            }
            std::uint32_t value = 0;
            std::memcpy(&value, texel, 4);
            return unorm8Color(value);
        };
        const auto input = gpu.createTexture(textureDesc2D(TextureWidth, TextureHeight, format),
                                             RenderTextureLayout::SHADER_READ, texels.data());
        FramebufferWriteInputSet inputSet(&gpu.device());
        inputSet.descriptorSet->setTexture(inputSet.gInput, input.get(), RenderTextureLayout::SHADER_READ, nullptr);

        for (const Case& test : cases) {
            SCOPED_TRACE(::testing::Message() << "fmt " << test.fmt << " siz " << test.siz << " dither "
                                              << test.ditherPattern << " HDR " << usesHDR);
            // A new sentinel buffer for each case, so that a word left over from the previous
            // format cannot hide a missing write.
            const PixelBuffer output(gpu, std::vector<std::uint32_t>(OutputCount, Sentinel), OutputBufferFlags);
            FramebufferWriteOutputSet outputSet(&gpu.device());
            output.bind(outputSet, outputSet.gOutput);
            const auto layout = gpu.createLayout({&outputSet, &inputSet}, sizeof(FbCommonCB));
            const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(FbWriteColorCS));
            FbCommonCB constants = fbCommon(OffsetX, OffsetY, Width, Height, test.fmt, test.siz);
            constants.ditherPattern = test.ditherPattern;
            // Any fixed seed will do, as long as the reference below uses the same one; it makes
            // the noise pattern repeatable.
            constants.ditherRandomSeed = 0x1234567;
            constants.usesHDR = usesHDR ? 1 : 0;
            gpu.dispatch(*pipeline, *layout, {&outputSet, &inputSet}, &constants, Width / 8, Height / 8);

            std::vector<std::uint32_t> expected(OutputCount, Sentinel);
            for (std::uint32_t y = OffsetY; y < OffsetY + Height; ++y) {
                for (std::uint32_t x = OffsetX; x < OffsetX + Width; ++x) {
                    // x and y are texture coordinates with the offset already included. The same
                    // index places the word and seeds its random number, so a different row stride
                    // would alter the noise as well as the position.
                    const std::uint32_t index = y * Width + x;
                    const std::uint32_t seed = reference::initRand(constants.ditherRandomSeed, index, 16);
                    const std::uint32_t dither = reference::ditherValue(test.ditherPattern, x, y, seed);
                    // The reference also takes whether x is odd, judged on the texture coordinate
                    // and not on the distance from the rectangle's left edge. The offset of 2
                    // keeps the two parities equal here.
                    const std::uint32_t pixel =
                        reference::colorToPixel(colorAt(x, y), test.siz, test.fmt, (x & 1) != 0, dither, usesHDR);
                    expected[index] = reference::endianSwap(pixel, test.siz);
                }
            }
            const std::vector<std::uint32_t> written = gpu.readElements<std::uint32_t>(*output.buffer, OutputCount);
            EXPECT_EQ(written, expected);
            // Checks the coverage rule directly, without relying on the reference packing. The
            // size test prevents reading past the end if the readback came back short. After the
            // swap, alpha is the lowest bit of the 16-bit pixel.
            if (test.siz == 2 && written.size() == OutputCount) {
                const std::uint32_t first = OffsetY * Width + OffsetX;
                EXPECT_EQ(reference::endianSwap(written[first], 2) & 1, 1u) << "coverage 4 sets the alpha bit";
                EXPECT_EQ(reference::endianSwap(written[first + 1], 2) & 1, 0u) << "coverage 3 does not";
            }
        }
    }
}

// What reinterpretation gives for each case, as the console reads one format's bytes as another.
Color reinterpret(const FbReinterpretCB& cb, const std::vector<std::uint32_t>& input, std::uint32_t inputWidth,
                  const std::array<std::uint8_t, 4096>& tlut, std::uint32_t x, std::uint32_t y) {
    // With a scale of 0.5, two output columns share one source column: x = 4 and x = 5 both read
    // column 2. Only x is scaled; rows map one to one.
    const auto sourceX = std::uint32_t(std::floor(float(x) * cb.sampleScale));
    const Color c = unorm8Color(input[y * inputWidth + sourceX]);
    // An 8-bit pixel is held in red at even source columns and in green at odd ones. The parity is
    // that of the scaled column, not of the output column.
    const auto eightBit = [&] { return reference::floatToUint8((sourceX & 1) != 0 ? c.g : c.r); };
    // Tested first because it is the only case that needs the palette. A tlutFormat of 0 means
    // there is none.
    if (cb.srcFmt == 0 && cb.srcSiz == 2 && cb.dstSiz == 1 && cb.tlutFormat > 0) {
        // The dither is worked out at the source pixel plus the offset, with the same row-by-row
        // seed as in the colour writer's test. With width 16 and offset (1, 2), output (5, 1) at
        // scale 0.5 reads column 2, so dx = 3, dy = 3 and the seed index is 3 * 16 + 3 = 51.
        const std::uint32_t dx = sourceX + cb.ditherOffset[0];
        const std::uint32_t dy = y + cb.ditherOffset[1];
        const std::uint32_t seed = reference::initRand(cb.ditherRandomSeed, dy * cb.resolution[0] + dx, 16);
        const std::uint32_t v =
            reference::colorToRGBA16(c, reference::ditherValue(cb.ditherPattern, dx, dy, seed), cb.usesHDR != 0);
        // This uses the parity of the output x, unlike eightBit. At scale 0.5, columns 4 and 5
        // read the same 16-bit pixel and must take its first and second byte.
        const std::uint32_t index = (x & 1) == 0 ? v >> 8 : v & 0xFF;
        // Palette entries start in the upper half of the 4096 bytes and lie 8 bytes apart: index 3
        // is at 0x818 and index 255 at 0xFF8. Each entry is two bytes, high byte first, so it is
        // assembled by hand.
        const std::uint32_t a = 0x800 + index * 8;
        const std::uint32_t entry = tlut[(a + 1) & 0xFFF] | (std::uint32_t(tlut[a & 0xFFF]) << 8);
        // The format is stored plus one so that 0 can mean no palette: 0x8001 stands for type
        // 0x8000 and 0xC001 for 0xC000. Any other type gives opaque black.
        if (cb.tlutFormat - 1 == 0x8000) {
            return reference::rgba16ToColor(entry);
        }
        if (cb.tlutFormat - 1 == 0xC000) {
            return reference::ia16ToColor(entry);
        }
        return {0, 0, 0, 1};
    }
    if (cb.srcSiz == 1 && (cb.dstFmt == 2 || cb.dstFmt == 4) && cb.dstSiz == 1) {
        // The single value fills all four channels, alpha included. A byte of 0x80 gives 128 /
        // 255, about 0.502, in each.
        const float b = float(eightBit()) / 255.0f;
        return {b, b, b, b};
    }
    if (cb.srcSiz == 1 && cb.dstFmt == 3 && cb.dstSiz == 1) {
        const std::uint32_t b = eightBit();
        // The high four bits are the intensity and the low four the alpha. Repeating the digit
        // maps 0 to 0 and 15 to 255: the byte 0xA3 gives 0xAA / 255, about 0.667, and 0x33 / 255 =
        // 0.2.
        const auto widen = [](std::uint32_t n) { return float((n << 4) | n) / 255.0f; };
        return {widen(b >> 4), widen(b >> 4), widen(b >> 4), widen(b & 15)};
    }
    if (cb.srcFmt == 0 && cb.srcSiz == 2 && cb.dstFmt == 3 && cb.dstSiz == 2) {
        const auto q = [](float channel) {
            return std::uint32_t(reference::rne(std::clamp(channel * 1023.0f, 0.0f, 1023.0f)));
        };
        // Packs the colour as 10-10-10-2 and then reads the two 16-bit halves as intensity and
        // alpha. The high half is red plus the top six bits of green; the low half is the rest of
        // green, blue and alpha, where any alpha above 0 sets both bits. Pure red with alpha 0
        // gives 0xFFC00000, so intensity is 0xFFC0 / 65535, about 0.999, and alpha is 0.
        const std::uint32_t w = (q(c.r) << 22) | (q(c.g) << 12) | (q(c.b) << 2) | (q(c.a) > 0 ? 3 : 0);
        const float i = float((w >> 16) & 0xFFFF) / 65535.0f;
        return {i, i, i, float(w & 0xFFFF) / 65535.0f};
    }
    // Pairs of formats that match none of the cases above pass through unchanged, still taken from
    // the scaled column.
    return c;
}

// The five reinterpretation cases, palettes of both types and an unknown one; 16-bit colour
// read as palette indices takes the high byte at even x and the low byte at odd x.
TEST_F(FramebufferConversionOnVulkan, ReinterpretationReadsPixelsAsAnotherFormat) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Width = 16;
    constexpr std::uint32_t Height = 4;
    const std::vector<std::uint32_t> input = randomWords(Width * Height, 17);
    // Left uninitialised because the copy below fills it completely. The array type lets
    // reinterpret() require the full 4096 bytes.
    std::array<std::uint8_t, 4096> tlut;
    const std::vector<std::uint8_t> bytes = randomBytes(tlut.size(), 18);
    std::copy(bytes.begin(), bytes.end(), tlut.begin());
    const auto inputTexture = gpu.createTexture(textureDesc2D(Width, Height, RenderFormat::R8G8B8A8_UNORM),
                                                RenderTextureLayout::SHADER_READ, input.data());
    const auto tlutTexture =
        gpu.createTexture(textureDesc1D(4096, RenderFormat::R8_UINT), RenderTextureLayout::SHADER_READ, tlut.data());
    // A float output stores the shader's result without rounding it to 8 or 16 bits, so it can be
    // held to the tight tolerance.
    const RenderTextureDesc outputDesc =
        textureDesc2D(Width, Height, RenderFormat::R32G32B32A32_FLOAT, StorageTextureFlags);
    const auto output = gpu.createTexture(outputDesc, RenderTextureLayout::GENERAL);
    FbReinterpretDescriptorSet set(&gpu.device());
    set.descriptorSet->setTexture(set.gInputColor, inputTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set.descriptorSet->setTexture(set.gInputTLUT, tlutTexture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set.descriptorSet->setTexture(set.gOutput, output.get(), RenderTextureLayout::GENERAL, nullptr);
    const auto layout = gpu.createLayout({&set}, sizeof(FbReinterpretCB));
    const auto pipeline = gpu.createComputePipeline(*layout, VAELO_COMPUTE_SHADER(FbReinterpretCS));

    struct Case {
        const char* what;
        float sampleScale;
        std::uint32_t srcFmt, srcSiz, dstFmt, dstSiz, tlutFormat, ditherPattern;
    };
    // A scale of 0.5 is what lets the first two cases see both bytes of a 16-bit pixel. The
    // unknown palette has to be nonzero, or the lookup would not be chosen at all.
    const Case cases[] = {
        {"RGBA16 as CI8, RGBA16 palette", 0.5f, 0, 2, 2, 1, 0x8001, 0},
        {"RGBA16 as CI8, IA16 palette, noise dither", 0.5f, 0, 2, 2, 1, 0xC001, 2},
        {"RGBA16 as CI8, unknown palette", 1.0f, 0, 2, 2, 1, 0x4001, 1},
        {"8-bit as I8", 1.0f, 4, 1, 4, 1, 0, 0},
        {"8-bit as CI8", 0.5f, 2, 1, 2, 1, 0, 0},
        {"8-bit as IA8", 1.0f, 4, 1, 3, 1, 0, 0},
        {"RGBA16 as IA16", 1.0f, 0, 2, 3, 2, 0, 0},
        {"RGBA32 unchanged", 1.0f, 0, 3, 0, 3, 0, 0},
    };
    for (const Case& test : cases) {
        // The same record drives the shader and the reference function, so a field that is not
        // assigned here still has the same value on both sides.
        FbReinterpretCB constants;
        constants.resolution[0] = Width;
        constants.resolution[1] = Height;
        constants.sampleScale = test.sampleScale;
        constants.srcFmt = test.srcFmt;
        constants.srcSiz = test.srcSiz;
        constants.dstFmt = test.dstFmt;
        constants.dstSiz = test.dstSiz;
        constants.tlutFormat = test.tlutFormat;
        constants.ditherPattern = test.ditherPattern;
        constants.ditherRandomSeed = 99;
        // The offsets differ from each other and from zero, so leaving one out or swapping them
        // changes the dithered cases.
        constants.ditherOffset[0] = 1;
        constants.ditherOffset[1] = 2;
        // The readback of the previous case comes between two dispatches, so the image is put back
        // into the layout its descriptor names.
        gpu.transition(*output, RenderTextureLayout::GENERAL);
        // Height / 8 would be 0 and would run nothing; one row of groups is enough for the 4 rows
        // of pixels.
        gpu.dispatch(*pipeline, *layout, {&set}, &constants, Width / 8, 1);
        const TexturePixels pixels = gpu.read(*output, outputDesc);
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                expectColor(texelAt(pixels, RenderFormat::R32G32B32A32_FLOAT, x, y),
                            reinterpret(constants, input, Width, tlut, x, y), FloatTolerance, test.what, x, y);
            }
        }
    }
}

// Change images drawn into a target: marked pixels take the change's colour, or its depth with
// colour zero; unmarked pixels keep the cleared values.
TEST_F(FramebufferConversionOnVulkan, ChangeDrawingWritesOnlyMarkedPixels) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Width = 16;
    constexpr std::uint32_t Height = 8;
    const std::vector<std::uint32_t> colors = randomWords(Width * Height, 21);
    std::vector<float> depths(Width * Height);
    std::vector<std::uint8_t> marks(Width * Height);
    for (std::uint32_t i = 0; i < depths.size(); ++i) {
        // Dividing 16 bits by 65536 is exact in a float and stays below 1. The depth can therefore
        // be compared for equality after the draw and never equals the cleared 1.0. The mark comes
        // from another bit of the same random word: 0x20008000 gives depth 0.5 and mark 1.
        depths[i] = float(colors[i] & 0xFFFF) / 65536.0f;
        marks[i] = (colors[i] >> 29) & 1;
    }
    const auto color = gpu.createTexture(textureDesc2D(Width, Height, RenderFormat::R8G8B8A8_UNORM),
                                         RenderTextureLayout::SHADER_READ, colors.data());
    const auto depth = gpu.createTexture(textureDesc2D(Width, Height, RenderFormat::R32_FLOAT),
                                         RenderTextureLayout::SHADER_READ, depths.data());
    const auto boolean = gpu.createTexture(textureDesc2D(Width, Height, RenderFormat::R8_UINT),
                                           RenderTextureLayout::SHADER_READ, marks.data());
    FbChangesDrawDescriptorSet set(&gpu.device());
    set.descriptorSet->setTexture(set.gColor, color.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set.descriptorSet->setTexture(set.gDepth, depth.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set.descriptorSet->setTexture(set.gBoolean, boolean.get(), RenderTextureLayout::SHADER_READ, nullptr);
    const auto layout = gpu.createLayout({&set}, sizeof(FbChangesDrawCommonCB), RenderShaderStageFlag::PIXEL);
    const FbChangesDrawCommonCB constants = {{Width, Height}};

    const RenderTextureDesc targetDesc =
        textureDesc2D(Width, Height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    const RenderTextureDesc depthTargetDesc =
        textureDesc2D(Width, Height, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    const auto target = gpu.createTexture(targetDesc, RenderTextureLayout::COLOR_WRITE);
    const auto depthTarget = gpu.createTexture(depthTargetDesc, RenderTextureLayout::DEPTH_WRITE);
    DrawTarget draw(target.get(), Width, Height, depthTarget.get());
    draw.clearColor = {0.0f, 0.0f, 1.0f, 1.0f};
    // The clear colour as a word, with red in the lowest byte: red 0, green 0, blue 0xFF and alpha
    // 0xFF.
    constexpr std::uint32_t ClearedWord = 0xFFFF0000u;
    FullscreenTargets targets;
    targets.depthFormat = RenderFormat::D32_FLOAT;

    const auto colorPipeline = gpu.createFullscreenPipeline(*layout, VAELO_PIXEL_SHADER(FbChangesDrawColorPS), targets);
    gpu.draw(*colorPipeline, *layout, {&set}, &constants, draw);
    TexturePixels pixels = gpu.read(*target, targetDesc);
    for (std::uint32_t i = 0; i < marks.size(); ++i) {
        // Equality is enough because an 8-bit channel survives the load and the store unchanged.
        EXPECT_EQ(pixels.word(i % Width, i / Width), marks[i] != 0 ? colors[i] : ClearedWord) << i;
    }

    const auto depthPipeline = gpu.createFullscreenPipeline(*layout, VAELO_PIXEL_SHADER(FbChangesDrawDepthPS), targets);
    // Draws into the same targets as before. Marked pixels held the change colours after the first
    // draw and must now be zero, so a leftover colour would be noticed.
    gpu.draw(*depthPipeline, *layout, {&set}, &constants, draw);
    pixels = gpu.read(*target, targetDesc);
    const TexturePixels written = gpu.read(*depthTarget, depthTargetDesc);
    for (std::uint32_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(pixels.word(i % Width, i / Width), marks[i] != 0 ? 0u : ClearedWord) << i;
        // 1.0 is the depth the target is cleared to; this test leaves DrawTarget's clear depth at
        // its default.
        EXPECT_EQ(written.depth(i % Width, i / Width), marks[i] != 0 ? depths[i] : 1.0f) << i;
    }
}

// Render-target copies at one and four samples (the device has no sample locations, so the
// four-sample pipelines take none).
class RenderTargetCopies {
public:
    // Fits into one 8 by 8 compute group, which is why colorToDepth dispatches a single one.
    static constexpr std::uint32_t Width = 8;
    static constexpr std::uint32_t Height = 4;

    // The members are initialised in the order they are declared, and the layout is built from the
    // set, so set_ has to stay ahead of layout_. The device object is only referred to and must
    // outlive this one.
    explicit RenderTargetCopies(BuiltinShaderGpu& gpu)
        : gpu_(gpu), set_(&gpu.device()),
          layout_(gpu.createLayout({&set_}, sizeof(RenderTargetCopyCB), RenderShaderStageFlag::PIXEL)) {}

    // The caller binds gInput here before calling either copy method; neither binds an input
    // itself. The bound texture must stay alive until the copy has run.
    RenderTargetCopyDescriptorSet& set() { return set_; }
    const RenderPipelineLayout& layout() const { return *layout_; }

    // Depth to colour into 16-bit unorm, which holds the 5-5-5-1 channels exactly; a
    // multisampled target is resolved before it is read.
    TexturePixels depthToColor(const ShaderBlob& shader, std::uint32_t sampleCount) {
        FullscreenTargets targets;
        // The pipeline and the target have to agree on format and sample count, so the texture
        // below is described from the same values.
        targets.colorFormat = RenderFormat::R16G16B16A16_UNORM;
        targets.sampleCount = sampleCount;
        const auto pipeline = gpu_.createFullscreenPipeline(*layout_, shader, targets);
        const RenderTextureDesc desc =
            textureDesc2D(Width, Height, targets.colorFormat, RenderTextureFlag::RENDER_TARGET, sampleCount);
        const auto target = gpu_.createTexture(desc, RenderTextureLayout::COLOR_WRITE);
        const RenderTargetCopyCB constants;
        gpu_.draw(*pipeline, *layout_, {&set_}, &constants, DrawTarget(target.get(), Width, Height));
        if (sampleCount == 1) {
            return gpu_.read(*target, desc);
        }
        const RenderTextureDesc resolvedDesc = textureDesc2D(Width, Height, targets.colorFormat);
        const auto resolved = gpu_.createTexture(resolvedDesc, RenderTextureLayout::RESOLVE_DEST);
        // A multisampled image is not read back directly. The target is moved to the resolve
        // layout first; the destination was already created in its own. Resolving merges the
        // samples, so the result is the shader's colour only if it reached all of them.
        gpu_.run([&](RenderCommandList& list) {
            const RenderTextureBarrier barrier = {target.get(), RenderTextureLayout::RESOLVE_SOURCE};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
            list.resolveTexture(resolved.get(), target.get());
        });
        return gpu_.read(*resolved, resolvedDesc);
    }

    // Colour to depth into a D32 target; its depth is returned as the writer's RDRAM words (of
    // sample 0 when multisampled), and for one sample also as read back.
    std::vector<std::uint32_t> colorToDepth(const ShaderBlob& shader, std::uint32_t sampleCount, bool usesHDR,
                                            std::vector<float>* depths = nullptr) {
        FullscreenTargets targets;
        targets.depthFormat = RenderFormat::D32_FLOAT;
        targets.sampleCount = sampleCount;
        const auto pipeline = gpu_.createFullscreenPipeline(*layout_, shader, targets);
        const RenderTextureDesc colorDesc =
            textureDesc2D(Width, Height, targets.colorFormat, RenderTextureFlag::RENDER_TARGET, sampleCount);
        const RenderTextureDesc depthDesc =
            textureDesc2D(Width, Height, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, sampleCount);
        const auto color = gpu_.createTexture(colorDesc, RenderTextureLayout::COLOR_WRITE);
        const auto depth = gpu_.createTexture(depthDesc, RenderTextureLayout::DEPTH_WRITE);
        RenderTargetCopyCB constants;
        // Must match the format of the bound input, because it tells the shader how to reduce the
        // colour to 16 bits.
        constants.usesHDR = usesHDR ? 1 : 0;
        DrawTarget draw(color.get(), Width, Height, depth.get());
        // Neither clear value is what the shader should leave: the colour must become zero, so a
        // pixel that the draw missed stays at ones and fails the check below.
        draw.clearColor = {1.0f, 1.0f, 1.0f, 1.0f};
        draw.clearDepth = 0.5f;
        gpu_.draw(*pipeline, *layout_, {&set_}, &constants, draw);
        if (sampleCount == 1) {
            const TexturePixels colors = gpu_.read(*color, colorDesc);
            // An EXPECT because this function returns a value, and gtest's ASSERT macros only work
            // in functions returning void.
            EXPECT_TRUE(std::all_of(colors.bytes.begin(), colors.bytes.end(), [](std::uint8_t b) { return b == 0; }))
                << "the colour output is zero";
            // Filled for one sample only. With more samples the caller's vector is left as it was.
            if (depths != nullptr) {
                const TexturePixels read = gpu_.read(*depth, depthDesc);
                depths->resize(Width * Height);
                for (std::uint32_t i = 0; i < depths->size(); ++i) {
                    (*depths)[i] = read.depth(i % Width, i / Width);
                }
            }
        }

        // The writer reads a real depth-format image here, so both the transition and the
        // descriptor use the depth-read layout. This has to follow the draw and the readback
        // above.
        gpu_.transition(*depth, RenderTextureLayout::DEPTH_READ);
        const PixelBuffer output(gpu_, std::vector<std::uint32_t>(Width * Height, Sentinel), OutputBufferFlags);
        FramebufferWriteOutputSet outputSet(&gpu_.device());
        output.bind(outputSet, outputSet.gOutput);
        FramebufferWriteInputSet inputSet(&gpu_.device());
        inputSet.descriptorSet->setTexture(inputSet.gInput, depth.get(), RenderTextureLayout::DEPTH_READ, nullptr);
        const auto layout = gpu_.createLayout({&outputSet, &inputSet}, sizeof(FbCommonCB));
        // A multisampled image needs a shader that declares one, hence the separate writer.
        const auto writer = gpu_.createComputePipeline(
            *layout, sampleCount == 1 ? VAELO_COMPUTE_SHADER(FbWriteDepthCS) : VAELO_COMPUTE_SHADER(FbWriteDepthMSCS));
        const FbCommonCB common = fbCommon(0, 0, Width, Height, 5, 2);
        gpu_.dispatch(*writer, *layout, {&outputSet, &inputSet}, &common, 1, 1);
        // The words are still in RDRAM byte order, so callers swap their expected values before
        // comparing.
        return gpu_.readElements<std::uint32_t>(*output.buffer, Width * Height);
    }

private:
    BuiltinShaderGpu& gpu_;
    RenderTargetCopyDescriptorSet set_;
    std::unique_ptr<RenderPipelineLayout> layout_;
};

// The one-sample copy is checked at each pixel against the reference encoding. The four-sample
// copy is fed the same samples everywhere and checked at one pixel. For two and eight samples only
// the creation of the pipelines is checked.
TEST_F(FramebufferConversionOnVulkan, DepthToColorCopyEncodesTheDepthWord) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Width = RenderTargetCopies::Width;
    constexpr std::uint32_t Height = RenderTargetCopies::Height;
    RenderTargetCopies copies(gpu);

    std::mt19937 random(31);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> depths(Width * Height);
    for (float& depth : depths) {
        depth = unit(random);
    }
    // The distribution excludes 1.0 and is unlikely to give 0.0, so both ends are put in by hand.
    depths[0] = 0.0f;
    depths[1] = 1.0f;
    const auto input = gpu.createTexture(textureDesc2D(Width, Height, RenderFormat::R32_FLOAT),
                                         RenderTextureLayout::SHADER_READ, depths.data());
    copies.set().descriptorSet->setTexture(copies.set().gInput, input.get(), RenderTextureLayout::SHADER_READ, nullptr);
    TexturePixels pixels = copies.depthToColor(VAELO_PIXEL_SHADER(RtCopyDepthToColorPS), 1);
    for (std::uint32_t i = 0; i < depths.size(); ++i) {
        expectColor(texelAt(pixels, RenderFormat::R16G16B16A16_UNORM, i % Width, i / Width),
                    reference::rgba16ToColor(reference::floatToDepth16(depths[i])), FloatTolerance, "one sample",
                    i % Width, i / Width);
    }
    // Depth 1 is also checked against a literal word, independently of floatToDepth16. As 5-5-5-1,
    // 0xFFFC has red and green at 31, blue at 30 and alpha 0.
    expectColor(texelAt(pixels, RenderFormat::R16G16B16A16_UNORM, 1, 0), reference::rgba16ToColor(0xFFFC),
                FloatTolerance, "depth 1", 1, 0);

    // Four samples: the smallest depth, at most 1; a sample that is not a number is skipped.
    const RenderTextureDesc samplesDesc =
        textureDesc2D(Width, Height, RenderFormat::R32_FLOAT, RenderTextureFlag::RENDER_TARGET, 4);
    const auto samples = gpu.createTexture(samplesDesc, RenderTextureLayout::COLOR_WRITE);
    // Bound once for both cases below; only the contents of the texture change between them.
    copies.set().descriptorSet->setTexture(copies.set().gInput, samples.get(), RenderTextureLayout::SHADER_READ,
                                           nullptr);
    FullscreenTargets sampleFormats;
    sampleFormats.colorFormat = RenderFormat::R32_FLOAT;
    sampleFormats.sampleCount = 4;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::array<float, 4> samples;
        float expected;
    };
    // In the first case the smallest valid sample is 0.3, with the NaN placed before it so that it
    // could spoil a running minimum. In the second the smallest is 1.25, which must come out as
    // 1.0.
    for (const Case& test : {Case{{0.7f, nan, 0.3f, 0.9f}, 0.3f}, Case{{1.5f, nan, 2.0f, 1.25f}, 1.0f}}) {
        std::vector<BuiltinShaderGpu::SampleValue> values;
        for (const float value : test.samples) {
            // The depth goes into red, the only channel the R32_FLOAT texture has.
            values.push_back({{value, 0.0f, 0.0f, 0.0f}});
        }
        gpu.writeSamples(DrawTarget(samples.get(), Width, Height), sampleFormats, values);
        // Writing the samples uses the texture as a render target, so it has to become readable
        // again before each copy.
        gpu.transition(*samples, RenderTextureLayout::SHADER_READ);
        pixels = copies.depthToColor(VAELO_PIXEL_SHADER(RtCopyDepthToColorMS4PS), 4);
        expectColor(texelAt(pixels, RenderFormat::R16G16B16A16_UNORM, 3, 2),
                    reference::rgba16ToColor(reference::floatToDepth16(test.expected)), FloatTolerance, "four samples",
                    3, 2);
    }
    FullscreenTargets twoAndEight;
    twoAndEight.colorFormat = RenderFormat::R16G16B16A16_UNORM;
    // Nothing is drawn with these two; the test only asks that the device accepts the shaders with
    // this layout.
    EXPECT_NE(gpu.createFullscreenPipeline(copies.layout(), VAELO_PIXEL_SHADER(RtCopyDepthToColorMS2PS), twoAndEight),
              nullptr);
    EXPECT_NE(gpu.createFullscreenPipeline(copies.layout(), VAELO_PIXEL_SHADER(RtCopyDepthToColorMS8PS), twoAndEight),
              nullptr);
}

// Each pixel is checked twice: as the depth left in the target, and as the word the depth writer
// makes from it. The four-sample part then compares words only, since colorToDepth returns no
// depths for it.
TEST_F(FramebufferConversionOnVulkan, ColorToDepthCopyDecodesTheDepthWord) {
    BuiltinShaderGpu gpu;
    ASSERT_TRUE(gpu);
    constexpr std::uint32_t Width = RenderTargetCopies::Width;
    constexpr std::uint32_t Height = RenderTargetCopies::Height;
    RenderTargetCopies copies(gpu);

    for (const bool usesHDR : {false, true}) {
        SCOPED_TRACE(usesHDR ? "16-bit colour" : "8-bit colour");
        const RenderFormat format = usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        const std::uint32_t texelSize = usesHDR ? 8 : 4;
        const std::vector<std::uint8_t> texels = randomBytes(Width * Height * texelSize, usesHDR ? 41 : 42);
        const auto input =
            gpu.createTexture(textureDesc2D(Width, Height, format), RenderTextureLayout::SHADER_READ, texels.data());
        copies.set().descriptorSet->setTexture(copies.set().gInput, input.get(), RenderTextureLayout::SHADER_READ,
                                               nullptr);
        std::vector<float> depths;
        const std::vector<std::uint32_t> words =
            copies.colorToDepth(VAELO_PIXEL_SHADER(RtCopyColorToDepthPS), 1, usesHDR, &depths);
        // The loop indexes by this size, so a vector that was not filled must stop the test
        // instead of letting the loop pass without checking anything.
        ASSERT_EQ(depths.size(), Width * Height);
        for (std::uint32_t i = 0; i < depths.size(); ++i) {
            Color c;
            if (usesHDR) {
                std::uint64_t value = 0;
                std::memcpy(&value, texels.data() + i * 8, 8);
                c = unorm16Color(value);
            } else {
                std::uint32_t value = 0;
                std::memcpy(&value, texels.data() + i * 4, 4);
                c = unorm8Color(value);
            }
            // The colour is packed to 16 bits without dither, and that word is read as a depth.
            // The HDR flag has to be the same one the shader was given.
            const float expected = reference::depth16ToFloat(reference::colorToRGBA16(c, 0, usesHDR));
            EXPECT_NEAR(depths[i], expected, FloatTolerance) << i;
            // The word is encoded again from the depth, not taken from the packed colour. The
            // random colour can set the low two slope bits, and the round trip is only shown to be
            // exact when those are 0.
            EXPECT_EQ(words[i], reference::endianSwap(reference::floatToDepth16(expected), 2)) << i;
        }
    }

    // Four samples decoded alike; the smallest depth, at most 1, lands in every sample, and the
    // multisampled writer reads it from sample 0.
    const RenderTextureDesc samplesDesc =
        textureDesc2D(Width, Height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 4);
    const auto samples = gpu.createTexture(samplesDesc, RenderTextureLayout::COLOR_WRITE);
    FullscreenTargets sampleFormats;
    sampleFormats.sampleCount = 4;
    // The second sample has the least red, and red fills the top bits of the word, so it gives the
    // smallest depth. It is neither the first nor the last sample. The fractions of 255 are exact
    // steps of the 8-bit target.
    const std::vector<BuiltinShaderGpu::SampleValue> values = {{{1.0f, 1.0f, 1.0f, 1.0f}},
                                                               {{200 / 255.0f, 40 / 255.0f, 1.0f, 1.0f}},
                                                               {{1.0f, 20 / 255.0f, 0.0f, 0.0f}},
                                                               {{1.0f, 1.0f, 0.0f, 0.0f}}};
    gpu.writeSamples(DrawTarget(samples.get(), Width, Height), sampleFormats, values);
    gpu.transition(*samples, RenderTextureLayout::SHADER_READ);
    copies.set().descriptorSet->setTexture(copies.set().gInput, samples.get(), RenderTextureLayout::SHADER_READ,
                                           nullptr);
    // Starting from 1.0 builds in the upper limit of the minimum.
    float expected = 1.0f;
    for (const auto& value : values) {
        const Color c = {value.color.r, value.color.g, value.color.b, value.color.a};
        expected = std::min(expected, reference::depth16ToFloat(reference::colorToRGBA16(c, 0, false)));
    }
    // Guards the test data: if the minimum equalled the depth of the white first sample, a shader
    // that read sample 0 alone would pass.
    ASSERT_LT(expected, reference::depth16ToFloat(reference::colorToRGBA16({1.0f, 1.0f, 1.0f, 1.0f}, 0, false)));
    const std::vector<std::uint32_t> words = copies.colorToDepth(VAELO_PIXEL_SHADER(RtCopyColorToDepthMS4PS), 4, false);
    // Each pixel was given the same four samples, so the whole buffer must hold one repeated word.
    EXPECT_EQ(words, std::vector<std::uint32_t>(Width * Height,
                                                reference::endianSwap(reference::floatToDepth16(expected), 2)));
    FullscreenTargets twoAndEight;
    twoAndEight.depthFormat = RenderFormat::D32_FLOAT;
    EXPECT_NE(gpu.createFullscreenPipeline(copies.layout(), VAELO_PIXEL_SHADER(RtCopyColorToDepthMS2PS), twoAndEight),
              nullptr);
    EXPECT_NE(gpu.createFullscreenPipeline(copies.layout(), VAELO_PIXEL_SHADER(RtCopyColorToDepthMS8PS), twoAndEight),
              nullptr);
}

} // namespace
