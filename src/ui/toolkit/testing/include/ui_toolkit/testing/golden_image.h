#pragma once

// Images compared with checked-in PNG goldens. A comparison that fails writes the actual image
// and a difference image beside each other so a person can look; with the environment variable
// UI_TOOLKIT_UPDATE_GOLDENS=1 the golden is written instead (look at it before checking it in).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ui_toolkit_testing {

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // RGBA8, row by row
};

bool WritePng(const std::filesystem::path& path, const Image& image);
bool ReadPng(const std::filesystem::path& path, Image& image);

struct GoldenResult {
    bool matched = false;
    int max_difference = 0;   // largest channel difference found
    int differing_pixels = 0; // pixels with a channel beyond the tolerance
    std::string message;      // what failed, and where the images were written
};

// Compares `actual` with the golden; every channel of every pixel may differ by `tolerance`.
// On a mismatch, <name>.actual.png and <name>.diff.png go into `failure_folder`.
GoldenResult CompareWithGolden(const Image& actual, const std::filesystem::path& golden, int tolerance,
                               const std::filesystem::path& failure_folder);

} // namespace ui_toolkit_testing
