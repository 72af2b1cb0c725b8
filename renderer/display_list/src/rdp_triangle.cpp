// Raw RDP triangles: the rasteriser's edge and attribute coefficients turned back into three
// vertices, which the RDP then records like any other triangle.

#include <cmath>

#include "vaelo/rdp.h"
#include "vaelo/state.h"

namespace Vaelo {

namespace {

// Other-mode high bit 19: texture coordinates carry the perspective divide.
bool perspectiveOn(std::uint32_t otherModeH) {
    return ((otherModeH >> 19) & 1) != 0;
}

double signed16(std::uint32_t value) {
    return static_cast<double>(static_cast<std::int16_t>(value & 0xFFFF));
}
double fixed16(std::uint32_t value) {
    return static_cast<double>(static_cast<std::int32_t>(value)) / 65536.0;
}

// One attribute block (shade or texture): four channels of 16.16 values, each split into an
// integer half-word and a fraction half-word four words further on. Channels 0 and 2 are the
// high halves of their words.
struct AttributeBlock {
    const std::uint32_t* words;

    double value(std::uint32_t first, std::uint32_t channel) const {
        const std::uint32_t integer = words[first + channel / 2];
        const std::uint32_t fraction = words[first + 4 + channel / 2];
        const std::uint32_t shift = (channel % 2 == 0) ? 16 : 0;
        return fixed16(((integer >> shift) & 0xFFFF) << 16 | ((fraction >> shift) & 0xFFFF));
    }
    double base(std::uint32_t channel) const { return value(0, channel); }
    double dx(std::uint32_t channel) const { return value(2, channel); }
    double de(std::uint32_t channel) const { return value(8, channel); }
};

// Where the three vertices lie relative to the major edge's first scanline: the attributes
// are planes given at that scanline, along the major edge and across.
struct VertexOffsets {
    double edge[3];
    double across;

    double at(std::uint32_t vertex, double base, double de, double dx) const {
        return base + de * edge[vertex] + (vertex == 2 ? dx * across : 0.0);
    }
};

bool finite(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; i++) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

void State::drawRDPTriangle(const std::uint32_t* c) {
    if (((c[0] >> 27) & 7) != 1) {
        return;
    }
    const bool shade = (c[0] & (1u << 26)) != 0;
    const bool texture = (c[0] & (1u << 25)) != 0;
    const bool depth = (c[0] & (1u << 24)) != 0;

    const double yl = signed16(c[0]) / 4.0;
    const double yh = signed16(c[1]) / 4.0;
    const double ym = signed16(c[1] >> 16) / 4.0;
    const double xl = fixed16(c[2]);
    const double xh = fixed16(c[4]);
    const double slope = fixed16(c[5]);
    const double f = std::floor(yh);
    const double x0 = xh - slope * f;
    const double x[3] = {slope * yh + x0, slope * yl + x0, xl};
    const double y[3] = {yh, yl, ym};
    const VertexOffsets offsets{{yh - f, yl - f, ym - f}, xl - (slope * ym + x0)};

    RDP& r = *rdp;
    r.triangleScratchPositions.assign(12, 0.0f);
    r.triangleScratchTexcoords.assign(6, 0.0f);
    r.triangleScratchColors.assign(12, 0.0f);
    float* positions = r.triangleScratchPositions.data();
    float* texcoords = r.triangleScratchTexcoords.data();
    float* colors = r.triangleScratchColors.data();

    const std::uint32_t* block = c + 8;
    if (shade) {
        const AttributeBlock s{block};
        for (std::uint32_t v = 0; v < 3; v++) {
            for (std::uint32_t channel = 0; channel < 4; channel++) {
                colors[4 * v + channel] =
                    static_cast<float>(offsets.at(v, s.base(channel), s.de(channel), s.dx(channel)) / 255.0);
            }
        }
        block += 16;
    }
    for (std::uint32_t v = 0; v < 3; v++) {
        positions[4 * v + 3] = 1.0f;
    }
    if (texture) {
        const AttributeBlock t{block};
        const bool perspective = perspectiveOn(r.otherModeH);
        for (std::uint32_t v = 0; v < 3; v++) {
            const double s = offsets.at(v, t.base(0), t.de(0), t.dx(0));
            const double tc = offsets.at(v, t.base(1), t.de(1), t.dx(1));
            if (perspective) {
                const double w = offsets.at(v, t.base(2), t.de(2), t.dx(2));
                // A vertex at W = 0 has no perspective divide: the triangle cannot be drawn.
                if (w == 0.0) {
                    return;
                }
                positions[4 * v + 3] = static_cast<float>(65536000.0 / w);
                texcoords[2 * v] = static_cast<float>(s / w * 1024.0);
                texcoords[2 * v + 1] = static_cast<float>(tc / w * 1024.0);
            } else {
                texcoords[2 * v] = static_cast<float>(s / 16.0);
                texcoords[2 * v + 1] = static_cast<float>(tc / 16.0);
            }
        }
        block += 16;
    }
    if (depth) {
        const auto z = [](std::uint32_t word) { return static_cast<std::int32_t>(word) / 2147483648.0; };
        for (std::uint32_t v = 0; v < 3; v++) {
            positions[4 * v + 2] = static_cast<float>(offsets.at(v, z(block[0]), z(block[2]), z(block[1])));
        }
    }
    for (std::uint32_t v = 0; v < 3; v++) {
        positions[4 * v] = static_cast<float>(x[v]);
        positions[4 * v + 1] = static_cast<float>(y[v]);
    }
    if (!finite(positions, 12) || !finite(texcoords, 6) || !finite(colors, 12)) {
        return;
    }
    r.drawTriangles(1, positions, texcoords, colors, static_cast<std::uint8_t>((c[0] >> 16) & 7),
                    static_cast<std::uint8_t>((c[0] >> 19) & 7));
}

} // namespace Vaelo
