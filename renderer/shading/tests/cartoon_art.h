#pragma once

// Synthetic art that compresses as the textures of real packs for a cartoon game do: drawn at the
// console's sizes (16 to 64 texels a side: flat shapes with dark outlines and banded shading, or
// HUD icons and lettering with smooth edges on transparency), upscaled by a whole factor with a
// smooth filter or by repeating texels, and saved as a PNG optimiser saves it (the colour type
// reduced to RGB when every texel is opaque, each row's filter chosen by the smallest sum of
// absolute differences, zlib at level 9). How a pack's files compress decides what its bytes may
// cost to load, so this art stands in for real packs where that matters. Deterministic from a
// seed (no standard distributions, whose results differ between libraries).
// Free of the test framework, so that the benchmarks use it too.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "replacement_pack_writers.h"
#include "vaelo/replacement_database.h"
#include "zip_archive/testing/libzip_writer.h"
#include "zip_archive/testing/zip_writer.h"

namespace Vaelo::testing {

using zip_archive::testing::Bytes;

// A PNG file of one IDAT chunk holding `compressed`, the zlib stream of the filtered rows.
inline Bytes pngFile(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType,
                     std::span<const std::uint8_t> compressed) {
    Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto put32 = [](Bytes& bytes, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    const auto chunk = [&](const char* type, std::span<const std::uint8_t> data) {
        put32(file, static_cast<std::uint32_t>(data.size()));
        const std::size_t start = file.size();
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        put32(file, static_cast<std::uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
    };
    Bytes header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {bitDepth, colourType, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return file;
}

// An RGBA8 image, straight alpha, rows top first.
struct CartoonImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;

    bool opaque() const {
        for (std::size_t i = 3; i < rgba.size(); i += 4) {
            if (rgba[i] != 255) {
                return false;
            }
        }
        return true;
    }
};

namespace cartoon_art {

// The engine's raw outputs are the same everywhere; the standard distributions' are not.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine(seed) {}
    float unit() { return static_cast<float>(engine() >> 8) * (1.0f / 16777216.0f); }
    float range(float low, float high) { return low + (high - low) * unit(); }
    std::uint32_t below(std::uint32_t count) { return engine() % count; }
    bool chance(float probability) { return unit() < probability; }

private:
    std::mt19937 engine;
};

struct Point {
    float x = 0;
    float y = 0;
};

struct Colour {
    float r = 0;
    float g = 0;
    float b = 0;
};

inline Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

inline Colour scaled(Colour c, float factor) {
    return {c.r * factor, c.g * factor, c.b * factor};
}

// Texture colours are 5 bits a channel (RGBA5551), expanded as the console expands them.
inline Colour consoleColour(Colour c) {
    const auto channel = [](float value) {
        const int five = std::clamp(static_cast<int>(std::lround(value * 31.0f)), 0, 31);
        return static_cast<float>((five << 3) | (five >> 2)) / 255.0f;
    };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

inline Colour fromHSV(float hue, float saturation, float value) {
    const float h = (hue - std::floor(hue)) * 6.0f;
    const auto channel = [&](float n) {
        const float k = std::fmod(n + h, 6.0f);
        return value - value * saturation * std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
    };
    return {channel(5.0f), channel(3.0f), channel(1.0f)};
}

inline Colour randomColour(Random& random) {
    return fromHSV(random.unit(), random.range(0.45f, 0.95f), random.range(0.55f, 1.0f));
}

// A shape as a signed distance in texels, negative inside.
struct Shape {
    enum class Kind { Ellipse, RoundedBox, Polygon, Strokes };
    Kind kind = Kind::Ellipse;
    Point centre;
    Point radii;
    float cornerRadius = 0;
    float angle = 0;
    std::vector<Point> points; // a polygon's corners, or the ends of each stroke in pairs
    float strokeRadius = 0;

    float distance(Point p) const {
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const Point local = {c * (p.x - centre.x) + s * (p.y - centre.y), -s * (p.x - centre.x) + c * (p.y - centre.y)};
        switch (kind) {
        case Kind::Ellipse: {
            const float k = std::hypot(local.x / radii.x, local.y / radii.y);
            return (k - 1.0f) * std::min(radii.x, radii.y);
        }
        case Kind::RoundedBox: {
            const float qx = std::abs(local.x) - (radii.x - cornerRadius);
            const float qy = std::abs(local.y) - (radii.y - cornerRadius);
            return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - cornerRadius;
        }
        case Kind::Polygon:
            return polygonDistance(local);
        case Kind::Strokes:
            return strokesDistance(p);
        }
        return 0;
    }

private:
    float polygonDistance(Point p) const {
        float nearest = 1e30f;
        bool inside = false;
        for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            const Point a = points[i];
            const Point b = points[j];
            const Point edge = {b.x - a.x, b.y - a.y};
            const Point w = {p.x - a.x, p.y - a.y};
            const float t = std::clamp((w.x * edge.x + w.y * edge.y) / (edge.x * edge.x + edge.y * edge.y), 0.0f, 1.0f);
            nearest = std::min(nearest, std::hypot(w.x - edge.x * t, w.y - edge.y * t));
            if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * edge.x / edge.y) {
                inside = !inside;
            }
        }
        return inside ? -nearest : nearest;
    }
    float strokesDistance(Point p) const {
        float nearest = 1e30f;
        for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
            const Point a = points[i];
            const Point edge = {points[i + 1].x - a.x, points[i + 1].y - a.y};
            const Point w = {p.x - a.x, p.y - a.y};
            const float length = edge.x * edge.x + edge.y * edge.y;
            const float t = length > 0 ? std::clamp((w.x * edge.x + w.y * edge.y) / length, 0.0f, 1.0f) : 0.0f;
            nearest = std::min(nearest, std::hypot(w.x - edge.x * t, w.y - edge.y * t));
        }
        return nearest - strokeRadius;
    }
};

inline Shape randomShape(Random& random, Point centre, float size) {
    Shape shape;
    shape.centre = centre;
    shape.angle = random.chance(0.5f) ? 0.0f : random.range(-0.6f, 0.6f);
    shape.radii = {size * random.range(0.6f, 1.0f), size * random.range(0.6f, 1.0f)};
    switch (random.below(3)) {
    case 0:
        shape.kind = Shape::Kind::Ellipse;
        break;
    case 1:
        shape.kind = Shape::Kind::RoundedBox;
        shape.cornerRadius = std::min(shape.radii.x, shape.radii.y) * random.range(0.1f, 0.6f);
        break;
    default: {
        // Triangles to hexagons, or a star.
        shape.kind = Shape::Kind::Polygon;
        const bool star = random.chance(0.3f);
        const std::uint32_t corners = star ? 10 : 3 + random.below(4);
        for (std::uint32_t i = 0; i < corners; i++) {
            const float turn = 6.2831853f * static_cast<float>(i) / static_cast<float>(corners) - 1.5707963f;
            const float reach = star && i % 2 == 1 ? 0.45f : 1.0f;
            shape.points.push_back({std::cos(turn) * shape.radii.x * reach, std::sin(turn) * shape.radii.y * reach});
        }
        break;
    }
    }
    return shape;
}

// Cel shading: a highlight toward the light above left, a shadow away from it.
inline Colour shaded(Colour fill, Point p, const Shape& shape, float size) {
    const float towardLight = (-(p.x - shape.centre.x) * 0.6f - (p.y - shape.centre.y) * 0.8f) / size;
    if (towardLight > 0.45f) {
        return consoleColour(mix(fill, {1, 1, 1}, 0.35f));
    }
    if (towardLight < -0.4f) {
        return consoleColour(scaled(fill, 0.7f));
    }
    return fill;
}

inline void setTexel(CartoonImage& image, std::uint32_t x, std::uint32_t y, Colour c, float alpha = 1.0f) {
    std::uint8_t* texel = &image.rgba[(std::size_t{y} * image.width + x) * 4];
    const float channels[] = {c.r, c.g, c.b, alpha};
    for (int i = 0; i < 4; i++) {
        texel[i] = static_cast<std::uint8_t>(std::lround(std::clamp(channels[i], 0.0f, 1.0f) * 255.0f));
    }
}

inline Colour texelColour(const CartoonImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* texel = &image.rgba[(std::size_t{y} * image.width + x) * 4];
    return {texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f};
}

// The ground under the shapes: bands of a gradient, bricks or tiles with dark joints, or one colour.
inline void drawGround(CartoonImage& image, Random& random) {
    const Colour top = consoleColour(randomColour(random));
    const Colour bottom = consoleColour(mix(top, randomColour(random), random.range(0.3f, 0.8f)));
    const std::uint32_t kind = random.below(3);
    const std::uint32_t bands = 3 + random.below(4);
    const std::uint32_t brickHeight = std::max(4u, image.height / (2 + random.below(3)));
    const std::uint32_t brickWidth = brickHeight * (1 + random.below(2));
    const Colour joint = consoleColour(scaled(top, 0.35f));
    for (std::uint32_t y = 0; y < image.height; y++) {
        const std::uint32_t band = y * bands / image.height;
        const Colour banded = consoleColour(mix(top, bottom, static_cast<float>(band) / static_cast<float>(bands - 1)));
        for (std::uint32_t x = 0; x < image.width; x++) {
            Colour c = top;
            if (kind == 0) {
                c = banded;
            } else if (kind == 1) {
                const std::uint32_t row = y / brickHeight;
                const std::uint32_t column = (x + (row % 2) * brickWidth / 2) / brickWidth;
                const bool jointTexel = y % brickHeight == 0 || (x + (row % 2) * brickWidth / 2) % brickWidth == 0;
                c = jointTexel ? joint : (row + column) % 3 == 0 ? bottom : top;
            }
            setTexel(image, x, y, c);
        }
    }
}

// Opaque art as drawn for the console: solid shapes with a one-texel dark outline and cel
// shading over a ground, every edge hard (the texels are the art).
inline CartoonImage drawCartoon(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Random random(seed);
    CartoonImage image{width, height, Bytes(std::size_t{width} * height * 4)};
    drawGround(image, random);
    // One or two shapes for every 32 x 32 texels: larger art holds more, not larger, detail.
    const std::uint32_t shapes = std::max(1u, (1 + random.below(2)) * width * height / 1024);
    const float side = std::min(static_cast<float>(std::min(width, height)),
                                std::sqrt(static_cast<float>(width * height) / static_cast<float>(shapes)) * 1.1f);
    for (std::uint32_t s = 0; s < shapes; s++) {
        const float size = side * random.range(0.18f, 0.4f);
        const Point centre = {random.range(size * 0.5f, static_cast<float>(width) - size * 0.5f),
                              random.range(size * 0.5f, static_cast<float>(height) - size * 0.5f)};
        const Shape shape = randomShape(random, centre, size);
        const Colour fill = consoleColour(randomColour(random));
        const Colour outline = consoleColour(scaled(fill, 0.22f));
        for (std::uint32_t y = 0; y < height; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                const Point p = {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
                const float d = shape.distance(p);
                if (d < -1.0f) {
                    setTexel(image, x, y, shaded(fill, p, shape, size));
                } else if (d < 0.0f) {
                    setTexel(image, x, y, outline);
                }
            }
        }
    }
    return image;
}

// A letter-like glyph of two to four strokes between the points of its cell.
inline Shape randomGlyph(Random& random, Point origin, float width, float height, float strokeRadius) {
    Shape glyph;
    glyph.kind = Shape::Kind::Strokes;
    glyph.strokeRadius = strokeRadius;
    const float inset = strokeRadius + 1.0f;
    const auto anchor = [&](std::uint32_t i) {
        return Point{origin.x + inset + (width - 2 * inset) * static_cast<float>(i % 3) / 2.0f,
                     origin.y + inset + (height - 2 * inset) * static_cast<float>(i / 3) / 2.0f};
    };
    const std::uint32_t strokes = 2 + random.below(3);
    std::uint32_t from = random.below(9);
    for (std::uint32_t i = 0; i < strokes; i++) {
        std::uint32_t to = random.below(9);
        if (to == from) {
            to = (to + 4) % 9;
        }
        glyph.points.push_back(anchor(from));
        glyph.points.push_back(anchor(to));
        from = random.chance(0.6f) ? to : random.below(9);
    }
    return glyph;
}

// HUD art on transparency: an icon, or a row of glyphs, with a gradient fill, a dark outline and
// anti-aliased edges, as fonts and icons are drawn.
inline CartoonImage drawHUD(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Random random(seed);
    CartoonImage image{width, height, Bytes(std::size_t{width} * height * 4)};
    const Colour top = consoleColour(fromHSV(random.unit(), random.range(0.3f, 0.8f), 1.0f));
    const Colour bottom = consoleColour(scaled(fromHSV(random.unit(), random.range(0.6f, 1.0f), 1.0f), 0.75f));
    const Colour outline = consoleColour(scaled(bottom, 0.2f));
    const float outlineWidth = random.range(1.0f, 1.5f);
    // Transparent texels hold the outline's colour, as game art is prepared so that filtering
    // draws no dark fringe.
    for (std::uint32_t y = 0; y < height; y++) {
        for (std::uint32_t x = 0; x < width; x++) {
            setTexel(image, x, y, outline, 0.0f);
        }
    }
    std::vector<Shape> shapes;
    const float h = static_cast<float>(height);
    const float w = static_cast<float>(width);
    if (width > height) {
        // Lettering: one glyph in each square cell, spaced.
        const float inset = outlineWidth + h * 0.15f;
        for (std::uint32_t g = 0; g < width / height; g++) {
            shapes.push_back(randomGlyph(random, {h * static_cast<float>(g) + inset, inset}, h - 2 * inset,
                                         h - 2 * inset, h * random.range(0.09f, 0.14f)));
        }
    } else {
        const float size = (std::min(w, h) * 0.5f - outlineWidth - 1.0f) * 0.7f;
        Shape icon = randomShape(random, {w * 0.5f, h * 0.5f}, size);
        icon.radii = {std::max(icon.radii.x, size * 0.85f), std::max(icon.radii.y, size * 0.85f)};
        shapes.push_back(icon);
        // A mark inside it: a smaller shape or a glyph, or none.
        const std::uint32_t mark = random.below(3);
        if (mark == 1) {
            shapes.push_back(randomShape(random, icon.centre, size * 0.4f));
        } else if (mark == 2) {
            shapes.push_back(randomGlyph(random, {w * 0.3f, h * 0.3f}, w * 0.4f, h * 0.4f, size * 0.1f));
        }
    }
    for (std::size_t s = 0; s < shapes.size(); s++) {
        const Colour fillTop = s == 1 && width <= height ? outline : top;
        const Colour fillBottom = s == 1 && width <= height ? outline : bottom;
        for (std::uint32_t y = 0; y < height; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                const Point p = {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
                const float d = shapes[s].distance(p);
                const float alpha = std::clamp(0.5f - (d - outlineWidth), 0.0f, 1.0f);
                if (alpha <= 0.0f) {
                    continue;
                }
                const Colour fill = consoleColour(mix(fillTop, fillBottom, p.y / h));
                const Colour c = mix(outline, fill, std::clamp(0.5f - d, 0.0f, 1.0f));
                // Over what is there already.
                std::uint8_t* texel = &image.rgba[(std::size_t{y} * width + x) * 4];
                const float under = texel[3] / 255.0f * (1.0f - alpha);
                const Colour below = texelColour(image, x, y);
                const float total = alpha + under;
                setTexel(image, x, y, mix(below, c, alpha / total), total);
            }
        }
    }
    return image;
}

// Catmull-Rom weights of the four source texels around each of `factor` output phases.
inline std::vector<std::array<float, 4>> bicubicWeights(std::uint32_t factor) {
    std::vector<std::array<float, 4>> phases(factor);
    for (std::uint32_t i = 0; i < factor; i++) {
        const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(factor) - 0.5f;
        const float f = t < 0 ? t + 1.0f : t;
        const float w0 = ((-0.5f * f + 1.0f) * f - 0.5f) * f;
        const float w1 = (1.5f * f - 2.5f) * f * f + 1.0f;
        const float w2 = ((-1.5f * f + 2.0f) * f + 0.5f) * f;
        const float w3 = (0.5f * f - 0.5f) * f * f;
        phases[i] = {w0, w1, w2, w3};
    }
    return phases;
}

} // namespace cartoon_art

enum class CartoonUpscale { Bicubic, Nearest };

// `image` at `factor` times its size: bicubic (Catmull-Rom, edges clamped, on straight colour as
// image editors filter it), or each texel repeated.
inline CartoonImage upscaleCartoon(const CartoonImage& image, std::uint32_t factor, CartoonUpscale filter) {
    CartoonImage out{image.width * factor, image.height * factor,
                     Bytes(std::size_t{image.width} * image.height * factor * factor * 4)};
    if (filter == CartoonUpscale::Nearest) {
        for (std::uint32_t y = 0; y < out.height; y++) {
            for (std::uint32_t x = 0; x < out.width; x++) {
                std::copy_n(&image.rgba[(std::size_t{y / factor} * image.width + x / factor) * 4], 4,
                            &out.rgba[(std::size_t{y} * out.width + x) * 4]);
            }
        }
        return out;
    }
    const auto phases = cartoon_art::bicubicWeights(factor);
    // The source row or column a tap reads, clamped at the edges.
    const auto tap = [factor](std::uint32_t outIndex, int k, std::uint32_t size) {
        const int below = static_cast<int>(outIndex / factor) - ((outIndex % factor) * 2 + 1 < factor ? 1 : 0);
        return static_cast<std::size_t>(std::clamp(below - 1 + k, 0, static_cast<int>(size) - 1));
    };
    // Across first, at the source's height.
    std::vector<float> across(std::size_t{out.width} * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; y++) {
        for (std::uint32_t x = 0; x < out.width; x++) {
            const auto& w = phases[x % factor];
            for (int c = 0; c < 4; c++) {
                float sum = 0;
                for (int k = 0; k < 4; k++) {
                    sum += w[k] * image.rgba[(std::size_t{y} * image.width + tap(x, k, image.width)) * 4 + c];
                }
                across[(std::size_t{y} * out.width + x) * 4 + c] = sum;
            }
        }
    }
    for (std::uint32_t y = 0; y < out.height; y++) {
        const auto& w = phases[y % factor];
        for (std::uint32_t x = 0; x < out.width; x++) {
            float sum[4] = {};
            for (int k = 0; k < 4; k++) {
                const float* source = &across[(tap(y, k, image.height) * out.width + x) * 4];
                for (int c = 0; c < 4; c++) {
                    sum[c] += w[k] * source[c];
                }
            }
            for (int c = 0; c < 4; c++) {
                out.rgba[(std::size_t{y} * out.width + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(sum[c], 0.0f, 255.0f)));
            }
        }
    }
    return out;
}

// `image` as an optimised PNG: RGB when every texel is opaque, RGBA otherwise; each row filtered
// by whichever of the five filters leaves the smallest sum of absolute differences (the bytes
// read as signed); one IDAT of zlib at level 9 with the most memory.
inline Bytes optimisedPNG(const CartoonImage& image) {
    const bool opaque = image.opaque();
    const std::size_t channels = opaque ? 3 : 4;
    const std::size_t rowBytes = image.width * channels;
    Bytes previous(rowBytes, 0);
    Bytes row(rowBytes);
    Bytes filtered;
    filtered.reserve((rowBytes + 1) * image.height);
    std::array<Bytes, 5> candidates;
    for (Bytes& candidate : candidates) {
        candidate.resize(rowBytes);
    }
    for (std::uint32_t y = 0; y < image.height; y++) {
        for (std::size_t x = 0; x < image.width; x++) {
            std::copy_n(&image.rgba[(std::size_t{y} * image.width + x) * 4], channels, &row[x * channels]);
        }
        std::uint64_t bestSum = UINT64_MAX;
        std::size_t best = 0;
        for (std::size_t filter = 0; filter < 5; filter++) {
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < rowBytes; i++) {
                const int left = i >= channels ? row[i - channels] : 0;
                const int up = previous[i];
                const int upLeft = i >= channels ? previous[i - channels] : 0;
                int predicted = 0;
                if (filter == 1) {
                    predicted = left;
                } else if (filter == 2) {
                    predicted = up;
                } else if (filter == 3) {
                    predicted = (left + up) / 2;
                } else if (filter == 4) {
                    const int p = left + up - upLeft;
                    const int pa = std::abs(p - left);
                    const int pb = std::abs(p - up);
                    const int pc = std::abs(p - upLeft);
                    predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
                }
                const auto value = static_cast<std::uint8_t>(row[i] - predicted);
                candidates[filter][i] = value;
                sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(value))));
            }
            if (sum < bestSum) {
                bestSum = sum;
                best = filter;
            }
        }
        filtered.push_back(static_cast<std::uint8_t>(best));
        filtered.insert(filtered.end(), candidates[best].begin(), candidates[best].end());
        std::swap(previous, row);
    }
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    Bytes compressed(deflateBound(&stream, static_cast<uLong>(filtered.size())));
    stream.next_in = filtered.data();
    stream.avail_in = static_cast<uInt>(filtered.size());
    stream.next_out = compressed.data();
    stream.avail_out = static_cast<uInt>(compressed.size());
    deflate(&stream, Z_FINISH);
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    return pngFile(image.width, image.height, 8, opaque ? 2 : 6, compressed);
}

// What a pack's art looks like: its console sizes, how often each is drawn ({width, height,
// weight}), and how it was upscaled.
struct CartoonArtStyle {
    bool onTransparency = false;
    CartoonUpscale upscale = CartoonUpscale::Bicubic;
    std::uint32_t scale = 8;
    std::vector<std::array<std::uint32_t, 3>> sizes;

    // Textures of the game's world, smooth or with their texels repeated.
    static CartoonArtStyle world(std::uint32_t scale, CartoonUpscale upscale = CartoonUpscale::Bicubic) {
        return {false, upscale, scale, {{32, 32, 3}, {64, 32, 2}, {32, 64, 2}, {64, 64, 1}, {16, 16, 1}, {32, 16, 1}}};
    }
    // Icons and lettering, larger on the whole than the world's textures.
    static CartoonArtStyle hud(std::uint32_t scale) {
        return {
            true, CartoonUpscale::Bicubic, scale, {{32, 32, 2}, {64, 64, 2}, {64, 32, 2}, {16, 16, 1}, {64, 16, 1}}};
    }
};

inline std::array<std::uint32_t, 2> cartoonSize(const CartoonArtStyle& style, std::uint32_t seed) {
    std::uint32_t total = 0;
    for (const auto& size : style.sizes) {
        total += size[2];
    }
    // A generator of its own: a style's sizes leave the art drawn at each size as it was.
    std::uint32_t pick = std::mt19937(seed ^ 0x5EEDu)() % total;
    for (const auto& size : style.sizes) {
        if (pick < size[2]) {
            return {size[0], size[1]};
        }
        pick -= size[2];
    }
    return {32, 32};
}

// One texture of `style`: the art drawn at a console size, upscaled.
inline CartoonImage cartoonTexture(const CartoonArtStyle& style, std::uint32_t seed) {
    const auto [width, height] = cartoonSize(style, seed);
    const CartoonImage art = style.onTransparency ? cartoon_art::drawHUD(width, height, seed)
                                                  : cartoon_art::drawCartoon(width, height, seed);
    return upscaleCartoon(art, style.scale, style.upscale);
}

// A pack of cartoon textures, each named by the database with its own hash and operation.
struct CartoonPack {
    // The textures' file names, then the database, "vaelo.json".
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> textures;
    // The textures' bytes as files and as RGBA8 images.
    std::uint64_t storedBytes = 0;
    std::uint64_t decodedBytes = 0;

    // PNGs stored as they are, as pack tools store them; the database deflated.
    void writeArchive(const std::filesystem::path& path) const {
        std::vector<zip_archive::testing::LibzipFile> entries;
        for (const auto& [name, bytes] : files) {
            entries.push_back({name, bytes, static_cast<std::uint16_t>(name.ends_with(".png") ? 0 : 8)});
        }
        zip_archive::testing::write_with_libzip(path, entries);
    }
};

// `count` textures of `style`, texture i drawn from seed + i, on as many threads as the machine
// has (the result does not depend on them); hashes (seed << 32) + i + 1.
inline CartoonPack makeCartoonPack(const CartoonArtStyle& style, std::size_t count, std::uint32_t seed,
                                   ReplacementOperation operation) {
    std::vector<Bytes> pngs(count);
    std::vector<std::uint64_t> decoded(count);
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            const CartoonImage image = cartoonTexture(style, seed + static_cast<std::uint32_t>(i));
            pngs[i] = optimisedPNG(image);
            decoded[i] = image.rgba.size();
        }
    };
    std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (std::thread& thread : threads) {
        thread = std::thread(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    CartoonPack pack;
    std::vector<pack_fixtures::PackEntry> entries;
    for (std::size_t i = 0; i < count; i++) {
        const std::string stem = "cartoon" + std::to_string(i);
        pack.textures.push_back(stem + ".png");
        pack.storedBytes += pngs[i].size();
        pack.decodedBytes += decoded[i];
        pack.files.emplace_back(stem + ".png", std::move(pngs[i]));
        entries.push_back({stem, (std::uint64_t{seed} << 32) + i + 1, operation});
    }
    pack.files.emplace_back(
        std::string(replacementDatabaseFilename),
        pack_fixtures::textBytes(pack_fixtures::databaseText(ReplacementConfiguration().hashVersion, entries)));
    return pack;
}

} // namespace Vaelo::testing
