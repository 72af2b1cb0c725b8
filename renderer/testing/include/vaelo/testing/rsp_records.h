#pragma once

// Writers of the records the RSP reads from RDRAM, in the console's layout: s15.16 matrices,
// vertices, viewports, lights, and the 2D microcodes' background and object texture records. Addresses are physical and
// the records land in an `RDRAMImage` as the game would have stored them. Header only.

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

// A 2D microcode's background: sizes and positions in the console's fixed point (image x and y
// u10.5, widths, heights and frame positions 10.2). The copy form ends with the TMEM strip's
// width and height; the scaled form has the scales (u5.10) there and the wrap row after them.
struct N64Background {
    std::uint16_t imageX = 0;
    std::uint16_t imageW = 0;
    std::int16_t frameX = 0;
    std::uint16_t frameW = 0;
    std::uint16_t imageY = 0;
    std::uint16_t imageH = 0;
    std::int16_t frameY = 0;
    std::uint16_t frameH = 0;
    std::uint32_t imagePtr = 0;
    std::uint16_t imageLoad = 0;
    std::uint8_t imageFmt = 0;
    std::uint8_t imageSiz = 0;
    std::uint16_t imagePal = 0;
    std::uint16_t imageFlip = 0;
    std::uint16_t tmemWOrScaleW = 0;
    std::uint16_t tmemHOrScaleH = 0;
    std::int32_t imageYorig = 0;
};

// The object texture record at the start of an object load command's data.
struct N64ObjectTexture {
    std::uint32_t type = 0;
    std::uint32_t image = 0;
    std::uint16_t tmem = 0;
    std::uint16_t tsize = 0;
    std::uint16_t tline = 0;
    std::uint16_t sid = 0;
    std::uint32_t flag = 0;
    std::uint32_t mask = 0;
};

// 40 bytes, the last four padding.
inline void writeN64Background(RDRAMImage& rdram, std::uint32_t address, const N64Background& bg) {
    const std::uint16_t halves[8] = {bg.imageX, bg.imageW, static_cast<std::uint16_t>(bg.frameX), bg.frameW,
                                     bg.imageY, bg.imageH, static_cast<std::uint16_t>(bg.frameY), bg.frameH};
    for (std::uint32_t i = 0; i < 8; i++) {
        rdram.writeHalf(address + 2 * i, halves[i]);
    }
    rdram.writeWord(address + 16, bg.imagePtr);
    rdram.writeHalf(address + 20, bg.imageLoad);
    rdram.writeByte(address + 22, bg.imageFmt);
    rdram.writeByte(address + 23, bg.imageSiz);
    rdram.writeHalf(address + 24, bg.imagePal);
    rdram.writeHalf(address + 26, bg.imageFlip);
    rdram.writeHalf(address + 28, bg.tmemWOrScaleW);
    rdram.writeHalf(address + 30, bg.tmemHOrScaleH);
    rdram.writeWord(address + 32, static_cast<std::uint32_t>(bg.imageYorig));
    rdram.writeWord(address + 36, 0);
}

// 24 bytes.
inline void writeN64ObjectTexture(RDRAMImage& rdram, std::uint32_t address, const N64ObjectTexture& record) {
    rdram.writeWord(address, record.type);
    rdram.writeWord(address + 4, record.image);
    rdram.writeHalf(address + 8, record.tmem);
    rdram.writeHalf(address + 10, record.tsize);
    rdram.writeHalf(address + 12, record.tline);
    rdram.writeHalf(address + 14, record.sid);
    rdram.writeWord(address + 16, record.flag);
    rdram.writeWord(address + 20, record.mask);
}

} // namespace Vaelo::testing
