// Random numbers that every built-in and raster shader draws the same way: a seed from two
// values through the TEA block cipher. The key is fixed, so a pixel's dither or an instance's
// colour stays the same from frame to frame and between shaders.
#ifndef VAELO_RANDOM_HLSLI
#define VAELO_RANDOM_HLSLI

static const uint TeaDelta = 0x9E3779B9u;
static const uint TeaKey0 = 0xA341316Cu;
static const uint TeaKey1 = 0xC8013EA4u;
static const uint TeaKey2 = 0xAD90777Du;
static const uint TeaKey3 = 0x7E95761Eu;

// `backoff` rounds of TEA encryption of the pair (val0, val1); callers use 16.
uint initRand(uint val0, uint val1, uint backoff) {
    uint y = val0;
    uint z = val1;
    uint sum = 0u;
    for (uint i = 0u; i < backoff; i++) {
        sum += TeaDelta;
        y += ((z << 4) + TeaKey0) ^ (z + sum) ^ ((z >> 5) + TeaKey1);
        z += ((y << 4) + TeaKey2) ^ (y + sum) ^ ((y >> 5) + TeaKey3);
    }
    return y;
}

#endif
