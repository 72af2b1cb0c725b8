// The 3D overlay's host side: its view from the game's camera and the mouse, and the drawing of
// what it collected into ImGui's draw lists.

#include <algorithm>
#include <cmath>
#include <vector>

#include "im3d.h"
#include "vaelo/game_editor.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/projection.h"
#include "vaelo/workload.h"

namespace Vaelo {
namespace {

// Clip-space w below which a point counts as behind the near plane.
constexpr float nearW = 1e-4f;

// Points are row vectors multiplied from the left, which matches the order in which
// overlayViewFromMatrices builds the matrix. The result is not divided by w, because the callers
// must test w first.
float4 toClip(const Im3d::Vec3& p, const float* viewProjection) {
    float4x4 m;
    std::copy_n(viewProjection, 16, m.data());
    return mul(float4{p.x, p.y, p.z, 1.0f}, m);
}

// Maps -1..1 to the game image, with y turned over because window coordinates grow downwards. In a
// rect at x 100 with width 640, a clip.x / clip.w of 0.5 lands at 100 + 0.75 * 640 = 580. `clip.w`
// must not be 0; the callers ensure this with `nearW`.
ImVec2 toScreen(const float4& clip, const GameRect& rect) {
    return ImVec2(rect.x + (clip.x / clip.w * 0.5f + 0.5f) * rect.width,
                  rect.y + (0.5f - clip.y / clip.w * 0.5f) * rect.height);
}

ImU32 toImGuiColor(const Im3d::Color& color) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(color.r, color.g, color.b, color.a));
}

// Uses the view origin stored in Im3d's application data, so the view must have been filled in
// before the overlay is drawn.
float distanceFromView(const Im3d::Vec3& p) {
    return Im3d::Length(p - Im3d::GetAppData().viewOrigin);
}

// Colour and thickness come from `a` alone. The size is taken as pixels and is at least 1.
void drawLine(ImDrawList* drawList, const Im3d::Vertex& a, const Im3d::Vertex& b, const GameRect& rect) {
    const float* viewProjection = Im3d::GetAppData().viewProjection;
    float4 ca = toClip(a.position, viewProjection);
    float4 cb = toClip(b.position, viewProjection);
    if (ca.w < nearW && cb.w < nearW) {
        return;
    }
    // The part behind the near plane is cut off where the line crosses it.
    if (ca.w < nearW) {
        // Clip coordinates run linearly along the segment, so w gives the cut directly. With ca.w
        // = -1 and cb.w = 3 the factor is about 0.75, and the new end lies three quarters of the
        // way from b to a, at w = `nearW`. The divisor is positive, as only one end is behind.
        ca = lerp(cb, ca, (cb.w - nearW) / (cb.w - ca.w));
    } else if (cb.w < nearW) {
        cb = lerp(ca, cb, (ca.w - nearW) / (ca.w - cb.w));
    }
    drawList->AddLine(toScreen(ca, rect), toScreen(cb, rect), toImGuiColor(a.color), std::max(a.size, 1.0f));
}

void drawPoint(ImDrawList* drawList, const Im3d::Vertex& point, const GameRect& rect) {
    const float4 clip = toClip(point.position, Im3d::GetAppData().viewProjection);
    if (clip.w < nearW) {
        return;
    }
    // The world size of one pixel at this depth turns the point's world size into a radius: 0.2
    // units at 0.05 units per pixel give 4 pixels. A size that is not positive falls back to one
    // pixel.
    const float pixel = Im3d::PixelsToWorldSize(point.position, 1.0f);
    const float radius = pixel > 0.0f ? point.size / pixel : 1.0f;
    if (!std::isfinite(radius)) {
        return;
    }
    drawList->AddCircleFilled(toScreen(clip, rect), std::max(radius, 1.0f), toImGuiColor(point.color));
}

} // namespace

// Takes the first perspective projection in pair order. The passed matrices replace the workload's
// estimates only when both are given, and even then a perspective projection must exist. On false
// `data` is left as it was, which is why drawGameEditor resets it beforehand.
bool overlayViewFromWorkload(const Workload& workload, const float4x4* view, const float4x4* projection,
                             const GameRect& rect, float mouseX, float mouseY, Im3d::AppData& data) {
    for (std::uint32_t p = 0; p < workload.pairCount; p++) {
        const FramebufferPair& pair = workload.pairs[p];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection& candidate = pair.projections[j];
            if (candidate.type != Projection::Perspective) {
                continue;
            }
            const std::uint32_t t = candidate.transformIndex;
            if (view != nullptr && projection != nullptr) {
                overlayViewFromMatrices(*view, *projection, rect, mouseX, mouseY, data);
                return true;
            }
            // A transform without estimates ends the search; later projections are not tried.
            if (t >= workload.drawData.viewEstimates.size() || t >= workload.drawData.projectionEstimates.size()) {
                return false;
            }
            overlayViewFromMatrices(workload.drawData.viewEstimates[t], workload.drawData.projectionEstimates[t], rect,
                                    mouseX, mouseY, data);
            return true;
        }
    }
    return false;
}

void overlayViewFromMatrices(const float4x4& view, const float4x4& projection, const GameRect& rect, float mouseX,
                             float mouseY, Im3d::AppData& data) {
    // With row vectors the translation sits in row 3, so that row of the inverse view is the
    // camera's position.
    const float4x4 inverseView = inverse(view);
    const float4x4 viewProjection = mul(view, projection);
    const float4x4 inverseViewProjection = inverse(viewProjection);
    data.viewOrigin = {inverseView(3, 0), inverseView(3, 1), inverseView(3, 2)};
    // Row 2 of the camera-to-world matrix is the camera's backward axis.
    data.viewDirection = Im3d::Normalize({-inverseView(2, 0), -inverseView(2, 1), -inverseView(2, 2)});
    data.viewportWidth = std::max(rect.width, 1.0f);
    data.viewportHeight = std::max(rect.height, 1.0f);
    // Element (2, 3) is what depth adds to clip w. When it is 0, w does not change with distance
    // and there is no perspective.
    data.projOrtho = projection(2, 3) == 0.0f;
    // For a perspective matrix this is the tangent of half the vertical field of view: 60 degrees
    // give 1 / 1.732 = 0.577. The absolute value covers a projection that flips y.
    data.projScaleY = projection(1, 1) != 0.0f ? 1.0f / std::fabs(projection(1, 1)) : 1.0f;
    std::copy_n(viewProjection.data(), 16, data.viewProjection);

    // The cursor ray through two depths of the view volume under the mouse.
    const float ndcX = rect.width > 0.0f ? (mouseX - rect.x) / rect.width * 2.0f - 1.0f : 0.0f;
    const float ndcY = rect.height > 0.0f ? 1.0f - (mouseY - rect.y) / rect.height * 2.0f : 0.0f;
    // Any two different depths give the same line. Both stay inside the volume, because the far
    // plane of an infinite projection would unproject to w = 0. The direction from a to b assumes
    // that depth grows with distance.
    const float4 nearPoint = mul(float4{ndcX, ndcY, 0.25f, 1.0f}, inverseViewProjection);
    const float4 farPoint = mul(float4{ndcX, ndcY, 0.75f, 1.0f}, inverseViewProjection);
    const Im3d::Vec3 a(nearPoint.x / nearPoint.w, nearPoint.y / nearPoint.w, nearPoint.z / nearPoint.w);
    const Im3d::Vec3 b(farPoint.x / farPoint.w, farPoint.y / farPoint.w, farPoint.z / farPoint.w);
    // Perspective rays all start at the eye; orthographic ones are parallel, so each needs an
    // origin of its own.
    data.cursorRay.origin = data.projOrtho ? a : data.viewOrigin;
    data.cursorRay.direction = Im3d::Normalize(b - a);
}

void drawOverlay(ImDrawList* drawList, const GameRect& rect) {
    const Im3d::DrawList* lists = Im3d::GetDrawLists();
    std::vector<std::size_t> order;
    for (int l = 0; l < Im3d::GetDrawListCount(); l++) {
        const Im3d::DrawList& list = lists[l];
        // A list of any type other than lines is drawn as points, one vertex each. The division
        // below drops an unpaired last vertex of a line list.
        const std::size_t stride = list.type == Im3d::PrimitiveType::Lines ? 2 : 1;
        const std::size_t count = list.vertices.size() / stride;
        order.resize(count);
        for (std::size_t i = 0; i < count; i++) {
            order[i] = i;
        }
        if (list.sorted) {
            // Farthest first, so nearer primitives are drawn over them.
            std::vector<float> distance(count);
            for (std::size_t i = 0; i < count; i++) {
                const Im3d::Vec3& p = list.vertices[i * stride].position;
                // A line is ranked by its midpoint, so two long lines that cross are still drawn
                // whole, one over the other.
                distance[i] = distanceFromView(stride == 2 ? (p + list.vertices[i * 2 + 1].position) * 0.5f : p);
            }
            // Stable, so primitives at equal distance keep the order in which they were submitted.
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return distance[a] > distance[b]; });
        }
        for (const std::size_t i : order) {
            if (stride == 2) {
                drawLine(drawList, list.vertices[i * 2], list.vertices[i * 2 + 1], rect);
            } else {
                drawPoint(drawList, list.vertices[i], rect);
            }
        }
    }
}

} // namespace Vaelo
