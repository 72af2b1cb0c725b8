/*
 * Computes expected vertex results from plain arrays, one vertex or one index range at a time.
 * `processVertex` moves a vertex back along its velocity, transforms it to the screen, and derives
 * fog, texture coordinates and colour, with `lightColor` doing the lighting. `worldVertex` gives
 * the world-space position, normal and motion between two frames. `modifyScreenPositions` and
 * `smoothNormals` work on whole arrays that the caller supplies. Points are row vectors multiplied
 * from the left, so a matrix holds its translation in the last row.
 */
#pragma once

// What the RSP vertex passes compute, on the CPU in single precision, for the GPU tests to hold
// the shaders against. Written from the console's vertex work as the renderer reproduces it, not
// from the shaders.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vaelo/shader_records.h"

namespace Vaelo::testing::rsp {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
// Sixteen floats, row after row.
using Matrix = std::array<float, 16>;

inline float dot3(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Needs a vector of non-zero length, since a zero vector gives NaN components. Callers that cannot
// promise this use `normalizeNonZero`.
inline Vec3 normalize(const Vec3& v) {
    const float len = std::sqrt(dot3(v, v));
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Divided by its length when the length is above 0.
inline Vec3 normalizeNonZero(const Vec3& v) {
    const float len = std::sqrt(dot3(v, v));
    return len > 0.0f ? Vec3{v[0] / len, v[1] / len, v[2] / len} : v;
}

inline Vec3 xyz(const Vec4& v) {
    return {v[0], v[1], v[2]};
}

// p × M: x·row0 + y·row1 + z·row2 + w·row3.
inline Vec4 rowProduct(const Vec4& p, const Matrix& m) {
    // A w of 1 adds the translation in row 3, and a w of 0 leaves it out, as directions need.
    Vec4 result = {};
    for (int j = 0; j < 4; ++j) {
        result[j] = p[0] * m[0 * 4 + j] + p[1] * m[1 * 4 + j] + p[2] * m[2 * 4 + j] + p[3] * m[3 * 4 + j];
    }
    return result;
}

// M × p: component j is row j · p.
inline Vec4 columnProduct(const Matrix& m, const Vec4& p) {
    // The same as `rowProduct` with the transposed matrix. For a pure rotation this undoes
    // `rowProduct`, which is how world directions are brought into the space of the untransformed
    // normals.
    Vec4 result = {};
    for (int j = 0; j < 4; ++j) {
        result[j] = m[j * 4 + 0] * p[0] + m[j * 4 + 1] * p[1] + m[j * 4 + 2] * p[2] + m[j * 4 + 3] * p[3];
    }
    return result;
}

// The arrays one workload's vertices are read from, in the element types the frame pipeline
// binds: 16-bit positions and velocities, bytes that are colours (unsigned) or normals (signed),
// float texture coordinates, 16-bit table indices and 8-bit light counts.
struct VertexTable {
    // Three values per vertex, as in `velocities`. `texcoords` has two per vertex and `colors`
    // four.
    std::vector<std::int16_t> positions;
    std::vector<std::int16_t> velocities;
    std::vector<float> texcoords;
    std::vector<std::uint8_t> colors;
    // Selects both the view-projection matrix and the viewport, so those two arrays run in
    // parallel.
    std::vector<std::uint16_t> viewProjIndices;
    std::vector<std::uint16_t> worldIndices;
    // Counted from 1: 0 means no fog, and f uses `fogs[f - 1]`.
    std::vector<std::uint16_t> fogIndices;
    // The vertex's first light. Its lights lie next to each other from here on.
    std::vector<std::uint16_t> lightIndices;
    // Includes the ambient light, which comes last. 0 means the vertex is unlit and its bytes are
    // a colour.
    std::vector<std::uint8_t> lightCounts;
    // Bit 0 turns generated texture coordinates on, bit 1 picks the arc-cosine form, and the rest
    // is the index into `lookAts`. For example, 7 means on, arc-cosine, entry 1.
    std::vector<std::uint16_t> lookAtIndices;
    std::vector<RSPViewport> viewports;
    std::vector<RSPFog> fogs;
    std::vector<RSPLight> lights;
    std::vector<RSPLookAt> lookAts;
    std::vector<Matrix> viewProjTransforms;
    std::vector<Matrix> worldTransforms;

    std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(worldIndices.size()); }
    Vec3 raw(std::uint32_t v) const {
        return {float(positions[3 * v]), float(positions[3 * v + 1]), float(positions[3 * v + 2])};
    }
    Vec3 velocity(std::uint32_t v) const {
        return {float(velocities[3 * v]), float(velocities[3 * v + 1]), float(velocities[3 * v + 2])};
    }
    // The colour bytes read as signed.
    Vec3 normal(std::uint32_t v) const {
        // The byte 0x7F reads as 127 and 0x81 as -127, so normals have a length near 127 until
        // they are scaled.
        return {float(std::int8_t(colors[4 * v])), float(std::int8_t(colors[4 * v + 1])),
                float(std::int8_t(colors[4 * v + 2]))};
    }
};

// The last component of `screenPos` is the clip-space w, not a screen value.
struct ProcessedVertex {
    Vec4 screenPos;
    Vec2 texcoord;
    Vec4 color;
};

inline Vec3 lightColor(const VertexTable& table, std::uint32_t first, std::uint32_t count, const Matrix& world,
                       const Vec3& raw, const Vec3& n) {
    // `count` must be at least 1. The ambient light is the last of the group and adds its colour
    // unscaled; the loop below covers the ones before it.
    const RSPLight& ambient = table.lights[first + count - 1];
    Vec3 sum = {ambient.col[0], ambient.col[1], ambient.col[2]};
    for (std::uint32_t i = first; i + 1 < first + count; ++i) {
        const RSPLight& light = table.lights[i];
        const Vec3 col = {light.col[0], light.col[1], light.col[2]};
        float strength = 0.0f;
        // A `kc` of 0 marks a directional light, and any other value a point light.
        if (light.kc == 0) {
            const Vec3 dir =
                normalizeNonZero(xyz(columnProduct(world, {light.posDir[0], light.posDir[1], light.posDir[2], 0.0f})));
            // Both sides are in the model's space: the light direction was brought there, so the
            // normal needs no transform. Surfaces facing away get 0.
            strength = std::max(dot3(n, dir), 0.0f);
        } else {
            // Uses the stored position, without the step back along the velocity that
            // `processVertex` applies.
            const Vec4 position = rowProduct({raw[0], raw[1], raw[2], 1.0f}, world);
            Vec3 d = {light.posDir[0] - position[0], light.posDir[1] - position[1], light.posDir[2] - position[2]};
            // The z difference counts twice. An offset of (0, 0, 3) gives √18, about 4.24, so the
            // divided vector is (0, 0, 0.71) and not of unit length.
            const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + 2.0f * d[2] * d[2]);
            if (dist > 0.0f) {
                d = {d[0] / dist, d[1] / dist, d[2] / dist};
            }
            const Vec3 l = xyz(columnProduct(world, {d[0], d[1], d[2], 0.0f}));
            float a = 1.0f / (float(light.kq) * 0x1p-19f * dist * dist + float(light.kl) * 0x1p-15f * dist +
                              float(light.kc) * 0.0625f + 0.5f);
            // The attenuation wraps instead of saturating: `kc` 1 with the other factors 0 gives 1
            // / 0.5625, about 1.78, which becomes about 0.78. The divisor is just above 1, so that
            // exactly 1 (`kc` 8) stays 1 and does not wrap to 0.
            a = std::fmod(a, 1.0000009536743164f);
            // Multiplied by 4 before the clamp, so a dot product of 0.25 already gives full
            // strength.
            strength = std::clamp(dot3(n, l) * 4.0f, 0.0f, 1.0f) * a;
        }
        for (int c = 0; c < 3; ++c) {
            sum[c] += col[c] * strength;
        }
    }
    return {std::min(sum[0], 1.0f), std::min(sum[1], 1.0f), std::min(sum[2], 1.0f)};
}

inline ProcessedVertex processVertex(const VertexTable& table, std::uint32_t v, float curFrameWeight) {
    const std::uint32_t vp = table.viewProjIndices[v];
    const Matrix& world = table.worldTransforms[table.worldIndices[v]];
    const Vec3 normalRaw = table.normal(v);
    // The factor is 1/127, so 127 becomes 1, while -128 lands slightly beyond -1.
    const Vec3 n = {normalRaw[0] * 0.007874016f, normalRaw[1] * 0.007874016f, normalRaw[2] * 0.007874016f};

    const Vec3 raw = table.raw(v);
    const Vec3 vel = table.velocity(v);
    // The share of the velocity to take back. With position 10, velocity 4 and weight 0.25 the
    // vertex is at 10 - 4 × 0.75 = 7; weight 1 leaves the position as stored.
    const float back = 1.0f - curFrameWeight;
    const Vec4 p = {raw[0] - vel[0] * back, raw[1] - vel[1] * back, raw[2] - vel[2] * back, 1.0f};
    const Vec4 clip = rowProduct(rowProduct(p, world), table.viewProjTransforms[vp]);
    // Only an exact 0 is replaced, which keeps the divisions below finite. Negative values pass
    // through, and the replaced value is also what is written out.
    const float w = clip[3] == 0.0f ? 0.000001f : clip[3];

    ProcessedVertex out;
    const std::uint32_t f = table.fogIndices[v];
    if (f > 0) {
        const RSPFog& fog = table.fogs[f - 1];
        // Fog takes the place of the vertex alpha. A depth ratio of 0.5 with `mul` 200 and
        // `offset` 50 gives 150 / 255, about 0.59. Depths below 0 count as 0.
        out.color[3] = std::clamp((std::max(clip[2], 0.0f) / w * fog.mul + fog.offset) / 255.0f, 0.0f, 1.0f);
    } else {
        out.color[3] = float(table.colors[4 * v + 3]) / 255.0f;
    }

    out.texcoord = {table.texcoords[2 * v], table.texcoords[2 * v + 1]};
    const std::uint32_t l = table.lookAtIndices[v];
    if ((l & 1) != 0) {
        const RSPLookAt& lookAt = table.lookAts[l >> 2];
        const Vec3 x = normalizeNonZero(xyz(columnProduct(world, {lookAt.x[0], lookAt.x[1], lookAt.x[2], 0.0f})));
        const Vec3 y = normalizeNonZero(xyz(columnProduct(world, {lookAt.y[0], lookAt.y[1], lookAt.y[2], 0.0f})));
        // A normal with a -128 component can push the product past 1, and `acos` would then give
        // NaN, hence the clamp.
        const float d[2] = {std::clamp(dot3(n, x), -1.0f, 1.0f), std::clamp(dot3(n, y), -1.0f, 1.0f)};
        for (int c = 0; c < 2; ++c) {
            // Both forms map -1 to 0 and 1 to about 1024: the second linearly, the first through
            // the angle, since π × 325.9493 is about 1024.
            const float s = (l & 2) != 0 ? std::acos(-d[c]) * 325.9493f : (d[c] + 1.0f) * 512.0f;
            // The stored coordinate acts as a scale here: 128 with s = 512 gives 128 × 512 / 65536
            // = 1.
            out.texcoord[c] = out.texcoord[c] * 0x1p-16f * s;
        }
    }

    const std::uint32_t count = table.lightCounts[v];
    if (count == 0) {
        for (int c = 0; c < 3; ++c) {
            out.color[c] = float(table.colors[4 * v + c]) / 255.0f;
        }
    } else {
        const Vec3 lit = lightColor(table, table.lightIndices[v], count, world, raw, n);
        // The whole colour is assigned, so the alpha worked out above has to be passed through.
        out.color = {lit[0], lit[1], lit[2], out.color[3]};
    }

    const RSPViewport& viewport = table.viewports[vp];
    // Dividing y by -w flips it, so that up in clip space is towards smaller y before the viewport
    // is applied.
    const float ndc[3] = {clip[0] / w, clip[1] / -w, clip[2] / w};
    for (int c = 0; c < 3; ++c) {
        out.screenPos[c] = ndc[c] * viewport.scale[c] + viewport.translate[c];
    }
    out.screenPos[3] = w;
    return out;
}

struct WorldVertex {
    Vec4 position;
    Vec4 normal;
    Vec4 velocity;
};

inline WorldVertex worldVertex(const VertexTable& table, const std::vector<Matrix>& worldMats,
                               const std::vector<Matrix>& invTWorldMats, const std::vector<Matrix>& prevWorldMats,
                               std::uint32_t v, float prevFrameWeight, float curFrameWeight) {
    const std::uint32_t m = table.worldIndices[v];
    const Vec3 pos = table.raw(v);
    const Vec3 vel = table.velocity(v);
    const Vec3 n = table.normal(v);
    // The position at a given frame weight, with the same step back as in `processVertex`.
    const auto at = [&](float weight) {
        const float back = 1.0f - weight;
        return Vec4{pos[0] - vel[0] * back, pos[1] - vel[1] * back, pos[2] - vel[2] * back, 1.0f};
    };

    WorldVertex out;
    out.position = rowProduct(at(curFrameWeight), worldMats[m]);
    out.normal = {0.0f, 0.0f, 0.0f, 1.0f};
    // A zero normal stays zero, because normalising it would divide by 0.
    if (n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f) {
        // A w of 0 keeps translation out. The bytes are not scaled by 1/127 first, as the length
        // is lost in normalising anyway.
        const Vec3 transformed = normalize(xyz(rowProduct({n[0], n[1], n[2], 0.0f}, invTWorldMats[m])));
        out.normal = {transformed[0], transformed[1], transformed[2], 1.0f};
    }
    // The previous position uses its own weight and matrix, so the velocity covers both the
    // vertex's movement and the matrix's.
    const Vec4 previous = rowProduct(at(prevFrameWeight), prevWorldMats[m]);
    for (int c = 0; c < 4; ++c) {
        out.velocity[c] = out.position[c] - previous[c];
    }
    return out;
}

// Applies the modification entries (two words each) to the screen positions; an entry whose
// vertex lies past the positions changes nothing.
inline void modifyScreenPositions(std::vector<Vec4>& screenPos, const std::vector<std::uint32_t>& entries) {
    // Testing `i + 1` leaves out a last word that has no partner.
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        const std::uint32_t w0 = entries[i];
        const std::uint32_t w1 = entries[i + 1];
        // The low bit chooses what to change and the rest is the vertex: 7 means the depth of
        // vertex 3, and 6 its x and y.
        const std::uint32_t vertex = w0 >> 1;
        if (vertex >= screenPos.size()) {
            continue;
        }
        if ((w0 & 1) != 0) {
            // Depth is in units of 1/65536, so 0x8000 becomes 0.5.
            screenPos[vertex][2] = float(w1) / 65536.0f;
        } else {
            // Signed quarter pixels, x in the high half and y in the low. 0xFFFC0008 gives x = -1
            // and y = 2; without the 16-bit casts, x would come out large and positive.
            screenPos[vertex][0] = float(std::int16_t(w1 >> 16)) * 0.25f;
            screenPos[vertex][1] = float(std::int16_t(w1 & 0xFFFF)) * 0.25f;
        }
    }
}

// The smoothed normal of every corner of the range's triangles, written where the shader writes
// them; other entries of `normals` keep their values.
inline void smoothNormals(const std::vector<Vec4>& worldPos, const std::vector<Vec4>& colors,
                          const std::vector<std::uint32_t>& faceIndices, std::uint32_t indexStart,
                          std::uint32_t indexCount, std::vector<Vec4>& normals) {
    // One or two indices left over at the end of the range are ignored.
    const std::uint32_t triangles = indexCount / 3;
    const auto position = [&](std::uint32_t vertex) { return xyz(worldPos[vertex]); };
    for (std::uint32_t t = 0; t < triangles; ++t) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            // A vertex shared by several triangles is computed once for each of them, with the
            // same result, as the inputs do not change.
            const std::uint32_t c = faceIndices[indexStart + 3 * t + k];
            Vec3 sum = {};
            for (std::uint32_t u = 0; u < triangles; ++u) {
                const std::uint32_t* corners = &faceIndices[indexStart + 3 * u];
                const Vec3 p0 = position(corners[0]);
                const Vec3 p1 = position(corners[1]);
                const Vec3 p2 = position(corners[2]);
                // Unit length, so large and small triangles weigh the same. Each triangle needs
                // some area, or the normalising divides by 0. The order of its corners sets the
                // side the normal points to.
                const Vec3 face = normalize(cross({p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]},
                                                  {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]}));
                for (std::uint32_t j = 0; j < 3; ++j) {
                    const Vec3 pw = position(corners[j]);
                    const Vec3 pc = position(c);
                    const Vec3 d = {pw[0] - pc[0], pw[1] - pc[1], pw[2] - pc[2]};
                    // Corners are joined by place and colour, not by index: at most 1 unit apart,
                    // with exactly equal colours. A triangle adds its normal once for each
                    // matching corner, so up to three times.
                    if (dot3(d, d) <= 1.0f && colors[corners[j]] == colors[c]) {
                        for (int i = 0; i < 3; ++i) {
                            sum[i] += face[i];
                        }
                    }
                }
            }
            // The gathered normals must not cancel out, since a zero sum cannot be normalised.
            const Vec3 normal = normalize(sum);
            normals[c] = {normal[0], normal[1], normal[2], 1.0f};
        }
    }
}

} // namespace Vaelo::testing::rsp
