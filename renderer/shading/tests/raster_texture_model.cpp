// The texture stage of the raster program on the CPU: the RDP's level of detail, its texel
// coordinate, clamp, mirror and mask, TMEM formats and palettes, and point, three-point,
// average and bilinear filters; and the GPU's own sampling of cached textures (linear with
// explicit gradients over mip levels, nearest at level 0) as the Vulkan rules give it for the
// isotropic cases the tests draw.

#include <algorithm>
#include <cmath>

#include "raster_model.h"

namespace Vaelo::testing {

namespace {

using reference::Color;
using reference::rne;

// x + (y - x) * t, as the shaders' lerp.
Color mix(const Color& x, const Color& y, float t) {
    return x + (y - x) * t;
}

// Red sits in the lowest byte and alpha in the highest: 0xFF000030 gives red 48 / 255, green and
// blue 0, and alpha 1.
Color unpackRGBA8(std::uint32_t texel) {
    return {float(texel & 0xFF) / 255.0f, float((texel >> 8) & 0xFF) / 255.0f, float((texel >> 16) & 0xFF) / 255.0f,
            float(texel >> 24) / 255.0f};
}

// C++'s % takes the sign of the dividend, so a negative texel index needs the correction: -1 % 8
// is -1, and adding 8 gives 7. `b` must not be zero; read() checks its mask before calling.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Level `level` of a cached texture: its size and texel (x, y) (x, y in range).
struct Level {
    // `texels` points into the texture the level was taken from, which must outlive it. at()
    // checks no bounds, so callers wrap or clamp first.
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    const std::vector<std::uint32_t>* texels = nullptr;

    Color at(std::uint32_t x, std::uint32_t y) const { return unpackRGBA8((*texels)[std::size_t(y) * width + x]); }
};

Level levelOf(const RasterTexture& texture, std::uint32_t level) {
    // Level 0 lives in `texels` and level i in mips[i - 1], so the highest valid level equals
    // mips.size(). A higher request reads the last level.
    level = std::min<std::uint32_t>(level, std::uint32_t(texture.mips.size()));
    Level result;
    result.width = std::max(texture.width >> level, 1u);
    result.height = std::max(texture.height >> level, 1u);
    result.texels = level == 0 ? &texture.texels : &texture.mips[level - 1];
    return result;
}

// Vulkan's address modes on an integer texel index: 0 repeat, 1 mirrored repeat, 2 clamp to
// edge.
std::uint32_t addressTexel(std::int64_t i, std::uint32_t size, std::uint32_t mode) {
    const auto n = std::int64_t(size);
    if (mode == 0) {
        return std::uint32_t(floorMod(i, n));
    }
    if (mode == 1) {
        // The pattern repeats every 2n texels, its second half running backwards. With n = 8, i =
        // 9 gives t = 9 and texel 6, and i = -1 gives t = 15 and texel 0.
        const std::int64_t t = floorMod(i, 2 * n);
        return std::uint32_t(t >= n ? 2 * n - 1 - t : t);
    }
    return std::uint32_t(std::clamp<std::int64_t>(i, 0, n - 1));
}

// The U and V address modes of a native sampler code: 1 wrap-wrap, 2 wrap-mirror, 3 wrap-clamp,
// 4 mirror-wrap, ..., 8 clamp-mirror, every other code clamp-clamp.
std::array<std::uint32_t, 2> samplerModes(std::uint32_t code) {
    if (code >= 1 && code <= 8) {
        // The codes count in base three with U as the high digit: code 6 gives 5 / 3 = 1 and 5 % 3
        // = 2, mirror in U and clamp in V.
        return {(code - 1) / 3, (code - 1) % 3};
    }
    return {2, 2};
}

Color sampleNearest(const RasterTexture& texture, std::uint32_t code, float u, float v) {
    const Level level = levelOf(texture, 0);
    const auto modes = samplerModes(code);
    // floor comes before the integer conversion because the conversion alone truncates towards
    // zero and would put -0.5 in texel 0 instead of -1.
    const auto x = std::int64_t(std::floor(u * float(level.width)));
    const auto y = std::int64_t(std::floor(v * float(level.height)));
    return level.at(addressTexel(x, level.width, modes[0]), addressTexel(y, level.height, modes[1]));
}

Color sampleBilinear(const Level& level, const std::array<std::uint32_t, 2>& modes, float u, float v) {
    // Texel centres lie at half units, so the shift makes a coordinate on a centre read one texel:
    // 3.5 becomes 3 with fraction 0.
    const float x = u * float(level.width) - 0.5f;
    const float y = v * float(level.height) - 0.5f;
    const float x0 = std::floor(x);
    const float y0 = std::floor(y);
    const float fx = x - x0;
    const float fy = y - y0;
    const auto ix = std::int64_t(x0);
    const auto iy = std::int64_t(y0);
    const auto texel = [&](std::int64_t dx, std::int64_t dy) {
        // Each neighbour is addressed on its own, so a footprint across an edge blends with the
        // wrapped, mirrored or clamped texel there.
        return level.at(addressTexel(ix + dx, level.width, modes[0]), addressTexel(iy + dy, level.height, modes[1]));
    };
    return mix(mix(texel(0, 0), texel(1, 0), fx), mix(texel(0, 1), texel(1, 1), fx), fy);
}

// Linear filtering with linear mip selection: the level is log2 of the longer gradient in
// texels of level 0, less the samplers' bias of a quarter level, clamped to the texture's levels.
Color sampleLinear(const RasterTexture& texture, std::uint32_t code, float u, float v, std::array<float, 2> gradX,
                   std::array<float, 2> gradY) {
    const auto modes = samplerModes(code);
    const float w = float(texture.width);
    const float h = float(texture.height);
    const float rho = std::max(std::hypot(gradX[0] * w, gradX[1] * h), std::hypot(gradY[0] * w, gradY[1] * h));
    const float lastLevel = float(texture.mips.size());
    // A longer gradient of 4 texels gives 2 - 0.25 = 1.75, a mix of levels 1 and 2 by 0.75. A zero
    // gradient gives log2(0) = -inf, which the clamp turns into level 0.
    const float lambda = std::clamp(std::log2(rho) - 0.25f, 0.0f, lastLevel);
    const float base = std::floor(lambda);
    const Color lower = sampleBilinear(levelOf(texture, std::uint32_t(base)), modes, u, v);
    // At the clamp's upper end lambda equals the last level, a whole number, so this return also
    // keeps base + 1 within the texture.
    if (lambda == base) {
        return lower;
    }
    const Color upper = sampleBilinear(levelOf(texture, std::uint32_t(base) + 1), modes, u, v);
    return mix(lower, upper, lambda - base);
}

// The defaults are the result with level of detail off. They ignore the call's tile count, so a
// two-cycle call that reads texel 1 then needs a record for tile 1.
struct TileChoice {
    std::uint32_t tile0 = 0;
    std::uint32_t tile1 = 1;
    float fraction = 1.0f;
};

TileChoice levelOfDetail(const RasterModelTexelInputs& in) {
    TileChoice choice;
    const std::uint32_t omH = in.rp.omH;
    if ((omH & (1u << 16)) == 0) {
        return choice;
    }
    const int lastTile = std::max(int(in.rdpTileCount) - 1, 0);
    const bool sharpen = (omH & (1u << 17)) != 0;
    const bool detail = (omH & (1u << 18)) != 0;
    const float scale = (in.rp.flags & (1u << 28)) != 0 ? 1.0f : in.resolutionScale;
    // Only U's change along x and V's along y count. A step of 1.5 per target pixel at a
    // resolution scale of 2 is 3 texels per native pixel.
    float lod = std::max(std::fabs(in.uvDdx[0]), std::fabs(in.uvDdy[1])) * scale;
    if (sharpen || detail) {
        lod = std::max(lod, in.rdp.primLOD[1]);
    }
    int tile = 0;
    // Finds the largest power of two not above lod. For lod = 10, 8 fits and 16 does not, so tile
    // is 3 and the fraction below is 10 / 8 - 1 = 0.25. Below 1 the tile stays 0 and the fraction
    // is negative.
    while (tile < 30 && std::ldexp(1.0f, tile + 1) <= lod) {
        ++tile;
    }
    float fraction = lod / std::ldexp(1.0f, tile) - 1.0f;
    if (sharpen && lod < 1.0f) {
        fraction = lod - 1.0f;
    }
    if (detail && fraction < 0.0f) {
        // Detail magnifies from tile 1 on: lod 0.5 gives tiles 1 and 2 with fraction 0.5 instead
        // of tile 0 with -0.5.
        fraction = lod;
        ++tile;
    } else if (!detail && tile >= lastTile) {
        // With no further tile to blend towards, the fraction is fixed at 1, also over sharpen's
        // negative value. Detail keeps its computed fraction here.
        fraction = 1.0f;
    }
    if (!sharpen && !detail) {
        // Only sharpen works with a negative fraction; without it lod 0.5 would leave -0.5 instead
        // of 0.
        fraction = std::max(fraction, 0.0f);
    }
    // Both indices stop at the last tile, so lod 10 with three tiles reads tile 2 twice.
    choice.tile0 = std::uint32_t(std::clamp(tile, 0, lastTile));
    choice.tile1 = std::uint32_t(std::clamp(tile + 1, 0, lastTile));
    choice.fraction = fraction;
    return choice;
}

// The state of one texel fetch. It owns nothing; fetchTexel() sets every pointer before the first
// read, and level() calls read() once per texel its filter needs.
struct Fetch {
    const RasterModelTexelInputs* in = nullptr;
    const RasterInputs* inputs = nullptr;
    const RDPTile* rdp = nullptr;
    const GPUTile* gpu = nullptr;
    // Per axis, S then T: bit 0 mirrors and bit 1 clamps.
    std::array<std::uint32_t, 2> modes = {};
    // 0 means the program addresses texels itself with `modes`; other values pick a native
    // sampler.
    std::uint32_t code = 0;
    bool raw = false;

    const RasterTexture& texture() const { return inputs->textures.at(gpu->textureIndex); }

    // Texel (x, y) of `level`: the tile's clamp, mask and mirror, then TMEM or the texture.
    Color read(std::int64_t x, std::int64_t y, std::uint32_t level, std::array<float, 2> levelScale) const {
        const std::array<float, 2> dims = {gpu->textureDimensions[0], gpu->textureDimensions[1]};
        if (code != 0 && !raw) {
            // The native sampler does its own addressing, so the tile's clamp, mask and texel
            // shift are skipped and level 0 is read. The half aims at the texel's centre, away
            // from the edges where rounding could pick a neighbour.
            return sampleNearest(texture(), code, (float(x) + 0.5f) / dims[0], (float(y) + 0.5f) / dims[1]);
        }
        std::array<std::int64_t, 2> p = {x, y};
        const std::array<float, 2> ul = {rdp->uls, rdp->ult};
        const std::array<float, 2> lr = {rdp->lrs, rdp->lrt};
        const std::array<int, 2> mask = {rdp->masks, rdp->maskt};
        for (int axis = 0; axis < 2; ++axis) {
            const float k = levelScale[axis];
            std::int64_t c = p[axis];
            if ((modes[axis] & 2) != 0) {
                // Corners are in quarter texels. With lrs 24, uls 4 and k = 1 the limit is 20 / 4
                // = 5, texels 0 to 5. With k = 2 it is 10 + 1 = 11, because the last original
                // texel covers two.
                const float limit = (rne(k * lr[axis]) - rne(k * ul[axis])) / 4.0f + rne(k - 1.0f);
                c = std::int64_t(std::min(std::max(float(c), 0.0f), limit));
            }
            // The mask is a size in texels, not a bit count, and 0 leaves the axis unwrapped. It
            // follows the clamp, so a clamped coordinate can still wrap or mirror.
            const auto m = std::int64_t(rne(float(mask[axis]) * k));
            if ((modes[axis] & 1) != 0 && m > 0 && floorMod(c, 2 * m) >= m) {
                // In the odd repeats the texels run backwards: with m = 8, c = 9 gives 7 - 1 = 6
                // and c = -1 gives 7 - 7 = 0. Plain wrapping gives 1 and 7.
                c = m - 1 - floorMod(c, m);
            } else if (m != 0) {
                c = floorMod(c, m);
            }
            p[axis] = c;
        }
        // `texelShift` is an offset added after the mask: mask 3 and shift 4 take 9 to 1 + 4 = 5.
        // Without mask, clamp or texel mask the coordinate must already lie inside the texture,
        // since a negative one becomes a huge index.
        const std::uint32_t tx = (std::uint32_t(p[0]) & gpu->texelMask[0]) + gpu->texelShift[0];
        const std::uint32_t ty = (std::uint32_t(p[1]) & gpu->texelMask[1]) + gpu->texelShift[1];
        if (raw) {
            reference::TMEMTile tile;
            tile.fmt = std::uint32_t(rdp->fmt);
            tile.siz = std::uint32_t(rdp->siz);
            tile.stride = std::uint32_t(rdp->stride);
            tile.address = std::uint32_t(rdp->address);
            tile.palette = std::uint32_t(rdp->palette);
            // The palette mode keeps its place in bits 14 and 15, as decodeTMEM() receives it
            // here.
            tile.tlut = in->rp.omH & 0xC000u;
            return reference::decodeTMEM(inputs->tmem.at(gpu->textureIndex), tile, tx, ty);
        }
        return levelOf(texture(), level).at(tx, ty);
    }

    // The filtered texel of one level at coordinate `c` of level 0.
    Color level(std::array<float, 2> c, std::uint32_t l, bool filtering, bool average, bool bilinear) const {
        // The coordinate and the scale shrink together, so the clamp and mask in read() fit the
        // smaller level: at level 2 and scale 1, coordinate 20 becomes 5 and a mask of 64 becomes
        // 16.
        const float divisor = std::ldexp(1.0f, int(l));
        const std::array<float, 2> cl = {c[0] / divisor, c[1] / divisor};
        const std::array<float, 2> sl = {gpu->tcScale[0] / divisor, gpu->tcScale[1] / divisor};
        const float bx = std::floor(cl[0]);
        const float by = std::floor(cl[1]);
        const float fx = cl[0] - bx;
        const float fy = cl[1] - by;
        const auto x = std::int64_t(bx);
        const auto y = std::int64_t(by);
        const Color s0 = read(x, y, l, sl);
        if (!filtering && !bilinear) {
            return s0;
        }
        // s1 is the texel below and s2 the one to the right; the weights below depend on this
        // order.
        const Color s1 = read(x, y + 1, l, sl);
        const Color s2 = read(x + 1, y, l, sl);
        const Color s3 = read(x + 1, y + 1, l, sl);
        // The renderer's bilinear filter is tested first, so it overrides both three-point and
        // average.
        if (bilinear) {
            return mix(mix(s0, s2, fx), mix(s1, s3, fx), fy);
        }
        // Averaging holds only within 1/128 of the midpoint between the four texels; elsewhere
        // this mode falls through to three-point.
        if (average && std::fabs(fx - 0.5f) <= 1.0f / 128.0f && std::fabs(fy - 0.5f) <= 1.0f / 128.0f) {
            return (s0 + s1 + s2 + s3) * 0.25f;
        }
        // The diagonal fx + fy = 1 splits the square. Here, with fx = 0.25 and fy = 0.5, the
        // weights are 0.25 for s0, 0.25 for s2 and 0.5 for s1.
        if (fx + fy < 1.0f) {
            return s0 + (s2 - s0) * fx + (s1 - s0) * fy;
        }
        // The other triangle measures from s3: fx = 0.75 and fy = 0.5 weigh s3 by 0.25, s1 by 0.25
        // and s2 by 0.5. The diagonal itself belongs here.
        return s3 + (s1 - s3) * (1.0f - fx) + (s2 - s3) * (1.0f - fy);
    }
};

Color fetchTexel(const RasterModelTexelInputs& in, const RasterInputs& inputs, std::uint32_t tile, bool texel1,
                 bool oneCycleTexel1) {
    const std::uint32_t flags = in.rp.flags;
    const std::uint32_t omH = in.rp.omH;
    Fetch fetch;
    fetch.in = &in;
    fetch.inputs = &inputs;
    // `tile` counts from the call's first record, and the RDP and GPU records share one index, so
    // both arrays must stay parallel.
    fetch.rdp = &inputs.rdpTiles.at(in.rdpTileIndex + tile);
    fetch.gpu = &inputs.gpuTiles.at(in.rdpTileIndex + tile);
    if ((flags & (1u << 7)) != 0) {
        fetch.modes = {std::uint32_t(fetch.rdp->cms) & 3u, std::uint32_t(fetch.rdp->cmt) & 3u};
        fetch.code = fetch.rdp->nativeSampler;
    } else {
        // The description packs S and T modes in two bits each, from bit 9 for texel 0 and bit 13
        // for texel 1, and four-bit sampler codes from bits 19 and 23.
        const std::uint32_t modeShift = texel1 ? 13 : 9;
        fetch.modes = {(flags >> modeShift) & 3u, (flags >> (modeShift + 2)) & 3u};
        fetch.code = (flags >> (texel1 ? 23 : 19)) & 15u;
    }
    const GPUTile& gpu = *fetch.gpu;
    const RDPTile& rdp = *fetch.rdp;
    // Raw reads need both the description's flag and the tile's. `textureIndex` then selects a
    // TMEM image instead of a texture.
    fetch.raw = (flags & (1u << 8)) != 0 && (gpu.flags & (1u << 3)) != 0;
    const bool highResolution = (gpu.flags & (1u << 1)) != 0;

    std::array<float, 2> c = highResolution ? in.uv : in.uvSnapped;
    // Only raw rectangles (flag bit 0 clear) without perspective are halved, so their coordinate 2
    // becomes 1.
    const float perspective = ((omH & (1u << 19)) == 0 && (flags & 1u) == 0) ? 0.5f : 1.0f;
    c = {c[0] * perspective * rdp.shifts, c[1] * perspective * rdp.shiftt};
    if (!highResolution) {
        c = {rne(c[0] * 128.0f) / 128.0f, rne(c[1] * 128.0f) / 128.0f};
    }
    if (oneCycleTexel1 && (flags & 1u) != 0) {
        // This comes before the scale below, so the step is one unscaled texel, `tcScale` texels
        // in the texture.
        c[0] += 1.0f;
    }
    if ((gpu.flags & (1u << 5)) != 0) {
        c = {c[0] + 0.5f, c[1] + 0.5f};
    }
    // The corner is in quarter texels and has its own scale. A shifted S of 2 with scale 1.5, uls
    // 6 and ulScale 1 gives 3 - 1.5 = 1.5.
    c = {c[0] * gpu.tcScale[0] - rdp.uls * gpu.ulScale[0] / 4.0f,
         c[1] * gpu.tcScale[1] - rdp.ult * gpu.ulScale[1] / 4.0f};
    const std::uint32_t filter = (omH >> 12) & 3u;
    const bool copyCycle = ((omH >> 20) & 3u) == 2;
    const bool filtering = filter != 0 && !copyCycle;
    const bool average = filter == 3;
    const bool bilinear = (flags & (1u << 4)) != 0;
    if (highResolution && !filtering && !bilinear) {
        // Rounding to eighths can move a point read over an edge: 7.96 becomes 8 and reads texel
        // 8.
        c = {rne(c[0] * 8.0f) / 8.0f, rne(c[1] * 8.0f) / 8.0f};
    }

    const std::array<float, 2> gradX = {in.uvDdx[0] * gpu.tcScale[0], in.uvDdx[1] * gpu.tcScale[1]};
    const std::array<float, 2> gradY = {in.uvDdy[0] * gpu.tcScale[0], in.uvDdy[1] * gpu.tcScale[1]};
    const bool mipmaps = (gpu.flags & (1u << 4)) != 0;
    const float w = gpu.textureDimensions[0];
    const float h = gpu.textureDimensions[1];
    if (mipmaps && fetch.code != 0) {
        // The sampler wants normalised coordinates and gradients. It replaces everything below,
        // including the tile's clamp and mask and the RDP filters.
        return sampleLinear(fetch.texture(), fetch.code, c[0] / w, c[1] / h, {gradX[0] / w, gradX[1] / h},
                            {gradY[0] / w, gradY[1] / h});
    }

    Color texel;
    if (mipmaps) {
        const float lengthSq =
            std::max(gradX[0] * gradX[0] + gradX[1] * gradX[1], gradY[0] * gradY[0] + gradY[1] * gradY[1]);
        // Half the log of the squared length is the log of the length, without a square root. A
        // step of 2^2.5 texels gives 2.5 - 0.25 = 2.25, levels 2 and 3 mixed by 0.25.
        const float lambda = 0.5f * std::log2(lengthSq) - 0.25f;
        const float whole = std::floor(lambda);
        const float last = gpu.textureDimensions[2] - 1.0f;
        // Clamping happens while the level is still a float, because converting a negative or
        // infinite value to unsigned is undefined.
        const auto levelIndex = [&](float l) { return std::uint32_t(std::max(std::min(l, last), 0.0f)); };
        const std::uint32_t l0 = levelIndex(whole);
        const std::uint32_t l1 = levelIndex(whole + 1.0f);
        const Color first = fetch.level(c, l0, filtering, average, bilinear);
        if (l0 == l1) {
            // Also the case of a zero gradient, whose level is -inf.
            texel = first;
        } else {
            texel = mix(first, fetch.level(c, l1, filtering, average, bilinear), lambda - whole);
        }
    } else {
        texel = fetch.level(c, 0, filtering, average, bilinear);
    }

    if ((gpu.flags & 1u) != 0) {
        const float units = (flags & (1u << 29)) != 0 ? 65535.0f : 255.0f;
        const auto coverage = std::int64_t(rne(texel.a * units));
        // Alpha becomes bit 2 of its integer value: at 8 bits, 12 has the bit set and gives 1,
        // while 11 gives 0.
        texel.a = (floorMod(coverage, 8) & 4) != 0 ? 1.0f : 0.0f;
    }
    return texel;
}

} // namespace

// The LOD fraction is filled in for every call, but a texel is fetched only when its description
// bit is set; otherwise it keeps its default.
RasterModelTexels modelFetchTexels(const RasterModelTexelInputs& input, const RasterInputs& inputs) {
    RasterModelTexels texels;
    const TileChoice lod = levelOfDetail(input);
    texels.lodFraction = lod.fraction;
    const std::uint32_t flags = input.rp.flags;
    const bool oneCycle = ((input.rp.omH >> 20) & 3u) == 0;
    if ((flags & (1u << 17)) != 0) {
        texels.texel0 = fetchTexel(input, inputs, lod.tile0, false, false);
    }
    if ((flags & (1u << 18)) != 0) {
        // In one-cycle mode texel 1 reads texel 0's tile with texel 0's modes and sampler code,
        // and fetchTexel() moves it one texel along S for calls with flag bit 0 set.
        texels.texel1 = oneCycle ? fetchTexel(input, inputs, lod.tile0, false, true)
                                 : fetchTexel(input, inputs, lod.tile1, true, false);
    }
    return texels;
}

} // namespace Vaelo::testing
