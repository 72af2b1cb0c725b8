#pragma once

// PNG images decoded into RGBA8, counting every byte the decoder allocates. A few kilobytes of
// PNG can describe an image whose decoding takes gigabytes, or a small image whose compressed
// data inflate on far past it. What decoding may take follows from the file's header (size, bit
// depth, colour type, interlacing) and the decoder's own way of allocating: its buffer for the
// inflated rows may grow as far as the header's rows need and as much again (data past the rows,
// which encoders leave and the decoder takes; at least 258 bytes of them), and the whole decode may
// hold only what the image needs at its largest step. The first allocation past either fails the
// decode, so data that inflate on past what the header allows stop there.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Vaelo {

// What a PNG file's header and chunk list state.
struct PNGHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 0;
    // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
    std::uint8_t colorType = 0;
    bool interlaced = false;
    // The compressed image data: all IDAT chunks before IEND, and the first of them (0 when not
    // known, as from a file's first bytes alone: the decoder's buffer for them is then taken at the
    // largest any first chunk could make it, almost twice the data).
    std::uint64_t imageDataBytes = 0;
    std::uint64_t firstImageDataBytes = 0;
};

// Reads the header chunk, which comes first, and walks the chunk list without decoding
// anything; false with the reason in `error` for a file that is no PNG the decoder takes.
bool readPNGHeader(std::span<const std::uint8_t> bytes, PNGHeader& header, std::string& error);

// What decoding a PNG into RGBA8 takes, from its header.
struct PNGDecodeBounds {
    // The most the decoder holds at once, each block with its bookkeeping: what a caller charges
    // before decoding covers all the decode takes.
    std::uint64_t peakBytes = 0;
    // Its buffer of gathered compressed data, and of inflated rows, at their largest.
    std::uint64_t gatheredBytes = 0;
    std::uint64_t inflatedBytes = 0;
};
PNGDecodeBounds pngDecodeBounds(const PNGHeader& header);

// Frees pixels that `decodePNG` made.
struct PNGPixelsRelease {
    void operator()(std::uint8_t* pixels) const noexcept;
};

struct DecodedPNG {
    // RGBA8 rows, width * 4 bytes apart; null when the file was refused.
    std::unique_ptr<std::uint8_t, PNGPixelsRelease> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The most the decoder held allocated at once (a block it grew counts twice while it grew).
    std::uint64_t peakBytes = 0;
    // Why the file was refused.
    std::string error;
};

// Decodes the whole PNG file `bytes` within the bounds its header sets.
DecodedPNG decodePNG(std::span<const std::uint8_t> bytes);

// The image size that the file's header chunk states, read from the file's first 24 bytes
// without decoding anything; false with the reason in `error` when they hold no header chunk.
bool readPNGSize(std::span<const std::uint8_t> bytes, std::uint32_t& width, std::uint32_t& height, std::string& error);

} // namespace Vaelo
