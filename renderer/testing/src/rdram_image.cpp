/*
 * Keeps console memory as a flat byte buffer in which every 32-bit word lies in host order. Words
 * are copied straight through, while bytes and halves flip low address bits to find their place
 * inside a little-endian host word. Each read and write passes check() first, and the rectangle
 * writers turn pixel coordinates into addresses for the half and word writers.
 */
#include "vaelo/testing/rdram_image.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Vaelo::testing {

RDRAMImage::RDRAMImage() : bytes_(Size, 0) {}

void RDRAMImage::check(std::uint64_t address, std::uint32_t size) const {
    // The sum is 64-bit, so an address near the 32-bit limit cannot wrap back into range.
    // Alignment keeps an access inside one word, which the address flips rely on.
    if (address + size > Size || address % size != 0) {
        throw std::out_of_range("RDRAM access of " + std::to_string(size) + " bytes at " + std::to_string(address));
    }
}

std::uint8_t RDRAMImage::readByte(std::uint32_t address) const {
    check(address, 1);
    // Address 0x201 reads host byte 0x202.
    return bytes_[address ^ 3];
}

std::uint16_t RDRAMImage::readHalf(std::uint32_t address) const {
    check(address, 2);
    std::uint16_t value;
    std::memcpy(&value, bytes_.data() + (address ^ 2), sizeof(value));
    return value;
}

std::uint32_t RDRAMImage::readWord(std::uint32_t address) const {
    check(address, 4);
    std::uint32_t value;
    std::memcpy(&value, bytes_.data() + address, sizeof(value));
    return value;
}

void RDRAMImage::writeByte(std::uint32_t address, std::uint8_t value) {
    check(address, 1);
    bytes_[address ^ 3] = value;
}

void RDRAMImage::writeHalf(std::uint32_t address, std::uint16_t value) {
    check(address, 2);
    std::memcpy(bytes_.data() + (address ^ 2), &value, sizeof(value));
}

void RDRAMImage::writeWord(std::uint32_t address, std::uint32_t value) {
    check(address, 4);
    std::memcpy(bytes_.data() + address, &value, sizeof(value));
}

void RDRAMImage::writeWords(std::uint32_t address, const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); i++) {
        // Words are checked one at a time, so those before a failing one stay written.
        const std::uint64_t at = address + 4 * std::uint64_t{i};
        check(at, 4);
        std::memcpy(bytes_.data() + at, &words[i], sizeof(std::uint32_t));
    }
}

void RDRAMImage::writeRect16(std::uint32_t imageAddress, std::uint32_t imageWidth, std::uint32_t left,
                             std::uint32_t top, std::uint32_t width, std::uint32_t height, const Pixel16& pixel) {
    for (std::uint32_t y = top; y < top + height; ++y) {
        for (std::uint32_t x = left; x < left + width; ++x) {
            const std::uint64_t address = imageAddress + (std::uint64_t{y} * imageWidth + x) * 2;
            // Has to precede the cast below, which could cut a too large address down to one that
            // writeHalf accepts.
            check(address, 2);
            writeHalf(static_cast<std::uint32_t>(address), pixel(x, y));
        }
    }
}

void RDRAMImage::writeRect32(std::uint32_t imageAddress, std::uint32_t imageWidth, std::uint32_t left,
                             std::uint32_t top, std::uint32_t width, std::uint32_t height, const Pixel32& pixel) {
    for (std::uint32_t y = top; y < top + height; ++y) {
        for (std::uint32_t x = left; x < left + width; ++x) {
            const std::uint64_t address = imageAddress + (std::uint64_t{y} * imageWidth + x) * 4;
            check(address, 4);
            writeWord(static_cast<std::uint32_t>(address), pixel(x, y));
        }
    }
}

} // namespace Vaelo::testing
