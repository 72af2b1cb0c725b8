#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "texture_file_fixtures.h"
#include "vaelo/png_decoding.h"
#include "vaelo/testing/mock_render_device.h"
#include "vaelo/texture.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

using namespace texture_fixtures;

using MockList = MockCopyList;

std::unique_ptr<Texture> load(MockList& mock, const std::vector<std::uint8_t>& bytes,
                              std::unique_ptr<RenderBuffer>& upload, std::string* error = nullptr,
                              std::uint64_t maxDecodedBytes = DefaultReplacementFileByteLimit) {
    return TextureCache::loadTextureFromBytes(mock.device, *mock.list, bytes, upload, error, maxDecodedBytes);
}

TEST(TextureFiles, PNGOfTwoByTwoTexelsUploadsPaddedRows) {
    MockList mock;
    std::unique_ptr<RenderBuffer> upload;
    const std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto texture = load(mock, encodePNG(pixels, 2, 2), upload);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(texture->width, 2u);
    EXPECT_EQ(texture->height, 2u);
    EXPECT_EQ(texture->mipmaps, 1u);
    EXPECT_EQ(texture->byteSize, 512u);
    const std::vector<std::string> expected = {
        "device#1 createTexture 2D 2x2x1 mips=1 samples=1 format=R8G8B8A8_UNORM flags=0x0 -> texture#1",
        "device#1 createBuffer size=512 heap=UPLOAD flags=0x0 -> buffer#1",
        "buffer#1 map 0",
        "buffer#1 unmap 0",
        "list#1 barriers stages=0x4 texture#1:COPY_DEST",
        "list#1 copyTextureRegion texture#1[0] at 0,0,0 buffer#1+0(R8G8B8A8_UNORM 2x2x1 row=64)",
    };
    EXPECT_EQ(mock.calls(), expected);
    auto bytes = dynamic_cast<testing::MockRenderBuffer&>(*upload).bytes();
    EXPECT_EQ(0, std::memcmp(bytes.data(), pixels.data(), 8));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 256, pixels.data() + 8, 8));
}

TEST(TextureFiles, BC1WithTwoMipsLaysMipsOutOnAlignedRowsAndLevels) {
    MockList mock;
    std::unique_ptr<RenderBuffer> upload;
    const std::vector<std::uint8_t> file = makeDDS({.width = 10, .height = 6, .mipCount = 2, .fourCC = "DXT1"});
    auto texture = load(mock, file, upload);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(texture->width, 12u);
    EXPECT_EQ(texture->height, 8u);
    EXPECT_EQ(texture->mipmaps, 2u);
    EXPECT_EQ(texture->byteSize, 768u);
    const std::vector<std::string> expected = {
        "device#1 createTexture 2D 12x8x1 mips=2 samples=1 format=BC1_UNORM flags=0x0 -> texture#1",
        "device#1 createBuffer size=768 heap=UPLOAD flags=0x0 -> buffer#1",
        "buffer#1 map 0",
        "buffer#1 unmap 0",
        "list#1 barriers stages=0x4 texture#1:COPY_DEST",
        "list#1 copyTextureRegion texture#1[0] at 0,0,0 buffer#1+0(BC1_UNORM 12x8x1 row=128)",
        "list#1 copyTextureRegion texture#1[1] at 0,0,0 buffer#1+512(BC1_UNORM 6x4x1 row=128)",
    };
    EXPECT_EQ(mock.calls(), expected);
    // Mip 0: 3 blocks of 8 bytes across, 2 rows; mip 1: 2 blocks, 1 row; packed in the file.
    auto bytes = dynamic_cast<testing::MockRenderBuffer&>(*upload).bytes();
    EXPECT_EQ(0, std::memcmp(bytes.data(), file.data() + 128, 24));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 256, file.data() + 128 + 24, 24));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 512, file.data() + 128 + 48, 16));
    EXPECT_EQ(bytes[24], 0);
}

TEST(TextureFiles, CopyRowsCoverTheBlocksOfTheAlignedWidth) {
    // 513 texels: mip 2 holds 32 blocks in the file (256 bytes) but the texture's mip 2 is
    // 129 texels wide, 33 blocks; the row pitch must hold the copy's row.
    MockList mock;
    std::unique_ptr<RenderBuffer> upload;
    auto texture = load(mock, makeDDS({.width = 513, .height = 4, .mipCount = 3, .fourCC = "DXT1"}), upload);
    ASSERT_NE(texture, nullptr);
    const std::vector<std::string> calls = mock.calls();
    EXPECT_EQ(calls.back(), "list#1 copyTextureRegion texture#1[2] at 0,0,0 buffer#1+2560(BC1_UNORM 129x1x1 row=256)");
}

TEST(TextureFiles, DDSHeaderDecodesTypesAndFormats) {
    DDSDescriptor dds;
    ASSERT_TRUE(decodeDDSHeader(makeDDS({.fourCC = "DXT5"}), dds));
    EXPECT_EQ(dds.format, 77u);
    EXPECT_EQ(dxgiToRenderFormat(dds.format), RenderFormat::BC3_UNORM);
    EXPECT_EQ(static_cast<std::uint32_t>(dxgiToRenderFormat(dds.format)), 60u);
    EXPECT_EQ(dds.headerSize, 128u);
    EXPECT_EQ(dds.bitsPerElement, 128u);
    EXPECT_EQ(dds.blockWidth, 4u);

    ASSERT_TRUE(decodeDDSHeader(makeDDS({.width = 0, .height = 0, .mipCount = 0, .dxgiFormat = 28}), dds));
    EXPECT_EQ(dds.format, 28u);
    EXPECT_EQ(dds.headerSize, 148u);
    EXPECT_EQ(dds.width, 1u);
    EXPECT_EQ(dds.height, 1u);
    EXPECT_EQ(dds.mipCount, 1u);
    EXPECT_EQ(dds.type, 1u);

    ASSERT_TRUE(decodeDDSHeader(makeDDS({.dxgiFormat = 28, .resourceDimension = 3, .miscFlag = 4}), dds));
    EXPECT_EQ(dds.type, 3u);
    ASSERT_TRUE(decodeDDSHeader(makeDDS({.dxgiFormat = 28, .resourceDimension = 4}), dds));
    EXPECT_EQ(dds.type, 2u);
    ASSERT_TRUE(decodeDDSHeader(makeDDS({.dxgiFormat = 28, .resourceDimension = 2}), dds));
    EXPECT_EQ(dds.type, 0u);

    std::string error;
    EXPECT_FALSE(decodeDDSHeader(makeDDS({.fourCC = "DXT1", .caps2 = 0x200 | 0x400 | 0x800}), dds, &error));
    EXPECT_EQ(error, "DDS cube map lacks faces");
    ASSERT_TRUE(decodeDDSHeader(makeDDS({.fourCC = "DXT1", .caps2 = 0x200 | 0xFC00}), dds));
    EXPECT_EQ(dds.type, 3u);
    ASSERT_TRUE(decodeDDSHeader(makeDDS({.fourCC = "DXT1", .caps2 = 0x200000}), dds));
    EXPECT_EQ(dds.type, 2u);
}

TEST(TextureFiles, LegacyPixelFormatsMapToTheirDXGICodes) {
    struct Case {
        std::uint32_t flags;
        std::uint32_t fourCC;
        std::uint32_t bitCount;
        std::array<std::uint32_t, 4> masks;
        std::uint32_t dxgi;
    };
    const auto cc = [](const char(&text)[5]) {
        std::uint32_t value = 0;
        std::memcpy(&value, text, 4);
        return value;
    };
    const Case cases[] = {
        {0x4, 23, 0, {}, 85},
        {0x4, 25, 0, {}, 86},
        {0x4, 26, 0, {}, 115},
        {0x4, 28, 0, {}, 61},
        {0x4, 31, 0, {}, 24},
        {0x4, 36, 0, {}, 11},
        {0x4, 110, 0, {}, 13},
        {0x4, 111, 0, {}, 54},
        {0x4, 112, 0, {}, 34},
        {0x4, 113, 0, {}, 10},
        {0x4, 114, 0, {}, 41},
        {0x4, 115, 0, {}, 16},
        {0x4, 116, 0, {}, 2},
        {0x4, cc("DXT1"), 0, {}, 71},
        {0x4, cc("DXT2"), 0, {}, 74},
        {0x4, cc("DXT3"), 0, {}, 74},
        {0x4, cc("DXT4"), 0, {}, 77},
        {0x4, cc("DXT5"), 0, {}, 77},
        {0x4, cc("ATI1"), 0, {}, 80},
        {0x4, cc("BC4U"), 0, {}, 80},
        {0x4, cc("BC4S"), 0, {}, 81},
        {0x4, cc("ATI2"), 0, {}, 83},
        {0x4, cc("BC5U"), 0, {}, 83},
        {0x4, cc("BC5S"), 0, {}, 84},
        {0x4, cc("RGBG"), 0, {}, 68},
        {0x4, cc("GRGB"), 0, {}, 69},
        {0x4, cc("YUY2"), 0, {}, 107},
        {0x4, cc("XXXX"), 0, {}, 0},
        {0x40, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 86},
        {0x40, 0, 16, {0xF800, 0x7E0, 0x1F, 0}, 85},
        {0x40, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}, 115},
        {0x40, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0x12345}, 88},
        {0x40, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 28},
        {0x40, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 87},
        {0x40, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}, 88},
        {0x40, 0, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, 24},
        {0x40, 0, 32, {0xFFFF, 0xFFFF0000, 0, 0}, 35},
        {0x40, 0, 32, {0xFFFFFFFF, 0, 0, 0}, 41},
        {0x40, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF}, 0},
        {0x20000, 0, 8, {0xFF, 0, 0, 0}, 61},
        {0x20000, 0, 8, {0xFF, 0, 0, 0xFF00}, 49},
        {0x20000, 0, 16, {0xFFFF, 0, 0, 0}, 56},
        {0x20000, 0, 16, {0xFF, 0, 0, 0xFF00}, 49},
        {0x2, 0, 8, {1, 2, 3, 4}, 65},
        {0x80000, 0, 16, {0xFF, 0xFF00, 0, 0}, 51},
        {0x80000, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 31},
        {0x80000, 0, 32, {0xFFFF, 0xFFFF0000, 0, 0}, 37},
        // RGB decides before luminance when both flags are set.
        {0x40 | 0x20000, 0, 8, {0xFF, 0, 0, 0}, 0},
        {0, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 0},
    };
    for (const Case& c : cases) {
        DDSFixture fixture;
        fixture.pixelFlags = c.flags;
        fixture.rawFourCC = c.fourCC;
        fixture.bitCount = c.bitCount;
        fixture.masks = c.masks;
        DDSDescriptor dds;
        ASSERT_TRUE(decodeDDSHeader(makeDDS(fixture), dds));
        EXPECT_EQ(dds.format, c.dxgi) << "flags " << c.flags << " fourCC " << c.fourCC << " bits " << c.bitCount;
    }
}

TEST(TextureFiles, DXGIToRenderFormatInvertsTheRenderInterfaceTable) {
    for (std::uint32_t code = 1; code < RenderFormatCount; ++code) {
        const auto format = static_cast<RenderFormat>(code);
        EXPECT_EQ(dxgiToRenderFormat(renderFormatToDXGI(format)), format) << renderFormatName(format);
    }
    const std::vector<std::uint32_t> without = {0,  19, 20, 21, 22, 23,  24,  25,  26,  29,  44,
                                                45, 46, 47, 65, 66, 67,  68,  69,  85,  86,  88,
                                                89, 90, 91, 92, 93, 100, 115, 130, 255, 256, 0xFFFFFFFF};
    for (std::uint32_t dxgi = 0; dxgi < 300; ++dxgi) {
        const RenderFormat format = dxgiToRenderFormat(dxgi);
        const bool listed = std::find(without.begin(), without.end(), dxgi) != without.end();
        if (format != RenderFormat::UNKNOWN) {
            EXPECT_EQ(renderFormatToDXGI(format), dxgi);
            EXPECT_FALSE(listed) << dxgi;
        } else {
            EXPECT_TRUE(listed || (dxgi > 99)) << "DXGI " << dxgi << " has no RenderFormat";
        }
    }
    EXPECT_EQ(dxgiToRenderFormat(0xFFFFFFFF), RenderFormat::UNKNOWN);
}

TEST(TextureFiles, BitsAndBlocksFollowTheDXGITables) {
    EXPECT_EQ(dxgiBitsPerElement(2), 128u);
    EXPECT_EQ(dxgiBitsPerElement(6), 96u);
    EXPECT_EQ(dxgiBitsPerElement(66), 1u);
    EXPECT_EQ(dxgiBitsPerElement(71), 64u);
    EXPECT_EQ(dxgiBitsPerElement(82), 32u);
    EXPECT_EQ(dxgiBitsPerElement(103), 12u);
    EXPECT_EQ(dxgiBitsPerElement(116), 32u);
    EXPECT_EQ(dxgiBitsPerElement(187), 128u);
    EXPECT_EQ(dxgiBitsPerElement(188), 32u);
    EXPECT_EQ(dxgiBlockSize(70).width, 4u);
    EXPECT_EQ(dxgiBlockSize(82).width, 1u);
    EXPECT_EQ(dxgiBlockSize(97).width, 1u);
    EXPECT_EQ(dxgiBlockSize(138).width, 5u);
    EXPECT_EQ(dxgiBlockSize(138).height, 4u);
    EXPECT_EQ(dxgiBlockSize(142).height, 5u);
    EXPECT_TRUE(isTypelessRenderFormat(RenderFormat::BC7_TYPELESS));
    EXPECT_FALSE(isTypelessRenderFormat(RenderFormat::BC7_UNORM));
}

TEST(TextureFiles, RefusedFilesGiveNullAReasonAndNoGPUWork) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string reason;
    };
    std::vector<std::uint8_t> cut = makeDDS({.width = 8, .height = 8, .mipCount = 4, .fourCC = "DXT1"});
    cut.resize(cut.size() - 1);
    const Case cases[] = {
        {"three bytes", {0x44, 0x44, 0x53}, "file of 3 bytes is not an image"},
        {"unknown magic", {1, 2, 3, 4, 5}, "not a DDS or PNG file"},
        {"partial cube", makeDDS({.fourCC = "DXT1", .caps2 = 0x200 | 0x400}), "DDS cube map lacks faces"},
        {"cube", makeDDS({.dxgiFormat = 71, .resourceDimension = 3, .miscFlag = 4}), "DDS cube maps are not supported"},
        {"volume", makeDDS({.fourCC = "DXT1", .caps2 = 0x200000}), "DDS volume textures are not supported"},
        {"one-dimensional block", makeDDS({.width = 8, .height = 1, .dxgiFormat = 71, .resourceDimension = 2}),
         "DDS one-dimensional texture has more than one row"},
        {"no format", makeDDS({.fourCC = "XXXX"}), "DDS format 0 cannot be sampled"},
        {"typeless", makeDDS({.dxgiFormat = 70}), "DDS format 70 cannot be sampled"},
        {"typeless BC7", makeDDS({.dxgiFormat = 97}), "DDS format 97 cannot be sampled"},
        {"too wide", makeDDS({.width = 16385, .height = 1, .dxgiFormat = 61, .dataBytes = 0}),
         "DDS size 16385x1 exceeds the limit of 16384"},
        {"too many mips", makeDDS({.width = 8, .height = 8, .mipCount = 5, .fourCC = "DXT1"}),
         "DDS mip count 5 is too large"},
        {"mips 0xFFFFFFFF",
         makeDDS({.width = 8, .height = 8, .mipCount = 0xFFFFFFFF, .dxgiFormat = 28, .dataBytes = 0}),
         "DDS mip count 4294967295 is too large"},
        {"cut in last mip", cut, "DDS data ends inside mip 3"},
        {"header cut", std::vector<std::uint8_t>(cut.begin(), cut.begin() + 100), "DDS header ends at byte 100"},
        {"extension cut",
         [] {
             auto bytes = makeDDS({.dxgiFormat = 28});
             bytes.resize(140);
             return bytes;
         }(),
         "DDS extension header ends at byte 140"},
        // One byte short of mip 0's rows.
        {"rows counted by the copy", makeDDS({.width = 16, .height = 16, .dxgiFormat = 28, .dataBytes = 1023}),
         "DDS data ends inside mip 0"},
        {"huge PNG", hugePNGHeader(100000, 4), "PNG size 100000x4 exceeds the limit of 16384"},
        // About 33 KB of file for 1 GiB of pixels (and as much again to upload).
        {"one-bit PNG of 16384x16384", bilevelPNG(16384, 16384),
         "PNG of 16384x16384 decodes to 1073741824 bytes, more than the 268435456 allowed"},
        {"bad PNG",
         [] {
             auto png = encodePNG(std::vector<std::uint8_t>(64, 7), 4, 4);
             png.resize(png.size() - 20);
             return png;
         }(),
         ""},
    };
    for (const Case& c : cases) {
        MockList mock;
        std::unique_ptr<RenderBuffer> upload;
        std::string error;
        EXPECT_EQ(load(mock, c.bytes, upload, &error), nullptr) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        if (!c.reason.empty()) {
            EXPECT_EQ(error, c.reason) << c.name;
        }
        EXPECT_TRUE(mock.calls().empty()) << c.name << ": " << (mock.calls().empty() ? "" : mock.calls()[0]);
        EXPECT_EQ(upload, nullptr) << c.name;
    }
}

// The budget counts what the upload takes: rows padded to 256 bytes, so a narrow image needs
// far more room than its file.
TEST(TextureFiles, DecodedBytesAreBoundedBeforeAnythingIsDecoded) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t limit;
        const char* reason; // empty: loads
    } cases[] = {
        {"PNG at the limit", encodePNG(std::vector<std::uint8_t>(64 * 4 * 4, 1), 64, 4), 1024, ""},
        {"PNG over it", encodePNG(std::vector<std::uint8_t>(64 * 5 * 4, 1), 64, 5), 1024,
         "PNG of 64x5 decodes to 1280 bytes, more than the 1024 allowed"},
        {"narrow DDS", makeDDS({.width = 1, .height = 64, .dxgiFormat = 28}), 16383,
         "DDS of 1x64 takes 16384 bytes to upload, more than the 16383 allowed"},
        {"narrow DDS under the limit", makeDDS({.width = 1, .height = 63, .dxgiFormat = 28}), 16383, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockList mock;
        std::unique_ptr<RenderBuffer> upload;
        std::string error;
        const std::unique_ptr<Texture> texture = load(mock, c.bytes, upload, &error, c.limit);
        EXPECT_EQ(texture == nullptr, c.reason[0] != 0);
        EXPECT_EQ(error, c.reason);
    }
}

// Callers decide what to read of a file from its first bytes: what those say the image takes is
// what the loader then lays out, and what they refuse the loader refuses.
TEST(TextureFiles, UploadBytesFromTheHeaderAloneAreTheLoaders) {
    // A palette image: its header chunk is followed by a palette longer than the bytes handed
    // over, so the size must come from the header chunk alone.
    std::vector<std::uint8_t> palette = hugePNGHeader(37, 5);
    palette[25] = 3; // colour type: palette
    palette.insert(palette.end(), {0, 0, 3, 0, 'P', 'L', 'T', 'E'});
    palette.resize(palette.size() + 768 + 4, 9);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t uploadBytes; // 0: refused
        bool headerOnly;           // the rest of the file is no image
    } cases[] = {
        {"PNG", zeroPNG(100, 100, 8, 6), 512 * 100, false},
        {"narrow DDS", makeDDS({.width = 1, .height = 64, .dxgiFormat = 28}), 256 * 64, false},
        {"BC1 with mips", makeDDS({.width = 10, .height = 6, .mipCount = 2, .fourCC = "DXT1"}), 512 + 256, false},
        {"legacy RGBA DDS",
         makeDDS({.width = 16,
                  .height = 16,
                  .pixelFlags = 0x40,
                  .bitCount = 32,
                  .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}}),
         256 * 16, false},
        {"palette PNG", palette, 256 * 5, true},
        {"cube map", makeDDS({.dxgiFormat = 71, .resourceDimension = 3, .miscFlag = 4}), 0, false},
        {"side above the device's", hugePNGHeader(100000, 4), 0, false},
        {"no image", {'G', 'I', 'F', '8', '9', 'a'}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const std::uint8_t> header(c.bytes.data(), std::min(c.bytes.size(), ImageFileHeaderBytes));
        std::uint64_t bytes = 0;
        std::string headerError;
        const bool known = imageUploadBytes(header, DefaultMaxTextureSize, bytes, &headerError);
        EXPECT_EQ(known, c.uploadBytes != 0) << headerError;
        if (known) {
            EXPECT_EQ(bytes, c.uploadBytes);
        }
        if (c.headerOnly) {
            continue;
        }
        MockList mock;
        std::unique_ptr<RenderBuffer> upload;
        std::string error;
        const std::unique_ptr<Texture> texture = load(mock, c.bytes, upload, &error);
        ASSERT_EQ(texture != nullptr, known) << error;
        if (known) {
            EXPECT_EQ(texture->byteSize, bytes);
        } else {
            EXPECT_EQ(error, headerError);
        }
    }
}

// What decoding a PNG takes follows from its header: the decoder never holds more than the
// header's image needs at its largest step, and its inflated rows never grow past the room the
// header gives them. Each file is a few kilobytes of zeros that inflate to megabytes. Under a
// decoded-byte limit of 4 MiB (1024 x 1024 RGBA8, its decoding allowed 16 MiB) the images whose
// decoding may need more are refused before anything is decoded.
TEST(TextureFiles, PNGDecodingHoldsNoMoreThanItsHeaderAllows) {
    constexpr std::uint64_t limit = std::uint64_t(4) << 20;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t atLeast; // what decoding it takes at the least
        bool loads;
    } cases[] = {
        // The inflated rows and the image, 4 MiB each. Data past the rows may grow the rows' block
        // to 8 MiB, holding 12 MiB while it moves: an image at the limit loads.
        {"RGBA8", zeroPNG(1024, 1024, 8, 6), 8u << 20, true},
        {"RGBA8, a row less", zeroPNG(1024, 1023, 8, 6), (8u << 20) - (8u << 10), true},
        // The inflated rows grow past the decoder's first guess (to 8 MiB), beside the image and
        // the image of the last pass (2 MiB).
        {"RGBA8 interlaced", zeroPNG(1024, 1024, 8, 6, true), 14u << 20, false},
        // Grey: rows of 1 MiB, then the image and its RGBA8 conversion side by side.
        {"grey 8", zeroPNG(1024, 1024, 8, 0), 5u << 20, true},
        {"grey 1, interlaced", zeroPNG(1024, 1024, 1, 0, true), 5u << 20, true},
        // Indices, then their colours beside them.
        {"palette 4", zeroPNG(1024, 1024, 4, 3), 4u << 20, true},
        // The inflated rows and the image, 8 MiB each: an upload of 4 MiB all the same.
        {"RGBA16", zeroPNG(1024, 1024, 16, 6), 16u << 20, false},
        {"grey and alpha 16", zeroPNG(512, 512, 16, 4), 2u << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 32u * 1024);
        PNGHeader header;
        std::string error;
        ASSERT_TRUE(readPNGHeader(c.bytes, header, error)) << error;
        const PNGDecodeBounds bounds = pngDecodeBounds(header);
        const DecodedPNG decoded = decodePNG(c.bytes);
        ASSERT_NE(decoded.pixels, nullptr) << decoded.error;
        EXPECT_GE(decoded.peakBytes, c.atLeast);
        EXPECT_LE(decoded.peakBytes, bounds.peakBytes);

        MockList mock;
        std::unique_ptr<RenderBuffer> upload;
        const std::unique_ptr<Texture> texture = load(mock, c.bytes, upload, &error, limit);
        EXPECT_EQ(texture != nullptr, c.loads) << error;
        if (!c.loads) {
            const std::uint64_t allowed = limit * PNGDecodeWorkFactor + bounds.gatheredBytes + bounds.gatheredBytes / 2;
            EXPECT_THAT(error,
                        ::testing::EndsWith(" takes " + std::to_string(bounds.peakBytes) +
                                            " bytes to decode, more than the " + std::to_string(allowed) + " allowed"));
            EXPECT_TRUE(mock.calls().empty());
        }
    }
}

// What a replacement file is charged from its first bytes covers what its decoding holds: the
// compressed data of a small image, a little over 4 MiB in chunks of 8 KiB as encoders write them,
// are gathered into a block that doubles from the first chunk's size to 8 MiB, held beside its last
// 4 MiB while it grows; the data do not inflate to anything the decoder takes.
TEST(TextureFiles, AnEstimateFromTheFirstBytesCoversWhatTheDecoderGathers) {
    std::mt19937 random(4);
    std::vector<std::uint8_t> data((std::size_t(4) << 20) + 8192);
    for (std::uint8_t& byte : data) {
        byte = static_cast<std::uint8_t>(random());
    }
    std::vector<std::uint8_t> png = hugePNGHeader(16, 16);
    png.resize(png.size() - 4);
    putBigEndian32(png, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    for (std::size_t at = 0; at < data.size(); at += 8192) {
        putPNGChunk(png, "IDAT", std::span(data).subspan(at, 8192));
    }
    putPNGChunk(png, "IEND", {});

    const DecodedPNG decoded = decodePNG(png);
    EXPECT_EQ(decoded.pixels, nullptr);
    EXPECT_GE(decoded.peakBytes, std::uint64_t(12) << 20);
    MockList mock;
    TextureCost cost;
    std::string error;
    ASSERT_TRUE(estimateTextureCost(mock.device, std::span(png).first(ImageFileHeaderBytes), png.size(),
                                    DefaultReplacementFileByteLimit, cost, &error))
        << error;
    const std::uint64_t uploadBytes = 256 * 16;
    EXPECT_GE(cost.work - PackWork::textureMade(cost.residentBytes, uploadBytes), decoded.peakBytes);
}

// Data that inflate on far past the rows the header states stop at the first byte the decoder
// has no room for: a 1 x 1 image followed by 16 MiB of zeros, plain and interlaced, costs a few
// kilobytes, as counted by the decoder's own allocations.
TEST(TextureFiles, PNGDataInflatingPastTheHeaderStopThere) {
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const std::vector<std::uint8_t> bytes = zeroPNG(1, 1, 8, 6, interlaced, 16u << 20);
        EXPECT_LT(bytes.size(), 32u * 1024);
        PNGHeader header;
        std::string error;
        ASSERT_TRUE(readPNGHeader(bytes, header, error)) << error;
        const PNGDecodeBounds bounds = pngDecodeBounds(header);
        // A filter byte and four samples, and room for 258 bytes past them: the first size the
        // decoder's doubling from 5 bytes reaches.
        EXPECT_EQ(bounds.inflatedBytes, 320u);
        const DecodedPNG decoded = decodePNG(bytes);
        EXPECT_EQ(decoded.pixels, nullptr);
        EXPECT_EQ(decoded.error, "PNG image data inflate past the 320 bytes its header allows");
        EXPECT_LE(decoded.peakBytes, bounds.peakBytes);
        // The 16 KiB of compressed data, and the inflated ones while their block grows.
        EXPECT_LT(decoded.peakBytes, 32u * 1024);

        MockList mock;
        std::unique_ptr<RenderBuffer> upload;
        EXPECT_EQ(load(mock, bytes, upload, &error), nullptr);
        EXPECT_EQ(error, decoded.error);
        EXPECT_TRUE(mock.calls().empty());
    }
}

// Encoders leave data past the rows in the compressed stream, and the decoder takes them: as
// much again as the rows, and at least 258 bytes, decode to the header's image, and the decoder holds
// no more than the bounds say even when it grows its block as far as they allow.
TEST(TextureFiles, PNGDataPastTheRowsDecodeWithinTheBounds) {
    constexpr std::uint64_t allTheRoom = UINT64_MAX;
    const struct {
        const char* name;
        std::uint32_t side;
        std::uint8_t bitDepth;
        std::uint8_t colourType;
        bool interlaced;
        std::uint64_t extraBytes;
        bool loads;
        // The rows' block grown to the largest beside the compressed data: the most the bounds allow.
        bool holdsTheBound = false;
    } cases[] = {
        {"one pixel, 258 bytes past", 1, 8, 6, false, 258, true},
        {"one pixel interlaced, all the room", 1, 8, 6, true, allTheRoom, true},
        {"a row past", 64, 8, 6, false, 1 + 64 * 4, true},
        {"as much again", 64, 8, 6, false, 64 * (1 + 64 * 4), true},
        {"all the room", 64, 8, 6, false, allTheRoom, true, true},
        {"interlaced grey, all the room", 64, 1, 0, true, allTheRoom, true},
        {"RGBA16, all the room", 64, 16, 6, false, allTheRoom, true},
        {"a byte past the room", 64, 8, 6, false, 64 * (1 + 64 * 4) + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t rows = pngRowBytes(c.side, c.side, c.bitDepth, c.colourType, c.interlaced);
        PNGHeader header;
        std::string error;
        ASSERT_TRUE(readPNGHeader(zeroPNG(c.side, c.side, c.bitDepth, c.colourType, c.interlaced), header, error));
        const std::uint64_t extra =
            c.extraBytes == allTheRoom ? pngDecodeBounds(header).inflatedBytes - rows : c.extraBytes;
        const std::vector<std::uint8_t> bytes = zeroPNG(c.side, c.side, c.bitDepth, c.colourType, c.interlaced, extra);
        ASSERT_TRUE(readPNGHeader(bytes, header, error)) << error;
        const PNGDecodeBounds bounds = pngDecodeBounds(header);
        const DecodedPNG decoded = decodePNG(bytes);
        EXPECT_LE(decoded.peakBytes, bounds.peakBytes);
        MockList mock;
        std::unique_ptr<RenderBuffer> upload;
        EXPECT_EQ(load(mock, bytes, upload, &error) != nullptr, c.loads) << error;
        if (!c.loads) {
            EXPECT_EQ(decoded.error, "PNG image data inflate past the " + std::to_string(bounds.inflatedBytes) +
                                         " bytes its header allows");
            continue;
        }
        ASSERT_NE(decoded.pixels, nullptr) << decoded.error;
        ASSERT_EQ(decoded.width, c.side);
        ASSERT_EQ(decoded.height, c.side);
        const std::uint8_t alpha = (c.colourType & 4) != 0 ? 0 : 255;
        const std::uint8_t* pixels = decoded.pixels.get();
        for (std::size_t i = 0; i < std::size_t{c.side} * c.side * 4; i++) {
            ASSERT_EQ(pixels[i], i % 4 == 3 ? alpha : 0) << "byte " << i;
        }
        if (c.holdsTheBound) {
            EXPECT_EQ(decoded.peakBytes, bounds.peakBytes);
        }
    }
}

// The decoder makes its buffer of compressed data at the first image data chunk that holds any:
// chunks without data before it, or anywhere else, change nothing in the image.
TEST(TextureFiles, PNGImageDataChunksWithoutDataDecode) {
    std::vector<std::uint8_t> rgba(3 * 2 * 4);
    for (std::size_t i = 0; i < rgba.size(); i++) {
        rgba[i] = static_cast<std::uint8_t>(i * 11 + 3);
    }
    const std::vector<std::uint8_t> png = encodePNG(rgba, 3, 2);
    // The one chunk of image data the encoder wrote, and the chunks around it.
    std::size_t dataAt = 8;
    while (std::memcmp(png.data() + dataAt + 4, "IDAT", 4) != 0) {
        dataAt += 12 + (std::size_t{png[dataAt]} << 24 | std::size_t{png[dataAt + 1]} << 16 |
                        std::size_t{png[dataAt + 2]} << 8 | png[dataAt + 3]);
    }
    const std::size_t dataBytes = std::size_t{png[dataAt + 2]} << 8 | png[dataAt + 3];
    const std::span<const std::uint8_t> data(png.data() + dataAt + 8, dataBytes);
    // The image data again, in chunks of these sizes.
    constexpr std::size_t rest = SIZE_MAX;
    const auto laidOut = [&](const std::vector<std::size_t>& sizes) {
        std::vector<std::uint8_t> file(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(dataAt));
        std::size_t at = 0;
        for (const std::size_t size : sizes) {
            const std::size_t taken = std::min(size, data.size() - at);
            putPNGChunk(file, "IDAT", data.subspan(at, taken));
            at += taken;
        }
        file.insert(file.end(), png.begin() + static_cast<std::ptrdiff_t>(dataAt + 12 + dataBytes), png.end());
        return file;
    };
    const struct {
        const char* name;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"an empty first chunk", {0, rest}},
        {"three", {0, 0, 0, rest}},
        {"between two", {5, 0, rest}},
        {"last", {0, 5, rest, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = laidOut(c.sizes);
        const DecodedPNG decoded = decodePNG(bytes);
        ASSERT_NE(decoded.pixels, nullptr) << decoded.error;
        EXPECT_EQ(decoded.width, 3u);
        EXPECT_EQ(decoded.height, 2u);
        EXPECT_EQ(0, std::memcmp(decoded.pixels.get(), rgba.data(), rgba.size()));

        MockList mock;
        std::unique_ptr<RenderBuffer> upload;
        std::string error;
        ASSERT_NE(load(mock, bytes, upload, &error), nullptr) << error;
        const auto uploaded = dynamic_cast<testing::MockRenderBuffer&>(*upload).bytes();
        EXPECT_EQ(0, std::memcmp(uploaded.data(), rgba.data(), 12));
        EXPECT_EQ(0, std::memcmp(uploaded.data() + 256, rgba.data() + 12, 12));
    }

    // Only empty chunks: no image data at all.
    EXPECT_EQ(decodePNG(laidOut({0, 0})).error, "PNG data: no IDAT");
    // A chunk longer than any file ends the file for the decoder, whatever follows: here an empty
    // chunk and the image data, just past the decoder's first 128 bytes of reading.
    std::vector<std::uint8_t> past(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(dataAt));
    putPNGChunk(past, "teXt", std::vector<std::uint8_t>(120 - 12 - past.size(), 'x'));
    putBigEndian32(past, 0x80000000u);
    past.insert(past.end(), {'a', 'b', 'C', 'D'});
    putBigEndian32(past, 0);
    putPNGChunk(past, "IDAT", {});
    past.insert(past.end(), png.begin() + static_cast<std::ptrdiff_t>(dataAt), png.end());
    EXPECT_EQ(decodePNG(past).pixels, nullptr);
}

// A stream the decoder gives up on without a reason is refused with one, whatever the thread
// decoded before.
TEST(TextureFiles, PNGDataRefusedWithoutTheDecodersReasonHaveOne) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    putBigEndian32(header, 1);
    putBigEndian32(header, 1);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    putPNGChunk(png, "IHDR", header);
    // A zlib header, then a final block of the reserved type 3.
    putPNGChunk(png, "IDAT", std::vector<std::uint8_t>{0x78, 0x01, 0x07});
    putPNGChunk(png, "IEND", {});
    std::string fresh;
    std::thread([&] { fresh = decodePNG(png).error; }).join();
    EXPECT_EQ(fresh, "PNG data: corrupt");
    EXPECT_EQ(decodePNG(zeroPNG(1, 1, 8, 6, false, 16u << 20)).pixels, nullptr);
    EXPECT_EQ(decodePNG(png).error, "PNG data: corrupt");
}

// A chunk the decoder would have to understand but does not refuses the file before the decoder
// sees it, whose reason for it lives in one buffer every thread shares: two stream workers may
// refuse such files at once.
TEST(TextureFiles, PNGWithAnUnknownCriticalChunkIsRefusedBeforeDecoding) {
    const std::vector<std::uint8_t> plain = zeroPNG(2, 2, 8, 6);
    const auto withChunk = [&plain](const char* type) {
        // After the signature and the header chunk.
        std::vector<std::uint8_t> file(plain.begin(), plain.begin() + 33);
        putPNGChunk(file, type, std::vector<std::uint8_t>{1, 2});
        file.insert(file.end(), plain.begin() + 33, plain.end());
        return file;
    };
    std::string first;
    std::string second;
    std::thread one([&] { first = decodePNG(withChunk("ZZZZ")).error; });
    std::thread two([&] { second = decodePNG(withChunk("QQ\x01Q")).error; });
    one.join();
    two.join();
    EXPECT_EQ(first, "PNG chunk \"ZZZZ\" is critical and not known");
    EXPECT_EQ(second, "PNG chunk \"QQ\\x01Q\" is critical and not known");
    // An ancillary chunk the decoder does not know is passed over.
    EXPECT_NE(decodePNG(withChunk("zzZZ")).pixels, nullptr);
}

TEST(TextureFiles, DeviceLimitBoundsTheSides) {
    MockList mock;
    mock.device.capabilities.maxTextureSize = 8;
    std::unique_ptr<RenderBuffer> upload;
    std::string error;
    EXPECT_EQ(load(mock, encodePNG(std::vector<std::uint8_t>(9 * 4, 1), 9, 1), upload, &error), nullptr);
    EXPECT_EQ(error, "PNG size 9x1 exceeds the limit of 8");
    EXPECT_EQ(load(mock, makeDDS({.width = 9, .height = 1, .dxgiFormat = 28}), upload, &error), nullptr);
    EXPECT_NE(load(mock, encodePNG(std::vector<std::uint8_t>(8 * 4, 1), 8, 1), upload, &error), nullptr);
}

TEST(TextureFiles, SetRGBA32RefusesEmptyImagesAndShortPitches) {
    MockList mock;
    std::unique_ptr<RenderBuffer> upload;
    Texture texture;
    const std::vector<std::uint8_t> pixels(300 * 2, 9);
    EXPECT_FALSE(texture.setRGBA32(mock.device, *mock.list, pixels.data(), 0, 2, 16, upload));
    EXPECT_FALSE(texture.setRGBA32(mock.device, *mock.list, pixels.data(), 4, 2, 15, upload));
    EXPECT_TRUE(mock.calls().empty());
    // A pitch that is not a multiple of 256 is copied row by row into 256-byte-aligned rows.
    ASSERT_TRUE(texture.setRGBA32(mock.device, *mock.list, pixels.data(), 70, 2, 300, upload));
    EXPECT_EQ(texture.byteSize, 1024u);
    EXPECT_EQ(mock.calls().back(),
              "list#1 copyTextureRegion texture#1[0] at 0,0,0 buffer#1+0(R8G8B8A8_UNORM 70x2x1 row=128)");
}

std::vector<std::vector<std::uint8_t>> hostileFixtures() {
    return {
        makeDDS({.width = 10, .height = 6, .mipCount = 2, .fourCC = "DXT1"}),
        makeDDS({.width = 7, .height = 5, .mipCount = 3, .fourCC = "DXT5"}),
        makeDDS({.width = 5, .height = 3, .mipCount = 3, .dxgiFormat = 28}),
        makeDDS({.width = 6,
                 .height = 2,
                 .mipCount = 2,
                 .pixelFlags = 0x40,
                 .bitCount = 16,
                 .masks = {0xF800, 0x7E0, 0x1F, 0}}),
        encodePNG(std::vector<std::uint8_t>(3 * 5 * 4, 0x5A), 3, 5),
    };
}

// Loads `bytes` on a reused mock: a refusal must come with a reason and leave no GPU work, a
// success must copy only from inside its upload buffer. True when the file loaded.
bool loadRefusedOrInside(MockList& mock, const std::vector<std::uint8_t>& bytes, const std::string& context) {
    mock.device.log().clear();
    std::unique_ptr<RenderBuffer> upload;
    std::string error;
    auto texture = load(mock, bytes, upload, &error);
    const std::vector<std::string> calls = mock.calls();
    if (texture == nullptr) {
        EXPECT_FALSE(error.empty()) << context;
        EXPECT_TRUE(calls.empty()) << context << ": " << calls.front();
        return false;
    }
    expectCopiesInsideTheirBuffers(calls, context, true);
    return true;
}

TEST(TextureFiles, EveryCutOfEveryFixtureIsRefusedOrReadInside) {
    MockList mock;
    for (const auto& fixture : hostileFixtures()) {
        const bool isDDS = fixture[0] == 'D';
        for (std::size_t length = 0; length < fixture.size(); ++length) {
            const std::vector<std::uint8_t> bytes(fixture.begin(),
                                                  fixture.begin() + static_cast<std::ptrdiff_t>(length));
            const bool loaded = loadRefusedOrInside(mock, bytes, "cut at " + std::to_string(length));
            // A DDS file lacks data when cut; stb_image reads a PNG whose image data are all
            // there without its closing chunk.
            if (isDDS) {
                EXPECT_FALSE(loaded) << "cut at " << length;
            }
        }
    }
}

TEST(TextureFiles, SeededByteFlipsAreRefusedOrReadInside) {
    std::mt19937 random(57);
    MockList mock;
    // A small limit keeps the images that flipped size fields claim small enough to decode quickly.
    mock.device.capabilities.maxTextureSize = 256;
    int loaded = 0;
    for (const auto& fixture : hostileFixtures()) {
        // stb_image's inflate of a damaged stream is slow under the sanitizers; the PNG path
        // is mostly stb's own, so it gets fewer rounds.
        const int rounds = fixture[0] == 'D' ? 1000 : 200;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::uint8_t> bytes = fixture;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i) {
                // Mostly the header, where a flip changes what is read.
                const std::size_t span = random() % 4 != 0 ? std::min<std::size_t>(bytes.size(), 148) : bytes.size();
                bytes[random() % span] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            }
            loaded += loadRefusedOrInside(mock, bytes, "round " + std::to_string(round)) ? 1 : 0;
        }
    }
    EXPECT_GT(loaded, 0);
}

TEST(TextureFiles, CraftedHeadersAreRefused) {
    struct Case {
        DDSFixture fixture;
        const char* name;
    };
    const Case cases[] = {
        {{.width = 0xFFFFFFFF, .height = 0xFFFFFFFF, .fourCC = "DXT1", .dataBytes = 64}, "sides 0xFFFFFFFF"},
        {{.width = 0xFFFFFFFD, .height = 4, .fourCC = "DXT1", .dataBytes = 64}, "side wrapping on alignment"},
        {{.width = 16384, .height = 16384, .mipCount = 15, .dxgiFormat = 2, .dataBytes = 64}, "4 GiB of data"},
        {{.width = 16384, .height = 16384, .mipCount = 0xFFFF, .fourCC = "DXT1", .dataBytes = 64}, "mips 0xFFFF"},
        {{.width = 1, .height = 1, .mipCount = 2, .dxgiFormat = 28}, "two mips of one texel"},
    };
    for (const Case& c : cases) {
        MockList mock;
        std::unique_ptr<RenderBuffer> upload;
        std::string error;
        EXPECT_EQ(load(mock, makeDDS(c.fixture), upload, &error), nullptr) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_TRUE(mock.calls().empty()) << c.name;
    }
}

} // namespace
} // namespace Vaelo
