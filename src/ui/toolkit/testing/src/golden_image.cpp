/*
 * Reads and writes RGBA8 images as PNG files and compares a rendered image with a stored one. A
 * comparison either rewrites the golden, when the environment asks for it, or loads it, checks the
 * size and then counts the pixels beyond the tolerance. Failures are reported through return
 * values and the message, and the images for a person to look at are written only when the
 * comparison fails.
 */
#include "ui_toolkit/testing/golden_image.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ui_toolkit_testing {

bool WritePng(const std::filesystem::path& path, const Image& image) {
    // The size check matters because the encoder reads height rows of width × 4 bytes without
    // knowing the vector's length.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return false;
    // The error code keeps a failure to create the folder from throwing; the write below then
    // fails and returns false.
    std::error_code error;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    return stbi_write_png(path.string().c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4) !=
           0;
}

bool ReadPng(const std::filesystem::path& path, Image& image) {
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels makes the decoder expand any PNG to RGBA, whatever the file holds. On
    // failure the caller's image is left untouched.
    stbi_uc* data = stbi_load(path.string().c_str(), &width, &height, &channels, 4);
    if (!data)
        return false;
    image.width = width;
    image.height = height;
    image.pixels.assign(data, data + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(data);
    return true;
}

GoldenResult CompareWithGolden(const Image& actual, const std::filesystem::path& golden, int tolerance,
                               const std::filesystem::path& failure_folder) {
    GoldenResult result;
    const char* update = std::getenv("UI_TOOLKIT_UPDATE_GOLDENS");
    // Only the exact value "1" switches to writing. Nothing is compared then, and matched says
    // whether the file was written.
    if (update && std::strcmp(update, "1") == 0) {
        result.matched = WritePng(golden, actual);
        result.message = result.matched ? "golden written: " + golden.string() : "cannot write " + golden.string();
        return result;
    }
    Image expected;
    // A golden named page.png gives page.actual.png and page.diff.png.
    std::string name = golden.stem().string();
    std::filesystem::path actual_path = failure_folder / (name + ".actual.png");
    std::filesystem::path diff_path = failure_folder / (name + ".diff.png");
    if (!ReadPng(golden, expected)) {
        WritePng(actual_path, actual);
        result.message = "cannot read golden " + golden.string() + "; actual image written to " + actual_path.string();
        return result;
    }
    // Must come before the pixel loop, which uses the same offsets in both images.
    if (expected.width != actual.width || expected.height != actual.height) {
        WritePng(actual_path, actual);
        result.message = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
                         " differs from the golden's " + std::to_string(expected.width) + "x" +
                         std::to_string(expected.height) + "; actual image written to " + actual_path.string();
        return result;
    }
    Image diff{actual.width, actual.height, std::vector<std::uint8_t>(actual.pixels.size(), 0)};
    for (std::size_t i = 0; i < actual.pixels.size(); i += 4) {
        int worst = 0;
        for (std::size_t c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(static_cast<int>(actual.pixels[i + c]) - expected.pixels[i + c]));
        result.max_difference = std::max(result.max_difference, worst);
        // A pixel counts once, by its worst channel: with tolerance 2, a difference of 2 passes
        // and 3 counts.
        if (worst > tolerance)
            ++result.differing_pixels;
        // Differences in red over a dimmed copy of the golden.
        diff.pixels[i] = worst > tolerance ? 255 : static_cast<std::uint8_t>(expected.pixels[i] / 4);
        diff.pixels[i + 1] = static_cast<std::uint8_t>(expected.pixels[i + 1] / 4);
        diff.pixels[i + 2] = static_cast<std::uint8_t>(expected.pixels[i + 2] / 4);
        // Opaque, so that pixels differing only in alpha can still be seen.
        diff.pixels[i + 3] = 255;
    }
    result.matched = result.differing_pixels == 0;
    if (!result.matched) {
        WritePng(actual_path, actual);
        WritePng(diff_path, diff);
        result.message = std::to_string(result.differing_pixels) + " pixels differ from " + golden.string() +
                         " by more than " + std::to_string(tolerance) + " (largest " +
                         std::to_string(result.max_difference) + "); written " + actual_path.string() + " and " +
                         diff_path.string();
    }
    return result;
}

} // namespace ui_toolkit_testing
