/*
 * Replays recorded draws into an RGBA8 buffer in memory, one triangle at a time. The constructor
 * fills the buffer with the clear colour; each draw then blends over the bytes left by the draws
 * before it, so the order of draws matters and replaying a record twice blends it twice. Signed
 * edge areas decide which pixel centres a triangle covers and, divided by the whole area, become
 * the weights for its colours and texture coordinates. Textures are looked up in the recording at
 * replay time, so one released before the replay samples as white.
 */
#include "ui_toolkit/testing/cpu_rasteriser.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ui_toolkit_testing {
namespace {

using Colour = std::array<float, 4>;

Colour Sample(const RecordedTexture* texture, float u, float v) {
    if (!texture || texture->size.x <= 0 || texture->size.y <= 0)
        return {1.0f, 1.0f, 1.0f, 1.0f};
    const int w = texture->size.x, h = texture->size.y;
    // Texel centres lie at half-integers, hence the shift by 0.5: with w = 4 and u = 0.5, x is
    // 1.5, so columns 1 and 2 are mixed half and half.
    float x = u * static_cast<float>(w) - 0.5f, y = v * static_cast<float>(h) - 0.5f;
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    // Clamps each index after the fractions are taken: at u = 0, x0 is -1 and both columns become
    // 0, which gives the edge texel unmixed. The texture must hold w × h × 4 bytes.
    auto texel = [&](int tx, int ty) {
        tx = std::clamp(tx, 0, w - 1);
        ty = std::clamp(ty, 0, h - 1);
        const std::uint8_t* p = texture->pixels.data() + (static_cast<std::size_t>(ty) * w + tx) * 4;
        return Colour{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    };
    Colour a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
    Colour out;
    for (int i = 0; i < 4; ++i) {
        float top = a[i] + (b[i] - a[i]) * fx;
        float bottom = c[i] + (d[i] - c[i]) * fx;
        out[i] = top + (bottom - top) * fy;
    }
    return out;
}

// Twice the signed area of (a, b, p); positive when p lies to the right of a→b with y down.
float Edge(Rml::Vector2f a, Rml::Vector2f b, float px, float py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

} // namespace

CpuRasteriser::CpuRasteriser(int width, int height, Rml::Colourb clear)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height * 4) {
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
        pixels_[i] = clear.red;
        pixels_[i + 1] = clear.green;
        pixels_[i + 2] = clear.blue;
        pixels_[i + 3] = clear.alpha;
    }
}

void CpuRasteriser::Draw(const RecordingRenderInterface& recording) {
    for (const RecordedDraw& draw : recording.draws)
        Draw(draw, recording);
}

void CpuRasteriser::Draw(const RecordedDraw& draw, const RecordingRenderInterface& recording) {
    const RecordedTexture* texture = nullptr;
    if (auto found = recording.textures.find(draw.texture); draw.texture != 0 && found != recording.textures.end())
        texture = &found->second;
    // The bounds are half-open: x = 10 with width 20 leaves columns 10 to 29. A scissor region
    // wholly off the target gives an empty range, so the pixel loops do not run.
    int clip_x0 = 0, clip_y0 = 0, clip_x1 = width_, clip_y1 = height_;
    if (draw.scissor.enabled) {
        clip_x0 = std::max(clip_x0, draw.scissor.x);
        clip_y0 = std::max(clip_y0, draw.scissor.y);
        clip_x1 = std::min(clip_x1, draw.scissor.x + draw.scissor.width);
        clip_y1 = std::min(clip_y1, draw.scissor.y + draw.scissor.height);
    }
    // One or two indices left over at the end are ignored: five indices give one triangle.
    for (std::size_t t = 0; t + 2 < draw.indices.size(); t += 3) {
        const Rml::Vertex* v[3];
        bool valid = true;
        for (int k = 0; k < 3; ++k) {
            int index = draw.indices[t + static_cast<std::size_t>(k)];
            // Once an index is out of range, valid stays false and the whole triangle is skipped
            // before any null pointer is read.
            valid = valid && index >= 0 && static_cast<std::size_t>(index) < draw.vertices.size();
            v[k] = valid ? &draw.vertices[static_cast<std::size_t>(index)] : nullptr;
        }
        if (!valid)
            continue;
        Rml::Vector2f p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = v[k]->position + draw.translation;
        // A zero or non-finite area has to go here, because the weights below are divided by it.
        float area = Edge(p[0], p[1], p[2].x, p[2].y);
        if (area == 0.0f || !std::isfinite(area))
            continue;
        // Positions and vertices are swapped together so that p[k] and v[k] stay the same corner;
        // afterwards inside points have positive edge values.
        if (area < 0.0f) { // either winding draws (no culling)
            std::swap(p[1], p[2]);
            std::swap(v[1], v[2]);
            area = -area;
        }
        // Top-left rule: a centre exactly on an edge counts only for top and left edges.
        auto owns_ties = [](Rml::Vector2f a, Rml::Vector2f b) { return (a.y == b.y && b.x < a.x) || b.y < a.y; };
        bool tie[3] = {owns_ties(p[1], p[2]), owns_ties(p[2], p[0]), owns_ties(p[0], p[1])};
        float min_x = std::min({p[0].x, p[1].x, p[2].x}), max_x = std::max({p[0].x, p[1].x, p[2].x});
        float min_y = std::min({p[0].y, p[1].y, p[2].y}), max_y = std::max({p[0].y, p[1].y, p[2].y});
        // Only the bounding box within the clip is visited: x from 2.3 to 5.6 gives columns 2 to
        // 5.
        int x0 = std::max(clip_x0, static_cast<int>(std::floor(min_x))),
            x1 = std::min(clip_x1, static_cast<int>(std::ceil(max_x)));
        int y0 = std::max(clip_y0, static_cast<int>(std::floor(min_y))),
            y1 = std::min(clip_y1, static_cast<int>(std::ceil(max_y)));
        for (int y = y0; y < y1; ++y) {
            float cy = static_cast<float>(y) + 0.5f;
            for (int x = x0; x < x1; ++x) {
                float cx = static_cast<float>(x) + 0.5f;
                // w[k] belongs to the edge opposite corner k, so it grows towards that corner.
                // With area 8, values of 4, 2 and 2 give weights 0.5, 0.25 and 0.25.
                float w[3] = {Edge(p[1], p[2], cx, cy), Edge(p[2], p[0], cx, cy), Edge(p[0], p[1], cx, cy)};
                bool inside = true;
                for (int k = 0; k < 3; ++k)
                    inside = inside && (w[k] > 0.0f || (w[k] == 0.0f && tie[k]));
                if (!inside)
                    continue;
                float b[3] = {w[0] / area, w[1] / area, w[2] / area};
                Colour colour;
                const Rml::Colourb* c[3] = {&v[0]->colour, &v[1]->colour, &v[2]->colour};
                for (int i = 0; i < 4; ++i) {
                    auto channel = [&](const Rml::Colourb& cb) {
                        return static_cast<float>(i == 0 ? cb.red : i == 1 ? cb.green : i == 2 ? cb.blue : cb.alpha);
                    };
                    colour[i] = (channel(*c[0]) * b[0] + channel(*c[1]) * b[1] + channel(*c[2]) * b[2]) / 255.0f;
                }
                float u = v[0]->tex_coord.x * b[0] + v[1]->tex_coord.x * b[1] + v[2]->tex_coord.x * b[2];
                float vv = v[0]->tex_coord.y * b[0] + v[1]->tex_coord.y * b[1] + v[2]->tex_coord.y * b[2];
                Colour texel = Sample(texture, u, vv);
                for (int i = 0; i < 4; ++i)
                    colour[i] *= texel[i];
                std::uint8_t* dst = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
                float alpha = std::clamp(colour[3], 0.0f, 1.0f);
                for (int i = 0; i < 3; ++i) {
                    float d = dst[i] / 255.0f;
                    // Colour is straight alpha, so it is scaled here: white at alpha 0.5 over
                    // opaque black gives 127.5, stored as 128, while the target's alpha stays 255.
                    float out = std::clamp(colour[i], 0.0f, 1.0f) * alpha + d * (1.0f - alpha);
                    dst[i] = static_cast<std::uint8_t>(std::lround(out * 255.0f));
                }
                float da = dst[3] / 255.0f;
                dst[3] = static_cast<std::uint8_t>(std::lround((alpha + da * (1.0f - alpha)) * 255.0f));
            }
        }
    }
}

} // namespace ui_toolkit_testing
