#pragma once

// Rectangles in the RDP's 10.2 fixed point (quarter pixels): scissors, and the part of a
// framebuffer that drawing touched.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Vaelo {

struct FixedRect {
    // The null rectangle is inverted as far as it goes, so merging anything into it yields
    // that thing and intersecting with it stays null.
    static constexpr std::int32_t kNullMin = std::numeric_limits<std::int32_t>::max();
    static constexpr std::int32_t kNullMax = std::numeric_limits<std::int32_t>::min();

    std::int32_t ulx = kNullMin;
    std::int32_t uly = kNullMin;
    std::int32_t lrx = kNullMax;
    std::int32_t lry = kNullMax;

    constexpr FixedRect() = default;
    constexpr FixedRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
        : ulx(left), uly(top), lrx(right), lry(bottom) {}

    constexpr void setNull() { *this = FixedRect(); }
    constexpr FixedRect& reset() {
        setNull();
        return *this;
    }

    constexpr bool isNull() const { return lrx < ulx || lry < uly; }
    constexpr bool isEmpty() const { return isNull() || ulx == lrx || uly == lry; }

    constexpr void merge(const FixedRect& other) {
        ulx = std::min(ulx, other.ulx);
        uly = std::min(uly, other.uly);
        lrx = std::max(lrx, other.lrx);
        lry = std::max(lry, other.lry);
    }

    constexpr FixedRect intersection(const FixedRect& other) const {
        if (isNull() || other.isNull()) {
            return FixedRect();
        }
        return FixedRect(std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx),
                         std::min(lry, other.lry));
    }

    // Inclusive on every edge; x and y are in 10.2 units like the edges.
    constexpr bool contains(std::int32_t x, std::int32_t y) const {
        return !isNull() && x >= ulx && x <= lrx && y >= uly && y <= lry;
    }
    constexpr bool containsRect(const FixedRect& other) const {
        return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
    }

    // Edges in whole pixels, rounded toward minus infinity (ceil 0) or plus infinity (ceil 1).
    // The sum is formed in 64 bits so that rounding up the null rectangle's edges cannot overflow.
    static constexpr std::int32_t toPixels(std::int32_t edge, std::int32_t ceil) {
        return static_cast<std::int32_t>((std::int64_t{edge} + 3 * std::int64_t{ceil}) >> 2);
    }
    constexpr std::int32_t left(std::int32_t ceil) const { return toPixels(ulx, ceil); }
    constexpr std::int32_t top(std::int32_t ceil) const { return toPixels(uly, ceil); }
    constexpr std::int32_t right(std::int32_t ceil) const { return toPixels(lrx, ceil); }
    constexpr std::int32_t bottom(std::int32_t ceil) const { return toPixels(lry, ceil); }
    constexpr std::int32_t width(std::int32_t ceilLeft, std::int32_t ceilRight) const {
        return right(ceilRight) - left(ceilLeft);
    }
    constexpr std::int32_t height(std::int32_t ceilTop, std::int32_t ceilBottom) const {
        return bottom(ceilBottom) - top(ceilTop);
    }

    // The rectangle at another resolution, aligned to whole pixels and grown outward so that
    // it still covers every pixel it covered. A null rectangle stays null, and edges beyond the
    // 10.2 range saturate instead of wrapping.
    FixedRect scaled(float sx, float sy) const {
        if (isNull()) {
            return FixedRect();
        }
        const auto toFixed = [](double pixels) {
            return static_cast<std::int32_t>(std::clamp(pixels * 4.0, double{kNullMax}, double{kNullMin}));
        };
        const auto scale = [](std::int32_t pixels, float factor) { return static_cast<double>(pixels) * factor; };
        return FixedRect(toFixed(std::floor(scale(left(0), sx))), toFixed(std::floor(scale(top(0), sy))),
                         toFixed(std::ceil(scale(right(1), sx))), toFixed(std::ceil(scale(bottom(1), sy))));
    }

    constexpr bool operator==(const FixedRect&) const = default;
};

} // namespace Vaelo
