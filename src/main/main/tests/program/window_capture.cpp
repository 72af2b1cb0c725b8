/*
 * Copies a window's pixels, read back as packed 32-bit words, into an image of four bytes per
 * pixel.
 */
#include "window_capture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace program_test {

bool capture_window(SDL_Window* window, CaptureRect rect, ui_toolkit_testing::Image& out, std::string& error) {
    std::vector<std::uint32_t> pixels;
    if (!Vaelo::testing::readWindowPixels(window, rect, Vaelo::testing::ReadbackConnection::Own, pixels, error)) {
        return false;
    }
    out.width = rect.width;
    out.height = rect.height;
    out.pixels.resize(pixels.size() * 4);
    // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0x00112233 becomes 11 22 33 FF.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::uint8_t* rgba = &out.pixels[i * 4];
        rgba[0] = static_cast<std::uint8_t>(pixels[i] >> 16);
        rgba[1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        rgba[2] = static_cast<std::uint8_t>(pixels[i]);
        rgba[3] = 255;
    }
    return true;
}

} // namespace program_test
