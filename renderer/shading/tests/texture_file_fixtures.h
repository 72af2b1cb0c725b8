#pragma once

// Replacement image files made in memory for the texture-file tests: DDS files with any header
// field set, PNG images written by stb_image_write, a PNG header claiming any size, and a small
// valid PNG of a huge one-colour image.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image_write.h>
#include <zlib.h>

#include "vaelo/testing/mock_render_device.h"
#include "vaelo/texture.h"

namespace Vaelo::texture_fixtures {

// A mock device with a recording copy list and an empty log.
struct MockCopyList {
    testing::MockRenderDevice device;
    std::unique_ptr<RenderCommandQueue> queue = device.createCommandQueue(RenderCommandListType::COPY);
    std::unique_ptr<RenderCommandList> list = queue->createCommandList(RenderCommandListType::COPY);

    MockCopyList() {
        list->begin();
        device.log().clear();
    }
    std::vector<std::string> calls() const { return device.log().calls; }
};

struct DDSFixture {
    std::uint32_t width = 4;
    std::uint32_t height = 4;
    std::uint32_t mipCount = 1;
    // A FourCC text sets the FourCC flag; a DXGI format gives the extension header.
    const char* fourCC = nullptr;
    std::uint32_t dxgiFormat = 0;
    std::uint32_t resourceDimension = 3;
    std::uint32_t miscFlag = 0;
    std::uint32_t caps2 = 0;
    std::uint32_t pixelFlags = 0;
    std::uint32_t rawFourCC = 0;
    std::uint32_t bitCount = 0;
    std::array<std::uint32_t, 4> masks = {};
    // Bytes of data after the header; negative for the size of the mips the header names.
    std::int64_t dataBytes = -1;
};

inline void putU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

inline std::vector<std::uint8_t> makeDDS(const DDSFixture& f) {
    const bool extended = f.dxgiFormat != 0;
    std::vector<std::uint8_t> bytes(extended ? 148 : 128, 0);
    putU32(bytes, 0, DDSMagic);
    putU32(bytes, 4, 124);
    putU32(bytes, 12, f.height);
    putU32(bytes, 16, f.width);
    putU32(bytes, 28, f.mipCount);
    putU32(bytes, 76, 32);
    std::uint32_t pixelFlags = f.pixelFlags;
    std::uint32_t code = f.rawFourCC;
    if (f.fourCC != nullptr || extended) {
        pixelFlags |= 0x4;
        std::memcpy(&code, extended ? "DX10" : f.fourCC, 4);
    }
    putU32(bytes, 80, pixelFlags);
    putU32(bytes, 84, code);
    putU32(bytes, 88, f.bitCount);
    for (std::size_t i = 0; i < 4; ++i) {
        putU32(bytes, 92 + 4 * i, f.masks[i]);
    }
    putU32(bytes, 112, f.caps2);
    if (extended) {
        putU32(bytes, 128, f.dxgiFormat);
        putU32(bytes, 132, f.resourceDimension);
        putU32(bytes, 136, f.miscFlag);
        putU32(bytes, 140, 1);
    }
    std::uint64_t dataBytes = 0;
    if (f.dataBytes >= 0) {
        dataBytes = static_cast<std::uint64_t>(f.dataBytes);
    } else {
        DDSDescriptor dds;
        if (decodeDDSHeader(bytes, dds)) {
            for (std::uint32_t i = 0; i < dds.mipCount && i < 32; ++i) {
                const std::uint64_t across = (std::max(1u, dds.width >> i) + dds.blockWidth - 1) / dds.blockWidth;
                const std::uint64_t down = (std::max(1u, dds.height >> i) + dds.blockHeight - 1) / dds.blockHeight;
                dataBytes += dds.bitsPerElement * across * down / 8;
            }
        }
    }
    const std::size_t header = bytes.size();
    bytes.resize(header + dataBytes);
    for (std::size_t i = header; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

inline std::vector<std::uint8_t> encodePNG(const std::vector<std::uint8_t>& rgba, int width, int height) {
    std::vector<std::uint8_t> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            out->insert(out->end(), bytes, bytes + size);
        },
        &png, width, height, 4, rgba.data(), width * 4);
    return png;
}

// A PNG signature and header chunk that claim the given size, with no image data.
inline std::vector<std::uint8_t> hugePNGHeader(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            png.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    png.insert(png.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return png;
}

inline void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Appends a PNG chunk of `type` holding `data`, with its CRC.
inline void putPNGChunk(std::vector<std::uint8_t>& png, const char* type, std::span<const std::uint8_t> data) {
    putBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBigEndian32(png,
                   static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// What a PNG's rows take in its compressed stream: each row a filter byte and its samples, the
// rows of a pass after another.
inline std::uint64_t pngRowBytes(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                                 std::uint8_t colourType, bool interlaced) {
    const std::uint64_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const auto rowBytes = [&](std::uint64_t pixels) { return 1 + (pixels * channels * bitDepth + 7) / 8; };
    if (!interlaced) {
        return rowBytes(width) * height;
    }
    const std::uint32_t xOrigin[] = {0, 4, 0, 2, 0, 1, 0};
    const std::uint32_t yOrigin[] = {0, 0, 4, 0, 2, 0, 1};
    const std::uint32_t xStep[] = {8, 8, 4, 4, 2, 2, 1};
    const std::uint32_t yStep[] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t bytes = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const std::uint64_t columns = (width - std::min(width, xOrigin[pass]) + xStep[pass] - 1) / xStep[pass];
        const std::uint64_t rows = (height - std::min(height, yOrigin[pass]) + yStep[pass] - 1) / yStep[pass];
        if (columns > 0 && rows > 0) {
            bytes += rowBytes(columns) * rows;
        }
    }
    return bytes;
}

// A valid PNG whose samples are all 0, made without the image in memory: its rows are deflated
// as they are made, so a huge image fits in a few kilobytes. Colour types 0 (grey), 2 (RGB), 4
// (grey and alpha) and 6 (RGBA); `interlaced` lays the rows out in the seven passes of Adam7;
// `extraBytes` more zero bytes follow the image in the compressed stream.
inline std::vector<std::uint8_t> zeroPNG(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                                         std::uint8_t colourType, bool interlaced = false,
                                         std::uint64_t extraBytes = 0) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) { putPNGChunk(png, type, data); };
    std::vector<std::uint8_t> header;
    putBigEndian32(header, width);
    putBigEndian32(header, height);
    header.insert(header.end(), {bitDepth, colourType, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    chunk("IHDR", header);
    if (colourType == 3) {
        // One black entry, transparent.
        chunk("PLTE", {0, 0, 0});
        chunk("tRNS", {0});
    }

    const std::uint64_t streamBytes = pngRowBytes(width, height, bitDepth, colourType, interlaced) + extraBytes;
    const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    std::vector<std::uint8_t> compressed;
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    std::vector<std::uint8_t> out(64 * 1024);
    for (std::uint64_t left = streamBytes;;) {
        const bool last = left == 0;
        const auto now = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = now;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.insert(compressed.end(), out.data(), out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        if (last) {
            break;
        }
        left -= now;
    }
    deflateEnd(&stream);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return png;
}

// A valid black PNG of one bit per pixel: 16384 x 16384 pixels fit in about 33 KB, and decode to
// 1 GiB of RGBA pixels.
inline std::vector<std::uint8_t> bilevelPNG(std::uint32_t width, std::uint32_t height) {
    return zeroPNG(width, height, 1, 0);
}

// Every copy recorded must read inside its upload buffer and stay within its footprint row.
// With `pitchAligned` the rows must also lie on 256-byte boundaries.
inline void expectCopiesInsideTheirBuffers(const std::vector<std::string>& calls, const std::string& context,
                                           bool pitchAligned) {
    std::map<std::string, std::uint64_t> bufferSizes;
    for (const std::string& call : calls) {
        std::istringstream in(call);
        std::string object;
        std::string operation;
        in >> object >> operation;
        if (operation == "createBuffer") {
            std::string size;
            in >> size;
            const std::string name = call.substr(call.rfind("-> ") + 3);
            bufferSizes[name] = std::stoull(size.substr(5));
        } else if (operation == "copyTextureRegion") {
            std::string destination;
            std::string at;
            std::string position;
            std::string source;
            std::string rest;
            in >> destination >> at >> position >> source;
            std::getline(in, rest);
            source += rest;
            const std::size_t plus = source.find('+');
            const std::size_t open = source.find('(');
            const std::string buffer = source.substr(0, plus);
            const std::uint64_t offset = std::stoull(source.substr(plus + 1, open - plus - 1));
            std::istringstream footprint(source.substr(open + 1));
            std::string formatName;
            std::string extent;
            std::string row;
            footprint >> formatName >> extent >> row;
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            std::sscanf(extent.c_str(), "%ux%u", &width, &height);
            const std::uint64_t rowWidth = std::stoull(row.substr(4));
            RenderFormat format = RenderFormat::UNKNOWN;
            for (std::uint32_t code = 0; code < RenderFormatCount; ++code) {
                if (formatName == renderFormatName(static_cast<RenderFormat>(code))) {
                    format = static_cast<RenderFormat>(code);
                }
            }
            const std::uint64_t block = isBlockCompressedRenderFormat(format) ? 4 : 1;
            const std::uint64_t size = RenderFormatSize(format);
            const std::uint64_t rowPitch = rowWidth / block * size;
            const std::uint64_t rows = (height + block - 1) / block;
            const std::uint64_t rowBytes = (width + block - 1) / block * size;
            ASSERT_TRUE(bufferSizes.contains(buffer)) << context << ": " << call;
            EXPECT_LE(width, rowWidth) << context << ": " << call;
            EXPECT_EQ(offset % 512, 0u) << context << ": " << call;
            if (pitchAligned) {
                EXPECT_EQ(rowPitch % 256, 0u) << context << ": " << call;
            }
            EXPECT_LE(offset + (rows - 1) * rowPitch + rowBytes, bufferSizes[buffer]) << context << ": " << call;
        }
    }
}

} // namespace Vaelo::texture_fixtures
