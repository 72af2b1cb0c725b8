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

// `rounds` rounds of TEA encryption of the pair (val0, val1): both words of the cipher text.
uint2 teaEncrypt(uint val0, uint val1, uint rounds) {
    uint y = val0;
    uint z = val1;
    uint sum = 0u;
    for (uint i = 0u; i < rounds; i++) {
        sum += TeaDelta;
        y += ((z << 4) + TeaKey0) ^ (z + sum) ^ ((z >> 5) + TeaKey1);
        z += ((y << 4) + TeaKey2) ^ (y + sum) ^ ((y >> 5) + TeaKey3);
    }
    return uint2(y, z);
}

// The first word of `backoff` rounds of TEA on (val0, val1); callers use 16.
uint initRand(uint val0, uint val1, uint backoff) {
    return teaEncrypt(val0, val1, backoff).x;
}

#endif
