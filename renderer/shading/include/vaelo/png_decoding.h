#pragma once

// PNG images decoded into RGBA8, counting every byte the decoder allocates. A few kilobytes of
// PNG can describe an image whose decoding takes gigabytes, and how much depends on more than
// the image's size: 16-bit channels, interlacing, a palette to expand, a compressed stream that
// inflates past the image. So the decoder's own allocations are counted against a limit, and
// the first one that would pass it fails the decode.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Vaelo {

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

// Decodes the whole PNG file `bytes` with the decoder holding at most `byteLimit` bytes at once
// for the image, and besides them the copy of the file's compressed data it gathers first: at
// least 4 KiB, at most twice the file.
DecodedPNG decodePNG(std::span<const std::uint8_t> bytes, std::uint64_t byteLimit);

// The image size that the file's header chunk states, read from the file's first 24 bytes
// without decoding anything; false with the reason in `error` when they hold no header chunk.
bool readPNGSize(std::span<const std::uint8_t> bytes, std::uint32_t& width, std::uint32_t& height, std::string& error);

} // namespace Vaelo
