#include "vaelo/vi.h"

#include <cmath>

namespace Vaelo {

namespace {

// Start (bits 16-25) and end (bits 0-9) of an active-video register.
int rangeLength(std::uint32_t reg) {
    return static_cast<int>(reg & 0x3FF) - static_cast<int>((reg >> 16) & 0x3FF);
}

float scaleInverse(std::uint32_t scaleRegister) {
    return 1024.0f / static_cast<float>(scaleRegister & 0xFFF);
}

float scaleOffset(std::uint32_t scaleRegister) {
    return static_cast<float>((scaleRegister >> 16) & 0xFFF) * (1.0f / 1024.0f);
}

} // namespace

std::uint8_t VI::pixelSize() const {
    switch (status & pixelTypeMask) {
    case 2:
        return 2;
    case 3:
        return 3;
    default:
        return 0;
    }
}

// The bytes the origin lies past the framebuffer's start: one line, two when an interlaced
// picture is on its odd field; none for the pixel types without a framebuffer.
std::uint32_t VI::skippedBytes() const {
    const std::uint8_t size = pixelSize();
    if (size <= 1) {
        return 0;
    }
    std::uint32_t line = width << (size - 1);
    if ((status & serrateBit) != 0 && (current & 1) != 0) {
        line *= 2;
    }
    return line;
}

std::uint32_t VI::framebufferAddress() const {
    const std::uint32_t skipped = skippedBytes();
    return origin >= skipped ? origin - skipped : origin;
}

bool VI::originCoversSkippedLines() const {
    return origin >= skippedBytes();
}

VI::Size VI::framebufferSize() const {
    const int halfLines = rangeLength(vStart);
    if (halfLines < 0) {
        return {};
    }
    std::uint32_t columns = width;
    float rowsPerLine = 1.0f;
    if ((status & serrateBit) != 0) {
        // When the width register is far wider than what the active line shows, it spans two
        // framebuffer rows per scan line.
        const float shown = static_cast<float>(rangeLength(hStart)) / inverseXScale();
        if (static_cast<float>(columns) / 1.875f > shown) {
            columns >>= 1;
            rowsPerLine = 0.5f;
        }
    }
    if (columns == 0) {
        return {};
    }
    const float lines = static_cast<float>(halfLines) / (rowsPerLine * 2.0f * inverseYScale());
    // The rounding below has no defined result for an infinite or undefined line count.
    if (!std::isfinite(lines)) {
        return {};
    }
    // The next multiple of four strictly above the rounded line count.
    const long rounded = std::lroundf(lines);
    const long height = 4 * std::lroundf(static_cast<float>(rounded + 2) * 0.25f);
    return {columns, static_cast<std::uint32_t>(height)};
}

float VI::inverseXScale() const {
    return scaleInverse(xScaleRegister);
}

float VI::inverseYScale() const {
    return scaleInverse(yScaleRegister);
}

float VI::xOffset() const {
    return scaleOffset(xScaleRegister);
}

float VI::yOffset() const {
    return scaleOffset(yScaleRegister);
}

bool VI::sameGeometry(const VI& other) const {
    constexpr std::uint32_t rangeMask = 0x3FF03FF;
    constexpr std::uint32_t scaleMask = 0xFFF0FFF;
    return width == other.width && (hStart & rangeMask) == (other.hStart & rangeMask) &&
           (vStart & rangeMask) == (other.vStart & rangeMask) &&
           (xScaleRegister & scaleMask) == (other.xScaleRegister & scaleMask) &&
           (yScaleRegister & scaleMask) == (other.yScaleRegister & scaleMask);
}

void VIHistory::pushVI(const VI& vi, std::uint32_t framebufferWidth) {
    entryIndex = (entryIndex + 1) % 3;
    entries[entryIndex] = {vi, framebufferWidth};
}

void VIHistory::pushVICount(std::uint32_t count) {
    countIndex = (countIndex + 1) % 3;
    viCounts[countIndex] = count;
}

std::uint32_t VIHistory::frameRate() const {
    if (viCounts[0] == 0 || viCounts[1] != viCounts[0] || viCounts[2] != viCounts[0]) {
        return 0;
    }
    return 60 / viCounts[0];
}

} // namespace Vaelo
