#pragma once

// A console RDRAM image for renderer tests, laid out as the runtime maps RDRAM: 32-bit words in
// host order, so the console's byte at address A is host byte A XOR 3 and its halfword at an
// even address A is the host halfword at A XOR 2. Code under test reads it through `data()`
// exactly as it reads the real RDRAM window; tests write it in console terms.
//
// Addresses are physical (0 to Size - 1). An access past the end is a fault in the test, and
// throws std::out_of_range instead of writing outside the image.

#include <cstdint>
#include <functional>
#include <vector>

namespace Vaelo::testing {

class RDRAMImage {
public:
    // The expanded console's 16 MiB, so that a framebuffer of any address a test names fits.
    static constexpr std::uint32_t Size = 16u << 20;

    // Zero-filled.
    RDRAMImage();

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }

    std::uint8_t readByte(std::uint32_t address) const;
    std::uint16_t readHalf(std::uint32_t address) const;
    std::uint32_t readWord(std::uint32_t address) const;
    void writeByte(std::uint32_t address, std::uint8_t value);
    void writeHalf(std::uint32_t address, std::uint16_t value);
    void writeWord(std::uint32_t address, std::uint32_t value);
    // Consecutive words from `address` on, as a display list is laid out.
    void writeWords(std::uint32_t address, const std::vector<std::uint32_t>& words);

    // Pixel (x, y) of a framebuffer at `imageAddress` with `imageWidth` pixels per row gets
    // `pixel(x, y)`, for x in [left, left + width) and y in [top, top + height). 16-bit pixels
    // are halfwords, 32-bit pixels words, in the console's big-endian order.
    using Pixel16 = std::function<std::uint16_t(std::uint32_t x, std::uint32_t y)>;
    using Pixel32 = std::function<std::uint32_t(std::uint32_t x, std::uint32_t y)>;
    void writeRect16(std::uint32_t imageAddress, std::uint32_t imageWidth, std::uint32_t left, std::uint32_t top,
                     std::uint32_t width, std::uint32_t height, const Pixel16& pixel);
    void writeRect32(std::uint32_t imageAddress, std::uint32_t imageWidth, std::uint32_t left, std::uint32_t top,
                     std::uint32_t width, std::uint32_t height, const Pixel32& pixel);

private:
    // Throws when [address, address + size) is not inside the image or `address` is not a
    // multiple of `size`.
    void check(std::uint64_t address, std::uint32_t size) const;

    std::vector<std::uint8_t> bytes_;
};

} // namespace Vaelo::testing
