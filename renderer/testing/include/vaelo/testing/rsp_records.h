#pragma once

// Writers of the records the RSP reads from RDRAM, in the console's layout: s15.16 matrices,
// vertices, viewports and lights. Addresses are physical and the records land in an
// `RDRAMImage` as the game would have stored them. Header only.

#include <cmath>
#include <cstdint>
#include <vector>

#include "vaelo/testing/rdram_image.h"

namespace Vaelo::testing {

// A console vertex: position, flag, s10.5 texture coordinates and a colour (or a signed normal
// and alpha when the vertex is lit).
struct N64Vertex {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t z = 0;
    std::uint16_t flag = 0;
    std::int16_t s = 0;
    std::int16_t t = 0;
    std::uint8_t color[4] = {};
};

// A console light: colour and its copy with the bytes after them (kc marks a point light under
// the point-lighting microcodes), then a direction of three signed bytes, or for a point light a
// position of three s16 and kq.
struct N64Light {
    std::uint8_t color[3] = {};
    std::uint8_t kc = 0;
    std::uint8_t colorCopy[3] = {};
    std::uint8_t kl = 0;
    std::int8_t direction[3] = {};
    std::int16_t position[3] = {};
    std::uint8_t kq = 0;
    bool point = false;
};

// Each element rounded to the nearest s15.16 value: sixteen integer halfwords, then sixteen
// fraction halfwords, element (i, j) at index 4i + j. `m` holds rows.
inline void writeN64Matrix(RDRAMImage& rdram, std::uint32_t address, const float (&m)[4][4]) {
    for (std::uint32_t i = 0; i < 4; i++) {
        for (std::uint32_t j = 0; j < 4; j++) {
            const auto fixed = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(m[i][j] * 65536.0)));
            const std::uint32_t offset = 2 * (4 * i + j);
            rdram.writeHalf(address + offset, static_cast<std::uint16_t>(fixed >> 16));
            rdram.writeHalf(address + 32 + offset, static_cast<std::uint16_t>(fixed));
        }
    }
}

// 16 bytes per vertex.
inline void writeN64Vertices(RDRAMImage& rdram, std::uint32_t address, const std::vector<N64Vertex>& vertices) {
    for (const N64Vertex& v : vertices) {
        rdram.writeHalf(address, static_cast<std::uint16_t>(v.x));
        rdram.writeHalf(address + 2, static_cast<std::uint16_t>(v.y));
        rdram.writeHalf(address + 4, static_cast<std::uint16_t>(v.z));
        rdram.writeHalf(address + 6, v.flag);
        rdram.writeHalf(address + 8, static_cast<std::uint16_t>(v.s));
        rdram.writeHalf(address + 10, static_cast<std::uint16_t>(v.t));
        for (std::uint32_t c = 0; c < 4; c++) {
            rdram.writeByte(address + 12 + c, v.color[c]);
        }
        address += 16;
    }
}

// Scale x, y (quarter pixels), z (1/1024), pad, then translate the same way.
inline void writeN64Viewport(RDRAMImage& rdram, std::uint32_t address, const std::int16_t (&scale)[3],
                             const std::int16_t (&translate)[3]) {
    for (std::uint32_t c = 0; c < 3; c++) {
        rdram.writeHalf(address + 2 * c, static_cast<std::uint16_t>(scale[c]));
        rdram.writeHalf(address + 8 + 2 * c, static_cast<std::uint16_t>(translate[c]));
    }
    rdram.writeHalf(address + 6, 0);
    rdram.writeHalf(address + 14, 0);
}

inline void writeN64Light(RDRAMImage& rdram, std::uint32_t address, const N64Light& light) {
    for (std::uint32_t c = 0; c < 3; c++) {
        rdram.writeByte(address + c, light.color[c]);
        rdram.writeByte(address + 4 + c, light.colorCopy[c]);
    }
    rdram.writeByte(address + 3, light.kc);
    rdram.writeByte(address + 7, light.kl);
    for (std::uint32_t offset = 8; offset < 16; offset++) {
        rdram.writeByte(address + offset, 0);
    }
    if (light.point) {
        for (std::uint32_t c = 0; c < 3; c++) {
            rdram.writeHalf(address + 8 + 2 * c, static_cast<std::uint16_t>(light.position[c]));
        }
        rdram.writeByte(address + 14, light.kq);
    } else {
        for (std::uint32_t c = 0; c < 3; c++) {
            rdram.writeByte(address + 8 + c, static_cast<std::uint8_t>(light.direction[c]));
        }
    }
}

} // namespace Vaelo::testing
