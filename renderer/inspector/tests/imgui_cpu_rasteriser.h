/*
 * Replays ImGui draw data on the CPU: draw turns each command's clip rectangle into pixel bounds,
 * triangle finds the pixels each indexed triangle covers, and sample supplies the atlas colour
 * that tints them. Results are blended straight into the caller's RgbaImage, so the target's prior
 * content and the order of lists, commands and triangles all affect the outcome. The rasteriser
 * keeps no state between calls beyond the atlas it was given, and that one atlas is used whatever
 * texture a command names.
 */
#pragma once

// A CPU rasteriser of ImGui's draw data, the reference the GPU drawing of the inspector's overlay
// is compared with: the same clip-rectangle scissors, pixel-centre sampling with the top-left fill
// rule, barycentric interpolation of colour and texture coordinate, the atlas sampled bilinearly
// with clamping, and straight alpha blending (alpha: one, inverse source alpha).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <imgui.h>

namespace Vaelo::testing {

struct RgbaImage {
    int width = 0;
    int height = 0;
    // Four floats per pixel, red first, in [0, 1].
    std::vector<float> pixels;

    RgbaImage(int width_, int height_, const std::array<float, 4>& fill) : width(width_), height(height_) {
        // Widening before the multiplication keeps a large image from overflowing int.
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            std::copy(fill.begin(), fill.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Rows are stored top to bottom without padding: in an image 640 wide, (3, 2) starts at float
    // (2 * 640 + 3) * 4 = 5132. Nothing is bounds-checked.
    float* at(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

class ImGuiCpuRasteriser {
public:
    // The atlas as ImGui holds it: RGBA32, red first.
    ImGuiCpuRasteriser(const unsigned char* atlas, int atlasWidth, int atlasHeight)
        : atlas(atlas), atlasWidth(atlasWidth), atlasHeight(atlasHeight) {}

    // The clip bounds are clamped to the scaled display size, not to the image, so the image must
    // be at least that large.
    void draw(const ImDrawData& data, RgbaImage& image) const {
        const float width = data.DisplaySize.x * data.FramebufferScale.x;
        const float height = data.DisplaySize.y * data.FramebufferScale.y;
        const float scaleX = data.FramebufferScale.x;
        const float scaleY = data.FramebufferScale.y;
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList& list = *data.CmdLists[n];
            for (const ImDrawCmd& command : list.CmdBuffer) {
                if (command.UserCallback != nullptr) {
                    continue;
                }
                // Clamping comes before the cast, which then truncates. Right and bottom are
                // exclusive: at scale 1, a clip from -5 to 20.7 becomes 0 to 20 and covers columns
                // 0 to 19.
                const int left =
                    static_cast<int>(std::clamp((command.ClipRect.x - data.DisplayPos.x) * scaleX, 0.0f, width));
                const int top =
                    static_cast<int>(std::clamp((command.ClipRect.y - data.DisplayPos.y) * scaleY, 0.0f, height));
                const int right =
                    static_cast<int>(std::clamp((command.ClipRect.z - data.DisplayPos.x) * scaleX, 0.0f, width));
                const int bottom =
                    static_cast<int>(std::clamp((command.ClipRect.w - data.DisplayPos.y) * scaleY, 0.0f, height));
                // Written as i + 2 < ElemCount because ElemCount is unsigned: subtracting 2 from
                // an empty command's count would wrap.
                for (unsigned int i = 0; i + 2 < command.ElemCount; i += 3) {
                    const ImDrawVert* v[3];
                    for (int k = 0; k < 3; ++k) {
                        // Indices are relative to the command's VtxOffset, so both offsets are
                        // needed where several commands share a list's buffers.
                        v[k] = &list.VtxBuffer[static_cast<int>(
                            command.VtxOffset + list.IdxBuffer[static_cast<int>(command.IdxOffset + i + k)])];
                    }
                    triangle(data, v, left, top, right, bottom, image);
                }
            }
        }
    }

private:
    // Twice the signed area of a, b, p. With y down, (0,0), (4,0), (0,4) gives 16, and swapping
    // two points gives -16.
    static float edge(float ax, float ay, float bx, float by, float px, float py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    }
    // Top-left rule in a y-down frame for a clockwise-on-screen triangle (positive area): a
    // pixel centre exactly on an edge belongs to the triangle only for a top or a left edge.
    static bool topLeft(float ax, float ay, float bx, float by) {
        const float dx = bx - ax;
        const float dy = by - ay;
        // Neighbouring triangles walk a shared edge in opposite directions, so only one of them
        // owns a centre lying on it; otherwise translucent seams would blend twice.
        return (dy == 0.0f && dx > 0.0f) || dy < 0.0f;
    }

    void sample(float u, float v, float out[4]) const {
        // Texel centres lie at half coordinates. In an atlas 4 wide, u = 0.5 gives x = 1.5, an
        // even mix of texels 1 and 2, while u = 1 is clamped from 3.5 to 3.
        const float x = std::clamp(u * atlasWidth - 0.5f, 0.0f, static_cast<float>(atlasWidth - 1));
        const float y = std::clamp(v * atlasHeight - 0.5f, 0.0f, static_cast<float>(atlasHeight - 1));
        const int x0 = static_cast<int>(x);
        const int y0 = static_cast<int>(y);
        // At the last texel the neighbour is the texel itself, which keeps the read inside the
        // atlas.
        const int x1 = std::min(x0 + 1, atlasWidth - 1);
        const int y1 = std::min(y0 + 1, atlasHeight - 1);
        const float fx = x - x0;
        const float fy = y - y0;
        for (int c = 0; c < 4; ++c) {
            const auto texel = [&](int tx, int ty) {
                return atlas[(static_cast<std::size_t>(ty) * atlasWidth + tx) * 4 + c] / 255.0f;
            };
            const float top = texel(x0, y0) * (1.0f - fx) + texel(x1, y0) * fx;
            const float bottom = texel(x0, y1) * (1.0f - fx) + texel(x1, y1) * fx;
            out[c] = top * (1.0f - fy) + bottom * fy;
        }
    }

    void triangle(const ImDrawData& data, const ImDrawVert* const* v, int left, int top, int right, int bottom,
                  RgbaImage& image) const {
        float px[3];
        float py[3];
        for (int k = 0; k < 3; ++k) {
            px[k] = (v[k]->pos.x - data.DisplayPos.x) * data.FramebufferScale.x;
            py[k] = (v[k]->pos.y - data.DisplayPos.y) * data.FramebufferScale.y;
        }
        float area = edge(px[0], py[0], px[1], py[1], px[2], py[2]);
        // A degenerate triangle covers nothing, and its area would be a zero divisor below.
        if (area == 0.0f) {
            return;
        }
        int order[3] = {0, 1, 2};
        if (area < 0.0f) {
            // Both windings are drawn. Swapping two vertices makes the area positive, as the
            // inside test and topLeft expect.
            std::swap(order[1], order[2]);
            area = -area;
        }
        // If the triangle lies outside the clip rectangle, a minimum exceeds its maximum and the
        // loops do not run.
        const int minX = std::max(left, static_cast<int>(std::floor(std::min({px[0], px[1], px[2]}))));
        const int maxX = std::min(right - 1, static_cast<int>(std::ceil(std::max({px[0], px[1], px[2]}))));
        const int minY = std::max(top, static_cast<int>(std::floor(std::min({py[0], py[1], py[2]}))));
        const int maxY = std::min(bottom - 1, static_cast<int>(std::ceil(std::max({py[0], py[1], py[2]}))));
        const int a = order[0];
        const int b = order[1];
        const int c = order[2];
        for (int y = minY; y <= maxY; ++y) {
            for (int x = minX; x <= maxX; ++x) {
                const float cx = x + 0.5f;
                const float cy = y + 0.5f;
                // Weights of the vertex opposite each edge.
                const float wc = edge(px[a], py[a], px[b], py[b], cx, cy);
                const float wa = edge(px[b], py[b], px[c], py[c], cx, cy);
                const float wb = edge(px[c], py[c], px[a], py[a], cx, cy);
                if (wa < 0.0f || wb < 0.0f || wc < 0.0f) {
                    continue;
                }
                if ((wc == 0.0f && !topLeft(px[a], py[a], px[b], py[b])) ||
                    (wa == 0.0f && !topLeft(px[b], py[b], px[c], py[c])) ||
                    (wb == 0.0f && !topLeft(px[c], py[c], px[a], py[a]))) {
                    continue;
                }
                float weight[3];
                // The three edge values sum to the area, so the weights sum to 1. Indexing by a, b
                // and c returns each weight to its original vertex after a swap.
                weight[a] = wa / area;
                weight[b] = wb / area;
                weight[c] = wc / area;
                float u = 0.0f;
                float t = 0.0f;
                float colour[4] = {};
                for (int k = 0; k < 3; ++k) {
                    u += weight[k] * v[k]->uv.x;
                    t += weight[k] * v[k]->uv.y;
                    for (int ch = 0; ch < 4; ++ch) {
                        // Red is taken from the lowest byte, matching the atlas order: 0xFF0000FF
                        // is opaque red.
                        colour[ch] += weight[k] * static_cast<float>((v[k]->col >> (8 * ch)) & 0xFF) / 255.0f;
                    }
                }
                float texel[4];
                sample(u, t, texel);
                float source[4];
                for (int ch = 0; ch < 4; ++ch) {
                    source[ch] = colour[ch] * texel[ch];
                }
                float* target = image.at(x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    target[ch] = source[ch] * source[3] + target[ch] * (1.0f - source[3]);
                }
                // Alpha is not multiplied by itself as colour is: 0.5 over 0 leaves 0.5, not 0.25.
                target[3] = source[3] + target[3] * (1.0f - source[3]);
            }
        }
    }

    // Borrowed, not copied: the pixels must outlive every draw.
    const unsigned char* atlas;
    int atlasWidth;
    int atlasHeight;
};

} // namespace Vaelo::testing
